/*
 * Turns SMART attributes into the texts, colours and row order of a table. AttributeStatus is the
 * root of it: the status text, the attention count, the summary, the sort order and the row tint
 * all follow from its number from 0 to 3. AttributeRows brings the pieces together, sorting a copy
 * of the attributes and then filling one row of ready texts for each. The functions keep no state
 * between calls apart from the explanation map, which stays unchanged once built.
 */
#include "present/attribute_table.h"

#include <QStringList>

#include <algorithm>

#include "core/formatters.h"
#include "present/components.h"

namespace platterly::app::present {
namespace {

// Pads to two digits in base 16, so 5 gives "05" and 194 gives "C2". Two is a minimum width: a
// larger number keeps all its digits.
QString Hex(std::int64_t id) {
  return QStringLiteral("%1").arg(static_cast<qlonglong>(id), 2, 16, QLatin1Char('0')).toUpper();
}

// For table cells and the accessibility label; HelpText keeps the underscores, so the tooltip
// shows the attribute's name as the drive reports it.
QString SpacedName(const QString& name) {
  QString spaced = DeviceText(name);
  spaced.replace(u'_', u' ');
  return spaced;
}

}  // namespace

// The first matching rule wins, so the order matters: a key attribute with raw 0 that is failing
// now is 3, not 1. An absent whenFailed equals neither text and falls through. The current value
// is not compared with the threshold here; only whenFailed, the critical flag, the raw value and
// the id count.
int AttributeStatus(const Report::Attribute& a) {
  if (a.whenFailed == QStringLiteral("now")) return 3;
  if (a.whenFailed == QStringLiteral("past")) return 2;
  if (a.critical) return a.raw > 0 ? 2 : 1;
  // Reached only when the attribute is not marked critical; a critical one with this id follows
  // the raw value rule above.
  if (a.id == 9) return 1;
  return 0;
}

bool NeedsAttention(int status) { return status >= 2; }

QString StatusText(const Report::Attribute& a) {
  const int status = AttributeStatus(a);
  if (status == 3) return QStringLiteral("Failing now");
  // Status 2 has two causes, and this test tells them apart. A key attribute with raw 8 that also
  // failed in the past gets this text, not "Needs attention".
  if (a.whenFailed == QStringLiteral("past")) return QStringLiteral("Failed in the past");
  if (status == 2) return QStringLiteral("Needs attention");
  if (status == 1) return QStringLiteral("Key attribute, fine");
  return QStringLiteral("Fine");
}

// RowBackground dereferences the result for statuses that need attention, so 2 and 3 must keep a
// colour here.
std::optional<ColorRole> StatusColor(int status) {
  switch (status) {
    case 3: return ColorRole::healthBad;
    case 2: return ColorRole::healthCaution;
    case 1: return ColorRole::healthGood;
    default: return std::nullopt;
  }
}

const std::map<std::int64_t, QString>& AttributeExplanations() {
  // A function-local static is built once, even when threads race to the first call, and the
  // returned reference stays good until the program ends.
  static const std::map<std::int64_t, QString> explanations = {
      {1, QStringLiteral("Errors while reading from the platters. Vendors count very differently "
                         "– Seagate's raw value is normally huge.")},
      {3, QStringLiteral("Average time the platters need to spin up.")},
      {4, QStringLiteral("How often the platters were spun up.")},
      {5, QStringLiteral("Sectors the drive has replaced with spare ones. Any value above 0 means "
                         "the surface is wearing.")},
      {7, QStringLiteral("Errors while positioning the heads. Like attribute 1, the raw value is "
                         "vendor-specific.")},
      {9, QStringLiteral("Hours the drive has been powered on.")},
      {10, QStringLiteral("Spin-up attempts that needed a retry. Above 0 points to a mechanical "
                          "problem.")},
      {12, QStringLiteral("How often the drive was powered on.")},
      {187, QStringLiteral("Errors the drive could not correct with ECC.")},
      {188, QStringLiteral("Commands that timed out – often a cable or power problem.")},
      {190, QStringLiteral("Airflow temperature (100 minus °C on some drives).")},
      {191, QStringLiteral("Shocks the drive registered.")},
      {192, QStringLiteral("How often the drive was switched off without parking the heads.")},
      {193, QStringLiteral("How often the heads were parked.")},
      {194, QStringLiteral("Current temperature in °C.")},
      {196, QStringLiteral("How often a sector was reallocated.")},
      {197, QStringLiteral("Sectors waiting to be reallocated because they could not be read. "
                           "Above 0 is a warning sign.")},
      {198, QStringLiteral("Sectors that could not be read or written even offline.")},
      {199, QStringLiteral("Transfer errors between drive and computer – almost always the cable "
                           "or the USB adapter.")},
      {200, QStringLiteral("Errors while writing.")},
      {240, QStringLiteral("Hours the heads were flying over the platters.")},
      {241, QStringLiteral("Data written over the drive's lifetime (in units the vendor "
                           "defines).")},
      {242, QStringLiteral("Data read over the drive's lifetime (in units the vendor defines).")},
  };
  return explanations;
}

QString HelpText(const Report::Attribute& a) {
  QStringList lines;
  lines << QString::number(static_cast<qlonglong>(a.id)) + QStringLiteral(" (") + Hex(a.id) +
               QStringLiteral(") · ") + DeviceText(a.name);
  const auto& explanations = AttributeExplanations();
  // An id without an explanation adds no line, so the tooltip has no blank line in its middle.
  if (auto it = explanations.find(a.id); it != explanations.end()) lines << it->second;
  if (NeedsAttention(AttributeStatus(a))) lines << StatusText(a) + u'.';
  return lines.join(u'\n');
}

// Gives the threshold as a number even when it is 0, where the table cell shows a dash.
QString AccessibleLabel(const Report::Attribute& a) {
  return SpacedName(a.name) + QStringLiteral(", current ") + QString::number(a.value) +
         QStringLiteral(", worst ") + QString::number(a.worst) + QStringLiteral(", threshold ") +
         QString::number(a.thresh) + QStringLiteral(", raw ") + DeviceText(a.rawText);
}

int AttentionCount(const std::vector<Report::Attribute>& attributes) {
  return static_cast<int>(std::count_if(attributes.begin(), attributes.end(), [](const auto& a) {
    return NeedsAttention(AttributeStatus(a));
  }));
}

// Counts rows of status 2 and 3 together. An empty list has none of them and reads "0 attributes ·
// all within limits".
QString AttributeSummary(const std::vector<Report::Attribute>& attributes) {
  const int attention = AttentionCount(attributes);
  QString summary = QString::number(attributes.size()) + QStringLiteral(" attributes");
  if (attention == 0) return summary + QStringLiteral(" · all within limits");
  if (attention == 1) return summary + QStringLiteral(" · 1 needs attention");
  return summary + QStringLiteral(" · ") + QString::number(attention) +
         QStringLiteral(" need attention");
}

ColorRole SummaryColor(const std::vector<Report::Attribute>& attributes) {
  return AttentionCount(attributes) > 0 ? ColorRole::healthCaution : ColorRole::secondary;
}

QString HeaderHint(bool expanded) {
  return expanded ? QStringLiteral("Hides the table") : QStringLiteral("Shows the table");
}

std::vector<AttributeRowLook> AttributeRows(const std::vector<Report::Attribute>& attributes) {
  std::vector<Report::Attribute> sorted = attributes;
  // Sorts on whether a row needs attention, not on the status itself, so status 3 does not go
  // before 2: ids 197 (status 2) and 194 (status 3) come out as 194, 197. Rows with the same id
  // and the same need for attention keep their input order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    const bool attention_a = NeedsAttention(AttributeStatus(a));
    const bool attention_b = NeedsAttention(AttributeStatus(b));
    if (attention_a != attention_b) return attention_a;
    return a.id < b.id;
  });
  std::vector<AttributeRowLook> rows;
  rows.reserve(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const Report::Attribute& a = sorted[i];
    AttributeRowLook row;
    row.attribute = a;
    row.status = AttributeStatus(a);
    // Taken from the position after sorting, so the stripes alternate down the table as shown.
    // Attention rows use up a position too, although RowBackground ignores their stripe.
    row.striped = i % 2 == 0;
    row.dot = StatusColor(row.status);
    row.id = Hex(a.id);
    row.name = SpacedName(a.name);
    row.prefailure = a.prefailure;
    row.current = QString::number(a.value);
    row.worst = QString::number(a.worst);
    row.threshold = a.thresh == 0 ? QStringLiteral("–") : QString::number(a.thresh);
    row.raw = DeviceText(a.rawText);
    row.emphasized = NeedsAttention(row.status);
    row.statusText = StatusText(a);
    row.help = HelpText(a);
    row.accessibleLabel = AccessibleLabel(a);
    rows.push_back(std::move(row));
  }
  return rows;
}

// One tint at most applies: attention first, then hovering, then the stripe. A striped row under
// the pointer gets 0.06 alone, not 0.06 plus 0.025.
std::optional<RowTint> RowBackground(int status, bool striped, bool hovering) {
  if (NeedsAttention(status)) {
    // The status must be 2 or 3 here, since StatusColor has no colour for a higher number.
    return RowTint{*StatusColor(status), hovering ? 0.16 : 0.10};
  }
  if (hovering) return RowTint{ColorRole::primary, 0.06};
  if (striped) return RowTint{ColorRole::primary, 0.025};
  return std::nullopt;
}

QString PrefailureHelp() {
  return QStringLiteral("A pre-failure attribute: falling to its threshold predicts a failure.");
}

}  // namespace platterly::app::present
