// Replacing the engine's file: atomic in a writable folder, handed to the
// privileged install where the engine may not write, and never a lost or
// half-written engine on any failure.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstddef>
#include <functional>

#include "update/updater.h"

namespace platterly::update {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A folder for the engine and a private TMPDIR, both removed afterwards.
class Scene {
 public:
  Scene() {
    char tmpl[] = "/tmp/replace-test-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(Bin());
    fs::create_directory(Tmp());
    fs::permissions(Tmp(), fs::perms::all | fs::perms::sticky_bit);
    std::ofstream(Engine()) << "old engine";
    old_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", Tmp().c_str(), 1);
  }
  ~Scene() {
    if (old_tmpdir_.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    fs::permissions(Bin(), fs::perms::owner_all);
    fs::remove_all(root_);
  }
  fs::path Bin() const { return root_ / "bin"; }
  fs::path Tmp() const { return root_ / "tmp"; }
  fs::path Engine() const { return Bin() / "platterly"; }

 private:
  fs::path root_;
  std::string old_tmpdir_;
};

// Runs fn in a child process once prepare() has succeeded there (else the
// child answers `unprepared`); fn's text comes back through a pipe.
std::string InChild(const std::function<bool()>& prepare, const char* unprepared,
                    const std::function<std::string()>& fn) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out = prepare() ? fn() : unprepared;
    (void)!write(fds[1], out.data(), out.size());
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return out;
}

// Runs fn where the engine's folder is not writable: as an ordinary user
// with the folder made read-only, or, for root (who may write anywhere), in
// a child process that has become "nobody". fn's text comes back.
std::string WithoutWriteAccess(const Scene& scene, const std::function<std::string()>& fn) {
  fs::permissions(scene.Bin(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  if (geteuid() != 0) return fn();
  return InChild([] { return setgid(65534) == 0 && setuid(65534) == 0; }, "cannot become nobody", fn);
}

// Runs fn in a child process in which chmod and fchmodat (a mode change by
// name) fail with EPERM, while fchmod on a descriptor still works; fn's text
// comes back.
std::string WithoutChmodByName(const std::function<std::string()>& fn) {
  auto install_filter = [] {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_chmod, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmodat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
  };
  return InChild(install_filter, "cannot install the filter", fn);
}

TEST(ReplaceTest, WritableFolder) {
  Scene scene;
  std::ofstream(scene.Bin() / "neighbour") << "keep";
  bool install_called = false;
  auto r = Replace(scene.Engine().string(), "new engine", [&](const std::string&, const std::string&) {
    install_called = true;
    return std::optional<base::Error>();
  });
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(install_called);
  EXPECT_EQ(ReadFile(scene.Engine()), "new engine");
  EXPECT_EQ(fs::status(scene.Engine()).permissions() & fs::perms::mask, static_cast<fs::perms>(0755));
  EXPECT_EQ(Names(scene.Bin()), (std::vector<std::string>{"neighbour", "platterly"}));
  EXPECT_TRUE(Names(scene.Tmp()).empty());
}

// The rename over the target fails (here: the target is a folder): the
// temporary file beside it is removed and the privileged install gets a
// complete copy in the temporary folder, which is removed afterwards.
TEST(ReplaceTest, RenameFailsFallsBackToInstall) {
  Scene scene;
  fs::remove(scene.Engine());
  fs::create_directory(scene.Engine());
  std::ofstream(scene.Engine() / "inside") << "x";
  std::string seen_temp, seen_target, seen_bytes;
  auto r = Replace(scene.Engine().string(), "new engine", [&](const std::string& temp, const std::string& target) {
    seen_temp = temp;
    seen_target = target;
    seen_bytes = ReadFile(temp);
    return std::optional<base::Error>(base::Error("sudo: a password is required"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "sudo: a password is required");
  EXPECT_EQ(seen_target, scene.Engine().string());
  EXPECT_EQ(fs::path(seen_temp).parent_path(), scene.Tmp());
  EXPECT_TRUE(fs::path(seen_temp).filename().string().starts_with("platterly-update-"));
  EXPECT_EQ(seen_bytes, "new engine");
  EXPECT_EQ(Names(scene.Bin()), (std::vector<std::string>{"platterly"}));
  EXPECT_TRUE(Names(scene.Tmp()).empty());
}

TEST(ReplaceTest, FolderNotWritable) {
  Scene scene;
  const std::string engine = scene.Engine().string();
  // Without a privileged install: the folder's message, the old engine kept.
  std::string got = WithoutWriteAccess(scene, [&] {
    auto r = Replace(engine, "new engine", nullptr);
    return r ? std::string("replaced") : r.error().Message();
  });
  EXPECT_EQ(got, scene.Bin().string() + " is not writable");
  EXPECT_EQ(ReadFile(scene.Engine()), "old engine");
  EXPECT_TRUE(Names(scene.Tmp()).empty());

  // With one: it is asked with a complete copy; one that reports success
  // but leaves the folder as it was has not installed anything.
  got = WithoutWriteAccess(scene, [&] {
    std::string bytes;
    auto r = Replace(engine, "new engine", [&](const std::string& temp, const std::string& target) {
      bytes = ReadFile(temp) + " -> " + target;
      return std::optional<base::Error>();
    });
    return bytes + (r ? std::string(" replaced") : ": " + r.error().Message());
  });
  EXPECT_EQ(got, "new engine -> " + engine + ": " + engine + " is not the verified program after the install");
  EXPECT_EQ(ReadFile(scene.Engine()), "old engine");
  EXPECT_TRUE(Names(scene.Tmp()).empty());
  EXPECT_EQ(Names(scene.Bin()), (std::vector<std::string>{"platterly"}));
}

// What a privileged install reports counts only when the target then holds
// exactly the verified program as an executable file.
TEST(ReplaceTest, WhatTheInstallLeftIsChecked) {
  const std::string program = "#!/bin/sh\necho platterly v1.5.0\n";
  const std::string wrong = " is not the verified program after the install";
  struct Case {
    const char* what;
    std::function<void(const fs::path& temp, const fs::path& target)> install;
    bool installed;
    std::string want;  // the end of the error when not installed
  };
  const Case cases[] = {
      {"the program with mode 0755",
       [](const fs::path& temp, const fs::path& target) {
         fs::copy_file(temp, target);
         fs::permissions(target, fs::perms(0755));
       },
       true, ""},
      {"nothing installed", [](const fs::path&, const fs::path&) {}, false,
       ": open {target}: no such file or directory"},
      {"one byte short",
       [&](const fs::path&, const fs::path& target) {
         std::ofstream(target) << program.substr(1);
         fs::permissions(target, fs::perms(0755));
       },
       false, ""},
      {"same length, other bytes",
       [&](const fs::path&, const fs::path& target) {
         std::ofstream(target) << std::string(program.size(), 'x');
         fs::permissions(target, fs::perms(0755));
       },
       false, ""},
      {"not executable",
       [](const fs::path& temp, const fs::path& target) {
         fs::copy_file(temp, target);
         fs::permissions(target, fs::perms(0644));
       },
       false, ""},
      {"writable by others",
       [](const fs::path& temp, const fs::path& target) {
         fs::copy_file(temp, target);
         fs::permissions(target, fs::perms(0757));
       },
       false, ""},
      {"a link to a copy",
       [](const fs::path& temp, const fs::path& target) {
         fs::copy_file(temp, target.string() + ".real");
         fs::permissions(target.string() + ".real", fs::perms(0755));
         fs::create_symlink(target.string() + ".real", target);
       },
       false, ": open {target}: too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    fs::remove(scene.Engine());
    fs::create_directory(scene.Engine());  // the rename beside it fails: the install is asked
    auto r = Replace(scene.Engine().string(), program, [&](const std::string& temp, const std::string& target) {
      fs::remove_all(target);
      c.install(temp, target);
      return std::optional<base::Error>();
    });
    if (c.installed) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(ReadFile(scene.Engine()), program);
      continue;
    }
    ASSERT_FALSE(r);
    std::string want = scene.Engine().string() + wrong + c.want;
    if (auto at = want.find("{target}"); at != std::string::npos) want.replace(at, 8, scene.Engine().string());
    EXPECT_EQ(r.error().Message(), want);
    EXPECT_TRUE(Names(scene.Tmp()).empty());
  }
}

// The modes of the temporary files are set through their open descriptors,
// never by name (a name can mean another file by the time it is used):
// with chmod by name forbidden to the process, both ways still work.
TEST(ReplaceTest, ModesAreSetOnTheOpenFile) {
  Scene scene;
  const std::string got = WithoutChmodByName([&] {
    auto r = Replace(scene.Engine().string(), "new engine", nullptr);
    return r ? std::string("replaced") : r.error().Message();
  });
  EXPECT_EQ(got, "replaced");
  EXPECT_EQ(ReadFile(scene.Engine()), "new engine");
  EXPECT_EQ(fs::status(scene.Engine()).permissions() & fs::perms::mask, static_cast<fs::perms>(0755));
}

TEST(ReplaceTest, NoTemporaryFolder) {
  Scene scene;
  setenv("TMPDIR", (scene.Tmp() / "missing").c_str(), 1);
  fs::remove(scene.Engine());
  fs::create_directory(scene.Engine());  // the first try cannot rename
  auto r = Replace(scene.Engine().string(), "new engine", nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "open " + (scene.Tmp() / "missing").string() + "/platterly-update-*: no such file or directory");
}

}  // namespace
}  // namespace platterly::update
