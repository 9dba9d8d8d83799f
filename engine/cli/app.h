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
#include "cloud/client.h"
#include "cloud/payload.h"
#include "disk/disk.h"
#include "drivedb/drivedb.h"
#include "health/health.h"
#include "repair/repair.h"
#include "rescue/rescue.h"
#include "sat/device.h"
#include "sat/session.h"
#include "smart/data.h"
#include "system/system.h"
#include "system/texts.h"
#include "term/term.h"
#include "update/updater.h"

namespace platterly::api {
class Stream;
}
namespace platterly::cloud {
struct Erasure;
}

namespace platterly::cli {

struct rescueJob;  // cli/rescue.h
struct repairJob;  // cli/repair.h

// The maker's copyright notice (version lines, usage).
inline constexpr std::string_view kCopyright = "Copyright © 2026 Norvale";

// The exit status of a health level: CAUTION 4, BAD 3, every other level 0.
inline int ExitCode(health::Level level) { return health::ExitStatus(level); }

// readLine at the end of input (closed or exhausted) with nothing read, or
// once a Ctrl-C has ended the input (whatever was typed before it).
extern const base::Error ErrEOF;  // "EOF"

// The user left the disk picker. Every command ends quietly on it (nothing
// more printed, status 0); compared by identity, never by its text.
extern const base::Error errCanceled;  // "canceled"

using Clock = std::chrono::system_clock;

// What one SMART reading of a disk gave: a record, an error, or both (part
// of the data may come with an error, such as the identity of a drive
// whose SMART is disabled).
struct SMARTRead {
  std::optional<smart::Data> Record{};
  std::optional<base::Error> Err{};

  // The record, or nullptr when there is none.
  const smart::Data* record() const { return Record ? &*Record : nullptr; }
};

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
  // The cloud report service's client (main: cloud::New with
  // PLATTERLY_CLOUD_URL and the agent text; tests: a fake transport).
  cloud::Client Cloud;
  // The release feed (main: update::New with PLATTERLY_BASE_URL, the agent
  // text and GOOS/GOARCH); without a transport nothing is asked.
  update::Updater Update;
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
  // The update hint after a command: for a release build run by a normal
  // user with standard error on a terminal, PLATTERLY_NO_UPDATE_CHECK
  // empty and not the app's copy, asks the release server at most once per
  // 24 h and names a newer release on standard error.
  void updateHint(const base::Context& ctx);
  // update [-check] [-force]: the installed and latest release; installs a
  // newer (or, with -force, the same) release after every check passed;
  // with platterly-helper beside the engine, has it record the new engine's
  // digest (through sudo when the install needed sudo), a failure of which
  // fails the update. 0 for every notice and a finished update, 1 failures,
  // 2 flag errors.
  int cmdUpdate(const base::Context& ctx, const std::vector<std::string>& args);
  // The running program's path with symbolic links resolved.
  base::Result<std::string> currentExecutable();
  // The app folder this engine belongs to (…/Helpers inside Contents of a
  // *.app folder), or "" (also when the path cannot be found).
  std::string appBundle();
  // install [-y] [smartmontools|libusb|all]: which optional companions are
  // there, and apt-get for the missing ones (needs root). 0 done, declined
  // or nothing missing; 1 refused or failed; 2 usage. Gets no cancellation.
  int cmdInstall(const std::vector<std::string>& args);
  // bench [<disk>] [-seconds N] [-no-write]: read speeds on the raw disk,
  // write speeds in a test file on its volume; needs root. 130 stopped,
  // 1 when a test failed, 2 usage.
  int cmdBench(const base::Context& ctx, const std::vector<std::string>& args);
  // bench --json <disk> [-seconds N] [-no-write]: progress events, then one
  // result (bench) or error event.
  int jsonBench(const base::Context& ctx, const std::vector<std::string>& args);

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
  // usb [<disk>]: SMART read over USB pass-through, then the report; needs
  // root. 2 usage, 1 refused or failed, else by the health level.
  int cmdUSB(const base::Context& ctx, const std::vector<std::string>& args);
  // usb --json <disk>: step events, then one result (report) or error
  // event. Takes no cancellation: the USB reading does not watch one.
  int jsonUSB(const std::vector<std::string>& args);
  // format <disk> [-fs …] [-name …] [-confirm <disk>] [-important]: erases
  // an external disk into one volume; 2 usage, 1 refused or failed.
  int cmdFormat(const base::Context& ctx, const std::vector<std::string>& args);
  // format --json: one step and one result (format) or error event.
  int jsonFormat(const base::Context& ctx, const std::vector<std::string>& args);
  // capacity <disk> [-confirm <disk>] [-important] [-no-format]: the
  // capacity test, then a format of the usable part; needs root. 130
  // stopped, 3 when not everything was stored, else 0.
  int cmdCapacity(const base::Context& ctx, const std::vector<std::string>& args);
  // capacity --json: steps, progress, one result (capacity) or error event.
  int jsonCapacity(const base::Context& ctx, const std::vector<std::string>& args);
  // wipe <disk> [-confirm <disk>] [-important] [-verify sample|full]
  // [-no-format] [-o pdf] [-save json]: zero wipe with an erasure
  // certificate; needs root. 130 stopped, 3 not clean, else 0.
  int cmdWipe(const base::Context& ctx, const std::vector<std::string>& args);
  // wipe --json: steps, progress, one result (wipe) or error event.
  int jsonWipe(const base::Context& ctx, const std::vector<std::string>& args);
  // list --json: the DiskList document.
  int jsonList(const base::Context& ctx, const std::vector<std::string>& args);
  // info --json [<disk>...]: the ReportList document.
  int jsonInfo(const base::Context& ctx, const std::vector<std::string>& args);
  // rescue <disk> <image file> [-retries N]: copies the disk into the image,
  // the rescue map beside it; run again, it continues. Needs root. 2 usage,
  // 1 refused or failed, 130 stopped, 3 with unreadable bytes, else 0.
  int cmdRescue(const base::Context& ctx, const std::vector<std::string>& args);
  // rescue --json <disk> <image file> [-retries N] [-owner UID]: step and
  // progress events, then a result (rescue) and/or an error event. The
  // helper adds -folder-fd N: its open descriptor of the image's folder.
  int jsonRescue(const base::Context& ctx, const std::vector<std::string>& args);
  // repair <disk> [-range START:END]… [-confirm <disk>]: rewrites unreadable
  // sectors after confirmation. Needs root. 2 usage, 1 refused or failed,
  // 130 stopped, 3 when a sector stays unreadable, else 0.
  int cmdRepair(const base::Context& ctx, const std::vector<std::string>& args);
  // repair --json <disk> -confirm <disk> [-range START:END]…: events, then
  // one result (repair) or error event.
  int jsonRepair(const base::Context& ctx, const std::vector<std::string>& args);

