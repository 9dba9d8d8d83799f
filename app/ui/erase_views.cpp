/*
 * Builds two sheets that stand between the user and an operation that destroys what is on a disk.
 * The first collects a name and a file system in options_, derives its texts and the button's
 * state from them after each change, and asks once more in a message box before it hands the
 * options on. The second demands that an expected name be typed before its confirm button works
 * or, when the operation is refused, can only be closed. Neither does the work itself: on
 * confirmation each calls dismiss first and then the caller's action.
 */
#include "ui/erase_views.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "present/erase_views.h"
#include "ui/confirmation.h"
#include "ui/icons.h"
#include "ui/look.h"
#include "ui/palette.h"

namespace platterly::app::ui {

// --- The erase options sheet -------------------------------------------------------------

EraseSheet::EraseSheet(Disk disk, std::function<void()> dismiss,
                       std::function<void(const FormatOptions&)> erase, const PlatformTexts& texts,
                       QWidget* parent)
    : QWidget(parent), disk_(std::move(disk)), dismiss_(std::move(dismiss)),
      erase_(std::move(erase)), texts_(texts) {
  setObjectName(QStringLiteral("eraseSheet"));
  setFixedWidth(460);
  // Read here with the initial options for the parts that stay fixed, such as icon, title and
  // lead; scheme, note and button state follow the options and are filled in by Update().
  const present::EraseSheet look = present::EraseSheetFor(disk_, options_, texts_);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(22, 22, 22, 22);
  column->setSpacing(16);

  auto* header = new QHBoxLayout;
  header->setSpacing(14);
  auto* icon = new QLabel;
  icon->setObjectName(QStringLiteral("diskIcon"));
  SetIcon(icon, look.diskIcon, color(present::ColorRole::secondary), 30);
  icon->setFixedWidth(44);
  icon->setAlignment(Qt::AlignCenter);
  header->addWidget(icon, 0, Qt::AlignVCenter);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* title = WrappedLabel(look.title, TextStyle::title3, present::ColorRole::primary, QFont::DemiBold);
  title->setObjectName(QStringLiteral("title"));
  titles->addWidget(title);
  // The dialog around the sheet goes by the same title.
  setWindowTitle(look.title);
  auto* lead = WrappedLabel(look.lead, TextStyle::callout, present::ColorRole::secondary);
  lead->setObjectName(QStringLiteral("lead"));
  titles->addWidget(lead);
  if (look.onItNow) {
    auto* now = WrappedLabel(*look.onItNow, TextStyle::callout, present::ColorRole::primary, QFont::Medium);
    now->setObjectName(QStringLiteral("onItNow"));
    titles->addWidget(now);
  }
  header->addLayout(titles, 1);
  column->addLayout(header);

  auto* form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignRight);
  name_ = new QLineEdit(options_.name);
  name_->setObjectName(QStringLiteral("name"));
  form->addRow(QStringLiteral("Name"), name_);
  format_ = new QComboBox;
  format_->setObjectName(QStringLiteral("format"));
  for (FileSystemChoice choice : present::OfferedFileSystems(texts_)) {
    // The raw value travels as item data, which the change handler below turns back into a choice;
    // the title is for display.
    format_->addItem(choice.title(), choice.rawValue());
  }
  form->addRow(QStringLiteral("Format"), format_);
  scheme_ = PlainLabel(QString(), TextStyle::body, present::ColorRole::primary);
  scheme_->setObjectName(QStringLiteral("scheme"));
  form->addRow(QStringLiteral("Scheme"), scheme_);
  column->addLayout(form);

  note_ = WrappedLabel(QString(), TextStyle::caption, present::ColorRole::secondary);
  note_->setObjectName(QStringLiteral("note"));
  column->addWidget(note_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setObjectName(QStringLiteral("cancel"));
  // In a dialog a focused auto-default button takes over Return; this leaves Erase as the default.
  cancel->setAutoDefault(false);
  buttons->addWidget(cancel);
  eraseButton_ = new QPushButton(QStringLiteral("Erase …"));
  eraseButton_->setObjectName(QStringLiteral("erase"));
  eraseButton_->setDefault(true);
  buttons->addWidget(eraseButton_);
  column->addLayout(buttons);

  connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
    options_.name = text;
    Update();
  });
  connect(format_, &QComboBox::currentIndexChanged, this, [this] {
    // A value that names no known choice leaves the last file system in place.
    if (auto choice = FileSystemChoice::FromRawValue(format_->currentData().toString())) {
      options_.fileSystem = *choice;
    }
    Update();
  });
  connect(cancel, &QPushButton::clicked, this, [this] { dismiss_(); });
  connect(eraseButton_, &QPushButton::clicked, this, &EraseSheet::Confirm);
  // Return asks for the confirmation whatever has the focus; Escape cancels.
  auto* ret = new QShortcut(QKeySequence(Qt::Key_Return), this);
  connect(ret, &QShortcut::activated, this, [this] {
    if (eraseButton_->isEnabled()) Confirm();
  });
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(esc, &QShortcut::activated, this, [this] { dismiss_(); });
  Update();
}

