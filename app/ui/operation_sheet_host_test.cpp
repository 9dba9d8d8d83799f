// End to end on this machine: the operation sheet (offscreen) runs a read
// test of the machine's own disk through the real helper program (in its
// --listen mode, with the stand-in authorizer) and the real engine.
//
// A sandbox may forbid even root to read the machine's disks; then the sheet
// must show the engine's refusal. So the test also runs in the test guest
// (app/ui/CMakeLists.txt), where root reads its disks: there
// PLATTERLY_GUEST_READ_SERIAL names a slow disk with a bad sector to read,
// PLATTERLY_GUEST_HELPER and PLATTERLY_GUEST_ENGINE the helper and the
// engine, and a refusal fails the test.
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocalSocket>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/store_test_support.h"
#include "core/test_requirements.h"
#include "core/testing/operation_fakes.h"
#include "present/readtest.h"
#include "present/text.h"
#include "ui/bar.h"
#include "ui/job_pieces.h"
#include "ui/operation_sheet.h"
#include "ui/read_test_view.h"
#include "ui/rescue_view.h"

namespace platterly::app::ui {
namespace {

using testing_fakes::FakeCue;
using testing_fakes::FakeEngine;
using testing_fakes::FakeSystemctl;

constexpr auto kExec = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                       QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                       QFileDevice::ExeOther;

// The processes running the engine copy at path.
int EngineProcesses(const QString& path) {
  int n = 0;
  for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    if (QFile::symLinkTarget(QStringLiteral("/proc/") + pid + QStringLiteral("/exe")) == path) ++n;
  }
  return n;
}

QString Env(const char* name) { return qEnvironmentVariable(name); }

// In the test guest, with a disk of its own to read.
bool InGuest() { return !Env("PLATTERLY_GUEST_READ_SERIAL").isEmpty(); }

// A program of the test: the guest names its copy, else the build's.
QString Program(const char* guestVariable, const QString& built) {
  const QString guest = Env(guestVariable);
  return guest.isEmpty() ? built : guest;
}

QStringList VisibleButtons(QWidget& sheet) {
  QStringList titles;
  for (const char* name : {"repair", "restartHelper", "rerun", "close"}) {
    auto* b = sheet.findChild<QPushButton*>(QString::fromLatin1(name));
    if (b && b->isVisibleTo(&sheet)) titles << b->text();
  }
  return titles;
}

class HostEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    APPCORE_REQUIRE_ROOT();
    ASSERT_TRUE(dir_.isValid());
    QFile::setPermissions(dir_.path(), kExec);
    // The helper runs only the engine beside it, owned by root, with the
    // digest recorded at install.
    ASSERT_TRUE(QFile::copy(Program("PLATTERLY_GUEST_HELPER", QStringLiteral(HELPER_FAKE_AUTHORIZER)),
                            Path("platterly-helper")));
    ASSERT_TRUE(QFile::copy(
        Program("PLATTERLY_GUEST_ENGINE", QStringLiteral(PLATTERLY_ENGINE_DIR "/platterly")),
        Path("platterly")));
    QFile engine(Path("platterly"));
    ASSERT_TRUE(engine.open(QIODevice::ReadOnly));
    QFile digest(Path("platterly.sha256"));
    ASSERT_TRUE(digest.open(QIODevice::WriteOnly));
    digest.write(QCryptographicHash::hash(engine.readAll(), QCryptographicHash::Sha256).toHex() +
                 "  platterly\n");
    digest.close();
    QFile::setPermissions(Path("platterly-helper"), kExec);
    QFile::setPermissions(Path("platterly"), kExec);

