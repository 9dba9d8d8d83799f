#include "cli/safeguards.h"

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace platterly::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A platform whose disk facts come from tables; a path or disk missing from
// a table fails the look-up.
class FakeSystem : public system::System {
 public:
  std::map<std::string, base::Result<system::Location>> locations;
  std::map<std::string, base::Result<std::vector<disk::Volume>>> volumes;
  std::vector<std::string> asked;  // Location paths in call order

  std::string Brew() override { return ""; }
  base::Result<std::unique_ptr<system::RawWritable>> CreateScratch(const std::string&) override {
    return base::Fail(base::Error("not here"));
  }
  base::Result<std::vector<disk::Volume>> DiskVolumes(const base::Context&,
                                                      const std::string& id) override {
    auto it = volumes.find(id);
    if (it == volumes.end()) return base::Fail(base::Error("disk " + id + " not found"));
    return it->second;
  }
  base::Result<void> Format(const std::string&, const disk::FormatSpec&) override {
    return base::Fail(base::Error("not here"));
  }
  base::Result<disk::Disk> GetDisk(const base::Context&, const std::string&) override {
    return base::Fail(base::Error("not here"));
  }
  system::SystemInfo Info() override { return {}; }
  base::Result<std::vector<disk::Disk>> ListDisks(const base::Context&) override { return {}; }
  base::Result<system::Location> Location(const base::Context&, const std::string& path) override {
    asked.push_back(path);
    auto it = locations.find(path);
    if (it == locations.end())
      return base::Fail(base::Error("finding the disk of " + path + ": mountinfo unreadable"));
    return it->second;
  }
  base::Result<std::unique_ptr<system::RawDevice>> OpenRaw(const disk::Disk&) override {
    return base::Fail(base::Error("not here"));
  }
  base::Result<std::unique_ptr<system::RawWritable>> OpenRawWrite(const disk::Disk&) override {
    return base::Fail(base::Error("not here"));
  }
  system::Volumes& Volumes() override { std::abort(); }
};

disk::Volume Vol(std::string id, std::string name, std::int64_t bytes = 0,
                 std::vector<std::string> roles = {}, bool backup = false) {
  disk::Volume v;
  v.ID = std::move(id);
  v.Name = std::move(name);
  v.Bytes = bytes;
  v.Roles = std::move(roles);
  v.Backup = backup;
  return v;
}

disk::Disk External(std::string id) {
  disk::Disk d;
  d.ID = std::move(id);
  d.Protocol = "USB";
  return d;
}

// An engine with a platform, a terminal and an executable at /usr/bin.
struct Rig {
  std::istringstream in;
  std::ostringstream out, err;
  App app;
  std::shared_ptr<FakeSystem> fake = std::make_shared<FakeSystem>();
  FakeSystem& sys = *fake;
  base::Result<std::string> exe = std::string("/usr/bin/platterly");

  explicit Rig(const system::Texts& texts, std::string input = "") : in(std::move(input)) {
    app.Stdin = &in;
    app.Stdout = &out;
    app.Stderr = &err;
    app.Texts = texts;
    app.Sys = fake;
    app.Executable = [this] { return exe; };
    sys.locations.emplace("/", system::Location{{"disk0"}, 1});
    sys.locations.emplace("/usr/bin", system::Location{{"disk0"}, 1});
  }

  std::string Check(const disk::Disk& d, std::string_view confirm, bool important = false) {
    auto r = checkErasable(app, base::Context(), d, confirm, important, kWipeAction);
    return r ? "" : r.error().Message();
  }
};

