// Speed of the rescue imaging beside the ceiling of the device it reads:
// plain 1 MiB O_DIRECT reads of the whole device, one at a time. The image is
// a real file, new and sparse for every run as the rescue command makes it,
// written through the page cache: in /dev/shm, which stands for a second disk
// (a rescue never writes onto the disk it reads), and in /var/tmp, on the
// same disk as the loop device's file, where the image's write-back takes the
// source's bandwidth. The image's own ceiling is measured too (plain 1 MiB
// writes into such a file): the rescue reads and stores at the same time, so
// it cannot be faster than the slower of the two. A run into a sink that
// keeps nothing shows what the job itself costs. Run by hand (not part of the
// test suite):
//
//   sudo build/engine/rescue/rescue_bench                         # a loop device over a file in /var/tmp
//   build/engine/rescue/rescue_bench                              # the file itself, when not root
//   PLATTERLY_RESCUE_BENCH_DEV=/dev/sdX build/.../rescue_bench    # any disk (only read)
//
// PLATTERLY_RESCUE_BENCH_MIB sets the size of the loop device or file
// (default 1024), PLATTERLY_BENCH_ROUNDS the rounds (default 5), and
// PLATTERLY_RESCUE_BENCH_IMAGES a folder on a second disk to use in place of
// /dev/shm.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rescue/files.h"
#include "rescue/rescue.h"
#include "testing/blockdev/diskbench.h"

namespace {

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

// A new sparse file of size bytes in folder, removed with the object.
struct NewFile {
  NewFile(const std::string& folder, std::int64_t size) : path(folder + "/platterly-rescue-bench-XXXXXX") {
    const int fd = ::mkstemp(path.data());
    if (fd < 0 || ::ftruncate(fd, size) != 0) Die("cannot create the image file");
    ::close(fd);
  }
  ~NewFile() { ::unlink(path.c_str()); }
  std::string path;
};

double Image(t::BenchTarget& target, system::RawWritable& image) {
  rescue::Config cfg;
  cfg.BlockSize = target.dev().SectorSize();
  rescue::Map m = rescue::NewMap(target.size());
  return t::Seconds([&] {
    auto [res, err] = rescue::Run({}, target.dev(), image, m, nullptr, nullptr, nullptr, cfg);
    if (err || !res || !res->Complete()) Die("the rescue failed");
  });
}

// One rescue of the whole device into a new image file in folder; the
// seconds of the imaging alone (making and removing the file are left out).
double ImageFile(t::BenchTarget& target, const std::string& folder) {
  NewFile file(folder, target.size());
  auto image = rescue::ImageFile::Open(file.path);
  if (!image) Die("cannot open the image file");
  const double s = Image(target, **image);
  (void)(*image)->Close();
  return s;
}

// Plain 1 MiB writes into a new file in folder, as the image's ceiling.
double PlainStores(std::int64_t size, const std::string& folder) {
  NewFile file(folder, size);
  const int fd = ::open(file.path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) Die("cannot open the image file");
  t::BenchBuffer buf(rescue::kDefaultReadLen, 0x5a);
  const double s = t::Seconds([&] {
    for (std::int64_t off = 0; off < size; off += rescue::kDefaultReadLen) {
      if (::pwrite(fd, buf.span().data(), buf.span().size(), off) < 0) Die("write failed");
    }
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
  r.Add("rescue into an image file in " + second, size, [&] { return ImageFile(*target, second); });
  r.Add("rescue into a sink", size, [&] {
    Sink sink;
    return Image(*target, sink);
  });
  r.Add("plain 1 MiB writes into a file in /var/tmp", size, [&] { return PlainStores(size, "/var/tmp"); });
  r.Add("rescue into an image file in /var/tmp", size, [&] { return ImageFile(*target, "/var/tmp"); });
  std::printf("rescue_bench: %s, %d interleaved rounds, medians\n", target->label().c_str(), rounds);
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
  }
  r.PrintRatio(stdout, "rescue into a sink / plain 1 MiB reads", "rescue into a sink", {"plain 1 MiB reads"});
  return 0;
}
