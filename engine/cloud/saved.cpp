/*
 * Turns the text of a saved report back into a Capture. ParseCapture parses the JSON, reads it
 * into a Payload through the Into overloads, decodes the Base64 sectors and lets decodeCapture
 * pick the drive decoder. Members that are decoded but not used still have their types checked, so
 * a wrong shape there refuses the file too. The smartctl member takes another path: Scanner cuts
 * its exact bytes out of the same text, which therefore has to outlive the view. Nothing is kept
 * between calls, and the first failing step ends the reading.
 */
#include "cloud/saved.h"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>


#include "ata/decode.h"
#include "base/json_read.h"
#include "base/text.h"
#include "base/utf8.h"
#include "nvme/decode.h"
#include "smart/smartctl_json.h"

namespace platterly::cloud {

const base::Error ErrNotReport = base::Error::Sentinel("not a platterly report file");

namespace {

using base::jsonread::Field;
using base::jsonread::Json;
using base::jsonread::Object;
using base::jsonread::Path;

// EqualFoldASCII for the scanner below: a key matches as the reader
// matches it.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  // Folding changes single bytes and never the length, so texts of different size cannot match.
  // Only A to Z fold; bytes of multi-byte UTF-8 characters have to be equal.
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

// A file is no device: a number that does not fit its field is an error,
// not a value to saturate (the shared reader's default).

// F binds a key to a member; T checks a key's type and drops the value (the
// parts of the payload that are decoded but not used).
#define F(key, member) \
  Field { key, [&](const Json& v, const Path& p) { Into(v, member, p); } }
// The value is read into a temporary and dropped, so a wrong type is still reported through the
// path. Unlike F it captures nothing, because there is no member to fill.
#define T(key, Type) \
  Field { key, [](const Json& v, const Path& p) { Type x{}; Into(v, x, p); } }

// The objects of the payload whose values are not used, checked for shape.
struct Client {};
// These empty types hold no data; they exist to select the Into overload that knows the keys of
// their object.
struct LastSelfTest {};
struct Summary {};
struct AttrEntry {};
struct NvmeObject {};
struct DevStatsObject {};
struct FarmObject {};

void Into(const Json& j, Client&, const Path& p) {
  Object(j, p, "object", {T("name", std::string), T("version", std::string), T("os", std::string),
                T("arch", std::string)});
}
void Into(const Json& j, LastSelfTest&, const Path& p) {
  Object(j, p, "object", {T("type", std::string), T("status", std::string),
                T("passed", std::optional<bool>), T("lifetime_hours", std::int64_t)});
}
void Into(const Json& j, Summary&, const Path& p) {
  using Texts = std::vector<std::string>;
  Object(j, p, "object",
         {T("health", std::string), T("reasons", Texts), T("notes", Texts),
          T("power_on_hours", std::int64_t), T("power_cycles", std::int64_t),
          T("temperature_c", std::int64_t), T("life_percent", std::int64_t),
          T("reallocated", std::int64_t), T("pending", std::int64_t),
          T("uncorrectable", std::int64_t), T("media_errors", std::int64_t),
          T("bytes_read", std::int64_t), T("bytes_written", std::int64_t),
          T("devstat_power_on_hours", std::int64_t), T("farm_power_on_hours", std::int64_t),
          T("farm_power_cycles", std::int64_t), T("recording", std::string),
          T("manufactured", std::string), T("highest_temperature_c", std::int64_t),
          T("last_self_test", LastSelfTest)});
}
struct AttrFlags {};
struct AttrRaw {};
// The readers of nested objects stand above the reader that names them: the lambdas made by T are
// ordinary code, so a direct call of Into there considers the overloads declared before it.
void Into(const Json& j, AttrFlags&, const Path& p) {
  Object(j, p, "object", {T("prefailure", bool)});
}
void Into(const Json& j, AttrRaw&, const Path& p) {
  Object(j, p, "object", {T("value", std::int64_t), T("string", std::string)});
}
void Into(const Json& j, AttrEntry&, const Path& p) {
  Object(j, p, "object",
         {T("id", std::int64_t), T("name", std::string), T("value", std::int64_t),
          T("worst", std::int64_t), T("thresh", std::int64_t), T("when_failed", std::string),
          T("flags", AttrFlags), T("raw", AttrRaw)});
}
void Into(const Json& j, NvmeObject&, const Path& p) {
  using I = std::int64_t;
  Object(j, p, "object",
         {T("critical_warning", I), T("temperature", I), T("available_spare", I),
          T("available_spare_threshold", I), T("percentage_used", I), T("data_units_read", I),
          T("data_units_written", I), T("power_cycles", I), T("power_on_hours", I),
          T("unsafe_shutdowns", I), T("media_errors", I), T("num_err_log_entries", I),
          T("warning_temp_time", I), T("critical_comp_time", I),
          T("temperature_sensors", std::vector<I>), T("thermal_temp1_transition_count", I),
          T("thermal_temp2_transition_count", I), T("thermal_temp1_total_time", I),
          T("thermal_temp2_total_time", I)});
}
void Into(const Json& j, DevStatsObject&, const Path& p) {
  using I = std::optional<std::int64_t>;
  Object(j, p, "object",
         {T("power_on_hours", I), T("power_on_resets", I), T("logical_sectors_written", I),
          T("logical_sectors_read", I), T("spindle_motor_power_on_hours", I),
          T("head_flying_hours", I), T("head_load_events", I),
          T("reallocated_logical_sectors", I), T("reported_uncorrectable_errors", I),
          T("current_temperature_c", I), T("highest_temperature_c", I),
          T("lowest_temperature_c", I), T("time_in_over_temperature_min", I),
          T("specified_max_operating_temperature_c", I), T("percentage_used_endurance", I)});
}
void Into(const Json& j, FarmObject&, const Path& p) {
  using I = std::int64_t;
  Object(j, p, "object",
         {T("power_on_hours", I), T("spindle_power_on_hours", I), T("head_flight_hours", I),
          T("power_cycle_count", I), T("serial_number", std::string),
          T("recording", std::string), T("date_of_assembly", std::string)});
}

// The parts that are used.
struct PayloadUSB {
  std::string VendorID, ProductID, Vendor, Product;
};
// RotationRate is optional because a missing rate and a rate of 0 differ: captureDisk takes 0 as
// solid state and leaves its flag alone when there is no rate.
struct PayloadDisk {
  std::string Model, Serial, Firmware, Family;
  std::int64_t CapacityBytes = 0;
  std::string Protocol, Transport;
  std::optional<std::int64_t> RotationRate;
  std::optional<PayloadUSB> USB;
};
// Schema starts at 0, so a file without the key fails the check for 1 in ParseCapture. Raw maps a
// sector name to its Base64 text, which is decoded later.
struct Payload {
  std::int64_t Schema = 0;
  std::string CapturedAt, Source;
  PayloadDisk Disk;
  std::optional<cloud::ReadTest> ReadTest;
  std::map<std::string, std::string> Raw;
};

void Into(const Json& j, PayloadUSB& o, const Path& p) {
  Object(j, p, "object", {F("vendor_id", o.VendorID), F("product_id", o.ProductID),
                F("vendor", o.Vendor), F("product", o.Product)});
}
void Into(const Json& j, PayloadDisk& o, const Path& p) {
  Object(j, p, "object",
         {F("model", o.Model), F("serial", o.Serial), F("firmware", o.Firmware),
          F("family", o.Family), F("capacity_bytes", o.CapacityBytes),
          F("protocol", o.Protocol), F("transport", o.Transport),
          F("rotation_rate", o.RotationRate), F("usb", o.USB)});
}
}  // namespace

// The payload's read-test summary is a record of this package: its reader
// sits here, where the shared reader's templates find it.
static void Into(const Json& j, cloud::ReadTest& o, const Path& p) {
  Object(j, p, "object",
         {F("mode", o.Mode), F("bytes_read", o.BytesRead), F("disk_bytes", o.DiskBytes),
          F("samples", o.Samples), F("sample_mib", o.SampleMiB),
          F("read_errors", o.ReadErrors), F("slow_reads", o.SlowReads),
          F("slow_threshold_ms", o.SlowThresholdMs), F("speed_dips", o.SpeedDips),
          F("avg_mb_s", o.AvgMBps), F("min_mb_s", o.MinMBps), F("max_mb_s", o.MaxMBps),
          F("longest_read_ms", o.LongestReadMs), F("duration_s", o.DurationS),
          F("result", o.Result), F("verdict", o.Verdict)});
}

namespace {

void Into(const Json& j, std::map<std::string, std::string>& o, const Path& p) {
  // A null gives an empty map, the same as a file without the member, so ParseCapture then sees no
  // sectors.
  if (j.is_null()) {
    o.clear();
    return;
  }
  if (!j.is_object()) base::jsonread::Fail(j, p, "map[string]string");
  // Keys are the file's own text: no control characters into messages.
  for (const auto& [key, value] : j.items()) Into(value, o[key], p.Key(base::StripControl(key)));
}
// smartctl has no field here: its value is needed as the stored text, not as a parsed tree, and
// ParseCapture fetches it with Scanner.
void Into(const Json& j, Payload& o, const Path& p) {
  Object(j, p, "object",
         {F("schema", o.Schema), T("client", Client), F("captured_at", o.CapturedAt),
          F("source", o.Source), F("disk", o.Disk), T("summary", Summary),
          T("attributes", std::vector<AttrEntry>), T("nvme", NvmeObject),
          T("device_statistics", DevStatsObject), T("seagate_farm", FarmObject),
          F("read_test", o.ReadTest), F("raw", o.Raw)});
}

#undef F
#undef T

// A scanner over a JSON text that is known to be well-formed (it parsed),
// used to cut out the exact bytes of one top-level value, the way Go keeps a
// json.RawMessage. Bounds-checked all the same.
class Scanner {
 public:
  // Keeps a view, not a copy. What Member returns points into that same text, so it may outlive
  // the Scanner but not the text.
  explicit Scanner(std::string_view s) : s_(s) {}

