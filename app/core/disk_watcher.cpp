#include "core/disk_watcher.h"

#include <QPointer>

#include <algorithm>

namespace platterly::app {

namespace {

std::unique_ptr<UeventMonitor> OpenDefault() {
  return UeventMonitor::open(UeventMonitor::defaultSource());
}

}  // namespace

DiskWatcher::DiskWatcher(std::chrono::nanoseconds delay_value,
                         std::chrono::nanoseconds min_interval, std::function<void()> onChange,
                         Scheduler& scheduler, Opener opener, QObject* parent)
    : QObject(parent),
      delay(delay_value),
      minInterval(min_interval),
      onChange_(std::move(onChange)),
      scheduler_(scheduler),
      opener_(opener ? std::move(opener) : Opener(OpenDefault)) {}

void DiskWatcher::start() {
  if (monitor_) return;
  monitor_ = opener_();
  if (!monitor_) return;
  connect(monitor_.get(), &UeventMonitor::received, this, &DiskWatcher::OnUevent);
  // Events the kernel had to drop may have been disks: one refresh finds out.
  connect(monitor_.get(), &UeventMonitor::lost, this, &DiskWatcher::schedule);
}

void DiskWatcher::OnUevent(const Uevent& event) {
  auto disk = WholeDiskEventOf(event);
  if (!disk) return;
  if (disk->kind != WholeDiskEvent::Kind::appeared && onDiskGone) onDiskGone(disk->id);
  schedule();
}

void DiskWatcher::schedule() {
  pending_.reset();
  std::chrono::nanoseconds wait = delay;
  if (lastCall_) {
    wait = std::max(delay, minInterval - (scheduler_.sinceBoot() - *lastCall_));
  }
  pending_ = scheduler_.after(wait, [self = QPointer<DiskWatcher>(this)] {
    if (!self) return;
    self->lastCall_ = self->scheduler_.sinceBoot();
    // The wait is over; dropping it here is safe (the scheduler allows an
    // action to drop its own wait), and the call may schedule anew.
    auto done = std::move(self->pending_);
    if (self->onChange_) self->onChange_();
  });
}

}  // namespace platterly::app
