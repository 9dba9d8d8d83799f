#include "core/history.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include "core/file_system_test_support.h"
#include "core/test_requirements.h"

namespace platterly::app {
namespace {

using namespace std::chrono_literals;

const Time kT0 = HistoryStore::ParseDate(QStringLiteral("2024-05-01T09:30:00Z")).value();

// A report with SMART data of a solid-state drive known by its drive id.
Report DriveReport(const QString& driveId = QStringLiteral("WD-123")) {
  Report r;
  r.hasSmart = true;
  r.disk.id = QStringLiteral("sdb");
  r.disk.model = QStringLiteral("Disk Model");
  r.disk.kind = Disk::Kind::ssd;
  r.driveId = driveId;
  r.health.level = HealthLevel::good;
  r.values.temperatureC = 40;
  r.values.powerOnHours = 1000;
  r.values.pending = 0;
  r.values.crcErrors = 0;
  return r;
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// The messages the history store logs while it lives.
class LogLines {
 public:
  LogLines() : previous_(qInstallMessageHandler(&LogLines::Take)) { current_ = this; }
  ~LogLines() {
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  QStringList lines;

 private:
  static void Take(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (current_ && QLatin1String(context.category) == QLatin1String("platterly.history")) {
      current_->lines << text;
    }
  }
  static inline LogLines* current_ = nullptr;
  QtMessageHandler previous_;
};

// The user nobody.
constexpr uid_t kNobody = 65534;

// Runs f in a child process; its return value is the child's exit status,
// -1 when the child did not end by itself.
int InChild(const std::function<int()>& f) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(f());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class History : public ::testing::Test {
 protected:
  QString Folder() const { return dir_.filePath(QStringLiteral("Platterly/History")); }
  std::vector<DriveSnapshot> OnDisk(const QString& key) {
    auto h = HistoryStore::Decode(ReadAll(HistoryStore(Folder()).fileURL(key)));
    return h ? h->snapshots : std::vector<DriveSnapshot>{};
  }
  QTemporaryDir dir_;
};

TEST(HistoryKeys, DriveIdThenModelAndSerial) {
  struct Case {
    const char* what;
    std::optional<QString> driveId, model, serial;
    std::optional<QString> want;
  };
  const Case cases[] = {
      {"drive id wins", "WD-123", "M", "S", "id:WD-123"},
      {"empty drive id falls back", "", "Model X", "S/N 1", "ms:Model X|S/N 1"},
      {"model and serial", std::nullopt, "Model X", "S/N 1", "ms:Model X|S/N 1"},
      {"no serial: no history", std::nullopt, "Model X", std::nullopt, std::nullopt},
      {"empty serial: no history", std::nullopt, "Model X", "", std::nullopt},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Report r;
    r.disk.model = QStringLiteral("the disk's own model is never used");
    r.driveId = c.driveId;
    r.model = c.model;
    r.serial = c.serial;
    EXPECT_EQ(HistoryStore::historyKey(r), c.want) << c.what;
  }
  // The file name: the first 16 bytes of the key's SHA-256, in hex.
  HistoryStore store(QStringLiteral("/h"));
  EXPECT_EQ(store.fileURL(QStringLiteral("id:WD-123")),
            QStringLiteral("/h/31cc75abbee05b4ee6d1ed283120f33e.json"));
  EXPECT_EQ(store.fileURL(QStringLiteral("ms:Model X|S/N 1")),
            QStringLiteral("/h/03f8523dca39b60157b8be622a6640ea.json"));
}

TEST(HistoryFiles, WrittenInSortedCompactFormWithWholeSecondDates) {
  DriveSnapshot a;
  a.date = kT0 + 750ms;  // the fraction is not written
  a.level = HealthLevel::caution;
  a.temperatureC = 41;
  a.temperatureLimitC = 70;
  a.powerOnHours = 12;
  a.pending = 0;
  a.crcErrors = 3;
  a.reallocated = -1;
  a.uncorrectable = 9223372036854775807;
  a.mediaErrors = 2;
  DriveSnapshot b;
  b.date = kT0 + 3600s;
  b.level = HealthLevel::unknown;
  DriveHistory h{QStringLiteral("ms:A/B|\"1\""), QString::fromUtf8("Backup \xC3\xA9\n"), {a, b}};
  const QByteArray want =
      R"({"key":"ms:A\/B|\"1\"","name":"Backup )" "\xC3\xA9" R"(\n","snapshots":[)"
      R"({"crcErrors":3,"date":"2024-05-01T09:30:00Z","level":"CAUTION","mediaErrors":2,)"
      R"("pending":0,"powerOnHours":12,"reallocated":-1,"temperatureC":41,)"
      R"("temperatureLimitC":70,"uncorrectable":9223372036854775807},)"
      R"({"date":"2024-05-01T10:30:00Z","level":"UNKNOWN"}]})";
  EXPECT_EQ(HistoryStore::Encode(h).toStdString(), want.toStdString());

  auto back = HistoryStore::Decode(want);
  ASSERT_TRUE(back.has_value());
  a.date = kT0;
  EXPECT_EQ(*back, (DriveHistory{h.key, h.name, {a, b}}));
}

TEST(HistoryFiles, ReadingIsTolerantWhereTheFormatAllowsIt) {
  // kept: the snapshots the history keeps; none: the content is no history.
  struct Case {
    const char* what;
    QByteArray json;
    std::optional<std::size_t> kept;
  };
  const QByteArray snap = R"({"date":"2024-05-01T09:30:00Z","level":"GOOD"})";
  auto doc = [](const QByteArray& snapshot) {
    return R"({"key":"id:x","name":"n","snapshots":[)" + snapshot + "]}";
  };
  const Case cases[] = {
      {"plain", doc(snap), 1},
      {"members in another order, unknown ones ignored",
       R"({"snapshots":[{"level":"BAD","extra":[1,{}],"date":"2024-05-01T09:30:00Z"}],)"
       R"("name":"n","future":true,"key":"id:x"})",
       1},
      {"slash escaped or not", R"({"key":"id:a\/b","name":"a/b","snapshots":[]})", 0},
      {"null optional", doc(R"({"date":"2024-05-01T09:30:00Z","level":"GOOD","pending":null})"), 1},
      {"unknown level text", doc(R"({"date":"2024-05-01T09:30:00Z","level":"DYING"})"), 1},
      {"date with an offset", doc(R"({"date":"2024-05-01T11:30:00+02:00","level":"GOOD"})"), 1},
      {"missing key", R"({"name":"n","snapshots":[]})", std::nullopt},
      {"missing name", R"({"key":"id:x","snapshots":[]})", std::nullopt},
      {"missing snapshots", R"({"key":"id:x","name":"n"})", std::nullopt},
      {"snapshots not a list", R"({"key":"id:x","name":"n","snapshots":{}})", std::nullopt},
      // A snapshot that does not decode is left out; the others stay.
      {"missing date", doc(R"({"level":"GOOD"},)" + snap), 1},
      {"missing level", doc(R"({"date":"2024-05-01T09:30:00Z"},)" + snap), 1},
      {"level not a text", doc(R"({"date":"2024-05-01T09:30:00Z","level":1},)" + snap), 1},
      {"a snapshot that is no object", doc("[]," + snap + ",7"), 1},
      {"date with a fraction", doc(R"({"date":"2024-05-01T09:30:00.5Z","level":"GOOD"})"), 0},
      {"date without a zone", doc(R"({"date":"2024-05-01T09:30:00","level":"GOOD"})"), 0},
      {"impossible date", doc(snap + R"(,{"date":"2024-02-30T09:30:00Z","level":"GOOD"})"), 1},
      // The clock holds 1677-09-21T00:12:44 to 2262-04-11T23:47:16.
      {"last second the clock holds", doc(R"({"date":"2262-04-11T23:47:16Z","level":"GOOD"})"), 1},
      {"date past what the clock holds", doc(R"({"date":"2262-04-11T23:47:17Z","level":"GOOD"})"), 0},
      {"far future date", doc(R"({"date":"4048-05-01T09:30:00Z","level":"GOOD"})"), 0},
      {"first second the clock holds", doc(R"({"date":"1677-09-21T00:12:44Z","level":"GOOD"})"), 1},
      {"date before what the clock holds", doc(R"({"date":"1677-09-21T00:12:43Z","level":"GOOD"})"), 0},
      {"offset takes it past the end", doc(R"({"date":"2262-04-11T23:47:16-00:01","level":"GOOD"})"), 0},
      {"counter with a fraction", doc(R"({"date":"2024-05-01T09:30:00Z","level":"GOOD","pending":1.5})"), 0},
      {"counter as text", doc(R"({"date":"2024-05-01T09:30:00Z","level":"GOOD","pending":"1"})"), 0},
      {"counter beyond 64 bits", doc(R"({"date":"2024-05-01T09:30:00Z","level":"GOOD","pending":9223372036854775808})"), 0},
      {"a list at the top", "[" + doc(snap) + "]", std::nullopt},
      {"truncated", doc(snap).chopped(1), std::nullopt},
      {"invalid UTF-8", R"({"key":"id:)" "\xff" R"(","name":"n","snapshots":[]})", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const Case& c : cases) {
    QStringList problems;
    auto h = HistoryStore::Decode(c.json, &problems);
    ASSERT_EQ(h.has_value(), c.kept.has_value()) << c.what;
    if (!h) {
      EXPECT_EQ(problems.size(), 1) << c.what << ": why it is no history";
      continue;
    }
    EXPECT_EQ(h->snapshots.size(), *c.kept) << c.what;
    EXPECT_EQ(h->key, c.json.contains("a\\/b") ? u"id:a/b" : u"id:x") << c.what;
    // One problem per snapshot left out.
    const auto given = QJsonDocument::fromJson(c.json).object().value(u"snapshots").toArray().size();
    EXPECT_EQ(static_cast<std::size_t>(problems.size()), static_cast<std::size_t>(given) - *c.kept)
        << c.what << ": " << problems.join(u" / ").toStdString();
  }
  auto offset = HistoryStore::Decode(doc(R"({"date":"2024-05-01T11:30:00+02:00","level":"DYING"})"));
  ASSERT_TRUE(offset.has_value());
  EXPECT_EQ(offset->snapshots[0].date, kT0);
  EXPECT_EQ(offset->snapshots[0].level, HealthLevel::unknown);
  // What a left-out snapshot is reported as: its place and why, with the
  // file's text escaped.
  QStringList problems;
  HistoryStore::Decode(doc(snap + R"(,{"date":"2024-02-30\u001b[2J","level":"GOOD"},)" +
                           R"({"date":"2024-05-01T09:30:00Z","level":"GOOD","pending":1.5})"),
                       &problems);
  EXPECT_EQ(problems, (QStringList{QStringLiteral(R"(snapshot 2: date "2024-02-30\u001b[2J" is no date)"),
                                   QStringLiteral("snapshot 3: pending 1.5 is not a whole number of 64 bits")}));
}

TEST_F(History, FirstReportCreatesTheFolderAndOneSnapshot) {
  HistoryStore store(Folder());
  EXPECT_FALSE(QDir(Folder()).exists()) << "making the store touches no file";
  Report r = DriveReport();
  r.values.ratedMaxTemperatureC = 60;
  EXPECT_TRUE(store.record(r, QStringLiteral("Samsung T7"), kT0).empty());

  auto h = HistoryStore::Decode(ReadAll(store.fileURL(QStringLiteral("id:WD-123"))));
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->name, u"Samsung T7");
  ASSERT_EQ(h->snapshots.size(), 1u);
  const DriveSnapshot& s = h->snapshots[0];
  EXPECT_EQ(s.date, kT0);
  EXPECT_EQ(s.level, HealthLevel::good);
  EXPECT_EQ(s.temperatureC, 40);
  EXPECT_EQ(s.temperatureLimitC, 60) << "the report's temperature limit";
  EXPECT_EQ(s.powerOnHours, 1000);
  EXPECT_EQ(s.pending, 0);
  EXPECT_FALSE(s.reallocated.has_value());
  // Written atomically: nothing but the history file is left in the folder.
  EXPECT_EQ(QDir(Folder()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("31cc75abbee05b4ee6d1ed283120f33e.json")});
}

TEST_F(History, NothingIsStoredWithoutSmartDataOrDriveKey) {
  HistoryStore store(Folder());
  Report no_smart = DriveReport();
  no_smart.hasSmart = false;
  no_smart.health.level = HealthLevel::bad;
  EXPECT_TRUE(store.record(no_smart, QStringLiteral("n"), kT0).empty());
  Report no_key = DriveReport();
  no_key.driveId.reset();
  no_key.model = QStringLiteral("M");
  EXPECT_TRUE(store.record(no_key, QStringLiteral("n"), kT0).empty());
  EXPECT_FALSE(QDir(Folder()).exists());
}

TEST_F(History, UnchangedReadingsAreStoredAtMostEveryThirtyMinutes) {
  struct Case {
    const char* what;
    std::chrono::seconds later;
    std::function<void(Report&)> edit;
    std::size_t snapshots;
    std::vector<DriveChange> changes;
  };
  const Case cases[] = {
      {"unchanged 10 min later", 600s, [](Report&) {}, 1, {}},
      {"only the temperature and hours moved", 1799s,
       [](Report& r) { r.values.temperatureC = 50, r.values.powerOnHours = 1001; }, 1, {}},
      {"unchanged 31 min later", 1860s, [](Report&) {}, 2, {}},
      {"exactly 30 min later", 1800s, [](Report&) {}, 2, {}},
      {"pending rose 10 min later", 600s, [](Report& r) { r.values.pending = 8; }, 2,
       {DriveChange::counter(DriveChange::Counter::pending, 0, 8)}},
      {"health got better 10 min later: stored, no change", 600s,
       [](Report& r) { r.health.level = HealthLevel::unknown; }, 2, {}},
      {"a counter appeared 10 min later: stored, no change", 600s,
       [](Report& r) { r.values.reallocated = 0; }, 2, {}},
      {"hot 10 min later", 600s, [](Report& r) { r.values.temperatureC = 70; }, 2,
       {DriveChange::hot(70, 70)}},
      {"a reading dated before the last one", -60s, [](Report&) {}, 1, {}},
  };
  for (const Case& c : cases) {
    QTemporaryDir dir;
    HistoryStore store(dir.filePath(QStringLiteral("History")));
    store.record(DriveReport(), QStringLiteral("Old name"), kT0);
    Report next = DriveReport();
    c.edit(next);
    EXPECT_EQ(store.record(next, QStringLiteral("New name"), kT0 + c.later), c.changes) << c.what;
    auto h = HistoryStore::Decode(ReadAll(store.fileURL(QStringLiteral("id:WD-123"))));
    ASSERT_TRUE(h.has_value()) << c.what;
    EXPECT_EQ(h->snapshots.size(), c.snapshots) << c.what;
    EXPECT_EQ(h->name, c.snapshots == 2 ? u"New name" : u"Old name")
        << c.what << ": the name is stored only with a snapshot";
    EXPECT_EQ(store.load(QStringLiteral("id:WD-123")), h) << c.what << ": cache and file agree";
  }
}

TEST_F(History, SnapshotsOlderThanFourHundredDaysGoWhenTheNextIsStored) {
  HistoryStore store(Folder());
  const Time now = kT0 + 400 * 24h + 1h;
  auto at = [](Time date) {
    DriveSnapshot s;
    s.date = date;
    s.level = HealthLevel::good;
    return s;
  };
  const DriveSnapshot too_old = at(kT0 + 1h - 1s);
  const DriveSnapshot just_kept = at(kT0 + 1h);
  const DriveSnapshot recent = at(kT0 + 300 * 24h);
  store.save(DriveHistory{QStringLiteral("id:WD-123"), QStringLiteral("n"),
                          {too_old, just_kept, recent}});
  store.record(DriveReport(), QStringLiteral("n"), now);
  auto kept = OnDisk(QStringLiteral("id:WD-123"));
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].date, just_kept.date) << "exactly 400 days old stays";
  EXPECT_EQ(kept[1].date, recent.date);
  EXPECT_EQ(kept[2].date, now);
}

// The file of one drive whose seventh reading is dated a day that does not
// exist: that reading is left out and logged, the nine others (the drive's
// one CAUTION reading among them) stay with the next one, and the file as
// it was is kept aside before it is replaced.
TEST_F(History, OneUnreadableReadingCostsOnlyThatReading) {
  const QString key = QStringLiteral("id:DR-4Q7ZK-M2X9P");
  const QByteArray original = ReadAll(QStringLiteral(PLATTERLY_TESTDATA "/app/history/one-impossible-date.json"));
  ASSERT_FALSE(original.isEmpty());
  ASSERT_TRUE(QDir().mkpath(Folder()));
  HistoryStore store(Folder());
  WriteAll(store.fileURL(key), original);
  LogLines log;

  auto loaded = store.load(key);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->snapshots.size(), 9u);
  EXPECT_EQ(loaded->name, u"PLTR TEST SATA");
  EXPECT_EQ(log.lines, QStringList{QStringLiteral(
                           R"(history %1 left out snapshot 7: date "2026-09-31T10:00:00Z" is no date)")
                                       .arg(store.fileURL(key))});
  EXPECT_EQ(ReadAll(store.fileURL(key)), original) << "loading writes nothing";

  Report r = DriveReport(QStringLiteral("DR-4Q7ZK-M2X9P"));
  r.values.reallocated = 0;
  const Time at = HistoryStore::ParseDate(QStringLiteral("2026-10-20T10:00:00Z")).value();
  EXPECT_TRUE(store.record(r, QStringLiteral("PLTR TEST SATA"), at).empty())
      << "compared with the last good reading, nothing changed";

  const auto written = HistoryStore::Decode(ReadAll(store.fileURL(key)));
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->key, key);
  ASSERT_EQ(written->snapshots.size(), 10u);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(written->snapshots[i], loaded->snapshots[i]) << i;
  EXPECT_EQ(written->snapshots[9].date, at);
  const auto caution = std::ranges::count_if(
      written->snapshots, [](const DriveSnapshot& s) { return s.level == HealthLevel::caution; });
  EXPECT_EQ(caution, 1) << "the CAUTION reading is kept";

  // The file as it was, kept aside once.
  const QStringList aside = QDir(Folder()).entryList({QStringLiteral("*.aside-*")}, QDir::Files);
  ASSERT_EQ(aside.size(), 1) << QDir(Folder()).entryList(QDir::Files).join(u' ').toStdString();
  EXPECT_TRUE(aside[0].startsWith(QFileInfo(store.fileURL(key)).fileName() + QStringLiteral(".aside-")));
  EXPECT_EQ(ReadAll(QDir(Folder()).filePath(aside[0])), original);
  r.values.pending = 3;
  store.record(r, QStringLiteral("PLTR TEST SATA"), at + 60s);
  EXPECT_EQ(QDir(Folder()).entryList(QDir::Files).size(), 2) << "kept aside once, not at every save";
  EXPECT_EQ(OnDisk(key).size(), 11u);
}

// A file that is no history of its key counts as no history, as before;
// it is not lost, though: it goes aside, under a name of its own, before
// the new history takes its name.
TEST_F(History, FilesThatAreNoHistoryAreKeptAsideBeforeTheirNameIsTaken) {
  const QString key = QStringLiteral("id:WD-123");
  struct Case {
    const char* what;
    QByteArray content;
  };
  const Case cases[] = {
      {"not JSON at all", "not json at all"},
      {"another drive's history",
       R"({"key":"id:OTHER","name":"Other","snapshots":[{"date":"2024-04-01T00:00:00Z","level":"BAD","pending":100}]})"},
      {"no snapshots list", R"({"key":"id:WD-123","name":"n"})"},
  };
  for (const Case& c : cases) {
    QTemporaryDir dir;
    HistoryStore store(dir.filePath(QStringLiteral("History")));
    WriteAll(store.fileURL(key), c.content);
    LogLines log;
    EXPECT_FALSE(store.load(key).has_value()) << c.what;
    EXPECT_EQ(log.lines.size(), 1) << c.what;
    Report r = DriveReport();
    r.values.pending = 5;
    EXPECT_TRUE(store.record(r, QStringLiteral("n"), kT0).empty())
        << c.what << ": no previous snapshot, so no change";
    auto h = HistoryStore::Decode(ReadAll(store.fileURL(key)));
    ASSERT_TRUE(h.has_value()) << c.what;
    EXPECT_EQ(h->key, key) << c.what;
    EXPECT_EQ(h->snapshots.size(), 1u) << c.what;
    const QStringList aside = QDir(dir.filePath(QStringLiteral("History"))).entryList({QStringLiteral("*.aside-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1) << c.what;
    EXPECT_EQ(ReadAll(QDir(dir.filePath(QStringLiteral("History"))).filePath(aside[0])), c.content) << c.what;
  }
  {
    // Names taken by files kept aside earlier (in this second and the two
    // after it) stay theirs: the file goes aside under a name of its own.
    QTemporaryDir dir;
    HistoryStore store(dir.filePath(QStringLiteral("History")));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int s = 0; s < 3; ++s) {
      WriteAll(store.fileURL(key) + QStringLiteral(".aside-") +
                   now.addSecs(s).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")),
               "earlier");
    }
    WriteAll(store.fileURL(key), "damaged");
    store.record(DriveReport(), QStringLiteral("n"), kT0);
    QStringList kept;
    for (const QString& name : QDir(dir.filePath(QStringLiteral("History"))).entryList({QStringLiteral("*.aside-*")}, QDir::Files)) {
      kept << QString::fromLatin1(ReadAll(QDir(dir.filePath(QStringLiteral("History"))).filePath(name)));
    }
    kept.sort();
    EXPECT_EQ(kept, (QStringList{QStringLiteral("damaged"), QStringLiteral("earlier"),
                                 QStringLiteral("earlier"), QStringLiteral("earlier")}));
    EXPECT_TRUE(HistoryStore::Decode(ReadAll(store.fileURL(key))).has_value());
  }
}

// A program run to its end; its standard output, or none when it failed.
std::optional<QByteArray> Run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(30'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    return std::nullopt;
  }
  return p.readAllStandardOutput();
}

// A file on a disk whose sectors under it fail, as a failing disk's do: an
// ext2 file system in an image, served as a disk (a FUSE file) by
// qemu-storage-daemon, whose blkdebug layer fails every read of the file's
// sectors with EIO, on a loop device, mounted. Writes still work. Root only.
class FileOnFailingSectors {
 public:
  // The file at `relative` in the file system, holding `content`.
  FileOnFailingSectors(const QString& relative, const QByteArray& content) : relative_(relative) {
    Make(content);
  }
  ~FileOnFailingSectors() { Stop(); }

  // Empty when the disk is ready, else what failed.
  const QString& error() const { return error_; }
  // The mounted file system.
  QString path(const QString& relative) const { return QDir(mount_).filePath(relative); }
  // Unmounts and stops the disk.
  void Stop() {
    if (!mount_.isEmpty()) Run(QStringLiteral("umount"), {mount_});
    mount_.clear();
    if (!loop_.isEmpty()) Run(QStringLiteral("losetup"), {QStringLiteral("-d"), loop_});
    loop_.clear();
    if (daemon_.state() != QProcess::NotRunning) {
      daemon_.terminate();
      if (!daemon_.waitForFinished(10'000)) daemon_.kill();
      daemon_.waitForFinished(5'000);
    }
  }
  // After Stop(): the file's content as the image holds it, read past the
  // failing layer, and the names in its folder.
  QByteArray Stored() const {
    return Debugfs({QStringLiteral("-R"), QStringLiteral("cat ") + relative_, image_}).value_or("(none)");
  }
  QStringList Listed() const {
    const auto out = Debugfs({QStringLiteral("-R"), QStringLiteral("ls ") + QFileInfo(relative_).path(), image_});
    QStringList names;
    for (const QByteArray& entry : out.value_or(QByteArray()).split(' ')) {
      const QString name = QString::fromUtf8(entry).trimmed();
      // ls lists "inode (record length) name" triples.
      if (!name.isEmpty() && !name.startsWith(u'(') && !name.at(0).isDigit() && name != u"." && name != u"..") {
        names << name;
      }
    }
    return names;
  }

 private:
  void Make(const QByteArray& content) {
    const QString image = dir_.filePath(QStringLiteral("fs.img"));
    const QString local = dir_.filePath(QStringLiteral("content"));
    {
      QFile f(local);
      if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size()) return Fail("content");
      QFile img(image);
      if (!img.open(QIODevice::WriteOnly) || !img.resize(8 << 20)) return Fail("image");
    }
    if (!Run(QStringLiteral("mkfs.ext2"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-b"),
                                           QStringLiteral("4096"), image})) {
      return Fail("mkfs.ext2");
    }
    if (!Debugfs({QStringLiteral("-w"), QStringLiteral("-R"),
                  QStringLiteral("mkdir ") + QFileInfo(relative_).path(), image}) ||
        !Debugfs({QStringLiteral("-w"), QStringLiteral("-R"),
                  QStringLiteral("write ") + local + u' ' + relative_, image})) {
      return Fail("debugfs write");
    }
    const auto blocks = Debugfs({QStringLiteral("-R"), QStringLiteral("blocks ") + relative_, image});
    QJsonArray rules;
    for (const QByteArray& block : blocks.value_or(QByteArray()).simplified().split(' ')) {
      if (block.isEmpty()) continue;
      // Blocks of 4096 bytes, sectors of 512.
      rules.append(QJsonObject{{"event", "read_aio"}, {"errno", 5}, {"iotype", "read"},
                               {"sector", block.toLongLong() * 8}});
    }
    if (rules.isEmpty()) return Fail("no blocks");
    disk_ = dir_.filePath(QStringLiteral("disk"));
    QFile(disk_).open(QIODevice::WriteOnly);  // the export's mount point
    const QJsonObject failing{{"driver", "blkdebug"}, {"node-name", "failing"}, {"image", "file"},
                              {"inject-error", rules}};
    daemon_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon_.start(QStringLiteral("qemu-storage-daemon"),
                  {QStringLiteral("--blockdev"), QStringLiteral("driver=file,node-name=file,filename=") + image,
                   QStringLiteral("--blockdev"), QString::fromUtf8(QJsonDocument(failing).toJson(QJsonDocument::Compact)),
                   QStringLiteral("--blockdev"), QStringLiteral("driver=raw,node-name=disk,file=failing"),
                   QStringLiteral("--export"),
                   QStringLiteral("type=fuse,id=disk,node-name=disk,writable=on,mountpoint=") + disk_});
    if (!daemon_.waitForStarted(10'000)) return Fail("qemu-storage-daemon");
    QElapsedTimer clock;
    clock.start();
    while (QFileInfo(disk_).size() != (8 << 20) && clock.elapsed() < 15'000) QThread::msleep(100);
    if (QFileInfo(disk_).size() != (8 << 20)) return Fail("the export");
    const auto loop = Run(QStringLiteral("losetup"), {QStringLiteral("--find"), QStringLiteral("--show"), disk_});
    if (!loop) return Fail("losetup");
    loop_ = QString::fromUtf8(*loop).trimmed();
    mount_ = dir_.filePath(QStringLiteral("mnt"));
    QDir().mkpath(mount_);
    if (!Run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("ext2"), loop_, mount_})) {
      mount_.clear();
      return Fail("mount");
    }
    image_ = image;
  }

  static std::optional<QByteArray> Debugfs(const QStringList& args) { return Run(QStringLiteral("debugfs"), args); }
  void Fail(const char* what) { error_ = QString::fromLatin1(what) + QStringLiteral(" failed"); }

  QTemporaryDir dir_;
  QString relative_, image_, disk_, loop_, mount_, error_;
  QProcess daemon_;
};

// A history that is there but cannot be read is never written over: the
// reading is not recorded and nothing is written beside it; once the file
// can be read again, the next reading joins its whole history. The file
// lies on sectors that fail, or may not be read by the user the app runs
// as (who may write the folder and the file, so that a new file could
// take its name).
TEST_F(History, AFileThatCannotBeReadIsNeverReplaced) {
  APPCORE_REQUIRE_ROOT();
  for (const char* program : {"qemu-storage-daemon", "mkfs.ext2", "debugfs", "losetup", "mount"}) {
    if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
      if (testing_requirements::UnderCI()) FAIL() << "needs " << program;
      GTEST_SKIP() << "needs " << program;
    }
  }
  const QString key = QStringLiteral("id:DR-4Q7ZK-M2X9P");
  const QByteArray original = ReadAll(QStringLiteral(PLATTERLY_TESTDATA "/app/history/one-impossible-date.json"));
  const QString name = QFileInfo(HistoryStore(QStringLiteral("/")).fileURL(key)).fileName();
  const Report r = DriveReport(QStringLiteral("DR-4Q7ZK-M2X9P"));
  const Time at = HistoryStore::ParseDate(QStringLiteral("2026-10-20T10:00:00Z")).value();
  {
    SCOPED_TRACE("sectors that fail");
    FileOnFailingSectors disk(QStringLiteral("History/") + name, original);
    ASSERT_EQ(disk.error(), QString());
    HistoryStore store(disk.path(QStringLiteral("History")));
    {
      QFile f(store.fileURL(key));
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      ASSERT_TRUE(f.read(1).isEmpty()) << "the sectors fail";
    }
    LogLines log;
    EXPECT_FALSE(store.load(key).has_value());
    EXPECT_TRUE(store.record(r, QStringLiteral("New name"), at).empty());
    EXPECT_TRUE(log.lines.value(0).endsWith(u"not read: Input/output error")) << log.lines.join(u'\n').toStdString();
    disk.Stop();
    EXPECT_EQ(disk.Stored(), original) << "byte for byte";
    EXPECT_EQ(disk.Listed(), QStringList{name}) << "nothing written beside it";
  }
  {
    SCOPED_TRACE("no permission to read");
    ASSERT_TRUE(QDir().mkpath(Folder()));
    HistoryStore store(Folder());
    const QString file = store.fileURL(key);
    WriteAll(file, original);
    // The user's own folders and file, which the user may write but not read.
    for (QString d = Folder(); d.startsWith(dir_.path()); d = QFileInfo(d).path()) {
      ASSERT_EQ(::chown(QFile::encodeName(d).constData(), kNobody, kNobody), 0) << d.toStdString();
    }
    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), kNobody, kNobody), 0);
    ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::WriteOwner));
    const int status = InChild([&] {
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 2;
      HistoryStore as_user(Folder());
      if (as_user.load(key)) return 3;
      return as_user.record(r, QStringLiteral("New name"), at).empty() ? 0 : 4;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadAll(file), original) << "byte for byte";
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files | QDir::Hidden), QStringList{name})
        << "nothing written beside it";

