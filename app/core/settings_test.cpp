// The app's settings on Linux: user defaults with their change signal, and
// the login item as an XDG autostart entry.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/file_system_test_support.h"
#include "core/login_item.h"
#include "core/monitor.h"
#include "core/test_requirements.h"
#include "core/user_defaults.h"

namespace platterly::app {
namespace {

std::vector<QString> Keys(const QSignalSpy& spy) {
  std::vector<QString> out;
  for (const auto& args : spy) out.push_back(args.at(0).toString());
  return out;
}

TEST(UserDefaults, ChangeSignalPerKey) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("settings.ini"));
  QSettings settings(file, QSettings::IniFormat);
  UserDefaults defaults(settings);
  QSignalSpy changed(&defaults, &UserDefaults::valueChanged);
  registerDefaults(defaults);
  EXPECT_EQ(changed.count(), 4) << "each registered default is a new value";
  changed.clear();

  int monitoring_seen = 0;
  QObject context;
  defaults.observe(QStringLiteral("monitoring"), &context, [&] { ++monitoring_seen; });

  defaults.setValue(QStringLiteral("monitoring"), true);  // equal to the default
  defaults.setValue(QStringLiteral("monitorInterval"), 3600.0);
  defaults.setValue(QStringLiteral("monitorInterval"), 3600.0);
  defaults.setValue(QStringLiteral("monitoring"), false);
  defaults.remove(QStringLiteral("monitoring"));  // back to the default: true
  defaults.remove(QStringLiteral("notifications"));  // was not set: still the default
  defaults.registerDefaults({{QStringLiteral("monitorInterval"), 900.0}});  // the user's wins
  EXPECT_EQ(Keys(changed),
            (std::vector<QString>{"monitorInterval", "monitoring", "monitoring"}));
  EXPECT_EQ(monitoring_seen, 2);
  EXPECT_TRUE(defaults.boolValue(QStringLiteral("monitoring")));
  EXPECT_EQ(defaults.value(QStringLiteral("monitorInterval")).toDouble(), 3600.0);

  // Read back from the file, every value is text; setting the same value
  // again is no change.
  settings.sync();
  QSettings reread(file, QSettings::IniFormat);
  UserDefaults again(reread);
  registerDefaults(again);
  QSignalSpy changed_again(&again, &UserDefaults::valueChanged);
  again.setValue(QStringLiteral("monitorInterval"), 3600.0);
  again.setValue(QStringLiteral("monitoring"), true);
  EXPECT_EQ(changed_again.count(), 0);

  int after_context = 0;
  {
    QObject gone;
    defaults.observe(QStringLiteral("menuBarMode"), &gone, [&] { ++after_context; });
  }
  defaults.setValue(QStringLiteral("menuBarMode"), true);
  EXPECT_EQ(after_context, 0) << "an observer ends with its context";
}

QString Read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void Write(const QString& path, const char* text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

// What QSettings reads from the file's bytes now: read from a copy of a
// new name, as QSettings answers for a name it has read before from what it
// read then.
QVariantMap ReadIni(const QString& path) {
  static int copies = 0;
  QTemporaryDir dir;
  const QString copy = dir.filePath(QStringLiteral("copy-%1.ini").arg(++copies));
  if (!QFile::copy(path, copy)) return {};
  QSettings settings(copy, QSettings::IniFormat);
  QVariantMap out;
  for (const QString& key : settings.allKeys()) out.insert(key, settings.value(key));
  return out;
}

QByteArray Bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}

// A settings file of an earlier version, with what QSettings and a person
// editing it put there.
constexpr char kUsersFile[] =
    "[General]\n"
    "menuBarMode=true\n"
    "monitorInterval=3600\n"
    "monitoring = false\n"
    "notifications=false\n"
    "showsAllAttributes=false\n"
    "; written by hand\n"
    "name=\"Ann's \\\"disk\\\", the old one\"\n"
    "list=a, b, c\n"
    "blob=@ByteArray(\\0\\x1\\xff)\n"
    "\n"
    "[window]\n"
    "geometry=@ByteArray(AdnQywADAAA)\n";

