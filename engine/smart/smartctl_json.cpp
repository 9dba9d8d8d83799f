#include "smart/smartctl_json.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace platterly::smart {

namespace {

// Document order, so that the later of two keys that fold to the same field
// wins, as it does in Go's decoder.
using Json = nlohmann::ordered_json;

// Thrown inside this file only; DecodeSmartctlJSON turns it into an Error.
struct Mismatch {
  std::string message;
};

const char* KindName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    default: return "value";
  }
}

[[noreturn]] void Fail(const Json& j, const std::string& path, std::string_view type) {
  std::string what = KindName(j);
  if (j.is_number()) what += " " + j.dump();
  if (path.empty())
    throw Mismatch{fmt::format("cannot unmarshal {} into value of type {}", what, type)};
  throw Mismatch{fmt::format("cannot unmarshal {} into field {} of type {}", what, path, type)};
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void Into(const Json& j, std::int64_t& out, const std::string& path) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (j.is_null()) return;
  if (j.is_number_unsigned()) {
    out = SatFromU64(j.get<std::uint64_t>());
  } else if (j.is_number_integer()) {
    out = j.get<std::int64_t>();
  } else if (j.is_number_float()) {
    // Integers beyond 64 bits arrive as floating point: saturate them like
    // every other device number. A fraction is not an integer at all.
    const double d = j.get<double>();
    if (!std::isfinite(d) || d != std::trunc(d)) Fail(j, path, "int64");
    if (d >= 9223372036854775807.0) out = kMax;
    else if (d <= -9223372036854775808.0) out = kMin;
    else out = static_cast<std::int64_t>(d);
  } else {
    Fail(j, path, "int64");
  }
}

void Into(const Json& j, bool& out, const std::string& path) {
  if (j.is_null()) return;
  if (!j.is_boolean()) Fail(j, path, "bool");
  out = j.get<bool>();
}

void Into(const Json& j, std::string& out, const std::string& path) {
  if (j.is_null()) return;
  if (!j.is_string()) Fail(j, path, "string");
  out = j.get<std::string>();
}

// The records' decoders, declared before the templates that call them.
#define DECLARE(T) void Into(const Json& j, T& o, const std::string& p);
DECLARE(Message) DECLARE(SmartctlInfo) DECLARE(DeviceInfo) DECLARE(Capacity)
DECLARE(Named) DECLARE(Text) DECLARE(InterfaceSpeed) DECLARE(Status)
DECLARE(Temperature) DECLARE(PowerOnTime) DECLARE(AttrFlags) DECLARE(RawValue)
DECLARE(Attr) DECLARE(AttrTable) DECLARE(SelfTestExecStatus) DECLARE(PollingMinutes)
DECLARE(SelfTestExec) DECLARE(SelfTestState) DECLARE(Count) DECLARE(ErrorLog)
DECLARE(SelfTestStatus) DECLARE(SelfTest) DECLARE(SelfTestTable) DECLARE(SelfTestLog)
DECLARE(NvmeHealth) DECLARE(Data)
#undef DECLARE

template <typename T>
void Into(const Json& j, std::optional<T>& out, const std::string& path) {
  if (j.is_null()) {
    out.reset();
    return;
  }
  if (!out) out.emplace();
  Into(j, *out, path);
}

template <typename T>
void Into(const Json& j, std::vector<T>& out, const std::string& path) {
  if (j.is_null()) {
    out.clear();
    return;
  }
  if (!j.is_array()) Fail(j, path, "list");
  out.clear();
  for (const Json& e : j) {
    out.emplace_back();
    Into(e, out.back(), path);
  }
}

struct Field {
  std::string_view key;
  std::function<void(const Json&, const std::string&)> set;
};

// Binds the members of one JSON object to the fields of one record.
void Object(const Json& j, const std::string& path, std::string_view type,
            std::initializer_list<Field> fields) {
  if (j.is_null()) return;
  if (!j.is_object()) Fail(j, path, type);
  for (const auto& [key, value] : j.items()) {
    const Field* match = nullptr;
    for (const Field& f : fields) {
      if (f.key == key) {
        match = &f;
        break;
      }
    }
    if (match == nullptr) {
      for (const Field& f : fields) {
        if (EqualFoldASCII(f.key, key)) {
          match = &f;
          break;
        }
      }
    }
    if (match == nullptr) continue;
    std::string sub = path.empty() ? std::string(match->key)
                                   : path + "." + std::string(match->key);
    match->set(value, sub);
  }
}

