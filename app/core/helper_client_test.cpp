#include "core/helper_client.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "confinement/service_unit.h"
#include "core/helper_manager.h"

namespace platterly::app {
namespace {

using namespace std::chrono_literals;

// How long a test waits for what comes at once or never does (an answer, a
// run's end, a file): far beyond the 15 s a busy machine has been seen to
// stall one request, so that only a fault runs such a wait out.
constexpr int kComesOrNeverMs = 60000;

bool UnderCI() { return qgetenv("CI") == "true"; }

// Tests that need root skip on a developer's machine without it and fail
// under CI.
#define APP_REQUIRE_ROOT()                          \
  do {                                              \
    if (::geteuid() != 0) {                         \
      if (UnderCI()) FAIL() << "needs root";        \
      GTEST_SKIP() << "needs root";                 \
    }                                               \
  } while (0)

// Everything a stream gave until it finished (or 15 s passed).
struct Collected {
  std::vector<EngineEvent> events;
  int finished = 0;
  // The texts of the error events, in order.
  std::vector<QString> Errors() const {
    std::vector<QString> out;
    for (const auto& e : events) {
      if (e.type == EngineEvent::Kind::error) out.push_back(e.error.value_or(QString()));
    }
    return out;
  }
};

Collected Collect(EventStream& stream) {
  Collected c;
  QEventLoop loop;
  QObject::connect(&stream, &EventStream::received, &loop,
                   [&](const EngineEvent& e) { c.events.push_back(e); });
  QObject::connect(&stream, &EventStream::finished, &loop, [&] {
    ++c.finished;
    // Stays a moment longer, so that a signal after the end would be seen.
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
  });
  QTimer::singleShot(kComesOrNeverMs, &loop, &QEventLoop::quit);
  loop.exec();
  return c;
}

EngineEvent ErrorEvent(const QString& text) {
  EngineEvent e;
  e.type = EngineEvent::Kind::error;
  e.error = text;
  return e;
}

TEST(HelperWire, RequestsAndMessages) {
  EXPECT_EQ(EncodeRunRequest({QStringLiteral("test"), QStringLiteral("--json"), QStringLiteral("sd\"b")}),
            QByteArray(R"({"arguments":["test","--json","sd\"b"],"request":"run"})" "\n"));
  EXPECT_EQ(EncodeCancelRequest(), QByteArray(R"({"request":"cancel"})" "\n"));
  EXPECT_EQ(EncodeVersionRequest(), QByteArray(R"({"request":"version"})" "\n"));

  using K = HelperMessage::Kind;
  auto m = [](K kind, std::optional<QString> error = {}, QString version = {}, QByteArray line = {},
              std::int32_t status = 0) {
    HelperMessage out;
    out.kind = kind;
    out.error = std::move(error);
    out.version = std::move(version);
    out.line = std::move(line);
    out.status = status;
    return out;
  };
  struct Case {
    const char* what;
    QByteArray line;
    std::optional<HelperMessage> want;
  };
  const Case cases[] = {
      {"started", R"({"message":"run"})", m(K::run)},
      {"refused", R"({"message":"run","error":"Rejected: no"})",
       m(K::run, QStringLiteral("Rejected: no"))},
      {"refusal that is not a text", R"({"message":"run","error":null})", std::nullopt},
      {"version", R"({"version":"9","message":"version"})",
       m(K::version, {}, QStringLiteral("9"))},
      {"receive keeps the bytes", R"({"message":"receive","line":"a\u00e9\u0000"})",
       m(K::receive, {}, {}, QByteArray("a\xC3\xA9\0", 4))},
      {"finished", R"({"message":"finished","status":-9})",
       m(K::finished, {}, {}, {}, -9)},
      {"status beyond 32 bits", R"({"message":"finished","status":4294967296})", std::nullopt},
      {"status with a fraction", R"({"message":"finished","status":1.5})", std::nullopt},
      {"unknown message", R"({"message":"hello"})", std::nullopt},
      {"no message", R"({"line":"x"})", std::nullopt},
      {"receive without its line", R"({"message":"receive"})", std::nullopt},
      {"not an object", R"(["message","run"])", std::nullopt},
      {"not JSON", "run", std::nullopt},
      // The helper refuses such a line too: one object, nothing after it.
      {"NUL byte and more after the object", QByteArray(R"({"message":"run"})" "\0" R"(,"x":1})", 25),
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHelperMessage(c.line), c.want) << c.what;
}

// A stand-in for the helper on a socket of its own: it records the request
// lines and answers each with the lines a test gives it.
class FakeHelper {
 public:
  FakeHelper() : path_(dir_.filePath(QStringLiteral("helper.sock"))) {
    EXPECT_TRUE(server_.listen(path_));
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] {
      while (QLocalSocket* s = server_.nextPendingConnection()) Accept(s);
    });
  }

  const QString& path() const { return path_; }
  // Called for each request line, with the connection.
  std::function<void(QLocalSocket*, const QByteArray&)> onRequest;
  // Called when a connection is accepted.
  std::function<void(QLocalSocket*)> onAccept;

  QList<QByteArray> requests;
  bool closedByApp = false;

  bool WaitForClose() {
    return QTest::qWaitFor([this] { return closedByApp; }, 5000);
  }

 private:
  void Accept(QLocalSocket* s) {
    QObject::connect(s, &QLocalSocket::readyRead, s, [this, s] {
      buffer_ += s->readAll();
      qsizetype nl;
      while ((nl = buffer_.indexOf('\n')) >= 0) {
        QByteArray line = buffer_.left(nl);
        buffer_.remove(0, nl + 1);
        requests.push_back(line);
        if (onRequest) onRequest(s, line);
      }
    });
    QObject::connect(s, &QLocalSocket::disconnected, s, [this] { closedByApp = true; });
    if (onAccept) onAccept(s);
  }

  QTemporaryDir dir_;
  QString path_;
  QLocalServer server_;
  QByteArray buffer_;
};

