// Runs the built platterly program the way a person does.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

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

// The engine started in a real pseudo-terminal, with standard input from
// the terminal or, when stdin_file is given, from that file. Each time the
// picker's question appears, the next answer is typed.
Ran InTerminal(const std::vector<std::string>& args, const std::vector<std::string>& answers,
               const char* stdin_file = nullptr) {
  Ran r;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return r;
  if (pid == 0) {
    if (stdin_file != nullptr) {
      FILE* f = freopen(stdin_file, "r", stdin);
      if (f == nullptr) _exit(99);
    }
    std::vector<char*> argv{const_cast<char*>(PLATTERLY_BIN)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(PLATTERLY_BIN, argv.data());
    _exit(98);
  }
  std::size_t answered = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    std::size_t asked = 0;
    for (std::size_t pos = 0; (pos = r.out.find("q = quit: ", pos)) != std::string::npos; pos += 10)
      ++asked;
    while (answered < asked && answered < answers.size()) {
      std::string a = answers[answered++] + "\n";
      if (write(master, a.data(), a.size()) < 0) break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  int st = 0;
  waitpid(pid, &st, 0);
  close(master);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(Engine, NoArgumentsInATerminalOffersThePicker) {
  // Standard input and output are the terminal: the picker asks; q leaves
  // quietly. A machine without physical disks says so instead.
  Ran quit = InTerminal({}, {"q"});
  if (quit.out.find("no physical disks found") != std::string::npos) {
    EXPECT_EQ(quit.status, 1) << quit.out;
    return;
  }
  EXPECT_EQ(quit.status, 0) << quit.out;
  EXPECT_NE(quit.out.find("Choose a disk [1-"), std::string::npos) << quit.out;
  EXPECT_NE(quit.out.find("several separated by spaces, Enter = all, q = quit: "), std::string::npos);
  EXPECT_EQ(quit.out.find("Health"), std::string::npos) << quit.out;

  // Choosing the first disk reports it.
  Ran first = InTerminal({"info"}, {"1"});
  EXPECT_NE(first.out.find("Health"), std::string::npos) << first.out;

  // Input that is not a terminal: no question, every disk is reported.
  // (The null device counts as a terminal, so a regular file stands in.)
  char path[] = "/tmp/platterly_stdinXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  Ran piped = InTerminal({}, {}, path);
  unlink(path);
  EXPECT_EQ(piped.out.find("Choose a disk"), std::string::npos) << piped.out;
  EXPECT_NE(piped.out.find("Health"), std::string::npos) << piped.out;
}

}  // namespace

#endif
