// format, wipe and capacity with the built engine inside the QEMU test
// guest, as root, on the guest's USB disk sdb (external, blank) and on a
// scsi_debug disk that claims more than it stores (a counterfeit stick at
// the kernel level). Disabled here; the guest tests registered in this
// folder's CMakeLists.txt run them there, with the Linux disk tools the
// format needs (sfdisk, partx, mkfs.exfat, blkid) added to the guest.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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

using platterly::cli::testing::Ran;
using platterly::cli::testing::Shell;

Ran Engine(const std::string& args) {
  return Shell(std::string("'") + PLATTERLY_BIN + "' " + args + " 2>/dev/null");
}

std::vector<json> Lines(const std::string& out) {
  std::vector<json> events;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) events.push_back(json::parse(line, nullptr, false));
  return events;
}

// The blkid facts of a device ("TYPE", "LABEL", …).
std::map<std::string, std::string> Blkid(const std::string& dev) {
  std::map<std::string, std::string> facts;
  std::istringstream in(Shell("blkid -p -o export " + dev).out);
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return facts;
}

// Offset of the first byte that is not zero in [from, end of device), or -1;
// read with O_DIRECT, so the medium answers rather than the page cache.
long long FirstNonZero(const std::string& dev, long long from) {
  int fd = ::open(dev.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (fd < 0) return -2;
  constexpr std::size_t kChunk = 4 << 20;
  void* mem = nullptr;
  if (posix_memalign(&mem, 4096, kChunk) != 0) return -2;
  auto* buf = static_cast<unsigned char*>(mem);
  long long found = -1;
  for (long long off = from;;) {
    ssize_t n = ::pread(fd, buf, kChunk, off);
    if (n < 0) {
      found = -2;
      break;
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != 0) {
        found = off + i;
        break;
      }
    }
    if (found != -1) break;
    off += n;
  }
  free(mem);
  ::close(fd);
  return found;
}

long long DeviceBytes(const std::string& name) {
  std::ifstream f("/sys/block/" + name + "/size");
  long long sectors = 0;
  f >> sectors;
  return sectors * 512;
}

// The result event of a stream, after checking that it ends the stream.
json Result(const Ran& r) {
  auto events = Lines(r.out);
  if (events.empty() || !events.back().is_object()) return json();
  return events.back();
}

TEST(DISABLED_EraseGuest, FormatMakesAVolumeBlkidAccepts) {
  Ran r = Engine("format sdb -fs exfat -name TEST -confirm sdb");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Formatted sdb as exFAT “TEST” (MBR).\n");
  auto facts = Blkid("/dev/sdb1");
  EXPECT_EQ(facts["TYPE"], "exfat");
  EXPECT_EQ(facts["LABEL"], "TEST");

  // The machine form over it, now with FAT32: the volume that was there is
  // replaced.
  Ran j = Engine("format --json sdb -confirm sdb -fs fat32 -name CARD");
  EXPECT_EQ(j.status, 0) << j.out;
  EXPECT_EQ(Result(j)["format"],
            json({{"file_system", "fat32"}, {"label", "MS-DOS (FAT32)"}, {"name", "CARD"},
                  {"scheme", "MBR"}}));
  facts = Blkid("/dev/sdb1");
  EXPECT_EQ(facts["TYPE"], "vfat");
  EXPECT_EQ(facts["LABEL"], "CARD");

  // The SATA disk is internal and the NVMe disk too: refused.
  Ran internal = Engine("format sda -confirm sda");
  EXPECT_EQ(internal.status, 1);
}

