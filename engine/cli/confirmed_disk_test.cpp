// The jobs that write to a disk (wipe, capacity, format, repair) write only
// to the disk they looked up and had confirmed: the platform proves it when
// the job holds the disk, before anything is unmounted, opened or
// formatted, and the job keeps holding it to its end.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/erase_fakes_test.h"
#include "cli/rescue_repair_fakes_test.h"

namespace platterly::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::EraseRig;
using testing::kMiB;

const std::string kNoLonger =
    "sdb is no longer the disk that was confirmed – it went away or was replaced after it was looked "
    "up, so nothing was changed. Check which disk sdb is now and start again";

// What the Linux layer refuses with when another disk has taken the name.
base::Error Replaced() {
  return base::Error(
      "open /dev/sdb: the device is no longer the disk that was looked up (its disk sequence number is "
      "14 now, 9 when it was looked up)",
      {system::ErrReplaced});
}

// Another disk under the confirmed name: every form of every erasing
// command stops before the disk is unmounted, opened or formatted, says
// so, ends with status 1 and leaves no result (so no certificate); the
// stick's data is as it was.
TEST(ConfirmedDisk, AnotherDiskUnderTheNameIsNotErased) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string typed;  // at the question, when not empty
  };
  const Case cases[] = {
      {"wipe at the terminal", {"wipe", "sdb", "-save", "cert.json"}, "sdb\n"},
      {"wipe in machine form", {"wipe", "--json", "sdb", "-confirm", "sdb"}, ""},
      {"capacity at the terminal", {"capacity", "sdb"}, "sdb\n"},
      {"capacity in machine form", {"capacity", "--json", "sdb", "-confirm", "sdb"}, ""},
      {"format at the terminal", {"format", "sdb"}, "sdb\n"},
      {"format in machine form", {"format", "--json", "sdb", "-confirm", "sdb"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EraseRig rig(16 * kMiB, c.typed);
    rig.h.app.Interactive = !c.typed.empty();
    rig.sys->hold_error = Replaced();
    auto& disk = rig.UseDisk(testing::DiskOpts(16 * kMiB));
    const auto filled = disk.Fill(3);
    const std::vector<std::uint8_t> before(filled.begin(), filled.end());
    testing::rescuerepair::TempDir dir;
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a == "cert.json") a = dir.path() + "/cert.json";

    EXPECT_EQ(rig.Run(args), 1);
    if (c.typed.empty()) {
      auto events = rig.Events();
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back(), nlohmann::json({{"type", "error"}, {"error", kNoLonger}}));
      EXPECT_THAT(rig.Events("result"), IsEmpty());
    } else {
      EXPECT_EQ(rig.Err(), "Error: " + kNoLonger + "\n");
      EXPECT_EQ(rig.Out().find("Erasure certificate"), std::string::npos) << rig.Out();
    }
    EXPECT_THAT(rig.sys->log, IsEmpty());
    EXPECT_EQ(disk.Writes(), 0);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), disk.Data().begin()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// A proved disk is held from before it is unmounted until its format has
// ended, and let go afterwards.
TEST(ConfirmedDisk, HeldFromTheUnmountToTheEndOfTheFormat) {
  const std::vector<std::string> runs[] = {
      {"wipe", "--json", "sdb", "-confirm", "sdb"},
      {"capacity", "--json", "sdb", "-confirm", "sdb"},
      {"format", "--json", "sdb", "-confirm", "sdb"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args.front());
    EraseRig rig;
    EXPECT_EQ(rig.Run(args), 0) << rig.Out();
    EXPECT_FALSE(rig.sys->log.empty());
    EXPECT_THAT(rig.sys->log.back(), ::testing::StartsWith("format sdb exfat"));
    EXPECT_THAT(rig.sys->unheld, IsEmpty());
    EXPECT_EQ(rig.sys->holding, 0);
  }
}

// The repair too: nothing unmounted or opened under a name another disk
// has taken, in either form; a proved disk stays held until its volumes
// are mounted again.
TEST(ConfirmedDisk, RepairOfAnotherDiskUnderTheName) {
  using testing::rescuerepair::JobHarness;
  disk::Disk target = testing::MakeDisk("sdb", "Weak Disk", false);
  target.Size = 4 * kMiB;
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "machine form" : "terminal");
    JobHarness h;
    h.AddDisk(target);
    h.jobs->hold_error = Replaced();
    std::vector<std::string> args{"repair", "sdb", "-confirm", "sdb"};
    if (json) args.insert(args.begin() + 1, "--json");
    EXPECT_EQ(h.Run(args), 1);
    if (json) {
      const std::string out = h.out.str();
      EXPECT_EQ(nlohmann::json::parse(out.substr(out.rfind("{\"type\"")), nullptr, false),
                nlohmann::json({{"type", "error"}, {"error", kNoLonger}}))
          << out;
    } else {
      EXPECT_EQ(h.err.str(), "Error: " + kNoLonger + "\n");
    }
    EXPECT_EQ(h.jobs->opens, 0);
    EXPECT_THAT(h.jobs->vols.ops, IsEmpty());
    EXPECT_EQ(h.jobs->fault->Writes(), 0);
  }

  JobHarness h;
  h.AddDisk(target);
  std::vector<int> held_at;
  h.jobs->fault->OnRead([&](std::int64_t, std::int64_t) { held_at.push_back(h.jobs->holding); });
  EXPECT_EQ(h.Run({"repair", "sdb", "-confirm", "sdb"}), 0) << h.err.str();
  EXPECT_THAT(h.jobs->vols.ops, ElementsAre("unmount sdb", "mount sdb"));
  ASSERT_FALSE(held_at.empty());
  EXPECT_EQ(*std::min_element(held_at.begin(), held_at.end()), 1);
  EXPECT_EQ(h.jobs->holding, 0);
}

}  // namespace
}  // namespace platterly::cli
