// Byte offsets of the fields the decoder reads, from the NVM Express base
// standard (revision 1.4; later revisions keep these offsets), figure names
// given beside each structure. Every structure is little-endian. Internal to
// the package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace platterly::nvme::layout {

// A field: first byte and width in bytes.
struct Field {
  std::size_t offset;
  std::size_t width;
  constexpr std::size_t end() const { return offset + width; }
};

// Figure "Identify – Identify Controller Data Structure" (CNS 01h, 4096 bytes).
inline constexpr Field kSN{4, 20};        // Serial Number, ASCII, space padded
inline constexpr Field kMN{24, 40};       // Model Number, ASCII, space padded
inline constexpr Field kFR{64, 8};        // Firmware Revision, ASCII
inline constexpr Field kTNVMCAP{280, 16}; // Total NVM Capacity, bytes
static_assert(kSN.end() == kMN.offset && kMN.end() == kFR.offset);
static_assert(kTNVMCAP.end() <= 4096);

// Figure "Get Log Page – SMART / Health Information Log" (log 02h, 512 bytes).
inline constexpr Field kCriticalWarning{0, 1};
inline constexpr Field kCompositeTemperature{1, 2};  // kelvin
inline constexpr Field kAvailableSpare{3, 1};        // percent
inline constexpr Field kAvailableSpareThreshold{4, 1};
inline constexpr Field kPercentageUsed{5, 1};
inline constexpr Field kDataUnitsRead{32, 16};       // thousands of 512-byte units
inline constexpr Field kDataUnitsWritten{48, 16};
inline constexpr Field kPowerCycles{112, 16};
inline constexpr Field kPowerOnHours{128, 16};
inline constexpr Field kUnsafeShutdowns{144, 16};
inline constexpr Field kMediaErrors{160, 16};        // Media and Data Integrity Errors
inline constexpr Field kNumErrLogEntries{176, 16};   // Number of Error Information Log Entries
inline constexpr Field kWarningTempTime{192, 4};     // Warning Composite Temperature Time, minutes
inline constexpr Field kCriticalTempTime{196, 4};    // Critical Composite Temperature Time, minutes
inline constexpr Field kTemperatureSensors{200, 16}; // Temperature Sensor 1-8, 2 bytes each, kelvin
inline constexpr std::size_t kTemperatureSensorCount = 8;
inline constexpr Field kTMT1TransitionCount{216, 4}; // Thermal Management Temperature 1 Transition Count
inline constexpr Field kTMT2TransitionCount{220, 4};
inline constexpr Field kTMT1TotalTime{224, 4};       // Total Time For Thermal Management Temperature 1, seconds
inline constexpr Field kTMT2TotalTime{228, 4};
static_assert(kDataUnitsWritten.offset == kDataUnitsRead.end());
static_assert(kPowerOnHours.offset == kPowerCycles.end() &&
              kUnsafeShutdowns.offset == kPowerOnHours.end() &&
              kMediaErrors.offset == kUnsafeShutdowns.end() &&
              kNumErrLogEntries.offset == kMediaErrors.end() &&
              kWarningTempTime.offset == kNumErrLogEntries.end());
static_assert(kTemperatureSensors.width == 2 * kTemperatureSensorCount &&
              kTMT1TransitionCount.offset == kTemperatureSensors.end());
static_assert(kTMT2TotalTime.end() <= 512);

// Kelvin to degrees Celsius as the decoder reports them.
inline constexpr std::int64_t kKelvinOffset = 273;

// Little-endian unsigned number of f.width bytes (1 to 8) at f.offset. The
// caller has checked the buffer length; a short buffer still reads 0 rather
// than past its end.
constexpr std::uint64_t LE(std::span<const std::uint8_t> s, Field f) {
  if (f.width == 0 || f.width > 8 || f.offset > s.size() ||
      s.size() - f.offset < f.width) {
    return 0;
  }
  std::uint64_t v = 0;
  for (std::size_t i = f.width; i-- > 0;) v = (v << 8) | s[f.offset + i];
  return v;
}

// A 16-byte counter as int64: the low 64 bits, or INT64_MAX when the high 64
// bits are not all zero or the low 64 bits exceed INT64_MAX.
constexpr std::int64_t U128(std::span<const std::uint8_t> s, Field f) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (f.width != 16) return 0;
  std::uint64_t lo = LE(s, Field{f.offset, 8});
  std::uint64_t hi = LE(s, Field{f.offset + 8, 8});
  if (hi != 0 || lo > static_cast<std::uint64_t>(kMax)) return kMax;
  return static_cast<std::int64_t>(lo);
}

}  // namespace platterly::nvme::layout
