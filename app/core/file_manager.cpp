/*
 * Sends one asynchronous D-Bus call; a bus that is not connected and a failed reply both lead to
 * the same fallback, which holds its own copies of the callback and the folder because it runs
 * later.
 */
#include "core/file_manager.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace platterly::app {

void RevealInFileManager(const QString& path, OpenFolder openFolder, QDBusConnection bus) {
  const QString folder = QFileInfo(path).absolutePath();
  auto fallback = [openFolder, folder] {
    if (openFolder) openFolder(folder);
  };
  if (!bus.isConnected()) {
    // Runs from the application's event loop, so without a running loop the folder is not opened.
    QMetaObject::invokeMethod(QCoreApplication::instance(), fallback, Qt::QueuedConnection);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // ShowItems takes URIs, not paths, and a startup ID, left empty here.
  call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
  // A file manager that has not answered within 5 s counts as none.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [fallback](QDBusPendingCallWatcher* w) {
                     // The watcher has no parent, so it is released here, once its signal has been
                     // handled.
                     w->deleteLater();
                     if (w->isError()) fallback();
                   });
}

}  // namespace platterly::app