// The gate as the product was designed: a listing or own-disk look-up that
// fails counts as nothing found.
TEST(CheckErasable, RefusalsInOrder) {
  const disk::Volume mac = Vol("disk4s1", "Macintosh HD", 500, {"System"});
  const disk::Volume backups = Vol("disk4s2", "Backups", 900, {}, true);
  const disk::Volume hidden_system = Vol("disk4s3", "Preboot", 1, {"System", "Preboot"});
  struct Case {
    const char* what;
    std::function<void(Rig&, disk::Disk&)> setup;
    std::string confirm;
    bool important;
    std::string want;
  };
  const Case cases[] = {
      {"internal disk even with -confirm and -important",
       [](Rig&, disk::Disk& d) { d.Internal = true; }, "disk4", true,
       "disk4 is an internal disk – only USB sticks, memory cards and external disks can be "
       "erased here"},
      {"system disk cannot be found",
       [](Rig& r, disk::Disk&) { r.sys.locations.erase("/"); }, "disk4", true,
       "finding the system disk: finding the disk of /: mountinfo unreadable"},
      {"external disk that holds /",
       [](Rig& r, disk::Disk&) { r.sys.locations.at("/") = system::Location{{"disk9", "disk4"}, 0}; },
       "disk4", true, "disk4 holds the running system"},
      {"engine runs from the disk",
       [](Rig& r, disk::Disk&) { r.sys.locations.at("/usr/bin") = system::Location{{"disk4"}, 0}; },
       "disk4", true,
       "Platterly itself runs from disk4 – it cannot take that disk from macOS while it runs. "
       "Start Platterly from another disk to do this"},
      {"no -confirm", [](Rig&, disk::Disk&) {}, "", false,
       "erasing destroys everything on disk4 – confirm it with -confirm disk4"},
      {"-confirm with the device path", [](Rig&, disk::Disk&) {}, "/dev/disk4", false,
       "erasing destroys everything on disk4 – confirm it with -confirm disk4"},
      {"-confirm with the raw device form", [](Rig&, disk::Disk&) {}, "rdisk4", false,
       "erasing destroys everything on disk4 – confirm it with -confirm disk4"},
      {"-confirm in capitals", [](Rig&, disk::Disk&) {}, "DISK4", false,
       "erasing destroys everything on disk4 – confirm it with -confirm disk4"},
      {"system volume without -important",
       [&](Rig& r, disk::Disk&) { r.sys.volumes.emplace("disk4", std::vector{mac}); }, "disk4",
       false, "disk4 starts a Mac (macOS on “Macintosh HD”) – add -important to erase it anyway"},
      {"system volume with -important",
       [&](Rig& r, disk::Disk&) { r.sys.volumes.emplace("disk4", std::vector{mac}); }, "disk4",
       true, ""},
      {"system volume wins over an earlier backup volume",
       [&](Rig& r, disk::Disk&) { r.sys.volumes.emplace("disk4", std::vector{backups, mac}); },
       "disk4", false,
       "disk4 starts a Mac (macOS on “Macintosh HD”) – add -important to erase it anyway"},
      {"backup volume",
       [&](Rig& r, disk::Disk&) { r.sys.volumes.emplace("disk4", std::vector{backups}); },
       "disk4", false,
       "disk4 holds Time Machine backups (“Backups”) – add -important to erase it anyway"},
      {"system role on a hidden volume does not count",
       [&](Rig& r, disk::Disk&) { r.sys.volumes.emplace("disk4", std::vector{hidden_system}); },
       "disk4", false, ""},
      {"volume listing fails: no volumes", [](Rig&, disk::Disk&) {}, "disk4", false, ""},
      {"own executable unknown: no own-disk refusal",
       [](Rig& r, disk::Disk&) { r.exe = base::Fail(base::Error("no /proc")); }, "disk4", false,
       ""},
      {"location of the executable unknown: no own-disk refusal",
       [](Rig& r, disk::Disk&) { r.sys.locations.erase("/usr/bin"); }, "disk4", false, ""},
  };
  for (const Case& c : cases) {
    Rig rig(system::MacOSTexts);
    disk::Disk d = External("disk4");
    c.setup(rig, d);
    EXPECT_EQ(rig.Check(d, c.confirm, c.important), c.want) << c.what;
  }
}

