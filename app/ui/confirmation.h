// The confirmations of the main window: a title, a message and buttons with
// roles, shown window-modal over the window.
#pragma once

#include <QMessageBox>

#include <functional>
#include <vector>

namespace platterly::app::ui {

// One button: its title, its role and what it does with the value that was
// shown. "Cancel" has the reject role and no action.
struct Choice {
  QString title;
  QMessageBox::ButtonRole role;
  std::function<void()> act;
};

// Makes the confirmation (not yet shown). When it closes, whichever way,
// clear() runs first (the state it was shown for becomes none), then the
// chosen button's action. Title and message are plain text.
QMessageBox* makeConfirmation(QWidget* parent, const char* name, const QString& title,
                              const QString& message, std::vector<Choice> choices,
                              std::function<void()> clear = {});

// Makes it and shows it window-modal.
QMessageBox* Confirm(QWidget* parent, const char* name, const QString& title,
                     const QString& message, std::vector<Choice> choices,
                     std::function<void()> clear);

// A message box of the system's own look, window-modal over parent, deleted
// when it closes, named `name`, without buttons yet and not yet shown. All of
// its texts are plain text: the message may carry a server's or the engine's
// words.
QMessageBox* PlainMessageBox(QWidget* parent, const char* name, const QString& title,
                             const QString& message);

// Why something the person asked for did not happen: a warning with the
// title, the message and "OK", window-modal over parent, not yet shown.
QMessageBox* RefusalBox(QWidget* parent, const char* name, const QString& title, const QString& message);

// Adds the button that destroys data and the one that cancels, which is the
// default. Returns the first.
QPushButton* AddDestructiveButtons(QMessageBox* box, const QString& destroy, const QString& cancel);

}  // namespace platterly::app::ui
