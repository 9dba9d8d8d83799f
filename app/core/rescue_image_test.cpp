// Opening a rescue image through udisks: the steps against a scripted
// udisksctl, and the real udisksctl where udisks is not running.
#include "core/rescue_image.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "core/test_requirements.h"

namespace platterly::app {
namespace {

using Outcome = ImageProcessOutcome;

// A udisksctl that answers from a script and records what it was asked.
struct ScriptedUdisks {
  // Taken from the front, one for each call in the order Attach makes them: loop-setup first, then
  // the mounts, then loop-delete if it comes to that.
  std::deque<Outcome> answers;
  // The argument lists in call order; the program name is checked in Runner and not kept here.
  std::vector<QStringList> calls;

  // The returned runner holds this, so the script must outlive the attempt that uses it and stay
  // at its address.
  ImageProcessRunner Runner() {
    return [this](const QString& program, const QStringList& arguments,
                  std::function<void(Outcome)> done) {
      EXPECT_EQ(program, QStringLiteral("udisksctl"));
      calls.push_back(arguments);
      // A call beyond the script still gets an answer, so the chain ends instead of hanging. The
      // text holds neither "AlreadyMounted" nor "Error looking up object", so a mount answered
      // with it is neither counted as mounted nor tried again.
      Outcome next = answers.empty() ? Outcome{1, {}, QStringLiteral("unexpected call")}
                                     : answers.front();
      if (!answers.empty()) answers.pop_front();
      // A real process answers from the event loop.
      QTimer::singleShot(0, [done, next] { done(next); });
    };
  }
};

// A /sys/class/block with a loop device and the partitions the kernel found
// on it (partition number → name).
class FakeSysBlock {
 public:
  // The loop folder gets no loop/backing_file, so AttachedLoop passes over it and an attempt
  // begins with loop-setup. The order of parts does not matter: Candidates sorts by the number in
  // each partition file.
  explicit FakeSysBlock(const QString& loop, std::vector<std::pair<int, QString>> parts = {}) {
    QDir(dir_.path()).mkpath(loop);
    for (const auto& [n, name] : parts) {
      QDir(dir_.path()).mkpath(loop + u'/' + name);
      QFile f(dir_.path() + u'/' + loop + u'/' + name + QStringLiteral("/partition"));
      EXPECT_TRUE(f.open(QIODevice::WriteOnly));
      // The number ends with a line break as in sysfs; Candidates trims it before it converts the
      // text.
      f.write(QByteArray::number(n) + '\n');
    }
    // Other entries of a block device's folder are not partitions.
    QDir(dir_.path()).mkpath(loop + QStringLiteral("/queue"));
  }
  QString path() const { return dir_.path(); }

