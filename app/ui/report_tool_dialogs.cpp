/*
 * Connects a ReportTools object to the desktop and to its message boxes.
 * DesktopReportEnvironment() supplies the save panel and the file manager as callbacks, and
 * MakeReportTools() joins them to a ReportToolDialogs. That object listens to four properties of
 * the tools, and Update() opens the box for the first one that is set. Closing a box clears its
 * property and calls Update() again, so pending dialogs follow one another. The boxes are opened
 * without blocking, so answers arrive through signals.
 */
#include "ui/report_tool_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "core/file_manager.h"
#include "present/report_tools.h"
#include "ui/confirmation.h"

namespace platterly::app::ui {

namespace {

// A window-modal message box over host whose texts are plain text: the
// message may carry a server's or the engine's words.
QMessageBox* MessageBox(QWidget* host, const char* name, const QString& title,
                        const QString& message) {
  // Without a host the box goes over whichever window is active at this moment, which may be none.
  return PlainMessageBox(host ? host : QApplication::activeWindow(), name, title, message);
}

}  // namespace

// Returns at once; the answer comes later through done, with the chosen path, or with nullopt when
// the panel was cancelled.
void ShowSavePanel(QWidget* host, const QString& proposedName, ReportTools::ContentType type,
                   std::function<void(std::optional<QString>)> done) {
  const bool pdf = type == ReportTools::ContentType::pdf;
  auto* dialog = new QFileDialog(host ? host : QApplication::activeWindow());
  dialog->setObjectName(QStringLiteral("savePanel"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilter(pdf ? QStringLiteral("PDF (*.pdf)") : QStringLiteral("JSON (*.json)"));
  // A name typed without the extension gets it, as the type demands.
  dialog->setDefaultSuffix(pdf ? QStringLiteral("pdf") : QStringLiteral("json"));
  dialog->selectFile(proposedName);
  // Makes sure done is called no more than once. The flag is shared because the handler is a const
  // lambda that could not change a plain bool it had captured by value.
  auto answered = std::make_shared<bool>(false);
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done, answered](int result) {
    if (*answered) return;
    *answered = true;
    const QStringList files = dialog->selectedFiles();
    // The result has to be checked as well as the list, since selectedFiles() can hold an entry
    // even after a cancel.
    if (result == QDialog::Accepted && !files.isEmpty()) {
      done(files.front());
    } else {
      done(std::nullopt);
    }
  });
  dialog->open();
}

bool OpenPage(const QString& url) {
  const auto page = present::OpenablePage(url);
  if (!page) return false;
  // False can therefore also mean that the page was acceptable but the desktop could not open it.
  return QDesktopServices::openUrl(*page);
}

ReportTools::Environment DesktopReportEnvironment(QWidget* host) {
  ReportTools::Environment env;
  // Tells a host that has since been destroyed from one that was never given. The first cancels
  // the save, as its screen is gone; the second lets the panel use the active window.
  QPointer<QWidget> owner(host);
  const bool hosted = host != nullptr;
  env.showSavePanel = [owner, hosted](const QString& name, ReportTools::ContentType type,
                                      std::function<void(std::optional<QString>)> done) {
    if (hosted && !owner) return done(std::nullopt);
    ShowSavePanel(owner, name, type, std::move(done));
  };
  env.reveal = [](const QString& path) {
    RevealInFileManager(path, [](const QString& folder) {
      // fromLocalFile() turns the path into a proper file URL, so that characters such as # or %
      // in a folder name are not read as URL syntax.
      QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
  };
  return env;
}

ReportTools* MakeReportTools(QWidget* host) {
  auto* tools = new ReportTools(DesktopReportEnvironment(host), host);
  // Not kept in a variable: the host owns it as its parent.
  new ReportToolDialogs(host, tools);
  return tools;
}

QMessageBox* ReportToolDialogs::current() const { return current_.data(); }

ReportToolDialogs::ReportToolDialogs(QWidget* host, ReportTools* tools)
    : QObject(host), host_(host), tools_(tools) {
  // The loop needs all four signals to have the same type, so one with a different signature has
  // to be connected separately.
  for (auto signal : {&ReportTools::uploadCandidateChanged, &ReportTools::certificateCandidateChanged,
                      &ReportTools::uploadResultChanged, &ReportTools::failureChanged}) {
    connect(tools, signal, this, &ReportToolDialogs::Update);
  }
  // Shows what was already set before the connections were made.
  Update();
}

// One dialog at a time, in the order the dialogs are attached; the next
// pending one follows when the shown one closes.
void ReportToolDialogs::Update() {
  // A box that is open blocks the others. With a certificate candidate and an upload result both
  // set, the confirmation comes first; closing it clears the candidate, and the next call shows
  // the result.
  if (current_ || !tools_) return;
  if (tools_->uploadCandidate()) return ShowReportConfirmation();
  if (tools_->certificateCandidate()) return ShowCertificateConfirmation();
  if (tools_->uploadResult()) return ShowResult();
  if (tools_->failure()) return ShowFailure();
}

void ReportToolDialogs::ShowReportConfirmation() {
  // Copied because closing the box clears the candidate, while the upload starts only after that.
  // Update() has checked that there is a value, here and for the other Show methods.
  const Report report = *tools_->uploadCandidate();
  const auto look = present::ReportUploadConfirmation();
  QMessageBox* box = MessageBox(host_, "reportUploadConfirmation", look.title, look.message);
  QPushButton* upload = box->addButton(look.upload, QMessageBox::AcceptRole);
  box->addButton(look.cancel, QMessageBox::RejectRole);
  QPointer<ReportTools> tools = tools_;
  connect(upload, &QPushButton::clicked, this, [tools, report] {
    // The upload runs after the dialog has gone, with the report it showed.
    QTimer::singleShot(0, tools, [tools, report] {
      if (tools) tools->uploadReport(report);
    });
  });
  connect(box, &QMessageBox::finished, this, [this] {
    // The order matters: current_ is cleared first, or Update() would return at once, and the
    // candidate before Update() runs, or the same question would open again. If clearing the
    // candidate has already opened the next box, the last call finds current_ set and does
    // nothing.
    current_ = nullptr;
    if (tools_) tools_->setUploadCandidate(std::nullopt);
    Update();
  });
  current_ = box;
  box->open();
}

void ReportToolDialogs::ShowCertificateConfirmation() {
  const QString certificate = *tools_->certificateCandidate();
  const auto look = present::CertificateUploadConfirmation();
  QMessageBox* box = MessageBox(host_, "certificateUploadConfirmation", look.title, look.message);
  QPushButton* upload = box->addButton(look.upload, QMessageBox::AcceptRole);
  box->addButton(look.cancel, QMessageBox::RejectRole);
  QPointer<ReportTools> tools = tools_;
  connect(upload, &QPushButton::clicked, this, [tools, certificate] {
    // As with the report, a zero timer puts the upload off until control is back in the event
    // loop, and it is dropped if the tools are destroyed before then.
    QTimer::singleShot(0, tools, [tools, certificate] {
      if (tools) tools->uploadCertificate(certificate);
    });
  });
  connect(box, &QMessageBox::finished, this, [this] {
    current_ = nullptr;
    if (tools_) tools_->setCertificateCandidate(std::nullopt);
    Update();
  });
  current_ = box;
  box->open();
}

void ReportToolDialogs::ShowResult() {
  const UploadResult result = *tools_->uploadResult();
  const auto look = present::UploadResultAlertFor(result);
  QMessageBox* box = MessageBox(host_, "uploadResult", look.title, look.message);
  QPushButton* open = box->addButton(look.open, QMessageBox::ActionRole);
  QPushButton* copy = box->addButton(look.copy, QMessageBox::ActionRole);
  box->addButton(look.done, QMessageBox::RejectRole);
  // Any button closes a QMessageBox, so opening or copying the address also ends the dialog and
  // clears the result. The address is captured by value and does not depend on that result.
  connect(open, &QPushButton::clicked, this, [url = result.url] { OpenPage(url); });
  connect(copy, &QPushButton::clicked, this, [url = result.url] {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(url);
  });
  connect(box, &QMessageBox::finished, this, [this] {
    current_ = nullptr;
    if (tools_) tools_->setUploadResult(std::nullopt);
    Update();
  });
  current_ = box;
  box->open();
}

void ReportToolDialogs::ShowFailure() {
  const auto look = present::FailureAlertFor(tools_->failure());
  QMessageBox* box = MessageBox(host_, "reportToolFailure", look.title, look.message);
  // As the only button it also answers the Escape key, so the failure is cleared that way too.
  box->addButton(look.ok, QMessageBox::RejectRole);
  connect(box, &QMessageBox::finished, this, [this] {
    current_ = nullptr;
    if (tools_) tools_->setFailure(std::nullopt);
    Update();
  });
  current_ = box;
  box->open();
}

}  // namespace platterly::app::ui
