/*
 * Checks the capacity screen at three levels. Tables of hand-made results cover the verdict,
 * summary and format line; hand-filled states cover the steps and live figures without a session;
 * recorded streams then go through a real session to show that decoding, session and screen agree.
 * Result and Stick supply a consistent 64 GB starting point, and the cases change just the fields
 * they are about. Expected sentences are written out in full, so a change of wording has to be
 * made here too.
 */
#include "present/capacity_screen.h"

#include <QFile>

#include <gtest/gtest.h>

#include "core/locale_test_support.h"
#include "present/recorded_events.h"
#include "present/test_printers.h"

namespace platterly::app::present {
namespace {

using Phase = CapacitySession::Phase;

// Expected sizes and percentages use a decimal point, as in \"268.4 MB\" and \"50.0 %\", which
// calls for the US English locale.
class CapacityScreenTest : public testing_locale::EnglishUSTest {};

// Decimal, like the sizes on screen, so that 64 of these read as exactly \"64 GB\".
constexpr std::int64_t kGB = 1'000'000'000;

// A stick that claims 64 GB; by default everything came back.
CapacityResult Result(std::int64_t good = 64 * kGB) {
  CapacityResult r;
  r.sizeBytes = 64 * kGB;
  r.goodBytes = good;
  // Follows the good bytes, so Result(8 * kGB) describes a disk whose usable part is also 8 GB.
  // The volume size stays unset, which makes the format sentence fall back to this value.
  r.usableBytes = good;
  r.durationSeconds = 754;
  return r;
}

Disk Stick() {
  Disk d;
  d.id = QStringLiteral("sdb");
  d.model = QStringLiteral("Flash Disk");
  d.sizeBytes = 64 * kGB;
  // The USB part is optional and has to be created before its fields are set. The screen is
  // expected to name the disk \"SanDisk Ultra\" from these, not \"Flash Disk\" from the model.
  d.usb.emplace();
  d.usb->vendor = QStringLiteral("SanDisk");
  d.usb->product = QStringLiteral("Ultra");
  return d;
}

TEST_F(CapacityScreenTest, VerdictAndSummary) {
  const auto interrupted = [] {
    CapacityResult r = Result();  // every counter genuine, yet stopped
    r.interrupted = true;
    // Leaves 64 minus 40, so the summary has to say 24 GB were checked although the good bytes
    // claim all 64.
    r.uncheckedBytes = 40 * kGB;
    return r;
  }();
  const auto overwritten = [] {
    CapacityResult r = Result(8 * kGB);
    // A single overwritten byte is enough for COUNTERFEIT, which pins the limit at above 0.
    r.overwrittenBytes = 1;
    return r;
  }();
  const auto wrapped = [] {
    CapacityResult r = Result(8 * kGB);
    // Sets the wrap without overwritten bytes, to reach the branch where the verdict is
    // COUNTERFEIT but the summary says the rest is lost.
    r.wrapBytes = 8 * kGB;
    return r;
  }();
  const auto wrapZero = [] {
    CapacityResult r = Result(8 * kGB);
    // A wrap size that is present but 0 must not be taken for a wrap; the verdict stays NOT
    // RELIABLE.
    r.wrapBytes = 0;
    return r;
  }();
  const auto genuineOddCounters = [] {
    CapacityResult r = Result();
    r.overwrittenBytes = 5;  // goodBytes equal to sizeBytes decides
    r.wrapBytes = 3;
    return r;
  }();
  const struct {
    const char* what;
    CapacityResult result;
    VerdictWord verdict;
    const char* summary;
  } cases[] = {
      {"stopped", interrupted, {"STOPPED", ColorRole::secondary},
       "Stopped after 24 GB were checked. The disk has no file system now – run the test again "
       "or format it with the disk tools."},
      {"genuine", Result(), {"GENUINE", ColorRole::healthGood},
       "All 64 GB were written and read back correctly."},
      {"genuine whatever the other counters say", genuineOddCounters,
       {"GENUINE", ColorRole::healthGood}, "All 64 GB were written and read back correctly."},
      {"overwrites the start", overwritten, {"COUNTERFEIT", ColorRole::healthBad},
       "It reports 64 GB but only 8 GB came back correctly. Writes beyond that overwrite what is "
       "stored at the start."},
      {"wraps", wrapped, {"COUNTERFEIT", ColorRole::healthBad},
       "It reports 64 GB but only 8 GB came back correctly. The rest is lost."},
      {"wrap size 0 is no wrap", wrapZero, {"NOT RELIABLE", ColorRole::healthBad},
       "It reports 64 GB but only 8 GB came back correctly. The rest is lost."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CapacityVerdict(c.result), c.verdict) << c.what;
    // The texts are given explicitly because the sentence for a stopped run differs between
    // platforms.
    EXPECT_EQ(CapacitySummary(c.result, LinuxPlatformTexts), QString::fromUtf8(c.summary))
        << c.what;
  }
  // Checks the ending alone, the part that names the platform's own tool.
  EXPECT_TRUE(CapacitySummary(interrupted, MacOSPlatformTexts).endsWith("in Disk Utility."));
}

TEST_F(CapacityScreenTest, FormatLine) {
  // Takes the result by value and returns the changed copy, so cases can start from the same base.
  // A usable size of -1 means keep the one from Result, which leaves 0 available as a real value.
  const auto with = [](CapacityResult r, bool formatted, std::optional<QString> error,
                       bool interrupted = false, std::int64_t usable = -1) {
    r.formatted = formatted;
    r.formatError = std::move(error);
    r.interrupted = interrupted;
    if (usable >= 0) r.usableBytes = usable;
    return r;
  };
  const QString ready = QStringLiteral("Formatted as exFAT (“Untitled”) – ready to use.");
  // Shared by the counterfeit case and the stopped one, which reach the same sentence by different
  // conditions: fewer good bytes than the size, or an interrupted run with 8 GB usable.
  const QString part = QStringLiteral(
      "Formatted as exFAT (“Untitled”) over the first 8 GB, the part that really exists – "
      "usable without losing data. The rest stays unused.");
  // Wraps a result from the helper above and sets the volume's own size, which takes precedence
  // over the usable size. With 8 GB usable and a 5 GB volume, the sentence must name 5 GB.
  const auto volume = [](CapacityResult r, std::int64_t bytes) {
    r.volumeBytes = bytes;
    return r;
  };
  const struct {
    const char* what;
    CapacityResult result;
    std::optional<NoteLine> line;
  } cases[] = {
      {"not formatted", with(Result(), false, std::nullopt), std::nullopt},
      {"genuine and formatted", with(Result(), true, std::nullopt),
       NoteLine{Icon::driveCheck, ColorRole::primary, ready, ColorRole::primary}},
      {"counterfeit: only the real part", with(Result(8 * kGB), true, std::nullopt),
       NoteLine{Icon::driveCheck, ColorRole::primary, part, ColorRole::primary}},
      {"a bad sector below the wrap ends the volume before it",
       volume(with(Result(8 * kGB), true, std::nullopt), 5 * kGB),
       NoteLine{Icon::driveCheck, ColorRole::primary,
                QStringLiteral("Formatted as exFAT (“Untitled”) over the first 5 GB, the part that "
                               "really exists – usable without losing data. The rest stays unused."),
                ColorRole::primary}},
      {"a volume over the whole disk is ready", volume(with(Result(8 * kGB), true, std::nullopt), 64 * kGB),
       NoteLine{Icon::driveCheck, ColorRole::primary, ready, ColorRole::primary}},
      {"counterfeit with nothing lost at the end is ready",
       with(Result(8 * kGB), true, std::nullopt, false, 64 * kGB),
       NoteLine{Icon::driveCheck, ColorRole::primary, ready, ColorRole::primary}},
      {"stopped: the checked part", with(Result(), true, std::nullopt, true, 8 * kGB),
       NoteLine{Icon::driveCheck, ColorRole::primary, part, ColorRole::primary}},
      {"an error wins even when formatted", with(Result(), true, QStringLiteral("mkfs.exfat: busy")),
       NoteLine{Icon::warningOutline, ColorRole::healthCaution,
                QStringLiteral("Formatting failed: mkfs.exfat: busy"), ColorRole::healthCaution}},
  };
  // Goes through the whole card, so the icon and both colours are compared along with the
  // sentence. The default platform texts do no harm here, since the format line does not use them.
  for (const auto& c : cases) EXPECT_EQ(CapacityCard(c.result).format, c.line) << c.what;
}

TEST_F(CapacityScreenTest, StepStates) {
  // Sets just the three fields the steps depend on. The cells stay empty and the total 0, which
  // the rest of the screen accepts.
  const auto state = [](SessionPhase phase, std::optional<Phase> pass,
                        std::optional<CapacityResult> result = std::nullopt) {
    CapacityState s;
    s.phase = phase;
    s.pass = pass;
    s.result = std::move(result);
    return s;
  };
  CapacityResult stopped = Result();
  // The counters still look genuine, so the flag alone has to keep the steps from being shown as
  // done.
  stopped.interrupted = true;
  CapacityResult formatted = Result();
  formatted.formatted = true;
  using S = StepState;
  // Failed and stopped runs share a pattern: the pass they ended in goes back to waiting, while a
  // write pass that was already completed stays done. A run without a pass has no step done or
  // active.
  const struct {
    const char* what;
    CapacityState state;
    S write, verify, format;
  } cases[] = {
      {"started, no progress yet", state(SessionPhase::running(), std::nullopt), S::waiting,
       S::waiting, S::waiting},
      {"writing", state(SessionPhase::running(), Phase::write), S::active, S::waiting,
       S::waiting},
      {"verifying", state(SessionPhase::running(), Phase::verify), S::done, S::active,
       S::waiting},
      {"finished", state(SessionPhase::finished(), Phase::verify, Result()), S::done, S::done,
       S::waiting},
      {"finished and formatted", state(SessionPhase::finished(), Phase::verify, formatted),
       S::done, S::done, S::done},
      {"stopped while writing", state(SessionPhase::finished(), Phase::write, stopped),
       S::waiting, S::waiting, S::waiting},
      {"stopped while verifying", state(SessionPhase::finished(), Phase::verify, stopped),
       S::done, S::waiting, S::waiting},
      {"failed while writing", state(SessionPhase::failed("x"), Phase::write), S::waiting,
       S::waiting, S::waiting},
      {"failed while verifying", state(SessionPhase::failed("x"), Phase::verify), S::done,
       S::waiting, S::waiting},
  };
  for (const auto& c : cases) {
    const CapacityLook look = CapacityScreen(Stick(), c.state);
    // Stops the test at once on a wrong count, because the next lines index the steps directly.
    ASSERT_EQ(look.steps.size(), 3u);
    // Building the expected row with StepRow compares the text as well as the look of the state.
    // The fixed positions also hold the order: write, read back, format.
    EXPECT_EQ(look.steps[0], StepRow("Write every sector with its own stamp", c.write)) << c.what;
    EXPECT_EQ(look.steps[1], StepRow("Read everything back and compare", c.verify)) << c.what;
    EXPECT_EQ(look.steps[2], StepRow("Format as exFAT", c.format)) << c.what;
  }
}

TEST_F(CapacityScreenTest, BeforeTheFirstProgressEvent) {
  // Everything not set here keeps its default, as in a session that has announced a step but no
  // progress: no pass, no cells, a total of 0 and no speed.
  CapacityState s;
  s.phase = SessionPhase::running();
  s.step = QStringLiteral("Unmounting sdb …");
  const CapacityLook look = CapacityScreen(Stick(), s);
  EXPECT_EQ(look.percent, QStringLiteral("0.0 %"));
  // An empty map is replaced by the placeholder, yet there is no active cell, since that is worked
  // out from the session's own cells and not from the ones shown.
  EXPECT_EQ(look.cells, placeholderCells());
  EXPECT_EQ(look.activeCell, std::nullopt);
  // The reported size comes from the disk because the total is 0. No bad bytes reads \"Zero KB\"
  // in the good colour, and speed and time left are dashes until they are known.
  EXPECT_EQ(look.figures, (std::vector<FigureTile>{{"Reported", "64 GB"},
                                                   {"Problems", "Zero KB", ColorRole::healthGood},
                                                   {"Speed", "–"},
                                                   {"Time left", "–"}}));
  EXPECT_EQ(look.stepMessage, QStringLiteral("Unmounting sdb …"));
  EXPECT_EQ(look.erasedWarning.text, QStringLiteral("Everything that was on SanDisk Ultra is erased."));
  EXPECT_EQ(look.card, std::nullopt);
  EXPECT_EQ(look.failure, std::nullopt);
}

TEST_F(CapacityScreenTest, LiveFigures) {
  CapacityState s;
  s.phase = SessionPhase::running();
  s.pass = Phase::write;
  // Half the disk's own 64 GB, so the figure shows which of the two sizes was used.
  s.total = 32 * kGB;
  // The upper edge of the map: 320 cells are numbered 0 to 319, and a position of done over total
  // times 320 would be 320.
  s.done = 32 * kGB;
  s.bad = 1;
  // Rounds up to 50.0 at one decimal, where cutting would leave 49.9.
  s.percent = 49.96;
  s.bytesPerSecond = 20'123'456.7;
  // 1600 seconds are 26 minutes and 40 seconds; the text counts whole minutes and says 26.
  s.etaSeconds = 1600;
  s.cells = std::vector<Cell>(320, Cell::partial);
  const CapacityLook look = CapacityScreen(Stick(), s);
  EXPECT_EQ(look.percent, QStringLiteral("50.0 %"));
  EXPECT_EQ(look.activeCell, 319) << "done equal to total is the last cell, not one past it";
  EXPECT_EQ(look.figures, (std::vector<FigureTile>{{"Reported", "32 GB"},
                                                   {"Problems", "1 byte", ColorRole::healthBad},
                                                   {"Speed", "20.1 MB/s"},
                                                   {"Time left", "about 26 min"}}));
  // The cells stay in place, so the missing total alone has to remove the active cell.
  s.total = 0;
  EXPECT_EQ(CapacityScreen(Stick(), s).activeCell, std::nullopt) << "no pulse without a total";
  EXPECT_EQ(CapacityScreen(Stick(), s).figures[0].value, QStringLiteral("64 GB"))
      << "the disk's own size while the total is 0";
  // The total is put back before the phase changes; otherwise the active cell would be missing
  // because of the total and the check on the phase would prove nothing.
  s.total = 32 * kGB;
  s.phase = SessionPhase::failed(QStringLiteral("The engine stopped unexpectedly."));
  const CapacityLook failed = CapacityScreen(Stick(), s);
  EXPECT_EQ(failed.activeCell, std::nullopt) << "only a running test pulses";
  EXPECT_EQ(failed.stepMessage, std::nullopt);
  EXPECT_EQ(failed.figures.size(), 4u) << "Speed and Time left stay when no result came";
  ASSERT_TRUE(failed.failure);
  EXPECT_EQ(*failed.failure, QStringLiteral("The engine stopped unexpectedly."));
}

// The engine's own stream of a genuine 256 MiB USB disk (recorded in the test
// guest), through the session: the screen ends where the engine's result says.
TEST_F(CapacityScreenTest, RecordedGenuineRun) {
  QFile file(QStringLiteral(PLATTERLY_TESTDATA "/app/sessions/capacity-genuine.jsonl"));
  // Ends the test when the recording cannot be opened; going on would feed the session no events
  // and fail later with a misleading message.
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  CapacitySession session;
  // Times are made up from a fixed start instead of read from the clock, so every run of the test
  // sees the same ones.
  const Time t0 = Time{} + std::chrono::seconds(1000);
  session.start(t0);
  std::optional<double> last_percent;
  for (const EngineEvent& e : DecodeEventLines(file.readAll())) {
    session.handle(e, t0 + std::chrono::seconds(2));
    // Renders after each event, not just at the end, so the states in between go through the
    // screen as well.
    const CapacityLook look = CapacityScreen(Stick(), CapacityStateOf(session));
    // Before the result there are four figures: reported, problems, speed and time left. Once it
    // is in, the time taken replaces the last two, so the count is no longer checked.
    if (!session.result()) {
      EXPECT_EQ(look.figures.size(), 4u);
      if (session.pass() == Phase::verify) {
        EXPECT_EQ(look.steps[0].icon, Icon::checkCircle) << "write is done once verifying";
      }
    }
  }
  const CapacityLook look = CapacityScreen(Stick(), CapacityStateOf(session));
  EXPECT_EQ(look.percent, QStringLiteral("100.0 %"));
  ASSERT_TRUE(look.card);
  EXPECT_EQ(look.card->verdict, (VerdictWord{"GENUINE", ColorRole::healthGood}));
  // 256 MiB are 268,435,456 bytes, which is 268.4 MB in decimal units.
  EXPECT_EQ(look.card->summary, QStringLiteral("All 268.4 MB were written and read back correctly."));
  EXPECT_EQ(look.card->format, std::nullopt) << "recorded with -no-format";
  // The time taken is added after the other figures, so it is looked up from the end, while
  // Problems keeps its place at index 1.
  EXPECT_EQ(look.figures.back(), (FigureTile{"Took", "2 s"}));
  EXPECT_EQ(look.figures[1], (FigureTile{"Problems", "Zero KB", ColorRole::healthGood}));
  EXPECT_EQ(look.cells.size(), 320u);
  // The map is still complete, but a finished run has no cell at work.
  EXPECT_EQ(look.activeCell, std::nullopt);
}

// A scsi_debug disk that claims 1 GiB, stores 64 MiB and wraps (recorded in
// the test guest), run to its end and stopped while writing; and the same
// with an unreadable sector 5.5 MiB in, which ends the volume before it.
TEST_F(CapacityScreenTest, RecordedCounterfeitAndStoppedRuns) {
  // The first two streams share verdict and summary and differ in the volume. 64 MiB are 67.1 MB;
  // the unreadable sector at 5.5 MiB, about 5.77 MB, limits the second volume to 5.2 MB. The
  // stopped stream never reached the read-back, so nothing counts as checked and all three steps
  // are waiting.
  const struct {
    const char* stream;
    VerdictWord verdict;
    const char* summary;
    std::optional<QString> format;
    std::vector<StepState> steps;
  } cases[] = {
      {"capacity-counterfeit.jsonl", {"COUNTERFEIT", ColorRole::healthBad},
       "It reports 1.07 GB but only 67.1 MB came back correctly. Writes beyond that overwrite "
       "what is stored at the start.",
       QStringLiteral("Formatted as exFAT (“Untitled”) over the first 67.1 MB, the part that "
                      "really exists – usable without losing data. The rest stays unused."),
       {StepState::done, StepState::done, StepState::done}},
      {"capacity-bad-below-wrap.jsonl", {"COUNTERFEIT", ColorRole::healthBad},
       "It reports 1.07 GB but only 67.1 MB came back correctly. Writes beyond that overwrite "
       "what is stored at the start.",
       QStringLiteral("Formatted as exFAT (“Untitled”) over the first 5.2 MB, the part that "
                      "really exists – usable without losing data. The rest stays unused."),
       {StepState::done, StepState::done, StepState::done}},
      {"capacity-stopped.jsonl", {"STOPPED", ColorRole::secondary},
       "Stopped after Zero KB were checked. The disk has no file system now – run the test again "
       "or format it with the disk tools.",
       std::nullopt, {StepState::waiting, StepState::waiting, StepState::waiting}},
  };
  for (const auto& c : cases) {
    QFile file(QStringLiteral(PLATTERLY_TESTDATA "/app/sessions/") + QLatin1String(c.stream));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.stream;
    CapacitySession session;
    const Time t0 = Time{} + std::chrono::seconds(1000);
    session.start(t0);
    // Handles every event at the start time; the checks below cover the outcome and none of the
    // figures that depend on time.
    for (const EngineEvent& e : DecodeEventLines(file.readAll())) session.handle(e, t0);
    // The locale has to be given to reach the last parameter. The platform texts matter for the
    // stopped stream, whose summary names the disk tools.
    const CapacityLook look = CapacityScreen(Stick(), CapacityStateOf(session), QLocale(),
                                             LinuxPlatformTexts);
    // The card is optional, and the following lines read through it, so a missing one has to end
    // the test here.
    ASSERT_TRUE(look.card) << c.stream;
    EXPECT_EQ(look.card->verdict, c.verdict) << c.stream;
    EXPECT_EQ(look.card->summary, QString::fromUtf8(c.summary)) << c.stream;
    // Compares the sentence alone and maps a missing line to no value, so the stopped stream can
    // expect none. Icon and colours are covered by the table in FormatLine.
    EXPECT_EQ(look.card->format ? std::optional<QString>(look.card->format->text) : std::nullopt,
              c.format)
        << c.stream;
    ASSERT_EQ(look.steps.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      // The expected row has an empty title because just its icon is used, which is what tells the
      // states apart here.
      EXPECT_EQ(look.steps[i].icon, StepRow("", c.steps[i]).icon) << c.stream << " step " << i;
    }
    // Stick has 64 GB, so 1.07 GB can only come from the total in the stream: 1 GiB is
    // 1,073,741,824 bytes. It holds for the stopped run too.
    EXPECT_EQ(look.figures[0].value, QStringLiteral("1.07 GB")) << "the size the disk claims";
  }
}

}  // namespace
}  // namespace platterly::app::present
