/*
 * Talks to a helper process over a local socket: it connects, asks which user listens at the other
 * end, sends one JSON line and reads JSON lines back. HelperEventStream and DocumentRun share
 * RunMessage for the order of a run's messages. The first decodes lines into events as they
 * arrive, while the second collects them and answers once through a callback. Like VersionQuery,
 * they connect from the event loop and let the first outcome count, with done_ marking whether it
 * has come. helperVersionNow and helperSocketRefusal use blocking waits instead, for callers that
 * need the answer at once.
 */
#include "core/helper_client.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <expected>
#include <limits>

namespace platterly::app {

namespace {

using json = nlohmann::json;

// dump() without an indent writes a single line and escapes control characters inside strings, so
// the line feed added here is the only raw one. An argument holding a line feed therefore cannot
// split a request in two.
QByteArray Line(const json& object) {
  return QByteArray::fromStdString(object.dump()) + '\n';
}

// A member of another type counts as missing: for "error", both {"error":5} and {} give none.
// Callers that must tell the two apart test contains() first.
std::optional<QString> StringMember(const json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

// The system's reason of a failed connect, in the lower-case words of the
// C library's messages.
QString ConnectReason(const QLocalSocket& socket) {
  // The named cases give fixed words, while the default passes on Qt's own text, so its wording
  // follows another style.
  switch (socket.error()) {
    case QLocalSocket::ServerNotFoundError:
      return QStringLiteral("no such file or directory");
    case QLocalSocket::ConnectionRefusedError:
      return QStringLiteral("connection refused");
    case QLocalSocket::SocketAccessError:
      return QStringLiteral("permission denied");
    case QLocalSocket::SocketTimeoutError:
      return QStringLiteral("connection timed out");
    default:
      return socket.errorString();
  }
}

// Splits the complete lines off the front of a buffer.
template <class Fn>
void TakeLines(QByteArray& buffer, Fn&& each) {
  // With "a\nb\nc" in the buffer, start goes from 0 to 2 to 4 while "a" and "b" are handed out.
  // The final remove(0, 4) then leaves "c", an incomplete line that waits for more bytes. Removing
  // once at the end avoids shifting the buffer for every line.
  qsizetype start = 0;
  while (true) {
    const qsizetype nl = buffer.indexOf('\n', start);
    if (nl < 0) break;
    const QByteArray line = buffer.mid(start, nl - start);
    start = nl + 1;
    if (!each(line)) {
      buffer.clear();
      return;
    }
  }
  buffer.remove(0, start);
}

// A line of a run, checked against the order the helper keeps: first its
// answer to the run request (a refusal fails with the helper's sentence),
// then the engine's lines and the end. Any other message, or a line that is
// none, fails as an unreachable helper.
std::expected<HelperMessage, QString> RunMessage(const QByteArray& line, bool started) {
  const auto unreachable = std::unexpected(QString::fromLatin1(kHelperUnreachable));
  auto message = ParseHelperMessage(line);
  if (!message) return unreachable;
  // Until the run reply has come, even a finished message is an error, so no end is reported for
  // an engine whose start was never confirmed.
  if (!started) {
    if (message->kind != HelperMessage::Kind::run) return unreachable;
    if (message->error) return std::unexpected(*message->error);
    return *message;
  }
  // A second run reply or a version message lands here. The caller passes in its own started flag,
  // because this function keeps no state between lines.
  if (message->kind != HelperMessage::Kind::receive && message->kind != HelperMessage::Kind::finished) {
    return unreachable;
  }
  return *message;
}

// One run through the helper.
class HelperEventStream : public EventStream {
 public:
  // The socket gets no parent on purpose. The stream can be destroyed while a signal of the socket
  // is being handled, and a child would be deleted with it on the spot instead of later through
  // Close().
  HelperEventStream(QString socketPath, uid_t owner, QStringList arguments)
      : socket_(new QLocalSocket()), path_(std::move(socketPath)), owner_(owner),
        arguments_(std::move(arguments)) {
    connect(socket_, &QLocalSocket::connected, this, [this] { OnConnected(); });
    connect(socket_, &QLocalSocket::readyRead, this, [this] { OnReadyRead(); });
    connect(socket_, &QLocalSocket::disconnected, this, [this] { OnLost(); });
    connect(socket_, &QLocalSocket::errorOccurred, this,
            [this](QLocalSocket::LocalSocketError) { OnError(); });
    // A failed connect is reported from inside connectToServer, so the
    // connection starts from the event loop, after the consumer has
    // connected to the stream's signals.
    QTimer::singleShot(0, this, [this] {
      // cancel() or stop() may have been called before this timer fires. After cancel() socket_ is
      // already null, so done_ has to be tested before the pointer is used.
      if (!done_ && !stopping_) socket_->connectToServer(path_);
    });
  }

  // Emits nothing. For a run that has not ended, the cancel request must go out before Close()
  // drops the connection; after an end, socket_ is null and Close() returns at once.
  ~HelperEventStream() override {
    if (!done_) SendCancel();
    Close();
  }

  bool isFinished() const override { return done_; }

  void cancel() override {
    if (done_) return;
    SendCancel();
    done_ = true;
    Close();
  }

  // Leaves done_ false, so on an open connection later lines still reach Handle() and the helper's
  // finished message ends the stream. A second call does nothing. If the connection breaks before
  // that message, the stream still ends with an error event.
  void stop() override {
    if (done_ || stopping_) return;
    stopping_ = true;
    // Not connected yet: no engine was asked for, so nothing runs; the end
    // comes from the event loop, as every signal of the stream does.
    if (!connected_) {
      if (socket_ != nullptr) socket_->abort();
      QTimer::singleShot(0, this, [this] { Finish(); });
      return;
    }
    SendCancel();
  }

 private:
  void OnConnected() {
    if (done_ || stopping_) return;
    // The owner check has to come before the write and before connected_ is set. SendCancel()
    // relies on that flag to send nothing to a peer that was not checked, and OnError() uses it to
    // tell a failed connect from a lost connection.
    if (auto refusal = HelperOwnerRefusal(socket_->socketDescriptor(), path_, owner_)) {
      return Fail(*refusal);
    }
    connected_ = true;
    socket_->write(EncodeRunRequest(arguments_));
  }

  void OnReadyRead() {
    if (done_) return;
    // One read can bring part of a line or several lines, so the bytes are joined to whatever the
    // previous read left over.
    buffer_ += socket_->readAll();
    QPointer<HelperEventStream> self(this);
    TakeLines(buffer_, [&](const QByteArray& line) {
      Handle(line);
      return self && !done_;
    });
  }

  // One helper message. May end the stream, and the consumer may destroy
  // the stream from the signals emitted here.
  void Handle(const QByteArray& line) {
    auto message = RunMessage(line, started_);
    if (!message) return Fail(message.error());
    if (message->kind == HelperMessage::Kind::run) {
      // Emits nothing to the consumer, but changes what RunMessage accepts next: from here on,
      // engine lines and the end.
      started_ = true;
    } else if (message->kind == HelperMessage::Kind::receive) {
      if (auto event = engineDecoder().decode<EngineEvent>(message->line)) Q_EMIT received(*event);
    } else {
      Finish();
    }
  }

  void OnError() {
    if (done_ || (stopping_ && !connected_)) return;
    // Without a checked connection the text names the path and the cause, for example "The
    // Platterly helper could not be reached: connect /run/x.sock: connection refused". It is built
    // before Fail() runs, since Close() sets socket_ to null.
    if (!connected_) {
      return Fail(QString::fromLatin1(kHelperUnreachablePrefix) + QStringLiteral("connect ") +
                  path_ + QStringLiteral(": ") + ConnectReason(*socket_));
    }
    OnLost();
  }

  // The connection ended without the helper's finished message. Lines that
  // arrived before the end are handled first.
  void OnLost() {
    if (done_) return;
    QPointer<HelperEventStream> self(this);
    // The finished message may still be unread when the disconnect is reported. Without this read,
    // a run that ended properly would be shown as a helper that stopped unexpectedly.
    OnReadyRead();
    if (!self || done_) return;
    Fail(QString::fromLatin1(started_ ? kHelperStoppedUnexpectedly : kHelperConnectionEnded));
  }

  // Ends the stream with one error event.
  void Fail(const QString& message) {
    if (done_) return;
    // The state is final before the first signal goes out, so a slot that asks isFinished() gets
    // true, and one that calls cancel() or stop() changes nothing.
    done_ = true;
    Close();
    EngineEvent e;
    e.type = EngineEvent::Kind::error;
    e.error = message;
    // The slot for the error event may destroy the stream, and then there is no object left to
    // emit finished from.
    QPointer<HelperEventStream> self(this);
    Q_EMIT received(e);
    if (self) Q_EMIT finished();
  }

  // Ends the stream without a further event.
  void Finish() {
    if (done_) return;
    done_ = true;
    Close();
    Q_EMIT finished();
  }

  // Does nothing before the peer has been checked or after Close(). The flush matters for cancel()
  // and the destructor: they abort the socket right afterwards, which discards bytes still waiting
  // in its write buffer.
  void SendCancel() {
    if (!connected_ || socket_ == nullptr) return;
    socket_->write(EncodeCancelRequest());
    socket_->flush();
  }

  // Closes the connection. The socket may be the sender of the signal being
  // handled, so it is deleted later.
  void Close() {
    if (socket_ == nullptr) return;
    // Disconnecting comes before abort(), because abort() can emit disconnected, which would lead
    // back into OnLost() during the close.
    socket_->disconnect(this);
    socket_->abort();
    socket_->deleteLater();
    socket_ = nullptr;
  }

  // Null once the stream has closed its connection; Close() and SendCancel() test for that.
  QLocalSocket* socket_;
  QString path_;
  uid_t owner_;
  QStringList arguments_;
  QByteArray buffer_;
  bool connected_ = false;  // connected, and the owner of the socket checked
  bool started_ = false;  // the helper has answered the run without error
  bool done_ = false;
  bool stopping_ = false;  // stop() asked; waiting for the end
};

// One version query; deletes itself after answering.
class VersionQuery : public QObject {
 public:
  // As a child of context, the query is destroyed along with it, and done is then never called.
  // The socket is in turn a child of the query.
  VersionQuery(const QString& socketPath, uid_t owner, Scheduler& scheduler, QObject* context,
               std::function<void(std::optional<QString>)> done)
      : QObject(context), socket_(new QLocalSocket(this)), done_(std::move(done)) {
    connect(socket_, &QLocalSocket::connected, this, [this, socketPath, owner] {
      // The refusal's sentence is dropped: to the caller, a wrong owner looks the same as no
      // helper at all.
      if (HelperOwnerRefusal(socket_->socketDescriptor(), socketPath, owner)) {
        return Resume(std::nullopt);
      }
      socket_->write(EncodeVersionRequest());
    });
    connect(socket_, &QLocalSocket::readyRead, this, [this] { OnReadyRead(); });
    connect(socket_, &QLocalSocket::disconnected, this, [this] { Resume(std::nullopt); });
    connect(socket_, &QLocalSocket::errorOccurred, this,
            [this](QLocalSocket::LocalSocketError) { Resume(std::nullopt); });
    // The five seconds start here, before the connect, so they cover connecting as well as waiting
    // for the answer.
    timeout_ = scheduler.after(std::chrono::seconds(5), [this] { Resume(std::nullopt); });
    QTimer::singleShot(0, this, [this, socketPath] {
      if (done_) socket_->connectToServer(socketPath);
    });
  }

 private:
  void OnReadyRead() {
    buffer_ += socket_->readAll();
    // Without a line feed the bytes stay in buffer_ until the next readyRead. The first complete
    // line decides the answer, and anything after it is ignored.
    const qsizetype nl = buffer_.indexOf('\n');
    if (nl < 0) return;
    auto message = ParseHelperMessage(QByteArrayView(buffer_).first(nl));
    if (message && message->kind == HelperMessage::Kind::version) {
      Resume(message->version);
    } else {
      Resume(std::nullopt);
    }
  }

  // The first call answers; the connection is closed and the query goes.
  void Resume(std::optional<QString> version) {
    // Taking the callback out of done_ marks the query as answered, so a timeout that follows an
    // answer finds it empty and returns. The query is deleted later because this usually runs
    // inside a signal of its own socket.
    auto done = std::exchange(done_, nullptr);
    if (!done) return;
    timeout_.reset();
    socket_->disconnect(this);
    socket_->abort();
    deleteLater();
    done(std::move(version));
  }

  QLocalSocket* socket_;
  // Empty once the query has answered.
  std::function<void(std::optional<QString>)> done_;
  std::unique_ptr<Wait> timeout_;
  QByteArray buffer_;
};

// One document run; deletes itself after answering.
class DocumentRun : public QObject {
 public:
  // Being a child of receiver ties the run to it: if receiver goes first, the socket is destroyed
  // too and done is not called.
  DocumentRun(const QString& socketPath, uid_t owner, QStringList arguments, QObject* receiver,
              PlatterlyEngine::Done<PlatterlyEngine::Output> done)
      : QObject(receiver), socket_(new QLocalSocket(this)), path_(socketPath),
        arguments_(std::move(arguments)), done_(std::move(done)) {
    connect(socket_, &QLocalSocket::connected, this, [this, owner] {
      if (auto refusal = HelperOwnerRefusal(socket_->socketDescriptor(), path_, owner)) {
        return Fail(*refusal);
      }
      connected_ = true;
      socket_->write(EncodeRunRequest(arguments_));
    });
    connect(socket_, &QLocalSocket::readyRead, this, [this] { OnReadyRead(); });
    connect(socket_, &QLocalSocket::disconnected, this, [this] { OnLost(); });
    connect(socket_, &QLocalSocket::errorOccurred, this,
            [this](QLocalSocket::LocalSocketError) { OnError(); });
    QTimer::singleShot(0, this, [this] {
      if (done_) socket_->connectToServer(path_);
    });
  }

 private:
  void OnReadyRead() {
    if (!done_) return;
    buffer_ += socket_->readAll();
    TakeLines(buffer_, [&](const QByteArray& line) {
      Handle(line);
      return static_cast<bool>(done_);
    });
  }

  void Handle(const QByteArray& line) {
    auto message = RunMessage(line, started_);
    if (!message) return Fail(message.error());
    if (message->kind == HelperMessage::Kind::run) {
      started_ = true;
    } else if (message->kind == HelperMessage::Kind::receive) {
      // Kept undecoded, because whether the last line belongs to the document is known only when
      // the status arrives.
      lines_.push_back(message->line);
    } else {
      Finish(message->status);
    }
  }

  // The helper's line after an abnormal end: an object of exactly "type"
  // "error" and "error" with the sentence; the engine's documents never are.
  static std::optional<QString> MadeLine(const QByteArray& line) {
    const json doc = json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
    // Text that is not JSON parses to a discarded value, which is not an object and so gives none.
    // The exact size keeps an engine document that merely contains these two members, plus others,
    // in the output.
    if (!doc.is_object() || doc.size() != 2) return std::nullopt;
    auto type = StringMember(doc, "type");
    auto error = StringMember(doc, "error");
    if (!type || *type != u"error" || !error) return std::nullopt;
    return error;
  }

  void Finish(std::int32_t status) {
    PlatterlyEngine::Output out;
    out.status = status;
    // For these four statuses the last line stays in the output whatever it looks like. With
    // status 1 and the lines {"a":1} and {"type":"error","error":"X"}, standardError becomes "X"
    // and standardOutput keeps just {"a":1} and its line feed. Either way the outcome is an
    // Output, not a Failure.
    const bool normal = status == 0 || status == 3 || status == 4 || status == 130;
    if (!normal && !lines_.empty()) {
      if (auto made = MadeLine(lines_.back())) {
        out.standardError = *made;
        lines_.pop_back();
      }
    }
    for (const QByteArray& line : lines_) out.standardOutput += line + '\n';
    Answer(std::move(out));
  }

  void OnError() {
    if (!done_) return;
    if (!connected_) {
      return Fail(QString::fromLatin1(kHelperUnreachablePrefix) + QStringLiteral("connect ") +
                  path_ + QStringLiteral(": ") + ConnectReason(*socket_));
    }
    OnLost();
  }

  void OnLost() {
    if (!done_) return;
    OnReadyRead();
    if (!done_) return;
    // Lines collected so far are discarded: a run without a finished message gives a failure,
    // never a partial document.
    Fail(QString::fromLatin1(started_ ? kHelperStoppedUnexpectedly : kHelperConnectionEnded));
  }

  void Fail(const QString& message) {
    Answer(std::unexpected(PlatterlyEngine::Failure::launch(message)));
  }

  // The first call answers; the connection is closed and the run goes.
  void Answer(std::expected<PlatterlyEngine::Output, PlatterlyEngine::Failure> outcome) {
    // An empty done_ means the run has been answered. Both outcomes pass through here, which is
    // what limits the callback to one call.
    auto done = std::exchange(done_, nullptr);
    if (!done) return;
    socket_->disconnect(this);
    socket_->abort();
    deleteLater();
    done(std::move(outcome));
  }

  QLocalSocket* socket_;
  QString path_;
  QStringList arguments_;
  PlatterlyEngine::Done<PlatterlyEngine::Output> done_;
  QByteArray buffer_;
  std::vector<QByteArray> lines_;
  bool connected_ = false;
  bool started_ = false;  // the helper has answered the run without error
};

}  // namespace

QByteArray EncodeRunRequest(const QStringList& arguments) {
  json args = json::array();
  // toStdString() gives UTF-8, which dump() requires; it throws on other bytes. An empty list is
  // sent as an empty array.
  for (const QString& a : arguments) args.push_back(a.toStdString());
  return Line(json{{"request", "run"}, {"arguments", std::move(args)}});
}

QByteArray EncodeCancelRequest() { return Line(json{{"request", "cancel"}}); }

QByteArray EncodeVersionRequest() { return Line(json{{"request", "version"}}); }

std::optional<HelperMessage> ParseHelperMessage(QByteArrayView line) {
  // nlohmann's lexer ends the input at a NUL byte and ignores what follows;
  // the helper refuses such a line, and so does the app.
  if (line.contains('\0')) return std::nullopt;
  const json doc = json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto name = StringMember(doc, "message");
  if (!name) return std::nullopt;
  HelperMessage m;
  if (*name == u"run") {
    m.kind = HelperMessage::Kind::run;
    // An error member that is not a string makes the whole message invalid. Ignoring it would turn
    // a refusal into a successful start, since an absent error means the engine was started.
    if (doc.contains("error")) {
      m.error = StringMember(doc, "error");
      if (!m.error) return std::nullopt;
    }
    return m;
  }
  if (*name == u"version") {
    auto version = StringMember(doc, "version");
    if (!version) return std::nullopt;
    m.kind = HelperMessage::Kind::version;
    m.version = *version;
    return m;
  }
  if (*name == u"receive") {
    auto it = doc.find("line");
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    m.kind = HelperMessage::Kind::receive;
    m.line = QByteArray::fromStdString(it->get<std::string>());
    return m;
  }
  if (*name == u"finished") {
    auto it = doc.find("status");
    if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
    // The parser stores non-negative integers as unsigned and negative ones as signed, so each
    // form needs its own range check before narrowing. Without it, 4294967299 would become status
    // 3. A value such as 1.0 is a float and was already turned away above.
    if (it->is_number_unsigned()) {
      if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT32_MAX)) return std::nullopt;
    } else {
      const auto v = it->get<std::int64_t>();
      if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    }
    m.kind = HelperMessage::Kind::finished;
    m.status = static_cast<std::int32_t>(it->get<std::int64_t>());
    return m;
  }
  // An unknown name is treated like a malformed line, so during a run it ends the run. Unknown
  // extra members of a known message are ignored.
  return std::nullopt;
}

