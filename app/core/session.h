// What every session shares: the phase type, the start time and duration,
// the rule for the engine's `error` events and the end-of-stream rule, and
// change-only notification.
//
// A session is the app's live state of one long engine operation on one
// disk: a QObject on the main thread, fed the engine's events one at a time by
// its owner (the operation sheet) in this order: start(at) with the current
// time, handle(event, at) for each event in the order the engine wrote them,
// and, when the stream ended without cancellation, finish(error, at). A
// cancelled run gets no finish and keeps what the last event left. Sessions
// never start processes.
//
// Every field is a property whose change signal is emitted only when an
// assignment changes the value (records field by field, lists element by
// element, doubles numerically); the new value is stored in either case.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/records.h"

namespace platterly::app {

// A point in time as the sessions receive it.
using Time = std::chrono::system_clock::time_point;

// The state of a session: idle (made, not started), running, finished (the
// engine's result arrived) or failed with a text shown to the user unchanged.
class SessionPhase {
 public:
  enum class Case { idle, running, finished, failed };

  SessionPhase() = default;
  static SessionPhase idle() { return SessionPhase(Case::idle, {}); }
  static SessionPhase running() { return SessionPhase(Case::running, {}); }
  static SessionPhase finished() { return SessionPhase(Case::finished, {}); }
  static SessionPhase failed(QString message) { return SessionPhase(Case::failed, std::move(message)); }

  Case kind() const { return case_; }
  bool IsFailed() const { return case_ == Case::failed; }
  bool IsRunning() const { return case_ == Case::running; }
  // The failure text; empty for the other cases.
  const QString& message() const { return message_; }

  // Same case, and for failed also the same text.
  bool operator==(const SessionPhase& other) const {
    return case_ == other.case_ && (case_ != Case::failed || message_ == other.message_);
  }

 private:
  SessionPhase(Case c, QString message) : case_(c), message_(std::move(message)) {}
  Case case_ = Case::idle;
  QString message_;
};

// The fallback texts, the only failure texts that sessions make themselves.
inline constexpr char kEngineReportedError[] = "The engine reported an error.";
inline constexpr char kEngineStoppedUnexpectedly[] = "The engine stopped unexpectedly.";

// Engine numbers added up without overflowing: a hostile or broken stream
// must not make the sum or the difference of two of them wrap; the result
// stops at the largest or smallest value.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b);
std::int64_t SaturatingSub(std::int64_t a, std::int64_t b);

// Stores value into field and tells whether it differed; the caller emits the
// field's change signal when it did.
template <class T>
bool AssignChanged(T& field, const T& value) {
  const bool changed = !(field == value);
  field = value;
  return changed;
}

// A session that keeps only its phase (the format session).
class PhaseSession : public QObject {
  Q_OBJECT
  Q_PROPERTY(platterly::app::SessionPhase phase READ phase WRITE setPhase NOTIFY phaseChanged)

 public:
  explicit PhaseSession(QObject* parent = nullptr) : QObject(parent) {}

  const SessionPhase& phase() const { return phase_; }
  void setPhase(const SessionPhase& phase);

 Q_SIGNALS:
  void phaseChanged();

 protected:
  // The common rule of an `error` event: a failed session keeps its first
  // text; any other becomes failed with the event's text, or with
  // "The engine reported an error." when it has none or only blanks.
  // Returns true when the phase was set.
  bool ApplyErrorEvent(const EngineEvent& event);
  // Whether a `result` event still counts: not once the session failed. An
  // engine that reported an error and then a result has failed all the
  // same; the helper's own error after an abnormal exit comes after the
  // result and fails a finished session as any error does.
  bool TakesResult() const { return !phase_.IsFailed(); }

 private:
  SessionPhase phase_;
};

// A session with a start time and a duration: every session but the format
// session.
class TimedSession : public PhaseSession {
  Q_OBJECT
  Q_PROPERTY(std::optional<platterly::app::Time> startedAt READ startedAt NOTIFY startedAtChanged)
  Q_PROPERTY(std::optional<double> duration READ duration NOTIFY durationChanged)

 public:
  explicit TimedSession(QObject* parent = nullptr) : PhaseSession(parent) {}

  const std::optional<Time>& startedAt() const { return startedAt_; }
  const std::optional<double>& duration() const { return duration_; }

  // The time from startedAt to t in seconds; none when not started.
  std::optional<double> DurationAt(Time t) const;

  // Called once when the event stream has ended: a running session fails
  // with the error's description, or with "The engine stopped unexpectedly."
  // when none was given, and gets its duration; any other phase stays.
  void finish(const std::optional<QString>& error, Time at);

 Q_SIGNALS:
  void startedAtChanged();
  void durationChanged();

 protected:
  // The shared part of start(at): the derived session has put its own
  // fields back to their initial values; this sets duration to none,
  // startedAt to at and the phase to running.
  void BeginRun(Time at);
  // The `error` event rule with the duration at the handling time.
  void HandleErrorEvent(const EngineEvent& event, Time at);
  void setStartedAt(const std::optional<Time>& value);
  void setDuration(const std::optional<double>& value);

 private:
  std::optional<Time> startedAt_;
  std::optional<double> duration_;
};

}  // namespace platterly::app
