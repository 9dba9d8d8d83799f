/*
 * Turns a tool's output, a database stream and a library path into short version texts, giving ""
 * where the database or path search finds nothing. The three functions share no state, though
 * DrivedbVersion consumes the stream it is given.
 */
#include "smartctl/versions.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include <re2/re2.h>

#include "base/text.h"

namespace platterly::smartctl {

std::string SmartctlVersion(std::string_view text) {
  std::string_view line = base::TrimSpace(text);
  if (auto nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);
  if (line.starts_with("smartctl ")) line.remove_prefix(9);
  if (auto cut = line.find(" ["); cut != std::string_view::npos && cut > 0)
    line = line.substr(0, cut);
  return std::string(line);
}

std::string DrivedbVersion(std::istream& in) {
  static const RE2 kVersionLine(R"(\$Id: drivedb\.h (\d+) (\S+))");
  constexpr std::size_t kMaxLine = 64 * 1024;
  std::string line;
  for (int n = 0; n < 200; ++n) {
    line.clear();
    // Read one line, stopping (and giving up) once it exceeds the limit.
    bool got = false;
    // Reading byte by byte bounds the memory a file without line breaks can take, which
    // std::getline would not.
    for (int c = in.get(); c != EOF; c = in.get()) {
      got = true;
      if (c == '\n') break;
      if (line.size() >= kMaxLine - 1) return "";
      line.push_back(static_cast<char>(c));
    }
    // An empty line still sets got through its '\n', so only the end of the input stops here.
    if (!got) return "";
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string revision, date;
    if (RE2::PartialMatch(line, kVersionLine, &revision, &date)) return "r" + revision + ", " + date;
  }
  return "";
}

std::string CellarVersion(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return "";
  std::vector<std::string_view> parts;
  std::string_view rest(resolved);
  while (true) {
    auto slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Adding to i rather than subtracting from size() avoids unsigned wraparound when there are
  // fewer than two parts.
  for (std::size_t i = 0; i + 2 < parts.size(); ++i) {
    if (parts[i] == "Cellar") return std::string(parts[i + 2]);
  }
  return "";
}

}  // namespace platterly::smartctl