// The messages the settings log while they live.
class SettingsLog {
 public:
  SettingsLog() : previous_(qInstallMessageHandler(&SettingsLog::Take)) { current_ = this; }
  ~SettingsLog() {
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  QStringList lines;

 private:
  static void Take(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (current_ && QLatin1String(context.category) == QLatin1String("platterly.settings")) {
      current_->lines << text;
    }
  }
  static inline SettingsLog* current_ = nullptr;
  QtMessageHandler previous_;
};

// An existing file reads as QSettings reads it; a change writes that key
// and keeps every other, also what another instance changed meanwhile.
TEST(UserDefaults, AnExistingFileReadsAsBeforeAndKeepsItsOtherKeys) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("Norvale/Platterly.conf"));
  QDir().mkpath(dir.filePath(QStringLiteral("Norvale")));
  Write(file, kUsersFile);
  const QVariantMap before = ReadIni(file);
  ASSERT_EQ(before.size(), 9);

  QSettings settings(file, QSettings::IniFormat);
  UserDefaults one(settings);
  registerDefaults(one);
  for (auto it = before.begin(); it != before.end(); ++it) {
    EXPECT_EQ(one.value(it.key()), it.value()) << it.key().toStdString();
  }
  EXPECT_FALSE(one.boolValue(QStringLiteral("monitoring")));
  EXPECT_TRUE(one.boolValue(QStringLiteral("menuBarMode")));
  EXPECT_EQ(one.value(QStringLiteral("monitorInterval")).toDouble(), 3600.0);

  // A second instance of the app on the same file.
  QSettings settings_two(file, QSettings::IniFormat);
  UserDefaults two(settings_two);
  one.setValue(QStringLiteral("monitorInterval"), 14400.0);
  two.setValue(QStringLiteral("notifications"), true);
  two.remove(QStringLiteral("list"));
  settings.sync();  // as the event loop does after a change
  settings_two.sync();
  QVariantMap want = before;
  want.insert(QStringLiteral("monitorInterval"), QStringLiteral("14400"));
  want.insert(QStringLiteral("notifications"), QStringLiteral("true"));
  want.remove(QStringLiteral("list"));
  EXPECT_EQ(ReadIni(file), want);
  EXPECT_EQ(QDir(dir.filePath(QStringLiteral("Norvale"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("Platterly.conf")})
      << "no lock or temporary file left";
}

// A change on a full disk: the file stays byte for byte whatever room is
// left (none; a page, which the lock file takes; two pages, a part of the
// text), the new value is in effect for this run, the failure is logged
// once, and the change is written with the next change, or at exit, once
// there is room.
TEST(UserDefaults, AChangeOnAFullDiskKeepsTheFileAndIsWrittenWhenThereIsRoom) {
  APPCORE_REQUIRE_ROOT();
  struct Case {
    qint64 room;
    bool written_at_exit;
  };
  const Case cases[] = {{0, false}, {4096, false}, {8192, false}, {4096, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.room << " bytes free, written "
                                    << (c.written_at_exit ? "at exit" : "with the next change"));
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("config/Norvale"));
    testing_fs::FullFileSystem full(folder);
    ASSERT_EQ(full.error(), QString());
    const QString file = QDir(folder).filePath(QStringLiteral("Platterly.conf"));
    // Longer than two pages, so that a cut one shows.
    QByteArray text = kUsersFile;
    text += "[history]\n";
    for (int i = 0; i < 400; ++i) text += "drive" + QByteArray::number(i) + "=seen in the dock\n";
    Write(file, text.constData());
    const QVariantMap before = ReadIni(file);
    ASSERT_TRUE(full.Fill());
    ASSERT_TRUE(full.MakeRoom(c.room));
    const QStringList listed{QStringLiteral(".filler"), QStringLiteral("Platterly.conf")};

    QSettings settings(file, QSettings::IniFormat);
    auto defaults = std::make_unique<UserDefaults>(settings);
    registerDefaults(*defaults);
    QSignalSpy changed(defaults.get(), &UserDefaults::valueChanged);
    {
      SettingsLog log;
      defaults->setValue(QStringLiteral("monitorInterval"), 14400.0);
      defaults->setValue(QStringLiteral("monitoring"), true);
      settings.sync();  // as the event loop does after a change
      EXPECT_EQ(Bytes(file), text) << "byte for byte";
      EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), listed)
          << "no lock, cut or temporary file";
      EXPECT_EQ(log.lines, QStringList{QStringLiteral("settings ") + file +
                                       QStringLiteral(" not written: no space left on device – the change is "
                                                      "kept for the next write")});
    }
    EXPECT_EQ(Keys(changed), (std::vector<QString>{"monitorInterval", "monitoring"}));
    EXPECT_EQ(defaults->value(QStringLiteral("monitorInterval")).toDouble(), 14400.0);
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("monitoring")));

    full.MakeRoom();
    QVariantMap want = before;
    want.insert(QStringLiteral("monitorInterval"), QStringLiteral("14400"));
    want.insert(QStringLiteral("monitoring"), QStringLiteral("true"));
    {
      SettingsLog log;
      if (c.written_at_exit) {
        defaults.reset();
      } else {
        defaults->setValue(QStringLiteral("notifications"), true);
        settings.sync();
        want.insert(QStringLiteral("notifications"), QStringLiteral("true"));
      }
      EXPECT_EQ(log.lines, QStringList{QStringLiteral("settings ") + file + QStringLiteral(" written again")});
    }
    EXPECT_EQ(ReadIni(file), want);
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              QStringList{QStringLiteral("Platterly.conf")});
  }
}

