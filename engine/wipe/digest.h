// The SHA-256 that an erasure certificate carries: of every byte the verify
// pass read back, spot after spot, leaving out the spots that could not be
// read. On a disk that was erased well every spot reads back as zeros, and
// then the digest is that of so many zeros, which ZeroDigest works out ahead
// while the disk is still being written, so that the verify pass can read at
// the speed of the disk instead of the speed of the hash.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platterly::wipe {

class Sha256 {
 public:
  Sha256();
  // The same state, to go on from there apart.
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void Add(const std::uint8_t* p, std::size_t n);
  // n zero bytes.
  void AddZeros(std::int64_t n);
  // Lower-case hexadecimal; "" when the library failed.
  std::string Hex();

 private:
  struct EvpCtx;
  EvpCtx* ctx_;
  bool ok_ = false;
};

// The length of spot i.
using SpotLength = std::function<std::int64_t(std::int64_t i)>;

// The digest of a verify pass whose spots all read back whole and held only
// zeros, made ahead. Run hashes the spots' zeros in order on a worker thread
// and may be stopped; At then gives the state after the first k spots, from
// which the verify pass hashes what it really read once a spot held
// something else or could not be read. States are kept every few spots
// (about a thousand in all), so At repeats at most that much hashing.
class ZeroDigest {
 public:
  ZeroDigest(std::int64_t spots, SpotLength length);

  // Hashes the zeros of the spots from where it is up to spot upto (not
  // included), or until Stop.
  void Run(std::int64_t upto);
  // Asks Run to return before its next spot; any thread.
  void Stop() { stop_.store(true, std::memory_order_relaxed); }

  // While Run is not running: the state after the zeros of spots [0, k).
  Sha256 At(std::int64_t k);
  // Spots hashed so far (while Run is not running).
  std::int64_t Done() const { return done_; }
  // After every spot was hashed: the digest.
  std::string Hex() { return cur_.Hex(); }

 private:
  const std::int64_t spots_;
  const SpotLength length_;
  const std::int64_t every_;   // a state is kept before spots 0, every_, 2 × every_ …
  std::vector<Sha256> marks_;  // marks_[j]: after spots [0, j × every_)
  Sha256 cur_;                 // after spots [0, done_)
  std::int64_t done_ = 0;
  std::atomic<bool> stop_{false};
};

}  // namespace platterly::wipe
