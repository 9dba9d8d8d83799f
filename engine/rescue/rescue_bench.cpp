// Speed of the rescue imaging beside the ceiling of the device it reads:
// plain 1 MiB O_DIRECT reads of the whole device, one at a time. The image is
// a real file, new and sparse for every run as the rescue command makes it,
// written through the page cache and saved with its map as the command saves
// them (the image flushed to its disk, then the map written) after every
// pass: in /dev/shm, which stands for a second disk (a rescue never writes
// onto the disk it reads), and in /var/tmp, on the same disk as the loop
// device's file, where the image's write-back takes the source's bandwidth.
// The image's own ceiling is measured too (plain 1 MiB writes into such a
// file, then its flush): the rescue reads and stores at the same time, so it
// cannot be faster than the slower of the two. A run into a sink that keeps
// nothing shows what the job itself costs, and plain reads and writes side by
// side (a reading and a writing thread, nothing else) what the machine allows
// when both run at once. Run by hand (not part of the test suite):
//
//   sudo build/engine/rescue/rescue_bench                         # a loop device over a file in /var/tmp
//   build/engine/rescue/rescue_bench                              # the file itself, when not root
//   PLATTERLY_RESCUE_BENCH_DEV=/dev/sdX build/.../rescue_bench    # any disk (only read)
//
// PLATTERLY_RESCUE_BENCH_MIB sets the size of the loop device or file
// (default 1024), PLATTERLY_BENCH_ROUNDS the rounds (default 5),
// PLATTERLY_RESCUE_BENCH_IMAGES a folder on a second disk to use in place of
// /dev/shm, and PLATTERLY_BENCH_FOLDER=/dev/shm puts the device itself in
// memory. With PLATTERLY_RESCUE_BENCH_WRITTEN=1 every image file is written
// through before it is used, as the image of a rescue that continues: its
// stores then cost no new memory or blocks, and writing goes about as fast as
// reading, where the overlap of the two is hardest.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "rescue/files.h"
#include "rescue/rescue.h"
#include "testing/blockdev/diskbench.h"

namespace {

namespace base = platterly::base;
namespace rescue = platterly::rescue;
namespace system = platterly::system;
namespace t = platterly::testing;

[[noreturn]] void Die(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  std::exit(1);
}

// An image that takes every write and keeps nothing.
class Sink : public system::RawWritable {
 public:
  platterly::base::Result<void> Close() override { return platterly::base::Ok(); }
  system::IOResult ReadAt(std::span<std::uint8_t>, std::int64_t) override { return {}; }
  system::IOResult WriteAt(std::span<const std::uint8_t> buf, std::int64_t) override {
    return {static_cast<std::int64_t>(buf.size()), std::nullopt};
  }
};

bool Written() {
  const char* w = std::getenv("PLATTERLY_RESCUE_BENCH_WRITTEN");
  return w && *w && std::string(w) != "0";
}

// A new file of size bytes in folder (sparse, or written through and flushed
// with PLATTERLY_RESCUE_BENCH_WRITTEN), removed with the object; and its map
// beside it.
struct NewFile {
  NewFile(const std::string& folder, std::int64_t size) : path(folder + "/platterly-rescue-bench-XXXXXX") {
    const int fd = ::mkstemp(path.data());
    if (fd < 0 || ::ftruncate(fd, size) != 0) Die("cannot create the image file");
    if (Written()) {
      t::BenchBuffer buf(rescue::kDefaultReadLen, 0xa5);
      for (std::int64_t off = 0; off < size; off += rescue::kDefaultReadLen) {
        if (::pwrite(fd, buf.span().data(), buf.span().size(), off) < 0) Die("write failed");
      }
      if (::fsync(fd) != 0) Die("flush failed");
    }
    ::close(fd);
  }
  ~NewFile() {
    ::unlink(path.c_str());
    ::unlink((path + ".map").c_str());
  }
  std::string path;
};

double Image(t::BenchTarget& target, system::RawWritable& image, const rescue::SaveFunc& save) {
  rescue::Config cfg;
  cfg.BlockSize = target.dev().SectorSize();
  rescue::Map m = rescue::NewMap(target.size());
  return t::Seconds([&] {
    auto [res, err] = rescue::Run({}, target.dev(), image, m, nullptr, save, nullptr, cfg);
    if (err || !res || !res->Complete()) Die("the rescue failed");
  });
}

// Seconds of the saves of every rescue into a file, by folder: the first
// (after the copy pass, which flushes the image) and the others together.
std::map<std::string, std::vector<double>> first_saves, other_saves;

// One rescue of the whole device into a new image file in folder, saved with
// its map as the command saves them; the seconds of the imaging alone
// (making and removing the file are left out).
double ImageFile(t::BenchTarget& target, const std::string& folder) {
  NewFile file(folder, target.size());
  auto image = rescue::ImageFile::Open(file.path);
  if (!image) Die("cannot open the image file");
  rescue::ImageFile& img = **image;
  int saves = 0;
  double first = 0, others = 0;
  const double s = Image(target, img, [&](const rescue::Map& m) {
    base::Result<void> r;
    (saves++ == 0 ? first : others) += t::Seconds([&] { r = rescue::SaveMapFile(file.path + ".map", m, "bench", &img); });
    return r;
  });
  (void)img.Close();
  first_saves[folder].push_back(first);
  other_saves[folder].push_back(others);
  return s;
}

// Plain 1 MiB writes into a new file in folder, and its flush, as the
// image's ceiling.
double PlainStores(std::int64_t size, const std::string& folder) {
  NewFile file(folder, size);
  const int fd = ::open(file.path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) Die("cannot open the image file");
  t::BenchBuffer buf(rescue::kDefaultReadLen, 0x5a);
  const double s = t::Seconds([&] {
    for (std::int64_t off = 0; off < size; off += rescue::kDefaultReadLen) {
      if (::pwrite(fd, buf.span().data(), buf.span().size(), off) < 0) Die("write failed");
    }
    if (::fsync(fd) != 0) Die("flush failed");
  });
  ::close(fd);
  return s;
}

// Plain reads and writes side by side: this thread reads 1 MiB at a time
// into a ring of four buffers, another writes them into a new file in
// folder, then flushes it. What the machine gives when reading and storing
// share it, with nothing of the rescue around them.
double PlainCopy(t::BenchTarget& target, const std::string& folder) {
  const std::int64_t size = target.size();
  const std::int64_t len = rescue::kDefaultReadLen;
  constexpr int kRing = 4;
  NewFile file(folder, size);
  const int fd = ::open(file.path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) Die("cannot open the image file");
  t::BenchBuffer ring(kRing * len);
  std::mutex mu;
  std::condition_variable cv;
  std::int64_t read = 0, written = 0;  // chunks, under mu
  const std::int64_t chunks = (size + len - 1) / len;
  const double s = t::Seconds([&] {
    std::thread writer([&] {
      for (std::int64_t i = 0; i < chunks; ++i) {
        {
          std::unique_lock lock(mu);
          cv.wait(lock, [&] { return read > i; });
        }
        const std::int64_t off = i * len;
        const auto n = static_cast<std::size_t>(std::min(len, size - off));
        if (::pwrite(fd, ring.span().data() + (i % kRing) * len, n, off) != static_cast<ssize_t>(n)) Die("write failed");
        {
          std::lock_guard lock(mu);
          written = i + 1;
        }
        cv.notify_all();
      }
      if (::fsync(fd) != 0) Die("flush failed");
    });
    for (std::int64_t i = 0; i < chunks; ++i) {
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return i - written < kRing; });
      }
      const std::int64_t off = i * len;
      const auto n = static_cast<std::size_t>(std::min(len, size - off));
      auto r = target.dev().ReadAt(ring.span().subspan(static_cast<std::size_t>((i % kRing) * len), n), off);
      if (r.err) Die("read failed");
      {
        std::lock_guard lock(mu);
        read = i + 1;
      }
      cv.notify_all();
    }
    writer.join();
  });
  ::close(fd);
  return s;
}

}  // namespace

