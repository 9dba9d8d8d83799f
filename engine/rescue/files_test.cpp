/*
 * Runs the map save and read, the guarded open and the image transfers on real files, with a fresh
 * temporary folder for each test and each failure case. Saved maps are checked twice: as raw bytes
 * against Map::Text, and parsed back through ReadMapFile. Most refusals are compared by their
 * whole message, so a changed wording fails here too. One failure case alters the file size limit
 * of the whole process, which has to be put back before the next case writes its files.
 */
#include "rescue/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/faultdisk/faultdisk.h"

namespace platterly::rescue {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "platterly-rescue-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so path_ may be taken only
    // afterwards. A constructor cannot use a fatal gtest assertion, hence the abort.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() { fs::remove_all(path_); }
  // An empty name gives the folder with a trailing slash, which the failure cases and the folder
  // open below rely on.
  std::string operator/(const std::string& name) const { return (fs::path(path_) / name).string(); }

 private:
  std::string path_;
};

// A file that cannot be opened reads as an empty string, so a missing map shows up as a mismatch
// and not as an error.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file when
// this returns. Existing content is replaced.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A map with every status the engine keeps, and enough areas to need more
// than one 4096-byte write.
Map MixedMap() {
  Map m = NewMap(64 << 20);
  // Areas start every 65536 bytes and are 4096 long, so 61440 untouched bytes separate neighbours.
  // The last starts at 399 * 65536 = 26148864, well inside the 64 MiB map.
  for (std::int64_t i = 0; i < 400; ++i) m.Set(i * 65536, 4096, "+*-+"[i % 4]);
  m.Pos = 0x12345000;
  m.Phase = kScrape;
  return m;
}

// An image whose flush fails.
class UnflushableImage : public system::RawWritable {
 public:
  base::Result<void> Close() override { return base::Ok(); }
  system::IOResult ReadAt(std::span<std::uint8_t>, std::int64_t) override { return {}; }
  system::IOResult WriteAt(std::span<const std::uint8_t> b, std::int64_t) override {
    return {static_cast<std::int64_t>(b.size()), std::nullopt};
  }
  // The path is fixed because the first failure case expects it in its message.
  base::Result<void> Sync() override {
    return base::Fail(base::PathError("sync", "/x/a.img", EIO));
  }
};

TEST(SaveMapFileTest, ReplacesTheMapWithTheCompleteText) {
  TempDir dir;
  const std::string path = dir / "a.img.map";
  WriteFile(path, "old map\n");
  // The save creates its temporary file with O_EXCL, so this leftover would stop it if it were not
  // removed first.
  WriteFile(path + ".tmp", "leftover of a crashed save\n");
  platterly::testing::FaultDiskOptions o;
  o.size = 4096;
  platterly::testing::FaultDisk image(o);
  Map m = MixedMap();
  ASSERT_TRUE(SaveMapFile(path, m, "v0.6.1", &image));
  EXPECT_EQ(ReadFile(path), m.Text("v0.6.1"));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  EXPECT_EQ(image.Syncs(), 1);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = ReadMapFile(path, m.Size);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Areas, m.Areas);
  EXPECT_EQ(back->Pos, m.Pos);

  if (::geteuid() == 0) {
    // Giving a file to another owner needs root. Without an image the save skips the flush that
    // comes first.
    ASSERT_TRUE(SaveMapFile(path, m, "v0.6.1", nullptr, 12345, 23456));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
  }
}

