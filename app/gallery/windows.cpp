/*
 * Builds a main window on a fake app for a screenshot and fills that fake with recorded data.
 * MainWindowShot runs the caller's preparation, makes the window on the fake's model, and leaves
 * the engine's answers, the selection and the follow-up to zero-delay timers, which need a running
 * event loop. A Keeper, made as the window's child, then owns the fake and its views.
 * AnswerWithReport and StoreHistory change the fake itself, while the report edits touch only the
 * JSON they are handed.
 */
#include "gallery/windows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include "core/history.h"
#include "gallery/gallery.h"

namespace platterly::gallery {
namespace {

// Ties the fake app's life to its owner through Qt's parent and child rule: the owner's base class
// deletes its children after the derived destructor has run, so a window can still reach the model
// while it is torn down.
class Keeper : public QObject {
 public:
  Keeper(QObject* owner, std::unique_ptr<FakeApp> app,
         std::unique_ptr<app::ui::OperationViews> views)
      : QObject(owner), app_(std::move(app)), views_(std::move(views)) {}
  ~Keeper() override {
    // The views go first: the window's sheets and report tools use them.
    views_.reset();
  }

 private:
  std::unique_ptr<FakeApp> app_;
  std::unique_ptr<app::ui::OperationViews> views_;
};

}  // namespace

void KeepAlive(QObject* owner, std::unique_ptr<FakeApp> app,
               std::unique_ptr<app::ui::OperationViews> views) {
  new Keeper(owner, std::move(app), std::move(views));
}

app::ui::MainWindow* MainWindowShot(WindowSetup setup) {
  auto app = std::make_unique<FakeApp>();
  if (setup.prepare) setup.prepare(*app);
  // The views the shell hands the window: the operation sheets and the
  // report tools, unless the shot gives its own.
  auto operation_views = std::make_unique<app::ui::OperationViews>(app->scheduler);
  app::ui::Views views;
  operation_views->Install(views);
  // Runs after Install, so a shot can replace single entries and keep the rest.
  if (setup.views) setup.views(views);
  auto* window = new app::ui::MainWindow(*app->model, std::move(views), {});
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  FakeApp* fake = app.get();
  // The window is the timer's context: if it is deleted first, the call is dropped and fake is not
  // touched. The setup is captured by copy because this function has returned by the time the
  // timer fires.
  QTimer::singleShot(0, window, [fake, window, setup] {
    if (setup.answers == Answers::all) fake->engine.RunAll();
    if (setup.answers == Answers::listOnly) fake->engine.RunOne();
    if (!setup.selection.isEmpty()) fake->model->store().setSelection(setup.selection);
    if (setup.then) {
      // A sheet opens once the window shows its disk.
      QTimer::singleShot(0, window, [window, then = setup.then] { then(*window); });
    }
  });
  KeepAlive(window, std::move(app), std::move(operation_views));
  return window;
}

void AnswerWithReport(FakeApp& app, const char* name, std::function<void(QJsonObject&)> edit) {
  QJsonObject document =
      QJsonDocument::fromJson(ReadTestdata(QStringLiteral("app/reports/") + QLatin1String(name))).object();
  QJsonArray reports = document.value(QStringLiteral("reports")).toArray();
  // A document that does not parse gives an empty object and so ends here too, before first() is
  // called on an empty array.
  if (reports.isEmpty()) qFatal("gallery: %s holds no report", name);
  QJsonObject report = reports.first().toObject();
  if (edit) edit(report);
  // Qt's JSON values are copies, so the edited report has to go back into the array, and the array
  // into the document. The list below takes its disk from the edited report, so both answers agree
  // on it.
  reports[0] = report;
  document.insert(QStringLiteral("reports"), reports);
  const QJsonObject list{{QStringLiteral("schema"), 1},
                         {QStringLiteral("disks"), QJsonArray{report.value(QStringLiteral("disk"))}}};
  app.engine.Clear();
  app.engine.Answer({QStringLiteral("list"), QStringLiteral("--json")}, QJsonDocument(list).toJson());
  app.engine.AnswerAnyInfo(QJsonDocument(document).toJson());
}

void StoreHistory(FakeApp& app, const char* report_name, const char* history_name) {
  const auto key = app::HistoryStore::historyKey(RecordedReport(report_name));
  if (!key) qFatal("gallery: %s has no drive key", report_name);
  const QString path = app::HistoryStore(app.historyDirectory()).fileURL(*key);
  // Opening a file for writing does not create its folders.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(ReadTestdata(QStringLiteral("app/reports/") + QLatin1String(history_name))) < 0) {
    qFatal("gallery: cannot write %s", qPrintable(path));
  }
}

void LongUSBName(QJsonObject& report) {
  QJsonObject disk = report.value(QStringLiteral("disk")).toObject();
  QJsonObject usb = disk.value(QStringLiteral("usb")).toObject();
  usb.insert(QStringLiteral("vendor"), QString::fromLatin1(kLongUSBVendor));
  usb.insert(QStringLiteral("product"), QString::fromLatin1(kLongUSBProduct));
  disk.insert(QStringLiteral("usb"), usb);
  report.insert(QStringLiteral("disk"), disk);
}

void WornDrive(QJsonObject& report) {
  QJsonObject values = report.value(QStringLiteral("values")).toObject();
  values.insert(QStringLiteral("power_on_hours"), 43210);
  values.insert(QStringLiteral("power_cycles"), 12345);
  values.insert(QStringLiteral("usage"), QStringLiteral("About 4 hours a day, switched on twice a day"));
  values.insert(QStringLiteral("temperature_c"), 41);
  values.insert(QStringLiteral("highest_temperature_c"), 61);
  // One degree below the highest temperature set above, so this drive has been over its rating.
  values.insert(QStringLiteral("rated_max_temperature_c"), 60);
  values.insert(QStringLiteral("bytes_written"), 20'500'000'000'000.0);
  values.insert(QStringLiteral("bytes_read"), 46'100'000'000'000.0);
  report.insert(QStringLiteral("values"), values);
}

}  // namespace platterly::gallery
