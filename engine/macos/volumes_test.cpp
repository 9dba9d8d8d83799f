/*
 * Covers the way from diskutil's property lists to volume records, and the command lines that
 * change a disk. Most tests give a FakeTools fixture answers and query Disks or Volumes through
 * its runner; others call ParseVolumes and isBackupFolder directly. Real temporary directories
 * serve as mount points where the backup folder has to be found on disk.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "macos/disks.h"
#include "macos/fake_tools_test.h"

namespace platterly::macos {
namespace {

using ::testing::ElementsAre;
using testing::FakeTools;

// Replaces every occurrence of from, which must not be empty. The search resumes behind the
// inserted text, so a replacement containing the pattern cannot loop: Replace("aXa", "a", "ba")
// gives "baXba".
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// A directory that lives as long as the object. If mkdtemp fails the path is empty, which a test
// can assert on, and the destructor then removes nothing.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = ::testing::TempDir() + "/platterly-volumes-XXXXXX";
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets each field of the record, so comparing whole records also catches a value that should have
// stayed empty or false.
disk::Volume Vol(std::string id, std::string name, std::string mount, std::int64_t bytes,
                 std::vector<std::string> roles, bool backup) {
  return disk::Volume{.ID = std::move(id), .Name = std::move(name),
                      .MountPoint = std::move(mount), .Bytes = bytes,
                      .Roles = std::move(roles), .Backup = backup};
}

TEST(VolumesTest, ListsAPFSVolumesAndNamedPartitions) {
  TempDir backup_mount;
  ASSERT_FALSE(backup_mount.path().empty());
  // This folder alone makes the partition mounted here a backup; its name "Time Machine" plays no
  // part.
  std::filesystem::create_directory(backup_mount.path() + "/Backups.backupdb");

  FakeTools tools;
  // The fixture carries a placeholder for the mount point, since the temporary directory has a
  // different name on each run.
  tools.Answer("diskutil list -plist disk1",
               Replace(testing::ReadFixture("list-disk1.plist"), "@BACKUP_MOUNT@",
                       backup_mount.path()));
  tools.AnswerFile("diskutil apfs list -plist", "apfs-list.plist");
  Disks disks(tools.Runner());
  // A context with a stop token is what makes the recorded calls cancellable. Reading lists may be
  // interrupted, unlike the commands that change a disk.
  std::stop_source stop;
  auto vols = disks.Volumes(base::Context(stop.get_token()), "disk1");
  ASSERT_TRUE(vols.has_value()) << vols.error().Message();

  EXPECT_THAT(tools.Lines(), ElementsAre("diskutil list -plist disk1", "diskutil apfs list -plist"));
  for (const auto& call : tools.calls()) EXPECT_TRUE(call.cancellable) << call.Line();

  // Not listed: the EFI partition disk1s1, the store partition disk1s2 (its
  // container's volumes instead; the earlier container for the same store
  // is replaced), the unnamed disk1s4 and the whole-disk entry disk1s9.
  EXPECT_THAT(*vols,
              ElementsAre(Vol("disk3s1", "Macintosh HD", "", 11213373440, {"System"}, false),
                          Vol("disk3s2", "Preboot", "", 5368709120, {"Preboot"}, false),
                          Vol("disk3s5", "Backups of Mac", "", 98765432100, {"Data", "Backup"}, true),
                          Vol("disk3s6", "VM", "", 1024, {"VM"}, false),
                          Vol("disk1s3", "Time Machine", backup_mount.path(), 400000000000, {}, true),
                          Vol("disk1s5", "SHARE", "/Volumes/NO BACKUPS", 90000000, {}, false)));

  // What the safeguards and the disk list read from these records.
  auto flags = disk::Important(*vols);
  EXPECT_TRUE(flags.System);
  EXPECT_TRUE(flags.Backup);
  EXPECT_FALSE((*vols)[1].Visible());
}

// Without usable container data no partition is known as a store, so disk1s2 appears under its own
// name and with its partition size. Both a failed command and an answer of the wrong type must end
// this way, not as an error.
TEST(VolumesTest, WithoutAPFSAnswerStoreIsAnOrdinaryPartition) {
  for (bool apfs_fails : {true, false}) {
    FakeTools tools;
    // Used without replacing the placeholder, so the mount point of disk1s3 is a path that does
    // not exist.
    tools.AnswerFile("diskutil list -plist disk1", "list-disk1.plist");
    if (apfs_fails) {
      tools.Fail("diskutil apfs list -plist", "diskutil: exit status 1");
    } else {
      tools.Answer("diskutil apfs list -plist", "<plist><array/></plist>");  // not a dict
    }
    auto vols = Disks(tools.Runner()).Volumes(base::Context(), "disk1");
    ASSERT_TRUE(vols.has_value()) << vols.error().Message();
    std::vector<std::string> ids;
    for (const auto& v : *vols) ids.push_back(v.ID);
    EXPECT_THAT(ids, ElementsAre("disk1s2", "disk1s3", "disk1s5")) << apfs_fails;
    EXPECT_EQ((*vols)[0].Name, "Store");
    EXPECT_EQ((*vols)[0].Bytes, 500000000000);
    EXPECT_FALSE((*vols)[1].Backup);  // "@BACKUP_MOUNT@" holds no backups
  }
}

// Unlike the APFS list, the disk's own list is required: its failure is returned with the tool's
// text. An answer that parses but is no dictionary counts as a disk without volumes.
TEST(VolumesTest, ListFailureAndOddAnswers) {
  FakeTools tools;
  tools.Fail("diskutil list -plist disk1", "diskutil: Could not find disk: disk1");
  auto vols = Disks(tools.Runner()).Volumes(base::Context(), "disk1");
  ASSERT_FALSE(vols.has_value());
  EXPECT_EQ(vols.error().Message(), "diskutil: Could not find disk: disk1");
  EXPECT_EQ(tools.calls().size(), 1u);  // no apfs run after a failed list

  FakeTools odd;
  odd.Answer("diskutil list -plist disk1", "<plist><string>x</string></plist>");
  odd.AnswerFile("diskutil apfs list -plist", "apfs-list.plist");
  auto none = Disks(odd.Runner()).Volumes(base::Context(), "disk1");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// Calls ParseVolumes directly with an empty APFS dictionary, so that the partitions are handled as
// ordinary ones and the backup test can be observed.
TEST(VolumesTest, BackupTestOnlyForMountedPartitions) {
  auto list = plist::Parse(testing::ReadFixture("list-disk1.plist"));
  ASSERT_TRUE(list.has_value());
  std::vector<std::string> asked;
  // Says yes to every path, so a false Backup can only mean that the question was not asked.
  auto vols = ParseVolumes(*list->As<plist::Dict>(), plist::Dict(), [&](const std::string& p) {
    asked.push_back(p);
    return true;
  });
  EXPECT_THAT(asked, ElementsAre("@BACKUP_MOUNT@", "/Volumes/NO BACKUPS"));
  ASSERT_EQ(vols.size(), 3u);
  EXPECT_FALSE(vols[0].Backup);  // disk1s2 has no mount point
  EXPECT_TRUE(vols[1].Backup);
}

// The check is about the name inside the mount point: a trailing slash makes no difference, a
// similar name does not count, and a missing mount point gives false.
TEST(VolumesTest, IsBackupFolder) {
  TempDir with_dir, with_file, without;
  std::filesystem::create_directory(with_dir.path() + "/Backups.backupdb");
  std::ofstream(with_file.path() + "/Backups.backupdb") << "x";
  std::filesystem::create_directory(without.path() + "/Backups");
  EXPECT_TRUE(isBackupFolder(with_dir.path()));
  EXPECT_TRUE(isBackupFolder(with_dir.path() + "/"));
  EXPECT_TRUE(isBackupFolder(with_file.path()));  // anything by that name
  EXPECT_FALSE(isBackupFolder(without.path()));
  EXPECT_FALSE(isBackupFolder(without.path() + "/missing"));
}

// Runs each operation twice, once with a tool that succeeds and once with one that fails. The
// cases cover the two command forms: size 0 or -1 gives eraseDisk, a positive size gives
// partitionDisk with the size in bytes.
TEST(VolumesTest, DiskutilCommandLines) {
  struct Case {
    const char* what;
    // Takes the Volumes as a parameter so that the same case can run against both the working and
    // the failing runner.
    std::function<base::Result<void>(Volumes&)> op;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"unmount", [](Volumes& v) { return v.Unmount("disk4"); }, {"unmountDisk", "disk4"}},
      {"mount", [](Volumes& v) { return v.Mount("disk4"); }, {"mountDisk", "disk4"}},
      {"exfat whole disk",
       [](Volumes& v) { return v.Format("disk4", {disk::kExFAT, "STICK", 0}); },
       {"eraseDisk", "ExFAT", "STICK", "MBR", "disk4"}},
      {"apfs whole disk",
       [](Volumes& v) { return v.Format("disk4", {disk::kAPFS, "Work Disk", 0}); },
       {"eraseDisk", "APFS", "Work Disk", "GPT", "disk4"}},
      {"hfs, negative size means whole disk",
       [](Volumes& v) { return v.Format("disk5", {disk::kHFS, "Old Mac", -1}); },
       {"eraseDisk", "JHFS+", "Old Mac", "GPT", "disk5"}},
      {"fat32 with a size",
       [](Volumes& v) { return v.Format("disk4", {disk::kFAT32, "CAMERA", 4000000000}); },
       {"partitionDisk", "disk4", "2", "MBR", "FAT32", "CAMERA", "4000000000B", "Free Space",
        "UNUSED", "R"}},
      {"apfs with a size",
       [](Volumes& v) { return v.Format("disk4", {disk::kAPFS, "A", 1000000000}); },
       {"partitionDisk", "disk4", "2", "GPT", "APFS", "A", "1000000000B", "Free Space", "UNUSED",
        "R"}},
  };
  for (const auto& c : cases) {
    FakeTools tools;
    std::string line = "diskutil";
    for (const auto& a : c.args) line += " " + a;
    // Answers are keyed by the joined line, so a command that differs in any word gets no answer
    // and fails.
    tools.Answer(line, "");
    Volumes volumes(tools.Runner());
    auto r = c.op(volumes);
    EXPECT_TRUE(r.has_value()) << c.what << ": " << r.error().Message();
    ASSERT_EQ(tools.calls().size(), 1u) << c.what;
    EXPECT_EQ(tools.calls()[0].program, "diskutil") << c.what;
    // The joined line cannot show where one argument ends: "Work Disk" has to arrive as a single
    // argument, which this comparison of the separate strings proves.
    EXPECT_EQ(tools.calls()[0].args, c.args) << c.what;
    // An interrupt must not stop a diskutil run that changes a disk.
    EXPECT_FALSE(tools.calls()[0].cancellable) << c.what;

    // The runner's error comes back unchanged.
    FakeTools failing;
    failing.Fail(line, "diskutil: Unable to unmount disk4");
    Volumes broken(failing.Runner());
    auto err = c.op(broken);
    ASSERT_FALSE(err.has_value()) << c.what;
    EXPECT_EQ(err.error().Message(), "diskutil: Unable to unmount disk4") << c.what;
  }
}

}  // namespace
}  // namespace platterly::macos
