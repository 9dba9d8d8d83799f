/*
 * Checks single rows first, then the whole sidebar, then the footer's version line. The disks and
 * reports come from the helpers in testing_disks, and tests that need a variation change their own
 * copy of a disk. Expected texts are written out in full, so a change in the shared formatting of
 * names, sizes or levels shows up here too.
 */
#include "present/sidebar.h"

#include <gtest/gtest.h>

#include "present/test_disks.h"

namespace platterly::app::present {
namespace {

using namespace testing_disks;

TEST(DiskRow, IconFollowsTheDiskKind) {
  const struct {
    Disk::Kind kind;
    const char* icon;
  } cases[] = {
      {Disk::Kind::ssd, "externaldrive"},
      {Disk::Kind::hdd, "internaldrive"},
      {Disk::Kind::unknown, "externaldrive.badge.questionmark"},
  };
  for (const auto& c : cases) {
    Disk disk = sata();
    disk.kind = c.kind;
    EXPECT_EQ(IconId(diskRow(disk, std::nullopt).icon), QString::fromLatin1(c.icon));
  }
}

// A disk is drawn faint and grey until its first report arrives, then in its
// level's colour at full strength; the accessible text always names a level.
TEST(DiskRow, HealthDotIsFaintWithoutReportAndColouredWithOne) {
  // The first and last cases share colour and text and differ in opacity alone, 0.3 against 1.0,
  // which pins down that an unknown level in a report is not treated as a missing report.
  const struct {
    const char* what;
    std::optional<HealthLevel> level;
    ColorRole dot;
    double opacity;
    const char* accessible;
  } cases[] = {
      {"no report", std::nullopt, ColorRole::secondary, 0.3, "Health: Unknown"},
      {"caution", HealthLevel::caution, ColorRole::healthCaution, 1.0, "Health: Caution"},
      {"good", HealthLevel::good, ColorRole::healthGood, 1.0, "Health: Good"},
      {"bad", HealthLevel::bad, ColorRole::healthBad, 1.0, "Health: Bad"},
      {"unknown report", HealthLevel::unknown, ColorRole::secondary, 1.0, "Health: Unknown"},
  };
  for (const auto& c : cases) {
    const DiskRowModel row = diskRow(sata(), c.level);
    EXPECT_EQ(row.dot, c.dot) << c.what;
    EXPECT_EQ(row.dotOpacity, c.opacity) << c.what;
    EXPECT_EQ(row.dotAccessibleName, QString::fromLatin1(c.accessible)) << c.what;
  }
}

TEST(DiskRow, NameAndSubtitleAreOneLineOfPlainText) {
  Disk disk = usbStick();
  // The newline and the escape character are dropped without a space in their place, which joins
  // "Stick" and "with". The "[31m" after the escape character is printable and therefore stays in
  // the name.
  disk.usb->product = QStringLiteral("Stick\nwith\x1b[31m escape");
  const DiskRowModel row = diskRow(disk, std::nullopt);
  EXPECT_EQ(row.name, QStringLiteral("QEMU Stickwith[31m escape"));
  // The first "USB" says where the disk is attached, the last one is its kind.
  EXPECT_EQ(row.subtitle, QStringLiteral("USB · 268.4 MB · USB"));
  EXPECT_EQ(diskRow(sata(), std::nullopt).subtitle, QStringLiteral("Internal · 268.4 MB · Hard disk"));
  // A virtio disk reports no model: its row names it by its identifier.
  Disk virtio = sata();
  virtio.id = QStringLiteral("vda");
  virtio.model = QString();
  EXPECT_EQ(diskRow(virtio, std::nullopt).name, QStringLiteral("vda"));
}

// A screen reader meets the row as one item: it hears what the row shows,
// the description's dots said as pauses, and the dot's health.
TEST(DiskRow, AccessibleNameSaysNameDescriptionAndHealth) {
  EXPECT_EQ(diskRow(sata(), HealthLevel::caution).accessibleName,
            QStringLiteral("PLTR TEST SATA, Internal, 268.4 MB, Hard disk, Health: Caution"));
  // The doubled "QEMU" is expected: the name puts a prefix before the product text, and this
  // product text begins with the same word.
  EXPECT_EQ(diskRow(usbStick(), std::nullopt).accessibleName,
            QStringLiteral("QEMU QEMU USB HARDDRIVE, USB, 268.4 MB, USB, Health: Unknown"));
}

TEST(Sidebar, PlaceholderAndRefreshButtonFollowLoading) {
  // The progress flag has no column of its own because it must equal loading in every case.
  const struct {
    const char* what;
    std::vector<Disk> disks;
    bool loading;
    bool noDisks;
    bool refreshEnabled;
  } cases[] = {
      {"first refresh running, nothing listed yet", {}, true, false, false},
      {"refresh found no disk", {}, false, true, true},
      {"disks listed", {sata()}, false, false, true},
      {"disks listed while refreshing", {sata()}, true, false, false},
  };
  for (const auto& c : cases) {
    const SidebarModel m = sidebar(c.disks, {}, c.loading);
    EXPECT_EQ(m.showsNoDisks, c.noDisks) << c.what;
    EXPECT_EQ(m.refreshEnabled, c.refreshEnabled) << c.what;
    EXPECT_EQ(m.refreshShowsProgress, c.loading) << c.what;
  }
}

TEST(Sidebar, RowsKeepTheStoreOrderAndTakeLevelsFromTheReports) {
  // Only the nvme disk has a report, and it is listed last, so a level assigned by position
  // instead of by identifier would land on the wrong row.
  const SidebarModel m = sidebar({usbStick(), sata(), nvme()},
                                 reportsOf({reportOf(nvme(), HealthLevel::bad)}), false);
  // An assertion that ends the test, because the lines below index into the rows.
  ASSERT_EQ(m.rows.size(), 3u);
  EXPECT_EQ(m.rows[0].id, QStringLiteral("sdb"));
  EXPECT_EQ(m.rows[1].id, QStringLiteral("sda"));
  EXPECT_EQ(m.rows[2].dot, ColorRole::healthBad);
  EXPECT_EQ(m.rows[1].dotOpacity, 0.3);
}

TEST(Footer, VersionLineNamesTheVersionWhenThereIsOne) {
  EXPECT_EQ(versionText(QStringLiteral("1.2.0")), QStringLiteral("Platterly 1.2.0"));
  EXPECT_EQ(versionText(std::nullopt), QStringLiteral("Platterly"));
}

}  // namespace
}  // namespace platterly::app::present
