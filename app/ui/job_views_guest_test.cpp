// The capacity test end to end in the test guest: a removable scsi_debug
// disk that claims 1 GiB and stores 64 MiB, listed by the real engine, run by
// the operation sheet through the real helper (in its --listen mode with the
// stand-in authorizer) running the real engine as root, and the capacity
// screen drawn offscreen. Its result card must say what the engine said.
//
// Then the rescue card opens images through the real udisks: udevd, a system
// bus and udisksd started in the guest, a FAT image with a file on it
// attached read-only and mounted, and an image with nothing on it refused
// and given back.
//
// Disabled here; app/ui/CMakeLists.txt runs them in the guest with the
// helper, the engine, the disk tools, udisks, udev, D-Bus, the offscreen
// platform plugin and the fonts added (PLATTERLY_GUEST_HELPER and
// PLATTERLY_GUEST_ENGINE name the first two).
#include <QCryptographicHash>
#include <QDialog>
#include <QVBoxLayout>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

#include "core/activity.h"
#include "core/disk_store.h"
#include "core/helper_client.h"
#include "core/helper_manager.h"
#include "core/operation_run.h"
#include "core/store_test_support.h"
#include "core/testing/operation_fakes.h"
#include "core/timing.h"
#include "core/operation.h"
#include "core/records.h"
#include "present/capacity_screen.h"
#include "present/text.h"
#include "ui/capacity_view.h"
#include "ui/job_pieces.h"
#include "ui/operation_sheet.h"
#include "ui/rescue_view.h"

