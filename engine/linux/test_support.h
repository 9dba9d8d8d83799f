// Shared by the Linux layer's tests: the sysfs fixture tree, scratch
// folders standing in for /proc and /dev, a recording fake runner, and the
// rule for tests that need root.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/exec.h"
#include "linux/run_input.h"
#include "linux/sysfs.h"

namespace platterly::linux::testing {

namespace fs = std::filesystem;

// A folder of its own under the temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "platterly-linux-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The QEMU sysfs tree (testdata/linux/sys) with /proc and /dev in scratch
// folders the test fills: proc/self/mountinfo and proc/swaps start empty
// (nothing mounted, no swap).
class Tree {
 public:
  Tree() {
    paths.sys = std::string(PLATTERLY_TESTDATA) + "/linux/sys";
    paths.proc = dir / "proc";
    paths.dev = dir / "dev";
    paths.etc = dir / "etc";
    Mounts("");
    Swaps("");
    fs::create_directories(paths.dev);
  }
  void Mounts(const std::string& mountinfo) { WriteFile(paths.proc + "/self/mountinfo", mountinfo); }
  void Swaps(const std::string& lines) {
    WriteFile(paths.proc + "/swaps", "Filename\tType\tSize\tUsed\tPriority\n" + lines);
  }
  // A device node stand-in (a plain file) under the scratch /dev.
  void Node(const std::string& name) { WriteFile(paths.dev + "/" + name, ""); }

  TempDir dir;
  Paths paths;
};

// One call of a runner.
struct Call {
  std::string program;
  std::vector<std::string> args;
  std::string input;
  bool operator==(const Call&) const = default;
};

inline void PrintTo(const Call& c, std::ostream* os) {
  *os << c.program;
  for (const auto& a : c.args) *os << " [" << a << "]";
  if (!c.input.empty()) *os << " <<" << c.input;
}

// Records every call; answers come from the answer function (default:
// success with no output).
struct FakeRunner {
  std::vector<Call> calls;
  std::function<base::RunOutput(const Call&)> answer = [](const Call&) { return base::RunOutput{}; };

  base::Runner Runner() {
    return [this](const base::Context&, const std::string& program, const std::vector<std::string>& args) {
      calls.push_back({program, args, ""});
      return answer(calls.back());
    };
  }
  std::function<base::RunOutput(const std::string&, const std::vector<std::string>&, const std::string&)>
  InputRunner() {
    return [this](const std::string& program, const std::vector<std::string>& args, const std::string& input) {
      calls.push_back({program, args, input});
      return answer(calls.back());
    };
  }
};

inline base::RunOutput Failed(const std::string& message, std::string out = "") {
  base::RunOutput r;
  r.out = std::move(out);
  r.err = base::Error(message);
  return r;
}

// A stat stand-in answering from a table (path -> st_dev).
inline StatDev FakeStat(std::map<std::string, dev_t> table) {
  return [table](const std::string& path) -> base::Result<dev_t> {
    auto it = table.find(path);
    if (it == table.end()) return base::Fail(base::PathError("stat", path, ENOENT));
    return it->second;
  };
}

// Tests on real devices need root. Without it they are skipped on a
// developer's machine and fail under CI (CI=true), where they must run.
#define PLATTERLY_REQUIRE_ROOT()                                                  \
  do {                                                                            \
    if (::geteuid() != 0) {                                                       \
      const char* ci = std::getenv("CI");                                         \
      if (ci != nullptr && std::string(ci) == "true") FAIL() << "needs root (CI)"; \
      GTEST_SKIP() << "needs root";                                               \
    }                                                                             \
  } while (0)

// While it lives, this process's environment holds no locale (no LANG,
// LANGUAGE or LC_* variable), as the helper starts the engine; what was
// there is put back at the end.
class NoLocale {
 public:
  NoLocale() {
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const std::string name = entry.substr(0, entry.find('='));
      if (name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_")) {
        names.push_back(name);
        saved_.emplace_back(name, entry.substr(name.size() + 1));
      }
    }
    for (const std::string& name : names) ::unsetenv(name.c_str());
  }
  ~NoLocale() {
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  NoLocale(const NoLocale&) = delete;
  NoLocale& operator=(const NoLocale&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Gives a disk (by device path, e.g. a loop device with partition
// scanning) an MBR partition table of count partitions of bytes each and
// waits until the kernel lists the last; "" or what failed.
inline std::string MakePartitions(const std::string& disk_path, int count, std::int64_t bytes) {
  std::string script = "label: dos\n";
  for (int i = 0; i < count; ++i) script += "size=" + std::to_string(bytes / 512) + ", type=83\n";
  for (const auto& [program, args, input] :
       std::vector<std::tuple<std::string, std::vector<std::string>, std::string>>{
           {"sfdisk", {"-q", disk_path}, script}, {"partx", {"--update", disk_path}, ""}}) {
    auto r = RunWithInput(program, args, input);
    if (r.err) return r.err->Message();
  }
  const std::string last =
      "/sys/class/block/" + fs::path(disk_path).filename().string() + "p" + std::to_string(count);
  for (int i = 0; i < 50 && !fs::exists(last); ++i) ::usleep(100'000);
  return fs::exists(last) ? "" : last + " did not appear";
}

}  // namespace platterly::linux::testing
