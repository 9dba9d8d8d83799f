// A thread of its own that does one piece of work at a time beside the
// caller's thread, so that a long disk job keeps the device busy: the job's
// thread makes the next transfer while the worker stamps, hashes or stores
// the chunk beside it. The job's transfers thus stay on its own thread,
// where they start as soon as the one before has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platterly::base {

class Worker {
 public:
  // With spin above zero, the worker thread keeps looking for the next piece
  // of work for up to that long before it sleeps, as long as the last one
  // came that soon. A job whose pieces follow each other within
  // microseconds then hands them over without waking a thread: the wake-up
  // costs the caller a system call and lets the scheduler put the worker on
  // the caller's processor, where the two take turns instead of running
  // side by side. When the work comes seldom, it sleeps at once.
  explicit Worker(std::chrono::microseconds spin = {});
  // Waits for the work still running.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs task on the worker's thread. The work started before must have
  // been waited for; what task touches belongs to it until Wait returns.
  void Start(std::function<void()> task);
  // Work was started and has not been waited for.
  bool Busy() const { return busy_; }
  // Blocks until the work has ended; returns at once when none was started.
  void Wait();

 private:
  void Serve(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> task_;  // handed over under mu_
  bool queued_ = false;         // set by Start, cleared when the worker takes it
  std::atomic<bool> posted_{false};  // queued_, for the worker to look at without the lock
  const std::chrono::microseconds spin_;
  bool done_ = false;           // set by the worker when the task has returned
  bool busy_ = false;           // the caller's view: started, not waited for
  std::jthread thread_;         // last: it starts once everything above exists
};

}  // namespace platterly::base
