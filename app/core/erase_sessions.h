// The live sessions of the two erasing operations, fed the engine's events by
// the operation sheet (the session contract: session.h).
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/progress_session.h"
#include "core/records.h"
#include "core/session.h"

namespace platterly::app {

// An erase with a new file system. It keeps no start time and no duration and
// has no start or finish: the operation sheet sets the phase to running when
// it starts the run, resets step and result itself, and fails a session that
// is still running when the stream ends.
class FormatSession : public PhaseSession {
  Q_OBJECT
  Q_PROPERTY(std::optional<QString> step READ step WRITE setStep NOTIFY stepChanged)
  Q_PROPERTY(std::optional<platterly::app::FormatResult> result READ result WRITE setResult NOTIFY
                 resultChanged)

 public:
  explicit FormatSession(QObject* parent = nullptr) : PhaseSession(parent) {}

  const std::optional<QString>& step() const { return step_; }
  const std::optional<FormatResult>& result() const { return result_; }
  void setStep(const std::optional<QString>& value);
  void setResult(const std::optional<FormatResult>& value);

  // Applies one engine event: a step sets the step text; a result with a
  // `format` record stores it and finishes (without one it changes nothing);
  // an error fails the session as every session does; the rest is ignored.
  void handle(const EngineEvent& event);

 Q_SIGNALS:
  void stepChanged();
  void resultChanged();

 private:
  std::optional<QString> step_;
  std::optional<FormatResult> result_;
};

// A secure erase: zeros written, read back, formatted, certified. The disk
// map, done and total of the current pass, percent of the whole job, speed
// and time left: DiskMapSession.
class WipeSession : public DiskMapSession {
  Q_OBJECT
 public:
  // The pass the engine reports.
  enum class Phase { write, verify };

 private:
  Q_PROPERTY(std::optional<platterly::app::WipeSession::Phase> pass READ pass NOTIFY passChanged)
  Q_PROPERTY(std::int64_t problems READ problems NOTIFY problemsChanged)
  Q_PROPERTY(std::optional<platterly::app::WipeResult> result READ result NOTIFY resultChanged)

 public:
  explicit WipeSession(QObject* parent = nullptr) : DiskMapSession(parent) {}

  const std::optional<Phase>& pass() const { return pass_; }
  // Problems found so far: write failures, spots that did not read back as
  // zeros, unreadable spots.
  std::int64_t problems() const { return problems_; }
  const std::optional<WipeResult>& result() const { return result_; }

  // Every field back to its initial value, then running since at.
  void start(Time at);
  // Applies one engine event handled at the given time.
  void handle(const EngineEvent& event, Time at);

 Q_SIGNALS:
  void passChanged();
  void problemsChanged();
  void resultChanged();

 private:
  void setPass(const std::optional<Phase>& v);
  void setProblems(std::int64_t v);
  void setResult(const std::optional<WipeResult>& v);

  void HandleProgress(const EngineEvent& event);
  void HandleResult(const WipeResult& record, Time at);

  std::optional<Phase> pass_;
  std::int64_t problems_ = 0;
  std::optional<WipeResult> result_;
};

}  // namespace platterly::app
