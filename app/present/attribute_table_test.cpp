/*
 * Checks the attribute table's rules from the single status up to whole rows, the summary line and
 * the row tint. Attr makes the attributes, and each test changes only the fields its rule depends
 * on. Expected texts are written out in full, so a change of wording or punctuation in the table's
 * code fails here and has to be made in both places.
 */
#include "present/attribute_table.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace platterly::app::present {
namespace {

// Current, worst and threshold get three different numbers (100, 99, 36), so a text that mixes
// them up does not pass. The raw text follows the raw number unless a test replaces it.
Report::Attribute Attr(std::int64_t id, const char* name, std::int64_t raw, bool critical = false,
                       std::optional<QString> when_failed = std::nullopt) {
  Report::Attribute a;
  a.id = id;
  a.name = QString::fromUtf8(name);
  a.value = 100;
  a.worst = 99;
  a.thresh = 36;
  a.raw = raw;
  a.rawText = QString::number(raw);
  a.critical = critical;
  a.whenFailed = std::move(when_failed);
  return a;
}

// Each case is built so that one rule decides it. The first is a key attribute with raw 0, which
// would be 1 without its "now"; the raw value of 40 on id 199 has no effect because that attribute
// is not critical.
TEST(AttributeStatus, OrderOfTheRulesAndTheirTexts) {
  const struct {
    const char* what;
    Report::Attribute attribute;
    int status;
    const char* text;
    std::optional<ColorRole> color;
  } cases[] = {
      {"failing now beats everything", Attr(5, "R", 0, true, "now"), 3, "Failing now",
       ColorRole::healthBad},
      {"failed in the past", Attr(190, "A", 0, false, "past"), 2, "Failed in the past",
       ColorRole::healthCaution},
      {"key attribute above 0", Attr(5, "R", 8, true), 2, "Needs attention",
       ColorRole::healthCaution},
      {"key attribute at 0", Attr(197, "P", 0, true), 1, "Key attribute, fine",
       ColorRole::healthGood},
      {"power-on hours", Attr(9, "Power_On_Hours", 1234), 1, "Key attribute, fine",
       ColorRole::healthGood},
      {"an ordinary attribute, even with a high raw value", Attr(199, "UDMA", 40), 0, "Fine",
       std::nullopt},
      {"an unknown when-failed text counts as absent", Attr(1, "X", 0, false, "soon"), 0, "Fine",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const int status = AttributeStatus(c.attribute);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(StatusText(c.attribute), QString::fromUtf8(c.text)) << c.what;
    // Uses the computed status, not the expected one, so a wrong status shows up in the colour as
    // well.
    EXPECT_EQ(StatusColor(status), c.color) << c.what;
  }
}

TEST(AttributeTable, RowsNeedingAttentionComeFirstInIdOrder) {
  // The input is out of order on purpose. Ids 5 and 197 are critical with raw values above 0 and
  // 194 is failing now, so these three need attention; 198 is critical too, but its raw value of 0
  // leaves it among the fine rows.
  const std::vector<Report::Attribute> attributes = {
      Attr(1, "Raw_Read_Error_Rate", 0), Attr(199, "UDMA_CRC_Error_Count", 40),
      Attr(197, "Current_Pending_Sector", 3, true), Attr(9, "Power_On_Hours", 10),
      Attr(5, "Reallocated_Sector_Ct", 8, true), Attr(198, "Offline_Uncorrectable", 0, true),
      Attr(194, "Temperature_Celsius", 31, false, "now")};
  const auto rows = AttributeRows(attributes);
  std::vector<std::int64_t> ids;
  for (const auto& r : rows) ids.push_back(r.attribute.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{5, 194, 197, 1, 9, 198, 199}))
      << "failing-now is not put before other attention rows except by id";

  std::vector<bool> striped;
  for (const auto& r : rows) striped.push_back(r.striped);
  // Seven rows alternate from the first one, straight across the border between the three
  // attention rows and the four fine ones.
  EXPECT_EQ(striped, (std::vector<bool>{true, false, true, false, true, false, true}));

  const AttributeRowLook& realloc = rows[0];
  EXPECT_TRUE(realloc.emphasized);
  EXPECT_EQ(realloc.dot, ColorRole::healthCaution);
  // The leading line break shows that the status text stands on a line of its own, after the
  // explanation.
  EXPECT_TRUE(realloc.help.endsWith(u"\nNeeds attention.")) << realloc.help.toStdString();

  const AttributeRowLook& crc = rows[6];
  EXPECT_EQ(crc.status, 0) << "199 is not a key attribute";
  EXPECT_EQ(crc.dot, std::nullopt);
  EXPECT_FALSE(crc.emphasized);

  // Row 4 is id 9: status 1 gives it a coloured dot but no emphasis, which starts at 2.
  const AttributeRowLook& hours = rows[4];
  EXPECT_EQ(hours.dot, ColorRole::healthGood);
  EXPECT_FALSE(hours.emphasized);
  EXPECT_EQ(hours.statusText, u"Key attribute, fine");
}

TEST(AttributeTable, CellTextsTooltipAndAccessibilityLabel) {
  Report::Attribute a = Attr(194, "Temperature_Celsius", 31);
  a.thresh = 0;
  // Differs from the plain raw number 31, so the checks below prove that the cell and the label
  // use the drive's text.
  a.rawText = QStringLiteral("31 (Min/Max 20/45)");
  a.prefailure = true;
  // Copied into a value because the returned vector is gone at the end of this statement.
  const AttributeRowLook row = AttributeRows({a}).front();
  EXPECT_EQ(row.id, u"C2");
  EXPECT_EQ(row.name, u"Temperature Celsius");
  EXPECT_EQ(row.threshold, u"–") << "a threshold of 0 shows a dash";
  EXPECT_EQ(row.raw, u"31 (Min/Max 20/45)");
  EXPECT_TRUE(row.prefailure);
  // Only two lines: the status is 0, so no status text follows the explanation.
  EXPECT_EQ(row.help, u"194 (C2) · Temperature_Celsius\nCurrent temperature in °C.");
  EXPECT_EQ(row.accessibleLabel,
            u"Temperature Celsius, current 100, worst 99, threshold 0, raw 31 (Min/Max 20/45)")
      << "the label says the threshold as a number";

  const AttributeRowLook small = AttributeRows({Attr(5, "R", 0, true)}).front();
  EXPECT_EQ(small.id, u"05") << "two digits at least";
  const AttributeRowLook unknown = AttributeRows({Attr(170, "Vendor_Thing", 0)}).front();
  EXPECT_EQ(unknown.help, u"170 (AA) · Vendor_Thing") << "no explanation line without one";
}

// The size and the lookups work together: 23 entries that include these 23 different ids leave no
// room for another one. Adding an explanation means changing both.
TEST(AttributeTable, ExplanationsCoverTheTwentyThreeNumbers) {
  const auto& e = AttributeExplanations();
  EXPECT_EQ(e.size(), 23u);
  for (std::int64_t id : {1, 3, 4, 5, 7, 9, 10, 12, 187, 188, 190, 191, 192, 193, 194, 196, 197,
                          198, 199, 200, 240, 241, 242}) {
    EXPECT_TRUE(e.contains(id)) << id;
  }
}

TEST(AttributeTable, HeaderSummaryAndColour) {
  const struct {
    int attention;
    int fine;
    const char* summary;
    ColorRole color;
  } cases[] = {
      {0, 28, "28 attributes · all within limits", ColorRole::secondary},
      {1, 29, "30 attributes · 1 needs attention", ColorRole::healthCaution},
      {2, 28, "30 attributes · 2 need attention", ColorRole::healthCaution},
      {0, 1, "1 attributes · all within limits", ColorRole::secondary},
  };
  for (const auto& c : cases) {
    std::vector<Report::Attribute> attributes;
    // Critical with raw 8 gives status 2, while the attributes added below get 0, so the two
    // counts set the summary exactly.
    for (int i = 0; i < c.attention; ++i) attributes.push_back(Attr(5, "R", 8, true));
    for (int i = 0; i < c.fine; ++i) attributes.push_back(Attr(1, "X", 0));
    EXPECT_EQ(AttributeSummary(attributes), QString::fromUtf8(c.summary));
    EXPECT_EQ(SummaryColor(attributes), c.color) << c.summary;
  }
  EXPECT_EQ(HeaderHint(true), u"Hides the table");
  EXPECT_EQ(HeaderHint(false), u"Shows the table");
}

TEST(AttributeTable, RowBackgroundRisesWhenHovered) {
  EXPECT_EQ(RowBackground(0, true, false), (RowTint{ColorRole::primary, 0.025}));
  EXPECT_EQ(RowBackground(0, true, true), (RowTint{ColorRole::primary, 0.06}));
  // A fine key attribute has a green dot but no tint of its own.
  EXPECT_EQ(RowBackground(1, false, false), std::nullopt);
  // Striped is set here and unset in the next check, yet the tint depends only on the status and
  // the pointer.
  EXPECT_EQ(RowBackground(2, true, false), (RowTint{ColorRole::healthCaution, 0.10}))
      << "attention rows are tinted, never striped";
  EXPECT_EQ(RowBackground(2, false, true), (RowTint{ColorRole::healthCaution, 0.16}));
  EXPECT_EQ(RowBackground(3, false, false), (RowTint{ColorRole::healthBad, 0.10}));
}

}  // namespace
}  // namespace platterly::app::present
