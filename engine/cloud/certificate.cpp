#include "cloud/certificate.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/text.h"
#include "base/utf8.h"
#include "cloud/payload.h"
#include "cloud/saved.h"
#include "term/term.h"

namespace platterly::cloud {

namespace json = base::json;

std::string MediaOf(const disk::Disk& d) {
  if (d.SolidState) return *d.SolidState ? "ssd" : "hdd";
  if (d.USB || d.Protocol == "USB") return "flash";
  return "unknown";
}

std::string Erasure::ResultText() const {
  if (Result == "clean") {
    const std::string what = Verification.Mode == "full"
                                 ? std::string("every sector")
                                 : fmt::format("{} spots", Verification.Spots);
    return fmt::format("Erased: all {} overwritten with zeros; {} read back – all zeros.",
                       term::Bytes(static_cast<double>(WrittenBytes)), what);
  }
  if (Result == "stopped") return "Stopped before the end – the drive was not completely erased.";
  return fmt::format(
      "Problems: {} write failures, {} spots not zero, {} unreadable – the drive may not be "
      "completely erased.",
      WriteFailures, Verification.NotZero, Verification.Unreadable);
}

base::Result<std::string> BuildErasure(const disk::Disk& d, std::string_view model,
                                       std::string_view serial, std::string_view firmware,
                                       std::string_view identity, const wipe::Result* result,
                                       std::string_view formatted, std::string_view version,
                                       std::string_view os, std::string_view arch) {
  if (result == nullptr) return base::Fail(base::Error("no wipe result"));
  const wipe::Result& r = *result;

  const std::string media = MediaOf(d);
  std::string_view name = base::TrimSpace(model);
  if (name.empty()) name = base::TrimSpace(d.Model);

  std::string outcome = "clean";
  if (r.Interrupted) {
    outcome = "stopped";
  } else if (r.Written != r.Size || r.WriteFailures != 0 || r.NotZero != 0 || r.Unreadable != 0) {
    outcome = "problems";
  }

  json::Object disk;
  disk.Set("model", name);
  disk.SetOmitEmpty("serial", base::TrimSpace(serial));
  disk.SetOmitEmpty("firmware", firmware);
  disk.Set("capacity_bytes", r.Size);
  disk.SetOmitEmpty("transport", d.Protocol);
  disk.Set("media", media);
  disk.Set("identity", identity);
  if (d.USB) {
    disk.Set("usb", json::Object()
                        .Set("vendor_id", fmt::format("{:04x}", d.USB->VendorID))
                        .Set("product_id", fmt::format("{:04x}", d.USB->ProductID))
                        .Set("vendor", d.USB->Vendor)
                        .Set("product", d.USB->Product));
  }

  json::Object check;
  check.Set("mode", r.Full ? "full" : "sample");
  check.Set("spots", r.Spots);
  check.Set("checked_bytes", r.Checked);
  check.Set("not_zero", r.NotZero);
  check.Set("unreadable", r.Unreadable);
  check.SetOmitEmpty("seed", r.Full ? std::uint64_t{0} : r.Seed);
  check.Set("sha256", r.Digest);

  // Go's Duration.Seconds: whole seconds plus the rest as a fraction.
  const std::int64_t ns = r.Elapsed.count();
  const double seconds = static_cast<double>(ns / 1'000'000'000) +
                         static_cast<double>(ns % 1'000'000'000) / 1e9;
  const auto finished =
      r.Started + std::chrono::duration_cast<std::chrono::system_clock::duration>(r.Elapsed);

  json::Object doc;
  doc.Set("schema", 1);
  doc.Set("kind", kErasureKind);
  doc.Set("client", json::Object()
                        .Set("name", "platterly")
                        .Set("version", version)
                        .Set("os", os)
                        .Set("arch", arch));
  doc.Set("disk", std::move(disk));
  doc.Set("method", kErasureMethod);
  doc.Set("method_text", kErasureMethodText);
  doc.Set("written_bytes", r.Written);
  doc.Set("write_failures", r.WriteFailures);
  doc.Set("verification", std::move(check));
  doc.Set("started_at", RFC3339UTC(r.Started));
  doc.Set("finished_at", RFC3339UTC(finished));
  doc.Set("duration_seconds", seconds);
  doc.Set("result", outcome);
  doc.SetOmitEmpty("formatted", formatted);
  doc.Set("notes", json::Array{json::Value(kErasureNoteDocumented),
                               json::Value(media == "hdd" ? kErasureNoteHDD : kErasureNoteSpare)});
  return json::Marshal(doc);
}

namespace {

// Reading back, as Go's encoding/json fills a struct: keys match exactly,
// else ignoring ASCII case; unknown keys are ignored; null leaves a field
// as it is; a value of the wrong type, or a number that does not fit, is
// an error. Document order, so the last of two matching keys wins.
using Json = nlohmann::ordered_json;

// Thrown inside this file only; ParseErasure turns it into an Error.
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

[[noreturn]] void Wrong(const Json& j, const std::string& path, std::string_view type) {
  std::string what = KindName(j);
  if (j.is_number()) what += " " + j.dump();
  if (path.empty())
    throw Mismatch{fmt::format("cannot unmarshal {} into value of type {}", what, type)};
  throw Mismatch{fmt::format("cannot unmarshal {} into field {} of type {}", what, path, type)};
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
    };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

void Into(const Json& j, std::int64_t& out, const std::string& path) {
  if (j.is_null()) return;
  if (j.is_number_unsigned()) {
    if (j.get<std::uint64_t>() >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      Wrong(j, path, "int64");
    out = static_cast<std::int64_t>(j.get<std::uint64_t>());
  } else if (j.is_number_integer()) {
    out = j.get<std::int64_t>();
  } else {
    Wrong(j, path, "int64");
  }
}

void Into(const Json& j, std::uint64_t& out, const std::string& path) {
  if (j.is_null()) return;
  if (!j.is_number_unsigned()) Wrong(j, path, "uint64");
  out = j.get<std::uint64_t>();
}

void Into(const Json& j, double& out, const std::string& path) {
  if (j.is_null()) return;
  if (!j.is_number()) Wrong(j, path, "float64");
  out = j.get<double>();
}

void Into(const Json& j, std::string& out, const std::string& path) {
  if (j.is_null()) return;
  if (!j.is_string()) Wrong(j, path, "string");
  out = j.get<std::string>();
}

void Into(const Json& j, std::vector<std::string>& out, const std::string& path) {
  if (j.is_null()) {
    out.clear();
    return;
  }
  if (!j.is_array()) Wrong(j, path, "[]string");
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

void Object(const Json& j, const std::string& path, std::string_view type,
            std::initializer_list<Field> fields) {
  if (j.is_null()) return;
  if (!j.is_object()) Wrong(j, path, type);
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
    match->set(value, path.empty() ? std::string(match->key)
                                    : path + "." + std::string(match->key));
  }
}

#define F(key, member) \
  Field { key, [&](const Json& v, const std::string& p) { Into(v, member, p); } }

void Into(const Json& j, ErasureClient& o, const std::string& p) {
  Object(j, p, "object",
         {F("name", o.Name), F("version", o.Version), F("os", o.OS), F("arch", o.Arch)});
}

void Into(const Json& j, std::optional<ErasureUSB>& o, const std::string& p) {
  if (j.is_null()) {
    o.reset();
    return;
  }
  if (!o) o.emplace();
  ErasureUSB& u = *o;
  Object(j, p, "object",
         {F("vendor_id", u.VendorID), F("product_id", u.ProductID), F("vendor", u.Vendor),
          F("product", u.Product)});
}

void Into(const Json& j, ErasureDisk& o, const std::string& p) {
  Object(j, p, "object",
         {F("model", o.Model), F("serial", o.Serial), F("firmware", o.Firmware),
          F("capacity_bytes", o.CapacityBytes), F("transport", o.Transport),
          F("media", o.Media), F("identity", o.Identity), F("usb", o.USB)});
}

void Into(const Json& j, Verification& o, const std::string& p) {
  Object(j, p, "object",
         {F("mode", o.Mode), F("spots", o.Spots), F("checked_bytes", o.CheckedBytes),
          F("not_zero", o.NotZero), F("unreadable", o.Unreadable), F("seed", o.Seed),
          F("sha256", o.SHA256)});
}

void Into(const Json& j, Erasure& o, const std::string& p) {
  Object(j, p, "object",
         {F("schema", o.Schema), F("kind", o.Kind), F("client", o.Client), F("disk", o.Disk),
          F("method", o.Method), F("method_text", o.MethodText),
          F("written_bytes", o.WrittenBytes), F("write_failures", o.WriteFailures),
          F("verification", o.Verification), F("started_at", o.StartedAt),
          F("finished_at", o.FinishedAt), F("duration_seconds", o.DurationSeconds),
          F("result", o.Result), F("formatted", o.Formatted), F("notes", o.Notes)});
}

// Only the kind, for IsErasure: other members are not looked at.
struct KindOnly {
  std::string Kind;
};
void Into(const Json& j, KindOnly& o, const std::string& p) {
  Object(j, p, "object", {F("kind", o.Kind)});
}

#undef F

// Every byte that is not part of a valid UTF-8 sequence becomes U+FFFD, as
// Go's decoder reads such text, instead of refusing the whole file.
std::string ValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const base::utf8::Decoded d = base::utf8::Decode(s);
    if (d.rune == base::utf8::kRuneError && d.width == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out += s.substr(0, d.width);
    }
    s.remove_prefix(d.width);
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

// Decodes bytes into out; the decoder's complaint, or nothing.
template <typename T>
std::optional<std::string> Decode(std::string_view bytes, T& out) {
  try {
    const Json doc = Json::parse(ValidUTF8(bytes));
    Into(doc, out, "");
  } catch (const Json::exception& e) {
    return ParseMessage(e.what());
  } catch (const Mismatch& m) {
    return m.message;
  } catch (const std::exception& e) {  // allocation failures and the like
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace

bool IsErasure(std::string_view bytes) {
  KindOnly k;
  if (Decode(bytes, k)) return false;
  return k.Kind == kErasureKind;
}

base::Result<Erasure> ParseErasure(std::string_view bytes) {
  Erasure e;
  if (auto err = Decode(bytes, e))
    return base::Fail(base::Errorf("{}: {}", ErrNotReport, base::Error(*err)));
  if (e.Schema != 1 || e.Kind != kErasureKind || base::TrimSpace(e.Disk.Model).empty())
    return base::Fail(ErrNotReport);
  return e;
}

}  // namespace platterly::cloud
