/*
 * Turns the [Service] section of a unit file into a record of limits, turns that record into a
 * prlimit and setpriv command line, and compares a running process with it through /proc. The
 * reader stops at the first line it cannot account for, so a record that comes back covers the
 * whole section. An absent optional means the unit does not set that limit: the command then has
 * no flag for it and the comparison skips it. Capabilities travel as a 64-bit mask whose bit
 * positions are the indexes of the name table, so the order of that table must not change.
 */
#include "confinement/service_unit.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string_view>

namespace platterly::testing {
namespace {

// linux/capability.h, in the kernel's order.
constexpr std::array<std::string_view, 41> kCapabilities = {
    "CAP_CHOWN",           "CAP_DAC_OVERRIDE", "CAP_DAC_READ_SEARCH", "CAP_FOWNER",
    "CAP_FSETID",          "CAP_KILL",         "CAP_SETGID",          "CAP_SETUID",
    "CAP_SETPCAP",         "CAP_LINUX_IMMUTABLE", "CAP_NET_BIND_SERVICE", "CAP_NET_BROADCAST",
    "CAP_NET_ADMIN",       "CAP_NET_RAW",      "CAP_IPC_LOCK",        "CAP_IPC_OWNER",
    "CAP_SYS_MODULE",      "CAP_SYS_RAWIO",    "CAP_SYS_CHROOT",      "CAP_SYS_PTRACE",
    "CAP_SYS_PACCT",       "CAP_SYS_ADMIN",    "CAP_SYS_BOOT",        "CAP_SYS_NICE",
    "CAP_SYS_RESOURCE",    "CAP_SYS_TIME",     "CAP_SYS_TTY_CONFIG",  "CAP_MKNOD",
    "CAP_LEASE",           "CAP_AUDIT_WRITE",  "CAP_AUDIT_CONTROL",   "CAP_SETFCAP",
    "CAP_MAC_OVERRIDE",    "CAP_MAC_ADMIN",    "CAP_SYSLOG",          "CAP_WAKE_ALARM",
    "CAP_BLOCK_SUSPEND",   "CAP_AUDIT_READ",   "CAP_PERFMON",         "CAP_BPF",
    "CAP_CHECKPOINT_RESTORE",
};

// Settings whose effect only systemd gives (see the header).
constexpr std::array<std::string_view, 9> kLeftToSystemd = {
    "Type",         "DevicePolicy",      "DeviceAllow",
    "TasksMax",     "LockPersonality",   "RestrictRealtime",
    "RestrictSUIDSGID", "SystemCallArchitectures", "RestrictAddressFamilies",
};

// Text of blanks alone gives an empty view. The result points into s, which has to outlive it.
std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> out;
  std::istringstream in{std::string(s)};
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// Eighteen digits stay below 2^64, so stoull cannot overflow or throw. The digit check refuses
// forms such as "infinity", "4K" and "1024:4096".
std::optional<std::uint64_t> Number(std::string_view s) {
  if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::stoull(std::string(s));
}

std::optional<bool> Boolean(std::string_view s) {
  for (std::string_view yes : {"1", "yes", "y", "true", "t", "on"}) {
    if (s == yes) return true;
  }
  for (std::string_view no : {"0", "no", "n", "false", "f", "off"}) {
    if (s == no) return false;
  }
  return std::nullopt;
}

// The fields of /proc/PID/status by name.
std::optional<std::string> StatusField(const std::string& status, const std::string& name) {
  // The newline and the colon keep a name from matching inside a longer one. The first line has no
  // newline before it, so the caller puts one in front of the text.
  const auto at = status.find("\n" + name + ":");
  if (at == std::string::npos) return std::nullopt;
  // The 2 steps over that newline and colon.
  const auto begin = at + name.size() + 2;
  const auto end = status.find('\n', begin);
  return std::string(Trim(std::string_view(status).substr(begin, end - begin)));
}

// A file that cannot be opened gives an empty string, so a process that has gone shows up as
// missing fields.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Hex(std::uint64_t v) {
  std::ostringstream s;
  s << std::hex << v;
  return s.str();
}

}  // namespace

