/*
 * Checks the main window's decisions and geometry through plain calls, without opening a window.
 * Several tests loop over a table of inputs and expected results, where the text in what names the
 * row that failed. Disks and reports come from the testing_disks fixtures. The screen table feeds
 * the result of mainWindowMinimum into fitOnScreen, so a wrong minimum can upset the fitted
 * rectangle of the same row too.
 */
#include "present/main_window.h"

#include <gtest/gtest.h>

#include "present/test_disks.h"

namespace platterly::app::present {
namespace {

using namespace testing_disks;

// The rows set conditions against each other to fix the order of the branches in detail: a failure
// with and without listed disks, and a selection that names no listed disk with and without a
// refresh running. An identifier that is still selected after its disk vanished must not count as
// a report.
TEST(Detail, FirstCaseThatAppliesWins) {
  const QString failure = QStringLiteral("The platterly engine is missing from the app bundle.");
  const auto reports = reportsOf({reportOf(sata(), HealthLevel::good)});
  const struct {
    const char* what;
    std::vector<Disk> disks;
    bool loading;
    std::optional<QString> failure;
    std::optional<QString> selection;
    Detail::Case expected;
    const char* title;
  } cases[] = {
      {"no engine: failure, nothing listed", {}, false, failure, QStringLiteral("sda"),
       Detail::Case::failure, "Disks couldn’t be read"},
      {"a later failure keeps the report", {sata()}, false, failure, QStringLiteral("sda"),
       Detail::Case::report, ""},
      {"vanished disk still selected while loading", {sata()}, true, std::nullopt,
       QStringLiteral("sdz"), Detail::Case::loading, "Looking for disks …"},
      {"vanished disk still selected", {sata()}, false, std::nullopt, QStringLiteral("sdz"),
       Detail::Case::noSelection, "No disk selected"},
      {"no selection", {sata()}, false, std::nullopt, std::nullopt, Detail::Case::noSelection,
       "No disk selected"},
  };
  for (const auto& c : cases) {
    const Detail d = detail(c.disks, reports, c.loading, c.failure, c.selection);
    EXPECT_EQ(d.kind, c.expected) << c.what;
    // The expected titles hold characters outside ASCII, such as the curly apostrophe and the
    // ellipsis, so they are decoded as UTF-8. The report row's "" matches the title that detail
    // leaves unset, as QString compares null and empty strings as equal.
    EXPECT_EQ(d.title, QString::fromUtf8(c.title)) << c.what;
  }
  // Description and icons are not columns of the table, so the two states that set an icon are
  // checked here. Both calls list no disk, and only the failure argument tells them apart.
  const Detail failed = detail({}, {}, false, failure, std::nullopt);
  EXPECT_EQ(failed.description, failure);
  EXPECT_EQ(IconId(*failed.icon), QStringLiteral("exclamationmark.triangle"));
  EXPECT_EQ(IconId(*detail({}, {}, false, std::nullopt, std::nullopt).icon), QStringLiteral("internaldrive"));
}

// Needs both conditions: a refresh with no report gives the text, while a report or the lack of a
// refresh each suppress it.
TEST(Detail, ReadingBadgeOnlyWhileLoadingWithoutReport) {
  const auto withReport = reportsOf({reportOf(sata(), HealthLevel::good)});
  EXPECT_EQ(readingText(sata(), {}, true), QStringLiteral("Reading PLTR TEST SATA …"));
  EXPECT_EQ(readingText(sata(), withReport, true), std::nullopt);
  EXPECT_EQ(readingText(sata(), {}, false), std::nullopt);
  EXPECT_EQ(readingText(usbStick(), {}, true), QStringLiteral("Reading QEMU QEMU USB HARDDRIVE …"));

  // Loading is on, yet the kind is report because the selected disk is listed. This shows that
  // detail hands the badge through, where the lines above test readingText alone.
  const Detail d = detail({sata()}, {}, true, std::nullopt, QStringLiteral("sda"));
  EXPECT_EQ(d.kind, Detail::Case::report);
  EXPECT_EQ(d.badge, QStringLiteral("Reading PLTR TEST SATA …"));
}

// The rows point to the three reports declared first, which must outlive the table.
TEST(Toolbar, ItemsFollowTheSelectedDiskItsReportAndTheReportTools) {
  Report captured = reportOf(sata(), HealthLevel::good);
  captured.capture = QStringLiteral("{\"drive\":{}}");
  Report emptyCapture = captured;
  // The optional is set here but holds an empty string, so a test for a present capture alone
  // would wrongly enable sharing.
  emptyCapture.capture = QString();
  const Report noCapture = reportOf(sata(), HealthLevel::good);
  const struct {
    const char* what;
    std::optional<Disk> disk;
    const Report* report;
    std::optional<QString> busy;
    bool empty, usb, shareEnabled;
    const char* label;
  } cases[] = {
      {"no selected disk", std::nullopt, nullptr, std::nullopt, true, false, false, ""},
      {"report with capture", sata(), &captured, std::nullopt, false, false, true, "Share"},
      {"report without capture", sata(), &noCapture, std::nullopt, false, false, false, "Share"},
      {"empty capture", sata(), &emptyCapture, std::nullopt, false, false, false, "Share"},
      {"no report", sata(), nullptr, std::nullopt, false, false, false, "Share"},
      {"export running", sata(), &captured, QStringLiteral("Creating the PDF …"), false, false,
       false, "Creating the PDF …"},
      {"USB with pass-through", usbStick(true), nullptr, std::nullopt, false, true, false, "Share"},
      {"USB bridge without pass-through", usbStick(false), nullptr, std::nullopt, false, false,
       false, "Share"},
  };
  for (const auto& c : cases) {
    const Toolbar t = toolbar(c.disk, c.report, c.busy);
    EXPECT_EQ(t.empty, c.empty) << c.what;
    EXPECT_EQ(t.showsReadUSB, c.usb) << c.what;
    EXPECT_EQ(t.shareEnabled, c.shareEnabled) << c.what;
    EXPECT_EQ(t.shareLabel, QString::fromUtf8(c.label)) << c.what;
    // Has no column of its own: the spinner must match whether the row has a busy text. In the
    // export row the same text also replaces the label and disables sharing despite the capture.
    EXPECT_EQ(t.shareBusy, c.busy.has_value()) << c.what;
  }
}

// Dividers have an empty title, so they are written as a dash; this way the comparisons also fix
// where the separators stand.
QStringList titles(const std::vector<MenuItem>& items) {
  QStringList out;
  for (const auto& item : items) {
    out << (item.action == MenuItem::Action::divider ? QStringLiteral("—") : item.title);
  }
  return out;
}

// Compares whole lists, so an added, dropped or reordered entry fails. The internal disk's list
// must end with the repair, without a trailing divider.
TEST(OperationsMenu, ExternalDisksAlsoOfferTheErasingOperations) {
  EXPECT_EQ(titles(operationsMenu(sata())),
            (QStringList{"Quick read test", "Full surface scan …", "Used-drive check", "Benchmark",
                         "—", "Rescue copy …", "Repair unreadable sectors …"}));
  EXPECT_EQ(titles(operationsMenu(usbStick())),
            (QStringList{"Quick read test", "Full surface scan …", "Used-drive check", "Benchmark",
                         "—", "Rescue copy …", "Repair unreadable sectors …", "—",
                         "Check real capacity …", "Erase …", "Erase Securely …"}));
  // Index 3 is the benchmark, after the quick test, the full scan and the used-drive check.
  // Inserting an entry before it shifts the index.
  const auto menu = operationsMenu(sata());
  EXPECT_TRUE(menu[3].tooltip.startsWith(QStringLiteral("Sequential and random read")));
}

// A window stays open while its sheet runs, and while it is the app's last
// way to a running operation with no tray to stay in.
TEST(KeepsWindowOpen, OnlyWhatClosingWouldStop) {
  // The two texts differ in their reason, so comparing them in full also proves which rule
  // applied. The first row sets every flag, and the sheet's text must still win over the tray and
  // the other window. The last row has neither tray nor other window and may close because nothing
  // runs.
  const QString sheet = QStringLiteral("Stop it first: closing this window would stop the operation.");
  const QString last = QStringLiteral(
      "Stop it first: without a tray to stay in, Platterly ends when its last window closes, and "
      "that would stop the operation.");
  const struct {
    const char* what;
    bool sheetRuns, tray, other, running;
    std::optional<QString> kept;
  } cases[] = {
      {"its sheet runs, whatever else", true, true, true, true, sheet},
      {"the last window, no tray, a run elsewhere", false, false, false, true, last},
      {"a tray to stay in", false, true, false, true, std::nullopt},
      {"another window shows", false, false, true, true, std::nullopt},
      {"nothing runs", false, false, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keepsWindowOpen(c.sheetRuns, c.tray, c.other, c.running), c.kept) << c.what;
  }
}

// The window opens at 1180 × 760 where the screen has room for it and its
// frame, else as large as fits; it may be made as small as 900 × 600, less
// where the screen is smaller, never less than its content needs. The
// screens the windows were seen cut off on: 1366 × 768 and 1280 × 720
// laptops with a panel, and 900 × 600.
TEST(WindowOnScreen, OpensWhollyOnTheScreen) {
  // Default margins are all zero, so the room equals the whole area, as without a window manager.
  const QMargins none;
  // Order is left, top, right, bottom: this frame takes 2 pixels of width and 25 of height.
  const QMargins titled(1, 24, 1, 1);  // a window manager's title bar and border
  const QSize content(620, 430);       // what the window's content needs
  // Worked through for 1366 × 768: the area is 744 high, less 25 leaves 719. The frame's top would
  // be at 28 - 24 = 4, above the area's start at 24, so it moves to 24 and the window itself to
  // 48. Its left edge, 93, already fits and stays.
  const struct {
    const char* what;
    QRect available;
    QMargins frame;
    QRect window;  // as it would open
    QSize minimum;
    QRect fitted;
  } cases[] = {
      {"room enough: stays as it is", {0, 0, 1920, 1080}, titled, {100, 100, 1180, 760}, {900, 600},
       {100, 100, 1180, 760}},
      {"1366 × 768 under a 24 pixel panel: as tall as fits, frame and all", {0, 24, 1366, 744}, titled,
       {93, 28, 1180, 760}, {900, 600}, {93, 48, 1180, 719}},
      {"1280 × 720 without a window manager: as tall as the screen", {0, 0, 1280, 720}, none,
       {0, 0, 1180, 760}, {900, 600}, {0, 0, 1180, 720}},
      {"1280 × 720 with a frame", {0, 0, 1280, 720}, titled, {50, 40, 1180, 760}, {900, 600},
       {50, 24, 1180, 695}},
      {"900 × 600 without a window manager: the screen", {0, 0, 900, 600}, none, {0, 0, 1180, 760},
       {900, 600}, {0, 0, 900, 600}},
      {"900 × 600 with a frame: less than 900 × 600", {0, 0, 900, 600}, titled, {0, 0, 1180, 760},
       {898, 575}, {1, 24, 898, 575}},
      {"off the right and bottom: moved back in", {0, 0, 1920, 1080}, titled, {1000, 600, 1180, 760},
       {900, 600}, {739, 319, 1180, 760}},
      {"off the left and top of a second screen", {1920, 0, 1280, 1024}, titled, {1800, -30, 1180, 760},
       {900, 600}, {1921, 24, 1180, 760}},
      {"a screen smaller than the content: the content's size, top left first", {0, 0, 600, 400},
       titled, {30, 30, 1180, 760}, {620, 430}, {1, 24, 620, 430}},
  };
  for (const auto& c : cases) {
    // The minimum must come from the same area and frame as the fit. In the last row the room is
    // 598 × 375, but the content raises the minimum to 620 × 430, and the window then overhangs at
    // the right and bottom.
    const QSize minimum = mainWindowMinimum(c.available.size(), c.frame, content);
    EXPECT_EQ(minimum, c.minimum) << c.what;
    // For the window off the right, the outer edge is 999 + 1182 = 2181, past 1920, so the frame
    // moves to 738 and the window to 739. On the second screen the low end is 1920, not 0, which
    // gives 1921.
    EXPECT_EQ(fitOnScreen(c.window, c.frame, c.available, minimum), c.fitted) << c.what;
  }
}

}  // namespace
}  // namespace platterly::app::present