namespace platterly::app::ui {
namespace {

QString Env(const char* name) { return qEnvironmentVariable(name); }

// The kernel name of the scsi_debug disk, once it has appeared.
QString ScsiDebugDisk() {
  for (int i = 0; i < 100; ++i) {
    for (const QString& name : QDir(QStringLiteral("/sys/block")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile model(QStringLiteral("/sys/block/%1/device/model").arg(name));
      if (model.open(QIODevice::ReadOnly) && model.readAll().startsWith("scsi_debug")) return name;
    }
    QTest::qWait(100);
  }
  return {};
}

// The helper installed as it would be: a root-owned folder holding the
// helper, the engine beside it and the engine's digest.
bool InstallHelper(const QString& dir) {
  QDir().mkpath(dir);
  QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                 QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                 QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                 QFileDevice::ExeOther);
  if (!QFile::copy(Env("PLATTERLY_GUEST_HELPER"), dir + QStringLiteral("/platterly-helper")) ||
      !QFile::copy(Env("PLATTERLY_GUEST_ENGINE"), dir + QStringLiteral("/platterly"))) {
    return false;
  }
  QFile engine(dir + QStringLiteral("/platterly"));
  if (!engine.open(QIODevice::ReadOnly)) return false;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&engine);
  QFile digest(dir + QStringLiteral("/platterly.sha256"));
  if (!digest.open(QIODevice::WriteOnly)) return false;
  digest.write(hash.result().toHex() + "  platterly\n");
  return true;
}

TEST(DISABLED_JobViewsGuest, CapacityThroughTheHelperOnACounterfeitDisk) {
  ASSERT_FALSE(Env("PLATTERLY_GUEST_HELPER").isEmpty());
  ASSERT_EQ(QProcess::execute(QStringLiteral("modprobe"),
                              {QStringLiteral("scsi_debug"), QStringLiteral("virtual_gb=1"),
                               QStringLiteral("dev_size_mb=64"), QStringLiteral("removable=1")}),
            0);
  const QString id = ScsiDebugDisk();
  ASSERT_FALSE(id.isEmpty()) << "no scsi_debug disk";

  // The disk as the app knows it: from the engine's own list.
  QProcess list;
  list.start(Env("PLATTERLY_GUEST_ENGINE"), {QStringLiteral("list"), QStringLiteral("--json")});
  ASSERT_TRUE(list.waitForFinished(60000));
  const auto disks = engineDecoder().decode<DiskList>(list.readAllStandardOutput());
  ASSERT_TRUE(disks.has_value());
  std::optional<Disk> disk;
  for (const Disk& d : disks->disks) {
    if (d.id == id) disk = d;
  }
  ASSERT_TRUE(disk) << id.toStdString() << " is not listed";
  EXPECT_EQ(disk->sizeBytes, 1073741824) << "the size it claims";

  const QString dir = QStringLiteral("/opt/platterly-guest");
  ASSERT_TRUE(InstallHelper(dir));
  const QString socket = dir + QStringLiteral("/helper.sock");
  QProcess helper;
  helper.setProcessChannelMode(QProcess::ForwardedChannels);
  helper.start(dir + QStringLiteral("/platterly-helper"),
               {QStringLiteral("--authorize=allow"), QStringLiteral("--listen"), socket,
                QStringLiteral("--idle-timeout"), QStringLiteral("600s")});
  ASSERT_TRUE(helper.waitForStarted(5000));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        QLocalSocket probe;
        probe.connectToServer(socket);
        return probe.waitForConnected(100);
      },
      20000));

  // The operation sheet as the main window presents it, with the helper
  // ready (systemd's answers stand in: the guest has no systemd) and its
  // runner on the helper's socket; the sheet starts the run on its own.
  testing_fakes::FakeSystemctl systemctl;
  systemctl.Set("is-enabled", "enabled\n");
  systemctl.Set("is-active", "active\n");
  SystemScheduler clock;
  HelperManager manager(clock, socket, systemctl.System());
  manager.refresh();
  ASSERT_EQ(manager.state(), HelperManager::State::ready());
  testing_fakes::FakeEngine store_engine;
  DiskStore store(store_engine.Factory());
  ActivityCenter activity;
  testing_fakes::FakeCue cue;
  OperationRun::Services services{&store, &manager, &activity, &cue, &clock,
                                  [socket] { return std::make_unique<HelperRunner>(socket); }};
  const Operation operation = Operation::capacity(*disk);
  EXPECT_EQ(operation.arguments(), (QStringList{"capacity", "--json", id, "-confirm", id}));
  QDialog dialog;
  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* sheet = new OperationSheet(operation, services, [] {}, [](const Operation&) {});
  layout->addWidget(sheet);
  dialog.resize(900, 700);
  dialog.show();

  CapacityView* view = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (view = sheet->findChild<CapacityView*>()) != nullptr; },
                              20000))
      << "the sheet shows the capacity screen";
  CapacitySession& session = sheet->run().capacity();
  bool saw_running_write = false;
  bool saw_running_verify = false;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        if (session.phase().IsRunning() && session.pass()) {
          const auto& steps = view->look().steps;
          if (*session.pass() == CapacitySession::Phase::write) saw_running_write |= !steps[0].icon;
          if (*session.pass() == CapacitySession::Phase::verify) saw_running_verify |= !steps[1].icon;
        }
        return !session.phase().IsRunning() && session.phase() != SessionPhase::idle();
      },
      600000))
      << "the run did not end";
  EXPECT_TRUE(saw_running_write) << "the write step was shown under way";
  EXPECT_TRUE(saw_running_verify) << "the read-back step was shown under way";

  // What the engine said.
  ASSERT_EQ(session.phase(), SessionPhase::finished()) << session.phase().message().toStdString();
  ASSERT_TRUE(session.result());
  const CapacityResult& result = *session.result();
  EXPECT_TRUE(result.verdict.startsWith(QStringLiteral("counterfeit"))) << result.verdict.toStdString();
  EXPECT_EQ(result.sizeBytes, 1073741824);
  EXPECT_EQ(result.goodBytes, 67108864);

  // What the card says.
  auto* card = view->findChild<CapacityResultCard*>();
  ASSERT_NE(card, nullptr);
  ASSERT_FALSE(card->isHidden());
  EXPECT_EQ(card->findChild<QLabel*>("verdict")->text(), QStringLiteral("COUNTERFEIT"));
  // As drawn: a number and its unit joined by a no-break space.
  EXPECT_EQ(card->findChild<QLabel*>("summary")->text(),
            present::keepUnitsWithNumbers(QStringLiteral(
                "It reports 1.07 GB but only 67.1 MB came back correctly. Writes beyond "
                "that overwrite what is stored at the start.")));
  auto* format = card->findChild<NoteLineView*>("format");
  ASSERT_NE(format, nullptr);
  if (result.formatted) {
    EXPECT_EQ(format->textLabel()->text(),
              present::keepUnitsWithNumbers(QStringLiteral(
                  "Formatted as exFAT (“Untitled”) over the first 67.1 MB, the part "
                  "that really exists – usable without losing data. The rest stays "
                  "unused.")));
  } else {
    ASSERT_TRUE(result.formatError);
    EXPECT_EQ(format->textLabel()->text(),
              present::keepUnitsWithNumbers(QStringLiteral("Formatting failed: ") +
                                            *result.formatError));
  }
  EXPECT_EQ(view->findChild<QLabel*>("percent")->text(), QStringLiteral("100.0 %"));
  const auto figures = view->findChild<FigureRow*>("figures")->tiles();
  ASSERT_EQ(figures.size(), 3u);
  for (FigureTileView* tile : figures) EXPECT_TRUE(tile->isVisible()) << tile->tile().label.toStdString();
  EXPECT_EQ(figures[0]->tile().value, QStringLiteral("1.07 GB"));
  EXPECT_EQ(figures[1]->tile().value, present::CapacityScreen(*disk, present::CapacityStateOf(session)).figures[1].value);
  EXPECT_EQ(figures[1]->tile().color, present::ColorRole::healthBad);

  QDir().mkpath(QStringLiteral("/out"));
  dialog.grab().save(QStringLiteral("/out/capacity-guest.png"));

  helper.terminate();
  helper.waitForFinished(5000);
}

