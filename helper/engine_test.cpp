#include "helper/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