// The system's temporary folder full (TMPDIR a filled tmpfs) while the
// settings' own disk has room: a change is written at once, also to a file
// that is not there yet, kept when the object ends, and nothing is left in
// either folder.
TEST(UserDefaults, AFullTemporaryFolderCostsNoChange) {
  APPCORE_REQUIRE_ROOT();
  QTemporaryDir dir;
  const QString tmp = dir.filePath(QStringLiteral("tmp"));
  testing_fs::FullFileSystem full(tmp);
  ASSERT_EQ(full.error(), QString());
  ASSERT_TRUE(full.Fill());
  const QString folder = dir.filePath(QStringLiteral("config/Norvale"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString file = QDir(folder).filePath(QStringLiteral("Platterly.conf"));
  const QString new_file = QDir(folder).filePath(QStringLiteral("New.conf"));
  Write(file, kUsersFile);
  const QVariantMap before = ReadIni(file);
  auto all = [](const QString& path) {
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  };

  const QByteArray tmpdir_was = qgetenv("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(tmp));
  QStringList logged;
  QStringList after_change;
  {
    SettingsLog log;
    QSettings settings(file, QSettings::IniFormat);
    QSettings fresh(new_file, QSettings::IniFormat);
    UserDefaults defaults(settings);
    UserDefaults new_defaults(fresh);
    EXPECT_EQ(defaults.value(QStringLiteral("name")), before.value(QStringLiteral("name")));
    defaults.setValue(QStringLiteral("monitorInterval"), 14400.0);
    defaults.remove(QStringLiteral("list"));
    new_defaults.setValue(QStringLiteral("monitoring"), false);
    after_change = all(folder);
    logged = log.lines;
  }
  qputenv("TMPDIR", tmpdir_was);
  if (tmpdir_was.isNull()) qunsetenv("TMPDIR");

  EXPECT_EQ(logged.join(u'\n').toStdString(), "") << "nothing failed";
  EXPECT_EQ(after_change.join(u' ').toStdString(), "New.conf Platterly.conf") << "written at once, nothing kept beside";
  EXPECT_EQ(all(folder).join(u' ').toStdString(), "New.conf Platterly.conf");
  EXPECT_EQ(all(tmp).join(u' ').toStdString(), ".filler") << "nothing put into the temporary folder";
  QVariantMap want = before;
  want.insert(QStringLiteral("monitorInterval"), QStringLiteral("14400"));
  want.remove(QStringLiteral("list"));
  EXPECT_EQ(ReadIni(file), want);
  EXPECT_EQ(ReadIni(new_file), (QVariantMap{{QStringLiteral("monitoring"), QStringLiteral("false")}}));
}

TEST(LoginItem, WritesReadsBackAndRemovesTheAutostartEntry) {
  QTemporaryDir home;
  const QString dir = home.filePath(QStringLiteral("config/autostart"));  // not there yet
  LoginItem item(dir, QStringLiteral("/usr/lib/platterly/platterly-app"));
  EXPECT_EQ(item.path(), dir + QStringLiteral("/io.platterly.Platterly.desktop"));
  EXPECT_FALSE(item.enabled());

  ASSERT_TRUE(item.setEnabled(true).has_value());
  EXPECT_TRUE(item.enabled());
  EXPECT_EQ(Read(item.path()),
            u"[Desktop Entry]\n"
            u"Type=Application\n"
            u"Name=Platterly\n"
            u"Comment=Checks the health of your disks in the background\n"
            u"Exec=\"/usr/lib/platterly/platterly-app\" --login-item\n"
            u"Icon=drive-harddisk\n"
            u"Terminal=false\n"
            u"X-GNOME-Autostart-enabled=true\n");

  ASSERT_TRUE(item.setEnabled(false).has_value());
  EXPECT_FALSE(QFile::exists(item.path()));
  EXPECT_FALSE(item.enabled());
  EXPECT_TRUE(item.setEnabled(false).has_value()) << "removing what is not there";

  // The state is what the file says, whoever wrote it.
  struct Case {
    const char* what;
    const char* text;
    bool enabled;
  };
  const Case cases[] = {
      {"hidden by the user's desktop", "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n", false},
      {"switched off in GNOME", "[Desktop Entry]\nType=Application\nExec=x\nX-GNOME-Autostart-enabled=false\n", false},
      {"no Exec line", "[Desktop Entry]\nType=Application\nName=P\n", false},
      {"a link, not an application", "[Desktop Entry]\nType=Link\nExec=x\n", false},
      {"another group's Hidden does not count",
       "# made by hand\n[Desktop Entry]\nType = Application\nExec=x\n[Desktop Action a]\nHidden=true\n", true},
      {"not a desktop entry at all", "Exec=x\nType=Application\n", false},
  };
  QDir().mkpath(dir);
  for (const Case& c : cases) {
    Write(item.path(), c.text);
    EXPECT_EQ(item.enabled(), c.enabled) << c.what;
  }

  // A folder in the way: the sentence says why.
  QTemporaryDir other;
  const QString blocked = other.filePath(QStringLiteral("autostart"));
  Write(blocked, "a file where the folder should be");
  auto failed = LoginItem(blocked, QStringLiteral("/usr/bin/platterly-app")).setEnabled(true);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().startsWith(u"The login item could not be saved: ")) << failed.error().toStdString();
}

// Switched on where the autostart folder is full: the switch says why, and
// an entry there (switched off by the user) stays byte for byte, with
// nothing beside it.
TEST(LoginItem, ASaveThatFailsSaysWhyAndLeavesTheEntry) {
  APPCORE_REQUIRE_ROOT();
  QTemporaryDir home;
  const QString dir = home.filePath(QStringLiteral("config/autostart"));
  testing_fs::FullFileSystem full(dir);
  ASSERT_EQ(full.error(), QString());
  LoginItem item(dir, QStringLiteral("/usr/lib/platterly/platterly-app"));
  const char* off = "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n";
  Write(item.path(), off);
  ASSERT_TRUE(full.Fill());
  const QStringList before = QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);

  const auto switched = item.setEnabled(true);
  ASSERT_FALSE(switched.has_value()) << "taken as saved";
  EXPECT_EQ(switched.error(), u"The login item could not be saved: no space left on device");
  EXPECT_EQ(Read(item.path()), QString::fromLatin1(off)) << "byte for byte";
  EXPECT_FALSE(item.enabled());
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name), before);

  full.MakeRoom();
  ASSERT_TRUE(item.setEnabled(true).has_value());
  EXPECT_TRUE(item.enabled());
}