  // The stage messages of a disk job ("Unmounting sdb …").
  using stepFunc = std::function<void(const std::string&)>;
  // A rescue of d into image_path, new or continued (cli/rescue.h); owner is
  // the user ID text of -owner ("" for none). folder_fd, when not -1, is the
  // image's folder already open (the helper's -folder-fd, checked by it):
  // the files are then made in that folder, and image_path only names them.
  // Refusals are errors; nothing is left behind when a new rescue cannot be
  // set up.
  base::Result<rescueJob> prepareRescue(const base::Context& ctx, const disk::Disk& d,
                                        const std::string& image_path, const std::string& owner,
                                        int folder_fd = -1);
  // The uid and gid the rescue files are given to: owner, else SUDO_UID
  // under sudo as root, else -1, -1 (unchanged). "invalid owner %q",
  // "unknown owner %s: …".
  base::Result<std::pair<std::int64_t, std::int64_t>> rescueOwner(const std::string& owner);
  // Refuses the engine's own disk, unmounts, reads the disk into the image,
  // mounts again and closes the image; the imaging's result and error.
  std::pair<std::optional<rescue::Result>, std::optional<base::Error>> runRescue(
      const base::Context& ctx, rescueJob& job, int retries, const stepFunc& step,
      const rescue::ProgressFunc& progress);
  // Validates the ranges, the confirmation and that d does not hold "/".
  base::Result<repairJob> prepareRepair(const base::Context& ctx, const disk::Disk& d,
                                        const std::vector<repair::Range>& ranges,
                                        const std::string& confirm);
  // Pending and reallocated sector counts from a fresh SMART reading; both
  // absent when it fails or holds no SMART values.
  std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> counters(
      const base::Context& ctx, const disk::Disk& d);
  // Refuses the engine's own disk, unmounts, opens the disk for writing,
  // repairs, closes and mounts again; the repair's result and error.
  std::pair<std::optional<repair::Result>, std::optional<base::Error>> runRepair(
      const base::Context& ctx, const repairJob& job, const stepFunc& step,
      const repair::Progress& progress);
  // Forwards at most one report per 250 ms (the first always, and the one
  // whose Done reaches Total).
  repair::Progress throttled(repair::Progress progress);
  // test [<disk>] [-full] [-samples N] [-chunk MiB] [-seq GiB] [-slow ms]:
  // the surface read test with a progress line and its report; needs root.
  // 0 GOOD or CAUTION, 3 BAD (also when stopped), 130 stopped, 2 usage and
  // invalid parameters, 1 other failures.
  int cmdTest(const base::Context& ctx, const std::vector<std::string>& args);
  // test --json <disk> [flags]: progress events, then one result event
  // (read_test) or one error event. Statuses as cmdTest, but a failed run 2.
  int jsonTest(const base::Context& ctx, const std::vector<std::string>& args);
  // inspect [<disk>] [-no-selftest] [-no-cloud]: the used-drive check
  // (surface samples, SMART, short self-test, cloud history) and its advice;
  // needs root. 0 recommended, 4 caution, 3 avoid, 1 unknown, 130 stopped.
  int cmdInspect(const base::Context& ctx, const std::vector<std::string>& args);
  // inspect --json <disk> [flags]: step and progress events, then one result
  // event (inspection). Statuses as cmdInspect.
  int jsonInspect(const base::Context& ctx, const std::vector<std::string>& args);
  // selftest [<disk>] [-extended [-wait]] [-status] [-abort]: starts the
  // drive's own self-test (USB disks over pass-through, as root), waits for
  // a short one, shows the state or aborts. 0, 1 failures, 2 usage, 3 the
  // newest log entry failed, 130 a cancelled wait.
  int cmdSelftest(const base::Context& ctx, const std::vector<std::string>& args);
  // selftest --json <disk> [flags]: step and progress events, then one
  // result event (report) or one error event.
  int jsonSelftest(const base::Context& ctx, const std::vector<std::string>& args);
  // upload [<disk>…] [-usb] [-y] | upload -from <file> [-y]: stores reports
  // (or a saved report or certificate byte for byte) in the cloud. 2 usage,
  // 1 when nothing could be uploaded or one upload failed, else 0.
  int cmdUpload(const base::Context& ctx, const std::vector<std::string>& args);
  // upload --json -from <file>: the Upload document, or the failure
  // document (2 usage, 1 unreadable file or upload error).
  int jsonUpload(const base::Context& ctx, const std::vector<std::string>& args);
  // lookup <report-id> | <drive-id> | <model> <serial>: a stored report or
  // a drive's history. 2 usage, 1 when the lookup failed.
  int cmdLookup(const base::Context& ctx, const std::vector<std::string>& args);
  // pdf [<disk>…] [-o file] [-usb] [-cloud] | pdf -from <file>: the reports
  // (or a saved report or certificate) as a PDF file. 2 usage, 1 failures
  // and failed uploads, else 4 CAUTION, 3 BAD, 0.
  int cmdPDF(const base::Context& ctx, const std::vector<std::string>& args);
  // A saved certificate as a PDF (at out, or platterly-erasure-<time>.pdf),
  // stored in the cloud first with store; 0, or 1 on a failure.
  int writeErasurePDF(const base::Context& ctx, const cloud::Erasure& cert, const std::string& body,
                      const std::string& out, bool store);
  // A certificate's bytes stored in the cloud, after the question unless
  // skip_question or not interactive; 0 (also when declined) or 1.
  int uploadErasure(const base::Context& ctx, const std::string& body, const cloud::Erasure& cert,
                    bool skip_question);
  // The rows that describe a stored report, then an empty line.
  void printCloudRows(std::ostream& w, bool color, const cloud::UploadResult& r);
  // One stored report on standard output; 0, or cloudFail.
  int lookupReport(const base::Context& ctx, std::string_view id);
  // A drive's history as a table on standard output; 0, or cloudFail.
  int printHistory(const base::Result<cloud::History>& history);
  // A cloud answer's own text alone, any other error after "Error:", on
  // standard error; status 1.
  int cloudFail(const base::Error& err);
  // The upload offers after a terminal report. askUpload asks only a person
  // at a terminal, not when PLATTERLY_NO_UPLOAD_PROMPT is set and not once
  // the command was cancelled; default no. The command's cancellation (a
  // Ctrl-C) ends the question as a no, and a reading or upload in flight
  // with its error; the command's own status stands.
  void offerUpload(const base::Context& ctx, const disk::Disk& d, const smart::Data* record);
  void offerTestUpload(const base::Context& ctx, const disk::Disk& d,
                       const std::optional<cloud::ReadTest>& summary);
  bool askUpload(const base::Context& ctx, std::string_view what, std::string_view drive_id);
  void uploadAndPrint(const base::Context& ctx, const disk::Disk& d, const smart::Data* record,
                      const std::optional<cloud::ReadTest>& summary);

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
  // SMART of a disk: over USB pass-through (readUSB) when usb is asked and
  // the disk has a USB identity, otherwise ReadSMART of the System.
  SMARTRead readDiskSMART(const base::Context& ctx, const disk::Disk& d, bool usb);
  // After an info report of a USB disk without SMART data on a terminal:
  // the bridge note, the libusb install hint, or the question whether to
  // read SMART over USB now (then the usb command, under sudo for a normal
  // user).
  void offerUSBSMART(const base::Context& ctx, const disk::Disk& d);
  // SMART over USB with the steps as log lines on standard error. Fails
  // with the bridge note, then without root; otherwise the record (none
  // when the session did not get as far) and the session's error.
  SMARTRead readUSB(const disk::Disk& d);
  // The same with the steps as "step" events of the stream.
  SMARTRead readUSBStream(api::Stream& s, const disk::Disk& d);
  // The reading inside an open USB session: the NVMe identify data and
  // health log behind a Realtek bridge, else the ATA sectors.
  SMARTRead readOverUSB(const disk::Disk& d, sat::Device& dev, const sat::LogFunc& log);
  // The disk sits behind a USB-to-NVMe bridge the engine can drive (a
  // drive-database entry of type "sntrealtek").
  bool nvmeBridge(const disk::Disk& d);
  // The ATA sectors read over USB as a record ("USB (ATA PASS-THROUGH)"),
  // together with the read error; without identify data only the error.
  SMARTRead decodeUSB(const std::optional<base::Error>& read_error, const sat::Sectors& sectors);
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
  // A failure of raw disk access or of a SMART read gets the platform's
  // hint when rawAccessHint says so; any other error is returned unchanged.
  base::Error rawAccessErr(base::Error err) const;
  std::optional<base::Error> rawAccessErr(std::optional<base::Error> err) const;
  // Whether a failure of raw disk access is one the platform's hint can
  // mend: a permission error (permission denied, operation not permitted)
  // that root would not get. macOS refuses root too until the terminal has
  // Full Disk Access, so there every permission error qualifies; on Linux
  // only a user who is not root is told to run it with sudo.
  bool rawAccessHint(const base::Error& err) const;

