/*
 * Turns the engine's JSON into typed records and works out a few facts about disks from them.
 * EngineDecoder::decode parses the bytes without exceptions and hands the tree to overloaded Read
 * functions, which go down through objects and lists. ReadObject wraps an object in an Obj, whose
 * req and opt find fields under their camelCase names. A shared Ctx keeps the first failure; once
 * it is set, further fields are skipped, and each level adds its name in front as the calls
 * return. The functions after the decoder compare two listings of a drive and put its important
 * volumes into words.
 */
#include "core/records.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "core/formatters.h"

namespace platterly::app {

namespace {

using json = nlohmann::json;

// In these tables a text's position is the numeric value of its enumerator, so the order must
// match the enum exactly. The last entry doubles as the result for a text the decoder does not
// know, so new entries belong before it.
constexpr std::array<const char*, 4> kHealthTexts = {"GOOD", "CAUTION", "BAD", "UNKNOWN"};
constexpr std::array<const char*, 4> kAdviceTexts = {"recommended", "caution", "avoid", "unknown"};
// With "skipped" at the end, a check whose status text is not in the table decodes as skipped and
// not as passed or failed.
constexpr std::array<const char*, 4> kStatusTexts = {"ok", "warn", "bad", "skipped"};
constexpr std::array<const char*, 3> kKindTexts = {"ssd", "hdd", "unknown"};
constexpr std::array<const char*, 5> kEventTexts = {"step", "progress", "result", "error",
                                                    "unknown"};

// The exact match of the ordinary construction: nothing for an unknown text.
template <class E, std::size_t N>
std::optional<E> ParseExact(const std::array<const char*, N>& table, const QString& text) {
  // Case counts here: "good" does not match "GOOD". DecodeEnumIndex differs in that it falls back
  // to the last entry.
  for (std::size_t i = 0; i < N; ++i) {
    if (text == QLatin1String(table[i])) return static_cast<E>(i);
  }
  return std::nullopt;
}

// --- Decoding -----------------------------------------------------------------------
//
// Every reader checks the JSON type before it reads, so that a hostile or
// truncated document fails to decode instead of throwing.

struct Ctx {
  // Also serves as the failure flag, since an empty text means success so far. A failure message
  // must therefore never be empty.
  std::string error;  // the first failure, innermost field last
  // Returns false whatever it stores, so that a reader can report and leave in one return
  // statement.
  bool Fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }
};

// The fields of one JSON object under their converted names.
class Fields {
 public:
  // Two keys can convert to the same name, and the later one then wins. The JSON library iterates
  // an object in key order, where 'E' sorts before '_', so of "readErrors" and "read_errors" the
  // second is kept.
  explicit Fields(const json& object) {
    for (auto it = object.begin(); it != object.end(); ++it) {
      by_name_.insert_or_assign(ConvertFromSnakeCase(it.key()), &it.value());
    }
  }
  // Fields are looked up one by one and never listed, so a key that no reader asks for is ignored
  // and does not fail the decode.
  const json* Find(const char* name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
  }

 private:
  // The pointers lead into the parsed document, which has to outlive this map. The transparent
  // comparison lets Find search with a plain C string without building a std::string for it.
  std::map<std::string, const json*, std::less<>> by_name_;
};

// JSON text carried inside a string (a report's `capture`, a wipe's
// `certificate`): handed back to the engine byte for byte, so it is read
// verbatim.
struct VerbatimText {
  // Wrapped in a type of its own so that overload resolution picks the reader that leaves control
  // characters in place.
  QString text;
};

// The type of the second argument alone decides how a value is read, so a new record type needs an
// overload of its own. They are declared together up front because readers call each other ahead
// of their definitions: the QString reader, for one, uses the VerbatimText reader that follows it.
bool Read(const json& j, QString& out, Ctx& c);
bool Read(const json& j, VerbatimText& out, Ctx& c);
bool Read(const json& j, std::int64_t& out, Ctx& c);
bool Read(const json& j, double& out, Ctx& c);
bool Read(const json& j, bool& out, Ctx& c);
bool Read(const json& j, QStringList& out, Ctx& c);
template <class T>
bool Read(const json& j, std::vector<T>& out, Ctx& c);
bool Read(const json& j, HealthLevel& out, Ctx& c);
bool Read(const json& j, Disk::Kind& out, Ctx& c);
bool Read(const json& j, EngineEvent::Kind& out, Ctx& c);
bool Read(const json& j, Inspection::Advice& out, Ctx& c);
bool Read(const json& j, Inspection::Check::Status& out, Ctx& c);
bool Read(const json& j, Disk::USB& r, Ctx& c);
bool Read(const json& j, Disk::Volume& r, Ctx& c);
bool Read(const json& j, Disk& r, Ctx& c);
bool Read(const json& j, DiskList& r, Ctx& c);
bool Read(const json& j, Report::Drive::Feature& r, Ctx& c);
bool Read(const json& j, Report::Drive& r, Ctx& c);
bool Read(const json& j, Report::Health& r, Ctx& c);
bool Read(const json& j, Report::HourSource& r, Ctx& c);
bool Read(const json& j, Report::CrossCheck& r, Ctx& c);
bool Read(const json& j, Report::Values& r, Ctx& c);
bool Read(const json& j, Report::Attribute& r, Ctx& c);
bool Read(const json& j, Report::SelfTest& r, Ctx& c);
bool Read(const json& j, Report& r, Ctx& c);
bool Read(const json& j, ReportList& r, Ctx& c);
bool Read(const json& j, ReadTest::Offset& r, Ctx& c);
bool Read(const json& j, ReadTest::Section& r, Ctx& c);
bool Read(const json& j, ReadTest::Rate& r, Ctx& c);
bool Read(const json& j, ReadTest& r, Ctx& c);
bool Read(const json& j, RescueResult::Area& r, Ctx& c);
bool Read(const json& j, RescueResult& r, Ctx& c);
bool Read(const json& j, RepairResult::Spot& r, Ctx& c);
bool Read(const json& j, RepairResult& r, Ctx& c);
bool Read(const json& j, CapacityResult& r, Ctx& c);
bool Read(const json& j, FormatResult& r, Ctx& c);
bool Read(const json& j, WipeResult& r, Ctx& c);
bool Read(const json& j, Inspection::Check& r, Ctx& c);
bool Read(const json& j, Inspection& r, Ctx& c);
bool Read(const json& j, BenchResult::Test& r, Ctx& c);
bool Read(const json& j, BenchResult& r, Ctx& c);
bool Read(const json& j, EngineEvent& r, Ctx& c);
bool Read(const json& j, UploadResult& r, Ctx& c);
bool Read(const json& j, EngineFailure& r, Ctx& c);

// One object's fields, read into a record. A failure is reported with the
// field's name in front, so the first failure names its path.
class Obj {
 public:
  // Holds pointers into the object and a reference to the context, so it must not outlive either;
  // ReadObject keeps it on the stack for the length of one body.
  Obj(const json& object, Ctx& c) : fields_(object), c_(c) {}

