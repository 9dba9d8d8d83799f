#include "core/erase_sessions.h"

namespace platterly::app {

// --- FormatSession ----------------------------------------------------------------

void FormatSession::setStep(const std::optional<QString>& value) {
  if (AssignChanged(step_, value)) Q_EMIT stepChanged();
}

void FormatSession::setResult(const std::optional<FormatResult>& value) {
  if (AssignChanged(result_, value)) Q_EMIT resultChanged();
}

void FormatSession::handle(const EngineEvent& event) {
  switch (event.type) {
    case EngineEvent::Kind::step:
      setStep(event.message);
      break;
    case EngineEvent::Kind::result:
      // A result without the format record leaves the session running; the
      // sheet's end-of-stream rule then fails it.
      if (event.format && TakesResult()) {
        setResult(event.format);
        setPhase(SessionPhase::finished());
      }
      break;
    case EngineEvent::Kind::error:
      ApplyErrorEvent(event);
      break;
    case EngineEvent::Kind::progress:
    case EngineEvent::Kind::unknown:
      break;
  }
}

// --- WipeSession --------------------------------------------------------------------

void WipeSession::setPass(const std::optional<Phase>& v) {
  if (AssignChanged(pass_, v)) Q_EMIT passChanged();
}
void WipeSession::setProblems(std::int64_t v) {
  if (AssignChanged(problems_, v)) Q_EMIT problemsChanged();
}
void WipeSession::setResult(const std::optional<WipeResult>& v) {
  if (AssignChanged(result_, v)) Q_EMIT resultChanged();
}

void WipeSession::start(Time at) {
  ResetMap();
  setPass(std::nullopt);
  setProblems(0);
  setResult(std::nullopt);
  BeginRun(at);
}

void WipeSession::handle(const EngineEvent& event, Time at) {
  switch (event.type) {
    case EngineEvent::Kind::step:
      setStep(event.message);
      break;
    case EngineEvent::Kind::progress:
      HandleProgress(event);
      break;
    case EngineEvent::Kind::result:
      if (event.wipe && TakesResult()) HandleResult(*event.wipe, at);
      break;
    case EngineEvent::Kind::error:
      HandleErrorEvent(event, at);
      break;
    case EngineEvent::Kind::unknown:
      break;
  }
}

void WipeSession::HandleProgress(const EngineEvent& event) {
  if (event.phase) {
    if (*event.phase == u"write") {
      setPass(Phase::write);
    } else if (*event.phase == u"verify") {
      setPass(Phase::verify);
    }
  }
  // The engine sends neither speed nor time left during the verify pass: the
  // last write speed stays on show, the time left goes.
  ApplyMapProgress(event, SpeedRule::keepWhenAbsent);
  // The engine leaves `unrepaired` out when it is zero, like every field.
  setProblems(event.unrepaired.value_or(0));
}

void WipeSession::HandleResult(const WipeResult& record, Time at) {
  setResult(record);
  // A stopped wipe keeps the percentage where the last progress left it.
  if (record.result != u"stopped") setPercent(100);
  setEtaSeconds(std::nullopt);
  setCells(ReadCells(record.map));
  setPhase(SessionPhase::finished());
  setDuration(DurationAt(at));
}

}  // namespace platterly::app
