// The capacity test of a USB stick or card (`capacity --json <disk> -confirm
// <disk>`): every sector written with a stamp of its own position, read
// back, the disk formatted afterwards. The plan the main window confirms
// first, and the live state of the run. The session contract: session.h.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/cell.h"
#include "core/records.h"
#include "core/session.h"

namespace platterly::app {

// A capacity test the user is about to confirm.
struct CapacityPlan {
  Disk disk;

  // The confirmation text: what is written and read back, that everything
  // on the disk (its volumes listed) is erased, the exFAT format afterwards
  // and about how long it takes on a USB stick (20 MB/s, written once and
  // read once).
  QString capacityMessage() const;
};

class CapacitySession : public TimedSession {
  Q_OBJECT

 public:
  // The stage running now: "write" or "verify".
  enum class Phase { write, verify };
  // The stage named by an engine phase text; none for any other text.
  static std::optional<Phase> ParsePhase(const QString& text);

 private:
  Q_PROPERTY(std::optional<QString> step READ step NOTIFY stepChanged)
  Q_PROPERTY(std::optional<platterly::app::CapacitySession::Phase> pass READ pass NOTIFY passChanged)
  Q_PROPERTY(std::int64_t done READ done NOTIFY doneChanged)
  Q_PROPERTY(std::int64_t total READ total NOTIFY totalChanged)
  Q_PROPERTY(std::int64_t bad READ bad NOTIFY badChanged)
  Q_PROPERTY(double percent READ percent NOTIFY percentChanged)
  Q_PROPERTY(std::optional<double> bytesPerSecond READ bytesPerSecond NOTIFY bytesPerSecondChanged)
  Q_PROPERTY(std::optional<double> etaSeconds READ etaSeconds NOTIFY etaSecondsChanged)
  Q_PROPERTY(std::vector<platterly::app::Cell> cells READ cells NOTIFY cellsChanged)
  Q_PROPERTY(std::optional<platterly::app::CapacityResult> result READ result NOTIFY resultChanged)

 public:
  explicit CapacitySession(QObject* parent = nullptr) : TimedSession(parent) {}

  // The engine's last step message.
  const std::optional<QString>& step() const { return step_; }
  const std::optional<Phase>& pass() const { return pass_; }
  // Bytes done in the current stage; the disk size.
  std::int64_t done() const { return done_; }
  std::int64_t total() const { return total_; }
  // Bytes that did not come back correctly.
  std::int64_t bad() const { return bad_; }
  // Progress of the whole test, 0 to 100 (write 0–50, verify 50–100).
  double percent() const { return percent_; }
  const std::optional<double>& bytesPerSecond() const { return bytesPerSecond_; }
  const std::optional<double>& etaSeconds() const { return etaSeconds_; }
  // The disk map.
  const std::vector<Cell>& cells() const { return cells_; }
  const std::optional<CapacityResult>& result() const { return result_; }

  // Every field back to its initial value, then running since at.
  void start(Time at);
  // Applies one engine event handled at the given time. A result without a
  // `capacity` record is ignored: the run then ends through finish.
  void handle(const EngineEvent& event, Time at);

 Q_SIGNALS:
  void stepChanged();
  void passChanged();
  void doneChanged();
  void totalChanged();
  void badChanged();
  void percentChanged();
  void bytesPerSecondChanged();
  void etaSecondsChanged();
  void cellsChanged();
  void resultChanged();

 private:
  void setStep(const std::optional<QString>& v);
  void setPass(const std::optional<Phase>& v);
  void setDone(std::int64_t v);
  void setTotal(std::int64_t v);
  void setBad(std::int64_t v);
  void setPercent(double v);
  void setBytesPerSecond(const std::optional<double>& v);
  void setEtaSeconds(const std::optional<double>& v);
  void setCells(const std::vector<Cell>& v);
  void setResult(const std::optional<CapacityResult>& v);

  void HandleProgress(const EngineEvent& event);
  void HandleResult(const CapacityResult& record, Time at);

  std::optional<QString> step_;
  std::optional<Phase> pass_;
  std::int64_t done_ = 0;
  std::int64_t total_ = 0;
  std::int64_t bad_ = 0;
  double percent_ = 0;
  std::optional<double> bytesPerSecond_;
  std::optional<double> etaSeconds_;
  std::vector<Cell> cells_;
  std::optional<CapacityResult> result_;
};

}  // namespace platterly::app