// --- Opening a rescue image through udisks ------------------------------------------

// Runs a shell command line of the test's own; its exit status.
int Sh(const QString& command) {
  QProcess sh;
  sh.setProcessChannelMode(QProcess::ForwardedChannels);
  sh.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
  if (!sh.waitForFinished(120000)) return -1;
  return sh.exitStatus() == QProcess::NormalExit ? sh.exitCode() : -1;
}

QString ReadText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// udev, a system bus of the guest's own and udisks, as a desktop has them.
// The bus and udisksd are children of the test, ended with it.
struct Udisks {
  QProcess bus;
  QProcess daemon;
  ~Udisks() {
    for (QProcess* p : {&daemon, &bus}) {
      p->terminate();
      if (!p->waitForFinished(5000)) p->kill();
    }
  }
};

bool StartUdisks(Udisks& udisks) {
  const char kBus[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
)";
  QDir().mkpath(QStringLiteral("/run/dbus"));
  QFile conf(QStringLiteral("/run/dbus/guest-system.conf"));
  if (!conf.open(QIODevice::WriteOnly) || conf.write(kBus) < 0) return false;
  conf.close();
  if (Sh(QStringLiteral(
          "set -e\n"
          "grep -q '^root:' /etc/passwd 2>/dev/null || echo 'root:x:0:0:root:/root:/bin/sh' >> /etc/passwd\n"
          "grep -q '^root:' /etc/group 2>/dev/null || echo 'root:x:0:' >> /etc/group\n"
          "mkdir -p /run/udev /media\n"
          "for m in loop vfat nls_cp437 nls_iso8859-1 nls_ascii nls_utf8; do modprobe $m; done\n"
          "/lib/systemd/systemd-udevd --daemon </dev/null\n"
          "udevadm trigger --action=add\n"
          "udevadm settle --timeout=60\n")) != 0) {
    return false;
  }
  udisks.bus.setStandardInputFile(QProcess::nullDevice());
  udisks.bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  udisks.bus.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=/run/dbus/guest-system.conf"),
                    QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
  if (!udisks.bus.waitForReadyRead(20000)) return false;
  const QByteArray address = udisks.bus.readLine().trimmed();
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
  udisks.daemon.setStandardInputFile(QProcess::nullDevice());
  udisks.daemon.setProcessChannelMode(QProcess::ForwardedChannels);
  udisks.daemon.start(QStringLiteral("/usr/libexec/udisks2/udisksd"), {});
  if (!udisks.daemon.waitForStarted(5000)) return false;
  return QTest::qWaitFor(
      [] {
        QProcess status;
        status.setStandardInputFile(QProcess::nullDevice());
        status.start(QStringLiteral("udisksctl"), {QStringLiteral("status")});
        return status.waitForFinished(30000) && status.exitCode() == 0;
      },
      90000);
}

// The rescue screen with a finished rescue into image, its card's button
// pressed, waited for until the attempt has ended.
struct Opened {
  std::optional<QString> error;
  QString button;
};
Opened OpenThroughTheCard(const QString& image) {
  RescueSession session;
  RescueView view(Disk{}, session, image);
  view.show();
  session.start(std::chrono::system_clock::now());
  EngineEvent result;
  result.type = EngineEvent::Kind::result;
  RescueResult r;
  r.image = image;
  r.diskBytes = 64 << 20;
  r.rescuedBytes = 64 << 20;
  r.complete = true;
  result.rescue = r;
  session.handle(result, std::chrono::system_clock::now());
  RescueResultCard* card = view.resultCard();
  EXPECT_NE(card, nullptr);
  if (!card) return {};
  auto* open = card->findChild<QPushButton*>(QStringLiteral("open"));
  open->click();
  EXPECT_TRUE(card->opening());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !card->opening(); }, 120000));
  return {card->openError(), open->text()};
}

