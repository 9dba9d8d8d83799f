// A thread of its own that does one piece of work at a time beside the
// caller's thread, so that a long disk job keeps the device busy: the job's
// thread makes the next transfer while the worker stamps, compares or
// hashes the chunk beside it. The job's transfers thus stay on its own thread,
// where they start as soon as the one before has ended.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platterly::base {

class Worker {
 public:
  Worker();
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
  bool done_ = false;           // set by the worker when the task has returned
  bool busy_ = false;           // the caller's view: started, not waited for
  std::jthread thread_;         // last: it starts once everything above exists
};

}  // namespace platterly::base
