/*
 * Turns a Disk and its optional Report into the finished texts, icons and colour roles of the
 * report screen. ShowsFullReport decides between the two forms of the screen: verdict, tiles,
 * counters and identity rows for a report with SMART data, or the explanation from NoSmart. The
 * functions keep no state and can be called in any order. Most values in a report are optional,
 * and a missing one drops its row, tile or chip instead of showing as zero. Strings that come from
 * the device or the engine go through DeviceText before they are shown.
 */
#include "present/disk_report.h"

#include <QStringList>

#include <algorithm>

#include "core/formatters.h"
#include "present/text.h"

namespace platterly::app::present {

QString ReportTitle(const Disk& disk) { return diskName(disk); }

QString ReportSubtitle(const Disk& disk, const std::optional<Report>& report) {
  // A model that is present but empty counts as no model; otherwise the subtitle would begin with
  // a bare separator.
  if (report && report->model && !report->model->isEmpty()) {
    return Isolated(DeviceText(*report->model)) + QStringLiteral(" · ") + DeviceText(disk.id);
  }
  // A disk that names no model is titled by its identifier already: the
  // identifier again under it would say nothing new.
  const QString id = DeviceText(disk.id);
  return id == ReportTitle(disk) ? QString() : id;
}

// The report is tested before it is read, so a missing report gives false.
bool ShowsFullReport(const std::optional<Report>& report) { return report && report->hasSmart; }

QString Headline(HealthLevel level) {
  switch (level) {
    case HealthLevel::good: return QStringLiteral("This drive is in good shape");
    case HealthLevel::caution: return QStringLiteral("This drive needs attention");
    case HealthLevel::bad: return QStringLiteral("Don’t trust this drive with important data");
    // Leaves the switch for the text below, which also serves a value outside the listed levels.
    case HealthLevel::unknown: break;
  }
  return QStringLiteral("No health data yet");
}

// The engine writes each reason as a clause, without a final full stop and
// often in lower case ("last self-test failed …"): joined with bare spaces
// two reasons would run together as one, so each becomes a sentence.
QString AsSentences(const QStringList& clauses) {
  QStringList sentences;
  // The loop takes a copy of each clause, since it is trimmed and changed while the caller's list
  // stays as it is.
  for (QString clause : clauses) {
    clause = clause.trimmed();
    // Must come before the capital is set: clause[0] on an empty string is out of range. A clause
    // of blanks is empty after trimming and adds no stray full stop.
    if (clause.isEmpty()) continue;
    clause[0] = clause[0].toUpper();
    // A clause that already ends in a stop, an exclamation mark, a question mark or an ellipsis
    // keeps it, so "hot?" becomes "Hot?" and not "Hot?.".
    if (!clause.endsWith(u'.') && !clause.endsWith(u'!') && !clause.endsWith(u'?') &&
        !clause.endsWith(u'…')) {
      clause += u'.';
    }
    sentences << clause;
  }
  return sentences.join(u' ');
}

QString VerdictSummary(const Report& report) {
  // Reasons replace the whole summary, including the sentence about the hours. The sentences below
  // are only for a report without any.
  if (!report.health.reasons.isEmpty()) return DeviceText(AsSentences(report.health.reasons));
  const Report::Values& v = report.values;
  QStringList sentences;
  // Tests whether the counter is present, not its value: a stored 0 takes this branch. With both
  // counters present this one wins over the media errors.
  if (v.reallocated) {
    sentences << QStringLiteral("No reallocated, pending or uncorrectable sectors.");
  } else if (v.mediaErrors) {
    sentences << QStringLiteral("The drive’s health log shows no media errors or critical warnings.");
  } else {
    sentences << QStringLiteral("The drive reports no problems.");
  }
  // An inconsistent cross-check adds nothing here; VerdictChips and CrossCheck are what report it.
  if (v.crossCheck && v.crossCheck->consistent) {
    sentences << QStringLiteral(
        "The power-on hours match the drive’s own logs, so the SMART data has not been reset.");
  }
  return sentences.join(u' ');
}

// The order of the blocks is the order on the card: cross-check, last self-test, running
// self-test, notes. Each block adds nothing when its value is missing, so a report may give no
// chips at all.
std::vector<Chip> VerdictChips(const Report& report) {
  std::vector<Chip> chips;
  const Report::Values& v = report.values;
  if (v.crossCheck) {
    chips.push_back(v.crossCheck->consistent
                        ? Chip{QStringLiteral("Hours cross-check consistent"), ColorRole::healthGood}
                        : Chip{QStringLiteral("Hours cross-check failed"), ColorRole::healthBad});
  }
  if (!report.selfTests.empty()) {
    // The list is read as newest first, so the front entry is the last test run.
    const Report::SelfTest& last = report.selfTests.front();
    // passed is optional, and an empty optional compares unequal to true. A test that was aborted
    // and has no result therefore shows its status in lower case with the caution colour, just
    // like a failed one.
    const bool passed = last.passed == true;
    chips.push_back({QStringLiteral("Last self-test ") +
                         (passed ? QStringLiteral("passed") : DeviceText(last.status).toLower()) +
                         QStringLiteral(" at ") + formatCount(last.lifetimeHours) +
                         QStringLiteral(" h"),
                     passed ? ColorRole::healthGood : ColorRole::healthCaution});
  }
  if (v.selfTestRemainingPercent) {
    chips.push_back({QStringLiteral("Self-test running – ") +
                         QString::number(*v.selfTestRemainingPercent) + QStringLiteral(" % left"),
                     ColorRole::accent});
  }
  for (const QString& note : report.health.notes) chips.push_back({DeviceText(note), ColorRole::healthCaution});
  return chips;
}

std::optional<QString> TemperatureNote(const Report::Values& v) {
  // A rated maximum is only shown beside a highest temperature, never alone.
  if (!v.highestTemperatureC) return std::nullopt;
  QString note = QStringLiteral("Highest ever ") + QString::number(*v.highestTemperatureC) +
                 QStringLiteral(" °C");
  if (v.ratedMaxTemperatureC) {
    note += QStringLiteral(" · rated ") + QString::number(*v.ratedMaxTemperatureC) +
            QStringLiteral(" °C");
  }
  return note;
}

std::vector<MetricTile> ValueTiles(const Report& report, const QLocale& locale) {
  std::vector<MetricTile> tiles;
  const Report::Values& v = report.values;
  if (v.powerOnHours) {
    tiles.push_back({QStringLiteral("Power-on time"), static_cast<double>(*v.powerOnHours), 0,
                     QStringLiteral("h"), formatAge(*v.powerOnHours, locale)});
  }
  if (v.temperatureC) {
    tiles.push_back({QStringLiteral("Temperature"), static_cast<double>(*v.temperatureC), 0,
                     QStringLiteral("°C"), TemperatureNote(v)});
  }
  if (v.powerCycles) {
    // Both branches must have the same type, so the text is wrapped in an optional to stand
    // opposite nullopt.
    tiles.push_back({QStringLiteral("Power cycles"), static_cast<double>(*v.powerCycles), 0,
                     QString(), v.usage ? std::optional(DeviceText(*v.usage)) : std::nullopt});
  }
  // The life percentage and the written bytes share the fourth place: a drive that reports both
  // shows only its life. This keeps the list to four tiles at most, the same limit TileColumns
  // uses.
  if (report.health.lifePercent) {
    tiles.push_back({QStringLiteral("Life remaining"), static_cast<double>(*report.health.lifePercent),
                     0, QStringLiteral("%"),
                     QStringLiteral("From the drive’s own wear indicator")});
  } else if (v.bytesWritten) {
    std::optional<QString> note;
    if (v.bytesRead) note = QStringLiteral("Read ") + FormatByteCount(*v.bytesRead);
    // Shown in units of 10^12 bytes with one decimal: 20,500,000,000,000 bytes become 20.5 TB. The
    // conversion to double comes first, as an integer division would lose the fraction.
    tiles.push_back({QStringLiteral("Data written"), static_cast<double>(*v.bytesWritten) / 1e12, 1,
                     QStringLiteral("TB"), note});
  }
  return tiles;
}

int TileColumns(std::size_t tiles) {
  // Limited before the cast, so a huge count cannot overflow an int. No tiles still give one
  // column.
  return static_cast<int>(std::clamp<std::size_t>(tiles, 1, 4));
}

std::vector<CounterRow> CounterRows(const Report::Values& v) {
  const struct {
    const char* label;
    // Refers to the optionals inside v instead of copying them; the table lives only as long as
    // this call, and v outlives it.
    const std::optional<std::int64_t>& value;
  } counters[] = {
      {"Reallocated sectors", v.reallocated},   {"Pending sectors", v.pending},
      {"Uncorrectable sectors", v.uncorrectable}, {"Interface CRC errors", v.crcErrors},
      {"Media errors", v.mediaErrors},
  };
  std::vector<CounterRow> rows;
  for (const auto& c : counters) {
    // A missing counter gets no row, while a counter of 0 gets one with the check circle: "not
    // reported" and "none found" stay apart.
    if (!c.value) continue;
    const bool zero = *c.value == 0;
    rows.push_back({QString::fromUtf8(c.label), formatCount(*c.value),
                    zero ? Icon::checkCircle : Icon::warningTriangle,
                    zero ? ColorRole::healthGood : ColorRole::healthCaution});
  }
  return rows;
}

QString NoCountersText() { return QStringLiteral("The drive reports no sector or media counters."); }

std::optional<CrossCheckLook> CrossCheck(const Report::Values& v) {
  if (!v.crossCheck) return std::nullopt;
  QStringList sources;
  for (const Report::HourSource& s : v.crossCheck->sources) {
    // Each source becomes one piece such as "SMART 120 h"; the separator is added when the pieces
    // are joined, so none is left at either end.
    sources << DeviceText(s.name) + u' ' + formatCount(s.hours) + QStringLiteral(" h");
  }
  if (v.crossCheck->consistent) {
    return CrossCheckLook{Icon::checkSeal, ColorRole::healthGood,
                          QStringLiteral("Hours cross-check consistent"), sources.join(QStringLiteral(" · "))};
  }
  return CrossCheckLook{Icon::xSeal, ColorRole::healthBad,
                        QStringLiteral("SMART hours don’t match the drive’s logs"),
                        sources.join(QStringLiteral(" · "))};
}

std::vector<IdentityRow> IdentityRows(const Report& r) {
  std::vector<IdentityRow> rows;
  // The one place where identity values become rows: it skips missing ones and filters the rest,
  // so a new row needs no check of its own. A plain QString passed in becomes a filled optional
  // and always gives a row.
  const auto add = [&](const char* label, const std::optional<QString>& value) {
    if (value) rows.push_back({QString::fromUtf8(label), DeviceText(*value)});
  };
  add("Model", r.model);
  add("Serial number", r.serial);
  add("Firmware", r.firmware);
  if (r.capacityBytes) add("Capacity", FormatByteCount(*r.capacityBytes));
  // The type, interface and standard live in the drive facts, which may be missing as a whole;
  // they must be tested before they are read.
  if (r.drive) {
    add("Type", r.drive->summary());
    add("Interface", r.drive->linkSummary());
    add("Standard", r.drive->standard);
  }
  add("Drive ID", r.driveId);
  add("Data source", r.source);
  return rows;
}

std::vector<FeatureBadgeLook> FeatureBadges(const Report& report) {
  std::vector<FeatureBadgeLook> badges;
  if (!report.drive) return badges;
  for (const auto& f : report.drive->features) badges.push_back(FeatureBadge(f));
  return badges;
}

NoSmartLook NoSmart(const Disk& disk, const std::optional<Report>& report,
                    const PlatformTexts& texts) {
  NoSmartLook look;
  look.icon = DiskIcon(disk.kind);
  if (disk.usb) {
    look.title = disk.usb->smartOverUsb ? QStringLiteral("SMART needs to be read over USB")
                                        : QStringLiteral("SMART data isn’t readable through this adapter");
  } else {
    look.title = QStringLiteral("No SMART data");
  }
  // The order matters: the adapter's own reason comes first, then the offer to read over USB, then
  // the engine's error, and the general sentence is left for when nothing more precise is known.
  if (disk.usb && disk.usb->unsupported) {
    look.message = DeviceText(*disk.usb->unsupported) +
                   QStringLiteral(". A read test can still check the surface.");
  } else if (disk.usb && disk.usb->smartOverUsb) {
    look.message = PlatformText(texts.usbSmartExplanation);
  } else if (report && report->error) {
    look.message = DeviceText(*report->error);
  } else {
    look.message = QStringLiteral("The drive did not answer SMART requests.");
  }
  // Tests usb first, so a disk without an adapter gives false and is never read through an empty
  // optional.
  look.offersUsbRead = disk.usb && disk.usb->smartOverUsb;
  return look;
}

}  // namespace platterly::app::present
