/*
 * Pins down how HelperManager turns what systemctl answers into its state, and what it does with
 * the unit when it registers or checks versions. The tests build the manager over FakeSystemctl,
 * which answers from a table and logs each command, so they can check both the resulting state and
 * the order of the commands. The fake finishes a change before the call returns, which is why the
 * tests look at their done flags at once. The last test leaves the fakes out and asks the machine
 * it runs on.
 */
#include "core/helper_manager.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

namespace platterly::app {
namespace {

using State = HelperManager::State;

// Describes a run that did start: launchError keeps its default, which is what sets it apart from
// NotStarted().
ServiceRunOutput Out(const char* out, int status = 0, const char* err = "") {
  ServiceRunOutput o;
  o.status = status;
  o.standardOutput = QString::fromUtf8(out);
  o.standardError = QString::fromUtf8(err);
  return o;
}

// Sets nothing but launchError. Registering expects this very text back as the reason of the
// unavailable state.
ServiceRunOutput NotStarted() {
  ServiceRunOutput o;
  o.launchError = QStringLiteral("execve: No such file or directory");
  return o;
}

// Enabled alone is not enough: with "enabled" from is-enabled, the result is
// ServiceStatus::enabled only if is-active said "active". Systemd 252 prints no word for a missing
// unit, so that row carries its only text on standard error.
TEST(HelperServiceStatus, SystemctlAnswers) {
  struct Case {
    const char* what;
    ServiceRunOutput enabled;
    // Empty when is-active gave no answer; an enabled unit then counts as notRegistered, the same
    // as a stopped one.
    std::optional<ServiceRunOutput> active;
    ServiceStatus want;
  };
  const Case cases[] = {
      {"enabled and listening", Out("enabled\n"), Out("active\n"), ServiceStatus::enabled},
      {"enabled for this boot only", Out("enabled-runtime\n"), Out("active\n"), ServiceStatus::enabled},
      {"enabled but stopped", Out("enabled\n"), Out("inactive\n", 3), ServiceStatus::notRegistered},
      {"enabled but failed", Out("enabled\n"), Out("failed\n", 3), ServiceStatus::notRegistered},
      {"enabled, activity unknown", Out("enabled\n"), std::nullopt, ServiceStatus::notRegistered},
      {"disabled", Out("disabled\n", 1), std::nullopt, ServiceStatus::notRegistered},
      {"masked by the administrator", Out("masked\n", 1), std::nullopt, ServiceStatus::requiresApproval},
      {"masked for this boot", Out("masked-runtime\n", 1), std::nullopt, ServiceStatus::requiresApproval},
      {"not found (systemd 253 and later)", Out("not-found\n", 1), std::nullopt, ServiceStatus::notFound},
      {"no unit file (systemd 252)",
       Out("", 1, "Failed to get unit file state for io.platterly.Platterly.Helper.socket: No such file or directory\n"),
       std::nullopt, ServiceStatus::notFound},
      {"static", Out("static\n"), std::nullopt, ServiceStatus::other},
      {"linked", Out("linked\n"), std::nullopt, ServiceStatus::other},
      {"systemctl missing", NotStarted(), std::nullopt, ServiceStatus::other},
  };
  for (const Case& c : cases) EXPECT_EQ(ServiceStatusOf(c.enabled, c.active), c.want) << c.what;
}

// A stand-in for systemctl: answers from a table by the command word and
// records every call, on a machine that systemd runs.
class FakeSystemctl {
 public:
  // Keyed by the command word alone, such as "enable"; the unit name and options are not looked
  // at. A word without an entry behaves like a systemctl that could not be started.
  std::map<QString, ServiceRunOutput> answers;
  QStringList calls;

