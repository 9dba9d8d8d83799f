/*
 * Gives the command layer its macOS operations: finding disks, opening raw devices, making scratch
 * files and describing the machine. Disk questions go to the Disks member, formatting and mounting
 * to the changer, and the system description comes mostly from small tools run through the
 * injected runner. Raw devices and scratch files are handed out as File objects that own their
 * descriptor until Close; after that, reads, writes and syncs return an error. Builds for other
 * systems use O_DIRECT for the cache switch and leave the device name empty.
 */
#include "macos/system.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#if !defined(__APPLE__)
#include <sys/statfs.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "base/text.h"

namespace platterly::macos {

namespace fs = std::filesystem;

base::Result<VolumeStats> StatFSReal(const std::string& path) {
  // The struct keyword is needed because a function of the same name hides the type.
  struct statfs s;
  if (::statfs(path.c_str(), &s) != 0) return base::Fail(base::SystemError(errno, ""));
  VolumeStats v;
  v.available_blocks = static_cast<std::uint64_t>(s.f_bavail);
  v.block_size = static_cast<std::uint64_t>(s.f_bsize);
#if defined(__APPLE__)
  // The name ends at the first zero byte within its 1024 bytes.
  v.device.assign(s.f_mntfromname, strnlen(s.f_mntfromname, sizeof s.f_mntfromname));
#endif
  return v;
}

// Returns the errno of whichever call failed. F_SETFL replaces the status flags, so the O_DIRECT
// branch reads the current ones first and adds to them. Some file systems refuse O_DIRECT, and
// CreateScratch then fails.
int NoCacheReal(int fd) {
#if defined(__APPLE__)
  return ::fcntl(fd, F_NOCACHE, 1) == 0 ? 0 : errno;
#else
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) return errno;
  return 0;
#endif
}

namespace {

// An open file or raw device with positioned reads and writes, as Go's
// os.File offers them: a read stops only at the end (EOF) or an error.
class File : public system::RawWritable {
 public:
  // Takes ownership of fd.
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~File() override {
    // A close error is lost here; a caller that needs to know it has to call Close first.
    if (fd_ >= 0) ::close(fd_);
  }
  base::Result<void> Close() override {
    if (fd_ < 0)
      return base::Fail(base::Error::WithCode(fmt::format("close {}: file already closed", path_),
                                              std::make_error_code(std::errc::bad_file_descriptor)));
    int rc = ::close(fd_);
    int e = errno;
    // Cleared even when close failed, since the number may already belong to another open file and
    // must not be closed again. errno is saved before that, and EINTR counts as closed.
    fd_ = -1;
    if (rc != 0 && e != EINTR) return base::Fail(base::PathError("close", path_, e));
    return base::Ok();
  }
  system::IOResult ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) override {
    if (fd_ < 0) return {0, base::Error(fmt::format("read {}: file already closed", path_))};
    if (offset < 0) return {0, base::Error(fmt::format("readat {}: negative offset", path_))};
    // done counts the bytes read so far and is returned with an error too. Reading 4096 bytes at
    // offset 1000 of a 3000-byte file gets 2000 bytes, then 0, and returns 2000 with ErrEOF. An
    // empty buffer returns 0 without error.
    std::int64_t done = 0;
    while (done < static_cast<std::int64_t>(buf.size())) {
      ssize_t n = ::pread(fd_, buf.data() + done, buf.size() - static_cast<std::size_t>(done), offset + done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return {done, base::PathError("read", path_, errno)};
      }
      if (n == 0) return {done, system::ErrEOF};
      done += n;
    }
    return {done, std::nullopt};
  }
  system::IOResult WriteAt(std::span<const std::uint8_t> buf, std::int64_t offset) override {
    if (fd_ < 0) return {0, base::Error(fmt::format("write {}: file already closed", path_))};
    if (offset < 0) return {0, base::Error(fmt::format("writeat {}: negative offset", path_))};
    std::int64_t done = 0;
    while (done < static_cast<std::int64_t>(buf.size())) {
      ssize_t n = ::pwrite(fd_, buf.data() + done, buf.size() - static_cast<std::size_t>(done), offset + done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return {done, base::PathError("write", path_, errno)};
      }
      // Without this, a write that makes no progress would loop forever.
      if (n == 0) return {done, base::Error("short write")};
      done += n;
    }
    return {done, std::nullopt};
  }
  base::Result<void> Sync() override {
    if (fd_ < 0) return base::Fail(base::Error(fmt::format("sync {}: file already closed", path_)));
    if (::fsync(fd_) != 0) return base::Fail(base::PathError("sync", path_, errno));
    return base::Ok();
  }
  // A disk that macOS ejects or loses loses its node under /dev; one that
  // comes back gets a new node, which may carry the same name. So the
  // device is gone when its path no longer leads to the file that is open.
  bool Gone() override {
    // When the state cannot be determined, as with a closed file or a failing fstat, the answer is
    // false.
    if (fd_ < 0) return false;
    struct stat open_st, path_st;
    if (::fstat(fd_, &open_st) != 0) return false;
    // Only these two codes mean that the node is missing. Others, such as a denied permission, say
    // nothing about the device.
    if (::stat(path_.c_str(), &path_st) != 0) return errno == ENOENT || errno == ENXIO;
    return path_st.st_dev != open_st.st_dev || path_st.st_ino != open_st.st_ino;
  }
  const std::string& Path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

// The scratch file: its Close also deletes it, and reports both failures,
// one per line.
class Scratch : public File {
 public:
  using File::File;
  ~Scratch() override {
    // Covers a scratch file dropped without Close. The base destructor closes the descriptor
    // afterwards; an open file may be unlinked.
    if (!removed_) ::unlink(Path().c_str());
  }
  base::Result<void> Close() override {
    std::vector<base::Error> errs;
    // A failed close does not stop the deletion. On a second call only the "already closed" error
    // remains, because the file is not removed twice.
    if (auto r = File::Close(); !r) errs.push_back(r.error());
    if (!removed_) {
      // Set before unlink, so the destructor does not try the same path again, where another file
      // could exist by then.
      removed_ = true;
      if (::unlink(Path().c_str()) != 0) errs.push_back(base::PathError("remove", Path(), errno));
    }
    if (errs.empty()) return base::Ok();
    if (errs.size() == 1) return base::Fail(errs.front());
    return base::Fail(base::Join(std::move(errs)));
  }

