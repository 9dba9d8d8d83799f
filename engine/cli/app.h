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
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/records.h"
#include "base/context.h"
#include "base/error.h"
#include "base/exec.h"
#include "cli/flags.h"
#include "disk/disk.h"
#include "drivedb/drivedb.h"
#include "health/health.h"
#include "smart/data.h"
#include "system/system.h"
#include "system/texts.h"
#include "term/term.h"

namespace platterly::cli {

// The maker's copyright notice (version lines, usage).
inline constexpr std::string_view kCopyright = "Copyright © 2026 Norvale";

// The exit status of a health level: CAUTION 4, BAD 3, every other level 0.
inline int ExitCode(health::Level level) { return health::ExitStatus(level); }

// readLine at the end of input (closed or exhausted) with nothing read.
extern const base::Error ErrEOF;  // "EOF"

// The user left the disk picker. Every command ends quietly on it (nothing
// more printed, status 0); compared by identity, never by its text.
extern const base::Error errCanceled;  // "canceled"

using Clock = std::chrono::system_clock;

// One disk as check and watch see it: the same pipeline as info --json
// (SMART record, health level, JSON report record).
struct reading {
  disk::Disk disk;
  api::Report report;
  health::Level level;
  std::optional<base::Error> err;  // the read error; absent when read

  // The report's drive ID when not empty, else the disk identifier.
  std::string key() const;
  // The report's model when not empty, else the disk's model.
  std::string name() const;
};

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
  // The platform layer (linux::System in the engine, fakes in tests).
  std::shared_ptr<system::System> Sys;
  // Loads the drive database (main hands the candidate files to
  // drivedb::Load); empty: the built-in tables only.
  std::function<drivedb::DB()> DB;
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

  // list, ls: the disk table; further words are ignored. 0, or 1 when the
  // disks cannot be listed.
  int cmdList(const base::Context& ctx, const std::vector<std::string>& args);
  // info [<disk>...] (also no arguments and a bare disk identifier): the
  // full report of each chosen disk; status by the worst health level.
  int cmdInfo(const base::Context& ctx, const std::vector<std::string>& names);
  // about, --info, -i: version, system, components and disks; always 0.
  int cmdAbout(const base::Context& ctx, const std::vector<std::string>& args);
  // check [<disk>...] [-usb] [-q]: one line per disk; 3 BAD, 4 CAUTION.
  int cmdCheck(const base::Context& ctx, const std::vector<std::string>& args);
  // watch [<disk>...] [-every 30m] [-usb] [-exec command]: checks again and
  // again until cancelled (status 130).
  int cmdWatch(const base::Context& ctx, const std::vector<std::string>& args);
  // list --json: the DiskList document.
  int jsonList(const base::Context& ctx, const std::vector<std::string>& args);
  // info --json [<disk>...]: the ReportList document.
  int jsonInfo(const base::Context& ctx, const std::vector<std::string>& args);

  // The named disks in order (the first lookup failure is the error; names
  // may repeat); without names the picker on a terminal, else every disk.
  base::Result<std::vector<disk::Disk>> selectDisks(const base::Context& ctx,
                                                    const std::vector<std::string>& names,
                                                    bool several);
  // The first argument's disk, or the picker for one disk without one.
  base::Result<disk::Disk> pickOne(const base::Context& ctx, const std::vector<std::string>& args);
  // The numbered disk list and its question on standard output; errCanceled
  // on q, Q or the end of input.
  base::Result<std::vector<disk::Disk>> pickDisks(const base::Context& ctx, bool several);

  // The text report of one disk on standard output; the health verdict the
  // printer computed.
  health::Result printReport(const disk::Disk& d, const smart::Data* record,
                             const std::optional<base::Error>& read_error);
  // Why the disk's USB bridge cannot pass SMART commands; "" when it can or
  // when the disk has no USB identity.
  std::string usbNote(const disk::Disk& d);
  // The JSON report of a disk with the upload payload as capture (left out
  // when the payload cannot be built).
  api::Report jsonReport(const disk::Disk& d, const smart::Data* record,
                         const std::optional<base::Error>& read_error);
  // The upload payload of a disk and its record (no read-test summary).
  base::Result<std::string> payload(const disk::Disk& d, const smart::Data* record);
  // SMART of a disk: ReadSMART of the System. (Reading over USB
  // pass-through when asked joins with the usb command.)
  base::Result<smart::Data> readDiskSMART(const base::Context& ctx, const disk::Disk& d, bool usb);
  // The drive database, loaded through DB on first use and kept.
  const drivedb::DB& drivedb();

  // One reading per disk (the named ones, or every disk); fails only when a
  // name cannot be resolved or the disks cannot be listed.
  base::Result<std::vector<reading>> readAll(const base::Context& ctx,
                                             const std::vector<std::string>& ids, bool usb);
  // The level's text, coloured when colour is on.
  std::string levelText(health::Level level) const;
  // The disk's status line (and, for CAUTION and BAD, its reasons).
  void printReading(const reading& r);
  // The "got worse" line; runs the -exec command when one is given.
  void alert(std::string_view stamp, std::string_view change, std::string_view command,
             const reading& r);
  // Nothing when the time has passed; the cancellation's error when it
  // came first.
  base::Result<void> wait(const base::Context& ctx, std::chrono::nanoseconds d);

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
  std::optional<drivedb::DB> db;  // loaded through DB on first use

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

// One answer to the picker's question: the chosen disks in the order first
// mentioned, each once. Words are split at blanks, commas and semicolons; a
// decimal number picks by position (1 = first listed), anything else must be
// a disk identifier whose whole disk is listed.
base::Result<std::vector<disk::Disk>> ParseChoice(std::string_view answer,
                                                  const std::vector<disk::Disk>& listed);

}  // namespace platterly::cli