TEST(DISABLED_EraseGuest, WipeLeavesZerosAndACertificate) {
  // Old data first, so that the zeros are the wipe's.
  ASSERT_EQ(Shell("dd if=/dev/urandom of=/dev/sdb bs=1M count=8 seek=100 2>/dev/null").status, 0);

  Ran bare = Engine("wipe --json sdb -confirm sdb -verify sample -no-format");
  EXPECT_EQ(bare.status, 0) << bare.out;
  auto events = Lines(bare.out);
  std::vector<std::string> steps;
  int progress = 0;
  for (const json& e : events) {
    if (e["type"] == "step") steps.push_back(e["message"]);
    if (e["type"] == "progress") ++progress;
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"Unmounting sdb …", "Overwriting sdb …"}));
  EXPECT_GT(progress, 0);
  json result = Result(bare);
  ASSERT_EQ(result["type"], "result") << bare.out;
  EXPECT_EQ(result["wipe"]["result"], "clean");
  EXPECT_EQ(result["wipe"]["formatted"], false);
  json cert = json::parse(result["wipe"]["certificate"].get<std::string>(), nullptr, false);
  ASSERT_TRUE(cert.is_object());
  EXPECT_EQ(cert["kind"], "erasure");
  EXPECT_EQ(cert["disk"]["capacity_bytes"], DeviceBytes("sdb"));
  EXPECT_EQ(cert["disk"]["identity"], "USB");
  EXPECT_EQ(cert["disk"]["serial"], "USB0001A");
  EXPECT_EQ(cert["written_bytes"], DeviceBytes("sdb"));
  EXPECT_EQ(FirstNonZero("/dev/sdb", 0), -1);

  // With the format: one exFAT volume, and zeros wherever mkfs wrote
  // nothing (its structures sit at the start of the volume).
  ASSERT_EQ(Shell("dd if=/dev/urandom of=/dev/sdb bs=1M count=8 seek=100 2>/dev/null").status, 0);
  Ran formatted = Engine("wipe --json sdb -confirm sdb -verify sample");
  EXPECT_EQ(formatted.status, 0) << formatted.out;
  result = Result(formatted);
  EXPECT_EQ(result["wipe"]["formatted"], true);
  auto facts = Blkid("/dev/sdb1");
  EXPECT_EQ(facts["TYPE"], "exfat");
  EXPECT_EQ(facts["LABEL"], "Untitled");
  EXPECT_EQ(FirstNonZero("/dev/sdb", 16 << 20), -1);
}

// A wipe stopped (SIGINT, as Ctrl-C does) once its full check has begun:
// every sector was overwritten, and the result says so and that the check
// was stopped, not that the drive was not erased.
TEST(DISABLED_EraseGuest, WipeStoppedInTheCheckAfterTheOverwrite) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 2);
    ::dup2(out[1], 1);
    ::execl(PLATTERLY_BIN, PLATTERLY_BIN, "wipe", "--json", "sdb", "-confirm", "sdb", "-verify", "full",
            "-no-format", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  Ran r;
  bool stopped = false;
  FILE* events = ::fdopen(out[0], "r");
  char* line = nullptr;
  std::size_t cap = 0;
  while (::getline(&line, &cap, events) > 0) {
    r.out += line;
    json e = json::parse(line, nullptr, false);
    if (!stopped && e.is_object() && e.value("type", "") == "progress" && e.value("phase", "") == "verify") {
      ::kill(pid, SIGINT);
      stopped = true;
    }
  }
  std::free(line);
  std::fclose(events);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(stopped) << r.out;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
  json result = Result(r);
  ASSERT_EQ(result["type"], "result") << r.out;
  EXPECT_EQ(result["wipe"]["result"], "stopped");
  const std::string said = result["wipe"]["result_text"].get<std::string>();
  EXPECT_TRUE(said.starts_with("All ") && said.ends_with(" overwritten with zeros; the check was stopped."))
      << said;
  json cert = json::parse(result["wipe"]["certificate"].get<std::string>(), nullptr, false);
  EXPECT_EQ(cert["written_bytes"], DeviceBytes("sdb"));
  EXPECT_LT(cert["verification"]["checked_bytes"].get<long long>(), DeviceBytes("sdb"));
}

TEST(DISABLED_EraseGuest, CapacityOfAnHonestDisk) {
  Ran r = Engine("capacity --json sdb -confirm sdb");
  EXPECT_EQ(r.status, 0) << r.out;
  json c = Result(r)["capacity"];
  const long long size = DeviceBytes("sdb");
  EXPECT_EQ(c["size_bytes"], size);
  EXPECT_EQ(c["good_bytes"], size);
  EXPECT_EQ(c["usable_bytes"], size / (1 << 20) * (1 << 20));
  EXPECT_EQ(c["level"], "GOOD");
  EXPECT_EQ(c["formatted"], true);
  EXPECT_EQ(Blkid("/dev/sdb1")["TYPE"], "exfat");
}

