// The real main window of the app on a root model of fakes (test_support.h),
// for the shots of the main window, the report screen and the operation
// sheet: what the gallery shows of them is what a person sees in the window,
// with the window's palette, roles and sizes.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

#include "ui/main_window.h"
#include "ui/operation_views.h"
#include "ui/test_support.h"

namespace platterly::gallery {

using app::ui::testing_support::FakeApp;

// The sizes every window shot is taken at: the window's default and its
// minimum.
inline const QSize kWindowSize(1180, 760);
inline const QSize kSmallWindowSize(900, 600);

// Which of the engine's answers the window has had when the picture is
// taken: all of them, only the disk list, or none.
enum class Answers { all, listOnly, none };

struct WindowSetup {
  // Runs before the window is made (engine answers, history files).
  std::function<void(FakeApp&)> prepare;
  // The views the shell would hand the window (the operation sheet's
  // factory, for instance); empty ones get the window's own.
  std::function<void(app::ui::Views&)> views;
  // The disk selected once the answers are in (none: the store's own
  // choice).
  QString selection;
  Answers answers = Answers::all;
  // Runs on the window once it shows its disks (opening a sheet).
  std::function<void(app::ui::MainWindow&)> then;
};

// Keeps a fake app, and the views made on it, alive as long as owner (the
// widget that shows them); the views go first.
void KeepAlive(QObject* owner, std::unique_ptr<FakeApp> app,
               std::unique_ptr<app::ui::OperationViews> views = nullptr);

// A main window as the shell makes it, on a fake app that lives as long as
// the window. Showing it asks for a refresh; the engine's answers, the
// selection and `then` follow on the next turns of the event loop, before
// the picture is taken.
app::ui::MainWindow* MainWindowShot(WindowSetup setup);

// The engine answers of one recorded `info --json` document
// (testdata/app/reports/<name>): `list` lists its disk, `info` answers with
// the document. edit may change the document's first report first.
void AnswerWithReport(FakeApp& app, const char* name,
                      std::function<void(QJsonObject& report)> edit = {});
// Makes a recorded report that of a drive of some years: large counts and
// value notes of different lengths (for AnswerWithReport's edit).
void WornDrive(QJsonObject& report);
// A USB disk's vendor and product as long as they get: its display name,
// both together, is 136 characters.
inline constexpr char kLongUSBVendor[] = "Generic Mass Storage Device Manufacturer Co., Ltd.";
inline constexpr char kLongUSBProduct[] =
    "USB 3.2 Gen 2x2 SuperSpeed+ NVMe/SATA Dual-Protocol M.2 Enclosure Bridge (UASP, TRIM)";
// Gives a recorded report's USB disk that name (for AnswerWithReport's
// edit).
void LongUSBName(QJsonObject& report);
// Puts a recorded history file (testdata/app/reports/<name>) where the app
// keeps the history of the drive of a recorded report.
void StoreHistory(FakeApp& app, const char* report_name, const char* history_name);

}  // namespace platterly::gallery
