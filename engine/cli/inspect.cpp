// inspect: the used-drive check. It samples the surface, reads SMART, runs
// the drive's short self-test and looks up the drive's earlier cloud reports,
// then advises whether a used drive is worth buying. Only reads: nothing is
// written to the disk. The terminal form prints a report; the machine form
// writes an event stream ending in one inspection record.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/build.h"
#include "api/readtest_build.h"
#include "api/records.h"
#include "api/stream.h"
#include "base/text.h"
#include "cli/app.h"
#include "cli/drive_checks.h"
#include "cli/machine.h"
#include "cli/safeguards.h"
#include "cloud/client.h"
#include "cloud/payload.h"
#include "driveid/driveid.h"
#include "health/health.h"
#include "report/report.h"
#include "sat/device.h"
#include "term/term.h"

namespace platterly::cli {

namespace {

// The terminal form hands this text to its flag set, which prints it above the list of flags. The
// machine form sends its own wording as an error event, so a changed flag has to be edited in both
// strings.
constexpr std::string_view kInspectUsage =
    "Usage: sudo platterly inspect <disk> [-no-selftest] [-no-cloud]";
constexpr std::string_view kInspectJSONUsage =
    "usage: platterly inspect --json <disk> [-no-selftest] [-no-cloud]";
constexpr std::string_view kInspectRootReason =
    "The used-drive check needs root privileges for raw device access";
// This text stands alone in an error event, while kInspectRootReason is printed with a colon and
// the sudo command line to type after it.
constexpr std::string_view kInspectRootText =
    "the used-drive check needs administrator rights for raw device access";
// The same words serve as the skip reason for the self-test and for the history, whichever of them
// a cancelled context cuts off.
constexpr std::string_view kStopped = "the check was stopped";
constexpr std::string_view kNoSMART = "SMART could not be read";

// A disk that went away during the surface read: no advice, since the check
// did not get to see the disk.
base::Error inspectGone(const disk::Disk& d) {
  // The two phrases are set into one sentence. For sda it reads "sda went away during the
  // used-drive check – reconnect it and run the check again".
  return wentAway(d, "the used-drive check", "run the check again");
}

// The flags are registered with the default false and get their real values when the arguments are
// parsed, so dereference these pointers only after that. Both forms do so in the call to
// runInspect.
struct inspectFlagValues {
  bool* no_selftest;
  bool* no_cloud;
};

// Both forms register their flags here, which keeps the accepted names and defaults the same for
// the terminal and for --json.
inspectFlagValues inspectFlags(FlagSet& flags) {
  return {flags.Bool("no-selftest", false, "skip the drive's short self-test"),
          flags.Bool("no-cloud", false, "do not look up the drive's history in the Platterly Cloud")};
}

// The SMART step's outcome: the record (replaced by the self-test's final
// one when that has SMART data), the read error and the self-test.
struct smartStep {
  std::optional<smart::Data> data;
  // An error here does not rule out data: a USB read can bring a record and an error together, and
  // both are passed on.
  std::optional<base::Error> err;
  inspect::SelfTest selfTest;
};

// Leaves either in.read or skipped set. A disk that cannot be opened or read does not end the
// check: SMART and the history still follow, and the Surface check shows the reason.
void inspectSurface(App& a, const base::Context& ctx, const disk::Disk& d,
                    const inspectHooks& hooks, inspection& in, std::string& skipped) {
  auto opened = a.Sys->OpenRaw(d);
  if (!opened) {
    skipped = "the disk could not be opened: " + a.rawAccessErr(opened.error()).Message();
    return;
  }
  std::unique_ptr<system::RawDevice> dev = std::move(*opened);
  // A stopped read and a disk that went away come back as results with a mark of their own, not as
  // errors. The device is closed before the outcome is looked at, so the failure path releases it
  // too, and before the SMART step, which may detach a USB disk from the system.
  auto run = readtest::Run(ctx, *dev, a.Now, hooks.read, readTestConfig(d));
  (void)dev->Close();
  if (!run) {
    skipped = "the read test failed: " + run.error().Message();
    return;
  }
  in.read = std::move(*run);
}

// Prepares, starts and awaits the short self-test. usb: the drive is
// reached over USB pass-through. A cancelled wait aborts the test over USB,
// and through the system where it can abort (Linux); otherwise the test is
// left running on the drive.
std::pair<inspect::SelfTest, std::optional<smart::Data>> inspectSelfTest(
    App& a, const base::Context& ctx, const selftest::Ops& ops, bool usb,
    const inspectHooks& hooks) {
  // A text in Skipped means the test gave no result and says why. The record in the pair is set
  // only by the last return, after the wait has delivered one.
  inspect::SelfTest st;
  // The plan carries the subcommand to start, the expected minutes and the state before the start.
  // That earlier state is needed at the end to tell a new log entry from an old one.
  auto plan = selftest::Prepare(ops, false);
  if (!plan) {
    const base::Error& err = plan.error();
    if (err.Is(selftest::ErrNVMe))
      st.Skipped = nvmeSelfTestRefusal(a);
    else if (selftest::RunningError::From(err))
      st.Skipped = "another self-test is already running on the drive";
    else
      st.Skipped = "the self-test could not be prepared: " + err.Message();
    return {st, std::nullopt};
  }
  // Announced only after the plan succeeded, because the duration comes from it (such as "about 2
  // min") and a refused test should not be reported as running.
  hooks.step("selftest", fmt::format("Running the drive's short self-test ({}) …",
                                     selftest::MinutesString(plan->Minutes)));
  if (auto started = ops.Start(plan->Sub); !started) {
    st.Skipped = "the self-test could not be started: " + started.error().Message();
    return {st, std::nullopt};
  }

  // A cancelled wait aborts the test where the drive can be told to.
  selftest::Waiter w = selfTestWaiter(a, ops, usb, *plan);
  // The selfTest hook may be empty, so it is tested before the call. Capturing hooks by reference
  // is enough because the waiter does not outlive this function.
  w.Progress = [&hooks](std::int64_t percent, selftest::Clock::duration elapsed) {
    if (hooks.selfTest)
      hooks.selfTest(percent, std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
  };
  auto rec = w.Wait(ctx, plan->Minutes);
  // Tested before the record: once the context is cancelled the self-test counts as stopped,
  // whatever the wait returned.
  if (ctx.Done()) {
    st.Skipped = std::string(kStopped);
    return {st, std::nullopt};
  }
  if (!rec) {
    if (rec.error().Is(selftest::ErrTooLong))
      st.Skipped = "the self-test takes longer than expected – it keeps running on the drive";
    else
      st.Skipped = "reading the self-test's progress failed: " + rec.error().Message();
    return {st, std::nullopt};
  }
  // A log without a new entry gives an error here. Its text becomes the status and Passed is left
  // untouched, which is how a missing verdict (a warning) stays apart from a failed test (bad).
  auto entry = selftest::Outcome(*rec, &plan->Before);
  if (entry) {
    st.Passed = entry->Status.Passed;
    st.Status = entry->Status.String;
  } else {
    st.Status = entry.error().Message();
  }
  // The final record is handed back even without a verdict, since it is newer than the one read
  // before the test.
  return {st, std::move(*rec)};
}

// The self-test decision once SMART was read (inside the USB session for a
// USB disk).
void decideSelfTest(App& a, const base::Context& ctx, bool run_selftest, const selftest::Ops& ops,
                    bool usb, const inspectHooks& hooks, smartStep& out) {
  // Comes before the flag, so a drive without SMART data shows that as the reason even when
  // -no-selftest was given.
  if (!smart::HasSMART(out.data ? &*out.data : nullptr)) {
    out.selfTest.Skipped = std::string(kNoSMART);
    return;
  }
  if (!run_selftest) {
    out.selfTest.Skipped = "not run (-no-selftest)";
    return;
  }
  auto [st, final_record] = inspectSelfTest(a, ctx, ops, usb, hooks);
  out.selfTest = std::move(st);
  // A final record without SMART data would wipe out the health evidence already read, so in that
  // case the earlier record stays.
  if (final_record && final_record->HasSMART()) out.data = std::move(final_record);
}

// Takes one of two routes. A USB disk without a note is read and tested inside one USB session;
// other disks go through the system. The caller gets either a self-test result or a reason for
// skipping it, along with whatever was read.
smartStep inspectSMART(App& a, const base::Context& ctx, const disk::Disk& d, bool run_selftest,
                       const inspectHooks& hooks) {
  hooks.step("smart", "Reading SMART …");
  smartStep out;
  const std::string note = a.usbNote(d);

  if (d.USB && note.empty()) {
    const sat::LogFunc log = [&hooks](std::string_view line) { hooks.step("smart", line); };
    // Declared outside the session callback because its Err is still needed once the session has
    // ended, to fill out.err.
    SMARTRead got;
    auto session = usbSession(a, d, [&]() -> base::Result<void> {
      return a.Sys->USBSession(d, log, [&](sat::Device& dev) -> base::Result<void> {
        got = a.readOverUSB(d, dev, log);
        out.data = got.Record;
        // Returning success keeps the SMART data just read: being unable to start a self-test
        // through such a bridge is a skip, not a failed session.
        if (a.nvmeBridge(d)) {
          out.selfTest.Skipped = errSelfTestNVMeBridge.Message();
          return base::Ok();
        }
        selftest::Ops ops;
        // Re-read without log lines: the sectors again, decoded as before.
        ops.Read = [&a, &dev]() -> base::Result<smart::Data> {
          auto [sectors, err] = dev.ReadSectors(a.drivedb(), nullptr);
          SMARTRead r = a.decodeUSB(err, sectors);
          // A record without SMART data is accepted if the read reported no error. With an error
          // it is refused, and that error is passed on rather than the general text.
          if (r.Record && (r.Record->HasSMART() || !r.Err)) return std::move(*r.Record);
          return base::Fail(r.Err ? *r.Err : base::Error("no SMART data"));
        };
        ops.Start = [&dev](std::uint8_t sub) { return dev.StartSelfTest(sub); };
        // Runs inside the callback because both operations use dev, which the session provides.
        // The session therefore stays open for the whole length of the self-test.
        decideSelfTest(a, ctx, run_selftest, ops, true, hooks, out);
        return base::Ok();
      });
    });
    // A session error takes the place of the read error. Data stored before the session failed is
    // kept, so out.data and out.err can both be set.
    out.err = session ? got.Err : std::optional<base::Error>(session.error());
  } else {
    // SMART is tried even when there is a note; the note only rules out the self-test.
    auto record = a.Sys->ReadSMART(ctx, d);
    if (record)
      out.data = std::move(*record);
    else
      out.err = record.error();
    if (!note.empty()) {
      out.selfTest.Skipped = note;
    } else {
      selftest::Ops ops;
      ops.Read = [&a, &ctx, &d] { return a.Sys->ReadSMART(ctx, d); };
      ops.Start = [&a, &d](std::uint8_t sub) { return a.Sys->StartSelfTest(d, sub); };
      decideSelfTest(a, ctx, run_selftest, ops, false, hooks, out);
    }
  }

  // Catches a session that failed before its callback ran. No decision about the self-test was
  // made then, and without this it would reach the evaluation with neither a result nor a reason.
  const inspect::SelfTest& st = out.selfTest;
  if (st.Skipped.empty() && !st.Passed && st.Status.empty() &&
      !smart::HasSMART(out.data ? &*out.data : nullptr))
    out.selfTest.Skipped = std::string(kNoSMART);
  return out;
}

// Statuses other than OK, bad and warn, such as a skipped check, are dimmed.
std::string_view CheckColour(const inspect::Status& s) {
  if (s == inspect::StatusOK) return term::Green;
  if (s == inspect::StatusBad) return term::Red;
  if (s == inspect::StatusWarn) return term::Yellow;
  return term::Dim;
}

std::string_view AdviceColour(const inspect::Advice& a) {
  if (a == inspect::AdviceAvoid) return term::Red;
  if (a == inspect::AdviceCaution) return term::Yellow;
  if (a == inspect::AdviceRecommended) return term::Green;
  return term::Dim;
}

// Exit status: 130 stopped, 3 avoid, 4 caution, 0 recommended, 1 for other advice such as unknown.
// The stop is tested first, so a partial check exits with 130 even if its advice is to avoid the
// drive. Refusals such as missing root rights also exit with 1.
int InspectStatus(const inspection& in) {
  if (in.interrupted) return 130;
  const inspect::Advice& a = in.result.Advice;
  if (a == inspect::AdviceAvoid) return 3;
  if (a == inspect::AdviceCaution) return 4;
  if (a == inspect::AdviceRecommended) return 0;
  return 1;
}

std::string JoinWords(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) {
    if (!s.empty()) s += ' ';
    s += w;
  }
  return s;
}

// A total of zero or less gives 0 instead of a division by zero. The product is formed in double,
// so large byte counts cannot overflow: 28 MiB of 4 GiB gives about 0.68.
double Percent(std::int64_t done, std::int64_t total) {
  if (total <= 0) return 0;
  return static_cast<double>(done) * 100.0 / static_cast<double>(total);
}

}  // namespace

// Callers must look at gone first: when it is set, the function has returned early and result was
// never evaluated. In other cases result is filled, even after a stop, with reasons in place of
// the missing steps.
inspection runInspect(App& a, const base::Context& ctx, const disk::Disk& d, bool self_test,
                      bool cloud, const inspectHooks& hooks) {
  inspection in;
  inspect::Input input;

  hooks.step("surface", fmt::format("Reading the surface of {} (read-only) …", d.ID));
  inspectSurface(a, ctx, d, hooks, in, input.ReadSkipped);
  if (in.read && in.read->Gone) {
    in.gone = true;
    return in;
  }

  if (ctx.Done()) {
    input.SelfTest.Skipped = std::string(kStopped);
  } else {
    smartStep got = inspectSMART(a, ctx, d, self_test, hooks);
    in.data = std::move(got.data);
    in.readErr = std::move(got.err);
    input.SelfTest = std::move(got.selfTest);
  }

  // Points into in.data and is null without a record. It is taken after the SMART step because
  // that step may have swapped in the record from after the self-test.
  const smart::Data* record = in.data ? &*in.data : nullptr;
  if (smart::HasSMART(record)) {
    health::Result eval = health::Evaluate(record);
    input.SMARTRead = true;
    input.Level = eval.Level;
    input.Reasons = eval.Reasons;
    input.Notes = eval.Notes;
    input.Life = static_cast<int>(eval.Life);
    std::vector<std::string> signs = health::ResetSigns(*record);
    // Only the first sign is passed on, as the input has room for one.
    if (!signs.empty()) input.ResetSign = signs.front();
    if (record->PowerOnTime) input.PowerOnHours = record->PowerOnTime->Hours;
  }

  // The order decides which reason is shown: the flag, then a stop, then a missing serial number.
  // Without SMART data there is no model or serial number to ask about.
  if (!cloud) {
    input.HistorySkipped = "not looked up (-no-cloud)";
  } else if (ctx.Done()) {
    input.HistorySkipped = std::string(kStopped);
  } else if (smart::HasSMART(record) && !record->SerialNumber.empty()) {
    hooks.step("history", "Looking up the drive's history in the Platterly Cloud …");
    // An App made without a cloud transport cannot ask.
    base::Result<cloud::History> history =
        a.Cloud.HTTP ? a.Cloud.DriveByModelSerial(ctx, record->ModelName, record->SerialNumber)
                     : base::Result<cloud::History>(base::Fail(base::Error("no cloud client")));
    if (history) {
      for (const cloud::HistoryReport& r : history->Reports)
        input.Earlier.push_back(inspect::Earlier{r.ID, r.PowerOnHours, r.Flags});
      // Moved only after the loop has copied the reports into the input. A drive the cloud does
      // not know is no failure: both Earlier and HistorySkipped stay empty, and the History check
      // says there are no earlier reports.
      in.history = std::move(*history);
    } else if (!cloud::IsNotFound(history.error())) {
      input.HistorySkipped = "the Platterly Cloud could not be asked: " + history.error().Message();
    }
  } else {
    input.HistorySkipped = "no serial number to look up";
  }

  // Sampled after the last step, so a stop during the history lookup counts as well.
  in.interrupted = ctx.Done();
  // Copied, not moved: the machine record and the upload summary are built from in.read later.
  if (in.read) input.Read = in.read;
  in.result = inspect::Evaluate(input);
  return in;
}

api::Inspection newInspection(App& a, const disk::Disk& d, const inspection& in) {
  api::Inspection w;
  w.Advice = in.result.Advice.String();
  w.Text = std::string(in.result.Advice.Text());
  for (const inspect::Check& c : in.result.Checks)
    w.Checks.push_back(api::InspectionCheck{c.Name, c.Status.String(), c.Text});
  w.Interrupted = in.interrupted;

  const smart::Data* record = in.data ? &*in.data : nullptr;
  api::Report report = api::NewReport(d, record, in.readErr, a.usbNote(d));
  // A stopped check gets no capture, so partial evidence cannot be uploaded from the event. If
  // building the payload fails, the record goes out without a capture.
  if (!in.interrupted) {
    std::optional<cloud::ReadTest> summary;
    if (in.read) summary = in.read->Summary();
    auto capture =
        cloud::BuildPayload(d, record, summary, a.Version, a.Sys->Info().OS, a.GOARCH, a.Now());
    if (capture) report.Capture = std::move(*capture);
  }
  w.Report = std::move(report);
  if (in.read) w.ReadTest = api::NewReadTest(*in.read);
  if (in.history) {
    w.CloudDriveURL = in.history->URL;
    w.CloudReports = in.history->Count;
  }
  return w;
}

int App::cmdInspect(const base::Context& ctx, const std::vector<std::string>& args) {
  FlagSet flags = newFlags("inspect", std::string(kInspectUsage));
  inspectFlagValues f = inspectFlags(flags);
  Interspersed parsed = parseInterspersed(flags, args);
  if (parsed.Err) return 2;
  // Leaving out the disk is allowed only in an interactive session, where pickOne can ask for it.
  if (parsed.Args.size() > 1 || (parsed.Args.empty() && !Interactive)) {
    flags.Usage(flags);
    return 2;
  }
  // Gets the arguments as typed, not the parsed ones, so the suggested sudo command keeps its
  // flags.
  if (needRoot(kInspectRootReason, "inspect " + JoinWords(args))) return 1;

  auto picked = pickOne(ctx, parsed.Args);
  if (!picked) {
    if (picked.error().Is(errCanceled)) return 0;
    return fail(picked.error());
  }
  const disk::Disk& d = *picked;

  report::Printer p(out(), Style.Color);
  p.Header(report::Title({"Used-drive check " + d.ID, d.Model, term::Bytes(static_cast<double>(d.Size))}));
  println("  Platterly reads samples of the surface, reads SMART, runs the drive's short self-test and");
  println("  looks up its history in the Platterly Cloud – to tell whether a used drive is worth buying.");
  println(paint(term::Dim, "  Read-only – nothing is written to the disk. Press Ctrl-C to stop."));
  println("");
  // The steps and progress go to stderr, so the introduction is flushed first to appear above
  // them.
  out().flush();

  progress prog(this);
  inspectHooks hooks;
  hooks.step = [&](std::string_view, std::string_view message) {
    // Removes the live progress line first; otherwise the message would be written onto it.
    prog.clear();
    logf("{}", base::StripControl(message));
  };
  hooks.read = [&](const readtest::Event& e) {
    if (e.Phase == readtest::PhaseSequential) {
      // The divisor is at least 1, so an event with a total of 0 shows 0 % instead of dividing by
      // zero.
      prog.show(false, "  {}: {:3.0f} %  {}", e.Label,
                static_cast<double>(e.Done) * 100.0 / static_cast<double>(std::max<std::int64_t>(e.Total, 1)),
                term::MBps(e.Rate));
    } else if (e.Phase == readtest::PhaseSamples) {
      prog.show(true, "  Samples: {}/{}  errors: {}", e.Sample, e.Samples, e.Errors);
    }
  };
  hooks.selfTest = [&](std::int64_t percent, std::chrono::nanoseconds elapsed) {
    prog.show(true, "  Self-test: {:3d} % done · {} elapsed", percent, term::Duration(elapsed.count()));
  };

  inspection in = runInspect(*this, ctx, d, !*f.no_selftest, !*f.no_cloud, hooks);

  prog.clear();
  // Ends before the report, so a disk that went away gets neither checks nor advice.
  if (in.gone) return fail(inspectGone(d));
  println("");
  if (in.interrupted)
    println(paint(term::Yellow, "  Stopped – the advice only covers what was checked so far."));
  // The text is stripped before the painted bullet is joined to it; stripping the finished row
  // would remove the colour codes too.
  for (const inspect::Check& c : in.result.Checks)
    p.Row(c.Name, paint(CheckColour(c.Status), "●") + " " + base::StripControl(c.Text));
  if (in.history && in.history->Count > 0)
    p.Row("Drive history", base::StripControl(in.history->URL));
  std::string code(term::Bold);
  code += AdviceColour(in.result.Advice);
  p.Row("Advice", paint(code, fmt::format("● {}", in.result.Advice.Text())));
  println(paint(term::Dim,
                "  Documented by Platterly: what the drive reported and returned while it was checked."));
  println("");
  out().flush();

  const smart::Data* record = in.data ? &*in.data : nullptr;
  // Only a complete check with SMART data is offered for upload. The answer and the upload leave
  // the exit status unchanged.
  if (smart::HasSMART(record) && !in.interrupted) {
    if (askUpload(ctx, "this check with its read test",
                  driveid::ID(record->ModelName, record->SerialNumber))) {
      std::optional<cloud::ReadTest> summary;
      if (in.read) summary = in.read->Summary();
      uploadAndPrint(ctx, d, record, summary);
    }
  }
  return InspectStatus(in);
}

int App::jsonInspect(const base::Context& ctx, const std::vector<std::string>& args) {
  api::Stream s(Stdout);
  FlagSet flags = jsonFlags(*this, "inspect");
  inspectFlagValues f = inspectFlags(flags);
  // Parses the flags as well, so f may be read only after this call. Without a disk the start
  // carries the exit status to return.
  streamStart start = checkStream(*this, *Sys, s, flags, args,
                                  streamChecks{
                                      .Word = "inspect",
                                      .Usage = std::string(kInspectJSONUsage),
                                      .RootText = std::string(kInspectRootText),
                                  });
  if (!start.Disk) return start.Status;
  const disk::Disk& d = *start.Disk;

  eventThrottle throttle(Now);
  inspectHooks hooks;
  hooks.step = [&s](std::string_view stage, std::string_view message) {
    s.Emit(api::Event{.Type = api::kStep, .Message = std::string(message), .Phase = std::string(stage)});
  };
  hooks.read = [&](const readtest::Event& e) {
    api::Event ev{.Type = api::kProgress,
                  .Label = e.Label,
                  .Done = e.Done,
                  .Total = e.Total,
                  .BytesPerSecond = e.Rate,
                  .Sample = e.Sample,
                  .Samples = e.Samples,
                  .ReadErrors = e.Errors,
                  .SlowReads = e.Slow};
    // Sample events take their percentage from the position and are sent past the throttle.
    // Sequential events are throttled, except the last one of a stretch, so a reader still sees it
    // reach 100.
    if (e.Phase == readtest::PhaseSamples) {
      ev.Phase = "samples";
      ev.Percent = e.Position;
      emitProgress(s, throttle, ev, true);
    } else {
      ev.Phase = "sequential";
      ev.Percent = Percent(e.Done, e.Total);
      emitProgress(s, throttle, ev, e.Done == e.Total);
    }
  };
  hooks.selfTest = [&s](std::int64_t percent, std::chrono::nanoseconds) {
    s.Emit(api::Event{.Type = api::kProgress, .Phase = "selftest", .Percent = static_cast<double>(percent)});
  };

  inspection in = runInspect(*this, ctx, d, !*f.no_selftest, !*f.no_cloud, hooks);
  // A disk that went away closes the stream with an error event in place of the result.
  if (in.gone) return streamFail(s, inspectGone(d), 1);
  s.Emit(api::Event{.Type = api::kResult, .Inspection = newInspection(*this, d, in)});
  return InspectStatus(in);
}

}  // namespace platterly::cli