QByteArray Msg(const char* json) { return QByteArray(json) + '\n'; }

TEST(HelperRunnerFake, EveryEndGivesOneLastErrorOrFinished) {
  struct Case {
    const char* what;
    std::function<void(QLocalSocket*, const QByteArray&)> answer;
    bool closeOnAccept;
    std::vector<EngineEvent::Kind> kinds;  // every event, in order
    std::optional<QString> lastError;
  };
  auto progress = Msg(R"({"message":"receive","line":"{\"type\":\"progress\",\"done\":1}"})");
  const Case cases[] = {
      {"refused: the reply text unchanged",
       [](QLocalSocket* s, const QByteArray&) {
         s->write(Msg(R"({"message":"run","error":"Rejected: command not allowed"})"));
       },
       false, {EngineEvent::Kind::error}, QStringLiteral("Rejected: command not allowed")},
      {"closed before any reply", {}, true, {EngineEvent::Kind::error},
       QString::fromLatin1(kHelperConnectionEnded)},
      {"closed after the run started",
       [&](QLocalSocket* s, const QByteArray&) {
         s->write(Msg(R"({"message":"run"})") + progress);
         s->flush();
         s->disconnectFromServer();
       },
       false, {EngineEvent::Kind::progress, EngineEvent::Kind::error},
       QString::fromLatin1(kHelperStoppedUnexpectedly)},
      {"something that is no helper",
       [](QLocalSocket* s, const QByteArray&) { s->write("HTTP/1.0 400 Bad Request\r\n\r\n"); },
       false, {EngineEvent::Kind::error}, QString::fromLatin1(kHelperUnreachable)},
      {"a line before the run reply",
       [&](QLocalSocket* s, const QByteArray&) { s->write(progress); }, false,
       {EngineEvent::Kind::error}, QString::fromLatin1(kHelperUnreachable)},
      {"finished: no error, undecodable lines dropped, status not passed on",
       [&](QLocalSocket* s, const QByteArray&) {
         s->write(Msg(R"({"message":"run"})") + progress +
                  Msg(R"({"message":"receive","line":"not an event"})") +
                  Msg(R"({"message":"receive","line":"{\"type\":\"result\"}"})") +
                  Msg(R"({"message":"finished","status":3})") +
                  Msg(R"({"message":"receive","line":"{\"type\":\"step\"}"})"));
       },
       false, {EngineEvent::Kind::progress, EngineEvent::Kind::result}, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeHelper helper;
    helper.onRequest = c.answer;
    if (c.closeOnAccept) helper.onAccept = [](QLocalSocket* s) { s->disconnectFromServer(); };
    HelperRunner runner(helper.path(), ::geteuid());
    auto stream = runner.events({QStringLiteral("test"), QStringLiteral("--json"), QStringLiteral("sdb")});
    Collected got = Collect(*stream);
    EXPECT_EQ(got.finished, 1) << c.what;
    EXPECT_TRUE(stream->isFinished()) << c.what;
    std::vector<EngineEvent::Kind> kinds;
    for (const auto& e : got.events) kinds.push_back(e.type);
    EXPECT_EQ(kinds, c.kinds) << c.what;
    if (c.lastError) {
      ASSERT_FALSE(got.events.empty()) << c.what;
      EXPECT_EQ(got.events.back(), ErrorEvent(*c.lastError)) << c.what << ": every other field absent";
    }
    EXPECT_TRUE(helper.WaitForClose() || c.closeOnAccept) << c.what << ": the connection is closed";
    if (!c.closeOnAccept) {
      EXPECT_EQ(helper.requests.value(0),
                QByteArray(R"({"arguments":["test","--json","sdb"],"request":"run"})"))
          << c.what;
      EXPECT_EQ(helper.requests.size(), 1) << c.what << ": no cancel after the end";
    }
  }
}

TEST(HelperRunnerFake, NoHelperListening) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("missing.sock"));
  HelperRunner runner(path);
  auto stream = runner.events({QStringLiteral("test"), QStringLiteral("--json"), QStringLiteral("sdb")});
  Collected got = Collect(*stream);
  EXPECT_EQ(got.finished, 1);
  EXPECT_EQ(got.Errors(), std::vector<QString>{QStringLiteral(
                              "The Platterly helper could not be reached: connect ") +
                          path + QStringLiteral(": no such file or directory")});
}

TEST(HelperRunnerFake, CancellingSendsCancelAndClosesWithoutAFurtherSignal) {
  for (bool by_destruction : {false, true}) {
    FakeHelper helper;
    helper.onRequest = [](QLocalSocket* s, const QByteArray& line) {
      if (line.contains("\"run\"")) s->write(Msg(R"({"message":"run"})"));
    };
    HelperRunner runner(helper.path(), ::geteuid());
    auto stream = runner.events({QStringLiteral("test"), QStringLiteral("--json"), QStringLiteral("sdb")});
    int signals_seen = 0;
    QObject::connect(stream.get(), &EventStream::received, [&] { ++signals_seen; });
    QObject::connect(stream.get(), &EventStream::finished, [&] { ++signals_seen; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return helper.requests.size() == 1; }, kComesOrNeverMs));
    QTest::qWait(50);  // the run reply arrives
    if (by_destruction) {
      stream.reset();
    } else {
      stream->cancel();
      EXPECT_TRUE(stream->isFinished());
      stream->cancel();  // nothing more
    }
    EXPECT_TRUE(helper.WaitForClose()) << by_destruction;
    EXPECT_EQ(helper.requests.value(1), QByteArray(R"({"request":"cancel"})")) << by_destruction;
    EXPECT_EQ(helper.requests.size(), 2) << by_destruction;
    EXPECT_EQ(signals_seen, 0) << by_destruction;
  }
}