// The result reads in reverse: none means the peer may be used, and a value means it may not. The
// user comes from the kernel's record of the peer, not from anything the peer sends.
std::optional<QString> HelperOwnerRefusal(int socketDescriptor, const QString& path, uid_t owner) {
  const QString refused = QStringLiteral("The Platterly helper at ") + path + QStringLiteral(" was not used: ");
  struct ucred peer {};
  socklen_t length = sizeof peer;
  if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
      length != sizeof peer) {
    return refused + QStringLiteral("the owner of its socket cannot be checked (") +
           QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(").");
  }
  if (peer.uid == owner) return std::nullopt;
  // Zero is written as "root" for the expected owner only. The user found is given as a number, as
  // in "its socket belongs to uid 0, not to uid 1000."
  const QString wanted = owner == 0 ? QStringLiteral("root") : QStringLiteral("uid ") + QString::number(owner);
  return refused + QStringLiteral("its socket belongs to uid ") + QString::number(peer.uid) +
         QStringLiteral(", not to ") + wanted + QStringLiteral(".");
}

// Sends no request. None covers both a matching owner and a failed connect, so it does not show
// that a helper is present.
std::optional<QString> helperSocketRefusal(const QString& path, uid_t owner,
                                           std::chrono::milliseconds timeout) {
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(static_cast<int>(timeout.count()))) return std::nullopt;
  auto refusal = HelperOwnerRefusal(socket.socketDescriptor(), path, owner);
  socket.abort();
  return refusal;
}

