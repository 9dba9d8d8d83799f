// How soon a rescue has the readable bytes of a failing disk, in simulated
// time: a disk of 128 MiB whose failing reads take 1.5 s each and whose reads
// of two slow areas take 0.3 s, the rest at 200 MB/s plus 0.1 ms a read
// (testing/faultdisk/slowdisk.h), in four layouts of unreadable sectors:
// clusters, scattered single sectors, one region of 6 MiB, and the
// scattered sectors with two of them inside the only slow areas (weak).
//
// First the rescue alone, on the disk as a RawDevice in this process, in
// the orders its scrape has read in: every failed chunk in disk order; the
// edges of every chunk first, then the insides (the rescue on a clock that
// never moves, so that no read looks slow); and as it reads now, on the
// disk's clock, with the edges and insides that turn slow put off to the
// end. For each: its reads, failing reads, the simulated seconds until 99 %
// of the readable bytes were in the image and until the end, and whether
// the bad sectors it ends with are the layout's.
//
// Then, as root with GNU ddrescue, /dev/fuse and loop devices: the same disk
// as a file under FUSE (faultdisk_fuse, which charges every read that reaches it
// to a simulated clock and never waits) under a loop device with direct I/O,
// read there by the rescue (as it reads now, and with its slow edges read
// where they lie as before) and by ddrescue with its default options and
// with -d. Both run on the file's clock (the rescue is given it; ddrescue
// through libsimtime.so), so that what they decide by time (putting slow
// areas off) goes by the time their reads cost.
// Without -d it reads through the page cache of the loop device, as it does
// a real disk, and the kernel's read-ahead and its retries of single pages
// reach the file like any other read; that part depends on the kernel: one
// that caches a block device in large folios (6.18 does) fails a buffered
// read of the whole folio around an unreadable sector, and ddrescue loses
// the readable sectors there (its bad sectors then differ from the disk's).
// Run in the test guest (testing/guest/scrape-bench-guest) it meets the
// kernel of Debian's stable release instead. The ratios printed last are the
// rescue's seconds to 99 % over ddrescue's; the aim is at most half of
// ddrescue's default time on every layout, with no more failing reads than
// before and the same bad sectors.
//
// Run by hand (not part of the test suite):
//
//   sudo build/engine/rescue/scrape_bench
//
// PLATTERLY_SCRAPE_BENCH_MIB sets the disk size (default 128, a multiple of
// 128), PLATTERLY_SCRAPE_BENCH_LAYOUTS the layouts (default
// "clustered,scattered,region,weak").
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/exec.h"
#include "base/text.h"
#include "linux/rawdev.h"
#include "rescue/files.h"
#include "rescue/rescue.h"
#include "testing/faultdisk/slowdisk.h"