// On Linux every fact the gate cannot find out refuses the erase, and a
// volume the running system uses refuses it outright.
TEST(CheckErasable, FailsClosedOnLinux) {
  const disk::Volume data = Vol("sdb1", "DATA", 8000);
  const disk::Volume home = Vol("sdb2", "sdb2", 9000, {"System"});
  struct Case {
    const char* what;
    std::function<void(Rig&)> setup;
    bool important;
    std::string want;
  };
  const Case cases[] = {
      {"all facts known, nothing important",
       [&](Rig& r) { r.sys.volumes.emplace("sdb", std::vector{data}); }, false, ""},
      {"system disk cannot be found",
       [&](Rig& r) {
         r.sys.volumes.emplace("sdb", std::vector{data});
         r.sys.locations.erase("/");
       },
       true, "finding the system disk: finding the disk of /: mountinfo unreadable"},
      {"volume listing fails", [](Rig&) {}, true,
       "finding the volumes of sdb: disk sdb not found"},
      {"a volume the running system uses, even with -important",
       [&](Rig& r) { r.sys.volumes.emplace("sdb", std::vector{data, home}); }, true,
       "sdb holds the running system"},
      {"own executable unknown",
       [&](Rig& r) {
         r.sys.volumes.emplace("sdb", std::vector{data});
         r.exe = base::Fail(base::Error("readlink /proc/self/exe: no such file or directory"));
       },
       true,
       "finding the disk Platterly runs from: readlink /proc/self/exe: no such file or "
       "directory"},
      {"location of the executable unknown",
       [&](Rig& r) {
         r.sys.volumes.emplace("sdb", std::vector{data});
         r.sys.locations.erase("/usr/bin");
       },
       true,
       "finding the disk Platterly runs from: finding the disk of /usr/bin: mountinfo "
       "unreadable"},
      {"engine runs from the disk",
       [&](Rig& r) {
         r.sys.volumes.emplace("sdb", std::vector{data});
         r.sys.locations.at("/usr/bin") = system::Location{{"sdb"}, 0};
       },
       true,
       "Platterly itself runs from sdb – it cannot take that disk from Linux while it runs. "
       "Start Platterly from another disk to do this"},
  };
  for (const Case& c : cases) {
    Rig rig(system::LinuxTexts);
    c.setup(rig);
    EXPECT_EQ(rig.Check(External("sdb"), "sdb", c.important), c.want) << c.what;
  }
  // The confirmation is still required once every fact is known.
  Rig rig(system::LinuxTexts);
  rig.sys.volumes.emplace("sdb", std::vector<disk::Volume>{});
  EXPECT_EQ(rig.Check(External("sdb"), "/dev/sdb"),
            "erasing destroys everything on sdb – confirm it with -confirm sdb");
  // Without a platform layer nothing can be known.
  App bare;
  EXPECT_FALSE(checkErasable(bare, base::Context(), External("sdb"), "sdb", true, kWipeAction));
}

TEST(CheckErasable, CausesStayTestable) {
  Rig rig(system::LinuxTexts);
  const base::Error denied = base::PathError("open", "/proc/self/mountinfo", EACCES);
  rig.sys.locations.at("/") = base::Fail(denied);
  auto r = checkErasable(rig.app, base::Context(), External("sdb"), "sdb", false,
                         kFormatAction);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), std::errc::permission_denied));
}

TEST(OwnDisks, AsksForTheExecutablesFolder) {
  Rig rig(system::LinuxTexts);
  rig.exe = std::string("/media/stick/tools/platterly");
  rig.sys.locations.emplace("/media/stick/tools", system::Location{{"sdc", "sdd"}, 0});
  auto own = ownDisks(rig.app, base::Context());
  ASSERT_TRUE(own);
  EXPECT_THAT(*own, ElementsAre("sdc", "sdd"));
  EXPECT_THAT(rig.sys.asked, ElementsAre("/media/stick/tools"));
}

TEST(UsbSession, RefusesTheOwnDiskBeforeTheSession) {
  for (bool own : {true, false}) {
    Rig rig(system::LinuxTexts);
    if (own) rig.sys.locations.at("/usr/bin") = system::Location{{"sdb"}, 0};
    bool ran = false;
    auto r = usbSession(rig.app, External("sdb"), [&]() -> base::Result<void> {
      ran = true;
      return base::Fail(base::Error("IDENTIFY failed"));
    });
    EXPECT_EQ(ran, !own);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(),
              own ? "Platterly itself runs from sdb – it cannot take that disk from Linux while "
                    "it runs. Start Platterly from another disk to do this"
                  : "IDENTIFY failed");
  }
  Rig rig(system::LinuxTexts);
  rig.exe = base::Fail(base::Error("gone"));
  bool ran = false;
  auto r = usbSession(rig.app, External("sdb"), [&]() -> base::Result<void> {
    ran = true;
    return base::Ok();
  });
  EXPECT_FALSE(ran);
  EXPECT_FALSE(r);
}

TEST(Importance, Texts) {
  EXPECT_EQ(importance({}), "");
  EXPECT_EQ(importance({Vol("disk4s1", "Data", 1)}), "");
  EXPECT_EQ(importance({Vol("disk4s1", "Old\x1b[2JMac", 1, {"System"})}),
            "starts a Mac (macOS on “Old[2JMac”)");
  EXPECT_EQ(importance({Vol("sdb1", "rootfs", 1, {"System"})}, system::LinuxTexts),
            "holds the running system (“rootfs”)");
  // A name that shows nothing is left out with its quotes; one that is
  // partly controls keeps the rest.
  EXPECT_EQ(importance({Vol("sdb1", "\u202e\u2066 ", 1, {}, true)}), "holds Time Machine backups");
  EXPECT_EQ(importance({Vol("sdb1", "\u200f", 1, {"System"})}, system::LinuxTexts),
            "holds the running system");
  EXPECT_EQ(importance({Vol("disk4s1", "\t\u202b", 1, {"System"})}), "starts a Mac");
  EXPECT_EQ(importance({Vol("sdb1", " TM\u202e ", 1, {}, true)}), "holds Time Machine backups (“TM”)");
}

