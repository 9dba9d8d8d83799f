/*
 * Pins the exact JSON text of the wire records, with key order and left-out keys, and then the
 * document writer that sits on top. The record tests turn a value into JSON with ToJSON, marshal
 * it through Compact and compare text, so a renamed, moved or missing key fails. The Write tests
 * go through an output stream instead and look at indentation, the encoding error and the stream
 * error. No state passes from one test to the next.
 */
#include "api/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "api/stream.h"

namespace platterly::api {
namespace {

// A failed encoding is recorded without stopping the test and yields a placeholder text, so the
// caller's comparison fails too. The conditional reads error() only when the result holds no
// value.
std::string Compact(const base::json::Value& v) {
  auto r = base::json::Marshal(v);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Message());
  return r.value_or("<error>");
}

// Empty records show which keys are always written, and that every list is
// "[]" rather than null or missing.
TEST(Records, EmptyRecordsWriteTheirAlwaysFields) {
  struct Case {
    const char* what;
    base::json::Value got;
    const char* want;
  };
  // Adjacent raw strings join into one literal, so the line breaks in this table add nothing to
  // the expected text.
  const Case cases[] = {
      {"report of an NVMe drive without attributes or self-tests", ToJSON(Report{}),
       R"({"schema":1,"disk":{"id":"","model":"","protocol":"","size_bytes":0,"block_size":0,)"
       R"("internal":false,"kind":"unknown"},"has_smart":false,)"
       R"("health":{"level":"UNKNOWN","reasons":[],"notes":[]},"values":{},)"
       R"("attributes":[],"self_tests":[]})"},
      {"read test", ToJSON(ReadTest{}),
       R"({"mode":"","interrupted":false,"bytes_read":0,"disk_bytes":0,"duration_seconds":0,)"
       R"("avg_bytes_per_second":0,"read_errors":[],"slow_reads":[],"slow_threshold_ms":0,)"
       R"("longest_read_ms":0,"sections":[],"rates":[],"speed_dips":[],)"
       R"("speed_dips_evaluated":false,"level":"UNKNOWN","verdict":""})"},
      {"rescue", ToJSON(Rescue{}),
       R"({"image":"","map":"","resumed":false,"disk_bytes":0,"rescued_bytes":0,"bad_bytes":0,)"
       R"("pending_bytes":0,"bad_areas":[],"bad_areas_total":0,"read_errors":0,)"
       R"("duration_seconds":0,"interrupted":false,"complete":false,"level":"UNKNOWN","verdict":""})"},
      {"repair", ToJSON(Repair{}),
       R"({"checked_bytes":0,"total_bytes":0,"repaired":0,"unrepaired":0,"weak":0,"spots":[],)"
       R"("spots_total":0,"duration_seconds":0,"interrupted":false,"level":"UNKNOWN","verdict":""})"},
      {"capacity", ToJSON(Capacity{}),
       R"({"size_bytes":0,"good_bytes":0,"usable_bytes":0,"overwritten_bytes":0,"lost_bytes":0,)"
       R"("unchecked_bytes":0,"write_failures":0,"duration_seconds":0,"interrupted":false,)"
       R"("formatted":false,"map":"","level":"UNKNOWN","verdict":""})"},
      {"format", ToJSON(Format{}), R"({"file_system":"","label":"","name":"","scheme":""})"},
      {"wipe", ToJSON(Wipe{}),
       R"({"certificate":"","result":"","result_text":"","media":"","formatted":false,"map":""})"},
      {"inspection", ToJSON(Inspection{}),
       R"({"advice":"","text":"","checks":[],"interrupted":false,"cloud_reports":0})"},
      {"bench", ToJSON(Bench{}), R"({"tests":[],"interrupted":false})"},
      {"bench test", ToJSON(BenchTest{}),
       R"({"test":"","title":"","bytes_per_second":0,"iops":0,"avg_latency_ms":0,)"
       R"("max_latency_ms":0,"bytes":0,"seconds":0})"},
      {"upload", ToJSON(Upload{}),
       R"({"schema":1,"kind":"","id":"","url":"","sha256":"","state":"","drive_reports":0,)"
       R"("flags":[],"warnings":[]})"},
      {"disk list", ToJSON(DiskList{}), R"({"schema":1,"disks":[]})"},
      {"report list", ToJSON(ReportList{}), R"({"schema":1,"reports":[]})"},
      {"event", ToJSON(Event{.Type = kProgress}), R"({"type":"progress"})"},
  };
  // EXPECT lets the loop go on to the remaining records after a mismatch, and c.what names the one
  // that failed.
  for (const Case& c : cases) EXPECT_EQ(Compact(c.got), c.want) << c.what;
}

// Known values are written when present, even as 0 or false; optional ones
// disappear at 0, false and "".
TEST(Records, KnownAndOptionalFields) {
  struct Case {
    const char* what;
    base::json::Value got;
    const char* want;
  };
  // The pending count after the repair stays unset, unlike the one before it, which is a known 0.
  Repair repair;
  repair.PendingBefore = 0;
  repair.ReallocatedAfter = 2;
  Capacity capacity;
  // Both numbers are 0 but follow different rules: first_bad is written because it has been set,
  // wrap_bytes vanishes at 0.
  capacity.FirstBad = 0;
  capacity.WrapBytes = 0;
  Health health;
  // Setting 0 differs from leaving the field unset: the empty report above has no life_percent key
  // in its health object.
  health.LifePercent = 0;
  // The two Rate cases show one record in two shapes: expected_bytes_per_second appears only when
  // it is not 0. Whole doubles are written without exponent or fraction, so 1.2e8 becomes
  // 120000000.
  const Case cases[] = {
      {"feature known off", ToJSON(Feature{"Write cache", false}),
       R"({"name":"Write cache","enabled":false})"},
      {"feature only supported", ToJSON(Feature{"TRIM", std::nullopt}), R"({"name":"TRIM"})"},
      {"self-test without a pass flag",
       ToJSON(SelfTest{"Short offline", "Interrupted", std::nullopt, 0}),
       R"({"type":"Short offline","status":"Interrupted","lifetime_hours":0})"},
      {"self-test failed", ToJSON(SelfTest{"Short offline", "Read failure", false, 7}),
       R"({"type":"Short offline","status":"Read failure","passed":false,"lifetime_hours":7})"},
      {"drive with a known zero rotation", ToJSON(Drive{.RotationRPM = 0}),
       R"({"rotation_rpm":0,"features":[]})"},
      {"life of 0 percent", ToJSON(health),
       R"({"level":"UNKNOWN","reasons":[],"notes":[],"life_percent":0})"},
      {"offset without a length",
       ToJSON(Offset{.Offset = 4096, .Bytes = 0, .Error = "read /dev/sdb: input/output error"}),
       R"({"offset":4096,"error":"read /dev/sdb: input/output error"})"},
      {"speed dip",
       ToJSON(Rate{.Offset = 1, .BytesPerSecond = 5e6, .ExpectedBytesPerSecond = 1.2e8}),
       R"({"offset":1,"bytes_per_second":5000000,"expected_bytes_per_second":120000000})"},
      {"plain rate", ToJSON(Rate{.Offset = 0, .BytesPerSecond = 1.5e8}),
       R"({"offset":0,"bytes_per_second":150000000})"},
      {"volume with only a name", ToJSON(Volume{.ID = "sdb1", .Name = "DATA"}),
       R"({"id":"sdb1","name":"DATA"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(Compact(c.got), c.want) << c.what;
  EXPECT_EQ(Compact(ToJSON(repair)).find("\"pending_after\""), std::string::npos);
  // The fragment spans neighbouring keys, so it also pins their order and that no other key stands
  // between pending_before and reallocated_after.
  EXPECT_NE(
      Compact(ToJSON(repair)).find(R"("spots_total":0,"pending_before":0,"reallocated_after":2,)"),
      std::string::npos);
  // In the empty capacity record unchecked_bytes and write_failures are direct neighbours; setting
  // FirstBad puts its key between them.
  EXPECT_NE(
      Compact(ToJSON(capacity)).find(R"("unchecked_bytes":0,"first_bad":0,"write_failures":0,)"),
      std::string::npos)
      << "first_bad 0 is known; wrap_bytes 0 is left out";
}

// The carried record sits under its own key beside type, and progress keys stay out because their
// fields are empty. Format is filled by position, so the test depends on the declaration order of
// its four fields.
TEST(Records, EventCarriesOneResultInPlace) {
  Event e{.Type = kResult};
  e.Format = Format{"exfat", "exFAT", "STICK", "MBR"};
  EXPECT_EQ(
      Compact(ToJSON(e)),
      R"({"type":"result","format":{"file_system":"exfat","label":"exFAT","name":"STICK","scheme":"MBR"}})");

  // The whole double 1.25e8 comes out as 125000000 while 0.5 keeps its fraction. Fields not set
  // here, such as the label and the sample numbers, leave no key.
  Event p{.Type = kProgress,
          .Phase = "full",
          .Done = 1048576,
          .Total = 4194304,
          .BytesPerSecond = 1.25e8,
          .Percent = 25,
          .EtaSeconds = 0.5,
          .ReadErrors = 1,
          .Map = "..x-"};
  EXPECT_EQ(
      Compact(ToJSON(p)),
      R"({"type":"progress","phase":"full","done":1048576,"total":4194304,)"
      R"("bytes_per_second":125000000,"percent":25,"eta_seconds":0.5,"read_errors":1,"map":"..x-"})");
}

// Device and server text goes into JSON unchanged; only JSON's own escaping
// applies (HTML characters and controls escaped, invalid bytes U+FFFD).
TEST(Records, TextIsEscapedNotStripped) {
  // Byte 1B becomes a JSON escape while the rest of the colour sequence stays as plain text. FF
  // cannot occur in UTF-8, so it is replaced.
  Event e{.Type = kStep, .Message = "model <WDC> & co\x1b[31m\xff"};
  // The expected text needs the real bytes EF BF BD, which a raw string could not spell as hex
  // escapes, so the JSON escapes carry doubled backslashes.
  EXPECT_EQ(Compact(ToJSON(e)),
            "{\"type\":\"step\",\"message\":\"model \\u003cWDC\\u003e \\u0026 "
            "co\\u001b[31m\xEF\xBF\xBD\"}");
}

// Uses the template overload, which calls ToJSON and passes the value on. Write itself appends the
// newline after the indented text.
TEST(Write, IndentedDocumentWithFinalNewline) {
  std::ostringstream out;
  DiskList list;
  // The internal flag and the kind are left at their defaults and must still be written.
  list.Disks.push_back(
      Disk{.ID = "sdb", .Model = "Stick", .Protocol = "USB", .SizeBytes = 1, .BlockSize = 512});
  ASSERT_TRUE(Write(out, list).has_value());
  EXPECT_EQ(out.str(),
            "{\n"
            "  \"schema\": 1,\n"
            "  \"disks\": [\n"
            "    {\n"
            "      \"id\": \"sdb\",\n"
            "      \"model\": \"Stick\",\n"
            "      \"protocol\": \"USB\",\n"
            "      \"size_bytes\": 1,\n"
            "      \"block_size\": 512,\n"
            "      \"internal\": false,\n"
            "      \"kind\": \"unknown\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
}

// JSON has no form for NaN or infinity. Write encodes the complete text before it touches the
// stream, so a failure leaves no partial document behind.
TEST(Write, NonFiniteNumberIsAnErrorAndWritesNothing) {
  for (double bad :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    std::ostringstream out;
    ReadTest r;
    r.DurationSeconds = bad;
    auto got = Write(out, r);
    // Stops the test here, because error() below may be read only from a failed result.
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().Message().find("json: unsupported value"), std::string::npos)
        << got.error().Message();
    EXPECT_EQ(out.str(), "");
  }
}

TEST(Write, ReportsTheWritersError) {
  std::ostringstream out;
  // An empty DiskList encodes without trouble, so the failure must come from the stream state that
  // Write tests after flushing.
  out.setstate(std::ios::badbit);
  EXPECT_FALSE(Write(out, DiskList{}).has_value());
}

}  // namespace
}  // namespace platterly::api
