// Decoding of the two raw NVMe structures the engine obtains — IDENTIFY
// CONTROLLER data (CNS 01h) and the SMART / Health Information log page (log
// identifier 02h) — into the SMART record. No drive-database lookup is done
// for NVMe drives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"
#include "smart/data.h"

namespace platterly::nvme {

using Span = std::span<const std::uint8_t>;

// Sizes of the two structures.
inline constexpr std::size_t kIdentifySize = 4096;
inline constexpr std::size_t kHealthLogSize = 512;

// Fills Raw, Device.Protocol ("NVMe"), model, serial, firmware,
// NvmeTotalCapacity, RotationRate (0), SmartStatus, Temperature, PowerOnTime,
// PowerCycleCount and NvmeLog. Extra bytes past either structure are ignored
// (Raw keeps them as given). Fails only with
// "nvme: identify or health log too short" when identify has fewer than 4096
// bytes or the log fewer than 512. 16-byte counters above INT64_MAX read as
// INT64_MAX.
base::Result<smart::Data> Decode(Span identify, Span health_log);

// An identify text field: bytes outside printable ASCII (0x20-0x7E) dropped,
// then surrounding spaces trimmed.
std::string text(Span bytes);

}  // namespace platterly::nvme
