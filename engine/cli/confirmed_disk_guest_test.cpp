// The jobs that write to a disk, inside the QEMU test guest, while the
// guest's USB stick (sdb) leaves the bus between the lookup and the job and
// another disk, a scsi_debug disk full of other data, is given its name:
// at the terminal while the question waits, and in machine form (as the
// app runs them) while the engine runs a tool between its lookup and its
// job. Each must stop before it writes, say so, end with status 1 and leave
// no certificate; the other disk must be as it was, byte for byte, and so
// must the stick when it comes back. Disabled here; the guest test in this
// folder's CMakeLists.txt runs them there.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/shell_test.h"

#ifdef PLATTERLY_BIN

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kNoLonger =
    "sdb is no longer the disk that was confirmed – it went away or was replaced after it was looked "
    "up, so nothing was changed. Check which disk sdb is now and start again";
// The stick's serial; the guest names it sdb.
constexpr const char* kStick = "USB0001A";
// Where the tools that swap the disks live (root's, like the tools the
// engine trusts as root).
const std::string kSwapBin = "/usr/local/swapbin";

using platterly::cli::testing::Ran;
using platterly::cli::testing::Shell;

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The kernel name of the disk with the serial, waiting for it; "".
std::string DiskWithSerial(const std::string& serial) {
  for (int i = 0; i < 150; ++i) {
    std::string name = Trim(Shell("guest-disk " + serial + " 2>/dev/null").out);
    if (!name.empty()) return name;
    std::this_thread::sleep_for(200ms);
  }
  return "";
}

// The sysfs "authorized" switch of the USB device above a disk.
std::string AuthorizedOf(const std::string& id) {
  std::error_code ec;
  for (fs::path dir = fs::canonical("/sys/block/" + id, ec); !ec && dir.has_relative_path();
       dir = dir.parent_path()) {
    if (fs::exists(dir / "authorized") && fs::exists(dir / "idVendor")) return (dir / "authorized").string();
  }
  return "";
}

// The digest sha256sum printed; empty when it printed none.
std::string Digest(const Ran& r) {
  const std::string digest = r.out.substr(0, 64);
  if (r.status != 0 || digest.size() != 64 ||
      digest.find_first_not_of("0123456789abcdef") != std::string::npos)
    return "";
  return digest;
}

// SHA-256 of what a device holds (its first mib MiB; 0: all of it), read
// past the page cache.
// Empty when it could not be read.
std::string Checksum(const std::string& id, int mib = 0) {
  const std::string count = mib > 0 ? " count=" + std::to_string(mib) : "";
  return Digest(Shell("dd if=/dev/" + id + " iflag=direct bs=1M" + count + " 2>/dev/null | sha256sum"));
}

// Shell lines that take the stick off the bus (authorized switch auth) and
// give its name to a scsi_debug disk of mb MiB holding /tmp/other.img;
// they end with status 1 when a step did not come about.
std::string SwapScript(const std::string& auth, int mb) {
  std::ostringstream s;
  s << "[ -n '" << auth << "' ] && echo 0 > '" << auth << "' || exit 1\n"
    << "for i in $(seq 150); do [ -e /sys/block/sdb ] || break; usleep 200000; done\n"
    << "[ -e /sys/block/sdb ] && exit 1\n"
    << "modprobe scsi_debug dev_size_mb=" << mb << " removable=1 || exit 1\n"
    << "for i in $(seq 150); do grep -q scsi_debug /sys/block/sdb/device/model 2>/dev/null && break; "
       "usleep 200000; done\n"
    << "for i in $(seq 50); do [ -b /dev/sdb ] && break; usleep 100000; done\n"
    << "grep -q scsi_debug /sys/block/sdb/device/model && [ -b /dev/sdb ] || exit 1\n"
    << "dd if=/tmp/other.img of=/dev/sdb bs=1M 2>/dev/null && sync\n";
  return s.str();
}

// The other disk's checksums, with the data the test gave it and after the
// run.
struct Swapped {
  std::string before, after;
};

// One case: the stick as sdb with a known first MiB (its "volume"), and an
// image of other data of mb MiB for the disk that takes its name. At its
// end the stick is put back on the bus, whatever happened.
struct Case {
  std::string auth;
  std::string stick_sum;
  int mb;

