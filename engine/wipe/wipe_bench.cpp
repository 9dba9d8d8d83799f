// Speed of the wipe against the device it runs on: the write pass with the
// sample check, the write pass with the full check, and, as the ceiling, plain
// 4 MiB O_DIRECT writes and reads of the same device. Run by hand:
//
//   sudo build/engine/wipe/wipe_bench                      # a 512 MiB loop device
//   build/engine/wipe/wipe_bench                           # a 512 MiB file, when not root
//   PLATTERLY_WIPE_BENCH_DEV=/dev/sdX build/.../wipe_bench # a disk you mean to erase
//
// PLATTERLY_WIPE_BENCH_MIB sets the size of the loop device or file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "linux/rawdev.h"
#include "wipe/loopdev.h"
#include "wipe/wipe.h"

namespace {

using platterly::linux::DirectFile;
namespace wipe = platterly::wipe;

struct Target {
  std::unique_ptr<wipe::testing::LoopDevice> loop;
  std::string scratch;  // a plain file when not root
  std::unique_ptr<DirectFile> dev;
  std::int64_t size = 0;
  std::string what;
};

Target& Shared() {
  static Target t = [] {
    Target t;
    const char* mib_env = std::getenv("PLATTERLY_WIPE_BENCH_MIB");
    const std::int64_t mib = mib_env ? std::atoll(mib_env) : 512;
    std::string path;
    if (const char* dev = std::getenv("PLATTERLY_WIPE_BENCH_DEV"); dev && *dev) {
      path = dev;
    } else if (::geteuid() == 0) {
      t.loop = std::make_unique<wipe::testing::LoopDevice>(mib << 20, "/var/tmp");
      if (!t.loop->ok()) {
        std::fprintf(stderr, "loop device: %s\n", t.loop->error().c_str());
        std::exit(1);
      }
      path = t.loop->path();
    } else {
      t.scratch = "/var/tmp/platterly-wipe-bench";
      if (FILE* f = std::fopen(t.scratch.c_str(), "w")) {
        std::fclose(f);
        std::filesystem::resize_file(t.scratch, static_cast<std::uintmax_t>(mib << 20));
      }
      path = t.scratch;
    }
    auto f = DirectFile::Open(path, true);
    if (!f) {
      std::fprintf(stderr, "%s\n", f.error().Message().c_str());
      std::exit(1);
    }
    t.dev = std::move(*f);
    t.size = t.dev->Size() / 4096 * 4096;
    t.what = path;
    return t;
  }();
  return t;
}

void Report(benchmark::State& state, std::int64_t bytes) {
  state.SetBytesProcessed(bytes);
  state.SetLabel(Shared().what);
}

void BM_WipeSample(benchmark::State& state) {
  Target& t = Shared();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    auto [result, err] = wipe::Run({}, *t.dev, t.size, false, 0, 1, nullptr, nullptr);
    if (!result || err || !result->Clean()) state.SkipWithError("wipe failed");
    bytes += t.size;
  }
  Report(state, bytes);
}

void BM_WipeFull(benchmark::State& state) {
  Target& t = Shared();
  std::int64_t bytes = 0;
  for (auto _ : state) {
    auto [result, err] = wipe::Run({}, *t.dev, t.size, true, 0, 1, nullptr, nullptr);
    if (!result || err || !result->Clean()) state.SkipWithError("wipe failed");
    bytes += 2 * t.size;  // written once, read once
  }
  Report(state, bytes);
}

// The ceiling: the same 4 MiB transfers without the job around them.
void BM_RawWrite(benchmark::State& state) {
  Target& t = Shared();
  auto* buf = static_cast<std::uint8_t*>(::operator new[](wipe::kChunk, std::align_val_t{4096}));
  std::memset(buf, 0, wipe::kChunk);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (std::int64_t off = 0; off < t.size; off += wipe::kChunk) {
      auto n = std::min(wipe::kChunk, t.size - off);
      t.dev->WriteAt({buf, static_cast<std::size_t>(n)}, off);
    }
    (void)t.dev->Sync();
    bytes += t.size;
  }
  ::operator delete[](buf, std::align_val_t{4096});
  Report(state, bytes);
}

void BM_RawRead(benchmark::State& state) {
  Target& t = Shared();
  auto* buf = static_cast<std::uint8_t*>(::operator new[](wipe::kChunk, std::align_val_t{4096}));
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (std::int64_t off = 0; off < t.size; off += wipe::kChunk) {
      auto n = std::min(wipe::kChunk, t.size - off);
      t.dev->ReadAt({buf, static_cast<std::size_t>(n)}, off);
    }
    bytes += t.size;
  }
  ::operator delete[](buf, std::align_val_t{4096});
  Report(state, bytes);
}

BENCHMARK(BM_RawWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WipeSample)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WipeFull)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Target& t = Shared();
  (void)t.dev->Close();
  if (!t.scratch.empty()) std::filesystem::remove(t.scratch);
  return 0;
}
