// The imaging over the real Linux raw device: a loop device read with
// O_DIRECT, as the rescue command reads a disk. Needs root; skipped without
// it, except under CI=true.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/exec.h"
#include "linux/rawdev.h"
#include "rescue/files.h"
#include "rescue/rescue.h"

namespace platterly::rescue {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Copies a whole loop device into an image file, then checks the image, the result and the saved
// map against the known content.
TEST(LoopDeviceTest, ImageEqualsTheDevice) {
  const char* ci = std::getenv("CI");
  const bool in_ci = ci != nullptr && std::string(ci) == "true";
  if (::geteuid() != 0 || base::LookPath("losetup").empty()) {
    if (in_ci) FAIL() << "needs root and losetup (CI)";
    GTEST_SKIP() << "needs root and losetup";
  }
  std::string dir = (fs::temp_directory_path() / "platterly-rescue-loop-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::int64_t size = 8 << 20;
  std::string content(static_cast<std::size_t>(size), '\0');
  // Takes bits 13 to 20 of the product: byte 0 is 0, byte 1 is 187. The pattern repeats only after
  // 2 MiB, so data from a nearby offset does not pass for the right data.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::ofstream(dir + "/backing", std::ios::binary) << content;

  auto attach = base::Output("losetup", {"--find", "--show", "--direct-io=on", dir + "/backing"});
  ASSERT_FALSE(attach.err) << attach.err->Message();
  // losetup prints the device it chose followed by a newline, which is cut off here.
  const std::string dev = attach.out.substr(0, attach.out.find('\n'));
  // Detached and removed also when an assertion ends the test early.
  struct Cleanup {
    std::string dev, dir;
    // raw and img are declared later and so destroyed earlier, before the device is detached and
    // the folder with its backing file removed.
    ~Cleanup() {
      base::Output("losetup", {"-d", dev});
      fs::remove_all(dir);
    }
  } cleanup{dev, dir};

  auto raw = linux::DirectFile::Open(dev, false);
  ASSERT_TRUE(raw) << raw.error().Message();
  ASSERT_EQ((*raw)->Size(), size);
  { std::ofstream(dir + "/a.img", std::ios::binary).write("", 0); }
  // ImageFile::Open does not create files, so the image is made first and extended to the device's
  // size; it reads as zeros until written.
  fs::resize_file(dir + "/a.img", static_cast<std::uintmax_t>(size));
  auto img = ImageFile::Open(dir + "/a.img");
  ASSERT_TRUE(img);
  Map m = NewMap(size);
  Config cfg;
  // O_DIRECT transfers must be aligned, so the block size comes from the device.
  cfg.BlockSize = (*raw)->SectorSize();
  auto save = [&](const Map& mm) {
    // Passing the image makes each save flush it before the map is replaced.
    return SaveMapFile(dir + "/a.img.map", mm, "v0.6.1", img->get());
  };
  auto [res, err] = rescue::Run({}, **raw, **img, m, nullptr, save, nullptr, cfg);
  (void)(*raw)->Close();
  (void)(*img)->Close();

  ASSERT_FALSE(err) << err->Message();
  EXPECT_TRUE(res->Complete());
  EXPECT_EQ(res->Errors, 0);
  // Compared inside EXPECT_TRUE, so a mismatch does not print 8 MiB of bytes.
  EXPECT_TRUE(ReadFile(dir + "/a.img") == content);
  auto saved = ReadMapFile(dir + "/a.img.map", size);
  ASSERT_TRUE(saved) << saved.error().Message();
  // A complete run leaves one area from 0 to 8388608, with no pieces left unmerged.
  EXPECT_EQ(saved->Areas, (std::vector<Area>{{0, size, '+'}}));
}

}  // namespace
}  // namespace platterly::rescue
