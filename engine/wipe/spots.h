// Where the verify pass of a wipe reads back: the random generator that picks
// sample spots from a seed, and the spot list itself. The same seed and size
// always give the same spots, so a certificate's seed names what was read.
#pragma once

#include <cstdint>
#include <vector>

namespace platterly::wipe {

// Bytes read back at one sample spot, and the spacing of the random offsets.
inline constexpr std::int64_t kSampleSpot = 65536;
inline constexpr std::int64_t kSampleAlign = 4096;
// The first and last MiB are always read back.
inline constexpr std::int64_t kEdge = 1 << 20;

// PCG-DXSM with a 128-bit state (the generator of Go's math/rand/v2 PCG):
// the state starts as (high seed, low seed XOR 0x5DEECE66D) and steps by a
// 128-bit LCG; each output is mixed from the new state.
class PCG {
 public:
  explicit PCG(std::uint64_t seed);
  std::uint64_t Next();
  // A uniform integer in [0, n) by Lemire's multiply-and-reject (n > 0).
  std::uint64_t Below(std::uint64_t n);

 private:
  unsigned __int128 state_;
};

// The sample spots of a disk of size bytes, ascending and without duplicate
// offsets: every 64 KiB of the first MiB, every 64 KiB of the last MiB
// (from the larger of size − 1 MiB and 1 MiB, rounded down to 64 KiB), and,
// when size is above 64 KiB, samples random 4096-aligned offsets at most
// size − 64 KiB. Spots may overlap; the caller cuts a spot at the end of the
// disk.
std::vector<std::int64_t> SampleSpots(std::int64_t size, std::int64_t samples, std::uint64_t seed);

}  // namespace platterly::wipe
