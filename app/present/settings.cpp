/*
 * Supplies the settings form with its interval choices, captions and enabled flags, without
 * keeping state. Both interval functions walk intervalChoices in the same order, so an index from
 * intervalIndex points at the matching entry of intervalEntries.
 */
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
  // An invalid QVariant or text that is no number ends here, while the text "14400" converts to
  // 14400.0 and goes on to the search.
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
  // Filled by position: the arguments must follow the field order interval, autoDownload,
  // checkNow. All are bool, so a swap would still compile.
  return SettingsEnabled{monitoring, automaticallyChecks, canCheck};
}

QString menuBarModeTitle(const PlatformTexts& texts) { return PlatformText(texts.menuBarModeTitle); }

QString menuBarModeCaption(const PlatformTexts& texts) {
  return PlatformText(texts.menuBarModeCaption);
}

QString notificationsCaption() {
  return QStringLiteral(
      "Platterly notices new damaged sectors, a worse health rating and high temperatures. Disks "
      "read over USB are only checked when you read them – that briefly ejects the disk.");
}

}  // namespace platterly::app::present