namespace {

namespace base = platterly::base;
namespace rescue = platterly::rescue;
namespace system = platterly::system;
namespace t = platterly::testing;
namespace fs = std::filesystem;

constexpr std::int64_t kSector = 512;

// An image that takes every write and keeps nothing.
class Sink : public system::RawWritable {
 public:
  base::Result<void> Close() override { return base::Ok(); }
  system::IOResult ReadAt(std::span<std::uint8_t>, std::int64_t) override { return {}; }
  system::IOResult WriteAt(std::span<const std::uint8_t> buf, std::int64_t) override {
    return {static_cast<std::int64_t>(buf.size()), std::nullopt};
  }
};

// One reader's figures.
struct Figures {
  std::int64_t reads = 0, failed = 0;
  double to99 = 0, end = 0;
  bool same_bad = false;
};

Figures Of(const t::ReadTimeline& tl, bool same_bad) {
  return {tl.Reads(), tl.FailedReads(), tl.TimeTo(0.99), tl.End(), same_bad};
}

// The map's bad areas are the layout's unreadable sectors.
bool SameBad(const rescue::Map& m, const t::SlowLayout& l) {
  auto bad = m.Find(rescue::kBad);
  if (bad.size() != l.bad.size()) return false;
  for (std::size_t i = 0; i < bad.size(); ++i)
    if (bad[i].Pos != l.bad[i].pos || bad[i].Size != l.bad[i].size) return false;
  return true;
}

rescue::Config Defaults() {
  rescue::Config cfg;
  cfg.BlockSize = kSector;  // the rest as the rescue command has them, with no retry pass (as ddrescue's default)
  return cfg;
}

using Now = std::function<rescue::Clock::time_point()>;

// A clock at the given simulated seconds.
rescue::Clock::time_point At(double seconds) {
  return rescue::Clock::time_point(
      std::chrono::duration_cast<rescue::Clock::duration>(std::chrono::duration<double>(seconds)));
}

// A clock that never moves: no read looks slow, and the scrape reads every
// edge and inside where it lies, as it did before it put slow ones off.
rescue::Clock::time_point Still() { return At(0); }

// The rescue on the given clock (the disk's own when unset).
Figures Rescue(const t::SlowLayout& l, const t::ReadCosts& costs, const Now& now = nullptr) {
  t::SimulatedDisk disk(l, costs);
  Sink sink;
  rescue::Map m = rescue::NewMap(l.size);
  auto own = [&] { return At(disk.Seconds()); };
  auto [res, err] = rescue::Run({}, disk, sink, m, now ? now : Now(own), nullptr, nullptr, Defaults());
  if (err || !res || res->Pending != 0) {
    std::fprintf(stderr, "the rescue failed\n");
    std::exit(1);
  }
  return Of(disk.Timeline(), SameBad(m, l));
}

// The rescue's copy passes, then its scrape as it read before the edges came
// first: every failed chunk sector by sector in disk order.
Figures DiskOrder(const t::SlowLayout& l, const t::ReadCosts& costs) {
  t::SimulatedDisk disk(l, costs);
  Sink sink;
  rescue::Map m = rescue::NewMap(l.size);
  std::stop_source stop;
  auto save = [&](const rescue::Map& saved) -> base::Result<void> {
    if (saved.Phase == rescue::kReverse) stop.request_stop();  // the copy passes are done
    return base::Ok();
  };
  auto [res, err] = rescue::Run(base::Context(stop.get_token()), disk, sink, m, nullptr, save, nullptr, Defaults());
  if (err || !res || m.Phase != rescue::kScrape) {
    std::fprintf(stderr, "the copy passes did not end as expected\n");
    std::exit(1);
  }
  std::vector<std::uint8_t> buf(kSector);
  for (const rescue::Area& a : m.Find(rescue::kFailed)) {
    for (std::int64_t off = a.Pos; off < a.End(); off += kSector) {
      auto r = disk.ReadAt(buf, off);
      m.Set(off, kSector, r.n == kSector && !r.err ? rescue::kRescued : rescue::kBad);
    }
  }
  return Of(disk.Timeline(), SameBad(m, l));
}

std::string Secs(double s) {
  if (s < 0) return "never";
  if (s >= 3600) return fmt::format("{:.0f} s ({:.1f} h)", s, s / 3600);
  return fmt::format("{:.1f} s", s);
}

void Row(const std::string& layout, const std::string& reader, const Figures& f) {
  std::printf("  %-10s %-30s %9lld %8lld %14s %18s  %s\n", layout.c_str(), reader.c_str(),
              static_cast<long long>(f.reads), static_cast<long long>(f.failed), Secs(f.to99).c_str(),
              Secs(f.end).c_str(), f.same_bad ? "same" : "DIFFERENT");
}

void Header(const char* reads) {
  std::printf("  %-10s %-30s %9s %8s %14s %18s  %s\n", "layout", "reader", reads, "failing", "99 % readable",
              "end", "bad sectors");
}

// ---- Through FUSE and a loop device ----

// The programs beside this one in the build tree.
std::string Beside(const std::string& rel) {
  return (fs::canonical("/proc/self/exe").parent_path() / rel).lexically_normal().string();
}

// faultdisk_fuse on a folder of its own, its clock, and a loop device on its
// file; all gone with the object.
class FuseDisk {
 public:
  FuseDisk(const std::string& dir, const t::SlowLayout& l) : dir_(dir) {
    fs::create_directories(dir + "/mnt");
    clock_path_ = dir + "/clock";
    log_path_ = dir + "/device.log";
    const std::string prog = Beside("../../testing/faultdisk/faultdisk_fuse");
    std::vector<std::string> words = {prog,         "--layout", l.name,     "--size", std::to_string(l.size),
                                      "--log",      log_path_,  "--clock",  clock_path_, dir + "/mnt"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, prog.c_str(), nullptr, nullptr, argv.data(), environ) != 0) Fail("cannot start " + prog);
    for (int i = 0; i < 200 && !fs::exists(dir + "/mnt/disk"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!fs::exists(dir + "/mnt/disk")) Fail("faultdisk_fuse did not mount");
    const int fd = ::open(clock_path_.c_str(), O_RDWR | O_CLOEXEC);
    void* p = fd < 0 ? MAP_FAILED : ::mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) Fail("cannot map the clock");
    ::close(fd);
    clock_ = static_cast<std::atomic<std::int64_t>*>(p);
    Attach(dir + "/mnt/disk");
  }
  ~FuseDisk() {
    if (loop_fd_ >= 0) {
      ::ioctl(loop_fd_, LOOP_CLR_FD, 0);
      ::close(loop_fd_);
    }
    ::umount2((dir_ + "/mnt").c_str(), MNT_DETACH);
    int status;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) != pid_) std::fprintf(stderr, "faultdisk_fuse did not end\n");
  }

  const std::string& loop() const { return loop_; }
  double Seconds() const { return static_cast<double>(clock_->load()) / 1e9; }

  // A new run: the clock at 0, the device's log empty, no page cached.
  void Reset() {
    const int fd = ::open(loop_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::ioctl(fd, BLKFLSBUF, 0) != 0) Fail("cannot drop the loop device's cache");
    ::close(fd);
    clock_->store(0);
    fs::resize_file(log_path_, 0);
  }

  // The reads that reached the file since Reset: all of them, and those that failed.
  std::pair<std::int64_t, std::int64_t> DeviceReads() const {
    std::ifstream in(log_path_);
    std::int64_t reads = 0, failed = 0;
    for (std::string line; std::getline(in, line);) {
      std::istringstream f(line);
      long long off, len;
      int bad;
      if (f >> off >> len >> bad) {
        ++reads;
        failed += bad;
      }
    }
    return {reads, failed};
  }

  // A free loop device on the file: read-only, 512-byte sectors, direct
  // I/O (with the ioctls, as busybox's losetup in the guest has no way to
  // ask for them).
  void Attach(const std::string& file) {
    const int ctl = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int n = ctl < 0 ? -1 : ::ioctl(ctl, LOOP_CTL_GET_FREE);
    if (ctl >= 0) ::close(ctl);
    if (n < 0) Fail("no free loop device");
    loop_ = "/dev/loop" + std::to_string(n);
    const int backing = ::open(file.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    loop_fd_ = ::open(loop_.c_str(), O_RDONLY | O_CLOEXEC);
    if (backing < 0 || loop_fd_ < 0) Fail("cannot open " + file + " or " + loop_);
    loop_config c{};
    c.fd = static_cast<std::uint32_t>(backing);
    c.block_size = kSector;
    c.info.lo_flags = LO_FLAGS_READ_ONLY | LO_FLAGS_DIRECT_IO;
    if (::ioctl(loop_fd_, LOOP_CONFIGURE, &c) != 0) Fail("LOOP_CONFIGURE failed: " + std::string(std::strerror(errno)));
    ::close(backing);
    loop_info64 info{};
    if (::ioctl(loop_fd_, LOOP_GET_STATUS64, &info) != 0 || (info.lo_flags & LO_FLAGS_DIRECT_IO) == 0)
      Fail("the loop device does not use direct I/O");
  }

  [[noreturn]] static void Fail(const std::string& why) {
    std::fprintf(stderr, "scrape_bench: %s\n", why.c_str());
    std::exit(1);
  }

 private:
  std::string dir_, clock_path_, log_path_, loop_;
  int loop_fd_ = -1;
  pid_t pid_ = -1;
  std::atomic<std::int64_t>* clock_ = nullptr;
};

