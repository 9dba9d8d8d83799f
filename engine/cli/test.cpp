// test: the surface read test on one disk, as a terminal report with a live
// progress line, and as an event stream for the app (through the helper).
// Both open the disk read-only; nothing is written to it.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/readtest_build.h"
#include "api/records.h"
#include "api/stream.h"
#include "base/text.h"
#include "cli/app.h"
#include "cli/drive_checks.h"
#include "cli/machine.h"
#include "cli/safeguards.h"
#include "cloud/certificate.h"
#include "readtest/readtest.h"
#include "report/report.h"
#include "smart/data.h"
#include "term/term.h"

namespace platterly::cli {

namespace {

constexpr std::string_view kTestUsage =
    "Usage: sudo platterly test [<disk>] [-full] [-samples N] [-chunk MiB] [-seq GiB] [-slow ms]";
// Unlike the terminal form, the disk is required here, since no one can be asked to pick one. The
// text travels as the message of an error event, hence the lower case.
constexpr std::string_view kTestJSONUsage =
    "usage: platterly test --json <disk> [-full] [-samples N] [-chunk MiB] [-seq GiB] [-slow ms]";
constexpr std::string_view kTestRootReason =
    "The read test needs root privileges for raw device access";
// Sent as the whole error text, without the sudo command line that the terminal form prints.
constexpr std::string_view kTestRootText =
    "the read test needs administrator rights for raw device access";

// A permission refusal of raw access for root. macOS asks for Full Disk
// Access; on Linux root is refused only by a security module (SELinux,
// AppArmor) or the kernel's lockdown.
constexpr std::string_view kRootRefusedMacOS =
    "macOS protects raw access to this disk even for root. Give your terminal app\n"
    "Full Disk Access (System Settings → Privacy & Security → Full Disk Access) and try again.";
constexpr std::string_view kRootRefusedLinux =
    "Linux refuses raw access to this disk even for root. A security module (SELinux,\n"
    "AppArmor) or the kernel's lockdown may block it – check the system log and try again.";

// Caps the error lines of the terminal report. The "Read errors" row still gives the full count:
// 13 errors print ten lines and then "… and 3 more".
constexpr int kErrorLines = 10;

// A disk that went away during the test: no result, since what was read
// before says nothing about the disk as a whole.
base::Error testGone(const disk::Disk& d) { return wentAway(d, "the read test", "run the test again"); }

// Pointers handed out by the FlagSet in defineTestFlags; nothing here frees them. Read them only
// after that FlagSet has parsed the arguments, and keep it alive for as long as they are used.
struct testFlags {
  std::int64_t* samples;
  std::int64_t* chunk;
  std::int64_t* seq;
  std::int64_t* slow;
  bool* full;
};

// The same names, types and defaults in both forms; the help texts differ.
testFlags defineTestFlags(FlagSet& flags, bool machine) {
  const readTestSetting& s = kDefaultReadTest;
  testFlags f;
  f.samples = flags.Int("samples", s.Samples,
                        machine ? "number of samples" : "number of samples spread across the whole disk");
  f.chunk = flags.Int("chunk", s.ChunkMiB, "MiB per sample");
  f.seq = flags.Int("seq", s.SeqGiB,
                    machine ? "GiB read sequentially at the start and the end"
                            : "GiB read sequentially at the start and at the end");
  f.full = flags.Bool("full", false,
                      machine ? "read the entire disk"
                              : "read the entire disk (takes many hours on large HDDs)");
  f.slow = flags.Int("slow", s.SlowMs,
                     machine ? "slow-read threshold in ms" : "reads slower than this many ms count as slow");
  return f;
}

// Flag values far outside what a run can use are clamped into the Config's
// int fields; Validate and the range checks then judge them.
int ClampInt(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }

// Takes the disk's size, block size and kind from readTestConfig, then overwrites each setting
// that has a flag. It judges nothing, so a caller must run Validate on the result. It dereferences
// the flags, so parsing comes first.
readtest::Config FlagConfig(const disk::Disk& d, const testFlags& f) {
  readtest::Config c = readTestConfig(d);
  c.Full = *f.full;
  c.Samples = ClampInt(*f.samples);
  c.ChunkMiB = ClampInt(*f.chunk);
  c.SeqGiB = ClampInt(*f.seq);
  // Milliseconds to nanoseconds: 500 becomes 500,000,000. Above roughly 9.2e12 ms the product no
  // longer fits 64 bits, and a plain signed multiplication would then be undefined.
  c.Slow = std::chrono::nanoseconds(smart::SatMul(*f.slow, 1'000'000));
  return c;
}

// The terminal form's own ranges, in both modes (so -full -samples 1 is
// refused too).
bool InRange(const testFlags& f) {
  // Looks at the raw 64-bit flag values, not the clamped ones. Zero is accepted for -seq alone.
  return *f.slow >= 1 && *f.samples >= 2 && *f.chunk >= 1 && *f.seq >= 0;
}

// Puts single spaces between the words and quotes nothing; an empty list gives an empty string.
std::string JoinWords(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) {
    if (!s.empty()) s += ' ';
    s += w;
  }
  return s;
}

// A total of zero or less gives 0 instead of a division by zero. The multiplication is done in
// double, so large byte counts cannot overflow: 4,194,304 of 1,073,741,824 gives 0.390625.
double Percent(std::int64_t done, std::int64_t total) {
  if (total <= 0) return 0;
  return static_cast<double>(done) * 100.0 / static_cast<double>(total);
}

// Cuts off the fraction rather than rounding, so 500.7 ms shows as 500.
std::int64_t WholeMs(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Prints the settings stored in the result, not the flags. A disk that went away must be sorted
// out before this call, because nothing here looks at Gone.
void printReadTest(App& a, const readtest::Result& r) {
  report::Printer p(a.out(), a.Style.Color);
  const readtest::Config& c = r.Config;

  // A run stopped early may have no rates yet; the speed line is then left out and only the blank
  // line below remains.
  if (!r.Rates.empty()) {
    auto [mean, lo, hi] = r.SampleStats();
    if (!c.Full) {
      // Counts the rates measured, not the samples asked for: a 16 MiB disk with 128 MiB chunks is
      // "1 sample".
      const std::size_t n = r.Rates.size();
      // A disk the samples would have covered anyway was read once, whole.
      std::string label = readtest::PlanSamples(c).WholeDisk
                              ? fmt::format("Whole disk, {} sample{}", n, n == 1 ? "" : "s")
                              : fmt::format("{} samples × {} MiB", n, c.ChunkMiB);
      a.printf("  {} avg {}  (min {}, max {})\n", term::Pad(label, 26), term::MBps(mean),
               term::MBps(lo), term::MBps(hi));
    } else if (!r.Interrupted) {
      // The average of a full scan comes from AvgRate, while the lowest and highest still come
      // from SampleStats. A stopped full scan gets no such line.
      a.printf("  {} avg {}  (min {}, max {})\n", term::Pad("Full scan", 26), term::MBps(r.AvgRate()),
               term::MBps(lo), term::MBps(hi));
    }
  }
  a.println("");
  if (r.Interrupted)
    a.println(a.paint(term::Yellow, "  Stopped – the result only covers the part read so far."));

  p.Row("Read", fmt::format("{} in {}", term::Bytes(static_cast<double>(r.BytesRead)),
                            term::Duration(r.Elapsed.count())));
  p.Row("Read errors", std::to_string(r.Errors.size()));
  p.Row("Slow reads", fmt::format("{}  (> {} ms, longest {} ms)", r.Slow.size(), WholeMs(c.Slow),
                                  WholeMs(r.Longest)));
  if (c.SolidState) {
    p.Row("Speed dips", a.paint(term::Dim, "not evaluated on SSDs (speed varies normally)"));
  } else {
    // Dips may be absent, which prints as 0 just like an empty list.
    const std::size_t n = r.Dips ? r.Dips->size() : 0;
    p.Row("Speed dips", std::to_string(n));
    // The percentages refer to whole blocks only: with 512-byte blocks, a size of 1,000,100 counts
    // as 999,936. The test on the block size keeps the modulo from dividing by zero.
    const std::int64_t scanned = c.BlockSize > 0 ? c.Size - c.Size % c.BlockSize : c.Size;
    if (r.Dips) {
      for (const readtest::Dip& dip : *r.Dips) {
        p.Continue(a.paint(term::Yellow,
                           fmt::format("at {} ({:3.0f} %): {} instead of ≈ {}",
                                       term::Bytes(static_cast<double>(dip.Offset)),
                                       Percent(dip.Offset, scanned), term::MBps(dip.Rate),
                                       term::MBps(dip.Expected))));
      }
    }
  }
  const std::size_t shown = std::min<std::size_t>(r.Errors.size(), kErrorLines);
  for (std::size_t i = 0; i < shown; ++i) {
    const readtest::ReadError& e = r.Errors[i];
    // The offset is where the failed read began, not the bad sector itself: with 4 MiB reads, a
    // bad sector at 9 MiB is reported at byte 8,388,608.
    p.Continue(a.paint(term::Red, fmt::format("error at {} (byte {}): {}",
                                              term::Bytes(static_cast<double>(e.Offset)),
                                              term::Thousands(e.Offset),
                                              base::StripControl(e.Err.Message()))));
  }
  if (r.Errors.size() > kErrorLines)
    p.Continue(a.paint(term::Red, fmt::format("… and {} more", r.Errors.size() - kErrorLines)));

  // Bold and the level's colour go to paint as one code, which covers the level only; the verdict
  // after it stays plain.
  std::string code(term::Bold);
  code += report::LevelCode(r.Level);
  p.Row("Result", a.paint(code, fmt::format("● {}", r.Level.String())) + "  " + r.Verdict);
  a.println("");
}

// Exit status for both forms. BAD is tested before the stop, so an error already found is not
// hidden by Ctrl-C; 130 is the shell's usual status for SIGINT (128 + 2). CAUTION ends with 0.
int TestStatus(const readtest::Result& r) {
  if (r.Level == health::BAD) return 3;
  if (r.Interrupted) return 130;
  return 0;
}

}  // namespace

readtest::Config readTestConfig(const disk::Disk& d, const readTestSetting& s) {
  readtest::Config c;
  c.Size = d.Size;
  c.BlockSize = d.BlockSize;
  // A stick's speed dips where its controller sorts out its cells, not
  // where a platter has weak sectors.
  c.SolidState = d.SolidState.value_or(cloud::MediaOf(d) == "flash");
  c.Full = false;
  c.Samples = s.Samples;
  c.ChunkMiB = s.ChunkMiB;
  c.SeqGiB = s.SeqGiB;
  c.Slow = std::chrono::milliseconds(s.SlowMs);
  c.ReadLen = 0;
  return c;
}

// Checks for root before the disk is picked, so nobody chooses from the list only to be refused.
// The parameters are judged after the pick, because the Config needs the disk's size and block
// size. Usage and parameter errors return 2.
int App::cmdTest(const base::Context& ctx, const std::vector<std::string>& args) {
  FlagSet flags = newFlags("test", std::string(kTestUsage));
  testFlags f = defineTestFlags(flags, false);
  Interspersed parsed = parseInterspersed(flags, args);
  // The parser has already printed the message, so only the status is left to return.
  if (parsed.Err) return 2;
  if (parsed.Args.size() > 1 || (parsed.Args.empty() && !Interactive)) {
    flags.Usage(flags);
    return 2;
  }
  // Only the disk is repeated in the suggested sudo command; flags are dropped.
  if (needRoot(kTestRootReason, "test " + JoinWords(parsed.Args))) return 1;

  auto picked = pickOne(ctx, parsed.Args);
  if (!picked) {
    if (picked.error().Is(errCanceled)) return 0;
    return fail(picked.error());
  }
  // Refers into picked, which must stay in place until the upload offer is over.
  const disk::Disk& d = *picked;

  readtest::Config config = FlagConfig(d, f);
  if (!InRange(f) || !config.Validate()) {
    errorln("Error: invalid parameters");
    return 2;
  }

  // Opened before the header is printed, so a refusal leaves standard output empty.
  auto opened = Sys->OpenRaw(d);
  if (!opened) {
    const base::Error& err = opened.error();
    errorln("Error opening the device:", err.Message());
    // The two conditions stand for EACCES and EPERM. needRoot has passed by now, so more
    // privileges would not help, and the platform's note is printed instead.
    if (err.Is(std::errc::permission_denied) || err.Is(std::errc::operation_not_permitted))
      errorln(Texts.GOOS == "darwin" ? kRootRefusedMacOS : kRootRefusedLinux);
    return 1;
  }
  std::unique_ptr<system::RawDevice> dev = std::move(*opened);

  report::Printer p(out(), Style.Color);
  p.Header(report::Title({"Read test " + d.ID, d.Model, term::Bytes(static_cast<double>(d.Size))}));
  println(paint(term::Dim, "  Read-only – nothing is written to the disk. Press Ctrl-C to stop."));
  println("");

  // The live line goes to standard error and finished stretches go to standard output, so
  // redirected output holds no progress.
  progress prog(this);
  auto on_event = [&](const readtest::Event& e) {
    switch (e.Phase) {
      case readtest::PhaseSequential:
        if (e.Done < e.Total) {
          prog.show(false, "  {}: {:3.0f} %  {}", e.Label, Percent(e.Done, e.Total), term::MBps(e.Rate));
        } else {
          // A finished stretch stays on the screen.
          prog.clear();
          printf("  {} {}\n", term::Pad(e.Label, 26), term::MBps(e.Rate));
          // Flushed at once so that the finished line appears before the next progress line, which
          // uses the other stream.
          out().flush();
        }
        break;
      case readtest::PhaseSamples:
        // The first argument true draws every sample; the other phases pass false and may skip
        // updates.
        prog.show(true, "  Samples: {}/{}  (position {:3.0f} %)  errors: {}", e.Sample, e.Samples,
                  e.Position, e.Errors);
        break;
      case readtest::PhaseFull:
        prog.show(false, "  Full scan: {:5.1f} %  {}  remaining ≈ {}  errors: {}  slow: {}",
                  Percent(e.Done, e.Total), term::MBps(e.Rate), term::Duration(e.ETA.count()),
                  e.Errors, e.Slow);
        break;
    }
  };
  auto run = readtest::Run(ctx, *dev, Now, on_event, config);
  // The disk is not needed any more, and not held while the question waits.
  (void)dev->Close();
  // Cleared before anything else is printed, or an error or the report would land on the leftover
  // progress line.
  prog.clear();
  if (!run) return fail(run.error());
  const readtest::Result& r = *run;
  if (r.Gone) return fail(testGone(d));
  printReadTest(*this, r);
  out().flush();
  // A stopped run covers only part of the disk and is not offered. A complete one is, whatever its
  // level.
  if (!r.Interrupted) offerTestUpload(ctx, d, r.Summary());
  return TestStatus(r);
}

int App::jsonTest(const base::Context& ctx, const std::vector<std::string>& args) {
  api::Stream s(Stdout);
  FlagSet flags = jsonFlags(*this, "test");
  testFlags f = defineTestFlags(flags, true);
  // Filled by the DiskParams callback inside checkStream, so it holds usable values only once
  // start.Disk is set.
  readtest::Config config;
  streamStart start = checkStream(
      *this, *Sys, s, flags, args,
      streamChecks{
          .Word = "test",
          .Usage = std::string(kTestJSONUsage),
          // Only Validate applies here: -full -samples 1 is accepted.
          .DiskParams = [&](const disk::Disk& d) -> std::optional<checkFail> {
            config = FlagConfig(d, f);
            if (auto ok = config.Validate(); !ok)
              return checkFail{base::Errorf("invalid parameters: {}", ok.error()), 2};
            return std::nullopt;
          },
          .RootText = std::string(kTestRootText),
      });
  // The error event has already been sent; emitting another would break the rule of one error
  // event per failure.
  if (!start.Disk) return start.Status;
  const disk::Disk& d = *start.Disk;

  auto opened = Sys->OpenRaw(d);
  if (!opened) return streamFail(s, rawAccessErr(opened.error()), 1);
  std::unique_ptr<system::RawDevice> dev = std::move(*opened);

  eventThrottle throttle(Now);
  auto on_event = [&](const readtest::Event& e) {
    api::Event ev{.Type = api::kProgress};
    ev.ReadErrors = e.Errors;
    ev.SlowReads = e.Slow;
    switch (e.Phase) {
      case readtest::PhaseSequential:
        ev.Phase = "sequential";
        ev.Label = e.Label;
        ev.Done = e.Done;
        ev.Total = e.Total;
        ev.BytesPerSecond = e.Rate;
        ev.Percent = Percent(e.Done, e.Total);
        // The last event of a stretch is forced past the throttle, so the app sees each finished
        // stretch reach 100 percent.
        emitProgress(s, throttle, ev, e.Done == e.Total);
        break;
      case readtest::PhaseSamples:
        ev.Phase = "samples";
        ev.Done = e.Done;
        ev.BytesPerSecond = e.Rate;
        ev.Sample = e.Sample;
        ev.Samples = e.Samples;
        // The sample's position on the disk, not the share of work done: the last of four 1 MiB
        // samples stands just below 100.
        ev.Percent = e.Position;
        emitProgress(s, throttle, ev, true);
        break;
      case readtest::PhaseFull:
        ev.Phase = "full";
        ev.Done = e.Done;
        ev.Total = e.Total;
        ev.BytesPerSecond = e.Rate;
        ev.EtaSeconds = std::chrono::duration<double>(e.ETA).count();
        ev.Percent = Percent(e.Done, e.Total);
        // Never forced, so the final full-scan event may be held back; the result event marks the
        // end.
        emitProgress(s, throttle, ev, false);
        break;
    }
  };
  auto run = readtest::Run(ctx, *dev, Now, on_event, config);
  (void)dev->Close();
  if (!run) return streamFail(s, run.error(), 2);
  if (run->Gone) return streamFail(s, testGone(d), 1);
  // Sent for a stopped run too, with its partial counts.
  s.Emit(api::Event{.Type = api::kResult, .ReadTest = api::NewReadTest(*run)});
  return TestStatus(*run);
}

}  // namespace platterly::cli