 private:
  std::optional<drivedb::DB> db;  // loaded through DB on first use

  // readUSB and readUSBStream: log receives each step, root_text is the
  // refusal for a user who is not root.
  SMARTRead readUSBWith(const disk::Disk& d, const sat::LogFunc& log, std::string root_text);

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

// The Upload row's text of a stored report: "stored", "already stored
// (identical data)" or the daily-limit sentence.
std::string_view uploadStateText(const cloud::UploadResult& r);

// "platterly-report-<host>-<yyyymmdd-hhmm>.pdf": the host name up to its
// first ".", every run of characters other than A-Z, a-z, 0-9, "_" and "-"
// made one "-"; now in local time.
std::string DefaultPDFName(std::string_view host, Clock::time_point now);

// NVMe identify data and health log read over USB as a record
// ("USB (NVMe PASS-THROUGH)"); a read error is returned unchanged, without a
// record.
SMARTRead decodeNVMe(const smart::Bytes& identify, const smart::Bytes& health,
                     const std::optional<base::Error>& read_error);

// One answer to the picker's question: the chosen disks in the order first
// mentioned, each once. Words are split at blanks, commas and semicolons; a
// decimal number picks by position (1 = first listed), anything else must be
// a disk identifier whose whole disk is listed.
base::Result<std::vector<disk::Disk>> ParseChoice(std::string_view answer,
                                                  const std::vector<disk::Disk>& listed);

}  // namespace platterly::cli