// The index is the number: CAP_SYS_RAWIO stands at 17. Case counts, and the CAP_ prefix is
// required.
int CapabilityNumber(const std::string& name) {
  const auto it = std::find(kCapabilities.begin(), kCapabilities.end(), name);
  return it == kCapabilities.end() ? -1 : static_cast<int>(it - kCapabilities.begin());
}

std::expected<ServiceConfinement, std::string> ReadServiceUnit(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::unexpected(path + ": cannot be read");
  ServiceConfinement unit;
  std::string section, line;
  int number = 0;
  while (std::getline(in, line)) {
    // Keeps the line a setting starts on for its error message, while number moves on over the
    // continuation lines.
    const int at = ++number;
    // A line ending in a backslash goes on in the next.
    std::string next;
    while (!line.empty() && line.back() == '\\' && std::getline(in, next)) {
      // The backslash becomes a blank, so the words on either side of the break stay apart. The
      // loop goes round again when the joined line ends in a backslash too.
      line.back() = ' ';
      line += next;
      ++number;
    }
    const std::string_view text = Trim(line);
    auto fail = [&](const std::string& why) {
      return std::unexpected(path + ":" + std::to_string(at) + ": " + why);
    };
    if (text.empty() || text.front() == '#' || text.front() == ';') continue;
    if (text.front() == '[') {
      section = std::string(text);
      continue;
    }
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) return fail("not a setting");
    // Lines of other sections, or before any section, must still have an equals sign but are
    // otherwise passed over.
    if (section != "[Service]") continue;
    const std::string key(Trim(text.substr(0, equals)));
    const std::string_view value = Trim(text.substr(equals + 1));

    if (key == "ExecStart") {
      unit.exec_start = Words(value);
      // Words splits at blanks and knows no quoting, so a quoted argument would be cut wrongly.
      // The test for a leading slash also refuses prefixes such as "+" and "-", which change how
      // systemd runs the program.
      if (unit.exec_start.empty() || unit.exec_start[0].front() != '/' ||
          value.find_first_of("\"'") != std::string_view::npos) {
        return fail("ExecStart is not an absolute path with plain arguments, which the bed "
                    "does not apply");
      }
    } else if (key == "CapabilityBoundingSet") {
      if (value.starts_with("~")) return fail("an inverted CapabilityBoundingSet is not applied");
      // Repeated lines add up, and an empty value starts again from zero: CAP_SYS_RAWIO and
      // CAP_CHOWN give 0x20001, and a later CAP_SYS_ADMIN makes it 0x220001. Zero is still a set
      // value, meaning no capabilities at all, unlike an absent one.
      std::uint64_t bits = value.empty() ? 0 : unit.bounding_set.value_or(0);
      for (const std::string& name : Words(value)) {
        const int cap = CapabilityNumber(name);
        if (cap < 0) return fail("unknown capability " + name);
        bits |= std::uint64_t{1} << cap;
      }
      unit.bounding_set = bits;
    } else if (key == "NoNewPrivileges") {
      const auto on = Boolean(value);
      if (!on) return fail("NoNewPrivileges is not a boolean");
      unit.no_new_privileges = *on;
    } else if (key == "LimitNOFILE") {
      const auto limit = Number(value);
      if (!limit) return fail("LimitNOFILE is not one number, which the bed applies alone");
      unit.open_files = limit;
    } else if (std::find(kLeftToSystemd.begin(), kLeftToSystemd.end(), key) !=
               kLeftToSystemd.end()) {
      // A setting that occurs on several lines, as DeviceAllow may, is listed once.
      if (std::find(unit.left_to_systemd.begin(), unit.left_to_systemd.end(), key) ==
          unit.left_to_systemd.end()) {
        unit.left_to_systemd.push_back(key);
      }
    } else {
      return fail(key + "= is a setting the test bed does not apply");
    }
  }
  if (unit.exec_start.empty()) return std::unexpected(path + ": no ExecStart");
  return unit;
}