  // The call is logged before the lookup, so commands without an answer show up in calls too. The
  // list must not be empty, since its first element is the key.
  ServiceRunOutput Answer(const QStringList& args) {
    calls << args.join(u' ');
    auto it = answers.find(args.front());
    return it != answers.end() ? it->second : NotStarted();
  }
  // The functions hold a pointer to this fake, so it has to outlive the manager that uses them;
  // the tests declare it first for that reason.
  HelperManager::System System(HelperManager::VersionQuery version) {
    HelperManager::System s;
    s.change = [this](const QStringList& args, std::function<void(ServiceRunOutput)> done) {
      done(Answer(args));
    };
    s.query = [this](const QStringList& args) { return Answer(args); };
    s.systemdRuns = [] { return true; };
    s.probe = [] { return std::optional<QString>(); };
    s.version = std::move(version);
    return s;
  }
  // Exit status is 0 whatever the word, so tests using this rest on the words alone. A later call
  // replaces both answers, and the manager sees them at its next query.
  void SetStatus(const char* enabled, const char* active = "active\n") {
    answers[QStringLiteral("is-enabled")] = Out(enabled);
    answers[QStringLiteral("is-active")] = Out(active);
  }
};

// A version query answered from a list, in order; none when it runs out.
struct FakeVersions {
  std::vector<std::optional<QString>> answers;
  int asked = 0;
  HelperManager::VersionQuery Query() {
    return [this](std::function<void(std::optional<QString>)> done) {
      // Counts queries past the end of the list as well: with one answer, the second query gets
      // none and asked becomes 2.
      const auto i = static_cast<std::size_t>(asked++);
      done(i < answers.size() ? answers[i] : std::nullopt);
    };
  }
};

TEST(HelperManager, StateFromTheStatusAtInitAndOnRefresh) {
  ManualScheduler clock;
  FakeSystemctl systemctl;
  systemctl.SetStatus("enabled\n");
  HelperManager manager(clock, QString(), systemctl.System(FakeVersions{}.Query()));
  EXPECT_EQ(manager.state(), State::ready()) << "right after init";
  // The order matters as well as the content: is-active is asked after is-enabled.
  EXPECT_EQ(systemctl.calls, (QStringList{"is-enabled io.platterly.Platterly.Helper.socket",
                                          "is-active io.platterly.Platterly.Helper.socket"}));

  // Attached after construction, so the state found at init is not counted.
  QSignalSpy changes(&manager, &HelperManager::stateChanged);
  manager.refresh();
  EXPECT_EQ(changes.count(), 0) << "the same state notifies no observer";

  systemctl.SetStatus("masked\n");
  manager.refresh();
  EXPECT_EQ(manager.state(), State::needsApproval());
  systemctl.SetStatus("static\n");
  manager.refresh();
  EXPECT_EQ(manager.state(), State::unavailable(QStringLiteral("Unknown helper state.")));
  // Setting an equal state must stay silent: the count of 2 below is one for masked and one for
  // static.
  manager.setState(State::unavailable(QStringLiteral("Unknown helper state.")));
  EXPECT_EQ(changes.count(), 2);
  // The reason takes part in the comparison; otherwise the checks on unavailable states would
  // accept any text.
  EXPECT_NE(State::unavailable(QStringLiteral("a")), State::unavailable(QStringLiteral("b")));
}

TEST(HelperManager, Registering) {
  struct Case {
    const char* what;
    ServiceRunOutput enable;
    const char* statusAfter;  // is-enabled's answer after the attempt
    State want;
  };
  // A failed enable gives its reason only where the status read afterwards does not explain it:
  // masked wins over the error text. The reason is the last line of standard error, then the exit
  // status if nothing was printed (4 gives "systemctl exited with status 4."), or the launch error
  // if nothing ran.
  const Case cases[] = {
      {"registered", Out(""), "enabled\n", State::ready()},
      {"failed while approval is needed", Out("", 1, "Failed to enable unit: Unit file io.platterly.Platterly.Helper.socket is masked.\n"),
       "masked\n", State::needsApproval()},
      {"failed: the system's last line",
       Out("", 1, "==== AUTHENTICATING FOR org.freedesktop.systemd1.manage-unit-files ====\n"
                  "Failed to enable unit: Access denied\n"),
       "disabled\n", State::unavailable(QStringLiteral("Failed to enable unit: Access denied"))},
      {"failed without a word", Out("", 4), "disabled\n",
       State::unavailable(QStringLiteral("systemctl exited with status 4."))},
      {"systemctl missing", NotStarted(), "not-found\n",
       State::unavailable(QStringLiteral("execve: No such file or directory"))},
  };
  for (const Case& c : cases) {
    ManualScheduler clock;
    FakeSystemctl systemctl;
    systemctl.SetStatus("disabled\n");
    HelperManager manager(clock, QString(), systemctl.System(FakeVersions{}.Query()));
    EXPECT_EQ(manager.state(), State::notInstalled()) << c.what;
    systemctl.answers[QStringLiteral("enable")] = c.enable;
    // Set after the manager has read "disabled" but before registering, so that the status read
    // after the attempt finds the new word.
    systemctl.SetStatus(c.statusAfter);
    bool done = false;
    manager.registerHelper([&] { done = true; });
    EXPECT_TRUE(done) << c.what;
    EXPECT_EQ(manager.state(), c.want) << c.what << ": " << manager.state().reason().toStdString();
    EXPECT_TRUE(systemctl.calls.contains(u"enable --now io.platterly.Platterly.Helper.socket"))
        << c.what;
  }
}

TEST(HelperManager, VersionCheckReinstallsOnlyOnAnotherAnswer) {
  struct Case {
    const char* what;
    const char* status;
    // QString() is an answer that happens to be empty and causes a reinstall; std::nullopt is no
    // answer and changes nothing.
    std::optional<QString> answer;
    bool asked;
    bool reinstalled;
  };
  const Case cases[] = {
      {"the expected version", "enabled\n", QStringLiteral("9"), true, false},
      {"another version", "enabled\n", QStringLiteral("8"), true, true},
      {"an empty answer is another version", "enabled\n", QString(), true, true},
      {"no answer", "enabled\n", std::nullopt, true, false},
      {"not ready: not asked", "disabled\n", QStringLiteral("8"), false, false},
  };
  for (const Case& c : cases) {
    ManualScheduler clock;
    FakeSystemctl systemctl;
    systemctl.SetStatus(c.status);
    // The disable step fails on purpose: the enable must follow all the same.
    systemctl.answers[QStringLiteral("disable")] = Out("", 1, "Failed: ignored\n");
    systemctl.answers[QStringLiteral("enable")] = Out("");
    FakeVersions versions{{c.answer}};
    HelperManager manager(clock, QString(), systemctl.System(versions.Query()));
    // Drops the status queries made by the constructor, so the comparison below covers
    // checkVersion alone.
    systemctl.calls.clear();
    bool done = false;
    manager.checkVersion([&] { done = true; });
    EXPECT_TRUE(done) << c.what;
    EXPECT_EQ(versions.asked, c.asked ? 1 : 0) << c.what;
    // The full sequence: disable, enable, then the status read again. The fake keeps saying
    // "enabled" throughout, so the state ends as ready.
    const QStringList reinstall = {"disable --now io.platterly.Platterly.Helper.socket",
                                   "enable --now io.platterly.Platterly.Helper.socket",
                                   "is-enabled io.platterly.Platterly.Helper.socket",
                                   "is-active io.platterly.Platterly.Helper.socket"};
    EXPECT_EQ(systemctl.calls, c.reinstalled ? reinstall : QStringList()) << c.what;
    if (c.reinstalled) {
      EXPECT_EQ(manager.state(), State::ready()) << c.what;
    }
  }
}

TEST(HelperManager, WithoutSystemdTheHelperIsReadyWhenItAnswers) {
  ManualScheduler clock;
  FakeSystemctl systemctl;
  systemctl.SetStatus("masked\n");  // never asked
  std::optional<QString> answer = QStringLiteral("8");
  HelperManager::System system = systemctl.System(FakeVersions{}.Query());
  system.systemdRuns = [] { return false; };
  // Captures answer by reference, so the reset below changes what the next refresh finds.
  system.probe = [&] { return answer; };
  HelperManager manager(clock, QString(), system);
  EXPECT_EQ(manager.state(), State::ready()) << "any answer: the version check decides the rest";
  answer.reset();
  manager.refresh();
  EXPECT_EQ(manager.state(), State::notInstalled());
  EXPECT_TRUE(systemctl.calls.isEmpty());
}

TEST(HelperManager, TheDefaultVersionQueryGivesUpAfterFiveSeconds) {
  // Nothing listens where the manager looks unless the helper is installed;
  // either way the answer comes within the scheduler's five seconds.
  ManualScheduler clock;
  FakeSystemctl systemctl;
  systemctl.SetStatus("enabled\n");
  // An empty version function leaves the query to the manager's own default, while the status
  // still comes from the fake and makes the state ready.
  HelperManager::System system = systemctl.System({});
  HelperManager manager(clock, QString::fromLatin1(kHelperSocketPath), system);
  std::vector<std::optional<QString>> got;
  manager.runningVersion([&](std::optional<QString> v) { got.push_back(v); });
  // Moves the manual clock only, so the test does not wait five real seconds.
  clock.Advance(std::chrono::seconds(5));
  // Exactly one callback: an early answer must not be followed by a second one from the timeout.
  // The value is not checked, as it depends on the machine.
  EXPECT_EQ(got.size(), 1u);
}

TEST(HelperManager, AsksTheRealSystemctl) {
  // An installed unit could be enabled, stopped or masked, so no single state could be expected.
  if (QFileInfo::exists(QStringLiteral("/usr/lib/systemd/system/io.platterly.Platterly.Helper.socket")) ||
      QFileInfo::exists(QStringLiteral("/etc/systemd/system/io.platterly.Platterly.Helper.socket"))) {
    GTEST_SKIP() << "the helper is installed on this machine";
  }
  ManualScheduler clock;
  HelperManager manager(clock);
  bool done = false;
  manager.refresh([&] { done = true; });
  EXPECT_TRUE(done) << "the status is read at once";
  if (!QFileInfo(QStringLiteral("/run/systemd/system")).isDir()) {
    // Not run by systemd (a container): nothing answers at the socket.
    EXPECT_EQ(manager.state(), State::notInstalled()) << manager.state().reason().toStdString();
  } else if (QStandardPaths::findExecutable(QStringLiteral("systemctl")).isEmpty()) {
    // A systemctl that cannot be started gives ServiceStatus::other, as in the table at the top,
    // and that shows as the unknown state.
    EXPECT_EQ(manager.state(), State::unavailable(QStringLiteral("Unknown helper state.")))
        << "systemctl cannot be started";
  } else {
    // Here systemctl does run and finds no such unit, which counts as not installed.
    EXPECT_EQ(manager.state(), State::notInstalled()) << manager.state().reason().toStdString();
  }
}

}  // namespace
}  // namespace platterly::app
