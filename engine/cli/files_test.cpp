/*
 * Checks reading saved files back and writing files for the sudo user against a real file system.
 * Fixture tests get a scratch folder of their own from TempDir, made before the test and removed
 * after it, and work on paths inside it. The reading tests feed readErasure and readCapture two
 * sample documents loaded at start-up, whole, padded or damaged. The writing tests call
 * writeUserFile and then look at content, mode, owner and leftover names, using lstat so that a
 * link is judged itself. Tests of ownership need root; the parsing of sudo ids runs on a made-up
 * environment and needs no rights.
 */
#include "cli/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace platterly::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A file that cannot be opened reads as empty text instead of an error, which is why SizeLimit
// first asserts that both samples hold something.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary, closed at the end of the statement, so the bytes can be read back at
// once. An existing file is truncated, and a link at path is followed, unlike in writeUserFile.
void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The text padded with trailing blanks (still the same JSON) to size bytes.
std::string PadTo(std::string text, std::size_t size) {
  // resize would cut a text longer than size, so the samples must stay smaller than kMaxSavedFile
  // for the padded copies to remain whole documents.
  text.resize(size, ' ');
  return text;
}

// PLATTERLY_TESTDATA has to be a string literal, since it is joined to the file name by literal
// concatenation.
const std::string kCertificate =
    ReadFile(PLATTERLY_TESTDATA "/certificate/usb-stick-sample.json");
const std::string kReport = ReadFile(PLATTERLY_TESTDATA "/cloud/sata-native.golden.json");

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = (fs::temp_directory_path() / "platterly-files-XXXXXX").string();
    // mkdtemp replaces the six X in place, so from here on dir_ holds the name of the folder
    // really created, without a trailing slash.
    ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
  }
  // GoogleTest calls TearDown even when SetUp skipped or failed. AsRoot without root leaves dir_
  // empty, and remove_all of an empty path removes nothing.
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(std::string_view name) const { return dir_ + "/" + std::string(name); }
  // The names in the folder, to see that nothing was left behind.
  std::vector<std::string> Names() const {
    // The order of a directory iterator is unspecified, so the names are sorted to make them
    // comparable with a fixed list. Dot files are listed too, which matters because the temporary
    // files of writeUserFile start with a dot.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

using SavedFiles = TempDir;

// Tests both sides of the limit for both readers: 4194304 bytes are read, 4194305 are refused. The
// readers ask for one byte more than the limit, so a file that is too large shows itself by that
// extra byte and is not silently cut to a valid document.
TEST_F(SavedFiles, SizeLimit) {
  const drivedb::DB db = drivedb::New("");
  ASSERT_FALSE(kCertificate.empty());
  ASSERT_FALSE(kReport.empty());
  WriteFile(Path("cert-at-limit.json"), PadTo(kCertificate, kMaxSavedFile));
  WriteFile(Path("cert-over.json"), PadTo(kCertificate, kMaxSavedFile + 1));
  WriteFile(Path("report-at-limit.json"), PadTo(kReport, kMaxSavedFile));
  WriteFile(Path("report-over.json"), PadTo(kReport, kMaxSavedFile + 1));

  auto cert = readErasure(Path("cert-at-limit.json"));
  ASSERT_TRUE(cert.has_value());
  EXPECT_EQ(cert->body.size(), static_cast<std::size_t>(kMaxSavedFile));
  EXPECT_EQ(cert->erasure.Disk.Model, "SanDisk Ultra");
  // Here the oversized certificate differs from the accepted one by a single blank, so only its
  // size can be the cause.
  EXPECT_FALSE(readErasure(Path("cert-over.json")).has_value());

  auto report = readCapture(Path("report-at-limit.json"), db);
  ASSERT_TRUE(report.has_value()) << report.error().Message();
  EXPECT_EQ(report->body.size(), static_cast<std::size_t>(kMaxSavedFile));
  EXPECT_EQ(report->capture.Disk.Model, "PLTR TEST SATA");

  auto over = readCapture(Path("report-over.json"), db);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Message(),
            Path("report-over.json") + ": not a platterly report file (larger than 4 MB)");
  // The refusal for size still wraps ErrNotReport, so a caller can tell refused content from a
  // file that could not be opened or read.
  EXPECT_TRUE(base::Is(over.error(), cloud::ErrNotReport));
}

