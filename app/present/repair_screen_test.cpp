/*
 * Checks the repair screen's texts and colours in two ways. The first tests build results and
 * states by hand to reach single branches, mostly through RepairCard, so that they also cover when
 * a line is left out. The later ones replay recorded engine streams into a real RepairSession and
 * go through RepairStateOf and RepairScreen, which ties the decoder, the session and the screen
 * together. Expected strings are written out in full, so a change of wording has to be made here
 * as well.
 */
#include "present/repair_screen.h"

#include <QFile>

#include <gtest/gtest.h>

#include "core/locale_test_support.h"
#include "present/recorded_events.h"
#include "present/test_printers.h"

namespace platterly::app::present {
namespace {

// The fixture sets the locale the expected numbers rely on: RepairScreen is called here without
// one and falls back to QLocale(), and "45.7 %" needs a decimal point.
class RepairScreenTest : public testing_locale::EnglishUSTest {};

// The id matters beyond looks: it is the name that the verdict of the recorded lost-disk run
// begins with. The model is what the explanation names.
Disk HardDisk() {
  Disk d;
  d.id = QStringLiteral("sdb");
  d.model = QStringLiteral("WDC WD10EZEX");
  d.sizeBytes = 1'000'204'886'016;
  return d;
}

RepairResult::Spot Spot(std::int64_t offset, const char* outcome) {
  RepairResult::Spot s;
  s.offset = offset;
  s.outcome = QString::fromLatin1(outcome);
  return s;
}

// The level is passed apart from the counts so that a test can pair any colour with any headline.
// No error, spots or byte totals are set; a test that needs them adds them itself.
RepairResult Result(std::int64_t repaired, std::int64_t unrepaired, HealthLevel level,
                    bool interrupted = false) {
  RepairResult r;
  r.repaired = repaired;
  r.unrepaired = unrepaired;
  r.level = level;
  r.interrupted = interrupted;
  r.verdict = QStringLiteral("verdict");
  return r;
}

// Word and colour are checked as a pair, because they come from different fields: the word from
// the counts and the stop, the colour from the level.
TEST_F(RepairScreenTest, HeadlineWordAndColour) {
  const struct {
    const char* what;
    RepairResult result;
    VerdictWord headline;
  } cases[] = {
      {"unrepaired wins over repaired, coloured by the level",
       Result(2, 1, HealthLevel::caution), {"STILL UNREADABLE", ColorRole::healthCaution}},
      {"bad level", Result(0, 1, HealthLevel::bad), {"STILL UNREADABLE", ColorRole::healthBad}},
      {"stopped after a repair", Result(1, 0, HealthLevel::good, true),
       {"REPAIRED", ColorRole::healthGood}},
      {"stopped with nothing found", Result(0, 0, HealthLevel::good, true),
       {"STOPPED", ColorRole::healthGood}},
      {"nothing to do", Result(0, 0, HealthLevel::unknown), {"NOTHING TO REPAIR", ColorRole::secondary}},
  };
  // All cases share this one line, so the text in what is the only thing that tells which of them
  // failed.
  for (const auto& c : cases) EXPECT_EQ(RepairHeadline(c.result), c.headline) << c.what;
}

TEST_F(RepairScreenTest, VerdictSentence) {
  RepairResult r;
  r.verdict = QStringLiteral("1 place still unreadable – the disk is failing");
  EXPECT_EQ(RepairVerdictSentence(r),
            QStringLiteral("1 place still unreadable – the disk is failing."));
  r.verdict = QStringLiteral("no unreadable sectors found");
  EXPECT_EQ(RepairVerdictSentence(r), QStringLiteral("No unreadable sectors found."));
  // A first letter outside ASCII shows that the upper-casing follows Unicode, and the capitals
  // after it show that only the first character is touched.
  r.verdict = QStringLiteral("éCLAIR");
  EXPECT_EQ(RepairVerdictSentence(r), QStringLiteral("ÉCLAIR.")) << "the rest stays as it is";
  // With no verdict only the added full stop is left.
  r.verdict.clear();
  EXPECT_EQ(RepairVerdictSentence(r), QStringLiteral("."));
}

// Goes through RepairCard instead of RepairChangeLine, so the last case can tell a missing line
// from an empty one.
TEST_F(RepairScreenTest, ChangeLine) {
  const auto with = [](std::optional<std::int64_t> pb, std::optional<std::int64_t> pa,
                       std::optional<std::int64_t> rb, std::optional<std::int64_t> ra) {
    RepairResult r;
    r.pendingBefore = pb;
    r.pendingAfter = pa;
    r.reallocatedBefore = rb;
    r.reallocatedAfter = ra;
    return r;
  };
  EXPECT_EQ(RepairCard(with(3, 0, std::nullopt, std::nullopt)).changeLine,
            QStringLiteral("Pending sectors 3 → 0"));
  EXPECT_EQ(RepairCard(with(3, 0, 10, 13)).changeLine,
            QStringLiteral("Pending sectors 3 → 0 · Reallocated 10 → 13"));
  // 1200 also has four digits on purpose: a locale-aware number would come out as "1,200".
  EXPECT_EQ(RepairCard(with(3, std::nullopt, 1200, 1201)).changeLine,
            QStringLiteral("Reallocated 1200 → 1201"))
      << "an incomplete pair is left out; digits are not grouped";
  // One value of each counter is present here, but a before and an after of different counters
  // must not be joined into a pair.
  EXPECT_EQ(RepairCard(with(3, std::nullopt, std::nullopt, 4)).changeLine, std::nullopt);
}

TEST_F(RepairScreenTest, SpotLine) {
  RepairResult seven;
  // Five spots are listed of seven in total. Four are shown, so the fifth is part of the "3 more"
  // (7 − 4). "skipped" is not a known outcome and passes through as it is.
  seven.spots = {Spot(1'048'576, "unrepaired"), Spot(2'000'000, "repaired"),
                 Spot(5'000'000'000, "weak"), Spot(7'000, "skipped"), Spot(9'000, "repaired")};
  seven.spotsTotal = 7;
  EXPECT_EQ(RepairCard(seven).spotLine,
            QStringLiteral("at 1 MB: still unreadable, at 2 MB: rewritten, at 5 GB: weak, left "
                           "alone, at 7 KB: skipped and 3 more"));
  // Total and shown are equal, 2 − 2 = 0, so no "and … more" follows. Offset 0 is a real place on
  // the disk and must still be listed.
  RepairResult two;
  two.spots = {Spot(0, "repaired"), Spot(512, "repaired")};
  two.spotsTotal = 2;
  EXPECT_EQ(RepairCard(two).spotLine, QStringLiteral("at Zero KB: rewritten, at 512 bytes: rewritten"));
  // The total alone is not enough: the empty list ends the line before the rest is counted.
  RepairResult none;
  none.spotsTotal = 4;
  EXPECT_EQ(RepairCard(none).spotLine, std::nullopt) << "no listed spots, no line";
}

// The helper's verdict is "verdict", which differs from the error, so the line appears. Unlike the
// verdict, the error gets neither a capital nor a full stop.
TEST_F(RepairScreenTest, ErrorLine) {
  RepairResult r = Result(0, 0, HealthLevel::unknown);
  EXPECT_EQ(RepairCard(r).error, std::nullopt);
  r.error = QStringLiteral("write /dev/sdb: input/output error");
  EXPECT_EQ(RepairCard(r).error,
            (NoteLine{Icon::warningTriangle, ColorRole::healthCaution,
                      QStringLiteral("write /dev/sdb: input/output error"),
                      ColorRole::healthCaution}));
}

// Walks one state through three stages: just started, under way, and failed without a result. The
// state is changed in place, so each stage keeps the values set before it.
TEST_F(RepairScreenTest, LiveScreen) {
  RepairState s;
  s.phase = SessionPhase::running();
  s.step = QStringLiteral("Unmounting sdb …");
  RepairLook look = RepairScreen(HardDisk(), s);
  // Speed and time left are still unset here, which must show as a dash and not as 0.
  EXPECT_EQ(look.figures, (std::vector<FigureTile>{{"Rewritten", "0", ColorRole::primary},
                                                   {"Still unreadable", "0", ColorRole::healthGood},
                                                   {"Speed", "–"},
                                                   {"Time left", "–"}}));
  EXPECT_EQ(look.percent, QStringLiteral("0.0 %")) << "a total of 0 shows 0.0 %";
  EXPECT_EQ(look.amount, QStringLiteral("of Zero KB read"));
  EXPECT_EQ(look.stepMessage, QStringLiteral("Unmounting sdb …"));
  EXPECT_EQ(look.explanation,
            QStringLiteral("Platterly reads WDC WD10EZEX and rewrites only the sectors the drive "
                           "cannot read, so it replaces them with spares. Readable data is never "
                           "changed."));

  // The values are chosen to need rounding: 0.4567 × 100 = 45.67 becomes "45.7 %", and 0.4 seconds
  // becomes "about 0 s".
  s.total = 67'108'864;
  s.repaired = 2;
  s.unrepaired = 1;
  s.progress = 0.4567;
  s.bytesPerSecond = 47'710'077.6;
  s.etaSeconds = 0.4;
  look = RepairScreen(HardDisk(), s);
  EXPECT_EQ(look.figures, (std::vector<FigureTile>{{"Rewritten", "2", ColorRole::healthCaution},
                                                   {"Still unreadable", "1", ColorRole::healthBad},
                                                   {"Speed", "47.7 MB/s"},
                                                   {"Time left", "about 0 s"}}));
  EXPECT_EQ(look.percent, QStringLiteral("45.7 %"));
  EXPECT_EQ(look.amount, QStringLiteral("of 67.1 MB read"));
  EXPECT_DOUBLE_EQ(look.barFraction, 0.4567);

  // The step is still set from the first stage, so its absence below comes from the phase alone.
  // With no result there is no card to repeat the message, and the failure line stays.
  s.phase = SessionPhase::failed(QStringLiteral("The connection to the Platterly helper ended."));
  look = RepairScreen(HardDisk(), s);
  EXPECT_EQ(look.stepMessage, std::nullopt);
  ASSERT_TRUE(look.failure);
  EXPECT_EQ(*look.failure, QStringLiteral("The connection to the Platterly helper ended."));
  EXPECT_EQ(look.card, std::nullopt);
}

// A fixed start keeps the replays independent of the real clock.
const Time kStarted = Time{} + std::chrono::seconds(1000);

// Starts the session at kStarted and feeds it a recorded stream
// (testdata/app/sessions), every event `after` the start.
void Replay(RepairSession& session, const char* stream, std::chrono::seconds after = {}) {
  QFile file(QStringLiteral(PLATTERLY_TESTDATA "/app/sessions/") + QLatin1String(stream));
  // A failed ASSERT leaves only this function, so callers wrap Replay in ASSERT_NO_FATAL_FAILURE
  // to stop the test as well.
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << stream;
  session.start(kStarted);
  // All events get the same time, so nothing here depends on the pace of the recorded run.
  for (const EngineEvent& e : DecodeEventLines(file.readAll())) session.handle(e, kStarted + after);
}

// The engine's stream of a repair whose one bad sector stays unwritable.
TEST_F(RepairScreenTest, RecordedRunThatLeavesASpot) {
  RepairSession session;
  // The events arrive 3 s after the start, yet "Took" reads 1 s below: the duration comes from the
  // engine's result, not from the session's clock.
  ASSERT_NO_FATAL_FAILURE(Replay(session, "repair-bad-sector.jsonl", std::chrono::seconds(3)));
  const RepairLook look = RepairScreen(HardDisk(), RepairStateOf(session));
  EXPECT_EQ(look.percent, QStringLiteral("100.0 %"));
  EXPECT_EQ(look.figures, (std::vector<FigureTile>{{"Rewritten", "0", ColorRole::primary},
                                                   {"Still unreadable", "1", ColorRole::healthBad},
                                                   {"Took", "1 s"}}));
  ASSERT_TRUE(look.card);
  EXPECT_EQ(look.card->headline, (VerdictWord{"STILL UNREADABLE", ColorRole::healthBad}));
  EXPECT_EQ(look.card->verdict,
            QStringLiteral("1 place still unreadable – the disk is failing; copy your data off "
                           "and replace it."));
  // Equal values still make a line, and the pending counter is left out as its pair is not
  // complete in this recording.
  EXPECT_EQ(look.card->changeLine, QStringLiteral("Reallocated 0 → 0"));
  EXPECT_EQ(look.card->spotLine, QStringLiteral("at 1 MB: still unreadable"));
  EXPECT_EQ(look.failure, std::nullopt);
}

// A repair stopped after three seconds on the slow bad disk: the screen says
// how much was read, not the 100 % of a run that got to its end.
TEST_F(RepairScreenTest, RecordedStoppedRunShowsWhatWasRead) {
  RepairSession session;
  ASSERT_NO_FATAL_FAILURE(Replay(session, "repair-stopped.jsonl"));
  // Makes sure the recording really holds a stopped result; the share of checked bytes is used
  // only for those.
  ASSERT_TRUE(session.result() && session.result()->interrupted);
  const RepairLook look = RepairScreen(HardDisk(), RepairStateOf(session));
  EXPECT_EQ(look.percent, QStringLiteral("14.1 %")) << "9.4 MB of 67.1 MB";
  // 0.140625 is 9/64, and the bar gets this unrounded share while the text rounds it to 14.1.
  EXPECT_DOUBLE_EQ(look.barFraction, 0.140625);
  ASSERT_TRUE(look.card);
  EXPECT_EQ(look.card->headline, (VerdictWord{"STILL UNREADABLE", ColorRole::healthBad}))
      << "a spot left unreadable wins over the stop";

  // Progress is set to 1 to show that a stopped result overrides it: without a total the share is
  // 0. Clearing interrupted then lets the same 1 through as 100.0 %.
  RepairState zero;
  zero.phase = SessionPhase::finished();
  zero.progress = 1;
  zero.result = Result(0, 0, HealthLevel::good, true);
  EXPECT_EQ(RepairScreen(HardDisk(), zero).percent, QStringLiteral("0.0 %"))
      << "a stopped result without a total";
  zero.result->interrupted = false;
  EXPECT_EQ(RepairScreen(HardDisk(), zero).percent, QStringLiteral("100.0 %"))
      << "a finished run shows 100.0 % whatever its counts";
}

// A USB stick pulled out 2.5 s into the repair (recorded in the test guest):
// the result, then the engine's error with the same sentence. The card says
// it stopped, in the engine's words with the disk's name as the system
// gives it, and says it once.
TEST_F(RepairScreenTest, RecordedRunWhoseDiskWentAway) {
  RepairSession session;
  ASSERT_NO_FATAL_FAILURE(Replay(session, "repair-drive-gone.jsonl"));
  // The exit text comes after the engine's own error and must not take its place: the failure line
  // is dropped below only because the phase's message still equals the verdict.
  session.finish(QStringLiteral("The engine exited with status 1: ."), kStarted);
  ASSERT_TRUE(session.result());
  ASSERT_TRUE(session.phase().IsFailed());
  const RepairLook look = RepairScreen(HardDisk(), RepairStateOf(session));
  ASSERT_TRUE(look.card);
  EXPECT_EQ(look.card->headline, (VerdictWord{"STOPPED", ColorRole::secondary}));
  // The sentence starts in lower case because RepairScreen hands the disk's id on to the verdict.
  EXPECT_EQ(look.card->verdict,
            QStringLiteral("sdb went away during the repair – reconnect it and run the repair again."));
  EXPECT_EQ(look.card->error, std::nullopt) << "the verdict says it";
  EXPECT_EQ(look.failure, std::nullopt) << "the card says it";
  EXPECT_EQ(look.percent, QStringLiteral("34.4 %")) << "23.1 MB of 67.1 MB read before it went";

  // This verdict starts with the letters of the id too, so a plain prefix test would wrongly leave
  // it in lower case.
  RepairResult other = Result(0, 0, HealthLevel::good);
  other.verdict = QStringLiteral("sdbx is not this disk");
  EXPECT_EQ(RepairVerdictSentence(other, QStringLiteral("sdb")), QStringLiteral("Sdbx is not this disk."))
      << "only the whole identifier stays as it is";
}

}  // namespace
}  // namespace platterly::app::present
