// The live state of a used-drive check (`inspect --json <disk>`): surface
// samples, SMART, the short self-test and the cloud history, in that order.
// The engine announces each stage with a step event whose phase is the
// stage's name; a stage it does not run gets no step and is passed over.
// The surface stage is a quick read test: its progress events go to the
// ReadTestSession that this session owns. The session contract: session.h.
#pragma once

#include <QString>

#include <array>
#include <optional>

#include "core/readtest_session.h"
#include "core/records.h"
#include "core/session.h"

namespace platterly::app {

class InspectSession : public TimedSession {
  Q_OBJECT

 public:
  // The stages in their order; the order matters for progress and states.
  enum class Stage { surface, smart, selftest, history };
  static constexpr std::array<Stage, 4> kAllStages = {Stage::surface, Stage::smart,
                                                      Stage::selftest, Stage::history};
  // "surface", "smart", "selftest", "history": the engine's phase names.
  static QString rawValue(Stage stage);
  // The stage with exactly this raw value; none for any other text.
  static std::optional<Stage> ParseStage(const QString& text);
  // "Surface", "SMART", "Self-test", "History".
  static QString title(Stage stage);
  // The stage's share of the progress bar: 0.55, 0.05, 0.35, 0.05.
  static double weight(Stage stage);

  // The state of one stage as the views show it.
  enum class StageState { pending, active, done };

 private:
  Q_PROPERTY(std::optional<platterly::app::InspectSession::Stage> stage READ stage NOTIFY stageChanged)
  Q_PROPERTY(std::optional<QString> step READ step NOTIFY stepChanged)
  Q_PROPERTY(double selfTestPercent READ selfTestPercent NOTIFY selfTestPercentChanged)
  Q_PROPERTY(std::optional<platterly::app::Inspection> result READ result NOTIFY resultChanged)

 public:
  explicit InspectSession(QObject* parent = nullptr) : TimedSession(parent) {}

  // The stage the check is in; none before the first step or progress event.
  const std::optional<Stage>& stage() const { return stage_; }
  // The message of the last step event.
  const std::optional<QString>& step() const { return step_; }
  // The last percent the self-test reported, 0 to 100.
  double selfTestPercent() const { return selfTestPercent_; }
  // The check's final record. Its observers are told of every assignment.
  const std::optional<Inspection>& result() const { return result_; }
  // The read test of the surface stage: made with this session, never
  // replaced.
  ReadTestSession& surface() { return surface_; }
  const ReadTestSession& surface() const { return surface_; }

  // Every field back to its initial value, running since at, and the
  // surface session started as a quick read test at the same time.
  void start(Time at);
  // Applies one engine event handled at the given time: a step event moves
  // the stage to the one its phase names (even backwards; another phase
  // keeps it) and replaces the step text; a "selftest" progress event moves
  // to the self-test and keeps its percent; any other progress event moves
  // to the surface stage and goes to surface() unchanged; a result with an
  // inspection record finishes; an error event follows the contract.
  void handle(const EngineEvent& event, Time at);

  // The share of the whole check that is done, 0 to 1: the weights of the
  // stages before the current one plus the current stage's weight times its
  // own progress (the surface session's, the self-test's percent, 0 for
  // SMART and history); 1 once finished.
  double progress() const;
  // Done for every stage once finished; else pending before the first
  // stage, and by order relative to the current stage (which is active while
  // running, pending otherwise).
  StageState state(Stage stage) const;

 Q_SIGNALS:
  void stageChanged();
  void stepChanged();
  void selfTestPercentChanged();
  void resultChanged();

 private:
  void setStage(const std::optional<Stage>& v);
  void setStep(const std::optional<QString>& v);
  void setSelfTestPercent(double v);
  // Always notifies.
  void setResult(const std::optional<Inspection>& v);

  std::optional<Stage> stage_;
  std::optional<QString> step_;
  double selfTestPercent_ = 0;
  std::optional<Inspection> result_;
  ReadTestSession surface_;
};

}  // namespace platterly::app
