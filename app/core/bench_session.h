// The live state of a speed benchmark (`bench --json <disk>`): the test being
// measured, the progress of the whole run, the latest speed of every test and
// the engine's final record. The test ids are "seq-read", "rand-read",
// "seq-write" and "rand-write". The session contract: session.h; a result
// event with a record finishes the session whatever its phase, also after a
// failure.
#pragma once

#include <QMap>
#include <QString>

#include <optional>

#include "core/records.h"
#include "core/session.h"

namespace platterly::app {

class BenchSession : public TimedSession {
  Q_OBJECT
  Q_PROPERTY(std::optional<QString> current READ current NOTIFY currentChanged)
  Q_PROPERTY(double percent READ percent NOTIFY percentChanged)
  Q_PROPERTY(QMap<QString, double> live READ live NOTIFY liveChanged)
  Q_PROPERTY(std::optional<platterly::app::BenchResult> result READ result NOTIFY resultChanged)

 public:
  // The display state of one test.
  enum TestState : int { waiting = 0, running = 1, done = 2, notRun = 3 };

  explicit BenchSession(QObject* parent = nullptr) : TimedSession(parent) {}

  // The id of the test the engine reported last in a progress event.
  const std::optional<QString>& current() const { return current_; }
  // Progress of the whole run, 0 to 100, as the engine last reported it.
  double percent() const { return percent_; }
  // The latest speed in bytes per second of each test id seen.
  const QMap<QString, double>& live() const { return live_; }
  const std::optional<BenchResult>& result() const { return result_; }

  // Every field back to its initial value, then running since at.
  void start(Time at);
  // Applies one engine event handled at the given time. A progress event
  // without a phase changes nothing; every progress event with one notifies
  // the observers of `live`.
  void handle(const EngineEvent& event, Time at);

  // 0 waiting, 1 running, 2 done, 3 not run. Once there is a result only
  // the result counts: 2 for its tests, 3 for the others.
  int state(const QString& test) const;
  // The speed to show for the test: the result's once there is one (none
  // for a test the result lacks), else the latest live speed.
  std::optional<double> measurement(const QString& test) const;

 Q_SIGNALS:
  void currentChanged();
  void percentChanged();
  void liveChanged();
  void resultChanged();

 private:
  void setCurrent(const std::optional<QString>& v);
  void setPercent(double v);
  void setLive(const QMap<QString, double>& v);
  void setResult(const std::optional<BenchResult>& v);

  const BenchResult::Test* ResultTest(const QString& test) const;

  std::optional<QString> current_;
  double percent_ = 0;
  QMap<QString, double> live_;
  std::optional<BenchResult> result_;
};

}  // namespace platterly::app
