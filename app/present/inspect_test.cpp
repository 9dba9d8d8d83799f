/*
 * Checks the texts, colours and offered actions of the used-drive check screen against real
 * session objects. Some tests feed recorded event streams in slices and look at the running card
 * between them; others send single JSON events or build an Inspection by hand to reach one branch.
 * A session carries its state from slice to slice, so the order of the feeds matters and each
 * slice starts where the one before ended. The expected strings are exact, down to the dashes and
 * the spaces before "%".
 */
#include "present/inspect.h"

#include <QLocale>

#include <gtest/gtest.h>

#include "core/locale_test_support.h"
#include "core/recording_test_support.h"
#include "present/session_common.h"

namespace platterly::app::present {
namespace {

using namespace std::chrono_literals;
using testing_streams::Event;
using testing_streams::kT0;
using testing_streams::With;
using Stage = InspectStage;
using State = InspectStageState;

// The fixture sets US English, on which the number texts expected below may depend.
class InspectLookTest : public testing_locale::EnglishUSTest {};

// Pulls one column out of the rows, so that a test can compare the stages in a single assertion
// that also fixes their number and order.
std::vector<State> States(const InspectRunningLook& look) {
  std::vector<State> out;
  for (const auto& s : look.stages) out.push_back(s.state);
  return out;
}

std::vector<QString> Details(const InspectRunningLook& look) {
  std::vector<QString> out;
  for (const auto& s : look.stages) out.push_back(s.detail);
  return out;
}

// The session is never started, so no stage is active and each row falls back to its fixed line
// and the secondary title colour.
TEST_F(InspectLookTest, IdleSessionShowsEveryStagePendingAtZero) {
  InspectSession s;
  const InspectRunningLook look = InspectRunning(s);
  EXPECT_EQ(look.percent, u"0 %");
  EXPECT_EQ(States(look), (std::vector{State::pending, State::pending, State::pending, State::pending}));
  EXPECT_EQ(Details(look),
            (std::vector<QString>{"4 GiB at the start and the end, 120 samples – read-only",
                                  "Health, wear and signs of reset values",
                                  "The drive's own short test, about 2 minutes",
                                  "Earlier reports in the Platterly Cloud"}));
  EXPECT_EQ(look.stages[0].title, u"Surface");
  EXPECT_EQ(look.stages[0].titleColor, ColorRole::secondary);
}

TEST_F(InspectLookTest, RecordedCheckOfASmallDiskCountsItsChunks) {
  // A disk read once: its chunks come as samples, from the first event on.
  InspectSession s;
  s.start(kT0);
  const auto events = testing_streams::Recorded("inspect-small-disk.jsonl");
  // The end index is exclusive: events 0 to 3 are fed.
  testing_streams::Feed(s, events, 0, 4);  // the step and three chunks of eight
  InspectRunningLook look = InspectRunning(s);
  EXPECT_EQ(look.stages[0].detail, u"3 of 8 samples · 1 read error(s)");
  // 0.55 × 3/8 = 0.20625, which is 20.6 % and rounds up to 21.
  EXPECT_EQ(look.percent, u"21 %") << "0.55 × 3/8";
}

TEST_F(InspectLookTest, RecordedCheckFromSurfaceToSelfTest) {
  InspectSession s;
  s.start(kT0);
  const auto events = testing_streams::Recorded("inspect-bad-sector.jsonl");
  // These events bring no sample yet, so the total is still below 1 and the detail describes the
  // reading instead of counting.
  testing_streams::Feed(s, events, 0, 3);
  InspectRunningLook look = InspectRunning(s);
  EXPECT_EQ(look.stages[0].detail, u"Reading the start and the end · no read errors");
  EXPECT_EQ(look.stages[0].titleColor, ColorRole::primary);
  EXPECT_EQ(States(look), (std::vector{State::active, State::pending, State::pending, State::pending}));

  // Up to the step of the SMART stage: the samples are all in.
  std::size_t smart = 0;
  while (smart < events.size() && events[smart].phase != u"smart") ++smart;
  // Goes on at event 3, where the first slice stopped. The step of the SMART stage itself stays
  // out, so the surface is still the active stage with its counts complete.
  testing_streams::Feed(s, events, 3, smart);
  look = InspectRunning(s);
  EXPECT_EQ(look.stages[0].detail, u"120 of 120 samples · 1 read error(s)")
      << "the bad sector of the 61st sample, counted once";
  // The surface stage accounts for 0.55 of the whole: 120 of 120 samples bring it to exactly that.
  EXPECT_EQ(look.percent, u"55 %");

  testing_streams::Feed(s, events, smart, smart + 2);  // SMART, then the self-test's step
  look = InspectRunning(s);
  // The self-test's step moves the active mark on and leaves both stages before it done.
  EXPECT_EQ(States(look), (std::vector{State::done, State::done, State::active, State::pending}));
  EXPECT_EQ(look.stages[2].detail, u"Running the drive's short self-test (about 2 min) …")
      << "at 0 % the engine's announcement";
  // A percentage above 0 replaces the announcement. The value 42.9 tells cutting from rounding,
  // which would give 43.
  s.handle(Event(R"({"type":"progress","phase":"selftest","percent":42.9})"), kT0 + 1000s);
  EXPECT_EQ(InspectRunning(s).stages[2].detail, u"42 % done");
  // The overall figure differs from the stage's own 42 %, since it counts the finished stages too.
  EXPECT_EQ(InspectRunning(s).percent, u"75 %");

  // The engine exits 1 after the result of an unknown advice: the helper's
  // error turns the session failed, and the failure line comes under the
  // result card.
  testing_streams::Feed(s, events, smart + 2);
  s.handle(Event(R"({"type":"error","error":"The engine exited with status 1."})"), kT0 + 2000s);
  // Stops the test here if the error had discarded the result, because the lines below read it.
  ASSERT_TRUE(s.result().has_value());
  EXPECT_EQ(FailureText(s.phase()), u"The engine exited with status 1.");

  const InspectResultLook result = InspectResult(*s.result());
  EXPECT_EQ(result.advice, u"AVOID");
  EXPECT_EQ(result.adviceColor, ColorRole::healthBad);
  // The recorded advice text loses its part up to the first dash; the word above comes from the
  // advice value, not from that text.
  EXPECT_EQ(result.sentence, u"The drive is failing or its history was tampered with.");
  EXPECT_FALSE(result.stopped.has_value());
  // The size is asserted, not just expected, because the indexes 3 and 5 below would otherwise
  // read past the end.
  ASSERT_EQ(result.checks.size(), 6u);
  EXPECT_EQ(result.checks[3], (CheckRowLook{"Surface", Icon::xOctagon, ColorRole::healthBad,
                                            "read errors found – do not use this disk for important data",
                                            ColorRole::primary}));
  // A skipped check is the one kind whose text is secondary as well as its icon.
  EXPECT_EQ(result.checks[5], (CheckRowLook{"History", Icon::minusCircle, ColorRole::secondary,
                                            "not looked up (-no-cloud)", ColorRole::secondary}));
  EXPECT_TRUE(result.capture.has_value()) << "the recorded report carries its capture";
  EXPECT_FALSE(result.driveHistory.has_value()) << "no cloud lookup";
}

// Calls stageDetail directly, to reach the branches one event at a time.
TEST_F(InspectLookTest, StageDetails) {
  InspectSession s;
  s.start(kT0);
  // Sample number 37 is the first one to arrive. The detail reads "1 of 120", so it counts the
  // samples received and not their position.
  s.handle(Event(R"({"type":"progress","phase":"samples","sample":37,"samples":120,"percent":30})"), kT0);
  EXPECT_EQ(stageDetail(s, Stage::surface), u"1 of 120 samples · no read errors");
  // A step without a message leaves no step text to show.
  s.handle(Event(R"({"type":"step","phase":"history"})"), kT0);
  EXPECT_EQ(stageDetail(s, Stage::history), u"Earlier reports in the Platterly Cloud")
      << "no step text: the fixed line";
  s.handle(Event(R"({"type":"step","phase":"history","message":"Looking up\u0007 …"})"), kT0);
  EXPECT_EQ(stageDetail(s, Stage::history), u"Looking up …");
  EXPECT_EQ(InspectRunning(s).percent, u"95 %") << "the history stage stays at 95";
}

// The table covers the four advice values with both their word and their colour, so the two
// switches can't drift apart unnoticed.
TEST_F(InspectLookTest, AdviceWordsAndSentences) {
  const struct {
    Inspection::Advice advice;
    const char* word;
    ColorRole color;
  } words[] = {
      {Inspection::Advice::recommended, "RECOMMENDED", ColorRole::healthGood},
      {Inspection::Advice::caution, "CAUTION", ColorRole::healthCaution},
      {Inspection::Advice::avoid, "AVOID", ColorRole::healthBad},
      {Inspection::Advice::unknown, "UNKNOWN", ColorRole::secondary},
  };
  for (const auto& w : words) {
    EXPECT_EQ(AdviceWord(w.advice), QString::fromUtf8(w.word));
    EXPECT_EQ(AdviceColor(w.advice), w.color) << w.word;
  }
  EXPECT_EQ(AdviceSentence(QStringLiteral(
                "Caution – the drive works, but something is worth a closer look or a lower price.")),
            u"The drive works, but something is worth a closer look or a lower price.");
  // Without a separator the text comes back whole.
  EXPECT_EQ(AdviceSentence(QStringLiteral("No separator here.")), u"No separator here.");
  EXPECT_EQ(AdviceSentence(QStringLiteral("A – b – c")), u"B – c") << "after the first one";
}

// Capture and history are decided separately, so each case states what is expected of both.
TEST_F(InspectLookTest, WhichActionsTheResultOffers) {
  Report with_capture;
  with_capture.capture = QStringLiteral("{\"x\":1}");
  Report empty_capture;
  // The optional is set but holds an empty string: has_value() alone would offer the buttons, and
  // the isEmpty() test is what hides them.
  empty_capture.capture = QString();
  auto inspection = [](std::optional<Report> report, bool interrupted,
                       std::optional<QString> url, std::optional<std::int64_t> reports) {
    // Sets just the four fields that decide the actions; the others keep what With starts from.
    return With<Inspection>([&](Inspection& i) {
      i.report = report;
      i.interrupted = interrupted;
      i.cloudDriveUrl = url;
      i.cloudReports = reports;
    });
  };
  const QString drive = QStringLiteral("https://cloud.example/drives/ab12");
  // The cases with a bad address carry 2 reports, so the address alone can be what hides the
  // history. An empty history expects no link.
  const struct {
    const char* what;
    Inspection inspection;
    bool capture;
    std::optional<QString> history;
  } cases[] = {
      {"a report with its capture", inspection(with_capture, false, {}, {}), true, {}},
      {"an interrupted check saves nothing", inspection(with_capture, true, {}, {}), false, {}},
      {"an empty capture", inspection(empty_capture, false, {}, {}), false, {}},
      {"no report", inspection({}, false, {}, {}), false, {}},
      {"history with reports and an https address, even without a capture",
       inspection({}, false, drive, 3), false, drive},
      {"no earlier reports", inspection({}, false, drive, 0), false, {}},
      {"no address", inspection({}, false, {}, 2), false, {}},
      {"not an address", inspection({}, false, QStringLiteral("https://exa mple/%%"), 2), false, {}},
      {"not https", inspection({}, false, QStringLiteral("file:///etc/passwd"), 2), false, {}},
      {"plain http", inspection({}, false, QStringLiteral("http://cloud.example/d/1"), 2), false, {}},
  };
  for (const auto& c : cases) {
    const InspectResultLook look = InspectResult(c.inspection);
    EXPECT_EQ(look.capture.has_value(), c.capture) << c.what;
    if (c.history) {
      // Comparing an optional with a QUrl fails when the optional is empty, so a missing link
      // needs no assertion of its own.
      EXPECT_EQ(look.driveHistory, QUrl(*c.history)) << c.what;
    } else {
      EXPECT_FALSE(look.driveHistory.has_value()) << c.what;
    }
  }
  // The note hangs on the interruption alone: here there is neither a report nor a check.
  const InspectResultLook stopped = InspectResult(inspection({}, true, {}, {}));
  EXPECT_EQ(stopped.stopped, u"Stopped – the advice only covers what was checked so far.");
}

// Runs without the locale fixture, since the ISO date has the same form in any locale.
TEST(InspectExportName, DisplayNameAndTheUtcDate) {
  Disk disk;
  // Holds two of the characters that would not do in a file name; both have to come out as dashes.
  disk.model = QStringLiteral("Ext/USB:Disk");
  // 1 March 2026, 23:30 UTC: still the first in UTC, whatever the local zone.
  const Time t = Time{} + std::chrono::seconds(1772407800);
  EXPECT_EQ(exportName(disk, t), u"Ext-USB-Disk used-drive check 2026-03-01");
  // With USB details present their vendor and product form the display name, although the model is
  // still set.
  disk.usb = With<Disk::USB>([](Disk::USB& usb) {
    usb.vendor = QStringLiteral("Sandisk");
    usb.product = QStringLiteral("Ultra");
  });
  EXPECT_EQ(exportName(disk, t), u"Sandisk Ultra used-drive check 2026-03-01");
}

}  // namespace
}  // namespace platterly::app::present
