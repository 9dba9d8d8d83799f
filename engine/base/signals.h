// Signal capture: SIGINT and SIGTERM become one cancellation. The first of
// them requests stop on the stop source behind Ctx(); later ones are
// absorbed until Stop(). Create it on the main thread before any other
// thread starts, so that every thread inherits the blocked signals and only
// the capture thread ever sees them.
#pragma once

#include <atomic>
#include <csignal>
#include <stop_token>
#include <thread>

#include "base/context.h"

namespace platterly::base {

class SignalCancel {
 public:
  // Blocks SIGINT and SIGTERM in the calling thread and starts the thread
  // that waits for them.
  SignalCancel();
  // Stop().
  ~SignalCancel();
  SignalCancel(const SignalCancel&) = delete;
  SignalCancel& operator=(const SignalCancel&) = delete;

  // A context that ends with the first signal.
  Context Ctx() const { return Context(source_.get_token()); }
  // The number of the first signal received, 0 while none was.
  int Received() const { return received_.load(); }

  // Ends the capture thread, discards signals still pending and restores the
  // calling thread's signal mask as it was before (default handling returns).
  // Call it from the thread that created the object. Idempotent.
  void Stop();

 private:
  void Loop();

  std::stop_source source_;
  std::atomic<int> received_{0};
  sigset_t old_mask_;
  int signal_fd_ = -1;
  int wake_fd_ = -1;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace platterly::base
