/*
 * Builds the wording and byte ranges of a repair, then tracks the run from engine events.
 * RepairPlan turns a read test's errors into ranges and describes either those or the whole disk.
 * RepairSession clears its state in start, after which handle applies events: progress lines
 * update the live counters, and an accepted result overwrites them with the final figures and ends
 * the run.
 */
#include "core/repair_session.h"

#include <algorithm>

#include "core/formatters.h"

namespace platterly::app {

namespace {

constexpr std::size_t kMostRanges = 1000;  // what the privileged helper accepts
constexpr std::int64_t kRangeWithoutLength = 4 * 1024 * 1024;
// Used only for the time estimate in the message: a disk of 150 GB gives 150e9 / 150e6 = 1000
// seconds.
constexpr double kHardDiskBytesPerSecond = 150'000'000;

}  // namespace

// --- RepairPlan ------------------------------------------------------------------------

// An empty list of ranges repairs the whole disk (the command line then names
// no range), so it is confirmed with the whole-disk texts, never as a repair
// of "0 unreadable areas".
QString RepairPlan::title() const {
  if (ranges && !ranges->empty()) {
    if (ranges->size() == 1) return QStringLiteral("Repair the unreadable area?");
    return QStringLiteral("Repair ") + QString::number(ranges->size()) +
           QStringLiteral(" unreadable areas?");
  }
  return QStringLiteral("Repair unreadable sectors on ") + Isolated(DeviceText(disk.displayName())) + u'?';
}

QString RepairPlan::message() const {
  QString text;
  if (ranges && !ranges->empty()) {
    std::int64_t sum = 0;
    // Saturating arithmetic keeps extreme offsets from overflowing, which is undefined for signed
    // integers. Overlapping ranges are counted twice.
    for (const RepairRange& r : *ranges) sum = SaturatingAdd(sum, SaturatingSub(r.end, r.start));
    text = QStringLiteral("Platterly reads the ") + FormatByteCount(sum) +
           QStringLiteral(" where the read test failed");
  } else {
    text = QStringLiteral("Platterly reads all of ") + Isolated(DeviceText(disk.displayName())) + QStringLiteral(" (") +
           FormatByteCount(disk.sizeBytes) +
           QStringLiteral(") – for a hard disk that takes about ") +
           formatDuration(static_cast<double>(disk.sizeBytes) / kHardDiskBytesPerSecond);
  }
  text += QStringLiteral(
      ", and rewrites only the sectors the drive cannot read, so it replaces them with spares. "
      "What was stored in those sectors is lost; it could not be read anyway. Readable data is "
      "never changed. Copy important data off first: a disk with unreadable sectors may fail "
      "completely. Its volumes are unmounted while this runs.");
  return text;
}

std::vector<RepairRange> RepairPlan::repairRanges(const ReadTest& test) {
  std::vector<RepairRange> out;
  const std::size_t n = std::min(test.readErrors.size(), kMostRanges);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const ReadTest::Offset& e = test.readErrors[i];
    // The end is exclusive. An error at 8192 without a byte count gives 8192 to 4202496, and a
    // count of 0 is raised to 1 so that the range is not empty.
    const std::int64_t length = e.bytes ? std::max<std::int64_t>(*e.bytes, 1) : kRangeWithoutLength;
    out.push_back(RepairRange{.start = e.offset, .end = SaturatingAdd(e.offset, length)});
  }
  return out;
}

// --- RepairSession ----------------------------------------------------------------------

void RepairSession::setRepaired(std::int64_t v) {
  // The signal fires only on a real change, so repeated progress lines with the same count do not
  // wake the bindings.
  if (AssignChanged(repaired_, v)) Q_EMIT repairedChanged();
}
void RepairSession::setUnrepaired(std::int64_t v) {
  if (AssignChanged(unrepaired_, v)) Q_EMIT unrepairedChanged();
}
void RepairSession::setResult(const std::optional<RepairResult>& v) {
  if (AssignChanged(result_, v)) Q_EMIT resultChanged();
}

void RepairSession::start(Time at) {
  ResetProgress();
  setResult(std::nullopt);
  setRepaired(0);
  setUnrepaired(0);
  BeginRun(at);
}

void RepairSession::handle(const EngineEvent& event, Time at) {
  switch (event.type) {
    case EngineEvent::Kind::step:
      setStep(event.message);
      break;
    case EngineEvent::Kind::progress:
      ApplyProgress(event, SpeedRule::clearWhenAbsent);
      // The engine leaves zero counters out.
      setRepaired(event.repaired.value_or(0));
      // An absent counter must be written as 0, or the value from an earlier line would remain.
      setUnrepaired(event.unrepaired.value_or(0));
      break;
    case EngineEvent::Kind::result:
      if (event.repair && TakesResult()) {
        const RepairResult& r = *event.repair;
        setResult(r);
        // The last progress line may lag behind, so the record's totals replace it before the
        // phase changes to finished.
        setDone(r.checkedBytes);
        setTotal(r.totalBytes);
        setRepaired(r.repaired);
        setUnrepaired(r.unrepaired);
        setEtaSeconds(std::nullopt);
        setPhase(SessionPhase::finished());
        setDuration(DurationAt(at));
      }
      break;
    case EngineEvent::Kind::error:
      HandleErrorEvent(event, at);
      break;
    case EngineEvent::Kind::unknown:
      break;
  }
}

double RepairSession::progress() const {
  // Comes first because a finished run may have checked fewer bytes than its total.
  if (phase().kind() == SessionPhase::Case::finished) return 1;
  // Also keeps the division below away from zero and negative totals.
  if (total() < 1) return 0;
  return std::min(static_cast<double>(done()) / static_cast<double>(total()), 1.0);
}

}  // namespace platterly::app