    helper_process_.setProcessChannelMode(QProcess::ForwardedChannels);
    helper_process_.start(Path("platterly-helper"),
                          {QStringLiteral("--authorize=allow"), QStringLiteral("--listen"), Socket(),
                           QStringLiteral("--idle-timeout"), QStringLiteral("120s")});
    ASSERT_TRUE(helper_process_.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          QLocalSocket probe;
          probe.connectToServer(Socket());
          return probe.waitForConnected(100);
        },
        10000))
        << "the helper listens";
  }

  void TearDown() override {
    delete dialog_.data();
    if (helper_process_.state() != QProcess::NotRunning) {
      helper_process_.terminate();
      if (!helper_process_.waitForFinished(5000)) {
        helper_process_.kill();
        helper_process_.waitForFinished(5000);
      }
    }
  }

  QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
  QString Socket() const { return Path("helper.sock"); }

  // The disk to read, as the engine lists it (unprivileged, as the app
  // lists disks): this machine's first disk, or in the guest the one with
  // the serial PLATTERLY_GUEST_READ_SERIAL names.
  std::optional<Disk> OwnDisk() {
    std::optional<std::expected<DiskList, PlatterlyEngine::Failure>> got;
    QObject receiver;
    PlatterlyEngine(Path("platterly"))
        .runJSON<DiskList>({QStringLiteral("list"), QStringLiteral("--json")}, &receiver,
                           [&](std::expected<DiskList, PlatterlyEngine::Failure> list) { got = list; });
    if (!QTest::qWaitFor([&] { return got.has_value(); }, 60000) || !*got) return std::nullopt;
    if ((*got)->disks.empty()) return std::nullopt;
    if (!InGuest()) return (*got)->disks.front();
    QProcess name;
    name.start(QStringLiteral("guest-disk"), {Env("PLATTERLY_GUEST_READ_SERIAL")});
    if (!name.waitForFinished(10000) || name.exitCode() != 0) return std::nullopt;
    const QString id = QString::fromUtf8(name.readAllStandardOutput()).trimmed();
    for (const Disk& d : (*got)->disks) {
      if (d.id == id) return d;
    }
    return std::nullopt;
  }

  OperationSheet* Present(const Operation& op) {
    dialog_ = new QDialog;
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    dialog_->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(dialog_);
    layout->setContentsMargins(0, 0, 0, 0);
    const QString socket = Socket();
    OperationRun::Services services{&store_, &helper_, &activity_, &cue_, &clock_,
                                    [socket] { return std::make_unique<HelperRunner>(socket); }};
    QPointer<QDialog> dialog = dialog_;
    auto* sheet = new OperationSheet(
        op, services,
        [dialog] {
          if (dialog) dialog->close();
        },
        [](const Operation&) {});
    layout->addWidget(sheet);
    dialog_->resize(900, 600);
    dialog_->show();
    return sheet;
  }

  QTemporaryDir dir_;
  QProcess helper_process_;
  SystemScheduler clock_;
  FakeSystemctl systemctl_;
  HelperManager helper_{clock_, QString::fromLatin1(kHelperSocketPath), systemctl_.System()};
  FakeEngine engine_;
  DiskStore store_{engine_.Factory()};
  ActivityCenter activity_;
  FakeCue cue_;
  QPointer<QDialog> dialog_;
};

