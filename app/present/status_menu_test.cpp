/*
 * Checks the tray texts and icon against tables of inputs and expected wording, with disks and
 * reports built by the shared helpers in testing_disks. The summary cases vary which disks are
 * listed and which have reports. The time cases measure everything from one fixed instant, and the
 * row and icon cases pair health levels with SMART data or a running operation. Each table is
 * walked by a single loop.
 */
#include "present/status_menu.h"

#include <gtest/gtest.h>

#include "present/test_disks.h"

namespace platterly::app::present {
namespace {

using namespace testing_disks;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(Summary, FailingDisksHideDisksThatNeedAttention) {
  Disk a = sata(), b = nvme(), c = usbStick(), d = sata();
  // Reports are keyed by disk id, so this second SATA disk needs its own. With the id it copies
  // from sata(), its report would replace that of a and the case of three would find only two
  // reports.
  d.id = QStringLiteral("sdc");
  const struct {
    const char* what;
    std::vector<Disk> disks;
    std::map<QString, Report> reports;
    const char* text;
  } cases[] = {
      {"nothing listed", {}, {}, "Platterly"},
      {"listed disk without report counts as unknown", {a}, {}, "No problems found"},
      {"two bad, one caution", {a, b, c},
       reportsOf({reportOf(a, HealthLevel::bad), reportOf(b, HealthLevel::bad),
                  reportOf(c, HealthLevel::caution)}),
       "2 disks are failing"},
      {"one bad", {a, b}, reportsOf({reportOf(a, HealthLevel::bad), reportOf(b, HealthLevel::caution)}),
       "1 disk is failing"},
      {"one caution", {a, b}, reportsOf({reportOf(a, HealthLevel::caution), reportOf(b, HealthLevel::good)}),
       "1 disk needs attention"},
      {"three caution", {a, b, d},
       reportsOf({reportOf(a, HealthLevel::caution), reportOf(b, HealthLevel::caution),
                  reportOf(d, HealthLevel::caution)}),
       "3 disks need attention"},
      {"a report of a disk no longer listed is not counted", {a},
       reportsOf({reportOf(b, HealthLevel::bad)}), "No problems found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summaryText(c.disks, c.reports), QString::fromLatin1(c.text)) << c.what;
  }
  // The third check passes loading as true with a disk listed, showing that a refresh does not
  // bring the placeholder back over existing rows.
  EXPECT_EQ(diskListPlaceholder({}, true), QStringLiteral("Looking for disks …"));
  EXPECT_EQ(diskListPlaceholder({}, false), QStringLiteral("No disks found."));
  EXPECT_EQ(diskListPlaceholder({a}, true), std::nullopt);
}

TEST(CheckStatus, LastAndNextCheck) {
  // A fixed instant in place of the clock makes the limits exact: 59 seconds is still "just now"
  // and 60 seconds is "1 min ago".
  const Time now = Time(seconds(1'700'000'000));
  // An overdue check and a missing one both drop the second part of the line. The last case has a
  // check planned in 25 minutes, yet the switched-off monitoring decides the text.
  const struct {
    const char* what;
    std::optional<Time> last;
    std::optional<Time> next;
    bool monitoring;
    const char* text;
  } cases[] = {
      {"never checked, no plan", std::nullopt, std::nullopt, true, "Not checked yet"},
      {"five minutes ago, next in 25", now - minutes(5), now + minutes(25), true,
       "Checked 5 min ago · next in 25 min"},
      {"59 s ago", now - seconds(59), std::nullopt, true, "Checked just now"},
      {"60 s ago", now - seconds(60), std::nullopt, true, "Checked 1 min ago"},
      {"2 h 5 min ago", now - hours(2) - minutes(5), std::nullopt, true, "Checked 2 h 05 min ago"},
      {"next check less than a minute away", now - minutes(1), now + seconds(10), true,
       "Checked 1 min ago · next in 1 min"},
      {"next check overdue", now - minutes(40), now - seconds(1), true, "Checked 40 min ago"},
      {"background checks off", now - minutes(5), now + minutes(25), false,
       "Checked 5 min ago · background checks off"},
  };
  for (const auto& c : cases) {
    // Read as UTF-8 because the expected texts hold the separator dot, which takes two bytes
    // there. Latin-1 would turn it into two characters.
    EXPECT_EQ(checkStatusText(c.last, c.next, c.monitoring, now), QString::fromUtf8(c.text)) << c.what;
  }
}

TEST(StatusRow, NoSmartHidesTheLevelButKeepsItsColourFaint) {
  Report caution = reportOf(sata(), HealthLevel::caution);
  caution.values.temperatureC = 38;
  // Bad health without SMART is the telling combination: the dot must keep the bad color at 0.3
  // opacity while the text says "No SMART" in the secondary color.
  const Report noSmart = reportOf(usbStick(), HealthLevel::bad, /*hasSmart=*/false);
  const struct {
    const char* what;
    Disk disk;
    // Points at the two reports above, which outlive the loop. A null pointer stands for a disk
    // without a report.
    const Report* report;
    ColorRole dot;
    double opacity;
    std::optional<QString> temperature;
    const char* status;
    ColorRole statusColor;
  } cases[] = {
      {"caution with temperature", sata(), &caution, ColorRole::healthCaution, 1.0,
       QStringLiteral("38 °C"), "Caution", ColorRole::healthCaution},
      {"no report", nvme(), nullptr, ColorRole::secondary, 0.3, std::nullopt, "No SMART",
       ColorRole::secondary},
      {"report without SMART", usbStick(), &noSmart, ColorRole::healthBad, 0.3, std::nullopt,
       "No SMART", ColorRole::secondary},
  };
  for (const auto& c : cases) {
    const StatusRowModel row = statusRow(c.disk, c.report);
    EXPECT_EQ(row.dot, c.dot) << c.what;
    EXPECT_EQ(row.dotOpacity, c.opacity) << c.what;
    // The degree sign is not ASCII, so the expected temperature is a QString, unlike the plain
    // status words below.
    EXPECT_EQ(row.temperature, c.temperature) << c.what;
    EXPECT_EQ(row.status, QString::fromLatin1(c.status)) << c.what;
    EXPECT_EQ(row.statusColor, c.statusColor) << c.what;
  }
}

TEST(StatusLabel, SymbolOfTheWorstLevelOrTheRunningOperation) {
  // The only active case uses the bad level, so the waveform there proves that a running operation
  // outranks health.
  const struct {
    bool active;
    HealthLevel level;
    const char* icon;
    const char* accessible;
  } cases[] = {
      {false, HealthLevel::good, "internaldrive", "Platterly: Good"},
      {false, HealthLevel::unknown, "internaldrive", "Platterly: Unknown"},
      {false, HealthLevel::caution, "exclamationmark.triangle", "Platterly: Caution"},
      {false, HealthLevel::bad, "xmark.octagon", "Platterly: Bad"},
      {true, HealthLevel::bad, "waveform.path.ecg", "Platterly read test, 42 %"},
  };
  for (const auto& c : cases) {
    // Percent text and title are passed even when nothing runs, so the inactive cases also show
    // that both are ignored then.
    const auto label = statusLabel(c.active, QStringLiteral("42 %"), QStringLiteral("Read test"), c.level);
    // Compares the icon by its identifier, which keeps the table readable and also pins the
    // mapping in IconId.
    EXPECT_EQ(IconId(label.icon), QString::fromLatin1(c.icon));
    EXPECT_EQ(label.accessibleName, QString::fromLatin1(c.accessible));
    EXPECT_EQ(label.tooltip, label.accessibleName) << "the tooltip is what reaches a screen reader";
    EXPECT_EQ(label.percent.has_value(), c.active);
  }
  // A title other than "Read test" shows that the name follows the operation and that its first
  // letter is lowered.
  EXPECT_EQ(statusLabel(true, QStringLiteral("42 %"), QStringLiteral("Erase securely"), HealthLevel::good)
                .accessibleName,
            QStringLiteral("Platterly erase securely, 42 %"))
      << "a wipe is no read test";
}

}  // namespace
}  // namespace platterly::app::present
