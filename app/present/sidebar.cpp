/*
 * Builds the sidebar's display model from the disk list, the reports and the loading flag. sidebar
 * looks up each disk's report by identifier and hands its level, or none, to diskRow, which fills
 * in the texts, icon and dot. Nothing is kept between calls.
 */
#include "present/sidebar.h"

#include "core/formatters.h"
#include "present/text.h"

namespace platterly::app::present {

DiskRowModel diskRow(const Disk& disk, std::optional<HealthLevel> level) {
  DiskRowModel row;
  row.id = disk.id;
  row.icon = DiskIcon(disk.kind);
  row.name = diskName(disk);
  row.subtitle = DeviceText(disk.subtitle());
  row.dot = healthColor(level.value_or(HealthLevel::unknown));
  // Opacity is what separates a missing report from one whose level is unknown, as both get the
  // same colour and text.
  row.dotOpacity = level ? 1.0 : 0.3;
  row.dotAccessibleName =
      QStringLiteral("Health: ") + LevelName(level.value_or(HealthLevel::unknown));
  const QString comma = QStringLiteral(", ");
  // The replacement works on a copy, so row.subtitle keeps its separators.
  row.accessibleName = row.name + comma +
                       QString(row.subtitle).replace(QString::fromUtf16(kStatusSeparator), comma) +
                       comma + row.dotAccessibleName;
  return row;
}

SidebarModel sidebar(const std::vector<Disk>& disks, const std::map<QString, Report>& reports,
                     bool loading) {
  SidebarModel model;
  for (const Disk& disk : disks) {
    const auto it = reports.find(disk.id);
    model.rows.push_back(diskRow(
        disk, it == reports.end() ? std::nullopt : std::optional(it->second.health.level)));
  }
  // An empty list during loading is not yet a result, so the placeholder waits.
  model.showsNoDisks = disks.empty() && !loading;
  model.refreshEnabled = !loading;
  model.refreshShowsProgress = loading;
  return model;
}

QString versionText(const std::optional<QString>& shortVersion) {
  if (!shortVersion || shortVersion->isEmpty()) return QStringLiteral("Platterly");
  return QStringLiteral("Platterly ") + *shortVersion;
}

QString footerLine() { return QStringLiteral("Disk health by Norvale"); }

}  // namespace platterly::app::present
