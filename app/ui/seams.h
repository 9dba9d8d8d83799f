// Where the main window meets views that are built elsewhere: the disk
// report screen (DiskDetailView), the operation sheet, the erase sheet, the
// important-disk sheet and the report tools. The shell hands the main window
// one Views value with the operation views of operation_views.h; an empty
// report-screen factory gets DiskDetailView, and a window without a sheet
// factory (in tests) shows no sheet.
#pragma once

#include <QDate>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "core/activity.h"
#include "core/disk_store.h"
#include "core/erase.h"
#include "core/helper_manager.h"
#include "core/history.h"
#include "core/operation.h"
#include "core/records.h"
#include "ui/attribute_table.h"

namespace platterly::app::ui {

// The report screen of a disk: made anew for every selected disk and every
// change of its report or history. onStart hands over a SMART read over USB
// or a read test; the main window runs it without confirmation.
using DetailFactory = std::function<QWidget*(const Disk& disk, const Report* report,
                                             const DriveHistory* history,
                                             std::function<void(const Operation&)> onStart)>;
// Gives a report screen of the same disk a new report and history in place
// (keeping where it is scrolled); false when it cannot, and a new one is made.
using DetailUpdate = std::function<bool(QWidget* screen, const Report* report,
                                        const DriveHistory* history)>;

// The operation sheet's content for one operation, shown window-modal while
// the main window's operation is set. dismiss closes the sheet (clearing
// the operation); next closes it and opens it again for a follow-up
// operation. The content of each sheet gives the title it shows as its
// windowTitle(), which the sheet's window goes by.
struct SheetHooks {
  std::function<void()> dismiss;
  std::function<void(const Operation&)> next;
  // "Run again" of an operation that runs again only on its first drive
  // (Operation::runsAgainOnSameDriveOnly): the main window checks that the
  // disk under the name is still the same drive. Then it asks the first
  // run's questions again (closing the sheet), or, for a rescue, which asks
  // nothing, calls answered(true) and the sheet runs again; for another
  // drive it says why and calls answered(false), leaving the sheet as it
  // is. Empty: the sheet runs again at once.
  std::function<void(const Operation&, std::function<void(bool runHere)> answered)> runAgain;
  // What the sheet runs with, handed on by the main window; not owned.
  DiskStore* store = nullptr;
  HelperManager* helper = nullptr;
  ActivityCenter* activity = nullptr;
};
using SheetFactory = std::function<QWidget*(const Operation& operation, SheetHooks hooks)>;

// The erase sheet: dismiss closes it; it calls erase after closing itself.
using EraseSheetFactory = std::function<QWidget*(
    const Disk& disk, std::function<void()> dismiss, std::function<void(const FormatOptions&)> erase)>;

// The important-disk sheet: dismiss closes it; it calls confirm after
// closing itself.
using ImportantSheetFactory = std::function<QWidget*(
    const Operation& operation, std::function<void()> dismiss, std::function<void()> confirm)>;

// What the main window uses of the report tools: the busy text, the
// exports and the upload request. The tools show their own failures and
// confirmations.
class ReportActions : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  // "Creating the PDF …", "Uploading …", or none.
  virtual std::optional<QString> busy() const = 0;
  // The base name of exported files for a report on a date.
  virtual QString exportFileName(const Report& report, const QDate& date) const = 0;
  virtual void exportPDF(const QString& json, const QString& name) = 0;
  virtual void saveJSON(const QString& json, const QString& name) = 0;
  // Asks for the upload confirmation of the report.
  virtual void setUploadCandidate(const Report& report) = 0;

 Q_SIGNALS:
  void busyChanged();
};

struct Views {
  // Empty: the disk report screen (DiskDetailView), updated in place.
  DetailFactory detail;
  DetailUpdate updateDetail;
  // Where the attribute table's fold state lives ("showsAllAttributes");
  // the main window binds it to the user defaults.
  ExpandedBinding showsAllAttributes;
  SheetFactory sheet;
  EraseSheetFactory eraseSheet;
  ImportantSheetFactory importantSheet;
  ReportActions* reportTools = nullptr;  // not owned; none: the share menu stays disabled
};

}  // namespace platterly::app::ui
