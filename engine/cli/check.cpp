// check and watch: one status line per disk for scripts, and the loop that
// checks the disks again and again and reports drives that got worse.
#include <time.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/build.h"
#include "base/text.h"
#include "cli/app.h"
#include "report/report.h"
#include "watch/watch.h"

namespace platterly::cli {

namespace {

// Shared by check and watch, so both describe the flag in the same words.
constexpr std::string_view kUSBHelp = "read USB disks over USB (needs sudo; briefly ejects them)";
// Has no colon at the end: needRoot prints one after it, followed by the sudo line to use.
constexpr std::string_view kUSBRootReason = "Reading SMART over USB needs root privileges";

// The separator goes between words, so one word comes back as it is and an empty list gives an
// empty string.
std::string Join(const std::vector<std::string>& words, std::string_view sep) {
  std::string s;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) s += sep;
    s += words[i];
  }
  return s;
}

// "2026-03-07 14:05": local time, 24-hour clock.
std::string Stamp(Clock::time_point t) {
  std::time_t secs = Clock::to_time_t(t);
  struct tm local {};
  localtime_r(&secs, &local);
  // tm_year counts from 1900 and tm_mon from 0: March 2026 is held as 126 and 2, and prints as
  // 2026-03.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min);
}

}  // namespace

// Watch files its snapshots under this key. The drive's own ID comes first because a drive can
// return under another name, say sdc after sda, and must still be compared with its old snapshot.
// Without a drive ID the disk identifier has to do.
std::string reading::key() const { return report.DriveID.empty() ? disk.ID : report.DriveID; }

// Prefers the model from the SMART report. When a read fails and the report has no model, the name
// the system gave the disk is used, so one drive can show two names.
std::string reading::name() const { return report.Model.empty() ? disk.Model : report.Model; }

// Reads the named disks, or the whole list when no name is given. An unknown name or a failed
// listing fails the call; a disk whose SMART data can't be read stays in the result with its error
// in err, so one bad disk doesn't hide the others.
base::Result<std::vector<reading>> App::readAll(const base::Context& ctx,
                                                const std::vector<std::string>& ids, bool usb) {
  std::vector<disk::Disk> disks;
  if (!ids.empty()) {
    for (const std::string& id : ids) {
      auto d = Sys->GetDisk(ctx, id);
      if (!d) return base::Fail(d.error());
      disks.push_back(std::move(*d));
    }
  } else {
    auto all = Sys->ListDisks(ctx);
    if (!all) return base::Fail(all.error());
    disks = std::move(*all);
  }

  std::vector<reading> readings;
  for (disk::Disk& d : disks) {
    const std::string note = usbNote(d);
    // USB reading needs the user's flag, a disk on USB and no note from usbNote. The note goes
    // into the report either way.
    const bool over_usb = usb && d.USB && note.empty();
    SMARTRead got = readDiskSMART(ctx, d, over_usb);
    const smart::Data* data = got.record();
    std::optional<base::Error> err = got.Err;
    health::Level level = health::Evaluate(data).Level;
    // A read can succeed and still bring no SMART data; that becomes an error here. An error from
    // the read itself is kept, as it says more.
    if (!smart::HasSMART(data) && !err) err = base::Error("no SMART data");
    api::Report report = api::NewReport(d, data, err, note);
    // The disk is moved out here, so anything that needs d, such as the report, has to be built
    // before this.
    readings.push_back(
        reading{.disk = std::move(d), .report = std::move(report), .level = level, .err = err});
  }
  return readings;
}

std::string App::levelText(health::Level level) const {
  return paint(report::LevelCode(level), level.String());
}

void App::printReading(const reading& r) {
  // Model names come from the device, so control characters are stripped before they reach the
  // terminal.
  std::string line = term::Pad(base::StripControl(r.disk.ID), 8) + " " +
                     term::Pad(base::StripControl(r.name()), 28) + " " +
                     term::Pad(levelText(r.level), 7);
  if (r.report.Values.TemperatureC) line += fmt::format("  {} °C", *r.report.Values.TemperatureC);
  if (r.err) {
    // Reading SMART needs root on Linux: a refusal says how to get it.
    base::Error shown = rawAccessErr(*r.err);
    line += "  " + paint(term::Dim, base::StripControl(shown.Message()));
  }
  println(line);
  // The reasons go under the status line, indented by nine columns: eight for the identifier and
  // one space, so they line up with the name.
  if (r.level == health::CAUTION || r.level == health::BAD) {
    for (const std::string& reason : r.report.Health.Reasons)
      println("         " + base::StripControl(reason));
  }
}

