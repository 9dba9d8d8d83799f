// capacity: the capacity test on one disk, then a format of the part that
// really stores data, so that a counterfeit stick or card becomes usable at
// its real size. Terminal form with explanation, question, progress line
// and report; machine form as an event stream.
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/stream.h"
#include "base/text.h"
#include "cli/app.h"
#include "cli/erase.h"
#include "cli/machine.h"
#include "cli/safeguards.h"
#include "report/report.h"
#include "term/term.h"

namespace platterly::cli {

namespace {

constexpr std::string_view kCapacityUsage =
    "Usage: sudo platterly capacity <disk> [-confirm <disk>] [-important] [-no-format]";
constexpr std::string_view kCapacityJSONUsage =
    "usage: platterly capacity --json <disk> -confirm <disk> [-no-format]";

// The separator depends on the text built so far, not on the word's position, so empty words at
// the front add no leading space.
std::string Join(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) {
    if (!s.empty()) s += ' ';
    s += w;
  }
  return s;
}

// Doubles hold whole byte counts exactly up to 2^53, far above the size of a stick or card.
// Besides formatting the rows, this function is handed to Verdict, so the verdict's sentence and
// the rows show sizes in the same form.
std::string Size(std::int64_t n) { return term::Bytes(static_cast<double>(n)); }

// Holds the pointers that the FlagSet returned, not values. Read through them only after the
// arguments are parsed; before that they show the defaults.
struct capacityFlags {
  std::string* confirm;
  bool* noFormat;
  bool* important;
};

// The three flags; the machine form's set lists them without help texts.
capacityFlags DefineCapacityFlags(FlagSet& flags, bool help, const system::Texts& texts) {
  auto h = [help](std::string_view text) { return help ? std::string(text) : std::string(); };
  capacityFlags f{};
  f.confirm = flags.String("confirm", "", h("the disk ID again, to confirm without a question"));
  f.noFormat =
      flags.Bool("no-format", false, h("leave the disk empty instead of formatting it as exFAT"));
  f.important = flags.Bool("important", false, h(texts.ImportantHelp));
  return f;
}

}  // namespace

// Callers look at result first. Without a result, err is set on every return path. With a result,
// err is set only for an interrupted run, and formatErr means that the test finished but the
// format after it failed.
capacityRun runCapacity(App& a, const base::Context& ctx, const disk::Disk& d, bool format,
                        const std::function<void(std::string_view)>& step,
                        const capacity::Progress& progress) {
  capacityRun run;
  // Held until the format is done: nothing below takes the disk by its name
  // before it is proved to be the one confirmed.
  auto held = holdConfirmed(a, d);
  if (!held) {
    run.err = held.error();
    return run;
  }
  // Starts as a failure, so that a job which returns success without calling the lambda still ends
  // in an error and not in a made-up result.
  base::Result<capacity::Result> tested = base::Fail(base::Error("the test did not run"));
  auto ran = eraseJob(a, d, step, fmt::format("Writing {} …", d.ID), [&](system::RawWritable& dev) {
    tested = capacity::Run(ctx, dev, d.Size, 0, a.Now, progress);
  });
  // An error of the job outranks whatever the lambda stored: the test's outcome is dropped even if
  // it had finished.
  if (!ran) {
    run.err = ran.error();
    return run;
  }
  if (!tested) {
    run.err = tested.error();
    return run;
  }
  // What was read before a disk went away says nothing of how much it
  // stores: no result, so that nothing calls it counterfeit or short, and
  // no format.
  if (tested->Gone) {
    run.err = wentAway(d, "the capacity test", "run the test again");
    return run;
  }
  // From here on tested is moved from; read the result through r.
  run.result = std::move(*tested);
  const capacity::Result& r = *run.result;
  // The partial result stays in run beside the error, so both forms can still report what was
  // measured. Returning here also keeps an unfinished measurement from deciding the size of a
  // volume.
  if (r.Interrupted) {
    run.err = ctx.Err().value_or(base::ErrCanceled);
    return run;
  }
  if (!format) return run;
  const std::optional<std::int64_t> end = capacityVolumeEnd(r);
  // Without an end there is nothing to format. The run then has neither formatted nor formatErr
  // set, the same as with -no-format.
  if (!end) return run;
  if (auto done = formatAfterErase(a, d, *end, step); !done) {
    // Kept apart from err because the measurement still stands: the report is written as usual and
    // the exit status does not change.
    run.formatErr = done.error();
  } else {
    run.formatted = true;
    // An end of 0 stands for the whole disk. On a disk of 64 GB, an end of 8 GB gives a volume of
    // 8 GB, while an end of 0 gives 64 GB.
    run.volumeBytes = *end > 0 ? *end : d.Size;
  }
  return run;
}

