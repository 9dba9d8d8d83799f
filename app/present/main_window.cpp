/*
 * Works out what the main window shows and whether it may close from the values handed in, keeping
 * no state between calls. detail picks the state of the detail column and gets the disk and its
 * badge from selectedDisk and readingText; toolbar and operationsMenu build their items from one
 * disk's record. The two keeps functions return a sentence to show, or nothing when closing is
 * fine. The geometry functions share Room, and fitOnScreen takes the lower limit that
 * mainWindowMinimum computes.
 */
#include "present/main_window.h"

#include "core/formatters.h"
#include "present/text.h"

#include <algorithm>

namespace platterly::app::present {

std::optional<Disk> selectedDisk(const std::vector<Disk>& disks,
                                 const std::optional<QString>& selection) {
  if (!selection) return std::nullopt;
  for (const Disk& disk : disks) {
    if (disk.id == *selection) return disk;
  }
  return std::nullopt;
}

std::optional<QString> readingText(const Disk& disk, const std::map<QString, Report>& reports,
                                   bool loading) {
  // A disk that already has a report gets no badge during a refresh.
  if (reports.contains(disk.id) || !loading) return std::nullopt;
  return QStringLiteral("Reading ") + diskName(disk) + QStringLiteral(" …");
}

Detail detail(const std::vector<Disk>& disks, const std::map<QString, Report>& reports,
              bool loading, const std::optional<QString>& failure,
              const std::optional<QString>& selection) {
  Detail d;
  // A failure takes over the column only while nothing is listed; with disks at hand the cases
  // below decide and the failure text is not passed on.
  if (failure && disks.empty()) {
    d.kind = Detail::Case::failure;
    d.title = QStringLiteral("Disks couldn’t be read");
    d.icon = Icon::warningOutline;
    d.description = DeviceText(*failure);
    return d;
  }
  if (auto disk = selectedDisk(disks, selection)) {
    d.kind = Detail::Case::report;
    // The badge must be built before the next line moves the disk out of the optional.
    d.badge = readingText(*disk, reports, loading);
    d.disk = std::move(disk);
    return d;
  }
  // Reached only when the selection names no listed disk, so a refresh does not replace a report
  // on show.
  if (loading) {
    d.kind = Detail::Case::loading;
    d.title = QStringLiteral("Looking for disks …");
    return d;
  }
  d.kind = Detail::Case::noSelection;
  d.title = QStringLiteral("No disk selected");
  d.icon = Icon::internalDrive;
  return d;
}

Toolbar toolbar(const std::optional<Disk>& disk, const Report* report,
                const std::optional<QString>& busy) {
  Toolbar t;
  if (!disk) return t;
  t.empty = false;
  t.showsReadUSB = disk->usb && disk->usb->smartOverUsb;
  // A null report, one without a capture and one whose capture is an empty string all leave
  // nothing to share.
  const bool hasCapture = report && report->capture && !report->capture->isEmpty();
  t.shareEnabled = hasCapture && !busy;
  // Spinner and label follow busy alone, whatever the report holds.
  t.shareBusy = busy.has_value();
  t.shareLabel = busy ? *busy : QStringLiteral("Share");
  return t;
}

QString readUSBTooltip() { return QStringLiteral("Read SMART directly from the USB adapter"); }

QString readTestTooltip() {
  return QStringLiteral(
      "Read the surface and look for errors and slow areas – click for a quick test, hold for a "
      "full scan");
}

QString shareTooltip() {
  return QStringLiteral(
      "Save this report as a PDF or JSON file, or store it in the Platterly Cloud");
}

std::vector<MenuItem> operationsMenu(const Disk& disk) {
  using A = MenuItem::Action;
  std::vector<MenuItem> items = {
      {A::quickTest, QStringLiteral("Quick read test"), {}},
      {A::fullScan, QStringLiteral("Full surface scan …"), {}},
      // The second benchmark tooltip of the design describes the used-drive
      // check, so it goes there.
      {A::inspect, QStringLiteral("Used-drive check"),
       QStringLiteral("Surface, SMART, the drive's self-test and its cloud history – with advice "
                      "whether to buy it")},
      {A::bench, QStringLiteral("Benchmark"),
       QStringLiteral("Sequential and random read and write speed – writes go to a test file "
                      "that is removed afterwards")},
      {A::divider, {}, {}},
      {A::rescue, QStringLiteral("Rescue copy …"), {}},
      {A::repair, QStringLiteral("Repair unreadable sectors …"), {}},
  };
  // The divider is added together with its entries, so an internal disk's menu does not end in a
  // separator: 7 entries there, 11 for other disks.
  if (!disk.internal) {
    items.push_back({A::divider, {}, {}});
    items.push_back({A::capacity, QStringLiteral("Check real capacity …"), {}});
    items.push_back({A::erase, QStringLiteral("Erase …"), {}});
    items.push_back({A::wipe, QStringLiteral("Erase Securely …"), {}});
  }
  return items;
}

std::optional<QString> keepsWindowOpen(bool sheetRuns, bool trayAvailable, bool otherWindowShows,
                                       bool operationRuns) {
  // Tested first because neither a tray nor another window keeps this sheet's run alive.
  if (sheetRuns) {
    return QStringLiteral("Stop it first: closing this window would stop the operation.");
  }
  if (trayAvailable || otherWindowShows || !operationRuns) return std::nullopt;
  return QStringLiteral("Stop it first: without a tray to stay in, Platterly ends when its last "
                        "window closes, and that would stop the operation.");
}

std::optional<QString> keepsAppRunning(bool sheetRuns) {
  if (!sheetRuns) return std::nullopt;
  return QStringLiteral("Stop it first: quitting would stop the operation.");
}

namespace {

// The room a window has inside an area once its frame is taken off.
QSize Room(const QSize& available, const QMargins& frame) {
  // A frame larger than the area gives 0, not a negative size. 1366 × 744 with a frame of 1, 24,
  // 1, 1 leaves 1364 × 719.
  return QSize(std::max(0, available.width() - frame.left() - frame.right()),
               std::max(0, available.height() - frame.top() - frame.bottom()));
}

// The start of a span of `length` inside [low, high) that moves `start` as
// little as possible; the low end when it does not fit.
int Clamp(int start, int length, int low, int high) {
  // The low end is applied last and so wins for a span that is too long: start 29, length 622 in
  // [0, 600) becomes -22, then 0.
  if (start + length > high) start = high - length;
  return std::max(start, low);
}

}  // namespace

QSize mainWindowMinimum(const QSize& available, const QMargins& frame, const QSize& content) {
  // expandedTo comes last so that the content wins over the screen: room for 598 × 375 with
  // content of 620 × 430 gives 620 × 430.
  return kMainWindowMinimum.boundedTo(Room(available, frame)).expandedTo(content);
}

QRect fitOnScreen(const QRect& window, const QMargins& frame, const QRect& available,
                  const QSize& minimum) {
  // Width and height are cut separately, so a window may lose height and keep its width.
  const QSize size = window.size().boundedTo(Room(available.size(), frame)).expandedTo(minimum);
  // The frame's outer edge, then the window inside it again.
  const QRect outer = QRect(window.topLeft(), size).marginsAdded(frame);
  // The end is computed as left plus width because QRect::right() returns one less than that.
  const int x = Clamp(outer.left(), outer.width(), available.left(), available.left() + available.width());
  const int y = Clamp(outer.top(), outer.height(), available.top(), available.top() + available.height());
  return QRect(QPoint(x + frame.left(), y + frame.top()), size);
}

}  // namespace platterly::app::present
