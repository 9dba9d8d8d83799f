// Runs the built platterly program the way a person does.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#ifdef PLATTERLY_BIN

namespace {

struct Ran {
  int status = -1;
  std::string out;  // standard output
};

// One shell run: standard output through the pipe, standard error to a file.
Ran RunEngine(const std::string& args, std::string* err) {
  char path[] = "/tmp/platterly_stderrXXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  std::string cmd = std::string("'") + PLATTERLY_BIN + "' " + args + " </dev/null 2>" + path;
  Ran r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (FILE* f = fopen(path, "r")) {
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) err->append(buf, n);
    fclose(f);
  }
  unlink(path);
  return r;
}

TEST(Engine, VersionHelpAndUnknownCommand) {
  std::string err;
  Ran v = RunEngine("version", &err);
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "platterly v0.6.1\nCopyright © 2026 Norvale\n");
  EXPECT_EQ(err, "");

  err.clear();
  Ran h = RunEngine("help", &err);
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out, "");
  EXPECT_TRUE(err.starts_with("platterly v0.6.1 – disk health check for Linux\n")) << err;
  EXPECT_NE(err.find("<disk> can be sdb, /dev/sdb or a partition such as sdb1."), std::string::npos);

  err.clear();
  Ran u = RunEngine("nosuch --json", &err);
  EXPECT_EQ(u.status, 2);
  EXPECT_EQ(u.out, "");
  EXPECT_TRUE(err.starts_with("Unknown command \"nosuch\".\n\nplatterly v0.6.1")) << err;
}

}  // namespace

#endif