TEST_F(HostEndToEnd, AReadTestOfThisMachinesDiskRunsThroughTheHelperAndStops) {
  const auto disk = OwnDisk();
  ASSERT_TRUE(disk) << "the engine lists no disk of this machine";
  // systemd reports the helper's socket unit enabled and listening (the
  // helper itself listens on the test's socket).
  systemctl_.Set("is-enabled", "enabled\n");
  systemctl_.Set("is-active", "active\n");
  helper_.refresh();
  ASSERT_EQ(helper_.state(), HelperManager::State::ready());

  OperationSheet* sheet = Present(Operation::readTest(*disk));
  OperationRun& run = sheet->run();
  ASSERT_TRUE(run.isRunning()) << "the run starts at once with a ready helper";
  auto* screen = sheet->findChild<ReadTestView*>();
  ASSERT_TRUE(screen) << "the read test's own screen";
  // The progress and the side card's rows while the run reads, before any
  // result: the sequential sections, or the one row of a disk read once in
  // chunks (a disk the samples would cover anyway, such as the guest's).
  double most = 0;
  qsizetype rows = 0;
  auto watch = [&] {
    if (run.test().result()) return;
    most = std::max(most, run.test().progress());
    rows = std::max(rows, screen->findChildren<QWidget*>(QStringLiteral("section")).size());
  };
  QObject::connect(&run.test(), &ReadTestSession::sectionsChanged, watch);
  QObject::connect(&run.test(), &ReadTestSession::samplesChanged, watch);

  // Whether this machine lets root read its own disk at all: a sandbox's
  // device policy can forbid it, and then the engine says so.
  const QByteArray device = QByteArrayLiteral("/dev/") + disk->id.toUtf8();
  const int fd = ::open(device.constData(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  const int openError = fd < 0 ? errno : 0;
  if (fd >= 0) ::close(fd);

  if (openError != 0) {
    ASSERT_FALSE(InGuest()) << "root cannot read " << device.constData() << " in the guest: "
                            << std::strerror(openError);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !run.isRunning(); }, 60000));
    const QString want = QStringLiteral("open ") + QString::fromUtf8(device) + QStringLiteral(": ") +
                         (openError == EPERM ? QStringLiteral("operation not permitted")
                                             : QStringLiteral("permission denied"));
    EXPECT_EQ(run.phase(), SessionPhase::failed(want));
    EXPECT_EQ(screen->findChild<FailureLine*>()->text(), want);
    EXPECT_EQ(VisibleButtons(*sheet), (QStringList{"Run again", "Done"}));
    std::printf("note: this machine forbids reading %s (%s); the sheet showed the engine's refusal\n",
                device.constData(), std::strerror(openError));
    return;
  }

  // Progress, then the result.
  ASSERT_TRUE(QTest::qWaitFor([&] { return most > 0 || !run.isRunning(); }, 120000));
  EXPECT_GT(most, 0) << "the screen showed the reads under way";
  EXPECT_GT(rows, 0) << "the side card showed what is being read";
  EXPECT_FALSE(screen->findChildren<Bar*>(QStringLiteral("bar")).isEmpty());
  EXPECT_EQ(VisibleButtons(*sheet), QStringList{"Stop"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !run.isRunning(); }, 1'800'000));
  EXPECT_EQ(run.phase(), SessionPhase::finished());
  ASSERT_TRUE(run.test().result());
  const ReadTest& result = *run.test().result();
  EXPECT_EQ(screen->findChild<QLabel*>(QStringLiteral("sentence"))->text(),
            present::keepUnitsWithNumbers(present::ReadTestResult(result).sentence));
  EXPECT_EQ(screen->findChild<QLabel*>(QStringLiteral("level"))->text(),
            present::ReadTestResult(result).level);
  EXPECT_EQ(run.test().readErrors(), static_cast<std::int64_t>(result.readErrors.size()));
  EXPECT_EQ(run.test().samples().size(), result.rates.size());
  EXPECT_TRUE(VisibleButtons(*sheet).contains(u"Run again"));
  if (InGuest()) {
    // The guest's disk: 512 MiB read once, in four chunks of 128 MiB, and
    // its sector 2048 fails.
    EXPECT_EQ(result.bytesRead, disk->sizeBytes);
    EXPECT_EQ(run.test().samplesTotal(), 4);
    ASSERT_EQ(result.readErrors.size(), 1u);
    EXPECT_EQ(result.readErrors[0].offset, 0);
    EXPECT_EQ(screen->findChild<QLabel*>(QStringLiteral("level"))->text(), u"BAD");
  }

  // A second run, stopped while it reads: the sheet says it is stopping
  // until the helper reports the engine's end, then closes.
  const std::size_t cues = cue_.sounds.size();
  sheet->findChild<QPushButton*>(QStringLiteral("rerun"))->click();
  ASSERT_TRUE(run.isRunning());
  ASSERT_TRUE(QTest::qWaitFor([&] { return run.test().progress() > 0; }, 120000));
  ASSERT_TRUE(activity_.current());
  bool engineGoneAtClose = false;
  QObject scope;
  QObject::connect(dialog_, &QObject::destroyed, &scope, [&] {
    engineGoneAtClose = EngineProcesses(Path("platterly")) == 0;
  });
  sheet->findChild<QPushButton*>(QStringLiteral("close"))->click();
  if (dialog_) {
    EXPECT_EQ(sheet->findChild<QPushButton*>(QStringLiteral("close"))->text(), u"Stopping …");
    ASSERT_TRUE(activity_.current());
    EXPECT_EQ(activity_.current()->detail, u"Stopping …");
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog_; }, 30000)) << "the sheet closed";
  EXPECT_TRUE(engineGoneAtClose) << "only once the engine had ended";
  EXPECT_FALSE(activity_.current());
  EXPECT_EQ(cue_.sounds.size(), cues) << "no cue for the stopped run";
}

