/*
 * Drives the format command in its terminal and --json forms against a fake system, and checks the
 * exit status, the output streams and the log of formats that reached the fake disk tool. Each
 * EraseRig starts with its own state, so a test first changes fields such as Euid, Texts or
 * volumes, then calls Run, then reads Out, Err, Events or the log. Terminal and machine runs use
 * separate rigs to keep their output and logs apart. An empty log shows that a refusal came before
 * the tool was called.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/erase.h"
#include "cli/erase_fakes_test.h"

namespace platterly::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::EraseRig;

// Lists the file systems of the Linux texts, which the rig uses unless a test assigns others, so
// it does not fit a run with MacOSTexts.
constexpr std::string_view kUsageLine =
    "Usage: platterly format <disk> [-fs exfat|fat32] [-name NAME] [-confirm <disk>] [-important]\n";

// -important's help says what the switch lets a command erase, which
// differs by platform: on Linux a disk the running system uses is refused
// outright, so only the backup check is left to override.
TEST(Format, ImportantHelpFollowsThePlatform) {
  for (const system::Texts* texts : {&system::MacOSTexts, &system::LinuxTexts}) {
    for (const char* command : {"format", "capacity", "wipe"}) {
      SCOPED_TRACE(std::string(texts->GOOS) + " " + command);
      EraseRig rig;
      rig.h.app.Texts = *texts;
      // The undefined -bogus makes the parser print its error and the flag listing and end with
      // status 2, which shows the help text without erasing anything. The flag defaults to false,
      // so no "(default …)" stands between its help and the newline.
      EXPECT_EQ(rig.Run({command, "sdb", "-bogus"}), 2);
      EXPECT_THAT(rig.Err(), HasSubstr("  -important\n    \t" + std::string(texts->ImportantHelp) + "\n"));
    }
  }
}

// The terminal and the machine form for the same command lines: what each
// prints and ends with, and that nothing reached the disk unless allowed.
TEST(Format, OutcomesByCommandLine) {
  // The two statuses differ for a bad file system or name: the terminal form ends with 1 through
  // fail(), while the machine form treats it as a usage error and ends with 2.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status, json_status;
    std::string err;   // terminal: the end of standard error
    std::string event;  // machine: the error event's text ("" for success)
  };
  const std::string json_usage =
      "usage: platterly format --json <disk> -confirm <disk> [-fs …] [-name …]";
  // No disk is called "nosuch", so an error about the file system or the name shows that
  // formatSpec ran before the lookup. ABCDEFGHIJKL has 12 letters against a limit of 11. The
  // confirmation has to be the bare identifier: "/dev/sdb" does not confirm sdb.
  const Case cases[] = {
      {"no disk", {}, 2, 2, std::string(kUsageLine), json_usage},
      {"two disks", {"sdb", "sdc", "-confirm", "sdb"}, 2, 2, std::string(kUsageLine), json_usage},
      {"unknown file system before the disk is looked up",
       {"nosuch", "-fs", "ntfs"},
       1,
       2,
       "Error: unknown file system \"ntfs\" – use exfat or fat32\n",
       "unknown file system \"ntfs\" – use exfat or fat32"},
      // Linux has no tools that make them: refused before anything is asked.
      {"APFS on Linux", {"sdb", "-fs", "apfs"}, 1, 2,
       "Error: APFS volumes cannot be made on Linux – use exfat or fat32\n",
       "APFS volumes cannot be made on Linux – use exfat or fat32"},
      {"Mac OS Extended on Linux", {"sdb", "-fs", "HFS", "-confirm", "sdb"}, 1, 2,
       "Error: Mac OS Extended (Journaled) volumes cannot be made on Linux – use exfat or fat32\n",
       "Mac OS Extended (Journaled) volumes cannot be made on Linux – use exfat or fat32"},
      {"fat32 name of 12 characters",
       {"nosuch", "-fs", "fat32", "-name", "ABCDEFGHIJKL"},
       1,
       2,
       "Error: MS-DOS (FAT32) names have at most 11 characters\n",
       "MS-DOS (FAT32) names have at most 11 characters"},
      {"exfat name of 12 characters",
       {"nosuch", "-name", "ABCDEFGHIJKL"},
       1,
       2,
       "Error: exFAT names have at most 11 characters\n",
       "exFAT names have at most 11 characters"},
      {"unknown disk", {"sdz", "-confirm", "sdz"}, 1, 1, "Error: disk sdz: no such disk\n",
       "disk sdz: no such disk"},
      {"no terminal and no -confirm",
       {"sdb"},
       1,
       1,
       "Error: formatting erases everything on sdb – confirm it with -confirm sdb\n",
       "formatting erases everything on sdb – confirm it with -confirm sdb"},
      {"confirmed by the device path",
       {"sdb", "-confirm", "/dev/sdb"},
       1,
       1,
       "Error: formatting erases everything on sdb – confirm it with -confirm sdb\n",
       "formatting erases everything on sdb – confirm it with -confirm sdb"},
      {"internal disk even with -confirm and -important",
       {"sda", "-confirm", "sda", "-important"},
       1,
       1,
       "Error: sda is an internal disk – only USB sticks, memory cards and external disks can be "
       "erased here\n",
       "sda is an internal disk – only USB sticks, memory cards and external disks can be erased "
       "here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      EraseRig rig;
      std::vector<std::string> args{"format"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      EXPECT_EQ(rig.Run(args), c.status);
      // Only the end is compared, so text printed ahead of the error does not fail a case.
      EXPECT_TRUE(rig.Err().ends_with(c.err)) << rig.Err();
      EXPECT_EQ(rig.Out(), "");
      EXPECT_THAT(rig.sys->log, IsEmpty());
    }
    {
      EraseRig rig;
      std::vector<std::string> args{"format", "--json"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      EXPECT_EQ(rig.Run(args), c.json_status);
      auto events = rig.Events();
      // ASSERT ends the test before events[0] could be read from an empty list. Exactly one event
      // also means that no step was announced, since jsonFormat emits it after the checks and the
      // hold have passed.
      ASSERT_EQ(events.size(), 1u) << rig.Out();
      EXPECT_EQ(events[0], nlohmann::json({{"type", "error"}, {"error", c.event}}));
      EXPECT_THAT(rig.sys->log, IsEmpty());
    }
  }
}

TEST(Format, FormatsAndReportsTheCanonicalFileSystem) {
  // FAT32 in capitals is the fat32 file system; flags may follow the disk.
  EraseRig rig;
  EXPECT_EQ(rig.Run({"format", "sdb", "-fs", "FAT32", "-name", "CARD", "-confirm", "sdb"}), 0);
  // The tool gets the parsed name fat32, not the FAT32 that was typed. The 0 at the end matches
  // the Size that formatSpec sets.
  EXPECT_THAT(rig.sys->log, ElementsAre("format sdb fat32 CARD 0"));
  EXPECT_EQ(rig.Out(), "Formatted sdb as MS-DOS (FAT32) “CARD” (MBR).\n");
  // Progress goes to standard error and the outcome to standard output, so a script that reads the
  // latter gets a single line.
  EXPECT_EQ(rig.Err(), "  Formatting sdb …\n");

  EraseRig json;
  // The first sdb is the value of -confirm and the second is the disk.
  EXPECT_EQ(json.Run({"format", "--json", "-confirm", "sdb", "sdb", "-fs", "FAT32", "-name", "CARD"}),
            0);
  // Compared as raw text, which also fixes the order of the fields and the form of one event per
  // line.
  EXPECT_EQ(json.Out(),
            "{\"type\":\"step\",\"message\":\"Formatting sdb as MS-DOS (FAT32) …\"}\n"
            "{\"type\":\"result\",\"format\":{\"file_system\":\"fat32\",\"label\":\"MS-DOS "
            "(FAT32)\",\"name\":\"CARD\",\"scheme\":\"MBR\"}}\n");
}

// Linux's partitioning and mkfs need root, so a user is shown the command
// with sudo before the disk is looked up; the macOS disk tool formats
// external disks for any user.
TEST(Format, RootOnLinuxOnly) {
  EraseRig linux_user;
  linux_user.h.app.Euid = 1000;
  // sdz does not exist: if the lookup came before the root check, the error would be about the
  // disk.
  EXPECT_EQ(linux_user.Run({"format", "sdz", "-fs", "fat32", "-confirm", "sdz"}), 1);
  // The suggested command is rebuilt by joining the arguments with blanks, so the flags keep the
  // order in which they were typed.
  EXPECT_EQ(linux_user.Err(),
            "Formatting needs root privileges on Linux (partitioning and mkfs):\n"
            "  sudo platterly format sdz -fs fat32 -confirm sdz\n");
  EXPECT_THAT(linux_user.sys->log, IsEmpty());

  EraseRig mac_user;
  mac_user.h.app.Euid = 1000;
  // cmdFormat asks for root only where the platform's FormatRootReason has text. The run below
  // gives neither -fs nor -name, so the defaults exfat and Untitled reach the tool.
  mac_user.h.app.Texts = system::MacOSTexts;
  EXPECT_EQ(mac_user.Run({"format", "sdb", "-confirm", "sdb"}), 0);
  EXPECT_THAT(mac_user.sys->log, ElementsAre("format sdb exfat Untitled 0"));
}

// Where the platform makes them, the Mac file systems are a request like
// any other.
TEST(Format, MacFileSystemsWhereThePlatformMakesThem) {
  EraseRig rig;
  rig.h.app.Texts = system::MacOSTexts;
  EXPECT_EQ(rig.Run({"format", "sdb", "-fs", "apfs", "-name", "Backup", "-confirm", "sdb"}), 0);
  EXPECT_THAT(rig.sys->log, ElementsAre("format sdb apfs Backup 0"));
  EraseRig unknown;
  unknown.h.app.Texts = system::MacOSTexts;
  EXPECT_EQ(unknown.Run({"format", "sdb", "-fs", "ntfs"}), 1);
  // formatSpec joins all choices but the last with commas and puts "or" before the last. With four
  // that gives the list below, with the two of Linux "exfat or fat32".
  EXPECT_TRUE(unknown.Err().ends_with(
      "Error: unknown file system \"ntfs\" – use exfat, apfs, hfs or fat32\n"))
      << unknown.Err();
}

TEST(Format, ToolFailureIsWrappedWithTheDisk) {
  EraseRig rig;
  // The bare text of the tool's error; format() puts the disk's name in front of it for both
  // forms.
  rig.sys->format_error = base::Error("mkfs.exfat: Permission denied");
  EXPECT_EQ(rig.Run({"format", "sdb", "-confirm", "sdb"}), 1);
  // The "Formatting sdb …" line is already on standard error when the tool fails, so the error is
  // looked for at the end.
  EXPECT_TRUE(
      rig.Err().ends_with("Error: sdb could not be formatted: mkfs.exfat: Permission denied\n"))
      << rig.Err();
  EXPECT_EQ(rig.Out(), "");

  EraseRig json;
  json.sys->format_error = base::Error("mkfs.exfat: device busy");
  EXPECT_EQ(json.Run({"format", "--json", "sdb", "-confirm", "sdb"}), 1);
  auto events = json.Events();
  // The step is emitted before the tool runs, so a failure of the tool is the second event.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["error"], "sdb could not be formatted: mkfs.exfat: device busy");
}

// A cancellation that arrives while the disk tool runs does not turn a
// finished format into a stopped one.
TEST(Format, RunningFormatIsNotCancelled) {
  EraseRig rig;
  // Requests the stop from inside the running format. format() hands no context to Sys->Format, so
  // the run still ends with status 0 and the success line.
  rig.sys->on_format = [&rig] { rig.stop.request_stop(); };
  EXPECT_EQ(rig.Run({"format", "sdb", "-confirm", "sdb"}), 0);
  EXPECT_EQ(rig.Out(), "Formatted sdb as exFAT “Untitled” (MBR).\n");
}

// The questions at a terminal, answered from standard input.
TEST(Format, QuestionAtTheTerminal) {
  // Declining counts as a normal end: status is 0 whether or not the disk was formatted, so the
  // formatted field and the output tell the two apart.
  struct Case {
    const char* what;
    std::string input;
    std::vector<disk::Volume> volumes;
    int status;
    bool formatted;
    std::string out;
  };
  // Sizes are shown in decimal units: 8000000000 bytes become 8.0 GB. The volume with 0 bytes is
  // listed without a size, and its Backup mark brings the second question.
  disk::Volume photos{.ID = "sdb1", .Name = "Photos", .Bytes = 8000000000};
  disk::Volume backups{.ID = "sdb2", .Name = "Backups", .Bytes = 0, .Backup = true};
  const std::string intro =
      "Everything on sdb · Flash Stick will be erased and formatted as exFAT “Untitled” (MBR).\n";
  // Blanks around the identifier are ignored, but a backup volume's name has to match in letter
  // case: "backups" does not confirm "Backups". End of input counts as a refusal, so a closed
  // standard input erases nothing.
  const Case cases[] = {
      {"identifier typed with blanks", "  sdb \n", {}, 0, true,
       intro + "Type sdb to erase it: \nFormatted sdb as exFAT “Untitled” (MBR).\n"},
      {"wrong identifier", "sdc\n", {photos}, 0, false,
       intro + "  On it now:\n    • Photos  (8.0 GB)\n\nType sdb to erase it: Nothing was changed.\n"},
      {"end of input", "", {}, 0, false, intro + "Type sdb to erase it: Nothing was changed.\n"},
      {"backup volume named", "sdb\nBackups\n", {backups}, 0, true,
       intro +
           "  On it now:\n    • Backups\n\nType sdb to erase it: \n"
           "  Careful: sdb holds Time Machine backups (“Backups”).\n"
           "Type “Backups” to erase it anyway: \nFormatted sdb as exFAT “Untitled” (MBR).\n"},
      {"backup volume in other letter case", "sdb\nbackups\n", {backups}, 0, false,
       intro +
           "  On it now:\n    • Backups\n\nType sdb to erase it: \n"
           "  Careful: sdb holds Time Machine backups (“Backups”).\n"
           "Type “Backups” to erase it anyway: Nothing was changed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EraseRig rig(16 * testing::kMiB, c.input);
    // Without -confirm, cmdFormat asks its questions only when this is set; otherwise it goes on
    // to the refusal for a missing confirmation.
    rig.h.app.Interactive = true;
    // An empty list is a valid answer and leaves out the "On it now" part. A disk without an entry
    // is a failed lookup instead, which FailsClosedWhenTheSystemCannotBeJudged uses.
    rig.sys->volumes["sdb"] = c.volumes;
    EXPECT_EQ(rig.Run({"format", "sdb"}), c.status);
    EXPECT_EQ(rig.Out(), c.out);
    EXPECT_EQ(rig.sys->log.size(), c.formatted ? 1u : 0u);
  }
}

// Facts the gate cannot find out refuse the erase on Linux, in both forms,
// before anything touches the disk; so do the disks the system or the
// engine live on.
TEST(Format, FailsClosedWhenTheSystemCannotBeJudged) {
  struct Case {
    const char* what;
    std::function<void(EraseRig&)> setup;
    std::string want;
  };
  // Erasing an entry from a fake's map makes that lookup fail, while insert_or_assign places "/"
  // or the engine's folder on sdb itself. The first kind expects a "finding …" error with the
  // cause behind it, the second a refusal that names the disk.
  const Case cases[] = {
      {"the disk of / is unknown", [](EraseRig& r) { r.sys->locations.erase("/"); },
       "finding the system disk: no mount table for /"},
      {"the disk holds /",
       [](EraseRig& r) { r.sys->locations.insert_or_assign("/", system::Location{{"sdb"}, 1}); },
       "sdb holds the running system"},
      {"the volumes cannot be listed", [](EraseRig& r) { r.sys->volumes.erase("sdb"); },
       "finding the volumes of sdb: no volumes"},
      {"a volume the system uses (swap)",
       [](EraseRig& r) {
         r.sys->volumes["sdb"] = {disk::Volume{.ID = "sdb2", .Name = "sdb2", .Roles = {"System"}}};
       },
       "sdb holds the running system"},
      {"the engine's path is unknown",
       [](EraseRig& r) {
         r.h.app.Executable = [] { return base::Result<std::string>(base::Fail(base::Error("no /proc"))); };
       },
       "finding the disk Platterly runs from: no /proc"},
      {"the engine's folder cannot be placed", [](EraseRig& r) { r.sys->locations.erase("/usr/bin"); },
       "finding the disk Platterly runs from: no mount table for /usr/bin"},
      {"the engine runs from the disk",
       [](EraseRig& r) {
         r.sys->locations.insert_or_assign("/usr/bin", system::Location{{"sdb"}, 1});
       },
       "Platterly itself runs from sdb – it cannot take that disk from Linux while it runs. Start "
       "Platterly from another disk to do this"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EraseRig rig;
    c.setup(rig);
    // Both -confirm and -important are given, so the refusal cannot come from a missing
    // confirmation or override.
    EXPECT_EQ(rig.Run({"format", "sdb", "-confirm", "sdb", "-important"}), 1);
    EXPECT_TRUE(rig.Err().ends_with("Error: " + c.want + "\n")) << rig.Err();
    EXPECT_THAT(rig.sys->log, IsEmpty());

    EraseRig json;
    // The setup is applied again because the second rig has its own maps and application.
    c.setup(json);
    EXPECT_EQ(json.Run({"format", "--json", "sdb", "-confirm", "sdb", "-important"}), 1);
    // dump() turns the text into a quoted, escaped JSON string, so the search matches the complete
    // string value inside the event and not just a part of a longer message.
    EXPECT_THAT(json.Out(), HasSubstr(nlohmann::json(c.want).dump()));
    EXPECT_THAT(json.sys->log, IsEmpty());
  }
}

}  // namespace
}  // namespace platterly::cli
