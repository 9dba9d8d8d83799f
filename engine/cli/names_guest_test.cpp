// Volume names and the kind of a USB disk, with the built engine inside the
// QEMU test guest, as root. Disabled here; the guest tests registered in
// this folder's CMakeLists.txt run them there.
//
// DISABLED_NamesGuest, on the guest's USB disk sdb: volumes labelled with
// letters outside ASCII, with a bidirectional control and with blanks, a
// quote, a backslash and "$" as `list --json` lists them (the golden file
// the app's keyboard test types from); formats in the helper's environment
// (no locale) that name the volume as it was typed; names a disk tool would
// refuse, refused with the disk untouched.
//
// DISABLED_KindsGuest, in a guest with two more disks behind UAS bridges
// (one that says it turns at 7200 rpm, one that says it does not turn): the
// usb-storage stick is of unknown kind in the list, is read without the
// hard-disk speed rule and is certified as flash memory, while the UAS
// disks are what they say.
#include <cstdio>
#include <fstream>
#include <iostream>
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
using platterly::cli::testing::ShellWord;

// The engine as the helper starts it: exactly PATH, PLATTERLY_NO_UPDATE_CHECK
// and NO_COLOR in its environment (no locale), the working folder /, no
// standard input; standard error dropped.
Ran Engine(const std::string& args) {
  return Shell(std::string("cd / && env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin "
                           "PLATTERLY_NO_UPDATE_CHECK=1 NO_COLOR=1 '") +
               PLATTERLY_BIN + "' " + args + " 2>/dev/null");
}

// The last event of a stream.
json Last(const Ran& r) {
  json last;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) last = json::parse(line, nullptr, false);
  return last;
}

// The disk of a `list --json` document with this identifier, or null.
json DiskOf(const json& list, const std::string& id) {
  if (list.contains("disks"))
    for (const json& d : list["disks"])
      if (d.value("id", "") == id) return d;
  return json();
}

// The label of the file system on a device, read from the device itself
// (not blkid's cache) and unencoded.
std::string Label(const std::string& dev) {
  std::string label = Shell("blkid -p -d -o value -s LABEL " + dev).out;
  if (!label.empty() && label.back() == '\n') label.pop_back();
  return label;
}

std::string Sha256(const std::string& dev) {
  return Shell("sha256sum " + dev).out.substr(0, 64);
}

