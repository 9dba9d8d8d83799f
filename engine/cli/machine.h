// Machine mode's shared machinery: the flag set of every machine form, the
// failure document and failure event, the one-disk rule and the order of
// checks of the streaming commands, and the limit on progress events.
//
// In machine mode standard output carries nothing but one JSON document
// (list, info, upload) or the event lines of one stream; flag-parser
// messages and usage still go to standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records.h"
#include "api/stream.h"
#include "base/error.h"
#include "base/json.h"
#include "cli/app.h"
#include "cli/flags.h"
#include "disk/disk.h"
#include "system/system.h"

namespace platterly::cli {

// The least time between two progress events of one stream.
inline constexpr std::chrono::milliseconds eventInterval{250};

// The failure document of a document command (the app's EngineFailure).
struct jsonError {
  std::int64_t Schema = api::kSchema;  // schema: always
  std::string Error{};                 // error: always, the complete message
};
base::json::Value ToJSON(const jsonError& r);

// The flag set of a machine form: named after the command word, errors and
// usage to standard error, usage line "Usage: platterly <word> --json …",
// and the boolean flag -json (default true) so that "--json" is accepted
// wherever it stands. Each machine form adds its own flags.
FlagSet jsonFlags(App& a, std::string_view word);

// Writes {"schema": 1, "error": message} as a document to standard output;
// returns status.
int docFail(App& a, const base::Error& err, int status);

// Emits {"type":"error","error": message}; returns status.
int streamFail(api::Stream& s, const base::Error& err, int status);

// The disk of a streaming command, or the status it ended with.
struct streamDiskResult {
  std::optional<disk::Disk> Disk{};
  int Status = 0;
};

// With exactly one positional word: the disk GetDisk finds for it (the
// lookup is not tied to the cancellation), or an error event with the
// lookup's message and status 1. Any other count: the error event
// "usage: platterly <word> --json <disk>" and status 2.
streamDiskResult streamDisk(system::System& sys, api::Stream& s,
                            const std::vector<std::string>& args, std::string_view word);

// A check that failed: its error event's message and the status.
struct checkFail {
  base::Error Err;
  int Status = 2;
};

// What a streaming command checks before its job runs. The checks run in
// this order, and the first that fails ends the run with one error event:
//  1. flags, positional count and parameter ranges: Usage, status 2;
//  2. the disk (streamDisk): generic usage text and 2, or the lookup's
//     message and 1;
//  3. parameters that depend on the disk (DiskParams; usually status 2);
//  4. root: RootText and status 1 for a user who is not root;
//  5. safeguards (erase confirmation, own disk): status 1.
struct streamChecks {
  std::string Word;   // the command word, e.g. "test"
  std::string Usage;  // the command's own usage text
  // The exact number of positional words (capacity, repair and format 1,
  // rescue 2), checked in step 1; the disk is then the first of them.
  // Absent: the count is left to streamDisk.
  std::optional<std::size_t> Positional{};
  // Parameter ranges after the flags were parsed; false gives Usage.
  std::function<bool()> Ranges{};
  std::function<std::optional<checkFail>(const disk::Disk&)> DiskParams{};
  // Empty when the command never needs root. RootFor narrows the check to
  // some disks (self-tests: USB disks only).
  std::string RootText{};
  std::function<bool(const disk::Disk&)> RootFor{};
  std::function<std::optional<base::Error>(const disk::Disk&)> Safeguards{};
};

struct streamStart {
  std::optional<disk::Disk> Disk{};  // set when every check passed
  int Status = 0;                    // the status to return when one failed
  std::vector<std::string> Args{};   // the positional words
};

// Parses args (flags may follow positional words) with flags and runs the
// checks in order. The caller made the stream before, so that even a usage
// error reaches the reader as an event.
streamStart checkStream(App& a, system::System& sys, api::Stream& s, FlagSet& flags,
                        const std::vector<std::string>& args, const streamChecks& checks);

// The progress-event limit of one stream: an event goes out when forced,
// when it is the first, or when at least eventInterval has passed since the
// last one that went out (exactly eventInterval is enough). A skipped event
// leaves the time unchanged; a sent one sets it to now. Step, result and
// error events are never limited.
class eventThrottle {
 public:
  explicit eventThrottle(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

  // Whether an event may go out now; a true answer counts as sent.
  bool Due(bool force);

 private:
  std::function<Clock::time_point()> now_;
  std::optional<Clock::time_point> last_;
};

// Emits a progress event when the throttle lets it through; true when sent.
bool emitProgress(api::Stream& s, eventThrottle& throttle, const api::Event& event,
                  bool force = false);

}  // namespace platterly::cli
