// Cost of one disk's SMART read after the sectors are in: the drive database
// is loaded anew for every disk, then the sectors are decoded with it. Run by
// hand: build/engine/ata/ata_bench.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ata/decode.h"
#include "ata/test_sectors.h"
#include "drivedb/drivedb.h"

namespace {

using platterly::ata::Decode;
using platterly::ata::ExtraLogs;
using platterly::drivedb::DB;
using platterly::drivedb::Load;

const std::vector<std::string> kPaths = {"/usr/share/smartmontools/drivedb.h"};

std::map<std::string, platterly::smart::Bytes> Sectors() {
  return platterly::ata::testing::ReadHexSectors(std::string(PLATTERLY_TESTDATA) +
                                                 "/ata/qemu-sata.raw-sectors.hex.txt");
}

// Decoding QEMU's SATA sectors with a database already loaded.
void BM_Decode(benchmark::State& state) {
  auto s = Sectors();
  DB db = Load(kPaths);
  for (auto _ : state) {
    auto d = Decode(db, s["ata_identify"], s["ata_smart_data"], s["ata_smart_thresholds"],
                    s["ata_selftest_log"], s["ata_error_log"], ExtraLogs{});
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMicrosecond);

// What every disk read costs: load Debian's drivedb.h, then decode.
void BM_LoadAndDecode(benchmark::State& state) {
  auto s = Sectors();
  for (auto _ : state) {
    DB db = Load(kPaths);
    auto d = Decode(db, s["ata_identify"], s["ata_smart_data"], s["ata_smart_thresholds"],
                    s["ata_selftest_log"], s["ata_error_log"], ExtraLogs{});
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_LoadAndDecode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