 private:
  // The folder is removed together with this object, so a test keeps it alive until the attempt
  // has answered.
  QTemporaryDir dir_;
};

// Exit status 0 with an empty standardError; the text matters only for loop-setup, whose output
// MappedDevice reads.
Outcome Ok(const char* out = "") { return {0, QString::fromUtf8(out), {}}; }
// A nonzero status makes Attach read err: Mounted searches it for known errors, and Message trims
// it into the reason that done receives.
Outcome Fail(const char* err) { return {1, {}, QString::fromUtf8(err)}; }

QStringList Mount(const char* device) {
  return {QStringLiteral("mount"), QStringLiteral("--block-device"), QString::fromLatin1(device)};
}
QStringList Delete(const char* device) {
  return {QStringLiteral("loop-delete"), QStringLiteral("--block-device"),
          QString::fromLatin1(device)};
}

// A bus of its own (dbus-daemon) on which no udisks answers.
class PrivateSessionBus {
 public:
  // Each early way out leaves address_ empty, which is what ok() reports. With --nofork the daemon
  // stays the child process that daemon_ controls, so the destructor can end it.
  PrivateSessionBus() {
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"),
                   QStringLiteral("--print-address=1")});
    if (!daemon_.waitForStarted(5000)) return;
    // The address may arrive in pieces, so they are joined until the line break; a wait that
    // brings no data within 10 seconds ends the loop.
    QByteArray line;
    while (!line.endsWith('\n') && daemon_.waitForReadyRead(10000)) line += daemon_.readLine();
    address_ = QString::fromUtf8(line.trimmed());
  }
  ~PrivateSessionBus() {
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    // Asks the daemon to end and gives it 5 seconds before killing it, so that no bus is left
    // running after the test.
    daemon_.terminate();
    if (!daemon_.waitForFinished(5000)) {
      daemon_.kill();
      daemon_.waitForFinished(5000);
    }
  }
  bool ok() const { return !address_.isEmpty(); }
  const QString& address() const { return address_; }
  QDBusConnection Connect() {
    const QString name = QStringLiteral("platterly-fm-test-%1").arg(names_.size());
    names_.push_back(name);
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  QProcess daemon_;
  QString address_;
  std::vector<QString> names_;
};

// The folder name holds " as " on purpose: MappedDevice must search for the last " as /dev/" in
// kMapped. From there it skips the 4 characters of " as " and drops the final dot, which leaves
// "/dev/loop7". The blanks show that the path stays one argument.
const QString kImage = QStringLiteral("/home/ann/Rescue as of today/WD 500 rescue.img");
const char kMapped[] = "Mapped file /home/ann/Rescue as of today/WD 500 rescue.img as /dev/loop7.\n";

// Runs one attempt on kImage. The outer optional is empty when done did not run in time; the inner
// one holds the error, or nothing on success. Callers therefore check the outer one before they
// read the inner.
std::optional<std::optional<QString>> AttachWith(ScriptedUdisks& udisks,
                                                       const FakeSysBlock& sys) {
  // Must live until the answer is in: Finish drops the result once the context is gone.
  QObject context;
  std::optional<std::optional<QString>> result;
  AttachOptions options;
  options.sysClassBlock = sys.path();
  options.runner = udisks.Runner();
  attachImage(kImage, &context, [&](std::optional<QString> r) { result = r; }, options);
  EXPECT_FALSE(result) << "done comes from the event loop";
  // The limit leaves room for the retries of a partition udisks does not know yet, at most 10 ×
  // 300 ms = 3 s for one partition.
  EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
  return result;
}

// One mounted file system is enough. The refusal of p1 is kept as the first error, but p2 and the
// already mounted p10 bring the count to 2, so Done reports success and drops that error.
TEST(AttachImage, MountsEveryPartitionThatHoldsAFileSystem) {
  ScriptedUdisks udisks;
  udisks.answers = {Ok(kMapped),
                    Fail("Error mounting /dev/loop7p1: GDBus.Error:org.freedesktop.UDisks2.Error."
                         "NotSupported: Object is not a mountable filesystem"),
                    Ok("Mounted /dev/loop7p2 at /media/ann/DATA\n"),
                    Fail("Error mounting /dev/loop7p10: GDBus.Error:org.freedesktop.UDisks2.Error."
                         "AlreadyMounted: Device /dev/loop7p10 is already mounted")};
  // Given out of order, and with a 10, to tell sorting by number from sorting by name: as text,
  // loop7p10 would come before loop7p2.
  FakeSysBlock sys(QStringLiteral("loop7"), {{10, "loop7p10"}, {2, "loop7p2"}, {1, "loop7p1"}});
  const auto result = AttachWith(udisks, sys);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_EQ(udisks.calls, (std::vector<QStringList>{
                              {"loop-setup", "--read-only", "--file", kImage},
                              Mount("/dev/loop7p1"),
                              Mount("/dev/loop7p2"),
                              Mount("/dev/loop7p10"),
                          }))
      << "the path goes as one argument, partitions in their order, nothing is deleted";
}

TEST(AttachImage, AFileSystemWithoutPartitionTableIsTheLoopDeviceItself) {
  ScriptedUdisks udisks;
  udisks.answers = {Ok(kMapped), Ok("Mounted /dev/loop7 at /media/ann/STICK\n")};
  // Without parts the folder holds only "queue", which does not start with "loop7", so Candidates
  // falls back to /dev/loop7.
  FakeSysBlock sys(QStringLiteral("loop7"));
  const auto result = AttachWith(udisks, sys);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::nullopt);
  ASSERT_EQ(udisks.calls.size(), 2u);
  EXPECT_EQ(udisks.calls[1], Mount("/dev/loop7"));
}

// The failed lookup leaves the partition at the front of the pending list, and the same mount runs
// again after 300 ms. That makes three calls: loop-setup, the early mount and its repeat.
TEST(AttachImage, APartitionThatUdisksDoesNotKnowYetIsTriedAgain) {
  ScriptedUdisks udisks;
  udisks.answers = {Ok(kMapped),
                    Fail("Error looking up object for device /dev/loop7p1"),
                    Ok("Mounted /dev/loop7p1 at /media/ann/DATA\n")};
  FakeSysBlock sys(QStringLiteral("loop7"), {{1, "loop7p1"}});
  const auto result = AttachWith(udisks, sys);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_EQ(udisks.calls.size(), 3u);
}

