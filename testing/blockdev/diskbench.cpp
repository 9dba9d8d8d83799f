/*
 * Times disk transfers against a plain-I/O ceiling of the same device. A target is opened first,
 * from a named device, a loop device or a written file, and its size bounds the transfer loops.
 * Measurements are then added as closures returning seconds, run in interleaved rounds, and read
 * afterwards as medians or ratios. The seconds of a measurement stay in round order, so one index
 * means the same round in all of them, which the ratio relies on. Failed set-up or plain transfers
 * end the process, while the timing wrapper hands the device's result back to its caller.
 */
#include "testing/blockdev/diskbench.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fmt/format.h>

namespace platterly::testing {

namespace {

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

// A written (not sparse) file: a sparse one reads holes, not storage.
std::string MakeFile(std::int64_t size) {
  // mkstemp replaces the X's in place, so from here on path is the real name that unlink and the
  // caller need.
  std::string path = BenchFolder() + "/platterly-bench-XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd < 0) return "";
  std::vector<char> block(static_cast<std::size_t>(kBenchMiB));
  // The low byte of i * 131 + 7 gives 7, 138, 13, … and repeats after 256 bytes, so the data is
  // neither zeros nor one repeated byte.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  bool ok = true;
  for (std::int64_t done = 0; ok && done < size; done += kBenchMiB) {
    const auto n = static_cast<std::size_t>(std::min(kBenchMiB, size - done));
    // A short write counts as a failure too; the loop then stops and the partial file is removed
    // below.
    ok = ::pwrite(fd, block.data(), n, done) == static_cast<ssize_t>(n);
  }
  // Without the flush, dirty pages of this file could still be written back while the first
  // measurements run.
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    return "";
  }
  return path;
}

}  // namespace

std::unique_ptr<BenchTarget> BenchTarget::Make(const std::string& prefix, std::int64_t default_mib, bool write) {
  std::unique_ptr<BenchTarget> t(new BenchTarget);
  const char* mib_env = std::getenv((prefix + "_MIB").c_str());
  const std::int64_t mib = mib_env && *mib_env ? std::atoll(mib_env) : default_mib;
  std::string path;
  // A named device wins over the other two, and the _MIB size then plays no part. Neither loop_
  // nor file_ is set in that case, so the destructor closes the device and removes nothing.
  if (const char* dev = std::getenv((prefix + "_DEV").c_str()); dev && *dev) {
    path = dev;
  } else if (HaveRoot()) {
    t->loop_ = std::make_unique<LoopDevice>(mib * kBenchMiB, BenchFolder(), true, -1);
    if (!t->loop_->ok()) Die("loop device: " + t->loop_->error());
    path = t->loop_->path();
  } else {
    t->file_ = MakeFile(mib * kBenchMiB);
    if (t->file_.empty()) Die("cannot create the bench file in " + BenchFolder());
    path = t->file_;
  }
  auto dev = linux::DirectFile::Open(path, write);
  if (!dev) Die(dev.error().Message());
  t->dev_ = std::move(*dev);
  // Direct I/O wants aligned lengths, so a tail shorter than a block is left out: 10000 bytes
  // count as 8192.
  t->size_ = t->dev_->Size() / 4096 * 4096;
  const std::string over = t->loop_ ? " over a file in " + BenchFolder() : "";
  t->label_ = fmt::format("{}{} ({} MiB)", path, over, t->size_ / kBenchMiB);
  return t;
}

// The handle goes before the loop device beneath it, which could not be detached at once while
// still open. file_ is set only when there is no loop device, which removes its own backing file.
BenchTarget::~BenchTarget() {
  if (dev_) (void)dev_->Close();
  dev_.reset();
  loop_.reset();
  if (!file_.empty()) ::unlink(file_.c_str());
}

// bytes should be a multiple of 4096, since standard aligned_alloc asks for a size that is a
// multiple of the alignment.
BenchBuffer::BenchBuffer(std::int64_t bytes, int fill)
    : p_(static_cast<std::uint8_t*>(std::aligned_alloc(4096, static_cast<std::size_t>(bytes)))),
      n_(static_cast<std::size_t>(bytes)) {
  if (p_ == nullptr) Die("out of memory");
  std::memset(p_, fill, n_);
}

BenchBuffer::~BenchBuffer() { std::free(p_); }

// The steady clock is not moved by adjustments of the system time, so a difference cannot come out
// negative.
double Seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double PlainReads(linux::DirectFile& dev, std::int64_t size, std::int64_t len) {
  BenchBuffer buf(len);
  return Seconds([&] {
    for (std::int64_t off = 0; off < size; off += len) {
      // The last call may be shorter: 10 MiB in 4 MiB calls goes as 4, 4 and 2.
      const auto n = static_cast<std::size_t>(std::min(len, size - off));
      auto r = dev.ReadAt(buf.span().first(n), off);
      if (r.err) Die(r.err->Message());
    }
  });
}

double PlainWrites(linux::DirectFile& dev, std::int64_t size, std::int64_t len, int fill) {
  return PlainWrites(dev, size, len, [fill](std::span<std::uint8_t> b) { std::memset(b.data(), fill, b.size()); });
}

