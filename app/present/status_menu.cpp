/*
 * Derives the tray panel's texts and the tray icon from disks, reports and times passed in, and
 * keeps no state. Where a disk has no report, summaryText and statusRow both treat its level as
 * unknown. statusLabel does not work out the worst level itself but takes it ready-made from the
 * caller. The current time is a parameter of checkStatusText, so its result depends on the
 * arguments alone.
 */
#include "present/status_menu.h"

#include <algorithm>
#include <chrono>

#include "core/formatters.h"
#include "present/text.h"

namespace platterly::app::present {

QString summaryText(const std::vector<Disk>& disks, const std::map<QString, Report>& reports) {
  int failing = 0;
  int attention = 0;
  for (const Disk& disk : disks) {
    // The loop runs over the disks and looks each report up by id, so a report left over from a
    // disk no longer listed is not counted.
    const auto it = reports.find(disk.id);
    const HealthLevel level = it == reports.end() ? HealthLevel::unknown : it->second.health.level;
    if (level == HealthLevel::bad) ++failing;
    if (level == HealthLevel::caution) ++attention;
  }
  if (failing == 1) return QStringLiteral("1 disk is failing");
  if (failing > 1) return QString::number(failing) + QStringLiteral(" disks are failing");
  if (attention == 1) return QStringLiteral("1 disk needs attention");
  if (attention > 1) return QString::number(attention) + QStringLiteral(" disks need attention");
  // Reached when no disk is bad or caution, which includes disks whose level is unknown.
  if (!disks.empty()) return QStringLiteral("No problems found");
  return QStringLiteral("Platterly");
}

std::optional<QString> diskListPlaceholder(const std::vector<Disk>& disks, bool loading) {
  if (!disks.empty()) return std::nullopt;
  return loading ? QStringLiteral("Looking for disks …") : QStringLiteral("No disks found.");
}

QString checkStatusText(const std::optional<Time>& lastRefresh,
                        const std::optional<Time>& nextCheck, bool monitoring, Time now) {
  using Seconds = std::chrono::duration<double>;
  QStringList parts;
  if (!lastRefresh) {
    parts << QStringLiteral("Not checked yet");
  } else {
    // A lastRefresh later than now gives a negative age, which is below 60 and so reads "Checked
    // just now".
    const double ago = Seconds(now - *lastRefresh).count();
    parts << (ago < 60 ? QStringLiteral("Checked just now")
                       : QStringLiteral("Checked ") + formatDuration(ago) + QStringLiteral(" ago"));
  }
  if (!monitoring) {
    parts << QStringLiteral("background checks off");
  } else if (nextCheck && *nextCheck > now) {
    // Raised to a minute so that a check 10 seconds away reads as 1 min and not as a count of
    // seconds.
    const double until = std::max(60.0, Seconds(*nextCheck - now).count());
    parts << QStringLiteral("next in ") + formatDuration(until);
  }
  return parts.join(QString::fromUtf16(kStatusSeparator));
}

StatusRowModel statusRow(const Disk& disk, const Report* report) {
  StatusRowModel row;
  row.id = disk.id;
  row.name = diskName(disk);
  const HealthLevel level = report ? report->health.level : HealthLevel::unknown;
  // SMART data and level are separate: a report without SMART still colors the dot by its level,
  // but faintly, and the status text withholds the level. The temperature is shown whenever the
  // report has one.
  const bool hasSmart = report && report->hasSmart;
  row.dot = healthColor(level);
  row.dotOpacity = hasSmart ? 1.0 : 0.3;
  if (report && report->values.temperatureC) {
    row.temperature = QString::number(*report->values.temperatureC) + QStringLiteral(" °C");
  }
  if (hasSmart) {
    row.status = LevelName(level);
    row.statusColor = healthColor(level);
  } else {
    row.status = QStringLiteral("No SMART");
    row.statusColor = ColorRole::secondary;
  }
  return row;
}

StatusLabelModel statusLabel(bool active, const QString& percentText, const QString& title,
                             HealthLevel overall) {
  StatusLabelModel label;
  if (active) {
    label.icon = Icon::waveform;
    label.percent = percentText;
    // The design's wording ("Platterly read test, 42 %"), naming the
    // operation that runs: a wipe is no read test. The tooltip is the one
    // text of the icon a tray host can hand on to screen readers (as a
    // StatusNotifierItem's ToolTip), so it is the same.
    QString what = title.isEmpty() ? QStringLiteral("read test") : title;
    // Lowercases the title for use in mid-sentence, "Erase securely" becoming "erase securely",
    // but leaves a word with a capital second letter, such as an acronym, alone. The fallback
    // above guarantees at least one character, and the size test guards the second.
    if (what.size() < 2 || !what[1].isUpper()) what[0] = what[0].toLower();
    label.accessibleName = QStringLiteral("Platterly ") + what + QStringLiteral(", ") + percentText;
    label.tooltip = label.accessibleName;
    // Leaving here means a running operation hides the health level completely, even a bad one.
    return label;
  }
  switch (overall) {
    case HealthLevel::caution: label.icon = Icon::warningOutline; break;
    case HealthLevel::bad: label.icon = Icon::xOctagonOutline; break;
    case HealthLevel::good:
    case HealthLevel::unknown: label.icon = Icon::internalDrive; break;
  }
  label.accessibleName = QStringLiteral("Platterly: ") + LevelName(overall);
  label.tooltip = label.accessibleName;
  return label;
}

}  // namespace platterly::app::present
