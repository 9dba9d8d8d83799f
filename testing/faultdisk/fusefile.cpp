// faultdisk_fuse: one file, "disk", that fails and crawls like a dying drive,
// served through FUSE so that a loop device (or QEMU) can stand on it and any
// program can read it as a real block device. Its layout and read costs are
// those of slowdisk.h.
//
//   faultdisk_fuse --layout NAME [--size BYTES] --log FILE
//                  (--clock FILE | --sleep) MOUNTPOINT
//   faultdisk_fuse --layout NAME [--size BYTES] --print
//
// --print writes the layout ("size BYTES", "readable BYTES", then one
// "bad POS SIZE" or "slow POS SIZE" line per range) and exits.
//
// Every read that reaches the file is charged and written to the log as one
// line "offset length failed slow seconds clock_ns". With --clock the
// charge is not waited for: it is added to a simulated clock, a 64-bit count
// of nanoseconds at the start of the clock file (shared, so a reader of the
// file can see it move; whoever writes 0 there starts it again), and
// clock_ns is that clock after the read. With --sleep the read really takes
// its time, and clock_ns is the monotonic clock after it. Unreadable sectors
// fail with EIO; every other byte reads as zeros. The file is served with
// direct I/O (no FUSE page cache), so each read of the loop device above it
// reaches it. Runs in the foreground, single-threaded, until unmounted.
#define FUSE_USE_VERSION 31

#include <fcntl.h>
#include <fuse.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "testing/faultdisk/slowdisk.h"

namespace {

namespace t = platterly::testing;

struct State {
  t::SlowLayout layout;
  t::ReadCosts costs;
  bool sleep = false;
  std::atomic<std::int64_t>* clock = nullptr;  // in the shared mapping
  int log = -1;
};

State& Get() { return *static_cast<State*>(fuse_get_context()->private_data); }

constexpr const char* kName = "/disk";

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (std::strcmp(path, kName) != 0) return -ENOENT;
  st->st_mode = S_IFREG | 0444;
  st->st_nlink = 1;
  st->st_size = Get().layout.size;
  return 0;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  fill(buf, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buf, kName + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  if (std::strcmp(path, kName) != 0) return -ENOENT;
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  fi->direct_io = 1;
  return 0;
}

int Read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info*) {
  if (std::strcmp(path, kName) != 0) return -ENOENT;
  State& s = Get();
  const auto len = static_cast<std::int64_t>(size);
  const t::ReadCharge c = t::Charge(s.layout, s.costs, offset, len);
  std::int64_t now = 0;
  if (s.sleep) {
    std::this_thread::sleep_for(std::chrono::duration<double>(c.seconds));
    now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
              .count();
  } else {
    now = s.clock->fetch_add(static_cast<std::int64_t>(c.seconds * 1e9)) + static_cast<std::int64_t>(c.seconds * 1e9);
  }
  const std::string line =
      fmt::format("{} {} {} {} {:.6f} {}\n", offset, size, c.failed ? 1 : 0, c.slow ? 1 : 0, c.seconds, now);
  if (::write(s.log, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return -EIO;
  if (c.failed) return -EIO;
  const std::int64_t n = std::max<std::int64_t>(0, std::min(len, s.layout.size - offset));
  std::memset(buf, 0, static_cast<std::size_t>(n));
  return static_cast<int>(n);
}

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "faultdisk_fuse: %s\nusage: faultdisk_fuse --layout NAME [--size BYTES] --log FILE "
               "(--clock FILE | --sleep) MOUNTPOINT\n       faultdisk_fuse --layout NAME [--size BYTES] --print\n",
               why);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  State s;
  std::string layout, log, clock, mountpoint;
  bool print = false;
  std::int64_t size = std::int64_t{128} << 20;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(("no value for " + a).c_str());
      return argv[++i];
    };
    if (a == "--layout") {
      layout = value();
    } else if (a == "--size") {
      size = std::strtoll(value().c_str(), nullptr, 0);
    } else if (a == "--log") {
      log = value();
    } else if (a == "--clock") {
      clock = value();
    } else if (a == "--sleep") {
      s.sleep = true;
    } else if (a == "--print") {
      print = true;
    } else if (!a.starts_with("-") && mountpoint.empty()) {
      mountpoint = a;
    } else {
      Usage(("unknown argument " + a).c_str());
    }
  }
  if (size < (std::int64_t{128} << 20) || size % (1 << 20) != 0) Usage("the size must be a multiple of 1 MiB, at least 128 MiB");
  auto l = t::BenchLayout(layout, size);
  if (!l) Usage(("no layout " + layout + " (clustered, scattered, region, weak)").c_str());
  s.layout = *l;
  if (print) {
    std::printf("size %lld\nreadable %lld\n", static_cast<long long>(l->size), static_cast<long long>(l->ReadableBytes()));
    for (const auto& r : l->bad) std::printf("bad %lld %lld\n", static_cast<long long>(r.pos), static_cast<long long>(r.size));
    for (const auto& r : l->slow) std::printf("slow %lld %lld\n", static_cast<long long>(r.pos), static_cast<long long>(r.size));
    return 0;
  }
  if (mountpoint.empty() || log.empty() || (clock.empty() == !s.sleep)) Usage("missing arguments");

  s.log = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (s.log < 0) Usage(("cannot open " + log).c_str());
  if (!s.sleep) {
    const int fd = ::open(clock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, sizeof(std::int64_t)) != 0) Usage(("cannot make " + clock).c_str());
    void* p = ::mmap(nullptr, sizeof(std::int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) Usage(("cannot map " + clock).c_str());
    ::close(fd);
    s.clock = static_cast<std::atomic<std::int64_t>*>(p);
  }

  fuse_operations ops{};
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  std::vector<std::string> words = {argv[0], "-f", "-s", "-o", "fsname=faultdisk,ro", mountpoint};
  std::vector<char*> fargs;
  for (std::string& w : words) fargs.push_back(w.data());
  return fuse_main(static_cast<int>(fargs.size()), fargs.data(), &ops, &s);
}
