#include "helper/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

#include "helper/test_support.h"

namespace platterly::helper {
namespace {

using testing::StubInstall;
using testing::WriteFile;

TEST(Engine, Sha256OfAKnownText) {
  StubInstall stub;
  WriteFile(stub.path("abc"), "abc", 0644);
  EXPECT_EQ(testing::DigestOf(stub.path("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  WriteFile(stub.path("empty"), "", 0644);
  EXPECT_EQ(testing::DigestOf(stub.path("empty")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Engine, TheInstalledEnginePassesWithItsRecordedDigest) {
  StubInstall stub;
  auto engine = OpenCheckedEngine(stub.dir(), ::geteuid());
  ASSERT_TRUE(engine.has_value()) << engine.error().Message();
  EXPECT_EQ(engine->path(), stub.engine());
  EXPECT_TRUE(engine->script());
  // The descriptor is closed when the engine is started.
  EXPECT_EQ(::fcntl(engine->fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  // The record in upper case or as a bare digest passes too.
  std::string digest = testing::DigestOf(stub.engine());
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& record : {upper + "  platterly\n", digest, "\n  " + digest + "\n"}) {
    WriteFile(stub.path("platterly.sha256"), record, 0644);
    EXPECT_TRUE(OpenCheckedEngine(stub.dir(), ::geteuid()).has_value()) << record;
  }
}

TEST(Engine, EveryTamperingIsRefused) {
  struct Case {
    const char* what;
    std::function<void(const StubInstall&)> tamper;
    const char* reason;  // a piece of the error, for the log
  };
  const Case cases[] = {
      {"engine missing", [](const StubInstall& s) { std::filesystem::remove(s.engine()); },
       "no such file or directory"},
      {"engine changed after install",
       [](const StubInstall& s) {
         std::ofstream(s.engine(), std::ios::app) << "# changed\n";
       },
       "does not match its recorded SHA-256"},
      {"engine writable by its group",
       [](const StubInstall& s) { ::chmod(s.engine().c_str(), 0775); },
       "writable by group or others"},
      {"engine writable by others",
       [](const StubInstall& s) { ::chmod(s.engine().c_str(), 0757); },
       "writable by group or others"},
      {"engine not executable",
       [](const StubInstall& s) { ::chmod(s.engine().c_str(), 0644); }, "is not executable"},
      {"engine is a folder",
       [](const StubInstall& s) {
         std::filesystem::remove(s.engine());
         std::filesystem::create_directory(s.engine());
       },
       "is not a regular file"},
      {"record missing",
       [](const StubInstall& s) { std::filesystem::remove(s.path("platterly.sha256")); },
       "platterly.sha256: no such file or directory"},
      {"record writable by others",
       [](const StubInstall& s) { ::chmod(s.path("platterly.sha256").c_str(), 0646); },
       "writable by group or others"},
      {"record not a digest",
       [](const StubInstall& s) {
         WriteFile(s.path("platterly.sha256"), "sha256:abc\n", 0644);
       },
       "holds no SHA-256 digest"},
      {"record of another file",
       [](const StubInstall& s) {
         WriteFile(s.path("platterly.sha256"), std::string(64, '0') + "\n", 0644);
       },
       "does not match its recorded SHA-256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StubInstall stub;
    c.tamper(stub);
    auto engine = OpenCheckedEngine(stub.dir(), ::geteuid());
    ASSERT_FALSE(engine.has_value());
    EXPECT_NE(engine.error().Message().find(c.reason), std::string::npos)
        << engine.error().Message();
  }
}

TEST(Engine, FilesOfAnotherOwnerAreRefused) {
  StubInstall stub;
  // The owner the helper demands (root in production) differs from the
  // files' owner.
  auto engine = OpenCheckedEngine(stub.dir(), ::geteuid() + 1);
  ASSERT_FALSE(engine.has_value());
  EXPECT_NE(engine.error().Message().find("is owned by uid"), std::string::npos);
}

// Whoever may change the engine's folder, or a folder above it, may swap
// the engine and its record (or the helper, which systemd starts as root)
// for their own. Such an engine is refused; a folder above it that belongs
// to root and has the sticky bit (like /tmp) is not such a folder.
TEST(Engine, AFolderOthersMayChangeIsRefused) {
  struct Case {
    const char* what;
    mode_t folder_mode;  // the engine's folder
    mode_t above_mode;   // the folder it lies in
    uid_t above_owner;   // owner of the folder above: the test's user, or nobody
    const char* reason;  // a piece of the error, or empty when accepted
  };
  const uid_t me = ::geteuid();
  const Case cases[] = {
      {"as installed", 0755, 0755, me, ""},
      {"the folder writable by its group", 0775, 0755, me, "writable by group or others"},
      {"the folder writable by others", 0757, 0755, me, "writable by group or others"},
      {"the folder anyone's with the sticky bit", 01777, 0755, me, "writable by group or others"},
      {"a folder above writable by others", 0755, 0777, me, "writable by group or others"},
      {"a folder above writable by its group", 0755, 0775, me, "writable by group or others"},
      {"a folder above anyone's with the sticky bit", 0755, 01777, me, ""},
      {"a folder above of another user", 0755, 0755, 65534, "is owned by uid 65534"},
      {"a sticky folder above of another user", 0755, 01777, 65534, "is owned by uid 65534"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.above_owner != me && me != 0) continue;  // only root gives folders away
    StubInstall above;
    const std::string folder = above.path("lib");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    for (const char* name : {"platterly", "platterly.sha256"}) {
      std::filesystem::copy(above.path(name), folder + "/" + name);
    }
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    ASSERT_EQ(::chmod(above.dir().c_str(), c.above_mode), 0);
    ASSERT_EQ(::chown(above.dir().c_str(), c.above_owner, static_cast<gid_t>(-1)), 0);
    auto engine = OpenCheckedEngine(folder, me);
    ::chmod(above.dir().c_str(), 0755);
    if (std::string_view(c.reason).empty()) {
      EXPECT_TRUE(engine.has_value()) << engine.error().Message();
      continue;
    }
    ASSERT_FALSE(engine.has_value());
    EXPECT_NE(engine.error().Message().find(c.reason), std::string::npos)
        << engine.error().Message();
  }
}

// The folder is named as the helper found it, links resolved: a link on the
// way is not followed to a folder that was never checked.
TEST(Engine, ALinkOnTheWayIsRefused) {
  StubInstall above;
  std::filesystem::create_directory_symlink(above.dir(), above.path("link"));
  auto engine = OpenCheckedEngine(above.path("link"), ::geteuid());
  ASSERT_FALSE(engine.has_value());
  EXPECT_NE(engine.error().Message().find("is a symbolic link"), std::string::npos)
      << engine.error().Message();
}

TEST(Engine, TheRunningProgramsFolderHasNoLinks) {
  auto folder = HelperFolder();
  ASSERT_TRUE(folder.has_value());
  char* real = ::realpath(folder->c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(*folder, real);
  std::free(real);
  EXPECT_TRUE(std::filesystem::exists(*folder + "/helper_test"));
}

}  // namespace
}  // namespace platterly::helper
