// bench: a disk's speed, sequential and random, reading and writing. The
// reads run on the raw disk; the writes go to a temporary test file on the
// disk's mounted volume with the most free space, so the command never
// writes to the disk itself.
#include "cli/bench.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "api/stream.h"
#include "base/text.h"
#include "cli/machine.h"
#include "cli/safeguards.h"
#include "report/report.h"
#include "term/term.h"

namespace platterly::cli {

namespace {

constexpr std::string_view kBenchUsage = "Usage: sudo platterly bench [<disk>] [-seconds N] [-no-write]";
// The disk is required here but optional in the terminal form, which can ask for one when it runs
// interactively.
constexpr std::string_view kBenchJSONUsage =
    "usage: platterly bench --json <disk> [-seconds 1–60] [-no-write]";
constexpr std::string_view kBenchRootReason = "The benchmark needs root privileges for raw device access";
constexpr std::string_view kBenchRootText = "the benchmark needs administrator rights for raw device access";

constexpr std::int64_t kMiB = bench::kMiB;
constexpr std::int64_t kGiB = std::int64_t{1} << 30;
// Below a quarter of the free space of this much, the test file would be too
// small to measure writes (that is, less than 256 MiB free).
constexpr std::int64_t kMinRegion = 64 * kMiB;

// Adds no quoting. The result completes the sudo line shown to a user without root rights.
std::string Join(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) {
    if (!s.empty()) s += ' ';
    s += w;
  }
  return s;
}

// Whole microseconds in milliseconds, as the wire record and the rows show
// latencies.
double Millis(bench::Duration d) {
  // The cast drops what is below a microsecond: 26.2144 ms becomes 26214 µs and then 26.214.
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) / 1000;
}

bool Random(std::string_view test) { return test == bench::kRandRead || test == bench::kRandWrite; }

// A failed test stays in Tests with Err set, so a run can have a result and still count as failed.
bool AnyFailed(const bench::Result& r) {
  return std::any_of(r.Tests.begin(), r.Tests.end(), [](const bench::Measure& m) { return m.Err.has_value(); });
}

// The interruption is checked first, so a stopped run gives 130 (128 plus the number of SIGINT)
// even when one of its tests failed. A test file that could not be removed does not count here.
int Status(const bench::Result& r) {
  if (r.Interrupted) return 130;
  return AnyFailed(r) ? 1 : 0;
}

}  // namespace

// The options hold pointers to values that parsing fills in, so they are to be read only after the
// flag set has parsed the arguments.
benchOptions benchFlags(FlagSet& flags) {
  benchOptions o;
  o.Seconds = flags.Int("seconds", 5, "seconds per test (1–60)");
  o.NoWrite = flags.Bool("no-write", false, "only the read tests – no test file is written");
  return o;
}

writePlace benchPlace(App& a, const base::Context& ctx, const disk::Disk& d, bool no_write) {
  writePlace place;
  // Decided before the volumes are listed, so -no-write causes no free-space queries.
  if (no_write) {
    place.Skipped = "not run (-no-write)";
    return place;
  }
  std::optional<disk::Volume> kept;
  std::int64_t kept_free = 0;
  for (const disk::Volume& v : visibleVolumes(a, ctx, d)) {
    if (v.MountPoint.empty() || v.System()) continue;
    // A volume whose free space cannot be read is passed over, and the others can still be chosen.
    auto loc = a.Sys->Location(ctx, v.MountPoint);
    if (!loc) continue;
    // A later volume wins only with strictly more free space.
    if (!kept || loc->Free > kept_free) {
      kept = v;
      kept_free = loc->Free;
    }
  }
  if (!kept) {
    place.Skipped = "no mounted volume on the disk to write a test file to";
    return place;
  }
  // Set before the size check, so a volume that is too full is still named, with Size 0. Callers
  // must look at Skipped, not at the volume, to learn whether writes run.
  place.Volume = *kept;
  const std::int64_t quarter = kept_free / 4;
  // With 256 MiB free the quarter is 64 MiB and passes; with 200 MiB it is 50 MiB and the write
  // tests are skipped.
  if (quarter < kMinRegion) {
    place.Skipped = fmt::format("not enough free space on “{}” for a test file", kept->Name);
    return place;
  }
  // With 8 GiB free the 2 GiB quarter is capped to 1 GiB. With 1000 MiB and 7 bytes free the
  // quarter is 250 MiB and 1 byte, and the division cuts it to 250 MiB.
  place.Size = std::min(quarter, kGiB) / kMiB * kMiB;
  return place;
}

