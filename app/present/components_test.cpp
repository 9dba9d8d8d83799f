/*
 * Pins down the exact texts, colours and geometry that the component functions return. Most tests
 * run tables of cases and compare whole look or row structs, so a change to any compared field
 * fails the case. The text tests share a fixture because number formatting follows the default
 * locale, while the layout tests use plain sizes and need no fixture.
 */
#include "core/locale_test_support.h"
#include "present/components.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <limits>

namespace platterly::app::present {
namespace {

// TileNumber is called here without a locale and so uses the default one; expected texts such as
// "12,345" and "20.5" hold only under English formatting.
class ComponentsTest : public testing_locale::EnglishUSTest {};

TEST_F(ComponentsTest, HealthRingCaptionColourArcAndLabel) {
  const struct {
    const char* what;
    HealthLevel level;
    double progress;
    HealthRingLook look;
  } cases[] = {
      {"bad at half draws half a red arc", HealthLevel::bad, 0.5,
       {"BAD", ColorRole::healthBad, 0.5, "Health: Bad"}},
      {"caution reads Health: Caution", HealthLevel::caution, 1,
       {"CAUTION", ColorRole::healthCaution, 1, "Health: Caution"}},
      {"unknown draws the track only, whatever the progress", HealthLevel::unknown, 0.8,
       {"UNKNOWN", ColorRole::secondary, 0, "Health: Unknown"}},
      {"progress beyond 1 stops at a full ring", HealthLevel::good, 1.4,
       {"GOOD", ColorRole::healthGood, 1, "Health: Good"}},
      {"negative progress draws nothing", HealthLevel::good, -0.2,
       {"GOOD", ColorRole::healthGood, 0, "Health: Good"}},
  };
  // The comparison covers caption, colour, arc and accessible name together, so each row must
  // spell out all four.
  for (const auto& c : cases) EXPECT_EQ(HealthRing(c.level, c.progress), c.look) << c.what;
}

// The same 41.7 gives "42" on the tile, which rounds, and "41" in the label, which truncates.
TEST_F(ComponentsTest, TileNumberRoundsWhileItsLabelCutsTowardZero) {
  const MetricTile temperature{"Temperature", 41.7, 0, "°C", std::nullopt};
  EXPECT_EQ(TileNumber(temperature, 1), u"42");
  EXPECT_EQ(TileNumber(temperature, 0), u"0");
  EXPECT_EQ(TileAccessibleLabel(temperature), u"Temperature: 41 °C");

  const MetricTile cycles{"Power cycles", 12345, 0, "", std::nullopt};
  EXPECT_EQ(TileNumber(cycles, 1), u"12,345") << "the locale's digit grouping";
  // 12345 × 0.5 is 6172.5, and the half rounds up to 6,173.
  EXPECT_EQ(TileNumber(cycles, 0.5), u"6,173") << "counting up shows value × progress";
  EXPECT_EQ(TileAccessibleLabel(cycles), u"Power cycles: 12345 ") << "an empty unit leaves the space";
  EXPECT_EQ(TileNote(cycles), u" ") << "no note still reserves the note line";

  const MetricTile written{"Data written", 20.54, 1, "TB", QStringLiteral("Read 46.1 TB")};
  EXPECT_EQ(TileNumber(written, 1), u"20.5");
  EXPECT_EQ(TileNote(written), u"Read 46.1 TB");

  // The default locale argument is evaluated at each call, so the same tile now reads with a
  // decimal comma.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(TileNumber(written, 1), u"20,5");
}

TEST_F(ComponentsTest, TileTextsStaySafeForValuesNoDriveShouldSend) {
  const MetricTile nan{"X", std::numeric_limits<double>::quiet_NaN(), 0, "h", std::nullopt};
  EXPECT_EQ(TileNumber(nan, 1), u"–");
  EXPECT_EQ(TileAccessibleLabel(nan), u"X: – h");
  const MetricTile huge{"X", 1e30, 0, "h", std::nullopt};
  // 1e30 is clamped to 9.2e18 before the integer conversion, which gives exactly these digits
  // without grouping.
  EXPECT_EQ(TileAccessibleLabel(huge), u"X: 9200000000000000000 h");
}

// The unknown state still expects the healthGood icon colour: it is the struct's default and takes
// part in the comparison although there is no icon.
TEST_F(ComponentsTest, FeatureBadgeByState) {
  const struct {
    std::optional<bool> enabled;
    FeatureBadgeLook look;
  } cases[] = {
      {true, {"TRIM", Icon::checkmark, ColorRole::healthGood, ColorRole::primary, 0.7,
              "Supported and switched on"}},
      {false, {"TRIM", Icon::minus, ColorRole::tertiary, ColorRole::secondary, 0.3,
               "Supported, switched off"}},
      {std::nullopt, {"TRIM", std::nullopt, ColorRole::healthGood, ColorRole::primary, 0.7,
                      "Supported"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FeatureBadge({"TRIM", c.enabled}), c.look) << c.look.help.toStdString();
  }
}

TEST(FlowLayout, RowsBreakWhereTheNextChildNoLongerFits) {
  const struct {
    const char* what;
    double max_width;
    std::vector<QSizeF> sizes;
    std::vector<FlowRow> rows;
  } cases[] = {
      {"40 and 40 share a row of 86; 20 more would make 112", 100,
       {{40, 10}, {40, 10}, {20, 10}},
       {{{0, 1}, 86, 10}, {{2}, 20, 10}}},
      {"a child that fits exactly stays in the row", 100,
       {{47, 10}, {47, 10}},
       {{{0, 1}, 100, 10}}},
      {"a child wider than the row gets a row of its own", 100,
       {{30, 10}, {150, 20}, {30, 10}},
       {{{0}, 30, 10}, {{1}, 150, 20}, {{2}, 30, 10}}},
      {"the row is as tall as its tallest child", 1000,
       {{30, 10}, {30, 24}},
       {{{0, 1}, 66, 24}}},
      {"no children, no rows", 100, {}, {}},
  };
  // Spacing is 6 throughout. Two children of 47 make 47 + 6 + 47 = 100, which still fits because
  // only a larger sum breaks the row. Around the 150-wide child both neighbours would need 186, so
  // it stands alone between two rows.
  for (const auto& c : cases) EXPECT_EQ(FlowRows(c.max_width, c.sizes, 6), c.rows) << c.what;
}

TEST(FlowLayout, SizeAndPlacement) {
  EXPECT_EQ(FlowSize(100, std::vector<QSizeF>{}, 6), QSizeF(0, 0));
  const std::vector<QSizeF> wide = {{150, 20}};
  EXPECT_EQ(FlowSize(100, wide, 6), QSizeF(150, 20)) << "the wide child sets the width";

  const std::vector<QSizeF> sizes = {{40, 10}, {40, 20}, {20, 10}};
  // The first row is 86 wide and 20 high, the second 20 wide and 10 high: the width is the larger
  // 86 and the height 20 + 6 + 10 = 36.
  EXPECT_EQ(FlowSize(100, sizes, 6), QSizeF(86, 36));
  // Without a width limit everything joins one row: 40 + 6 + 40 + 6 + 20 = 112.
  EXPECT_EQ(FlowSize(std::nullopt, sizes, 6), QSizeF(112, 20)) << "no proposal: one row";

  // The bounds start at (5, 7) rather than the origin, so a placement that ignored the offset
  // would fail. The second child begins at x = 5 + 40 + 6 = 51, and the second row at y = 7 + 20 +
  // 6 = 33.
  const std::vector<QRectF> placed = FlowPlacement(QRectF(5, 7, 100, 50), sizes, 6);
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0], QRectF(5, 12, 40, 10)) << "centred on the row's tallest child";
  EXPECT_EQ(placed[1], QRectF(51, 7, 40, 20));
  EXPECT_EQ(placed[2], QRectF(5, 33, 20, 10)) << "the second row starts below the first + spacing";
}

}  // namespace
}  // namespace platterly::app::present
