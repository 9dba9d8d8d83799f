#include "core/capacity_session.h"

#include <limits>

#include "core/formatters.h"

namespace platterly::app {

namespace {

std::int64_t SatAdd(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

// Everything written once and read once at the speed of a USB stick.
constexpr double kStickBytesPerSecond = 20'000'000;

}  // namespace

QString CapacityPlan::capacityMessage() const {
  const QString size = FormatByteCount(disk.sizeBytes);
  const QString name = disk.displayName();
  QString text = QStringLiteral("Platterly writes all ") + size + QStringLiteral(" of ") + name;
  text += QStringLiteral(
              " and reads them back, to find out whether it really stores what it reports – "
              "counterfeit sticks and cards don't. Everything on ") +
          name + QStringLiteral(" is erased");
  if (auto volumes = disk.volumeSummary()) text += QStringLiteral(": ") + *volumes;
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

void CapacitySession::setStep(const std::optional<QString>& v) {
  if (AssignChanged(step_, v)) Q_EMIT stepChanged();
}
void CapacitySession::setPass(const std::optional<Phase>& v) {
  if (AssignChanged(pass_, v)) Q_EMIT passChanged();
}
void CapacitySession::setDone(std::int64_t v) {
  if (AssignChanged(done_, v)) Q_EMIT doneChanged();
}
void CapacitySession::setTotal(std::int64_t v) {
  if (AssignChanged(total_, v)) Q_EMIT totalChanged();
}
void CapacitySession::setBad(std::int64_t v) {
  if (AssignChanged(bad_, v)) Q_EMIT badChanged();
}
void CapacitySession::setPercent(double v) {
  if (AssignChanged(percent_, v)) Q_EMIT percentChanged();
}
void CapacitySession::setBytesPerSecond(const std::optional<double>& v) {
  if (AssignChanged(bytesPerSecond_, v)) Q_EMIT bytesPerSecondChanged();
}
void CapacitySession::setEtaSeconds(const std::optional<double>& v) {
  if (AssignChanged(etaSeconds_, v)) Q_EMIT etaSecondsChanged();
}
void CapacitySession::setCells(const std::vector<Cell>& v) {
  if (AssignChanged(cells_, v)) Q_EMIT cellsChanged();
}
void CapacitySession::setResult(const std::optional<CapacityResult>& v) {
  if (AssignChanged(result_, v)) Q_EMIT resultChanged();
}

void CapacitySession::start(Time at) {
  setStep(std::nullopt);
  setPass(std::nullopt);
  setBytesPerSecond(std::nullopt);
  setEtaSeconds(std::nullopt);
  setResult(std::nullopt);
  setDone(0);
  setTotal(0);
  setBad(0);
  setPercent(0);
  setCells({});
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
      if (event.capacity) HandleResult(*event.capacity, at);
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
    if (auto p = ParsePhase(*event.phase)) setPass(p);
  }
  if (event.done) setDone(*event.done);
  if (event.total) setTotal(*event.total);
  // The engine leaves a zero count out.
  setBad(event.badBytes.value_or(0));
  if (event.percent) setPercent(*event.percent);
  setBytesPerSecond(event.bytesPerSecond);
  if (event.etaSeconds && *event.etaSeconds > 0) {
    setEtaSeconds(event.etaSeconds);
  } else {
    setEtaSeconds(std::nullopt);
  }
  if (event.map) setCells(ReadCells(*event.map));
}

void CapacitySession::HandleResult(const CapacityResult& record, Time at) {
  setResult(record);
  setTotal(record.sizeBytes);
  setBad(SatAdd(record.overwrittenBytes, record.lostBytes));
  // A stopped test keeps the percentage where the last progress left it.
  if (!record.interrupted) setPercent(100);
  setEtaSeconds(std::nullopt);
  setCells(ReadCells(record.map));
  setPhase(SessionPhase::finished());
  setDuration(DurationAt(at));
}

}  // namespace platterly::app
