/*
 * Checks that a report payload written to a file can be read back into the disk, drive data, read
 * test and capture time it was built from. The main method is a round trip: a payload is parsed
 * with ParseCapture, built again from the result and compared byte by byte with what went in. The
 * refusal and decoding tests instead take a golden payload, change one thing in its JSON and check
 * the error text or the decoded field. The sample drives are altered sectors, so that the health
 * verdict after parsing can be compared with the one before. The last tests feed the time and
 * Base64 readers directly with small tables of good and bad input.
 */
#include "cloud/saved.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ata/decode.h"
#include "ata/test_sectors.h"
#include "health/health.h"
#include "nvme/decode.h"

namespace platterly::cloud {
namespace {

using ::testing::HasSubstr;
using ordered = nlohmann::ordered_json;
using ata::testing::ReadFile;
using ata::testing::ReadHexSectors;

// The macro has to expand to a string literal, because it is joined to the next literal at compile
// time. Both paths end in a slash since file names are appended to them directly.
const std::string kCloud = PLATTERLY_TESTDATA "/cloud/";
const std::string kSaved = PLATTERLY_TESTDATA "/saved/";

// Built on the first call and shared by the tests after it. The reference stays valid until the
// program ends, so it can be handed to ParseCapture and Decode freely.
const drivedb::DB& DB() {
  static const drivedb::DB db = drivedb::New("");
  return db;
}

// Rebuild passes on only the disk, the data, the read test and the time, so the version, system
// and architecture are fixed here. They have to stay in step with the golden files, or the byte
// comparison fails for a reason that has nothing to do with parsing.
std::string Build(const disk::Disk& d, const smart::Data& data,
                  const std::optional<ReadTest>& rt, std::chrono::system_clock::time_point at) {
  auto p = BuildPayload(d, &data, rt, "v0.6.1", "Debian GNU/Linux 12 (bookworm)", "amd64", at);
  // EXPECT and not ASSERT, which needs a function returning void. The text after << is evaluated
  // only on failure, so error() is not called on a result that holds a value. After a failure the
  // caller goes on with an empty payload.
  EXPECT_TRUE(p.has_value()) << p.error().Message();
  return p.value_or("");
}

// The payload built again from what was read back.
std::string Rebuild(const Capture& c) {
  // A capture without a time is built with the clock's epoch, 1970-01-01T00:00:00Z. A lost time
  // then shows up as different bytes and not as a read of an empty optional.
  return Build(c.Disk, c.Data, c.ReadTest,
               c.Captured.value_or(std::chrono::system_clock::time_point{}));
}

// A failed parse is recorded but does not stop the test: the caller receives a default Capture,
// and its own checks then usually fail as well. The first failure in the log is the one to look
// at.
Capture MustParse(std::string_view bytes) {
  auto c = ParseCapture(bytes, DB());
  EXPECT_TRUE(c.has_value()) << c.error().Message();
  return c.value_or(Capture{});
}

TEST(ParseCapture, GoldenPayloadsComeBackByteForByte) {
  // The payload builder's golden files: SATA read natively, SATA over a USB
  // bridge with a read test, NVMe through smartctl. Parsing one and building
  // the payload again from the result gives the same bytes, so every decoded
  // table, the disk, the read test and the capture time survived.
  struct Case {
    const char* file;
    disk::Disk want_disk;
    bool read_test;
  };
  // No ID is given in the expected disks, because the whole struct is compared below and a parsed
  // report carries none. The size is 256 MiB: 256 * 1,048,576 = 268,435,456.
  disk::Disk sata{.Model = "PLTR TEST SATA", .Protocol = "SATA", .Size = 268435456,
                  .Internal = true, .SolidState = std::nullopt};
  disk::Disk usb{.Model = "PLTR TEST SATA", .Protocol = "USB", .Size = 268435456};
  usb.USB = disk::USB{.Vendor = "Realtek", .Product = "RTL9210 NVME", .VendorID = 0x0bda,
                      .ProductID = 0x9210};
  // smartctl's JSON of QEMU's NVMe disk has no rotation rate.
  disk::Disk nvme{.Model = "QEMU NVMe Ctrl", .Protocol = "NVMe", .Size = 268435456,
                  .Internal = true};
  const Case cases[] = {
      {"sata-native.golden.json", sata, false},
      {"sata-usb-read-test.golden.json", usb, true},
      {"nvme-smartctl.golden.json", nvme, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string golden = ReadFile(kCloud + c.file);
    const Capture got = MustParse(golden);
    EXPECT_EQ(got.Disk, c.want_disk);
    EXPECT_EQ(got.ReadTest.has_value(), c.read_test);
    // Fatal because the next line dereferences the time. It ends the whole test, so the remaining
    // golden files are not tried after it.
    ASSERT_TRUE(got.Captured.has_value());
    EXPECT_EQ(RFC3339UTC(*got.Captured), "2026-03-14T09:26:53Z");
    // The expected source and verdict are taken from the golden document itself. The verdict is
    // computed afresh from the decoded data, so the check fails if decoding loses something that
    // the health rules depend on.
    const ordered doc = ordered::parse(golden);
    EXPECT_EQ(got.Data.Source, doc["source"]);
    EXPECT_EQ(health::Evaluate(got.Data).Level.String(), doc["summary"]["health"]);
    EXPECT_EQ(Rebuild(got), golden);
  }
}

// 4096-byte identify and 512-byte health log of an NVMe drive.
struct NVMeSectors {
  // Both buffers get their full size here, since WornNVMe writes by index and does not grow them.
  smart::Bytes identify = smart::Bytes(nvme::kIdentifySize);
  smart::Bytes log = smart::Bytes(nvme::kHealthLogSize);
};

// A drive whose log asks for the worst verdict: the spare left, 4 %, is under its threshold of 10
// %, and the warning bit says the same. Keep these fields consistent when changing one.
NVMeSectors WornNVMe() {
  NVMeSectors s;
  // Copies the characters without a terminator or padding, so each text must bring its own blanks
  // to fill its field. The serial has 20 characters and fills bytes 4 to 23, the model has 40 and
  // fills 24 to 63, and the firmware follows at 64.
  auto text = [&](std::size_t at, std::string_view t) {
    for (std::size_t i = 0; i < t.size(); ++i) s.identify[at + i] = static_cast<std::uint8_t>(t[i]);
  };
  text(4, "S4EWNX0R123456A     ");
  text(24, "Samsung SSD 970 EVO Plus 1TB            ");
  text(64, "2B2QEXM7");
  s.log[0] = 0x01;  // critical warning: spare below threshold
  // The temperature is two bytes in kelvin, lowest first: 0x015B = 256 + 91 = 347, about 74 °C.
  s.log[1] = 0x5B;  // 347 K
  s.log[2] = 0x01;
  s.log[3] = 4;     // available spare %
  s.log[4] = 10;    // threshold %
  s.log[5] = 104;   // percentage used
  // Lowest byte first again: 0x66BC = 102 * 256 + 188 = 26,300. The higher bytes of this counter
  // are not written.
  s.log[128] = 0xBC;  // power-on hours 26,300
  s.log[129] = 0x66;
  return s;
}

// The QEMU SATA disk, with 8 reallocated sectors.
std::map<std::string, smart::Bytes> WornSATA() {
  auto s = ReadHexSectors(kCloud + "qemu-sata.raw-sectors.hex.txt");
  smart::Bytes& data = s[smart::kRawATASmartData];
  // The attribute table starts at byte 2 and holds 30 entries of 12 bytes, so it ends at 2 + 30 *
  // 12 = 362. An entry begins with its attribute number and has its raw value from byte 5 on.
  // Number 5 is the count of reallocated sectors.
  for (std::size_t e = 2; e + 12 <= 362; e += 12) {
    if (data[e] == 5) data[e + 5] = 8;  // raw value, lowest byte
  }
  // The 512 bytes of this sector must add up to 0 modulo 256, and the last byte is chosen to make
  // that so. It has to be computed after the edit above, which changed the sum. If the first 511
  // bytes add up to 0xF8, the last becomes 0x08.
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 511; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
  data[511] = static_cast<std::uint8_t>(-sum);
  return s;
}

TEST(ParseCapture, LiveRecordsRoundTripWithTheirVerdict) {
  using namespace std::chrono;
  const auto at = sys_days{2026y / March / 14} + hours(9);
  auto sata = WornSATA();
  // The variable may share the namespace's name, because a name before :: is looked up among
  // namespaces and types only. The map is not const, as operator[] could insert a missing sector.
  auto ata = ata::Decode(DB(), sata[smart::kRawATAIdentify], sata[smart::kRawATASmartData],
                         sata[smart::kRawATAThresholds], sata[smart::kRawATASelfTestLog],
                         sata[smart::kRawATAErrorLog], {});
  ASSERT_TRUE(ata.has_value());
  ata->Source = "Linux kernel";
  const NVMeSectors n = WornNVMe();
  auto nv = nvme::Decode(n.identify, n.log);
  ASSERT_TRUE(nv.has_value());
  nv->Source = smart::kSourceUSBNVMe;

  // The disks get an ID here so that the last check in the loop can show that it does not come
  // back from the payload.
  disk::Disk internal{.ID = "sda", .Model = "PLTR", .Protocol = "SATA", .Size = 1,
                      .Internal = true};
  disk::Disk bridge{.ID = "sdb", .Model = "RTL9210", .Protocol = "USB", .Size = 1};
  bridge.USB = disk::USB{.Vendor = "Realtek", .Product = "RTL9210 NVME", .Serial = "0123",
                         .VendorID = 0x0bda, .ProductID = 0x9210, .Speed = 4};
  struct Case {
    const char* what;
    disk::Disk d;
    smart::Data data;
    health::Level want;
  };
  const Case cases[] = {
      {"ATA with reallocated sectors", internal, *ata, health::CAUTION},
      {"NVMe over USB, spare exhausted", bridge, *nv, health::BAD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The live verdict is first pinned to the expected level. Without that, the comparisons below
    // would also pass if a sample drive were wrongly judged healthy on both sides.
    const health::Result live = health::Evaluate(c.data);
    ASSERT_EQ(live.Level, c.want);
    const std::string payload = Build(c.d, c.data, std::nullopt, at);
    const Capture got = MustParse(payload);
    const health::Result back = health::Evaluate(got.Data);
    EXPECT_EQ(back.Level, live.Level);
    EXPECT_EQ(back.Reasons, live.Reasons);
    EXPECT_EQ(back.Notes, live.Notes);
    // The raw sectors travel as Base64 text, so this shows that they come back whole and under the
    // same names.
    EXPECT_EQ(got.Data.Raw, c.data.Raw);
    EXPECT_EQ(got.Data.Source, c.data.Source);
    EXPECT_EQ(Rebuild(got), payload);
    EXPECT_EQ(got.Disk.ID, "");  // a saved report belongs to no attached disk
  }
}

// The golden native SATA payload with one change made to its JSON.
std::string Mutated(const std::function<void(ordered&)>& change,
                    const char* file = "sata-native.golden.json") {
  // The ordered JSON type keeps the members in the file's order, so the result differs from the
  // golden payload only by the change and by any formatting that dump() normalizes. A change that
  // assigns to a missing key adds it at the end.
  ordered doc = ordered::parse(ReadFile(kCloud + file));
  change(doc);
  return doc.dump();
}

TEST(ParseCapture, Refusals) {
  const std::string golden = ReadFile(kCloud + "sata-native.golden.json");
  struct Case {
    const char* what;
    std::string bytes;
    std::string want;         // the whole message, or its start when it ends in "…"
    // False for the cases where the file is a proper report but a drive decoder refuses its
    // sectors: that error must come through unchanged, without the mark of a file that is no
    // report.
    bool not_report = true;   // carries ErrNotReport
  };
  const Case cases[] = {
      {"schema 2", Mutated([](ordered& d) { d["schema"] = 2; }), "not a platterly report file"},
      {"no schema", Mutated([](ordered& d) { d.erase("schema"); }), "not a platterly report file"},
      {"serial of blanks", Mutated([](ordered& d) { d["disk"]["serial"] = " \t "; }),
       "not a platterly report file"},
      {"no model", Mutated([](ordered& d) { d["disk"].erase("model"); }),
       "not a platterly report file"},
      {"disk is null", Mutated([](ordered& d) { d["disk"] = nullptr; }),
       "not a platterly report file"},
      {"empty file", "",
       "not a platterly report file: parse error at line 1, column 1: syntax error while parsing "
       "value - unexpected end of input; expected '[', '{', or a literal"},
      {"cut off mid-way", golden.substr(0, golden.size() / 2),
       "not a platterly report file: parse error at line 1, column …"},
      {"text, not JSON", "Hello\n",
       "not a platterly report file: parse error at line 1, column 1: syntax error while parsing "
       "value - invalid literal; last read: 'H'"},
      {"a list", "[1,2]",
       "not a platterly report file: cannot unmarshal array into value of type object"},
      {"model is a number", Mutated([](ordered& d) { d["disk"]["model"] = 7; }),
       "not a platterly report file: cannot unmarshal number 7 into field disk.model of type "
       "string"},
      {"schema is text", Mutated([](ordered& d) { d["schema"] = "1"; }),
       "not a platterly report file: cannot unmarshal string into field schema of type int64"},
      {"unused summary of the wrong shape",
       Mutated([](ordered& d) { d["summary"]["reasons"] = "none"; }),
       "not a platterly report file: cannot unmarshal string into field summary.reasons of type "
       "list"},
      {"attribute entry of the wrong shape",
       Mutated([](ordered& d) { d["attributes"][0]["flags"]["prefailure"] = 1; }),
       "not a platterly report file: cannot unmarshal number 1 into field "
       "attributes.flags.prefailure of type bool"},
      {"read test rate as text",
       Mutated([](ordered& d) { d["read_test"] = {{"avg_mb_s", "fast"}}; }),
       "not a platterly report file: cannot unmarshal string into field read_test.avg_mb_s of "
       "type float64"},
      {"capacity beyond 64 bits",
       Mutated([](ordered& d) { d["disk"]["capacity_bytes"] = 18446744073709551615ull; }),
       "not a platterly report file: cannot unmarshal number 18446744073709551615 into field "
       "disk.capacity_bytes of type int64"},
      {"capacity as a huge float",
       Mutated([](ordered& d) { d["disk"]["capacity_bytes"] = 1e300; }),
       "not a platterly report file: cannot unmarshal number 1e+300 into field "
       "disk.capacity_bytes of type int64"},
      {"number too large for any type", "{\"schema\":1e999}",
       "not a platterly report file: number overflow parsing '1e999'"},
      {"raw sector is a number", Mutated([](ordered& d) { d["raw"]["ata_identify"] = 5; }),
       "not a platterly report file: cannot unmarshal number 5 into field raw.ata_identify of "
       "type string"},
      {"raw is a list", Mutated([](ordered& d) { d["raw"] = ordered::array(); }),
       "not a platterly report file: cannot unmarshal array into field raw of type "
       "map[string]string"},
      {"bad Base64", Mutated([](ordered& d) { d["raw"]["ata_smart_data"] = "AAAA!AAA"; }),
       "not a platterly report file: sector ata_smart_data: illegal base64 data at input byte 4"},
      {"bad Base64 in a sector whose name carries controls",
       Mutated([](ordered& d) { d["raw"]["x\x1b[2J\ry"] = "A"; }),
       "not a platterly report file: sector x[2Jy: illegal base64 data at input byte 1"},
      {"Base64 without its padding", Mutated([](ordered& d) { d["raw"]["ata_error_log"] = "Zg"; }),
       "not a platterly report file: sector ata_error_log: illegal base64 data at input byte 2"},
      {"only SMART data, no identify",
       Mutated([](ordered& d) {
         d["raw"].erase("ata_identify");
       }),
       "not a platterly report file: it holds no drive data"},
      {"no raw and no smartctl", Mutated([](ordered& d) { d.erase("raw"); }),
       "not a platterly report file: it holds no drive data"},
      {"smartctl stored as null", Mutated([](ordered& d) {
         // The raw sectors have to go too, since they win over stored smartctl JSON and the file
         // would parse in spite of the null.
         d.erase("raw");
         d["smartctl"] = nullptr;
       }),
       "not a platterly report file: it holds no drive data"},
      {"smartctl of the wrong shape",
       Mutated([](ordered& d) { d["smartctl"]["model_name"] = 12; }, "nvme-smartctl.golden.json"),
       "not a platterly report file: smartctl data: cannot unmarshal number 12 into field "
       "model_name of type string"},
      {"smartctl as a text", Mutated([](ordered& d) { d["smartctl"] = "{}"; },
                                     "nvme-smartctl.golden.json"),
       "not a platterly report file: smartctl data: cannot unmarshal string into value of type "
       "smart.Data"},
      {"ATA identify the decoder refuses: its own error",
       Mutated([](ordered& d) { d["raw"]["ata_identify"] = "AAAA"; }),
       "ata: sector shorter than 512 bytes", false},
      {"NVMe identify too short: the decoder's error",
       Mutated([](ordered& d) {
         // Replaces the whole raw object, so the ATA identify sector, which would be preferred, is
         // gone. Four Base64 characters make three bytes, far short of the 4096 that an NVMe
         // identify needs.
         d["raw"] = {{"nvme_identify", "AAAA"}};
       }),
       "nvme: identify or health log too short", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = ParseCapture(c.bytes, DB());
    ASSERT_FALSE(got.has_value());
    if (c.want.ends_with("…")) {
      // The ellipsis takes three bytes in UTF-8, so cutting three leaves exactly the text before
      // it.
      EXPECT_THAT(got.error().Message(),
                  ::testing::StartsWith(c.want.substr(0, c.want.size() - 3)));
    } else {
      EXPECT_EQ(got.error().Message(), c.want);
    }
    // Checked in both directions: a refused file must carry ErrNotReport, and a decoder's own
    // error must not.
    EXPECT_EQ(base::Is(got.error(), ErrNotReport), c.not_report);
  }
}

TEST(ParseCapture, HostileStructure) {
  // Nesting is limited as in Go's decoder (10,000 levels), also inside the
  // stored smartctl JSON; up to the limit it is read without exhausting the
  // stack, in ignored members and in the smartctl JSON alike.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string nvme = ReadFile(kCloud + "nvme-smartctl.golden.json");
  // Works on the text because a parsed JSON object cannot hold the same key twice. Dropping the
  // last character assumes that the golden file ends in its closing brace, with no line break
  // after it. The added smartctl member then follows the one already there.
  auto with_smartctl = [&](const std::string& value) {
    return nvme.substr(0, nvme.size() - 1) + ",\"smartctl\":{\"x\":" + value +
           ",\"model_name\":\"M\"}}";
  };
  // Two levels of objects around the lists: 10,000 in all.
  const Capture c = MustParse(with_smartctl(nested(9998)));
  EXPECT_EQ(c.Data.ModelName, "M");  // the later smartctl member wins, as stored
  EXPECT_EQ(c.Data.SmartctlJSON, "{\"x\":" + nested(9998) + ",\"model_name\":\"M\"}");
  // One level more than above: 2 objects + 9,999 lists = 10,001, just over the limit.
  auto deep = ParseCapture(with_smartctl(nested(9999)), DB());
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().Message(), "not a platterly report file: exceeded max depth");
  EXPECT_TRUE(base::Is(deep.error(), ErrNotReport));

  // The payload object and 9,999 lists make exactly 10,000 levels, which is allowed. The refusal
  // must therefore be about the type of the field and not about the depth.
  auto p = ParseCapture("{\"schema\":1,\"client\":" + nested(9999) + "}", DB());
  ASSERT_FALSE(p.has_value());
  ASSERT_FALSE(p.has_value());
  EXPECT_THAT(p.error().Message(), HasSubstr("cannot unmarshal array into field client"));
  // Really 1 + 9,998 = 9,999 levels deep. The text holds an escaped quote between its brackets: a
  // scanner that took it for the end of the text would count the four brackets after it and reach
  // 10,003, giving the depth error instead.
  p = ParseCapture("{\"x\":\"[[[[\\\"[[[[\",\"schema\":1,\"serial\":" + nested(9998) + "}", DB());
  ASSERT_FALSE(p.has_value());  // brackets inside texts do not count
  EXPECT_EQ(p.error().Message(), "not a platterly report file");

  // Bytes that are not UTF-8 inside texts are read as U+FFFD, as the
  // payload's own writer would have written them.
  const std::string golden = ReadFile(kCloud + "sata-native.golden.json");
  // Edited as bytes, because dump() throws on text that is not UTF-8. The 14 replaced characters
  // are the name and its two quotes. The byte E9 would start a longer sequence, but the letter
  // after it cannot continue one, so E9 alone becomes one U+FFFD, written EF BF BD.
  std::string latin1 = golden;
  latin1.replace(latin1.find("\"Linux kernel\""), 14, "\"Linux \xE9kernel\"");
  EXPECT_EQ(MustParse(latin1).Data.Source, "Linux \xEF\xBF\xBDkernel");
}

TEST(ParseCapture, DecodingChoices) {
  const auto sata = ReadHexSectors(kCloud + "qemu-sata.raw-sectors.hex.txt");
  const NVMeSectors n = WornNVMe();
  // Both ATA and NVMe identify: ATA wins, the NVMe sectors travel along as
  // extra logs.
  const std::string both = Mutated([&](ordered& d) {
    d["raw"]["nvme_identify"] = Base64(n.identify);
    d["raw"]["nvme_smart_log"] = Base64(n.log);
  });
  Capture c = MustParse(both);
  EXPECT_EQ(c.Data.Device.Protocol, "ATA");
  EXPECT_EQ(c.Data.ModelName, "PLTR TEST SATA");
  EXPECT_EQ(c.Data.Raw.at("nvme_identify"), n.identify);
  EXPECT_EQ(c.Data.Raw.at("ata_identify"), sata.at("ata_identify"));
  // The NVMe log is kept among the raw sectors but not decoded, so an ATA result does not mix in
  // NVMe values.
  EXPECT_FALSE(c.Data.NvmeLog.has_value());

  // Only the identify sector: the missing ones are decoded as empty.
  c = MustParse(Mutated([&](ordered& d) {
    d["raw"] = {{"ata_identify", Base64(sata.at("ata_identify"))}};
  }));
  EXPECT_EQ(c.Data.SerialNumber, "SATA0001");
  EXPECT_TRUE(c.Data.AtaSmartAttributes.Table.empty());

  // NVMe without its log: the decoder's refusal, unchanged.
  EXPECT_FALSE(ParseCapture(Mutated([&](ordered& d) {
                              d["raw"] = {{"nvme_identify", Base64(n.identify)}};
                            }),
                            DB())
                   .has_value());

  // Raw sectors win over stored smartctl JSON; the source is the file's,
  // whatever the decoder set.
  c = MustParse(Mutated([&](ordered& d) {
    // The model name differs from the one in the sectors, so the checks below can tell which of
    // the two was read.
    d["smartctl"] = {{"model_name", "FROM SMARTCTL"}};
    d["source"] = "USB (ATA PASS-THROUGH)";
  }));
  EXPECT_EQ(c.Data.ModelName, "PLTR TEST SATA");
  EXPECT_EQ(c.Data.SmartctlJSON, "");
  EXPECT_EQ(c.Data.Source, "USB (ATA PASS-THROUGH)");

  // Keys are matched like Go's decoder: ASCII case aside.
  c = MustParse(Mutated([&](ordered& d) {
    // The old key is erased so that only the one in mixed case is left, and the new time differs
    // from the golden one. A pass can then come only from this member.
    d["Captured_At"] = "2020-01-02T03:04:05Z";
    d.erase("captured_at");
  }));
  EXPECT_EQ(RFC3339UTC(*c.Captured), "2020-01-02T03:04:05Z");
}

TEST(ParseCapture, AnErasureCertificateHoldsNoDriveData) {
  auto c = ParseCapture(ReadFile(kSaved + "erasure-certificate.json"), DB());
  ASSERT_FALSE(c.has_value());
  // The longer message shows that the certificate got as far as the search for drive data. A wrong
  // schema or a missing model or serial would give the bare message, as in the Refusals test.
  EXPECT_EQ(c.error().Message(), "not a platterly report file: it holds no drive data");
  EXPECT_TRUE(base::Is(c.error(), ErrNotReport));
}

TEST(ParseCapture, DiskFromThePayload) {
  struct Case {
    const char* what;
    std::function<void(ordered&)> change;
    std::function<void(const disk::Disk&)> check;
  };
  const Case cases[] = {
      {"USB transport: external",
       [](ordered& d) { d["disk"]["transport"] = "USB"; },
       [](const disk::Disk& d) {
         EXPECT_EQ(d.Protocol, "USB");
         EXPECT_FALSE(d.Internal);
       }},
      {"SATA (internal)",
       [](ordered& d) { d["disk"]["transport"] = "SATA (internal)"; },
       [](const disk::Disk& d) {
         EXPECT_EQ(d.Protocol, "SATA");
         EXPECT_TRUE(d.Internal);
         EXPECT_EQ(d.BlockSize, 512);
       }},
      {"rotation rate 0: solid state",
       [](ordered& d) { d["disk"]["rotation_rate"] = 0; },
       [](const disk::Disk& d) { EXPECT_EQ(d.SolidState, true); }},
      {"rotation rate 7200: spinning",
       [](ordered& d) { d["disk"]["rotation_rate"] = 7200; },
       [](const disk::Disk& d) { EXPECT_EQ(d.SolidState, false); }},
      {"no rotation rate: unknown",
       [](ordered& d) { d["disk"].erase("rotation_rate"); },
       [](const disk::Disk& d) { EXPECT_FALSE(d.SolidState.has_value()); }},
      {"no capacity: 0; a negative one is no size either",
       [](ordered& d) { d["disk"]["capacity_bytes"] = -5; },
       [](const disk::Disk& d) { EXPECT_EQ(d.Size, 0); }},
      {"usb identifiers read as hexadecimal, serial and speed empty",
       [](ordered& d) {
         // Covers a leading blank, capital letters and a digit too many. Of "92101" the first four
         // digits count, giving 0x9210; reading all five and keeping the low 16 bits would give
         // 0x2101.
         d["disk"]["usb"] = {{"vendor_id", " 0BDA"}, {"product_id", "92101"}, {"vendor", "R"},
                             {"product", "P"}};
       },
       [](const disk::Disk& d) {
         // Fatal so that the lines below do not read an empty optional. Inside a lambda it leaves
         // only the lambda, so the other cases still run.
         ASSERT_TRUE(d.USB.has_value());
         EXPECT_EQ(d.USB->VendorID, 0x0bda);
         EXPECT_EQ(d.USB->ProductID, 0x9210);
         EXPECT_EQ(d.USB->Vendor, "R");
         EXPECT_EQ(d.USB->Serial, "");
         EXPECT_EQ(d.USB->Speed, 0);
       }},
      {"usb identifiers that are no hexadecimal, or missing: 0",
       [](ordered& d) { d["disk"]["usb"] = {{"vendor_id", "zz12"}}; },
       [](const disk::Disk& d) {
         // A usb object with unusable or missing identifiers still yields a USB identity with
         // zeros, unlike a payload that has no usb object at all.
         ASSERT_TRUE(d.USB.has_value());
         EXPECT_EQ(d.USB->VendorID, 0);
         EXPECT_EQ(d.USB->ProductID, 0);
       }},
      {"no usb object: no USB identity",
       [](ordered&) {},
       [](const disk::Disk& d) { EXPECT_FALSE(d.USB.has_value()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.check(MustParse(Mutated(c.change)).Disk);
  }
}

TEST(ParseRFC3339, CapturedTimes) {
  using namespace std::chrono;
  // A case without a second text must be refused. The offset is subtracted to reach UTC: 11:26:53
  // at +02:00 is 09:26:53, and 09:26:53.999 at -01:30 is 10:56:53, with the fraction gone from the
  // printed time.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"2026-03-14T09:26:53Z", "2026-03-14T09:26:53Z"},
      {"2026-03-14T11:26:53+02:00", "2026-03-14T09:26:53Z"},
      {"2026-03-14T09:26:53.999-01:30", "2026-03-14T10:56:53Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2026-03-14 09:26:53Z", std::nullopt},
      {"2026-03-14T09:26:53", std::nullopt},
      {"2026-03-14T24:00:00Z", std::nullopt},
      {"2026-03-14T09:26:53.Z", std::nullopt},
      {"2026-03-14T09:26:53z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, want] : cases) {
    auto t = ParseRFC3339(in);
    ASSERT_EQ(t.has_value(), want.has_value()) << in;
    if (t) {
      EXPECT_EQ(RFC3339UTC(*t), *want) << in;
    }
  }
  // Missing or not a time: the file still parses, without a capture time.
  EXPECT_FALSE(MustParse(Mutated([](ordered& d) { d.erase("captured_at"); })).Captured);
  EXPECT_FALSE(MustParse(Mutated([](ordered& d) { d["captured_at"] = "yesterday"; })).Captured);
}

TEST(DecodeBase64, GoStandardEncoding) {
  // Line breaks are skipped, even between two padding characters. The last expected text is built
  // with an explicit length because it contains a zero byte, where a plain literal would end.
  const std::pair<std::string, std::string> good[] = {
      {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"},
      {"Zm9v\r\nYmFy", "foobar"}, {"Zm9vYg=\n=", "foob"}, {"//4APw==", std::string("\xff\xfe\x00\x3f", 4)},
  };
  for (const auto& [in, want] : good) {
    auto got = DecodeBase64(in);
    ASSERT_TRUE(got.has_value()) << in << ": " << got.error().Message();
    EXPECT_EQ(std::string(got->begin(), got->end()), want) << in;
  }
  // The number is the offset of the first byte that does not fit, or the length of the input when
  // it ends too early: "Zg" lacks its padding at 2. After complete padding nothing may follow,
  // hence 4 for "Zg==Zg==". A blank, unlike a line break, is refused, and so is "-", which belongs
  // to the URL alphabet.
  const std::pair<std::string, std::size_t> bad[] = {
      {"Zg", 2}, {"Z", 1}, {"Zg=", 3}, {"Zg==Zg==", 4}, {"=", 0}, {"Zm9v-A==", 4}, {"Zm 9v", 2},
  };
  for (const auto& [in, at] : bad) {
    auto got = DecodeBase64(in);
    ASSERT_FALSE(got.has_value()) << in;
    EXPECT_EQ(got.error().Message(), fmt::format("illegal base64 data at input byte {}", at))
        << in;
  }
}

}  // namespace
}  // namespace platterly::cloud
