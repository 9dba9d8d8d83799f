/*
 * Runs the installer's whole dialogue inside a temporary directory tree, then compares the alerts
 * shown, the questions asked and the link left on disk with what is expected. The fixture stands
 * in for the user by answering questions at once, and for pkexec with a shell script that logs its
 * arguments. Alerts and the log pile up over several runs in one test, so a test clears them
 * before a step that counts them. The last two tests check the updater, once with no framework and
 * once with a fake one whose state the test changes by hand.
 */
#include "core/cli_installer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

#include "core/test_requirements.h"
#include "core/updater.h"

namespace platterly::app {
namespace {

using Alert = CommandLineToolInstaller::Alert;
using Style = Alert::Style;

// Opening for writing truncates, so a second call on the same path replaces the old text;
// FakePkexec relies on this to change its script between runs. The execute bits matter because the
// fake pkexec is really started and an engine has to be an executable file. A failed open ends
// only this helper, not the test that called it.
void WriteExecutable(const QString& path, const QByteArray& text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
  f.close();
  f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                   QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

// An app folder with its engine, a folder for the link, a fake pkexec and
// the dialogue as the user would see it.
class Installer : public ::testing::Test {
 protected:
  // Only the app's folder and its engine are made here. The link's folder is left missing, so a
  // test starts on the administrator route unless it creates bin_ first.
  Installer() {
    app_dir_ = root_.filePath(QStringLiteral("opt/it's Platterly"));  // a quote in the path
    QDir().mkpath(app_dir_);
    WriteExecutable(app_dir_ + QStringLiteral("/platterly"), "#!/bin/sh\necho engine\n");
    bin_ = root_.filePath(QStringLiteral("usr/local/bin"));
    link_ = bin_ + QStringLiteral("/platterly");
    log_ = root_.filePath(QStringLiteral("pkexec.log"));
  }

  // A pkexec that logs its arguments, then does what script says ("$@" runs
  // the command as the test's own user).
  QString FakePkexec(const char* script) {
    // The script adds one log line per call, with a bar after each argument: the arguments a and b
    // give "a|b|". The log is written before the given script runs, so a call is recorded even
    // when that script exits with an error. The log's path stands between single quotes in the
    // script, so it must not contain one itself; the quoted app folder is therefore kept out of
    // it.
    const QString path = root_.filePath(QStringLiteral("pkexec"));
    WriteExecutable(path, QByteArray("#!/bin/sh\nprintf '%s|' \"$@\" >> '") + log_.toUtf8() +
                              "'\necho >> '" + log_.toUtf8() + "'\n" + script + "\n");
    return path;
  }
  // A log that does not exist means pkexec was never started, and gives an empty list.
  QStringList PkexecCalls() {
    QFile f(log_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }

  // Runs the dialogue to its end; answer is the reply to a question.
  void Run(bool answer = true, const QString& pkexec = QStringLiteral("/nonexistent/pkexec"),
           QString app_dir = {}) {
    CommandLineToolInstaller::Dialogs dialogs{
        .show = [this](const Alert& a) { shown_.push_back(a); },
        .confirmReplace =
            [this, answer](const Alert& q, std::function<void(bool)> reply) {
              asked_.push_back(q);
              // The answer comes from inside the question's own callback, so the installer has to
              // cope with a reply that arrives before confirmReplace returns.
              reply(answer);
            },
    };
    // The empty runner selects the default one, so the fake pkexec is started as a real process.
    // installedEngines is set to an empty list rather than left unset, because unset would look
    // under the build's install prefix and an engine installed on the test machine could become
    // the target.
    CommandLineToolInstaller installer(
        dialogs,
        {.appDir = app_dir.isEmpty() ? app_dir_ : app_dir,
         .linkPath = link_,
         .pkexec = pkexec,
         .runner = {},
         .installedEngines = QStringList{}},
        LinuxPlatformTexts);
    bool done = false;
    installer.installCommandLineTool([&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
  }
  // The installer resolves symbolic links in its target, so the expected path is resolved too;
  // otherwise a temporary directory reached through a link would not match. The result is empty
  // once the engine file is gone.
  QString Engine() const { return QFileInfo(app_dir_ + QStringLiteral("/platterly")).canonicalFilePath(); }
  LinkState State() const { return CommandLineToolInstaller::linkState(link_, Engine()); }

  QTemporaryDir root_;
  QString app_dir_, bin_, link_, log_;
  std::vector<Alert> shown_;
  std::vector<Alert> asked_;
};

const Alert kLinked{Style::informational, "The command line tool is installed",
                    "Run `platterly` in a terminal – for SMART data and read tests: `sudo platterly`. "
                    "It is updated together with Platterly."};

// The state is worked out from the link's text, so several destinations here need not exist. The
// relative link starts in usr/local/bin, climbs three folders to the root of the tree and goes
// down to "opt/it's Platterly/platterly" once "." is dropped. Likewise
// "/opt/Other.app/../Other/platterly" becomes "/opt/Other/platterly".
TEST_F(Installer, LinkStates) {
  QDir().mkpath(bin_);
  const QString engine = Engine();
  struct Case {
    const char* what;
    std::function<void()> make;
    LinkState want;
  };
  const Case cases[] = {
      {"nothing there", [] {}, {LinkState::Case::missing, {}}},
      {"an absolute link to the engine", [&] { QFile::link(engine, link_); }, {LinkState::Case::ours, {}}},
      {"a relative link with \"..\" to the engine",
       [&] { ::symlink(("../../../opt/it's Platterly/./platterly"), link_.toUtf8().constData()); },
       {LinkState::Case::ours, {}}},
      {"a link to another engine", [&] { ::symlink("/opt/Other.app/../Other/platterly", link_.toUtf8().constData()); },
       {LinkState::Case::otherLink, "/opt/Other/platterly"}},
      {"a dangling link", [&] { ::symlink("gone/platterly", link_.toUtf8().constData()); },
       {LinkState::Case::otherLink, bin_ + "/gone/platterly"}},
      {"a plain file", [&] { WriteExecutable(link_, "#!/bin/sh\n"); }, {LinkState::Case::plainFile, {}}},
  };
  for (const Case& c : cases) {
    // Removing a symbolic link removes the link and not the engine it leads to, so the cases can
    // follow one another on the same path.
    QFile::remove(link_);
    c.make();
    EXPECT_EQ(State(), c.want) << c.what << " " << State().destination.toStdString();
  }
}

TEST_F(Installer, DirectRouteWhenTheFolderIsWritable) {
  APPCORE_REQUIRE_ROOT();  // a writable folder outside the home, as root has
  QDir().mkpath(bin_);
  // The default pkexec path does not exist, so a run that left the direct route would show an
  // error here instead of the success alert.
  Run();
  EXPECT_EQ(shown_, std::vector<Alert>{kLinked});
  EXPECT_EQ(State().kind, LinkState::Case::ours);
  EXPECT_TRUE(asked_.empty());

  // Installed already: said so, nothing written.
  shown_.clear();
  const QFileInfo before(link_);
  Run();
  EXPECT_EQ(shown_, (std::vector<Alert>{{Style::informational, "The command line tool is installed",
                                         "`platterly` in a terminal runs the engine of this app "
                                         "and is updated together with it."}}));

  // A separate copy: replaced only after "Replace".
  QFile::remove(link_);
  WriteExecutable(link_, "#!/bin/sh\necho old copy\n");
  shown_.clear();
  Run(false);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], (Alert{Style::warning, "Replace the installed platterly?",
                              link_ + " is a separate copy of platterly. It will be replaced by a "
                                      "link to the one in this app, which is updated together "
                                      "with Platterly."}));
  EXPECT_TRUE(shown_.empty());
  EXPECT_EQ(State().kind, LinkState::Case::plainFile) << "Cancel writes nothing";
  Run(true);
  EXPECT_EQ(State().kind, LinkState::Case::ours);

  // Another engine's link: the question names where it points.
  QFile::remove(link_);
  QFile::link(QStringLiteral("/opt/Other/platterly"), link_);
  asked_.clear();
  shown_.clear();
  Run(true);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].message, u"Replace the existing link?");
  EXPECT_EQ(asked_[0].informativeText, link_ + " points to /opt/Other/platterly.");
  EXPECT_EQ(shown_, std::vector<Alert>{kLinked});
  EXPECT_EQ(State().kind, LinkState::Case::ours);

  // A folder in the way is not removed: the link fails and says why.
  QFile::remove(link_);
  // The inner folder keeps the one in the way from being empty, so even a removal that takes empty
  // folders would fail. Creating the link then meets an existing name, which is where the system's
  // "File exists" in the alert comes from.
  QDir().mkpath(link_ + QStringLiteral("/keep"));
  shown_.clear();
  Run(true);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].message, u"The command line tool could not be installed");
  EXPECT_EQ(shown_[0].informativeText, "The link " + link_ + " could not be created: File exists.");
  EXPECT_TRUE(QDir(link_ + QStringLiteral("/keep")).exists());
}