// What pdf -from and upload -from do with a file: readErasure first (quietly
// nothing for anything but a valid certificate), then readCapture, which
// says why the file is no report.
TEST_F(SavedFiles, CertificateOrReport) {
  const drivedb::DB db = drivedb::New("");
  WriteFile(Path("cert.json"), kCertificate);
  WriteFile(Path("report.json"), kReport);
  WriteFile(Path("garbage.json"), "hello");
  std::string blank_model = kCertificate;
  // The 13 is the length of "SanDisk Ultra". The text stays valid JSON, so readErasure has to turn
  // it down for the blank model, not for its syntax. If the sample lost that model name, find
  // would give npos and replace would throw.
  blank_model.replace(blank_model.find("SanDisk Ultra"), 13, "  ");
  WriteFile(Path("blank-model.json"), blank_model);
  fs::create_directory(Path("folder"));

  auto cert = readErasure(Path("cert.json"));
  ASSERT_TRUE(cert.has_value());
  EXPECT_EQ(cert->body, kCertificate);  // byte for byte, for the upload
  EXPECT_EQ(cert->erasure.Result, "clean");

  // DIR stands for the scratch folder, whose name is known only at run time. A folder can be
  // opened read-only and fails at the first read, hence "read" and not "open" in its message.
  const struct {
    const char* name;
    const char* message;  // of readCapture; empty: it reads the report
    std::errc code{};
  } cases[] = {
      {"report.json", ""},
      {"garbage.json", "garbage.json: not a platterly report file: parse error"},
      {"blank-model.json", "blank-model.json: not a platterly report file"},
      {"cert.json", "cert.json: not a platterly report file: it holds no drive data"},
      {"missing.json", "open DIR/missing.json: no such file or directory",
       std::errc::no_such_file_or_directory},
      {"folder", "read DIR/folder: is a directory", std::errc::is_a_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The valid certificate is left out because readErasure accepts it; every other entry must
    // give nothing there, including the valid report.
    if (std::string_view(c.name) != "cert.json") {
      EXPECT_FALSE(readErasure(Path(c.name)));
    }
    auto r = readCapture(Path(c.name), db);
    std::string want = c.message;
    if (want.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_EQ(r->body, kReport);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    // Errors of the system are compared whole and by code. Refusals of content are compared by
    // their beginning only, as the parser may add detail, and start with the path, so Path(want)
    // puts the folder before the file name.
    if (want.starts_with("open DIR") || want.starts_with("read DIR")) {
      want.replace(want.find("DIR"), 3, dir_);
      EXPECT_EQ(r.error().Message(), want);
      EXPECT_TRUE(base::Is(r.error(), c.code));
    } else {
      EXPECT_THAT(r.error().Message(), StartsWith(Path(want)));
      EXPECT_TRUE(base::Is(r.error(), cloud::ErrNotReport));
    }
  }
}

// A FIFO named as the saved file, with nobody writing: reading does not
// wait in open(2) for a writer (the engine may run under sudo); it reads
// nothing and says that is no report. A pipe with a writer (pdf -from
// /dev/stdin) is still read.
TEST_F(SavedFiles, AFifoWithoutAWriterIsReadAtOnce) {
  const drivedb::DB db = drivedb::New("");
  const std::string fifo = Path("report.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::promise<std::string> read;
  // The reading runs on a thread of its own so that a blocked open cannot hang the whole test run.
  // With no certificate found, got is empty and the message is exactly the error of readCapture.
  std::thread reader([&] {
    std::string got = readErasure(fifo) ? "a certificate" : "";
    auto r = readCapture(fifo, db);
    read.set_value(got + (r ? "a report" : r.error().Message()));
  });
  auto message = read.get_future();
  if (message.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "reading waits for a writer of the FIFO";
    // Release it, so that the test ends.
    for (int i = 0; i < 2 && message.wait_for(std::chrono::seconds(1)) != std::future_status::ready;) {
      // A non-blocking open for writing fails with ENXIO while nobody reads the FIFO, so only
      // successful opens are counted. Two are needed because readErasure and readCapture each open
      // it once; closing straight away gives the waiting reader an end of file.
      int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (w >= 0) {
        ::close(w);
        ++i;
      }
    }
  }
  reader.join();
  EXPECT_THAT(message.get(), StartsWith(fifo + ": not a platterly report file"));

  // A pipe that has a writer is read as before.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // Writing happens on a second thread because a report larger than the pipe's buffer would block
  // until someone reads. The thread closes its end when done; without that, readCapture would wait
  // for more bytes instead of seeing the end.
  std::thread writer([&] {
    std::string_view rest = kReport;
    while (!rest.empty()) {
      const ssize_t n = ::write(ends[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(ends[1]);
  });
  // Opening the descriptor through /proc gives readCapture a path to a pipe, as /dev/stdin would.
  // This works on Linux only, and the bytes can be read just once, so readErasure is not tried
  // first.
  auto r = readCapture("/proc/self/fd/" + std::to_string(ends[0]), db);
  // Joined before the assertion below: a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the process.
  writer.join();
  ::close(ends[0]);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->body, kReport);
}

// Ids count only as plain digits below 4294967295: 4294967294 passes, and 007 is read as 7. The
// value beyond 64 bits is 2^64 + 501, which would wrap round to the ordinary id 501 if its length
// were not checked before the digits are added up.
TEST(SudoOwner, ReadsOnlyPlainNumbersUnderRoot) {
  const struct {
    const char* what;
    std::int64_t euid;
    std::map<std::string, std::string> env;
    std::optional<fileOwner> want;
  } cases[] = {
      {"sudo", 0, {{"SUDO_UID", "501"}, {"SUDO_GID", "20"}}, fileOwner{501, 20}},
      {"root's own sudo", 0, {{"SUDO_UID", "0"}, {"SUDO_GID", "0"}}, fileOwner{0, 0}},
      {"largest id", 0, {{"SUDO_UID", "4294967294"}, {"SUDO_GID", "007"}},
       fileOwner{4294967294u, 7}},
      {"not root", 501, {{"SUDO_UID", "501"}, {"SUDO_GID", "20"}}, std::nullopt},
      {"no sudo", 0, {}, std::nullopt},
      {"SUDO_GID missing", 0, {{"SUDO_UID", "501"}}, std::nullopt},
      {"-1 would mean unchanged", 0, {{"SUDO_UID", "-1"}, {"SUDO_GID", "20"}}, std::nullopt},
      {"4294967295 would mean unchanged", 0, {{"SUDO_UID", "4294967295"}, {"SUDO_GID", "20"}},
       std::nullopt},
      {"beyond 64 bits", 0, {{"SUDO_UID", "18446744073709552117"}, {"SUDO_GID", "20"}},
       std::nullopt},
      {"a sign", 0, {{"SUDO_UID", "+501"}, {"SUDO_GID", "20"}}, std::nullopt},
      {"blanks", 0, {{"SUDO_UID", "501"}, {"SUDO_GID", " 20"}}, std::nullopt},
      {"hexadecimal", 0, {{"SUDO_UID", "0x1f5"}, {"SUDO_GID", "20"}}, std::nullopt},
      {"a name", 0, {{"SUDO_UID", "alice"}, {"SUDO_GID", "staff"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto env = c.env;
    const Getenv getenv = [env](std::string_view k) {
      // An unset variable reads as empty text, as Getenv promises. The map has no transparent
      // comparison, so the key must become a std::string first.
      auto it = env.find(std::string(k));
      return it == env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(sudoOwner(c.euid, getenv), c.want) << c.what;
  }
}

using WriteUserFile = TempDir;

// Returns the file type bits along with the permissions: callers mask with 07777 for the
// permissions or use S_ISREG for the type.
mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

TEST_F(WriteUserFile, CreatesAndReplacesWithExactPermissions) {
  // Under mask 077 a file created with 0644 would end up as 0600, so the check below proves that
  // the mode is set explicitly. The mask belongs to the whole process and is put back before an
  // assertion can leave the test.
  const mode_t old_mask = ::umask(077);
  auto r = writeUserFile(Path("c.json"), "first", 0644, std::nullopt);
  ::umask(old_mask);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(ReadFile(Path("c.json")), "first");
  EXPECT_EQ(Mode(Path("c.json")) & 07777, 0644u);

  // The old file is made stricter first, to show that the new one takes perm and not the mode of
  // the file it replaces.
  ASSERT_TRUE(::chmod(Path("c.json").c_str(), 0600) == 0);
  ASSERT_TRUE(writeUserFile(Path("c.json"), "second, longer", 0644, std::nullopt));
  EXPECT_EQ(ReadFile(Path("c.json")), "second, longer");
  EXPECT_EQ(Mode(Path("c.json")) & 07777, 0644u);
  // With no bytes the write loop does not run at all, yet the file must still be created.
  ASSERT_TRUE(writeUserFile(Path("empty.pdf"), "", 0644, std::nullopt));
  EXPECT_EQ(ReadFile(Path("empty.pdf")), "");
  EXPECT_EQ(Names(), (std::vector<std::string>{"c.json", "empty.pdf"}));  // no leftovers
}

// A link at the target is replaced by the new file; the file it points to,
// or shares its data with, keeps its content.
TEST_F(WriteUserFile, NeverWritesThroughALink) {
  WriteFile(Path("victim"), "keep me");
  ASSERT_EQ(::symlink(Path("victim").c_str(), Path("sym.json").c_str()), 0);
  ASSERT_EQ(::link(Path("victim").c_str(), Path("hard.json").c_str()), 0);
  // An ordinary create through this link would make the file it names, which the last check rules
  // out.
  ASSERT_EQ(::symlink(Path("nowhere").c_str(), Path("dangling.json").c_str()), 0);

  for (const char* name : {"sym.json", "hard.json", "dangling.json"}) {
    SCOPED_TRACE(name);
    auto r = writeUserFile(Path(name), "certificate", 0644, std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    // A link that survived would be reported as a link here, even if it led to a regular file.
    EXPECT_TRUE(S_ISREG(Mode(Path(name))));
    EXPECT_EQ(ReadFile(Path(name)), "certificate");
  }
  EXPECT_EQ(ReadFile(Path("victim")), "keep me");
  EXPECT_FALSE(fs::exists(Path("nowhere")));
}

TEST_F(WriteUserFile, Failures) {
  fs::create_directory(Path("folder"));
  WriteFile(Path("folder/inside"), "x");
  // The cases stop at different steps. A missing parent fails when the temporary file is created;
  // a folder as target fails only at the rename, after everything was written; a trailing slash
  // leaves no file name and, like the empty path, is refused before anything is created.
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {Path("missing/c.json"), "open " + Path("missing/c.json") + ": no such file or directory"},
      {Path("folder"), "rename " + Path("folder") + ": is a directory"},
      {dir_ + "/", "open " + dir_ + "/: is a directory"},
      {"", "open : no such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = writeUserFile(c.path, "data", 0644, std::nullopt);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().Message(), c.message);
  }
  // The failed rename had already put a temporary file beside the folder, so this list shows that
  // it was removed again.
  EXPECT_EQ(Names(), (std::vector<std::string>{"folder"}));
  EXPECT_EQ(ReadFile(Path("folder/inside")), "x");
}

// As root, with the unprivileged account 65534 (nobody) as the user who ran
// sudo.
class AsRoot : public TempDir {
 protected:
  // Without root the tests are skipped, but with CI set to "true" they fail, so that a build run
  // cannot lose them unnoticed. Both ways return before the scratch folder is made.
  void SetUp() override {
    const char* ci = std::getenv("CI");
    if (::geteuid() != 0) {
      if (ci != nullptr && std::string(ci) == "true") FAIL() << "needs root (CI)";
      GTEST_SKIP() << "needs root";
    }
    TempDir::SetUp();
  }

  // If lstat fails, the zeroed struct comes back and its owner reads as root, but the test is
  // already marked as failed by then.
  static struct stat Stat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
  }

  static constexpr uid_t kNobody = 65534;
  const Getenv sudo_ = [](std::string_view k) -> std::string {
    if (k == "SUDO_UID" || k == "SUDO_GID") return "65534";
    return "";
  };
  const Getenv sudo_without_gid_ = [](std::string_view k) -> std::string {
    return k == "SUDO_UID" ? "65534" : "";
  };
};

TEST_F(AsRoot, WrittenFilesBelongToTheSudoUser) {
  ASSERT_TRUE(writeUserFile(Path("c.pdf"), "%PDF", 0644, sudoOwner(0, sudo_)));
  struct stat st = Stat(Path("c.pdf"));
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // Written as root first, then handed over, as pdf and wipe do.
  WriteFile(Path("later.json"), "{}");
  chownToSudoUser(Path("later.json"), 0, sudo_);
  EXPECT_EQ(Stat(Path("later.json")).st_uid, kNobody);
  EXPECT_EQ(Stat(Path("later.json")).st_gid, kNobody);

  // With SUDO_GID missing, sudoOwner gives nothing at all. The user id is not applied alone, and
  // both ways of writing leave the file with root.
  WriteFile(Path("no-gid.json"), "{}");
  chownToSudoUser(Path("no-gid.json"), 0, sudo_without_gid_);
  EXPECT_EQ(Stat(Path("no-gid.json")).st_uid, 0u);
  ASSERT_TRUE(writeUserFile(Path("no-gid.pdf"), "%PDF", 0644, sudoOwner(0, sudo_without_gid_)));
  EXPECT_EQ(Stat(Path("no-gid.pdf")).st_uid, 0u);

  // Not root (by the recorded effective id): nothing changes.
  WriteFile(Path("user.json"), "{}");
  // The process really is root, so a chown would succeed if it were tried; the unchanged owner
  // shows that the passed id 1000 alone prevents it.
  chownToSudoUser(Path("user.json"), 1000, sudo_);
  EXPECT_EQ(Stat(Path("user.json")).st_uid, 0u);
}

// The user who ran sudo (or anyone who can write to the folder) plants a
// link to a root-owned file where the certificate will go; root writing
// there must neither overwrite nor hand over that file.
TEST_F(AsRoot, PlantedLinksAreNeverFollowed) {
  const std::string victim = Path("root-only");
  WriteFile(victim, "secret");
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  const std::string folder = Path("user-folder");
  fs::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  const std::string target = folder + "/certificate.json";
  ASSERT_EQ(::symlink(victim.c_str(), target.c_str()), 0);
  // lchown gives away the link itself, as if that user had made it. A plain chown would follow it
  // and hand over the victim, spoiling the test.
  ASSERT_EQ(::lchown(target.c_str(), kNobody, kNobody), 0);

  // Handing over the link alone changes the link, not the file behind it.
  chownToSudoUser(target, 0, sudo_);
  EXPECT_EQ(Stat(victim).st_uid, 0u);

  ASSERT_TRUE(writeUserFile(target, "certificate", 0644, sudoOwner(0, sudo_)));
  EXPECT_EQ(ReadFile(victim), "secret");
  EXPECT_EQ(Stat(victim).st_uid, 0u);
  // The mode is checked too, because a chmod through the link would open the file to others
  // without changing its content or owner.
  EXPECT_EQ(Stat(victim).st_mode & 07777, 0600u);
  struct stat st = Stat(target);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(ReadFile(target), "certificate");
}

}  // namespace
}  // namespace platterly::cli
