#include "base/signals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

namespace platterly::base {
namespace {

using namespace std::chrono_literals;

bool WaitDone(const Context& ctx) {
  auto until = std::chrono::steady_clock::now() + 5s;
  while (!ctx.Done() && std::chrono::steady_clock::now() < until) (void)Context().Sleep(1ms);
  return ctx.Done();
}

bool Blocked(int sig) {
  sigset_t cur;
  pthread_sigmask(SIG_SETMASK, nullptr, &cur);
  return sigismember(&cur, sig) == 1;
}

TEST(SignalCancelTest, FirstSignalCancelsLaterOnesAreAbsorbed) {
  ASSERT_FALSE(Blocked(SIGINT));
  SignalCancel capture;
  EXPECT_TRUE(Blocked(SIGINT));
  EXPECT_TRUE(Blocked(SIGTERM));
  Context ctx = capture.Ctx();
  EXPECT_FALSE(ctx.Done());
  EXPECT_EQ(capture.Received(), 0);

  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);  // as Ctrl-C sends it: to the process
  ASSERT_TRUE(WaitDone(ctx));
  EXPECT_TRUE(Is(ctx.Err(), ErrCanceled));
  EXPECT_EQ(capture.Received(), SIGINT);

  // A second and third signal must not end this process.
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  (void)Context().Sleep(50ms);
  EXPECT_EQ(capture.Received(), SIGINT);

  capture.Stop();
  EXPECT_FALSE(Blocked(SIGINT));
  EXPECT_FALSE(Blocked(SIGTERM));
  capture.Stop();  // idempotent
}

TEST(SignalCancelTest, SigtermCancelsToo) {
  SignalCancel capture;
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_TRUE(WaitDone(capture.Ctx()));
  EXPECT_EQ(capture.Received(), SIGTERM);
}

TEST(SignalCancelTest, StopDiscardsPendingSignalsAndRestoresMask) {
  {
    SignalCancel capture;
    // Directed at this thread, so only Stop's drain can take it; without the
    // drain, unblocking would end the test program.
    ASSERT_EQ(::raise(SIGINT), 0);
    capture.Stop();
    EXPECT_FALSE(Blocked(SIGINT));
  }
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGINT));
}

TEST(SignalCancelTest, NoSignalNoCancel) {
  SignalCancel capture;
  Context ctx = capture.Ctx();
  capture.Stop();
  EXPECT_FALSE(ctx.Done());
  EXPECT_EQ(capture.Received(), 0);
}

}  // namespace
}  // namespace platterly::base