// The folder is missing, so it is not writable: pkexec makes it and the link,
// each from an argument list, also with a quote in the app's path.
TEST_F(Installer, AdministratorRouteThroughPkexec) {
  struct Case {
    const char* what;
    const char* script;
    std::vector<Alert> want_shown;
    int want_calls;
    bool want_link;
  };
  // The cases separate the ways pkexec can end. Exit 126 is a dismissed dialog and stays silent,
  // other failures show standard error or a general sentence when that is empty, and exit 0 is not
  // believed until the link itself has been checked.
  const Case cases[] = {
      {"authorized: the folder and the link", "exec \"$@\"", {kLinked}, 1, true},
      {"the password dialog dismissed: nothing shown", "exit 126", {}, 1, false},
      {"not authorized: pkexec's reason",
       "echo 'Error executing command as another user: Not authorized' >&2; exit 127",
       {{Style::critical, "The command line tool could not be installed",
         "Error executing command as another user: Not authorized"}},
       1, false},
      {"a failure without a word", "exit 1",
       {{Style::critical, "The command line tool could not be installed",
         "The link could not be created."}},
       1, false},
      {"ran, but no link came of it", "exit 0",
       {{Style::critical, "The command line tool could not be installed",
         "LINK was not created."}},
       1, false},
  };
  for (const Case& c : cases) {
    // The first case really creates the folder and the link. Without this removal the later cases
    // would find a finished link and never reach pkexec.
    QDir(root_.filePath(QStringLiteral("usr"))).removeRecursively();
    QFile::remove(log_);
    shown_.clear();
    Run(true, FakePkexec(c.script));
    std::vector<Alert> want = c.want_shown;
    // The table cannot hold the temporary path, so LINK marks its place. The replacement is
    // case-sensitive and leaves the word "link" in the other sentences alone.
    for (Alert& a : want) a.informativeText.replace(QStringLiteral("LINK"), link_);
    EXPECT_EQ(shown_, want) << c.what;
    const QStringList calls = PkexecCalls();
    // One administrator command, so one password: the folder and the link
    // together, the paths passed as arguments to a fixed script.
    ASSERT_EQ(calls.size(), c.want_calls) << c.what;
    // In the logged command the word sh after the script becomes $0, so the folder is $1, the
    // engine $2 and the link $3. The quote in the engine's path arrives unchanged because the
    // shell receives it as an argument and does not parse it.
    EXPECT_EQ(calls[0], "/bin/sh|-c|/bin/mkdir -p -- \"$1\" && exec /bin/ln -sfn -- \"$2\" \"$3\"|sh|" +
                            bin_ + "|" + Engine() + "|" + link_ + "|")
        << c.what;
    EXPECT_EQ(State().kind == LinkState::Case::ours, c.want_link) << c.what;
  }
}