int main() {
  auto target = t::BenchTarget::Make("PLATTERLY_RESCUE_BENCH", 1024, false);
  const std::int64_t size = target->size();
  const int rounds = t::BenchRounds(5);

  const char* images = std::getenv("PLATTERLY_RESCUE_BENCH_IMAGES");
  const std::string second = images && *images ? images : "/dev/shm";

  t::Rounds r;
  r.Add("plain 1 MiB reads", size, [&] { return t::PlainReads(target->dev(), size, rescue::kDefaultReadLen); });
  r.Add("plain 1 MiB writes into a file in " + second, size, [&] { return PlainStores(size, second); });
  r.Add("plain reads and writes side by side, " + second, size, [&] { return PlainCopy(*target, second); });
  r.Add("rescue into an image file in " + second, size, [&] { return ImageFile(*target, second); });
  r.Add("rescue into a sink", size, [&] {
    Sink sink;
    return Image(*target, sink, nullptr);
  });
  r.Add("plain 1 MiB writes into a file in /var/tmp", size, [&] { return PlainStores(size, "/var/tmp"); });
  r.Add("rescue into an image file in /var/tmp", size, [&] { return ImageFile(*target, "/var/tmp"); });
  std::printf("rescue_bench: %s, %d interleaved rounds, medians%s\n", target->label().c_str(), rounds,
              Written() ? ", image files written through before" : "");
  // Shuffled: in a fixed order the plain writes into /var/tmp always came
  // after a job that wrote nothing and the rescue into /var/tmp always after
  // them, and a file written right after another one was removed took its
  // freed page cache and ran up to twice as fast (on this VM, whose host
  // backs released memory again only when touched).
  r.Run(rounds, t::Rounds::Order::kShuffled);
  r.Print(stdout);
  for (const std::string& folder : {second, std::string("/var/tmp")}) {
    const std::string job = "rescue into an image file in " + folder;
    r.PrintRatio(stdout, "rescue (image in " + folder + ") / plain 1 MiB reads", job, {"plain 1 MiB reads"});
    r.PrintRatio(stdout, "rescue (image in " + folder + ") / the slower of plain reads and writes", job,
                 {"plain 1 MiB reads", "plain 1 MiB writes into a file in " + folder}, t::Rounds::Combine::kSlowest);
    std::printf("  (its saves: the first, which flushes the image, %.3f s; the four after it %.3f s)\n",
                t::Median(first_saves[folder]), t::Median(other_saves[folder]));
  }
  r.PrintRatio(stdout, "rescue (image in " + second + ") / plain reads and writes side by side",
               "rescue into an image file in " + second, {"plain reads and writes side by side, " + second});
  r.PrintRatio(stdout, "rescue into a sink / plain 1 MiB reads", "rescue into a sink", {"plain 1 MiB reads"});
  return 0;
}
