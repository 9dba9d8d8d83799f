// What the SMART attribute table shows: each attribute's status, colours,
// texts, tooltip and place in the sorted list, and the header line.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/records.h"
#include "present/colors.h"

namespace platterly::app::present {

// The key under which the user defaults keep whether the table is unfolded
// (default true).
inline constexpr char kShowsAllAttributesKey[] = "showsAllAttributes";

// Status of an attribute: 3 failing now ("when failed" is "now"), 2 needs
// attention (failed in the past, or a key attribute with a raw value above
// 0), 1 a key attribute that is fine (or power-on hours), 0 fine. Any other
// "when failed" text counts as absent.
int AttributeStatus(const Report::Attribute& attribute);
// Status 2 or 3.
bool NeedsAttention(int status);
// "Failing now", "Failed in the past", "Needs attention", "Key attribute,
// fine" or "Fine".
QString StatusText(const Report::Attribute& attribute);
// The status colour: bad for 3, caution for 2, good for 1, none for 0.
std::optional<ColorRole> StatusColor(int status);

// The explanation of an attribute number, built once on first use; none for
// a number without one.
const std::map<std::int64_t, QString>& AttributeExplanations();

// The tooltip: "194 (C2) · Temperature_Celsius", then the explanation when
// there is one, then the status text and "." for a row that needs attention;
// lines joined by "\n".
QString HelpText(const Report::Attribute& attribute);
// The accessibility label: "Reallocated Sector Ct, current 100, worst 100,
// threshold 36, raw 0".
QString AccessibleLabel(const Report::Attribute& attribute);

// How many attributes need attention.
int AttentionCount(const std::vector<Report::Attribute>& attributes);
// "28 attributes · all within limits", "30 attributes · 1 needs attention",
// "30 attributes · 2 need attention".
QString AttributeSummary(const std::vector<Report::Attribute>& attributes);
// The summary's colour: caution when any attribute needs attention, else
// secondary.
ColorRole SummaryColor(const std::vector<Report::Attribute>& attributes);
// The header's accessibility hint: "Hides the table" when expanded, else
// "Shows the table".
QString HeaderHint(bool expanded);

// One row of the table, in its cells' texts.
struct AttributeRowLook {
  Report::Attribute attribute;
  int status = 0;
  bool striped = false;            // a faint stripe when the row needs no attention
  std::optional<ColorRole> dot;    // none: a clear dot (status 0)
  QString id;                      // "%02X": "C2"
  QString name;                    // "_" replaced by spaces
  bool prefailure = false;         // shows the "PRE-FAIL" badge
  QString current;
  QString worst;
  QString threshold;               // "–" for 0
  QString raw;
  bool emphasized = false;         // current and raw semibold in the status colour
  QString statusText;
  QString help;
  QString accessibleLabel;
  bool operator==(const AttributeRowLook&) const = default;
};

// The rows in display order: a stable sort that puts rows needing attention
// first and otherwise orders by id; rows 0, 2, 4, … are striped.
std::vector<AttributeRowLook> AttributeRows(const std::vector<Report::Attribute>& attributes);

// The row background: the colour and its opacity, none for a fine row that is
// neither striped nor hovered.
struct RowTint {
  ColorRole role;
  double opacity;
  bool operator==(const RowTint&) const = default;
};
std::optional<RowTint> RowBackground(int status, bool striped, bool hovering);

// The tooltip of the "PRE-FAIL" badge.
QString PrefailureHelp();

}  // namespace platterly::app::present