 private:
  bool removed_ = false;
};

base::Result<std::unique_ptr<File>> OpenFile(const std::string& path, int flags) {
  // O_CLOEXEC keeps the descriptor out of the programs the engine starts.
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  return std::make_unique<File>(fd, path);
}

// A program's trimmed output, or "" when it fails.
std::string Output(const base::Runner& run, const std::string& program,
                   const std::vector<std::string>& args) {
  auto r = run(base::Context(), program, args);
  if (r.err) return "";
  return std::string(base::TrimSpace(r.out));
}

}  // namespace

// run is copied into run_ and moved into changer_. That is sound because changer_ is declared last
// in the class, and members are initialized in the order of declaration.
System::System(Disks disks, base::Runner run, StatFS statfs, NoCache nocache, std::string dev)
    : disks_(std::move(disks)),
      run_(run),
      statfs_(std::move(statfs)),
      nocache_(std::move(nocache)),
      dev_(std::move(dev)),
      changer_(std::move(run)) {}

std::string System::Brew() {
  std::string path = base::LookPath("brew");
  if (!path.empty()) return path;
  for (const char* candidate : {"/opt/homebrew/bin/brew", "/usr/local/bin/brew"}) {
    // With an error code, exists does not throw; a path that cannot be checked counts as absent.
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
  }
  return "";
}

base::Result<std::unique_ptr<system::RawWritable>> System::CreateScratch(const std::string& folder) {
  std::string dir = folder;
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty is treated like an unset one.
    dir = tmp && *tmp ? tmp : "/tmp";
  }
  std::random_device seed;
  std::mt19937 rng(seed());
  std::string path;
  int fd = -1;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    path = (fs::path(dir) / (".platterly-bench-" + std::to_string(rng()))).string();
    // O_EXCL makes open fail on a name already taken, so an existing file is never reused. Only
    // that case draws a new number; other errors, such as a missing folder, end the loop at once.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  // No Scratch owns the file yet, so both the descriptor and the file have to be cleaned up by
  // hand here.
  if (int e = nocache_(fd); e != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return base::Fail(base::SystemError(e, ""));
  }
  return std::unique_ptr<system::RawWritable>(std::make_unique<Scratch>(fd, path));
}