std::vector<std::string> ServiceConfinement::Command(const std::string& program,
                                                     const std::vector<std::string>& args) const {
  std::vector<std::string> argv;
  // prlimit has to come first: raising a hard limit needs CAP_SYS_RESOURCE, which a program
  // started by setpriv may no longer hold.
  if (open_files) argv = {"/usr/bin/prlimit", "--nofile=" + std::to_string(*open_files)};
  argv.push_back("/usr/bin/setpriv");
  if (bounding_set) {
    // Starts from nothing and adds back what the mask holds, in table order and not the unit's:
    // 0x20001 gives "-all,+chown,+sys_rawio". An empty mask leaves "-all".
    std::string set = "-all";
    for (std::size_t cap = 0; cap < kCapabilities.size(); ++cap) {
      if ((*bounding_set >> cap & 1) == 0) continue;
      // setpriv takes the names in lower case and without "CAP_".
      std::string name(kCapabilities[cap].substr(4));
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      set += ",+" + name;
    }
    argv.insert(argv.end(), {"--bounding-set", set});
  }
  // What systemd gives a service: nothing inheritable, nothing ambient.
  argv.insert(argv.end(), {"--inh-caps=-all", "--ambient-caps=-all"});
  if (no_new_privileges) argv.push_back("--no-new-privs");
  // Options must stand before the program, since what follows its name is passed on to it.
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::string DiffersFrom(const ServiceConfinement& unit, pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string status = "\n" + ReadAll(proc + "/status");
  std::string differs;
  auto expect = [&](const std::string& field, const std::string& want) {
    const auto got = StatusField(status, field);
    if (!got) {
      differs += field + " is not shown; ";
    } else if (*got != want) {
      differs += field + " is " + *got + ", not " + want + "; ";
    }
  };
  auto mask = [&](const std::string& field) {
    const auto got = StatusField(status, field);
    // The kernel prints these masks as bare hexadecimal digits, hence base 16.
    return got ? std::optional<std::uint64_t>(std::stoull(*got, nullptr, 16)) : std::nullopt;
  };
  if (unit.bounding_set) {
    // When root executes a program with nothing inheritable, its permitted and effective sets
    // become the bounding set, so one value serves for all three. A missing field compares unequal
    // and is reported too.
    for (const char* field : {"CapBnd", "CapPrm", "CapEff"}) {
      const auto got = mask(field);
      if (got != unit.bounding_set) {
        differs += std::string(field) + " is " + (got ? Hex(*got) : "not shown") + ", not " +
                   Hex(*unit.bounding_set) + "; ";
      }
    }
  }
  for (const char* field : {"CapInh", "CapAmb"}) {
    // A missing field is an empty optional, which differs from zero, so it is reported here as
    // well.
    if (mask(field) != std::uint64_t{0}) differs += std::string(field) + " is not empty; ";
  }
  expect("NoNewPrivs", unit.no_new_privileges ? "1" : "0");
  if (unit.open_files) {
    const std::string limits = ReadAll(proc + "/limits");
    constexpr std::string_view kRow = "Max open files";
    const auto at = limits.find(kRow);
    const auto end = limits.find('\n', at);
    const auto row = at == std::string::npos ? std::string_view()
                                             : std::string_view(limits).substr(at, end - at);
    // After the label the row holds the soft limit, the hard limit and the unit, as in "4096 4096
    // files". A missing row gives no words and fails the size check below.
    const auto got = Words(row.substr(std::min(row.size(), kRow.size())));
    const std::string want = std::to_string(*unit.open_files);
    if (got.size() < 2 || got[0] != want || got[1] != want) {
      differs += "the open-file limit is not " + want + "; ";
    }
  }
  // Every difference ends in "; ", so the last two characters are cut off.
  return differs.empty() ? differs : differs.substr(0, differs.size() - 2);
}

}  // namespace platterly::testing
