#include "helper/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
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

// Each refusal names the path and what is wrong with it in words an
// administrator can act on; the caller hears it (session.h). Groups and
// users by name: the files are given to group staff (50) and user nobody
// where the case needs root.
TEST(Engine, EveryTamperingIsRefusedWithItsReason) {
  constexpr gid_t kStaff = 50;
  struct Case {
    const char* what;
    std::function<void(const StubInstall&)> tamper;
    std::function<std::string(const StubInstall&)> reason;
    bool needs_root = false;
  };
  auto record = [](const StubInstall& s) { return s.path("platterly.sha256"); };
  const Case cases[] = {
      {"engine missing", [](const StubInstall& s) { std::filesystem::remove(s.engine()); },
       [](const StubInstall& s) { return "open " + s.engine() + ": no such file or directory"; }},
      {"engine changed after install",
       [](const StubInstall& s) { std::ofstream(s.engine(), std::ios::app) << "# changed\n"; },
       [&](const StubInstall& s) {
         return s.engine() + " does not match the SHA-256 recorded in " + record(s);
       }},
      {"engine writable by its group",
       [](const StubInstall& s) {
         ASSERT_EQ(::chown(s.engine().c_str(), static_cast<uid_t>(-1), kStaff), 0);
         ::chmod(s.engine().c_str(), 0775);
       },
       [](const StubInstall& s) { return s.engine() + " is writable by group staff"; }, true},
      {"engine writable by others", [](const StubInstall& s) { ::chmod(s.engine().c_str(), 0757); },
       [](const StubInstall& s) { return s.engine() + " is writable by others"; }},
      {"engine writable by both",
       [](const StubInstall& s) {
         ASSERT_EQ(::chown(s.engine().c_str(), static_cast<uid_t>(-1), kStaff), 0);
         ::chmod(s.engine().c_str(), 0777);
       },
       [](const StubInstall& s) { return s.engine() + " is writable by group staff and by others"; },
       true},
      {"engine not executable", [](const StubInstall& s) { ::chmod(s.engine().c_str(), 0644); },
       [](const StubInstall& s) { return s.engine() + " is not executable"; }},
      {"engine is a folder",
       [](const StubInstall& s) {
         std::filesystem::remove(s.engine());
         std::filesystem::create_directory(s.engine());
       },
       [](const StubInstall& s) { return s.engine() + " is not a regular file"; }},
      {"record missing", [&](const StubInstall& s) { std::filesystem::remove(record(s)); },
       [&](const StubInstall& s) { return "open " + record(s) + ": no such file or directory"; }},
      {"record writable by others", [&](const StubInstall& s) { ::chmod(record(s).c_str(), 0646); },
       [&](const StubInstall& s) { return record(s) + " is writable by others"; }},
      {"record not a digest",
       [&](const StubInstall& s) { WriteFile(record(s), "sha256:abc\n", 0644); },
       [&](const StubInstall& s) { return record(s) + " holds no SHA-256 digest"; }},
      {"record of another file",
       [&](const StubInstall& s) { WriteFile(record(s), std::string(64, '0') + "\n", 0644); },
       [&](const StubInstall& s) {
         return s.engine() + " does not match the SHA-256 recorded in " + record(s);
       }},
      {"engine of another user",
       [](const StubInstall& s) { ASSERT_EQ(::chown(s.engine().c_str(), 65534, kStaff), 0); },
       [](const StubInstall& s) { return s.engine() + " belongs to nobody, not to root"; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;  // only root gives files away
    StubInstall stub;
    c.tamper(stub);
    auto engine = OpenCheckedEngine(stub.dir(), ::geteuid());
    ASSERT_FALSE(engine.has_value());
    EXPECT_EQ(engine.error().Message(), c.reason(stub));
  }
}

TEST(Engine, FilesOfAnotherOwnerAreRefused) {
  StubInstall stub;
  // The owner the helper demands (root in production) differs from the
  // files' owner.
  auto engine = OpenCheckedEngine(stub.dir(), 65533);
  ASSERT_FALSE(engine.has_value());
  EXPECT_NE(engine.error().Message().find(" belongs to "), std::string::npos)
      << engine.error().Message();
}

// Whoever may change the engine's folder, or a folder above it, may swap
// the engine and its record (or the helper, which systemd starts as root)
// for their own. Such an engine is refused; a folder above it that belongs
// to root and has the sticky bit (like /tmp) is not such a folder. Debian
// systems upgraded from older releases have /usr/local as 2775 root:staff:
// "the folder above, group staff" is that case.
TEST(Engine, AFolderOthersMayChangeIsRefused) {
  constexpr gid_t kStaff = 50;
  struct Case {
    const char* what;
    mode_t folder_mode;  // the engine's folder
    mode_t above_mode;   // the folder it lies in
    uid_t above_owner;   // owner of the folder above: the test's user, or nobody
    std::string reason;  // after the folder's path, or empty when accepted
    bool folder_is_reason = false;  // the engine's own folder, not the one above, is named
  };
  const uid_t me = ::geteuid();
  const Case cases[] = {
      {"as installed", 0755, 0755, me, ""},
      {"the folder writable by its group", 0775, 0755, me, " is writable by group staff", true},
      {"the folder writable by others", 0757, 0755, me, " is writable by others", true},
      {"the folder anyone's with the sticky bit", 01777, 0755, me,
       " is writable by group staff and by others", true},
      {"a folder above writable by others", 0755, 0777, me,
       " is writable by group staff and by others"},
      {"a folder above writable by its group, group staff, setgid", 0755, 02775, me,
       " is writable by group staff"},
      {"a folder above anyone's with the sticky bit", 0755, 01777, me, ""},
      {"a folder above of another user", 0755, 0755, 65534, " belongs to nobody, not to root"},
      {"a sticky folder above of another user", 0755, 01777, 65534,
       " belongs to nobody, not to root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (me != 0) continue;  // only root gives folders away
    StubInstall above;
    const std::string folder = above.path("lib");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    for (const char* name : {"platterly", "platterly.sha256"}) {
      std::filesystem::copy(above.path(name), folder + "/" + name);
    }
    ASSERT_EQ(::chown(folder.c_str(), me, kStaff), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    ASSERT_EQ(::chown(above.dir().c_str(), c.above_owner, kStaff), 0);
    ASSERT_EQ(::chmod(above.dir().c_str(), c.above_mode), 0);
    auto engine = OpenCheckedEngine(folder, me);
    ::chmod(above.dir().c_str(), 0755);
    if (c.reason.empty()) {
      EXPECT_TRUE(engine.has_value()) << engine.error().Message();
      continue;
    }
    ASSERT_FALSE(engine.has_value());
    EXPECT_EQ(engine.error().Message(), (c.folder_is_reason ? folder : above.dir()) + c.reason);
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
