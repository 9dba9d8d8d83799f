#include "base/worker.h"

#include <cstdlib>
#include <utility>

namespace platterly::base {

Worker::Worker() : thread_([this](std::stop_token stop) { Serve(std::move(stop)); }) {}

Worker::~Worker() {
  Wait();
  {
    std::lock_guard lock(mu_);
    thread_.request_stop();
  }
  cv_.notify_all();
}

void Worker::Start(std::function<void()> task) {
  // Two pieces of work at once would share what each was handed: a
  // programming error, never a state that what a device does can cause.
  if (busy_) std::abort();
  {
    std::lock_guard lock(mu_);
    task_ = std::move(task);
    queued_ = true;
    done_ = false;
  }
  busy_ = true;
  cv_.notify_all();
}

void Worker::Wait() {
  if (!busy_) return;
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return done_; });
  done_ = false;
  busy_ = false;
}

void Worker::Serve(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return queued_ || stop.stop_requested(); });
    if (!queued_) return;
    queued_ = false;
    std::function<void()> task = std::move(task_);
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    done_ = true;
    cv_.notify_all();
  }
}

}  // namespace platterly::base
