#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/app.h"
#include "cli/fakes_test.h"

namespace platterly::cli {
namespace {

using testing::FailingRecord;
using testing::Harness;
using testing::MakeDisk;
using testing::PendingRecord;
using testing::SATARecord;

TEST(Info, StatusFollowsTheWorstLevel) {
  struct Case {
    const char* what;
    std::vector<base::Result<smart::Data>> records;  // one per disk; an error: not read
    int status;
  } cases[] = {
      {"CAUTION and BAD give BAD", {PendingRecord(2), FailingRecord()}, 3},
      {"CAUTION alone", {SATARecord(), PendingRecord(2)}, 4},
      {"GOOD and UNKNOWN give 0", {SATARecord(), base::Fail(base::Error("x"))}, 0},
  };
  for (const auto& c : cases) {
    Harness h;
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      std::string id = "sd" + std::string(1, static_cast<char>('a' + i));
      h.sys->disks.push_back(MakeDisk(id, "Disk " + id));
      h.sys->smart.emplace(id, c.records[i]);
    }
    EXPECT_EQ(h.Run({"info"}), c.status) << c.what;
    EXPECT_EQ(h.err.str(), "") << c.what;
  }
}

TEST(Info, UnreadableDiskSaysWhyAndHowToGetRoot) {
  // A SATA disk whose SMART read was refused: a normal user is told that
  // reading disks directly needs root, root is not. A virtio disk has no
  // SMART at all, for root neither: no hint.
  const std::string hint = " – reading disks directly needs root: run it with sudo";
  for (std::int64_t euid : {1000, 0}) {
    Harness h;
    h.app.Euid = euid;
    h.sys->disks = {MakeDisk("vda", ""), MakeDisk("sda", "Disk")};
    h.sys->smart.emplace("sda", base::Fail(base::Error::WithCode(
                                    "opening the device: not permitted",
                                    std::make_error_code(std::errc::operation_not_permitted))));
    EXPECT_EQ(h.Run({}), 0);  // no arguments and no terminal: every disk
    const std::string out = h.out.str();
    EXPECT_NE(out.find("SMART data not available: no SMART-capable driver for this disk\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("SMART data not available: opening the device: not permitted" +
                       (euid == 0 ? std::string("\n") : hint)),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("UNKNOWN"), std::string::npos) << out;
  }
}

TEST(Info, NamedDisksAndFailures) {
  Harness h;
  h.sys->disks = {MakeDisk("sda", "Alpha")};
  h.sys->smart.emplace("sda", SATARecord());

  // A name that does not resolve: only the error, nothing is read.
  EXPECT_EQ(h.Run({"info", "sda", "sdq"}), 1);
  EXPECT_EQ(h.out.str(), "");
  EXPECT_EQ(h.err.str(), "Error: disk sdq: no such disk\n");
  EXPECT_EQ(h.sys->reads, 0);

  // A bare identifier reports that disk (a partition its whole disk); a
  // second word is a disk name too, so --json fails there.
  h.err.str("");
  EXPECT_EQ(h.Run({"sda1"}), 0);
  EXPECT_NE(h.out.str().find("sda · PLTR TEST SATA"), std::string::npos) << h.out.str();
  EXPECT_NE(h.out.str().find("SATA0001"), std::string::npos);
  h.out.str("");
  EXPECT_EQ(h.Run({"sda", "--json"}), 1);
  EXPECT_EQ(h.out.str(), "");
  EXPECT_EQ(h.err.str(), "Error: \"--json\" is not a valid disk identifier (example: disk4)\n");
}

TEST(List, TerminalTableAndListingFailure) {
  Harness h;
  h.sys->disks = {MakeDisk("sda", "Alpha"), MakeDisk("nvme0n1", "Beta")};
  EXPECT_EQ(h.Run({"ls", "ignored", "words"}), 0);
  std::string out = h.out.str();
  EXPECT_TRUE(out.starts_with("DEVICE")) << out;
  EXPECT_LT(out.find("sda"), out.find("nvme0n1"));
  EXPECT_EQ(h.sys->reads, 0);  // list reads no SMART

  Harness broken;
  broken.sys->list_error = base::Error("lsblk: exit status 1");
  EXPECT_EQ(broken.Run({"list"}), 1);
  EXPECT_EQ(broken.err.str(), "Error: lsblk: exit status 1\n");
}

nlohmann::json Parse(const std::string& text) { return nlohmann::json::parse(text); }

TEST(InfoJSON, ReadAndUnreadableDisks) {
  Harness h;
  h.sys->disks = {MakeDisk("sda", "PLTR TEST SATA"), MakeDisk("vda", "")};
  h.sys->smart.emplace("sda", PendingRecord(2));
  h.sys->info.OS = "Debian GNU/Linux 12";
  EXPECT_EQ(h.Run({"info", "--json"}), 4);
  EXPECT_EQ(h.err.str(), "");
  nlohmann::json doc = Parse(h.out.str());
  ASSERT_EQ(doc["reports"].size(), 2u);

  const nlohmann::json& read = doc["reports"][0];
  EXPECT_EQ(read["has_smart"], true);
  EXPECT_EQ(read["health"]["level"], "CAUTION");
  EXPECT_FALSE(read.contains("error"));
  // The capture is the upload payload: the client, OS and clock of the app.
  nlohmann::json capture = Parse(read["capture"].get<std::string>());
  EXPECT_EQ(capture["client"]["version"], "v0.6.1");
  EXPECT_EQ(capture["client"]["os"], "Debian GNU/Linux 12");
  EXPECT_EQ(capture["captured_at"], "2026-03-07T14:05:00Z");
  EXPECT_EQ(capture["disk"]["serial"], "SATA0001");

  // Machine mode keeps the platform's message as it is (no terminal hint)
  // and leaves out the capture that cannot be built.
  const nlohmann::json& failed = doc["reports"][1];
  EXPECT_EQ(failed["has_smart"], false);
  EXPECT_EQ(failed["error"], "no SMART-capable driver for this disk");
  EXPECT_EQ(failed["health"]["level"], "UNKNOWN");
  EXPECT_FALSE(failed.contains("capture"));
}

TEST(InfoJSON, DocumentsForEdgeCases) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out;  // exact document
    bool usage_on_stderr;
  } cases[] = {
      {"no disks attached", {"info", "--json"}, 0, "{\n  \"schema\": 1,\n  \"reports\": []\n}\n",
       false},
      {"an unknown disk", {"info", "--json", "sdq"}, 1,
       "{\n  \"schema\": 1,\n  \"error\": \"disk sdq: no such disk\"\n}\n", false},
      {"an unknown flag", {"info", "-x", "--json"}, 2,
       "{\n  \"schema\": 1,\n  \"error\": \"usage: platterly info --json [\\u003cdisk\\u003e…]\"\n}\n",
       true},
      {"list takes no disk names", {"list", "--json", "sda"}, 2,
       "{\n  \"schema\": 1,\n  \"error\": \"usage: platterly list --json\"\n}\n", false},
      {"ls is list", {"ls", "-json"}, 0, "{\n  \"schema\": 1,\n  \"disks\": []\n}\n", false},
  };
  for (const auto& c : cases) {
    Harness h;
    EXPECT_EQ(h.Run(c.args), c.status) << c.what;
    EXPECT_EQ(h.out.str(), c.out) << c.what;
    if (c.usage_on_stderr)
      EXPECT_NE(h.err.str().find("Usage: platterly info --json …"), std::string::npos) << c.what;
    else
      EXPECT_EQ(h.err.str(), "") << c.what;
  }
}

