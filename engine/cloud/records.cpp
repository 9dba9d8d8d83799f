/*
 * Turns the text of a JSON answer into plain records and strips control characters from their
 * texts in a separate pass. Each decoder hands Decode a callback. Decode parses the text, wraps
 * the top object in a Fields reader and lets the callback pull one key after another into a fresh
 * record. Nested objects and lists get Fields readers of their own, and all of them share one
 * error slot, which Decode checks once the callback is done. Decoders don't call Sanitize, so a
 * caller that wants cleaned texts has to do so after decoding.
 */
#include "cloud/records.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>

#include "base/text.h"

namespace platterly::cloud {
namespace {

using Json = nlohmann::json;

// Go's names for the kinds of JSON values in its decoding errors.
std::string_view Kind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::null: return "null";
    // The library keeps signed, unsigned and floating-point numbers as separate kinds; all of them
    // end up here.
    default: return "number";
  }
}

std::string CharText(char c) {
  // Without the cast, a byte such as 0xC3 would be negative where char is signed and would not
  // print as two hex digits.
  auto u = static_cast<unsigned char>(c);
  // Printable ASCII is shown as it is. Other bytes, and the quote itself, go out as hex: a newline
  // becomes '\x0a'.
  if (u >= 0x20 && u < 0x7F && c != '\'') return fmt::format("'{}'", c);
  return fmt::format("'\\x{:02x}'", u);
}

// One JSON value, strictly (nothing may follow it). The messages follow Go's
// where they name the same fault; nlohmann's own texts quote whole tokens,
// which could be most of a 1 MiB answer.
base::Result<Json> Parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end(), nullptr, true, false);
  } catch (const Json::parse_error& e) {
    // e.byte counts from 1 and points at the last character read.
    if (e.byte == 0 || e.byte > text.size()) {
      // Text that stops early is reported one past its end: `{"a":1` has 6 bytes and fails at byte
      // 7. The test also keeps the index below within the text.
      return base::Fail(base::Error("unexpected end of JSON input"));
    }
    // The offset counts from 0: for `{x}` the library reports byte 2, which is text[1], so the
    // message names 'x' at offset 1.
    return base::Fail(base::Error(
        fmt::format("invalid character {} at offset {}", CharText(text[e.byte - 1]), e.byte - 1)));
  } catch (const Json::exception&) {
    // Reached by errors other than syntax, such as a number too large for a double (1e999).
    // parse_error derives from this class, so its handler has to come first.
    return base::Fail(base::Error("invalid JSON input"));
  }
}

// Reads the keys of one JSON object into a record. The first type error is
// kept; the rest of the record is still filled as far as it can be.
class Fields {
 public:
  // Keeps references to obj and err, so both must outlive the reader; only the path is its own.
  Fields(const Json& obj, std::string path, std::optional<base::Error>& err)
      : obj_(obj), path_(std::move(path)), err_(err) {}