TEST(HelperRunnerFake, TheConsumerMayDropTheStreamFromItsSignals) {
  FakeHelper helper;
  helper.onRequest = [](QLocalSocket* s, const QByteArray&) {
    s->write(Msg(R"({"message":"run"})") +
             Msg(R"({"message":"receive","line":"{\"type\":\"step\"}"})") +
             Msg(R"({"message":"receive","line":"{\"type\":\"step\"}"})"));
  };
  HelperRunner runner(helper.path(), ::geteuid());
  auto stream = runner.events({QStringLiteral("test"), QStringLiteral("--json"), QStringLiteral("sdb")});
  int seen = 0;
  QObject::connect(stream.get(), &EventStream::received, [&] {
    ++seen;
    stream.reset();
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return stream == nullptr; }, kComesOrNeverMs));
  QTest::qWait(50);
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(helper.WaitForClose());
}

TEST(HelperVersion, FirstOfAnswerEndOrTimeout) {
  struct Case {
    const char* what;
    std::function<void(QLocalSocket*, const QByteArray&)> answer;
    std::optional<QString> want;
  };
  const Case cases[] = {
      {"answer", [](QLocalSocket* s, const QByteArray&) { s->write(Msg(R"({"message":"version","version":"9"})")); },
       QStringLiteral("9")},
      {"another version", [](QLocalSocket* s, const QByteArray&) { s->write(Msg(R"({"message":"version","version":"8"})")); },
       QStringLiteral("8")},
      {"closed", [](QLocalSocket* s, const QByteArray&) { s->disconnectFromServer(); }, std::nullopt},
      {"something else", [](QLocalSocket* s, const QByteArray&) { s->write(Msg(R"({"message":"run"})")); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    FakeHelper helper;
    helper.onRequest = c.answer;
    ManualScheduler clock;
    QObject context;
    int calls = 0;
    std::optional<QString> got = QStringLiteral("unset");
    runningHelperVersion(
        helper.path(), clock, &context,
        [&](std::optional<QString> v) {
          ++calls;
          got = v;
        },
        ::geteuid());
    EXPECT_EQ(calls, 0) << c.what << ": never from inside the call";
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 1; }, kComesOrNeverMs)) << c.what;
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_EQ(helper.requests.value(0), QByteArray(R"({"request":"version"})")) << c.what;
    clock.Advance(10s);
    QTest::qWait(20);
    EXPECT_EQ(calls, 1) << c.what << ": answered once";
  }

  // A helper that never answers: none after 5 s on the scheduler, without
  // waiting for them.
  FakeHelper silent;
  ManualScheduler clock;
  QObject context;
  std::vector<std::optional<QString>> got;
  runningHelperVersion(
      silent.path(), clock, &context, [&](std::optional<QString> v) { got.push_back(v); },
      ::geteuid());
  ASSERT_TRUE(QTest::qWaitFor([&] { return silent.requests.size() == 1; }, kComesOrNeverMs));
  clock.Advance(4999ms);
  QTest::qWait(20);
  EXPECT_TRUE(got.empty());
  clock.Advance(1ms);
  EXPECT_EQ(got, (std::vector<std::optional<QString>>{std::nullopt}));
  EXPECT_TRUE(silent.WaitForClose()) << "the connection is closed after the time-out";

  // No helper at all; and a context gone before the answer gets no call.
  QTemporaryDir dir;
  got.clear();
  runningHelperVersion(dir.filePath(QStringLiteral("none.sock")), clock, &context,
                       [&](std::optional<QString> v) { got.push_back(v); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !got.empty(); }, kComesOrNeverMs));
  EXPECT_EQ(got, (std::vector<std::optional<QString>>{std::nullopt}));
  {
    QObject gone;
    runningHelperVersion(
        silent.path(), clock, &gone, [&](std::optional<QString> v) { got.push_back(v); },
        ::geteuid());
  }
  clock.Advance(10s);
  QTest::qWait(50);
  EXPECT_EQ(got.size(), 1u);
}

using Outcome = std::expected<PlatterlyEngine::Output, PlatterlyEngine::Failure>;

// The outcome of a document run, waited for (15 s at most).
std::optional<Outcome> RunDocument(const QString& socket, const QStringList& arguments,
                                   uid_t owner = ::geteuid()) {
  std::optional<Outcome> got;
  QObject receiver;
  int calls = 0;
  runHelperDocument(
      socket, arguments, &receiver,
      [&](Outcome outcome) {
        ++calls;
        got = std::move(outcome);
      },
      owner);
  EXPECT_EQ(calls, 0) << "never from inside the call";
  EXPECT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, kComesOrNeverMs));
  QTest::qWait(20);
  EXPECT_LE(calls, 1);
  return got;
}

PlatterlyEngine::Output Out(const char* text, std::int32_t status, const char* err = "") {
  PlatterlyEngine::Output out;
  out.standardOutput = text;
  out.status = status;
  out.standardError = QString::fromUtf8(err);
  return out;
}

// Outcomes are equal when both are the same failure, or both outputs with
// equal bytes, status and standard error.
bool Same(const Outcome& a, const Outcome& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error() == b.error();
  return a->standardOutput == b->standardOutput && a->status == b->status &&
         a->standardError == b->standardError;
}

std::string Show(const Outcome& o) {
  if (!o) return "failure: " + o.error().description().toStdString();
  return "output (status " + std::to_string(o->status) + "): " + o->standardOutput.toStdString() +
         " / " + o->standardError.toStdString();
}

// The reports of disks through the helper at socket (helperInfo), waited
// for up to kComesOrNeverMs; none when none came.
std::optional<Outcome> InfoThrough(const QString& socket, const QStringList& disks) {
  std::optional<Outcome> outcome;
  QObject receiver;
  helperInfo(socket, disks, &receiver, [&](Outcome o) { outcome = std::move(o); });
  if (!QTest::qWaitFor([&] { return outcome.has_value(); }, kComesOrNeverMs)) return std::nullopt;
  return outcome;
}