  template <class T>
  void req(const char* name, T& out) {
    // After the first failure the remaining calls do nothing, which is why a record's reader can
    // list its fields without checking each one.
    if (!c_.error.empty()) return;
    const json* v = fields_.Find(name);
    if (v == nullptr) {
      c_.Fail(std::string(name) + ": missing");
      return;
    }
    // An explicit null counts as present here and fails in the value's reader. As the calls
    // return, the names build up a path: a number as the model of the third disk gives
    // "disks.[2].model.expected text", while a model left out gives "disks.[2].model: missing".
    if (!Read(*v, out, c_)) c_.error = std::string(name) + "." + c_.error;
  }

  template <class T>
  void opt(const char* name, std::optional<T>& out) {
    if (!c_.error.empty()) return;
    // Cleared before the lookup, so an old value does not survive in a record that is read into
    // twice.
    out.reset();
    const json* v = fields_.Find(name);
    // Absent and null both mean no value. A value of the wrong type is still a failure and takes
    // the whole decode with it.
    if (v == nullptr || v->is_null()) return;
    // Read into a temporary first, so that the field stays empty when the value turns out to be
    // unusable.
    T value{};
    if (!Read(*v, value, c_)) {
      c_.error = std::string(name) + "." + c_.error;
      return;
    }
    out = std::move(value);
  }

 private:
  Fields fields_;
  Ctx& c_;
};

// Runs the body with an Obj over one JSON object and takes the outcome from the context, since req
// and opt return nothing. It relies on the context holding no error on entry; an old one would
// make req and opt skip each field. On failure the record may be half filled, and decode then
// discards it.
template <class F>
bool ReadObject(const json& j, Ctx& c, F&& body) {
  if (!j.is_object()) return c.Fail("expected an object");
  Obj o(j, c);
  body(o);
  return c.error.empty();
}

// Text from the engine is device, system or server text: control characters
// are dropped (line breaks and tabs become one space), so that no label,
// notification or tooltip is ever steered by bytes a drive or a server chose.
bool Read(const json& j, QString& out, Ctx& c) {
  VerbatimText raw;
  // The type check and its message come from the verbatim reader, so both kinds of text fail in
  // the same way.
  if (!Read(j, raw, c)) return false;
  out = StripControl(raw.text);
  return true;
}

bool Read(const json& j, VerbatimText& out, Ctx& c) {
  if (!j.is_string()) return c.Fail("expected text");
  const auto& s = j.get_ref<const std::string&>();
  // The length is passed along because a JSON string may contain an escaped zero character, at
  // which a plain C string would end.
  out.text = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  return true;
}

bool Read(const json& j, std::int64_t& out, Ctx& c) {
  // Has to come before the integer test, because the library counts unsigned numbers as integers
  // too. A value above the signed range would then be taken without this check and turn negative.
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    // The largest value accepted is 9223372036854775807; one more is refused.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return c.Fail("integer out of range");
    }
    out = static_cast<std::int64_t>(v);
    return true;
  }
  if (j.is_number_integer()) {
    out = j.get<std::int64_t>();
    return true;
  }
  if (j.is_number_float()) {
    // A number with an exact integral value (5.0) is an integer, as the
    // platform's own JSON reader takes it; 5.5 or 1e300 is not.
    double d = j.get<double>();
    // The bounds are -2^63 and 2^63. The lower one fits the type and is allowed. The upper one
    // does not, and the type's largest value has no exact double, so the test uses "at least"
    // against 2^63; casting such a number would be undefined.
    if (std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
      return c.Fail("expected an integer");
    }
    out = static_cast<std::int64_t>(d);
    return true;
  }
  return c.Fail("expected an integer");
}

