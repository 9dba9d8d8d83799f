// The repair of unreadable sectors: the plan that the user confirms before
// it starts (whole disk, or the spots a read test could not read) and the
// live state of the running repair (`repair --json <disk> -confirm <disk>`
// with one "-range START:END" per range). The session contract: session.h.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/operation.h"
#include "core/progress_session.h"
#include "core/records.h"

namespace platterly::app {

// A repair the user is about to confirm.
struct RepairPlan {
  Disk disk;
  // The byte ranges to repair; none repairs the whole disk.
  std::optional<std::vector<RepairRange>> ranges;

  // The question of the destructive confirmation: "Repair the unreadable
  // area?", "Repair 3 unreadable areas?", or for the whole disk "Repair
  // unreadable sectors on <name>?".
  QString title() const;
  // What the repair reads, how long a whole-disk repair takes on a hard disk
  // (150 MB/s), and what is lost.
  QString message() const;

  // The ranges of the spots a read test could not read: the first 1,000 of
  // its read errors in their order (the helper accepts no more), each from
  // its offset for its byte count (at least 1), or 4 MiB when the engine
  // gave none. Neither merged nor sorted.
  static std::vector<RepairRange> repairRanges(const ReadTest& test);
};

// Bytes checked of the bytes to check, step, speed and time left:
// ProgressSession.
class RepairSession : public ProgressSession {
  Q_OBJECT
  Q_PROPERTY(std::int64_t repaired READ repaired NOTIFY repairedChanged)
  Q_PROPERTY(std::int64_t unrepaired READ unrepaired NOTIFY unrepairedChanged)
  Q_PROPERTY(std::optional<platterly::app::RepairResult> result READ result NOTIFY resultChanged)

 public:
  explicit RepairSession(QObject* parent = nullptr) : ProgressSession(parent) {}

  // Spots rewritten, and spots still unreadable, so far.
  std::int64_t repaired() const { return repaired_; }
  std::int64_t unrepaired() const { return unrepaired_; }
  const std::optional<RepairResult>& result() const { return result_; }

  // Every field back to its initial value, then running since at.
  void start(Time at);
  // Applies one engine event handled at the given time. A result without a
  // `repair` record is ignored: the run then ends through finish.
  void handle(const EngineEvent& event, Time at);

  // 1 once finished, else the checked share of the bytes to check (0
  // without a total), at most 1.
  double progress() const;

 Q_SIGNALS:
  void repairedChanged();
  void unrepairedChanged();
  void resultChanged();

 private:
  void setRepaired(std::int64_t v);
  void setUnrepaired(std::int64_t v);
  void setResult(const std::optional<RepairResult>& v);

  std::int64_t repaired_ = 0;
  std::int64_t unrepaired_ = 0;
  std::optional<RepairResult> result_;
};

}  // namespace platterly::app