TEST(HelperDocument, OneDocumentOrOneFailure) {
  struct Case {
    const char* what;
    std::function<void(QLocalSocket*, const QByteArray&)> answer;
    bool closeOnAccept;
    Outcome want;
  };
  auto run = Msg(R"({"message":"run"})");
  auto line = [](const char* text) {
    const QJsonObject o{{QStringLiteral("message"), QStringLiteral("receive")},
                        {QStringLiteral("line"), QString::fromUtf8(text)}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + "\n";
  };
  const Case cases[] = {
      {"the lines of a document, and its status",
       [&](QLocalSocket* s, const QByteArray&) {
         s->write(run + line("{") + line("  \"schema\": 1") + line("}") +
                  Msg(R"({"message":"finished","status":4})"));
       },
       false, Out("{\n  \"schema\": 1\n}\n", 4)},
      {"the helper's line after an abnormal end is no part of the document",
       [&](QLocalSocket* s, const QByteArray&) {
         s->write(run + line(R"({"error":"disk sdz: no such disk"})") +
                  line(R"({"type":"error","error":"The engine exited with status 1: boom"})") +
                  Msg(R"({"message":"finished","status":1})"));
       },
       false,
       Out("{\"error\":\"disk sdz: no such disk\"}\n", 1, "The engine exited with status 1: boom")},
      {"after a normal end every line belongs to the document",
       [&](QLocalSocket* s, const QByteArray&) {
         s->write(run + line(R"({"type":"error","error":"x"})") +
                  Msg(R"({"message":"finished","status":0})"));
       },
       false, Out("{\"type\":\"error\",\"error\":\"x\"}\n", 0)},
      {"refused: the reply text",
       [](QLocalSocket* s, const QByteArray&) {
         s->write(Msg(R"({"message":"run","error":"Rejected: not authorized"})"));
       },
       false, std::unexpected(PlatterlyEngine::Failure::launch(QStringLiteral("Rejected: not authorized")))},
      {"closed before any reply", {}, true,
       std::unexpected(PlatterlyEngine::Failure::launch(QString::fromLatin1(kHelperConnectionEnded)))},
      {"closed while the engine ran",
       [&](QLocalSocket* s, const QByteArray&) {
         s->write(run + line("{"));
         s->flush();
         s->disconnectFromServer();
       },
       false,
       std::unexpected(PlatterlyEngine::Failure::launch(QString::fromLatin1(kHelperStoppedUnexpectedly)))},
      {"something that is no helper",
       [](QLocalSocket* s, const QByteArray&) { s->write("HTTP/1.0 400 Bad Request\r\n\r\n"); },
       false, std::unexpected(PlatterlyEngine::Failure::launch(QString::fromLatin1(kHelperUnreachable)))},
  };
  for (const Case& c : cases) {
    FakeHelper helper;
    helper.onRequest = c.answer;
    if (c.closeOnAccept) helper.onAccept = [](QLocalSocket* s) { s->disconnectFromServer(); };
    auto got = RunDocument(helper.path(), {QStringLiteral("info"), QStringLiteral("--json"),
                                           QStringLiteral("sda"), QStringLiteral("nvme0n1")});
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_TRUE(Same(*got, c.want)) << c.what << ": " << Show(*got);
    EXPECT_TRUE(helper.WaitForClose() || c.closeOnAccept) << c.what << ": the connection is closed";
    if (!c.closeOnAccept) {
      EXPECT_EQ(helper.requests.value(0),
                QByteArray(R"({"arguments":["info","--json","sda","nvme0n1"],"request":"run"})"))
          << c.what;
    }
  }

  QTemporaryDir dir;
  const QString missing = dir.filePath(QStringLiteral("missing.sock"));
  auto none = RunDocument(missing, {QStringLiteral("info"), QStringLiteral("--json"), QStringLiteral("sda")});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(Same(*none, std::unexpected(PlatterlyEngine::Failure::launch(
                              QStringLiteral("The Platterly helper could not be reached: connect ") +
                              missing + QStringLiteral(": no such file or directory")))))
      << Show(*none);
}

TEST(HelperDocument, AReceiverThatGoesEndsTheRunWithoutACall) {
  FakeHelper helper;
  helper.onRequest = [](QLocalSocket* s, const QByteArray&) { s->write(Msg(R"({"message":"run"})")); };
  int calls = 0;
  {
    QObject receiver;
    helperInfo(helper.path(), {QStringLiteral("sda")}, &receiver, [&](Outcome) { ++calls; },
               ::geteuid());
    ASSERT_TRUE(QTest::qWaitFor([&] { return helper.requests.size() == 1; }, kComesOrNeverMs));
    EXPECT_EQ(helper.requests.value(0),
              QByteArray(R"({"arguments":["info","--json","sda"],"request":"run"})"));
  }
  EXPECT_TRUE(helper.WaitForClose()) << "the helper stops the engine when the connection ends";
  QTest::qWait(50);
  EXPECT_EQ(calls, 0);
}

// A helper on a thread of its own, answering the version request with
// answer (or nothing when empty), so that a caller on the main thread may
// block while it waits.
class ThreadHelper {
 public:
  explicit ThreadHelper(std::string answer) : path_(dir_.filePath(QStringLiteral("h.sock"))) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray p = path_.toUtf8();
    std::memcpy(address.sun_path, p.constData(), static_cast<std::size_t>(p.size()));
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    thread_ = std::thread([this, answer] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[256];
      [[maybe_unused]] ssize_t n = ::read(c, buf, sizeof buf);
      if (!answer.empty()) {
        [[maybe_unused]] ssize_t w = ::write(c, answer.data(), answer.size());
      }
      // Holds the connection until the test ends.
      while (!stop_) std::this_thread::sleep_for(10ms);
      ::close(c);
    });
  }
  ~ThreadHelper() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  const QString& path() const { return path_; }

 private:
  QTemporaryDir dir_;
  QString path_;
  int fd_ = -1;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

