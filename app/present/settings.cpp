#include "present/settings.h"

#include "core/formatters.h"
#include "core/monitor.h"

namespace platterly::app::present {

std::vector<IntervalEntry> intervalEntries() {
  std::vector<IntervalEntry> entries;
  for (const double seconds : intervalChoices) entries.push_back({seconds, formatDuration(seconds)});
  return entries;
}

std::optional<int> intervalIndex(const QVariant& stored) {
  bool ok = false;
  const double value = stored.toDouble(&ok);
  if (!ok) return std::nullopt;
  for (std::size_t i = 0; i < intervalChoices.size(); ++i) {
    if (intervalChoices[i] == value) return static_cast<int>(i);
  }
  return std::nullopt;
}

QString settingsVersionText(const std::optional<QString>& version,
                            const std::optional<QString>& build) {
  return QStringLiteral("Version ") + version.value_or(QStringLiteral("?")) +
         QStringLiteral(" (") + build.value_or(QStringLiteral("?")) + u')';
}

SettingsEnabled settingsEnabled(bool monitoring, bool automaticallyChecks, bool canCheck) {
  return SettingsEnabled{monitoring, automaticallyChecks, canCheck};
}

// Linux has no menu bar of ours and no Dock: the app keeps its tray icon
// instead, and its taskbar entry is its window's.
QString menuBarModeTitle() { return QStringLiteral("Keep Platterly in the system tray"); }

QString menuBarModeCaption() {
  return QStringLiteral(
      "Platterly stays in the system tray and keeps checking your disks when you close its "
      "window.");
}

QString notificationsCaption() {
  return QStringLiteral(
      "Platterly notices new damaged sectors, a worse health rating and high temperatures. Disks "
      "read over USB are only checked when you read them – that briefly ejects the disk.");
}

}  // namespace platterly::app::present
