// Running a tool that reads its instructions from standard input (sfdisk
// takes its partition script there), injectable like base::Runner.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/exec.h"

namespace platterly::linux {

// (program, arguments, standard input text) -> standard output and error.
using InputRunner = std::function<base::RunOutput(
    const std::string& program, const std::vector<std::string>& args, const std::string& input)>;

// The real InputRunner: runs the program (looked up on PATH) to its end with
// input as its standard input, without a cancellation context. Errors are
// worded as base::Exec words them: "<program>: <stderr trimmed>" when it ran,
// failed and wrote to standard error, else "<program>: <underlying error>".
base::RunOutput RunWithInput(const std::string& program, const std::vector<std::string>& args,
                             const std::string& input);

}  // namespace platterly::linux
