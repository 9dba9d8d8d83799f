/*
 * Tests the NVMe decoder on buffers written byte by byte at literal offsets, so that a wrong entry
 * in the layout header shows. One test rebuilds a QEMU disk from captured files and compares the
 * result with smartctl's report. The others use made-up values for field positions, temperatures,
 * counter limits, text cleaning and buffer sizes. They start from zeroed or filled buffers, call
 * Decode or text, and check the returned record.
 */
#include "nvme/decode.h"

#include <cstdint>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace platterly::nvme {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Reads a whole fixture in binary mode, so that no byte is translated. A file that cannot be
// opened gives an empty string, and the parsing that follows then fails.
std::string ReadFile(const std::string& name) {
  std::ifstream in(std::string(PLATTERLY_TESTDATA) + "/nvme/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Zeroed structures with little-endian writers.
struct Buffers {
  // Exactly the smallest sizes Decode accepts. Bytes a test does not write stay 0.
  std::vector<std::uint8_t> identify = std::vector<std::uint8_t>(kIdentifySize);
  std::vector<std::uint8_t> log = std::vector<std::uint8_t>(kHealthLogSize);
};

// Writes v with its lowest byte first: 310 (0x0136) in 2 bytes becomes 36 01. The caller must keep
// offset + width inside the buffer, since the index is not checked.
void Put(std::vector<std::uint8_t>& b, std::size_t offset, std::uint64_t v, std::size_t width) {
  // Widths above 8 (the 16-byte counters) get a zero high half.
  for (std::size_t i = 0; i < width; ++i) {
    // The test on i is needed: shifting a 64-bit value by 64 or more is undefined.
    b[offset + i] = i < 8 ? static_cast<std::uint8_t>(v >> (8 * i)) : 0;
  }
}
// Writes the characters alone, with no padding and no terminator; a shorter text leaves zero bytes
// behind it.
void PutText(std::vector<std::uint8_t>& b, std::size_t offset, const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) b[offset + i] = static_cast<std::uint8_t>(s[i]);
}

// QEMU's NVMe controller as the guest's admin commands saw it
// (qemu-nvme.admin-ioctl.txt), checked against what smartctl printed for the
// same disk (qemu-nvme.smartctl-x.json).
TEST(NVMeDecodeTest, QemuControllerMatchesSmartctl) {
  const std::string ioctl = ReadFile("qemu-nvme.admin-ioctl.txt");
  const nlohmann::json want = nlohmann::json::parse(ReadFile("qemu-nvme.smartctl-x.json"));
  std::smatch m;
  // The groups accept anything but a quote, so the padding spaces stay in the match. The match
  // refers to the text of ioctl, which therefore has to be a variable that stays alive.
  ASSERT_TRUE(std::regex_search(ioctl, m, std::regex("sn='([^']*)' mn='([^']*)' fr='([^']*)'")));
  // Copied out now, because the second search below reuses m.
  const std::string sn = m[1], mn = m[2], fr = m[3];
  ASSERT_EQ(sn.size(), 20u);  // the fields exactly as the controller pads them
  ASSERT_EQ(mn.size(), 40u);
  ASSERT_EQ(fr.size(), 8u);
  ASSERT_TRUE(std::regex_search(
      ioctl, m, std::regex("crit=(\\d+) tempK=(\\d+) spare=(\\d+) thr=(\\d+) used=(\\d+) poh=(\\d+)")));

  Buffers b;
  // Identify Controller: SN bytes 4-23, MN 24-63, FR 64-71.
  PutText(b.identify, 4, sn);
  PutText(b.identify, 24, mn);
  PutText(b.identify, 64, fr);
  // SMART / Health Information log.
  Put(b.log, 0, std::stoul(m[1]), 1);
  // The capture gives kelvins, as the log stores them; the comparison with smartctl's Celsius
  // value checks the conversion.
  Put(b.log, 1, std::stoul(m[2]), 2);
  Put(b.log, 3, std::stoul(m[3]), 1);
  Put(b.log, 4, std::stoul(m[4]), 1);
  Put(b.log, 5, std::stoul(m[5]), 1);
  // A 16-byte counter; Put fills the upper eight bytes with zeros.
  Put(b.log, 128, std::stoul(m[6]), 16);
  // Counters the summary does not print, from smartctl's view of the disk.
  const auto& h = want["nvme_smart_health_information_log"];
  // The 16-byte counters start at byte 32, one after another: 32, 48, 64 and so on. Power cycles
  // is the sixth, at 32 + 5 * 16 = 112.
  Put(b.log, 32, h["data_units_read"].get<std::uint64_t>(), 16);
  Put(b.log, 48, h["data_units_written"].get<std::uint64_t>(), 16);
  Put(b.log, 64, h["host_reads"].get<std::uint64_t>(), 16);  // not decoded
  Put(b.log, 112, h["power_cycles"].get<std::uint64_t>(), 16);

  auto got = Decode(b.identify, b.log);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  const smart::Data& d = *got;
  EXPECT_EQ(d.ModelName, want["model_name"]);
  EXPECT_EQ(d.SerialNumber, want["serial_number"]);
  EXPECT_EQ(d.FirmwareVersion, want["firmware_version"]);
  // The capacity bytes are left zero in the buffer; the default 0 applies when smartctl's report
  // has no such key.
  EXPECT_EQ(d.NvmeTotalCapacity, want.value("nvme_total_capacity", 0));
  EXPECT_EQ(d.Device.Protocol, want["device"]["protocol"]);
  ASSERT_TRUE(d.SmartStatus.has_value());
  EXPECT_EQ(d.SmartStatus->Passed, want["smart_status"]["passed"]);
  ASSERT_TRUE(d.Temperature.has_value());
  EXPECT_EQ(d.Temperature->Current, want["temperature"]["current"]);
  ASSERT_TRUE(d.PowerOnTime.has_value());
  EXPECT_EQ(d.PowerOnTime->Hours, want["power_on_time"]["hours"]);
  EXPECT_EQ(d.PowerCycleCount, want["power_cycle_count"].get<std::int64_t>());
  EXPECT_EQ(d.RotationRate, 0);
  EXPECT_EQ(d.BlockSize(), 512);

  ASSERT_TRUE(d.NvmeLog.has_value());
  const smart::NvmeHealth& n = *d.NvmeLog;
  // Pairs smartctl's key names with the decoded fields. Counters not written above are 0 in the
  // buffer, so they agree only if smartctl reported 0 as well.
  const std::pair<const char*, std::int64_t> fields[] = {
      {"critical_warning", n.CriticalWarning},
      {"temperature", n.Temperature},
      {"available_spare", n.AvailableSpare},
      {"available_spare_threshold", n.AvailableSpareThreshold},
      {"percentage_used", n.PercentageUsed},
      {"data_units_read", n.DataUnitsRead},
      {"data_units_written", n.DataUnitsWritten},
      {"power_cycles", n.PowerCycles},
      {"power_on_hours", n.PowerOnHours},
      {"unsafe_shutdowns", n.UnsafeShutdowns},
      {"media_errors", n.MediaErrors},
      {"num_err_log_entries", n.NumErrLogEntries},
      {"warning_temp_time", n.WarningTempMinutes},
      {"critical_comp_time", n.CriticalTempMinutes},
  };
  for (const auto& [key, value] : fields) {
    SCOPED_TRACE(key);
    // Must stop the test on a missing key: operator[] on a const JSON object requires the key to
    // exist.
    ASSERT_TRUE(h.contains(key));
    EXPECT_EQ(value, h[key].get<std::int64_t>());
  }
  // Zero slots are dropped, so the list is empty, in line with smartctl leaving the key out.
  EXPECT_TRUE(n.TempSensors.empty());
  EXPECT_FALSE(h.contains("temperature_sensors"));
  EXPECT_EQ(d.BytesRead(), 512000);  // one data unit

  // The record keeps the full input bytes, not just the decoded fields.
  EXPECT_EQ(d.Raw.at(smart::kRawNVMeIdentify), b.identify);
  EXPECT_EQ(d.Raw.at(smart::kRawNVMeSmartLog), b.log);
}

TEST(NVMeDecodeTest, EveryHealthFieldAtItsOffset) {
  // Distinct values everywhere, so a field read from a neighbour's bytes
  // shows.
  Buffers b;
  // Wider than 32 bits, so a read that cuts the value short would show.
  Put(b.identify, 280, 0x123456789A, 16);  // Total NVM Capacity
  Put(b.log, 0, 0x01, 1);
  // Both bytes of 310 (0x0136) differ, so a swapped byte order shows; 310 - 273 = 37.
  Put(b.log, 1, 310, 2);
  Put(b.log, 3, 97, 1);
  Put(b.log, 4, 10, 1);
  Put(b.log, 5, 3, 1);
  Put(b.log, 6, 0xFF, 1);  // endurance group summary: not read
  const std::uint64_t counters[] = {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011};
  // Fills 32 to 207 with eleven counters. The last one lands at 192, on top of the two temperature
  // times, so this loop must run before the writes to 192 and 196 below. Its zero upper half
  // leaves the first four sensor slots at 0.
  for (std::size_t i = 0; i < 11; ++i) Put(b.log, 32 + 16 * i, counters[i], 16);
  Put(b.log, 192, 0x11223344, 4);
  Put(b.log, 196, 0x55667788, 4);
  Put(b.log, 216, 21, 4);
  Put(b.log, 220, 22, 4);
  Put(b.log, 224, 23, 4);
  Put(b.log, 228, 0xFFFFFFFF, 4);
  Put(b.log, 232, 0xAB, 1);  // beyond the fields read

  auto got = Decode(b.identify, b.log);
  ASSERT_TRUE(got.has_value());
  const smart::NvmeHealth& n = *got->NvmeLog;
  EXPECT_EQ(got->NvmeTotalCapacity, 0x123456789A);
  EXPECT_EQ(n.CriticalWarning, 1);
  EXPECT_EQ(n.Temperature, 37);
  EXPECT_EQ(n.AvailableSpare, 97);
  EXPECT_EQ(n.AvailableSpareThreshold, 10);
  EXPECT_EQ(n.PercentageUsed, 3);
  EXPECT_EQ(n.DataUnitsRead, 1001);
  EXPECT_EQ(n.DataUnitsWritten, 1002);
  // 1003-1005: host read and write commands, controller busy time.
  EXPECT_EQ(n.PowerCycles, 1006);
  EXPECT_EQ(n.PowerOnHours, 1007);
  EXPECT_EQ(n.UnsafeShutdowns, 1008);
  EXPECT_EQ(n.MediaErrors, 1009);
  EXPECT_EQ(n.NumErrLogEntries, 1010);
  EXPECT_EQ(n.WarningTempMinutes, 0x11223344);
  EXPECT_EQ(n.CriticalTempMinutes, 0x55667788);
  EXPECT_EQ(n.ThermalTransitions1, 21);
  EXPECT_EQ(n.ThermalTransitions2, 22);
  EXPECT_EQ(n.ThermalSeconds1, 23);
  EXPECT_EQ(n.ThermalSeconds2, 0xFFFFFFFF);  // unsigned 32-bit, not negative
  // The critical-warning byte is 0x01, and one set bit is enough to fail the verdict.
  EXPECT_FALSE(got->SmartStatus->Passed);
  EXPECT_EQ(got->Temperature->Current, 37);
  // The general fields repeat the log's values: counter 1007 for hours, 1006 for power cycles.
  EXPECT_EQ(got->PowerOnTime->Hours, 1007);
  EXPECT_EQ(got->PowerCycleCount, 1006);
}

// Follows one temperature to its two places, the general record and the health log, which differ
// only at 0 K. The sensor cases show that zero slots are skipped, that the eighth slot is read,
// and that 65535 is an ordinary reading: 65535 - 273 = 65262.
TEST(NVMeDecodeTest, TemperaturesAndWarnings) {
  struct Case {
    const char* what;
    std::uint16_t kelvin;
    std::uint8_t critical;
    std::vector<std::uint16_t> sensors;
    // Empty when the general record must have no temperature at all; log_temp is still checked
    // then.
    std::optional<std::int64_t> current;
    std::int64_t log_temp;
    std::vector<std::int64_t> want_sensors;
    bool passed;
  };
  const Case cases[] = {
      {"0 K: no temperature, -273 in the log", 0, 0, {}, std::nullopt, -273, {}, true},
      {"310 K: 37 C in both", 310, 0, {}, 37, 37, {}, true},
      {"sensors reading 0 are skipped", 300, 0, {0, 320, 0, 330}, 27, 27, {47, 57}, true},
      {"all eight sensors, the last one too", 300, 0, {280, 281, 282, 283, 284, 285, 286, 65535},
       27, 27, {7, 8, 9, 10, 11, 12, 13, 65262}, true},
      {"below 273 K reads negative", 263, 0, {}, -10, -10, {}, true},
      {"critical warning 0x04 fails the verdict", 300, 0x04, {}, 27, 27, {}, false},
      {"critical warning 0x80", 300, 0x80, {}, 27, 27, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Buffers b;
    Put(b.log, 0, c.critical, 1);
    Put(b.log, 1, c.kelvin, 2);
    // Slots are two bytes each from byte 200, so the eighth is at 200 + 2 * 7 = 214. Slots beyond
    // the given sensors stay 0.
    for (std::size_t i = 0; i < c.sensors.size(); ++i) Put(b.log, 200 + 2 * i, c.sensors[i], 2);
    auto got = Decode(b.identify, b.log);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Temperature.has_value(), c.current.has_value());
    if (c.current) {
      EXPECT_EQ(got->Temperature->Current, *c.current);
    }
    EXPECT_EQ(got->NvmeLog->Temperature, c.log_temp);
    EXPECT_EQ(got->NvmeLog->TempSensors, c.want_sensors);
    EXPECT_EQ(got->SmartStatus->Passed, c.passed);
    // The warning byte must come through unchanged, besides deciding the verdict.
    EXPECT_EQ(got->NvmeLog->CriticalWarning, c.critical);
  }
}

// Counters of 16 bytes have to fit a signed 64-bit field. The cases go past the limit by one in
// the low half, then by a set high half alone: lo 5 with hi 1 is 2^64 + 5, which must not read as
// 5.
TEST(NVMeDecodeTest, CountersSaturate) {
  struct Case {
    const char* what;
    // The two 64-bit halves of the counter; the low half comes first in the buffer.
    std::uint64_t lo, hi;
    std::int64_t want;
  };
  const Case cases[] = {
      {"plain", 42, 0, 42},
      {"largest int64", static_cast<std::uint64_t>(kMax), 0, kMax},
      {"low half above int64", static_cast<std::uint64_t>(kMax) + 1, 0, kMax},
      {"high half set", 5, 1, kMax},
      {"all ones", ~0ull, ~0ull, kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Buffers b;
    // Written as two 8-byte halves, because Put with width 16 would zero the upper one.
    Put(b.log, 32, c.lo, 8);   // Data Units Read
    Put(b.log, 40, c.hi, 8);
    Put(b.log, 128, c.lo, 8);  // Power On Hours
    Put(b.log, 136, c.hi, 8);
    Put(b.identify, 280, c.lo, 8);  // Total NVM Capacity
    Put(b.identify, 288, c.hi, 8);
    auto got = Decode(b.identify, b.log);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->NvmeLog->DataUnitsRead, c.want);
    EXPECT_EQ(got->NvmeLog->PowerOnHours, c.want);
    // Copied from the log's hours, so it must show the capped value too.
    EXPECT_EQ(got->PowerOnTime->Hours, c.want);
    EXPECT_EQ(got->NvmeTotalCapacity, c.want);
    // Bytes read multiplies by 512,000 and must saturate, not wrap.
    EXPECT_GE(got->BytesRead(), 0);
  }
}

// Checks the cleaning on its own, then through Decode on real field positions. Dropping comes
// before trimming: in "\tX\t" the tabs vanish as unprintable bytes, not as surrounding blanks.
TEST(NVMeDecodeTest, IdentifyTexts) {
  struct Case {
    const char* what;
    // A std::string and not a character pointer, because one case has NUL bytes inside and gives
    // its length of 7 explicitly.
    std::string raw;
    const char* want;
  };
  const Case cases[] = {
      {"spaces and NUL bytes give an empty text", std::string("  \0\0  \0", 7), ""},
      {"surrounding spaces trimmed, inner kept", "  Samsung SSD 980  ", "Samsung SSD 980"},
      {"bytes outside printable ASCII dropped", "A\x01\x7F\xFF\tB\x80", "AB"},
      {"tab is not printable", "\tX\t", "X"},
      {"tilde is kept", "~a~", "~a~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The conversion to unsigned bytes turns characters such as \xFF and \x80 into 255 and 128,
    // whether or not char is signed.
    std::vector<std::uint8_t> bytes(c.raw.begin(), c.raw.end());
    EXPECT_EQ(text(bytes), c.want);
  }
  // In place: a model field of spaces and NUL bytes.
  Buffers b;
  // Puts spaces at every second byte of 24 to 63; the bytes between them stay NUL, so nothing of
  // the model name is left.
  for (std::size_t i = 24; i < 64; i += 2) b.identify[i] = ' ';
  // Just 4 of the 20 serial-number bytes are written; the NULs behind them must not reach the
  // text.
  PutText(b.identify, 4, "SN-1");
  auto got = Decode(b.identify, b.log);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->ModelName, "");
  EXPECT_EQ(got->SerialNumber, "SN-1");
}

// Each buffer is made one byte too short while the other has its full size, so both limits are
// tested separately.
TEST(NVMeDecodeTest, ShortBuffersFail) {
  struct Case {
    std::size_t identify, log;
    bool ok;
  };
  const Case cases[] = {
      {4095, 512, false}, {4096, 511, false}, {0, 0, false},
      {4096, 512, true},  {8192, 4096, true},  // longer buffers are fine
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.identify << "/" << c.log);
    // Filled with 0xFF, so the accepted sizes also decode with each field at its highest raw
    // value.
    std::vector<std::uint8_t> id(c.identify, 0xFF), log(c.log, 0xFF);
    auto got = Decode(id, log);
    EXPECT_EQ(got.has_value(), c.ok);
    // Both kinds of shortage give the same message, which does not say which buffer was at fault.
    if (!got) {
      EXPECT_EQ(got.error().Message(), "nvme: identify or health log too short");
    }
  }
}

}  // namespace
}  // namespace platterly::nvme
