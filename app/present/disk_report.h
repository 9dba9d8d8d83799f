// What the disk report screen shows for one disk: the verdict card
// (headline, summary sentence, chips), the value tiles, the problem counters
// with the hours cross-check, the identity rows, and, for a disk without
// readable SMART data, the explanation with the operations that still help.
#pragma once

#include <QLocale>
#include <QString>

#include <optional>
#include <vector>

#include "core/platform_texts.h"
#include "core/records.h"
#include "present/colors.h"
#include "present/components.h"
#include "present/icons.h"

namespace platterly::app::present {

// The window title and subtitle: the disk's display name; the report's
// model, " · " and the disk identifier when the report has a model, else the
// identifier alone, and nothing when that is the title already (a disk
// without a model goes by its identifier).
QString ReportTitle(const Disk& disk);
QString ReportSubtitle(const Disk& disk, const std::optional<Report>& report);

// The full report is shown when there is a report with SMART data; otherwise
// the screen explains why not (NoSmart).
bool ShowsFullReport(const std::optional<Report>& report);

// --- Verdict card -------------------------------------------------------------------

// "This drive is in good shape", "This drive needs attention", "Don’t trust
// this drive with important data", "No health data yet".
QString Headline(HealthLevel level);
// The reasons as sentences (each begun with a capital and ended with a full
// stop where the engine left it out) joined by spaces; without reasons, a
// sentence about the
// counters and, for a consistent hours cross-check, one about the hours.
QString VerdictSummary(const Report& report);
// The cross-check, the last self-test, a running self-test and the notes.
std::vector<Chip> VerdictChips(const Report& report);

// --- Value tiles --------------------------------------------------------------------

// Power-on time, temperature, power cycles, and either life remaining or
// data written; tiles without a value are left out.
std::vector<MetricTile> ValueTiles(const Report& report, const QLocale& locale = QLocale());
// "Highest ever 61 °C · rated 60 °C"; none without a highest temperature.
std::optional<QString> TemperatureNote(const Report::Values& values);
// The tiles' column count: the number of tiles limited to 1…4.
int TileColumns(std::size_t tiles);

// --- Problem indicators -------------------------------------------------------------

struct CounterRow {
  QString label;  // "Reallocated sectors", …
  QString value;  // grouped
  Icon icon;      // check circle for 0, else warning triangle
  ColorRole iconColor;
  bool operator==(const CounterRow&) const = default;
};
std::vector<CounterRow> CounterRows(const Report::Values& values);
// The sentence shown when the drive has none of the counters.
QString NoCountersText();

struct CrossCheckLook {
  Icon icon;  // check seal or cross seal
  ColorRole color;
  QString title;
  QString sources;  // "SMART 120 h · device statistics 19,422 h"
  bool operator==(const CrossCheckLook&) const = default;
};
std::optional<CrossCheckLook> CrossCheck(const Report::Values& values);

// --- Identity -----------------------------------------------------------------------

struct IdentityRow {
  QString label;
  QString value;
  bool operator==(const IdentityRow&) const = default;
};
std::vector<IdentityRow> IdentityRows(const Report& report);
// The drive's features for the badges; empty without drive facts.
std::vector<FeatureBadgeLook> FeatureBadges(const Report& report);

// --- No SMART data ------------------------------------------------------------------

struct NoSmartLook {
  Icon icon;
  QString title;
  QString message;
  bool offersUsbRead = false;  // "Read SMART over USB" (the default button)
  bool operator==(const NoSmartLook&) const = default;
};
// The message about reading SMART over USB states a fact of the platform and
// comes from its text table.
NoSmartLook NoSmart(const Disk& disk, const std::optional<Report>& report,
                    const PlatformTexts& texts = hostPlatformTexts());
inline constexpr char kReadOverUsbButton[] = "Read SMART over USB";
inline constexpr char kReadTestButton[] = "Run a read test";

}  // namespace platterly::app::present
