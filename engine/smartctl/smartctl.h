// The smartctl fallback: finding smartmontools' smartctl, running
// `smartctl --json -x /dev/<id>` and judging its answer into the SMART record.
// Used by the SMART reader when the kernel cannot deliver the data itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/exec.h"
#include "smart/data.h"

namespace platterly::smartctl {

// Where smartctl is looked for after the search path, in this order (Linux
// packages put it in /usr/sbin; a local build in /usr/local/sbin).
extern const std::vector<std::string> kSmartctlPaths;
// Where smartmontools' drive database is looked for, in this order: the copy
// that update-smart-drivedb keeps current, the packaged one, a local build's.
extern const std::vector<std::string> kDrivedbPaths;

// A SMART record together with an error: smartctl can describe a drive (its
// identity) and still fail, and callers decide which of the two they use.
struct Parsed {
  std::optional<smart::Data> Data;  // absent when there was nothing to decode
  std::optional<base::Error> Err;   // absent when the record is accepted
};

// The companion program: Path is empty when smartctl is not installed; Run is
// base::Exec in the running engine.
struct Smartctl {
  std::string Path;
  base::Runner Run;

  // Runs Path with "--json", "-x" and "/dev/" + id under ctx. Non-empty
  // output is judged by ParseSmartctl and the runner's error (smartctl's
  // non-zero status) is ignored. Errors: "smartctl not found – install it
  // with: platterly install" for an empty Path; "smartctl produced no output"
  // (wrapping the runner's error when there was one) for empty output.
  Parsed Read(const base::Context& ctx, const std::string& id) const;
};

// Judges smartctl's JSON: the record (with SmartctlJSON = output and Source =
// "smartctl") is accepted when bits 0 and 1 of smartctl.exit_status (command
// line not parsed, device open failed) are clear or when it HasSMART();
// otherwise it comes back with smartctl's first message of severity "error"
// as the error, or "device does not respond to SMART commands" when there is
// none. Empty output: "smartctl produced no output"; text that does not
// decode: "cannot parse smartctl output: <decoder's message>", no record.
Parsed ParseSmartctl(std::string_view output);

// The first path whose status can be read, or "".
std::string FirstExisting(const std::vector<std::string>& paths);

// Whether a found companion may be used; the real one (Accept) takes any file
// when not running as root and only root-owned, not group/other-writable ones
// (see trust.h) as root.
using AcceptFn = std::function<bool(const std::string& path)>;

// "smartctl" on the search path (path_env: a PATH value, folders separated by
// ":"; the first regular file with an execute bit; empty and relative entries
// are skipped, as Go's exec.LookPath refuses results relative to the current
// folder), then the first existing of fixed. Candidates that accept refuses are skipped. "" when none is found.
std::string FindSmartctl(std::string_view path_env, const std::vector<std::string>& fixed,
                         const AcceptFn& accept);

// The smartctl to use now: FindSmartctl over this process's PATH and
// kSmartctlPaths with the root rule of trust.h. Looked up anew at every call.
std::string SmartctlPath();

}  // namespace platterly::smartctl
