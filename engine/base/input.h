// Standard input that a cancellation ends: a stream buffer over a file
// descriptor whose reads wait for data or for the context, whichever comes
// first. A question on the terminal blocks in read(2), which the signal
// thread's cancellation cannot interrupt (SIGINT is blocked in every other
// thread); over this buffer a Ctrl-C ends the wait as the end of input, so a
// question is answered with its default and the command can finish.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <stop_token>
#include <streambuf>

#include "base/context.h"

namespace platterly::base {

class CancelableInput final : public std::streambuf {
 public:
  // fd stays open and owned by the caller. The context's cancellation (not
  // its deadline) ends the input.
  CancelableInput(int fd, const Context& ctx);
  ~CancelableInput() override;
  CancelableInput(const CancelableInput&) = delete;
  CancelableInput& operator=(const CancelableInput&) = delete;

  // True once a read ended because of the cancellation.
  bool Canceled() const { return canceled_; }

 protected:
  int_type underflow() override;

 private:
  int fd_;
  int wake_ = -1;  // an eventfd written by the stop callback
  bool canceled_ = false;
  std::array<char, 4096> buf_{};
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
};

}  // namespace platterly::base
