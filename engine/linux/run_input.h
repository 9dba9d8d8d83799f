// Running the disk tools (blkid, sfdisk, partx, mkfs, mount, umount):
// always in a UTF-8 locale, and a tool that reads its instructions from
// standard input (sfdisk takes its partition script there), injectable like
// base::Runner.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/exec.h"

namespace platterly::linux {

// The locale every disk tool runs in, whatever the engine's own: names
// typed as UTF-8 reach the file system as typed (mkfs.exfat refuses any
// letter outside ASCII in the C locale, which is all the helper gives), and
// what the tools print about volumes is UTF-8 too.
inline constexpr const char* kToolLocaleName = "C.UTF-8";

// Whether the system has kToolLocaleName to give the tools. glibc reads it
// from the locale files (libc-bin installs C.utf8 on Debian); without them
// a tool falls back to the C locale and refuses every name outside ASCII.
bool ToolLocaleInstalled();

// base::Exec with LC_ALL set to kToolLocaleName in the child's environment.
base::RunOutput RunTool(const base::Context& ctx, const std::string& program,
                        const std::vector<std::string>& args);

// (program, arguments, standard input text) -> standard output and error.
using InputRunner = std::function<base::RunOutput(
    const std::string& program, const std::vector<std::string>& args, const std::string& input)>;

// The real InputRunner: runs the program (looked up on PATH) to its end with
// input as its standard input and LC_ALL set to kToolLocaleName, without a
// cancellation context. Errors are worded as base::Exec words them:
// "<program>: <stderr trimmed>" when it ran, failed and wrote to standard
// error, else "<program>: <underlying error>".
base::RunOutput RunWithInput(const std::string& program, const std::vector<std::string>& args,
                             const std::string& input);

}  // namespace platterly::linux
