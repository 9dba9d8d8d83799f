/*
 * Builds folders, files and links with chosen modes and owners in a scratch directory, then runs
 * CheckTrusted over them and AcceptedPaths over a mixed list. SetUp makes the directory, the
 * Folder, File and Link helpers fill it and hand back full path strings, and TearDown deletes it.
 * The cases compare whole error texts, so they also prove which path was blamed and therefore
 * which check stopped the search.
 */
#include "smartctl/trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace platterly::smartctl {
namespace {

namespace fs = std::filesystem;

// Ownership can only be given away by root: the fixture needs it.
class TrustTest : public ::testing::Test {
 protected:
  // Without root the test is skipped, but with CI set to "true" it fails, so a CI run cannot pass
  // without having checked anything. Both macros return from SetUp before root_ is set.
  void SetUp() override {
    if (::geteuid() != 0) {
      const char* ci = std::getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << "needs root";
      GTEST_SKIP() << "needs root";
    }
    // Not under /tmp directly: /tmp itself is writable by others.
    root_ = fs::temp_directory_path() / ("platterly-trust-" + std::to_string(::getpid()));
    fs::create_directories(root_);
    ::chmod(root_.c_str(), 0755);
  }
  void TearDown() override {
    // TearDown runs even after SetUp failed or skipped; root_ is then still empty and there is
    // nothing to delete.
    if (!root_.empty()) fs::remove_all(root_);
  }
  std::string Folder(const std::string& rel, int mode, uid_t uid = 0) {
    fs::path p = root_ / rel;
    fs::create_directories(p);
    ::chmod(p.c_str(), mode);
    // The mode is set by a separate chmod because the umask would strip bits such as group write
    // from a newly created folder.
    EXPECT_EQ(::chown(p.c_str(), uid, 0), 0);
    return p.string();
  }
  std::string File(const std::string& rel, int mode, uid_t uid = 0) {
    fs::path p = root_ / rel;
    std::ofstream(p) << "x";
    ::chmod(p.c_str(), mode);
    EXPECT_EQ(::chown(p.c_str(), uid, 0), 0);
    return p.string();
  }
  std::string Link(const std::string& rel, const std::string& target) {
    fs::path p = root_ / rel;
    fs::create_symlink(target, p);
    return p.string();
  }
  fs::path root_;
};

TEST_F(TrustTest, OwnerAndWriteBitsOfFileAndFolders) {
  std::string good_dir = Folder("good", 0755);
  std::string open_dir = Folder("open", 0777);
  // The sticky bit limits who may delete or rename entries, yet the check looks only at the write
  // bits, so 01777 is refused just like 0777.
  std::string sticky_dir = Folder("sticky", 01777);
  std::string user_dir = Folder("user", 0755, 1000);
  std::string good = File("good/smartctl", 0755);
  std::string group_w = File("good/group-writable", 0775);
  std::string other_w = File("good/other-writable", 0757);
  std::string user_file = File("good/user-owned", 0755, 1000);
  std::string in_open = File("open/smartctl", 0755);
  std::string in_sticky = File("sticky/smartctl", 0755);
  std::string in_user = File("user/smartctl", 0755);
  // The two crossing links stop at different checks: link_out passes for its own folder and fails
  // on the folder of its resolved target, while link_in fails on its own folder before realpath is
  // called.
  std::string link_out = Link("good/link-out", in_open);
  std::string link_in = Link("open/link-in", good);
  std::string link_good = Link("good/link-good", good);

  struct Case {
    const char* what;
    std::string path;
    std::string error;  // "" when trusted
  };
  const Case cases[] = {
      {"root-owned file in a root-owned folder", good, ""},
      {"link to a trusted file from a trusted folder", link_good, ""},
      {"group-writable file", group_w, group_w + " is writable by group or others"},
      {"other-writable file", other_w, other_w + " is writable by group or others"},
      {"file of another user", user_file, user_file + " is not owned by root"},
      {"folder writable by others", in_open, open_dir + " is writable by group or others"},
      {"sticky folder writable by others", in_sticky, sticky_dir + " is writable by group or others"},
      {"folder of another user", in_user, user_dir + " is not owned by root"},
      {"trusted link to a file in an open folder", link_out, open_dir + " is writable by group or others"},
      {"link in an open folder to a trusted file", link_in, open_dir + " is writable by group or others"},
      {"missing file", good_dir + "/missing",
       "realpath " + good_dir + "/missing: no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = CheckTrusted(c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().Message();
    } else {
      // Reading error() needs a failed result, so a wrongly trusted path ends the whole test here.
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
  // As root, only trusted candidates get through, in order.
  EXPECT_EQ(AcceptedPaths({in_open, good, user_file, link_good}),
            (std::vector<std::string>{good, link_good}));
}

}  // namespace
}  // namespace platterly::smartctl