TEST(ListJSON, VolumesOnlyForExternalDisks) {
  Harness h;
  disk::Disk internal = MakeDisk("sda", "Internal");
  disk::Disk stick = MakeDisk("sdb", "Stick", false);
  h.sys->disks = {internal, stick};
  // The internal disk's volumes are never asked for; the stick's hidden
  // volume (no name) is left out.
  h.sys->volumes["sda"] = {disk::Volume{.ID = "sda1", .Name = "root", .Roles = {"System"}}};
  h.sys->volumes["sdb"] = {
      disk::Volume{.ID = "sdb1", .Name = "", .Bytes = 1 << 20},
      disk::Volume{.ID = "sdb2", .Name = "BACKUP", .MountPoint = "/media/b", .Bytes = 4096,
                   .Backup = true},
  };
  EXPECT_EQ(h.Run({"list", "--json"}), 0);
  nlohmann::json doc = Parse(h.out.str());
  const nlohmann::json& a = doc["disks"][0];
  EXPECT_FALSE(a.contains("volumes"));
  EXPECT_FALSE(a.contains("bootable"));
  EXPECT_FALSE(a.contains("time_machine"));
  const nlohmann::json& b = doc["disks"][1];
  ASSERT_EQ(b["volumes"].size(), 1u);
  EXPECT_EQ(b["volumes"][0]["id"], "sdb2");
  EXPECT_EQ(b["volumes"][0]["mount_point"], "/media/b");
  EXPECT_EQ(b["volumes"][0]["backup"], true);
  EXPECT_EQ(b["time_machine"], true);
  EXPECT_FALSE(b.contains("bootable"));
}

TEST(Terminal, DeviceTextLosesControlCharacters) {
  // A hostile drive's model may not move the cursor or set the title.
  const std::string evil = "Evil\x1b]0;pwned\x07" "Disk\x1b[2J";
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"list"}, {"info"}, {"check"}, {"about"}}) {
    Harness h;
    disk::Disk d = MakeDisk("sda", evil);
    d.SMARTStatus = "ok\x1b[31m";
    h.sys->disks = {d};
    smart::Data record = PendingRecord(3);
    record.ModelName = evil;
    record.AtaSmartAttributes.Table.back().Name = "Pending\x1b[1A";
    h.sys->smart.emplace("sda", record);
    h.sys->info.Hostname = "host\x1b[31m";
    h.Run(args);
    EXPECT_EQ(h.out.str().find('\x1b'), std::string::npos) << args[0] << ": " << h.out.str();
    EXPECT_EQ(h.out.str().find('\x07'), std::string::npos) << args[0];
    EXPECT_NE(h.out.str().find("pwnedDisk"), std::string::npos) << args[0] << ": " << h.out.str();
  }
}

}  // namespace
}  // namespace platterly::cli