// Where the helper's install put the engine (root's, checked by the
// helper, linked as PREFIX/bin/platterly), the terminal command is that one,
// not the copy beside the app; a link that already leads there is ours.
TEST_F(Installer, PointsAtTheInstalledEngine) {
  // The engine lies in usr/local/lib, next to the link's folder usr/local/bin, so the relative
  // link used further down leads to it.
  const QString installed = root_.filePath(QStringLiteral("usr/local/lib/platterly/platterly"));
  QDir().mkpath(QFileInfo(installed).path());
  WriteExecutable(installed, "#!/bin/sh\necho installed engine\n");
  // Run passes an empty list of installed engines, so this test needs its own version that names
  // one. The app's own engine still exists, which shows that the installed one is preferred.
  auto run = [&] {
    CommandLineToolInstaller::Dialogs dialogs{
        .show = [this](const Alert& a) { shown_.push_back(a); },
        .confirmReplace = [this](const Alert& q, std::function<void(bool)> reply) {
          asked_.push_back(q);
          reply(true);
        },
    };
    CommandLineToolInstaller installer(dialogs,
                                       {.appDir = app_dir_,
                                        .linkPath = link_,
                                        .pkexec = QStringLiteral("/nonexistent/pkexec"),
                                        .runner = {},
                                        .installedEngines = QStringList{installed}},
                                       LinuxPlatformTexts);
    EXPECT_EQ(installer.target(), QFileInfo(installed).canonicalFilePath());
    bool done = false;
    installer.installCommandLineTool([&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
  };
  QDir().mkpath(bin_);
  run();
  EXPECT_EQ(QFileInfo(link_).canonicalFilePath(), QFileInfo(installed).canonicalFilePath());
  EXPECT_EQ(shown_, std::vector<Alert>{kLinked});

  // As the install links it: relative, PREFIX/bin/platterly → ../lib/….
  QFile::remove(link_);
  // Read from usr/local/bin, this text leads to usr/local/lib/platterly/platterly, the target
  // itself, so the link counts as ours and no question is asked.
  ASSERT_TRUE(QFile::link(QStringLiteral("../lib/platterly/platterly"), link_));
  shown_.clear();
  run();
  EXPECT_TRUE(asked_.empty()) << "nothing to replace";
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].message, u"The command line tool is installed");
}