    // Readable again: the next reading joins the nine good ones.
    ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_TRUE(store.record(r, QStringLiteral("New name"), at).empty());
    EXPECT_EQ(OnDisk(key).size(), 10u);
  }
}

// A history written where the write fails — a full disk, or one whose
// fresh sectors fail so that only the sync tells — stays byte for byte and
// nothing is left beside it; the reading waits in memory, one line says
// why, and it is written with the drive's next write once there is room,
// or when the store ends.
TEST_F(History, AWriteThatFailsKeepsTheFileAndTheReadingForLater) {
  APPCORE_REQUIRE_ROOT();
  for (const char* program : {"qemu-storage-daemon", "mkfs.ext2", "dumpe2fs", "debugfs", "losetup"}) {
    if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
      if (testing_requirements::UnderCI()) FAIL() << "needs " << program;
      GTEST_SKIP() << "needs " << program;
    }
  }
  const QString key = QStringLiteral("id:WD-123");
  const QString name = QFileInfo(HistoryStore(QStringLiteral("/")).fileURL(key)).fileName();
  // 68 readings a day apart, the newest two days before kT0.
  DriveHistory kept{key, QStringLiteral("n"), {}};
  for (int day = 69; day > 1; --day) {
    DriveSnapshot s;
    s.date = kT0 - std::chrono::hours(24 * day);
    s.level = HealthLevel::good;
    s.temperatureC = 40;
    s.temperatureLimitC = 70;
    s.crcErrors = 0;
    kept.snapshots.push_back(s);
  }
  const QByteArray original = HistoryStore::Encode(kept);
  Report caution = DriveReport();
  caution.health.level = HealthLevel::caution;
  const QString kept_for_later = QStringLiteral("– its readings are kept for the next write");
  auto dates = [](const std::vector<DriveSnapshot>& snapshots) {
    std::vector<Time> out;
    for (const auto& s : snapshots) out.push_back(std::chrono::floor<std::chrono::seconds>(s.date));
    return out;
  };
  std::vector<Time> want = dates(kept.snapshots);

  {
    SCOPED_TRACE("a full disk");
    testing_fs::FullFileSystem full(Folder());
    ASSERT_EQ(full.error(), QString());
    WriteAll(HistoryStore(Folder()).fileURL(key), original);
    const QStringList names{QStringLiteral(".filler"), name};
    auto listed = [&] { return QDir(Folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
    ASSERT_TRUE(full.Fill());
    auto store = std::make_unique<HistoryStore>(Folder());
    {
      LogLines log;
      EXPECT_EQ(store->record(caution, QStringLiteral("n"), kT0),
                std::vector{DriveChange::health(HealthLevel::good, HealthLevel::caution)});
      EXPECT_EQ(ReadAll(store->fileURL(key)), original) << "byte for byte";
      EXPECT_EQ(listed(), names) << "no cut or temporary file";
      EXPECT_EQ(log.lines, QStringList{QStringLiteral("history ") + store->fileURL(key) +
                                       QStringLiteral(" not written: no space left on device ") + kept_for_later});
      // Every check tries again while the disk stays full; it is said once.
      EXPECT_TRUE(store->record(caution, QStringLiteral("n"), kT0 + 30s).empty());
      EXPECT_EQ(ReadAll(store->fileURL(key)), original);
      EXPECT_EQ(log.lines.size(), 1) << log.lines.join(u'\n').toStdString();
    }
    want.push_back(kT0);
    EXPECT_EQ(dates(store->load(key)->snapshots), want) << "the reading is kept in memory";

    // Room again: the drive's next write writes it, though that reading
    // itself is not stored (the same state minutes later).
    full.MakeRoom();
    {
      LogLines log;
      EXPECT_TRUE(store->record(caution, QStringLiteral("n"), kT0 + 60s).empty());
      EXPECT_EQ(log.lines, QStringList{QStringLiteral("history ") + store->fileURL(key) +
                                       QStringLiteral(" written again")});
    }
    EXPECT_EQ(dates(OnDisk(key)), want);

    // Full again for the next one, with room again before the store ends.
    ASSERT_TRUE(full.Fill());
    Report bad = DriveReport();
    bad.health.level = HealthLevel::bad;
    const QByteArray before = ReadAll(store->fileURL(key));
    store->record(bad, QStringLiteral("n"), kT0 + 120s);
    EXPECT_EQ(ReadAll(store->fileURL(key)), before);
    want.push_back(kT0 + 120s);
    full.MakeRoom();
    store.reset();
    EXPECT_EQ(dates(OnDisk(key)), want) << "written when the store ended";

    // Still full when the store ends: the file stays as it was.
    ASSERT_TRUE(full.Fill());
    const QByteArray last = ReadAll(HistoryStore(Folder()).fileURL(key));
    {
      LogLines log;
      HistoryStore(Folder()).record(DriveReport(), QStringLiteral("n"), kT0 + 180s);
      EXPECT_EQ(log.lines.size(), 2) << log.lines.join(u'\n').toStdString();
      EXPECT_TRUE(log.lines.value(1).endsWith(u"not written: no space left on device – it lost the readings that "
                                              u"were only in memory"))
          << log.lines.join(u'\n').toStdString();
    }
    EXPECT_EQ(ReadAll(HistoryStore(Folder()).fileURL(key)), last);
    EXPECT_EQ(listed(), names);
  }
  {
    SCOPED_TRACE("a disk whose writes fail");
    testing_fs::FileSystemWithFailingWrites disk({{QStringLiteral("History/") + name, original}});
    ASSERT_EQ(disk.error(), QString());
    auto store = std::make_unique<HistoryStore>(disk.path(QStringLiteral("History")));
    LogLines log;
    store->record(caution, QStringLiteral("n"), kT0);
    EXPECT_EQ(ReadAll(store->fileURL(key)), original) << "byte for byte";
    EXPECT_EQ(QDir(disk.path(QStringLiteral("History"))).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    ASSERT_EQ(log.lines.size(), 1) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(log.lines[0].endsWith(QStringLiteral("not written: input/output error ") + kept_for_later))
        << log.lines[0].toStdString();
    EXPECT_EQ(store->load(key)->snapshots.size(), 69u);
    store.reset();  // tries once more, and fails alike
    EXPECT_EQ(ReadAll(disk.path(QStringLiteral("History/") + name)), original);
    disk.Stop();
    EXPECT_EQ(disk.Stored(QStringLiteral("History/") + name), original);
    EXPECT_EQ(disk.Listed(QStringLiteral("History")), QStringList{name});
  }
}

TEST_F(History, AFileChangedBehindTheStoresBackIsReadAgainAndWriteFailuresAreSwallowed) {
  const QString key = QStringLiteral("id:WD-123");
  {
    // Another program wrote something that is no history over the file:
    // it is read again, set aside, and the readings this store holds are
    // written with the new one.
    HistoryStore store(Folder());
    store.record(DriveReport(), QStringLiteral("n"), kT0);
    WriteAll(store.fileURL(key), "garbage");
    Report r = DriveReport();
    r.values.pending = 2;
    EXPECT_EQ(store.record(r, QStringLiteral("n"), kT0 + 60s),
              std::vector{DriveChange::counter(DriveChange::Counter::pending, 0, 2)});
    EXPECT_EQ(OnDisk(key).size(), 2u) << "the cached readings were written back with the new one";
    const QStringList aside = QDir(Folder()).entryList({QStringLiteral("*.aside-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(ReadAll(QDir(Folder()).filePath(aside[0])), "garbage");
  }
  {
    // Another store's reading is seen by a store that loaded the file
    // before it was written.
    QTemporaryDir dir;
    HistoryStore shown(dir.filePath(QStringLiteral("History")));
    HistoryStore(dir.filePath(QStringLiteral("History"))).record(DriveReport(), QStringLiteral("n"), kT0);
    ASSERT_EQ(shown.load(key)->snapshots.size(), 1u);
    Report bad = DriveReport();
    bad.health.level = HealthLevel::bad;
    HistoryStore(dir.filePath(QStringLiteral("History"))).record(bad, QStringLiteral("n"), kT0 + 60s);
    ASSERT_EQ(shown.load(key)->snapshots.size(), 2u);
    EXPECT_EQ(shown.load(key)->snapshots[1].level, HealthLevel::bad);
  }
  {
    // A none is not cached: the file is read again.
    QTemporaryDir dir;
    HistoryStore store(dir.filePath(QStringLiteral("History")));
    EXPECT_FALSE(store.load(key).has_value());
    HistoryStore(dir.filePath(QStringLiteral("History"))).save(DriveHistory{key, QStringLiteral("n"), {}});
    EXPECT_TRUE(store.load(key).has_value());
  }
  {
    // The history folder cannot be made: a plain file stands in its way.
    QTemporaryDir dir;
    WriteAll(dir.filePath(QStringLiteral("blocked")), "x");
    HistoryStore store(dir.filePath(QStringLiteral("blocked/History")));
    EXPECT_TRUE(store.record(DriveReport(), QStringLiteral("n"), kT0).empty());
    Report r = DriveReport();
    r.health.level = HealthLevel::bad;
    EXPECT_EQ(store.record(r, QStringLiteral("n"), kT0 + 60s),
              std::vector{DriveChange::health(HealthLevel::good, HealthLevel::bad)})
        << "the in-memory history stays current";
    EXPECT_EQ(store.load(key)->snapshots.size(), 2u);
  }
}

// A history store in a process of its own, as another instance of the app
// with the same home is: it records the readings it is sent and answers
// with the changes it found.
class StoreProcess {
 public:
  explicit StoreProcess(const QString& folder) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // The other processes' pipes are theirs alone: a copy held here
      // would keep them from seeing their end.
      for (int fd : parent_ends_) ::close(fd);
      ::close(to_child[1]);
      ::close(from_child[0]);
      Serve(folder, to_child[0], from_child[1]);
      ::_exit(0);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    out_ = to_child[1];
    in_ = from_child[0];
    parent_ends_.insert(out_);
    parent_ends_.insert(in_);
  }
  ~StoreProcess() {
    if (pid_ > 0) {
      EXPECT_EQ(End(), 0) << "the store's process ended with a failure";
    }
  }

  // Records `count` readings of DriveReport(), the first at `at`, the
  // others `step` apart, each with the level and pending count given and
  // crcErrors from `crc` on (so that each is a state of its own). Returns
  // the changes of the last one. Send() starts them; Changes() waits.
  void Send(HealthLevel level, std::int64_t pending, Time at, int count = 1,
            std::chrono::seconds step = 0s, std::int64_t crc = 0) {
    const Request request{at.time_since_epoch().count(), static_cast<int>(level), pending, crc, count,
                          step.count()};
    ASSERT_EQ(::write(out_, &request, sizeof request), static_cast<ssize_t>(sizeof request));
  }
  std::vector<DriveChange> Changes() {
    Reply reply{};
    if (::read(in_, &reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) {
      ADD_FAILURE() << "the store's process gave no answer";
      return {};
    }
    std::vector<DriveChange> found;
    for (int i = 0; i < reply.count; ++i) {
      const Change& c = reply.changes[i];
      switch (c.kind) {
        case 0:
          found.push_back(DriveChange::health(static_cast<HealthLevel>(c.a), static_cast<HealthLevel>(c.b)));
          break;
        case 1:
          found.push_back(DriveChange::counter(static_cast<DriveChange::Counter>(c.a), c.from, c.to));
          break;
        default:
          found.push_back(DriveChange::hot(c.from, c.to));
      }
    }
    return found;
  }
  std::vector<DriveChange> Record(HealthLevel level, std::int64_t pending, Time at) {
    Send(level, pending, at);
    return Changes();
  }
  // Ends the process (its store goes with it); its exit status.
  int End() {
    if (pid_ <= 0) return -1;
    ::close(out_);
    int status = 0;
    const bool ended = ::waitpid(pid_, &status, 0) == pid_;
    ::close(in_);
    parent_ends_.erase(out_);
    parent_ends_.erase(in_);
    pid_ = 0;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  struct Request {
    Time::rep at;
    int level;
    std::int64_t pending, crc;
    int count;
    std::int64_t step_seconds;
  };
  struct Change {
    int kind, a, b;
    std::int64_t from, to;
  };
  struct Reply {
    int count;
    Change changes[8];
  };

  static void Serve(const QString& folder, int in, int out) {
    HistoryStore store(folder);
    Request request{};
    while (::read(in, &request, sizeof request) == static_cast<ssize_t>(sizeof request)) {
      std::vector<DriveChange> found;
      for (int i = 0; i < request.count; ++i) {
        Report r = DriveReport();
        r.health.level = static_cast<HealthLevel>(request.level);
        r.values.pending = request.pending;
        r.values.crcErrors = request.crc + i;
        found = store.record(r, QStringLiteral("Samsung T7"),
                             Time(Time::duration(request.at)) + std::chrono::seconds(request.step_seconds * i));
      }
      Reply reply{};
      for (const DriveChange& c : found) {
        if (reply.count == 8) break;
        Change& wire = reply.changes[reply.count++];
        switch (c.kind()) {
          case DriveChange::Case::health:
            wire = {0, static_cast<int>(c.fromLevel()), static_cast<int>(c.toLevel()), 0, 0};
            break;
          case DriveChange::Case::counter:
            wire = {1, static_cast<int>(c.which()), 0, c.fromCount(), c.toCount()};
            break;
          case DriveChange::Case::hot:
            wire = {2, 0, 0, c.temperatureC(), c.limitC()};
            break;
        }
      }
      if (::write(out, &reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) ::_exit(2);
    }
  }

  static inline std::set<int> parent_ends_;
  pid_t pid_ = -1;
  int out_ = -1, in_ = -1;
};

// Two instances of the app with one home (two sessions of one user, each
// with a runtime folder of its own) record the same drive. Each reading
// either one wrote stays, the worsening is told against the newest reading
// whoever wrote it, and the drive's history lists the readings in order.
TEST_F(History, TwoProcessesKeepEachOthersReadings) {
  StoreProcess first(Folder()), second(Folder());
  const auto good = HealthLevel::good, caution = HealthLevel::caution;
  EXPECT_TRUE(first.Record(good, 0, kT0).empty());
  EXPECT_TRUE(second.Record(good, 0, kT0 + 31min).empty()) << "the second reads the first's reading";
  EXPECT_EQ(second.Record(caution, 8, kT0 + 62min),
            (std::vector{DriveChange::health(good, caution),
                         DriveChange::counter(DriveChange::Counter::pending, 0, 8)}));
  // The first still holds only its own reading from before; the second's
  // CAUTION stays, and getting better is no change.
  EXPECT_TRUE(first.Record(good, 0, kT0 + 93min).empty());
  // Worse again than the first's newest reading, not the second's own.
  EXPECT_EQ(second.Record(caution, 8, kT0 + 124min),
            (std::vector{DriveChange::health(good, caution),
                         DriveChange::counter(DriveChange::Counter::pending, 0, 8)}));
  EXPECT_EQ(first.End(), 0);
  EXPECT_EQ(second.End(), 0);

  const auto kept = OnDisk(QStringLiteral("id:WD-123"));
  std::vector<std::pair<std::chrono::minutes, HealthLevel>> levels;
  for (const DriveSnapshot& s : kept) levels.emplace_back(std::chrono::floor<std::chrono::minutes>(s.date - kT0), s.level);
  EXPECT_EQ(levels, (std::vector<std::pair<std::chrono::minutes, HealthLevel>>{
                        {0min, good}, {31min, good}, {62min, caution}, {93min, good}, {124min, caution}}));
  EXPECT_EQ(QDir(Folder()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QFileInfo(HistoryStore(Folder()).fileURL(QStringLiteral("id:WD-123"))).fileName()})
      << "one file, nothing set aside";
}

// Two processes record many readings of one drive at the same time; the
// file holds every one of them afterwards, in date order.
TEST_F(History, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kEach = 150;
  StoreProcess first(Folder()), second(Folder());
  // Interleaved dates, a state of its own each (crcErrors counts up).
  first.Send(HealthLevel::good, 0, kT0, kEach, 60s, 0);
  second.Send(HealthLevel::good, 0, kT0 + 30s, kEach, 60s, 1'000);
  first.Changes();
  second.Changes();
  EXPECT_EQ(first.End(), 0);
  EXPECT_EQ(second.End(), 0);

  const auto kept = OnDisk(QStringLiteral("id:WD-123"));
  EXPECT_EQ(kept.size(), static_cast<std::size_t>(2 * kEach));
  EXPECT_TRUE(std::ranges::is_sorted(kept, {}, &DriveSnapshot::date));
  std::set<std::int64_t> counts;
  for (const DriveSnapshot& s : kept) counts.insert(s.crcErrors.value_or(-1));
  EXPECT_EQ(counts.size(), static_cast<std::size_t>(2 * kEach)) << "each reading once";
  EXPECT_EQ(HistoryStore(Folder()).load(QStringLiteral("id:WD-123"))->snapshots, kept);
}

// While another program keeps the folder's lock, a reading is neither
// lost nor waited for long: its changes are told at once, and it is
// written with the next write once the lock is free, or when the store
// ends.
TEST_F(History, ALockKeptElsewhereDelaysTheWriteButLosesNoReading) {
  const QString key = QStringLiteral("id:WD-123");
  for (const bool next_write : {true, false}) {
    SCOPED_TRACE(next_write ? "written with the next write" : "written when the store ends");
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("History"));
    auto stored = [&] {
      auto h = HistoryStore::Decode(ReadAll(HistoryStore(folder).fileURL(key)));
      return h ? h->snapshots : std::vector<DriveSnapshot>{};
    };
    auto store = std::make_unique<HistoryStore>(folder);
    store->record(DriveReport(), QStringLiteral("n"), kT0);

    const int held = ::open(QFile::encodeName(folder + QStringLiteral(".lock")).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0) << "the lock file beside the folder";
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    LogLines log;
    QElapsedTimer clock;
    clock.start();
    Report worse = DriveReport();
    worse.health.level = HealthLevel::caution;
    EXPECT_EQ(store->record(worse, QStringLiteral("n"), kT0 + 60s),
              std::vector{DriveChange::health(HealthLevel::good, HealthLevel::caution)});
    EXPECT_LT(clock.elapsed(), 5'000) << "the window is not held up";
    EXPECT_EQ(stored().size(), 1u) << "nothing written under another's lock";
    EXPECT_EQ(store->load(key)->snapshots.size(), 2u) << "the reading is kept in memory";
    EXPECT_TRUE(log.lines.join(u'\n').contains(u"held by another program")) << log.lines.join(u'\n').toStdString();
    ::close(held);

    if (next_write) {
      Report bad = DriveReport();
      bad.health.level = HealthLevel::bad;
      EXPECT_EQ(store->record(bad, QStringLiteral("n"), kT0 + 120s),
                std::vector{DriveChange::health(HealthLevel::caution, HealthLevel::bad)});
    }
    store.reset();
    std::vector<HealthLevel> levels;
    for (const DriveSnapshot& s : stored()) levels.push_back(s.level);
    const std::vector<HealthLevel> want =
        next_write ? std::vector{HealthLevel::good, HealthLevel::caution, HealthLevel::bad}
                   : std::vector{HealthLevel::good, HealthLevel::caution};
    EXPECT_EQ(levels, want);
  }
}

}  // namespace
}  // namespace platterly::app
