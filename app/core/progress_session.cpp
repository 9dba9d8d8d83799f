/*
 * Turns engine progress events into observable session state. Each setter emits its signal only
 * when AssignChanged returns true, so changes have to go through the setters rather than the
 * members. The DiskMapSession methods run their ProgressSession counterparts first, so when
 * percentChanged or cellsChanged fires, the byte counts already belong to the same event.
 */
#include "core/progress_session.h"

namespace platterly::app {

// --- ProgressSession ------------------------------------------------------------------

void ProgressSession::setStep(const std::optional<QString>& v) {
  if (AssignChanged(step_, v)) Q_EMIT stepChanged();
}
void ProgressSession::setDone(std::int64_t v) {
  if (AssignChanged(done_, v)) Q_EMIT doneChanged();
}
void ProgressSession::setTotal(std::int64_t v) {
  if (AssignChanged(total_, v)) Q_EMIT totalChanged();
}
void ProgressSession::setBytesPerSecond(const std::optional<double>& v) {
  if (AssignChanged(bytesPerSecond_, v)) Q_EMIT bytesPerSecondChanged();
}
void ProgressSession::setEtaSeconds(const std::optional<double>& v) {
  if (AssignChanged(etaSeconds_, v)) Q_EMIT etaSecondsChanged();
}

void ProgressSession::ResetProgress() {
  setStep(std::nullopt);
  setBytesPerSecond(std::nullopt);
  setEtaSeconds(std::nullopt);
  setDone(0);
  setTotal(0);
}

void ProgressSession::ApplyProgress(const EngineEvent& event, SpeedRule speed) {
  if (event.done) setDone(*event.done);
  if (event.total) setTotal(*event.total);
  // An absent speed gets past this test only under clearWhenAbsent, where passing the empty
  // optional on stores none.
  if (event.bytesPerSecond || speed == SpeedRule::clearWhenAbsent) {
    setBytesPerSecond(event.bytesPerSecond);
  }
  // The engine sends no time left, or 0, while it cannot tell.
  if (event.etaSeconds && *event.etaSeconds > 0) {
    setEtaSeconds(event.etaSeconds);
  } else {
    setEtaSeconds(std::nullopt);
  }
}

// --- DiskMapSession -------------------------------------------------------------------

void DiskMapSession::setPercent(double v) {
  if (AssignChanged(percent_, v)) Q_EMIT percentChanged();
}
void DiskMapSession::setCells(const std::vector<Cell>& v) {
  if (AssignChanged(cells_, v)) Q_EMIT cellsChanged();
}

void DiskMapSession::ResetMap() {
  ResetProgress();
  setPercent(0);
  setCells({});
}

void DiskMapSession::ApplyMapProgress(const EngineEvent& event, SpeedRule speed) {
  ApplyProgress(event, speed);
  if (event.percent) setPercent(*event.percent);
  // A map replaces all the cells; an event without one leaves the last map standing.
  if (event.map) setCells(ReadCells(*event.map));
}

}  // namespace platterly::app
