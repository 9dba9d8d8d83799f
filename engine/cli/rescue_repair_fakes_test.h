// Test doubles for the rescue and repair commands: the scripted platform of
// fakes_test.h with raw devices over one fault-injecting disk, recorded
// volume changes and a location per path, and a temporary folder; and, for
// the runs inside the test guest, the built engine as a child process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/fakes_test.h"
#include "sat/fake_adapter.h"
#include "testing/faultdisk/faultdisk.h"

// Names live in their own namespace: other command tests have fakes of
// their own in platterly::cli::testing.
namespace platterly::cli::testing::rescuerepair {

using FaultDisk = ::platterly::testing::FaultDisk;

// A raw device that passes every transfer to the shared fault disk; Close
// only marks this handle, so the disk outlives it (a second run sees the
// same medium).
class SharedDevice : public system::RawWritable {
 public:
  SharedDevice(std::shared_ptr<FaultDisk> disk, int* closes)
      : disk_(std::move(disk)), closes_(closes) {}
  base::Result<void> Close() override {
    ++*closes_;
    return base::Ok();
  }
  system::IOResult ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) override {
    return disk_->ReadAt(buf, offset);
  }
  bool Gone() override { return disk_->Gone(); }
  system::IOResult WriteAt(std::span<const std::uint8_t> buf, std::int64_t offset) override {
    return disk_->WriteAt(buf, offset);
  }
  base::Result<void> Sync() override { return disk_->Sync(); }

 private:
  std::shared_ptr<FaultDisk> disk_;
  int* closes_;
};

class JobSystem : public FakeSystem {
 public:
  std::shared_ptr<FaultDisk> fault;  // the medium behind every raw open
  sat::testing::FakeVolumes vols;
  // Answers of Location by path; any other path is on no disk with
  // unlimited free space. An error answers every path.
  std::map<std::string, system::Location> locations;
  std::optional<base::Error> location_error;
  std::optional<base::Error> open_error;
  // The drives' own serials by disk identifier; the others have none.
  std::map<std::string, std::string> serials;
  int opens = 0, closes = 0;

  std::string DriveSerial(const disk::Disk& d) override {
    auto it = serials.find(d.ID);
    return it == serials.end() ? "" : it->second;
  }

  base::Result<system::Location> Location(const base::Context&, const std::string& path) override {
    if (location_error) return base::Fail(*location_error);
    auto it = locations.find(path);
    if (it != locations.end()) return it->second;
    return system::Location{.Disks = {}, .Free = INT64_MAX};
  }
  base::Result<std::unique_ptr<system::RawDevice>> OpenRaw(const disk::Disk& d) override {
    auto w = OpenRawWrite(d);
    if (!w) return base::Fail(w.error());
    return std::unique_ptr<system::RawDevice>(std::move(*w));
  }
  base::Result<std::unique_ptr<system::RawWritable>> OpenRawWrite(const disk::Disk&) override {
    ++opens;
    if (open_error) return base::Fail(*open_error);
    return std::unique_ptr<system::RawWritable>(std::make_unique<SharedDevice>(fault, &closes));
  }
  system::Volumes& Volumes() override { return vols; }
};

// A Harness over a JobSystem, run as root, the engine installed on the
// system disk sda (which also holds "/").
struct JobHarness : Harness {
  std::shared_ptr<JobSystem> jobs = std::make_shared<JobSystem>();

  explicit JobHarness(std::string input = "") : Harness(std::move(input)) {
    app.Sys = jobs;
    app.Euid = 0;
    app.Executable = []() -> base::Result<std::string> {
      return std::string("/opt/platterly/platterly");
    };
    jobs->locations["/opt/platterly"] = system::Location{.Disks = {"sda"}, .Free = 1 << 30};
    jobs->locations["/"] = system::Location{.Disks = {"sda"}, .Free = 1 << 30};
    jobs->disks = {MakeDisk("sda", "System Disk")};
  }
  // Adds the disk d with a fault disk of its size behind it.
  void AddDisk(const disk::Disk& d, std::vector<::platterly::testing::Fault> faults = {},
               ::platterly::testing::FakeClock* clock = nullptr, double bytes_per_second = 0) {
    jobs->disks.push_back(d);
    jobs->fault = std::make_shared<FaultDisk>(
        ::platterly::testing::FaultDiskOptions{.size = d.Size,
                                               .sector = d.BlockSize,
                                               .clock = clock,
                                               .bytes_per_second = bytes_per_second,
                                               .faults = std::move(faults)});
  }
  int Run(const base::Context& ctx, std::vector<std::string> args) { return app.Main(ctx, args); }
  int Run(std::vector<std::string> args) { return app.Main(base::Context(), args); }
};

// A new empty folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "platterly-cli-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    // The real path: the commands resolve links in the folder.
    path_ = std::filesystem::canonical(tmpl).string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The engine as a child: standard output and error go to files, standard
// input is empty. Interrupt() sends SIGINT as Ctrl-C does.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const std::string& out,
        const std::string& err)
      : out_(out), err_(err) {
    pid_ = ::fork();
    if (pid_ == 0) {
      int in = ::open("/dev/null", O_RDONLY);
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || o < 0 || e < 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
  }
  // Waits up to timeout for the text to appear in standard error (output).
  bool WaitForErr(const std::string& text, std::chrono::seconds timeout) {
    return WaitFor(err_, text, timeout);
  }
  bool WaitForOut(const std::string& text, std::chrono::seconds timeout) {
    return WaitFor(out_, text, timeout);
  }
  void Interrupt() { ::kill(pid_, SIGINT); }
  // The exit status; -1 when it did not exit normally.
  int Wait() {
    int st = 0;
    if (::waitpid(pid_, &st, 0) != pid_) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string Out() const { return Slurp(out_); }
  std::string Err() const { return Slurp(err_); }

  static std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

 private:
  static bool WaitFor(const std::string& path, const std::string& text, std::chrono::seconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (Slurp(path).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  pid_t pid_ = -1;
  std::string out_, err_;
};

// Runs the engine to its end: status, standard output and error.
struct Ran {
  int status = -1;
  std::string out, err;
};
inline Ran RunEngine(const std::string& program, const std::vector<std::string>& args,
                     const std::string& folder) {
  Child c(program, args, folder + "/stdout", folder + "/stderr");
  Ran r;
  r.status = c.Wait();
  r.out = c.Out();
  r.err = c.Err();
  return r;
}

// The guest's disk with the serial (guest-disk SERIAL), or "".
inline std::string GuestDisk(const std::string& serial) {
  FILE* p = ::popen(("guest-disk " + serial).c_str(), "r");
  if (p == nullptr) return "";
  char buf[64] = {};
  std::string name = std::fgets(buf, sizeof buf, p) ? buf : "";
  ::pclose(p);
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  return name;
}

}  // namespace platterly::cli::testing::rescuerepair
