#include "core/app_model.h"

#include "core/helper_client.h"
#include "core/store_test_support.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace platterly::app {
namespace {

class FakeDesktop : public Desktop {
 public:
  ActivationPolicy policy = ActivationPolicy::regular;
  int policyChanges = 0;
  int activations = 0;
  bool hasVisibleMain = false;
  QStringList fronted;

  ActivationPolicy activationPolicy() const override { return policy; }
  void setActivationPolicy(ActivationPolicy p) override {
    policy = p;
    ++policyChanges;
  }
  void activate() override { ++activations; }
  bool frontWindow(const QString& prefix) override {
    if (!hasVisibleMain) return false;
    fronted << prefix;
    return true;
  }
};

class FakeCenter : public NotificationCenter {
 public:
  std::vector<NotificationRequest> added;
  void requestAuthorization(std::function<void(bool)> done) override { done(true); }
  void add(const NotificationRequest& request) override { added.push_back(request); }
};

class AppModelTest : public ::testing::Test {
 protected:
  // systemd with the helper's socket unit enabled and active (ready) or not
  // set up at all; every command recorded.
  HelperManager::System HelperSystem() {
    HelperManager::System system;
    system.systemdRuns = [] { return true; };
    system.query = [this](const QStringList& args) {
      serviceCalls_ << args.join(u' ');
      ServiceRunOutput out;
      if (args.first() == u"is-enabled") out.standardOutput = helperReady_ ? "enabled\n" : "disabled\n";
      if (args.first() == u"is-active") out.standardOutput = "active\n";
      out.status = out.standardOutput.startsWith(u"disabled") ? 1 : 0;
      return out;
    };
    system.change = [this](const QStringList& args, std::function<void(ServiceRunOutput)> done) {
      serviceCalls_ << args.join(u' ');
      done(ServiceRunOutput{});
    };
    system.version = [](std::function<void(std::optional<QString>)> done) {
      done(QString::fromLatin1(helperProtocolVersion));
    };
    return system;
  }

  AppModelTest()
      : settings_(dir_.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat),
        defaults_(settings_) {}

  // engine: default none found.
  std::unique_ptr<AppModel> Make(DiskStore::EngineFactory engine = {}) {
    AppModel::Environment env;
    env.scheduler = &scheduler_;
    env.desktop = &desktop_;
    env.engine = engine ? std::move(engine) : [] {
      return std::expected<DiskStore::EngineRun, PlatterlyEngine::Failure>(
          std::unexpected(PlatterlyEngine::Failure::notFound()));
    };
    env.historyDirectory = dir_.filePath(QStringLiteral("History"));
    env.helperSystem = HelperSystem();
    env.notifications = &center_;
    env.deviceEvents = [this]() -> std::unique_ptr<UeventMonitor> {
      auto m = std::make_unique<UeventMonitor>(UeventSource::kernel);
      events_ = m.get();
      return m;
    };
    return std::make_unique<AppModel>(defaults_, std::move(env));
  }

