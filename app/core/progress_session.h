// What the sessions of the long disk jobs share beyond the session contract
// (session.h): the engine's step message, bytes done of a total, speed and
// time left, and for the jobs that draw a disk map (rescue, capacity test,
// wipe) the percentage and the map's cells. One reading of a progress event
// for all of them, so that the four sessions cannot drift apart; each
// session adds only its own counters and its result.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/cell.h"
#include "core/records.h"
#include "core/session.h"

namespace platterly::app {

class ProgressSession : public TimedSession {
  Q_OBJECT
  Q_PROPERTY(std::optional<QString> step READ step NOTIFY stepChanged)
  Q_PROPERTY(std::int64_t done READ done NOTIFY doneChanged)
  Q_PROPERTY(std::int64_t total READ total NOTIFY totalChanged)
  Q_PROPERTY(std::optional<double> bytesPerSecond READ bytesPerSecond NOTIFY bytesPerSecondChanged)
  Q_PROPERTY(std::optional<double> etaSeconds READ etaSeconds NOTIFY etaSecondsChanged)

 public:
  explicit ProgressSession(QObject* parent = nullptr) : TimedSession(parent) {}

  // The engine's last step message.
  const std::optional<QString>& step() const { return step_; }
  // Bytes done and bytes to do, as the job counts them.
  std::int64_t done() const { return done_; }
  std::int64_t total() const { return total_; }
  const std::optional<double>& bytesPerSecond() const { return bytesPerSecond_; }
  const std::optional<double>& etaSeconds() const { return etaSeconds_; }

 Q_SIGNALS:
  void stepChanged();
  void doneChanged();
  void totalChanged();
  void bytesPerSecondChanged();
  void etaSecondsChanged();

 protected:
  // What a progress event without `bytes_per_second` does to the speed.
  enum class SpeedRule {
    clearWhenAbsent,  // the speed is the event's, none when it has none
    keepWhenAbsent,   // the last speed stays (the wipe's verify pass sends none)
  };

  // step none, done and total 0, speed and time left none.
  void ResetProgress();
  // A progress event: done and total when present, the speed by the rule,
  // the time left when present and above 0, else none.
  void ApplyProgress(const EngineEvent& event, SpeedRule speed);

  void setStep(const std::optional<QString>& v);
  void setDone(std::int64_t v);
  void setTotal(std::int64_t v);
  void setBytesPerSecond(const std::optional<double>& v);
  void setEtaSeconds(const std::optional<double>& v);

 private:
  std::optional<QString> step_;
  std::int64_t done_ = 0;
  std::int64_t total_ = 0;
  std::optional<double> bytesPerSecond_;
  std::optional<double> etaSeconds_;
};

// A job that draws a disk map: the rescue, the capacity test and the wipe.
class DiskMapSession : public ProgressSession {
  Q_OBJECT
  Q_PROPERTY(double percent READ percent NOTIFY percentChanged)
  Q_PROPERTY(std::vector<platterly::app::Cell> cells READ cells NOTIFY cellsChanged)

 public:
  explicit DiskMapSession(QObject* parent = nullptr) : ProgressSession(parent) {}

  // Progress of the whole job, 0 to 100, as the engine computes it.
  double percent() const { return percent_; }
  // The disk map, one cell per map character.
  const std::vector<Cell>& cells() const { return cells_; }

 Q_SIGNALS:
  void percentChanged();
  void cellsChanged();

 protected:
  // Everything of ResetProgress, and percent 0 and no cells.
  void ResetMap();
  // ApplyProgress, then the percentage when present and the cells when the
  // event carries a map.
  void ApplyMapProgress(const EngineEvent& event, SpeedRule speed);

  void setPercent(double v);
  void setCells(const std::vector<Cell>& v);

 private:
  double percent_ = 0;
  std::vector<Cell> cells_;
};

}  // namespace platterly::app
