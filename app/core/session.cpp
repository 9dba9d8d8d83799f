/*
 * Clamps 64-bit sums and differences, and moves a run through its phases with its start time and
 * duration. BeginRun enters running; an error event or finish moves on to failed and sets the
 * duration. Setters emit their signal only when AssignChanged returns true.
 */
#include "core/session.h"

#include <limits>

namespace platterly::app {

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

std::int64_t SaturatingSub(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) {
    // A difference overflows only when the signs differ, so b tells the side: 0 − INT64_MIN gives
    // the maximum.
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

void PhaseSession::setPhase(const SessionPhase& phase) {
  if (AssignChanged(phase_, phase)) Q_EMIT phaseChanged();
}

bool PhaseSession::ApplyErrorEvent(const EngineEvent& event) {
  // Keeps the first failure's message and, through the false result, its duration.
  if (phase_.IsFailed()) return false;
  const bool said = event.error && !event.error->trimmed().isEmpty();
  setPhase(SessionPhase::failed(said ? *event.error : QString::fromUtf8(kEngineReportedError)));
  return true;
}

std::optional<double> TimedSession::DurationAt(Time t) const {
  if (!startedAt_) return std::nullopt;
  return std::chrono::duration<double>(t - *startedAt_).count();
}

void TimedSession::finish(const std::optional<QString>& error, Time at) {
  // A run that already ended keeps its phase and duration.
  if (!phase().IsRunning()) return;
  setPhase(SessionPhase::failed(error ? *error : QString::fromUtf8(kEngineStoppedUnexpectedly)));
  setDuration(DurationAt(at));
}

void TimedSession::BeginRun(Time at) {
  // Cleared before the phase changes, so a phaseChanged listener finds no duration from the last
  // run.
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
