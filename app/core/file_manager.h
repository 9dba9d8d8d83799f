// Showing a file in the desktop's file manager: the freedesktop
// org.freedesktop.FileManager1 interface on the session bus (ShowItems, which
// opens the folder with the file selected), and, where no file manager
// answers it, opening the folder itself with the desktop's default program.
#pragma once

#include <QDBusConnection>
#include <QString>

#include <functional>

namespace platterly::app {

// Opens a folder (an absolute path) with the desktop's default program.
using OpenFolder = std::function<void(const QString& folder)>;

// Asks the file manager on bus to show path selected; returns at once. When
// the bus is not connected, or the call fails (no file manager owns the
// name, or it answers with an error), openFolder is called with the file's
// folder instead, after this call has returned.
void RevealInFileManager(const QString& path, OpenFolder openFolder,
                         QDBusConnection bus = QDBusConnection::sessionBus());

}  // namespace platterly::app
