/*
 * Checks the report screen's texts, chips, tiles and rows by filling small Report and Disk records
 * by hand and comparing whole results. Smart gives the common starting point, and a test then sets
 * only the values its case is about. Several tests change one record step by step, so the order of
 * their lines matters: a later check sees what earlier ones left behind. Comparing complete
 * vectors also pins the order of the items and that no others appear.
 */
#include "core/locale_test_support.h"
#include "present/disk_report.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace platterly::app::present {
namespace {

// The expected texts contain numbers such as "12,345", whose grouping depends on the locale, so
// the tests in this file share a fixture from the locale test support.
class DiskReportTest : public testing_locale::EnglishUSTest {};

// The model is set on the inner disk only and the report's own model stays empty. The subtitle and
// identity tests rely on that and set r.model themselves.
Report Smart() {
  Report r;
  r.hasSmart = true;
  r.disk.id = QStringLiteral("sda");
  r.disk.model = QStringLiteral("PLTR TEST SATA");
  r.health.level = HealthLevel::good;
  return r;
}

TEST_F(DiskReportTest, HeadlineByLevel) {
  EXPECT_EQ(Headline(HealthLevel::good), u"This drive is in good shape");
  EXPECT_EQ(Headline(HealthLevel::caution), u"This drive needs attention");
  EXPECT_EQ(Headline(HealthLevel::bad), u"Don’t trust this drive with important data");
  EXPECT_EQ(Headline(HealthLevel::unknown), u"No health data yet");
}

TEST_F(DiskReportTest, VerdictSummary) {
  // The sources stay empty because the summary looks only at whether the hours are consistent.
  const Report::CrossCheck consistent{true, {}};
  const Report::CrossCheck inconsistent{false, {}};
  const struct {
    const char* what;
    QStringList reasons;
    std::optional<std::int64_t> reallocated;
    std::optional<std::int64_t> media_errors;
    std::optional<Report::CrossCheck> cross_check;
    const char* summary;
  } cases[] = {
      {"reasons alone, as sentences joined by one space",
       {"8 reallocated sectors", "last self-test failed"}, 0, std::nullopt, consistent,
       "8 reallocated sectors. Last self-test failed."},
      {"the critical-warning NVMe drive's two reasons do not run together",
       {"SMART overall status: FAILED – the drive predicts its own failure",
        "NVMe critical warning: reliability degraded (too many media errors)"},
       std::nullopt, 0, std::nullopt,
       "SMART overall status: FAILED – the drive predicts its own failure. NVMe critical "
       "warning: reliability degraded (too many media errors)."},
      {"a reason that ends a sentence keeps its own stop", {"Worn out.", "hot?"}, std::nullopt,
       std::nullopt, std::nullopt, "Worn out. Hot?"},
      {"a SATA drive with a consistent cross-check", {}, 0, std::nullopt, consistent,
       "No reallocated, pending or uncorrectable sectors. The power-on hours match the drive’s "
       "own logs, so the SMART data has not been reset."},
      {"an NVMe drive", {}, std::nullopt, 0, std::nullopt,
       "The drive’s health log shows no media errors or critical warnings."},
      {"reallocated wins over media errors", {}, 0, 0, std::nullopt,
       "No reallocated, pending or uncorrectable sectors."},
      {"neither counter", {}, std::nullopt, std::nullopt, std::nullopt,
       "The drive reports no problems."},
      {"an inconsistent cross-check adds nothing", {}, std::nullopt, std::nullopt, inconsistent,
       "The drive reports no problems."},
  };
  for (const auto& c : cases) {
    // Each row starts from a fresh report, so no reason or counter carries over from the row
    // before.
    Report r = Smart();
    r.health.reasons = c.reasons;
    r.values.reallocated = c.reallocated;
    r.values.mediaErrors = c.media_errors;
    r.values.crossCheck = c.cross_check;
    // The summaries hold dashes and curly apostrophes, so the expected bytes are read as UTF-8.
    EXPECT_EQ(VerdictSummary(r), QString::fromUtf8(c.summary)) << c.what;
  }
}

TEST_F(DiskReportTest, VerdictChipsInOrder) {
  Report r = Smart();
  // A good level alone gives no chip; each chip needs a value of its own.
  EXPECT_TRUE(VerdictChips(r).empty());
  r.values.crossCheck = Report::CrossCheck{false, {}};
  // The newer test stands first and has no result, the older one passed. The expected chip can
  // only come from the first entry, and its status appears in lower case.
  r.selfTests = {{"Short offline", "Aborted by host", std::nullopt, 12345},
                 {"Short offline", "Completed without error", true, 10}};
  // A running test does not replace the last finished one: both chips are expected, the finished
  // one first.
  r.values.selfTestRemainingPercent = 90;
  r.health.notes = {"3 interface CRC errors", "warm"};
  const std::vector<Chip> expected = {
      {"Hours cross-check failed", ColorRole::healthBad},
      {"Last self-test aborted by host at 12,345 h", ColorRole::healthCaution},
      {"Self-test running – 90 % left", ColorRole::accent},
      {"3 interface CRC errors", ColorRole::healthCaution},
      {"warm", ColorRole::healthCaution},
  };
  EXPECT_EQ(VerdictChips(r), expected);

  // Starts again from a clean report; otherwise the running test and the notes would still add
  // chips.
  r = Smart();
  r.values.crossCheck = Report::CrossCheck{true, {}};
  r.selfTests = {{"Short offline", "Completed without error", true, 7}};
  EXPECT_EQ(VerdictChips(r), (std::vector<Chip>{
                                 {"Hours cross-check consistent", ColorRole::healthGood},
                                 {"Last self-test passed at 7 h", ColorRole::healthGood}}));
  r.selfTests = {{"Extended offline", "Completed: read failure", false, 118}};
  // With no running test and no notes set, the self-test chip is the last one, so back() finds it.
  EXPECT_EQ(VerdictChips(r).back(),
            (Chip{"Last self-test completed: read failure at 118 h", ColorRole::healthCaution}));
}

// One report is changed step by step: first the four tiles with all their notes, then the life
// tile in place of the written data, then the notes disappearing as their values are removed.
TEST_F(DiskReportTest, ValueTiles) {
  Report r = Smart();
  r.values.powerOnHours = 120;
  r.values.temperatureC = 56;
  r.values.highestTemperatureC = 61;
  r.values.ratedMaxTemperatureC = 60;
  r.values.powerCycles = 14;
  r.values.usage = QStringLiteral("≈ 14.8 h per power-on");
  r.values.bytesWritten = 20'500'000'000'000;
  r.values.bytesRead = 46'100'000'000'000;
  const std::vector<MetricTile> expected = {
      {"Power-on time", 120, 0, "h", QStringLiteral("≈ 5 days")},
      {"Temperature", 56, 0, "°C", QStringLiteral("Highest ever 61 °C · rated 60 °C")},
      {"Power cycles", 14, 0, "", QStringLiteral("≈ 14.8 h per power-on")},
      {"Data written", 20.5, 1, "TB", QStringLiteral("Read 46.1 TB")},
  };
  // Checks the data tile's scaling as well: 20,500,000,000,000 bytes are 20.5 in units of 10^12,
  // with one decimal, while the other tiles have none.
  EXPECT_EQ(ValueTiles(r), expected);

  // The written bytes stay set on purpose, to show that the life percentage wins when both are
  // there.
  r.health.lifePercent = 97;
  EXPECT_EQ(ValueTiles(r).back(), (MetricTile{"Life remaining", 97, 0, "%",
                                              QStringLiteral("From the drive’s own wear indicator")}))
      << "a life percentage replaces the data-written tile";
  // Still four, so the life tile took the place of the data tile and was not added to it.
  EXPECT_EQ(ValueTiles(r).size(), 4u);

  r.values.bytesRead.reset();
  // The life percentage has to go as well, or back() would be the life tile, whose note is always
  // set.
  r.health.lifePercent.reset();
  EXPECT_EQ(ValueTiles(r).back().note, std::nullopt) << "no read bytes, no note";

  r.values.highestTemperatureC.reset();
  // Temperature is at index 1 because the power-on tile comes before it. The rated 60 °C is still
  // set here, but gives no note without a highest value.
  EXPECT_EQ(ValueTiles(r)[1].note, std::nullopt) << "a rated maximum alone gives no note";

  r.values.usage.reset();
  // The power cycles tile stays at index 2 without the usage text; only its note goes.
  EXPECT_EQ(ValueTiles(r)[2].note, std::nullopt);
}

// Covers both ends of the limit: 0 is raised to 1, 7 is lowered to 4, and counts from 1 to 4 pass
// unchanged.
TEST_F(DiskReportTest, TileColumnsFollowTheTileCountUpToFour) {
  EXPECT_EQ(TileColumns(0), 1) << "an empty grid still has one column";
  EXPECT_EQ(TileColumns(3), 3);
  EXPECT_EQ(TileColumns(4), 4);
  EXPECT_EQ(TileColumns(7), 4);
}

TEST_F(DiskReportTest, ProblemCounters) {
  Report::Values v;
  EXPECT_TRUE(CounterRows(v).empty());
  EXPECT_EQ(NoCountersText(), u"The drive reports no sector or media counters.");
  // The counters are set in another order than the rows are expected in, and the pending and
  // uncorrectable ones stay unset. So the order must come from CounterRows, and a missing counter
  // must leave no row, while the 0 below still gets one.
  v.mediaErrors = 2;
  v.reallocated = 0;
  v.crcErrors = 1234;
  const std::vector<CounterRow> expected = {
      {"Reallocated sectors", "0", Icon::checkCircle, ColorRole::healthGood},
      {"Interface CRC errors", "1,234", Icon::warningTriangle, ColorRole::healthCaution},
      {"Media errors", "2", Icon::warningTriangle, ColorRole::healthCaution},
  };
  EXPECT_EQ(CounterRows(v), expected);
}

TEST_F(DiskReportTest, CrossCheckRow) {
  Report::Values v;
  // Without a cross-check there is no row at all, which differs from a failed one.
  EXPECT_EQ(CrossCheck(v), std::nullopt);
  v.crossCheck = Report::CrossCheck{
      false, {{"SMART", 120}, {"device statistics", 19422}, {"Seagate FARM log", 19431}}};
  EXPECT_EQ(CrossCheck(v),
            (CrossCheckLook{Icon::xSeal, ColorRole::healthBad,
                            "SMART hours don’t match the drive’s logs",
                            "SMART 120 h · device statistics 19,422 h · Seagate FARM log 19,431 h"}));
  // Only the flag changes and the sources stay, so the icon and title must follow from the flag
  // and not from comparing the hours.
  v.crossCheck->consistent = true;
  EXPECT_EQ(CrossCheck(v)->icon, Icon::checkSeal);
  EXPECT_EQ(CrossCheck(v)->title, u"Hours cross-check consistent");
}

// Firmware and standard are never set, so the expected rows go straight from the serial number to
// the capacity and from the interface to the drive ID.
TEST_F(DiskReportTest, IdentityRowsOnlyForPresentValues) {
  Report r = Smart();
  r.model = QStringLiteral("ST2000DM008-2FR102");
  r.serial = QStringLiteral("ZFL0ABCD");
  // Not a round number on purpose of the format: 2,000,398,934,016 bytes are expected as "2 TB".
  r.capacityBytes = 2'000'398'934'016;
  r.driveId = QStringLiteral("DR-3EW8Y-2Z6WV");
  r.source = QStringLiteral("Linux kernel");
  r.drive = Report::Drive{};
  r.drive->rotationRpm = 7200;
  r.drive->interface = QStringLiteral("SATA 3.1");
  r.drive->linkCurrent = QStringLiteral("3.0 Gb/s");
  r.drive->linkMax = QStringLiteral("6.0 Gb/s");
  r.drive->features = {{"TRIM", std::nullopt}, {"Write cache", true}};
  const std::vector<IdentityRow> expected = {
      {"Model", "ST2000DM008-2FR102"},
      {"Serial number", "ZFL0ABCD"},
      {"Capacity", "2 TB"},
      {"Type", "HDD · 7,200 rpm"},
      {"Interface", "SATA 3.1 · 3.0 Gb/s (max 6.0 Gb/s)"},
      {"Drive ID", "DR-3EW8Y-2Z6WV"},
      {"Data source", "Linux kernel"},
  };
  EXPECT_EQ(IdentityRows(r), expected);
  // Two features were set above, one without a state and one switched on; both get a badge.
  EXPECT_EQ(FeatureBadges(r).size(), 2u);

  // The literal is split after \x07 because a hex escape takes in all hex digits that follow, and
  // A, B, C and D are hex digits. The two control characters must vanish, while the printable rest
  // of the sequence stays as plain text.
  r.serial = QStringLiteral("ZFL0\x1b]0;owned\x07" "ABCD");
  EXPECT_EQ(IdentityRows(r)[1].value, u"ZFL0]0;ownedABCD") << "no escape sequence reaches a screen";
  // Features belong to the drive facts, so without those there is nothing to list.
  r.drive.reset();
  EXPECT_TRUE(FeatureBadges(r).empty());
}

// The disks are copies of one USB disk that differ in a single adapter fact, plus a plain disk
// without an adapter. The rows therefore show which fact picks the title, the message and the
// offer to read over USB.
TEST_F(DiskReportTest, NoSmartViewByAdapter) {
  Disk usb_disk;
  usb_disk.id = QStringLiteral("sdb");
  // An unknown kind is what leads to the unknownDrive icon in the first two rows; the adapter has
  // no influence on it.
  usb_disk.kind = Disk::Kind::unknown;
  usb_disk.usb = Disk::USB{};
  Disk readable = usb_disk;
  readable.usb->smartOverUsb = true;
  Disk unsupported = usb_disk;
  unsupported.usb->unsupported = QStringLiteral("This adapter (JMicron JMS578) does not pass SMART");
  Disk plain;
  plain.id = QStringLiteral("vda");
  plain.kind = Disk::Kind::hdd;
  Report failed;
  failed.error = QStringLiteral("SMART read failed: not permitted");

  const struct {
    const char* what;
    Disk disk;
    std::optional<Report> report;
    NoSmartLook look;
  } cases[] = {
      {"an adapter the engine can read", readable, std::nullopt,
       {Icon::unknownDrive, "SMART needs to be read over USB",
        "Linux’s USB storage driver doesn’t pass SMART through this adapter. Platterly can read it "
        "directly from the adapter – the disk is unavailable to Linux for about a second and "
        "nothing is written to it.",
        true}},
      {"an adapter it cannot read", unsupported, std::nullopt,
       {Icon::unknownDrive, "SMART data isn’t readable through this adapter",
        "This adapter (JMicron JMS578) does not pass SMART. A read test can still check the "
        "surface.",
        false}},
      {"a disk with the engine's read error", plain, failed,
       {Icon::internalDrive, "No SMART data", "SMART read failed: not permitted", false}},
      {"no report at all", plain, std::nullopt,
       {Icon::internalDrive, "No SMART data", "The drive did not answer SMART requests.", false}},
      {"a report without an error", plain, Report{},
       {Icon::internalDrive, "No SMART data", "The drive did not answer SMART requests.", false}},
  };
  // No text table is passed here, so the host's is used; the first row's message names Linux and
  // matches where that is the host's table.
  for (const auto& c : cases) EXPECT_EQ(NoSmart(c.disk, c.report), c.look) << c.what;

  // The same disk with a table passed explicitly: only the platform's wording changes, and this
  // check does not depend on the host.
  EXPECT_EQ(NoSmart(readable, std::nullopt, MacOSPlatformTexts).message,
            u"macOS doesn’t pass SMART through USB. Platterly can read it directly from the adapter "
            u"– the disk is unavailable to macOS for about a second and nothing is written to it.")
      << "the design's own text on its own platform";

  // Differs from the plain disk only in its kind, so the other icon must come from that.
  Disk ssd = plain;
  ssd.kind = Disk::Kind::ssd;
  EXPECT_EQ(NoSmart(ssd, std::nullopt).icon, Icon::externalDrive);
}

TEST_F(DiskReportTest, TitleAndWhatTheScreenShows) {
  Disk disk;
  disk.id = QStringLiteral("sda");
  disk.model = QStringLiteral("PLTR TEST SATA");
  EXPECT_EQ(ReportTitle(disk), u"PLTR TEST SATA");
  EXPECT_EQ(ReportSubtitle(disk, std::nullopt), u"sda");
  Report r = Smart();
  // The model inside the report's disk does not count here; the subtitle reads only the report's
  // own model.
  EXPECT_EQ(ReportSubtitle(disk, r), u"sda") << "a report without a model";
  r.model = QStringLiteral("PLTR TEST SATA");
  EXPECT_EQ(ReportSubtitle(disk, r), u"PLTR TEST SATA · sda");

  // A virtio disk names no model: its title is its identifier, and the
  // subtitle does not repeat it.
  Disk virtio;
  virtio.id = QStringLiteral("vda");
  EXPECT_EQ(ReportTitle(virtio), u"vda");
  EXPECT_EQ(ReportSubtitle(virtio, std::nullopt), QString());
  Report empty_model = Smart();
  // The optional is filled, but with an empty string, so a test for its presence alone would not
  // catch this case.
  empty_model.model = QString();
  EXPECT_EQ(ReportSubtitle(virtio, empty_model), QString()) << "an empty model is no model";

  EXPECT_TRUE(ShowsFullReport(r));
  // A report that exists but has no SMART data is treated like no report: the screen shows the
  // explanation.
  r.hasSmart = false;
  EXPECT_FALSE(ShowsFullReport(r));
  EXPECT_FALSE(ShowsFullReport(std::nullopt));
}

}  // namespace
}  // namespace platterly::app::present