int App::cmdCheck(const base::Context& ctx, const std::vector<std::string>& args) {
  FlagSet flags = newFlags("check", "Usage: platterly check [<disk>…] [-usb] [-q]");
  bool* usb = flags.Bool("usb", false, std::string(kUSBHelp));
  bool* quiet = flags.Bool("q", false, "print only disks that are not GOOD");
  Interspersed parsed = parseInterspersed(flags, args);
  if (parsed.Err) return 2;

  // The suggested command is rebuilt from the disk names and -usb alone; other flags such as -q
  // are not repeated.
  if (*usb && needRoot(kUSBRootReason, "check -usb " + Join(parsed.Args, " "))) return 1;

  auto readings = readAll(ctx, parsed.Args, *usb);
  if (!readings) return fail(readings.error());

  // Relies on the order of the levels: UNKNOWN lowest, then GOOD, CAUTION and BAD. The worst level
  // is found by that order and not by exit status, where BAD (3) is the smaller number than
  // CAUTION (4).
  health::Level worst = health::UNKNOWN;
  for (const reading& r : *readings) {
    // Comes before the -q test, so the disks that -q leaves out still count.
    if (r.level > worst) worst = r.level;
    if (*quiet && r.level <= health::GOOD) continue;
    printReading(r);
  }
  out().flush();
  return ExitCode(worst);
}

void App::alert(std::string_view stamp, std::string_view change, std::string_view command,
                const reading& r) {
  const std::string id = base::StripControl(r.disk.ID);
  const std::string name = base::StripControl(r.name());
  printf("{}  {} {} got worse: {}\n", stamp, id, paint(term::Bold, name),
         paint(term::Yellow, change));
  if (command.empty() || !Run) return;
  // Puts the alert line out first; otherwise it could appear after the command's own output.
  out().flush();
  // The disk's facts reach the command only as positional parameters, never
  // as part of the command text, so a model name cannot inject shell code.
  std::optional<base::Error> err =
      Run("/bin/sh", {"-c", std::string(command), "platterly", id, name, std::string(change)});
  // A failing command is reported and nothing more, so the watch goes on.
  if (err) errorf("{}  -exec failed: {}\n", stamp, err->Message());
}

// Runs until it is cancelled and then returns 130. Each cycle reads the disks, compares every
// readable one with its last snapshot, prints what changed and waits.
int App::cmdWatch(const base::Context& ctx, const std::vector<std::string>& args) {
  using namespace std::chrono_literals;
  FlagSet flags =
      newFlags("watch", "Usage: platterly watch [<disk>…] [-every 30m] [-usb] [-exec command]");
  std::chrono::nanoseconds* every = flags.Duration(
      "every", 30min, "time between checks (at least 1m)");
  bool* usb = flags.Bool("usb", false, std::string(kUSBHelp));
  std::string* command = flags.String(
      "exec", "", "run this with sh for each disk that got worse: $1 disk, $2 name, $3 what changed");
  Interspersed parsed = parseInterspersed(flags, args);
  if (parsed.Err) return 2;
  // Exactly one minute passes, 59 seconds do not.
  if (*every < 1min) {
    errorln("-every must be at least 1m");
    return 2;
  }
  if (*usb && needRoot(kUSBRootReason, "watch -usb " + Join(parsed.Args, " "))) return 1;

  // Kept by drive, so history follows a drive to a new identifier.
  std::map<std::string, watch::Snapshot> snapshots;  // by reading key
  std::set<std::string> unreadable;                  // by disk identifier
  for (int cycle = 0;; ++cycle) {
    auto readings = readAll(ctx, parsed.Args, *usb);
    // Asked before anything is printed: a cancelled read can come back as errors, which would look
    // like failing disks.
    if (ctx.Done()) break;
    const std::string stamp = Stamp(Now());
    if (!readings) {
      // A failed listing leaves the snapshots alone, so the next good cycle still compares with
      // the state before it.
      errorf("{}  {}\n", stamp, readings.error().Message());
    } else {
      for (const reading& r : *readings) {
        const std::string id = base::StripControl(r.disk.ID);
        if (cycle == 0) {
          printf("{}  ", stamp);
          printReading(r);
        }
        if (r.err) {
          // In the first cycle the status line has already shown the error. Later the set makes
          // sure that a disk that stays unreadable is announced once.
          if (!unreadable.contains(r.disk.ID) && cycle != 0)
            printf("{}  {} {} can no longer be read: {}\n", stamp, id,
                   base::StripControl(r.name()), base::StripControl(r.err->Message()));
          unreadable.insert(r.disk.ID);
          // Leaves the old snapshot in place; when the disk is back, it is compared with its state
          // before the gap.
          continue;
        }
        if (unreadable.contains(r.disk.ID) && cycle != 0)
          printf("{}  {} {} can be read again\n", stamp, id, base::StripControl(r.name()));
        unreadable.erase(r.disk.ID);
        watch::Snapshot current = watch::Take(r.report, r.level);
        auto previous = snapshots.find(r.key());
        if (previous != snapshots.end()) {
          std::vector<std::string> changes = watch::Compare(previous->second, current);
          if (!changes.empty()) alert(stamp, Join(changes, ", "), *command, r);
          // Replaced after every comparison, so a rise from 0 to 2 is reported once and then 2 is
          // the new base.
          previous->second = current;
        } else {
          // The first sight of a drive has nothing to be compared with, so it is stored without an
          // alert.
          snapshots.emplace(r.key(), current);
        }
      }
    }
    if (cycle == 0) {
      println(paint(term::Dim, fmt::format("Watching – next check in {}, Ctrl-C ends.",
                                           term::Duration(every->count()))));
    }
    out().flush();
    // The wait fails when it is cancelled, which ends the loop.
    if (!wait(ctx, *every)) break;
  }
  out().flush();
  return 130;
}

}  // namespace platterly::cli