  explicit Case(int other_mb) : mb(other_mb) {
    EXPECT_EQ(DiskWithSerial(kStick), "sdb") << "premise: the stick is sdb";
    auth = AuthorizedOf("sdb");
    EXPECT_FALSE(auth.empty());
    EXPECT_EQ(Shell("dd if=/dev/urandom of=/dev/sdb bs=1M count=1 2>/dev/null && sync").status, 0);
    stick_sum = Checksum("sdb", 1);
    EXPECT_NE(stick_sum, "");
    EXPECT_EQ(Shell("dd if=/dev/urandom of=/tmp/other.img bs=1M count=" + std::to_string(mb) +
                    " 2>/dev/null").status,
              0);
  }
  ~Case() {
    for (int i = 0; i < 50 && Shell("grep -q scsi_debug /proc/modules && ! rmmod scsi_debug 2>/dev/null").status == 0;
         ++i)
      std::this_thread::sleep_for(200ms);
    if (!auth.empty()) Shell("echo 1 > '" + auth + "'");
    EXPECT_EQ(DiskWithSerial(kStick), "sdb") << "the stick did not come back as sdb";
    EXPECT_EQ(Checksum("sdb", 1), stick_sum) << "the stick was changed";
  }
  Case(const Case&) = delete;
  Case& operator=(const Case&) = delete;

  std::string OtherSum() const { return Digest(Shell("sha256sum /tmp/other.img")); }

  // After the run: the other disk's data, as given and as found.
  Swapped Other() const {
    Swapped s{OtherSum(), ""};
    const bool there = Trim(Shell("cat /sys/block/sdb/device/model 2>/dev/null").out) == "scsi_debug";
    EXPECT_TRUE(there) << "premise: the other disk had the name";
    if (there) s.after = Checksum("sdb");
    EXPECT_NE(s.before, "");
    EXPECT_NE(s.after, "");
    return s;
  }
};

// A program on a terminal of its own (a pseudo-terminal), as a person runs
// it: what it wrote, and typing into it.
class Terminal {
 public:
  explicit Terminal(const std::vector<std::string>& args) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::setenv("NO_COLOR", "1", 1);
      ::setenv("PLATTERLY_NO_UPDATE_CHECK", "1", 1);
      ::setenv("PLATTERLY_NO_UPLOAD_PROMPT", "1", 1);
      std::vector<char*> argv{const_cast<char*>(PLATTERLY_BIN)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(PLATTERLY_BIN, argv.data());
      ::_exit(127);
    }
  }
  ~Terminal() {
    if (master_ >= 0) ::close(master_);
  }
  bool started() const { return pid_ > 0; }

  // Reads until text has appeared (true) or the program ended or time ran
  // out (false).
  bool WaitFor(const std::string& text, std::chrono::seconds limit = 120s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (seen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end || !ReadSome(200)) return false;
    }
    return true;
  }
  void Type(const std::string& text) { (void)!::write(master_, text.data(), text.size()); }
  // Reads to the end and waits for the program: its exit status.
  int Finish() {
    const auto end = std::chrono::steady_clock::now() + 300s;
    while (std::chrono::steady_clock::now() < end && ReadSome(200)) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // What the terminal showed, its line ends as written.
  std::string Seen() const {
    std::string s = seen_;
    for (std::size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 1);
    return s;
  }

 private:
  // False at the end of the output.
  bool ReadSome(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready == 0) return true;
    char buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO once the program has closed the terminal
    seen_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int master_ = -1;
  std::string seen_;
};

void Report(const std::string& what, const std::string& shown, const Swapped& s) {
  std::cout << "---- " << what << "\n" << shown << "other disk sha256 before " << s.before << "\n"
            << "other disk sha256 after  " << s.after << "\n";
}

