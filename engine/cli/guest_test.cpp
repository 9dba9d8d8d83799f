// The built engine inside the QEMU test guest, as root, against the SATA,
// NVMe, USB and virtio disks under their real kernel drivers (see
// testing/guest). Disabled here; the guest tests registered in this folder's
// CMakeLists.txt run them there.
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/shell_test.h"

#ifdef PLATTERLY_BIN

namespace {

using nlohmann::json;

using platterly::cli::testing::Ran;
using platterly::cli::testing::Shell;

Ran Engine(const std::string& args) {
  return Shell(std::string("'") + PLATTERLY_BIN + "' " + args + " 2>/dev/null");
}

std::string Golden(const std::string& name) {
  std::ifstream f(std::string(PLATTERLY_TESTDATA) + "/cli/" + name);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// What legitimately differs between two runs of the same guest: the moment
// a payload was captured, the engine's version, and the NVMe drive's I/O
// counters (the kernel's own reads at boot; the raw health log holds them
// too). Everything else must match key for key.
void Normalise(json& doc) {
  static const std::regex kStamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  if (!doc.contains("reports")) return;
  for (json& report : doc["reports"]) {
    const bool nvme = report["disk"]["protocol"] == "NVMe";
    if (nvme) {
      for (const char* k : {"bytes_read", "bytes_written"})
        if (report["values"].contains(k)) report["values"][k] = "<io>";
    }
    if (!report.contains("capture")) continue;
    json capture = json::parse(report["capture"].get<std::string>());
    std::string at = capture.value("captured_at", "");
    capture["captured_at"] = std::regex_match(at, kStamp) ? "<time>" : "bad time: " + at;
    capture["client"]["version"] = "<version>";
    if (nvme) {
      for (const char* k : {"data_units_read", "data_units_written"})
        if (capture["nvme"].contains(k)) capture["nvme"][k] = "<io>";
      capture["raw"]["nvme_smart_log"] = "<log>";
    }
    report["capture"] = capture;
  }
}

// Every path where want and got differ (key order is checked separately).
void Diff(const json& want, const json& got, const std::string& path,
          std::vector<std::string>& out) {
  if (want.type() != got.type()) {
    out.push_back(path + ": want " + want.dump() + ", got " + got.dump());
    return;
  }
  if (want.is_object()) {
    for (auto it = want.begin(); it != want.end(); ++it) {
      if (!got.contains(it.key()))
        out.push_back(path + "." + it.key() + ": missing");
      else
        Diff(it.value(), got[it.key()], path + "." + it.key(), out);
    }
    for (auto it = got.begin(); it != got.end(); ++it)
      if (!want.contains(it.key())) out.push_back(path + "." + it.key() + ": unexpected");
  } else if (want.is_array()) {
    if (want.size() != got.size()) {
      out.push_back(path + ": " + std::to_string(want.size()) + " entries wanted, " +
                    std::to_string(got.size()) + " got");
      return;
    }
    for (std::size_t i = 0; i < want.size(); ++i)
      Diff(want[i], got[i], path + "[" + std::to_string(i) + "]", out);
  } else if (want != got) {
    out.push_back(path + ": want " + want.dump() + ", got " + got.dump());
  }
}

void ExpectMatchesGolden(const std::string& args, const std::string& golden_name, int status) {
  Ran r = Engine(args);
  EXPECT_EQ(r.status, status) << args;
  // Ordered keys: parse without sorting so that the order can be checked.
  nlohmann::ordered_json got_o = nlohmann::ordered_json::parse(r.out, nullptr, false);
  nlohmann::ordered_json want_o = nlohmann::ordered_json::parse(Golden(golden_name), nullptr, false);
  ASSERT_FALSE(got_o.is_discarded()) << args << ":\n" << r.out;
  ASSERT_FALSE(want_o.is_discarded()) << golden_name;
  json got = json::parse(got_o.dump()), want = json::parse(want_o.dump());
  Normalise(got);
  Normalise(want);
  std::vector<std::string> diffs;
  Diff(want, got, "", diffs);
  // Key order is part of the wire format: checked on the ordered parse.
  std::function<void(const nlohmann::ordered_json&, const nlohmann::ordered_json&, std::string)>
      order = [&](const nlohmann::ordered_json& w, const nlohmann::ordered_json& g, std::string p) {
        if (w.is_object() && g.is_object()) {
          std::vector<std::string> wk, gk;
          for (auto it = w.begin(); it != w.end(); ++it) wk.push_back(it.key());
          for (auto it = g.begin(); it != g.end(); ++it) gk.push_back(it.key());
          if (wk != gk) diffs.push_back(p + ": keys in another order");
          for (auto it = w.begin(); it != w.end(); ++it)
            if (g.contains(it.key())) order(it.value(), g[it.key()], p + "." + it.key());
        } else if (w.is_array() && g.is_array() && w.size() == g.size()) {
          for (std::size_t i = 0; i < w.size(); ++i) order(w[i], g[i], p + "[" + std::to_string(i) + "]");
        }
      };
  order(want_o, got_o, "");
  std::string all;
  for (const std::string& d : diffs) all += d + "\n";
  EXPECT_TRUE(diffs.empty()) << args << " differs from " << golden_name << ":\n" << all;
}

void ExpectLines(const std::string& what, const std::string& out,
                 const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    EXPECT_NE(out.find(line), std::string::npos) << what << ": missing\n" << line << "\n--- in ---\n"
                                                 << out;
}

TEST(DISABLED_CommandsGuest, ListAndInfoDocumentsMatchTheGoldenFiles) {
  ExpectMatchesGolden("list --json", "guest-list.golden.json", 0);
  ExpectMatchesGolden("info --json", "guest-info.golden.json", 0);
}

TEST(DISABLED_CommandsGuest, TerminalReportsShowTheEmulatedDrives) {
  Ran list = Engine("list");
  EXPECT_EQ(list.status, 0);
  ExpectLines("list", list.out,
              {"sda      268.4 MB   HDD  SATA · internal", "PLTR TEST SATA\n",
               "nvme0n1  268.4 MB   SSD  NVMe · internal", "QEMU NVMe Ctrl\n",
               "sdb      268.4 MB   –    USB 3 (5 Gbit/s) · external"});

  Ran info = Engine("info");
  EXPECT_EQ(info.status, 0);
  ExpectLines("info", info.out,
              {"━━ sda · PLTR TEST SATA ━", "  Health                  ● GOOD\n",
               "  Serial number           SATA0001\n", "  Type                    HDD, 7,200 rpm\n",
               "  Temperature             31 °C\n", "  Data source             Linux kernel\n",
               "●  05  Reallocated_Sector_Ct          100   100     36  0\n",
               "━━ nvme0n1 · QEMU NVMe Ctrl ━",
               "  Health                  ● GOOD  (life remaining 100 %)\n",
               "  Serial number           NVME0001\n", "  Temperature             50 °C\n",
               // The USB disk and the virtio disk say why there is no SMART.
               "━━ sdb · QEMU HARDDISK ━",
               "SMART of USB drives is not read through the Linux kernel.",
               "  SMART                   SMART data not available: no SMART-capable driver for "
               "this disk\n"});

  // A bare identifier is info for that disk.
  Ran one = Engine("nvme0n1");
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.out.find("sda"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("NVME0001"), std::string::npos) << one.out;
}

// Run with the NVMe drive's critical-warning byte set to 4 (reliability
// degraded): BAD with its reasons, in every form.
TEST(DISABLED_CommandsGuestWarning, LevelsAndReasons) {
  Ran check = Engine("check -q");
  EXPECT_EQ(check.status, 3);
  EXPECT_EQ(check.out,
            "nvme0n1  QEMU NVMe Ctrl               BAD      50 °C\n"
            "         SMART overall status: FAILED – the drive predicts its own failure\n"
            "         NVMe critical warning: reliability degraded (too many media errors)\n");

  Ran info = Engine("info nvme0n1 sda");
  EXPECT_EQ(info.status, 3);
  ExpectLines("info", info.out,
              {"  Health                  ● BAD  (life remaining 100 %)\n",
               "▲ NVMe critical warning: reliability degraded (too many media errors)\n",
               "  Health                  ● GOOD\n"});

  Ran doc = Engine("info --json nvme0n1");
  EXPECT_EQ(doc.status, 3);
  json got = json::parse(doc.out, nullptr, false);
  ASSERT_FALSE(got.is_discarded()) << doc.out;
  const json& health = got["reports"][0]["health"];
  EXPECT_EQ(health["level"], "BAD");
  EXPECT_EQ(health["reasons"],
            json({"SMART overall status: FAILED – the drive predicts its own failure",
                  "NVMe critical warning: reliability degraded (too many media errors)"}));
  json capture = json::parse(got["reports"][0]["capture"].get<std::string>());
  EXPECT_EQ(capture["nvme"]["critical_warning"], 4);
}

}  // namespace

#endif