benchRun runBench(App& a, const base::Context& ctx, const disk::Disk& d, std::int64_t seconds,
                  const bench::Progress& progress, writePlace place) {
  benchRun out;
  // The disk is opened before the test file is created, so a refused open leaves nothing on the
  // volume.
  auto opened = a.Sys->OpenRaw(d);
  if (!opened) {
    out.Err = a.rawAccessErr(opened.error());
    out.Place = std::move(place);
    return out;
  }
  std::unique_ptr<system::RawDevice> dev = std::move(*opened);

  std::unique_ptr<system::RawWritable> scratch;
  if (place.Skipped.empty()) {
    auto created = a.Sys->CreateScratch(place.Volume.MountPoint);
    if (created) {
      scratch = std::move(*created);
    } else {
      // Not a failure of the run: the reason moves into the place, and the benchmark goes on
      // without a test file.
      place.Skipped = "the test file could not be created: " + created.error().Message();
    }
  }

  const Clock::time_point now = a.Now();
  // The seed comes from the App's clock, so a run on a fake clock draws the same numbers again.
  bench::PCG rng(static_cast<std::uint64_t>(
                     std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count()),
                 24301);
  bench::Config config;
  config.Size = d.Size;
  config.BlockSize = d.BlockSize;
  config.TestTime = std::chrono::seconds(seconds);
  // Asks for the file itself, because place.Size keeps its value when the creation failed.
  config.ScratchSize = scratch ? place.Size : 0;

  auto result = bench::Run(ctx, *dev, scratch.get(), a.Now, rng, progress, config);
  if (scratch) {
    auto closed = scratch->Close();  // removes the test file
    // Kept only beside a result; if the run itself failed, its own error is the one reported.
    if (!closed && result) out.Err = base::Errorf("removing the test file: {}", closed.error());
  }
  (void)dev->Close();  // read-only: nothing to lose
  if (!result) {
    out.Err = result.error();
  } else {
    out.Result = std::move(*result);
  }
  out.Place = std::move(place);
  return out;
}

// Needs both a USB record and a sequential read; an empty sentence leaves the Connection row out
// of the report.
std::string connection(const disk::Disk& d, const bench::Result& r) {
  if (!d.USB) return "";
  auto seq = r.Get(bench::kSeqRead);
  if (!seq) return "";
  return bench::Bottleneck(d.USB->Speed, seq->BytesPerSecond());
}

api::Bench newBench(const disk::Disk& d, const bench::Result& r, const writePlace& place) {
  api::Bench b;
  for (const bench::Measure& m : r.Tests) {
    api::BenchTest t;
    t.Test = m.Test;
    t.Title = std::string(bench::Title(m.Test));
    t.BytesPerSecond = m.BytesPerSecond();
    t.IOPS = m.IOPS();
    t.AvgLatencyMs = Millis(m.AvgLatency());
    t.MaxLatencyMs = Millis(m.MaxLatency);
    t.Bytes = m.Bytes;
    t.Seconds = std::chrono::duration<double>(m.Elapsed).count();
    // The error stands beside the numbers measured before it, not in place of them.
    if (m.Err) t.Error = m.Err->Message();
    b.Tests.push_back(std::move(t));
  }
  b.Interrupted = r.Interrupted;
  if (place.Skipped.empty()) {
    b.WriteVolume = place.Volume.Name;
    b.WriteBytes = place.Size;
  } else {
    b.WriteSkipped = place.Skipped;
  }
  b.Connection = connection(d, r);
  return b;
}

