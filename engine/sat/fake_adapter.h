// A fake USB mass-storage adapter for the tests of this package: it speaks
// Bulk-Only Transport the way the class's devices do (a command
// block wrapper, a data phase, a status wrapper; a halted endpoint stays
// halted until cleared), answers each command from a test's function, can be
// told to misbehave in each phase, and records every operation the host
// makes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "sat/cdb.h"
#include "sat/transport.h"
#include "smart/data.h"

namespace platterly::sat::testing {

// How the adapter answers one command.
struct Answer {
  smart::Bytes data{};                      // data-phase bytes (cut to the host's length)
  std::uint8_t status = 0;                  // CSW status
  bool stall_data = false;                  // halt the bulk-in pipe instead of sending data
  bool stall_status = false;                // halt it once before the CSW
  std::uint32_t tag_delta = 0;              // CSW tag = CBW tag + tag_delta
  std::size_t csw_length = kCSWLength;      // CSW bytes actually sent
  bool bad_signature = false;               // CSW signature "USBX"
  std::optional<base::Error> cbw_error{};   // the command block wrapper fails
  std::optional<base::Error> data_error{};  // the data phase fails (after data_sent bytes)
  int data_sent = 0;
  std::optional<base::Error> status_error{};  // reading the CSW fails
};

// A command as the adapter received it.
struct Received {
  smart::Bytes cdb;
  std::uint32_t tag = 0;
  std::uint32_t length = 0;
  std::uint8_t flags = 0;
  std::vector<Duration> timeouts{};  // of each bulk transfer for it, CBW first
};

// The error a real handle reports for a halted endpoint.
inline base::Error StallError() {
  return base::Error("libusb_bulk_transfer: LIBUSB_ERROR_PIPE", {ErrStalled});
}

// Fixed-format sense data with key, code and qualifier.
inline smart::Bytes FixedSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  smart::Bytes s(18, 0);
  s[0] = 0x70;
  s[2] = key;
  s[7] = 10;
  s[12] = asc;
  s[13] = ascq;
  return s;
}

class FakeAdapter : public Handle {
 public:
  static constexpr std::uint8_t kIn = 0x81;
  static constexpr std::uint8_t kOut = 0x02;

  // The answer to every command but REQUEST SENSE.
  std::function<Answer(const Received&)> answer = [](const Received&) { return Answer{}; };
  // What REQUEST SENSE returns (status 0); empty: REQUEST SENSE is rejected.
  smart::Bytes sense;
  // The configuration descriptor GET_DESCRIPTOR returns.
  smart::Bytes config;
  // Operations that fail: "config", "detach", "attach", "claim", "release",
  // "setalt".
  std::map<std::string, base::Error> fail;

  // Every operation in order: "cbw <tag> <length>", "in <n>", "clear <ep>",
  // "reset", "config", "detach <i>", "claim <i>", "setalt <i> <alt>",
  // "release <i>", "attach <i>".
  std::vector<std::string> ops;
  std::vector<Received> commands;  // every command received, sense included

  Transfer Bulk(std::uint8_t endpoint, std::span<std::uint8_t> buf, Duration timeout) override {
    auto t = (endpoint & 0x80) == 0 ? Out(buf) : In(buf);
    if (!commands.empty()) commands.back().timeouts.push_back(timeout);
    return t;
  }

  base::Result<void> ClearHalt(std::uint8_t endpoint) override {
    ops.push_back(fmt::format("clear {:02x}", endpoint));
    if (endpoint == kIn) halted_ = false;
    return base::Ok();
  }

  std::vector<Duration> control_timeouts;

  Transfer Control(std::uint8_t request_type, std::uint8_t request, std::uint16_t,
                   std::uint16_t, std::span<std::uint8_t> buf, Duration timeout) override {
    control_timeouts.push_back(timeout);
    if (request_type == 0x21 && request == 0xFF) {
      ops.push_back("reset");
      phase_ = Phase::kIdle;
      return {};
    }
    ops.push_back("config");
    if (auto f = Failing("config")) return {0, f};
    const auto n = std::min(buf.size(), config.size());
    std::copy_n(config.begin(), n, buf.begin());
    return {static_cast<int>(n), std::nullopt};
  }

  base::Result<void> AttachKernelDriver(int i) override { return Op("attach", i); }
  base::Result<void> ClaimInterface(int i) override { return Op("claim", i); }
  base::Result<void> DetachKernelDriver(int i) override { return Op("detach", i); }
  base::Result<void> ReleaseInterface(int i) override { return Op("release", i); }
  base::Result<void> SetAltSetting(int i, int alt) override {
    ops.push_back(fmt::format("setalt {} {}", i, alt));
    if (auto f = Failing("setalt")) return base::Fail(*f);
    return base::Ok();
  }

