// The tray panel (the design's menu-bar panel) and the tray icon: the
// headline over the disk list, one row per disk, the line that says when the
// disks were last and will next be checked, and the icon with its
// accessible text.
#pragma once

#include <QString>

#include <map>
#include <optional>
#include <vector>

#include "core/records.h"
#include "core/session.h"
#include "present/colors.h"
#include "present/icons.h"

namespace platterly::app::present {

// The headline of the panel's disk list, counted over the listed disks (a
// disk without a report counts as unknown): failing disks first, then disks
// that need attention, then "No problems found"; "Platterly" with no disk.
QString summaryText(const std::vector<Disk>& disks, const std::map<QString, Report>& reports);

// Under the headline when no disk is listed: "Looking for disks …" while a
// refresh runs, else "No disks found."; none while disks are listed.
std::optional<QString> diskListPlaceholder(const std::vector<Disk>& disks, bool loading);

// The status line: when the disks were last checked and, with background
// checks on, when the next check comes (at least a minute ahead; nothing
// when it is due or overdue), joined by " · ".
QString checkStatusText(const std::optional<Time>& lastRefresh,
                        const std::optional<Time>& nextCheck, bool monitoring, Time now);

// One disk of the panel.
struct StatusRowModel {
  QString id;
  QString name;
  ColorRole dot = ColorRole::secondary;
  double dotOpacity = 0.3;               // 1 when the disk has SMART data
  std::optional<QString> temperature;    // "38 °C"
  QString status;                        // the level word, or "No SMART"
  ColorRole statusColor = ColorRole::secondary;
  bool operator==(const StatusRowModel&) const = default;
};
StatusRowModel statusRow(const Disk& disk, const Report* report);

// The tray icon: while an operation runs, the waveform with the percent
// text; otherwise the symbol of the worst level.
struct StatusLabelModel {
  // The waveform while an operation runs; else by the level: caution the
  // open triangle, bad the open octagon, good and unknown the flat drive.
  Icon icon = Icon::internalDrive;
  std::optional<QString> percent;
  // "Platterly read test, 42 %", with the running operation's title for
  // "read test" ("Platterly erase securely, 42 %"); "Platterly: Good".
  QString accessibleName;
  // The tray icon's tooltip: the accessible name. Tray hosts pass the
  // tooltip on to screen readers; the icon has no other text.
  QString tooltip;
  bool operator==(const StatusLabelModel&) const = default;
};
// title: the running operation's title (ignored while none runs).
StatusLabelModel statusLabel(bool active, const QString& percentText, const QString& title,
                             HealthLevel overall);

}  // namespace platterly::app::present
