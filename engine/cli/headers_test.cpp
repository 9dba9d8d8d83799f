// Every command names its disk in one way: a disk without a model name (a
// virtio disk has none) reads "Repair vda · 4.2 MB", never
// "Repair vda ·  · 4.2 MB", in the reading jobs and the disk-changing ones.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/app.h"
#include "cli/erase_fakes_test.h"
#include "cli/jobfakes_test.h"
#include "cli/rescue_repair_fakes_test.h"

namespace platterly::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::int64_t kDiskSize = 4 << 20;  // "4.2 MB"

disk::Disk NoModel(const std::string& id, bool internal) {
  disk::Disk d = testing::MakeDisk(id, "", internal);
  d.Size = kDiskSize;
  return d;
}

// The commands that read a disk: test, bench, inspect and selftest.
TEST(CommandHeaders, ReadingJobsOnADiskWithoutModel) {
  struct Case {
    std::vector<std::string> args;
    std::string header;
  } cases[] = {
      {{"test", "vdb"}, "━━ Read test vdb · 4.2 MB ━"},
      {{"bench", "vdb", "-no-write", "-seconds", "1"}, "━━ Benchmark vdb · 4.2 MB ━"},
      {{"inspect", "vdb", "-no-selftest", "-no-cloud"}, "━━ Used-drive check vdb · 4.2 MB ━"},
      {{"selftest", "vdb", "-status"}, "━━ vdb · self-test ━"},
  };
  for (const Case& c : cases) {
    testing::JobRig rig;
    rig.sys->disks = {NoModel("vdb", true)};
    rig.sys->raw["vdb"] = testing::NewDisk(rig.clock, kDiskSize);
    smart::Data record = testing::SATARecord();
    record.ModelName.clear();
    rig.sys->script["vdb"] = {record};
    rig.Run(c.args);
    EXPECT_THAT(rig.out(), StartsWith(c.header)) << c.args[0] << "\n" << rig.out() << rig.err();
  }
}

// The commands that change or copy a disk: repair, rescue, capacity, wipe
// and the question of format.
TEST(CommandHeaders, DiskChangingJobsOnADiskWithoutModel) {
  {
    testing::rescuerepair::JobHarness h;
    h.AddDisk(NoModel("sdb", false));
    h.Run({"repair", "sdb"});  // not confirmed: refused after the header
    EXPECT_THAT(h.out.str(), StartsWith("━━ Repair sdb · 4.2 MB ━")) << h.out.str();
  }
  {
    testing::rescuerepair::JobHarness h;
    testing::rescuerepair::TempDir dir;
    h.AddDisk(NoModel("sdb", false));
    h.jobs->locations[dir.path()] = system::Location{.Disks = {"sda"}, .Free = 1 << 30};
    h.Run({"rescue", "sdb", dir.path() + "/sdb.img"});
    EXPECT_THAT(h.out.str(), StartsWith("━━ Rescue sdb · 4.2 MB ━")) << h.out.str() << h.err.str();
  }
  for (const std::string word : {"capacity", "wipe"}) {
    testing::EraseRig rig(kDiskSize);
    rig.Stick().Model.clear();
    rig.Run({word, "sdb"});  // not confirmed: refused after the header
    EXPECT_THAT(rig.Out(), StartsWith(word == "wipe" ? "━━ Erase sdb · 4.2 MB ━" : "━━ Capacity test sdb · 4.2 MB ━"))
        << rig.Out();
  }
  {
    testing::EraseRig rig(kDiskSize, "\n");
    rig.h.app.Interactive = true;
    rig.Stick().Model.clear();
    EXPECT_EQ(rig.Run({"format", "sdb", "-fs", "exfat", "-name", "X"}), 0);
    EXPECT_THAT(rig.Out(), HasSubstr("Everything on sdb will be erased and formatted as")) << rig.Out();
  }
}

}  // namespace
}  // namespace platterly::cli
