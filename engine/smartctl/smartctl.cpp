/*
 * Finds the smartctl program, runs it on a device and decides whether its JSON is usable.
 * SmartctlPath searches PATH and then the fixed list; a Smartctl holding such a path runs it in
 * Read, and ParseSmartctl turns the output into a record, an error or both. Callers have to look
 * at both halves of Parsed, because a refused answer still carries its record.
 */
#include "smartctl/smartctl.h"

#include <sys/stat.h>

#include <cstdlib>
#include <utility>

#include "smart/smartctl_json.h"
#include "smartctl/trust.h"

namespace platterly::smartctl {

const std::vector<std::string> kSmartctlPaths = {
    "/usr/sbin/smartctl",
    "/usr/local/sbin/smartctl",
    "/usr/bin/smartctl",
    "/usr/local/bin/smartctl",
};

const std::vector<std::string> kDrivedbPaths = {
    "/var/lib/smartmontools/drivedb/drivedb.h",
    "/usr/share/smartmontools/drivedb.h",
    "/usr/local/share/smartmontools/drivedb.h",
};

namespace {

// smartctl.exit_status bits 0 (command line did not parse) and 1 (device open
// failed). Other bits describe the drive and do not make the answer unusable:
// Debian's smartctl sets bit 2 ("some command failed") on drives it read well.
constexpr std::int64_t kUnusableBits = 0x3;

const char kNoOutput[] = "smartctl produced no output";

// stat follows symbolic links, so a link to a program counts. Any one of the three execute bits is
// enough, even if it does not apply to this process.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

Parsed ParseSmartctl(std::string_view output) {
  if (output.empty()) return {std::nullopt, base::Error(kNoOutput)};
  auto decoded = smart::DecodeSmartctlJSON(output);
  if (!decoded) {
    return {std::nullopt, base::Errorf("cannot parse smartctl output: {}", decoded.error())};
  }
  smart::Data d = std::move(*decoded);
  d.SmartctlJSON = std::string(output);
  d.Source = smart::kSourceSmartctl;
  // Exit status 4 & 3 is 0 and is accepted even without SMART content; 2 & 3 is 2 and is accepted
  // only if HasSMART finds some.
  if ((d.Smartctl.ExitStatus & kUnusableBits) == 0 || d.HasSMART()) return {std::move(d), std::nullopt};
  std::string message = "device does not respond to SMART commands";
  for (const smart::Message& m : d.Smartctl.Messages) {
    if (m.Severity == "error" && !m.String.empty()) {
      message = m.String;
      break;
    }
  }
  return {std::move(d), base::Error(std::move(message))};
}

Parsed Smartctl::Read(const base::Context& ctx, const std::string& id) const {
  if (Path.empty()) {
    return {std::nullopt, base::Error("smartctl not found – install it with: platterly install")};
  }
  base::RunOutput out = Run(ctx, Path, {"--json", "-x", "/dev/" + id});
  // Output goes first: smartctl also exits non-zero for drives it has described, so out.err
  // matters only when nothing was printed.
  if (!out.out.empty()) return ParseSmartctl(out.out);
  if (out.err) return {std::nullopt, base::Errorf("{}: {}", kNoOutput, *out.err)};
  return {std::nullopt, base::Error(kNoOutput)};
}

std::string FirstExisting(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    if (Exists(p)) return p;
  }
  return "";
}

std::string FindSmartctl(std::string_view path_env, const std::vector<std::string>& fixed,
                         const AcceptFn& accept) {
  std::size_t start = 0;
  // The last entry has no colon after it, so end becomes the size and start moves to size + 1,
  // which ends the loop. An empty PATH yields one empty entry, which is skipped.
  while (start <= path_env.size()) {
    std::size_t end = path_env.find(':', start);
    if (end == std::string_view::npos) end = path_env.size();
    std::string_view dir = path_env.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = std::string(dir);
    if (candidate.back() != '/') candidate += '/';
    candidate += "smartctl";
    if (IsExecutableFile(candidate) && accept(candidate)) return candidate;
  }
  for (const std::string& p : fixed) {
    // Here existence is enough: unlike on PATH, neither file type nor execute bits are looked at
    // before accept.
    if (Exists(p) && accept(p)) return p;
  }
  return "";
}

std::string SmartctlPath() {
  const char* path = std::getenv("PATH");
  return FindSmartctl(path ? path : "", kSmartctlPaths, AcceptCompanion);
}

}  // namespace platterly::smartctl
