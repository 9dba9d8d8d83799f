// What the test, inspect and selftest commands share: the built-in read-test
// setting, the pieces of the used-drive check (its progress hooks, its
// collected outcome and its steps) and the self-test refusals. The steps are
// free functions of the App, as the machine-mode helpers are.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/records.h"
#include "base/context.h"
#include "base/error.h"
#include "cli/app.h"
#include "cloud/records.h"
#include "disk/disk.h"
#include "inspect/inspect.h"
#include "readtest/readtest.h"
#include "selftest/selftest.h"
#include "smart/data.h"

namespace platterly::cli {

// The built-in read-test setting: the test command's flag defaults and the
// used-drive check's fixed parameters.
struct readTestSetting {
  int Samples = 120;  // samples across the whole disk
  int ChunkMiB = 128; // MiB per sample
  int SeqGiB = 4;     // GiB read sequentially at the start and at the end
  int SlowMs = 500;   // reads slower than this count as slow
};
inline constexpr readTestSetting kDefaultReadTest{};

// The read test's Config for a disk: its size, block size and solid-state
// flag, sample mode with the setting. A flag the system does not give
// counts as a hard disk, except on a USB disk, which is then flash memory
// (a stick or a card; cloud::MediaOf) and, like an SSD, has no speed-dip
// rule.
readtest::Config readTestConfig(const disk::Disk& d, const readTestSetting& s = kDefaultReadTest);

// "self-tests cannot be started through a USB-to-NVMe adapter"
extern const base::Error errSelfTestNVMeBridge;
// "the self-test keeps running": what the start function of a disk without
// a way to abort its self-test returns when a wait is cancelled.
extern const base::Error errSelfTestKeepsRunning;

// "Error: no SMART data", followed by ": " and what the error says beyond
// a leading "no SMART data" when it says more.
std::string noSMARTMessage(const std::optional<base::Error>& err);

// The refusal for NVMe self-tests as the platform words it (the macOS text
// "macOS does not let programs start self-tests on NVMe SSDs").
std::string nvmeSelfTestRefusal(const App& a);

// Whether a self-test of a drive the platform reaches (not over USB) can be
// aborted: Linux sends SMART EXECUTE OFF-LINE IMMEDIATE 7Fh through the
// kernel; macOS offers no way, and such a test runs on to its end.
bool platformAbortsSelfTests(const App& a);

// The waiter of a started self-test, polling every 10 s on the App's clock.
// Its abort (sent when the wait is cancelled) goes to the drive when it is
// reached over USB or the platform can abort; otherwise the wait only ends
// with errSelfTestKeepsRunning.
selftest::Waiter selfTestWaiter(App& a, const selftest::Ops& ops, bool usb, const selftest::Plan& plan);

// How the used-drive check reports progress.
struct inspectHooks {
  // Stage ("surface", "smart", "selftest", "history") and message, when a
  // stage begins, and every log line of a USB session.
  std::function<void(std::string_view stage, std::string_view message)> step;
  // Every progress event of the read test.
  std::function<void(const readtest::Event&)> read;
  // Percent done and time elapsed after every poll of a running self-test.
  std::function<void(std::int64_t percent, std::chrono::nanoseconds elapsed)> selfTest;
};

// The collected outcome of one used-drive check.
struct inspection {
  std::optional<smart::Data> data;       // the SMART record
  std::optional<base::Error> readErr;    // why SMART could not be read
  std::optional<readtest::Result> read;  // absent when the read test did not run
  // The drive's cloud history; absent when not looked up or not found.
  std::optional<cloud::History> history;
  inspect::Result result;
  bool interrupted = false;
  // The disk went away during the surface read: the check stopped there,
  // with no result.
  bool gone = false;
};

// The check: surface, SMART with the short self-test, cloud history, then
// the verdict. Failures become skipped or failed checks, never errors; a
// disk that goes away during the surface read ends the check (gone).
inspection runInspect(App& a, const base::Context& ctx, const disk::Disk& d, bool self_test,
                      bool cloud, const inspectHooks& hooks);

// The wire record of a check; report with its capture (the upload payload
// with the read test's summary) unless the check was interrupted.
api::Inspection newInspection(App& a, const disk::Disk& d, const inspection& in);

}  // namespace platterly::cli