// While it lives, the guest has the C.UTF-8 locale a Debian system gets
// from libc-bin (the guest comes without locales; the files wait beside).
class Locale {
 public:
  Locale() {
    ok_ = Shell("mkdir -p /usr/lib/locale && cp -a /usr/share/platterly-guest/C.utf8 /usr/lib/locale/")
              .status == 0;
  }
  ~Locale() { Shell("rm -rf /usr/lib/locale/C.utf8"); }
  Locale(const Locale&) = delete;
  Locale& operator=(const Locale&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

const std::string kDonnees = "Donn\u00e9es";
const std::string kHebrew = "\u05d2\u05d9\u05d1\u05d5\u05d9";  // "backup"

// Four exFAT volumes on sdb, made by the disk tools in a UTF-8 locale; the
// first is mounted and holds a Backups.backupdb folder, so that the disk
// holds backups. The listing names each as its file system does; it is the
// golden file the app's keyboard test reads.
TEST(DISABLED_NamesGuest, LabelsAreListedAsTheFileSystemsHoldThem) {
  const Locale locale;
  ASSERT_TRUE(locale.ok());
  const std::vector<std::string> labels = {kDonnees, kHebrew, "Back\u202eups", "a \"b\\c $d"};
  ASSERT_EQ(Shell("printf 'label: dos\\nsize=48MiB, type=7\\nsize=48MiB, type=7\\n"
                  "size=48MiB, type=7\\nsize=48MiB, type=7\\n' | "
                  "sfdisk -q --wipe always --wipe-partitions always /dev/sdb && "
                  "partx --update /dev/sdb")
                .status,
            0);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::string part = "/dev/sdb" + std::to_string(i + 1);
    ASSERT_EQ(Shell("LC_ALL=C.UTF-8 mkfs.exfat -L " + ShellWord(labels[i]) + " " + part + " >/dev/null")
                  .status,
              0)
        << labels[i];
    EXPECT_EQ(Label(part), labels[i]);
  }
  ASSERT_EQ(Shell("modprobe exfat && mkdir -p /mnt/backup && mount -t exfat /dev/sdb1 /mnt/backup && "
                  "mkdir /mnt/backup/Backups.backupdb")
                .status,
            0);

  const Ran list = Engine("list --json");
  Shell("umount /mnt/backup");
  EXPECT_EQ(list.status, 0);
  std::cout << list.out;
  const json got = json::parse(list.out, nullptr, false);
  std::ifstream f(std::string(PLATTERLY_TESTDATA) + "/cli/guest-labels-list.golden.json");
  const json want = json::parse(f, nullptr, false);
  ASSERT_FALSE(want.is_discarded());
  EXPECT_EQ(DiskOf(got, "sdb"), DiskOf(want, "sdb")) << list.out;
}

// format --json as the app asks the helper for it, in the helper's
// environment: the volume gets the name as it was typed. Names a disk tool
// would refuse are refused before the disk is touched: also a name outside
// ASCII on a system without the locale the tools need for it.
TEST(DISABLED_NamesGuest, FormatInTheHelpersEnvironmentNamesTheVolumeAsTyped) {
  const std::string untouched = Sha256("/dev/sdb");
  const Ran without = Engine("format --json sdb -confirm sdb -fs exfat -name " + ShellWord(kDonnees));
  EXPECT_EQ(without.status, 1) << without.out;
  EXPECT_EQ(Last(without),
            json({{"type", "error"},
                  {"error", "sdb could not be formatted: the name \"" + kDonnees +
                                "\" needs the C.UTF-8 locale, which this system lacks – choose a "
                                "name in plain ASCII characters"}}))
      << without.out;
  EXPECT_EQ(Sha256("/dev/sdb"), untouched) << "refused without the locale, the disk as it was";

  const Locale locale;
  ASSERT_TRUE(locale.ok());
  struct Made {
    std::string fs, name;
  } made[] = {{"exfat", kDonnees}, {"exfat", kHebrew}, {"exfat", "a \"b' $c"}, {"fat32", "CARD $1"}};
  for (const auto& m : made) {
    SCOPED_TRACE(m.name);
    const Ran r = Engine("format --json sdb -confirm sdb -fs " + m.fs + " -name " + ShellWord(m.name));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Last(r)["format"]["name"], m.name) << r.out;
    EXPECT_EQ(Label("/dev/sdb1"), m.name);
    std::cout << "format -fs " << m.fs << " -name " << ShellWord(m.name) << ": status " << r.status
              << ", the volume's label now " << ShellWord(Label("/dev/sdb1")) << "\n";
  }

  struct Refused {
    std::string fs, name, error;
  } refused[] = {
      {"exfat", "TWELVE CHARS", "exFAT names have at most 11 characters"},
      {"exfat", "Donn\xe9" "es", "the name \"Donn\\xe9es\" contains a character that is not allowed"},
      {"fat32", " CARD", "MS-DOS (FAT32) names cannot begin with a space"},
      {"fat32", "DONN\u00c9ES",
       "MS-DOS (FAT32) names may only use letters, digits, spaces and _ - ! # $ % & ' ( ) @ ^ { } ~"},
  };
  const std::string before = Sha256("/dev/sdb");
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    const Ran ran = Engine("format --json sdb -confirm sdb -fs " + r.fs + " -name " + ShellWord(r.name));
    EXPECT_EQ(ran.status, 2) << ran.out;
    EXPECT_EQ(Last(ran), json({{"type", "error"}, {"error", r.error}})) << ran.out;
  }
  EXPECT_EQ(Sha256("/dev/sdb"), before) << "a refused name leaves the disk as it was";
}