 private:
  enum class Phase { kIdle, kData, kStatus };

  std::optional<base::Error> Failing(const std::string& op) const {
    auto it = fail.find(op);
    if (it == fail.end()) return std::nullopt;
    return it->second;
  }

  base::Result<void> Op(const std::string& name, int i) {
    ops.push_back(fmt::format("{} {}", name, i));
    if (auto f = Failing(name)) return base::Fail(*f);
    return base::Ok();
  }

  static std::uint32_t LE32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
  }

  Transfer Out(std::span<const std::uint8_t> buf) {
    if (buf.size() != kCBWLength || LE32(buf, 0) != kCBWSignature || phase_ != Phase::kIdle) {
      ops.push_back("bad cbw");
      return {0, base::Error("fake: unexpected bulk-out")};
    }
    Received r;
    r.tag = LE32(buf, 4);
    r.length = LE32(buf, 8);
    r.flags = buf[12];
    r.cdb.assign(buf.begin() + 15, buf.begin() + 15 + std::min<std::size_t>(buf[14], 16));
    ops.push_back(fmt::format("cbw {} {}", r.tag, r.length));
    commands.push_back(r);
    if (r.cdb.size() == kRequestSense.size() && r.cdb[0] == kRequestSense[0]) {
      current_ = sense.empty() ? Answer{.status = 1} : Answer{.data = sense};
    } else {
      current_ = answer(r);
    }
    if (current_.cbw_error) return {0, current_.cbw_error};
    tag_ = r.tag;
    stalled_once_ = false;
    phase_ = r.length > 0 ? Phase::kData : Phase::kStatus;
    return {static_cast<int>(buf.size()), std::nullopt};
  }

  Transfer In(std::span<std::uint8_t> buf) {
    if (halted_) {
      ops.push_back("in halted");
      return {0, StallError()};
    }
    if (phase_ == Phase::kData) {
      phase_ = Phase::kStatus;
      if (current_.data_error) {
        ops.push_back(fmt::format("in {} error", current_.data_sent));
        return {current_.data_sent, current_.data_error};
      }
      if (current_.stall_data) {
        halted_ = true;
        ops.push_back("in stall");
        return {0, StallError()};
      }
      const auto n = std::min(buf.size(), current_.data.size());
      std::copy_n(current_.data.begin(), n, buf.begin());
      ops.push_back(fmt::format("in {}", n));
      return {static_cast<int>(n), std::nullopt};
    }
    if (phase_ == Phase::kStatus) {
      if (current_.stall_status && !stalled_once_) {
        stalled_once_ = true;
        halted_ = true;
        ops.push_back("in stall");
        return {0, StallError()};
      }
      if (current_.status_error) {
        ops.push_back("in error");
        return {0, current_.status_error};
      }
      phase_ = Phase::kIdle;
      std::uint8_t csw[kCSWLength] = {'U', 'S', 'B', current_.bad_signature ? std::uint8_t('X') : std::uint8_t('S')};
      const std::uint32_t tag = tag_ + current_.tag_delta;
      for (int i = 0; i < 4; ++i) csw[4 + i] = static_cast<std::uint8_t>(tag >> (8 * i));
      csw[12] = current_.status;
      const auto n = std::min({buf.size(), current_.csw_length, kCSWLength});
      std::copy_n(csw, n, buf.begin());
      ops.push_back(fmt::format("in {}", n));
      return {static_cast<int>(n), std::nullopt};
    }
    ops.push_back("in idle");
    return {0, base::Error("libusb_bulk_transfer: LIBUSB_ERROR_TIMEOUT")};
  }

  Phase phase_ = Phase::kIdle;
  Answer current_;
  std::uint32_t tag_ = 0;
  bool halted_ = false;
  bool stalled_once_ = false;
};

// A Volumes that records its calls and can fail.
class FakeVolumes : public Volumes {
 public:
  std::vector<std::string> ops;
  std::optional<base::Error> mount_error, unmount_error;

  base::Result<void> Mount(const std::string& id) override {
    ops.push_back("mount " + id);
    if (mount_error) return base::Fail(*mount_error);
    return base::Ok();
  }
  base::Result<void> Unmount(const std::string& id) override {
    ops.push_back("unmount " + id);
    if (unmount_error) return base::Fail(*unmount_error);
    return base::Ok();
  }
};

}  // namespace platterly::sat::testing
