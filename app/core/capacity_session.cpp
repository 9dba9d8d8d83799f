/*
 * Builds the confirmation text for a capacity test and keeps the state of the running one.
 * CapacitySession::handle passes step, progress, result and error events on; the map, counters and
 * percentage live in the base class, while the stage, the bad byte count and the final record are
 * kept here. start must clear both groups before BeginRun.
 */
#include "core/capacity_session.h"

#include "core/formatters.h"

namespace platterly::app {

namespace {

// Everything written once and read once at the speed of a USB stick.
constexpr double kStickBytesPerSecond = 20'000'000;

}  // namespace

QString CapacityPlan::capacityMessage() const {
  const QString size = FormatByteCount(disk.sizeBytes);
  const QString name = Isolated(DeviceText(disk.displayName()));
  QString text = QStringLiteral("Platterly writes all ") + size + QStringLiteral(" of ") + name;
  text += QStringLiteral(
              " and reads them back, to find out whether it really stores what it reports – "
              "counterfeit sticks and cards don't. Everything on ") +
          name + QStringLiteral(" is erased");
  if (auto volumes = disk.volumeSummary()) text += QStringLiteral(": ") + DeviceText(*volumes);
  // The size becomes a double before it is doubled, so the product can't overflow an integer. A 32
  // GB stick gives 2 × 32e9 / 20e6 = 3,200 s.
  text += QStringLiteral(
              ". Afterwards it is formatted as exFAT; a counterfeit one only as far as it really "
              "stores. For a USB stick that takes about ") +
          formatDuration(2 * static_cast<double>(disk.sizeBytes) / kStickBytesPerSecond) + u'.';
  return text;
}

std::optional<CapacitySession::Phase> CapacitySession::ParsePhase(const QString& text) {
  if (text == u"write") return Phase::write;
  if (text == u"verify") return Phase::verify;
  return std::nullopt;
}

void CapacitySession::setPass(const std::optional<Phase>& v) {
  if (AssignChanged(pass_, v)) Q_EMIT passChanged();
}
void CapacitySession::setBad(std::int64_t v) {
  if (AssignChanged(bad_, v)) Q_EMIT badChanged();
}
void CapacitySession::setResult(const std::optional<CapacityResult>& v) {
  if (AssignChanged(result_, v)) Q_EMIT resultChanged();
}

void CapacitySession::start(Time at) {
  ResetMap();
  setPass(std::nullopt);
  setResult(std::nullopt);
  setBad(0);
  BeginRun(at);
}

void CapacitySession::handle(const EngineEvent& event, Time at) {
  switch (event.type) {
    case EngineEvent::Kind::step:
      setStep(event.message);
      break;
    case EngineEvent::Kind::progress:
      HandleProgress(event);
      break;
    case EngineEvent::Kind::result:
      // Without a record, or when TakesResult refuses, the event leaves the session as it was.
      if (event.capacity && TakesResult()) HandleResult(*event.capacity, at);
      break;
    case EngineEvent::Kind::error:
      HandleErrorEvent(event, at);
      break;
    case EngineEvent::Kind::unknown:
      break;
  }
}

void CapacitySession::HandleProgress(const EngineEvent& event) {
  if (event.phase) {
    // A phase text that names neither stage keeps the last one instead of clearing it.
    if (auto p = ParsePhase(*event.phase)) setPass(p);
  }
  // With clearWhenAbsent, an event without a speed removes the shown one, so no old speed lingers.
  ApplyMapProgress(event, SpeedRule::clearWhenAbsent);
  // The engine leaves a zero count out.
  setBad(event.badBytes.value_or(0));
}

void CapacitySession::HandleResult(const CapacityResult& record, Time at) {
  setResult(record);
  setTotal(record.sizeBytes);
  // The sum stops at the limit of the type instead of wrapping to a negative count.
  setBad(SaturatingAdd(record.overwrittenBytes, record.lostBytes));
  // A stopped test keeps the percentage where the last progress left it.
  if (!record.interrupted) setPercent(100);
  setEtaSeconds(std::nullopt);
  // The final map replaces the live one even when its text is empty, which leaves no cells.
  setCells(ReadCells(record.map));
  setPhase(SessionPhase::finished());
  setDuration(DurationAt(at));
}

}  // namespace platterly::app
