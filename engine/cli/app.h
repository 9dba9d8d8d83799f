// The application object: every command is a method of App and reaches the
// outside world (standard streams, clock, environment, process runners)
// only through its fields, so tests run commands on fakes. Also the
// dispatcher, the usage text, and the small operations through which every
// terminal command talks to the person at the terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "base/error.h"
#include "base/exec.h"
#include "cli/flags.h"
#include "health/health.h"
#include "system/texts.h"
#include "term/term.h"

namespace platterly::cli {

// The maker's copyright notice (version lines, usage).
inline constexpr std::string_view kCopyright = "Copyright © 2026 Norvale";

// The exit status of a health level: CAUTION 4, BAD 3, every other level 0.
inline int ExitCode(health::Level level) { return health::ExitStatus(level); }

// readLine at the end of input (closed or exhausted) with nothing read.
extern const base::Error ErrEOF;  // "EOF"

using Clock = std::chrono::system_clock;

struct App {
  std::istream* Stdin = nullptr;   // questions' answers
  std::ostream* Stdout = nullptr;  // reports, documents, questions
  std::ostream* Stderr = nullptr;  // usage, errors, progress, log lines
  term::Style Style;               // colour on standard output
  bool Interactive = false;        // standard input and output are terminals
  bool StderrTTY = false;          // standard error is a terminal
  std::string Prog;                // program name as started (for sudo hints)
  std::int64_t Euid = -1;          // effective user id at start; 0 is root
  std::function<std::string(std::string_view)> Getenv;  // "" when unset
  std::function<base::Result<std::string>()> Executable;
  std::function<Clock::time_point()> Now;
  // Replaces pauses when set; otherwise a pause is a timer the cancellation
  // interrupts.
  std::function<base::Result<void>(const base::Context&, std::chrono::nanoseconds)> Wait;
  std::string UpdateStatePath;  // empty when the system names no cache folder
  // Pass-through runner: shares the engine's standard streams; not cancelled.
  std::function<std::optional<base::Error>(const std::string&, const std::vector<std::string>&)>
      Run;
  // Capturing runner: no standard input; not cancelled.
  std::function<base::RunOutput(const std::string&, const std::vector<std::string>&)> Output;
  std::string Version;  // "v0.6.1"
  std::string Commit;   // empty unless the build sets it
  std::string Date;     // empty unless the build sets it
  std::string GOOS;     // "linux"
  std::string GOARCH;   // "amd64" on x86-64
  // The platform's facts in the texts the engine prints.
  system::Texts Texts = system::LinuxTexts;

  // Runs the command line (without the program name) and the update hint
  // when allowed; returns the command's exit status.
  int Main(const base::Context& ctx, const std::vector<std::string>& args);
  // Maps the first word to a command and runs it; returns its exit status.
  int Dispatch(const base::Context& ctx, const std::vector<std::string>& args);
  // The machine form of a command word, when it has one: its status;
  // nothing when the word has no machine form (the terminal form then runs).
  std::optional<int> dispatchJSON(const base::Context& ctx, std::string_view word,
                                  const std::vector<std::string>& args);
  // The update hint after a command (nothing yet: there is no updater).
  void updateHint(const base::Context& ctx);

  // help, --help, -h: the usage; status 0.
  int cmdHelp(const base::Context& ctx, const std::vector<std::string>& args);
  // version, --version, -v: the version lines on standard output; status 0.
  int cmdVersion(const base::Context& ctx, const std::vector<std::string>& args);

  // Version, then " (commit, date)" for what the build set.
  std::string VersionString() const;
  // The usage text, to standard error.
  void usage();
  // A flag set for a command word whose usage prints usage_line (one or
  // more lines) and the listing of its flags.
  FlagSet newFlags(std::string command, std::string usage_line);

  std::ostream& out() { return *Stdout; }
  template <typename... A>
  void printf(fmt::format_string<A...> format, A&&... args) {
    *Stdout << fmt::format(format, std::forward<A>(args)...);
  }
  // The values separated by blanks, and a newline.
  template <typename... A>
  void println(const A&... values) {
    *Stdout << Line(values...);
  }
  template <typename... A>
  void errorf(fmt::format_string<A...> format, A&&... args) {
    *Stderr << fmt::format(format, std::forward<A>(args)...);
  }
  // The values as one line on standard error, separated by blanks.
  template <typename... A>
  void errorln(const A&... values) {
    *Stderr << Line(values...);
  }
  std::string paint(std::string_view code, std::string_view text) const {
    return Style.Paint(code, text);
  }
  // "Error: " and the message on standard error; status 1.
  int fail(const base::Error& err);
  bool root() const { return Euid == 0; }
  // A pause of d: Wait when set, else a timer the cancellation interrupts.
  base::Result<void> pause(const base::Context& ctx, std::chrono::nanoseconds d);

  // One line from standard input, white space trimmed; ErrEOF (or the read
  // error) only when nothing was read.
  base::Result<std::string> readLine();
  // Writes the question unchanged, reads one answer. Default no: true only
  // for y or yes; default yes: false only for n or no; a read failure: false.
  bool ask(std::string_view question, bool default_yes);
  // A dim, indented log line on standard error.
  template <typename... A>
  void logf(fmt::format_string<A...> format, A&&... args) {
    errorln(paint(term::Dim, "  " + fmt::format(format, std::forward<A>(args)...)));
  }
  // Not root: prints the reason and the command line under sudo, returns
  // true (the caller then ends with status 1). Root: false, prints nothing.
  bool needRoot(std::string_view reason, std::string_view command_line);
  // A permission error of raw disk access gets the platform's hint; any
  // other error is returned unchanged.
  base::Error rawAccessErr(base::Error err) const;
  std::optional<base::Error> rawAccessErr(std::optional<base::Error> err) const;

 private:
  // Like Go's Println: a blank between every two values, even empty ones.
  template <typename... A>
  static std::string Line(const A&... values) {
    std::string line;
    bool first = true;
    ((line += first ? "" : " ", first = false, line += fmt::format("{}", values)), ...);
    line += '\n';
    return line;
  }
};

// The progress line of one job: redrawn in place on standard error, at most
// every 250 ms unless forced; never written to a pipe or a file.
struct progress {
  explicit progress(App* app) : a(app) {}

  App* a;
  std::optional<Clock::time_point> last;  // none: the first show draws

  template <typename... A>
  void show(bool force, fmt::format_string<A...> format, A&&... args) {
    if (Due(force)) Draw(fmt::format(format, std::forward<A>(args)...));
  }
  // Leaves the cursor at the start of an empty line (terminals only).
  void clear();

 private:
  bool Due(bool force);
  void Draw(const std::string& text);
};

// Whether the update hint may follow this command line: not after update
// or version, and not in machine mode ("--json"/"-json" among the words
// after the first and before "--").
bool hintAllowed(const std::vector<std::string>& args);

// The usage text for a version and a platform.
std::string UsageText(std::string_view version, const system::Texts& texts);

}  // namespace platterly::cli