// A source that writes each read of the rescue into a timeline, at the time
// of the file's clock when it returned.
class Clocked : public system::RawDevice {
 public:
  Clocked(system::RawDevice& dev, const FuseDisk& disk, t::ReadTimeline& tl) : dev_(dev), disk_(disk), tl_(tl) {}
  base::Result<void> Close() override { return base::Ok(); }
  system::IOResult ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) override {
    auto r = dev_.ReadAt(buf, offset);
    const bool ok = r.n == static_cast<std::int64_t>(buf.size()) && !r.err;
    tl_.Add(disk_.Seconds(), offset, ok ? r.n : 0, !ok);
    return r;
  }

 private:
  system::RawDevice& dev_;
  const FuseDisk& disk_;
  t::ReadTimeline& tl_;
};

struct Peer {
  Figures own;     // the reads the program made
  Figures device;  // what reached the file
};

// The rescue on the file's clock, or on one that never moves (still).
Peer Engine(FuseDisk& disk, const t::SlowLayout& l, bool still) {
  disk.Reset();
  auto dev = platterly::linux::DirectFile::Open(disk.loop(), false);
  if (!dev) FuseDisk::Fail(dev.error().Message());
  t::ReadTimeline tl(l);
  Clocked src(**dev, disk, tl);
  Sink sink;
  rescue::Map m = rescue::NewMap(l.size);
  auto own = [&] { return At(disk.Seconds()); };
  auto [res, err] = rescue::Run({}, src, sink, m, still ? Now(Still) : Now(own), nullptr, nullptr, Defaults());
  if (err || !res) FuseDisk::Fail("the rescue failed");
  (void)(*dev)->Close();
  Peer p{Of(tl, SameBad(m, l)), {}};
  auto [reads, failed] = disk.DeviceReads();
  p.device = {reads, failed, p.own.to99, disk.Seconds(), p.own.same_bad};
  return p;
}

