// The engine's entry: builds the application object from the real process
// (standard streams, environment, clock, runners, the Linux texts) and runs
// one command under a cancellation that the first SIGINT or SIGTERM ends.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/exec.h"
#include "base/input.h"
#include "base/signals.h"
#include "cli/app.h"
#include "cloud/client.h"
#include "drivedb/drivedb.h"
#include "linux/system.h"
#include "smartctl/smartctl.h"
#include "smartctl/trust.h"
#include "system/texts.h"
#include "term/term.h"
#include "update/state.h"
#include "update/updater.h"

#ifndef PLATTERLY_VERSION
#define PLATTERLY_VERSION "v0.0.0"
#endif
#ifndef PLATTERLY_COMMIT
#define PLATTERLY_COMMIT ""
#endif
#ifndef PLATTERLY_DATE
#define PLATTERLY_DATE ""
#endif

#if defined(__x86_64__)
#define PLATTERLY_GOARCH "amd64"
#elif defined(__aarch64__)
#define PLATTERLY_GOARCH "arm64"
#elif defined(__i386__)
#define PLATTERLY_GOARCH "386"
#elif defined(__arm__)
#define PLATTERLY_GOARCH "arm"
#else
#define PLATTERLY_GOARCH "unknown"
#endif

namespace {

using platterly::base::Error;
using platterly::base::Result;

std::string Getenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v != nullptr ? v : "";
}

Result<std::string> Executable() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return platterly::base::Fail(platterly::base::PathError("readlink", "/proc/self/exe", errno));
  return std::string(buf, static_cast<std::size_t>(n));
}

platterly::cli::App newApp(const char* prog) {
  namespace term = platterly::term;
  platterly::cli::App app;
  app.Stdout = &std::cout;
  app.Stderr = &std::cerr;
  app.Style = term::Style{term::Detect(STDOUT_FILENO, Getenv)};
  app.Interactive = term::IsTerminal(STDIN_FILENO) && term::IsTerminal(STDOUT_FILENO);
  app.StderrTTY = term::IsTerminal(STDERR_FILENO);
  app.Prog = prog;
  app.Euid = static_cast<std::int64_t>(geteuid());
  app.Getenv = Getenv;
  app.Executable = Executable;
  app.Now = [] { return platterly::cli::Clock::now(); };
  app.Sys = std::make_shared<platterly::linux::System>();
  // As root only drive databases that nobody but root can replace are read.
  app.DB = [] {
    return platterly::drivedb::Load(
        platterly::smartctl::AcceptedPaths(platterly::smartctl::kDrivedbPaths));
  };
  // The cloud client: PLATTERLY_CLOUD_URL, or the built-in address when it
  // is empty; the agent text names this engine's version.
  app.Cloud = platterly::cloud::New(Getenv("PLATTERLY_CLOUD_URL"),
                                    std::string("platterly/") + PLATTERLY_VERSION);
  app.Run = [](const std::string& program, const std::vector<std::string>& args) {
    // The child writes to the same terminal: what we printed comes first.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    return platterly::base::RunPassThrough(program, args);
  };
  app.Output = platterly::base::Output;
  app.Version = PLATTERLY_VERSION;
  app.Commit = PLATTERLY_COMMIT;
  app.Date = PLATTERLY_DATE;
  app.Texts = platterly::system::LinuxTexts;
  app.GOOS = std::string(app.Texts.GOOS);
  app.GOARCH = PLATTERLY_GOARCH;
  app.Update = platterly::update::New(Getenv("PLATTERLY_BASE_URL"), "platterly/" + app.Version,
                                      app.GOOS + "/" + app.GOARCH);
  app.UpdateStatePath = platterly::update::StatePath(Getenv);
  return app;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any other thread exists, so that only the capture thread sees
  // the signals.
  platterly::base::SignalCancel signals;
  platterly::cli::App app = newApp(argc > 0 ? argv[0] : "platterly");
  // Answers are read so that a Ctrl-C ends a question (as the end of input)
  // instead of waiting for a line that never comes.
  platterly::base::CancelableInput stdin_buffer(STDIN_FILENO, signals.Ctx());
  std::istream stdin_stream(&stdin_buffer);
  app.Stdin = &stdin_stream;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  int status = app.Main(signals.Ctx(), args);
  std::cout.flush();
  signals.Stop();
  return status;
}
