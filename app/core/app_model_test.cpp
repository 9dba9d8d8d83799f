#include "core/app_model.h"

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

class AppModelTest : public ::testing::Test {
 protected:
  AppModelTest()
      : settings_(dir_.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat),
        defaults_(settings_) {}

  std::unique_ptr<AppModel> Make() {
    AppModel::Environment env;
    env.scheduler = &scheduler_;
    env.desktop = &desktop_;
    env.engine = [] {
      return std::expected<DiskStore::EngineRun, PlatterlyEngine::Failure>(
          std::unexpected(PlatterlyEngine::Failure::notFound()));
    };
    env.historyDirectory = dir_.filePath(QStringLiteral("History"));
    env.serviceRunner = [this](const QStringList& args, std::function<void(ServiceRunOutput)> done) {
      serviceCalls_ << args.join(u' ');
      done(ServiceRunOutput{});
    };
    env.versionQuery = [](std::function<void(std::optional<QString>)> done) { done(std::nullopt); };
    return std::make_unique<AppModel>(defaults_, std::move(env));
  }

  QTemporaryDir dir_;
  QSettings settings_;
  UserDefaults defaults_;
  ManualScheduler scheduler_;
  FakeDesktop desktop_;
  QStringList serviceCalls_;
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

TEST(LoginLaunch, OnlyTheAutostartArgumentCounts) {
  EXPECT_TRUE(detectLoginLaunch({QStringLiteral("platterly-app"), QStringLiteral("--login-item")}));
  EXPECT_FALSE(detectLoginLaunch({QStringLiteral("platterly-app")}));
  EXPECT_FALSE(detectLoginLaunch({QStringLiteral("--login-item")})) << "the program name is not an argument";
}

}  // namespace
}  // namespace platterly::app
