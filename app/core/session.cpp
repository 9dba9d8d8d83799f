#include "core/session.h"

namespace platterly::app {

void PhaseSession::setPhase(const SessionPhase& phase) {
  if (AssignChanged(phase_, phase)) Q_EMIT phaseChanged();
}

bool PhaseSession::ApplyErrorEvent(const EngineEvent& event) {
  if (phase_.IsFailed()) return false;
  setPhase(SessionPhase::failed(event.error ? *event.error
                                            : QString::fromUtf8(kEngineReportedError)));
  return true;
}

std::optional<double> TimedSession::DurationAt(Time t) const {
  if (!startedAt_) return std::nullopt;
  return std::chrono::duration<double>(t - *startedAt_).count();
}

void TimedSession::finish(const std::optional<QString>& error, Time at) {
  if (!phase().IsRunning()) return;
  setPhase(SessionPhase::failed(error ? *error : QString::fromUtf8(kEngineStoppedUnexpectedly)));
  setDuration(DurationAt(at));
}

void TimedSession::BeginRun(Time at) {
  setDuration(std::nullopt);
  setStartedAt(at);
  setPhase(SessionPhase::running());
}

void TimedSession::HandleErrorEvent(const EngineEvent& event, Time at) {
  if (ApplyErrorEvent(event)) setDuration(DurationAt(at));
}

void TimedSession::setStartedAt(const std::optional<Time>& value) {
  if (AssignChanged(startedAt_, value)) Q_EMIT startedAtChanged();
}

void TimedSession::setDuration(const std::optional<double>& value) {
  if (AssignChanged(duration_, value)) Q_EMIT durationChanged();
}

}  // namespace platterly::app