  // The text of the top-level member whose key folds to key (the last one),
  // or "" when there is none.
  std::string_view Member(std::string_view key) {
    // Scanning starts at at_, which is not rewound, so one Scanner serves one Member call. A later
    // match replaces an earlier one: for {"smartctl":1,"SMARTCTL":{"x":2}} the result is {"x":2}.
    std::string_view found;
    Blank();
    if (!Eat('{')) return found;
    Blank();
    if (Eat('}')) return found;
    while (at_ < s_.size()) {
      Blank();
      const std::string k = String();
      Blank();
      if (!Eat(':')) return found;
      Blank();
      const std::size_t start = at_;
      SkipValue();
      // start was taken after the blanks and SkipValue stops right behind the value, so the cut
      // text has no surrounding blanks. decodeCapture relies on this when it compares with "null".
      if (k == key || EqualFoldASCII(k, key)) found = s_.substr(start, at_ - start);
      Blank();
      if (!Eat(',')) break;
    }
    return found;
  }

 private:
  void Blank() {
    while (at_ < s_.size() &&
           (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
      ++at_;
  }
  bool Eat(char c) {
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // A string starting at the quote, decoded (escapes resolved); at_ moves
  // past the closing quote.
  std::string String() {
    std::string out;
    if (!Eat('"')) return out;
    while (at_ < s_.size() && s_[at_] != '"') {
      if (s_[at_] != '\\') {
        out += s_[at_++];
        continue;
      }
      ++at_;
      if (at_ >= s_.size()) break;
      const char e = s_[at_++];
      switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          char32_t r = Hex4();
          if (r >= 0xD800 && r < 0xDC00 && s_.substr(at_, 2) == "\\u") {
            const std::size_t save = at_;
            at_ += 2;
            const char32_t low = Hex4();
            if (low >= 0xDC00 && low < 0xE000) {
              r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
            } else {
              // The second escape is not a low surrogate, so it is a character of its own: step
              // back and let the loop read it again.
              at_ = save;
            }
          }
          base::utf8::Append(out, r);
          break;
        }
        default: out += e;  // \" \\ \/
      }
    }
    Eat('"');
    return out;
  }
  char32_t Hex4() {
    // Each digit shifts the value by four bits, so 00e9 gives 0xE9. The loop ends early when the
    // text does, leaving at_ at the end.
    char32_t v = 0;
    for (int i = 0; i < 4 && at_ < s_.size(); ++i, ++at_) {
      const char c = s_[at_];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<char32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<char32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<char32_t>(c - 'A' + 10);
    }
    return v;
  }
  // Moves past one value of any depth, without recursion.
  void SkipValue() {
    // depth counts open objects and arrays together, which is enough because the text has already
    // parsed. For [1,{"a":2}] it goes 1, 2, 1, 0 and the loop ends behind the last bracket. A
    // counter instead of recursion keeps deep nesting off the call stack.
    std::size_t depth = 0;
    do {
      if (at_ >= s_.size()) return;
      const char c = s_[at_];
      // Strings are passed over whole, so brackets and commas inside them do not count. A
      // backslash takes the next character along, otherwise \" would look like the closing quote.
      if (c == '"') {
        ++at_;
        while (at_ < s_.size() && s_[at_] != '"') at_ += s_[at_] == '\\' ? 2 : 1;
        ++at_;
      } else if (c == '{' || c == '[') {
        ++depth;
        ++at_;
      } else if (c == '}' || c == ']') {
        if (depth > 0) --depth;
        ++at_;
      } else if (c == ',' || c == ':' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        if (depth == 0) return;  // the end of a top-level literal
        ++at_;
      } else {
        ++at_;  // a literal's characters
        // Outside any bracket the whole number, true, false or null is taken at once. Inside,
        // single characters are enough, since only the closing bracket ends the value.
        if (depth == 0) {
          while (at_ < s_.size() && s_[at_] != ',' && s_[at_] != '}' && s_[at_] != ' ' &&
                 s_[at_] != '\t' && s_[at_] != '\n' && s_[at_] != '\r')
            ++at_;
          return;
        }
      }
    } while (depth > 0);
    // The steps over an escape or a closing quote can carry at_ beyond the end of a cut-off text;
    // this brings it back.
    at_ = std::min(at_, s_.size());
  }

  std::string_view s_;
  std::size_t at_ = 0;
};

// The ATA sector set, in the order the ATA decoder takes them.
const std::array<std::string_view, 5> kATASectors = {
    smart::kRawATAIdentify, smart::kRawATASmartData, smart::kRawATAThresholds,
    smart::kRawATASelfTestLog, smart::kRawATAErrorLog};

bool IsATASector(std::string_view name) {
  for (std::string_view s : kATASectors)
    if (s == name) return true;
  return false;
}

base::Result<smart::Data> decodeCapture(const std::map<std::string, smart::Bytes>& sectors,
                                        std::string_view smartctl_json,
                                        const drivedb::DB& db) {
  // The sources are tried in a fixed order: ATA identify, NVMe identify, then smartctl JSON. Raw
  // sectors win, so stored smartctl text is not looked at when either identify sector is present.
  if (sectors.contains(smart::kRawATAIdentify)) {
    // The lambda returns a reference, so a missing sector needs an empty object that outlives the
    // call. The decoder then receives empty bytes for it.
    static const smart::Bytes kNone;
    auto sector = [&](std::string_view name) -> const smart::Bytes& {
      auto it = sectors.find(std::string(name));
      return it == sectors.end() ? kNone : it->second;
    };
    ata::ExtraLogs extra;
    // Whatever is not one of the five fixed sectors goes along under its own name, including names
    // this code does not know.
    for (const auto& [name, bytes] : sectors)
      if (!IsATASector(name)) extra[name] = bytes;
    return ata::Decode(db, sector(kATASectors[0]), sector(kATASectors[1]),
                       sector(kATASectors[2]), sector(kATASectors[3]), sector(kATASectors[4]),
                       extra);
  }
  if (auto id = sectors.find(smart::kRawNVMeIdentify); id != sectors.end()) {
    auto log = sectors.find(smart::kRawNVMeSmartLog);
    // The identify sector is enough to choose this decoder; a missing SMART log is passed as an
    // empty span.
    return nvme::Decode(id->second, log == sectors.end() ? nvme::Span{} : nvme::Span(log->second));
  }
  // A stored null is no smartctl output either.
  if (!smartctl_json.empty() && smartctl_json != "null") {
    auto d = smart::DecodeSmartctlJSON(smartctl_json);
    if (!d) return base::Fail(base::Errorf("{}: smartctl data: {}", ErrNotReport, d.error()));
    // The stored text stays with the record, byte for byte as it was cut out, next to the values
    // decoded from it.
    d->SmartctlJSON = std::string(smartctl_json);
    return d;
  }
  return base::Fail(base::Errorf("{}: it holds no drive data", ErrNotReport));
}

disk::Disk captureDisk(const PayloadDisk& p) {
  constexpr std::string_view kInternal = " (internal)";
  disk::Disk d;
  d.Model = p.Model;
  // A size below zero is no size: treat it as unknown.
  d.Size = p.CapacityBytes > 0 ? p.CapacityBytes : 0;
  d.BlockSize = 512;
  // The disk's Protocol comes from the payload's transport, not from its protocol member. "SATA
  // (internal)" becomes "SATA" with Internal set; without the suffix the text is taken as it is.
  d.Protocol = p.Transport;
  if (d.Protocol.ends_with(kInternal)) {
    d.Protocol.resize(d.Protocol.size() - kInternal.size());
    d.Internal = true;
  }
  if (p.RotationRate) d.SolidState = *p.RotationRate == 0;
  if (p.USB) {
    d.USB = disk::USB{};
    d.USB->VendorID = hex16(p.USB->VendorID);
    d.USB->ProductID = hex16(p.USB->ProductID);
    d.USB->Vendor = p.USB->Vendor;
    d.USB->Product = p.USB->Product;
  }
  return d;
}

int Digits(std::string_view s, std::size_t at, std::size_t n) {
  // Returns -1 when the text is too short or holds a non-digit, so signs and blanks are refused.
  // Callers here ask for at most four digits, which an int holds easily.
  if (at + n > s.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::uint16_t hex16(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::uint16_t v = 0;
  // Stopping after four digits keeps the value within 16 bits. "0bda" gives 0x0BDA, and "0x1f"
  // gives 0 because the x ends the number after its first digit.
  for (std::size_t i = 0; i < 4 && i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    v = static_cast<std::uint16_t>(v << 4 | digit);
  }
  return v;
}

base::Result<smart::Bytes> DecodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // The offset is an index into the text as given, so skipped line breaks count: in "TW\n!" the
  // fault is at byte 3.
  auto illegal = [](std::size_t at) {
    return base::Fail(base::Error(fmt::format("illegal base64 data at input byte {}", at)));
  };
  auto skipBreaks = [&](std::size_t i) {
    while (i < text.size() && (text[i] == '\n' || text[i] == '\r')) ++i;
    return i;
  };
  smart::Bytes out;
  out.reserve(text.size() / 4 * 3);
  // bits gathers six bits per character, the newest lowest. It is cleared after four characters,
  // when its 24 bits have gone out as three bytes.
  std::uint32_t bits = 0;
  int n = 0;  // characters in the current group of four
  for (std::size_t i = skipBreaks(0); i < text.size(); i = skipBreaks(i + 1)) {
    const char c = text[i];
    if (c == '=') {
      // Padding ends the text: "xx==" or "xxx=", then only line breaks.
      if (n < 2) return illegal(i);
      // Two characters need two padding signs, and line breaks may stand between them. If the
      // second is missing, the offset names what stands in its place, or the length of the text.
      if (n == 2) {
        i = skipBreaks(i + 1);
        if (i >= text.size() || text[i] != '=') return illegal(i);
      }
      if (std::size_t rest = skipBreaks(i + 1); rest < text.size()) return illegal(rest);
      // The group holds 6 * n bits, and the bytes are taken from the top. For "TWE=" n is 3 and
      // bits is 79236: shifted by 10 it gives 77, the M, and shifted by 2 its low byte is 97, the
      // a. The two bits left over are dropped.
      out.push_back(static_cast<std::uint8_t>(bits >> (6 * n - 8)));
      if (n == 3) out.push_back(static_cast<std::uint8_t>(bits >> (6 * n - 16)));
      return out;
    }
    const int v = value(c);
    if (v < 0) return illegal(i);
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++n == 4) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      n = 0;
    }
  }
  if (n != 0) return illegal(text.size());  // a group without its padding
  return out;
}

std::optional<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view s) {
  using namespace std::chrono;
  // 2006-01-02T15:04:05
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':')
    return std::nullopt;
  const int y = Digits(s, 0, 4), mo = Digits(s, 5, 2), d = Digits(s, 8, 2), h = Digits(s, 11, 2),
            mi = Digits(s, 14, 2), sec = Digits(s, 17, 2);
  // Digits gives -1 for a bad field, which the lower bounds catch. A second of 60 is refused. The
  // upper limit of the day depends on the month and is left to date.ok(), which turns down 30
  // February.
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 ||
      sec > 59)
    return std::nullopt;
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                            day{static_cast<unsigned>(d)}};
  if (!date.ok()) return std::nullopt;
  std::size_t at = 19;
  nanoseconds fraction{0};
  if (at < s.size() && s[at] == '.') {
    ++at;
    const std::size_t start = at;
    // The first digit is worth 100000000 ns, the next a tenth of that: ".25" gives 200000000 +
    // 50000000. After nine digits scale is 0, so further digits are accepted but add nothing.
    std::int64_t scale = 100000000;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      fraction += nanoseconds((s[at] - '0') * scale);
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  seconds offset{0};
  // Both forms of the zone must reach exactly to the end of the text, so trailing characters are
  // refused here.
  if (s.substr(at) == "Z") {
    at += 1;
  } else if (s.size() - at == 6 && (s[at] == '+' || s[at] == '-') && s[at + 3] == ':') {
    const int oh = Digits(s, at + 1, 2), om = Digits(s, at + 4, 2);
    if (oh < 0 || oh > 23 || om < 0 || om > 59) return std::nullopt;
    offset = hours(oh) + minutes(om);
    if (s[at] == '-') offset = -offset;
    at += 6;
  } else {
    return std::nullopt;
  }
  // The offset is how far local time is ahead of UTC, so it is subtracted: 15:04:05+02:00 is
  // 13:04:05 UTC. The cast drops what is finer than the system clock's tick.
  return sys_days(date) + hours(h) + minutes(mi) + seconds(sec) - offset +
         duration_cast<system_clock::duration>(fraction);
}