TEST(HelperVersion, AskedAndWaitedFor) {
  ThreadHelper answering(R"({"message":"version","version":"9"})" "\n");
  EXPECT_EQ(helperVersionNow(answering.path(), 5s, ::geteuid()),
            std::optional<QString>(QStringLiteral("9")));
  ThreadHelper silent("");
  auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(helperVersionNow(silent.path(), 300ms, ::geteuid()), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 250ms);
  // One that ignored its limit would wait as long as the helper is silent.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(kComesOrNeverMs));
  ThreadHelper other(R"({"message":"run"})" "\n");
  EXPECT_EQ(helperVersionNow(other.path(), 5s, ::geteuid()), std::nullopt);
  QTemporaryDir dir;
  EXPECT_EQ(helperVersionNow(dir.filePath(QStringLiteral("none.sock")), 5s), std::nullopt);
}

// --- The real helper ---------------------------------------------------------------
//
// The helper program (built with a stand-in authorizer) in its --listen mode,
// installed in a temporary folder beside a stub engine
// (testdata/app/store/helper-engine-stub.sh) with the engine's recorded
// SHA-256. The helper runs only an engine owned by root, so these need root.
class RealHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    APP_REQUIRE_ROOT();
    ASSERT_TRUE(dir_.isValid());
    QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                           QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                           QFileDevice::ExeOther);
    const QString helper = Path("platterly-helper");
    ASSERT_TRUE(QFile::copy(QStringLiteral(HELPER_FAKE_AUTHORIZER), helper));
    QFile in(QStringLiteral(PLATTERLY_TESTDATA "/app/store/helper-engine-stub.sh"));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray stub = in.readAll();
    stub.replace("@DIR@", dir_.path().toUtf8());
    Write("platterly", stub);
    Write("platterly.sha256",
          QCryptographicHash::hash(stub, QCryptographicHash::Sha256).toHex() + "  platterly\n");
    QFile reports(QStringLiteral(PLATTERLY_TESTDATA "/api/reportlist.golden.json"));
    ASSERT_TRUE(reports.open(QIODevice::ReadOnly));
    Write("reports.json", reports.readAll());
    const auto exec = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                      QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                      QFileDevice::ExeOther;
    QFile::setPermissions(helper, exec);
    QFile::setPermissions(Path("platterly"), exec);
  }

  void TearDown() override {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

  // Starts the helper; authorize (allow, read, deny or unanswered) answers
  // every caller's authorization; more are further helper options; through
  // is a command that runs the helper's command line given after it.
  void Start(const char* authorize = "allow", const QStringList& more = {},
             const QStringList& through = {}) {
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList command = through;
    command << Path("platterly-helper")
            << QStringList{QStringLiteral("--authorize=") + QString::fromLatin1(authorize),
                           QStringLiteral("--listen"), socket(),
                           QStringLiteral("--idle-timeout"), QStringLiteral("60s")}
            << more;
    process_.start(command.takeFirst(), command);
    ASSERT_TRUE(process_.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          QLocalSocket probe;
          probe.connectToServer(socket());
          return probe.waitForConnected(100);
        },
        kComesOrNeverMs))
        << "the helper listens";
  }

  QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
  QString socket() const { return Path("helper.sock"); }

  void Write(const char* name, const QByteArray& bytes) {
    QFile f(Path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  Collected Run(std::initializer_list<const char*> words) {
    QStringList args;
    for (const char* w : words) args << QString::fromUtf8(w);
    HelperRunner runner(socket());
    auto stream = runner.events(args);
    return Collect(*stream);
  }

  QTemporaryDir dir_;
  QProcess process_;
};

TEST_F(RealHelper, StreamsARunAndItsEnds) {
  Start();
  // Two progress lines and a result line, status 0; the line that is no
  // event is dropped.
  Collected ok = Run({"test", "--json", "sda"});
  EXPECT_EQ(ok.finished, 1);
  ASSERT_EQ(ok.events.size(), 3u);
  EXPECT_EQ(ok.events[0].type, EngineEvent::Kind::progress);
  EXPECT_EQ(ok.events[0].done, 1);
  EXPECT_EQ(ok.events[1].done, 2);
  EXPECT_EQ(ok.events[2].type, EngineEvent::Kind::result);
  EXPECT_EQ(ok.events[2].message, u"all read");

  // Status 1 after the engine's own error event: that event, then the
  // helper's made one, then the end.
  Collected failed = Run({"test", "--json", "sdb"});
  EXPECT_EQ(failed.finished, 1);
  EXPECT_EQ(failed.Errors(), (std::vector<QString>{
                                 QStringLiteral("the disk went away"),
                                 QStringLiteral("The engine exited with status 1: Error: the disk went away")}));
  EXPECT_EQ(failed.events.size(), 2u);

  // A refused command line.
  Collected refused = Run({"list", "--json"});
  EXPECT_EQ(refused.finished, 1);
  ASSERT_EQ(refused.Errors().size(), 1u);
  EXPECT_TRUE(refused.Errors()[0].startsWith(u"Rejected: ")) << refused.Errors()[0].toStdString();
  EXPECT_EQ(refused.events.size(), 1u);

  // The helper answers the version the app expects.
  ManualScheduler clock;
  QObject context;
  std::optional<std::optional<QString>> version;
  runningHelperVersion(socket(), clock, &context, [&](std::optional<QString> v) { version = v; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return version.has_value(); }, kComesOrNeverMs));
  EXPECT_EQ(*version, QString::fromLatin1(helperProtocolVersion));
}

TEST_F(RealHelper, CancellingStopsTheEngine) {
  Start();
  HelperRunner runner(socket());
  auto stream = runner.events({QStringLiteral("test"), QStringLiteral("--json"), QStringLiteral("sdc")});
  bool started = false;
  QObject::connect(stream.get(), &EventStream::received,
                   [&](const EngineEvent& e) { started = started || e.message == u"started"; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, kComesOrNeverMs));
  stream->cancel();
  EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(Path("terminated")); }, kComesOrNeverMs))
      << "the helper terminated the engine";
}

