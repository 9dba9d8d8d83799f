// The capacity test end to end in the test guest: a removable scsi_debug
// disk that claims 1 GiB and stores 64 MiB, listed by the real engine, tested
// through the real helper (in its --listen mode with the stand-in authorizer)
// running the real engine as root, the events fed into the session as the
// operation sheet feeds them, and the capacity screen drawn offscreen. Its
// result card must say what the engine said.
//
// Disabled here; app/ui/CMakeLists.txt runs it in the guest with the helper,
// the engine, the disk tools, the offscreen platform plugin and the fonts
// added (PLATTERLY_GUEST_HELPER and PLATTERLY_GUEST_ENGINE name the first two).
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

#include "core/helper_client.h"
#include "core/operation.h"
#include "core/records.h"
#include "present/capacity_screen.h"
#include "ui/capacity_view.h"
#include "ui/job_parts.h"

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

  // What the operation sheet does: reset the session, ask the helper runner
  // for the operation's events, hand each to the session, finish at the end.
  const Operation operation = Operation::capacity(*disk);
  EXPECT_EQ(operation.arguments(),
            (QStringList{"capacity", "--json", id, "-confirm", id}));
  CapacitySession session;
  CapacityView view(*disk, session);
  view.resize(900, 700);
  view.show();
  const auto now = [] { return std::chrono::system_clock::now(); };
  session.start(now());
  HelperRunner runner(socket);
  std::unique_ptr<EventStream> stream = runner.events(operation.arguments());
  bool ended = false;
  bool saw_running_write = false;
  bool saw_running_verify = false;
  QObject::connect(stream.get(), &EventStream::received, &view, [&](const EngineEvent& e) {
    session.handle(e, now());
    if (session.phase().IsRunning() && session.pass()) {
      const auto& steps = view.look().steps;
      if (*session.pass() == CapacitySession::Phase::write) saw_running_write |= !steps[0].icon;
      if (*session.pass() == CapacitySession::Phase::verify) saw_running_verify |= !steps[1].icon;
    }
  });
  QObject::connect(stream.get(), &EventStream::finished, &view, [&] {
    session.finish(std::nullopt, now());
    ended = true;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 600000)) << "the run did not end";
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
  auto* card = view.findChild<CapacityResultCard*>();
  ASSERT_NE(card, nullptr);
  ASSERT_FALSE(card->isHidden());
  EXPECT_EQ(card->findChild<QLabel*>("verdict")->text(), QStringLiteral("COUNTERFEIT"));
  EXPECT_EQ(card->findChild<QLabel*>("summary")->text(),
            QStringLiteral("It reports 1.07 GB but only 67.1 MB came back correctly. Writes beyond "
                           "that overwrite what is stored at the start."));
  auto* format = card->findChild<NoteLineView*>("format");
  ASSERT_NE(format, nullptr);
  if (result.formatted) {
    EXPECT_EQ(format->textLabel()->text(),
              QStringLiteral("Formatted as exFAT (“Untitled”) over the first 67.1 MB, the part "
                             "that really exists – usable without losing data. The rest stays "
                             "unused."));
  } else {
    ASSERT_TRUE(result.formatError);
    EXPECT_EQ(format->textLabel()->text(),
              QStringLiteral("Formatting failed: ") + *result.formatError);
  }
  EXPECT_EQ(view.findChild<QLabel*>("percent")->text(), QStringLiteral("100.0 %"));
  const auto figures = view.findChild<FigureRow*>("figures")->tiles();
  ASSERT_EQ(figures.size(), 3u);
  EXPECT_EQ(figures[0]->tile().value, QStringLiteral("1.07 GB"));
  EXPECT_EQ(figures[1]->tile().value, present::CapacityScreen(*disk, present::CapacityStateOf(session)).figures[1].value);
  EXPECT_EQ(figures[1]->tile().color, present::ColorRole::healthBad);

  QDir().mkpath(QStringLiteral("/out"));
  view.grab().save(QStringLiteral("/out/capacity-guest.png"));

  helper.terminate();
  helper.waitForFinished(5000);
}

}  // namespace
}  // namespace platterly::app::ui