api::Capacity newCapacity(const capacity::Result& result, bool formatted, std::int64_t volume_bytes,
                          const std::optional<base::Error>& format_error) {
  auto [level, verdict] = result.Verdict(Size);
  api::Capacity c;
  c.SizeBytes = result.Size;
  c.GoodBytes = result.Good;
  c.UsableBytes = result.Usable();
  c.OverwrittenBytes = result.Overwritten;
  c.LostBytes = result.Lost;
  c.UncheckedBytes = result.Unchecked;
  // A negative offset means that no bad sector was found. The field is then left unset, because 0
  // is a real position: the very start of the disk.
  if (result.FirstBad >= 0) c.FirstBad = result.FirstBad;
  c.WrapBytes = result.Wrap;
  c.WriteFailures = result.WriteFails;
  c.DurationSeconds = std::chrono::duration<double>(result.Elapsed).count();
  c.Interrupted = result.Interrupted;
  c.Formatted = formatted;
  if (formatted) c.VolumeBytes = volume_bytes;
  if (format_error) c.FormatError = format_error->Message();
  c.Map = result.Map;
  c.Level = std::string(level.String());
  c.Verdict = verdict;
  return c;
}

namespace {

// Exit status of a capacity run with a result.
int CapacityStatus(const capacity::Result& r) {
  // Must come before the size comparison, since a run stopped early can have Good below Size and
  // would then be reported as a short disk. 130 is the shell convention for an interrupt, 128 plus
  // signal 2.
  if (r.Interrupted) return 130;
  if (r.Good < r.Size) return 3;
  return 0;
}

}  // namespace

int App::cmdCapacity(const base::Context& ctx, const std::vector<std::string>& args) {
  FlagSet flags = newFlags("capacity", std::string(kCapacityUsage));
  capacityFlags f = DefineCapacityFlags(flags, true, Texts);
  Interspersed parsed = parseInterspersed(flags, args);
  if (parsed.Err) return 2;
  if (parsed.Args.size() != 1) {
    errorln(kCapacityUsage);
    flags.PrintDefaults();
    return 2;
  }
  if (needRoot("The capacity test needs root privileges for raw device access",
               "capacity " + Join(args)))
    return 1;
  auto found = Sys->GetDisk(ctx, parsed.Args.front());
  if (!found) return fail(found.error());
  const disk::Disk& d = *found;
  // A disk supplies its own model text, and control characters in it could move the cursor or
  // change colours in the terminal. Only the displayed copies are stripped; d keeps the original
  // values for the checks and the run.
  const std::string id = base::StripControl(d.ID);
  const std::string model = base::StripControl(d.Model);

  report::Printer p(out(), Style.Color);
  p.Header(report::Title({"Capacity test " + id, model, Size(d.Size)}));
  println("  Platterly writes every sector of the disk and reads it back, to find out how much it");
  println("  really stores – counterfeit sticks and cards report more than they have.");
  println("  " + paint(term::Bold, "Everything on " + id + " is erased.") +
          " Afterwards it is formatted as exFAT – a counterfeit");
  println("  one only as far as it really stores.");
  println("");

  std::string confirm = *f.confirm;
  bool important = *f.important;
  // The question is asked only in an interactive session without -confirm. Otherwise an empty
  // confirmation goes on to checkErasable, which decides about it.
  if (confirm.empty() && Interactive) {
    EraseAnswer answer = askErase(*this, ctx, d);
    // Declining is a normal way out, so the status is 0, and nothing has been written yet.
    if (!answer.OK) return 0;
    confirm = answer.Confirm;
    important = answer.Important;
  }
  // Typed answers and command-line flags both pass through this check, and it has to stay ahead of
  // runCapacity, which starts writing.
  if (auto allowed = checkErasable(*this, ctx, d, confirm, important, kCapacityAction); !allowed)
    return fail(allowed.error());
  out().flush();

  progress line(this);
  capacityRun run = runCapacity(
      *this, ctx, d, !*f.noFormat,
      [&](std::string_view text) {
        // The progress line has to go first, or the logged step would land in the middle of it.
        line.clear();
        logf("{}", text);
      },
      [&](const capacity::Event& e) {
        // Counts within the current phase, so the figure climbs to 100 once while writing and
        // again while verifying. A total of 0 shows 0 instead of dividing by it.
        const double pct = e.Total > 0 ? static_cast<double>(e.Done) * 100 / static_cast<double>(e.Total) : 0;
        const std::int64_t eta = e.ETA.count();
        line.show(false, "  {:<6} {:5.1f} %  {}  problems: {}{}", capacity::String(e.Phase), pct,
                  term::MBps(e.Rate), Size(e.Bad),
                  eta > 0 ? "  remaining ≈ " + term::Duration(eta) : std::string());
      });
  line.clear();
  if (!run.result) return fail(*run.err);
  const capacity::Result& r = *run.result;

  // An interrupted run does not return here: the rows below still show what was measured up to the
  // stop.
  if (r.Interrupted) {
    println(paint(term::Yellow,
                  fmt::format("  Stopped – the disk has no file system now. Run the test again or "
                              "format it in {}.",
                              Texts.DiskTool)));
  }
  p.Row("Reported size", Size(r.Size));
  p.Row("Really stores", Size(r.Good));
  if (r.Overwritten > 0) {
    p.Row("Overwritten", fmt::format("{} – writes wrapped around after {}", Size(r.Overwritten),
                                     Size(r.Wrap)));
  }
  if (r.Lost > 0) p.Row("Lost", Size(r.Lost));
  if (r.FirstBad >= 0)
    p.Row("First problem", fmt::format("at {} (byte {})", Size(r.FirstBad), term::Thousands(r.FirstBad)));
  p.Row("Took", term::Duration(std::chrono::nanoseconds(r.Elapsed).count()));
  // Three outcomes, but only two print a row: when no format was tried, as with -no-format or
  // after an interruption, the report leaves it out.
  if (run.formatted) {
    if (run.volumeBytes < d.Size) {
      p.Row("Formatted", fmt::format("exFAT \"Untitled\", the first {} – the rest stays unused",
                                     Size(run.volumeBytes)));
    } else {
      p.Row("Formatted", "exFAT \"Untitled\"");
    }
  } else if (run.formatErr) {
    p.Row("Formatted", paint(term::Yellow, "failed – " + base::StripControl(run.formatErr->Message())));
  }
  auto [level, verdict] = r.Verdict(Size);
  // Bold and the colour of the level are joined into one code, so that a single paint call applies
  // both.
  std::string code(term::Bold);
  code += report::LevelCode(level);
  p.Row("Result", paint(code, "● " + std::string(level.String())) + "  " + verdict);
  println(paint(term::Dim,
                "  Documented by Platterly: what the disk returned when its sectors were read back."));
  println("");
  out().flush();
  return CapacityStatus(r);
}

