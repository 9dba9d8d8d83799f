// repair: finds the sectors of a disk that cannot be read and rewrites them
// so that the drive replaces them with spares, over the whole disk or the
// byte ranges given. It writes to the disk, so it must be confirmed with the
// disk's identifier; the drive's pending and reallocated counts are compared
// before and after.
#include "cli/repair.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <memory>

#include "api/build.h"
#include "base/text.h"
#include "cli/app.h"
#include "cli/machine.h"
#include "cli/safeguards.h"
#include "report/report.h"
#include "smart/data.h"

namespace platterly::cli {

namespace {

constexpr std::string_view kRangeHelp =
    "check only START:END (bytes); repeatable; default the whole disk";
constexpr std::string_view kConfirmHelp = "the disk ID again, to confirm without a question";
constexpr std::string_view kRepairJSONUsage =
    "usage: platterly repair --json <disk> -confirm <disk> [-range START:END]…";

// The most spots the wire record lists; spots_total counts them all.
constexpr std::size_t kMaxSpots = 1000;
// The most spots the terminal summary lists.
constexpr std::size_t kShownSpots = 10;

// strconv.ParseInt(s, 10, 64): an optional sign and decimal digits only.
std::optional<std::int64_t> ParseDecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr std::uint64_t kMax = std::uint64_t(INT64_MAX);
  if (negative) {
    if (v > kMax + 1) return std::nullopt;
    return v == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(v);
  }
  if (v > kMax) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// "1 place", "3 places".
std::string Places(int n) { return n == 1 ? "1 place" : fmt::format("{} places", n); }

double Share(std::int64_t part, std::int64_t whole) {
  if (whole <= 0) return 0;
  return static_cast<double>(part) * 100.0 / static_cast<double>(whole);
}

std::string Join(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) {
    if (!s.empty()) s += ' ';
    s += w;
  }
  return s;
}

}  // namespace

std::string_view outcomeWord(repair::Outcome outcome) {
  const auto i = static_cast<std::size_t>(outcome);
  return i < kOutcomeWords.size() ? kOutcomeWords[i] : std::string_view("unknown");
}

base::Result<void> rangeFlags::Set(std::string_view text) {
  const auto colon = text.find(':');
  std::optional<std::int64_t> start, end;
  if (colon != std::string_view::npos) {
    start = ParseDecimal(text.substr(0, colon));
    end = ParseDecimal(text.substr(colon + 1));
  }
  if (!start || !end)
    return base::Fail(base::Error(fmt::format("{} is not START:END in bytes", base::Quote(text))));
  ranges_->push_back({*start, *end});
  return base::Ok();
}

std::pair<health::Level, std::string> repairVerdict(const repair::Result& r,
                                                    const std::optional<base::Error>& err) {
  const int unrepaired = r.Count(repair::Outcome::kUnrepaired);
  const int repaired = r.Count(repair::Outcome::kRepaired);
  if (unrepaired > 0) {
    return {health::BAD, Places(unrepaired) +
                             " still unreadable – the disk is failing; copy your data off and "
                             "replace it"};
  }
  // Whatever was found before, the rest of the disk was not checked.
  if (r.Gone) return {health::UNKNOWN, err ? err->Message() : std::string(system::ErrGone.Message())};
  if (repaired == 0 && r.Interrupted)
    return {health::UNKNOWN, "stopped before the end – no unreadable sectors so far"};
  if (repaired == 0) return {health::GOOD, "no unreadable sectors found"};
  return {health::CAUTION, Places(repaired) +
                               " rewritten and readable again – watch the reallocated sectors; "
                               "if they keep growing, replace the disk"};
}

