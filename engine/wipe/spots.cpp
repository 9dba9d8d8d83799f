/*
 * Chooses the offsets to sample: the spots along both ends of the disk plus random aligned ones,
 * returned ascending without repeats. The random ones come from a generator fixed by the seed, so
 * equal arguments give equal spots.
 */
#include "wipe/spots.h"

#include <algorithm>

namespace platterly::wipe {

namespace {

using u128 = unsigned __int128;

constexpr u128 Make(std::uint64_t hi, std::uint64_t lo) { return (u128{hi} << 64) | lo; }

constexpr u128 kMul = Make(0x2360ED051FC65DA4, 0x4385DF649FCCF645);
constexpr u128 kInc = Make(0x5851F42D4C957F2D, 0x14057B7EF767814F);

}  // namespace

PCG::PCG(std::uint64_t seed) : state_(Make(seed, seed ^ 0x5DEECE66D)) {}

std::uint64_t PCG::Next() {
  state_ = state_ * kMul + kInc;  // modulo 2^128 by unsigned wrap-around
  std::uint64_t h = static_cast<std::uint64_t>(state_ >> 64);
  const std::uint64_t lo = static_cast<std::uint64_t>(state_);
  h ^= h >> 32;
  h *= 0xDA942042E4DD58B5;
  h ^= h >> 48;
  h *= lo | 1;
  return h;
}

std::uint64_t PCG::Below(std::uint64_t n) {
  // A power of two needs just a mask, with no bias to remove.
  if ((n & (n - 1)) == 0) return Next() & (n - 1);
  u128 product = u128{Next()} * n;
  // (2^64 − n) mod n, computed in 64 bits as (−n) mod n.
  const std::uint64_t threshold = (0 - n) % n;
  while (static_cast<std::uint64_t>(product) < threshold) product = u128{Next()} * n;
  return static_cast<std::uint64_t>(product >> 64);
}

std::vector<std::int64_t> SampleSpots(std::int64_t size, std::int64_t samples, std::uint64_t seed) {
  std::vector<std::int64_t> spots;
  if (size < 1) return spots;
  for (std::int64_t o = 0; o < std::min(size, kEdge); o += kSampleSpot) spots.push_back(o);
  // The maximum keeps the start from going negative on a small disk.
  const std::int64_t last = std::max(size - kEdge, kEdge) / kSampleSpot * kSampleSpot;
  for (std::int64_t o = last; o < size; o += kSampleSpot) spots.push_back(o);
  if (size > kSampleSpot && samples > 0) {
    // Counts the aligned starts, 0 included, at which a whole spot still fits.
    const auto n = static_cast<std::uint64_t>((size - kSampleSpot) / kSampleAlign) + 1;
    PCG rng(seed);
    spots.reserve(spots.size() + static_cast<std::size_t>(samples));
    for (std::int64_t i = 0; i < samples; ++i)
      spots.push_back(static_cast<std::int64_t>(rng.Below(n)) * kSampleAlign);
  }
  std::sort(spots.begin(), spots.end());
  // unique drops only neighbouring repeats, hence the sort first.
  spots.erase(std::unique(spots.begin(), spots.end()), spots.end());
  return spots;
}

}  // namespace platterly::wipe