Peer Ddrescue(FuseDisk& disk, const t::SlowLayout& l, const std::string& dir, bool direct) {
  disk.Reset();
  const std::string img = dir + "/peer.img", map = dir + "/peer.map", log = dir + "/peer.log";
  fs::remove(img);
  fs::remove(map);
  fs::remove(log);
  std::vector<std::string> args = {"LD_PRELOAD=" + Beside("../../testing/faultdisk/libsimtime.so"),
                                   "SIMTIME_CLOCK=" + dir + "/clock", "SIMTIME_INPUT=" + disk.loop(),
                                   "SIMTIME_LOG=" + log, "ddrescue", "-q", "-b", "512"};
  if (direct) args.push_back("-d");
  args.insert(args.end(), {disk.loop(), img, map});
  auto run = base::Output("env", args);
  if (!run.ok()) FuseDisk::Fail("ddrescue: " + run.err->Message());
  t::ReadTimeline tl(l);
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    long long off, asked, got, clock_ns;
    int errnum;
    if (!(f >> off >> asked >> got >> errnum >> clock_ns)) continue;
    tl.Add(static_cast<double>(clock_ns) / 1e9, off, got > 0 ? got : 0, got < 0);
  }
  auto m = rescue::ReadMapFile(map, l.size);
  if (!m) FuseDisk::Fail(m.error().Message());
  Peer p{Of(tl, SameBad(*m, l)), {}};
  auto [reads, failed] = disk.DeviceReads();
  p.device = {reads, failed, p.own.to99, disk.Seconds(), p.own.same_bad};
  return p;
}

bool CanRunPeers(std::string& why) {
  if (::geteuid() != 0) why = "not root";
  else if (base::LookPath("ddrescue").empty()) why = "no ddrescue (scripts/setup installs gddrescue)";
  else if (::access("/dev/loop-control", R_OK | W_OK) != 0) why = "no /dev/loop-control";
  else if (::access("/dev/fuse", R_OK | W_OK) != 0) why = "no /dev/fuse";
  else if (!fs::exists(Beside("../../testing/faultdisk/faultdisk_fuse")) ||
           !fs::exists(Beside("../../testing/faultdisk/libsimtime.so")))
    why = "faultdisk_fuse and libsimtime.so are not built (cmake --build build --target faultdisk_fuse simtime)";
  return why.empty();
}

}  // namespace