// Stopping keeps the connection until the helper reports the engine's end:
// an engine that takes a second to let go of the disk is still running
// until then, and the stream ends only after it.
TEST_F(RealHelper, StoppingEndsTheStreamWhenTheEngineHasEnded) {
  Start();
  HelperRunner runner(socket());
  auto stream = runner.events({QStringLiteral("test"), QStringLiteral("--json"), QStringLiteral("sdd")});
  bool started = false;
  int finished = 0;
  bool endedAtFinish = false;
  QObject::connect(stream.get(), &EventStream::received,
                   [&](const EngineEvent& e) { started = started || e.message == u"started"; });
  QObject::connect(stream.get(), &EventStream::finished, [&] {
    ++finished;
    endedAtFinish = QFile::exists(Path("ended"));
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, kComesOrNeverMs));
  stream->stop();
  QTest::qWait(400);
  EXPECT_EQ(finished, 0) << "the engine is still ending";
  EXPECT_FALSE(stream->isFinished());
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished > 0; }, kComesOrNeverMs));
  EXPECT_TRUE(endedAtFinish) << "the end came after the engine's";
  QTest::qWait(50);
  EXPECT_EQ(finished, 1);
}

TEST_F(RealHelper, ARefusedCallerHearsWhy) {
  Start("deny");
  Collected got = Run({"test", "--json", "sda"});
  EXPECT_EQ(got.finished, 1);
  EXPECT_EQ(got.Errors(), std::vector<QString>{QStringLiteral("Rejected: not authorized")});
}

// An authentication nobody answers ends at the helper's time limit for it
// (here 1 s), as a refusal that says so, for a run and for a report.
TEST_F(RealHelper, AnAuthenticationNobodyAnswersIsRefusedAtItsTimeLimit) {
  Start("unanswered", {QStringLiteral("--authorization-timeout"), QStringLiteral("1s")});
  const QString why = QStringLiteral("Rejected: the authentication was not answered within 1s");
  QElapsedTimer timer;
  timer.start();
  Collected got = Run({"test", "--json", "sda"});
  EXPECT_EQ(got.finished, 1);
  EXPECT_EQ(got.Errors(), std::vector<QString>{why});
  EXPECT_GE(timer.elapsed(), 1000);
  EXPECT_LT(timer.elapsed(), kComesOrNeverMs) << "without the limit, 5 minutes";

  const std::optional<Outcome> reports = InfoThrough(socket(), {QStringLiteral("sda")});
  ASSERT_TRUE(reports.has_value());
  EXPECT_TRUE(Same(*reports, std::unexpected(PlatterlyEngine::Failure::launch(why)))) << Show(*reports);
}

