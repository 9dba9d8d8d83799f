// The app's client of the privileged helper (helper/): the wire of its Unix
// socket, one JSON object per line, and the three things the app asks of it:
// a run of the engine as root, turned into a stream of EngineEvents
// (HelperRunner); a run whose output is one document, such as the SMART
// reports of `info --json` (runHelperDocument, helperInfo); and the helper's
// protocol version (runningHelperVersion, helperVersionNow).
//
// Requests, app → helper:  {"request":"run","arguments":[…]}, {"request":"cancel"},
//                          {"request":"version"}
// Messages, helper → app:  {"message":"run"} or {"message":"run","error":"…"},
//                          {"message":"version","version":"9"},
//                          {"message":"receive","line":"…"},
//                          {"message":"finished","status":N}
//
// Every operation opens a new connection; the helper runs at most one engine
// per connection. Before anything is sent on a connection, the user of the
// process listening at the other end (SO_PEERCRED) must be the helper's
// owner, root: a program of another user listening at the path hears no
// command line and gives the app no answers; a run or a document fails with
// the sentence of HelperOwnerRefusal, and the version is none. Tests that
// run a stand-in helper as their own user name that user as its owner.
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/engine.h"
#include "core/records.h"
#include "core/timing.h"

namespace platterly::app {

// The socket systemd listens on for the helper.
inline constexpr char kHelperSocketPath[] = "/run/io.platterly.Platterly.Helper.sock";
// The protocol version the app expects of the helper.
inline constexpr char helperProtocolVersion[] = "9";
// The user the helper runs as.
inline constexpr uid_t kHelperOwner = 0;

// The final error texts of a run that the helper did not end itself.
inline constexpr char kHelperConnectionEnded[] = "The connection to the Platterly helper ended.";
inline constexpr char kHelperStoppedUnexpectedly[] = "The Platterly helper stopped unexpectedly.";
inline constexpr char kHelperUnreachablePrefix[] = "The Platterly helper could not be reached: ";
inline constexpr char kHelperUnreachable[] = "The Platterly helper could not be reached.";

// --- Wire ---------------------------------------------------------------------------

// The request lines, each ending in a line feed.
QByteArray EncodeRunRequest(const QStringList& arguments);
QByteArray EncodeCancelRequest();
QByteArray EncodeVersionRequest();

// One message of the helper.
struct HelperMessage {
  enum class Kind { run, version, receive, finished };
  Kind kind = Kind::run;
  std::optional<QString> error;  // run: why nothing was started; absent: started
  QString version;               // version
  QByteArray line;               // receive: one engine output line, UTF-8
  std::int32_t status = 0;       // finished: exit status or signal number
  bool operator==(const HelperMessage&) const = default;
};

// One wire line (without its line feed) as a message; none for anything that
// is not a JSON object with a known "message" and the members it needs.
std::optional<HelperMessage> ParseHelperMessage(QByteArrayView line);

// --- Owner --------------------------------------------------------------------------

// Why the helper on the connected socket (at path) is not to be used: none
// when the process listening there runs as owner, else one sentence, such as
//   The Platterly helper at /run/x.sock was not used: its socket belongs to
//   uid 1000, not to root.
// A peer whose user cannot be read is refused too.
std::optional<QString> HelperOwnerRefusal(int socketDescriptor, const QString& path,
                                          uid_t owner = kHelperOwner);

// Connects to path, waiting at most timeout, and gives HelperOwnerRefusal's
// answer; none when nothing answers there. Blocks the calling thread.
std::optional<QString> helperSocketRefusal(const QString& path, uid_t owner,
                                           std::chrono::milliseconds timeout);

// --- Runs ---------------------------------------------------------------------------

// The consumer's end of one run's events. The stream emits `received` for
// each event in order and then `finished` exactly once; nothing is emitted before
// the code that asked for the stream has returned to the event loop, and
// nothing after the end. A run's failure is one last `error` event with a
// sentence for the user, never anything else.
class EventStream : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // The stream has ended (finished was emitted, or it was cancelled).
  virtual bool isFinished() const = 0;
  // The consumer's cancellation: the run is stopped and the stream ends
  // without a further signal. Nothing happens after the end. Destroying a
  // stream that has not ended cancels it.
  virtual void cancel() = 0;
  // Asks the run to stop and keeps listening: the stream goes on (events
  // the run still writes included) until the run has really ended, and then
  // emits `finished` as usual. Nothing after the end. The default cancels,
  // for streams that cannot tell the end of a stopped run.
  virtual void stop() { cancel(); }

