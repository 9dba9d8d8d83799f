/*
 * Checks event sounds against a PulseAudio server started for the test, then against a socket path
 * where no server listens. The first test starts the server, points the process's environment at
 * its socket and only then plays, because ThemeSound connects on its first play. Locals go in
 * reverse order: the sound drops its connection, the variables return to their old values, and the
 * server stops last.
 */
#include "core/theme_sound.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

#include "core/activity.h"
#include "core/test_requirements.h"

namespace platterly::app {
namespace {

// Points libcanberra at a PulseAudio server and keeps it from finding the
// machine's own, for one test.
class SoundEnvironment {
 public:
  explicit SoundEnvironment(const QString& server) {
    Set("PULSE_SERVER", server.toUtf8());
    // No ALSA card to fall back on: the PulseAudio backend alone decides.
    Set("ALSA_CONFIG_PATH", "/nonexistent");
  }
  ~SoundEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        qputenv(name, *value);
      } else {
        qunsetenv(name);
      }
    }
  }

 private:
  void Set(const char* name, const QByteArray& value) {
    // The optional keeps an unset variable apart from one set to an empty value: the first is
    // unset again at the end, the second gets its empty value back. Only the name's pointer is
    // stored, so it must outlive this object, as a string literal does.
    saved_.push_back({name, qEnvironmentVariableIsSet(name)
                                ? std::optional<QByteArray>(qgetenv(name))
                                : std::nullopt});
    qputenv(name, value);
  }
  std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

// A private PulseAudio server with one sink that plays into nothing.
class PrivateSoundServer {
 public:
  PrivateSoundServer() {
    const QString socket = dir_.filePath(QStringLiteral("native"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir_.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir_.filePath(QStringLiteral("pulse")));
    // Without the address the server does not join the desktop's session bus.
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                    QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--log-level=error"),
                    QStringLiteral("--load=module-null-sink"),
                    QStringLiteral("--load=module-native-protocol-unix socket=") + socket +
                        QStringLiteral(" auth-anonymous=1")});
    // The result is not needed: if the program fails to start, the socket never appears and ready_
    // stays false after the ten-second wait.
    process_.waitForStarted(5000);
    ready_ = QTest::qWaitFor([&] { return QFile::exists(socket); }, 10000);
    address_ = QStringLiteral("unix:") + socket;
  }
  // The process is ended before the members go, so dir_ is removed after the server has stopped
  // using it.
  ~PrivateSoundServer() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  bool ready() const { return ready_; }
  const QString& address() const { return address_; }

 private:
  QTemporaryDir dir_;
  QProcess process_;
  QString address_;
  bool ready_ = false;
};

TEST(ThemeSound, PlaysTheThemesEventsThroughASoundServer) {
  // A skip returns from the function it stands in, so this belongs in the test body itself, before
  // the server is started.
  APPCORE_REQUIRE_PROGRAM("pulseaudio");
  PrivateSoundServer server;
  ASSERT_TRUE(server.ready()) << "the private sound server did not start";
  SoundEnvironment env(server.address());

  ThemeSound sound;
  for (const char* event : {"complete", "dialog-error"}) {
    // Atomic because the callback runs on another thread: -1 means still waiting, 0 failed, 1
    // played to its end.
    std::atomic<int> finished{-1};
    ASSERT_TRUE(sound.Play(QString::fromLatin1(event), QStringLiteral("test"),
                           [&](bool played) { finished = played ? 1 : 0; }))
        << event;
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished != -1; }, 15000)) << event;
    EXPECT_EQ(finished, 1) << event << " played to its end";
  }
  // A name the theme does not have is refused, not played as something else.
  EXPECT_FALSE(sound.Play(QStringLiteral("no-such-platterly-sound"), QStringLiteral("test")));
}

TEST(ThemeSound, IsSilentWithoutASoundServer) {
  QTemporaryDir dir;
  SoundEnvironment env(QStringLiteral("unix:") + dir.filePath(QStringLiteral("none")));
  ThemeSound sound;
  bool called = false;
  EXPECT_FALSE(sound.Play(QStringLiteral("complete"), QStringLiteral("test"),
                          [&](bool) { called = true; }));
  // Leaves a wrongly made late callback 50 ms to show itself.
  QTest::qWait(50);
  EXPECT_FALSE(called);

  // The desktop cue goes on without its sound.
  DesktopCompletionCue cue;
  int attention = 0;
  cue.isActive = [] { return false; };
  cue.requestAttention = [&] { ++attention; };
  signalCompletion(false, cue);
  EXPECT_EQ(attention, 1);
}

}  // namespace
}  // namespace platterly::app
