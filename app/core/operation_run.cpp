/*
 * Drives one disk job from the moment the helper becomes ready to the last signal of its end.
 * Control enters through prepareRunner() or start(), which reset the session before asking for a
 * stream; each event then goes through Handle() and SessionStepDone(), and the end of the stream
 * goes to EndRun(), or to StopEnded() when a stop was asked for. The flags ended_, stopping_ and
 * gone_ decide which late signals still count, and runId_ lets answers that come back later
 * recognise that their run has been replaced. The activity center is written from the observed
 * progress and phase, so every change to a session has to be followed by SessionStepDone() for the
 * entry to keep up.
 */
#include "core/operation_run.h"

#include <QPointer>

#include <algorithm>

#include "core/formatters.h"

namespace platterly::app {

namespace {

using Case = Operation::Case;

// The mirrored operations: the others never reach the activity center.
bool IsMirrored(Case c) { return c != Case::readUSB && c != Case::format && c != Case::bench; }

// A percentage of the whole job as the activity center's fraction.
double Fraction(double percent) { return std::min(percent / 100, 1.0); }

// Wraps a rounded duration for the activity entry: 7200 seconds reads "about 2 h 00 min left", and
// 150 seconds reads "about 2 min left".
QString TimeLeft(double seconds) {
  return QStringLiteral("about ") + formatDuration(seconds) + QStringLiteral(" left");
}

// True for the finished phase alone; a failed session has ended too but does not count here.
bool IsFinished(const PhaseSession& s) { return s.phase().kind() == SessionPhase::Case::finished; }

}  // namespace

// The helper and the clock are used without a null check, so both pointers have to be set and must
// outlive the machine. The cue is the one service that may be null; EndRun() tests for it.
OperationRun::OperationRun(Operation operation, Services services, std::function<void()> dismiss,
                           std::function<void(const Operation&)> next, QObject* parent)
    : QObject(parent), operation_(std::move(operation)), services_(std::move(services)),
      dismiss_(std::move(dismiss)), next_(std::move(next)) {
  if (!services_.makeRunner) {
    services_.makeRunner = [] { return std::make_unique<HelperRunner>(); };
  }
  // A helper that becomes ready later starts the first run through this connection, without a call
  // from the sheet. With this as the context object, the connection goes when the machine is
  // destroyed.
  connect(services_.helper, &HelperManager::stateChanged, this, [this] { prepareRunner(); });
  // Records the idle values before any run. The reset in start() then differs from them by its
  // running phase, so the first SessionStepDone() publishes an entry even though the progress is
  // still 0.
  observed_ = ObservedValues();
}

// Skipped once the sheet has reported its disappearance, so that the cancel and the end of the
// activity entry are not repeated.
OperationRun::~OperationRun() {
  if (!gone_) disappeared();
}

// The session is created on the first read and stays at the same address for the machine's life. A
// new run resets the object instead of replacing it, so references taken by views remain valid
// across runs.
template <class S>
S& OperationRun::Lazy(std::unique_ptr<S>& slot) {
  if (!slot) slot = std::make_unique<S>();
  return *slot;
}

USBReadSession& OperationRun::usb() { return Lazy(usb_); }
ReadTestSession& OperationRun::test() { return Lazy(test_); }
RescueSession& OperationRun::rescue() { return Lazy(rescue_); }
RepairSession& OperationRun::repair() { return Lazy(repair_); }
CapacitySession& OperationRun::capacity() { return Lazy(capacity_); }
FormatSession& OperationRun::formatting() { return Lazy(formatting_); }
WipeSession& OperationRun::wiping() { return Lazy(wiping_); }
InspectSession& OperationRun::inspection() { return Lazy(inspection_); }
BenchSession& OperationRun::benchmark() { return Lazy(benchmark_); }

// EndRun() casts this result to TimedSession for every kind but the USB read and the format, so a
// new kind whose session is not timed needs its own case there.
PhaseSession& OperationRun::session() {
  switch (operation_.kind()) {
    case Case::readUSB: return usb();
    case Case::readTest:
    case Case::fullScan: return test();
    case Case::rescue: return rescue();
    case Case::repair: return repair();
    case Case::capacity: return capacity();
    case Case::format: return formatting();
    case Case::wipe: return wiping();
    case Case::inspect: return inspection();
    case Case::bench: return benchmark();
  }
  return test();
}

// --- The run ---------------------------------------------------------------------------

void OperationRun::prepareRunner() {
  // An existing runner ends the call, so a helper that leaves and regains the ready state does not
  // start a second run. Only restartHelper() replaces or drops a runner.
  if (gone_ || runner_) return;
  if (services_.helper->state().kind() != HelperManager::State::Case::ready) return;
  runner_ = services_.makeRunner();
  Q_EMIT changed();
  start();
}

void OperationRun::start() {
  if (gone_) return;
  // The cancel comes before the check for a runner: a restart that found no ready helper still has
  // to end the old run, although nothing new starts.
  if (stream_) stream_->cancel();
  if (!runner_) return;
  // The old stream may be the sender of a signal still being delivered; it
  // goes on a later turn of the event loop.
  if (stream_) stream_.release()->deleteLater();
  ended_ = false;
  stopping_ = false;
  // Raised before anything of the new run happens. A map read or store refresh begun by the
  // previous run compares its own number with this one and drops its answer.
  ++runId_;
  savedMapAsked_ = false;
  // The session is reset and published before the stream is requested, so the first event meets a
  // session that is already running and has its start time.
  ResetSession();
  SessionStepDone();
  stream_ = runner_->events(operation_.arguments());
  EventStream* stream = stream_.get();
  // The captured pointer serves only for comparison with the current stream, which filters out an
  // event of a replaced stream that is still awaiting deletion. The connection is made after
  // events() returns, so an event emitted inside that call would reach nobody.
  connect(stream, &EventStream::received, this, [this, stream](const EngineEvent& event) {
    // A stopped run handles nothing more, not even an event already on its
    // way.
    if (stream == stream_.get() && !ended_ && !gone_ && !stopping_) {
      Handle(event);
      SessionStepDone();
    }
  });
  connect(stream, &EventStream::finished, this, [this, stream] {
    if (stream != stream_.get() || ended_ || gone_) return;
    // A stop that was asked for turns the same finished signal into a quiet end: StopEnded()
    // bypasses EndRun() with its session end, store update and cue.
    if (stopping_) return StopEnded();
    StreamEnded();
  });
}

void OperationRun::stop() {
  // Tested before runUnderWay(), because a stopping run is still under way: a second click would
  // otherwise ask the stream again. A run whose result has arrived but whose stream is open also
  // counts as under way, so the sheet waits for the stream there too.
  if (stopping_) return;
  if (!runUnderWay() || gone_) {
    if (dismiss_) dismiss_();
    return;
  }
  // Set before the stream is asked to stop. If the finished signal came from within
  // stream_->stop(), its handler would need the flag to choose StopEnded() over the normal end.
  stopping_ = true;
  // The engine may take a while to let go of the disk (the helper ends it
  // by force after a grace period): until the helper says it has ended,
  // nothing shows it as stopped.
  publishActivity();
  Q_EMIT changed();
  stream_->stop();
}

void OperationRun::StopEnded() {
  ended_ = true;
  stopping_ = false;
  services_.activity->end(operation_.id());
  Q_EMIT changed();
  // Comes last because the owner may close and destroy the sheet, and the machine with it, in this
  // call; no member is touched afterwards.
  if (dismiss_) dismiss_();
}

void OperationRun::windowBecameActive() {
  // The refresh may answer after the sheet has gone, hence the guarded pointer. If the refresh
  // also signals a change to ready, the second prepareRunner() finds a runner and returns.
  QPointer<OperationRun> self(this);
  services_.helper->refresh([self] {
    if (self) self->prepareRunner();
  });
}

void OperationRun::disappeared() {
  // Set before the cancel, so a finished signal that the cancel itself triggers is ignored and
  // cannot lead to EndRun().
  gone_ = true;
  if (stream_) stream_->cancel();
  services_.activity->end(operation_.id());
}

void OperationRun::ResetSession() {
  const Time now = Now();
  switch (operation_.kind()) {
    case Case::readUSB: return usb().start(now);
    case Case::readTest: return test().start(false, now);
    case Case::fullScan: return test().start(true, now);
    case Case::rescue: return rescue().start(now, operation_.image());
    case Case::repair: return repair().start(now);
    case Case::capacity: return capacity().start(now);
    // A format session is put back field by field: the step and the result of the previous run
    // have to go, or the new run would show them while it is running.
    case Case::format: {
      FormatSession& f = formatting();
      f.setPhase(SessionPhase::running());
      f.setStep(std::nullopt);
      f.setResult(std::nullopt);
      return;
    }
    case Case::wipe: return wiping().start(now);
    case Case::inspect: return inspection().start(now);
    case Case::bench: return benchmark().start(now);
  }
}

void OperationRun::Handle(const EngineEvent& event) {
  const Time now = Now();
  switch (operation_.kind()) {
    case Case::readUSB: return usb().handle(event, now);
    case Case::readTest:
    case Case::fullScan: return test().handle(event, now);
    case Case::rescue:
      rescue().handle(event, now);
      return ReadSavedMapWhenWanted();
    case Case::repair: return repair().handle(event, now);
    case Case::capacity: return capacity().handle(event, now);
    case Case::format: return formatting().handle(event);
    case Case::wipe: return wiping().handle(event, now);
    case Case::inspect: return inspection().handle(event, now);
    case Case::bench: return benchmark().handle(event, now);
  }
}

// A rescue that failed after its result: the progress maps showed what was
// read, and the image holds only what the map beside it says was saved; the
// page shows that map, read once the failure is known. A rescue whose
// folder failed before its result: the map says whether earlier runs left
// an image there, and what it holds.
void OperationRun::ReadSavedMapWhenWanted() {
  RescueSession& session = rescue();
  if (savedMapAsked_ || !session.wantsSavedMap()) return;
  // Set when the read is requested, not when it returns, so further events of the same run cannot
  // start a second read.
  savedMapAsked_ = true;
  QPointer<OperationRun> self(this);
  const std::uint64_t run = runId_;
  // The size in the result wins over the listed one when there is a result. A rescue that failed
  // earlier has none and falls back to the disk's listed size.
  const std::int64_t size = session.result() ? session.result()->diskBytes : operation_.disk().sizeBytes;
  readSavedMap(operation_.image() + QStringLiteral(".map"), size, this,
               [self, run](SavedRescueMap map) {
                 // Both checks matter: the machine may be gone, or a newer run may have reset the
                 // session, which must not receive the old run's map.
                 if (!self || self->runId_ != run) return;
                 self->rescue().setSavedMap(map);
                 Q_EMIT self->changed();
               });
}

void OperationRun::StreamEnded() {
  // Set before EndRun() so that listeners to the changed() signals sent from there already see
  // runUnderWay() as false.
  ended_ = true;
  EndRun();
}

// The end of a run whose stream ended without being stopped. The runner's
// stream reports every failure as a last error event and never ends with an
// error of its own, so the end-of-stream error is always none here.
void OperationRun::EndRun() {
  const std::optional<QString> error;
  const QString stopped = error.value_or(QString::fromUtf8(kEngineStoppedUnexpectedly));
  const Case c = operation_.kind();

  // 1. The session's end.
  switch (c) {
    case Case::readUSB:
      // Fails the session only if it is still running. One that a result or an error event has
      // already ended keeps its phase and its message.
      if (usb().phase().IsRunning()) usb().setPhase(SessionPhase::failed(stopped));
      break;
    case Case::format:
      if (formatting().phase().IsRunning()) formatting().setPhase(SessionPhase::failed(stopped));
      break;
    default:
      static_cast<TimedSession&>(session()).finish(error, Now());
      break;
  }
  // Publishes the final phase before the store and the cue are touched; leaving the running phase
  // ends the activity entry.
  SessionStepDone();

  // 2. The store, before the cue: the reports a privileged run produced.
  if (c == Case::readUSB && usb().report()) {
    services_.store->apply(*usb().report(), Now());
  }
  if (c == Case::inspect && inspection().result() && inspection().result()->report &&
      inspection().result()->report->hasSmart) {
    services_.store->apply(*inspection().result()->report, Now());
  }

  // 3. The cue, after a run of at least a minute of the operations that
  // have one.
  const bool cued = c != Case::readUSB && c != Case::format && c != Case::bench;
  if (cued && services_.cue) {
    const auto duration = static_cast<TimedSession&>(session()).duration();
    // The bound is inclusive: a session of 60 seconds gives the cue and one of 59.9 seconds does
    // not. A session without a duration gives none.
    if (duration && *duration >= kCompletionCueSeconds) {
      signalCompletion(CueFailed(), *services_.cue);
    }
  }

  // 4. The store, after the cue: the operations that changed the disk.
  const bool refreshes =
      c == Case::repair || c == Case::capacity || c == Case::format || c == Case::wipe;
  if (!refreshes) {
    Q_EMIT runEnded();
    return;
  }
  QPointer<OperationRun> self(this);
  const std::uint64_t run = runId_;
  services_.store->refresh(Now(), [self, run] {
    // A run started during the refresh has raised runId_, so the earlier run's runEnded() is then
    // not sent at all.
    if (self && self->runId_ == run) Q_EMIT self->runEnded();
  });
}

// Judges what was found, not merely whether the job completed: a finished read test below the good
// level, a capacity test with fewer good bytes than the disk's size, or a drive check with any
// advice but "recommended" sounds the failure cue.
bool OperationRun::CueFailed() {
  switch (operation_.kind()) {
    case Case::readTest:
    case Case::fullScan: {
      const auto& r = test().result();
      return !IsFinished(test()) || !r || r->level != HealthLevel::good;
    }
    case Case::rescue: {
      // A failure after a result is no success, whatever the result says.
      const auto& r = rescue().result();
      return rescue().outcome() != RescueOutcome::complete || r->badBytes != 0;
    }
    case Case::repair: {
      const auto& r = repair().result();
      return !r || r->unrepaired != 0 || r->error.has_value();
    }
    case Case::capacity: {
      const auto& r = capacity().result();
      return !r || r->interrupted || r->goodBytes != r->sizeBytes;
    }
    case Case::wipe: {
      const auto& r = wiping().result();
      return !r || r->result != u"clean";
    }
    case Case::inspect: {
      const auto& r = inspection().result();
      return !r || r->advice != Inspection::Advice::recommended;
    }
    case Case::readUSB:
    case Case::format:
    case Case::bench:
      break;
  }
  return false;
}

// --- Follow-up actions ---------------------------------------------------------------

std::optional<RepairPlan> OperationRun::offeredRepairPlan() {
  const Case c = operation_.kind();
  if (c != Case::readTest && c != Case::fullScan) return std::nullopt;
  if (!IsFinished(test())) return std::nullopt;
  const auto& result = test().result();
  if (!result || result->readErrors.empty()) return std::nullopt;
  return RepairPlan{operation_.disk(), RepairPlan::repairRanges(*result)};
}

bool OperationRun::offersHelperRestart() {
  // A running session rules the offer out at once. The loop then reads all nine accessors,
  // creating the sessions not used so far; a fresh one is idle and cannot match.
  if (isRunning()) return false;
  const QString lost = QString::fromLatin1(kHelperConnectionEnded);
  auto lostBy = [&](const PhaseSession& s) {
    return s.phase().IsFailed() && s.phase().message() == lost;
  };
  for (const PhaseSession* s : std::initializer_list<const PhaseSession*>{
           &usb(), &test(), &rescue(), &repair(), &capacity(), &formatting(), &wiping(),
           &inspection(), &benchmark()}) {
    if (lostBy(*s)) return true;
  }
  return false;
}

void OperationRun::setRepairPlan(const std::optional<RepairPlan>& plan) {
  const bool had = repairPlan_.has_value();
  repairPlan_ = plan;
  // Stays silent only when there was no plan and none is set. Replacing one plan by another does
  // signal, since the ranges may differ.
  if (had != plan.has_value() || plan) Q_EMIT changed();
}

void OperationRun::confirmRepair() {
  if (!repairPlan_) return;
  // Copied first, because the owner may clear the stored plan while next_ is running.
  const RepairPlan plan = *repairPlan_;
  if (next_) next_(Operation::repair(plan.disk, plan.ranges));
}

void OperationRun::restartHelper(std::function<void()> done) {
  QPointer<OperationRun> self(this);
  // While the helper is being reinstalled the old runner stays in place, so a change to ready does
  // not make prepareRunner() start a run of its own. After a failed reinstall the runner is
  // dropped, and the next change to ready starts the run through prepareRunner().
  services_.helper->reinstall([self, done] {
    if (self && !self->gone_) {
      const bool ready =
          self->services_.helper->state().kind() == HelperManager::State::Case::ready;
      if (ready) {
        self->runner_ = self->services_.makeRunner();
      } else {
        self->runner_.reset();
      }
      Q_EMIT self->changed();
      self->start();
    }
    if (done) done();
  });
}

// --- The activity mirror ---------------------------------------------------------------

std::optional<ActivityCenter::Activity> OperationRun::activityEntry() {
  const Case c = operation_.kind();
  if (!IsMirrored(c) || !isRunning()) return std::nullopt;
  ActivityCenter::Activity a;
  a.id = operation_.id();
  a.title = operation_.title();
  a.disk = DeviceText(operation_.disk().displayName());
  if (stopping_) {
    // Holds the last observed progress, so the bar neither jumps nor moves while the engine is
    // letting go of the disk.
    a.progress = observed_ ? observed_->progress : 0;
    a.detail = QStringLiteral("Stopping …");
    return a;
  }
  switch (c) {
    case Case::readTest:
    case Case::fullScan: {
      ReadTestSession& s = test();
      a.progress = s.progress();
      // Early estimates are withheld: at exactly 0.2 percent the entry still says that the time is
      // being estimated, and at 0.21 percent it shows the time left.
      if (s.etaSeconds() && s.fullScanPercent() && *s.fullScanPercent() > 0.2) {
        a.detail = TimeLeft(*s.etaSeconds());
      } else if (s.isFullScan()) {
        a.detail = QStringLiteral("estimating the time left …");
      } else {
        const auto received = static_cast<std::int64_t>(s.samples().size());
        // More samples can arrive than were announced. With two received and one announced the
        // larger number is used, giving "2 of 2 samples" instead of "2 of 1".
        a.detail = QString::number(received) + QStringLiteral(" of ") +
                   QString::number(std::max(s.samplesTotal(), received)) +
                   QStringLiteral(" samples");
      }
      break;
    }
    case Case::rescue: {
      RescueSession& s = rescue();
      a.progress = Fraction(s.percent());
      // The order sets the priority: a time left hides the unreadable bytes, and those hide the
      // name of the pass. At 40 percent of the scrape pass with 4096 bad bytes and no estimate,
      // the detail is "4 KB unreadable so far".
      if (s.etaSeconds()) {
        a.detail = TimeLeft(*s.etaSeconds());
      } else if (s.bad() > 0) {
        a.detail = FormatByteCount(s.bad()) + QStringLiteral(" unreadable so far");
      } else if (!s.pass()) {
        a.detail = QStringLiteral("starting …");
      } else {
        switch (*s.pass()) {
          case RescueSession::Pass::copy: a.detail = QStringLiteral("Copy the readable parts"); break;
          case RescueSession::Pass::reverse: a.detail = QStringLiteral("Read what was skipped"); break;
          case RescueSession::Pass::scrape:
            a.detail = QStringLiteral("Read damaged areas sector by sector");
            break;
          case RescueSession::Pass::retry:
            a.detail = QStringLiteral("Try unreadable sectors again");
            break;
        }
      }
      break;
    }
    case Case::repair: {
      RepairSession& s = repair();
      a.progress = s.progress();
      a.detail = s.etaSeconds() ? TimeLeft(*s.etaSeconds())
                                : QString::number(s.repaired()) + QStringLiteral(" rewritten");
      break;
    }
    case Case::capacity: {
      CapacitySession& s = capacity();
      a.progress = Fraction(s.percent());
      if (s.etaSeconds()) {
        a.detail = TimeLeft(*s.etaSeconds());
      } else {
        a.detail = s.pass() == CapacitySession::Phase::verify ? QStringLiteral("reading back")
                                                              : QStringLiteral("writing");
      }
      break;
    }
    case Case::wipe: {
      WipeSession& s = wiping();
      a.progress = Fraction(s.percent());
      if (s.etaSeconds()) {
        a.detail = TimeLeft(*s.etaSeconds());
      } else {
        a.detail = s.pass() == WipeSession::Phase::verify ? QStringLiteral("checking")
                                                          : QStringLiteral("overwriting");
      }
      break;
    }
    case Case::inspect: {
      InspectSession& s = inspection();
      a.progress = s.progress();
      a.detail = s.stage() ? InspectSession::title(*s.stage()) : QStringLiteral("starting …");
      break;
    }
    case Case::readUSB:
    case Case::format:
    case Case::bench:
      break;
  }
  return a;
}

void OperationRun::publishActivity() {
  if (!IsMirrored(operation_.kind())) return;
  if (auto entry = activityEntry()) {
    QPointer<OperationRun> self(this);
    // The center keeps this action beyond the call, so it holds a guarded pointer and does nothing
    // once the machine is destroyed.
    services_.activity->publish(*entry, [self] {
      if (self) self->stop();
    });
  } else {
    services_.activity->end(operation_.id());
  }
}

std::optional<OperationRun::Observed> OperationRun::ObservedValues() {
  auto byPercent = [](const DiskMapSession& s) {
    // A finished session counts as 1 even if its last progress event stayed below 100 percent.
    return IsFinished(s) ? 1.0 : Fraction(s.percent());
  };
  switch (operation_.kind()) {
    case Case::readTest:
    case Case::fullScan: return Observed{test().progress(), test().phase()};
    case Case::rescue: return Observed{byPercent(rescue()), rescue().phase()};
    case Case::repair: return Observed{repair().progress(), repair().phase()};
    case Case::capacity: return Observed{byPercent(capacity()), capacity().phase()};
    case Case::wipe: return Observed{byPercent(wiping()), wiping().phase()};
    case Case::inspect: return Observed{inspection().progress(), inspection().phase()};
    case Case::readUSB:
    case Case::format:
    case Case::bench:
      break;
  }
  return std::nullopt;
}

// The mirror's observers: once a step has changed the session (a reset, one
// event, the session's end), the observed values are compared with those of
// the last step, as a view reads them after the change is complete.
void OperationRun::SessionStepDone() {
  const auto now = ObservedValues();
  // The detail text is not compared. A new time left or count reaches the entry only together with
  // a change of progress or phase, whereas changed() below goes out after every step.
  if (now != observed_) {
    // Stored before publishing, because the entry of a stopping run takes its progress from here.
    observed_ = now;
    if (!gone_) publishActivity();
  }
  Q_EMIT changed();
}

}  // namespace platterly::app
