/*
 * Turns the engine's benchmark events into observable fields and derives from them what to show
 * for each test. start clears the fields and then calls BeginRun; handle moves the current test,
 * percentage and live speeds along until a result is accepted. From then on state and measurement
 * answer from the stored result and ignore the live speeds. The setters emit their signal only
 * when the value changes.
 */
#include "core/bench_session.h"

namespace platterly::app {

void BenchSession::setCurrent(const std::optional<QString>& v) {
  if (AssignChanged(current_, v)) Q_EMIT currentChanged();
}
void BenchSession::setPercent(double v) {
  // AssignChanged compares with ==, so a NaN on either side is a change.
  if (AssignChanged(percent_, v)) Q_EMIT percentChanged();
}
void BenchSession::setLive(const QMap<QString, double>& v) {
  if (AssignChanged(live_, v)) Q_EMIT liveChanged();
}
void BenchSession::setResult(const std::optional<BenchResult>& v) {
  if (AssignChanged(result_, v)) Q_EMIT resultChanged();
}

void BenchSession::start(Time at) {
  setCurrent(std::nullopt);
  setPercent(0);
  setLive({});
  setResult(std::nullopt);
  BeginRun(at);
}

void BenchSession::handle(const EngineEvent& event, Time at) {
  switch (event.type) {
    case EngineEvent::Kind::progress: {
      if (!event.phase) break;
      const QString& test = *event.phase;
      setCurrent(test);
      if (event.percent) setPercent(*event.percent);
      // The per-test write always notifies, also when it keeps the stored
      // value; a test without a speed yet stays absent.
      if (event.bytesPerSecond) live_.insert(test, *event.bytesPerSecond);
      Q_EMIT liveChanged();
      break;
    }
    case EngineEvent::Kind::result:
      // A result after a failure leaves the session failed.
      if (event.bench && TakesResult()) {
        // The record is stored first, so the fields are complete by the time the phase reads
        // finished.
        setResult(event.bench);
        setCurrent(std::nullopt);
        setPhase(SessionPhase::finished());
        setDuration(DurationAt(at));
      }
      break;
    case EngineEvent::Kind::error:
      HandleErrorEvent(event, at);
      break;
    case EngineEvent::Kind::step:
    case EngineEvent::Kind::unknown:
      break;
  }
}

// The pointer refers into result_, so it must not be kept across the next start or accepted
// result.
const BenchResult::Test* BenchSession::ResultTest(const QString& test) const {
  if (!result_) return nullptr;
  for (const BenchResult::Test& t : result_->tests) {
    if (t.test == test) return &t;
  }
  return nullptr;
}

// current_ is tested before live_ because the running test usually has a live speed already and
// would otherwise show as done.
int BenchSession::state(const QString& test) const {
  if (result_) return ResultTest(test) ? done : notRun;
  if (current_ == test) return running;
  if (live_.contains(test)) return done;
  return waiting;
}

std::optional<double> BenchSession::measurement(const QString& test) const {
  if (const BenchResult::Test* t = ResultTest(test)) return t->bytesPerSecond;
  // Stops a test the result lacks from falling through to its old live speed.
  if (result_) return std::nullopt;
  if (auto it = live_.constFind(test); it != live_.constEnd()) return *it;
  return std::nullopt;
}

}  // namespace platterly::app
