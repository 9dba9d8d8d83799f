#include "core/history.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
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
  struct Case {
    const char* what;
    QByteArray json;
    bool decodes;
  };
  const QByteArray snap = R"({"date":"2024-05-01T09:30:00Z","level":"GOOD"})";
  auto doc = [](const QByteArray& snapshot) {
    return R"({"key":"id:x","name":"n","snapshots":[)" + snapshot + "]}";
  };
  const Case cases[] = {
      {"plain", doc(snap), true},
      {"members in another order, unknown ones ignored",
       R"({"snapshots":[{"level":"BAD","extra":[1,{}],"date":"2024-05-01T09:30:00Z"}],)"
       R"("name":"n","future":true,"key":"id:x"})",
       true},
      {"slash escaped or not", R"({"key":"id:a\/b","name":"a/b","snapshots":[]})", true},
      {"null optional", doc(R"({"date":"2024-05-01T09:30:00Z","level":"GOOD","pending":null})"), true},
      {"unknown level text", doc(R"({"date":"2024-05-01T09:30:00Z","level":"DYING"})"), true},
      {"date with an offset", doc(R"({"date":"2024-05-01T11:30:00+02:00","level":"GOOD"})"), true},
      {"missing key", R"({"name":"n","snapshots":[]})", false},
      {"missing name", R"({"key":"id:x","snapshots":[]})", false},
      {"missing snapshots", R"({"key":"id:x","name":"n"})", false},
      {"missing date", doc(R"({"level":"GOOD"})"), false},
      {"missing level", doc(R"({"date":"2024-05-01T09:30:00Z"})"), false},
      {"level not a text", doc(R"({"date":"2024-05-01T09:30:00Z","level":1})"), false},
      {"date with a fraction", doc(R"({"date":"2024-05-01T09:30:00.5Z","level":"GOOD"})"), false},
      {"date without a zone", doc(R"({"date":"2024-05-01T09:30:00","level":"GOOD"})"), false},
      {"impossible date", doc(R"({"date":"2024-02-30T09:30:00Z","level":"GOOD"})"), false},
      // The clock holds 1677-09-21T00:12:44 to 2262-04-11T23:47:16.
      {"last second the clock holds", doc(R"({"date":"2262-04-11T23:47:16Z","level":"GOOD"})"), true},
      {"date past what the clock holds", doc(R"({"date":"2262-04-11T23:47:17Z","level":"GOOD"})"), false},
      {"far future date", doc(R"({"date":"4048-05-01T09:30:00Z","level":"GOOD"})"), false},
      {"first second the clock holds", doc(R"({"date":"1677-09-21T00:12:44Z","level":"GOOD"})"), true},
      {"date before what the clock holds", doc(R"({"date":"1677-09-21T00:12:43Z","level":"GOOD"})"), false},
      {"offset takes it past the end", doc(R"({"date":"2262-04-11T23:47:16-00:01","level":"GOOD"})"), false},
      {"counter with a fraction", doc(R"({"date":"2024-05-01T09:30:00Z","level":"GOOD","pending":1.5})"), false},
      {"counter as text", doc(R"({"date":"2024-05-01T09:30:00Z","level":"GOOD","pending":"1"})"), false},
      {"counter beyond 64 bits", doc(R"({"date":"2024-05-01T09:30:00Z","level":"GOOD","pending":9223372036854775808})"), false},
      {"a list at the top", "[" + doc(snap) + "]", false},
      {"truncated", doc(snap).chopped(1), false},
      {"invalid UTF-8", R"({"key":"id:)" "\xff" R"(","name":"n","snapshots":[]})", false},
      {"empty file", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HistoryStore::Decode(c.json).has_value(), c.decodes) << c.what;
  }
  auto offset = HistoryStore::Decode(doc(R"({"date":"2024-05-01T11:30:00+02:00","level":"DYING"})"));
  ASSERT_TRUE(offset.has_value());
  EXPECT_EQ(offset->snapshots[0].date, kT0);
  EXPECT_EQ(offset->snapshots[0].level, HealthLevel::unknown);
  EXPECT_EQ(HistoryStore::Decode(R"({"key":"id:a\/b","name":"a/b","snapshots":[]})")->key,
            u"id:a/b");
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
    HistoryStore store(dir.path());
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

TEST_F(History, CorruptOrForeignFilesCountAsNoHistoryAndAreReplaced) {
  const QString key = QStringLiteral("id:WD-123");
  struct Case {
    const char* what;
    QByteArray content;
  };
  const Case cases[] = {
      {"garbage", "not json at all"},
      {"another drive's history",
       R"({"key":"id:OTHER","name":"Other","snapshots":[{"date":"2024-04-01T00:00:00Z","level":"BAD","pending":100}]})"},
      {"a snapshot without a level",
       R"({"key":"id:WD-123","name":"n","snapshots":[{"date":"2024-04-01T00:00:00Z"}]})"},
  };
  for (const Case& c : cases) {
    QTemporaryDir dir;
    HistoryStore store(dir.path());
    WriteAll(store.fileURL(key), c.content);
    EXPECT_FALSE(store.load(key).has_value()) << c.what;
    Report r = DriveReport();
    r.values.pending = 5;
    EXPECT_TRUE(store.record(r, QStringLiteral("n"), kT0).empty())
        << c.what << ": no previous snapshot, so no change";
    auto h = HistoryStore::Decode(ReadAll(store.fileURL(key)));
    ASSERT_TRUE(h.has_value()) << c.what;
    EXPECT_EQ(h->key, key) << c.what;
    EXPECT_EQ(h->snapshots.size(), 1u) << c.what;
  }
}

TEST_F(History, AFileIsReadOnceAndWriteFailuresAreSwallowed) {
  const QString key = QStringLiteral("id:WD-123");
  {
    HistoryStore store(Folder());
    store.record(DriveReport(), QStringLiteral("n"), kT0);
    // The file changes behind the store's back; the cache answers.
    WriteAll(store.fileURL(key), "garbage");
    Report r = DriveReport();
    r.values.pending = 2;
    EXPECT_EQ(store.record(r, QStringLiteral("n"), kT0 + 60s),
              std::vector{DriveChange::counter(DriveChange::Counter::pending, 0, 2)});
    EXPECT_EQ(OnDisk(key).size(), 2u) << "the cached history was written back whole";
  }
  {
    // A none is not cached: the file is read again.
    QTemporaryDir dir;
    HistoryStore store(dir.path());
    EXPECT_FALSE(store.load(key).has_value());
    HistoryStore(dir.path()).save(DriveHistory{key, QStringLiteral("n"), {}});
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

}  // namespace
}  // namespace platterly::app