bool Read(const json& j, double& out, Ctx& c) {
  // Integers are welcome here as well, so 5 reads as 5.0. Beyond 2^53 a double can no longer hold
  // each integer exactly.
  if (!j.is_number()) return c.Fail("expected a number");
  out = j.get<double>();
  return true;
}

bool Read(const json& j, bool& out, Ctx& c) {
  // Takes true and false alone; 0, 1 and "true" are failures.
  if (!j.is_boolean()) return c.Fail("expected a flag");
  out = j.get<bool>();
  return true;
}

bool Read(const json& j, QStringList& out, Ctx& c) {
  if (!j.is_array()) return c.Fail("expected a list");
  out.clear();
  out.reserve(static_cast<qsizetype>(j.size()));
  for (std::size_t i = 0; i < j.size(); ++i) {
    QString s;
    if (!Read(j[i], s, c)) {
      // The index goes in front of the inner message, so a number as the third entry gives
      // "[2].expected text". One bad entry fails the whole list instead of being left out.
      c.error = "[" + std::to_string(i) + "]." + c.error;
      return false;
    }
    out.push_back(std::move(s));
  }
  return true;
}

// Reads a list of whatever type has a Read overload, which is how nested records such as volumes
// and attributes are reached. Earlier contents are dropped, and an empty JSON list gives an empty
// vector, which an optional field keeps apart from an absent list.
template <class T>
bool Read(const json& j, std::vector<T>& out, Ctx& c) {
  if (!j.is_array()) return c.Fail("expected a list");
  out.clear();
  out.reserve(j.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    T v{};
    if (!Read(j[i], v, c)) {
      c.error = "[" + std::to_string(i) + "]." + c.error;
      return false;
    }
    out.push_back(std::move(v));
  }
  return true;
}

// The text goes through the QString reader, so it is matched after control characters are removed.
// An unknown text is not a failure but becomes the table's last entry, so a value added by a newer
// engine does not spoil the record around it. A value that is not text still fails.
template <class E, std::size_t N>
bool ReadEnum(const json& j, E& out, const std::array<const char*, N>& table, Ctx& c) {
  QString text;
  if (!Read(j, text, c)) return false;
  out = static_cast<E>(DecodeEnumIndex(table, text));
  return true;
}

bool Read(const json& j, HealthLevel& out, Ctx& c) { return ReadEnum(j, out, kHealthTexts, c); }
bool Read(const json& j, Disk::Kind& out, Ctx& c) { return ReadEnum(j, out, kKindTexts, c); }
// An event type that is not in the table decodes as "unknown", leaving it to the receiver to pass
// over such events.
bool Read(const json& j, EngineEvent::Kind& out, Ctx& c) {
  return ReadEnum(j, out, kEventTexts, c);
}
bool Read(const json& j, Inspection::Advice& out, Ctx& c) {
  return ReadEnum(j, out, kAdviceTexts, c);
}
bool Read(const json& j, Inspection::Check::Status& out, Ctx& c) {
  return ReadEnum(j, out, kStatusTexts, c);
}

// Descriptive texts may be missing, but the identifiers may not. A missing serial stays empty
// instead of becoming an empty text, a difference on which SameUSBDevice relies.
bool Read(const json& j, Disk::USB& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.opt("vendor", r.vendor);
    o.opt("product", r.product);
    o.req("vendorId", r.vendorId);
    o.req("productId", r.productId);
    o.req("speed", r.speed);
    o.req("smartOverUsb", r.smartOverUsb);
    o.opt("unsupported", r.unsupported);
    o.opt("serial", r.serial);
  });
}

// The identifier is required even for a volume with an empty name, because volumeSummary falls
// back on it.
bool Read(const json& j, Disk::Volume& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("id", r.id);
    o.req("name", r.name);
    o.opt("mountPoint", r.mountPoint);
    o.opt("bytes", r.bytes);
    o.opt("system", r.system);
    o.opt("backup", r.backup);
  });
}

// A disk without a usb object is one that is not on USB as far as SameUSBDevice is concerned. The
// bootable and timeMachine flags stand in when no listed volume tells what the disk is used for.
bool Read(const json& j, Disk& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("id", r.id);
    o.req("model", r.model);
    o.req("protocol", r.protocol);
    o.opt("osSmartStatus", r.osSmartStatus);
    o.req("sizeBytes", r.sizeBytes);
    o.req("blockSize", r.blockSize);
    o.req("internal", r.internal);
    o.req("kind", r.kind);
    o.opt("usb", r.usb);
    o.opt("volumes", r.volumes);
    o.opt("bootable", r.bootable);
    o.opt("timeMachine", r.timeMachine);
  });
}