  void Str(std::string_view key, std::string& out) {
    const Json* v = Find(key);
    if (v == nullptr) return;
    if (!v->is_string()) return TypeError(*v, key, "string");
    out = v->get<std::string>();
  }
  void OptStr(std::string_view key, std::optional<std::string>& out) {
    const Json* v = Find(key);
    if (v == nullptr) return;
    if (!v->is_string()) return TypeError(*v, key, "string");
    out = v->get<std::string>();
  }
  void Bool(std::string_view key, bool& out) {
    const Json* v = Find(key);
    if (v == nullptr) return;
    if (!v->is_boolean()) return TypeError(*v, key, "bool");
    out = v->get<bool>();
  }
  void Int(std::string_view key, std::int64_t& out) {
    // Goes through a temporary so that a missing, null or mistyped value leaves out as it was.
    std::optional<std::int64_t> v;
    OptInt(key, v);
    if (v) out = *v;
  }
  void OptInt(std::string_view key, std::optional<std::int64_t>& out) {
    const Json* v = Find(key);
    if (v == nullptr) return;
    // Non-negative integers are stored as unsigned, and is_number_integer() is true for them as
    // well, so this test must come first. Otherwise 9223372036854775808, one above the int64
    // maximum, would skip the range check and wrap to a negative number.
    if (v->is_number_unsigned()) {
      auto u = v->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return TypeError(*v, key, "int");
      }
      out = static_cast<std::int64_t>(u);
    } else if (v->is_number_integer()) {
      out = v->get<std::int64_t>();
    } else {
      // Floating-point values are refused even when whole, so 3.0 and 1e3 fail. Integers beyond 64
      // bits also arrive here, since the parser stores them as floating point.
      TypeError(*v, key, "int");
    }
  }
  void Strings(std::string_view key, std::vector<std::string>& out) {
    const Json* v = Find(key);
    if (v == nullptr) return;
    if (!v->is_array()) return TypeError(*v, key, "[]string");
    out.clear();
    for (const Json& e : *v) {
      if (e.is_null()) {
        // A null entry becomes an empty text, so the later entries keep their positions.
        out.emplace_back();
      } else if (!e.is_string()) {
        // Ends the list at the first bad entry. The message gives the key but no index.
        return TypeError(e, key, "string");
      } else {
        out.push_back(e.get<std::string>());
      }
    }
  }
  // A nested object: fill(Fields&) reads its keys.
  template <typename F>
  void Object(std::string_view key, std::string_view type, F fill) {
    const Json* v = Find(key);
    if (v == nullptr) return;
    if (!v->is_object()) return TypeError(*v, key, type);
    // The path grows with each level: in "Report", key "drive" gives "Report.drive", and a bad
    // model is reported as Report.drive.model. Passing err_ on lets an error in here reach Decode.
    Fields inner(*v, fmt::format("{}.{}", path_, key), err_);
    fill(inner);
  }
  // A list of objects: add(Fields&) reads one element's keys.
  template <typename F>
  void Objects(std::string_view key, std::string_view type, F add) {
    const Json* v = Find(key);
    if (v == nullptr) return;
    if (!v->is_array()) return TypeError(*v, key, fmt::format("[]{}", type));
    for (const Json& e : *v) {
      if (!e.is_null() && !e.is_object()) return TypeError(e, key, type);
      // A null element is read as an object without keys, so add still runs and the list keeps its
      // length. Both branches are lvalues, so inner refers to a lasting object and not to a
      // temporary.
      Fields inner(e.is_null() ? Empty() : e, fmt::format("{}.{}", path_, key), err_);
      add(inner);
    }
  }

 private:
  static const Json& Empty() {
    static const Json empty = Json::object();
    return empty;
  }
  // The value under key; null counts as missing (Go leaves the field alone).
  const Json* Find(std::string_view key) const {
    auto it = obj_.find(key);
    if (it == obj_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void TypeError(const Json& v, std::string_view key, std::string_view type) {
    // The slot is shared by all nested readers, so the first error in reading order wins, whatever
    // its depth.
    if (err_) return;
    err_ = base::Error(fmt::format("json: cannot unmarshal {} into field {}.{} of type {}", Kind(v),
                                   path_, key, type));
  }

  const Json& obj_;
  std::string path_;
  std::optional<base::Error>& err_;
};

// The whole answer as one record named type; null gives the empty record.
template <typename T, typename F>
base::Result<T> Decode(std::string_view text, std::string_view type, F fill) {
  auto parsed = Parse(text);
  if (!parsed) return base::Fail(parsed.error());
  T out{};
  if (parsed->is_null()) return out;
  if (!parsed->is_object()) {
    return base::Fail(base::Error(
        fmt::format("json: cannot unmarshal {} into value of type {}", Kind(*parsed), type)));
  }
  // Declared before the reader, which holds a reference to it. It is looked at only after fill has
  // returned, and a partly filled record is then dropped.
  std::optional<base::Error> err;
  Fields f(*parsed, std::string(type), err);
  fill(f, out);
  if (err) return base::Fail(*err);
  return out;
}

// Shared by DecodeUploadResult and DecodeLimited. Limited has no key here and keeps its default of
// false.
void FillUpload(Fields& f, UploadResult& r) {
  f.Str("id", r.ID);
  f.Str("url", r.URL);
  f.Str("drive_id", r.DriveID);
  f.Str("drive_url", r.DriveURL);
  f.Str("sha256", r.SHA256);
  f.Str("created_at", r.CreatedAt);
  f.Bool("duplicate", r.Duplicate);
  f.Strings("flags", r.Flags);
  f.Object("drive", "UploadDrive", [&](Fields& d) {
    d.Int("reports", r.Drive.Reports);
    d.Str("first_seen", r.Drive.FirstSeen);
  });
}

void Clean(std::string& s) { s = base::StripControl(s); }
void Clean(std::optional<std::string>& s) {
  // An absent text stays absent and does not turn into an empty one.
  if (s) Clean(*s);
}
void Clean(std::vector<std::string>& list) {
  // Entries are cleaned in place; one that ends up empty still stays in the list.
  for (auto& s : list) Clean(s);
}

}  // namespace

base::Result<UploadResult> DecodeUploadResult(std::string_view json) {
  return Decode<UploadResult>(json, "UploadResult", FillUpload);
}

base::Result<ErasureResult> DecodeErasureResult(std::string_view json) {
  return Decode<ErasureResult>(json, "ErasureResult", [](Fields& f, ErasureResult& r) {
    f.Str("id", r.ID);
    f.Str("url", r.URL);
    f.Str("drive_id", r.DriveID);
    f.Str("drive_url", r.DriveURL);
    f.Str("sha256", r.SHA256);
    f.Str("created_at", r.CreatedAt);
    f.Bool("duplicate", r.Duplicate);
    f.Str("result", r.Result);
  });
}