TEST(AskErase, Conversations) {
  const disk::Volume mac = Vol("disk4s1", "Macintosh HD", 494384795648, {"System"});
  const disk::Volume backups = Vol("disk4s2", "TM", 0, {}, true);
  const disk::Volume photos = Vol("disk4s3", "Photos", 2000000000);
  struct Case {
    const char* what;
    std::vector<disk::Volume> volumes;
    std::string input;
    std::string output;
    EraseAnswer want;
  };
  const Case cases[] = {
      {"no volumes: no list and no second question", {}, "  disk4 \n",
       "Type disk4 to erase it: \n", {"disk4", false, true}},
      {"identifier in other letter case", {photos}, "DISK4\n",
       "  On it now:\n    • Photos  (2.0 GB)\n\nType disk4 to erase it: Nothing was changed.\n",
       {}},
      {"end of input at the first question", {}, "",
       "Type disk4 to erase it: Nothing was changed.\n", {}},
      {"important disk, volume name typed",
       {backups, mac},
       "disk4\nTM\n",
       "  On it now:\n    • TM\n    • Macintosh HD  (494.4 GB)\n\n"
       "Type disk4 to erase it: \n"
       "  Careful: disk4 starts a Mac (macOS on “Macintosh HD”).\n"
       "Type “TM” to erase it anyway: \n",
       {"disk4", true, true}},
      {"a backup label of bidirectional controls only: the identifier is asked for instead",
       {Vol("disk4s2", "\u202e\u2066", 1000000000, {}, true)},
       "disk4\ndisk4\n",
       "  On it now:\n    • disk4s2  (1.0 GB)\n\n"
       "Type disk4 to erase it: \n"
       "  Careful: disk4 holds Time Machine backups.\n"
       "Type “disk4” to erase it anyway: \n",
       {"disk4", true, true}},
      {"a label partly of controls: what is shown is what is typed",
       {Vol("disk4s2", " Back\u202eups ", 0, {}, true)},
       "disk4\nBackups\n",
       "  On it now:\n    • Backups\n\n"
       "Type disk4 to erase it: \n"
       "  Careful: disk4 holds Time Machine backups (“Backups”).\n"
       "Type “Backups” to erase it anyway: \n",
       {"disk4", true, true}},
      {"important disk, volume name in other letter case",
       {mac},
       "disk4\nmacintosh hd\n",
       "  On it now:\n    • Macintosh HD  (494.4 GB)\n\n"
       "Type disk4 to erase it: \n"
       "  Careful: disk4 starts a Mac (macOS on “Macintosh HD”).\n"
       "Type “Macintosh HD” to erase it anyway: Nothing was changed.\n",
       {}},
      {"important disk, end of input at the second question",
       {mac},
       "disk4\n",
       "  On it now:\n    • Macintosh HD  (494.4 GB)\n\n"
       "Type disk4 to erase it: \n"
       "  Careful: disk4 starts a Mac (macOS on “Macintosh HD”).\n"
       "Type “Macintosh HD” to erase it anyway: Nothing was changed.\n",
       {}},
  };
  for (const Case& c : cases) {
    Rig rig(system::MacOSTexts, c.input);
    rig.sys.volumes.emplace("disk4", c.volumes);
    EraseAnswer got = askErase(rig.app, base::Context(), External("disk4"));
    EXPECT_EQ(rig.out.str(), c.output) << c.what;
    EXPECT_EQ(got.Confirm, c.want.Confirm) << c.what;
    EXPECT_EQ(got.Important, c.want.Important) << c.what;
    EXPECT_EQ(got.OK, c.want.OK) << c.what;
  }
}

TEST(AskErase, ColourOnPromptsAndWarning) {
  Rig rig(system::MacOSTexts, "disk4\nMacintosh HD\n");
  rig.app.Style = term::Style{true};
  rig.sys.volumes.emplace("disk4", std::vector{Vol("disk4s1", "Macintosh HD", 0, {"System"})});
  EraseAnswer got = askErase(rig.app, base::Context(), External("disk4"));
  EXPECT_TRUE(got.OK);
  EXPECT_EQ(rig.out.str(),
            "  On it now:\n    • Macintosh HD\n\n"
            "\x1b[1mType disk4 to erase it: \x1b[0m\n"
            "\x1b[33m  Careful: disk4 starts a Mac (macOS on “Macintosh HD”).\x1b[0m\n"
            "\x1b[1mType “Macintosh HD” to erase it anyway: \x1b[0m\n");
}

}  // namespace
}  // namespace platterly::cli
