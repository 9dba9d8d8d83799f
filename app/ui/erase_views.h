// The two sheets in front of the disk-changing operations: the erase
// options (name and file system of the new volume, with a last
// confirmation) and the important-disk confirmation (type the volume's name
// to go on). Each is the content of a window-modal sheet its presenter
// shows; each only calls its actions and starts nothing. The window title of
// each is its heading ("Erase <name>?"; the disk's name and what it holds).
#pragma once

#include <QWidget>

#include <functional>

#include "core/erase.h"
#include "core/operation.h"
#include "core/platform_texts.h"
#include "core/records.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;

namespace platterly::app::ui {

class EraseSheet : public QWidget {
  Q_OBJECT

 public:
  // dismiss closes the sheet; erase is called after it with the options
  // chosen, the name as typed.
  EraseSheet(Disk disk, std::function<void()> dismiss, std::function<void(const FormatOptions&)> erase,
             const PlatformTexts& texts = hostPlatformTexts(), QWidget* parent = nullptr);

  const FormatOptions& options() const { return options_; }
  // The final confirmation while it is shown.
  QMessageBox* confirmation() const { return confirmation_; }

 private:
  void Update();
  void Confirm();

  Disk disk_;
  std::function<void()> dismiss_;
  std::function<void(const FormatOptions&)> erase_;
  const PlatformTexts& texts_;
  FormatOptions options_{FileSystemChoice::exfat, QStringLiteral("Untitled")};
  QLineEdit* name_;
  QComboBox* format_;
  QLabel* scheme_;
  QLabel* note_;
  QPushButton* eraseButton_;
  QMessageBox* confirmation_ = nullptr;
};

class ImportantDiskSheet : public QWidget {
  Q_OBJECT

 public:
  // dismiss closes the sheet; confirm is called after it.
  ImportantDiskSheet(Operation operation, std::function<void()> dismiss, std::function<void()> confirm,
                     const PlatformTexts& texts = hostPlatformTexts(), QWidget* parent = nullptr);

 private:
  Operation operation_;
  std::function<void()> dismiss_;
  std::function<void()> confirm_;
  QLineEdit* typed_;
  QPushButton* destroy_;
};

}  // namespace platterly::app::ui