  QTemporaryDir dir_;
  QSettings settings_;
  UserDefaults defaults_;
  ManualScheduler scheduler_;
  FakeDesktop desktop_;
  QStringList serviceCalls_;
  bool helperReady_ = false;
  FakeCenter center_;
  UeventMonitor* events_ = nullptr;
};

TEST_F(AppModelTest, PolicyIsAccessoryOnlyInTrayModeWithoutWindow) {
  auto model = Make();
  using P = Desktop::ActivationPolicy;
  const struct {
    bool menuBarMode;
    bool windowOpen;
    P policy;
  } cases[] = {
      {true, false, P::accessory},
      {true, true, P::regular},
      {true, false, P::accessory},  // closing the last window hides it again
      {false, false, P::regular},
      {false, true, P::regular},
  };
  for (const auto& c : cases) {
    defaults_.setValue(QStringLiteral("menuBarMode"), c.menuBarMode);
    model->setWindowOpen(c.windowOpen);
    EXPECT_EQ(desktop_.policy, c.policy) << c.menuBarMode << c.windowOpen;
  }
}

TEST_F(AppModelTest, WindowOpenSignalsOnlyChangesButAlwaysAppliesThePolicy) {
  auto model = Make();
  int signals_ = 0, applied = 0;
  QObject::connect(model.get(), &AppModel::windowOpenChanged, [&] { ++signals_; });
  QObject::connect(model.get(), &AppModel::presentationChanged, [&] { ++applied; });
  model->setWindowOpen(true);
  model->setWindowOpen(true);
  model->setWindowOpen(false);
  EXPECT_EQ(signals_, 2);
  EXPECT_EQ(applied, 3);
  EXPECT_EQ(desktop_.policyChanges, 0) << "the desktop is told only when the policy differs";
}

TEST_F(AppModelTest, OpenFrontsAVisibleMainWindowElseOpensOne) {
  auto model = Make();
  int opened = 0;
  model->openWindow = [&] { ++opened; };
  defaults_.setValue(QStringLiteral("menuBarMode"), true);
  model->setWindowOpen(false);
  ASSERT_EQ(desktop_.policy, Desktop::ActivationPolicy::accessory);

  // A notification clicked while the window is closed.
  model->open(QStringLiteral("sdz"));
  EXPECT_EQ(model->store().selection(), QStringLiteral("sdz")) << "need not be listed";
  EXPECT_EQ(desktop_.policy, Desktop::ActivationPolicy::regular);
  EXPECT_EQ(desktop_.activations, 1);
  EXPECT_EQ(opened, 1);

  // With a visible main window: that one comes forward; no identifier keeps
  // the selection.
  desktop_.hasVisibleMain = true;
  model->open(std::nullopt);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(desktop_.fronted, QStringList{QStringLiteral("main")});
  EXPECT_EQ(model->store().selection(), QStringLiteral("sdz"));
}

TEST_F(AppModelTest, StartsWithDefaultsRegisteredAndTheMonitorPlanning) {
  auto model = Make();
  EXPECT_EQ(defaults_.value(QStringLiteral("monitorInterval")).toDouble(), 1800.0);
  EXPECT_TRUE(defaults_.value(QStringLiteral("monitoring")).toBool());
  EXPECT_FALSE(model->windowOpen());
  // The monitor's first pass and the helper's version check run later, on
  // the main thread, not inside the constructor.
  EXPECT_FALSE(model->monitor().nextCheck().has_value());
  scheduler_.RunDue();
  QCoreApplication::processEvents();
  EXPECT_EQ(model->monitor().nextCheck(), scheduler_.now() + std::chrono::seconds(1800));
}

// The store's alerts become notifications, and a click on one opens its disk.
TEST_F(AppModelTest, AlertsReachTheNotifierAndAClickOpensTheDisk) {
  auto model = Make();
  int opened = 0;
  model->openWindow = [&] { ++opened; };
  ASSERT_TRUE(model->store().onAlerts);
  model->store().onAlerts({DriveAlert{QStringLiteral("sdb"), QStringLiteral("QEMU HARDDISK"),
                                      {DriveChange::health(HealthLevel::good, HealthLevel::bad)}}});
  ASSERT_EQ(center_.added.size(), 1u);
  EXPECT_EQ(center_.added[0].userInfo.value(QStringLiteral("disk")).toString(), QStringLiteral("sdb"));
  center_.onActivate(center_.added[0].userInfo);
  QCoreApplication::processEvents();
  EXPECT_EQ(model->store().selection(), QStringLiteral("sdb"));
  EXPECT_EQ(opened, 1);
}

// A disk that goes away: the store hears of it at once and refreshes after
// the watcher's quiet second.
TEST_F(AppModelTest, DiskEventsRefreshTheStore) {
  int runs = 0;
  auto model = [&] {
    AppModel::Environment env;
    env.scheduler = &scheduler_;
    env.desktop = &desktop_;
    env.engine = [&]() -> std::expected<DiskStore::EngineRun, PlatterlyEngine::Failure> {
      ++runs;
      return std::unexpected(PlatterlyEngine::Failure::notFound());
    };
    env.historyDirectory = dir_.filePath(QStringLiteral("History"));
    env.helperSystem = HelperSystem();
    env.notifications = &center_;
    env.deviceEvents = [this]() -> std::unique_ptr<UeventMonitor> {
      auto m = std::make_unique<UeventMonitor>(UeventSource::kernel);
      events_ = m.get();
      return m;
    };
    return std::make_unique<AppModel>(defaults_, std::move(env));
  }();
  ASSERT_NE(events_, nullptr) << "the watcher listens from the start";
  // The disks attached at start count as arriving: one refresh after 1 s.
  scheduler_.Advance(std::chrono::seconds(1));
  QCoreApplication::processEvents();
  const int atStart = runs;
  EXPECT_GE(atStart, 1);
  scheduler_.Advance(std::chrono::seconds(10));
  // A whole disk removed, as the kernel tells it (fields end in NUL).
  QByteArray removed(
      "remove@/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sdb|"
      "ACTION=remove|DEVPATH=/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/"
      "block/sdb|SUBSYSTEM=block|DEVNAME=sdb|DEVTYPE=disk|");
  removed.replace('|', '\0');
  events_->Feed(removed);
  scheduler_.Advance(std::chrono::seconds(1));
  QCoreApplication::processEvents();
  EXPECT_EQ(runs, atStart + 1);
}

// With the helper ready, the store's `info` goes through it (SMART needs
// root on Linux); `list` stays unprivileged.
TEST_F(AppModelTest, InfoGoesThroughTheHelperWhileItIsReady) {
  helperReady_ = true;
  QStringList unprivileged, privileged;
  const QByteArray list = R"({"schema":1,"disks":[{"id":"sda","model":"M","protocol":"SATA",)"
                          R"("size_bytes":1000,"block_size":512,"internal":true,"kind":"hdd"}]})";
  const QByteArray info = R"({"schema":1,"reports":[]})";
  AppModel::Environment env;
  env.scheduler = &scheduler_;
  env.desktop = &desktop_;
  env.engine = [&]() -> std::expected<DiskStore::EngineRun, PlatterlyEngine::Failure> {
    return [&](const QStringList& args, QObject*, PlatterlyEngine::Done<PlatterlyEngine::Output> done) {
      unprivileged << args.join(u' ');
      done(PlatterlyEngine::Output{args.first() == u"list" ? list : info, 0, {}});
    };
  };
  env.privilegedInfo = [&](const QStringList& args, QObject*, PlatterlyEngine::Done<PlatterlyEngine::Output> done) {
    privileged << args.join(u' ');
    done(PlatterlyEngine::Output{info, 0, {}});
  };
  env.historyDirectory = dir_.filePath(QStringLiteral("History"));
  env.helperSystem = HelperSystem();
  env.notifications = &center_;
  env.deviceEvents = [] { return std::unique_ptr<UeventMonitor>(); };
  AppModel model(defaults_, std::move(env));
  EXPECT_EQ(model.helper().state(), HelperManager::State::ready());
  model.store().refresh(scheduler_.now());
  QCoreApplication::processEvents();
  EXPECT_EQ(unprivileged, QStringList{QStringLiteral("list --json")});
  EXPECT_EQ(privileged, QStringList{QStringLiteral("info --json sda")});
  // The version check at start found the helper current: nothing reinstalled.
  QCoreApplication::processEvents();
  EXPECT_FALSE(serviceCalls_.join(u'|').contains(QStringLiteral("disable")));
}

// What the kernel sends for a whole disk (fields end in NUL).
QByteArray DiskUevent(const char* action, const char* id, bool mediaChange = false) {
  const QByteArray path = QByteArray("/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/"
                                     "target6:0:0/6:0:0:0/block/") + id;
  QByteArray bytes = QByteArray(action) + '@' + path + "|ACTION=" + action + "|DEVPATH=" + path +
                     "|SUBSYSTEM=block|DEVNAME=" + id + "|DEVTYPE=disk|";
  if (mediaChange) bytes += "DISK_MEDIA_CHANGE=1|";
  bytes.replace('|', '\0');
  return bytes;
}

class AppModelDisksTest : public AppModelTest {
 protected:
  std::unique_ptr<AppModel> MakeWithEngine() {
    auto model = Make(engine_.Factory());
    Settle();
    return model;
  }