// Where /proc hides the app's process from the helper (hidepid, outside the
// group that gid= names, and the helper without the right to trace it, as
// its unit has it), the app shows the helper's reason and what to change,
// as a run's failure and as a document's. The helper runs in a mount
// namespace of its own, whose /proc is mounted so.
TEST_F(RealHelper, ACallerProcHidesIsShownWhyAndWhatToChange) {
  if (!QFile::exists(QStringLiteral("/usr/bin/unshare")) ||
      !QFile::exists(QStringLiteral("/usr/bin/setpriv"))) {
    if (UnderCI()) FAIL() << "unshare or setpriv is missing (util-linux)";
    GTEST_SKIP() << "unshare or setpriv is missing (util-linux)";
  }
  Start("allow", {},
        {QStringLiteral("/usr/bin/unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
         QStringLiteral("private"), QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
         QStringLiteral("mount -t proc -o hidepid=invisible,gid=4242 proc /proc && exec \"$@\""),
         QStringLiteral("sh"), QStringLiteral("/usr/bin/setpriv"),
         QStringLiteral("--bounding-set=-sys_ptrace"), QStringLiteral("--inh-caps=-all"),
         QStringLiteral("--")});
  const QString why =
      QStringLiteral("The Platterly helper cannot tell who is calling: peer process %1 (uid 0) is "
                     "hidden from the helper: /proc is mounted with hidepid=invisible,gid=4242, "
                     "which hides the caller's process from the helper (its service may not trace "
                     "other processes and is not in group 4242); mount /proc without hidepid, or "
                     "give group 4242 to the helper's service (SupplementaryGroups=4242 in "
                     "io.platterly.Platterly.Helper.service) and to polkit, which must see the "
                     "caller too (put user polkitd in group 4242 and restart polkit) (open /proc/%1/stat: no such file or directory).")
          .arg(::getpid());
  Collected got = Run({"test", "--json", "sda"});
  EXPECT_EQ(got.finished, 1);
  EXPECT_EQ(got.Errors(), std::vector<QString>{why});

  const std::optional<Outcome> reports = InfoThrough(socket(), {QStringLiteral("sda")});
  ASSERT_TRUE(reports.has_value());
  EXPECT_TRUE(Same(*reports, std::unexpected(PlatterlyEngine::Failure::launch(why)))) << Show(*reports);
}

TEST_F(RealHelper, ReportsAsOneDocument) {
  Start("read");
  // A report list: the document decodes, the status is the engine's.
  const std::optional<Outcome> reports = InfoThrough(socket(), {QStringLiteral("sda")});
  ASSERT_TRUE(reports.has_value());
  ASSERT_TRUE(reports->has_value()) << reports->error().description().toStdString();
  EXPECT_EQ((*reports)->status, 4);
  auto list = PlatterlyEngine::DecodeDocument<ReportList>(**reports);
  ASSERT_TRUE(list.has_value()) << list.error().description().toStdString();
  QFile golden(QStringLiteral(PLATTERLY_TESTDATA "/api/reportlist.golden.json"));
  ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
  EXPECT_EQ(*list, *engineDecoder().decode<ReportList>(golden.readAll()));

  // The engine's failure document: its text, as from an unprivileged run.
  const std::optional<Outcome> missing = InfoThrough(socket(), {QStringLiteral("sdz")});
  ASSERT_TRUE(missing.has_value());
  ASSERT_TRUE(missing->has_value());
  EXPECT_EQ((*missing)->standardError, u"The engine exited with status 1: Error: disk sdz: no such disk");
  EXPECT_EQ(PlatterlyEngine::DecodeDocument<ReportList>(**missing),
            (std::expected<ReportList, PlatterlyEngine::Failure>(std::unexpected(
                PlatterlyEngine::Failure::engine(QStringLiteral("disk sdz: no such disk"))))));

  // A partition is refused by the helper, as is a changing command for a
  // caller allowed only to read.
  const std::optional<Outcome> partition =
      InfoThrough(socket(), {QStringLiteral("sda"), QStringLiteral("sda1")});
  ASSERT_TRUE(partition.has_value());
  EXPECT_TRUE(Same(*partition, std::unexpected(PlatterlyEngine::Failure::launch(
                                   QStringLiteral("Rejected: invalid disk sda1")))))
      << Show(*partition);
  Collected wipe = Run({"wipe", "--json", "sda", "-confirm", "sda"});
  EXPECT_EQ(wipe.Errors(), std::vector<QString>{QStringLiteral("Rejected: not authorized")});
}

TEST_F(RealHelper, TheManagerCountsAnAnsweringHelperReadyAtOnce) {
  // On a machine that systemd does not run, as here in a container.
  ManualScheduler clock;
  HelperManager::System system;
  system.systemdRuns = [] { return false; };
  {
    HelperManager manager(clock, socket(), system);
    EXPECT_EQ(manager.state(), HelperManager::State::notInstalled()) << "nothing listens yet";
  }
  Start();
  HelperManager manager(clock, socket(), system);
  EXPECT_EQ(manager.state(), HelperManager::State::ready()) << "right after it is made";
  process_.kill();
  process_.waitForFinished(5000);
  manager.refresh();
  EXPECT_EQ(manager.state(), HelperManager::State::notInstalled());
}

// --- An installed helper that refuses its engine -----------------------------------
//
// The helper's component as `cmake --install` puts it down with the default
// prefix, /usr/local, into a stage where usr/local is 2775 root:staff, as on
// Debian systems upgraded from older releases, and started by its socket
// (systemd-socket-activate), confined as its installed service unit says
// (testing/confinement: the unit's capability bounding set, no new
// privileges and descriptor limit). The helper does not run an engine below
// a folder that group staff may change; the app's client shows why and
// where, as a run's failure and as a document's. Asked as root, whom the
// helper runs engines for without asking polkit, with capabilities that the
// helper lacks.
TEST(InstalledHelper, ARefusedEngineIsShownWithTheReasonAndThePath) {
  APP_REQUIRE_ROOT();
  for (const char* tool :
       {"/usr/bin/systemd-socket-activate", "/usr/bin/setpriv", "/usr/bin/prlimit"}) {
    if (!QFile::exists(QString::fromLatin1(tool))) {
      if (UnderCI()) FAIL() << tool << " is missing";
      GTEST_SKIP() << tool << " is missing";
    }
  }
  const QString activate = QStringLiteral("/usr/bin/systemd-socket-activate");
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString stage = dir.path();
  ASSERT_EQ(::chmod(QFile::encodeName(stage).constData(), 0755), 0);
  ASSERT_TRUE(QDir(stage).mkpath(QStringLiteral("usr/local")));
  const QByteArray local = QFile::encodeName(stage + QStringLiteral("/usr/local"));
  ASSERT_EQ(::chown(local.constData(), 0, 50), 0);  // group staff
  ASSERT_EQ(::chmod(local.constData(), 02775), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(stage + QStringLiteral("/usr")).constData(), 0755), 0);

  QProcess install;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DESTDIR"), stage);
  install.setProcessEnvironment(env);
  install.setProcessChannelMode(QProcess::MergedChannels);
  install.start(QStringLiteral(CMAKE_COMMAND),
                {QStringLiteral("--install"), QStringLiteral(PLATTERLY_BINARY_DIR),
                 QStringLiteral("--component"), QStringLiteral("helper"),
                 QStringLiteral("--prefix"), QStringLiteral("/usr/local")});
  ASSERT_TRUE(install.waitForFinished(120000));
  ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
  // The stage goes with the test: the build keeps no record of it for its
  // uninstall.
  QDir records(QStringLiteral(PLATTERLY_BINARY_DIR "/install-records"));
  for (const QString& name : records.entryList({QStringLiteral("*.txt")}, QDir::Files)) {
    QFile record(records.filePath(name));
    if (record.open(QIODevice::ReadOnly) && record.readLine() == QFile::encodeName(stage) + '\n') {
      record.remove();
    }
  }

  const std::string staged = QFile::encodeName(stage).toStdString();
  const auto unit = ::platterly::testing::ReadServiceUnit(
      staged + "/usr/lib/systemd/system/io.platterly.Platterly.Helper.service");
  ASSERT_TRUE(unit.has_value()) << unit.error();
  ASSERT_EQ(unit->exec_start,
            std::vector<std::string>{"/usr/local/lib/platterly/platterly-helper"});
  const QString socket = stage + QStringLiteral("/helper.sock");
  QStringList arguments = {QStringLiteral("--listen=") + socket};
  for (const std::string& word : unit->Command(staged + unit->exec_start[0])) {
    arguments << QString::fromStdString(word);
  }
  QProcess helper;
  helper.setProcessChannelMode(QProcess::ForwardedChannels);
  helper.start(activate, arguments);
  ASSERT_TRUE(helper.waitForStarted(5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(socket); }, kComesOrNeverMs));

  const QString why = QStringLiteral("The Platterly helper does not run the platterly engine: ") +
                      stage + QStringLiteral("/usr/local is writable by group staff.");
  HelperRunner runner(socket);
  auto stream = runner.events({QStringLiteral("test"), QStringLiteral("--json"), QStringLiteral("sda")});
  Collected run = Collect(*stream);
  EXPECT_EQ(run.finished, 1);
  EXPECT_EQ(run.Errors(), std::vector<QString>{why});

  const std::optional<Outcome> reports = InfoThrough(socket, {QStringLiteral("sda")});
  ASSERT_TRUE(reports.has_value());
  EXPECT_TRUE(Same(*reports, std::unexpected(PlatterlyEngine::Failure::launch(why)))) << Show(*reports);
  // The activator became the helper, in the same process.
  EXPECT_EQ(::platterly::testing::DiffersFrom(*unit, static_cast<pid_t>(helper.processId())), "")
      << "the helper does not run as its unit confines it";
  helper.terminate();
  helper.waitForFinished(10000);
}

