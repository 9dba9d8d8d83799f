// InspectView: the operation sheet's screen for the used-drive check. While
// the check runs, one card with the question, the overall percentage, a
// progress bar and a row per stage; once the result is in, the result card:
// the advice, the checks, the actions that save the check as PDF or JSON,
// store it in the Platterly Cloud and open the drive's cloud history, and a
// closing note. A failed run adds the failure line under either card.
//
// The view only reads its InspectSession. Saving and uploading go through
// report tools of its own, whose dialogs stand over the view; a host can give
// other tools as functions (InspectTools) and tell the view what they are
// busy with (setBusy).
#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "core/inspect_session.h"
#include "core/records.h"
#include "present/inspect.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace platterly::app::ui {

class Bar;
class FailureLine;

// What the result card's buttons ask for. A missing function makes its
// button do nothing.
struct InspectTools {
  // Save the capture as a PDF (through the engine) or as JSON; name is the
  // base file name without extension.
  std::function<void(const QString& json, const QString& name)> exportPDF;
  std::function<void(const QString& json, const QString& name)> saveJSON;
  // Ask for the report's upload (its confirmation, upload and outcome are
  // the report tools' dialogs).
  std::function<void(const Report& report)> upload;
  // Open the drive's history page; by default in the desktop's browser.
  std::function<void(const QUrl& url)> openUrl;
};

class InspectView : public QWidget {
  Q_OBJECT

 public:
  // With report tools of its own (ui/report_tool_dialogs.h); "Drive History"
  // opens the page in the browser.
  InspectView(Disk disk, InspectSession& session, QWidget* parent = nullptr);
  InspectView(Disk disk, InspectSession& session, InspectTools tools, QWidget* parent = nullptr);

  // The report tools' progress text ("Creating the PDF …"); none hides the
  // spinner and text in the action row. The buttons stay enabled.
  void setBusy(const std::optional<QString>& busy);
  // The clock that dates the file names of saved checks.
  void setClock(std::function<Time()> now) { now_ = std::move(now); }

 private Q_SLOTS:
  void Refresh();

 private:
  void BuildRunning();
  void ApplyRunning(const present::InspectRunningLook& look);
  void ApplyResult(const Inspection& inspection);

  Disk disk_;
  InspectSession& session_;
  InspectTools tools_;
  std::function<Time()> now_;
  std::optional<QString> busy_;

  QWidget* running_;
  QLabel* percent_;
  Bar* bar_;
  std::vector<QWidget*> stage_rows_;
  std::vector<present::StageRowLook> stage_looks_;
  QWidget* result_ = nullptr;
  std::optional<Inspection> shown_result_;
  QWidget* busy_row_ = nullptr;
  FailureLine* failure_;
  QVBoxLayout* column_;
};

}  // namespace platterly::app::ui