  // Lets the watcher's quiet time pass and every refresh it asks for run.
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      scheduler_.Advance(std::chrono::seconds(11));
      QCoreApplication::processEvents();
      engine_.RunAll();
    }
  }

  testing_fakes::FakeEngine engine_;
};

// The held report of a USB read stands for the stick only while it stays:
// when the kernel says the disk went (removed, or a card reader's medium
// changed), whatever is attached under the name now is another drive, even
// a twin the list cannot tell apart.
TEST_F(AppModelDisksTest, AHeldReportGoesWithTheDiskTheKernelSawLeave) {
  using testing_fakes::DecodeReport;
  using testing_fakes::ListJson;
  using testing_fakes::ReportJson;
  using testing_fakes::ReportsJson;
  using testing_fakes::UsbDisk;
  struct Case {
    const char* what;
    QByteArray event;  // empty: none
    bool keepsHeld;
  };
  const Case cases[] = {
      {"no event: the stick is still there", {}, true},
      {"the stick removed and a twin plugged in", DiskUevent("remove", "sdb"), false},
      {"a card taken out of the reader and another put in", DiskUevent("change", "sdb", true),
       false},
      {"a change that is no medium change", DiskUevent("change", "sdb"), true},
  };
  for (const Case& c : cases) {
    engine_.Clear();
    const QJsonObject stick = UsbDisk("sdb", "Stick", 64);
    engine_.Answer({QStringLiteral("list"), QStringLiteral("--json")}, ListJson({stick}));
    engine_.AnswerAnyInfo(ReportsJson({ReportJson(stick, false)}));
    auto model = MakeWithEngine();
    Report held = DecodeReport(ReportJson(stick, true, "USB-1"));
    held.firmware = QStringLiteral("HELD");
    model->store().apply(held, scheduler_.now());
    if (!c.event.isEmpty()) {
      events_->Feed(c.event);
    } else {
      model->store().refresh(scheduler_.now());
    }
    Settle();
    EXPECT_EQ(model->store().reports().at(QStringLiteral("sdb")).firmware == u"HELD", c.keepsHeld)
        << c.what;
  }
}

