// One transfer of a raw device in flight on a helper thread, so that a long
// disk job keeps the device busy with the next chunk while its own thread
// stamps, compares, hashes or stores the chunk before it.
//
// The device still sees one call at a time, in the order the job starts
// them: only the thread that makes the call differs. Callers hand over a
// buffer that stays untouched until Wait or Drop has returned, and must not
// call the device themselves while a transfer is in flight.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

#include "system/system.h"

namespace platterly::system {

class Inflight {
 public:
  Inflight();
  // Waits for a transfer still in flight before the thread ends.
  ~Inflight();
  Inflight(const Inflight&) = delete;
  Inflight& operator=(const Inflight&) = delete;

  // Starts dev.ReadAt(buf, offset) or dev.WriteAt(buf, offset). Nothing may
  // be in flight.
  void Read(RawDevice& dev, std::span<std::uint8_t> buf, std::int64_t offset);
  void Write(RawWritable& dev, std::span<const std::uint8_t> buf, std::int64_t offset);

  // A transfer was started and has not been waited for.
  bool Busy() const { return busy_; }
  // Where the transfer in flight is (valid while Busy).
  std::int64_t Offset() const { return offset_; }
  std::int64_t Length() const { return length_; }

  // Blocks until the transfer in flight has ended and returns its outcome.
  // Only while Busy.
  IOResult Wait();
  // Waits for the transfer in flight, if any, and forgets its outcome.
  void Drop();

 private:
  void Serve(std::stop_token stop);

  std::mutex mu_;
  std::condition_variable cv_;
  struct Request {
    RawDevice* reader = nullptr;  // a read, or
    RawWritable* writer = nullptr;  // a write
    std::span<std::uint8_t> read_buf;
    std::span<const std::uint8_t> write_buf;
    std::int64_t offset = 0;
  };
  void Start(const Request& req, std::int64_t length);

  // Handed over under mu_.
  Request req_;
  bool queued_ = false;  // set by the caller, cleared by the helper when it takes it
  bool done_ = false;    // set by the helper together with result_
  IOResult result_;
  // Seen by the caller's thread only.
  bool busy_ = false;
  std::int64_t offset_ = 0;
  std::int64_t length_ = 0;
  std::jthread thread_;  // last: it starts once everything above exists
};

}  // namespace platterly::system
