/*
 * Reports failures of machine-mode commands as JSON and decides whether a streaming command may
 * start. checkStream parses the words, has streamDisk look up the disk and then runs the caller's
 * optional checks on it. The first failure is emitted through streamFail, its status goes back to
 * the caller, and no later check runs. The disk is handed over only at the very end, so its
 * presence tells the caller to go on. Separately, emitProgress asks an eventThrottle before it
 * emits a progress event.
 */
#include "cli/machine.h"

#include <fmt/format.h>

namespace platterly::cli {

base::json::Value ToJSON(const jsonError& r) {
  base::json::Object o;
  o.Set("schema", r.Schema);
  o.Set("error", r.Error);
  return o;
}

FlagSet jsonFlags(App& a, std::string_view word) {
  FlagSet flags = a.newFlags(std::string(word), fmt::format("Usage: platterly {} --json …", word));
  flags.Bool("json", true, "machine-readable output (see internal/api)");
  return flags;
}

int docFail(App& a, const base::Error& err, int status) {
  (void)api::Write(a.out(), jsonError{.Error = err.Message()});  // nowhere to report a failed write
  return status;
}

int streamFail(api::Stream& s, const base::Error& err, int status) {
  s.Emit(api::Event{.Type = api::kError, .Error = err.Message()});
  return status;
}

streamDiskResult streamDisk(system::System& sys, api::Stream& s,
                            const std::vector<std::string>& args, std::string_view word) {
  if (args.size() != 1) {
    return {.Status = streamFail(
                s, base::Error(fmt::format("usage: platterly {} --json <disk>", word)), 2)};
  }
  // Not tied to the cancellation: a lookup is short and its answer decides
  // what the reader is told.
  auto found = sys.GetDisk(base::Context(), args.front());
  if (!found) return {.Status = streamFail(s, found.error(), 1)};
  return {.Disk = std::move(*found)};
}

streamStart checkStream(App& a, system::System& sys, api::Stream& s, FlagSet& flags,
                        const std::vector<std::string>& args, const streamChecks& checks) {
  streamStart out;
  const base::Error usage(checks.Usage);

  Interspersed parsed = parseInterspersed(flags, args);
  out.Args = std::move(parsed.Args);
  // The parse error is tested first, so Ranges never reads flag variables after a failed parse. A
  // refusal here also saves the disk lookup.
  if (parsed.Err || (checks.Positional && out.Args.size() != *checks.Positional) ||
      (checks.Ranges && !checks.Ranges())) {
    out.Status = streamFail(s, usage, 2);
    return out;
  }

  std::vector<std::string> disk_words = out.Args;
  // With a fixed count only the first word names a disk: {sdb, /tmp/img} becomes {sdb}. The min
  // keeps resize from adding an empty word when there is none. Without a fixed count all words
  // stay, so that streamDisk can refuse two of them.
  if (checks.Positional) disk_words.resize(std::min<std::size_t>(1, disk_words.size()));
  streamDiskResult found = streamDisk(sys, s, disk_words, checks.Word);
  if (!found.Disk) {
    out.Status = found.Status;
    return out;
  }
  const disk::Disk& d = *found.Disk;

  if (checks.DiskParams) {
    if (auto failed = checks.DiskParams(d)) {
      out.Status = streamFail(s, failed->Err, failed->Status);
      return out;
    }
  }
  // Without RootFor the root check applies to every disk.
  if (!checks.RootText.empty() && (!checks.RootFor || checks.RootFor(d)) && !a.root()) {
    // Machine mode never offers a sudo line: the app asks the helper.
    out.Status = streamFail(s, base::Error(checks.RootText), 1);
    return out;
  }
  if (checks.Safeguards) {
    if (auto err = checks.Safeguards(d)) {
      out.Status = streamFail(s, *err, 1);
      return out;
    }
  }
  // d refers into found, so the move has to wait until the last check has used it.
  out.Disk = std::move(found.Disk);
  return out;
}

bool eventThrottle::Due(bool force) {
  Clock::time_point now = now_();
  if (!force && last_ && now - *last_ < eventInterval) return false;
  last_ = now;
  return true;
}

bool emitProgress(api::Stream& s, eventThrottle& throttle, const api::Event& event, bool force) {
  if (!throttle.Due(force)) return false;
  s.Emit(event);
  return true;
}

}  // namespace platterly::cli
