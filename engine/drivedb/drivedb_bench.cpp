// Cost of loading the drive database (done once per disk read) and of the
// lookups that follow it. Run by hand: build/engine/drivedb/drivedb_bench.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "drivedb/drivedb.h"

namespace {

using platterly::drivedb::DB;
using platterly::drivedb::Load;

const std::vector<std::string> kPaths = {"/usr/share/smartmontools/drivedb.h"};

// Read and parse the file, as every disk read does.
void BM_Load(benchmark::State& state) {
  for (auto _ : state) {
    DB db = Load(kPaths);
    benchmark::DoNotOptimize(db.Entries.data());
  }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

// Load plus one lookup of a drive near the top of the file.
void BM_LoadAndLookupEarly(benchmark::State& state) {
  for (auto _ : state) {
    DB db = Load(kPaths);
    auto r = db.Lookup("Crucial_CT1050MX300SSD1", "M0CR040");
    benchmark::DoNotOptimize(r.Family.data());
  }
}
BENCHMARK(BM_LoadAndLookupEarly)->Unit(benchmark::kMillisecond);

// Load plus one lookup of a drive no entry knows: every pattern is compiled.
void BM_LoadAndLookupUnknown(benchmark::State& state) {
  for (auto _ : state) {
    DB db = Load(kPaths);
    auto r = db.Lookup("QEMU HARDDISK", "2.5+");
    benchmark::DoNotOptimize(r.Family.data());
  }
}
BENCHMARK(BM_LoadAndLookupUnknown)->Unit(benchmark::kMillisecond);

// Lookups on a database whose patterns are already compiled.
void BM_LookupWarm(benchmark::State& state) {
  DB db = Load(kPaths);
  db.Models();
  for (auto _ : state) {
    auto r = db.Lookup("QEMU HARDDISK", "2.5+");
    benchmark::DoNotOptimize(r.Family.data());
  }
}
BENCHMARK(BM_LookupWarm)->Unit(benchmark::kMillisecond);

// Load plus compiling every drive pattern (what `about` asks for).
void BM_LoadAndModels(benchmark::State& state) {
  for (auto _ : state) {
    DB db = Load(kPaths);
    benchmark::DoNotOptimize(db.Models());
  }
}
BENCHMARK(BM_LoadAndModels)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