api::Repair newRepair(const repair::Result& r, const std::optional<base::Error>& err,
                      std::optional<std::int64_t> pending_before,
                      std::optional<std::int64_t> pending_after,
                      std::optional<std::int64_t> reallocated_before,
                      std::optional<std::int64_t> reallocated_after) {
  api::Repair w;
  w.CheckedBytes = r.Checked;
  w.TotalBytes = r.Total;
  w.Repaired = r.Count(repair::Outcome::kRepaired);
  w.Unrepaired = r.Count(repair::Outcome::kUnrepaired);
  w.Weak = r.Count(repair::Outcome::kWeak);
  const std::size_t listed = std::min(r.Spots.size(), kMaxSpots);
  w.Spots.reserve(listed);
  for (std::size_t i = 0; i < listed; ++i) {
    const repair::Spot& s = r.Spots[i];
    w.Spots.push_back(api::RepairSpot{.Offset = s.Offset,
                                      .Bytes = repair::kUnit,
                                      .Outcome = std::string(outcomeWord(s.Outcome)),
                                      .ZeroedSectors = s.Unread,
                                      .Error = s.WriteErr ? s.WriteErr->Message() : ""});
  }
  w.SpotsTotal = static_cast<std::int64_t>(r.Spots.size());
  w.PendingBefore = pending_before;
  w.PendingAfter = pending_after;
  w.ReallocatedBefore = reallocated_before;
  w.ReallocatedAfter = reallocated_after;
  w.DurationSeconds = std::chrono::duration<double>(r.Elapsed).count();
  w.Interrupted = r.Interrupted;
  auto [level, verdict] = repairVerdict(r, err);
  w.Level = std::string(level.String());
  w.Verdict = verdict;
  if (err && !r.Interrupted) w.Error = err->Message();
  return w;
}

base::Result<repairJob> App::prepareRepair(const base::Context& ctx, const disk::Disk& d,
                                           const std::vector<repair::Range>& ranges,
                                           const std::string& confirm) {
  repairJob job{.disk = d,
                .cfg = repair::Config{.Size = d.Size, .BlockSize = d.BlockSize, .Ranges = ranges}};
  if (auto valid = job.cfg.Validate(); !valid) return base::Fail(valid.error());
  if (confirm != d.ID) {
    return base::Fail(base::Error(
        fmt::format("a repair writes to {} – confirm it with -confirm {}", d.ID, d.ID)));
  }
  auto root_disk = Sys->Location(ctx, "/");
  if (!root_disk) return base::Fail(base::Errorf("finding the system disk: {}", root_disk.error()));
  if (std::find(root_disk->Disks.begin(), root_disk->Disks.end(), d.ID) != root_disk->Disks.end()) {
    return base::Fail(base::Error(
        fmt::format("{} holds the running system – it cannot be repaired while {} runs from it",
                    d.ID, Texts.OSName)));
  }
  return job;
}

std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> App::counters(
    const base::Context& ctx, const disk::Disk& d) {
  auto data = Sys->ReadSMART(ctx, d);
  if (!data || !smart::HasSMART(&*data)) return {};
  api::Report r = api::NewReport(d, &*data, std::nullopt, "");
  return {r.Values.Pending, r.Values.Reallocated};
}

std::pair<std::optional<repair::Result>, std::optional<base::Error>> App::runRepair(
    const base::Context& ctx, const repairJob& job, const stepFunc& step,
    const repair::Progress& progress) {
  const disk::Disk& d = job.disk;
  if (auto refused = refuseOwnDisk(*this, base::Context(), d); !refused)
    return {std::nullopt, refused.error()};
  // Held until the volumes are back: nothing below takes the disk by its
  // name before it is proved to be the one confirmed.
  auto held = holdConfirmed(*this, d);
  if (!held) return {std::nullopt, held.error()};
  step(fmt::format("Unmounting {} …", d.ID));
  if (auto r = Sys->Volumes().Unmount(d.ID); !r) {
    return {std::nullopt,
            base::Errorf("{} could not be unmounted – quit the apps that use it and try again ({})",
                         d.ID, r.error())};
  }
  auto mount_again = [&] {
    step(fmt::format("Mounting {} again …", d.ID));
    (void)Sys->Volumes().Mount(d.ID);
  };
  auto dev = Sys->OpenRawWrite(d);
  if (!dev) {
    mount_again();
    return {std::nullopt, rawAccessErr(dev.error())};
  }
  step(fmt::format("Checking {} …", d.ID));
  auto out = repair::Run(ctx, **dev, Now, progress, job.cfg);
  // The repair only knows that the disk went away; the command says which
  // and what to do.
  if (out.second && out.second->Is(system::ErrGone)) {
    out.second = wentAway(d, "the repair", "run the repair again");
  }
  (void)(*dev)->Close();
  mount_again();
  return out;
}

