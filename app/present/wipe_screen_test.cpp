/*
 * Checks the secure-erase screen from single values up to whole recorded runs. The first tests
 * build a WipeResult or WipeState by hand, which allows combinations such as a result without a
 * duration. The last one decodes recorded engine events, feeds them to a WipeSession and passes
 * its state through WipeStateOf, so it also covers the copying of fields. The fixture supplies US
 * English for the decimal points in the expected figures.
 */
#include "present/wipe_screen.h"

#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "core/locale_test_support.h"
#include "present/recorded_events.h"
#include "present/test_printers.h"

namespace platterly::app::present {
namespace {

using Phase = WipeSession::Phase;

class WipeScreenTest : public testing_locale::EnglishUSTest {};

Disk ExampleSSD() {
  Disk d;
  d.id = QStringLiteral("sdb");
  d.model = QStringLiteral("Example SSD");
  // Sizes are shown in decimal units with two places here: 500.107862016 GB becomes the "500.11
  // GB" expected below.
  d.sizeBytes = 500'107'862'016;
  return d;
}

// Neither formatted nor formatError is set, so a card made from this has no format line until a
// test adds one.
WipeResult Result(const char* result, const char* media) {
  WipeResult r;
  r.result = QString::fromLatin1(result);
  r.resultText = QStringLiteral("Every sector was overwritten with zeros and read back.");
  r.media = QString::fromLatin1(media);
  r.certificate = QStringLiteral("{\"schema\":1}");
  return r;
}

TEST_F(WipeScreenTest, VerdictIsComparedExactly) {
  const struct {
    const char* result;
    VerdictWord word;
  } cases[] = {
      {"clean", {"ERASED", ColorRole::healthGood}},
      {"stopped", {"STOPPED", ColorRole::secondary}},
      {"problems", {"PROBLEMS", ColorRole::healthBad}},
      {"Clean", {"PROBLEMS", ColorRole::healthBad}},
      {"", {"PROBLEMS", ColorRole::healthBad}},
  };
  for (const auto& c : cases) EXPECT_EQ(WipeVerdict(Result(c.result, "hdd")), c.word) << c.result;
}

TEST_F(WipeScreenTest, SpareCellsNoteForEveryMediumButHardDisks) {
  // "HDD" is in the list on purpose: the medium is compared with its case, so just the lower-case
  // "hdd" goes without the note.
  for (const char* media : {"ssd", "flash", "unknown", "", "HDD"}) {
    const auto note = WipeCard(Result("clean", media)).spareNote;
    ASSERT_TRUE(note) << media;
    EXPECT_EQ(note->icon, Icon::infoCircle);
    EXPECT_EQ(note->text,
              QStringLiteral("SSDs, sticks and cards keep spare cells their controller hides – "
                             "overwriting cannot reach them, and the certificate says so."));
  }
  EXPECT_EQ(WipeCard(Result("clean", "hdd")).spareNote, std::nullopt);
}

TEST_F(WipeScreenTest, FormatLine) {
  WipeResult r = Result("clean", "hdd");
  EXPECT_EQ(WipeCard(r).format, std::nullopt);
  r.formatError = QStringLiteral("mkfs.exfat: device busy");
  EXPECT_EQ(WipeCard(r).format,
            (NoteLine{Icon::warningOutline, ColorRole::healthCaution,
                      "Formatting failed: mkfs.exfat: device busy", ColorRole::healthCaution}));
  // The error from the step before stays set, so both are present now and the order of the checks
  // in WipeCard decides.
  r.formatted = true;
  EXPECT_EQ(WipeCard(r).format, (NoteLine{Icon::driveCheck, ColorRole::primary,
                                          "Formatted as exFAT “Untitled”.", ColorRole::primary}))
      << "formatted wins; the text is fixed";
}

TEST_F(WipeScreenTest, FiguresAndMap) {
  // The state starts without cells, speed or time left, as before the first progress report. The
  // map must then fall back to the placeholder and the two tiles to a dash.
  WipeState s;
  s.phase = SessionPhase::running();
  s.step = QStringLiteral("Writing zeros to sdb …");
  WipeLook look = WipeScreen(ExampleSSD(), s);
  EXPECT_EQ(look.cells, placeholderCells());
  EXPECT_EQ(look.activeCell, std::nullopt);
  // Tiles written with two fields take FigureTile's default colour, which has to equal the primary
  // colour that WipeScreen sets for the size.
  EXPECT_EQ(look.figures, (std::vector<FigureTile>{{"Size", "500.11 GB"},
                                                   {"Problems", "0", ColorRole::healthGood},
                                                   {"Speed", "–"},
                                                   {"Time left", "–"}}));
  EXPECT_EQ(look.stepMessage, QStringLiteral("Writing zeros to sdb …"));

  s.pass = Phase::write;
  // With everything done the share is 1, and 1 × 320 cells would give index 320, one past the end;
  // the expected 319 proves the limit.
  s.done = 1000;
  s.total = 1000;
  // This deliberately disagrees with 1000 of 1000: the screen prints the percentage it is given
  // and does not work it out from the counts.
  s.percent = 42.5;
  s.problems = 3;
  s.cells = std::vector<Cell>(320, Cell::partial);
  look = WipeScreen(ExampleSSD(), s);
  EXPECT_EQ(look.percent, QStringLiteral("42.5 %"));
  EXPECT_EQ(look.activeCell, 319) << "the last cell, never one past it";
  EXPECT_EQ(look.figures[1], (FigureTile{"Problems", "3", ColorRole::healthBad}));
  s.pass = Phase::verify;
  EXPECT_EQ(WipeScreen(ExampleSSD(), s).activeCell, std::nullopt) << "no pulse while verifying";
  s.pass = Phase::write;
  // The phase and pass are back to values that allow an active cell, so the missing total alone
  // must prevent it.
  s.total = 0;
  EXPECT_EQ(WipeScreen(ExampleSSD(), s).activeCell, std::nullopt) << "no pulse without a total";
}

TEST_F(WipeScreenTest, TookOnlyWithResultAndDuration) {
  WipeState s;
  s.phase = SessionPhase::finished();
  s.result = Result("clean", "ssd");
  // Four tiles are size, problems, speed and time left; with a duration the last two give way to a
  // single one.
  EXPECT_EQ(WipeScreen(ExampleSSD(), s).figures.size(), 4u)
      << "a result without a recorded duration keeps Speed and Time left";
  // 3725 s is 1 h 2 min 5 s. The seconds are dropped and the minutes padded to two digits.
  s.duration = 3725;
  const WipeLook over = WipeScreen(ExampleSSD(), s);
  EXPECT_EQ(over.figures.size(), 3u);
  EXPECT_EQ(over.figures.back(), (FigureTile{"Took", "1 h 02 min"}));
  ASSERT_TRUE(over.card);
  EXPECT_EQ(over.card->resultText, s.result->resultText);
  EXPECT_EQ(over.stepMessage, std::nullopt);

  // Just the phase changes; result and duration stay in the state, which is what lets the card and
  // the failure appear together.
  s.phase = SessionPhase::failed(QStringLiteral("The engine reported an error."));
  const WipeLook failed = WipeScreen(ExampleSSD(), s);
  EXPECT_TRUE(failed.card) << "a result that came before the failure stays";
  ASSERT_TRUE(failed.failure);
  EXPECT_EQ(*failed.failure, QStringLiteral("The engine reported an error."));
}

TEST_F(WipeScreenTest, CertificateNameUsesTheDateInUTC) {
  // 15 December 2026, 23:30 in New York is already the 16th in UTC.
  const QDateTime evening(QDate(2026, 12, 15), QTime(23, 30),
                          QTimeZone(QByteArrayLiteral("America/New_York")));
  EXPECT_EQ(certificateFileName(ExampleSSD(), evening),
            QStringLiteral("Example SSD erasure 2026-12-16"));
  const QDateTime noon(QDate(2026, 12, 15), QTime(12, 0), QTimeZone::utc());
  EXPECT_EQ(certificateFileName(ExampleSSD(), noon), QStringLiteral("Example SSD erasure 2026-12-15"));
  Disk odd = ExampleSSD();
  odd.model = QStringLiteral("A/B: C");
  EXPECT_EQ(certificateFileName(odd, noon), QStringLiteral("A/B: C erasure 2026-12-15"))
      << "nothing in the name is replaced";
}

// The guest's 256 MiB USB disk wiped with a sample read-back and formatted,
// and a full wipe stopped after two seconds (recorded in the test guest).
TEST_F(WipeScreenTest, RecordedWipes) {
  const struct {
    const char* stream;
    VerdictWord verdict;
    const char* text;
    bool formatted;
  } cases[] = {
      {"wipe-sample.jsonl", {"ERASED", ColorRole::healthGood},
       "Erased: all 268.4 MB overwritten with zeros; 1026 spots read back – all zeros.", true},
      {"wipe-stopped.jsonl", {"STOPPED", ColorRole::secondary},
       "Stopped before the end – the drive was not completely erased.", false},
  };
  for (const auto& c : cases) {
    QFile file(QStringLiteral(PLATTERLY_TESTDATA "/app/sessions/") + QLatin1String(c.stream));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.stream;
    WipeSession session;
    // The starting point is arbitrary. Just the distance to the time of the events counts, and it
    // gives "3 s" for both recordings.
    const Time t0 = Time{} + std::chrono::seconds(1000);
    session.start(t0);
    double percent_before_result = 0;
    for (const EngineEvent& e : DecodeEventLines(file.readAll())) {
      // Read before the event is handled, because handling a result may change the percentage: the
      // clean run ends at 100 whatever it showed before, while the stopped one must keep this
      // value.
      if (e.type == EngineEvent::Kind::result) percent_before_result = session.percent();
      session.handle(e, t0 + std::chrono::seconds(3));
    }
    // The sample disk supplies the size tile and nothing else checked here; the 268.4 MB in the
    // expected sentence comes from the recording.
    const WipeLook look = WipeScreen(ExampleSSD(), WipeStateOf(session));
    ASSERT_TRUE(look.card) << c.stream;
    EXPECT_EQ(look.card->verdict, c.verdict) << c.stream;
    EXPECT_EQ(look.card->resultText, QString::fromUtf8(c.text)) << c.stream;
    EXPECT_EQ(look.card->spareNote, std::nullopt) << "QEMU's disk is a hard disk";
    EXPECT_EQ(look.card->format.has_value(), c.formatted) << c.stream;
    EXPECT_EQ(look.figures.back(), (FigureTile{"Took", "3 s"})) << c.stream;
    EXPECT_FALSE(session.result()->certificate.isEmpty());
    if (c.verdict.word == u"STOPPED") {
      EXPECT_EQ(look.percent, PercentText(percent_before_result)) << "a stopped wipe keeps its percent";
    } else {
      EXPECT_EQ(look.percent, QStringLiteral("100.0 %"));
    }
  }
}

}  // namespace
}  // namespace platterly::app::present
