// Speed of the rescue imaging beside the ceiling of the device it reads:
// plain 1 MiB O_DIRECT reads of the whole device, one at a time. The image is
// a real file, new for every run, written through the page cache as the
// rescue command writes it: in /dev/shm, which stands for a second disk that
// keeps up (a rescue never writes onto the disk it reads), and in /var/tmp,
// on the same disk as the loop device's file, where the image's write-back
// takes the source's bandwidth. Run by hand (not part of the test suite):
//
//   sudo build/engine/rescue/rescue_bench                         # a loop device over a file in /var/tmp
//   build/engine/rescue/rescue_bench                              # the file itself, when not root
//   PLATTERLY_RESCUE_BENCH_DEV=/dev/sdX build/.../rescue_bench    # any disk (only read)
//
// PLATTERLY_RESCUE_BENCH_MIB sets the size of the loop device or file
// (default 1024), PLATTERLY_BENCH_ROUNDS the rounds (default 5).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "rescue/files.h"
#include "rescue/rescue.h"
#include "testing/blockdev/diskbench.h"

namespace {

namespace rescue = platterly::rescue;
namespace t = platterly::testing;

[[noreturn]] void Die(const char* why) {
  std::fprintf(stderr, "%s\n", why);
  std::exit(1);
}

// One rescue of the whole device into a fresh image file; the seconds of the
// imaging alone (making and removing the file are left out).
double Image(t::BenchTarget& target, const std::string& folder) {
  std::string path = folder + "/platterly-rescue-bench-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0 || ::ftruncate(fd, target.size()) != 0) Die("cannot create the image file");
  ::close(fd);
  auto image = rescue::ImageFile::Open(path);
  if (!image) Die("cannot open the image file");
  rescue::Config cfg;
  cfg.BlockSize = target.dev().SectorSize();
  rescue::Map m = rescue::NewMap(target.size());
  const double s = t::Seconds([&] {
    auto [res, err] = rescue::Run({}, target.dev(), **image, m, nullptr, nullptr, nullptr, cfg);
    if (err || !res || !res->Complete()) Die("the rescue failed");
  });
  (void)(*image)->Close();
  ::unlink(path.c_str());
  return s;
}

}  // namespace

int main() {
  auto target = t::BenchTarget::Make("PLATTERLY_RESCUE_BENCH", 1024, false);
  const std::int64_t size = target->size();
  const int rounds = t::BenchRounds(5);

  t::Rounds r;
  r.Add("plain 1 MiB reads", size, [&] { return t::PlainReads(target->dev(), size, rescue::kDefaultReadLen); });
  r.Add("rescue into an image file in /dev/shm", size, [&] { return Image(*target, "/dev/shm"); });
  r.Add("rescue into an image file in /var/tmp", size, [&] { return Image(*target, "/var/tmp"); });
  std::printf("rescue_bench: %s, %d interleaved rounds, medians\n", target->label().c_str(), rounds);
  r.Run(rounds);
  r.Print(stdout);
  t::PrintRatio(stdout, "rescue (image in /dev/shm) / plain 1 MiB reads", r.Median("plain 1 MiB reads"),
                r.Median("rescue into an image file in /dev/shm"));
  t::PrintRatio(stdout, "rescue (image in /var/tmp) / plain 1 MiB reads", r.Median("plain 1 MiB reads"),
                r.Median("rescue into an image file in /var/tmp"));
  return 0;
}