// At launch the main window's refresh, the monitor's first check and the
// disk watcher's start come together: one round of `list` and `info` (each
// `info` reads SMART of every disk), however the engine's answers fall
// between them. A refresh asked for during a round then runs once after it,
// however often it was asked.
TEST_F(AppModelDisksTest, OneRoundAtLaunch) {
  using testing_fakes::DiskJson;
  using testing_fakes::ListJson;
  using testing_fakes::ReportJson;
  using testing_fakes::ReportsJson;
  const QJsonObject sda = DiskJson("sda", "Internal", 1000, true);
  engine_.Answer({QStringLiteral("list"), QStringLiteral("--json")}, ListJson({sda}));
  engine_.AnswerAnyInfo(ReportsJson({ReportJson(sda, true)}));
  auto rounds = [&] {
    int n = 0;
    for (const QStringList& call : engine_.calls) n += call.first() == u"list";
    return n;
  };
  const struct {
    const char* what;
    std::chrono::milliseconds roundTakes;  // until the engine answers `info`
  } cases[] = {
      {"a quick round", std::chrono::milliseconds(200)},
      {"a round that outlasts the watcher's quiet second", std::chrono::milliseconds(2500)},
  };
  for (const auto& c : cases) {
    engine_.calls.clear();
    auto model = Make(engine_.Factory());
    model->store().refresh(scheduler_.now());  // the main window appears
    // The engine answers each run after the round's time; meanwhile the
    // monitor's first pass and the watcher's quiet second come due.
    for (int step = 0; step < 100; ++step) {
      scheduler_.Advance(c.roundTakes / 2);
      QCoreApplication::processEvents();
      engine_.RunOne();
    }
    EXPECT_EQ(rounds(), 1) << c.what;
    EXPECT_EQ(model->store().disks().size(), 1u) << c.what;

    // Asked for three times during a round: one more round after it.
    model->store().refresh(scheduler_.now());
    model->store().refresh(scheduler_.now());
    model->monitor().checkNow();
    model->store().refresh(scheduler_.now());
    engine_.RunAll();
    EXPECT_EQ(rounds(), 3) << c.what;
  }
}

// A stick plugged in while the store reads the disks (`info` takes a few
// seconds through the helper) is listed right after that refresh.
TEST_F(AppModelDisksTest, ADiskArrivingDuringARefreshIsListed) {
  using testing_fakes::DiskJson;
  using testing_fakes::ListJson;
  using testing_fakes::ReportJson;
  using testing_fakes::ReportsJson;
  using testing_fakes::UsbDisk;
  const QJsonObject sda = DiskJson("sda", "Internal", 1000, true);
  const QJsonObject sdc = UsbDisk("sdc", "Stick", 64);
  engine_.Answer({QStringLiteral("list"), QStringLiteral("--json")}, ListJson({sda}));
  engine_.AnswerAnyInfo(ReportsJson({ReportJson(sda, true)}));
  auto model = MakeWithEngine();
  ASSERT_EQ(model->store().disks().size(), 1u);

  model->store().refresh(scheduler_.now());  // the monitor's turn, say
  engine_.RunOne();                          // `list` answered, `info` runs
  engine_.Answer({QStringLiteral("list"), QStringLiteral("--json")}, ListJson({sda, sdc}));
  engine_.AnswerAnyInfo(ReportsJson({ReportJson(sda, true), ReportJson(sdc, false)}));
  events_->Feed(DiskUevent("add", "sdc"));
  scheduler_.Advance(std::chrono::seconds(1));
  QCoreApplication::processEvents();  // the watcher asks while `info` runs
  ASSERT_TRUE(model->store().loading());
  engine_.RunAll();
  ASSERT_EQ(model->store().disks().size(), 2u) << "no wait for the next background check";
  EXPECT_EQ(model->store().disks()[1].id, u"sdc");
}

}  // namespace
}  // namespace platterly::app
