#include "linux/rawdev.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <map>
#include <optional>
#include <numeric>

#include "linux/test_support.h"

namespace platterly::linux {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A file of size bytes where byte i is (i * 7 + i / 251) & 0xff.
std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> p(size);
  for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return p;
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  testing::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// O_DIRECT needs the file on a file system that supports it; the temporary
// folder here is. Callers pass buffers and offsets without thinking of
// alignment: each read must give exactly the bytes asked for.
TEST(DirectFile, ReadsAnyRangeIntoAnyBuffer) {
  TempDir dir;
  const std::size_t size = 3 * 4096 + 1000;  // ends inside a block
  auto data = Pattern(size);
  WriteBytes(dir / "f", data);
  auto f = DirectFile::Open(dir / "f", false);
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_EQ((*f)->Size(), static_cast<std::int64_t>(size));

  struct Case {
    std::string what;
    std::int64_t offset;
    std::size_t length, buffer_shift;
    std::int64_t want_n;
    bool eof;
  } cases[] = {
      {"aligned everything", 4096, 8192, 0, 8192, false},
      {"aligned range, misaligned buffer", 0, 4096, 3, 4096, false},
      {"range inside a block", 5, 100, 0, 100, false},
      {"range across blocks", 4000, 300, 1, 300, false},
      {"aligned start, length not whole blocks", 4096, 5000, 0, 5000, false},
      {"up to the very end", 0, size, 0, static_cast<std::int64_t>(size), false},
      {"past the end: the bytes there, then EOF", 3 * 4096, 4096, 0, 1000, true},
      {"starting past the end", static_cast<std::int64_t>(size) + 10, 10, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> storage(c.length + 4096 + c.buffer_shift, 0xEE);
    // Start from an aligned address, then shift it as the case asks.
    auto base = reinterpret_cast<std::uintptr_t>(storage.data());
    std::size_t align = (4096 - base % 4096) % 4096;
    std::span<std::uint8_t> buf(storage.data() + align + c.buffer_shift, c.length);
    auto r = (*f)->ReadAt(buf, c.offset);
    EXPECT_EQ(r.n, c.want_n);
    if (c.eof) {
      ASSERT_TRUE(r.err);
      EXPECT_TRUE(base::Is(*r.err, system::ErrEOF)) << r.err->Message();
    } else {
      EXPECT_FALSE(r.err) << r.err->Message();
    }
    for (std::int64_t i = 0; i < r.n; ++i)
      ASSERT_EQ(buf[static_cast<std::size_t>(i)], data[static_cast<std::size_t>(c.offset + i)]) << i;
  }
  ASSERT_TRUE((*f)->Close());
  auto again = (*f)->Close();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "close " + dir / "f" + ": file already closed");
  auto late = (*f)->ReadAt(std::span<std::uint8_t>(), 0);
  EXPECT_TRUE(late.err);
}

TEST(DirectFile, WritesWholeSectorsFromAnyBufferAndRefusesPartialOnes) {
  TempDir dir;
  WriteBytes(dir / "f", std::vector<std::uint8_t>(4 * 4096, 0));
  auto f = DirectFile::Open(dir / "f", true);
  ASSERT_TRUE(f) << f.error().Message();
  auto data = Pattern(2 * 4096 + 1);
  std::span<const std::uint8_t> misaligned(data.data() + 1, 2 * 4096);  // vector storage + 1
  auto w = (*f)->WriteAt(misaligned, 4096);
  ASSERT_FALSE(w.err) << w.err->Message();
  EXPECT_EQ(w.n, 2 * 4096);
  ASSERT_TRUE((*f)->Sync());

  auto partial = (*f)->WriteAt(std::span<const std::uint8_t>(data.data(), 100), 4096);
  ASSERT_TRUE(partial.err);
  EXPECT_EQ(partial.n, 0);
  EXPECT_TRUE(base::Is(*partial.err, std::errc::invalid_argument));
  ASSERT_TRUE((*f)->Close());

  std::vector<std::uint8_t> back(2 * 4096);
  auto r = DirectFile::Open(dir / "f", false);
  ASSERT_TRUE(r);
  ASSERT_FALSE((*r)->ReadAt(back, 4096).err);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), misaligned.begin()));
}

