#include "core/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLockFile>
#include <QLocalSocket>
#include <QStandardPaths>

namespace platterly::app {
namespace {

constexpr qsizetype kMaxRequest = 4096;

}  // namespace

QString SingleInstance::DefaultPath() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) folder = QDir::tempPath();
  return folder + QStringLiteral("/platterly-app");
}

std::optional<QByteArray> SingleInstance::Send(const QString& path, const QByteArray& request,
                                               int timeout_ms) {
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(timeout_ms)) return std::nullopt;
  socket.write(request + '\n');
  socket.waitForBytesWritten(timeout_ms);
  QByteArray answer;
  while (!answer.contains('\n')) {
    if (!socket.waitForReadyRead(timeout_ms)) break;
    answer += socket.readAll();
  }
  // An instance that took the request but closed without a line still
  // answered: it is running.
  const qsizetype end = answer.indexOf('\n');
  return end < 0 ? answer : answer.left(end);
}

SingleInstance::SingleInstance(QString path, QObject* parent)
    : QObject(parent), path_(std::move(path)) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();  // removes the socket file
}

bool SingleInstance::Listen() {
  // Two launches at once must not both find the socket free and then remove
  // each other's: the probe, the removal and the listen happen under a lock.
  QLockFile lock(path_ + QStringLiteral(".lock"));
  lock.tryLock(3000);
  {
    QLocalSocket probe;
    probe.connectToServer(path_);
    if (probe.waitForConnected(1000)) return false;
  }
  // Nobody answers: whatever is there is left over.
  QLocalServer::removeServer(path_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path_)) {
    delete server_;
    server_ = nullptr;
    return false;
  }
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::Accept);
  return true;
}

void SingleInstance::Accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (socket->property("answered").toBool()) return;
      QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
      const qsizetype end = buffer.indexOf('\n');
      if (end < 0) {
        if (buffer.size() > kMaxRequest) {
          socket->abort();
          return;
        }
        socket->setProperty("buffer", buffer);
        return;
      }
      socket->setProperty("answered", true);
      if (end > kMaxRequest) {
        socket->abort();
        return;
      }
      const QByteArray request = buffer.left(end);
      const QByteArray answer = onRequest ? onRequest(request) : QByteArray();
      socket->write(answer + '\n');
      socket->disconnectFromServer();
    });
  }
}

}  // namespace platterly::app
