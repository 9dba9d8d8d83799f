/*
 * Pins down the texts and ranges of a repair plan and the state a repair session keeps while
 * engine events arrive. The plan tests compare titles and messages with a table and turn read-test
 * errors into ranges. The session test decodes JSON lines into events and hands them over with
 * made-up times, so neither an engine nor the clock is involved. Its steps build on one another:
 * many expectations depend on values that earlier events left behind.
 */
#include "core/repair_session.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace platterly::app {
namespace {

using namespace std::chrono_literals;

// A line that does not decode fails the test with its text and yields a default event, so the test
// goes on instead of reading an absent value.
EngineEvent Event(const char* line) {
  auto e = engineDecoder().decode<EngineEvent>(QByteArray(line));
  EXPECT_TRUE(e.has_value()) << line;
  return e.value_or(EngineEvent{});
}

// A fixed start in place of the clock; times are given as offsets from it, so results do not
// depend on how fast the test runs.
const Time kT0 = Time{} + 1000s;

// The end shared by every expected message. It starts with the comma because it is appended
// directly to a case's lead.
const QString kTail = QStringLiteral(
    ", and rewrites only the sectors the drive cannot read, so it replaces them with spares. What "
    "was stored in those sectors is lost; it could not be read anyway. Readable data is never "
    "changed. Copy important data off first: a disk with unreadable sectors may fail completely. "
    "Its volumes are unmounted while this runs.");

Disk TerabyteDisk() {
  Disk d;
  d.id = QStringLiteral("sdb");
  d.model = QStringLiteral("WDC WD10EZEX");
  d.sizeBytes = 1'000'000'000'000;
  return d;
}

TEST(RepairPlan, TitleAndMessage) {
  // The sizes in the texts depend on the locale: "2.5 MB" needs a decimal point. The default is
  // process-wide and stays set for tests that run later.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const Disk disk = TerabyteDisk();
  struct Case {
    const char* what;
    std::optional<std::vector<RepairRange>> ranges;
    QString title;
    QString lead;
  };
  // Sizes are in decimal units and a range's end is exclusive: the three ranges hold 1,000,000 +
  // 1,000,000 + 500,000 = 2,500,000 bytes, shown as 2.5 MB. The 6,666.7 s of the whole disk are
  // 111.1 minutes, shown as 1 h 51 min.
  const Case cases[] = {
      {"whole disk", std::nullopt, QStringLiteral("Repair unreadable sectors on WDC WD10EZEX?"),
       // 10^12 bytes at 150 MB/s: about 6,666.7 s.
       QStringLiteral("Platterly reads all of WDC WD10EZEX (1 TB) – for a hard disk that takes "
                      "about 1 h 51 min")},
      {"an empty list repairs the whole disk and says so", std::vector<RepairRange>{},
       QStringLiteral("Repair unreadable sectors on WDC WD10EZEX?"),
       QStringLiteral("Platterly reads all of WDC WD10EZEX (1 TB) – for a hard disk that takes "
                      "about 1 h 51 min")},
      {"one range", std::vector<RepairRange>{{0, 4096}},
       QStringLiteral("Repair the unreadable area?"),
       QStringLiteral("Platterly reads the 4 KB where the read test failed")},
      {"three ranges, sizes summed", std::vector<RepairRange>{{0, 1'000'000}, {5'000'000, 6'000'000},
                                                              {9'000'000, 9'500'000}},
       QStringLiteral("Repair 3 unreadable areas?"),
       QStringLiteral("Platterly reads the 2.5 MB where the read test failed")},
  };
  for (const Case& c : cases) {
    const RepairPlan plan{disk, c.ranges};
    EXPECT_EQ(plan.title(), c.title) << c.what;
    EXPECT_EQ(plan.message(), c.lead + kTail) << c.what;
  }
}

TEST(RepairPlan, RangesFromAReadTest) {
  ReadTest test;
  // The offsets are deliberately out of order, so sorting the ranges would fail the test. The
  // second record claims 0 bytes and still has to give a range of one, 50 to 51; the last would
  // end beyond INT64_MAX, so its end is cut there.
  test.readErrors = {
      {.offset = 1'048'576, .bytes = std::nullopt, .error = QStringLiteral("input/output error")},
      {.offset = 50, .bytes = 0, .error = QString()},
      {.offset = 7, .bytes = 512, .error = QString()},
      {.offset = INT64_MAX - 10, .bytes = 4096, .error = QString()},
  };
  EXPECT_EQ(RepairPlan::repairRanges(test),
            (std::vector<RepairRange>{{1'048'576, 1'048'576 + 4'194'304},
                                      {50, 51},
                                      {7, 519},
                                      {INT64_MAX - 10, INT64_MAX}}))
      << "4 MiB without bytes, at least one byte, in the record's order, no overflow";

  ReadTest many;
  // The 1,500 errors touch each other (0 to 1, 1 to 2, …). The count of 1,000 therefore also shows
  // that neighbours are not merged.
  for (int i = 0; i < 1500; ++i) many.readErrors.push_back({.offset = i, .bytes = 1, .error = {}});
  const auto ranges = RepairPlan::repairRanges(many);
  ASSERT_EQ(ranges.size(), 1000u) << "the helper accepts at most 1,000";
  EXPECT_EQ(ranges.back(), (RepairRange{999, 1000})) << "the first 1,000";
  // No errors give no ranges. A plan made from that empty list covers the whole disk, as the title
  // cases show, so callers must tell the two situations apart.
  EXPECT_TRUE(RepairPlan::repairRanges(ReadTest{}).empty());
}

TEST(RepairSession, RunFromStartToResult) {
  RepairSession s;
  s.start(kT0);
  EXPECT_EQ(s.progress(), 0) << "no total yet";
  s.handle(Event(R"({"type":"step","message":"Unmounting sdb …"})"), kT0);
  EXPECT_EQ(s.step(), u"Unmounting sdb …");
  // Here done / total and percent agree on 0.25.
  s.handle(Event(R"({"type":"progress","done":250,"total":1000,"percent":25,"repaired":2,)"
                 R"("unrepaired":1,"bytes_per_second":100,"eta_seconds":7.5})"),
           kT0 + 1s);
  EXPECT_EQ(s.done(), 250);
  EXPECT_EQ(s.total(), 1000);
  EXPECT_EQ(s.repaired(), 2);
  EXPECT_EQ(s.unrepaired(), 1);
  EXPECT_EQ(s.bytesPerSecond(), 100);
  EXPECT_EQ(s.etaSeconds(), 7.5);
  EXPECT_DOUBLE_EQ(s.progress(), 0.25);

  // Absent counters are 0; absent positions stay; an absent speed or time
  // left is cleared.
  s.handle(Event(R"({"type":"progress","percent":30})"), kT0 + 2s);
  EXPECT_EQ(s.done(), 250);
  EXPECT_EQ(s.total(), 1000);
  EXPECT_EQ(s.repaired(), 0);
  EXPECT_EQ(s.unrepaired(), 0);
  EXPECT_FALSE(s.bytesPerSecond().has_value());
  EXPECT_FALSE(s.etaSeconds().has_value());
  // This event has no percent: 5000 / 1000 would be 5 and is cut to 1. Its speed of 90 is the one
  // expected after the result below.
  s.handle(Event(R"({"type":"progress","done":5000,"total":1000,"bytes_per_second":90,)"
                 R"("eta_seconds":0})"),
           kT0 + 3s);
  EXPECT_EQ(s.progress(), 1) << "at most 1";
  EXPECT_FALSE(s.etaSeconds().has_value()) << "0 s left is no time left";

  s.handle(Event(R"({"type":"result"})"), kT0 + 4s);
  EXPECT_EQ(s.phase(), SessionPhase::running()) << "a result without a repair record is ignored";

  // The record's counts replace those of the progress events: repaired goes from 0 to 3. done()
  // keeps the 800 bytes really checked, while progress() goes to 1 because the phase is finished.
  s.handle(Event(R"({"type":"result","repair":{"checked_bytes":800,"total_bytes":1000,)"
                 R"("repaired":3,"unrepaired":1,"weak":0,"spots":[],"spots_total":4,)"
                 R"("duration_seconds":9,"interrupted":true,"level":"CAUTION","verdict":"Stopped."}})"),
           kT0 + 9s);
  EXPECT_EQ(s.phase(), SessionPhase::finished());
  EXPECT_EQ(s.duration(), 9.0);
  EXPECT_EQ(s.done(), 800);
  EXPECT_EQ(s.repaired(), 3);
  EXPECT_EQ(s.unrepaired(), 1);
  EXPECT_EQ(s.bytesPerSecond(), 90) << "the last speed stays";
  EXPECT_EQ(s.progress(), 1) << "finished, even when interrupted";

  // The same object runs again, so nothing of the first run may show through before the first new
  // event.
  s.start(kT0 + 20s);
  EXPECT_FALSE(s.result().has_value());
  EXPECT_FALSE(s.step().has_value());
  EXPECT_FALSE(s.bytesPerSecond().has_value());
  EXPECT_EQ(s.done(), 0);
  EXPECT_EQ(s.repaired(), 0);
}

}  // namespace
}  // namespace platterly::app
