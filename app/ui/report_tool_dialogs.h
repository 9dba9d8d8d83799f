// The dialogs of a screen's ReportTools: the two upload confirmations, the
// alert with the cloud service's answer and the alert "That did not work".
// Each is a window-modal message box over the host, shown while its property
// of the tools is set and clearing it when it closes, whichever way. The
// tools' desktop side is here too: the save panel (which appends the
// extension), showing a new file in the file manager, and opening a page
// (https only).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "core/report_tools.h"

class QMessageBox;
class QWidget;

namespace platterly::app::ui {

// The tools' environment on this desktop: the save panel over host, the
// file manager on the session bus (else the folder opened), the system's
// temporary folder and the engine beside the app.
ReportTools::Environment DesktopReportEnvironment(QWidget* host);

// The save panel: a window-modal file dialog over host (none: the active
// window) proposing the name,
// filtered to the one type, whose chosen name gets the type's extension when
// it has none.
void ShowSavePanel(QWidget* host, const QString& proposedName, ReportTools::ContentType type,
                   std::function<void(std::optional<QString>)> done);

// Opens the address in the default browser when it is an https page;
// false, and nothing opened, for anything else.
bool OpenPage(const QString& url);

class ReportToolDialogs : public QObject {
  Q_OBJECT

 public:
  // Attaches the dialogs to host (none: the active window at the time a
  // dialog opens); lives as long as host. The tools are not owned.
  ReportToolDialogs(QWidget* host, ReportTools* tools);

  // The dialog shown now, if any (for tests): object names
  // "reportUploadConfirmation", "certificateUploadConfirmation",
  // "uploadResult", "reportToolFailure".
  QMessageBox* current() const;

 private:
  void Update();
  void ShowReportConfirmation();
  void ShowCertificateConfirmation();
  void ShowResult();
  void ShowFailure();

  QWidget* host_;
  QPointer<ReportTools> tools_;
  QPointer<QMessageBox> current_;
};

// The tools of a screen that exports: made with this desktop's environment,
// owned by host, with their dialogs attached to it.
ReportTools* MakeReportTools(QWidget* host);

}  // namespace platterly::app::ui