repair::Progress App::throttled(repair::Progress progress) {
  auto last = std::make_shared<Clock::time_point>(Now() - eventInterval);
  return [this, last, progress = std::move(progress)](repair::Event e) {
    const Clock::time_point now = Now();
    if (now - *last < eventInterval && e.Done != e.Total) return;
    *last = now;
    if (progress) progress(e);
  };
}

int App::cmdRepair(const base::Context& ctx, const std::vector<std::string>& args) {
  FlagSet flags = newFlags("repair", std::string(kRepairUsage));
  std::vector<repair::Range> ranges;
  flags.Var(std::make_unique<rangeFlags>(&ranges), "range", std::string(kRangeHelp));
  std::string* confirm = flags.String("confirm", "", std::string(kConfirmHelp));
  Interspersed parsed = parseInterspersed(flags, args);
  if (parsed.Err) return 2;
  if (parsed.Args.size() != 1) {
    flags.Usage(flags);
    return 2;
  }
  if (needRoot("The repair needs root privileges for raw device access", "repair " + Join(args)))
    return 1;

  auto found = Sys->GetDisk(ctx, parsed.Args[0]);
  if (!found) return fail(found.error());
  const disk::Disk& d = *found;

  report::Printer printer(out(), Style.Color);
  printer.Header(report::Title({"Repair " + d.ID, d.Model, term::Bytes(static_cast<double>(d.Size))}));
  println("  Platterly reads the disk and rewrites only the sectors that cannot be read, so the");
  println("  drive replaces them with spares. " +
          paint(term::Bold, "What was stored in those sectors is lost") + " –");
  println("  it could not be read anyway. Readable data is never changed. Copy important data");
  println("  off first: a disk with unreadable sectors may fail completely.");
  println("");

  std::string confirmed = *confirm;
  if (confirmed.empty() && Interactive) {
    printf("Type {} to start: ", paint(term::Bold, d.ID));
    out().flush();
    auto typed = readLine();
    if (!typed || *typed != d.ID) {
      println("Nothing was changed.");
      return 0;
    }
    confirmed = *typed;
    println("");
  }

  auto prepared = prepareRepair(ctx, d, ranges, confirmed);
  if (!prepared) return fail(prepared.error());

  auto [pending_before, reallocated_before] = counters(ctx, d);
  out().flush();
  progress line(this);
  auto step = [&](const std::string& message) {
    line.clear();
    logf("{}", message);
  };
  auto show = [&](repair::Event e) {
    std::string remaining;
    if (e.ETA.count() > 0) remaining = "  remaining ≈ " + term::Duration(e.ETA.count());
    line.show(false, "  {:5.1f} %  {}  rewritten: {}  still unreadable: {}{}",
              Share(e.Done, e.Total), term::MBps(e.Rate), e.Repaired, e.Failed, remaining);
  };
  auto [result, err] = runRepair(ctx, *prepared, step, show);
  line.clear();
  if (!result) return fail(err.value_or(base::Error("the repair gave no result")));
  const repair::Result& r = *result;
  if (err && !r.Interrupted) (void)fail(*err);

  auto [pending_after, reallocated_after] = counters(ctx, d);
  if (r.Interrupted) println(paint(term::Yellow, "  Stopped."));
  printer.Row("Checked", fmt::format("{} of {} in {}", term::Bytes(static_cast<double>(r.Checked)),
                                     term::Bytes(static_cast<double>(r.Total)),
                                     term::Duration(r.Elapsed.count())));
  const int repaired = r.Count(repair::Outcome::kRepaired);
  const int unrepaired = r.Count(repair::Outcome::kUnrepaired);
  const int weak = r.Count(repair::Outcome::kWeak);
  printer.Row("Rewritten", std::to_string(repaired));
  printer.Row("Still unreadable", std::to_string(unrepaired));
  if (weak > 0) printer.Row("Weak, left alone", fmt::format("{} (failed once, then read)", weak));
  const std::size_t shown = std::min(r.Spots.size(), kShownSpots);
  for (std::size_t i = 0; i < shown; ++i) {
    const repair::Spot& s = r.Spots[i];
    std::string text =
        fmt::format("at {} (byte {}): {}", term::Bytes(static_cast<double>(s.Offset)),
                    term::Thousands(s.Offset), outcomeWord(s.Outcome));
    if (s.WriteErr) text += " – write failed: " + base::StripControl(s.WriteErr->Message());
    printer.Continue(text);
  }
  if (r.Spots.size() > shown)
    printer.Continue(fmt::format("… and {} more", r.Spots.size() - shown));
  if (pending_before && pending_after)
    printer.Row("Pending sectors", fmt::format("{} → {}", *pending_before, *pending_after));
  if (reallocated_before && reallocated_after)
    printer.Row("Reallocated", fmt::format("{} → {}", *reallocated_before, *reallocated_after));
  auto [level, verdict] = repairVerdict(r, err);
  std::string code(term::Bold);
  code += report::LevelCode(level);
  printer.Row("Result", paint(code, fmt::format("● {}", level.String())) + "  " + verdict);
  println("");
  out().flush();

  if (r.Interrupted) return 130;
  if (err) return 1;
  return unrepaired == 0 ? 0 : 3;
}

