// DiskMonitor: checks all disks again at a fixed interval while the app
// runs, so that the drive history grows and drive alerts reach the user even
// when nobody looks at the window. A check is an ordinary refresh of the disk
// store; the monitor only decides when one happens, and never while the
// activity center holds a running operation. This file also registers the
// app's default settings.
#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "core/activity.h"
#include "core/disk_store.h"
#include "core/session.h"
#include "core/timing.h"
#include "core/user_defaults.h"

namespace platterly::app {

// The intervals the settings window offers, in seconds: 15 minutes,
// 30 minutes, 1 hour, 4 hours.
inline constexpr std::array<double, 4> intervalChoices = {900, 1800, 3600, 14400};

// Registers the app's defaults: "menuBarMode" false, "monitoring" true,
// "monitorInterval" 1800.0 seconds, "notifications" true.
void registerDefaults(UserDefaults& defaults);

class DiskMonitor : public QObject {
  Q_OBJECT
  Q_PROPERTY(std::optional<platterly::app::Time> nextCheck READ nextCheck NOTIFY nextCheckChanged)

 public:
  // None of the arguments is owned; all outlive the monitor.
  DiskMonitor(DiskStore& store, ActivityCenter& activity, UserDefaults& defaults,
              Scheduler& scheduler, QObject* parent = nullptr);

  // When the next check is planned; none while no loop runs or before the
  // first plan.
  const std::optional<Time>& nextCheck() const { return nextCheck_; }
  // When the loop last came due (refreshing or skipping), or checkNow()
  // last ran.
  const std::optional<Time>& lastTurn() const { return lastTurn_; }

  // The value of "monitorInterval" when it is exactly one of
  // intervalChoices; any other value, a missing one included, gives 1800.
  double interval() const;

  // Stops the loop and starts it again by the settings: with "monitoring"
  // off no loop runs; otherwise the interval is read once for the new
  // loop's whole life, and its first pass runs on the next turn of the event
  // loop. Each pass plans the next check one interval after the later of the
  // store's lastRefresh and lastTurn (now when both are absent), waits for it
  // on the scheduler, and then skips (only setting lastTurn) while an
  // operation runs, or checks.
  void restart();
  // One check right now, also while an operation runs: sets lastTurn and
  // refreshes the store at the current date; done (optional) is called when
  // that refresh returns. A refresh already under way is the check: none
  // more is asked for (at launch the window's own refresh runs).
  void checkNow(std::function<void()> done = {});

 Q_SIGNALS:
  void nextCheckChanged();

 private:
  void Pass(std::uint64_t generation);
  void Turn(std::uint64_t generation);
  void setNextCheck(const std::optional<Time>& value);

  std::optional<Time> nextCheck_;
  std::optional<Time> lastTurn_;
  DiskStore& store_;
  ActivityCenter& activity_;
  UserDefaults& defaults_;
  Scheduler& scheduler_;
  std::unique_ptr<Wait> loop_;   // the pending step of the running loop
  std::uint64_t generations_ = 0;  // loops started so far
  std::uint64_t current_ = 0;      // the running loop's number; 0: none runs
  double loop_interval_ = 1800;
};

}  // namespace platterly::app