TEST(SaveMapFileTest, AFailedSaveLeavesTheOldMap) {
  struct Case {
    const char* what;
    // May be empty; the loop checks before calling it.
    std::function<void(const std::string& path)> arrange;
    bool unflushable_image;
    std::string want;  // the message, after the map path's folder
  };
  const std::vector<Case> cases = {
      {"the image cannot be flushed", nullptr, true,
       "saving the image: sync /x/a.img: input/output error"},
      {"the leftover temporary file cannot be removed",
       [](const std::string& path) { fs::create_directory(path + ".tmp"); }, false,
       "saving the map: remove DIR/a.img.map.tmp: is a directory"},
      {"the map text does not fit (file size limit)",
       [](const std::string&) {
         ::signal(SIGXFSZ, SIG_IGN);
         // The soft limit makes the write past 4096 bytes fail. With SIGXFSZ ignored, write
         // returns EFBIG; by default the signal would end the test process.
         struct rlimit lim = {4096, RLIM_INFINITY};
         ::setrlimit(RLIMIT_FSIZE, &lim);
       },
       false, "saving the map: write DIR/a.img.map.tmp: file too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "a.img.map";
    const std::string old = NewMap(64 << 20).Text("v0.6.0");
    WriteFile(path, old);
    // Restored straight after the save, ahead of the assertions, since a failing ASSERT leaves the
    // function and would keep the small limit for later tests.
    struct rlimit saved;
    ::getrlimit(RLIMIT_FSIZE, &saved);
    if (c.arrange) c.arrange(path);
    UnflushableImage bad_image;
    auto r = SaveMapFile(path, MixedMap(), "v0.6.1", c.unflushable_image ? &bad_image : nullptr);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ASSERT_FALSE(r);
    std::string want = c.want;
    // Both "DIR/" and its replacement end in a slash, so "DIR/a.img.map.tmp" becomes the full path
    // of the temporary file.
    if (auto at = want.find("DIR/"); at != std::string::npos) want.replace(at, 4, dir / "");
    EXPECT_EQ(r.error().Message(), want);
    EXPECT_EQ(ReadFile(path), old);
    // In the second case the .tmp is the directory made by arrange, which unlinkat without
    // AT_REMOVEDIR refuses, so it stays.
    if (!fs::is_directory(path + ".tmp")) {
      EXPECT_FALSE(fs::exists(path + ".tmp"));
    }
  }
}

TEST(OpenOwnFileTest, RefusesLinksAndSpecialFiles) {
  TempDir dir;
  const std::string plain = dir / "plain", link = dir / "link", hard = dir / "hard";
  WriteFile(plain, "x");
  fs::create_symlink(plain, link);
  // This has to come before the hard link below: that raises the link count of the shared inode to
  // 2, and plain would then be refused as well.
  auto fd = openOwnFile(plain, O_RDONLY, 0);
  ASSERT_TRUE(fd) << fd.error().Message();
  ::close(*fd);

  // O_NOFOLLOW makes the open itself fail with ELOOP, so the text is the system's and not the
  // "plain file" one.
  auto l = openOwnFile(link, O_RDONLY, 0);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().Message(), "open " + link + ": too many levels of symbolic links");

  fs::create_hard_link(plain, hard);
  auto h = openOwnFile(hard, O_RDONLY, 0);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().Message(), hard + " is not a plain file (it is a link or special file)");

  // A folder can be opened read-only; it is the later fstat check that turns it away.
  auto d = openOwnFile(dir / "", O_RDONLY, 0);
  ASSERT_FALSE(d);
  EXPECT_THAT(d.error().Message(), HasSubstr("is not a plain file"));
}

TEST(ReadMapFileTest, ErrorsNameTheFileAndLine) {
  TempDir dir;
  const std::string path = dir / "a.img.map";
  WriteFile(path, "# Mapfile\n0 ?\n0 0x200 +\n0x200 0x200 x\n");
  auto m = ReadMapFile(path, 0x400);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().Message(), "reading " + path + ": mapfile line 4: invalid area");

  auto missing = ReadMapFile(dir / "none.map", 0x400);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "reading " + (dir / "none.map") + ": open " +
                                           (dir / "none.map") + ": no such file or directory");
  // The error code is still found beneath the added "reading" prefix.
  EXPECT_TRUE(missing.error().Is(std::errc::no_such_file_or_directory));

  fs::create_symlink(path, dir / "link.map");
  EXPECT_FALSE(ReadMapFile(dir / "link.map", 0x400));
}

TEST(ImageFileTest, PositionedTransfers) {
  TempDir dir;
  const std::string path = dir / "a.img";
  WriteFile(path, std::string(8192, '\0'));
  auto img = ImageFile::Open(path);
  ASSERT_TRUE(img) << img.error().Message();
  std::vector<std::uint8_t> w(700, 0xAB);
  auto wr = (*img)->WriteAt(w, 1000);  // any size and offset
  EXPECT_EQ(wr.n, 700);
  EXPECT_FALSE(wr.err);
  std::vector<std::uint8_t> r(1000);
  // Only 8192 - 7692 = 500 bytes remain. ReadAt keeps them, asks for more, gets 0 and returns the
  // count together with ErrEOF.
  auto rd = (*img)->ReadAt(r, 7692);  // runs past the end
  EXPECT_EQ(rd.n, 500);
  ASSERT_TRUE(rd.err);
  EXPECT_TRUE(rd.err->Is(system::ErrEOF));
  ASSERT_TRUE((*img)->Sync());
  ASSERT_TRUE((*img)->Close());
  // The first Close set the descriptor to -1, so the second reports an error without touching a
  // number that may since have been reused.
  EXPECT_FALSE((*img)->Close());
  const std::string content = ReadFile(path);
  EXPECT_EQ(content.substr(1000, 700), std::string(700, '\xAB'));
  EXPECT_EQ(content.size(), 8192u);
}

}  // namespace
}  // namespace platterly::rescue
