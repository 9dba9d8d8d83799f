// The live state of a SMART read over USB (`usb --json <disk>`): the engine
// takes the disk from the system for a moment, talks to the adapter directly
// and hands it back. A list of steps, each with a title and a one-line
// explanation, the current one active, and at the end the disk's report.
// The session contract: session.h, with two differences: an `error` event
// leaves the duration unset, and there is no finish — when the stream ends
// while the session is still running, its owner sets the failed phase itself
// (with the stream error's text, or "The engine stopped unexpectedly.") and
// no duration.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/records.h"
#include "core/session.h"

namespace platterly::app {

class USBReadSession : public TimedSession {
  Q_OBJECT

 public:
  struct Step {
    enum class State { active, done };
    std::int64_t id = 0;  // its place in the list, counted from 0
    QString title;        // the engine's message, cleaned
    QString detail;       // a one-line explanation, possibly empty
    State state = State::active;
    bool operator==(const Step&) const = default;
  };

 private:
  Q_PROPERTY(std::vector<platterly::app::USBReadSession::Step> steps READ steps NOTIFY stepsChanged)
  Q_PROPERTY(std::optional<platterly::app::Report> report READ report NOTIFY reportChanged)

 public:
  explicit USBReadSession(QObject* parent = nullptr) : TimedSession(parent) {}

  // The stages seen so far, in order.
  const std::vector<Step>& steps() const { return steps_; }
  // The report read over USB.
  const std::optional<Report>& report() const { return report_; }

  // Every field back to its initial value, then running since at.
  void start(Time at);
  // Applies one engine event handled at the given time; progress and unknown
  // events are ignored.
  void handle(const EngineEvent& event, Time at);
  // This session has no end-of-stream rule of its own (see above).
  void finish(const std::optional<QString>& error, Time at) = delete;

  // 1 once finished, else the steps done out of six, at most 1.
  double progress() const;

  // The title of an engine step message (every " …" removed, spaces and
  // tabs trimmed) and its explanation, by how the title begins.
  static std::pair<QString, QString> stepDetail(const QString& message);

 Q_SIGNALS:
  void stepsChanged();
  void reportChanged();

 private:
  void setSteps(const std::vector<Step>& v);
  void setReport(const std::optional<Report>& v);

  std::vector<Step> steps_;
  std::optional<Report> report_;
};

}  // namespace platterly::app
