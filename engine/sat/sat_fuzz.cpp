// libFuzzer entry: hostile adapters. The input is parsed as a configuration
// descriptor and as sense data, and then replayed as every reply an adapter
// gives to a whole SMART reading (ATA and NVMe): data phases of any length,
// stalls, errors, status wrappers with any status. Built only with
// -DPLATTERLY_FUZZ=ON (clang).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "drivedb/drivedb.h"
#include "sat/cdb.h"
#include "sat/device.h"
#include "sat/interface.h"

namespace {

namespace sat = platterly::sat;

// Every bulk-in reply takes its shape from the next input bytes: a mode
// byte (0 data, 1 stall, 2 error part-way, 3 a status wrapper answering the
// last command with the next byte as status), then a 16-bit length.
class Replay : public sat::Transport {
 public:
  explicit Replay(std::span<const std::uint8_t> in) : in_(in) {}

  sat::Transfer Bulk(std::uint8_t endpoint, std::span<std::uint8_t> buf, sat::Duration) override {
    if ((endpoint & 0x80) == 0) {
      if (buf.size() >= 8) tag_ = buf[4] | buf[5] << 8 | buf[6] << 16 | std::uint32_t(buf[7]) << 24;
      return {static_cast<int>(buf.size()), std::nullopt};
    }
    if (in_.empty()) return {0, platterly::base::Error("timeout")};
    const std::uint8_t mode = Next() & 3;
    if (mode == 1) return {0, platterly::base::Error("stall", {sat::ErrStalled})};
    if (mode == 3) {
      const std::uint8_t csw[sat::kCSWLength] = {
          'U', 'S', 'B', 'S', std::uint8_t(tag_), std::uint8_t(tag_ >> 8), std::uint8_t(tag_ >> 16),
          std::uint8_t(tag_ >> 24), 0, 0, 0, 0, Next()};
      const auto n = std::min(buf.size(), sizeof csw);
      std::copy_n(csw, n, buf.begin());
      return {static_cast<int>(n), std::nullopt};
    }
    const std::size_t want = Next() | Next() << 8;
    const std::size_t n = std::min({want, buf.size(), in_.size()});
    std::copy_n(in_.begin(), n, buf.begin());
    in_ = in_.subspan(n);
    if (mode == 2) return {static_cast<int>(n), platterly::base::Error("timeout")};
    return {static_cast<int>(n), std::nullopt};
  }
  platterly::base::Result<void> ClearHalt(std::uint8_t) override { return platterly::base::Ok(); }
  sat::Transfer Control(std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t,
                        std::span<std::uint8_t>, sat::Duration) override {
    return {};
  }

 private:
  std::uint8_t Next() {
    if (in_.empty()) return 0;
    const std::uint8_t b = in_[0];
    in_ = in_.subspan(1);
    return b;
  }

  std::span<const std::uint8_t> in_;
  std::uint32_t tag_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> all(data, size);
  (void)sat::FindBOTInterface(all);
  (void)sat::FormatSense(all);
  (void)sat::DecodeCSW(all);

  static const auto db = platterly::drivedb::New("");
  const sat::Interface iface{.Number = 0, .In = 0x81, .Out = 0x02};
  {
    Replay replay(all);
    sat::Device dev(&replay, iface);
    (void)dev.ReadSectors(db, nullptr);
  }
  {
    Replay replay(all);
    sat::Device dev(&replay, iface);
    (void)dev.ReadNVMe(nullptr);
  }
  return 0;
}
