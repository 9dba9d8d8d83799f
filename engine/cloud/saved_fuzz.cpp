// libFuzzer entry over the saved-report reader. The first input byte picks
// how the rest is used: as the whole file, spliced into a valid saved report
// as the value of its disk, smartctl or read_test member, or cut into raw
// sectors that are stored in Base64. In that last form the next two bytes
// say which sectors the file holds (bit i for kSectors[i]), so that ATA
// identify data, NVMe data and neither are all reached. Whatever the reader
// accepts must build a payload that reads back to the same bytes.
// Built only with -DPLATTERLY_FUZZ=ON (clang). A broken invariant traps.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "cloud/payload.h"
#include "cloud/saved.h"
#include "drivedb/drivedb.h"
#include "testing/fuzz/check.h"

namespace {

namespace cloud = platterly::cloud;

using platterly::fuzz::Check;

constexpr std::string_view kHead =
    R"({"schema":1,"captured_at":"2026-03-14T09:26:53Z","source":"smartctl",)";
constexpr std::string_view kDisk =
    R"("disk":{"model":"M","serial":"S","transport":"USB","usb":{"vendor_id":"0bda"}})";
constexpr std::string_view kSmartctl =
    R"("smartctl":{"model_name":"M","serial_number":"S","smart_status":{"passed":true}})";

std::string B64(std::string_view bytes) {
  return cloud::Base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The raw sectors a saved report may hold, in the order their pieces come.
constexpr const char* kSectors[] = {
    "ata_identify",       "ata_smart_data",     "ata_smart_thresholds", "ata_selftest_log",
    "ata_error_log",      "nvme_identify",      "nvme_smart_log",       "ata_devstat_page_1",
    "ata_devstat_page_3", "ata_devstat_page_4", "ata_devstat_page_5",   "ata_devstat_page_7",
    "seagate_farm_page_0", "seagate_farm_page_1"};

// Cuts the next piece: two length bytes (little-endian, modulo 8193, so up
// to two NVMe identify structures), then that many bytes or what is left.
std::string_view Next(std::string_view& in) {
  if (in.size() < 2) {
    std::string_view rest = in;
    in = {};
    return rest;
  }
  const std::size_t want = (static_cast<unsigned char>(in[0]) | static_cast<unsigned char>(in[1]) << 8) % 8193;
  in.remove_prefix(2);
  const std::size_t n = std::min(want, in.size());
  std::string_view piece = in.substr(0, n);
  in.remove_prefix(n);
  return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const platterly::drivedb::DB db = platterly::drivedb::New(
      R"db({ { "DEFAULT", "-", "", "", "-v 9,raw48 -v 194,tempminmax" }, })db");
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string file;
  switch (data[0] % 5) {
    case 0: file = std::string(rest); break;
    case 1: file = std::string(kHead) + R"("disk":)" + std::string(rest) + "," + std::string(kSmartctl) + "}"; break;
    case 2: file = std::string(kHead) + std::string(kDisk) + R"(,"smartctl":)" + std::string(rest) + "}"; break;
    case 3: file = std::string(kHead) + std::string(kDisk) + R"(,"read_test":)" + std::string(rest) + "," + std::string(kSmartctl) + "}"; break;
    case 4: {
      if (rest.size() < 2) return 0;
      const unsigned mask = static_cast<unsigned char>(rest[0]) | static_cast<unsigned char>(rest[1]) << 8;
      std::string_view in = rest.substr(2);
      file = std::string(kHead) + std::string(kDisk) + R"(,"raw":{)";
      bool first = true;
      for (std::size_t i = 0; i < std::size(kSectors); ++i) {
        if ((mask & (1u << i)) == 0) continue;
        if (!first) file += ",";
        first = false;
        file += "\"" + std::string(kSectors[i]) + "\":\"" + B64(Next(in)) + "\"";
      }
      file += "}}";
      break;
    }
  }

  auto c = cloud::ParseCapture(file, db);
  if (!c) {
    Check(!c.error().Message().empty());
    return 0;
  }
  Check(c->Disk.ID.empty());
  Check(c->Disk.Size >= 0);
  Check(c->Disk.BlockSize == 512);

  // What was accepted builds a payload that reads back to the same bytes.
  const auto at = c->Captured.value_or(std::chrono::system_clock::time_point{});
  auto p = cloud::BuildPayload(c->Disk, &c->Data, c->ReadTest, "v0", "os", "amd64", at);
  if (!p) return 0;
  auto again = cloud::ParseCapture(*p, db);
  if (!again) {
    // Only smartctl text that the payload writer left out may be lost.
    Check(platterly::base::Is(again.error(), cloud::ErrNotReport));
    return 0;
  }
  auto rebuilt = cloud::BuildPayload(again->Disk, &again->Data, again->ReadTest, "v0", "os",
                                     "amd64", again->Captured.value_or(at));
  Check(rebuilt.has_value() && *rebuilt == *p);
  return 0;
}
