#include "base/input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <istream>
#include <string>
#include <thread>

namespace platterly::base {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) {
      r = fds[0];
      w = fds[1];
    }
  }
  ~Pipe() {
    close(r);
    if (w >= 0) close(w);
  }
  void Type(std::string_view s) const { (void)!write(w, s.data(), s.size()); }
};

TEST(CancelableInput, LinesUntilTheEndOrTheCancellation) {
  Pipe p;
  std::stop_source stop;
  CancelableInput buf(p.r, Context(stop.get_token()));
  std::istream in(&buf);

  // Two answers typed at once: the second waits in the buffer.
  p.Type("yes\nno\n");
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "yes");
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "no");

  // Nothing typed: the read waits until the cancellation, which ends it as
  // the end of input.
  auto got = std::async(std::launch::async, [&] { return static_cast<bool>(std::getline(in, line)); });
  EXPECT_EQ(got.wait_for(200ms), std::future_status::timeout);
  stop.request_stop();
  ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(got.get());
  EXPECT_TRUE(buf.Canceled());
  // Typed after the cancellation: not read any more.
  in.clear();
  p.Type("late\n");
  EXPECT_FALSE(std::getline(in, line));
}

TEST(CancelableInput, AlreadyCancelledOrClosed) {
  Pipe p;
  std::stop_source stop;
  stop.request_stop();
  CancelableInput cancelled(p.r, Context(stop.get_token()));
  std::istream in(&cancelled);
  std::string line;
  EXPECT_FALSE(std::getline(in, line));

  // The writer gone: the end of input, not a cancellation.
  Pipe q;
  q.Type("last");
  close(q.w);
  q.w = -1;
  CancelableInput closed(q.r, Context());
  std::istream in2(&closed);
  ASSERT_TRUE(std::getline(in2, line));
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(std::getline(in2, line));
  EXPECT_FALSE(closed.Canceled());
}

}  // namespace
}  // namespace platterly::base
