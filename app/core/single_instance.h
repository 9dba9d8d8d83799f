// One app per user: the first platterly-app listens on a local socket in the
// user's runtime folder; a later launch sends its request there (normally
// "raise": bring the window forward) and ends. The socket lives in
// $XDG_RUNTIME_DIR (mode 0700, the user's own) and is made for the user
// only, so only the same user's programs reach it.
//
// Protocol: the client writes one request line; the server answers with one
// line and closes. Requests longer than 4096 bytes are refused unanswered.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QLocalServer;

namespace platterly::app {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // The socket of the user's instance: the runtime folder followed by
  // "/platterly-app"; the temporary folder when there is no runtime folder.
  static QString DefaultPath();

  // Sends one request to the instance at path and waits at most timeout_ms
  // for its answer; none when no instance answers. Blocks: meant for main()
  // before the event loop runs.
  static std::optional<QByteArray> Send(const QString& path, const QByteArray& request,
                                        int timeout_ms = 3000);

  explicit SingleInstance(QString path = DefaultPath(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // Starts listening. False when another instance answers at the path; a
  // socket file nobody answers on (left by a crash) is removed first.
  bool Listen();

  // Answers one request line (without its line end) with one line; called
  // on the main thread. Without a handler every request gets "".
  std::function<QByteArray(const QByteArray& request)> onRequest;

  const QString& path() const { return path_; }

 private:
  void Accept();

  QString path_;
  QLocalServer* server_ = nullptr;
};

}  // namespace platterly::app
