// How the app runs the command-line engine `platterly` without privileges:
// finding its executable, starting it with an argument list, collecting its
// standard output, exit status and standard error, and turning the outcome of
// the four unprivileged commands (`list --json`, `info --json`, `pdf`,
// `upload --json`) into records or into one error type with fixed,
// user-readable texts. Everything that needs raw disk access goes through the
// privileged helper instead.
//
// Runs never block the caller's thread: a run starts the engine and returns
// at once; its outcome is handed to the callback from QProcess's signals on
// the receiver's thread, once, when the process has ended and both pipes are
// read to their end. A receiver destroyed before that gets no call; the engine
// still runs to its end and its process object is then deleted. There is no
// time limit and no cancellation.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

#include "core/records.h"

namespace platterly::app {

class PlatterlyEngine {
 public:
  // The error of a run, with a user-readable description; equal when the
  // same case with an equal payload.
  class Failure {
   public:
    enum class Case {
      engine,            // a failure message written by the engine
      unreadableOutput,  // no usable document; carries the exit status
      notFound,          // no engine executable at any place
      launch,            // the process could not be started; the system's text
    };
    static Failure engine(QString text) { return Failure(Case::engine, std::move(text), 0); }
    static Failure unreadableOutput(std::int32_t status) {
      return Failure(Case::unreadableOutput, {}, status);
    }
    static Failure notFound() { return Failure(Case::notFound, {}, 0); }
    static Failure launch(QString text) { return Failure(Case::launch, std::move(text), 0); }

    Case kind() const { return case_; }
    // engine: the engine's text itself; unreadableOutput: "The platterly
    // engine returned no usable data (exit status N)."; notFound: "The
    // platterly engine is missing from the app bundle."; launch: the
    // system's text unchanged.
    QString description() const;
    bool operator==(const Failure& other) const = default;

   private:
    Failure(Case c, QString text, std::int32_t status)
        : case_(c), text_(std::move(text)), status_(status) {}
    Case case_;
    QString text_;
    std::int32_t status_;
  };

  // The outcome of one run.
  struct Output {
    QByteArray standardOutput;
    std::int32_t status = 0;  // the exit status, or the signal number that ended it
    QString standardError;    // decoded with utf8Text
  };

  template <class T>
  using Done = std::function<void(std::expected<T, Failure>)>;

  // Tells whether there is an executable file at a path (symbolic links
  // followed); the default looks at the file system.
  using FileManager = std::function<bool(const QString& path)>;
  static bool IsExecutableFile(const QString& path);

  // The places the engine is looked for, in order: "platterly" beside the
  // app's own executable, then ../libexec/platterly from there (the app's
  // own copies), then "/usr/local/bin/platterly" (where the command-line tool
  // installer puts its link) and "/usr/bin/platterly" (a distribution
  // package).
  static std::vector<QString> CandidatePaths(const QString& appDir);

  // An engine at the first candidate place where fileManager reports an
  // executable file; fails with notFound. Made anew for every use, so an
  // engine installed or removed while the app runs is found or missed on the
  // next use. appDir defaults to the folder of the app's own executable.
  static std::expected<PlatterlyEngine, Failure> init(const QString& appDir = {},
                                                      const FileManager& fileManager = {});

  explicit PlatterlyEngine(QString executable_path) : executable(std::move(executable_path)) {}

  // The engine executable that every run starts.
  QString executable;

  // Starts the engine with the arguments (without the program path) and the
  // app's environment with PLATTERLY_NO_UPDATE_CHECK and NO_COLOR set to "1";
  // standard input and the working folder are the app's own. Fails only
  // when the process cannot be started (launch).
  void run(const QStringList& arguments, QObject* receiver, Done<Output> done) const;

  // Runs the arguments and decodes one document of type T from standard
  // output (DecodeDocument).
  template <class T>
  void runJSON(const QStringList& arguments, QObject* receiver, Done<T> done) const {
    run(arguments, receiver, [done = std::move(done)](std::expected<Output, Failure> out) {
      if (!out) {
        done(std::unexpected(out.error()));
        return;
      }
      done(DecodeDocument<T>(*out));
    });
  }

  // `upload --json -from <file>`: stores a report capture or erasure
  // certificate in the cloud service.
  void upload(const QString& from, QObject* receiver, Done<UploadResult> done) const;

  // `pdf -from <file> -o <file>`: writes the PDF of a report capture or
  // certificate (PdfOutcome).
  void pdf(const QString& from, const QString& to, QObject* receiver, Done<void> done) const;

  // The document of a run: the expected record when standard output decodes
  // as one, whatever the exit status; else the engine's failure document's
  // text; else unreadableOutput with the exit status. Standard error is not
  // looked at.
  template <class T>
  static std::expected<T, Failure> DecodeDocument(const Output& out) {
    if (auto record = engineDecoder().decode<T>(out.standardOutput)) return *std::move(record);
    if (auto failure = engineDecoder().decode<EngineFailure>(out.standardOutput)) {
      return std::unexpected(Failure::engine(failure->error));
    }
    return std::unexpected(Failure::unreadableOutput(out.status));
  }

  // The outcome of `pdf`: success for the exit statuses 0, 3 and 4 when the
  // run wrote the file (3 and 4 follow a report whose health is BAD or
  // CAUTION); a file that was there before and is unchanged does not count.
  // Else the engine's last error line, or "The PDF could not be created
  // (exit status N)." when standard error holds none.
  static std::expected<void, Failure> PdfOutcome(const Output& out, bool destinationWritten);

  // From an engine's standard-error text, the message to show: the last line
  // that is not blank, trimmed of spaces and tabs, without a leading
  // "Error: "; absent when every line is blank.
  static std::optional<QString> lastErrorLine(const QString& text);

  // Bytes to text as UTF-8, every invalid sequence (its maximal subpart)
  // replaced by U+FFFD.
  static QString utf8Text(QByteArrayView bytes);
};

}  // namespace platterly::app
