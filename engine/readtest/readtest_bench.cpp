// Speed of the read test against the device it reads, beside the ceiling of
// plain 4 MiB O_DIRECT reads of the same device. Run by hand (not part of the
// test suite):
//
//   sudo build/engine/readtest/readtest_bench                  # a 1 GiB loop device
//   build/engine/readtest/readtest_bench                       # a 1 GiB file, when not root
//   PLATTERLY_READTEST_BENCH_DEV=/dev/sdX build/.../readtest_bench   # any disk (read only)
//
// PLATTERLY_READTEST_BENCH_MIB sets the size of the loop device or file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/exec.h"
#include "base/text.h"
#include "linux/rawdev.h"
#include "readtest/readtest.h"

namespace {

using platterly::linux::DirectFile;
namespace readtest = platterly::readtest;
namespace base = platterly::base;

constexpr std::int64_t kMiB = 1 << 20;

// The device under test: a given disk, else a loop device over a file (root),
// else the file itself. The loop device and the file are removed at exit.
struct Target {
  std::string file;
  std::string loop;
  std::unique_ptr<DirectFile> dev;
  std::int64_t size = 0;
  std::string error;  // why there is no device

  ~Target() {
    dev.reset();
    if (!loop.empty()) base::Output("losetup", {"-d", loop});
    if (!file.empty()) ::unlink(file.c_str());
  }
};

std::string MakeFile(std::int64_t size) {
  std::string path = "/var/tmp/platterly-readtest-bench-XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd < 0) return "";
  // Written, not sparse: a sparse file reads holes, not storage.
  std::vector<char> block(kMiB, 'p');
  for (std::int64_t done = 0; done < size; done += kMiB) {
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
  }
  ::fsync(fd);
  ::close(fd);
  return path;
}

// Fills t.dev, or t.error.
void Open(Target& t) {
  const char* mib_env = std::getenv("PLATTERLY_READTEST_BENCH_MIB");
  const std::int64_t mib = mib_env ? std::atoll(mib_env) : 1024;
  std::string path;
  if (const char* dev = std::getenv("PLATTERLY_READTEST_BENCH_DEV"); dev && *dev) {
    path = dev;
  } else {
    t.file = MakeFile(mib * kMiB);
    if (t.file.empty()) {
      t.error = "cannot create the bench file";
      return;
    }
    path = t.file;
    if (::geteuid() == 0) {
      auto out = base::Output("losetup", {"--find", "--show", "--direct-io=on", t.file});
      if (!out.ok()) {
        t.error = "losetup: " + out.err->Message();
        return;
      }
      t.loop = std::string(base::TrimSpace(out.out));
      path = t.loop;
    }
  }
  auto f = DirectFile::Open(path, false);
  if (!f) {
    t.error = f.error().Message();
    return;
  }
  t.dev = std::move(*f);
  t.size = t.dev->Size();
}

// The shared device, or nullptr after marking the benchmark failed.
Target* Shared(benchmark::State& state) {
  static Target t;
  static const bool opened = (Open(t), true);
  (void)opened;
  if (t.dev) return &t;
  state.SkipWithError(t.error.c_str());
  return nullptr;
}

void Label(benchmark::State& state, const Target& t, std::int64_t bytes) {
  state.SetBytesProcessed(bytes);
  state.SetLabel(t.loop.empty() ? t.dev->Path() : t.loop);
}

// The full scan: every block in 4 MiB calls, with progress events.
void BM_FullScan(benchmark::State& state) {
  Target* shared = Shared(state);
  if (shared == nullptr) return;
  Target& t = *shared;
  readtest::Config c;
  c.Size = t.size;
  c.BlockSize = t.dev->SectorSize();
  c.Full = true;
  c.Slow = std::chrono::milliseconds(500);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    auto r = readtest::Run(
        {}, *t.dev, nullptr, [](const readtest::Event&) {}, c);
    if (!r || !r->Errors.empty()) state.SkipWithError("the read test failed");
    if (r) bytes += r->BytesRead;
  }
  Label(state, t, bytes);
}
BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sample mode scaled to the device: 16 samples of 8 MiB spread across it
// (the sequential stretches come in whole GiB and would cover a small device).
void BM_Samples(benchmark::State& state) {
  Target* shared = Shared(state);
  if (shared == nullptr) return;
  Target& t = *shared;
  readtest::Config c;
  c.Size = t.size;
  c.BlockSize = t.dev->SectorSize();
  c.Samples = 16;
  c.ChunkMiB = 8;
  c.SeqGiB = 0;
  c.Slow = std::chrono::milliseconds(500);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    auto r = readtest::Run({}, *t.dev, nullptr, nullptr, c);
    if (!r || !r->Errors.empty()) state.SkipWithError("the read test failed");
    if (r) bytes += r->BytesRead;
  }
  Label(state, t, bytes);
}
BENCHMARK(BM_Samples)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ceiling: plain 4 MiB reads into one aligned buffer, nothing else.
void BM_PlainReads(benchmark::State& state) {
  Target* shared = Shared(state);
  if (shared == nullptr) return;
  Target& t = *shared;
  const std::int64_t len = 4 * kMiB;
  auto* buf = static_cast<std::uint8_t*>(std::aligned_alloc(4096, len));
  std::int64_t bytes = 0;
  const std::int64_t end = t.size - t.size % t.dev->SectorSize();
  for (auto _ : state) {
    for (std::int64_t pos = 0; pos < end; pos += len) {
      const std::int64_t n = std::min(len, end - pos);
      auto r = t.dev->ReadAt(std::span<std::uint8_t>(buf, static_cast<std::size_t>(n)), pos);
      if (!r.ok()) state.SkipWithError(r.err->Message().c_str());
      bytes += n;
    }
  }
  std::free(buf);
  Label(state, t, bytes);
}
BENCHMARK(BM_PlainReads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
