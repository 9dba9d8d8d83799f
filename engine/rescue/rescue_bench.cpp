// Speed of the rescue imaging against the device it reads, beside the
// ceiling of plain 1 MiB reads of the same device. Run by hand:
//
//   build/engine/rescue/rescue_bench            # in-memory disk; as root also a loop device
//   PLATTERLY_RESCUE_BENCH_MIB=2048 build/...   # size of both (default 1024)
//
// The in-memory disk shows what the job itself costs (map updates, progress,
// one copy into the image); the loop device, read with O_DIRECT like a real
// disk, shows that the job runs at the device's speed. The image is a sink
// that keeps nothing, so the write side does not hide the read side.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/exec.h"
#include "linux/rawdev.h"
#include "rescue/rescue.h"
#include "testing/faultdisk/faultdisk.h"

namespace {

namespace rescue = platterly::rescue;
namespace system = platterly::system;
using platterly::testing::FaultDisk;
using platterly::testing::FaultDiskOptions;

std::int64_t BenchBytes() {
  const char* mib = std::getenv("PLATTERLY_RESCUE_BENCH_MIB");
  return (mib && *mib ? std::atoll(mib) : 1024) << 20;
}

// An image that takes every write and keeps nothing.
class Sink : public system::RawWritable {
 public:
  platterly::base::Result<void> Close() override { return platterly::base::Ok(); }
  system::IOResult ReadAt(std::span<std::uint8_t>, std::int64_t) override { return {}; }
  system::IOResult WriteAt(std::span<const std::uint8_t> buf, std::int64_t) override {
    benchmark::DoNotOptimize(buf.data());
    return {static_cast<std::int64_t>(buf.size()), std::nullopt};
  }
};

FaultDisk& Memory() {
  static FaultDisk* disk = [] {
    FaultDiskOptions o;
    o.size = BenchBytes();
    o.align = 4096;
    auto* d = new FaultDisk(std::move(o));
    d->Fill(1);
    return d;
  }();
  return *disk;
}

// A loop device over a file in /var/tmp filled with data, read with
// O_DIRECT; nullptr when not root or losetup fails.
struct Loop {
  std::string file, dev;
  std::unique_ptr<platterly::linux::DirectFile> raw;
  ~Loop() {
    raw.reset();
    if (!dev.empty()) platterly::base::Output("losetup", {"-d", dev});
    if (!file.empty()) ::unlink(file.c_str());
  }
};

Loop* LoopDevice() {
  static std::unique_ptr<Loop> loop = []() -> std::unique_ptr<Loop> {
    if (::geteuid() != 0) return nullptr;
    auto l = std::make_unique<Loop>();
    char tmpl[] = "/var/tmp/platterly-rescue-bench-XXXXXX";
    int fd = ::mkstemp(tmpl);
    if (fd < 0) return nullptr;
    l->file = tmpl;
    // Real data, so the reads are not holes the file system answers at once.
    std::vector<char> chunk(1 << 20);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131 + 7);
    for (std::int64_t off = 0; off < BenchBytes(); off += static_cast<std::int64_t>(chunk.size()))
      if (::pwrite(fd, chunk.data(), chunk.size(), off) < 0) break;
    ::fsync(fd);
    ::close(fd);
    auto out = platterly::base::Output("losetup", {"--find", "--show", "--direct-io=on", l->file});
    if (out.err) return nullptr;
    l->dev = out.out.substr(0, out.out.find('\n'));
    auto raw = platterly::linux::DirectFile::Open(l->dev, false);
    if (!raw) return nullptr;
    l->raw = std::move(*raw);
    return l;
  }();
  return loop.get();
}

void Image(benchmark::State& state, system::RawDevice& source, std::int64_t size) {
  Sink sink;
  rescue::Config cfg;
  cfg.BlockSize = 512;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    rescue::Map m = rescue::NewMap(size);
    auto [res, err] = rescue::Run({}, source, sink, m, nullptr, nullptr, nullptr, cfg);
    if (err || !res || !res->Complete()) state.SkipWithError("the rescue failed");
    bytes += size;
  }
  state.SetBytesProcessed(bytes);
}

void Ceiling(benchmark::State& state, system::RawDevice& source, std::int64_t size) {
  auto* buf = static_cast<std::uint8_t*>(::operator new[](rescue::kDefaultReadLen,
                                                           std::align_val_t{4096}));
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (std::int64_t off = 0; off < size; off += rescue::kDefaultReadLen)
      source.ReadAt({buf, static_cast<std::size_t>(rescue::kDefaultReadLen)}, off);
    bytes += size;
  }
  ::operator delete[](buf, std::align_val_t{4096});
  state.SetBytesProcessed(bytes);
}

void BM_RescueMemory(benchmark::State& state) { Image(state, Memory(), Memory().Size()); }
void BM_ReadMemory(benchmark::State& state) { Ceiling(state, Memory(), Memory().Size()); }

void BM_RescueLoop(benchmark::State& state) {
  Loop* l = LoopDevice();
  if (l == nullptr) {
    state.SkipWithError("needs root and losetup");
    for (auto _ : state) {
    }
    return;
  }
  state.SetLabel(l->dev);
  Image(state, *l->raw, l->raw->Size());
}

void BM_ReadLoop(benchmark::State& state) {
  Loop* l = LoopDevice();
  if (l == nullptr) {
    state.SkipWithError("needs root and losetup");
    for (auto _ : state) {
    }
    return;
  }
  state.SetLabel(l->dev);
  Ceiling(state, *l->raw, l->raw->Size());
}

BENCHMARK(BM_ReadMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RescueMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RescueLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