// --- A helper of another user ------------------------------------------------------
//
// A program of another user listening at the helper's path: it answers as
// the helper would (the version "9"; a started run that finishes at once)
// and passes on, through a pipe, every byte it hears. The app must take it
// for no helper, and tell it nothing. It runs as nobody in a child process,
// so these need root.
class ForeignHelper {
 public:
  ForeignHelper() : path_(dir_.filePath(QStringLiteral("h.sock"))) {
    EXPECT_EQ(::chown(dir_.path().toUtf8().constData(), 65534, 65534), 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray p = path_.toUtf8();
    std::memcpy(address.sun_path, p.constData(), static_cast<std::size_t>(p.size()));
    int ready[2];
    EXPECT_EQ(::pipe2(heard_, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    // The child makes only system calls: the test program has threads.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(heard_[0]);
      ::close(ready[0]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
          ::setresuid(65534, 65534, 65534) != 0) {
        ::_exit(1);
      }
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          ::listen(fd, 8) != 0) {
        ::_exit(1);
      }
      [[maybe_unused]] ssize_t w = ::write(ready[1], "r", 1);
      static const char kVersion[] = "{\"message\":\"version\",\"version\":\"9\"}\n";
      static const char kRun[] = "{\"message\":\"run\"}\n{\"message\":\"finished\",\"status\":0}\n";
      while (true) {
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        char buf[4096];
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n > 0) {
          w = ::write(heard_[1], buf, static_cast<std::size_t>(n));
          // {"request":"version"} or {"arguments":[…],"request":"run"}
          const bool run = n > 2 && buf[2] == 'a';
          w = run ? ::write(c, kRun, sizeof kRun - 1) : ::write(c, kVersion, sizeof kVersion - 1);
        }
        ::close(c);
      }
    }
    ::close(heard_[1]);
    ::close(ready[1]);
    char r = 0;
    EXPECT_EQ(::read(ready[0], &r, 1), 1) << "the foreign helper listens";
    ::close(ready[0]);
    ::fcntl(heard_[0], F_SETFL, O_NONBLOCK);
  }
  ~ForeignHelper() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(heard_[0]);
  }
  ForeignHelper(const ForeignHelper&) = delete;
  ForeignHelper& operator=(const ForeignHelper&) = delete;

  const QString& path() const { return path_; }
  // Everything it has heard so far.
  QByteArray Heard() {
    QByteArray out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(heard_[0], buf, sizeof buf)) > 0) out.append(buf, n);
    return out;
  }

 private:
  QTemporaryDir dir_;
  QString path_;
  int heard_[2] = {-1, -1};
  pid_t pid_ = -1;
};

TEST(ForeignHelper, IsRefusedBeforeAnythingIsSent) {
  APP_REQUIRE_ROOT();
  ForeignHelper foreign;
  const QString refusal = QStringLiteral("The Platterly helper at ") + foreign.path() +
                          QStringLiteral(" was not used: its socket belongs to uid 65534, not to root.");

  // A run: the refusal is the run's error.
  HelperRunner runner(foreign.path());
  auto stream = runner.events({QStringLiteral("test"), QStringLiteral("--json"), QStringLiteral("sdb")});
  Collected run = Collect(*stream);
  EXPECT_EQ(run.finished, 1);
  EXPECT_EQ(run.Errors(), std::vector<QString>{refusal});
  EXPECT_EQ(run.events.size(), 1u);

  // A document: the refusal is its failure.
  auto document = RunDocument(foreign.path(), {QStringLiteral("info"), QStringLiteral("--json"),
                                               QStringLiteral("sda")},
                              kHelperOwner);
  ASSERT_TRUE(document.has_value());
  EXPECT_TRUE(Same(*document, std::unexpected(PlatterlyEngine::Failure::launch(refusal))))
      << Show(*document);

  // The version: none, waited for or not.
  EXPECT_EQ(helperVersionNow(foreign.path(), 5s), std::nullopt);
  ManualScheduler clock;
  QObject context;
  std::optional<std::optional<QString>> version;
  runningHelperVersion(foreign.path(), clock, &context, [&](std::optional<QString> v) { version = v; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return version.has_value(); }, kComesOrNeverMs));
  EXPECT_EQ(*version, std::nullopt);

  // The manager does not call it ready, with or without systemd, and says
  // why.
  for (bool systemd : {false, true}) {
    HelperManager::System system;
    system.systemdRuns = [systemd] { return systemd; };
    system.query = [](const QStringList& args) {
      ServiceRunOutput out;
      out.standardOutput = args.front() == u"is-enabled" ? QStringLiteral("enabled\n")
                                                         : QStringLiteral("active\n");
      return out;
    };
    HelperManager manager(clock, foreign.path(), system);
    EXPECT_EQ(manager.state(), HelperManager::State::unavailable(refusal)) << systemd;
  }

  QTest::qWait(100);
  EXPECT_EQ(foreign.Heard(), QByteArray()) << "nothing was said to it";

  // A stand-in of a test's own user is used when the test names that user.
  EXPECT_EQ(helperVersionNow(foreign.path(), 5s, 65534), std::optional<QString>(QStringLiteral("9")));
  EXPECT_EQ(foreign.Heard(), QByteArray(R"({"request":"version"})" "\n"));
}

}  // namespace
}  // namespace platterly::app