int App::jsonRepair(const base::Context& ctx, const std::vector<std::string>& args) {
  api::Stream s(Stdout);
  FlagSet flags = jsonFlags(*this, "repair");
  std::vector<repair::Range> ranges;
  flags.Var(std::make_unique<rangeFlags>(&ranges), "range", "");
  std::string* confirm = flags.String("confirm", "", "");
  streamStart start =
      checkStream(*this, *Sys, s, flags, args,
                  streamChecks{
                      .Word = "repair",
                      .Usage = std::string(kRepairJSONUsage),
                      .Positional = 1,
                      .RootText = "the repair needs administrator rights for raw device access",
                  });
  if (!start.Disk) return start.Status;
  const disk::Disk& d = *start.Disk;

  auto prepared = prepareRepair(ctx, d, ranges, *confirm);
  if (!prepared) return streamFail(s, prepared.error(), 1);

  auto [pending_before, reallocated_before] = counters(ctx, d);
  auto step = [&](const std::string& message) {
    s.Emit(api::Event{.Type = api::kStep, .Message = message});
  };
  auto progress = throttled([&](repair::Event e) {
    s.Emit(api::Event{.Type = api::kProgress,
                      .Done = e.Done,
                      .Total = e.Total,
                      .BytesPerSecond = e.Rate,
                      .Percent = Share(e.Done, e.Total),
                      .EtaSeconds = std::chrono::duration<double>(e.ETA).count(),
                      .Repaired = e.Repaired,
                      .Unrepaired = e.Failed});
  });
  auto [result, err] = runRepair(ctx, *prepared, step, progress);
  if (!result) return streamFail(s, err.value_or(base::Error("the repair gave no result")), 1);
  auto [pending_after, reallocated_after] = counters(ctx, d);
  s.Emit(api::Event{.Type = api::kResult,
                    .Repair = newRepair(*result, err, pending_before, pending_after,
                                        reallocated_before, reallocated_after)});
  // What was rewritten before the disk went away is in the result; that it
  // went away ends the stream, as it ends the other disk jobs.
  if (result->Gone && err) return streamFail(s, *err, 1);
  if (result->Interrupted) return 130;
  if (err) return 1;
  return result->Count(repair::Outcome::kUnrepaired) > 0 ? 3 : 0;
}

}  // namespace platterly::cli
