/*
 * Gathers facts about the machine from small text files under the roots in Paths and from two libc
 * calls. ReadInfo drives the work: it hands the os-release text to OSName and joins what Attr and
 * CPUModel return into one hardware line. A source that can't be read doesn't stop the others.
 * FindApt stands apart and shares no state with the rest.
 */
#include "linux/info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "base/exec.h"
#include "base/text.h"

namespace platterly::linux {

namespace fs = std::filesystem;

namespace {

// A shell-style value: double or single quotes removed, backslash escapes
// inside double quotes resolved.
std::string Unquote(std::string_view v) {
  v = base::TrimSpace(v);
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    v = v.substr(1, v.size() - 2);
    for (std::size_t i = 0; i < v.size(); ++i) {
      // A backslash that ends the value has nothing to escape and is kept; a\$b becomes a$b.
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

std::string Attr(const fs::path& p) {
  auto v = ReadAttr(p);
  return v ? std::string(base::TrimSpace(*v)) : std::string();
}

std::string CPUModel(const Paths& paths) {
  auto text = ReadAttr(fs::path(paths.proc) / "cpuinfo");
  if (!text) return "";
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    // Without a newline nl is npos and substr takes the whole rest, so an unterminated last line
    // is still read.
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The first match is enough: cpuinfo repeats its entry for each logical processor.
    if (base::TrimSpace(line.substr(0, colon)) == "model name")
      return std::string(base::TrimSpace(line.substr(colon + 1)));
  }
  return "";
}

}  // namespace

std::string OSName(std::string_view os_release) {
  std::map<std::string, std::string> values;
  while (!os_release.empty()) {
    auto nl = os_release.find('\n');
    std::string_view line = os_release.substr(0, nl);
    os_release = nl == std::string_view::npos ? std::string_view() : os_release.substr(nl + 1);
    auto eq = line.find('=');
    if (eq == std::string_view::npos || base::TrimSpace(line).starts_with("#")) continue;
    // The split is at the first '=', so later ones stay in the value. A repeated key keeps its
    // last value.
    values[std::string(base::TrimSpace(line.substr(0, eq)))] = Unquote(line.substr(eq + 1));
  }
  // Indexing a missing key inserts "", which makes absent and empty values count the same.
  if (!values["PRETTY_NAME"].empty()) return values["PRETTY_NAME"];
  std::string name = values["NAME"];
  if (!name.empty() && !values["VERSION"].empty()) name += " " + values["VERSION"];
  return name.empty() ? "linux" : name;
}

system::SystemInfo ReadInfo(const Paths& paths) {
  system::SystemInfo info;
  auto release = ReadAttr(fs::path(paths.etc) / "os-release");
  // With etc at "/etc" this gives "/usr/lib/os-release". A trailing slash on etc would make
  // parent_path return "/etc" itself.
  if (!release) release = ReadAttr(fs::path(paths.etc).parent_path() / "usr/lib/os-release");
  info.OS = OSName(release.value_or(""));

  struct utsname u;
  if (::uname(&u) == 0) info.Kernel = u.release;

  fs::path dmi = fs::path(paths.sys) / "class" / "dmi" / "id";
  std::string vendor = Attr(dmi / "sys_vendor"), product = Attr(dmi / "product_name");
  std::string hardware = product;
  // Vendor "Acme" with product "Acme 100" stays "Acme 100", while product "Box 5" becomes "Acme
  // Box 5".
  if (!vendor.empty() && !product.empty() && !product.starts_with(vendor))
    hardware = vendor + " " + product;
  std::string cpu = CPUModel(paths);
  if (!cpu.empty()) hardware = hardware.empty() ? cpu : hardware + " · " + cpu;
  info.Hardware = hardware;

  // Zero-filled, with the last byte withheld from gethostname, so the name is terminated even if
  // the call cuts it short.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) info.Hostname = host;
  return info;
}

std::string FindApt() {
  std::string path = base::LookPath("apt");
  if (!path.empty()) return path;
  std::error_code ec;
  // The error_code overload reports a failed check as false instead of throwing.
  if (fs::exists("/usr/bin/apt", ec)) return "/usr/bin/apt";
  return "";
}

}  // namespace platterly::linux
