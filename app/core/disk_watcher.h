// DiskWatcher: notices when a whole disk is attached or removed and asks,
// after a short quiet time, for one refresh of the disk store. Bursts of
// events (several disks appearing or vanishing together) collapse into one
// call, and two calls are at least minInterval apart.
//
// On Linux the events are the kernel's device events (uevent.h): a whole
// disk added, removed, or its medium changed (a card put into a reader or
// taken out). Partitions, USB devices, SCSI hosts and every other device are
// not looked at; appearing and disappearing are treated alike. Waits run on
// the scheduler's clock, which keeps running while the computer sleeps.
// Unlike DiskArbitration, the kernel does not report the disks attached
// when listening begins: those are what the app's first refresh lists.
#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/timing.h"
#include "core/uevent.h"

namespace platterly::app {

class DiskWatcher : public QObject {
  Q_OBJECT

 public:
  // Opens the source of device events; null when it cannot.
  using Opener = std::function<std::unique_ptr<UeventMonitor>()>;

  // delay: the quiet time before the first call, and the shortest wait in
  // any case (the root model gives 1 s); minInterval: the least time between
  // two calls (10 s). onChange runs on the main thread. The scheduler is not
  // owned. opener: default opens the udev source where udevd runs, else the
  // kernel's.
  DiskWatcher(std::chrono::nanoseconds delay, std::chrono::nanoseconds minInterval,
              std::function<void()> onChange, Scheduler& scheduler, Opener opener = {},
              QObject* parent = nullptr);

  const std::chrono::nanoseconds delay;
  const std::chrono::nanoseconds minInterval;

  // Called at once, before the debounced onChange, with the identifier of a
  // whole disk that was removed or whose medium changed: the disk store
  // then no longer takes a report it holds for that name for the drive
  // attached now (DiskStore::diskRemoved). Optional.
  std::function<void(const QString& id)> onDiskGone;

  // Begins listening; further calls do nothing once listening. When the
  // source cannot be opened the watcher stays silent and a later start()
  // tries again. Nothing is called for the disks attached already.
  void start();
  bool listening() const { return monitor_ != nullptr; }

  // Called for every disk event: plans the call for delay from now, or for
  // minInterval after the last call when that is later, replacing any call
  // planned before.
  void schedule();

 private:
  void OnUevent(const Uevent& event);

  std::function<void()> onChange_;
  Scheduler& scheduler_;
  Opener opener_;
  std::unique_ptr<UeventMonitor> monitor_;
  std::unique_ptr<Wait> pending_;
  std::optional<std::chrono::nanoseconds> lastCall_;  // on the scheduler's boot clock
};

}  // namespace platterly::app