// Never asks a question: the confirmation can come only from -confirm, and a refusal by the
// safeguards ends the run before anything is written.
int App::jsonCapacity(const base::Context& ctx, const std::vector<std::string>& args) {
  api::Stream s(Stdout);
  FlagSet flags = jsonFlags(*this, "capacity");
  capacityFlags f = DefineCapacityFlags(flags, false, Texts);
  streamStart start = checkStream(
      *this, *Sys, s, flags, args,
      streamChecks{
          .Word = "capacity",
          .Usage = std::string(kCapacityJSONUsage),
          .Positional = 1,
          .RootText = "the capacity test needs administrator rights for raw device access",
          .Safeguards = [&](const disk::Disk& d) -> std::optional<base::Error> {
            // The flags are read when this is called, not when it is built, because their values
            // are settled only once args has been parsed.
            auto allowed = checkErasable(*this, ctx, d, *f.confirm, *f.important, kCapacityAction);
            if (!allowed) return allowed.error();
            return std::nullopt;
          },
      });
  if (!start.Disk) return start.Status;
  const disk::Disk& d = *start.Disk;

  eventThrottle throttle(Now);
  std::optional<capacity::Phase> last_phase;
  capacityRun run = runCapacity(
      *this, ctx, d, !*f.noFormat,
      [&](std::string_view text) {
        s.Emit(api::Event{.Type = api::kStep, .Message = std::string(text)});
      },
      [&](const capacity::Event& e) {
        // The first event, each change of phase and the end of a phase bypass the throttle, so
        // that a reader of the stream does not miss these turning points.
        const bool force = !last_phase || *last_phase != e.Phase || e.Done == e.Total;
        // Joins both phases into one scale, each taking half. With a total of 64 GB, 32 GB written
        // gives 32 * 50 / 64 = 25 percent, and 32 GB verified gives (32 + 64) * 50 / 64 = 75
        // percent.
        const double offset = e.Phase == capacity::Phase::kVerify ? static_cast<double>(e.Total) : 0;
        const double percent =
            e.Total > 0 ? (static_cast<double>(e.Done) + offset) * 50 / static_cast<double>(e.Total) : 0;
        api::Event ev{.Type = api::kProgress,
                      .Phase = std::string(capacity::String(e.Phase)),
                      .Done = e.Done,
                      .Total = e.Total,
                      .BytesPerSecond = e.Rate,
                      .Percent = percent,
                      .EtaSeconds = std::chrono::duration<double>(e.ETA).count(),
                      .BadBytes = e.Bad,
                      .Map = std::string(e.Map)};
        // The phase is remembered only when emitProgress reports success; otherwise the next event
        // of that phase is forced again.
        if (emitProgress(s, throttle, ev, force)) last_phase = e.Phase;
      });
  if (!run.result) return streamFail(s, *run.err, 1);
  // The cancellation that ended an interrupted run shows in the record.
  s.Emit(api::Event{.Type = api::kResult,
                    .Capacity = newCapacity(*run.result, run.formatted, run.volumeBytes, run.formatErr)});
  return CapacityStatus(*run.result);
}

}  // namespace platterly::cli