bool Read(const json& j, DiskList& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("schema", r.schema);
    o.req("disks", r.disks);
  });
}

bool Read(const json& j, Report::Drive::Feature& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("name", r.name);
    o.opt("enabled", r.enabled);
  });
}

bool Read(const json& j, Report::Drive& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.opt("rotationRpm", r.rotationRpm);
    o.opt("formFactor", r.formFactor);
    o.opt("interface", r.interface);
    o.opt("linkMax", r.linkMax);
    o.opt("linkCurrent", r.linkCurrent);
    o.opt("standard", r.standard);
    o.opt("logicalBlockSize", r.logicalBlockSize);
    o.req("features", r.features);
  });
}

// The reasons and notes must be present even when there is nothing to say; an empty list is the
// way to express that.
bool Read(const json& j, Report::Health& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("level", r.level);
    o.req("reasons", r.reasons);
    o.req("notes", r.notes);
    o.opt("lifePercent", r.lifePercent);
  });
}

bool Read(const json& j, Report::HourSource& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("name", r.name);
    o.req("hours", r.hours);
  });
}

bool Read(const json& j, Report::CrossCheck& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("consistent", r.consistent);
    o.req("sources", r.sources);
  });
}

// Each reading is optional because a missing one is not the same as 0: a drive that does not
// report pending sectors must not look like one that has none. An empty object is therefore a
// valid set of values.
bool Read(const json& j, Report::Values& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.opt("powerOnHours", r.powerOnHours);
    o.opt("powerCycles", r.powerCycles);
    o.opt("usage", r.usage);
    o.opt("temperatureC", r.temperatureC);
    o.opt("highestTemperatureC", r.highestTemperatureC);
    o.opt("lowestTemperatureC", r.lowestTemperatureC);
    o.opt("ratedMaxTemperatureC", r.ratedMaxTemperatureC);
    o.opt("reallocated", r.reallocated);
    o.opt("pending", r.pending);
    o.opt("uncorrectable", r.uncorrectable);
    o.opt("crcErrors", r.crcErrors);
    o.opt("mediaErrors", r.mediaErrors);
    o.opt("availableSpare", r.availableSpare);
    o.opt("bytesRead", r.bytesRead);
    o.opt("bytesWritten", r.bytesWritten);
    o.opt("recording", r.recording);
    o.opt("manufactured", r.manufactured);
    o.opt("crossCheck", r.crossCheck);
    o.opt("selfTestRemainingPercent", r.selfTestRemainingPercent);
  });
}

bool Read(const json& j, Report::Attribute& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("id", r.id);
    o.req("name", r.name);
    o.req("value", r.value);
    o.req("worst", r.worst);
    o.req("thresh", r.thresh);
    o.req("raw", r.raw);
    o.req("rawText", r.rawText);
    o.req("prefailure", r.prefailure);
    o.req("critical", r.critical);
    o.opt("whenFailed", r.whenFailed);
  });
}

// A test without a passed flag keeps it empty, so that a missing outcome is not taken for a failed
// test.
bool Read(const json& j, Report::SelfTest& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("type", r.type);
    o.req("status", r.status);
    o.opt("passed", r.passed);
    o.req("lifetimeHours", r.lifetimeHours);
  });
}

// Health, values, attributes and self-tests are required whatever hasSmart says, so a report about
// a drive without readings still has to carry them, empty if need be.
bool Read(const json& j, Report& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("schema", r.schema);
    o.req("disk", r.disk);
    o.req("hasSmart", r.hasSmart);
    o.opt("error", r.error);
    o.opt("model", r.model);
    o.opt("serial", r.serial);
    o.opt("firmware", r.firmware);
    o.opt("family", r.family);
    o.opt("driveId", r.driveId);
    o.opt("capacityBytes", r.capacityBytes);
    o.opt("source", r.source);
    o.opt("drive", r.drive);
    o.req("health", r.health);
    o.req("values", r.values);
    o.req("attributes", r.attributes);
    o.req("selfTests", r.selfTests);
    // Goes through a VerbatimText because reading into the record's field directly would pick the
    // QString reader and change line breaks and tabs. After an earlier failure opt does nothing,
    // so the local stays empty and the record's field is not touched.
    std::optional<VerbatimText> capture;
    o.opt("capture", capture);
    if (capture) r.capture = std::move(capture->text);
  });
}

bool Read(const json& j, ReportList& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("schema", r.schema);
    o.req("reports", r.reports);
  });
}

// The length of the failed stretch may be unknown, but its place and the error text have to be
// there.
bool Read(const json& j, ReadTest::Offset& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("offset", r.offset);
    o.opt("bytes", r.bytes);
    o.req("error", r.error);
  });
}

bool Read(const json& j, ReadTest::Section& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("label", r.label);
    o.req("bytes", r.bytes);
    o.req("bytesPerSecond", r.bytesPerSecond);
  });
}

// The expected speed stays empty when it was not given, which must not be read as an expectation
// of 0.
bool Read(const json& j, ReadTest::Rate& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("offset", r.offset);
    o.req("bytesPerSecond", r.bytesPerSecond);
    o.opt("expectedBytesPerSecond", r.expectedBytesPerSecond);
  });
}