int App::cmdBench(const base::Context& ctx, const std::vector<std::string>& args) {
  FlagSet flags = newFlags("bench", std::string(kBenchUsage));
  benchOptions opts = benchFlags(flags);
  Interspersed parsed = parseInterspersed(flags, args);
  if (parsed.Err) return 2;
  // Without a disk argument the command goes on only when interactive, because pickOne then has to
  // ask.
  if (parsed.Args.size() > 1 || (parsed.Args.empty() && !Interactive) || !opts.InRange()) {
    flags.Usage(flags);
    return 2;
  }
  // Comes before pickOne, so nobody chooses a disk only to be refused. It gets the unparsed args,
  // so the suggested command keeps its flags.
  if (needRoot(kBenchRootReason, "bench " + Join(args))) return 1;

  auto picked = pickOne(ctx, parsed.Args);
  if (!picked) {
    // Leaving the disk choice is not an error, hence status 0.
    if (base::Is(picked.error(), errCanceled)) return 0;
    return fail(picked.error());
  }
  const disk::Disk& d = *picked;

  report::Printer printer(out(), Style.Color);
  printer.Header(report::Title({"Benchmark " + d.ID, d.Model, term::Bytes(static_cast<double>(d.Size))}));
  println(paint(term::Dim,
                "  Reads run on the disk itself and never write; writes go to a test file that is removed\n"
                "  afterwards. One request at a time. Press Ctrl-C to stop."));
  println("");
  // Shows the header before the tests start, which can take up to a minute each.
  out().flush();

  writePlace place = benchPlace(*this, ctx, d, *opts.NoWrite);
  progress line(this);
  benchRun run = runBench(
      *this, ctx, d, *opts.Seconds,
      [&](const bench::Event& e) {
        // This percentage is of the current test, while the one in the JSON form covers the whole
        // run.
        line.show(false, "  {}: {:3.0f} %  {}", bench::Title(e.Test), 100 * e.Fraction,
                  term::MBps(e.BytesPerSecond));
      },
      std::move(place));
  // Removes the progress line before an error or the result is printed.
  line.clear();

  if (!run.Result) return fail(run.Err.value_or(base::Error("the benchmark did not run")));
  const bench::Result& r = *run.Result;

  if (r.Interrupted) println(paint(term::Yellow, "  Stopped – the result only covers the tests that ran."));
  for (const bench::Measure& m : r.Tests) {
    std::string value = term::Pad(term::MBps(m.BytesPerSecond()), 12);
    if (Random(m.Test)) {
      value += fmt::format("  {} IOPS  avg {:.2f} ms", term::Thousands(static_cast<std::int64_t>(m.IOPS())),
                           Millis(m.AvgLatency()));
    }
    // Error texts and volume names are stripped of control characters before they reach the
    // terminal, so they cannot move the cursor or change colours.
    if (m.Err) value += paint(term::Red, "  stopped: " + base::StripControl(m.Err->Message()));
    printer.Row(bench::Title(m.Test), value);
  }
  if (!run.Place.Skipped.empty()) {
    printer.Row("Write tests", paint(term::Dim, base::StripControl(run.Place.Skipped)));
  } else {
    printer.Row("Write tests", fmt::format("in a {} test file on “{}”, removed afterwards",
                                           term::Bytes(static_cast<double>(run.Place.Size)),
                                           base::StripControl(run.Place.Volume.Name)));
  }
  printer.Row("Connection", connection(d, r));
  // Beside a result, Err can only be the failed removal of the test file; it is shown but does not
  // change the status.
  if (run.Err) printer.Row("Note", paint(term::Yellow, base::StripControl(run.Err->Message())));
  println("");
  out().flush();
  return Status(r);
}

int App::jsonBench(const base::Context& ctx, const std::vector<std::string>& args) {
  api::Stream s(Stdout);
  FlagSet flags = jsonFlags(*this, "bench");
  benchOptions opts = benchFlags(flags);
  // Ranges is a callback because -seconds has its final value only once checkStream has parsed the
  // arguments.
  streamStart start = checkStream(*this, *Sys, s, flags, args,
                                  streamChecks{
                                      .Word = "bench",
                                      .Usage = std::string(kBenchJSONUsage),
                                      .Ranges = [&] { return opts.InRange(); },
                                      .RootText = std::string(kBenchRootText),
                                  });
  if (!start.Disk) return start.Status;
  const disk::Disk& d = *start.Disk;

  writePlace place = benchPlace(*this, ctx, d, *opts.NoWrite);
  // The first event of every test and a test's last event always go out;
  // the others at most every eventInterval.
  eventThrottle throttle(Now);
  std::optional<std::string> last_test;
  benchRun run = runBench(
      *this, ctx, d, *opts.Seconds,
      [&](const bench::Event& e) {
        // Forces the first event of a test and the one at Fraction 1. last_test changes only when
        // an event went out, so a new test stays forced until one of its events has been written.
        const bool force = !last_test || *last_test != e.Test || e.Fraction == 1;
        // Sample counts from 1, Index from 0. Percent spans all tests: the end of the first of
        // four gives (0 + 1) * 100 / 4 = 25. A Count of 0 gives 0 instead of a division by zero.
        api::Event ev{.Type = api::kProgress,
                      .Phase = e.Test,
                      .Label = std::string(bench::Title(e.Test)),
                      .BytesPerSecond = e.BytesPerSecond,
                      .Sample = e.Index + 1,
                      .Samples = e.Count,
                      .Percent = e.Count > 0 ? (e.Index + e.Fraction) * 100 / e.Count : 0};
        if (emitProgress(s, throttle, ev, force)) last_test = e.Test;
      },
      std::move(place));

  if (!run.Result) return streamFail(s, run.Err.value_or(base::Error("the benchmark did not run")), 1);
  // Sent before the result, so that the result stays the last event of the stream.
  if (run.Err) s.Emit(api::Event{.Type = api::kStep, .Message = run.Err->Message()});
  s.Emit(api::Event{.Type = api::kResult, .Bench = newBench(d, *run.Result, run.Place)});
  return Status(*run.Result);
}

}  // namespace platterly::cli
