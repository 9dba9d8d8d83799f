/*
 * Keeps the outcome of the last release check in a small JSON file and tells from it whether a
 * newer release is worth a hint. Updater::Hint loads the state, asks the server through Latest
 * only when the stored check is older than the interval, saves the new state and then compares
 * versions. Loading and saving report no failures: a file that does not decode becomes the zero
 * state, whose check time lies centuries back, so the next hint asks again.
 */
#include "update/state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "update/updater.h"
#include "update/version.h"

namespace platterly::update {
namespace {

// mkdir -p with mode for every folder it makes; false when the folder does
// not exist afterwards.
bool MakeFolders(const std::string& dir, mode_t mode) {
  if (dir.empty()) return false;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  auto slash = dir.find_last_of('/');
  // Parents come first. The recursion ends at an existing folder, at a name without a slash or
  // just below the root: "/a" goes straight to mkdir.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(dir.substr(0, slash), mode)) return false;
  if (::mkdir(dir.c_str(), mode) == 0) return true;
  // Another process may make the folder between the stat and the mkdir; that counts as success if
  // it is a folder.
  return errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string StatePath(const std::function<std::string(std::string_view)>& getenv) {
  std::string cache = getenv("XDG_CACHE_HOME");
  // Go's os.UserCacheDir: a relative $XDG_CACHE_HOME is not used.
  if (cache.empty() || cache.front() != '/') {
    std::string home = getenv("HOME");
    if (home.empty()) return "";
    cache = home + "/.cache";
  }
  return cache + "/platterly/update-check.json";
}

State LoadState(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  State s;
  try {
    auto doc = nlohmann::json::parse(text.str());
    if (!doc.is_object()) return {};
    if (auto it = doc.find("checked_at"); it != doc.end() && !it->is_null()) {
      auto t = ParseRFC3339(it->get<std::string>());  // a non-string throws
      if (!t) return {};
      s.CheckedAt = *t;
    }
    // A wrong type here throws too, and the catch returns a fresh State, so the time read above is
    // dropped with it.
    if (auto it = doc.find("latest"); it != doc.end() && !it->is_null()) s.Latest = it->get<std::string>();
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  return s;
}

void SaveState(const std::string& path, std::chrono::system_clock::time_point checked_at,
               const std::string& latest) {
  if (path.empty()) return;
  base::json::Object obj;
  obj.Set("checked_at", Time::Local(checked_at).Format());
  obj.Set("latest", latest);
  auto text = base::json::Marshal(base::json::Value(std::move(obj)));
  if (!text) return;
  auto slash = path.find_last_of('/');
  // "s.json" gives ".", "/s.json" gives "/" and "/a/s.json" gives "/a".
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (!MakeFolders(dir, 0700)) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string_view data = *text;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A file cut short here lacks its closing brace, so LoadState reads it as the zero state.
    if (n <= 0) break;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

std::string Updater::Hint(const base::Context& ctx, std::string_view current,
                          const std::string& state_path, std::chrono::nanoseconds interval,
                          std::chrono::system_clock::time_point now) const {
  if (!IsRelease(current) || state_path.empty()) return "";
  State state = LoadState(state_path);
  std::string latest = state.Latest;
  // Strictly greater: a check exactly one interval old still counts as recent, and one in the
  // future gives a negative difference.
  if (state.CheckedAt.Until(now) > interval) {
    if (auto m = Latest(ctx.WithTimeout(std::chrono::seconds(2)))) latest = m->Version;
    // Saved after a failure too: an unreachable server is asked again only
    // after the next interval.
    SaveState(state_path, now, latest);
  }
  if (!latest.empty() && Compare(latest, current) > 0) return latest;
  return "";
}

}  // namespace platterly::update
