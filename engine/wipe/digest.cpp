/*
 * Wraps OpenSSL's SHA-256 in a copyable state and uses the copies as restart points in a long run
 * of zeros. Run moves cur_ and done_ forward together and leaves marks behind; At copies the
 * nearest usable state and hashes the rest. They share these members without a lock, so Run must
 * have returned before At is called.
 */
#include "wipe/digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <iterator>

#include <fmt/format.h>

namespace platterly::wipe {

namespace {

// Zeros are hashed from this buffer, which stays in the processor's cache.
constexpr std::size_t kZeroBlock = 64 * 1024;
const std::array<std::uint8_t, kZeroBlock> kZeros{};

// States kept by ZeroDigest: about this many at most.
constexpr std::int64_t kMarks = 1024;

}  // namespace

struct Sha256::EvpCtx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~EvpCtx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(new EvpCtx) {
  ok_ = ctx_->md != nullptr && EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) == 1;
}

// A failed source gives a failed copy, so the error still reaches Hex.
Sha256::Sha256(const Sha256& other) : ctx_(new EvpCtx) {
  ok_ = other.ok_ && ctx_->md != nullptr && EVP_MD_CTX_copy_ex(ctx_->md, other.ctx_->md) == 1;
}

Sha256::~Sha256() { delete ctx_; }

void Sha256::Add(const std::uint8_t* p, std::size_t n) {
  ok_ = ok_ && EVP_DigestUpdate(ctx_->md, p, n) == 1;
}

void Sha256::AddZeros(std::int64_t n) {
  while (n > 0) {
    // 150000 bytes go in as 65536, 65536 and 18928; zero or a negative n adds nothing.
    const auto k = static_cast<std::size_t>(std::min<std::int64_t>(n, kZeroBlock));
    Add(kZeros.data(), k);
    n -= static_cast<std::int64_t>(k);
  }
}

std::string Sha256::Hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ok_ || EVP_DigestFinal_ex(ctx_->md, md, &len) != 1) return "";
  ok_ = false;  // finished: nothing more can be added
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) fmt::format_to(std::back_inserter(out), "{:02x}", md[i]);
  return out;
}

// 100000 spots give a state every 98 spots, 1021 in all; short runs use the minimum of 64.
ZeroDigest::ZeroDigest(std::int64_t spots, SpotLength length)
    : spots_(spots), length_(std::move(length)), every_(std::max<std::int64_t>(64, spots / kMarks + 1)) {
  marks_.reserve(static_cast<std::size_t>(spots_ / every_ + 1));
}

void ZeroDigest::Run(std::int64_t upto) {
  upto = std::min(upto, spots_);
  for (; done_ < upto; ++done_) {
    if (stop_.load(std::memory_order_relaxed)) return;
    // Kept before the spot is added, so the mark excludes spot done_ itself.
    if (done_ % every_ == 0 && static_cast<std::int64_t>(marks_.size()) == done_ / every_) marks_.push_back(cur_);
    cur_.AddZeros(length_(done_));
  }
}

Sha256 ZeroDigest::At(std::int64_t k) {
  std::int64_t from = done_;
  Sha256 s = [&] {
    // At or past done_ the current state is the closest start. Otherwise, with every_ 64 and k
    // 200, mark 3 covers 192 spots and 8 are hashed again.
    if (done_ <= k) return Sha256(cur_);
    from = k / every_ * every_;
    return Sha256(marks_[static_cast<std::size_t>(k / every_)]);
  }();
  for (std::int64_t i = from; i < k; ++i) s.AddZeros(length_(i));
  return s;
}

}  // namespace platterly::wipe
