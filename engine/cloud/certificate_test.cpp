/*
 * Builds erasure certificates from made-up wipe results and checks their exact bytes, their
 * derived fields and what the reader makes of them. Most tests start from a disk fixture and
 * CleanSample, change a few fields, pass both through Build and then look at the text either as
 * raw JSON or through Parse. The golden certificate on disk serves twice: as the expected output
 * of the builder, and as the valid text that the refusal and hostile-text tests damage in one
 * place. The sentence tests skip the JSON and fill an Erasure by hand. The fixtures return fresh
 * values, so no test depends on another or on the order they run in.
 */
#include "cloud/certificate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "cloud/saved.h"

namespace platterly::cloud {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using ordered = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Binary mode keeps the bytes as stored, which the byte-for-byte comparison needs. A file that
// can't be opened gives an empty string rather than an error, so a missing fixture shows up as a
// failed expectation in the test that uses it.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kDir = PLATTERLY_TESTDATA "/certificate/";

// SolidState is left unset here, so the media word has to come from the USB protocol or identity.
// The serial sits in the USB identity alone; the certificate's serial is the one Build passes.
disk::Disk Stick() {
  disk::Disk d;
  d.ID = "sdb";
  d.Model = "SanDisk Ultra";
  d.Protocol = "USB";
  d.Size = 32010928128;
  // The IDs are numbers here and four-digit text in the certificate: 0x0781 must come out as
  // "0781", with its leading zero.
  d.USB = disk::USB{.Vendor = "SanDisk", .Product = "Ultra", .Serial = "4C530001231120115142",
                    .VendorID = 0x0781, .ProductID = 0x5581};
  return d;
}

// The rotational flag is known (false, not unset) and there is no USB identity, the opposite of
// Stick on both counts.
disk::Disk InternalHDD() {
  disk::Disk d;
  d.ID = "sda";
  d.Model = "WDC WD40EFRX-68N32N0";
  d.Protocol = "SATA";
  d.Internal = true;
  d.SolidState = false;
  d.Size = 4000787030016;
  return d;
}

// A clean sample wipe of the stick: 2,477.25 s from 2026-03-14 09:00:00 UTC.
wipe::Result CleanSample(std::int64_t size) {
  // Written equals Size and the failure counts keep their defaults, which together make the result
  // "clean". A test that wants another result has to break one of these.
  wipe::Result r;
  r.Size = size;
  r.Written = size;
  r.Spots = 4096;
  r.Checked = 268435456;
  r.Seed = 8412771093;
  r.Digest = "0c2fc4c5d1b5a4e5f1e1f0e3b3a8e9d1c4b4a2f8e7d6c5b4a3f2e1d0c9b8a7f6";
  r.Started = std::chrono::sys_days(std::chrono::year_month_day(
                  std::chrono::year(2026), std::chrono::month(3), std::chrono::day(14))) +
              9h;
  // 2477 whole seconds are 41 min 17 s, so the wipe ends at 09:41:17; the remaining 0.25 s shows
  // up in the duration but not in the finish time.
  r.Elapsed = 2477250ms;
  r.Map = std::string(wipe::kCells, wipe::kZeroBack);
  return r;
}

// The identity source is "USB" for whatever disk is passed, and the default model and serial are
// the stick's. Tests that build from InternalHDD this way therefore check media, notes or results,
// not identity; IdentityFallbacksAndOptionalKeys calls BuildErasure directly for that.
std::string Build(const disk::Disk& d, const wipe::Result& r, std::string_view model = "SanDisk Ultra",
                  std::string_view serial = "4C530001231120115142",
                  std::string_view formatted = "exFAT “Untitled”") {
  auto b = BuildErasure(d, model, serial, "", "USB", &r, formatted, "v0.6.1",
                        "Debian GNU/Linux 12 (bookworm)", "amd64");
  EXPECT_TRUE(b.has_value()) << b.error().Message();
  return b.value_or("");
}

// A refusal is recorded as a failure and an empty Erasure is returned, so the calling test runs on
// and its later expectations may fail as a consequence.
Erasure Parse(const std::string& bytes) {
  auto e = ParseErasure(bytes);
  EXPECT_TRUE(e.has_value()) << e.error().Message();
  return e.value_or(Erasure{});
}

// The exact bytes of a certificate: key order, fixed texts, omitted keys,
// times and the raw UTF-8 of the curly quotes and dash. The golden file is
// the saved certificate of testdata/saved with its \u escapes written out.
TEST(BuildErasure, WritesTheDocumentByteForByte) {
  const disk::Disk d = Stick();
  const std::string got = Build(d, CleanSample(d.Size));
  // Equality covers the end of the text too: the builder writes no final newline, so the golden
  // file must not gain one from an editor.
  EXPECT_EQ(got, ReadFile(kDir + "usb-stick-sample.json"));
  // The saved-report fixture decodes to the same document, in the same order.
  EXPECT_EQ(ordered::parse(got).dump(),
            ordered::parse(ReadFile(PLATTERLY_TESTDATA "/saved/erasure-certificate.json")).dump());
}

// A known solid-state flag decides the media word before USB is considered, and the second note
// follows the media word: "hdd" gets the hard-disk text, while "ssd", "flash" and "unknown" get
// the warning about spare cells.
TEST(BuildErasure, MediaAndNotes) {
  const struct {
    const char* what;
    disk::Disk d;
    const char* media;
    std::string_view note;
  } cases[] = {
      {"USB stick, solid-state flag unknown", Stick(), "flash", kErasureNoteSpare},
      {"known rotational disk", InternalHDD(), "hdd", kErasureNoteHDD},
      {"USB-attached SSD with a known flag",
       [] {
         disk::Disk d = Stick();
         d.SolidState = true;
         return d;
       }(),
       "ssd", kErasureNoteSpare},
      {"USB by protocol, no USB identity found",
       [] {
         // The protocol text is enough for "flash" even without an identity, but the certificate
         // then has no usb member to fill.
         disk::Disk d = Stick();
         d.USB.reset();
         return d;
       }(),
       "flash", kErasureNoteSpare},
      {"internal disk, flag unknown",
       [] {
         // With neither a flag nor USB to go by, the word is "unknown", and the note falls to the
         // cautious one instead of the hard-disk claim.
         disk::Disk d = InternalHDD();
         d.SolidState.reset();
         return d;
       }(),
       "unknown", kErasureNoteSpare},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MediaOf(c.d), c.media);
    const Erasure e = Parse(Build(c.d, CleanSample(c.d.Size)));
    EXPECT_EQ(e.Disk.Media, c.media);
    ASSERT_EQ(e.Notes.size(), 2u);
    EXPECT_EQ(e.Notes[0], kErasureNoteDocumented);
    EXPECT_EQ(e.Notes[1], c.note);
    EXPECT_EQ(e.Disk.USB.has_value(), c.d.USB.has_value());
  }
}