// Field binding: F(key, member) expands to a Field that decodes into member.
#define F(key, member) \
  Field { key, [&](const Json& v, const std::string& p) { Into(v, member, p); } }

void Into(const Json& j, Message& o, const std::string& p) {
  Object(j, p, "smart.Message", {F("string", o.String), F("severity", o.Severity)});
}
void Into(const Json& j, SmartctlInfo& o, const std::string& p) {
  Object(j, p, "smart.SmartctlInfo",
         {F("exit_status", o.ExitStatus), F("messages", o.Messages)});
}
void Into(const Json& j, DeviceInfo& o, const std::string& p) {
  Object(j, p, "smart.DeviceInfo",
         {F("name", o.Name), F("type", o.Type), F("protocol", o.Protocol)});
}
void Into(const Json& j, Capacity& o, const std::string& p) {
  Object(j, p, "smart.Capacity", {F("bytes", o.Bytes)});
}
void Into(const Json& j, Named& o, const std::string& p) {
  Object(j, p, "smart.Named", {F("name", o.Name)});
}
void Into(const Json& j, Text& o, const std::string& p) {
  Object(j, p, "smart.Text", {F("string", o.String)});
}
void Into(const Json& j, InterfaceSpeed& o, const std::string& p) {
  Object(j, p, "smart.InterfaceSpeed", {F("max", o.Max), F("current", o.Current)});
}
void Into(const Json& j, Status& o, const std::string& p) {
  Object(j, p, "smart.Status", {F("passed", o.Passed)});
}
void Into(const Json& j, Temperature& o, const std::string& p) {
  Object(j, p, "smart.Temperature", {F("current", o.Current)});
}
void Into(const Json& j, PowerOnTime& o, const std::string& p) {
  Object(j, p, "smart.PowerOnTime", {F("hours", o.Hours), F("minutes", o.Minutes)});
}
void Into(const Json& j, AttrFlags& o, const std::string& p) {
  Object(j, p, "smart.AttrFlags", {F("prefailure", o.Prefailure)});
}
void Into(const Json& j, RawValue& o, const std::string& p) {
  Object(j, p, "smart.RawValue", {F("value", o.Value), F("string", o.String)});
}
void Into(const Json& j, Attr& o, const std::string& p) {
  Object(j, p, "smart.Attr",
         {F("id", o.ID), F("name", o.Name), F("value", o.Value), F("worst", o.Worst),
          F("thresh", o.Thresh), F("when_failed", o.WhenFailed), F("flags", o.Flags),
          F("raw", o.Raw)});
}
void Into(const Json& j, AttrTable& o, const std::string& p) {
  Object(j, p, "smart.AttrTable", {F("table", o.Table)});
}
void Into(const Json& j, SelfTestExecStatus& o, const std::string& p) {
  Object(j, p, "smart.SelfTestExecStatus",
         {F("value", o.Value), F("string", o.String),
          F("remaining_percent", o.RemainingPercent)});
}
void Into(const Json& j, PollingMinutes& o, const std::string& p) {
  Object(j, p, "smart.PollingMinutes", {F("short", o.Short), F("extended", o.Extended)});
}
void Into(const Json& j, SelfTestExec& o, const std::string& p) {
  Object(j, p, "smart.SelfTestExec",
         {F("status", o.Status), F("polling_minutes", o.PollingMinutes)});
}
void Into(const Json& j, SelfTestState& o, const std::string& p) {
  Object(j, p, "smart.SelfTestState", {F("self_test", o.SelfTest)});
}
void Into(const Json& j, Count& o, const std::string& p) {
  Object(j, p, "smart.Count", {F("count", o.Count)});
}
void Into(const Json& j, ErrorLog& o, const std::string& p) {
  Object(j, p, "smart.ErrorLog", {F("summary", o.Summary), F("extended", o.Extended)});
}
void Into(const Json& j, SelfTestStatus& o, const std::string& p) {
  Object(j, p, "smart.SelfTestStatus", {F("string", o.String), F("passed", o.Passed)});
}
void Into(const Json& j, SelfTest& o, const std::string& p) {
  Object(j, p, "smart.SelfTest",
         {F("type", o.Type), F("status", o.Status), F("lifetime_hours", o.LifetimeHours)});
}
void Into(const Json& j, SelfTestTable& o, const std::string& p) {
  Object(j, p, "smart.SelfTestTable", {F("table", o.Table)});
}
void Into(const Json& j, SelfTestLog& o, const std::string& p) {
  Object(j, p, "smart.SelfTestLog", {F("standard", o.Standard), F("extended", o.Extended)});
}
void Into(const Json& j, NvmeHealth& o, const std::string& p) {
  Object(j, p, "smart.NvmeHealth",
         {F("critical_warning", o.CriticalWarning),
          F("temperature", o.Temperature),
          F("available_spare", o.AvailableSpare),
          F("available_spare_threshold", o.AvailableSpareThreshold),
          F("percentage_used", o.PercentageUsed),
          F("data_units_read", o.DataUnitsRead),
          F("data_units_written", o.DataUnitsWritten),
          F("power_cycles", o.PowerCycles),
          F("power_on_hours", o.PowerOnHours),
          F("unsafe_shutdowns", o.UnsafeShutdowns),
          F("media_errors", o.MediaErrors),
          F("num_err_log_entries", o.NumErrLogEntries),
          F("warning_temp_time", o.WarningTempMinutes),
          F("critical_comp_time", o.CriticalTempMinutes),
          F("temperature_sensors", o.TempSensors),
          F("thermal_temp1_transition_count", o.ThermalTransitions1),
          F("thermal_temp2_transition_count", o.ThermalTransitions2),
          F("thermal_temp1_total_time", o.ThermalSeconds1),
          F("thermal_temp2_total_time", o.ThermalSeconds2)});
}
void Into(const Json& j, Data& o, const std::string& p) {
  Object(j, p, "smart.Data",
         {F("smartctl", o.Smartctl),
          F("device", o.Device),
          F("model_family", o.ModelFamily),
          F("model_name", o.ModelName),
          F("serial_number", o.SerialNumber),
          F("firmware_version", o.FirmwareVersion),
          F("user_capacity", o.UserCapacity),
          F("logical_block_size", o.LogicalBlockSize),
          F("nvme_total_capacity", o.NvmeTotalCapacity),
          F("rotation_rate", o.RotationRate),
          F("form_factor", o.FormFactor),
          F("sata_version", o.SataVersion),
          F("ata_version", o.AtaVersion),
          F("interface_speed", o.InterfaceSpeed),
          F("smart_status", o.SmartStatus),
          F("temperature", o.Temperature),
          F("power_on_time", o.PowerOnTime),
          F("power_cycle_count", o.PowerCycleCount),
          F("ata_smart_attributes", o.AtaSmartAttributes),
          F("ata_smart_data", o.AtaSmartData),
          F("ata_smart_error_log", o.AtaSmartErrorLog),
          F("ata_smart_self_test_log", o.AtaSmartSelfTestLog),
          F("nvme_smart_health_information_log", o.NvmeLog)});
}

#undef F

// Replaces every byte that is not part of a valid UTF-8 sequence with U+FFFD,
// as Go's decoder does, instead of refusing the whole document.
std::string ValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    bool ok = n != 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok) {
      // Overlong forms, surrogates and values beyond U+10FFFF.
      if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
          (cp >= 0xD800 && cp <= 0xDFFF))
        ok = false;
    }
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// nlohmann-json prefixes its messages with "[json.exception.parse_error.101] ".
std::string ParseMessage(const char* what) {
  std::string_view m(what);
  if (!m.empty() && m.front() == '[') {
    if (auto end = m.find("] "); end != std::string_view::npos) m.remove_prefix(end + 2);
  }
  return std::string(m);
}

}  // namespace

base::Result<Data> DecodeSmartctlJSON(std::string_view json) {
  Json doc;
  try {
    doc = Json::parse(ValidUTF8(json));
  } catch (const Json::exception& e) {
    return base::Fail(base::Error(ParseMessage(e.what())));
  }
  Data d;
  try {
    Into(doc, d, "");
  } catch (const Mismatch& m) {
    return base::Fail(base::Error(m.message));
  }
  return d;
}

}  // namespace platterly::smart