TEST(DISABLED_JobViewsGuest, RescueImagesOpenThroughUdisks) {
  if (!QFile::exists(QStringLiteral("/usr/libexec/udisks2/udisksd"))) {
    if (qgetenv("CI") == "true") FAIL() << "udisks is not in the guest";
    GTEST_SKIP() << "udisks is not in the guest";
  }
  Udisks udisks;
  ASSERT_TRUE(StartUdisks(udisks));

  // A disk image as a rescue leaves it: a partition table and a FAT file
  // system with a file, in a folder whose name has spaces.
  const QString folder = QStringLiteral("/tmp/rescue images");
  const QString image = folder + QStringLiteral("/WD 500 rescue.img");
  QDir().mkpath(folder);
  ASSERT_EQ(Sh(QStringLiteral("set -e; f='%1'\n"
                              "dd if=/dev/zero of=\"$f\" bs=1M count=64 2>/dev/null\n"
                              "echo ',,c' | sfdisk -q \"$f\"\n"
                              "losetup -P /dev/loop7 \"$f\"; sleep 1\n"
                              "mkfs.vfat -n RESCUED /dev/loop7p1 >/dev/null\n"
                              "mkdir -p /mnt/make; mount -t vfat /dev/loop7p1 /mnt/make\n"
                              "echo 'saved' > /mnt/make/NOTES.TXT; umount /mnt/make\n"
                              "losetup -d /dev/loop7; udevadm settle\n")
                   .arg(image)),
            0);

  const Opened opened = OpenThroughTheCard(image);
  EXPECT_EQ(opened.error, std::nullopt) << opened.error.value_or(QString()).toStdString();
  EXPECT_EQ(opened.button, QStringLiteral("Open the image"));
  // Mounted read-only where udisks mounts, with the file on it.
  QString mount_point;
  for (const QString& line : ReadText(QStringLiteral("/proc/mounts")).split(u'\n')) {
    const QStringList f = line.split(u' ');
    if (f.size() > 3 && f[0].startsWith(QStringLiteral("/dev/loop")) &&
        f[1].startsWith(QStringLiteral("/media/"))) {
      mount_point = f[1];
      EXPECT_TRUE(f[3].startsWith(QStringLiteral("ro,"))) << line.toStdString();
    }
  }
  ASSERT_FALSE(mount_point.isEmpty()) << ReadText(QStringLiteral("/proc/mounts")).toStdString();
  EXPECT_EQ(ReadText(mount_point + QStringLiteral("/NOTES.TXT")), QStringLiteral("saved\n"));

  // Opening it again while it is mounted is no failure, and attaches nothing
  // more.
  const QStringList loops_before = QDir(QStringLiteral("/sys/block")).entryList({QStringLiteral("loop*")});
  int attached = 0;
  for (const QString& name : loops_before) {
    attached += ReadText(QStringLiteral("/sys/block/%1/loop/backing_file").arg(name)).trimmed() == image;
  }
  EXPECT_EQ(attached, 1);
  EXPECT_EQ(OpenThroughTheCard(image).error, std::nullopt);
  attached = 0;
  for (const QString& name : QDir(QStringLiteral("/sys/block")).entryList({QStringLiteral("loop*")})) {
    attached += ReadText(QStringLiteral("/sys/block/%1/loop/backing_file").arg(name)).trimmed() == image;
  }
  EXPECT_EQ(attached, 1) << "the second opening mounted the same loop device";

  // An image with nothing that mounts: udisks' reason, and no loop device
  // left behind with that image.
  const QString blank = folder + QStringLiteral("/blank.img");
  ASSERT_EQ(Sh(QStringLiteral("dd if=/dev/zero of='%1' bs=1M count=8 2>/dev/null").arg(blank)), 0);
  const Opened refused = OpenThroughTheCard(blank);
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.error->contains(QStringLiteral("not a mountable filesystem")))
      << refused.error->toStdString();
  Sh(QStringLiteral("udevadm settle"));
  for (const QString& name : QDir(QStringLiteral("/sys/block")).entryList({QStringLiteral("loop*")})) {
    EXPECT_NE(ReadText(QStringLiteral("/sys/block/%1/loop/backing_file").arg(name)).trimmed(), blank)
        << name.toStdString() << " still holds the blank image";
  }
}

}  // namespace
}  // namespace platterly::app::ui