// A rescue of the guest's slow disk (512 MiB, its sector 2048 unreadable,
// read at 32 MiB/s) through the sheet, the real helper and the real engine,
// into a folder that another writer fills part-way: a tmpfs of 520 MiB,
// filled as the copy begins up to 256 KiB more than the 510 MiB the copy
// pass stores and saves, so that the store of the MiB it skipped fails.
// The card says what the folder keeps, in the figures of the map the app
// reads beside the image, and the way on; "Continue" is offered. Chosen
// while the folder is still full, it stops before reading the disk with
// the same card, and so it does, with the card of a folder that turned
// read-only, once the folder is mounted read-only; writable again, it runs
// the same rescue, which finishes from that map. Only in the test guest
// (app/ui/CMakeLists.txt), where root reads the disk.
class DISABLED_RescueThroughTheHelper : public HostEndToEnd {};

TEST_F(DISABLED_RescueThroughTheHelper, AFolderThatFillsMidwayIsContinuedOnceThereIsRoom) {
  ASSERT_TRUE(InGuest()) << "runs in the test guest only";
  const auto disk = OwnDisk();
  ASSERT_TRUE(disk) << "no disk with the serial " << Env("PLATTERLY_GUEST_READ_SERIAL").toStdString();
  ASSERT_EQ(disk->sizeBytes, 536'870'912);
  systemctl_.Set("is-enabled", "enabled\n");
  systemctl_.Set("is-active", "active\n");
  helper_.refresh();
  ASSERT_EQ(helper_.state(), HelperManager::State::ready());
  const auto sh = [](const char* command) {
    return QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QString::fromUtf8(command)});
  };
  ASSERT_EQ(sh("mkdir -p /mnt/fill && mount -t tmpfs -o size=520m,mode=0700 tmpfs /mnt/fill"), 0);

  OperationSheet* sheet = Present(Operation::rescue(*disk, QStringLiteral("/mnt/fill/slow.img")));
  RescueSession& session = sheet->run().rescue();
  ASSERT_TRUE(QTest::qWaitFor([&] { return session.step().value_or(QString()).startsWith(u"Reading"); }, 120000))
      << session.phase().message().toStdString();
  ASSERT_EQ(sh("dd if=/dev/zero of=/mnt/fill/filler bs=256k count=39 2>/dev/null"), 0);  // 520 - 510 MiB - 256 KiB
  ASSERT_TRUE(QTest::qWaitFor([&] { return !session.phase().IsRunning(); }, 600000));
  ASSERT_EQ(session.outcome(), RescueOutcome::saveFailedKept) << session.phase().message().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return session.savedMap().has_value(); }, 20000));
  EXPECT_EQ(session.result()->rescuedBytes, 534'773'760) << "what the copy pass stored and saved";
  EXPECT_EQ(session.savedMap()->rescued, session.result()->rescuedBytes) << "the card's figures are the map's";
  EXPECT_TRUE(session.phase().message().startsWith(u"writing the image: write /mnt/fill/slow.img: no space left "))
      << session.phase().message().toStdString();

  auto* view = sheet->findChild<RescueView*>();
  ASSERT_TRUE(view && view->resultCard());
  const auto text = [&](const char* name) {
    return view->resultCard()->findChild<QLabel*>(QString::fromLatin1(name))->text();
  };
  // The card of a folder that filled: what it kept, the way on, Continue.
  const auto expectFullFolderCard = [&] {
    EXPECT_EQ(text("headline"), u"FAILED");
    EXPECT_TRUE(text("summary").startsWith(present::keepUnitsWithNumbers(QStringLiteral(
        "The folder’s disk is full. The image and its map as last saved are still in it: 534.8 MB of 536.9 MB "
        "(99.6 %) rescued. Make room on the folder’s disk and choose Continue"))))
        << text("summary").toStdString();
    EXPECT_EQ(VisibleButtons(*sheet), (QStringList{QStringLiteral("Continue"), QStringLiteral("Done")}));
  };
  expectFullFolderCard();
  // The screen as drawn once its motions have ended, to be looked at.
  QDir().mkpath(QStringLiteral("/out"));
  QTest::qWait(1500);
  dialog_->grab().save(QStringLiteral("/out/rescue-fill-guest.png"));

  // Still full (what room the failed store left taken too): Continue
  // proves the folder before it touches the disk and stops there, with the
  // same card and the same way on; the kernel counts no read of the disk.
  ASSERT_EQ(sh("dd if=/dev/zero of=/mnt/fill/rest bs=4k 2>/dev/null; true"), 0);
  const auto sectorsRead = [&] {
    QFile stat(QStringLiteral("/sys/block/") + disk->id + QStringLiteral("/stat"));
    return stat.open(QIODevice::ReadOnly) ? QString::fromLatin1(stat.readAll()).simplified().section(u' ', 2, 2)
                                          : QString();
  };
  const QString readBefore = sectorsRead();
  ASSERT_FALSE(readBefore.isEmpty());
  // Continue while the folder still fails: the result (the map it
  // continues from) comes first, the error after it, and nothing is read.
  const auto continueStopsBeforeReading = [&] {
    sheet->findChild<QPushButton*>(QStringLiteral("rerun"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.phase().IsRunning(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.phase().IsRunning(); }, 120000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return session.phase().IsFailed() && session.savedMap().has_value(); }, 20000));
    ASSERT_EQ(session.outcome(), RescueOutcome::saveFailedKept) << session.phase().message().toStdString();
    EXPECT_TRUE(session.result()->resumed);
    EXPECT_EQ(session.result()->rescuedBytes, 534'773'760) << "the map it continues from";
    EXPECT_EQ(sectorsRead(), readBefore) << "the disk was read";
  };
  ASSERT_NO_FATAL_FAILURE(continueStopsBeforeReading());
  EXPECT_TRUE(session.phase().message().startsWith(u"saving the map: write /mnt/fill/slow.img.map.tmp: no space "))
      << session.phase().message().toStdString();
  ASSERT_TRUE(view->resultCard());
  expectFullFolderCard();
  QTest::qWait(1500);
  dialog_->grab().save(QStringLiteral("/out/rescue-fill-guest-still-full.png"));

  // Room again, but the folder now mounted read-only: Continue stops
  // before reading the disk again, the image not even opened for writing,
  // with the card of a folder that turned read-only and the same figures.
  ASSERT_EQ(sh("rm /mnt/fill/filler /mnt/fill/rest && mount -o remount,ro /mnt/fill"), 0);
  ASSERT_NO_FATAL_FAILURE(continueStopsBeforeReading());
  EXPECT_EQ(session.phase().message(), u"open /mnt/fill/slow.img: read-only file system");
  ASSERT_TRUE(view->resultCard());
  EXPECT_EQ(text("headline"), u"FAILED");
  EXPECT_TRUE(text("summary").startsWith(present::keepUnitsWithNumbers(QStringLiteral(
      "The folder has become read-only. The image and its map as last saved are still in it: 534.8 MB of "
      "536.9 MB (99.6 %) rescued. Make the folder writable again and choose Continue"))))
      << text("summary").toStdString();
  EXPECT_EQ(VisibleButtons(*sheet), (QStringList{QStringLiteral("Continue"), QStringLiteral("Done")}));
  QTest::qWait(1500);
  dialog_->grab().save(QStringLiteral("/out/rescue-fill-guest-read-only.png"));

  // Writable again: Continue goes on from the map the folder kept.
  ASSERT_EQ(sh("mount -o remount,rw /mnt/fill"), 0);
  sheet->findChild<QPushButton*>(QStringLiteral("rerun"))->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return session.phase().IsRunning(); }, 10000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !session.phase().IsRunning(); }, 600000));
  ASSERT_EQ(session.outcome(), RescueOutcome::complete) << session.phase().message().toStdString();
  EXPECT_TRUE(session.result()->resumed);
  ASSERT_TRUE(view->resultCard());
  EXPECT_EQ(text("headline"), u"RESCUED");
  EXPECT_EQ(text("summary"), present::keepUnitsWithNumbers(QStringLiteral(
                                 "536.9 MB of 536.9 MB (99.999 %) saved. 512 bytes could not be read; files there "
                                 "are damaged, everything else is intact.")));
  QTest::qWait(1500);
  dialog_->grab().save(QStringLiteral("/out/rescue-fill-guest-continued.png"));
  delete dialog_.data();
  EXPECT_EQ(sh("umount /mnt/fill"), 0);
}

}  // namespace
}  // namespace platterly::app::ui
