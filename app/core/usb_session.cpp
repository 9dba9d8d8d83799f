/*
 * Turns the engine's events for one USB read into a list of steps, a report and a progress
 * fraction. A step event marks the earlier steps done and appends an active one; a result event
 * with a report closes the list and finishes the session. start() empties both before a new run,
 * so handle() builds on a clean list.
 */
#include "core/usb_session.h"

#include <algorithm>

namespace platterly::app {

namespace {

// How many stages a USB read usually has: eject, detach, identify, SMART,
// statistics, hand back.
constexpr double kUsualSteps = 6;

struct DetailRow {
  const char16_t* prefix;
  const char16_t* detail;
};

// The first row whose prefix begins the title gives the detail.
constexpr DetailRow kDetails[] = {
    {u"Ejecting", u"The volumes are unmounted safely"},
    {u"Detaching", u"Platterly talks to the USB adapter directly"},
    {u"Reading identify", u"Model, serial number, firmware and capacity"},
    {u"Reading SMART", u"Attributes, thresholds, self-test and error log"},
    {u"Reading device statistics", u"The drive\u2019s own power-on hours for the cross-check"},
    {u"Handing", u"The volumes mount again"},
};

}  // namespace

void USBReadSession::setSteps(const std::vector<Step>& v) {
  if (AssignChanged(steps_, v)) Q_EMIT stepsChanged();
}
void USBReadSession::setReport(const std::optional<Report>& v) {
  if (AssignChanged(report_, v)) Q_EMIT reportChanged();
}

void USBReadSession::start(Time at) {
  setSteps({});
  setReport(std::nullopt);
  BeginRun(at);
}

// Drops the trailing ellipsis and outer blanks, then looks for a known prefix: "Reading SMART …"
// becomes "Reading SMART" with the detail about attributes and thresholds. A title that matches no
// row is still shown, with an empty detail.
std::pair<QString, QString> USBReadSession::stepDetail(const QString& message) {
  QString title = message;
  title.remove(QStringLiteral(" \u2026"));
  qsizetype begin = 0;
  qsizetype end = title.size();
  auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
  while (begin < end && blank(title[begin])) ++begin;
  while (end > begin && blank(title[end - 1])) --end;
  title = title.mid(begin, end - begin);
  for (const DetailRow& row : kDetails) {
    if (title.startsWith(QStringView(row.prefix))) {
      return {title, QString::fromUtf16(row.detail)};
    }
  }
  return {title, QString()};
}

void USBReadSession::handle(const EngineEvent& event, Time at) {
  switch (event.type) {
    case EngineEvent::Kind::step: {
      if (!event.message) break;
      // Edits a copy, so setSteps can compare it with the old list and signal once for the whole
      // change.
      std::vector<Step> steps = steps_;
      for (Step& s : steps) s.state = Step::State::done;
      auto [title, detail] = stepDetail(*event.message);
      // The id is the position in the list, taken before the append: the first step gets 0, the
      // third 2.
      steps.push_back(Step{.id = static_cast<std::int64_t>(steps.size()),
                           .title = std::move(title),
                           .detail = std::move(detail),
                           .state = Step::State::active});
      setSteps(steps);
      break;
    }
    case EngineEvent::Kind::result: {
      // Without its report (an engine of another version) the read is not
      // done: the session stays running and the sheet fails it at the end.
      if (!event.report || !TakesResult()) break;
      std::vector<Step> steps = steps_;
      for (Step& s : steps) s.state = Step::State::done;
      setSteps(steps);
      // Stored before the phase turns finished, so code that reacts to the phase finds the report
      // in place.
      setReport(event.report);
      setPhase(SessionPhase::finished());
      setDuration(DurationAt(at));
      break;
    }
    case EngineEvent::Kind::error:
      // The duration stays unset.
      ApplyErrorEvent(event);
      break;
    case EngineEvent::Kind::progress:
    case EngineEvent::Kind::unknown:
      break;
  }
}

// Counts done steps only, not the active one: while the fourth step runs, three of six give 0.5. A
// read with more stages than usual is capped at 1, and a finished one gives 1 even if it had
// fewer.
double USBReadSession::progress() const {
  if (phase().kind() == SessionPhase::Case::finished) return 1;
  const auto done = std::count_if(steps_.begin(), steps_.end(),
                                  [](const Step& s) { return s.state == Step::State::done; });
  return std::min(static_cast<double>(done) / kUsualSteps, 1.0);
}

}  // namespace platterly::app