TEST(DirectFile, OpeningErrorsNameThePath) {
  auto f = DirectFile::Open("/nonexistent/sdz", false);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Message(), "open /nonexistent/sdz: no such file or directory");
  EXPECT_TRUE(base::Is(f.error(), std::errc::no_such_file_or_directory));
}

TEST(CreateScratch, MakesAPrivateUncachedFileThatCloseDeletes) {
  TempDir dir;
  auto s = CreateScratch(dir.path());
  ASSERT_TRUE(s) << s.error().Message();
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir.path())) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename().string().starts_with(".platterly-bench-"));
  struct stat st;
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto data = Pattern(1 << 20);
  auto w = (*s)->WriteAt(data, 0);
  ASSERT_FALSE(w.err) << w.err->Message();
  std::vector<std::uint8_t> back(4096);
  ASSERT_FALSE((*s)->ReadAt(back, 8192).err);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 8192));

  ASSERT_TRUE((*s)->Close());
  EXPECT_FALSE(fs::exists(files[0]));
}

TEST(CreateScratch, FailuresLeaveNothingAndDeletionFailuresAreReported) {
  TempDir dir;
  auto missing = CreateScratch(dir / "no-such-folder");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(), ::testing::StartsWith("open " + dir / "no-such-folder/.platterly-bench-"));
  EXPECT_TRUE(fs::is_empty(dir.path()));

  auto s = CreateScratch(dir.path());
  ASSERT_TRUE(s);
  for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
  auto closed = (*s)->Close();
  ASSERT_FALSE(closed);
  EXPECT_THAT(closed.error().Message(), ::testing::MatchesRegex("remove .*/\\.platterly-bench-[0-9]+: no such file or directory"));
}

// What sysfs says of a disk that may have left, on a tree like the kernel's:
// the device number's folder, its diskseq and its device's state.
TEST(DeviceGone, ReadsSysfs) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;  // under dev/block/8:16
    std::optional<std::uint64_t> seq;
    bool gone;
  };
  const std::vector<Case> cases = {
      {"a running SCSI disk", {{"diskseq", "9"}, {"device/state", "running"}}, 9, false},
      {"the number no longer listed", {}, 9, true},
      {"the number given to another disk", {{"diskseq", "12"}, {"device/state", "running"}}, 9, true},
      {"no disk sequence number to compare", {{"diskseq", "12"}, {"device/state", "running"}}, std::nullopt, false},
      {"set offline", {{"diskseq", "9"}, {"device/state", "offline"}}, 9, true},
      {"its transport gone", {{"device/state", "transport-offline"}}, 9, true},
      {"being deleted", {{"device/state", "cancel"}}, 9, true},
      {"blocked while its host resets", {{"device/state", "blocked"}}, 9, false},
      {"an NVMe controller that is live", {{"device/state", "live"}}, 9, false},
      {"an NVMe controller that is dead", {{"device/state", "dead"}}, 9, true},
      {"a disk without a state", {{"diskseq", "9"}}, 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir sys;
    const std::string dir = sys / "dev/block/8:16";
    fs::create_directories(sys / "dev/block");
    if (!c.files.empty()) fs::create_directories(dir);
    for (const auto& [name, text] : c.files) testing::WriteFile(dir + "/" + name, text + "\n");
    EXPECT_EQ(DeviceGone(sys.path(), makedev(8, 16), c.seq), c.gone);
  }
}

// A file is never gone, whatever happens to its name.
TEST(DirectFile, AFileIsNeverGone) {
  TempDir dir;
  WriteBytes(dir / "f", Pattern(8192));
  auto f = DirectFile::Open(dir / "f", false);
  ASSERT_TRUE(f) << f.error().Message();
  EXPECT_FALSE((*f)->Gone());
  fs::remove(dir / "f");
  EXPECT_FALSE((*f)->Gone());
}

}  // namespace
}  // namespace platterly::linux
