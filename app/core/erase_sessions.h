// The live sessions of the two erasing operations, fed the engine's events by
// the operation sheet (the session contract: session.h).
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/cell.h"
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

// A secure erase: zeros written, read back, formatted, certified.
class WipeSession : public TimedSession {
  Q_OBJECT
 public:
  // The pass the engine reports.
  enum class Phase { write, verify };

 private:
  Q_PROPERTY(std::optional<QString> step READ step NOTIFY stepChanged)
  Q_PROPERTY(std::optional<platterly::app::WipeSession::Phase> pass READ pass NOTIFY passChanged)
  Q_PROPERTY(std::int64_t done READ done NOTIFY doneChanged)
  Q_PROPERTY(std::int64_t total READ total NOTIFY totalChanged)
  Q_PROPERTY(double percent READ percent NOTIFY percentChanged)
  Q_PROPERTY(std::int64_t problems READ problems NOTIFY problemsChanged)
  Q_PROPERTY(std::optional<double> bytesPerSecond READ bytesPerSecond NOTIFY bytesPerSecondChanged)
  Q_PROPERTY(std::optional<double> etaSeconds READ etaSeconds NOTIFY etaSecondsChanged)
  Q_PROPERTY(std::vector<platterly::app::Cell> cells READ cells NOTIFY cellsChanged)
  Q_PROPERTY(std::optional<platterly::app::WipeResult> result READ result NOTIFY resultChanged)

 public:
  explicit WipeSession(QObject* parent = nullptr) : TimedSession(parent) {}

  // The engine's latest step message.
  const std::optional<QString>& step() const { return step_; }
  const std::optional<Phase>& pass() const { return pass_; }
  // Bytes done in the current pass and bytes of the pass.
  std::int64_t done() const { return done_; }
  std::int64_t total() const { return total_; }
  // Progress of the whole job, 0 to 100, as the engine computes it.
  double percent() const { return percent_; }
  // Problems found so far: write failures, spots that did not read back as
  // zeros, unreadable spots.
  std::int64_t problems() const { return problems_; }
  const std::optional<double>& bytesPerSecond() const { return bytesPerSecond_; }
  const std::optional<double>& etaSeconds() const { return etaSeconds_; }
  // The disk map of the job.
  const std::vector<Cell>& cells() const { return cells_; }
  const std::optional<WipeResult>& result() const { return result_; }

  // Every field back to its initial value, then running since at.
  void start(Time at);
  // Applies one engine event handled at the given time.
  void handle(const EngineEvent& event, Time at);

 Q_SIGNALS:
  void stepChanged();
  void passChanged();
  void doneChanged();
  void totalChanged();
  void percentChanged();
  void problemsChanged();
  void bytesPerSecondChanged();
  void etaSecondsChanged();
  void cellsChanged();
  void resultChanged();

 private:
  void setStep(const std::optional<QString>& v);
  void setPass(const std::optional<Phase>& v);
  void setDone(std::int64_t v);
  void setTotal(std::int64_t v);
  void setPercent(double v);
  void setProblems(std::int64_t v);
  void setBytesPerSecond(const std::optional<double>& v);
  void setEtaSeconds(const std::optional<double>& v);
  void setCells(const std::vector<Cell>& v);
  void setResult(const std::optional<WipeResult>& v);

  void HandleProgress(const EngineEvent& event);
  void HandleResult(const WipeResult& record, Time at);

  std::optional<QString> step_;
  std::optional<Phase> pass_;
  std::int64_t done_ = 0;
  std::int64_t total_ = 0;
  double percent_ = 0;
  std::int64_t problems_ = 0;
  std::optional<double> bytesPerSecond_;
  std::optional<double> etaSeconds_;
  std::vector<Cell> cells_;
  std::optional<WipeResult> result_;
};

}  // namespace platterly::app
