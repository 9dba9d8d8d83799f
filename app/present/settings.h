// The settings window: the interval picker's entries, the version line and
// which controls are enabled.
#pragma once

#include <QString>
#include <QVariant>

#include "core/platform_texts.h"

#include <optional>
#include <vector>

namespace platterly::app::present {

// One entry of the "Every" picker.
struct IntervalEntry {
  double seconds = 0;
  QString label;  // "15 min", "30 min", "1 h 00 min", "4 h 00 min"
  bool operator==(const IntervalEntry&) const = default;
};
// The four intervals the monitor knows, in their order.
std::vector<IntervalEntry> intervalEntries();
// The entry a stored "monitorInterval" value selects; none for a value that
// is not exactly one of the four (the picker then shows no entry).
std::optional<int> intervalIndex(const QVariant& stored);

// "Version " followed by the version and, in parentheses, the build; "?"
// stands for a missing part ("Version ? (?)").
QString settingsVersionText(const std::optional<QString>& version,
                            const std::optional<QString>& build);

// What the form enables.
struct SettingsEnabled {
  bool interval = true;          // the "Every" picker: background checks on
  bool autoDownload = true;      // needs automatic checks on
  bool checkNow = true;          // the updater can check now
  bool operator==(const SettingsEnabled&) const = default;
};
SettingsEnabled settingsEnabled(bool monitoring, bool automaticallyChecks, bool canCheck);

// The texts of the form that say what a switch does on this desktop.
QString menuBarModeTitle(const PlatformTexts& texts = hostPlatformTexts());
QString menuBarModeCaption(const PlatformTexts& texts = hostPlatformTexts());
QString notificationsCaption();

}  // namespace platterly::app::present
