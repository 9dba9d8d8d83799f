// Running external programs. The capturing runner drains standard output and
// standard error concurrently, is bound to a cancellation context (the child
// is killed when it ends) and returns the output beside any error. Children
// get the default signal mask and dispositions back before exec.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace platterly::base {

// The cause of the error for a program that is not on PATH (Go's
// exec.ErrNotFound): "exec: \"smartctl\": executable file not found in $PATH".
extern const Error ErrNotFound;

struct RunOutput {
  std::string out;           // standard output, also when err is set
  std::optional<Error> err;  // nothing on success
  bool ok() const { return !err; }
};

// The injectable way every platform tool is run: (context, program,
// arguments) -> standard output and error.
using Runner = std::function<RunOutput(const Context& ctx, const std::string& program,
                                       const std::vector<std::string>& args)>;

// The real Runner. The program is looked up on PATH; standard input is the
// null device. On failure:
//  - ran but did not succeed (status != 0, a signal, or cancelled) and wrote
//    to standard error: "<program>: <stderr trimmed>" (no cause kept);
//  - otherwise (not found, not startable, or failed with empty stderr):
//    "<program>: <underlying error>" wrapping that error: "exit status 4",
//    "signal: killed", `exec: "x": executable file not found in $PATH`
//    (wrapping ErrNotFound), "fork/exec /path: permission denied" (with the
//    errno code), "context canceled" when the context had ended before.
// The child leads a process group of its own; when the context ends, the
// whole group is killed (SIGKILL), so nothing it started keeps running, and
// ErrCanceled or ErrDeadlineExceeded is also among the causes.
RunOutput Exec(const Context& ctx, const std::string& program,
               const std::vector<std::string>& args);

// The environment a child gets from EnvironmentWith: this process's own,
// with each "NAME=value" of changes in place of the variable of that name
// (added where this process has none), changes last.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes);

// Exec with the child's whole environment given ("NAME=value" entries) in
// place of this process's.
RunOutput ExecIn(const std::vector<std::string>& environment, const Context& ctx,
                 const std::string& program, const std::vector<std::string>& args);

// Exec for a program that is not trusted to clean up after itself (the
// updater runs a downloaded engine to ask its version). The program runs in
// a session of its own, and when it ends, everything it started ends too
// (SIGKILL): children in its process group, children that started sessions
// of their own, and daemons that double-forked away from it. Output a child
// left behind keeps open does not hold the run up once the program has
// ended. Errors and cancellation as Exec's. While it runs this process is a
// child subreaper (prctl), so it is meant for a command's one thread, not
// for runs beside other children.
RunOutput ExecContained(const Context& ctx, const std::string& program,
                        const std::vector<std::string>& args);

// Pass-through runner: the child shares this process's standard input,
// output and error; waits for it; not tied to a cancellation. The error reads
// "exit status N" / "signal: killed" like Go's exec.ExitError, wrapped as
// "<program>: ..." only when it could not start.
std::optional<Error> RunPassThrough(const std::string& program,
                                    const std::vector<std::string>& args);

// Capturing run without cancellation (standard input is the null device,
// standard error is discarded). Errors as RunPassThrough's.
RunOutput Output(const std::string& program, const std::vector<std::string>& args);

// Looks a program up on PATH like exec.LookPath: a name with a "/" is used as
// it is; returns empty when not found or not executable.
std::string LookPath(std::string_view name);

}  // namespace platterly::base