// Paths with characters that an Exec line treats specially still start the
// app, as desktop-file-validate reads the entry.
TEST(LoginItem, ExecLineQuoting) {
  struct Case {
    const char* path;
    const char* exec;
  };
  const Case cases[] = {
      {"/opt/Platterly/platterly-app", R"(Exec="/opt/Platterly/platterly-app" --login-item)"},
      {"/home/ann/My Apps/platterly-app", R"(Exec="/home/ann/My Apps/platterly-app" --login-item)"},
      {R"(/opt/a "b"/c$d`e\f 100%/app)", R"(Exec="/opt/a \\"b\\"/c\\$d\\`e\\\\f 100%%/app" --login-item)"},
  };
  for (const Case& c : cases) {
    auto text = LoginItem::entryText(QString::fromUtf8(c.path));
    ASSERT_TRUE(text.has_value()) << c.path;
    EXPECT_TRUE(text->split(u'\n').contains(QString::fromUtf8(c.exec)))
        << c.path << "\n" << text->toStdString();
  }
  EXPECT_FALSE(LoginItem::entryText(QStringLiteral("/opt/a\nExec=rm -rf ~")).has_value())
      << "a line break would start a line of its own";

  APPCORE_REQUIRE_PROGRAM("desktop-file-validate");
  for (const Case& c : cases) {
    QTemporaryDir dir;
    LoginItem item(dir.path(), QString::fromUtf8(c.path));
    ASSERT_TRUE(item.setEnabled(true).has_value());
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {item.path()});
    ASSERT_TRUE(validate.waitForFinished(10000));
    EXPECT_EQ(validate.exitCode(), 0) << c.path << ": " << validate.readAll().toStdString();
  }
}

TEST(LoginItem, LaunchedAsLoginItem) {
  EXPECT_TRUE(LoginItem::launchedAsLoginItem({"/usr/bin/platterly-app", "--login-item"}));
  EXPECT_FALSE(LoginItem::launchedAsLoginItem({"/usr/bin/platterly-app"}));
  EXPECT_FALSE(LoginItem::launchedAsLoginItem({"--login-item"})) << "the program's own name";
}

}  // namespace
}  // namespace platterly::app
