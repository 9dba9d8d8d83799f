// Plain stand-ins for the views that the main window hosts but that are
// built elsewhere (seams.h): the operation, erase and important-disk sheets. They show what the window knows and
// start nothing; the shell replaces each with the real view once it is
// wired in.
#pragma once

#include <QWidget>

#include "ui/seams.h"

namespace platterly::app::ui {

// The operation's title and disk, and a "Close" button that dismisses.
QWidget* makePendingSheet(const Operation& operation, SheetHooks hooks);
// The disk and a "Cancel" button: erasing waits for the real sheet.
QWidget* makePendingEraseSheet(const Disk& disk, std::function<void()> dismiss,
                               std::function<void(const FormatOptions&)> erase);
QWidget* makePendingImportantSheet(const Operation& operation, std::function<void()> dismiss,
                                   std::function<void()> confirm);

}  // namespace platterly::app::ui
