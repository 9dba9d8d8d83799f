// ReportTools: the app's one way to take a report or an erasure certificate
// out of the app — a PDF made by the engine, a JSON file, or an upload to the
// cloud service through the engine's `upload` command. The app never writes a
// PDF or talks to the cloud itself: it hands the JSON text the engine made
// earlier (a report's capture, a wipe's certificate) back to the engine in a
// temporary file that only the user can read, removed again on every path.
//
// Each screen that offers these actions owns one instance (the main window,
// the used-drive check view, the wipe view); its dialogs (ui/report_tool_
// dialogs.h) follow the five observed properties. Main thread only; the
// engine runs as a child process and is waited for without blocking.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <expected>
#include <functional>
#include <optional>
#include <set>

#include "core/engine.h"
#include "core/records.h"
#include "core/session.h"

namespace platterly::app {

class ReportTools : public QObject {
  Q_OBJECT

 public:
  // The one kind of file a save panel allows.
  enum class ContentType { pdf, json };

  // How an engine is obtained, anew for every export and upload.
  using EngineFactory = std::function<std::expected<PlatterlyEngine, PlatterlyEngine::Failure>()>;
  // Asks the user where to save: proposes the name (with its extension),
  // allows the one type, may make folders; window-modal. done is called
  // once with the chosen path, or none when cancelled.
  using SavePanel = std::function<void(const QString& proposedName, ContentType type,
                                       std::function<void(std::optional<QString>)> done)>;
  // Shows a new file in the file manager.
  using Reveal = std::function<void(const QString& path)>;

  struct Environment {
    EngineFactory engine;     // empty: PlatterlyEngine::init()
    SavePanel showSavePanel;  // empty: every save is cancelled
    Reveal reveal;            // empty: nothing is shown
    QString temporaryFolder;  // empty: the system's (QDir::tempPath())
  };

  explicit ReportTools(Environment environment = {}, QObject* parent = nullptr);

  // The progress text of the export or upload under way: "Creating the PDF
  // …" or "Uploading …"; none when none runs.
  const std::optional<QString>& busy() const { return busy_; }
  // The report waiting for the user to confirm its upload.
  const std::optional<Report>& uploadCandidate() const { return uploadCandidate_; }
  void setUploadCandidate(const std::optional<Report>& report);
  // The erasure certificate JSON waiting for the user to confirm its upload.
  const std::optional<QString>& certificateCandidate() const { return certificateCandidate_; }
  void setCertificateCandidate(const std::optional<QString>& certificate);
  // The answer of the last successful upload.
  const std::optional<UploadResult>& uploadResult() const { return uploadResult_; }
  void setUploadResult(const std::optional<UploadResult>& result);
  // The text of the last failed export or upload.
  const std::optional<QString>& failure() const { return failure_; }
  void setFailure(const std::optional<QString>& failure);

  // Asks where to save name + ".pdf", then has the engine write the PDF
  // there and shows it in the file manager. Cancelling the panel changes
  // nothing. Failures end in failure().
  void exportPDF(const QString& json, const QString& name);
  // Asks where to save name + ".json" and writes the text there atomically
  // (core/atomic_file.h). A write that fails leaves a file there as it was
  // and sets failure() to "The file “NAME” could not be saved: REASON", the
  // system's reason ("no space left on device").
  void saveJSON(const QString& json, const QString& name);
  // Uploads the report's capture; a report without one is ignored.
  void uploadReport(const Report& report);
  // Uploads an erasure certificate.
  void uploadCertificate(const QString& certificate);

  // The base name of an exported report: its model (the report's, else its
  // disk's), its serial and the UTC calendar day of date (2026-12-15),
  // absent or empty parts dropped, joined by spaces; "/", ":", "\", NUL,
  // line breaks and other control characters each become "-"; spaces and
  // tabs trimmed from both ends.
  static QString exportFileName(const Report& report, Time date);

  // Writes the text as "Platterly-<UUID>.json" into folder, atomically and
  // readable by the owner only (0600 from its creation on); its path, or
  // the system's description of what failed.
  static std::expected<QString, QString> writeTemporaryJSON(const QString& json,
                                                            const QString& folder);
  // Deletes the file; a failure is ignored.
  static void removeTemporaryFile(const QString& path);

 Q_SIGNALS:
  void busyChanged();
  void uploadCandidateChanged();
  void certificateCandidateChanged();
  void uploadResultChanged();
  void failureChanged();

 private:
  void setBusy(const std::optional<QString>& busy);

  // An engine command on the JSON text, written aside for it.
  struct EngineJob {
    PlatterlyEngine engine;
    QString temporary;
  };
  // Shows busy, writes the text into a temporary file and gets an engine.
  // When either fails: the failure is kept, nothing is left behind, busy
  // ends, and none is returned.
  std::optional<EngineJob> BeginEngineJob(const QString& busy, const QString& json);
  // The end of an engine command: the temporary file goes; when the tools
  // still exist, a failure is kept and busy ends.
  static void EndEngineJob(const QPointer<ReportTools>& self, const QString& temporary,
                           const std::optional<QString>& failure);
  // The steps of exportPDF after the save panel.
  void WritePDF(const QString& json, const QString& destination);
  // The shared steps of both uploads.
  void Upload(const QString& json);
  QString TemporaryFolder() const;

  Environment environment_;
  std::optional<QString> busy_;
  std::optional<Report> uploadCandidate_;
  std::optional<QString> certificateCandidate_;
  std::optional<UploadResult> uploadResult_;
  std::optional<QString> failure_;
};

}  // namespace platterly::app
