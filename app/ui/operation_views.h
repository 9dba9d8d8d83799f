// The main window's views of this piece: the operation sheet, the erase
// options and important-disk sheets, and the report tools behind the share
// menu, handed to the shell through its Views seam. Also the desktop's
// completion cue the sheets give at the end of a long run.
#pragma once

#include <QObject>

#include <memory>

#include "core/activity.h"
#include "core/report_tools.h"
#include "core/timing.h"
#include "ui/seams.h"

namespace platterly::app::ui {

class ReportToolDialogs;

// The main window's report tools: one ReportTools whose dialogs and save
// panels open over the active window.
class MainReportTools : public ReportActions {
 public:
  explicit MainReportTools(QObject* parent = nullptr);
  ~MainReportTools() override;

  ReportTools& tools() { return *tools_; }

  std::optional<QString> busy() const override { return tools_->busy(); }
  // The date is taken as a calendar day: the file name carries it as given.
  QString exportFileName(const Report& report, const QDate& date) const override;
  void exportPDF(const QString& json, const QString& name) override { tools_->exportPDF(json, name); }
  void saveJSON(const QString& json, const QString& name) override { tools_->saveJSON(json, name); }
  void setUploadCandidate(const Report& report) override { tools_->setUploadCandidate(report); }

 private:
  ReportTools* tools_;
  ReportToolDialogs* dialogs_;
};

// Sets the erase options and important-disk sheet factories of views.
void InstallEraseSheets(Views& views);

class OperationViews {
 public:
  // clock: the time every run step uses; not owned, outlives the views.
  explicit OperationViews(Scheduler& clock);
  ~OperationViews();

  // Sets the sheet, erase sheet and important-disk sheet factories and the
  // report tools of views.
  void Install(Views& views);

  DesktopCompletionCue& cue() { return cue_; }

 private:
  Scheduler& clock_;
  DesktopCompletionCue cue_;
  std::unique_ptr<MainReportTools> reportTools_;
};

}  // namespace platterly::app::ui
