/*
 * Builds simple placeholder sheets with a title, a disk name, a note and one button that calls the
 * dismiss callback. The three public functions differ only in the texts and callback they hand to
 * Pending().
 */
#include "ui/stand_ins.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "present/colors.h"
#include "present/text.h"
#include "ui/widgets.h"

namespace platterly::app::ui {
namespace {

// Plain text format shows a name containing markup characters literally instead of rendering it.
QLabel* Plain(const QString& text, const char* name) {
  auto* label = new QLabel(text);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// The widget is returned without a parent, so the caller has to take ownership. dismiss must hold
// a function, as calling an empty std::function throws.
QWidget* Pending(const QString& title, const QString& disk, const QString& button,
                 std::function<void()> dismiss) {
  auto* w = new QWidget;
  auto* layout = new QVBoxLayout(w);
  auto* head = Plain(title, "title");
  head->setFont(headlineFont());
  layout->addWidget(head);
  layout->addWidget(Plain(disk, "disk"));
  auto* note = Plain(QStringLiteral("This screen is not part of this build yet; nothing was started."),
                     "note");
  setTextRole(note, present::ColorRole::secondary);
  layout->addWidget(note);
  auto* close = new QPushButton(button);
  close->setObjectName(QStringLiteral("close"));
  // The lambda keeps its own copy of dismiss, and with w as context the connection ends when the
  // sheet is destroyed.
  QObject::connect(close, &QPushButton::clicked, w, [dismiss] { dismiss(); });
  layout->addWidget(close, 0, Qt::AlignRight);
  w->setMinimumWidth(420);
  return w;
}

}  // namespace

QWidget* makePendingSheet(const Operation& operation, SheetHooks hooks) {
  return Pending(operation.title(), present::diskName(operation.disk()),
                 QStringLiteral("Close"), hooks.dismiss);
}

// The unnamed last parameter is never called, so this sheet can only be dismissed.
QWidget* makePendingEraseSheet(const Disk& disk, std::function<void()> dismiss,
                               std::function<void(const FormatOptions&)>) {
  return Pending(QStringLiteral("Erase"), present::diskName(disk),
                 QStringLiteral("Cancel"), std::move(dismiss));
}

QWidget* makePendingImportantSheet(const Operation& operation, std::function<void()> dismiss,
                                   std::function<void()>) {
  return Pending(operation.title(), present::diskName(operation.disk()),
                 QStringLiteral("Cancel"), std::move(dismiss));
}

}  // namespace platterly::app::ui
