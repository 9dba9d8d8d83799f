/*
 * A reader thread fills the slots of a ring, and one writer thread stores them into dest_ in push
 * order. The reader calls Next, fills the slot, then calls Push; Serve works through the chunks up
 * to published_ and advances ended_, which frees their slots. Progress passes through atomics,
 * while mu_ and the two condition variables serve sleeping and waking. Next, Push and Drain belong
 * to one thread, since pushed_ is a plain integer.
 */
#include "rescue/stores.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace platterly::rescue {

namespace {

// O_DIRECT reads want page-aligned memory (anything else goes through a
// bounce copy on Linux).
constexpr std::int64_t kAlign = 4096;

}  // namespace

void Stores::FreeDeleter::operator()(std::uint8_t* p) const { std::free(p); }

// Rounding up keeps every slot page-aligned and the total a multiple of kAlign, as aligned_alloc
// expects: 5000 bytes become 8192. The minimum of two slots keeps batch_ at 1 or more.
Stores::Stores(system::RawWritable& dest, std::int64_t slot_bytes, int slots)
    : dest_(dest),
      slot_bytes_((slot_bytes + kAlign - 1) / kAlign * kAlign),
      slots_(std::max(slots, 2)),
      memory_(static_cast<std::uint8_t*>(std::aligned_alloc(
          kAlign, static_cast<std::size_t>(slot_bytes_) * static_cast<std::size_t>(slots_)))),
      chunks_(static_cast<std::size_t>(slots_)),
      batch_(slots_ / 2),
      thread_([this](std::stop_token stop) { Serve(std::move(stop)); }) {}

Stores::~Stores() {
  (void)Drain();
  {
    std::lock_guard lock(mu_);
    // Requesting the stop under mu_ keeps it from falling between the writer's check and its
    // sleep, where the notify would be lost. thread_ is then the first member destroyed, and joins
    // while the others still exist.
    thread_.request_stop();
  }
  writer_cv_.notify_all();
}

std::span<std::uint8_t> Stores::Next() {
  if (pushed_ - ended_.load() >= slots_) {
    std::unique_lock lock(mu_);
    // With 8 slots full and none ended, this asks for 4 ended stores, so the reader sleeps once
    // per half ring.
    reader_wants_.store(pushed_ - slots_ + batch_);
    if (writer_asleep_) writer_cv_.notify_one();
    reader_cv_.wait(lock, [&] { return ended_.load() >= reader_wants_.load(); });
    reader_wants_.store(-1);
  }
  const auto slot = static_cast<std::size_t>(pushed_ % slots_);
  return {memory_.get() + slot * static_cast<std::size_t>(slot_bytes_), static_cast<std::size_t>(slot_bytes_)};
}

void Stores::Push(std::int64_t p, std::int64_t n) {
  chunks_[static_cast<std::size_t>(pushed_ % slots_)] = Chunk{p, n};
  ++pushed_;
  published_.store(pushed_);
  if (pushed_ - ended_.load() >= batch_) {
    std::lock_guard lock(mu_);
    if (writer_asleep_) writer_cv_.notify_one();
  }
}

std::optional<Stores::Failure> Stores::Drain() {
  const std::int64_t target = pushed_;
  if (ended_.load() < target) {
    std::unique_lock lock(mu_);
    reader_wants_.store(target);
    if (writer_asleep_) writer_cv_.notify_one();
    reader_cv_.wait(lock, [&] { return ended_.load() >= target; });
    reader_wants_.store(-1);
  }
  if (failed_.load(std::memory_order_acquire)) return failure_;
  return std::nullopt;
}

void Stores::Serve(std::stop_token stop) {
  std::int64_t next = 0;  // the store to make next
  for (;;) {
    std::int64_t upto = published_.load();
    if (upto == next) {
      std::unique_lock lock(mu_);
      writer_asleep_ = true;
      // Up: a batch waits, the reader waits for a store, or the end.
      writer_cv_.wait(lock, [&] {
        upto = published_.load();
        return upto - next >= batch_ || (upto > next && reader_wants_.load() > next) || stop.stop_requested();
      });
      writer_asleep_ = false;
      if (upto == next) return;  // stopped with nothing left
    }
    for (; next < upto; ++next) {
      const Chunk c = chunks_[static_cast<std::size_t>(next % slots_)];
      if (!failed_.load(std::memory_order_relaxed)) {
        const auto slot = static_cast<std::size_t>(next % slots_);
        std::span<const std::uint8_t> data(memory_.get() + slot * static_cast<std::size_t>(slot_bytes_),
                                           static_cast<std::size_t>(c.len));
        system::IOResult w = dest_.WriteAt(data, c.pos);
        if (w.err || w.n != c.len) {
          failure_ = Failure{next, w.err ? *w.err : base::Error("short write")};
          failed_.store(true, std::memory_order_release);
        }
      }
      // Dropped chunks count too, or a waiting reader would sleep forever. The writer stores
      // ended_ before it loads reader_wants_, and the reader does the reverse, so at least one
      // side notices the other.
      ended_.store(next + 1);
      const std::int64_t wants = reader_wants_.load();
      if (wants >= 0 && next + 1 >= wants) {
        std::lock_guard lock(mu_);
        reader_cv_.notify_one();
      }
    }
  }
}

}  // namespace platterly::rescue