// Recomputes the scheme, note and button state together, so the handlers need not know which of
// them a change affects. It reads options_, so a handler must store its new value first.
void EraseSheet::Update() {
  const present::EraseSheet look = present::EraseSheetFor(disk_, options_, texts_);
  scheme_->setText(look.scheme);
  SetWrappedText(note_, look.note);
  // The role's colour comes from the inherited palette: SetTextColor on a
  // label it has coloured before would dim it once more.
  note_->setPalette(QPalette());
  SetTextColor(note_, look.noteColor);
  eraseButton_->setEnabled(look.eraseEnabled);
}

void EraseSheet::Confirm() {
  // confirmation_ is set while a box is open, so a second Return or click can't stack another.
  // Options with a validation message get no further either, whatever the button's state.
  if (confirmation_ || options_.validationMessage()) return;
  const auto look = present::EraseConfirmationFor(disk_, options_);
  QMessageBox* box = PlainMessageBox(this, "eraseConfirmation", look.title, look.message);
  QPushButton* erase = AddDestructiveButtons(box, QStringLiteral("Erase"), QStringLiteral("Cancel"));
  connect(erase, &QPushButton::clicked, this, [this] {
    // Copies, because dismiss_() may delete this sheet and with it options_ and erase_; after that
    // call only the locals are used.
    const FormatOptions chosen = options_;
    auto erase = erase_;
    dismiss_();
    erase(chosen);
  });
  // finished comes for either button and for Escape, so the sheet can ask again after a cancelled
  // box.
  connect(box, &QMessageBox::finished, this, [this] { confirmation_ = nullptr; });
  confirmation_ = box;
  // open() returns at once; the answer arrives later through the connections above.
  box->open();
}

// --- The important-disk confirmation -------------------------------------------------------

ImportantDiskSheet::ImportantDiskSheet(Operation operation, std::function<void()> dismiss,
                                       std::function<void()> confirm, const PlatformTexts& texts,
                                       QWidget* parent)
    : QWidget(parent), operation_(std::move(operation)), dismiss_(std::move(dismiss)),
      confirm_(std::move(confirm)) {
  setObjectName(QStringLiteral("importantSheet"));
  setFixedWidth(460);
  const present::ImportantDiskSheet look = present::ImportantDiskSheetFor(operation_, texts);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(22, 22, 22, 22);
  column->setSpacing(14);

  auto* heading = new QHBoxLayout;
  heading->setSpacing(8);
  auto* icon = new QLabel;
  icon->setObjectName(QStringLiteral("icon"));
  SetIcon(icon, present::Icon::warningTriangle, color(present::ColorRole::healthBad), 18);
  heading->addWidget(icon, 0, Qt::AlignTop);
  auto* title = WrappedLabel(look.heading, TextStyle::title3, present::ColorRole::primary, QFont::DemiBold);
  title->setObjectName(QStringLiteral("heading"));
  heading->addWidget(title, 1);
  setWindowTitle(look.heading);
  column->addLayout(heading);

  auto* message = WrappedLabel(look.message, TextStyle::body, present::ColorRole::secondary);
  message->setObjectName(QStringLiteral("message"));
  column->addWidget(message);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Connected before the branch, so that Escape closes both forms of the sheet.
  connect(esc, &QShortcut::activated, this, [this] { dismiss_(); });
  if (look.refused) {
    // Nothing to type and nothing to confirm: the engine would refuse.
    // Return and Escape both close.
    typed_ = nullptr;
    // Both pointers are null in this form; the handlers that use them are connected only past the
    // return below.
    destroy_ = nullptr;
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    buttons->addWidget(ok);
    column->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { dismiss_(); });
    // Qt tells the main Return key from the keypad's Enter, so each needs its own shortcut.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
      auto* enter = new QShortcut(QKeySequence(key), this);
      connect(enter, &QShortcut::activated, this, [this] { dismiss_(); });
    }
    setFocusProxy(ok);
    return;
  }

  typed_ = new QLineEdit;
  typed_->setObjectName(QStringLiteral("typed"));
  typed_->setPlaceholderText(look.placeholder);
  // What to type is also what a screen reader says the field is for.
  typed_->setAccessibleName(look.placeholder);
  column->addWidget(typed_);

  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setObjectName(QStringLiteral("cancel"));
  cancel->setAutoDefault(false);
  buttons->addWidget(cancel);
  destroy_ = new QPushButton(look.confirm);
  destroy_->setObjectName(QStringLiteral("confirm"));
  // No keyboard shortcut: Return must not destroy a disk.
  destroy_->setAutoDefault(false);
  // textChanged fires only on a change, so the locked state before the first letter has to be set
  // by hand.
  destroy_->setEnabled(false);
  SetTextColor(destroy_, present::ColorRole::healthBad);
  buttons->addWidget(destroy_);
  column->addLayout(buttons);

  // Copied into the handler, since look ends with the constructor. The match is tested again on
  // each change, so editing a right name into a wrong one locks the button again.
  const QString expected = look.expectedName;
  connect(typed_, &QLineEdit::textChanged, this, [this, expected](const QString& text) {
    destroy_->setEnabled(present::ImportantNameMatches(text, expected));
  });
  connect(cancel, &QPushButton::clicked, this, [this] { dismiss_(); });
  // Focus given to the sheet lands in the field, so typing can start at once.
  setFocusProxy(typed_);
  connect(destroy_, &QPushButton::clicked, this, [this] {
    // Copied first for the same reason as in EraseSheet::Confirm: confirm_ may be gone after
    // dismiss_().
    auto confirm = confirm_;
    dismiss_();
    confirm();
  });
}

}  // namespace platterly::app::ui
