// NVMe admin commands through Realtek's vendor pass-through (RTL9210,
// RTL9220): IDENTIFY controller (NVMe Base 2.0, 5.17, CNS 01h) and GET LOG
// PAGE of the SMART / health information log (5.16.1.3, log 02h).
#include "sat/device.h"

#include <algorithm>

#include "sat/cdb.h"

namespace platterly::sat {
namespace {

constexpr std::uint8_t kAdminGetLogPage = 0x02;
constexpr std::uint8_t kAdminIdentify = 0x06;
constexpr std::uint8_t kCNSController = 0x01;
constexpr std::uint8_t kLogHealth = 0x02;
constexpr std::uint16_t kIdentifyLength = 4096;
constexpr std::uint16_t kHealthLength = 512;

// Model number: bytes 24-63 of the controller identify data.
constexpr std::size_t kModelFirst = 24;
// One past the last byte, as the iterator range in ReadNVMe needs it.
constexpr std::size_t kModelEnd = 64;

}  // namespace

// Sends one admin command that reads data. The same length sizes the buffer and goes into the CDB,
// so the two cannot disagree. On failure withSense processes the error before the caller adds its
// own prefix.
base::Result<smart::Bytes> Device::realtek(std::uint8_t opcode, std::uint8_t cdw10_low,
                                           std::uint16_t length) {
  smart::Bytes buf(length);
  const auto cdb = RealtekCDB(opcode, cdw10_low, length);
  if (auto ok = Command(cdb, buf, kRealtekTimeout); !ok) return base::Fail(withSense(ok.error()));
  return buf;
}

// Returns data and error side by side instead of a Result, so that the identify data survives a
// failing health log. The progress callback may be empty.
std::pair<NVMeData, std::optional<base::Error>> Device::ReadNVMe(const Progress& progress) {
  NVMeData out;
  if (progress) progress("Reading identify data …");
  auto identify = realtek(kAdminIdentify, kCNSController, kIdentifyLength);
  if (!identify) {
    return {std::move(out),
            base::Errorf("NVMe IDENTIFY failed – the adapter probably does not support Realtek's "
                         "NVMe pass-through: {}",
                         identify.error())};
  }
  // Some adapters may accept the command without passing it on, so success alone proves nothing;
  // 40 zero bytes in the model field count as failure. The size test must come first, as it keeps
  // the iterators inside the buffer.
  const bool no_model = identify->size() < kModelEnd ||
                        std::all_of(identify->begin() + kModelFirst, identify->begin() + kModelEnd,
                                    [](std::uint8_t b) { return b == 0; });
  if (no_model) {
    return {std::move(out), base::Error("NVMe IDENTIFY returned no model – the adapter does not "
                                        "pass NVMe commands through")};
  }
  // Stored only after the model check, so a blank answer does not reach the caller.
  out.Identify = std::move(*identify);

  if (progress) progress("Reading the health log …");
  auto health = realtek(kAdminGetLogPage, kLogHealth, kHealthLength);
  if (!health) return {std::move(out), base::Errorf("NVMe health log: {}", health.error())};
  out.Health = std::move(*health);
  return {std::move(out), std::nullopt};
}

}  // namespace platterly::sat
