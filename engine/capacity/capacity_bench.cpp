// Speed of the capacity test's two passes and of the benchmark's four tests
// on a real device, beside the ceiling of plain 4 MiB O_DIRECT writes and
// reads of the same device. Run by hand (not part of the test suite):
//
//   sudo build/engine/capacity/capacity_bench     # a loop device over a file in /var/tmp
//   build/engine/capacity/capacity_bench          # the file itself, when not root
//
// PLATTERLY_CAPACITY_BENCH_MIB sets the size (default 512). The benchmark's
// write tests use a scratch file in /var/tmp. The capacity test overwrites the
// whole target, so only a loop device or file made here is ever used.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "capacity/capacity.h"
#include "capacity/loop_device.h"
#include "linux/rawdev.h"

namespace {

namespace base = platterly::base;
namespace bench = platterly::bench;
namespace capacity = platterly::capacity;
using platterly::linux::DirectFile;

constexpr std::int64_t kMiB = std::int64_t{1} << 20;
const char* kFolder = "/var/tmp";

// The device under test: a loop device over a written file when root, else
// the file itself; both go away at exit.
struct Target {
  std::unique_ptr<capacity::testing::LoopDevice> loop;
  std::string file;
  std::unique_ptr<DirectFile> dev;
  std::int64_t size = 0;

  ~Target() {
    dev.reset();
    loop.reset();
    if (!file.empty()) ::unlink(file.c_str());
  }
};

Target& Get() {
  static Target* target = [] {
    auto* t_ptr = new Target;
    Target& t = *t_ptr;
    const char* mib = std::getenv("PLATTERLY_CAPACITY_BENCH_MIB");
    t.size = (mib && *mib ? std::atoll(mib) : 512) * kMiB;
    std::string path;
    if (capacity::testing::HaveRoot()) {
      t.loop = std::make_unique<capacity::testing::LoopDevice>(t.size, kFolder, true);
      if (!t.loop->ok()) {
        std::fprintf(stderr, "loop device: %s\n", t.loop->error().c_str());
        std::exit(1);
      }
      path = t.loop->path();
    } else {
      t.file = std::string(kFolder) + "/platterly-capacity-bench-XXXXXX";
      int fd = ::mkstemp(t.file.data());
      if (fd < 0 || ::ftruncate(fd, t.size) != 0) {
        std::fprintf(stderr, "cannot create the bench file\n");
        std::exit(1);
      }
      ::close(fd);
      path = t.file;
    }
    auto dev = DirectFile::Open(path, true);
    if (!dev) {
      std::fprintf(stderr, "%s\n", dev.error().Message().c_str());
      std::exit(1);
    }
    t.dev = std::move(*dev);
    std::atexit([] { delete target; });
    return t_ptr;
  }();
  return *target;
}

struct AlignedBuffer {
  explicit AlignedBuffer(std::size_t n) : p(static_cast<std::uint8_t*>(std::aligned_alloc(4096, n))), size(n) {}
  ~AlignedBuffer() { std::free(p); }
  std::span<std::uint8_t> span() { return {p, size}; }
  std::uint8_t* p;
  std::size_t size;
};

// Stamping alone: the CPU cost of one 4 MiB chunk.
void BM_StampChunk(benchmark::State& state) {
  AlignedBuffer buf(capacity::kChunk);
  std::int64_t base = 0;
  for (auto _ : state) {
    for (std::int64_t s = 0; s < capacity::kChunk; s += capacity::kSector) {
      capacity::Stamp(buf.span().subspan(static_cast<std::size_t>(s)).first<capacity::kSector>(), 0x1234, base + s);
    }
    base += capacity::kChunk;
    benchmark::DoNotOptimize(buf.p);
  }
  state.SetBytesProcessed(state.iterations() * capacity::kChunk);
}
BENCHMARK(BM_StampChunk);

// The ceiling: 4 MiB O_DIRECT writes, then reads, over the whole target.
void BM_DirectCeiling(benchmark::State& state) {
  Target& t = Get();
  const bool write = state.range(0) == 1;
  AlignedBuffer buf(capacity::kChunk);
  std::memset(buf.p, 0x33, buf.size);
  for (auto _ : state) {
    for (std::int64_t off = 0; off < t.size; off += capacity::kChunk) {
      auto part = buf.span().first(static_cast<std::size_t>(std::min(capacity::kChunk, t.size - off)));
      auto r = write ? t.dev->WriteAt(part, off) : t.dev->ReadAt(part, off);
      if (r.err) state.SkipWithError(r.err->Message().c_str());
    }
    if (write) (void)t.dev->Sync();
  }
  state.SetBytesProcessed(state.iterations() * t.size);
  state.SetLabel(write ? "write" : "read");
}
BENCHMARK(BM_DirectCeiling)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole capacity test: both passes, so twice the target's bytes move.
void BM_CapacityRun(benchmark::State& state) {
  Target& t = Get();
  for (auto _ : state) {
    auto r = capacity::Run({}, *t.dev, t.size, 0, nullptr, nullptr);
    if (!r || r->Good != t.size) state.SkipWithError("the capacity test did not find the whole target");
  }
  state.SetBytesProcessed(state.iterations() * 2 * t.size);
}
BENCHMARK(BM_CapacityRun)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The benchmark's own figures, one second per test, as counters.
void BM_BenchRun(benchmark::State& state) {
  Target& t = Get();
  for (auto _ : state) {
    auto scratch = platterly::linux::CreateScratch(kFolder);
    if (!scratch) {
      state.SkipWithError(scratch.error().Message().c_str());
      return;
    }
    bench::PCG rng(static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()), 24301);
    bench::Config c;
    c.Size = t.size;
    c.BlockSize = t.dev->SectorSize();
    c.TestTime = std::chrono::seconds(1);
    c.ScratchSize = std::min<std::int64_t>(t.size, bench::kDefaultScratchSize);
    auto r = bench::Run({}, *t.dev, scratch->get(), nullptr, rng, nullptr, c);
    (void)(*scratch)->Close();
    if (!r) {
      state.SkipWithError(r.error().Message().c_str());
      return;
    }
    for (const auto& m : r->Tests) {
      state.counters[m.Test + " MB/s"] = m.BytesPerSecond() / 1e6;
      if (m.Test == bench::kRandRead || m.Test == bench::kRandWrite) {
        state.counters[m.Test + " IOPS"] = m.IOPS();
        state.counters[m.Test + " avg us"] =
            static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(m.AvgLatency()).count());
      }
      if (m.Err) state.SkipWithError((m.Test + ": " + m.Err->Message()).c_str());
    }
  }
}
BENCHMARK(BM_BenchRun)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
