#include "base/worker.h"

#include <cstdlib>
#include <utility>

namespace platterly::base {

Worker::Worker(std::chrono::microseconds spin) : spin_(spin), thread_([this](std::stop_token stop) { Serve(std::move(stop)); }) {}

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
    posted_.store(true, std::memory_order_release);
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
  using Clock = std::chrono::steady_clock;
  // Whether the last piece of work came within spin_ of the one before.
  bool soon = true;
  std::unique_lock lock(mu_);
  for (;;) {
    if (spin_.count() > 0 && !queued_) {
      lock.unlock();
      const Clock::time_point idle = Clock::now();
      if (soon) {
        const Clock::time_point until = idle + spin_;
        while (!posted_.load(std::memory_order_acquire) && !stop.stop_requested() && Clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
        }
      }
      lock.lock();
      cv_.wait(lock, [&] { return queued_ || stop.stop_requested(); });
      soon = Clock::now() - idle <= spin_;
    } else {
      cv_.wait(lock, [&] { return queued_ || stop.stop_requested(); });
    }
    if (!queued_) return;
    queued_ = false;
    posted_.store(false, std::memory_order_relaxed);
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
