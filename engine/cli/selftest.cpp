// selftest: the drive's own short or extended self-test. Internal SATA
// drives are reached through the platform (ReadSMART, StartSelfTest); USB
// drives through a pass-through session, as root. The terminal form waits
// for a short test with a live progress line and shows the result from the
// drive's log; the machine form writes an event stream ending in a report.
#include <time.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/records.h"
#include "api/stream.h"
#include "base/text.h"
#include "cli/app.h"
#include "cli/drive_checks.h"
#include "cli/machine.h"
#include "cli/safeguards.h"
#include "report/report.h"
#include "sat/device.h"
#include "selftest/selftest.h"
#include "term/term.h"

namespace platterly::cli {

const base::Error errSelfTestNVMeBridge =
    base::Error::Sentinel("self-tests cannot be started through a USB-to-NVMe adapter");
const base::Error errSelfTestKeepsRunning = base::Error::Sentinel("the self-test keeps running");

namespace {

constexpr std::string_view kSelftestUsage =
    "Usage: platterly selftest [<disk>] [-extended [-wait]] [-status] [-abort]\n"
    "       (USB disks need sudo)";
// On Linux reading SMART needs root for every disk.
constexpr std::string_view kSelftestUsageLinux =
    "Usage: platterly selftest [<disk>] [-extended [-wait]] [-status] [-abort]\n"
    "       (needs sudo)";
constexpr std::string_view kSelftestJSONUsage =
    "usage: platterly selftest --json <disk> [-extended [-wait]] [-status] [-abort]";
constexpr std::string_view kSelftestRootText = "self-tests on USB disks need administrator rights";
constexpr std::chrono::seconds kPollInterval{10};

struct selftestFlags {
  bool* extended;
  bool* status;
  bool* abort;
  bool* wait;
};

selftestFlags defineSelftestFlags(FlagSet& flags, bool machine, bool aborts_internal) {
  selftestFlags f;
  f.extended = flags.Bool("extended", false,
                          machine ? "extended self-test"
                                  : "run the extended self-test (whole surface, many hours on large disks)");
  f.status = flags.Bool("status", false,
                        machine ? "only report the state"
                                : "only show the state of the current / last self-test");
  f.abort = flags.Bool("abort", false,
                       aborts_internal ? "abort a running self-test"
                       : machine       ? "abort a running self-test (USB disks)"
                                       : "abort a running self-test (USB disks only)");
  f.wait = flags.Bool("wait", false,
                      machine ? "wait for the extended test"
                              : "wait for the extended test to finish (the short test is always awaited)");
  return f;
}

// The refusal to abort a test on a disk the platform reaches, where the
// platform has no way to do it.
constexpr std::string_view kAbortRefusal = "macOS offers no way to abort a self-test on internal drives";

// Sends the abort. The drive's refusal names what was refused: its bare
// answer ("SMART data: input/output error") read like a failed SMART read.
// A refusal of the platform, before anything was sent (an NVMe drive),
// stands as it is.
base::Result<void> abortCommand(const selftest::Ops& ops) {
  auto aborted = ops.Start(selftest::kAbort);
  if (!aborted && !aborted.error().Is(system::ErrSelfTestNotSent))
    return base::Fail(base::Errorf("aborting the self-test: {}", aborted.error()));
  return aborted;
}

// The drive reached through the platform.
selftest::Ops SystemOps(App& a, const base::Context& ctx, const disk::Disk& d) {
  selftest::Ops ops;
  ops.Read = [&a, &ctx, &d] { return a.Sys->ReadSMART(ctx, d); };
  ops.Start = [&a, &d](std::uint8_t sub) { return a.Sys->StartSelfTest(d, sub); };
  return ops;
}

// The drive reached inside an open USB session: the SMART sectors read again
// without log lines and decoded as the usb command does.
selftest::Ops USBOps(App& a, sat::Device& dev) {
  selftest::Ops ops;
  ops.Read = [&a, &dev]() -> base::Result<smart::Data> {
    auto [sectors, err] = dev.ReadSectors(a.drivedb(), nullptr);
    SMARTRead r = a.decodeUSB(err, sectors);
    if (r.Record && (r.Record->HasSMART() || !r.Err)) return std::move(*r.Record);
    return base::Fail(r.Err ? *r.Err : base::Error("no SMART data"));
  };
  ops.Start = [&dev](std::uint8_t sub) { return dev.StartSelfTest(sub); };
  return ops;
}

}  // namespace

bool platformAbortsSelfTests(const App& a) { return a.Texts.GOOS != system::MacOSTexts.GOOS; }

// A cancelled wait sends the abort through the waiter's start function. A
// disk the platform cannot abort keeps testing: its start function only
// says so.
selftest::Waiter selfTestWaiter(App& a, const selftest::Ops& ops, bool usb, const selftest::Plan& plan) {
  selftest::Waiter w;
  w.Ops.Read = ops.Read;
  if (usb || platformAbortsSelfTests(a))
    w.Ops.Start = ops.Start;
  else
    w.Ops.Start = [](std::uint8_t) -> base::Result<void> { return base::Fail(errSelfTestKeepsRunning); };
  w.Interval = kPollInterval;
  w.Now = a.Now;
  w.Sleep = [&a](const base::Context& c, selftest::Clock::duration span) {
    return a.pause(c, std::chrono::duration_cast<std::chrono::nanoseconds>(span));
  };
  // Until the drive's log changes, its newest entry is the previous test's.
  w.Before = plan.Before;
  return w;
}

namespace {

// noSMARTMessage, with the platform's hint when the read was refused for
// lack of rights that root has (reading SMART on Linux needs root), as the
// info report says it.
std::string NoSMARTLine(const App& a, const std::optional<base::Error>& err) {
  std::string line = noSMARTMessage(err);
  // The product's own line carries no hint (macOS wording).
  if (err && a.Texts.GOOS != system::MacOSTexts.GOOS && a.rawAccessHint(*err))
    line += a.Texts.RawAccessHint;
  return line;
}

std::string Title(const disk::Disk& d, const std::string& model, std::string_view what) {
  return report::Title({d.ID, model, what});
}

// "14:05:09": the local clock time.
std::string ClockTime(Clock::time_point t) {
  std::time_t secs = Clock::to_time_t(t);
  struct tm local {};
  localtime_r(&secs, &local);
  return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

void printSelfTestLog(App& a, const smart::Data& record) {
  report::Printer p(a.out(), a.Style.Color);
  const std::vector<smart::SelfTest>& entries = record.SelfTests();
  if (entries.empty()) {
    p.Row("Last self-test", a.paint(term::Dim, "none recorded"));
    return;
  }
  for (std::size_t i = 0; i < entries.size() && i < 5; ++i) {
    const smart::SelfTest& e = entries[i];
    std::string status = base::StripControl(e.Status.String);
    if (!e.Status.Passed)
      status = a.paint(term::Dim, status);
    else
      status = a.paint(*e.Status.Passed ? term::Green : term::Red, status);
    p.Row(i == 0 ? "Self-test log" : "",
          fmt::format("{} {}  at {} h", term::Pad(base::StripControl(e.Type.String), 18), status,
                      term::Thousands(e.LifetimeHours)));
  }
}

int showSelfTestState(App& a, const disk::Disk& d, const selftest::Ops& ops) {
  auto record = ops.Read();
  if (!record || !record->HasSMART()) {
    a.errorln(NoSMARTLine(a, record ? std::nullopt : std::optional<base::Error>(record.error())));
    return 1;
  }
  report::Printer p(a.out(), a.Style.Color);
  p.Header(Title(d, record->ModelName.empty() ? d.Model : record->ModelName, "self-test"));
  auto [remaining, running] = record->SelfTestRunning();
  p.Row("State", running ? a.paint(term::Cyan, fmt::format("running – {} % remaining", remaining))
                         : std::string("no self-test running"));
  printSelfTestLog(a, *record);
  return 0;
}

// -abort: sends the abort subcommand. A refusal of the drive's access for a
// user who is not root says how to get it.
int abortSelfTest(App& a, const selftest::Ops& ops) {
  if (auto aborted = abortCommand(ops); !aborted) return a.fail(a.rawAccessErr(aborted.error()));
  a.println("Self-test aborted.");
  return 0;
}

struct selfTestRun {
  int status = 1;
  std::optional<smart::Data> record{};  // the final record of an awaited test
};

selfTestRun runSelfTest(App& a, const base::Context& ctx, const disk::Disk& d,
                        const selftest::Ops& ops, bool usb, bool extended, bool wait) {
  auto plan = selftest::Prepare(ops, extended);
  if (!plan) {
    const base::Error& err = plan.error();
    if (err.Is(selftest::ErrNVMe)) {
      a.errorln(nvmeSelfTestRefusal(a) +
                " – platterly can only run them on SATA drives\n(internal or over USB).");
    } else if (auto running = selftest::RunningError::From(err)) {
      a.printf("A self-test is already running ({} % remaining). Use -status to check it{}.\n",
               running->Remaining, usb || platformAbortsSelfTests(a) ? " or -abort to stop it" : "");
    } else if (err.Is(selftest::ErrNoSMART)) {
      a.errorln(NoSMARTLine(a, err));
    } else {
      (void)a.fail(err);
    }
    return {};
  }

  report::Printer p(a.out(), a.Style.Color);
  // The drive's own model name; a USB disk's name is often the bridge's.
  p.Header(Title(d, plan->Model.empty() ? d.Model : plan->Model, plan->Kind() + " self-test"));
  p.Row("Expected duration", selftest::MinutesString(plan->Minutes) + " (drive's own estimate)");
  a.out().flush();
  if (auto started = ops.Start(plan->Sub); !started) {
    a.errorln("Error starting the self-test:", started.error().Message());
    return {};
  }
  p.Row("Started", ClockTime(a.Now()));

  if (!wait) {
    a.println("");
    a.println("The drive now tests itself in the background. Keep it connected and powered;");
    a.println("normal use is possible but slows the test down. Check the progress with:");
    // Reading SMART needs root over USB, and on Linux for every disk.
    const bool sudo = usb || a.Texts.GOOS != system::MacOSTexts.GOOS;
    a.println(fmt::format("  {}platterly selftest -status {}", sudo ? "sudo " : "",
                          base::StripControl(d.ID)));
    a.println("");
    return {.status = 0};
  }
  a.out().flush();

  progress prog(&a);
  selftest::Waiter w = selfTestWaiter(a, ops, usb, *plan);
  w.Progress = [&](std::int64_t percent, selftest::Clock::duration elapsed) {
    prog.show(true, "  Self-test running: {:3d} % done · {} elapsed", percent,
              term::Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()));
  };
  auto rec = w.Wait(ctx, plan->Minutes);
  prog.clear();
  if (!rec) {
    const base::Error& err = rec.error();
    if (err.Is(selftest::ErrStopped)) {
      a.println("Stopped – the self-test was aborted.");
      return {.status = 130};
    }
    if (err.Is(errSelfTestKeepsRunning)) {
      a.println("Stopped – the drive finishes the self-test on its own; check it with -status.");
      return {.status = 130};
    }
    if (err.Is(selftest::ErrTooLong)) {
      a.println("The self-test takes longer than expected; it keeps running in the background.");
      return {};
    }
    a.errorln("Error reading the progress:", err.Message());
    return {};
  }

  a.println("");
  int status = 0;
  // Only an entry the finished test added counts; the previous test's entry
  // is never shown as this one's result.
  if (auto entry = selftest::Outcome(*rec, &plan->Before)) {
    const smart::SelfTestStatus& s = entry->Status;
    std::string code(term::Bold);
    code += s.Passed == true ? term::Green : term::Red;
    p.Row("Result", a.paint(code, "● " + base::StripControl(s.String)));
    a.println("");
    if (s.Passed == false) status = 3;
  }
  return {.status = status, .record = std::move(*rec)};
}

// The status of a machine-form result: 1 without SMART, 3 when the newest
// log entry failed (with before: only an entry added since), else 0.
int ResultStatus(const smart::Data* record, const std::vector<smart::SelfTest>* before) {
  if (!smart::HasSMART(record)) return 1;
  auto entry = selftest::Outcome(*record, before);
  if (entry && entry->Status.Passed == false) return 3;
  return 0;
}

}  // namespace

std::string noSMARTMessage(const std::optional<base::Error>& err) {
  constexpr std::string_view kNoSMART = "Error: no SMART data";
  if (!err) return std::string(kNoSMART);
  std::string_view rest = err->Message();
  if (rest.starts_with("no SMART data")) rest.remove_prefix(std::string_view("no SMART data").size());
  rest = base::TrimSpace(rest);
  if (rest.empty()) return std::string(kNoSMART);
  return std::string(kNoSMART) + ": " + std::string(rest);
}

std::string nvmeSelfTestRefusal(const App& a) {
  if (a.Texts.GOOS == "darwin") return "macOS does not let programs start self-tests on NVMe SSDs";
  return std::string(a.Texts.NVMeSelfTestRefusal);
}

int App::cmdSelftest(const base::Context& ctx, const std::vector<std::string>& args) {
  const bool aborts = platformAbortsSelfTests(*this);
  FlagSet flags = newFlags("selftest", std::string(aborts ? kSelftestUsageLinux : kSelftestUsage));
  selftestFlags f = defineSelftestFlags(flags, false, aborts);
  Interspersed parsed = parseInterspersed(flags, args);
  if (parsed.Err) return 2;
  if (parsed.Args.size() > 1 || (parsed.Args.empty() && !Interactive)) {
    flags.Usage(flags);
    return 2;
  }
  auto picked = pickOne(ctx, parsed.Args);
  if (!picked) {
    if (picked.error().Is(errCanceled)) return 0;
    return fail(picked.error());
  }
  const disk::Disk& d = *picked;
  const bool wait = *f.wait || !*f.extended;  // a short test is always awaited

  int status = 1;
  std::optional<smart::Data> record;
  if (d.USB) {
    if (nvmeBridge(d)) {
      errorln(errSelfTestNVMeBridge.Message() + ".");
      return 1;
    }
    if (!root()) {
      errorf("Self-tests on USB disks need root privileges:\n  sudo {} selftest {}\n", Prog,
             base::StripControl(d.ID));
      return 1;
    }
    const sat::LogFunc log = [this](std::string_view line) { logf("{}", base::StripControl(line)); };
    auto session = usbSession(*this, d, [&]() -> base::Result<void> {
      return Sys->USBSession(d, log, [&](sat::Device& dev) -> base::Result<void> {
        selftest::Ops ops = USBOps(*this, dev);
        if (*f.status) {
          status = showSelfTestState(*this, d, ops);
        } else if (*f.abort) {
          status = abortSelfTest(*this, ops);
        } else {
          selfTestRun run = runSelfTest(*this, ctx, d, ops, true, *f.extended, wait);
          status = run.status;
          record = std::move(run.record);
        }
        return base::Ok();
      });
    });
    if (!session) {
      (void)fail(session.error());
      return 1;
    }
  } else if (*f.abort) {
    if (!platformAbortsSelfTests(*this)) {
      errorln(std::string(kAbortRefusal) + ".");
      return 1;
    }
    status = abortSelfTest(*this, SystemOps(*this, ctx, d));
  } else if (*f.status) {
    status = showSelfTestState(*this, d, SystemOps(*this, ctx, d));
  } else {
    selfTestRun run = runSelfTest(*this, ctx, d, SystemOps(*this, ctx, d), false, *f.extended, wait);
    status = run.status;
    record = std::move(run.record);
  }

  if (record) {
    // For a USB disk only now, after it was handed back.
    (void)printReport(d, &*record, std::nullopt);
    out().flush();
    offerUpload(ctx, d, &*record);
  }
  return status;
}

int App::jsonSelftest(const base::Context& ctx, const std::vector<std::string>& args) {
  api::Stream s(Stdout);
  FlagSet flags = jsonFlags(*this, "selftest");
  selftestFlags f = defineSelftestFlags(flags, true, platformAbortsSelfTests(*this));
  streamStart start = checkStream(
      *this, *Sys, s, flags, args,
      streamChecks{
          .Word = "selftest",
          .Usage = std::string(kSelftestJSONUsage),
          .DiskParams = [this](const disk::Disk& d) -> std::optional<checkFail> {
            if (!d.USB) return std::nullopt;
            if (std::string note = usbNote(d); !note.empty()) return checkFail{base::Error(note), 1};
            if (nvmeBridge(d)) return checkFail{errSelfTestNVMeBridge, 1};
            return std::nullopt;
          },
          .RootText = std::string(kSelftestRootText),
          .RootFor = [](const disk::Disk& d) { return d.USB.has_value(); },
      });
  if (!start.Disk) return start.Status;
  const disk::Disk& d = *start.Disk;
  const bool usb = d.USB.has_value();
  // The result or error event that ends the stream. Over USB it waits until
  // the session has handed the disk back (its last step event comes first),
  // and a failed hand-back replaces it.
  std::optional<api::Event> last;
  auto finish = [&](api::Event ev) {
    if (usb)
      last = std::move(ev);
    else
      s.Emit(ev);
  };
  auto fail_with = [&](const base::Error& err, int status) {
    finish(api::Event{.Type = api::kError, .Error = err.Message()});
    return status;
  };
  auto result = [&](const selftest::Ops& ops, const smart::Data* given,
                    const std::vector<smart::SelfTest>* before) {
    std::optional<smart::Data> read;
    std::optional<base::Error> read_err;
    if (given == nullptr) {
      auto r = ops.Read();
      if (r)
        read = std::move(*r);
      else
        read_err = r.error();
      given = read ? &*read : nullptr;
    }
    finish(api::Event{.Type = api::kResult, .Report = jsonReport(d, given, read_err)});
    return ResultStatus(given, before);
  };
  auto work = [&](const selftest::Ops& ops) -> int {
    if (*f.status) return result(ops, nullptr, nullptr);
    if (*f.abort) {
      if (auto aborted = abortCommand(ops); !aborted) return fail_with(aborted.error(), 1);
      s.Emit(api::Event{.Type = api::kStep, .Message = "Self-test aborted"});
      return result(ops, nullptr, nullptr);
    }
    auto plan = selftest::Prepare(ops, *f.extended);
    if (!plan) return fail_with(plan.error(), 1);
    s.Emit(api::Event{.Type = api::kStep,
                      .Message = fmt::format("Starting the {} self-test (about {} min)", plan->Kind(),
                                             plan->Minutes)});
    if (auto started = ops.Start(plan->Sub); !started)
      return fail_with(base::Errorf("starting the self-test: {}", started.error()), 1);
    if (*f.extended && !*f.wait) return result(ops, nullptr, &plan->Before);

    selftest::Waiter w = selfTestWaiter(*this, ops, usb, *plan);
    w.Progress = [&s](std::int64_t percent, selftest::Clock::duration) {
      s.Emit(api::Event{.Type = api::kProgress, .Phase = "selftest",
                        .Percent = static_cast<double>(percent)});
    };
    auto rec = w.Wait(ctx, plan->Minutes);
    if (!rec) return fail_with(rec.error(), ctx.Done() ? 130 : 1);
    return result(ops, &*rec, &plan->Before);
  };

  if (!usb) {
    if (*f.abort && !platformAbortsSelfTests(*this))
      return streamFail(s, base::Error(std::string(kAbortRefusal)), 1);
    return work(SystemOps(*this, ctx, d));
  }

  int status = 1;  // when the work never ran
  const sat::LogFunc log = [&s](std::string_view line) {
    s.Emit(api::Event{.Type = api::kStep, .Message = std::string(line)});
  };
  auto session = usbSession(*this, d, [&]() -> base::Result<void> {
    return Sys->USBSession(d, log, [&](sat::Device& dev) -> base::Result<void> {
      status = work(USBOps(*this, dev));
      return base::Ok();
    });
  });
  if (!session) return streamFail(s, session.error(), 1);
  if (last) s.Emit(*last);
  return status;
}

}  // namespace platterly::cli