int main() {
  std::int64_t mib = 128;
  if (const char* e = std::getenv("PLATTERLY_SCRAPE_BENCH_MIB"); e && *e) mib = std::atoll(e);
  if (mib < 128 || mib % 128 != 0) {
    std::fprintf(stderr, "PLATTERLY_SCRAPE_BENCH_MIB must be a multiple of 128\n");
    return 2;
  }
  const t::ReadCosts costs;
  std::vector<t::SlowLayout> layouts;
  const char* only = std::getenv("PLATTERLY_SCRAPE_BENCH_LAYOUTS");
  for (auto& l : t::BenchLayouts(mib << 20))
    if (!only || !*only || ("," + std::string(only) + ",").find("," + l.name + ",") != std::string::npos)
      layouts.push_back(l);
  std::printf(
      "scrape_bench: a failing disk of %lld MiB in simulated time: %.1f s per failing read, %.1f s per read that "
      "touches a slow area, else %.1f ms + %.0f MB/s; %lld-byte sectors; the rescue with its defaults (1 MiB reads) "
      "and no retry pass\n",
      static_cast<long long>(mib), costs.fail_seconds, costs.slow_seconds, costs.seconds_per_read * 1e3,
      costs.bytes_per_second / 1e6, static_cast<long long>(kSector));
  for (const auto& l : layouts)
    std::printf("  %-10s %lld unreadable sectors, %lld readable bytes\n", l.name.c_str(),
                static_cast<long long>(l.BadBytes() / kSector), static_cast<long long>(l.ReadableBytes()));

  std::printf("\nthe rescue on the disk in this process:\n");
  Header("reads");
  for (const auto& l : layouts) {
    const Figures order = DiskOrder(l, costs), before = Rescue(l, costs, Still), now = Rescue(l, costs);
    Row(l.name, "rescue, scrape in disk order", order);
    Row(l.name, "rescue, edges first (before)", before);
    Row(l.name, "rescue, slow edges last (now)", now);
    std::printf("  %-10s now / before: 99 %% readable %.2f (%s / %s), failing reads %lld / %lld, bad sectors %s\n",
                l.name.c_str(), now.to99 / before.to99, Secs(now.to99).c_str(), Secs(before.to99).c_str(),
                static_cast<long long>(now.failed), static_cast<long long>(before.failed),
                now.same_bad && before.same_bad ? "the same" : "DIFFERENT");
  }

  std::string why;
  if (!CanRunPeers(why)) {
    std::printf("\nGNU ddrescue not measured: %s\n", why.c_str());
    return 0;
  }
  std::printf(
      "\nthrough faultdisk_fuse and a loop device (direct I/O), the same costs charged by the file; reads as each "
      "program made them, failing reads and the end as they reached the file:\n");
  Header("reads");
  std::string tmpl = (fs::temp_directory_path() / "platterly-scrape-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) FuseDisk::Fail("mkdtemp failed");
  std::vector<std::string> ratios;
  for (const auto& l : layouts) {
    const std::string dir = tmpl + "/" + l.name;
    FuseDisk disk(dir, l);
    const Peer ours = Engine(disk, l, false);
    const Peer before = Engine(disk, l, true);
    const Peer dflt = Ddrescue(disk, l, dir, false);
    const Peer direct = Ddrescue(disk, l, dir, true);
    for (auto [name, p] : {std::pair{"rescue, slow edges last (now)", &ours},
                           std::pair{"rescue, edges first (before)", &before}, std::pair{"ddrescue (default)", &dflt},
                           std::pair{"ddrescue -d", &direct}}) {
      Figures f = p->own;
      f.failed = p->device.failed;
      f.end = p->device.end;
      Row(l.name, name, f);
      std::printf("  %-10s %-30s %9lld reads reached the file\n", "", "", static_cast<long long>(p->device.reads));
    }
    auto ratio = [](double a, double b) { return a < 0 || b < 0 ? std::string("-") : fmt::format("{:.2f}", a / b); };
    const bool half = ours.own.to99 >= 0 && dflt.own.to99 >= 0 && ours.own.to99 <= dflt.own.to99 / 2;
    ratios.push_back(fmt::format("  {:<10} 99 % readable, rescue / ddrescue default: {} ({} / {}; before {}) {}; "
                                 "rescue / ddrescue -d: {} ({} / {})",
                                 l.name, ratio(ours.own.to99, dflt.own.to99), Secs(ours.own.to99),
                                 Secs(dflt.own.to99), ratio(before.own.to99, dflt.own.to99),
                                 half ? "at most half" : "MORE THAN HALF", ratio(ours.own.to99, direct.own.to99),
                                 Secs(ours.own.to99), Secs(direct.own.to99)));
  }
  fs::remove_all(tmpl);
  std::printf("\n");
  for (const auto& r : ratios) std::printf("%s\n", r.c_str());
  return 0;
}