base::Result<Capture> ParseCapture(std::string_view bytes, const drivedb::DB& db) {
  Payload p;
  // The text as read (invalid UTF-8 as U+FFFD), kept for the stored
  // smartctl JSON below.
  const std::string text = base::jsonread::ValidUTF8(bytes);
  Json doc;
  std::optional<std::string> err = base::jsonread::Parse(text, doc);
  // Read runs only when parsing succeeded, and both report through err, so broken JSON and a wrong
  // shape end in the same kind of refusal.
  if (!err) err = base::jsonread::Read(doc, p);
  if (err) return base::Fail(base::Errorf("{}: {}", ErrNotReport, base::Error(*err)));
  if (p.Schema != 1 || base::TrimSpace(p.Disk.Model).empty() ||
      base::TrimSpace(p.Disk.Serial).empty())
    return base::Fail(ErrNotReport);

  std::map<std::string, smart::Bytes> sectors;
  // Each stored sector is decoded before a decoder is chosen, so one bad entry refuses the file
  // even if its sector would not have been used.
  for (const auto& [name, value] : p.Raw) {
    auto decoded = DecodeBase64(value);
    if (!decoded)
      return base::Fail(base::Errorf("{}: sector {}: {}", ErrNotReport,
                                     base::StripControl(name), decoded.error()));
    sectors[name] = std::move(*decoded);
  }

  // smartctl's JSON as stored, cut from the text that parsed (so it is
  // well-formed); only bytes that were not UTF-8 differ from the file.
  const std::string_view smartctl = Scanner(text).Member("smartctl");
  auto data = decodeCapture(sectors, smartctl, db);
  if (!data) return base::Fail(data.error());
  // The payload's source replaces whatever the decoder put there, since the decoder cannot know
  // how the data was first read.
  data->Source = p.Source;

  Capture c;
  c.Disk = captureDisk(p.Disk);
  c.Data = std::move(*data);
  c.ReadTest = std::move(p.ReadTest);
  // A missing or malformed captured_at leaves the time absent and does not refuse the report.
  c.Captured = ParseRFC3339(p.CapturedAt);
  return c;
}

}  // namespace platterly::cloud