// No field is optional, so a record cut short is refused instead of being shown with zeros. Inside
// an event the path then reads, for example, "readTest.verdict: missing".
bool Read(const json& j, ReadTest& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("mode", r.mode);
    o.req("interrupted", r.interrupted);
    o.req("bytesRead", r.bytesRead);
    o.req("diskBytes", r.diskBytes);
    o.req("durationSeconds", r.durationSeconds);
    o.req("avgBytesPerSecond", r.avgBytesPerSecond);
    o.req("readErrors", r.readErrors);
    o.req("slowReads", r.slowReads);
    o.req("slowThresholdMs", r.slowThresholdMs);
    o.req("longestReadMs", r.longestReadMs);
    o.req("sections", r.sections);
    o.req("rates", r.rates);
    o.req("speedDips", r.speedDips);
    o.req("speedDipsEvaluated", r.speedDipsEvaluated);
    o.req("level", r.level);
    o.req("verdict", r.verdict);
  });
}

bool Read(const json& j, RescueResult::Area& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("offset", r.offset);
    o.req("bytes", r.bytes);
  });
}

// The total of bad areas is read on its own and not derived from the list, so code using the
// record must not take the list's length for it.
bool Read(const json& j, RescueResult& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("image", r.image);
    o.req("map", r.map);
    o.req("resumed", r.resumed);
    o.req("diskBytes", r.diskBytes);
    o.req("rescuedBytes", r.rescuedBytes);
    o.req("badBytes", r.badBytes);
    o.req("pendingBytes", r.pendingBytes);
    o.req("badAreas", r.badAreas);
    o.req("badAreasTotal", r.badAreasTotal);
    o.req("readErrors", r.readErrors);
    o.req("durationSeconds", r.durationSeconds);
    o.req("interrupted", r.interrupted);
    o.req("complete", r.complete);
    o.req("level", r.level);
    o.req("verdict", r.verdict);
  });
}

bool Read(const json& j, RepairResult::Spot& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("offset", r.offset);
    o.req("bytes", r.bytes);
    o.req("outcome", r.outcome);
    o.req("zeroedSectors", r.zeroedSectors);
    o.opt("error", r.error);
  });
}

// The sector counts before and after are optional on their own, so a change can be worked out only
// where both are present. As with the bad areas of a rescue, the total of spots is separate from
// the list.
bool Read(const json& j, RepairResult& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("checkedBytes", r.checkedBytes);
    o.req("totalBytes", r.totalBytes);
    o.req("repaired", r.repaired);
    o.req("unrepaired", r.unrepaired);
    o.req("weak", r.weak);
    o.req("spots", r.spots);
    o.req("spotsTotal", r.spotsTotal);
    o.opt("pendingBefore", r.pendingBefore);
    o.opt("pendingAfter", r.pendingAfter);
    o.opt("reallocatedBefore", r.reallocatedBefore);
    o.opt("reallocatedAfter", r.reallocatedAfter);
    o.req("durationSeconds", r.durationSeconds);
    o.req("interrupted", r.interrupted);
    o.req("level", r.level);
    o.req("verdict", r.verdict);
    o.opt("error", r.error);
  });
}

// The first bad position is optional because 0 is a real position; its absence is what says that
// none was given.
bool Read(const json& j, CapacityResult& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("sizeBytes", r.sizeBytes);
    o.req("goodBytes", r.goodBytes);
    o.req("usableBytes", r.usableBytes);
    o.req("overwrittenBytes", r.overwrittenBytes);
    o.req("lostBytes", r.lostBytes);
    o.req("uncheckedBytes", r.uncheckedBytes);
    o.opt("firstBad", r.firstBad);
    o.opt("wrapBytes", r.wrapBytes);
    o.req("writeFailures", r.writeFailures);
    o.req("durationSeconds", r.durationSeconds);
    o.req("interrupted", r.interrupted);
    o.req("formatted", r.formatted);
    o.opt("volumeBytes", r.volumeBytes);
    o.opt("formatError", r.formatError);
    o.req("map", r.map);
    o.req("level", r.level);
    o.req("verdict", r.verdict);
  });
}

bool Read(const json& j, FormatResult& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("fileSystem", r.fileSystem);
    o.req("label", r.label);
    o.req("name", r.name);
    o.req("scheme", r.scheme);
  });
}

bool Read(const json& j, WipeResult& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    // Read into a local of the verbatim type for the same reason as a report's capture. If the
    // field is missing, an empty text is stored for the moment, and decode throws the record away
    // on the recorded error.
    VerbatimText certificate;
    o.req("certificate", certificate);
    r.certificate = std::move(certificate.text);
    o.req("result", r.result);
    o.req("resultText", r.resultText);
    o.req("media", r.media);
    o.req("formatted", r.formatted);
    o.opt("formatError", r.formatError);
    o.req("map", r.map);
  });
}

bool Read(const json& j, Inspection::Check& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("name", r.name);
    o.req("status", r.status);
    o.req("text", r.text);
  });
}