// The guest-disk script's answer: the kernel name of the disk with this
// serial.
std::string DiskWithSerial(const std::string& serial) {
  std::string name = Shell("guest-disk " + serial).out;
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The stick (usb-storage) and the disks behind UAS bridges, by serial: the
// USB disks get their names in the order their probes finish.
struct USBDisks {
  std::string stick = DiskWithSerial("USB0001A");
  std::string hdd = DiskWithSerial("UASHDD01");
  std::string ssd = DiskWithSerial("UASSSD01");
};

// What kind each USB disk is in the list: usb-storage passes no word of the
// stick's own, so the kernel's default "rotational" says nothing; the UAS
// disks say what they are in their Block Device Characteristics page.
TEST(DISABLED_KindsGuest, AUSBDiskIsWhatItSays) {
  const USBDisks usb;
  for (const std::string& name : {usb.stick, usb.hdd, usb.ssd}) ASSERT_FALSE(name.empty());
  const Ran list = Engine("list --json");
  ASSERT_EQ(list.status, 0);
  const json doc = json::parse(list.out, nullptr, false);
  EXPECT_EQ(DiskOf(doc, usb.stick)["kind"], "unknown");
  EXPECT_EQ(DiskOf(doc, usb.hdd)["kind"], "hdd");
  EXPECT_EQ(DiskOf(doc, usb.ssd)["kind"], "ssd");
  EXPECT_EQ(DiskOf(doc, "sda")["kind"], "hdd") << "an internal SATA disk stays as the kernel says";
  EXPECT_EQ(DiskOf(doc, "nvme0n1")["kind"], "ssd");

  // The terminal's list: the stick's kind is a dash.
  const Ran table = Engine("list");
  std::cout << table.out;
  std::istringstream lines(table.out);
  bool seen = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(usb.stick + " ")) continue;
    seen = true;
    EXPECT_NE(line.find(" \u2013 "), std::string::npos) << line;
    EXPECT_EQ(line.find("HDD"), std::string::npos) << line;
  }
  EXPECT_TRUE(seen) << table.out;
}

// The stick's read test leaves its speed unjudged, as an SSD's.
TEST(DISABLED_KindsGuest, TheSticksSpeedIsNotJudgedAsAHardDisks) {
  const Ran r = Engine("test --json " + USBDisks().stick + " -samples 4 -chunk 1 -seq 0");
  EXPECT_EQ(r.status, 0) << r.out;
  const json result = Last(r);
  ASSERT_EQ(result["type"], "result") << r.out;
  EXPECT_EQ(result["read_test"]["speed_dips_evaluated"], false);
}

// A wipe of the stick, as a person runs it in a terminal: the warning about
// spare cells before, and a certificate of flash memory with the note that
// overwriting cannot reach them. The UAS hard disk's certificate is a hard
// disk's.
TEST(DISABLED_KindsGuest, TheSticksCertificateSaysFlash) {
  const USBDisks usb;
  const Ran r = Engine("wipe " + usb.stick + " -confirm " + usb.stick + " -no-format -save /root/stick.json");
  EXPECT_EQ(r.status, 0);
  std::cout << r.out;
  for (const std::string& line : {
           std::string("  SSDs, sticks and cards keep spare cells overwriting cannot reach – the "
                       "certificate says so.\n"),
           std::string("  Media                   flash memory (stick or card) · USB\n"),
           std::string("SSDs, USB sticks and memory cards keep spare cells their controller hides;"),
       })
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "--- in ---\n" << r.out;
  EXPECT_EQ(r.out.find("hard disk"), std::string::npos) << r.out;
  std::ifstream saved("/root/stick.json");
  const json cert = json::parse(saved, nullptr, false);
  EXPECT_EQ(cert["disk"]["media"], "flash");
  EXPECT_EQ(cert["disk"]["transport"], "USB");
  std::cout << cert["disk"].dump() << "\n" << cert["notes"].dump() << "\n";

  const Ran j = Engine("wipe --json " + usb.hdd + " -confirm " + usb.hdd + " -no-format");
  EXPECT_EQ(j.status, 0) << j.out;
  EXPECT_EQ(Last(j)["wipe"]["media"], "hdd") << j.out;
}

}  // namespace

#endif  // PLATTERLY_BIN