// The fake pkexec would carry out the command, so a refusal that came too late would leave a
// folder and a log behind. The first two app folders hold no engine, yet the removable volume is
// what gets reported, so that check has to come before the search for the engine.
TEST_F(Installer, RefusesBeforeWritingAnything) {
  Run(true, FakePkexec("exec \"$@\""), QStringLiteral("/media/ann/STICK/Platterly"));
  EXPECT_EQ(shown_, (std::vector<Alert>{{Style::informational, "Platterly runs from a removable volume",
                                         "Install Platterly on this computer first, open it from "
                                         "there and try again."}}));
  shown_.clear();
  Run(true, FakePkexec("exec \"$@\""), QStringLiteral("/tmp/.mount_PlatteXyZ/usr/bin"));
  EXPECT_EQ(shown_[0].message, u"Platterly runs from a removable volume") << "an AppImage";

  shown_.clear();
  QFile::remove(app_dir_ + QStringLiteral("/platterly"));
  Run(true, FakePkexec("exec \"$@\""));
  EXPECT_EQ(shown_, (std::vector<Alert>{{Style::critical, "The command line tool is missing",
                                         "This copy of Platterly has no engine at " + app_dir_ +
                                             "/platterly."}}));
  // The log is not cleared between the three runs, so an empty one covers them all.
  EXPECT_TRUE(PkexecCalls().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(bin_));
}

// --- Software updates ---------------------------------------------------------------

class FakeFramework : public UpdateFramework {
 public:
  bool can = true;
  bool checks = true;
  bool downloads = false;
  int checked = 0;
  std::function<void()> changed;
  bool canCheckForUpdates() const override { return can; }
  // The callback is only stored, not called, so the updater has to read the first value itself
  // while it is constructed. Later changes to can stay unnoticed until a test calls changed.
  void observeCanCheck(std::function<void()> f) override { changed = std::move(f); }
  bool automaticallyChecksForUpdates() const override { return checks; }
  void setAutomaticallyChecksForUpdates(bool on) override { checks = on; }
  bool automaticallyDownloadsUpdates() const override { return downloads; }
  void setAutomaticallyDownloadsUpdates(bool on) override { downloads = on; }
  void checkForUpdates() override { ++checked; }
};

TEST(Updater, WithoutAFrameworkTheCheckShowsWhy) {
  Updater updater;
  EXPECT_FALSE(updater.available());
  EXPECT_FALSE(updater.canCheck());
  EXPECT_TRUE(updater.checkCommandEnabled()) << "the command shows the notice instead of failing";
  // With no framework to hold the setting, switching it on has no effect and both switches keep
  // reading false.
  updater.setAutomaticallyChecksForUpdates(true);
  EXPECT_FALSE(updater.automaticallyChecksForUpdates());
  EXPECT_FALSE(updater.automaticallyDownloadsUpdates());
  std::vector<std::pair<QString, QString>> notices;
  QObject::connect(&updater, &Updater::unavailable,
                   [&](const QString& t, const QString& x) { notices.emplace_back(t, x); });
  updater.checkForUpdates();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].first, u"Platterly is updated by the package manager");
  EXPECT_EQ(notices[0].second,
            u"On Linux the app does not update itself: new versions of Platterly come with the "
            u"system's updates (apt), or from wherever you installed it.");
}

TEST(Updater, FollowsTheFramework) {
  FakeFramework framework;
  Updater updater(&framework, MacOSPlatformTexts);
  EXPECT_TRUE(updater.canCheck()) << "the first report arrives during construction";
  EXPECT_TRUE(updater.checkCommandEnabled());
  int can_changes = 0;
  QObject::connect(&updater, &Updater::canCheckChanged, [&] { ++can_changes; });

  framework.can = false;
  framework.changed();
  EXPECT_FALSE(updater.canCheck());
  EXPECT_FALSE(updater.checkCommandEnabled());
  // This second report carries the same value, false, so the signal count must stay at one.
  framework.changed();
  EXPECT_EQ(can_changes, 1) << "only real changes";

  // A report from another thread is applied on the updater's thread.
  framework.can = true;
  // The thread has ended before the next check, yet the updater still reads false: the report
  // waits in the event queue of the updater's thread. It is applied only when qWaitFor processes
  // events.
  std::thread([&] { framework.changed(); }).join();
  EXPECT_FALSE(updater.canCheck());
  ASSERT_TRUE(QTest::qWaitFor([&] { return updater.canCheck(); }, 5000));

  int switch_changes = 0;
  QObject::connect(&updater, &Updater::automaticallyChecksForUpdatesChanged, [&] { ++switch_changes; });
  updater.setAutomaticallyChecksForUpdates(false);
  EXPECT_FALSE(framework.checks);
  EXPECT_EQ(switch_changes, 1);
  updater.setAutomaticallyDownloadsUpdates(true);
  EXPECT_TRUE(updater.automaticallyDownloadsUpdates());
  updater.checkForUpdates();
  EXPECT_EQ(framework.checked, 1);
}

}  // namespace
}  // namespace platterly::app