// The nested report and read test may be absent, but once present they have to be complete: a
// fault deep inside either one fails the inspection as a whole, with the full path in the message.
bool Read(const json& j, Inspection& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("advice", r.advice);
    o.req("text", r.text);
    o.req("checks", r.checks);
    o.req("interrupted", r.interrupted);
    o.opt("report", r.report);
    o.opt("readTest", r.readTest);
    o.opt("cloudDriveUrl", r.cloudDriveUrl);
    o.opt("cloudReports", r.cloudReports);
  });
}

// A test that could not run tells so in its error text, but it still has to carry its figures,
// since these are required.
bool Read(const json& j, BenchResult::Test& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("test", r.test);
    o.req("title", r.title);
    o.req("bytesPerSecond", r.bytesPerSecond);
    o.req("iops", r.iops);
    o.req("avgLatencyMs", r.avgLatencyMs);
    o.req("maxLatencyMs", r.maxLatencyMs);
    o.opt("error", r.error);
  });
}

bool Read(const json& j, BenchResult& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("tests", r.tests);
    o.req("interrupted", r.interrupted);
    o.opt("writeVolume", r.writeVolume);
    o.opt("writeBytes", r.writeBytes);
    o.opt("writeSkipped", r.writeSkipped);
    o.opt("connection", r.connection);
  });
}

// A broken or hostile engine's progress stays drawable: a percentage
// outside 0–100 and a negative time left are taken as the nearest sensible
// value. Always true, so that it ends the event's decoding.
bool ClampProgress(EngineEvent& r) {
  // For example, 130 becomes 100, -5 becomes 0, and a time left of -3 seconds becomes 0. A missing
  // value stays missing, so that no event gains a percentage it did not bring.
  if (r.percent) r.percent = std::clamp(*r.percent, 0.0, 100.0);
  if (r.etaSeconds) r.etaSeconds = std::max(*r.etaSeconds, 0.0);
  return true;
}

// One record serves all kinds of event, so the type alone is required and the receiver must check
// that the part it needs is there. A result without its payload decodes without an error, for
// instance. The clamping is joined with a short-circuiting "and", so it runs only after a
// successful read.
bool Read(const json& j, EngineEvent& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.req("type", r.type);
    o.opt("message", r.message);
    o.opt("phase", r.phase);
    o.opt("label", r.label);
    o.opt("done", r.done);
    o.opt("total", r.total);
    o.opt("bytesPerSecond", r.bytesPerSecond);
    o.opt("sample", r.sample);
    o.opt("samples", r.samples);
    o.opt("percent", r.percent);
    o.opt("etaSeconds", r.etaSeconds);
    o.opt("readErrors", r.readErrors);
    o.opt("slowReads", r.slowReads);
    o.opt("report", r.report);
    o.opt("readTest", r.readTest);
    o.opt("error", r.error);
    o.opt("badBytes", r.badBytes);
    o.opt("map", r.map);
    o.opt("position", r.position);
    o.opt("rescue", r.rescue);
    o.opt("repaired", r.repaired);
    o.opt("unrepaired", r.unrepaired);
    o.opt("repair", r.repair);
    o.opt("capacity", r.capacity);
    o.opt("format", r.format);
    o.opt("wipe", r.wipe);
    o.opt("inspection", r.inspection);
    o.opt("bench", r.bench);
  }) && ClampProgress(r);
}

// The kind and the two drive fields may be missing; without one of the others the answer is
// refused, so code using it need not check them for presence.
bool Read(const json& j, UploadResult& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) {
    o.opt("kind", r.kind);
    o.req("id", r.id);
    o.req("url", r.url);
    o.opt("driveId", r.driveId);
    o.opt("driveUrl", r.driveUrl);
    o.req("sha256", r.sha256);
    o.req("state", r.state);
    o.req("driveReports", r.driveReports);
    o.req("flags", r.flags);
    o.req("warnings", r.warnings);
  });
}

// Succeeds for any object with an error text, whatever else it contains, because other fields are
// ignored.
bool Read(const json& j, EngineFailure& r, Ctx& c) {
  return ReadObject(j, c, [&](Obj& o) { o.req("error", r.error); });
}

}  // namespace

// --- Enumerations -------------------------------------------------------------------

std::size_t DecodeEnumIndex(std::span<const char* const> table, const QString& text) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (text == QLatin1String(table[i])) return i;
  }
  // An unknown text gives the last index: "nvme" looked up among the three disk kinds gives 2,
  // "unknown". The test for an empty table keeps the subtraction from wrapping round; the 0
  // returned for it is not a valid index into that table.
  return table.empty() ? 0 : table.size() - 1;
}

QString WireText(HealthLevel level) {
  // The inverse of decoding. The index is not checked, so the level must be one of the
  // enumerators.
  return QLatin1String(kHealthTexts[static_cast<std::size_t>(level)]);
}

