// Debian's drivedb.h (smartmontools 7.3, installed by scripts/setup) read
// completely, and its lookups compared with smartctl's own answers.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "drivedb/drivedb.h"
#include "drivedb/first_bytes.h"

extern char** environ;

namespace platterly::drivedb {
namespace {

const char kDebianDB[] = "/usr/share/smartmontools/drivedb.h";
const char kSmartctl[] = "/usr/sbin/smartctl";

// Peer files may be missing on a developer machine, never under CI.
#define REQUIRE_PEER(path)                                                \
  do {                                                                    \
    if (access(path, R_OK) != 0) {                                        \
      const char* ci = std::getenv("CI");                                 \
      if (ci != nullptr && std::string(ci) == "true") {                   \
        FAIL() << path << " is missing (run scripts/setup)";              \
      }                                                                   \
      GTEST_SKIP() << path << " is missing";                              \
    }                                                                     \
  } while (0)

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Standard output of a program run without a shell.
std::string Run(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  if (rc == 0) waitpid(pid, nullptr, 0);
  return out;
}

// What smartctl -P showall says about one drive.
struct SmartctlAnswer {
  bool found = false;
  std::string family;
  std::map<int, std::string> names;  // ATTRIBUTE OPTIONS: ID -> name
};

SmartctlAnswer AskSmartctl(const std::string& model, const std::string& firmware) {
  std::string out = Run({kSmartctl, "-B", kDebianDB, "-P", "showall", model, firmware});
  SmartctlAnswer a;
  a.found = out.find("Drive found in smartmontools Database") != std::string::npos;
  std::istringstream lines(out);
  std::string line;
  bool in_attrs = false;
  while (std::getline(lines, line)) {
    // Further matching entries follow; the first one decides.
    if (line.starts_with("and match these additional entries")) break;
    if (line.starts_with("MODEL FAMILY:")) {
      a.family = line.substr(line.find_first_not_of(' ', 13));
    }
    std::string_view rest;
    if (line.starts_with("ATTRIBUTE OPTIONS:")) {
      in_attrs = true;
      rest = std::string_view(line).substr(18);
    } else if (in_attrs && line.starts_with("      ")) {
      rest = line;
    } else {
      in_attrs = false;
      continue;
    }
    std::istringstream fields{std::string(rest)};
    int id = 0;
    std::string name;
    if (fields >> id >> name) a.names[id] = name;
  }
  return a;
}

// "MODEL/FIRMWARE" examples from the file's comments ("tested with ...").
std::vector<std::pair<std::string, std::string>> SampleDrives(const std::string& text) {
  std::set<std::pair<std::string, std::string>> samples;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t c = line.find("// ");
    if (c == std::string::npos) continue;
    std::string comment = line.substr(c + 3);
    if (comment.starts_with("tested with ")) comment = comment.substr(12);
    std::istringstream parts(comment);
    std::string part;
    while (std::getline(parts, part, ',')) {
      std::size_t b = part.find_first_not_of(' ');
      if (b == std::string::npos) continue;
      part = part.substr(b);
      if (std::size_t paren = part.find(" ("); paren != std::string::npos) part.resize(paren);
      while (!part.empty() && part.back() == ' ') part.pop_back();
      std::size_t slash = part.rfind('/');
      if (slash == std::string::npos || slash == 0 || slash + 1 == part.size()) continue;
      std::string model = part.substr(0, slash);
      std::string fw = part.substr(slash + 1);
      bool plain = std::all_of(model.begin(), model.end(), [](char ch) {
        return ch >= 0x20 && ch < 0x7F && ch != '(' && ch != ')' && ch != '"';
      });
      if (!plain || fw.find(' ') != std::string::npos) continue;
      samples.insert({model, fw});
    }
  }
  return {samples.begin(), samples.end()};
}

TEST(DebianDriveDBTest, LoadsCompletely) {
  REQUIRE_PEER(kDebianDB);
  DB db = Load({"/nonexistent/drivedb.h", kDebianDB});
  EXPECT_EQ(db.Path, kDebianDB);
  const std::string text = ReadAll(kDebianDB);
  std::vector<ParseProblem> problems;
  const std::size_t entries = Parse(text, &problems).size();
  EXPECT_TRUE(problems.empty());
  // smartctl -P showall: "Total number of entries  :  740" for this file.
  if (text.find("$Id: drivedb.h 5319 ") != std::string::npos) {
    EXPECT_EQ(db.Version, "r5319, 2022-02-19");
    EXPECT_EQ(entries, 740u);
    // 198 USB entries, 19 of them without a device type ("unsupported").
    EXPECT_EQ(db.USB.size(), 179u);
    EXPECT_EQ(db.Entries.size(), 740u - 2u - 198u);  // less VERSION and DEFAULT
  } else {
    EXPECT_TRUE(db.Version.starts_with("r")) << db.Version;
  }
  // Every pattern of the file compiles with RE2.
  EXPECT_EQ(db.Models(), static_cast<int>(db.Entries.size()));
  for (const usbEntry& u : db.USB) EXPECT_TRUE(u.pattern.Ok()) << u.name;

  // The DEFAULT entry of the file on top of the built-in definitions.
  LookupResult none = db.Lookup("QEMU HARDDISK", "2.5+");
  EXPECT_EQ(none.Family, "");
  EXPECT_EQ(none.Defs.at(6).Name, "Read_Channel_Margin");
  EXPECT_EQ(none.Defs.at(9).Format, "raw24(raw8)");
  EXPECT_EQ(none.Defs.at(231).Name, "Temperature_Celsius");
  EXPECT_GT(none.Defs.size(), 42u);

  auto ok = LoadFile(kDebianDB);
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
}

// Answers of `smartctl -B /usr/share/smartmontools/drivedb.h -P showall MODEL
// FIRMWARE` (smartmontools 7.3, drivedb.h r5319), recorded by hand, so the
// lookups are checked even where smartctl cannot run.
TEST(DebianDriveDBTest, KnownDrives) {
  REQUIRE_PEER(kDebianDB);
  DB db = Load({kDebianDB});
  if (db.Version != "r5319, 2022-02-19") GTEST_SKIP() << "other file version " << db.Version;
  struct Case {
    const char* model;
    const char* firmware;
    const char* family;
    std::map<int, std::string> names;  // a few attributes the entry renames
    const char* warning_start;
  };
  const Case cases[] = {
      {"ST2000DM008-2FR102", "0001", "Seagate BarraCuda 3.5 (SMR)",
       {{9, "Power_On_Hours"}, {200, "Pressure_Limit"}, {240, "Head_Flying_Hours"}}, ""},
      {"WDC WD40EFRX-68N32N0", "82.00A82", "Western Digital Red", {}, ""},
      {"Samsung SSD 860 EVO 500GB", "RVT01B6Q", "Samsung based SSDs",
       {{170, "Unused_Rsvd_Blk_Ct_Chip"}}, ""},
      {"INTEL SSDSC2BW180A4", "DC12", "Intel 53x and Pro 1500/2500 Series SSDs",
       {{9, "Power_On_Hours_and_Msec"}, {241, "Host_Writes_32MiB"}, {249, "NAND_Writes_1GiB"}},
       ""},
      {"Crucial_CT1050MX300SSD1", "M0CR040", "Crucial/Micron Client SSDs",
       {{5, "Reallocate_NAND_Blk_Cnt"}, {202, "Percent_Lifetime_Remain"},
        {206, "Write_Error_Rate"}}, ""},
      {"ST3500320AS", "SD15", "Seagate Barracuda 7200.11",
       {}, "There are known problems with these drives"},
      {"QEMU HARDDISK", "2.5+", "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    LookupResult r = db.Lookup(c.model, c.firmware);
    EXPECT_EQ(r.Family, c.family);
    for (const auto& [id, name] : c.names) EXPECT_EQ(r.Defs.at(id).Name, name) << id;
    EXPECT_TRUE(r.Warning.starts_with(c.warning_start)) << r.Warning;
    EXPECT_EQ(std::string(c.warning_start).empty(), r.Warning.empty()) << r.Warning;
  }
  // A USB entry of the file ahead of the built-in table.
  USBLookup u = db.LookupUSB(0x0bda, 0x9210);
  EXPECT_TRUE(u.Found);
  EXPECT_EQ(u.DevType, "sntrealtek");
}

// Every "MODEL/FIRMWARE" example of the file's comments, looked up by us and
// by smartctl (POSIX regular expressions against RE2).
TEST(DebianDriveDBTest, AgreesWithSmartctlOnTheFilesExamples) {
  REQUIRE_PEER(kDebianDB);
  REQUIRE_PEER(kSmartctl);
  const std::string text = ReadAll(kDebianDB);
  // Every fourth example (some 260 drives; smartctl takes 30-90 ms a call).
  std::vector<std::pair<std::string, std::string>> samples;
  const auto all = SampleDrives(text);
  for (std::size_t i = 0; i < all.size(); i += 4) samples.push_back(all[i]);
  ASSERT_GT(samples.size(), 200u);
  DB db = Load({kDebianDB});

  // Ask in parallel.
  std::vector<SmartctlAnswer> answers(samples.size());
  unsigned workers = std::max(2u, std::min(16u, std::thread::hardware_concurrency()));
  std::vector<std::future<void>> jobs;
  for (unsigned w = 0; w < workers; ++w) {
    jobs.push_back(std::async(std::launch::async, [&, w] {
      for (std::size_t i = w; i < samples.size(); i += workers) {
        answers[i] = AskSmartctl(samples[i].first, samples[i].second);
      }
    }));
  }
  for (auto& j : jobs) j.get();

  int found = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto& [model, fw] = samples[i];
    SCOPED_TRACE(model + " / " + fw);
    LookupResult r = db.Lookup(model, fw);
    const SmartctlAnswer& a = answers[i];
    EXPECT_EQ(r.Family, a.family);
    if (!a.found) continue;
    ++found;
    for (const auto& [id, name] : a.names) {
      auto it = r.Defs.find(id);
      ASSERT_NE(it, r.Defs.end()) << id;
      // smartctl renames attribute 9 after a time format given without a
      // name ("-v 9,minutes" -> Power_On_Minutes); the engine keeps the
      // name the attribute already has.
      if (id == 9 && it->second.Name == "Power_On_Hours" && name.starts_with("Power_On_") &&
          it->second.Format != "raw24(raw8)") {
        continue;
      }
      EXPECT_EQ(it->second.Name, name) << id;
    }
  }
  EXPECT_GT(found, 180);
}

// The first-byte shortcut never rejects a drive that RE2 would match: every
// drive pattern of the file against every example model.
TEST(DebianDriveDBTest, FirstByteShortcutIsSound) {
  REQUIRE_PEER(kDebianDB);
  const std::string text = ReadAll(kDebianDB);
  const auto samples = SampleDrives(text);
  std::vector<Entry> entries = Parse(text);
  int with_set = 0;
  for (const Entry& e : entries) {
    if (e.Family == "DEFAULT" || e.Family.starts_with("VERSION") || e.Family.starts_with("USB:")) {
      continue;
    }
    auto first = FirstBytes(e.Model);
    if (!first) continue;
    ++with_set;
    RE2::Options opts;
    opts.set_encoding(RE2::Options::EncodingLatin1);
    opts.set_log_errors(false);
    RE2 re("^(?:" + e.Model + ")$", opts);
    ASSERT_TRUE(re.ok()) << e.Model;
    for (const auto& [model, fw] : samples) {
      if (!first->test(static_cast<unsigned char>(model[0]))) {
        EXPECT_FALSE(RE2::FullMatch(model, re)) << e.Model << " vs " << model;
      }
    }
  }
  // The shortcut must apply to most patterns to be worth having.
  EXPECT_GT(with_set, 400);
}

}  // namespace
}  // namespace platterly::drivedb
