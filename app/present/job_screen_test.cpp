/*
 * Checks the shared job-screen helpers at their edges: missing, zero, NaN, infinite and huge
 * figures, positions outside the map, and the looks of the step and failure lines. Most checks
 * compare whole structs, so a changed colour or icon fails as well as a changed text.
 */
#include "present/job_screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/locale_test_support.h"
#include "present/session_common.h"
#include "present/test_printers.h"

namespace platterly::app::present {
namespace {

// The expected numbers use the US decimal point, so the locale has to be fixed.
class JobScreenTest : public testing_locale::EnglishUSTest {};

TEST_F(JobScreenTest, SpeedAndTimeLeftTiles) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::optional<double> speed;
    const char* text;
  } speeds[] = {
      {std::nullopt, "–"},
      {12'345'678.9, "12.3 MB/s"},  // the fraction is dropped before formatting
      {999.99, "999 bytes/s"},
      {0, "Zero KB/s"},
      {std::nan(""), "–"},
      {inf, "–"},
      {1e300, "9.22 EB/s"},  // saturates at the largest 64-bit count
  };
  for (const auto& c : speeds) {
    // A case without a speed prints as -1 when it fails.
    EXPECT_EQ(SpeedTile(c.speed), (FigureTile{"Speed", QString::fromUtf8(c.text)}))
        << c.speed.value_or(-1);
  }
  EXPECT_EQ(TimeLeftTile(std::nullopt).value, QStringLiteral("–"));
  EXPECT_EQ(TimeLeftTile(42).value, QStringLiteral("about 42 s"));
  // 3 × 3600 + 42 × 60 = 13320 seconds.
  EXPECT_EQ(TimeLeftTile(3 * 3600 + 42 * 60).value, QStringLiteral("about 3 h 42 min"));
  EXPECT_EQ(TimeLeftTile(std::nan("")).value, QStringLiteral("–"));
  // The duration is rounded, unlike the speed: 1.84 s reads "2 s", while 999.99 bytes read 999.
  EXPECT_EQ(TookTile(1.84), (FigureTile{"Took", "2 s"}));
}

TEST_F(JobScreenTest, PercentHasOneDigitInTheLocale) {
  EXPECT_EQ(PercentText(0), QStringLiteral("0.0 %"));
  EXPECT_EQ(PercentText(42.5), QStringLiteral("42.5 %"));
  EXPECT_EQ(PercentText(99.96), QStringLiteral("100.0 %")) << "rounded, not cut";
  // A locale passed in wins over the fixture's default and brings its decimal comma.
  EXPECT_EQ(PercentText(42.5, QLocale(QLocale::German)), QStringLiteral("42,5 %"));
  EXPECT_EQ(PercentText(std::nan("")), QStringLiteral("– %"));
}

TEST_F(JobScreenTest, CellAtStaysOnTheMap) {
  EXPECT_EQ(CellAt(320, 0, 100), 0);
  EXPECT_EQ(CellAt(320, 50, 100), 160);
  EXPECT_EQ(CellAt(320, 100, 100), 319) << "done equal to total is the last cell";
  EXPECT_EQ(CellAt(320, 250, 100), 319) << "a done beyond total stays on the last cell";
  // -5 of 100 gives -16, which is raised to the first cell.
  EXPECT_EQ(CellAt(320, -5, 100), 0);
  // A total of 0 has no position, and the division is never reached.
  EXPECT_EQ(CellAt(320, 5, 0), std::nullopt);
  EXPECT_EQ(CellAt(0, 5, 10), std::nullopt);
}

TEST_F(JobScreenTest, PlaceholderStandsInForAnEmptyMap) {
  EXPECT_EQ(placeholderCells().size(), 320u);
  for (Cell c : placeholderCells()) EXPECT_EQ(c, Cell::untried);
  const std::vector<Cell> two = {Cell::rescued, Cell::bad};
  // An empty map gives the placeholder; the next line shows that a map of just two cells is kept
  // and not padded.
  EXPECT_EQ(CellsOrPlaceholder({}), placeholderCells());
  EXPECT_EQ(CellsOrPlaceholder(two), two);
}

TEST_F(JobScreenTest, FailureLineOnlyForAFailedPhaseWithoutControlCharacters) {
  EXPECT_EQ(FailureText(SessionPhase::running()), std::nullopt);
  EXPECT_EQ(FailureText(SessionPhase::finished()), std::nullopt);
  // Just the escape and bell characters go. The printable rest of the colour sequence, "[31m",
  // stays in the text.
  EXPECT_EQ(FailureText(SessionPhase::failed(QStringLiteral("Rejected: \x1b[31mno\x07"))),
            QStringLiteral("Rejected: [31mno"));
  // FailureNote adds icon and colours and takes the text as it is, so cleaning it is up to
  // FailureText.
  EXPECT_EQ(FailureNote(QStringLiteral("Rejected: [31mno")),
            (NoteLine{Icon::warningTriangle, ColorRole::healthCaution,
                      QStringLiteral("Rejected: [31mno"), ColorRole::healthCaution}));
}

TEST_F(JobScreenTest, StepRows) {
  // The fields are icon, icon colour, text, semibold and text colour, in that order. Waiting alone
  // dims the text, and active alone is semibold.
  EXPECT_EQ(StepRow("Write", StepState::waiting),
            (StepLook{Icon::circle, ColorRole::tertiary, "Write", false, ColorRole::secondary}));
  EXPECT_EQ(StepRow("Write", StepState::active),
            (StepLook{std::nullopt, ColorRole::secondary, "Write", true, ColorRole::primary}));
  EXPECT_EQ(StepRow("Write", StepState::done),
            (StepLook{Icon::checkCircle, ColorRole::healthGood, "Write", false,
                      ColorRole::primary}));
}

}  // namespace
}  // namespace platterly::app::present