base::Result<Report> DecodeReport(std::string_view json) {
  return Decode<Report>(json, "Report", [](Fields& f, Report& r) {
    f.Str("id", r.ID);
    f.Str("drive_id", r.DriveID);
    f.Str("created_at", r.CreatedAt);
    f.Object("drive", "ReportDrive", [&](Fields& d) {
      d.Str("model", r.Drive.Model);
      d.Str("serial", r.Drive.Serial);
      d.Str("firmware", r.Drive.Firmware);
      // Optional, so that a capacity the service left out can be told from a reported 0.
      d.OptInt("capacity_bytes", r.Drive.CapacityBytes);
      d.Str("protocol", r.Drive.Protocol);
      d.Str("transport", r.Drive.Transport);
    });
    f.Object("summary", "ReportSummary", [&](Fields& s) {
      s.Str("health", r.Summary.Health);
      s.OptInt("power_on_hours", r.Summary.PowerOnHours);
      s.OptInt("power_cycles", r.Summary.PowerCycles);
      s.OptInt("temperature_c", r.Summary.TemperatureC);
      s.OptInt("reallocated", r.Summary.Reallocated);
      s.OptInt("pending", r.Summary.Pending);
      s.OptInt("uncorrectable", r.Summary.Uncorrectable);
    });
    f.Strings("flags", r.Flags);
    f.Str("source", r.Source);
    f.Str("sha256", r.SHA256);
    f.Object("links", "ReportLinks", [&](Fields& l) {
      l.Str("page", r.Links.Page);
      l.Str("raw", r.Links.Raw);
      l.Str("drive", r.Links.Drive);
      l.Str("history", r.Links.History);
    });
  });
}

base::Result<History> DecodeHistory(std::string_view json) {
  return Decode<History>(json, "History", [](Fields& f, History& h) {
    f.Str("drive_id", h.DriveID);
    f.Str("url", h.URL);
    f.Str("model", h.Model);
    f.Str("serial", h.Serial);
    // Taken as sent and not compared with the number of entries in reports.
    f.Int("count", h.Count);
    h.Reports.clear();
    f.Objects("reports", "HistoryReport", [&](Fields& e) {
      // A new entry for each element, so keys missing from one can't take over values from the one
      // before.
      HistoryReport r;
      e.Str("id", r.ID);
      e.Str("created_at", r.CreatedAt);
      e.Str("health", r.Health);
      e.OptInt("power_on_hours", r.PowerOnHours);
      e.OptInt("power_cycles", r.PowerCycles);
      e.OptInt("reallocated", r.Reallocated);
      e.Strings("flags", r.Flags);
      e.OptStr("read_test", r.ReadTest);
      h.Reports.push_back(std::move(r));
    });
  });
}

base::Result<std::optional<UploadResult>> DecodeLimited(std::string_view json) {
  struct Limited {
    std::optional<UploadResult> latest;
  };
  auto decoded = Decode<Limited>(json, "limitedAnswer", [](Fields& f, Limited& l) {
    f.Object("latest", "UploadResult", [&](Fields& r) {
      // Runs only if `latest` is an object. `{"latest": {}}` therefore gives a present result with
      // empty fields, while a missing or null one leaves the optional empty.
      l.latest.emplace();
      FillUpload(r, *l.latest);
    });
  });
  if (!decoded) return base::Fail(decoded.error());
  // The member of a local is not moved by a plain return, so without std::move the record would be
  // copied.
  return std::move(decoded->latest);
}

std::string DecodeErrorText(std::string_view json) {
  struct Answer {
    std::string error;
  };
  auto decoded = Decode<Answer>(json, "errorAnswer", [](Fields& f, Answer& a) { f.Str("error", a.error); });
  // Any decoding failure, such as an HTML page as the body, gives the same empty text as an answer
  // without `error`.
  return decoded ? decoded->error : std::string();
}

void Sanitize(UploadResult& r) {
  // The list is kept by hand: a text field added to the record must be added here too, or it stays
  // uncleaned.
  for (auto* s : {&r.ID, &r.URL, &r.DriveID, &r.DriveURL, &r.SHA256, &r.CreatedAt, &r.Drive.FirstSeen}) {
    Clean(*s);
  }
  Clean(r.Flags);
}

void Sanitize(ErasureResult& r) {
  for (auto* s : {&r.ID, &r.URL, &r.DriveID, &r.DriveURL, &r.SHA256, &r.CreatedAt, &r.Result}) {
    Clean(*s);
  }
}

void Sanitize(Report& r) {
  for (auto* s : {&r.ID, &r.DriveID, &r.CreatedAt, &r.Drive.Model, &r.Drive.Serial, &r.Drive.Firmware,
                  &r.Drive.Protocol, &r.Drive.Transport, &r.Summary.Health, &r.Source, &r.SHA256,
                  &r.Links.Page, &r.Links.Raw, &r.Links.Drive, &r.Links.History}) {
    Clean(*s);
  }
  Clean(r.Flags);
}

void Sanitize(History& h) {
  for (auto* s : {&h.DriveID, &h.URL, &h.Model, &h.Serial}) Clean(*s);
  for (auto& r : h.Reports) {
    for (auto* s : {&r.ID, &r.CreatedAt, &r.Health}) Clean(*s);
    Clean(r.Flags);
    // Picks the overload for optional texts, which is why ReadTest can't join the pointer list
    // above.
    Clean(r.ReadTest);
  }
}

}  // namespace platterly::cloud