base::Result<std::vector<disk::Volume>> System::DiskVolumes(const base::Context& ctx,
                                                            const std::string& disk_id) {
  return disks_.Volumes(ctx, disk_id);
}

base::Result<void> System::Format(const std::string& disk_id, const disk::FormatSpec& request) {
  return changer_.Format(disk_id, request);
}

base::Result<disk::Disk> System::GetDisk(const base::Context& ctx, const std::string& id) {
  return disks_.Get(ctx, id);
}

// Reports no errors: a tool that fails leaves its part empty, and without a product version the
// system is called just "darwin".
system::SystemInfo System::Info() {
  system::SystemInfo info;
  std::string version = Output(run_, "sw_vers", {"-productVersion"});
  if (version.empty()) {
    info.OS = "darwin";
  } else {
    info.OS = "macOS " + version;
    std::string build = Output(run_, "sw_vers", {"-buildVersion"});
    if (!build.empty()) info.OS += " (" + build + ")";
  }
  info.Kernel = Output(run_, "uname", {"-r"});
  info.Hardware = Output(run_, "sysctl", {"-n", "hw.model"});
  std::string cpu = Output(run_, "sysctl", {"-n", "machdep.cpu.brand_string"});
  if (!cpu.empty()) info.Hardware += " · " + cpu;
  char host[256] = {};
  // One byte less than the zeroed buffer is offered, so the name stays terminated even if it is
  // cut.
  if (::gethostname(host, sizeof host - 1) == 0) info.Hostname = host;
  return info;
}

base::Result<std::vector<disk::Disk>> System::ListDisks(const base::Context& ctx) {
  return disks_.List(ctx);
}

base::Result<system::Location> System::Location(const base::Context& ctx, const std::string& path) {
  auto stats = statfs_(path);
  if (!stats) return base::Fail(stats.error());
  system::Location loc;
  // Compares by division because the product itself could overflow. With 4096-byte blocks the
  // limit is 2251799813685247 blocks; one more would make 2^63 bytes, so Free stays at INT64_MAX.
  // The zero test guards the division.
  if (stats->block_size != 0 &&
      stats->available_blocks > static_cast<std::uint64_t>(INT64_MAX) / stats->block_size)
    loc.Free = INT64_MAX;
  else
    loc.Free = static_cast<std::int64_t>(stats->available_blocks * stats->block_size);
  std::string device = stats->device.substr(0, std::min<std::size_t>(stats->device.find('\0'), 1024));
  // Other sources, such as a network share or an empty name, leave Disks empty without an error.
  if (device.starts_with("/dev/disk")) {
    // Drops "/dev/", so "/dev/disk3s1s1" is asked as "disk3s1s1".
    auto disks = disks_.HostDisks(ctx, device.substr(5));
    if (!disks) return base::Fail(base::Errorf("finding the disk of {}: {}", path, disks.error()));
    loc.Disks = std::move(*disks);
  }
  return loc;
}

base::Result<std::unique_ptr<system::RawDevice>> System::OpenRaw(const disk::Disk& d) {
  // With the default folder, disk4 is opened as /dev/rdisk4, the raw node of the disk.
  auto f = OpenFile(dev_ + "/r" + d.ID, O_RDONLY);
  if (!f) return base::Fail(f.error());
  return std::unique_ptr<system::RawDevice>(std::move(*f));
}

base::Result<std::unique_ptr<system::RawWritable>> System::OpenRawWrite(const disk::Disk& d) {
  auto f = OpenFile(dev_ + "/r" + d.ID, O_RDWR);
  if (!f) return base::Fail(f.error());
  return std::unique_ptr<system::RawWritable>(std::move(*f));
}

// The reference points to a member and is valid only as long as this System.
system::Volumes& System::Volumes() { return changer_; }

Disks NewDisks() { return Disks(base::Exec); }

std::unique_ptr<System> NewSystem() { return std::make_unique<System>(NewDisks()); }

}  // namespace platterly::macos
