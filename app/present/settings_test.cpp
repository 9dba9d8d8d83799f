/*
 * Checks the interval choices, the version line and the platform-dependent wording of the settings
 * form. The tests call the functions directly and pass the platform texts explicitly, so the
 * results do not depend on the host running them.
 */
#include "present/settings.h"

#include <gtest/gtest.h>

namespace platterly::app::present {
namespace {

TEST(SettingsInterval, FourEntriesAndOnlyExactValuesSelectOne) {
  const std::vector<IntervalEntry> expected = {{900, QStringLiteral("15 min")},
                                               {1800, QStringLiteral("30 min")},
                                               {3600, QStringLiteral("1 h 00 min")},
                                               {14400, QStringLiteral("4 h 00 min")}};
  EXPECT_EQ(intervalEntries(), expected);
  // The stored values come as double, int and text, since intervalIndex converts each to double
  // before comparing. 1000.0 converts well but equals no choice, whereas the empty variant and
  // "often" already fail the conversion.
  const struct {
    QVariant stored;
    std::optional<int> index;
  } cases[] = {
      {QVariant(900.0), 0},         {QVariant(3600), 2},
      {QVariant(QStringLiteral("14400")), 3},  // QSettings gives text back from its file
      {QVariant(1000.0), std::nullopt}, {QVariant(), std::nullopt},
      {QVariant(QStringLiteral("often")), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(intervalIndex(c.stored), c.index) << c.stored.toString().toStdString();
}

TEST(SettingsVersion, MissingPartsReadAsQuestionMarks) {
  EXPECT_EQ(settingsVersionText(QStringLiteral("1.2"), QStringLiteral("45")), QStringLiteral("Version 1.2 (45)"));
  EXPECT_EQ(settingsVersionText(std::nullopt, std::nullopt), QStringLiteral("Version ? (?)"));
}

TEST(SettingsTexts, TheTraySwitchNamesThePlatformsPlace) {
  EXPECT_EQ(menuBarModeTitle(MacOSPlatformTexts), QStringLiteral("Keep Platterly in the menu bar"));
  EXPECT_EQ(menuBarModeCaption(MacOSPlatformTexts),
            QStringLiteral("Platterly stays in the menu bar and leaves the Dock when you close its window."));
  // The Linux wording is checked by its key terms instead of in full, so it can be rephrased as
  // long as it says "system tray" and avoids the macOS places.
  for (const QString& text : {menuBarModeTitle(LinuxPlatformTexts), menuBarModeCaption(LinuxPlatformTexts)}) {
    EXPECT_TRUE(text.contains(QStringLiteral("system tray"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Dock")) || text.contains(QStringLiteral("menu bar")));
  }
}

}  // namespace
}  // namespace platterly::app::present
