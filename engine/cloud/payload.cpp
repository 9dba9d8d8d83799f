/*
 * Builds the JSON document for one drive check from the listed disk, its SMART record and an
 * optional read test. BuildPayload first refuses records without SMART data or identity, then has
 * one helper per section turn decoded values into JSON objects, adds the raw sources and encodes
 * the whole once at the end. Keys come out in the order of the Set calls, so moving a line changes
 * the payload's bytes. Set writes a value even when it is zero, SetIf writes an optional that has
 * a value, and SetOmitEmpty drops empty texts, zeros and empty containers.
 */
#include "cloud/payload.h"

#include <fmt/format.h>

#include <utility>

#include "base/json.h"
#include "base/text.h"
#include "health/health.h"

namespace platterly::cloud {

const base::Error ErrPayloadNoSMART =
    base::Error::Sentinel("no SMART data – USB disks need `-usb` (with sudo)");
const base::Error ErrNoIdentity =
    base::Error::Sentinel("the drive did not report a model and serial number");

namespace json = base::json;

// Three bytes become one 24-bit number that is read as four 6-bit indexes. "foo" is 0x666F6F,
// which gives 25, 38, 61 and 47, or "Zm9v".
std::string Base64(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, 512 bytes
  // give 684.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                      bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One or two bytes are left and the missing ones count as zero bits. "f" gives the indexes 25
  // and 32 and then two pads, "Zg=="; "fo" gives 25, 38 and 60 and one pad, "Zm8=".
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string RFC3339UTC(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor rounds towards the past, also before 1970: one millisecond before the epoch becomes
  // second -1 and prints as 1969-12-31T23:59:59Z. A duration_cast would round it to 1970.
  const auto secs = floor<seconds>(t);
  // The type needs its full name here, because inside this initializer a bare days already means
  // the variable being declared.
  const auto days = floor<std::chrono::days>(secs);
  const year_month_day date{days};
  const hh_mm_ss time{secs - days};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

namespace {

// Model and serial come from the SMART record, not from the disk as listed, because behind a USB
// bridge the listed model can be the bridge's own. They are written untrimmed, trailing blanks
// included.
json::Object DiskObject(const disk::Disk& d, const smart::Data& data) {
  json::Object o;
  o.Set("model", data.ModelName);
  o.Set("serial", data.SerialNumber);
  o.SetOmitEmpty("firmware", data.FirmwareVersion);
  o.SetOmitEmpty("family", data.ModelFamily);
  // The record's user capacity wins, then the NVMe total, then the listed size. With a size of 5,
  // a user capacity of 7 and an NVMe total of 9 the result is 7; without the user capacity it is
  // 9. If none is above zero the key is left out.
  std::int64_t capacity = d.Size;
  if (data.UserCapacity.Bytes > 0) {
    capacity = data.UserCapacity.Bytes;
  } else if (data.NvmeTotalCapacity > 0) {
    capacity = data.NvmeTotalCapacity;
  }
  if (capacity > 0) o.Set("capacity_bytes", capacity);
  o.SetOmitEmpty("protocol", data.Device.Protocol);
  std::string transport = d.Protocol;
  if (d.Internal) transport += " (internal)";
  o.SetOmitEmpty("transport", transport);
  // An optional, so a reported rate of 0 is written and only an unknown one is left out.
  o.SetIf("rotation_rate", data.RotationRate);
  if (d.USB) {
    json::Object usb;
    // Four lower-case hex digits with leading zeros: 0x0bda becomes "0bda", not "bda".
    usb.Set("vendor_id", fmt::format("{:04x}", d.USB->VendorID));
    usb.Set("product_id", fmt::format("{:04x}", d.USB->ProductID));
    usb.Set("vendor", d.USB->Vendor);
    usb.Set("product", d.USB->Product);
    o.Set("usb", std::move(usb));
  }
  return o;
}

// No texts give an empty array, which the caller's SetOmitEmpty then drops.
json::Array Texts(const std::vector<std::string>& texts) {
  json::Array a;
  for (const std::string& t : texts) a.emplace_back(t);
  return a;
}

// The summary's values, in the order of the payload's summary table.
void fillSummary(json::Object& o, const smart::Data& d, const health::Result& verdict) {
  if (d.PowerOnTime) o.Set("power_on_hours", d.PowerOnTime->Hours);
  o.SetIf("power_cycles", d.PowerCycleCount);
  if (d.Temperature) o.Set("temperature_c", d.Temperature->Current);
  // A negative life means unknown; 0 is a real value, a drive that is used up, and is written.
  if (verdict.Life >= 0) o.Set("life_percent", verdict.Life);
  // Only the first pair names its type; the list's element type is deduced from it and the other
  // two are converted. A drive without one of these attribute ids simply lacks that key, while a
  // raw value of 0 is written.
  for (auto [key, id] : {std::pair{"reallocated", 5}, {"pending", 197}, {"uncorrectable", 198}}) {
    if (const smart::Attr* a = d.Attr(id)) o.Set(key, a->Raw.Value);
  }
  if (d.NvmeLog) o.Set("media_errors", d.NvmeLog->MediaErrors);
  // Negative means the amount is not known, so a count of 0 still appears.
  if (std::int64_t n = d.BytesRead(); n >= 0) o.Set("bytes_read", n);
  if (std::int64_t n = d.BytesWritten(); n >= 0) o.Set("bytes_written", n);
  if (d.DevStats) o.SetIf("devstat_power_on_hours", d.DevStats->PowerOnHours);
  if (d.Farm) {
    o.Set("farm_power_on_hours", d.Farm->PowerOnHours);
    o.Set("farm_power_cycles", d.Farm->PowerCycles);
  }
  o.SetOmitEmpty("recording", health::Recording(d));
  // Farm and DevStats are each looked at a second time instead of being handled in one block,
  // because the documented key order puts other values in between.
  if (d.Farm) o.SetOmitEmpty("manufactured", d.Farm->Assembled);
  if (d.DevStats) o.SetIf("highest_temperature_c", d.DevStats->HighestTemp);
  if (const auto& tests = d.SelfTests(); !tests.empty()) {
    // The front entry counts as the latest test. Its passed key is missing when the log gives no
    // verdict, as for a test the host aborted.
    const smart::SelfTest& t = tests.front();
    json::Object last;
    last.Set("type", t.Type.String);
    last.Set("status", t.Status.String);
    last.SetIf("passed", t.Status.Passed);
    last.Set("lifetime_hours", t.LifetimeHours);
    o.Set("last_self_test", std::move(last));
  }
}

// The verdict is worked out once and shared, so the level, reasons, notes and life percentage come
// from the same evaluation. It rests on the SMART record alone; a read test has no influence on
// it.
json::Object Summary(const smart::Data& d) {
  const health::Result verdict = health::Evaluate(d);
  json::Object o;
  o.Set("health", verdict.Level.String());
  o.SetOmitEmpty("reasons", Texts(verdict.Reasons));
  o.SetOmitEmpty("notes", Texts(verdict.Notes));
  fillSummary(o, d, verdict);
  return o;
}

// Rows keep the table's order, and an id that occurs twice gives two rows, although the summary
// takes just one of them.
json::Array Attributes(const smart::Data& d) {
  json::Array list;
  for (const smart::Attr& a : d.AtaSmartAttributes.Table) {
    json::Object o;
    o.Set("id", a.ID);
    o.Set("name", a.Name);
    o.Set("value", a.Value);
    o.Set("worst", a.Worst);
    o.Set("thresh", a.Thresh);
    o.Set("when_failed", a.WhenFailed);
    o.Set("flags", json::Object().Set("prefailure", a.Flags.Prefailure));
    o.Set("raw", json::Object().Set("value", a.Raw.Value).Set("string", a.Raw.String));
    list.emplace_back(std::move(o));
  }
  return list;
}

// Counters are written even when they are 0, because a log that exists reports them all. The
// sensor list alone is left out when it is empty.
json::Object NVMe(const smart::NvmeHealth& n) {
  json::Object o;
  o.Set("critical_warning", n.CriticalWarning);
  o.Set("temperature", n.Temperature);
  o.Set("available_spare", n.AvailableSpare);
  o.Set("available_spare_threshold", n.AvailableSpareThreshold);
  o.Set("percentage_used", n.PercentageUsed);
  o.Set("data_units_read", n.DataUnitsRead);
  o.Set("data_units_written", n.DataUnitsWritten);
  o.Set("power_cycles", n.PowerCycles);
  o.Set("power_on_hours", n.PowerOnHours);
  o.Set("unsafe_shutdowns", n.UnsafeShutdowns);
  o.Set("media_errors", n.MediaErrors);
  o.Set("num_err_log_entries", n.NumErrLogEntries);
  o.Set("warning_temp_time", n.WarningTempMinutes);
  o.Set("critical_comp_time", n.CriticalTempMinutes);
  if (!n.TempSensors.empty()) {
    json::Array sensors;
    for (std::int64_t t : n.TempSensors) sensors.emplace_back(t);
    o.Set("temperature_sensors", std::move(sensors));
  }
  o.Set("thermal_temp1_transition_count", n.ThermalTransitions1);
  o.Set("thermal_temp2_transition_count", n.ThermalTransitions2);
  o.Set("thermal_temp1_total_time", n.ThermalSeconds1);
  o.Set("thermal_temp2_total_time", n.ThermalSeconds2);
  return o;
}

// Drives report different subsets, so each value is optional. If none is present the object stays
// empty and BuildPayload leaves the section out.
json::Object DeviceStatistics(const smart::DevStats& s) {
  json::Object o;
  o.SetIf("power_on_hours", s.PowerOnHours);
  o.SetIf("power_on_resets", s.PowerOnResets);
  o.SetIf("logical_sectors_written", s.LogicalSectorsWritten);
  o.SetIf("logical_sectors_read", s.LogicalSectorsRead);
  o.SetIf("spindle_motor_power_on_hours", s.SpindleHours);
  o.SetIf("head_flying_hours", s.HeadFlyingHours);
  o.SetIf("head_load_events", s.HeadLoadEvents);
  o.SetIf("reallocated_logical_sectors", s.ReallocatedSectors);
  o.SetIf("reported_uncorrectable_errors", s.ReportedUncorrectable);
  o.SetIf("current_temperature_c", s.CurrentTemp);
  o.SetIf("highest_temperature_c", s.HighestTemp);
  o.SetIf("lowest_temperature_c", s.LowestTemp);
  o.SetIf("time_in_over_temperature_min", s.OverTempMinutes);
  o.SetIf("specified_max_operating_temperature_c", s.MaxOperatingTemp);
  o.SetIf("percentage_used_endurance", s.EnduranceUsedPercent);
  return o;
}

json::Object SeagateFarm(const smart::Farm& f) {
  json::Object o;
  o.Set("power_on_hours", f.PowerOnHours);
  o.Set("spindle_power_on_hours", f.SpindleHours);
  o.Set("head_flight_hours", f.HeadFlightHours);
  o.Set("power_cycle_count", f.PowerCycles);
  o.Set("serial_number", f.Serial);
  o.SetOmitEmpty("recording", f.Recording);
  o.SetOmitEmpty("date_of_assembly", f.Assembled);
  return o;
}

// Samples and sample size disappear when 0, as in a full read, while speed dips disappear only
// when they were not evaluated. The rates are doubles, and one that is not finite makes the final
// encoding fail.
json::Object ReadTestObject(const ReadTest& r) {
  json::Object o;
  o.Set("mode", r.Mode);
  o.Set("bytes_read", r.BytesRead);
  o.Set("disk_bytes", r.DiskBytes);
  o.SetOmitEmpty("samples", r.Samples);
  o.SetOmitEmpty("sample_mib", r.SampleMiB);
  o.Set("read_errors", r.ReadErrors);
  o.Set("slow_reads", r.SlowReads);
  o.Set("slow_threshold_ms", r.SlowThresholdMs);
  o.SetIf("speed_dips", r.SpeedDips);
  o.Set("avg_mb_s", r.AvgMBps);
  o.Set("min_mb_s", r.MinMBps);
  o.Set("max_mb_s", r.MaxMBps);
  o.Set("longest_read_ms", r.LongestReadMs);
  o.Set("duration_s", r.DurationS);
  o.Set("result", r.Result);
  o.Set("verdict", r.Verdict);
  return o;
}

}  // namespace

// The capture time is a parameter and no clock is read, so equal inputs give equal bytes, which
// the golden files rely on.
base::Result<std::string> BuildPayload(const disk::Disk& d, const smart::Data* data,
                                       const std::optional<ReadTest>& read_test,
                                       std::string_view version, std::string_view os,
                                       std::string_view arch,
                                       std::chrono::system_clock::time_point captured) {
  // Has to come first: it also turns away a null record, and everything below dereferences data.
  if (!smart::HasSMART(data)) return base::Fail(ErrPayloadNoSMART);
  // Trimming serves only this test, so an identity of blanks is refused while the payload keeps
  // the text as the drive gave it.
  if (base::TrimSpace(data->ModelName).empty() || base::TrimSpace(data->SerialNumber).empty())
    return base::Fail(ErrNoIdentity);

  json::Object doc;
  doc.Set("schema", 1);
  doc.Set("client", json::Object()
                        .Set("name", "platterly")
                        .Set("version", version)
                        .Set("os", os)
                        .Set("arch", arch));
  doc.Set("captured_at", RFC3339UTC(captured));
  doc.Set("source", data->Source);
  doc.Set("disk", DiskObject(d, *data));
  doc.Set("summary", Summary(*data));
  doc.SetOmitEmpty("attributes", Attributes(*data));
  if (data->NvmeLog) doc.Set("nvme", NVMe(*data->NvmeLog));
  if (data->DevStats) doc.SetOmitEmpty("device_statistics", DeviceStatistics(*data->DevStats));
  if (data->Farm) doc.Set("seagate_farm", SeagateFarm(*data->Farm));
  if (read_test) doc.Set("read_test", ReadTestObject(*read_test));
  json::Object raw;
  // Sectors are encoded as they were read, undecoded. A record without any, such as one taken from
  // smartctl, gets no raw key.
  for (const auto& [name, bytes] : data->Raw) raw.Set(name, Base64(bytes));
  doc.SetOmitEmpty("raw", std::move(raw));
  // smartctl's own JSON goes in as it was printed (compacted, as a
  // json.RawMessage would be); text that is not JSON, such as output cut
  // off mid-way, is left out rather than failing the whole payload.
  if (!data->SmartctlJSON.empty() && json::Valid(data->SmartctlJSON))
    doc.Set("smartctl", json::Raw{data->SmartctlJSON});
  // The step that reports a number JSON cannot express, so the sections above need no error
  // handling of their own.
  return json::Marshal(doc);
}

}  // namespace platterly::cloud
