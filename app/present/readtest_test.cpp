/*
 * Checks the read test screen's texts, colours and figures, and the bar's fill and announcement.
 * Most tests drive a real session with events, either written inline as JSON or replayed from a
 * recording, and then compare what the screen functions return for it. A session begins with
 * `start`; the events decide whether it becomes a quick test or a full scan, so the same `start`
 * call serves both. Replays stop part-way to look at the running state and go on to look at the
 * result.
 */
#include "present/readtest.h"

#include <QLocale>

#include <gtest/gtest.h>

#include "core/locale_test_support.h"
#include "present/bar.h"
#include "core/recording_test_support.h"
#include "present/session_common.h"

namespace platterly::app::present {
namespace {

using namespace std::chrono_literals;
using testing_streams::Event;
using testing_streams::kT0;
using Marker = ReadTestSession::Marker;

// The base class fixes the locale, since the expected texts contain formatted numbers and units.
// The disk has 1 TB while the recorded full scan's result says 1.07 GB, so a test can tell which
// of the two sizes a figure came from.
class ReadTestLookTest : public testing_locale::EnglishUSTest {
 protected:
  Disk disk_ = [] {
    Disk d;
    d.sizeBytes = 1'000'000'000'000;
    return d;
  }();
};

std::vector<QString> Labels(const std::vector<StatTile>& tiles) {
  std::vector<QString> out;
  for (const auto& t : tiles) out.push_back(t.label);
  return out;
}

// Covers the empty state of both kinds of test. Every figure must be readable before there is
// data: counts at 0, "0 of 0" samples, and a waiting or estimating line where a value is still to
// come.
TEST_F(ReadTestLookTest, BeforeTheFirstProgressEvent) {
  ReadTestSession s;
  s.start(false, kT0);
  EXPECT_EQ(ReadTestTiles(s),
            (std::vector<StatTile>{{"Read errors", "0", ColorRole::healthGood},
                                   {"Slow reads", "0", ColorRole::healthGood},
                                   {"Samples", "0 of 0", ColorRole::primary}}))
      << "no fourth tile yet";
  EXPECT_TRUE(ReadTestLegend(s.markers()).empty());
  ReadTestSideCard side = ReadTestSide(s, disk_);
  EXPECT_EQ(side.title, u"Sequential reads");
  EXPECT_EQ(side.waiting, u"Waiting for the first read …");
  EXPECT_EQ(ChartSlowThresholdMs(s), 500);
  EXPECT_EQ(ChartDiskBytes(s, disk_), disk_.sizeBytes);

  // The same moment of a full scan.
  s.handle(Event(R"({"type":"progress","phase":"full","done":0,"total":100})"), kT0);
  // A progress event of phase "full" has turned the running session into a full scan. The third
  // tile changes from "Samples" to "Scanned" in the same place.
  EXPECT_EQ(ReadTestTiles(s)[2], (StatTile{"Scanned", "0 %", ColorRole::primary}));
  side = ReadTestSide(s, disk_);
  EXPECT_EQ(side.title, u"Full surface scan");
  EXPECT_EQ(side.percent, u"0.0 %");
  EXPECT_EQ(side.barFraction, 0);
  // With nothing done yet, the size is the listed disk's 1 TB, because there is no result to take
  // it from.
  EXPECT_EQ(side.rows, (std::vector<InfoRow>{{"Read", "Zero KB of 1 TB"},
                                             {"Time left", "estimating …"}}));
}

TEST_F(ReadTestLookTest, TilesCountColourAndNeverShowATotalBelowTheCount) {
  ReadTestSession s;
  s.start(false, kT0);
  // Two read errors and one slow read colour their tiles red and amber. Both were good at zero in
  // the test before.
  s.handle(Event(R"({"type":"progress","phase":"samples","sample":1,"samples":10,"percent":1,)"
                 R"("bytes_per_second":1e8,"read_errors":2,"slow_reads":1})"),
           kT0 + 1s);
  EXPECT_EQ(ReadTestTiles(s)[0], (StatTile{"Read errors", "2", ColorRole::healthBad}));
  EXPECT_EQ(ReadTestTiles(s)[1], (StatTile{"Slow reads", "1", ColorRole::healthCaution}));
  // Sends samples 2 to 12 while each event still announces 10. With the first one above that makes
  // twelve samples, so the tile must read "12 of 12" and not "12 of 10".
  for (int k = 2; k <= 12; ++k) {
    // `arg` replaces both places marked %1, so the sample number serves as the percentage too.
    // These events carry no speed and still count as samples.
    s.handle(Event(QStringLiteral(R"({"type":"progress","phase":"samples","sample":%1,"samples":10,"percent":%1})")
                       .arg(k).toUtf8().constData()),
             kT0 + 2s);
  }
  EXPECT_EQ(ReadTestTiles(s)[2].value, u"12 of 12");
}

// The rows sit on both sides of the 0.2 % limit for the estimate, and at a value where the two
// displays part: 99.97 is "99 %" in the tile, which cuts, and "100.0 %" in the card, which rounds
// to one digit. An estimate of 3720 seconds reads "about 1 h 02 min".
TEST_F(ReadTestLookTest, FullScanPercentTimeLeftAndAverage) {
  const struct {
    const char* what;
    const char* event;
    const char* tile;
    const char* percent;
    const char* time_left;
    // A null pointer means that the event gave no speed, so the average tile must be missing
    // altogether.
    const char* average;
  } cases[] = {
      {"0.2 % is still estimating",
       R"({"type":"progress","phase":"full","percent":0.2,"eta_seconds":3600,"bytes_per_second":1.5e8})",
       "0 %", "0.2 %", "estimating …", "150 MB/s"},
      {"0.21 % gives the estimate",
       R"({"type":"progress","phase":"full","percent":0.21,"eta_seconds":3720,"bytes_per_second":1.509e8})",
       "0 %", "0.2 %", "about 1 h 02 min", "150 MB/s"},
      {"99.97 % rounds in the card, cuts in the tile",
       R"({"type":"progress","phase":"full","percent":99.97,"eta_seconds":1,"bytes_per_second":2e8})",
       "99 %", "100.0 %", "about 1 s", "200 MB/s"},
      {"no estimate at all", R"({"type":"progress","phase":"full","percent":42.7})", "42 %",
       "42.7 %", "estimating …", nullptr},
  };
  for (const auto& c : cases) {
    // A fresh session for each row, so that no speed or estimate of an earlier row carries over
    // into the next.
    ReadTestSession s;
    s.start(false, kT0);
    s.handle(Event(c.event), kT0 + 1s);
    const auto tiles = ReadTestTiles(s);
    EXPECT_EQ(tiles[2].value, QString::fromUtf8(c.tile)) << c.what;
    const ReadTestSideCard side = ReadTestSide(s, disk_);
    EXPECT_EQ(side.percent, QString::fromUtf8(c.percent)) << c.what;
    // The rows are counted before the second is read, since an index past the end would be
    // undefined behaviour and not a failed test.
    ASSERT_EQ(side.rows.size(), 2u) << c.what;
    EXPECT_EQ(side.rows[1], (InfoRow{"Time left", QString::fromUtf8(c.time_left)})) << c.what;
    if (c.average) {
      ASSERT_EQ(tiles.size(), 4u) << c.what;
      EXPECT_EQ(tiles[3], (StatTile{"Average so far", c.average, ColorRole::primary})) << c.what;
    } else {
      EXPECT_EQ(tiles.size(), 3u) << c.what;
    }
  }
}

TEST_F(ReadTestLookTest, RecordedFullScanEndsWithTookAndTheResult) {
  ReadTestSession s;
  s.start(false, kT0);
  const auto events = testing_streams::Recorded("test-full-bad-sector.jsonl");
  // Feeds a first part of the recording, so that the scan is under way with one read error marked
  // and no result yet.
  testing_streams::Feed(s, events, 0, 2);
  ReadTestSideCard side = ReadTestSide(s, disk_);
  EXPECT_EQ(side.percent, u"36.7 %");
  EXPECT_EQ(side.rows[1], (InfoRow{"Time left", "about 1 s"}));
  EXPECT_EQ(ReadTestLegend(s.markers()),
            (std::vector<LegendItem>{{"Read error", ColorRole::healthBad}}))
      << "a read error alone: only its legend entry";

  testing_streams::Feed(s, events);
  ASSERT_TRUE(s.result().has_value());
  side = ReadTestSide(s, disk_);
  EXPECT_EQ(side.percent, u"100.0 %");
  // With the result, the size becomes its 1,073,741,824 bytes in place of the 1 TB of `disk_`, and
  // "Took" replaces "Time left" in the second row.
  EXPECT_EQ(side.rows, (std::vector<InfoRow>{{"Read", "1.07 GB of 1.07 GB"}, {"Took", "1 s"}}))
      << "the result's size, not the disk's";
  EXPECT_EQ(ReadTestTiles(s)[3], (StatTile{"Average", "912 MB/s", ColorRole::primary}));
  EXPECT_EQ(ChartDiskBytes(s, disk_), 1073741824);
  const ReadTestResultCard card = ReadTestResult(*s.result());
  EXPECT_EQ(card.level, LevelWord(s.result()->level));
  EXPECT_EQ(card.levelColor, healthColor(s.result()->level));
  // Compares just the fixed end of the sentence; the start is the verdict as the recording worded
  // it.
  EXPECT_TRUE(card.sentence.endsWith(u". Longest single read 489 ms.")) << card.sentence.toStdString();
}

TEST_F(ReadTestLookTest, RecordedQuickTestShowsItsSectionsAndSamples) {
  ReadTestSession s;
  s.start(false, kT0);
  const auto events = testing_streams::Recorded("test-quick-bad-sector.jsonl");
  // The first events read the two sequential sections.
  std::size_t first_sample = 0;
  while (first_sample < events.size() && events[first_sample].phase != u"samples") ++first_sample;
  // Stops right before the first event of phase "samples", where the sections are complete and no
  // sample has arrived. The side card must then list both sections and no waiting line.
  testing_streams::Feed(s, events, 0, first_sample);
  ReadTestSideCard side = ReadTestSide(s, disk_);
  ASSERT_EQ(side.sections.size(), 2u);
  EXPECT_EQ(side.sections[0].name, u"Start of the disk");
  EXPECT_EQ(side.sections[1].name, u"End of the disk");
  EXPECT_DOUBLE_EQ(side.sections[1].fraction, 1);
  EXPECT_FALSE(side.waiting.has_value());

  // Goes on from where the first part stopped, so no event is handled twice.
  testing_streams::Feed(s, events, first_sample);
  ASSERT_TRUE(s.result().has_value());
  const auto tiles = ReadTestTiles(s);
  // The last label is "Average" and no longer "Average so far", because the result has arrived.
  EXPECT_EQ(Labels(tiles), (std::vector<QString>{"Read errors", "Slow reads", "Samples", "Average"}));
  EXPECT_EQ(tiles[0].color, ColorRole::healthBad);
  EXPECT_EQ(ReadTestResult(*s.result()).level, u"BAD");
}

TEST_F(ReadTestLookTest, RecordedSmallDiskReadOnceFillsOneWholeDiskRow) {
  // Samples without sections: the disk is read once, in eight chunks. The
  // side card shows one row for the whole disk instead of waiting for
  // sections that never come.
  ReadTestSession s;
  s.start(false, kT0);
  const auto events = testing_streams::Recorded("test-quick-small-disk.jsonl");
  // Three of the eight chunks are read at this point, which gives the fraction 3/8 and the tile "3
  // of 8" below.
  testing_streams::Feed(s, events, 0, 3);
  ReadTestSideCard side = ReadTestSide(s, disk_);
  EXPECT_EQ(side.title, u"Sequential reads");
  EXPECT_FALSE(side.waiting.has_value());
  // Three equal chunks: bytes over reading time is their speeds' harmonic
  // mean.
  double seconds = 0;
  for (const auto& sample : s.samples()) seconds += 1 / sample.bytesPerSecond;
  // The expected speed is computed from the samples themselves, so the test checks the harmonic
  // mean and not a number copied from the screen. A plain average of the three speeds would fail
  // whenever they differ enough to show in whole MB/s.
  EXPECT_EQ(side.sections, (std::vector<SectionRow>{
                               {"Whole disk", QString::number(WholeMBps(3 / seconds)) + " MB/s", 3.0 / 8}}));
  EXPECT_EQ(ReadTestTiles(s)[2], (StatTile{"Samples", "3 of 8", ColorRole::primary}));

  testing_streams::Feed(s, events, 3);
  ASSERT_TRUE(s.result().has_value());
  side = ReadTestSide(s, disk_);
  ASSERT_EQ(side.sections.size(), 1u);
  EXPECT_EQ(side.sections[0].fraction, 1);
  // Two separate ways to the same figure: the row derives its speed from the chunks, the tile
  // takes the average stated in the result. They must agree once all chunks are read.
  EXPECT_EQ(side.sections[0].speed, ReadTestTiles(s)[3].value)
      << "the whole disk's speed is the result's average";
  EXPECT_EQ(ReadTestTiles(s)[2], (StatTile{"Samples", "8 of 8", ColorRole::primary}));
  EXPECT_EQ(ReadTestLegend(s.markers()), (std::vector<LegendItem>{{"Read error", ColorRole::healthBad}}));
}

// Markers repeat and come in any order, while the legend has at most two entries in a fixed order.
// The last row puts the error first to show that the order of the markers does not matter.
TEST(ReadTestLegendTest, OneEntryPerKindThatOccurs) {
  const Marker slow{.kind = Marker::Kind::slowRead};
  const Marker dip{.kind = Marker::Kind::speedDip};
  const Marker error{.kind = Marker::Kind::readError};
  const LegendItem slow_item{"Slow", ColorRole::healthCaution};
  const LegendItem error_item{"Read error", ColorRole::healthBad};
  const struct {
    const char* what;
    std::vector<Marker> markers;
    std::vector<LegendItem> legend;
  } cases[] = {
      {"no markers: no legend", {}, {}},
      {"read errors only", {error, error}, {error_item}},
      {"a dip counts as slow", {dip}, {slow_item}},
      {"slow reads only", {slow}, {slow_item}},
      {"both, slow first", {error, slow}, {slow_item, error_item}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadTestLegend(c.markers), c.legend) << c.what;
}

// The section names cover a label with the prefix, one without it and one in capitals, whose
// remaining letters must become lower case.
TEST(ReadTestTexts, SectionNamesAndResultSentences) {
  EXPECT_EQ(sectionName(QStringLiteral("Sequential, start")), u"Start of the disk");
  EXPECT_EQ(sectionName(QStringLiteral("Sequential, end")), u"End of the disk");
  EXPECT_EQ(sectionName(QStringLiteral("middle")), u"Middle of the disk");
  EXPECT_EQ(sectionName(QStringLiteral("OUTER zone")), u"Outer Zone of the disk");

  ReadTest r;
  r.level = HealthLevel::good;
  r.verdict = QStringLiteral("no read errors, consistent speed");
  r.longestReadMs = 412;
  EXPECT_EQ(ReadTestResult(r),
            (ReadTestResultCard{"GOOD", ColorRole::healthGood,
                                "No read errors, consistent speed. Longest single read 412 ms."}));
  // With the verdict cleared, just the fixed part of the sentence is left, and the unknown level
  // takes the secondary colour.
  r.verdict.clear();
  r.level = HealthLevel::unknown;
  EXPECT_EQ(ReadTestResult(r),
            (ReadTestResultCard{"UNKNOWN", ColorRole::secondary, ". Longest single read 412 ms."}));
}

// The drawn width and the spoken value treat odd input differently. Drawing limits the fraction to
// 0 to 1 and keeps a least width of 6, the dot. The announcement does not limit it to that range:
// 1.5 is drawn full and spoken as "150 percent". NaN counts as 0, and a huge value stops at the
// largest 64-bit integer.
TEST(BarTest, FillWidthAndAnnouncement) {
  const struct {
    double fraction;
    double fill;
    // The fill in a bar 200 wide: 0.426 × 200 gives 85.2, while its announcement cuts 42.6 to 42.
    double width_of_200;
    const char* announced;
  } cases[] = {
      {0, 0, 6, "0 percent"},  // an empty bar still shows its dot
      {0.426, 0.426, 85.2, "42 percent"},
      {1, 1, 200, "100 percent"},
      {1.5, 1, 200, "150 percent"},  // drawn full, announced as given
      {-0.2, 0, 6, "-20 percent"},
      {std::numeric_limits<double>::quiet_NaN(), 0, 6, "0 percent"},
      {1e300, 1, 200, "9223372036854775807 percent"},
  };
  for (const auto& c : cases) {
    // The announced text doubles as the label of a failing row, as this table has no `what`
    // column.
    EXPECT_DOUBLE_EQ(BarFill(c.fraction), c.fill) << c.announced;
    EXPECT_DOUBLE_EQ(BarFillWidth(c.fraction, 200, 6), c.width_of_200) << c.announced;
    EXPECT_EQ(BarAccessibleValue(c.fraction), QString::fromUtf8(c.announced));
  }
}

}  // namespace
}  // namespace platterly::app::present
