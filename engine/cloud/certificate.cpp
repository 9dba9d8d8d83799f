/*
 * Turns the counters of a finished or interrupted wipe into a JSON erasure record, and reads such
 * records back into an Erasure. The outcome is judged once, while the record is built, and stored
 * as a word; the sentence shown to people is later chosen from that word and the stored counters.
 * Reading goes through one Into overload per nested object, each listing its JSON keys beside the
 * members they fill. Writer and readers are tied together only by those key spellings, so a key
 * has to change on both sides at once.
 */
#include "cloud/certificate.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <limits>
#include <utility>


#include "base/json.h"
#include "base/json_read.h"
#include "base/text.h"
#include "base/utf8.h"
#include "cloud/payload.h"
#include "cloud/saved.h"
#include "term/term.h"

namespace platterly::cloud {

namespace json = base::json;

// A known SolidState value wins over the bus: an SSD in a USB case is "ssd", not "flash". USB
// decides only when SolidState is unset.
std::string MediaOf(const disk::Disk& d) {
  if (d.SolidState) return *d.SolidState ? "ssd" : "hdd";
  if (d.USB || d.Protocol == "USB") return "flash";
  return "unknown";
}

// Trusts the stored Result and does not judge the counters again, except to tell two kinds of stop
// apart. A mode other than "full" is worded by its number of spots.
std::string Erasure::ResultText() const {
  if (Result == "clean") {
    const std::string what = Verification.Mode == "full"
                                 ? std::string("every sector")
                                 : fmt::format("{} spots", Verification.Spots);
    return fmt::format("Erased: all {} overwritten with zeros; {} read back – all zeros.",
                       term::Bytes(static_cast<double>(WrittenBytes)), what);
  }
  if (Result == "stopped") {
    // Stopped during the check: every byte was written, the writes flushed,
    // and nothing read back so far was wrong. That the drive was not
    // completely erased would not be true.
    if (Disk.CapacityBytes > 0 && WrittenBytes >= Disk.CapacityBytes && WriteFailures == 0 &&
        Verification.NotZero == 0 && Verification.Unreadable == 0)
      return fmt::format("All {} overwritten with zeros; the check was stopped.",
                         term::Bytes(static_cast<double>(WrittenBytes)));
    // Reached, for example, with 600 of 1000 bytes written, but also when all were written and a
    // failure or a bad spot was counted.
    return "Stopped before the end – the drive was not completely erased.";
  }
  // Takes every other Result, not just "problems": ParseErasure does not check that word, so an
  // unknown one is never shown as a success.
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
  // The caller's model comes first and the disk's own is the fallback, since ParseErasure refuses
  // a record whose model is blank.
  std::string_view name = base::TrimSpace(model);
  if (name.empty()) name = base::TrimSpace(d.Model);

  std::string outcome = "clean";
  // A wipe whose disk went away stopped as a cancelled one did: what it did
  // not get to is no problem of the drive.
  if (r.Interrupted || r.Gone) {
    // Tested before the counters, so an interrupted wipe with two spots not zero is "stopped", not
    // "problems". The counters still go into the record, where ResultText looks at them.
    outcome = "stopped";
  } else if (r.Written != r.Size || r.WriteFailures != 0 || r.NotZero != 0 || r.Unreadable != 0) {
    outcome = "problems";
  }

  json::Object disk;
  disk.Set("model", name);
  disk.SetOmitEmpty("serial", base::TrimSpace(serial));
  disk.SetOmitEmpty("firmware", firmware);
  // The size the wipe worked with, the same number r.Written was compared with above. ResultText
  // later compares WrittenBytes with it.
  disk.Set("capacity_bytes", r.Size);
  disk.SetOmitEmpty("transport", d.Protocol);
  disk.Set("media", media);
  disk.Set("identity", identity);
  if (d.USB) {
    // The ids become lowercase hex text padded to four digits, so 0x781 is written as "0781".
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
  // The seed matters only to a sampled check; a full one passes zero here whatever r.Seed holds.
  check.SetOmitEmpty("seed", r.Full ? std::uint64_t{0} : r.Seed);
  check.Set("sha256", r.Digest);

  // Go's Duration.Seconds: whole seconds plus the rest as a fraction.
  const std::int64_t ns = r.Elapsed.count();
  // 1,500,000,000 ns gives 1 + 0.5 = 1.5.
  const double seconds = static_cast<double>(ns / 1'000'000'000) +
                         static_cast<double>(ns % 1'000'000'000) / 1e9;
  // Derived from the start and the elapsed time, not from a second look at the clock, so the two
  // times and the duration agree. The cast is needed where the system clock ticks more coarsely
  // than Elapsed.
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
  // Only "hdd" gets the HDD note; "ssd", "flash" and "unknown" share the other one.
  doc.Set("notes", json::Array{json::Value(kErasureNoteDocumented),
                               json::Value(media == "hdd" ? kErasureNoteHDD : kErasureNoteSpare)});
  return json::Marshal(doc);
}

// Reading back with the shared reader (base/json_read.h): its templates find
// these records' readers by argument-dependent lookup, so they sit in this
// namespace, static to this file. Numbers that do not fit are errors.
using base::jsonread::Field;
using base::jsonread::Json;
using base::jsonread::Object;
using base::jsonread::Path;

// Binds a key to a member; the member's type picks the Into overload. The lambda captures by
// reference, so a Field must not outlive the call it is built for. Its own p hides the outer one,
// so a nested reader gets the path of its own value.
#define F(key, member) \
  Field { key, [&](const Json& v, const Path& p) { Into(v, member, p); } }

static void Into(const Json& j, ErasureClient& o, const Path& p) {
  Object(j, p, "object",
         {F("name", o.Name), F("version", o.Version), F("os", o.OS), F("arch", o.Arch)});
}

static void Into(const Json& j, ErasureUSB& u, const Path& p) {
  Object(j, p, "object",
         {F("vendor_id", u.VendorID), F("product_id", u.ProductID), F("vendor", u.Vendor),
          F("product", u.Product)});
}

static void Into(const Json& j, ErasureDisk& o, const Path& p) {
  Object(j, p, "object",
         {F("model", o.Model), F("serial", o.Serial), F("firmware", o.Firmware),
          F("capacity_bytes", o.CapacityBytes), F("transport", o.Transport),
          F("media", o.Media), F("identity", o.Identity), F("usb", o.USB)});
}

static void Into(const Json& j, Verification& o, const Path& p) {
  Object(j, p, "object",
         {F("mode", o.Mode), F("spots", o.Spots), F("checked_bytes", o.CheckedBytes),
          F("not_zero", o.NotZero), F("unreadable", o.Unreadable), F("seed", o.Seed),
          F("sha256", o.SHA256)});
}

// Stands after the readers of client, disk and verification because the lambdas call those
// directly and need them declared. The notes are a list, so they go through IntoList instead of F.
static void Into(const Json& j, Erasure& o, const Path& p) {
  Object(j, p, "object",
         {F("schema", o.Schema), F("kind", o.Kind), F("client", o.Client), F("disk", o.Disk),
          F("method", o.Method), F("method_text", o.MethodText),
          F("written_bytes", o.WrittenBytes), F("write_failures", o.WriteFailures),
          F("verification", o.Verification), F("started_at", o.StartedAt),
          F("finished_at", o.FinishedAt), F("duration_seconds", o.DurationSeconds),
          F("result", o.Result), F("formatted", o.Formatted),
          Field{"notes", [&](const Json& v, const Path& p) {
                  base::jsonread::IntoList(v, o.Notes, p, "[]string");
                }}});
}

namespace {

// Only the kind, for IsErasure: other members are not looked at.
struct KindOnly {
  std::string Kind;
};
// Sits in the unnamed namespace with KindOnly, where argument-dependent lookup from the reader's
// templates finds it.
void Into(const Json& j, KindOnly& o, const Path& p) { Object(j, p, "object", {F("kind", o.Kind)}); }

}  // namespace

#undef F

// Bytes that do not decode count as no erasure rather than as an error. True promises only the
// kind: a record with schema 2 passes here and is refused by ParseErasure.
bool IsErasure(std::string_view bytes) {
  KindOnly k;
  if (base::jsonread::Decode(bytes, k)) return false;
  return k.Kind == kErasureKind;
}

// A decoding failure returns ErrNotReport with the reader's detail after it; a readable document
// with the wrong schema or kind, or a blank model, returns ErrNotReport alone.
base::Result<Erasure> ParseErasure(std::string_view bytes) {
  Erasure e;
  if (auto err = base::jsonread::Decode(bytes, e))
    return base::Fail(base::Errorf("{}: {}", ErrNotReport, base::Error(*err)));
  if (e.Schema != 1 || e.Kind != kErasureKind || base::TrimSpace(e.Disk.Model).empty())
    return base::Fail(ErrNotReport);
  return e;
}

}  // namespace platterly::cloud