// Being stopped takes precedence over problems: an interrupted wipe with 3 write failures is
// "stopped", not "problems". Without a stop, one missing byte, one failure or one bad spot is
// enough to lose "clean".
TEST(BuildErasure, ResultRule) {
  const std::int64_t size = 1 << 20;
  const struct {
    const char* what;
    std::function<void(wipe::Result&)> change;
    const char* result;
  } cases[] = {
      {"everything written and zero", [](wipe::Result&) {}, "clean"},
      {"interrupted with write failures", [](wipe::Result& r) {
         r.Interrupted = true;
         r.WriteFailures = 3;
         r.Written = 4096;
       }, "stopped"},
      {"the disk went away during the overwrite", [](wipe::Result& r) {
         // Half the disk written and no digest: the certificate must still build and parse when
         // the check never produced one.
         r.Gone = true;
         r.Written = r.Size / 2;
         r.Digest.clear();
       }, "stopped"},
      {"one byte less written than the size", [](wipe::Result& r) { r.Written = r.Size - 1; },
       "problems"},
      {"a write failure", [](wipe::Result& r) { r.WriteFailures = 1; }, "problems"},
      {"a spot not zero", [](wipe::Result& r) { r.NotZero = 1; }, "problems"},
      {"an unreadable spot", [](wipe::Result& r) { r.Unreadable = 1; }, "problems"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh result for each case keeps one case's change from leaking into the next.
    wipe::Result r = CleanSample(size);
    c.change(r);
    EXPECT_EQ(Parse(Build(InternalHDD(), r)).Result, c.result);
  }
}

// The sample's seed stays non-zero here, so its absence from the document comes from Full and not
// from the rule that drops a zero seed.
TEST(BuildErasure, FullVerificationLeavesOutTheSeed) {
  wipe::Result r = CleanSample(1 << 20);
  r.Full = true;
  r.Spots = 1;
  r.Checked = r.Size;
  const std::string bytes = Build(InternalHDD(), r);
  const ordered doc = ordered::parse(bytes);
  EXPECT_EQ(doc["verification"]["mode"], "full");
  EXPECT_FALSE(doc["verification"].contains("seed")) << bytes;
  // Sizes are shown in decimal units: 1048576 bytes are 1.048… million, hence "1.0 MB". In full
  // mode the sentence says "every sector" in place of the spot count, which is 1 here.
  EXPECT_EQ(Parse(bytes).ResultText(),
            "Erased: all 1.0 MB overwritten with zeros; every sector read back – all zeros.");
}

TEST(BuildErasure, IdentityFallbacksAndOptionalKeys) {
  const disk::Disk d = InternalHDD();
  wipe::Result r = CleanSample(d.Size);
  // A stopped wipe of 0.5 s that began 0.75 s into a second ends in the
  // next second: finished_at is start plus elapsed, both truncated.
  r.Started += 750ms;
  r.Elapsed = 500ms;
  // A model of nothing but blanks counts as missing and gives way to the disk's own, while a
  // serial with blanks around it is trimmed and kept.
  auto b = BuildErasure(d, " \t ", "  WD-123 \n", "", "OS", &r, "", "v1", "Linux", "amd64");
  ASSERT_TRUE(b.has_value()) << b.error().Message();
  const ordered doc = ordered::parse(*b);
  EXPECT_EQ(doc["disk"]["model"], "WDC WD40EFRX-68N32N0");
  EXPECT_EQ(doc["disk"]["serial"], "WD-123");
  EXPECT_EQ(doc["disk"]["transport"], "SATA");  // no " (internal)" suffix
  EXPECT_EQ(doc["disk"]["identity"], "OS");
  EXPECT_FALSE(doc["disk"].contains("firmware"));
  EXPECT_FALSE(doc["disk"].contains("usb"));
  EXPECT_FALSE(doc.contains("formatted"));
  EXPECT_EQ(doc["started_at"], "2026-03-14T09:00:00Z");
  // 09:00:00.75 plus 0.5 s is 09:00:01.25, cut to 09:00:01. Adding the elapsed time to the already
  // truncated start would give 09:00:00 instead.
  EXPECT_EQ(doc["finished_at"], "2026-03-14T09:00:01Z");
  EXPECT_EQ(doc["duration_seconds"], 0.5);

  // There is no fallback for the serial: a blank one drops the key, although a model in the same
  // state is replaced.
  auto blank = BuildErasure(d, "", " ", "FW1", "OS", &r, "", "v1", "Linux", "amd64");
  ASSERT_TRUE(blank.has_value());
  EXPECT_FALSE(ordered::parse(*blank)["disk"].contains("serial"));
  EXPECT_EQ(ordered::parse(*blank)["disk"]["firmware"], "FW1");

  auto none = BuildErasure(d, "m", "s", "", "OS", nullptr, "", "v1", "Linux", "amd64");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "no wipe result");
}