 Q_SIGNALS:
  void received(const platterly::app::EngineEvent& event);
  void finished();
};

// Anything that turns an engine command line into events.
class EventRunner {
 public:
  virtual ~EventRunner() = default;
  // Starts the run and returns its stream at once.
  virtual std::unique_ptr<EventStream> events(const QStringList& arguments) = 0;
};

// Runs through the privileged helper: a new connection per call, the run
// request, then every received line that decodes as an EngineEvent (others
// are dropped without a trace) until the helper's finished message, whose
// status is not passed on. The other ends, whichever comes first, each give
// one last error event:
//   the helper's refusal of the run          its reply text, unchanged
//   the socket cannot be connected to        "The Platterly helper could not be
//                                            reached: connect PATH: REASON"
//   the connection ends before the run reply "The connection to the Platterly
//                                            helper ended."
//   the connection ends after the engine     "The Platterly helper stopped
//   started, without finished                unexpectedly."
//   a line that is not a helper message, or  "The Platterly helper could not be
//   a message out of order                   reached."
//   the socket is not owner's                HelperOwnerRefusal's sentence
// Cancellation sends the cancel request and closes the connection; the
// helper stops the engine on either. stop() sends the cancel request and
// keeps the connection until the helper's finished message (it ends an
// engine that ignores SIGTERM with SIGKILL after a grace period), so that
// the end of the stream is the end of the engine.
class HelperRunner : public EventRunner {
 public:
  explicit HelperRunner(QString socketPath = QString::fromLatin1(kHelperSocketPath),
                        uid_t owner = kHelperOwner)
      : socketPath_(std::move(socketPath)), owner_(owner) {}
  std::unique_ptr<EventStream> events(const QStringList& arguments) override;

 private:
  QString socketPath_;
  uid_t owner_;
};

// --- Documents ----------------------------------------------------------------------

// Runs the engine command line through the helper on a new connection and
// collects its output as one document, in the form of an unprivileged run,
// so that PlatterlyEngine::DecodeDocument reads it the same way:
//   standardOutput  every line the engine wrote, each followed by a line
//                   feed (the helper drops empty lines, which JSON does not
//                   miss)
//   status          the engine's exit status, or the signal number
//   standardError   the helper's sentence when the engine ended abnormally
//                   ("The engine exited with status 1: …"), else empty; that
//                   line is not part of the document
// The run fails with PlatterlyEngine::Failure::launch and a sentence when
// no engine ran to its end: the helper's refusal ("Rejected: not
// authorized", "Rejected: invalid disk sda1", …), a socket that is not
// owner's, or the ends of a connection as HelperRunner words them. done is called exactly once, after
// this call has returned, on receiver's thread; nothing is called when
// receiver is destroyed first, and the connection is then closed (the
// helper stops the engine). There is no time limit.
void runHelperDocument(const QString& socketPath, const QStringList& arguments, QObject* receiver,
                       PlatterlyEngine::Done<PlatterlyEngine::Output> done,
                       uid_t owner = kHelperOwner);

// `info --json` with the disk identifiers (one or more whole disks, such as
// "sda" or "nvme0n1") through the helper: SMART needs root on Linux. The
// document decodes as a ReportList:
//   helperInfo(kHelperSocketPath, {"sda"}, this, [](auto out) {
//     auto reports = out ? PlatterlyEngine::DecodeDocument<ReportList>(*out)
//                        : std::unexpected(out.error());
//   });
// An empty list is refused by the helper ("Rejected: a disk is required").
void helperInfo(const QString& socketPath, const QStringList& diskIDs, QObject* receiver,
                PlatterlyEngine::Done<PlatterlyEngine::Output> done, uid_t owner = kHelperOwner);

// --- Version ------------------------------------------------------------------------

// Asks the helper at socketPath for its protocol version and waits for the
// answer, at most timeout: none when nothing answers in time, or the socket
// is not owner's. Blocks the calling thread.
std::optional<QString> helperVersionNow(const QString& socketPath,
                                        std::chrono::milliseconds timeout,
                                        uid_t owner = kHelperOwner);


// Asks the helper at socketPath for its protocol version. done is called
// exactly once, after this call has returned, with the first of: the
// helper's answer; none when the connection fails or ends, the socket is not
// owner's, or the helper answers something else; none when 5 seconds have
// passed on the scheduler. The connection is then closed. Nothing is called
// when context is destroyed first.
void runningHelperVersion(const QString& socketPath, Scheduler& scheduler, QObject* context,
                          std::function<void(std::optional<QString>)> done,
                          uid_t owner = kHelperOwner);

}  // namespace platterly::app