// The returned stream has not connected yet, which leaves the caller time to connect its slots.
// The caller owns it, and dropping it cancels the run.
std::unique_ptr<EventStream> HelperRunner::events(const QStringList& arguments) {
  return std::make_unique<HelperEventStream>(socketPath_, owner_, arguments);
}

void runningHelperVersion(const QString& socketPath, Scheduler& scheduler, QObject* context,
                          std::function<void(std::optional<QString>)> done, uid_t owner) {
  // No pointer is kept: the object belongs to context and deletes itself once it has answered.
  new VersionQuery(socketPath, owner, scheduler, context, std::move(done));
}

void runHelperDocument(const QString& socketPath, const QStringList& arguments, QObject* receiver,
                       PlatterlyEngine::Done<PlatterlyEngine::Output> done, uid_t owner) {
  new DocumentRun(socketPath, owner, arguments, receiver, std::move(done));
}

void helperInfo(const QString& socketPath, const QStringList& diskIDs, QObject* receiver,
                PlatterlyEngine::Done<PlatterlyEngine::Output> done, uid_t owner) {
  // The disk identifiers follow the fixed words in the order given: "sda" and "sdb" become info
  // --json sda sdb.
  runHelperDocument(socketPath, QStringList{QStringLiteral("info"), QStringLiteral("--json")} + diskIDs,
                    receiver, std::move(done), owner);
}

std::optional<QString> helperVersionNow(const QString& socketPath,
                                        std::chrono::milliseconds timeout, uid_t owner) {
  // One deadline is shared by all the waits below. With a timeout of 2000 ms, a connect that takes
  // 1500 ms leaves about 500 ms for the request and the answer.
  QDeadlineTimer deadline(timeout.count());
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) return std::nullopt;
  if (HelperOwnerRefusal(socket.socketDescriptor(), socketPath, owner)) return std::nullopt;
  socket.write(EncodeVersionRequest());
  if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return std::nullopt;
  QByteArray buffer;
  while (!deadline.hasExpired()) {
    // The buffer is searched before each wait, so a line that arrives in pieces takes several
    // rounds. The first complete line settles the result, even when it is not a version message.
    const qsizetype nl = buffer.indexOf('\n');
    if (nl >= 0) {
      auto message = ParseHelperMessage(QByteArrayView(buffer).first(nl));
      if (message && message->kind == HelperMessage::Kind::version) return message->version;
      return std::nullopt;
    }
    // False means that the time ran out or the connection ended, and both give none.
    if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) break;
    buffer += socket.readAll();
  }
  return std::nullopt;
}

}  // namespace platterly::app