// For text that has to be exactly right: an unfamiliar text gives nothing here, while decoding the
// same text would give the unknown level.
std::optional<HealthLevel> ParseHealthLevel(const QString& text) {
  return ParseExact<HealthLevel>(kHealthTexts, text);
}
std::optional<Disk::Kind> ParseDiskKind(const QString& text) {
  return ParseExact<Disk::Kind>(kKindTexts, text);
}
std::optional<EngineEvent::Kind> ParseEventKind(const QString& text) {
  return ParseExact<EngineEvent::Kind>(kEventTexts, text);
}
std::optional<Inspection::Advice> ParseInspectionAdvice(const QString& text) {
  return ParseExact<Inspection::Advice>(kAdviceTexts, text);
}
std::optional<Inspection::Check::Status> ParseCheckStatus(const QString& text) {
  return ParseExact<Inspection::Check::Status>(kStatusTexts, text);
}

// --- Decoder --------------------------------------------------------------------------

std::string ConvertFromSnakeCase(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  bool upper = false;
  for (char ch : key) {
    // Underscores are dropped and raise the letter that follows: "bytes_per_second" becomes
    // "bytesPerSecond" and "smart_over_usb" becomes "smartOverUsb". The names passed to req and
    // opt must have precisely this form; "smartOverUSB" would never be found.
    if (ch == '_') {
      upper = true;
      continue;
    }
    // Compares plain ASCII ranges, so the locale has no say. A digit after an underscore stays as
    // it is but uses up the flag, so "a_1b" gives "a1b" and not "a1B".
    if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    upper = false;
    out.push_back(ch);
  }
  return out;
}