double PlainWrites(linux::DirectFile& dev, std::int64_t size, std::int64_t len,
                   const std::function<void(std::span<std::uint8_t>)>& fill) {
  // Allocating and filling stay outside the timed part, so a costly fill does not slow the
  // ceiling.
  BenchBuffer buf(len);
  fill(buf.span());
  return Seconds([&] {
    for (std::int64_t off = 0; off < size; off += len) {
      const auto n = static_cast<std::size_t>(std::min(len, size - off));
      auto r = dev.WriteAt(buf.span().first(n), off);
      if (r.err) Die(r.err->Message());
    }
    // Inside the timed part, so data still held in the drive's cache is paid for as well.
    if (auto s = dev.Sync(); !s) Die(s.error().Message());
  });
}

// The time is added whether or not the transfer succeeds, and the result passes through unchanged.
// The totals are plain doubles without a lock, so calls must not overlap.
system::IOResult TimedDisk::ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) {
  system::IOResult r;
  reads += Seconds([&] { r = dev_.ReadAt(buf, offset); });
  return r;
}

system::IOResult TimedDisk::WriteAt(std::span<const std::uint8_t> buf, std::int64_t offset) {
  system::IOResult r;
  writes += Seconds([&] { r = dev_.WriteAt(buf, offset); });
  return r;
}

base::Result<void> TimedDisk::Sync() {
  base::Result<void> r;
  syncs += Seconds([&] { r = dev_.Sync(); });
  return r;
}

// Add everything before the first Run: a measurement added later has fewer seconds than the
// others, and its indexes no longer name the same rounds.
void Rounds::Add(std::string name, std::int64_t bytes, std::function<double()> run) {
  timings_.push_back({std::move(name), bytes, std::move(run), {}});
}

void Rounds::Run(int rounds, Order order) {
  const std::size_t n = timings_.size();
  std::vector<std::size_t> seq(n);
  std::mt19937 rng(1);
  for (int r = 0; r < rounds; ++r) {
    // With three measurements the rounds go 0 1 2, then 1 2 0, then 2 0 1.
    for (std::size_t i = 0; i < n; ++i) seq[i] = (static_cast<std::size_t>(r) + i) % n;
    if (order == Order::kShuffled) std::shuffle(seq.begin(), seq.end(), rng);
    for (std::size_t i : seq) timings_[i].seconds.push_back(timings_[i].run());
  }
}

// The first of two equal names is found. The pointer lasts until the next Add, which may move the
// vector's elements.
const Rounds::Timing* Rounds::Find(std::string_view name) const {
  for (const Timing& t : timings_) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// Sorts its own copy, so the caller's list keeps its round order. An even count averages the
// middle two: 1, 2, 3, 4 gives 2.5.
double Median(std::vector<double> s) {
  if (s.empty()) return 0;
  std::sort(s.begin(), s.end());
  const std::size_t m = s.size() / 2;
  return s.size() % 2 == 1 ? s[m] : (s[m - 1] + s[m]) / 2;
}

double Rounds::Median(std::string_view name) const {
  const Timing* t = Find(name);
  // The namespace is needed because the member of the same name hides the free function here.
  return t == nullptr ? 0 : testing::Median(t->seconds);
}

void Rounds::Print(std::FILE* out) const {
  for (const Timing& t : timings_) {
    const double sec = Median(t.name);
    std::fprintf(out, "  %-44s %8.3f s  %7.0f MB/s  (%zu rounds)\n", t.name.c_str(), sec,
                 sec > 0 ? static_cast<double>(t.bytes) / sec / 1e6 : 0.0, t.seconds.size());
  }
}

std::string BenchFolder() {
  const char* f = std::getenv("PLATTERLY_BENCH_FOLDER");
  return f && *f ? f : "/var/tmp";
}

int BenchRounds(int def) {
  const char* r = std::getenv("PLATTERLY_BENCH_ROUNDS");
  const int n = r && *r ? std::atoi(r) : def;
  return n > 0 ? n : def;
}

double Rounds::PrintRatio(std::FILE* out, std::string_view what, std::string_view job,
                          const std::vector<std::string>& ceiling, Combine combine) const {
  const Timing* j = Find(job);
  std::vector<const Timing*> c;
  for (const std::string& name : ceiling) c.push_back(Find(name));
  // An unknown name or an empty ceiling list returns 0 and prints nothing.
  if (j == nullptr || c.empty() || std::find(c.begin(), c.end(), nullptr) != c.end()) return 0;
  auto combined = [&](auto seconds_of) {
    double v = 0;
    // Ceilings of 2 s and 3 s combine to 5 s as a sum, or 3 s as the slowest; a job of 6 s then
    // scores 0.83 or 0.50.
    for (const Timing* t : c) v = combine == Combine::kSum ? v + seconds_of(t) : std::max(v, seconds_of(t));
    return v;
  };
  std::vector<double> ratios;
  for (std::size_t round = 0; round < j->seconds.size(); ++round) {
    const double ceil = combined([&](const Timing* t) { return t->seconds[round]; });
    // A round in which the job took no time is dropped, as it would divide by zero.
    if (j->seconds[round] > 0) ratios.push_back(ceil / j->seconds[round]);
  }
  const double ratio = testing::Median(ratios);
  // These medians are for display; dividing them need not give the printed ratio, which comes from
  // the single rounds.
  const double ceil_median = combined([&](const Timing* t) { return testing::Median(t->seconds); });
  std::fprintf(out, "%.*s: %.2fx the ceiling (median of %zu rounds' ratios; medians %.3f s / %.3f s)\n",
               static_cast<int>(what.size()), what.data(), ratio, ratios.size(), ceil_median,
               testing::Median(j->seconds));
  return ratio;
}

}  // namespace platterly::testing
