// OperationRun: the running machine behind the operation sheet. It holds the
// sheet's operation, the nine sessions (one per kind of operation, made on
// first use; the sheet only ever feeds the one of its operation), the runner
// it gets once the helper is ready, and the run under way. A run resets the
// operation's session, asks the runner for the events of the operation's
// engine command line, hands each event to the session, and at the end of
// the stream ends the session, updates the disk store and gives the
// completion cue. While a run of a mirrored operation is under way it keeps
// the activity center's entry in step with the session.
//
// Everything happens on the main thread; the machine never starts a process
// itself (the runner asks the helper). The sheet's widget owns one machine
// for as long as it is shown and calls disappeared() when it goes; the
// machine never closes the sheet except through the dismiss action it is
// given, when a stopped run has ended.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "core/activity.h"
#include "core/bench_session.h"
#include "core/capacity_session.h"
#include "core/disk_store.h"
#include "core/erase_sessions.h"
#include "core/helper_client.h"
#include "core/helper_manager.h"
#include "core/inspect_session.h"
#include "core/operation.h"
#include "core/readtest_session.h"
#include "core/repair_session.h"
#include "core/rescue_session.h"
#include "core/timing.h"
#include "core/usb_session.h"

namespace platterly::app {

// A run that lasted at least this long ends with the completion cue.
inline constexpr double kCompletionCueSeconds = 60;

class OperationRun : public QObject {
  Q_OBJECT

 public:
  // Makes the runner once the helper is ready; the default makes a
  // HelperRunner on the helper's socket.
  using RunnerFactory = std::function<std::unique_ptr<EventRunner>()>;

  // What the machine works with; none of it is owned. dismiss closes the
  // sheet (the activity center's stop action); next asks the sheet's owner
  // for a follow-up operation.
  struct Services {
    DiskStore* store = nullptr;
    HelperManager* helper = nullptr;
    ActivityCenter* activity = nullptr;
    CompletionCue* cue = nullptr;
    Scheduler* clock = nullptr;  // the current time of every step
    RunnerFactory makeRunner;    // empty: HelperRunner
  };

  // Stores everything and makes the operation's session; nothing runs until
  // prepareRunner().
  OperationRun(Operation operation, Services services, std::function<void()> dismiss,
               std::function<void(const Operation&)> next, QObject* parent = nullptr);
  // Stops a run under way, as the disappearance does.
  ~OperationRun() override;

  const Operation& operation() const { return operation_; }

  // The nine sessions, each made the first time it is read.
  USBReadSession& usb();
  ReadTestSession& test();
  RescueSession& rescue();
  RepairSession& repair();
  CapacitySession& capacity();
  FormatSession& formatting();
  WipeSession& wiping();
  InspectSession& inspection();
  BenchSession& benchmark();

  // The session of the operation (the read test's for a full scan).
  PhaseSession& session();
  // The phase of the operation's session.
  const SessionPhase& phase() { return session().phase(); }
  // The operation's session is running.
  bool isRunning() { return phase().IsRunning(); }

  // The sheet has its runner (the helper was ready): the operation's screen
  // shows instead of the helper panel.
  bool hasRunner() const { return runner_ != nullptr; }
  // A run has been started and has not ended (nor been stopped).
  bool runUnderWay() const { return stream_ && !stream_->isFinished() && !ended_; }

  // --- The run -------------------------------------------------------------------

  // Gets the runner and starts the first run once the helper is ready;
  // nothing when the sheet has a runner or the helper is not ready. Called
  // at the sheet's appearance; the machine calls it itself whenever the
  // helper's state changes.
  void prepareRunner();
  // Starts a run, or runs again: a run under way is stopped first; without
  // a runner nothing starts.
  void start();
  // The window became active again: the helper's state is read anew from
  // the service manager, then prepareRunner().
  void windowBecameActive();
  // The sheet went, whichever way: the run under way is stopped (no further
  // event, no session end, no store update, no cue) and the activity entry
  // of this operation ends.
  void disappeared();
  // "Stop" (the sheet's button, Escape, or the activity center's stop): a
  // run under way is asked to stop, and the machine waits for the helper to
  // report its end. Meanwhile stopping() is true, the activity entry stays
  // and reads "Stopping …", and later events change nothing; at the end the
  // entry goes and the sheet is closed through the dismiss action (still no
  // session end, store update or cue). Without a run under way it closes
  // the sheet at once.
  void stop();
  // A stop was asked for and the run has not ended yet.
  bool stopping() const { return stopping_; }

