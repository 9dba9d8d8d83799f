/*
 * Runs device transfers one at a time on a helper thread. Start places a request under the mutex,
 * Serve takes it, makes the call unlocked and stores the result, and Wait collects it. One
 * condition variable carries both directions, and each Start must be matched by Wait or Drop
 * before the next.
 */
#include "system/inflight.h"

#include <cstdlib>
#include <utility>

namespace platterly::system {

Inflight::Inflight() : thread_([this](std::stop_token stop) { Serve(std::move(stop)); }) {}

Inflight::~Inflight() {
  Drop();
  {
    // Stopping under the mutex keeps the request from falling between the helper's test of its
    // condition and its going to sleep, where the notification would be lost and the join would
    // hang.
    std::lock_guard lock(mu_);
    thread_.request_stop();
  }
  cv_.notify_all();
}

void Inflight::Read(RawDevice& dev, std::span<std::uint8_t> buf, std::int64_t offset) {
  Request req;
  req.reader = &dev;
  req.read_buf = buf;
  req.offset = offset;
  Start(req, static_cast<std::int64_t>(buf.size()));
}

void Inflight::Write(RawWritable& dev, std::span<const std::uint8_t> buf, std::int64_t offset) {
  Request req;
  req.writer = &dev;
  req.write_buf = buf;
  req.offset = offset;
  Start(req, static_cast<std::int64_t>(buf.size()));
}

void Inflight::Start(const Request& req, std::int64_t length) {
  // A second transfer would race the first on the device: a programming
  // error, never a state a job can get into by what the device does.
  if (busy_) std::abort();
  {
    std::lock_guard lock(mu_);
    req_ = req;
    queued_ = true;
    done_ = false;
  }
  cv_.notify_all();
  busy_ = true;
  offset_ = req.offset;
  length_ = length;
}

IOResult Inflight::Wait() {
  if (!busy_) std::abort();
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return done_; });
  busy_ = false;
  done_ = false;
  return std::exchange(result_, IOResult{});
}

void Inflight::Drop() {
  if (busy_) (void)Wait();
}

void Inflight::Serve(std::stop_token stop) {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return queued_ || stop.stop_requested(); });
    // A queued request is served even after a stop was requested; the thread ends only when none
    // is left.
    if (!queued_) return;
    queued_ = false;
    const Request req = req_;
    // The request was copied, so the slow call needs no lock.
    lock.unlock();
    IOResult r = req.reader != nullptr ? req.reader->ReadAt(req.read_buf, req.offset)
                                       : req.writer->WriteAt(req.write_buf, req.offset);
    lock.lock();
    result_ = std::move(r);
    done_ = true;
    cv_.notify_all();
  }
}

}  // namespace platterly::system
