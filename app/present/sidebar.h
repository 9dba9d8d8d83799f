// The disk sidebar of the main window: one row per listed disk with the icon
// of its kind, its name, a one-line description and a dot in its health
// colour; the "No disks" placeholder; the refresh button's state; and the
// footer's two lines.
#pragma once

#include <QString>

#include <map>
#include <optional>
#include <vector>

#include "core/records.h"
#include "present/colors.h"
#include "present/icons.h"

namespace platterly::app::present {

// What one DiskRow shows.
struct DiskRowModel {
  QString id;        // the disk identifier the row selects
  Icon icon = Icon::unknownDrive;  // the disk's kind (DiskIcon)
  QString name;      // the display name, one line
  QString subtitle;  // where it is attached · size · kind, one line
  ColorRole dot = ColorRole::secondary;
  double dotOpacity = 0.3;  // 1 once the disk has a report
  QString dotAccessibleName;  // "Health: Good"
  // What a screen reader says of the row: the name, the description with
  // commas for its dots, and the health ("sda, Internal, 268.4 MB, Hard
  // disk, Health: Good").
  QString accessibleName;
  bool operator==(const DiskRowModel&) const = default;
};

// The row of a disk; level is the level of the disk's report, none when the
// store holds no report for it.
DiskRowModel diskRow(const Disk& disk, std::optional<HealthLevel> level);

// What the sidebar shows besides the rows' content.
struct SidebarModel {
  std::vector<DiskRowModel> rows;  // in the store's order
  bool showsNoDisks = false;       // the "No disks" placeholder over the list
  bool refreshEnabled = true;      // the refresh button (and its Ctrl+R)
  bool refreshShowsProgress = false;  // a spinner instead of the arrow
};

SidebarModel sidebar(const std::vector<Disk>& disks, const std::map<QString, Report>& reports,
                     bool loading);

// The footer's first line: "Platterly " and the version when the app has a
// version text, else "Platterly".
QString versionText(const std::optional<QString>& shortVersion);
// The footer's second, fixed line.
QString footerLine();

}  // namespace platterly::app::present
