// The image's writer: a thread that stores the chunks a rescue has read into
// the image, in the order they were read, while the rescue reads on. The
// chunks wait in a ring of slots, so that neither side waits for the other
// after every chunk: the reads need not wait for a store to end, and the
// stores go on one after the other while a read runs, whichever of the two
// is the faster.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "base/error.h"
#include "system/system.h"

namespace platterly::rescue {

class Stores {
 public:
  // Slots of slot_bytes each (page-aligned memory, as O_DIRECT reads need)
  // for the image dest; at least two slots. ok() tells whether the memory
  // could be had.
  Stores(system::RawWritable& dest, std::int64_t slot_bytes, int slots);
  // Waits for the stores still running, then stops the thread.
  ~Stores();
  Stores(const Stores&) = delete;
  Stores& operator=(const Stores&) = delete;

  bool ok() const { return memory_ != nullptr; }

  // The slot the next chunk is read into; while every slot holds a chunk
  // not yet stored, waits until half of them are free again (or a store has
  // failed: the slot is then the same, and Failed says so).
  std::span<std::uint8_t> Next();
  // Stores the first n bytes of the slot Next gave at offset p of the image.
  // Stores are numbered from 0 in the order they are pushed.
  void Push(std::int64_t p, std::int64_t n);
  // Stores pushed so far.
  std::int64_t Pushed() const { return pushed_; }

  // A store failed; it and every store pushed after it are not in the image
  // (or not for certain). Looks without waiting.
  bool Failed() const { return failed_.load(std::memory_order_acquire); }

  // The first failed store and why.
  struct Failure {
    std::int64_t store = 0;
    base::Error err;
  };
  // Waits until every store pushed has ended, and tells the first that
  // failed, if any. After a failure the writer stores nothing more: the
  // stores pushed after it are dropped, and so is every later one.
  std::optional<Failure> Drain();

 private:
  void Serve(std::stop_token stop);

  system::RawWritable& dest_;
  const std::int64_t slot_bytes_;
  const int slots_;
  struct FreeDeleter {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t, FreeDeleter> memory_;

  // A chunk in a slot: stores are numbered, slot = number % slots_.
  struct Chunk {
    std::int64_t pos = 0, len = 0;
  };
  std::vector<Chunk> chunks_;  // by slot; written by the reader before it publishes pushed_

  std::int64_t pushed_ = 0;                 // the reader's count
  std::atomic<std::int64_t> published_{0};  // pushed_, for the writer
  std::atomic<std::int64_t> ended_{0};      // stores the writer has ended (stored or dropped)
  std::atomic<bool> failed_{false};
  std::optional<Failure> failure_;          // set by the writer before failed_

  // The writer sleeps while fewer than batch_ chunks wait and the reader
  // waits for nothing, so that a reader faster than the image wakes it once
  // for every batch_ chunks, not for every chunk.
  const std::int64_t batch_;
  std::mutex mu_;
  std::condition_variable writer_cv_;  // the writer waits for chunks
  std::condition_variable reader_cv_;  // the reader waits for free slots or the end of all stores
  bool writer_asleep_ = false;         // under mu_
  // Set under mu_: the reader sleeps until ended_ reaches it; -1 while it
  // does not wait.
  std::atomic<std::int64_t> reader_wants_{-1};

  std::jthread thread_;  // last: it starts once everything above exists
};

}  // namespace platterly::rescue