  // --- Follow-up actions ------------------------------------------------------------

  // The repair of the unreadable areas a finished read test or full scan
  // found; none otherwise (also for a used-drive check).
  std::optional<RepairPlan> offeredRepairPlan();
  // Not running, and some session failed with exactly "The connection to the
  // Platterly helper ended.".
  bool offersHelperRestart();
  // The repair awaiting confirmation; set by the "Repair …" button, cleared
  // by any way of closing its dialog.
  const std::optional<RepairPlan>& repairPlan() const { return repairPlan_; }
  void setRepairPlan(const std::optional<RepairPlan>& plan);
  // The confirmation's "Repair": asks the owner for the repair of the
  // plan's ranges. Nothing without a plan.
  void confirmRepair();
  // "Restart Helper": unregisters and registers the helper, then takes a new
  // runner when the helper is ready (none otherwise) and starts again.
  // done (optional) is called at the end, for tests.
  void restartHelper(std::function<void()> done = {});

  // --- The activity mirror ------------------------------------------------------------

  // The activity center's entry of this run while the operation's session is
  // running; none for a USB read, a format and a benchmark, and for a
  // session that is not running.
  std::optional<ActivityCenter::Activity> activityEntry();
  // Publishes activityEntry() with stop() as the stop action,
  // or ends this operation's entry when there is none.
  void publishActivity();

 Q_SIGNALS:
  // Something the sheet's header bar or content area reads may have
  // changed: the runner, the repair plan, or the operation's session (after
  // its reset, after each event, after its end).
  void changed();
  // A run has ended (not when stopped): the session's end, store update and
  // cue are done, and the store's refresh has returned where there is one.
  void runEnded();

 private:
  Time Now() const { return services_.clock->now(); }
  void ResetSession();
  void Handle(const EngineEvent& event);
  void ReadSavedMapWhenWanted();
  void StreamEnded();
  void StopEnded();
  void EndRun();
  bool CueFailed();
  // The mirrored value pair of the operation's session: progress and phase.
  struct Observed {
    double progress = 0;
    SessionPhase phase;
    bool operator==(const Observed&) const = default;
  };
  std::optional<Observed> ObservedValues();
  void SessionStepDone();
  template <class S>
  S& Lazy(std::unique_ptr<S>& slot);

  Operation operation_;
  Services services_;
  std::function<void()> dismiss_;
  std::function<void(const Operation&)> next_;

  std::unique_ptr<USBReadSession> usb_;
  std::unique_ptr<ReadTestSession> test_;
  std::unique_ptr<RescueSession> rescue_;
  std::unique_ptr<RepairSession> repair_;
  std::unique_ptr<CapacitySession> capacity_;
  std::unique_ptr<FormatSession> formatting_;
  std::unique_ptr<WipeSession> wiping_;
  std::unique_ptr<InspectSession> inspection_;
  std::unique_ptr<BenchSession> benchmark_;

  std::optional<RepairPlan> repairPlan_;
  std::unique_ptr<EventRunner> runner_;
  // The run: its stream, kept after its end until the next start.
  std::unique_ptr<EventStream> stream_;
  bool ended_ = false;       // the stream of the current run has ended
  std::uint64_t runId_ = 0;  // which run a pending store refresh belongs to
  std::optional<Observed> observed_;
  bool gone_ = false;  // disappeared
  bool stopping_ = false;  // stop() asked; the helper has not reported the end
  bool savedMapAsked_ = false;  // this run's rescue map file is being read or was read
};

}  // namespace platterly::app