// The whole input has to be a single JSON value: empty input and text after the value are both
// malformed. The parsed document stays alive until Read returns, as the field maps point into it.
// The record is handed out only after a complete read, so a caller never sees a half-filled one.
template <class T>
std::expected<T, DecodeError> EngineDecoder::decode(QByteArrayView bytes) const {
  json j = json::parse(bytes.data(), bytes.data() + bytes.size(), nullptr,
                       /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::unexpected(DecodeError{QStringLiteral("malformed JSON")});
  T out{};
  Ctx c;
  if (!Read(j, out, c)) return std::unexpected(DecodeError{QString::fromStdString(c.error)});
  return out;
}

// Every record type, top-level or nested, can be decoded on its own.
#define PLATTERLY_DECODE(T) \
  template std::expected<T, DecodeError> EngineDecoder::decode<T>(QByteArrayView) const;
// The template's body is in a source file, where other files cannot instantiate it. A new record
// type therefore needs a line here as well, or callers fail to link.
PLATTERLY_DECODE(DiskList)
PLATTERLY_DECODE(Disk)
PLATTERLY_DECODE(Disk::USB)
PLATTERLY_DECODE(Disk::Volume)
PLATTERLY_DECODE(ReportList)
PLATTERLY_DECODE(Report)
PLATTERLY_DECODE(Report::Drive)
PLATTERLY_DECODE(Report::Drive::Feature)
PLATTERLY_DECODE(Report::Health)
PLATTERLY_DECODE(Report::HourSource)
PLATTERLY_DECODE(Report::CrossCheck)
PLATTERLY_DECODE(Report::Values)
PLATTERLY_DECODE(Report::Attribute)
PLATTERLY_DECODE(Report::SelfTest)
PLATTERLY_DECODE(ReadTest)
PLATTERLY_DECODE(ReadTest::Offset)
PLATTERLY_DECODE(ReadTest::Section)
PLATTERLY_DECODE(ReadTest::Rate)
PLATTERLY_DECODE(RescueResult)
PLATTERLY_DECODE(RescueResult::Area)
PLATTERLY_DECODE(RepairResult)
PLATTERLY_DECODE(RepairResult::Spot)
PLATTERLY_DECODE(CapacityResult)
PLATTERLY_DECODE(FormatResult)
PLATTERLY_DECODE(WipeResult)
PLATTERLY_DECODE(Inspection)
PLATTERLY_DECODE(Inspection::Check)
PLATTERLY_DECODE(BenchResult)
PLATTERLY_DECODE(BenchResult::Test)
PLATTERLY_DECODE(EngineEvent)
PLATTERLY_DECODE(UploadResult)
PLATTERLY_DECODE(EngineFailure)
#undef PLATTERLY_DECODE

const EngineDecoder& engineDecoder() {
  // Created on the first call, which the language makes safe across threads, and shared from then
  // on.
  static const EngineDecoder decoder;
  return decoder;
}

// --- Derived facts of a disk ----------------------------------------------------------

namespace {

// What is left of a volume's name to show and type: no control or
// bidirectional control characters, no spaces at its ends. A label made of
// nothing else leaves nothing, and the volume then goes unnamed rather than
// by a pair of empty quotes.
QString ShownVolumeName(const Disk::Volume& v) { return StripControl(v.name).trimmed(); }

}  // namespace

// Says in words why a disk matters, or gives nothing. The whole list is searched for a system
// volume before backups are considered, so a disk with a backup volume first and a system volume
// second is described as the system disk. The first match settles the wording: if its name has
// nothing to show, the text without a name is used and no further volume is tried.
std::optional<QString> Disk::importance(const PlatformTexts& texts) const {
  if (volumes) {
    for (const Volume& v : *volumes) {
      if (!v.IsSystem()) continue;
      const QString name = ShownVolumeName(v);
      if (name.isEmpty()) return PlatformText(texts.importanceSystem);
      return PlatformText(texts.importanceSystemVolume, Isolated(name));
    }
    for (const Volume& v : *volumes) {
      if (!v.IsBackup()) continue;
      const QString name = ShownVolumeName(v);
      if (name.isEmpty()) return PlatformText(texts.importanceBackup);
      return PlatformText(texts.importanceBackupVolume, Isolated(name));
    }
  }
  // Reached when no listed volume is marked, or when there is no list at all. A missing flag
  // counts as false.
  if (bootable.value_or(false)) return PlatformText(texts.importanceSystem);
  if (timeMachine.value_or(false)) return PlatformText(texts.importanceBackup);
  return std::nullopt;
}

namespace {

// Both present and different.
bool Differ(const std::optional<QString>& a, const std::optional<QString>& b) {
  // A serial missing on one side is no contradiction, so it does not count as a difference.
  return a && b && *a != *b;
}

// The same USB device as far as the two listings tell. A USB device's
// serial is read from the device whenever it is listed, so a serial on one
// side only is another device (another stick of the same make that has
// none, or whose serial the first lacked).
bool SameUSBDevice(const Disk& a, const Disk& b) {
  // The same disk seen once with and once without USB data is taken for two devices. When neither
  // has any, there is nothing to compare and the other checks decide.
  if (a.usb.has_value() != b.usb.has_value()) return false;
  if (!a.usb) return true;
  const Disk::USB& x = *a.usb;
  const Disk::USB& y = *b.usb;
  // Optional values are equal when both are empty and unequal when one is, so a serial against no
  // serial is a different device. This is stricter than Differ on purpose, as the comment above
  // the function explains.
  return x.vendor == y.vendor && x.product == y.product && x.vendorId == y.vendorId &&
         x.productId == y.productId && x.serial == y.serial;
}

}  // namespace

// Tells that nothing speaks against it being the same drive, which is less than proof. Two sticks
// of one make and size without serials pass, and so does a drive whose separately passed serial is
// known on one side only. Where certainty is needed, SerialProvesSameDrive has to be asked as
// well.
bool SameDrive(const Disk& before, const std::optional<QString>& beforeSerial, const Disk& now,
               const std::optional<QString>& nowSerial) {
  return before.model == now.model && before.sizeBytes == now.sizeBytes &&
         SameUSBDevice(before, now) && !Differ(beforeSerial, nowSerial);
}

// One matching pair is enough, either the serials passed in or those of the USB devices. Model and
// size are not looked at, since comparing them is the part of SameDrive.
bool SerialProvesSameDrive(const Disk& before, const std::optional<QString>& beforeSerial,
                           const Disk& now, const std::optional<QString>& nowSerial) {
  const auto same = [](const std::optional<QString>& a, const std::optional<QString>& b) {
    // Two blank serials are equal but prove nothing, hence the test for content. Trimming serves
    // that test alone; the comparison takes the texts as they are, so "A1" and "A1 " do not match.
    return a && b && !a->trimmed().isEmpty() && *a == *b;
  };
  const auto usbSerial = [](const Disk& d) { return d.usb ? d.usb->serial : std::nullopt; };
  return same(beforeSerial, nowSerial) || same(usbSerial(before), usbSerial(now));
}

// One system volume is enough. Otherwise the disk's own flag decides, even if volumes are listed,
// and a missing flag means no.
bool Disk::HoldsSystem() const {
  if (volumes) {
    for (const Volume& v : *volumes) {
      if (v.IsSystem()) return true;
    }
  }
  return bootable.value_or(false);
}

// Takes the first volume in list order that is either system or backup. If its name has nothing to
// show, the answer is nothing, not the name of a later volume. The name is returned without
// Isolated, unlike in the texts of importance.
std::optional<QString> Disk::importantVolumeName() const {
  if (!volumes) return std::nullopt;
  for (const Volume& v : *volumes) {
    if (!v.IsSystem() && !v.IsBackup()) continue;
    QString name = ShownVolumeName(v);
    if (name.isEmpty()) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

std::optional<QString> Disk::volumeSummary() const {
  // No list and an empty list are treated alike, so a caller has one case to handle for a disk
  // without volumes.
  if (!volumes || volumes->empty()) return std::nullopt;
  QStringList entries;
  for (const Volume& v : *volumes) {
    // A name in Hebrew or Arabic letters would take the comma and a next
    // volume named "2024" into its own right-to-left run, drawing that name
    // before it.
    // An unnamed volume goes by its identifier, as an unnamed disk does.
    QString name = ShownVolumeName(v);
    if (name.isEmpty()) name = StripControl(v.id).trimmed();
    QStringList parts;
    if (!name.isEmpty()) parts.push_back(Isolated(name));
    // The size is added only if known, so "Data" with a size gives the name followed by the size
    // in brackets, and without one just the name. A volume with neither a name, an identifier nor
    // a size adds no entry, which avoids a stray comma.
    if (v.bytes) parts.push_back(u'(' + FormatByteCount(*v.bytes) + u')');
    if (!parts.isEmpty()) entries.push_back(parts.join(u' '));
  }
  return entries.join(QStringLiteral(", "));
}

}  // namespace platterly::app
