#include "macos/system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "macos/fake_tools_test.h"

namespace platterly::macos {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeTools;

// Owns a fresh directory for the length of a scope and deletes it with its content at the end.
// mkdtemp writes the unique name over the X characters of tmpl, so that string holds the real path
// afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "platterly-macos-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failure through ec; an exception leaving a destructor
    // would end the program.
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Captures its arguments by value, so the returned function stays usable after this call. It gives
// the same answer whatever path it is asked about.
StatFS Volume(std::uint64_t blocks, std::uint64_t size, std::string device) {
  return [=](const std::string&) -> base::Result<VolumeStats> { return VolumeStats{blocks, size, device}; };
}

// The device /dev/disk3s1s1 is looked up in diskutil as disk3s1s1, and the fixture's answer leads
// to two whole disks. Free is blocks times block size: 1000 * 4096 = 4096000.
TEST(Location, FindsThePhysicalStoresOfTheVolume) {
  FakeTools tools;
  tools.AnswerFile("diskutil info -plist disk3s1s1", "info-volume-apfs.plist");
  System sys(Disks(tools.Runner()), tools.Runner(), Volume(1000, 4096, "/dev/disk3s1s1"));
  auto loc = sys.Location(base::Context(), "/");
  ASSERT_TRUE(loc) << loc.error().Message();
  EXPECT_THAT(loc->Disks, ElementsAre("disk0", "disk1"));
  EXPECT_EQ(loc->Free, 4096000);
}

TEST(Location, NetworkSharesOverflowAndFailures) {
  FakeTools tools;
  {
    // A share's device is no /dev path, so there is no disk to report and no tool is run; 7 * 512
    // = 3584 free bytes are still given. This block goes before the diskutil one because tools is
    // shared and its call list must still be empty.
    System sys(Disks(tools.Runner()), tools.Runner(), Volume(7, 512, "//me@server/share"));
    auto loc = sys.Location(base::Context(), "/Volumes/share");
    ASSERT_TRUE(loc);
    EXPECT_THAT(loc->Disks, IsEmpty());
    EXPECT_EQ(loc->Free, 3584);
    EXPECT_THAT(tools.calls(), IsEmpty());
  }
  {
    // (2^63 - 1) * 4096 fits neither int64 nor uint64, so Free has to stop at INT64_MAX instead of
    // wrapping.
    System sys(Disks(tools.Runner()), tools.Runner(), Volume(UINT64_MAX / 2, 4096, "map auto_home"));
    auto loc = sys.Location(base::Context(), "/x");
    ASSERT_TRUE(loc);
    EXPECT_EQ(loc->Free, INT64_MAX);
  }
  {
    // A failed statistics call ends Location with that error's text as it is, with no path put in
    // front.
    StatFS missing = [](const std::string&) -> base::Result<VolumeStats> {
      return base::Fail(base::SystemError(ENOENT, ""));
    };
    System sys(Disks(tools.Runner()), tools.Runner(), missing);
    auto loc = sys.Location(base::Context(), "/gone");
    ASSERT_FALSE(loc);
    EXPECT_EQ(loc.error().Message(), "no such file or directory");
  }
  {
    // A diskutil failure, by contrast, gets a prefix naming the path the caller asked about, not
    // the device.
    tools.Fail("diskutil info -plist disk9s1", "diskutil: Could not find disk: disk9s1");
    System sys(Disks(tools.Runner()), tools.Runner(), Volume(1, 1, "/dev/disk9s1"));
    auto loc = sys.Location(base::Context(), "/Volumes/X");
    ASSERT_FALSE(loc);
    EXPECT_EQ(loc.error().Message(),
              "finding the disk of /Volumes/X: diskutil: Could not find disk: disk9s1");
  }
}

// Info has no error to return, so a failing tool shows as a shorter text: no product version gives
// "darwin", no build drops the parentheses, no processor name drops the part after the dot.
// Answers with and without a final newline must give the same text.
TEST(Info, ComposesTheToolsAnswers) {
  struct Case {
    std::string what;
    std::map<std::string, std::string> answers;
    system::SystemInfo want;
  } cases[] = {
      {"everything known",
       {{"sw_vers -productVersion", "14.5\n"},
        {"sw_vers -buildVersion", "23F79\n"},
        {"uname -r", "23.5.0\n"},
        {"sysctl -n hw.model", "MacBookPro18,3\n"},
        {"sysctl -n machdep.cpu.brand_string", "Apple M1 Pro\n"}},
       {"macOS 14.5 (23F79)", "23.5.0", "MacBookPro18,3 · Apple M1 Pro", ""}},
      {"no product version, no processor name",
       {{"uname -r", "23.5.0"}, {"sysctl -n hw.model", "Macmini9,1"}},
       {"darwin", "23.5.0", "Macmini9,1", ""}},
      {"a version without build", {{"sw_vers -productVersion", "13.0"}}, {"macOS 13.0", "", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTools tools;  // programs without an answer fail
    for (const auto& [line, out] : c.answers) tools.Answer(line, out);
    System sys(Disks(tools.Runner()), tools.Runner());
    auto info = sys.Info();
    EXPECT_EQ(info.OS, c.want.OS);
    EXPECT_EQ(info.Kernel, c.want.Kernel);
    EXPECT_EQ(info.Hardware, c.want.Hardware);
    // Info takes no context, so its tool runs must be recorded as not cancellable.
    for (const auto& call : tools.calls()) EXPECT_FALSE(call.cancellable) << call.Line();
  }
}

TEST(OpenRaw, OpensTheRawDeviceOfTheDiskAndPassesErrorsOn) {
  TempDir dev;
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // OpenRaw opens it.
  std::ofstream(dev.path() + "/rdisk4") << "raw bytes of disk4";
  FakeTools tools;
  System sys(Disks(tools.Runner()), tools.Runner(), StatFSReal, NoCacheReal, dev.path());
  disk::Disk d;
  d.ID = "disk4";
  auto raw = sys.OpenRaw(d);
  ASSERT_TRUE(raw) << raw.error().Message();
  std::vector<std::uint8_t> buf(32);
  // The file has 18 bytes, so from offset 4 there are 14 left for a buffer of 32. A short read
  // reports both the count and ErrEOF.
  auto r = (*raw)->ReadAt(buf, 4);
  EXPECT_EQ(r.n, 14);
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(base::Is(*r.err, system::ErrEOF));
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 14), "bytes of disk4");

  // An ejected disk loses its node; one that comes back gets a new one,
  // maybe under the same name: either way the open device is gone.
  const std::string node = dev.path() + "/rdisk4";
  EXPECT_FALSE((*raw)->Gone());
  // Renaming instead of deleting keeps the old inode in use, so the file created next under the
  // same name cannot be given the same inode number.
  std::filesystem::rename(node, dev.path() + "/kept");  // the old node stays alive
  EXPECT_TRUE((*raw)->Gone());
  std::ofstream(node) << "another disk4";
  EXPECT_TRUE((*raw)->Gone());

  // No rdisk5 exists in the directory. The error must carry the raw path in its text and still
  // match the standard error code.
  d.ID = "disk5";
  auto missing = sys.OpenRawWrite(d);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + dev.path() + "/rdisk5: no such file or directory");
  EXPECT_TRUE(base::Is(missing.error(), std::errc::no_such_file_or_directory));
}