TEST(ParseErasure, RoundTrip) {
  const disk::Disk d = Stick();
  const Erasure e = Parse(Build(d, CleanSample(d.Size)));
  EXPECT_EQ(e.Schema, 1);
  EXPECT_EQ(e.Kind, "erasure");
  EXPECT_EQ(e.Client.Name, "platterly");
  EXPECT_EQ(e.Client.Version, "v0.6.1");
  EXPECT_EQ(e.Client.OS, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(e.Client.Arch, "amd64");
  EXPECT_EQ(e.Disk.Model, "SanDisk Ultra");
  EXPECT_EQ(e.Disk.Serial, "4C530001231120115142");
  EXPECT_EQ(e.Disk.CapacityBytes, 32010928128);
  EXPECT_EQ(e.Disk.Transport, "USB");
  EXPECT_EQ(e.Disk.Identity, "USB");
  ASSERT_TRUE(e.Disk.USB.has_value());
  EXPECT_EQ(e.Disk.USB->VendorID, "0781");
  EXPECT_EQ(e.Disk.USB->ProductID, "5581");
  EXPECT_EQ(e.Disk.USB->Vendor, "SanDisk");
  EXPECT_EQ(e.Disk.USB->Product, "Ultra");
  EXPECT_EQ(e.Method, "overwrite-zeros-1");
  EXPECT_EQ(e.MethodText, "Overwritten once with zeros, then read back");
  EXPECT_EQ(e.WrittenBytes, 32010928128);
  EXPECT_EQ(e.WriteFailures, 0);
  EXPECT_EQ(e.Verification.Mode, "sample");
  EXPECT_EQ(e.Verification.Spots, 4096);
  EXPECT_EQ(e.Verification.CheckedBytes, 268435456);
  // The seed is larger than 32 bits can hold (4294967295), so a reader that narrowed it would fail
  // here.
  EXPECT_EQ(e.Verification.Seed, 8412771093u);
  EXPECT_EQ(e.Verification.SHA256.size(), 64u);
  EXPECT_EQ(e.StartedAt, "2026-03-14T09:00:00Z");
  EXPECT_EQ(e.FinishedAt, "2026-03-14T09:41:17Z");
  // 2477.25 has an exact binary form, so comparing doubles for equality is sound.
  EXPECT_EQ(e.DurationSeconds, 2477.25);
  EXPECT_EQ(e.Result, "clean");
  EXPECT_EQ(e.Formatted, "exFAT “Untitled”");
  EXPECT_EQ(e.ResultText(),
            "Erased: all 32.0 GB overwritten with zeros; 4096 spots read back – all zeros.");
}

// A stopped wipe's sentence says what was done: a stop during the check,
// after every byte was written and with nothing wrong read back so far,
// left the drive overwritten; any other stop did not.
TEST(ParseErasure, StoppedResultTexts) {
  const std::string not_erased = "Stopped before the end – the drive was not completely erased.";
  const std::int64_t size = 134217728;  // 134.2 MB
  struct Case {
    const char* what;
    std::int64_t written;
    std::int64_t write_failures, not_zero, unreadable;
    std::string want;
  };
  // The third case is the one that earns the milder sentence; the three after it each spoil it
  // with a single count of 1, and the first two by writing less than the capacity.
  const Case cases[] = {
      {"stopped in the overwrite", size - 1048576, 0, 0, 0, not_erased},
      {"stopped before anything was written", 0, 0, 0, 0, not_erased},
      {"stopped in the check", size, 0, 0, 0, "All 134.2 MB overwritten with zeros; the check was stopped."},
      {"stopped in the check after write failures", size, 1, 0, 0, not_erased},
      {"stopped in the check after a spot not zero", size, 0, 1, 0, not_erased},
      {"stopped in the check after an unreadable spot", size, 0, 0, 1, not_erased},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // ResultText works from these fields alone, so the certificate needs no valid schema, kind or
    // model here.
    Erasure e;
    e.Result = "stopped";
    e.Disk.CapacityBytes = size;
    e.WrittenBytes = c.written;
    e.WriteFailures = c.write_failures;
    e.Verification.NotZero = c.not_zero;
    e.Verification.Unreadable = c.unreadable;
    EXPECT_EQ(e.ResultText(), c.want);
  }
}

TEST(ParseErasure, ResultTexts) {
  Erasure e;
  e.Result = "problems";
  e.WriteFailures = 2;
  e.Verification.NotZero = 3;
  e.Verification.Unreadable = 4;
  EXPECT_EQ(e.ResultText(),
            "Problems: 2 write failures, 3 spots not zero, 4 unreadable – the drive may not be "
            "completely erased.");
  // A result word the code doesn't know falls through to the problems sentence, so it can't be
  // read as success.
  e.Result = "something new";
  EXPECT_THAT(e.ResultText(), StartsWith("Problems: 2 write failures"));
}

TEST(ParseErasure, Refusals) {
  const std::string good = ReadFile(kDir + "usb-stick-sample.json");
  // Replaces the first match in a copy, leaving the good text intact for the next case. A pattern
  // that is no longer in the golden file is reported by name, since the case would otherwise test
  // an undamaged certificate.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  // Damage to the JSON or to a value's type gives a message with a reason; a readable document
  // with the wrong schema, kind or model gives the bare message. The case with notes as an object
  // appends a brace because notes is the last key: the added "{" must be closed for the text to
  // stay valid JSON and reach the type check.
  const struct {
    const char* what;
    std::string text;
    const char* message;  // exact, or a prefix when ending in "…"
  } cases[] = {
      {"not JSON", "hello", "not a platterly report file: parse error…"},
      {"cut off", good.substr(0, good.size() / 2), "not a platterly report file: parse error…"},
      {"a list", "[1,2]",
       "not a platterly report file: cannot unmarshal array into value of type object"},
      {"a count as text", with("\"spots\":4096", "\"spots\":\"4096\""),
       "not a platterly report file: cannot unmarshal string into field verification.spots of "
       "type int64"},
      {"a fraction where a count belongs", with("\"not_zero\":0", "\"not_zero\":0.5"),
       "not a platterly report file: cannot unmarshal number 0.5 into field "
       "verification.not_zero of type int64"},
      {"a negative seed", with("\"seed\":8412771093", "\"seed\":-1"),
       "not a platterly report file: cannot unmarshal number -1 into field verification.seed "
       "of type uint64"},
      {"a count beyond 64 bits", with("\"written_bytes\":32010928128",
                                      "\"written_bytes\":18446744073709551616"),
       "not a platterly report file: cannot unmarshal number…"},
      {"notes not a list", with("\"notes\":[", "\"notes\":{\"a\":[") + "}",
       "not a platterly report file: cannot unmarshal object into field notes of type []string"},
      {"schema 2", with("\"schema\":1", "\"schema\":2"), "not a platterly report file"},
      {"no schema", with("\"schema\":1,", ""), "not a platterly report file"},
      {"kind report", with("\"kind\":\"erasure\"", "\"kind\":\"report\""),
       "not a platterly report file"},
      {"blank model", with("\"model\":\"SanDisk Ultra\"", "\"model\":\" \\t \""),
       "not a platterly report file"},
      {"null", "null", "not a platterly report file"},
      {"a report payload", ReadFile(PLATTERLY_TESTDATA "/cloud/sata-native.golden.json"),
       "not a platterly report file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = ParseErasure(c.text);
    ASSERT_FALSE(e.has_value());
    EXPECT_TRUE(base::Is(e.error(), ErrNotReport));
    std::string_view want = c.message;
    if (want.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so its own size is removed rather than one
      // character.
      want.remove_suffix(std::string_view("…").size());
      EXPECT_THAT(e.error().Message(), StartsWith(std::string(want)));
    } else {
      EXPECT_EQ(e.error().Message(), want);
    }
  }
}

// Text from files anyone can write: invalid UTF-8 (each bad byte becomes
// U+FFFD), escaped control characters (kept: printers strip them), enormous
// nesting and keys in another letter case are read without harm; a raw
// control character is no JSON.
TEST(ParseErasure, HostileText) {
  std::string good = ReadFile(kDir + "usb-stick-sample.json");
  std::string bad_utf8 = good;
  // 13 is the length of the model text being replaced. The two bad bytes go in raw, but the
  // control character goes in as a JSON escape, which the parser accepts and decodes.
  bad_utf8.replace(bad_utf8.find("SanDisk Ultra"), 13, "San\xff\xfe\\u001b[2J");
  const Erasure e = Parse(bad_utf8);
  EXPECT_EQ(e.Disk.Model, "San\xEF\xBF\xBD\xEF\xBF\xBD\x1b[2J");

  std::string raw_control = good;
  raw_control.replace(raw_control.find("SanDisk"), 3, "S\x1b[");
  EXPECT_FALSE(ParseErasure(raw_control).has_value());

  // 200000 levels could exhaust the stack of a reader that recursed without a limit. This text
  // would also be refused for being a list, so the member version below puts the same nesting
  // behind a correct kind, leaving depth as the reason to refuse.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_FALSE(ParseErasure(deep).has_value());
  EXPECT_FALSE(IsErasure(deep));
  // Nesting deeper than Go's limit (10000) is no document at all, as in
  // every reader of outside JSON.
  const std::string deep_member = "{\"kind\":\"erasure\",\"x\":" + deep + "}";
  EXPECT_FALSE(IsErasure(deep_member));
  // 9999 lists inside the outer object make 10000 levels, exactly the limit, and are still
  // accepted.
  const std::string nested = std::string(9999, '[') + std::string(9999, ']');
  EXPECT_TRUE(IsErasure("{\"kind\":\"erasure\",\"x\":" + nested + "}"));

  // Keys match in any letter case, unlike the value of kind, which Recognition shows must be
  // exact.
  std::string folded = good;
  folded.replace(folded.find("\"kind\""), 6, "\"KIND\"");
  EXPECT_TRUE(IsErasure(folded));
  EXPECT_EQ(Parse(folded).Kind, "erasure");
}

// Only kind at the top level of an object counts. The second case has nothing else in it and is
// still recognised, so a true answer does not mean that ParseErasure will accept the text.
TEST(IsErasure, Recognition) {
  const struct {
    const char* what;
    std::string text;
    bool want;
  } cases[] = {
      {"a certificate", ReadFile(kDir + "usb-stick-sample.json"), true},
      {"kind alone", R"({"kind":"erasure"})", true},
      {"other letter case in the value", R"({"kind":"Erasure"})", false},
      {"kind with a blank", R"({"kind":"erasure "})", false},
      {"kind not text", R"({"kind":1})", false},
      {"a report payload (no kind)",
       ReadFile(PLATTERLY_TESTDATA "/cloud/sata-native.golden.json"), false},
      {"kind only inside a member", R"({"disk":{"kind":"erasure"}})", false},
      {"not JSON", "kind: erasure", false},
      {"empty", "", false},
      {"a list", R"([{"kind":"erasure"}])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsErasure(c.text), c.want) << c.what;
}

}  // namespace
}  // namespace platterly::cloud