// A file system on the whole of sdb, mounted at /home, beside a partition
// the kernel still lists from the table that file system overwrote: no
// erasing command may take /home away, not even with -important.
TEST(DISABLED_EraseGuest, AWholeDiskMountedAtHomeIsNotErased) {
  ASSERT_EQ(Shell("modprobe nls_cp437 && modprobe nls_ascii && modprobe vfat").status, 0);
  ASSERT_EQ(Shell("echo type=c | sfdisk -q /dev/sdb").status, 0);
  for (int i = 0; i < 50 && !std::filesystem::exists("/sys/class/block/sdb1"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(std::filesystem::exists("/sys/class/block/sdb1")) << "premise: sdb1 is listed";
  ASSERT_EQ(Shell("mkfs.vfat -I -n HOME /dev/sdb >/dev/null").status, 0);
  ASSERT_TRUE(std::filesystem::exists("/sys/class/block/sdb1")) << "premise: the entry stays";
  ASSERT_EQ(Shell("mkdir -p /home && mount -t vfat /dev/sdb /home && echo kept >/home/kept.txt && "
                  "sync").status,
            0);

  struct Case {
    std::string args;
    bool json;
  } cases[] = {
      {"wipe sdb -confirm sdb -important -no-format", false},
      {"wipe --json sdb -confirm sdb -important", true},
      {"capacity --json sdb -confirm sdb -important", true},
      {"format sdb -confirm sdb -important", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Ran r = c.json ? Engine(c.args) : Shell(std::string("'") + PLATTERLY_BIN + "' " + c.args + " 2>&1");
    EXPECT_EQ(r.status, 1);
    if (c.json) {
      EXPECT_EQ(Result(r), json({{"type", "error"}, {"error", "sdb holds the running system"}}));
    } else {
      EXPECT_TRUE(r.out.ends_with("Error: sdb holds the running system\n")) << r.out;
    }
    EXPECT_EQ(Shell("grep -c '^/dev/sdb /home ' /proc/mounts").out, "1\n");
    EXPECT_EQ(Shell("cat /home/kept.txt").out, "kept\n");
  }
  EXPECT_EQ(Shell("umount /home").status, 0);
}

// The first sector of a device, read with O_DIRECT.
std::string FirstSector(const std::string& dev) {
  int fd = ::open(dev.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (fd < 0) return "";
  void* mem = nullptr;
  if (posix_memalign(&mem, 4096, 4096) != 0) return "";
  ssize_t n = ::pread(fd, mem, 4096, 0);
  std::string sector(static_cast<const char*>(mem), n >= 512 ? 512 : 0);
  free(mem);
  ::close(fd);
  return sector;
}

// Fills a whole device with bytes that are not zero, with O_DIRECT.
bool FillDevice(const std::string& dev) {
  int fd = ::open(dev.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC);
  if (fd < 0) return false;
  constexpr std::size_t kChunk = 1 << 20;
  void* mem = nullptr;
  if (posix_memalign(&mem, 4096, kChunk) != 0) return false;
  std::memset(mem, 0xA5, kChunk);
  bool ok = true;
  for (long long off = 0;; off += kChunk) {
    ssize_t n = ::pwrite(fd, mem, kChunk, off);
    if (n == 0 || (n < 0 && errno == ENOSPC)) break;
    if (n < 0) {
      ok = false;
      break;
    }
  }
  ok = ::fsync(fd) == 0 && ok;
  free(mem);
  ::close(fd);
  return ok;
}

// The kernel name of the scsi_debug disk, once it has appeared.
std::string ScsiDebugDisk() {
  for (int i = 0; i < 100; ++i) {
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block")) {
      std::ifstream model(entry.path() / "device" / "model");
      std::string m;
      std::getline(model, m);
      if (m.starts_with("scsi_debug")) return entry.path().filename().string();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "";
}

// Loads scsi_debug with these parameters (unloading it first, when an
// earlier test left it) and runs the machine-form capacity test on its disk,
// whose name goes to id (empty when it did not appear). The capacity record,
// after checking that the run ended with status 3.
json CapacityOfScsiDebug(const std::string& parameters, std::string& id) {
  Shell("rmmod scsi_debug 2>/dev/null");
  EXPECT_EQ(Shell("modprobe scsi_debug " + parameters).status, 0);
  id = ScsiDebugDisk();
  if (id.empty()) return json();
  Ran r = Engine("capacity --json " + id + " -confirm " + id);
  EXPECT_EQ(r.status, 3) << r.out;
  return Result(r)["capacity"];
}

// The one partition capacity made on disk id: exFAT, from 1 MiB in up to
// byte end. Its name.
std::string ExpectOneVolume(const std::string& id, long long end) {
  const std::string part = id + "1";
  std::ifstream start_file("/sys/block/" + id + "/" + part + "/start");
  long long start = -1;
  start_file >> start;
  EXPECT_EQ(start * 512, 1LL << 20);
  EXPECT_EQ(start * 512 + DeviceBytes(id + "/" + part), end);
  EXPECT_EQ(Blkid("/dev/" + part)["TYPE"], "exfat");
  return part;
}

// A removable scsi_debug disk that claims 1 GiB and stores 64 MiB, wrapping
// around: the capacity test finds the real size and formats only that. The
// volume lies inside those 64 MiB, so filling it to the last byte leaves the
// partition table in place.
TEST(DISABLED_EraseGuestCounterfeit, CapacityFindsTheRealSize) {
  std::string id;
  json c = CapacityOfScsiDebug("virtual_gb=1 dev_size_mb=64 removable=1", id);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(c["size_bytes"], 1LL << 30);
  EXPECT_EQ(c["good_bytes"], 64LL << 20);
  EXPECT_EQ(c["wrap_bytes"], 64LL << 20);
  EXPECT_EQ(c["usable_bytes"], 64LL << 20);
  EXPECT_EQ(c["level"], "BAD");
  EXPECT_EQ(c["formatted"], true) << c.dump();
  EXPECT_EQ(c["volume_bytes"], 64LL << 20);
  EXPECT_TRUE(c["verdict"].get<std::string>().starts_with("counterfeit")) << c["verdict"];
  // One exFAT partition that ends at the real size.
  const std::string part = ExpectOneVolume(id, 64LL << 20);

  const std::string table = FirstSector("/dev/" + id);
  ASSERT_EQ(table.size(), 512u);
  ASSERT_TRUE(FillDevice("/dev/" + part));
  EXPECT_EQ(FirstSector("/dev/" + id), table) << "filling the volume overwrote the partition table";
  const std::string dump = Shell("sfdisk -d /dev/" + id).out;
  EXPECT_NE(dump.find("/dev/" + part + " : start="), std::string::npos) << dump;
}

// The same stick with one sector that cannot be read, 5.5 MiB in (below
// the wrap): the volume must end before that sector, and the record says
// how far it reaches, while usable_bytes keeps naming the wrap distance.
TEST(DISABLED_EraseGuestCounterfeit, AnUnreadableSectorBelowTheWrapEndsTheVolume) {
  std::string id;
  json c = CapacityOfScsiDebug(
      "virtual_gb=1 dev_size_mb=64 opts=2 medium_error_start=11264 medium_error_count=1 removable=1", id);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(c["size_bytes"], 1LL << 30);
  EXPECT_EQ(c["wrap_bytes"], 64LL << 20);
  EXPECT_EQ(c["usable_bytes"], 64LL << 20);
  EXPECT_EQ(c["lost_bytes"], 512);
  EXPECT_EQ(c["formatted"], true) << c.dump();
  EXPECT_EQ(c["volume_bytes"], 5LL << 20) << c.dump();
  // The partition ends where the record says.
  ExpectOneVolume(id, 5LL << 20);

  // The terminal names the same extent.
  Ran text = Engine("capacity " + id + " -confirm " + id);
  EXPECT_EQ(text.status, 3) << text.out;
  EXPECT_NE(text.out.find("  Formatted               exFAT \"Untitled\", the first 5.2 MB – the rest "
                          "stays unused\n"),
            std::string::npos)
      << text.out;
  Shell("rmmod scsi_debug 2>/dev/null");
}

}  // namespace

#endif