TEST(AttachImage, AnImageAttachedAlreadyIsOnlyMounted) {
  QTemporaryDir dir;
  const QString image = dir.filePath(QStringLiteral("WD 500 rescue.img"));
  {
    // The file has to exist, if only empty: AttachedLoop compares canonical paths, and the
    // canonical path of a missing file is empty, which counts as not attached.
    QFile f(image);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // Runs an attempt with the image already behind loop3, whose ro file holds the given text, and
  // returns the calls made along with the result.
  const auto attached = [&](const char* ro, std::deque<Outcome> answers) {
    FakeSysBlock sys(QStringLiteral("loop3"), {{1, "loop3p1"}});
    QDir(sys.path()).mkpath(QStringLiteral("loop3/loop"));
    QFile backing(sys.path() + QStringLiteral("/loop3/loop/backing_file"));
    EXPECT_TRUE(backing.open(QIODevice::WriteOnly));
    backing.write(QFile::encodeName(image) + '\n');
    // Closing writes the buffered text out; the attempt reads this file while the object still
    // exists.
    backing.close();
    QFile flag(sys.path() + QStringLiteral("/loop3/ro"));
    EXPECT_TRUE(flag.open(QIODevice::WriteOnly));
    flag.write(ro);
    flag.close();
    ScriptedUdisks udisks;
    udisks.answers = std::move(answers);
    QObject context;
    std::optional<std::optional<QString>> result;
    AttachOptions options;
    options.sysClassBlock = sys.path();
    options.runner = udisks.Runner();
    attachImage(image, &context, [&](std::optional<QString> r) { result = r; }, options);
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    // A missing answer becomes an error text, so a timeout cannot pass for the success that
    // nullopt stands for.
    return std::make_pair(udisks.calls, result.value_or(QStringLiteral("no answer")));
  };
  const auto mounted = attached("1\n", {Fail("Error mounting /dev/loop3p1: GDBus.Error:org."
                                              "freedesktop.UDisks2.Error.AlreadyMounted: Device "
                                              "/dev/loop3p1 is already mounted")});
  EXPECT_EQ(mounted.first, std::vector<QStringList>{Mount("/dev/loop3p1")});
  EXPECT_EQ(mounted.second, std::nullopt);

  const auto unmountable = attached("1\n", {Fail("Error mounting /dev/loop3p1: not mountable\n")});
  EXPECT_EQ(unmountable.first, std::vector<QStringList>{Mount("/dev/loop3p1")})
      << "a loop device this attempt did not set up is not deleted";
  EXPECT_EQ(unmountable.second, QStringLiteral("Error mounting /dev/loop3p1: not mountable"));

  // AttachedLoop wants "1" in the ro file, so "0" leads to loop-setup. The fake folder has no
  // loop4, so the mount that follows is of /dev/loop4 itself; only the first call matters here.
  const auto writable = attached("0\n", {Ok("Mapped file x as /dev/loop4.\n"), Ok()});
  ASSERT_FALSE(writable.first.empty());
  EXPECT_EQ(writable.first[0][0], QStringLiteral("loop-setup"))
      << "a writable loop device of the image is not the read-only attachment";
}

TEST(AttachImage, Failures) {
  // Answers are listed in call order, with the last Ok() in the mount cases answering loop-delete.
  // Failures of loop-setup, or an answer without a device, end the attempt at once, so no calls
  // follow. In the crashed case the tool's own text is ignored, since Message looks at the crash
  // first.
  const struct {
    const char* what;
    std::deque<Outcome> answers;
    // Empty parts make the loop device itself the only one to mount.
    std::vector<std::pair<int, QString>> parts;
    const char* error;
    std::vector<QStringList> after_setup;  // the calls after loop-setup
  } cases[] = {
      {"udisks not running: its own message, trimmed",
       {Fail("Error connecting to the udisks daemon: Could not connect: No such file or "
             "directory\n")},
       {},
       "Error connecting to the udisks daemon: Could not connect: No such file or directory",
       {}},
      {"nothing but a line break", {Fail("\n")}, {}, "The image could not be opened.", {}},
      {"crashed", {Outcome{-1, {}, "(udisksctl:1): GLib-GIO-CRITICAL", true}}, {},
       "The image could not be opened: udisksctl crashed.", {}},
      {"no device in the answer", {Ok("done\n")}, {}, "The image could not be opened.", {}},
      {"nothing mountable: the loop device is given back, the first reason shown",
       {Ok(kMapped), Fail("Error mounting /dev/loop7p1: not a mountable filesystem\n"),
        Fail("Error mounting /dev/loop7p2: wrong fs type\n"), Ok()},
       {{1, "loop7p1"}, {2, "loop7p2"}},
       "Error mounting /dev/loop7p1: not a mountable filesystem",
       {Mount("/dev/loop7p1"), Mount("/dev/loop7p2"), Delete("/dev/loop7")}},
      {"a refused authorization", {Ok(kMapped), Fail("Error mounting /dev/loop7: Not authorized\n"), Ok()},
       {},
       "Error mounting /dev/loop7: Not authorized",
       {Mount("/dev/loop7"), Delete("/dev/loop7")}},
  };
  for (const auto& c : cases) {
    ScriptedUdisks udisks;
    udisks.answers = c.answers;
    FakeSysBlock sys(QStringLiteral("loop7"), c.parts);
    const auto result = AttachWith(udisks, sys);
    ASSERT_TRUE(result) << c.what;
    ASSERT_TRUE(result->has_value()) << c.what;
    EXPECT_EQ((**result), QString::fromUtf8(c.error)) << c.what;
    // The comparison below starts at begin() + 1, which needs at least one recorded call.
    ASSERT_FALSE(udisks.calls.empty());
    EXPECT_EQ(std::vector<QStringList>(udisks.calls.begin() + 1, udisks.calls.end()),
              c.after_setup)
        << c.what;
  }
}

// The context dies before the event loop runs, and the zero timer that would start the attempt is
// bound to it. The first step is therefore dropped, along with the answer.
TEST(AttachImage, NothingIsCalledWhenTheCardIsGone) {
  ScriptedUdisks udisks;
  udisks.answers = {Ok(kMapped), Ok()};
  FakeSysBlock sys(QStringLiteral("loop7"));
  // Lives outside the inner block because the callback refers to it, and it is read after the
  // context is gone.
  bool called = false;
  {
    QObject context;
    AttachOptions options;
    options.sysClassBlock = sys.path();
    options.runner = udisks.Runner();
    attachImage(kImage, &context, [&](auto) { called = true; }, options);
  }
  // Runs the event loop for a while, so that a step still waiting would show itself.
  QTest::qWait(50);
  EXPECT_FALSE(called);
}

// The real udisksctl (Debian's udisks2) where there is no udisks: without a
// system bus it says so; on a bus where no udisks answers it crashes.
TEST(AttachImage, RealUdisksctlWithoutUdisks) {
  APPCORE_REQUIRE_PROGRAM("udisksctl");
  APPCORE_REQUIRE_PROGRAM("dbus-daemon");
  QTemporaryDir dir;
  const QString image = dir.filePath(QStringLiteral("an image with spaces.img"));
  {
    QFile f(image);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.resize(1 << 20);
  }
  PrivateSessionBus bus;
  ASSERT_TRUE(bus.ok());
  // The first address names a socket that does not exist, so connecting fails; the second is a
  // live bus without udisks. Only the start is compared, as the system's own words follow in the
  // first case.
  const struct {
    QByteArray address;
    const char* error_start;
  } cases[] = {
      {"unix:path=" + QFile::encodeName(dir.filePath("no-bus")),
       "Error connecting to the udisks daemon: "},
      {bus.address().toUtf8(), kImageToolCrashed},
  };
  // The default runner's process inherits this environment, so setting the variable here decides
  // which bus udisksctl talks to. The old value is kept to be put back for later tests.
  const QByteArray saved = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
  for (const auto& c : cases) {
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", c.address);
    QObject context;
    std::optional<std::optional<QString>> result;
    // Without options the real udisksctl, DefaultRunner and /sys/class/block are used.
    attachImage(image, &context, [&](auto r) { result = r; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
    // The missing answer is already recorded as a failure above; going on avoids reading an empty
    // result and still reaches the restoring of the variable.
    if (!result) continue;
    ASSERT_TRUE(result->has_value());
    EXPECT_TRUE((**result).startsWith(QString::fromUtf8(c.error_start)))
        << (**result).toStdString();
    EXPECT_FALSE((**result).endsWith(u'\n'));
  }
  // A null value means the variable was not set before, so it is removed again rather than left
  // behind empty.
  if (saved.isNull()) {
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  } else {
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved);
  }
}

// With no runner given, DefaultRunner tries to start the program and turns FailedToStart into
// status -1, with "program: reason" as standardError. LoopSetUp passes that on as the error; the
// reason's wording belongs to the system, so only the prefix is compared.
TEST(AttachImage, AMissingUdisksctlGivesTheSystemsReason) {
  QObject context;
  std::optional<std::optional<QString>> result;
  AttachOptions options;
  options.udisksctl = QStringLiteral("/nonexistent/udisksctl");
  attachImage(QStringLiteral("/tmp/x.img"), &context, [&](auto r) { result = r; }, options);
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
  ASSERT_TRUE(result->has_value());
  EXPECT_TRUE((**result).startsWith(QStringLiteral("/nonexistent/udisksctl: ")))
      << (**result).toStdString();
}

}  // namespace
}  // namespace platterly::app

