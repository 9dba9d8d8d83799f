/*
 * Drives USBReadSession with engine events at chosen times and compares what USBRead makes of it,
 * then checks the summary, the label and the platter's geometry on their own. Most sessions are
 * fed hand-written JSON events; one replays a recorded read that failed. Times are offsets from
 * kT0, so durations come out exact without waiting. The fixture supplies US English, on which the
 * grouping in "12,345" and the point in "12.4" depend.
 */
#include "present/usb_read.h"

#include <QLocale>

#include <gtest/gtest.h>

#include "core/locale_test_support.h"
#include "core/recording_test_support.h"

namespace platterly::app::present {
namespace {

using namespace std::chrono_literals;
using testing_streams::Event;
using testing_streams::kT0;
using testing_streams::With;

class USBReadTest : public testing_locale::EnglishUSTest {};

// Adjacent raw strings are joined without a line break, so this is one JSON object on one line.
// Its numbers return in the expected summary: 12345 hours, 678 cycles, 34 °C and a consistent
// cross-check.
const char* kResult =
    R"({"type":"result","report":{"schema":1,"disk":{"id":"sdb","model":"M","protocol":"USB",)"
    R"("size_bytes":1000,"block_size":512,"internal":false,"kind":"ssd"},"has_smart":true,)"
    R"("health":{"level":"CAUTION","reasons":[],"notes":[]},"values":{"power_on_hours":12345,)"
    R"("power_cycles":678,"temperature_c":34,"cross_check":{"consistent":true,"sources":[]}},)"
    R"("attributes":[],"self_tests":[]}})";

TEST_F(USBReadTest, EveryPhaseHasItsHeadlineDetailAndPlatter) {
  // One session is carried through the phases in order, so each block depends on the events
  // handled before it.
  USBReadSession s;
  USBReadLook look = USBRead(s, LinuxPlatformTexts);
  EXPECT_EQ(look.headline, u"Ready");
  EXPECT_EQ(look.detail, u"Read-only · the disk is unavailable to Linux for a moment");
  EXPECT_EQ(look.platter, (PlatterInputs{false, 0, false})) << "at rest, no ring";
  EXPECT_TRUE(look.steps.empty());

  s.start(kT0);
  look = USBRead(s, LinuxPlatformTexts);
  EXPECT_EQ(look.headline, u"Preparing");
  EXPECT_TRUE(look.platter.active);

  s.handle(Event(R"({"type":"step","message":"Ejecting sdb …"})"), kT0 + 1s);
  s.handle(Event(R"({"type":"step","message":"Reading SMART data …"})"), kT0 + 2s);
  s.handle(Event(R"({"type":"step","message":"Vendor\u001b[2J step …"})"), kT0 + 3s);
  look = USBRead(s, LinuxPlatformTexts);
  EXPECT_EQ(look.headline, u"Vendor[2J step") << "the newest step, without control characters";
  ASSERT_EQ(look.steps.size(), 3u);
  EXPECT_EQ(look.steps[0], (USBStepRow{"Ejecting sdb", "The volumes are unmounted safely", false}));
  EXPECT_EQ(look.steps[1].detail, u"Attributes, thresholds, self-test and error log");
  EXPECT_EQ(look.steps[2], (USBStepRow{"Vendor[2J step", "", true})) << "no detail: title only";
  // Three steps have arrived, but the newest is still active, so two of six count as done.
  EXPECT_DOUBLE_EQ(look.platter.progress, 2.0 / 6);

  // The duration runs from the start at kT0, not from the last step at 3 s, which gives 12.4 s.
  s.handle(Event(kResult), kT0 + 12400ms);
  look = USBRead(s, LinuxPlatformTexts);
  EXPECT_EQ(look.headline, u"Done – the disk is back with Linux");
  EXPECT_EQ(look.detail, u"Read in 12.4 s · nothing was written to the disk");
  EXPECT_EQ(look.platter, (PlatterInputs{false, 1, true}));
  ASSERT_TRUE(look.result.has_value());
  EXPECT_EQ(*look.result, (USBResultCard{"CAUTION", ColorRole::healthCaution,
                                         "12,345 h · 678 power cycles · 34 °C · hours cross-check "
                                         "consistent"}));
  EXPECT_FALSE(look.failure.has_value());

  const USBReadLook mac = USBRead(s, MacOSPlatformTexts);
  EXPECT_EQ(mac.headline, u"Done – the disk is back with macOS");
  // Starting the same session again must bring the general note back in place of the last read's
  // duration.
  s.start(kT0);
  EXPECT_EQ(USBRead(s, MacOSPlatformTexts).detail,
            u"Read-only · the disk is unavailable to macOS for a moment");
}

TEST_F(USBReadTest, EndsWithATinyDuration) {
  USBReadSession s;
  s.start(kT0);
  // The empty "values" object makes this a finished read with a report that has nothing to
  // summarise; the detail line needs the duration alone.
  s.handle(Event(R"({"type":"result","report":{"schema":1,"disk":{"id":"sdb","model":"M",)"
                 R"("protocol":"USB","size_bytes":1000,"block_size":512,"internal":false,)"
                 R"("kind":"ssd"},"has_smart":true,"health":{"level":"GOOD","reasons":[],)"
                 R"("notes":[]},"values":{},"attributes":[],"self_tests":[]}})"),
           kT0 + 40ms);
  const USBReadLook look = USBRead(s, LinuxPlatformTexts);
  // 40 ms is 0.04 s and shows as 0.0 with one decimal. The line must still appear, since it
  // depends on a duration being there and not on it being above zero.
  EXPECT_EQ(look.detail, u"Read in 0.0 s · nothing was written to the disk");
  EXPECT_FALSE(look.failure.has_value());

  // A German reader gets the locale's decimal separator.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // The session is untouched since the last look. The number is formatted anew in each call, so
  // the separator follows the locale set at that moment.
  EXPECT_EQ(USBRead(s, LinuxPlatformTexts).detail, u"Read in 0,0 s · nothing was written to the disk");
}

TEST_F(USBReadTest, RecordedReadThatTheAdapterRejectsFails) {
  USBReadSession s;
  s.start(kT0);
  testing_streams::Feed(s, testing_streams::Recorded("usb-passthrough-rejected.jsonl"));
  const USBReadLook look = USBRead(s, LinuxPlatformTexts);
  EXPECT_EQ(look.headline, u"Reading failed");
  // A failed read keeps the general note: the line with the duration also promises that nothing
  // was written, and it is reserved for a finished read.
  EXPECT_EQ(look.detail, u"Read-only · the disk is unavailable to Linux for a moment");
  ASSERT_TRUE(look.failure.has_value());
  EXPECT_TRUE(look.failure->startsWith(u"IDENTIFY failed – the adapter probably does not support"))
      << look.failure->toStdString();
  ASSERT_EQ(look.steps.size(), 4u);
  EXPECT_EQ(look.steps.back().title, u"Handing the disk back to Linux");
  EXPECT_TRUE(look.steps.back().active) << "the last step keeps its spinner";
  // Four steps were reported and the fourth never completed, so three of six count as done.
  // Failure neither fills nor empties the ring.
  EXPECT_EQ(look.platter, (PlatterInputs{false, 3.0 / 6, false})) << "the ring stays where it was";
  EXPECT_FALSE(look.result.has_value());
}

TEST_F(USBReadTest, ReportSummaryJoinsWhatTheReportHas) {
  // 1234 is no real temperature; it has four digits to show that this value is not grouped, while
  // the hours beside it are.
  const struct {
    const char* what;
    Report::Values values;
    const char* summary;
  } cases[] = {
      {"nothing: empty", {}, ""},
      {"hours only", With<Report::Values>([](auto& v) { v.powerOnHours = 1234567; }), "1,234,567 h"},
      {"temperature without grouping", With<Report::Values>([](auto& v) { v.temperatureC = 1234; }),
       "1234 °C"},
      {"cycles and a failed cross-check", With<Report::Values>([](auto& v) {
         v.powerCycles = 5;
         // A cross-check left at its defaults is not consistent, so its mere presence produces the
         // warning text.
         v.crossCheck = Report::CrossCheck{};
       }),
       "5 power cycles · hours don’t match"},
  };
  for (const auto& c : cases) {
    Report report;
    report.values = c.values;
    EXPECT_EQ(reportSummary(report), QString::fromUtf8(c.summary)) << c.what;
  }
}

TEST(Platter, AccessibilityRingAndHeads) {
  // Label and ring are checked side by side because they treat the same input differently. For
  // 0.999 the label drops to 99 percent while the ring keeps the exact share, and for 1.7 the ring
  // is limited while the label is not.
  const struct {
    double progress;
    bool finished;
    const char* label;
    double ring;
  } cases[] = {
      {0, false, "Reading, 0 percent", 0},
      {0.5, false, "Reading, 50 percent", 0.5},
      {0.999, false, "Reading, 99 percent", 0.999},  // cut, not rounded
      {1, false, "Reading, 100 percent", 1},         // a full ring, still the accent colour
      {1.7, false, "Reading, 170 percent", 1},
      {std::numeric_limits<double>::quiet_NaN(), false, "Reading, 0 percent", 0},
      {1, true, "Reading finished", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlatterAccessibleLabel(c.progress, c.finished), QString::fromUtf8(c.label));
    EXPECT_DOUBLE_EQ(PlatterRingFraction(c.progress), c.ring) << c.label;
  }
  // After one second the angle equals the speed; the outer head's third second goes past a full
  // turn and tests the wrap.
  EXPECT_DOUBLE_EQ(OuterHeadDegrees(1), 140);
  EXPECT_DOUBLE_EQ(InnerHeadDegrees(1), 320);
  EXPECT_DOUBLE_EQ(OuterHeadDegrees(3), 60) << "420° is 60° round the platter";
}

}  // namespace
}  // namespace platterly::app::present