TEST(CreateScratch, ACacheSwitchFailureLeavesNoFileAndCloseDeletes) {
  TempDir dir;
  FakeTools tools;
  // The replaced cache switch returns an errno value, with 0 for success. EINVAL makes
  // CreateScratch fail after its start, and the directory must be empty again.
  System refusing(Disks(tools.Runner()), tools.Runner(), StatFSReal, [](int) { return EINVAL; });
  auto s = refusing.CreateScratch(dir.path());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "invalid argument");
  EXPECT_TRUE(fs::is_empty(dir.path()));

  System sys(Disks(tools.Runner()), tools.Runner(), StatFSReal, [](int) { return 0; });
  auto ok = sys.CreateScratch(dir.path());
  ASSERT_TRUE(ok) << ok.error().Message();
  // The scratch file has a visible name while it is open; Close is what removes it.
  EXPECT_FALSE(fs::is_empty(dir.path()));
  std::vector<std::uint8_t> data(100, 7);
  EXPECT_FALSE((*ok)->WriteAt(data, 0).err);
  ASSERT_TRUE((*ok)->Close());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Format, GoesThroughDiskutil) {
  FakeTools tools;
  tools.Answer("diskutil eraseDisk ExFAT Untitled MBR disk4", "");
  tools.Answer("diskutil unmountDisk disk4", "");
  System sys(Disks(tools.Runner()), tools.Runner());
  // Size 0 asks for the whole disk, hence eraseDisk. Format and Volumes().Unmount share one
  // runner, so the recorded lines also prove the order.
  ASSERT_TRUE(sys.Format("disk4", {disk::kExFAT, "Untitled", 0}));
  ASSERT_TRUE(sys.Volumes().Unmount("disk4"));
  EXPECT_THAT(tools.Lines(), ElementsAre("diskutil eraseDisk ExFAT Untitled MBR disk4",
                                         "diskutil unmountDisk disk4"));
  for (const auto& call : tools.calls()) EXPECT_FALSE(call.cancellable) << call.Line();
}

}  // namespace
}  // namespace platterly::macos