// At the terminal, while the question waits: the stick leaves and a disk
// full of other data gets its name (once of the stick's very size, so that
// only the kernel's disk sequence number tells them apart); or the stick
// itself leaves and comes back under the same name.
TEST(DISABLED_ConfirmedDiskGuest, AtTheTerminalTheQuestionWaitsWhileTheNameChanges) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string question;
    int other_mb;  // 0: the stick itself comes back
  };
  const Row rows[] = {
      {"wipe, another disk of the stick's size takes the name",
       {"wipe", "sdb", "-save", "/tmp/cert.json"}, "Type sdb to erase it: ", 256},
      {"wipe, the stick leaves and comes back", {"wipe", "sdb", "-save", "/tmp/cert.json"},
       "Type sdb to erase it: ", 0},
      {"repair, another disk takes the name", {"repair", "sdb"}, "Type sdb to start: ", 40},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Case c(row.other_mb > 0 ? row.other_mb : 1);
    fs::remove("/tmp/cert.json");
    Terminal t(row.args);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.WaitFor(row.question)) << t.Seen();
    if (row.other_mb > 0) {
      ASSERT_EQ(Shell(SwapScript(c.auth, row.other_mb)).status, 0);
      ASSERT_EQ(Checksum("sdb"), c.OtherSum()) << "premise: the other disk holds the other data";
    } else {
      ASSERT_EQ(Shell("echo 0 > " + c.auth).status, 0);
      for (int i = 0; i < 100 && fs::exists("/sys/block/sdb"); ++i) std::this_thread::sleep_for(100ms);
      ASSERT_EQ(Shell("echo 1 > " + c.auth).status, 0);
      ASSERT_EQ(DiskWithSerial(kStick), "sdb") << "premise: the stick is back under its name";
    }
    t.Type("sdb\n");
    EXPECT_EQ(t.Finish(), 1);
    const std::string seen = t.Seen();
    EXPECT_NE(seen.find("Error: " + kNoLonger + "\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("Erasure certificate"), std::string::npos) << seen;
    EXPECT_FALSE(fs::exists("/tmp/cert.json"));
    if (row.other_mb > 0) {
      const Swapped s = c.Other();
      EXPECT_EQ(s.after, s.before) << "the other disk was changed";
      Report(row.what, seen, s);
    } else {
      EXPECT_EQ(Checksum("sdb", 1), c.stick_sum) << "the stick was changed";
      std::cout << "---- " << row.what << "\n" << seen;
    }
  }
}

// In machine form, as the app sends them through the helper: the name
// changes while the engine runs its first tool after the lookup (blkid for
// the erase gate's volume list, smartctl for the repair's counts), through a
// stand-in earlier on the search path that swaps the disks and then runs
// the real tool.
TEST(DISABLED_ConfirmedDiskGuest, InMachineFormTheNameChangesBetweenTheLookupAndTheJob) {
  struct Row {
    const char* what;
    std::string args;
  };
  const Row rows[] = {
      {"format", "format --json sdb -confirm sdb -fs exfat -name OTHER"},
      {"capacity", "capacity --json sdb -confirm sdb"},
      {"wipe", "wipe --json sdb -confirm sdb -verify sample"},
      {"repair", "repair --json sdb -confirm sdb"},
  };
  const std::string smartctl = Trim(Shell("command -v smartctl").out);
  ASSERT_FALSE(smartctl.empty()) << "the guest has no smartctl";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Case c(40);
    fs::remove_all(kSwapBin);
    fs::create_directories(kSwapBin);
    ::chmod(kSwapBin.c_str(), 0755);
    std::ofstream(kSwapBin + "/swap") << "#!/bin/sh\n"
                                      << "mkdir /tmp/swapped 2>/dev/null || exit 0\n"
                                      << SwapScript(c.auth, c.mb);
    for (const auto& [tool, real] : {std::pair<std::string, std::string>{"blkid", "/usr/sbin/blkid"},
                                     {"smartctl", smartctl}}) {
      std::ofstream(kSwapBin + "/" + tool) << "#!/bin/sh\n" << kSwapBin << "/swap >&2\nexec " << real
                                           << " \"$@\"\n";
    }
    Shell("chmod 0755 " + kSwapBin + "/*; rmdir /tmp/swapped 2>/dev/null");

    const Ran r = Shell("PATH=" + kSwapBin + ":$PATH '" + PLATTERLY_BIN + "' " + row.args + " 2>/dev/null");
    EXPECT_TRUE(fs::exists("/tmp/swapped")) << "premise: the disks were swapped";
    EXPECT_EQ(r.status, 1) << r.out;
    std::vector<json> events;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) events.push_back(json::parse(line, nullptr, false));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), json({{"type", "error"}, {"error", kNoLonger}}));
    for (const json& e : events) EXPECT_NE(e.value("type", ""), "result") << e.dump();
    const Swapped s = c.Other();
    EXPECT_EQ(s.after, s.before) << "the other disk was changed";
    Report(row.what, r.out, s);
    fs::remove_all(kSwapBin);
  }
}

}  // namespace

#endif
