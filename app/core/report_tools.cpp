/*
 * Carries JSON text out of the app as a PDF, a saved file or an upload. PDF and upload share one
 * frame: BeginEngineJob prepares the temporary file and the engine, the command runs without
 * blocking, and its callback ends in EndEngineJob. Saving JSON needs no engine and leaves busy
 * alone. Save panels and engine commands may answer after the object is destroyed, so their
 * callbacks hold a QPointer and test it before they touch a member.
 */
#include "core/report_tools.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimeZone>
#include <QUuid>

#include <unistd.h>

#include "core/atomic_file.h"
#include "core/rescue_session.h"

namespace platterly::app {

ReportTools::ReportTools(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
  // Filled in once, so BeginEngineJob can call the factory without a test; calling an empty
  // std::function throws. The test reads the member because the parameter has been moved from.
  if (!environment_.engine) {
    environment_.engine = [] { return PlatterlyEngine::init(); };
  }
}

// --- Properties ------------------------------------------------------------------------

void ReportTools::setBusy(const std::optional<QString>& busy) {
  // As in the setters below, the signal goes out only when AssignChanged returns true.
  if (AssignChanged(busy_, busy)) Q_EMIT busyChanged();
}
void ReportTools::setUploadCandidate(const std::optional<Report>& report) {
  if (AssignChanged(uploadCandidate_, report)) Q_EMIT uploadCandidateChanged();
}
void ReportTools::setCertificateCandidate(const std::optional<QString>& certificate) {
  if (AssignChanged(certificateCandidate_, certificate)) Q_EMIT certificateCandidateChanged();
}
void ReportTools::setUploadResult(const std::optional<UploadResult>& result) {
  if (AssignChanged(uploadResult_, result)) Q_EMIT uploadResultChanged();
}
void ReportTools::setFailure(const std::optional<QString>& failure) {
  if (AssignChanged(failure_, failure)) Q_EMIT failureChanged();
}

QString ReportTools::TemporaryFolder() const {
  return environment_.temporaryFolder.isEmpty() ? QDir::tempPath() : environment_.temporaryFolder;
}

// --- Exports -----------------------------------------------------------------------------

void ReportTools::exportPDF(const QString& json, const QString& name) {
  if (!environment_.showSavePanel) return;
  // Becomes null when this object is destroyed, which can happen while the panel is open. The text
  // is captured by value because the caller's string may be gone by then.
  QPointer<ReportTools> self(this);
  environment_.showSavePanel(name + QStringLiteral(".pdf"), ContentType::pdf,
                             [self, json](std::optional<QString> destination) {
                               if (self && destination) self->WritePDF(json, *destination);
                             });
}

std::optional<ReportTools::EngineJob> ReportTools::BeginEngineJob(const QString& busy,
                                                                 const QString& json) {
  // Busy starts before the file is written, so both early returns have to end it. They set the
  // failure first: whoever reacts to the end of busy finds the reason already there.
  setBusy(busy);
  auto temporary = writeTemporaryJSON(json, TemporaryFolder());
  if (!temporary) {
    setFailure(temporary.error());
    setBusy(std::nullopt);
    return std::nullopt;
  }
  auto engine = environment_.engine();
  if (!engine) {
    // The file already exists at this point and no callback will follow, so it has to be removed
    // here.
    removeTemporaryFile(*temporary);
    setFailure(engine.error().description());
    setBusy(std::nullopt);
    return std::nullopt;
  }
  // From here on the caller owns the temporary file and must see that EndEngineJob is reached with
  // its path.
  return EngineJob{std::move(*engine), *temporary};
}

// Static, because it also has to run without the object: the file is removed before self is
// tested. A success does not clear an earlier failure().
void ReportTools::EndEngineJob(const QPointer<ReportTools>& self, const QString& temporary,
                               const std::optional<QString>& failure) {
  removeTemporaryFile(temporary);
  if (!self) return;
  if (failure) self->setFailure(failure);
  self->setBusy(std::nullopt);
}

void ReportTools::WritePDF(const QString& json, const QString& destination) {
  std::optional<EngineJob> job = BeginEngineJob(QStringLiteral("Creating the PDF …"), json);
  if (!job) return;
  // The engine's end is awaited by an object of its own, so that the
  // temporary file goes even when this object has gone meanwhile.
  auto* waiter = new QObject();
  QPointer<ReportTools> self(this);
  const QString from = job->temporary;
  const QString to = destination;
  // Copied, since the callback may run when environment_ no longer exists. A finished PDF is
  // therefore shown even if the tools are gone.
  const Reveal reveal = environment_.reveal;
  job->engine.pdf(from, to, waiter,
                  [self, waiter, from, to, reveal](std::expected<void, PlatterlyEngine::Failure> out) {
                    // Not deleted at once: this callback runs on behalf of waiter, which has to
                    // last until control is back in the event loop.
                    waiter->deleteLater();
                    if (out && reveal) reveal(to);
                    EndEngineJob(self, from,
                                 out ? std::nullopt
                                     : std::optional<QString>(out.error().description()));
                  });
}

void ReportTools::saveJSON(const QString& json, const QString& name) {
  if (!environment_.showSavePanel) return;
  QPointer<ReportTools> self(this);
  environment_.showSavePanel(
      name + QStringLiteral(".json"), ContentType::json,
      [self, json](std::optional<QString> destination) {
        if (!self || !destination) return;
        // Written aside and moved into place: a failed save leaves an
        // existing file as it was.
        if (auto saved = WriteFileAtomically(*destination, json.toUtf8()); !saved) {
          // Only the file's name goes into the text, not its folder. The write is done before this
          // callback returns, so no busy text is needed.
          self->setFailure(QStringLiteral("The file “") + QFileInfo(*destination).fileName() +
                           QStringLiteral("” could not be saved: ") + saved.error().reason());
        }
      });
}

void ReportTools::uploadReport(const Report& report) {
  if (!report.capture) return;
  Upload(*report.capture);
}

void ReportTools::uploadCertificate(const QString& certificate) { Upload(certificate); }

void ReportTools::Upload(const QString& json) {
  std::optional<EngineJob> job = BeginEngineJob(QStringLiteral("Uploading …"), json);
  if (!job) return;
  // Has no parent, for the same reason as in WritePDF: as a child of this object it would go with
  // it, and the cleanup would be lost.
  auto* waiter = new QObject();
  QPointer<ReportTools> self(this);
  const QString from = job->temporary;
  job->engine.upload(
      from, waiter, [self, waiter, from](std::expected<UploadResult, PlatterlyEngine::Failure> out) {
        waiter->deleteLater();
        // Set before EndEngineJob ends busy, so the answer is there when busy goes. A failed
        // upload leaves the previous answer untouched.
        if (out && self) self->setUploadResult(*out);
        EndEngineJob(self, from,
                     out ? std::nullopt : std::optional<QString>(out.error().description()));
      });
}

// --- Files -------------------------------------------------------------------------------

QString ReportTools::exportFileName(const Report& report, Time date) {
  QStringList parts;
  // The disk's model steps in only when the report has none. A model that is present but empty
  // counts as the report's own and is then dropped, so the name starts with the serial.
  const QString model = report.model ? *report.model : report.disk.model;
  if (!model.isEmpty()) parts << model;
  if (report.serial && !report.serial->isEmpty()) parts << *report.serial;
  // The UTC day gives the same report the same name in whatever time zone the user is.
  const QDateTime utc = QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count(),
      QTimeZone::utc());
  parts << utc.date().toString(Qt::ISODate);

  // Device text must not carry a control character into a file name.
  static const QString kUnsafe = QStringLiteral("/:\\") + QChar(u'\0');
  // Cleaned after joining, so model and serial get the same treatment: "Ext/USB:Disk" on 1 March
  // 2026 becomes "Ext-USB-Disk 2026-03-01".
  return safeFileName(parts.join(u' '), kUnsafe, /*replaceControls=*/true);
}

std::expected<QString, QString> ReportTools::writeTemporaryJSON(const QString& json,
                                                               const QString& folder) {
  // A new name for every call keeps exports and uploads that overlap from sharing, or deleting,
  // each other's file.
  const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  const QString path =
      QDir(folder).filePath(QStringLiteral("Platterly-") + uuid + QStringLiteral(".json"));
  // Readable by the owner only from the moment it exists: the capture
  // holds the drive's serial number.
  if (auto written = WriteFileAtomically(path, json.toUtf8(), 0600); !written) {
    return std::unexpected(QDir::toNativeSeparators(written.error().message));
  }
  return path;
}

void ReportTools::removeTemporaryFile(const QString& path) {
  ::unlink(QFile::encodeName(path).constData());
}

}  // namespace platterly::app
