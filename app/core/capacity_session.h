// The capacity test of a USB stick or card (`capacity --json <disk> -confirm
// <disk>`): every sector written with a stamp of its own position, read
// back, the disk formatted afterwards. The plan the main window confirms
// first, and the live state of the run. The session contract: session.h.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/progress_session.h"
#include "core/records.h"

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

// The disk map, done, total, percent, speed and time left: DiskMapSession.
// done counts the bytes of the current stage; total is the disk size;
// percent covers the whole test (write 0–50, verify 50–100).
class CapacitySession : public DiskMapSession {
  Q_OBJECT

 public:
  // The stage running now: "write" or "verify".
  enum class Phase { write, verify };
  // The stage named by an engine phase text; none for any other text.
  static std::optional<Phase> ParsePhase(const QString& text);

 private:
  Q_PROPERTY(std::optional<platterly::app::CapacitySession::Phase> pass READ pass NOTIFY passChanged)
  Q_PROPERTY(std::int64_t bad READ bad NOTIFY badChanged)
  Q_PROPERTY(std::optional<platterly::app::CapacityResult> result READ result NOTIFY resultChanged)

 public:
  explicit CapacitySession(QObject* parent = nullptr) : DiskMapSession(parent) {}

  const std::optional<Phase>& pass() const { return pass_; }
  // Bytes that did not come back correctly.
  std::int64_t bad() const { return bad_; }
  const std::optional<CapacityResult>& result() const { return result_; }

  // Every field back to its initial value, then running since at.
  void start(Time at);
  // Applies one engine event handled at the given time. A result without a
  // `capacity` record is ignored: the run then ends through finish.
  void handle(const EngineEvent& event, Time at);

 Q_SIGNALS:
  void passChanged();
  void badChanged();
  void resultChanged();

 private:
  void setPass(const std::optional<Phase>& v);
  void setBad(std::int64_t v);
  void setResult(const std::optional<CapacityResult>& v);

  void HandleProgress(const EngineEvent& event);
  void HandleResult(const CapacityResult& record, Time at);

  std::optional<Phase> pass_;
  std::int64_t bad_ = 0;
  std::optional<CapacityResult> result_;
};

}  // namespace platterly::app
