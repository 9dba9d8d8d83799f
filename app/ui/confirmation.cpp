#include "ui/confirmation.h"

#include <QLabel>
#include <QPushButton>

#include "present/text.h"
#include "ui/look.h"
#include "ui/widgets.h"

namespace platterly::app::ui {

namespace {

// The look every message box of the app shares: the title in the headline
// font, both texts plain text, a message of at least 380 px before it wraps
// (Qt sizes a box to its shortest lines: a short failure made an alert of
// 149 px), and no number parted from its unit at the end of a line (the
// labels hold a no-break space there, and the box's text() and
// informativeText(), which Qt reads back from them, too). The window goes by
// its title, in a title bar and to a screen reader.
void SetTexts(QMessageBox* box, const QString& title, const QString& message) {
  SetWindowTitleToHeading(box, title);
  box->setTextFormat(Qt::PlainText);
  box->setText(title);
  box->setInformativeText(message);
  for (QLabel* label : box->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
  if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
    label->setFont(StyleFont(TextStyle::headline));
    label->setText(present::keepUnitsWithNumbers(title));
  }
  if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    label->setMinimumWidth(380);
    label->setText(present::keepUnitsWithNumbers(message));
  }
}

}  // namespace

QMessageBox* makeConfirmation(QWidget* parent, const char* name, const QString& title,
                              const QString& message, std::vector<Choice> choices,
                              std::function<void()> clear) {
  auto* box = new QMessageBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::NoIcon);
  SetTexts(box, title, message);
  std::vector<std::pair<QAbstractButton*, std::function<void()>>> acts;
  QPushButton* cancel = nullptr;
  bool destructive = false;
  for (auto& choice : choices) {
    QPushButton* button = box->addButton(choice.title, choice.role);
    if (choice.role == QMessageBox::RejectRole) {
      box->setEscapeButton(button);
      cancel = button;
    }
    if (choice.role == QMessageBox::DestructiveRole) {
      SetTextColor(button, present::ColorRole::healthBad);
      destructive = true;
    }
    acts.emplace_back(button, std::move(choice.act));
  }
  // Return must never erase a disk: where a button destroys data, Cancel is
  // the default.
  if (destructive && cancel) box->setDefaultButton(cancel);
  QObject::connect(box, &QMessageBox::finished, box,
                   [box, acts = std::move(acts), clear = std::move(clear)] {
                     QAbstractButton* chosen = box->clickedButton();
                     if (clear) clear();
                     for (const auto& [button, act] : acts) {
                       if (button == chosen && act) act();
                     }
                   });
  return box;
}

QMessageBox* Confirm(QWidget* parent, const char* name, const QString& title,
                     const QString& message, std::vector<Choice> choices,
                     std::function<void()> clear) {
  QMessageBox* box = makeConfirmation(parent, name, title, message, std::move(choices), std::move(clear));
  box->open();
  return box;
}

QMessageBox* PlainMessageBox(QWidget* parent, const char* name, const QString& title,
                             const QString& message) {
  auto* box = new QMessageBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  SetTexts(box, title, message);
  return box;
}

QMessageBox* RefusalBox(QWidget* parent, const char* name, const QString& title,
                        const QString& message) {
  QMessageBox* box = PlainMessageBox(parent, name, title, message);
  box->setIcon(QMessageBox::Warning);
  box->addButton(QMessageBox::Ok);
  return box;
}

QPushButton* AddDestructiveButtons(QMessageBox* box, const QString& destroy, const QString& cancel) {
  QPushButton* button = box->addButton(destroy, QMessageBox::DestructiveRole);
  // A destructive question defaults to the safe answer.
  box->setDefaultButton(box->addButton(cancel, QMessageBox::RejectRole));
  return button;
}

}  // namespace platterly::app::ui
