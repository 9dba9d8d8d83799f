/*
 * Turns the engine's events into the state of one drive check. handle() changes the stage, step
 * text, percent and result through setters that notify, and passes read-test progress on to
 * surface_. progress() and state() store nothing: they work out their answer from the phase, the
 * current stage and the percentages at each call. start() clears the last run before a new one
 * begins.
 */
#include "core/inspect_session.h"

#include <algorithm>

namespace platterly::app {

QString InspectSession::rawValue(Stage stage) {
  switch (stage) {
    case Stage::surface:
      return QStringLiteral("surface");
    case Stage::smart:
      return QStringLiteral("smart");
    case Stage::selftest:
      return QStringLiteral("selftest");
    case Stage::history:
      return QStringLiteral("history");
  }
  return {};
}

// Compares against rawValue() itself, so the two directions cannot drift apart. The match is
// exact, including case: "Surface" gives none.
std::optional<InspectSession::Stage> InspectSession::ParseStage(const QString& text) {
  for (Stage s : kAllStages) {
    if (text == rawValue(s)) return s;
  }
  return std::nullopt;
}

QString InspectSession::title(Stage stage) {
  switch (stage) {
    case Stage::surface:
      return QStringLiteral("Surface");
    case Stage::smart:
      return QStringLiteral("SMART");
    case Stage::selftest:
      return QStringLiteral("Self-test");
    case Stage::history:
      return QStringLiteral("History");
  }
  return {};
}

// The four weights add up to 1, which progress() relies on: a stage's weight is both its own share
// and the offset of the stages after it.
double InspectSession::weight(Stage stage) {
  switch (stage) {
    case Stage::surface:
      return 0.55;
    case Stage::smart:
      return 0.05;
    case Stage::selftest:
      return 0.35;
    case Stage::history:
      return 0.05;
  }
  return 0;
}

void InspectSession::setStage(const std::optional<Stage>& v) {
  if (AssignChanged(stage_, v)) Q_EMIT stageChanged();
}
void InspectSession::setStep(const std::optional<QString>& v) {
  if (AssignChanged(step_, v)) Q_EMIT stepChanged();
}
void InspectSession::setSelfTestPercent(double v) {
  if (AssignChanged(selfTestPercent_, v)) Q_EMIT selfTestPercentChanged();
}
void InspectSession::setResult(const std::optional<Inspection>& v) {
  result_ = v;
  Q_EMIT resultChanged();
}

void InspectSession::start(Time at) {
  setStage(std::nullopt);
  setStep(std::nullopt);
  setSelfTestPercent(0);
  setResult(std::nullopt);
  BeginRun(at);
  surface_.start(/*fullScan=*/false, at);
}

void InspectSession::handle(const EngineEvent& event, Time at) {
  switch (event.type) {
    case EngineEvent::Kind::step:
      // A missing or unknown phase keeps the stage; the message is replaced
      // in any case.
      if (event.phase) {
        if (auto s = ParseStage(*event.phase)) setStage(s);
      }
      setStep(event.message);
      break;
    case EngineEvent::Kind::progress:
      // A progress event without a phase takes the else branch and so counts as surface progress.
      if (event.phase && *event.phase == u"selftest") {
        setStage(Stage::selftest);
        if (event.percent) setSelfTestPercent(*event.percent);
      } else {
        // The engine's read part: "sequential" and "samples".
        setStage(Stage::surface);
        surface_.handle(event, at);
      }
      break;
    case EngineEvent::Kind::result:
      if (event.inspection && TakesResult()) {
        // The record is stored before the phase changes, so whoever reacts to the finished phase
        // already finds it.
        setResult(event.inspection);
        setPhase(SessionPhase::finished());
        setDuration(DurationAt(at));
      }
      break;
    case EngineEvent::Kind::error:
      HandleErrorEvent(event, at);
      break;
    case EngineEvent::Kind::unknown:
      break;
  }
}

double InspectSession::progress() const {
  // Must come before the look at the stage: a result can arrive while the stage is still an early
  // one, or none at all.
  if (phase().kind() == SessionPhase::Case::finished) return 1;
  if (!stage_) return 0;
  double base = 0;
  // Adds up the stages before the current one. In the self-test at 50 percent, base is 0.55 + 0.05
  // = 0.60 and the total is 0.60 + 0.35 * 0.5 = 0.775.
  for (Stage s : kAllStages) {
    if (s == *stage_) break;
    base += weight(s);
  }
  double fraction = 0;
  switch (*stage_) {
    case Stage::surface:
      fraction = surface_.progress();
      break;
    case Stage::selftest:
      fraction = std::min(selfTestPercent_ / 100, 1.0);
      break;
    case Stage::smart:
    case Stage::history:
      break;
  }
  // The weights are binary fractions whose sum may round to slightly above 1; the cap keeps the
  // documented range.
  return std::min(base + weight(*stage_) * fraction, 1.0);
}

InspectSession::StageState InspectSession::state(Stage stage) const {
  if (phase().kind() == SessionPhase::Case::finished) return StageState::done;
  if (!stage_) return StageState::pending;
  // After a failure the current stage reads as pending, since it was never completed, while the
  // ones before it stay done.
  if (stage == *stage_) return phase().IsRunning() ? StageState::active : StageState::pending;
  // The enumerators are declared in stage order.
  return stage < *stage_ ? StageState::done : StageState::pending;
}

}  // namespace platterly::app
