/*
 * Builds a SMART record from two raw NVMe buffers. Decode checks both sizes once, keeps copies of
 * the buffers, reads the fields at the places the layout header gives, and then derives the
 * general values, such as verdict and temperature, from the health log it has just filled.
 */
#include "nvme/decode.h"

#include "nvme/layout.h"

namespace platterly::nvme {

namespace L = layout;

std::string text(Span bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) {
    if (b >= 0x20 && b <= 0x7E) out.push_back(static_cast<char>(b));
  }
  // Trimming runs on the filtered text, so spaces next to dropped bytes go too: two spaces, two
  // NULs and two spaces give an empty text.
  std::size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  std::size_t last = out.find_last_not_of(' ');
  return out.substr(first, last - first + 1);
}

base::Result<smart::Data> Decode(Span identify, Span health_log) {
  // The only size check. subspan does not check its range, so the reads below depend on it.
  if (identify.size() < kIdentifySize || health_log.size() < kHealthLogSize) {
    return base::Fail(base::Error("nvme: identify or health log too short"));
  }
  auto field = [](Span s, L::Field f) { return s.subspan(f.offset, f.width); };
  // For fields of up to 4 bytes the cast loses nothing: 0xFFFFFFFF stays 4294967295.
  auto u = [](Span s, L::Field f) { return static_cast<std::int64_t>(L::LE(s, f)); };

  smart::Data d;
  d.Raw[smart::kRawNVMeIdentify] = smart::Bytes(identify.begin(), identify.end());
  d.Raw[smart::kRawNVMeSmartLog] = smart::Bytes(health_log.begin(), health_log.end());
  d.Device.Protocol = "NVMe";
  d.RotationRate = 0;  // solid state

  d.SerialNumber = text(field(identify, L::kSN));
  d.ModelName = text(field(identify, L::kMN));
  d.FirmwareVersion = text(field(identify, L::kFR));
  d.NvmeTotalCapacity = L::U128(identify, L::kTNVMCAP);

  const Span log = health_log;
  const std::int64_t kelvin = u(log, L::kCompositeTemperature);
  smart::NvmeHealth h;
  h.CriticalWarning = u(log, L::kCriticalWarning);
  // Not guarded against 0, so the log shows -273 when the drive gives no temperature, while
  // d.Temperature below stays unset.
  h.Temperature = kelvin - L::kKelvinOffset;
  h.AvailableSpare = u(log, L::kAvailableSpare);
  h.AvailableSpareThreshold = u(log, L::kAvailableSpareThreshold);
  h.PercentageUsed = u(log, L::kPercentageUsed);
  h.DataUnitsRead = L::U128(log, L::kDataUnitsRead);
  h.DataUnitsWritten = L::U128(log, L::kDataUnitsWritten);
  h.PowerCycles = L::U128(log, L::kPowerCycles);
  h.PowerOnHours = L::U128(log, L::kPowerOnHours);
  h.UnsafeShutdowns = L::U128(log, L::kUnsafeShutdowns);
  h.MediaErrors = L::U128(log, L::kMediaErrors);
  h.NumErrLogEntries = L::U128(log, L::kNumErrLogEntries);
  h.WarningTempMinutes = u(log, L::kWarningTempTime);
  h.CriticalTempMinutes = u(log, L::kCriticalTempTime);
  for (std::size_t i = 0; i < L::kTemperatureSensorCount; ++i) {
    // A sensor that is not implemented reports 0.
    std::int64_t k = u(log, L::Field{L::kTemperatureSensors.offset + 2 * i, 2});
    // Slot numbers are not kept: readings 0, 320, 0, 330 become 47, 57.
    if (k != 0) h.TempSensors.push_back(k - L::kKelvinOffset);
  }
  h.ThermalTransitions1 = u(log, L::kTMT1TransitionCount);
  h.ThermalTransitions2 = u(log, L::kTMT2TransitionCount);
  h.ThermalSeconds1 = u(log, L::kTMT1TotalTime);
  h.ThermalSeconds2 = u(log, L::kTMT2TotalTime);

  // Any critical-warning bit (spare, temperature, reliability, read-only,
  // backup) fails the verdict.
  d.SmartStatus = smart::Status{h.CriticalWarning == 0};
  // 0 K means the drive reports no temperature.
  if (kelvin > 0) d.Temperature = smart::Temperature{h.Temperature};
  d.PowerOnTime = smart::PowerOnTime{h.PowerOnHours, 0};
  d.PowerCycleCount = h.PowerCycles;
  // Moved last, because the lines above still read h.
  d.NvmeLog = std::move(h);
  return d;
}

}  // namespace platterly::nvme
