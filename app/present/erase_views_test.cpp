/*
 * Checks the erase views by building disks, options and session phases in memory and comparing the
 * resulting structs with the exact wording on screen. Stick and Volume make the disks, and most
 * tests run a table of cases whose first column, what, labels a failing row. Platform texts are
 * passed explicitly wherever the outcome depends on them, so both the Linux and the macOS
 * behaviour are checked on either host. The later tests follow the important-disk sheet from its
 * heading and expected name through refusal to the comparison with typed text.
 */
#include "core/locale_test_support.h"
#include "present/erase_views.h"
#include "present/job_screen.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace platterly::app::present {
namespace {

// Without an argument the volumes are unset, which is a different input from an empty list; some
// tests below pass the empty list on purpose. The id matters too, because "sdb" is the name shown
// when the model leaves nothing readable.
Disk Stick(std::optional<std::vector<Disk::Volume>> volumes = std::nullopt) {
  Disk d;
  d.id = QStringLiteral("sdb");
  d.model = QStringLiteral("Example SSD");
  d.sizeBytes = 64'000'000'000;
  d.kind = Disk::Kind::ssd;
  d.volumes = std::move(volumes);
  return d;
}

// Unset bytes stand for a volume of unknown size, which is listed by name without parentheses. The
// two flags are written only when true, so otherwise the fields keep the defaults of Disk::Volume.
// No id is set; a test that needs one adds it.
Disk::Volume Volume(const char* name, std::optional<std::int64_t> bytes, bool system = false,
                    bool backup = false) {
  Disk::Volume v;
  v.name = QString::fromUtf8(name);
  v.bytes = bytes;
  if (system) v.system = true;
  if (backup) v.backup = true;
  return v;
}

// The expected texts contain sizes such as "500.1 GB" with a decimal point, so the tests depend on
// US English number formatting.
class EraseViewsTest : public testing_locale::EnglishUSTest {};

// Covers the note under the form in both its roles, as an explanation for a valid name and as the
// validation message for a refused one. The length rows sit on both sides of the limit: 11
// characters pass for exFAT, and 12 fail even when the last is a space.
TEST_F(EraseViewsTest, TheSheetFollowsTheNameAndTheFileSystem) {
  // There is no column for the button: a row with healthBad also expects Erase to be disabled. A
  // new row therefore needs the right colour even if only its note is of interest.
  const struct {
    const char* what;
    FileSystemChoice fs;
    const char* name;
    const char* note;
    ColorRole color;
    const char* scheme;
  } cases[] = {
      {"the opening state", FileSystemChoice::exfat, "Untitled",
       "Linux, Mac and Windows, files of any size – the usual choice for sticks, cards and "
       "external disks.",
       ColorRole::secondary, "Master Boot Record"},
      {"APFS", FileSystemChoice::apfs, "Untitled",
       "Mac only. Best for SSDs and Time Machine on current macOS.", ColorRole::secondary, "GUID"},
      {"Mac OS Extended", FileSystemChoice::hfs, "Untitled",
       "Mac only. For older Macs and hard disks used with them.", ColorRole::secondary, "GUID"},
      {"spaces only", FileSystemChoice::exfat, "   ", "The volume needs a name.",
       ColorRole::healthBad, "Master Boot Record"},
      {"12 characters for FAT32", FileSystemChoice::fat32, "ABCDEFGHIJKL",
       "MS-DOS (FAT32) names have at most 11 characters.", ColorRole::healthBad,
       "Master Boot Record"},
      {"11 characters for exFAT", FileSystemChoice::exfat, "ABCDEFGHIJK",
       "Linux, Mac and Windows, files of any size – the usual choice for sticks, cards and "
       "external disks.",
       ColorRole::secondary, "Master Boot Record"},
      {"12 characters for exFAT, counting a trailing space", FileSystemChoice::exfat,
       "ABCDEFGHIJK ", "exFAT names have at most 11 characters.", ColorRole::healthBad,
       "Master Boot Record"},
      {"a leading dash", FileSystemChoice::exfat, "-x",
       "The name contains a character that is not allowed.", ColorRole::healthBad,
       "Master Boot Record"},
      // A bidirectional control is refused as other control characters are:
      // "ab" U+202E "dc" would end the last question as exFAT “ab.”dc.
      {"a right-to-left override", FileSystemChoice::exfat, "ab\u202Edc",
       "The name contains a character that is not allowed.", ColorRole::healthBad,
       "Master Boot Record"},
      {"an isolate", FileSystemChoice::exfat, "\u2067x\u2069",
       "The name contains a character that is not allowed.", ColorRole::healthBad,
       "Master Boot Record"},
      {"a right-to-left mark", FileSystemChoice::exfat, "a\u200Fb",
       "The name contains a character that is not allowed.", ColorRole::healthBad,
       "Master Boot Record"},
      {"the Arabic letter mark", FileSystemChoice::exfat, "a\u061Cb",
       "The name contains a character that is not allowed.", ColorRole::healthBad,
       "Master Boot Record"},
      {"Hebrew letters", FileSystemChoice::exfat, "\u05D3\u05D9\u05E1\u05E7 2",
       "Linux, Mac and Windows, files of any size – the usual choice for sticks, cards and "
       "external disks.",
       ColorRole::secondary, "Master Boot Record"},
      {"a plus sign for FAT32", FileSystemChoice::fat32, "A+B",
       "MS-DOS (FAT32) names may only use letters, digits, spaces and a few symbols.",
       ColorRole::healthBad, "Master Boot Record"},
  };
  for (const auto& c : cases) {
    // The APFS and Mac OS Extended rows run with the Linux texts as well, although the Linux
    // picker does not offer them, because the explanation does not depend on what is offered.
    const EraseSheet look =
        EraseSheetFor(Stick(), FormatOptions{c.fs, QString::fromUtf8(c.name)}, LinuxPlatformTexts);
    EXPECT_EQ(look.note, QString::fromUtf8(c.note)) << c.what;
    EXPECT_EQ(look.noteColor, c.color) << c.what;
    EXPECT_EQ(look.eraseEnabled, c.color != ColorRole::healthBad) << c.what;
    // The scheme is compared for refused names too, since it follows from the file system and not
    // from the name.
    EXPECT_EQ(look.scheme, QString::fromUtf8(c.scheme)) << c.what;
  }
  // The same options with the macOS texts give another exFAT explanation, one that leaves Linux
  // out.
  const EraseSheet mac = EraseSheetFor(Stick(), {FileSystemChoice::exfat, "Untitled"}, MacOSPlatformTexts);
  EXPECT_EQ(mac.note,
            u"Mac and Windows, files of any size – the usual choice for sticks, cards and external disks.");
  EXPECT_EQ(OfferedFileSystems(MacOSPlatformTexts).size(), 4u);
  EXPECT_EQ(OfferedFileSystems(LinuxPlatformTexts),
            (std::vector<FileSystemChoice>{FileSystemChoice::exfat, FileSystemChoice::fat32}))
      << "the engine cannot make the Mac file systems on Linux";
}

TEST_F(EraseViewsTest, TheSheetNamesTheDiskAndWhatIsOnIt) {
  // The host's platform texts are used here, which is harmless because the title, the icon and the
  // list of volumes do not depend on them.
  const EraseSheet bare = EraseSheetFor(Stick(), {FileSystemChoice::exfat, "Untitled"});
  EXPECT_EQ(bare.title, u"Erase Example SSD?");
  EXPECT_EQ(bare.diskIcon, Icon::externalDrive);
  EXPECT_FALSE(bare.onItNow);
  // Sizes count in powers of ten: 500'100'000'000 bytes read as 500.1 GB. EFI has no size and
  // stands alone after the comma.
  const EraseSheet full = EraseSheetFor(Stick({{Volume("DATA", 500'100'000'000), Volume("EFI", std::nullopt)}}),
                                        {FileSystemChoice::exfat, "Untitled"});
  EXPECT_EQ(full.onItNow, u"On it now: DATA (500.1 GB), EFI");
  Disk hdd = Stick();
  hdd.kind = Disk::Kind::hdd;
  // Default options are enough here, since the icon follows from the disk's kind alone.
  EXPECT_EQ(EraseSheetFor(hdd, {}).diskIcon, Icon::internalDrive);
  hdd.kind = Disk::Kind::unknown;
  EXPECT_EQ(EraseSheetFor(hdd, {}).diskIcon, Icon::unknownDrive);

  // The spaces around CAM have to survive into the question, so that the user sees the name the
  // volume will really be asked to have.
  const EraseConfirmation confirm =
      EraseConfirmationFor(Stick(), {FileSystemChoice::fat32, QStringLiteral(" CAM ")});
  EXPECT_EQ(confirm.title, u"Erase Example SSD now?");
  EXPECT_EQ(confirm.message,
            u"All data on Example SSD (64 GB) is deleted. It becomes MS-DOS (FAT32) “ CAM ”.");
}

TEST_F(EraseViewsTest, TheFormatViewFollowsTheSession) {
  // FormatViewFor is not given the chosen options, so "APFS" and "Backup" in the finished sentence
  // can come from this result alone.
  FormatResult result;
  result.label = QStringLiteral("APFS");
  result.name = QStringLiteral("Backup");
  // The working rows differ in the step: without one the text falls back to the disk's name. In
  // the failed row the escape character goes but the printable rest of its sequence, "[1m", stays,
  // and so does the line break.
  const struct {
    const char* what;
    SessionPhase phase;
    std::optional<QString> step;
    std::optional<FormatResult> result;
    FormatView::Kind kind;
    const char* headline;
    const char* text;
  } cases[] = {
      {"before the first step", SessionPhase::running(), std::nullopt, std::nullopt,
       FormatView::Kind::working, "", "Erasing Example SSD …"},
      {"a step", SessionPhase::running(), QStringLiteral("Writing the partition table …"),
       std::nullopt, FormatView::Kind::working, "", "Writing the partition table …"},
      {"finished: the engine's file system and name", SessionPhase::finished(), std::nullopt,
       result, FormatView::Kind::finished, "Erased",
       "Example SSD is now APFS “Backup” and ready to use."},
      {"finished without a result", SessionPhase::finished(), std::nullopt, std::nullopt,
       FormatView::Kind::finished, "Erased", ""},
      {"failed over two lines", SessionPhase::failed(QStringLiteral("mkfs.exfat failed\n\x1b[1mdisk busy")),
       std::nullopt, std::nullopt, FormatView::Kind::failed, "", "mkfs.exfat failed\n[1mdisk busy"},
  };
  for (const auto& c : cases) {
    const FormatView look = FormatViewFor(Stick(), c.phase, c.step, c.result);
    EXPECT_EQ(look.kind, c.kind) << c.what;
    EXPECT_EQ(look.headline, QString::fromUtf8(c.headline)) << c.what;
    EXPECT_EQ(look.text, QString::fromUtf8(c.text)) << c.what;
  }
  // Icons and colours are the same for each finished or failed session, so one check of each
  // outside the table is enough.
  EXPECT_EQ(FormatViewFor(Stick(), SessionPhase::finished(), {}, {}).icon, Icon::checkCircle);
  EXPECT_EQ(FormatViewFor(Stick(), SessionPhase::failed("x"), {}, {}).iconColor, ColorRole::healthCaution);
}

// Up to 8 KB of the engine's error output come as a format's failure: the
// screen shows its beginning, ended with " …", and keeps the whole for its
// disclosure, as the other disk jobs' screens do; a short one is shown whole.
TEST_F(EraseViewsTest, ALongFormatFailureShowsItsBeginning) {
  // This text has no line feed, so the limit on lines cannot be what shortens it; the cut has to
  // come from the limit on characters.
  QString wide = QStringLiteral("format sdb: sfdisk: ");
  while (wide.size() < 3000) wide += QStringLiteral("Checking that no-one is using this disk right now … FAILED, ");
  QString tall = QStringLiteral("format sdb: mkfs.exfat failed:");
  for (int i = 1; i <= 40; ++i) tall += QStringLiteral("\nline %1").arg(i);
  const struct {
    const char* what;
    QString message;
    const char* shown;  // null: the beginning of the message and " …"
    bool cut;
  } cases[] = {
      {"short: whole", QStringLiteral("mkfs.exfat failed\ndisk busy"), "mkfs.exfat failed\ndisk busy", false},
      {"3 KB on one line: cut at a space", wide, nullptr, true},
      {"many short lines: the first four", tall, "format sdb: mkfs.exfat failed:\nline 1\nline 2\nline 3 …", true},
      {"four lines and a last line break: whole", QStringLiteral("a\nb\nc\nd\n"), "a\nb\nc\nd\n", false},
  };
  for (const auto& c : cases) {
    const FormatView look = FormatViewFor(Stick(), SessionPhase::failed(c.message), {}, {});
    EXPECT_EQ(look.kind, FormatView::Kind::failed) << c.what;
    if (c.shown) {
      EXPECT_EQ(look.text, QString::fromUtf8(c.shown)) << c.what;
    } else {
      // The 2 allows for the space and the ellipsis, each one UTF-16 unit, that mark a cut. The
      // same two units are chopped off below, and what remains has to be an unchanged beginning of
      // the message.
      EXPECT_LE(look.text.size(), kFailureSummaryChars + 2) << c.what;
      EXPECT_TRUE(look.text.endsWith(u" …")) << c.what;
      EXPECT_TRUE(c.message.startsWith(look.text.chopped(2))) << c.what;
    }
    // The whole message can be compared with the input as it is, because these messages hold no
    // control characters other than line feeds. When nothing was cut, whole has to be unset, or
    // the screen would offer a disclosure with nothing more to show.
    EXPECT_EQ(look.whole, c.cut ? std::optional(c.message) : std::nullopt) << c.what;
  }
}

TEST_F(EraseViewsTest, TheImportantSheetAsksForTheVolumesName) {
  // The system volume comes second, the backup first: the heading names the
  // system volume, the name to type is the backup's.
  const Disk mixed = Stick({{Volume("Backups", 1'000'000'000, false, true),
                             Volume("Macintosh HD", 494'380'000'000, true)}});
  // The macOS texts matter here: with the Linux ones this disk would be refused for its system
  // volume, and the message below would be replaced.
  const ImportantDiskSheet sheet = ImportantDiskSheetFor(Operation::wipe(mixed, false), MacOSPlatformTexts);
  EXPECT_EQ(sheet.heading, u"Example SSD starts a Mac (macOS on “Macintosh HD”)");
  EXPECT_EQ(sheet.expectedName, u"Backups");
  EXPECT_EQ(sheet.placeholder, u"Type “Backups”");
  EXPECT_EQ(sheet.confirm, u"Erase securely Anyway");
  // The message lists both volumes in the disk's order, although only the backup's name has to be
  // typed.
  EXPECT_EQ(sheet.message,
            u"Erase securely destroys everything on it: Backups (1 GB), Macintosh HD (494.38 GB). "
            u"Type the volume's name to go on – this cannot be undone.");

  EXPECT_FALSE(sheet.refused) << "macOS erases a disk that starts a Mac once it is confirmed";

  // The disk is important through its own flag while its list of volumes is empty. With no volume
  // to name, the disk's name is asked for and the message goes straight from "everything on it" to
  // the full stop.
  Disk flagged = Stick(std::vector<Disk::Volume>{});
  flagged.timeMachine = true;
  const ImportantDiskSheet bare = ImportantDiskSheetFor(Operation::capacity(flagged), LinuxPlatformTexts);
  EXPECT_EQ(bare.heading, u"Example SSD holds backups");
  EXPECT_EQ(bare.expectedName, u"Example SSD");
  EXPECT_EQ(bare.message,
            u"Capacity test destroys everything on it. Type the volume's name to go on – this "
            u"cannot be undone.");
  EXPECT_FALSE(bare.refused);
  // Nothing marks this disk as important, so the heading takes its fallback wording.
  EXPECT_EQ(ImportantDiskSheetFor(Operation::format(Stick(), {}), LinuxPlatformTexts).heading,
            u"Example SSD is important");
}

// A volume label is shown and asked for without its control characters
// and the spaces at its ends; one that leaves nothing goes unnamed: the
// heading says why the disk matters without empty quotes, the message names
// the volume by its identifier, and the name to type is the disk's, as for
// a disk without such a volume, or its identifier when its name is nothing
// but controls too. Whatever is asked for can be typed.
TEST_F(EraseViewsTest, TheImportantSheetAsksForWhatCanBeTyped) {
  // Here label is the volume's raw name and model the disk's; the last three columns are what the
  // sheet makes of them. The summary column is the part of the message that names the volume, by
  // its identifier "sdb1" when the label leaves nothing.
  const struct {
    const char* what;
    const char* model;
    const char* label;
    const char* heading;
    const char* expected;
    const char* summary;
  } cases[] = {
      {"a label of bidirectional controls only", "Example SSD", "\u202E\u2066\u200F",
       "Example SSD holds backups", "Example SSD", "sdb1 (1 GB)"},
      {"controls and spaces", "Example SSD", " \u202B \t", "Example SSD holds backups",
       "Example SSD", "sdb1 (1 GB)"},
      {"a model of controls too", "\u202E\u200F", "\u2067", "sdb holds backups", "sdb",
       "sdb1 (1 GB)"},
      // An isolate opened and closed survives as device text; without its
      // marks only a space is left, which no one could type either.
      {"a model of an isolate around a space", "\u2066 \u2069", "\u2067", "sdb holds backups", "sdb",
       "sdb1 (1 GB)"},
      {"a label partly of controls", "Example SSD", "Back\u202Eups",
       "Example SSD holds backups (“Backups”)", "Backups", "Backups (1 GB)"},
      {"spaces at the label's ends", "Example SSD", "  TM ", "Example SSD holds backups (“TM”)",
       "TM", "TM (1 GB)"},
  };
  for (const auto& c : cases) {
    Disk::Volume backup = Volume(c.label, 1'000'000'000, false, true);
    // The identifier has to be set by hand, because the message falls back to it for the rows
    // whose label vanishes.
    backup.id = QStringLiteral("sdb1");
    Disk disk = Stick({{backup}});
    disk.model = QString::fromUtf8(c.model);
    const ImportantDiskSheet sheet = ImportantDiskSheetFor(Operation::format(disk, {}), LinuxPlatformTexts);
    EXPECT_EQ(sheet.heading, QString::fromUtf8(c.heading)) << c.what;
    EXPECT_EQ(sheet.expectedName, QString::fromUtf8(c.expected)) << c.what;
    EXPECT_EQ(sheet.placeholder, QStringLiteral("Type “") + QString::fromUtf8(c.expected) + QStringLiteral("”")) << c.what;
    EXPECT_EQ(sheet.message, QStringLiteral("Erase destroys everything on it: ") + QString::fromUtf8(c.summary) +
                                 QStringLiteral(". Type the volume's name to go on – this cannot be undone."))
        << c.what;
    // Typing the name as the table spells it has to satisfy the comparison, which ties the sheet
    // to the rule for its button.
    EXPECT_TRUE(ImportantNameMatches(QString::fromUtf8(c.expected), sheet.expectedName)) << c.what;
  }
  // The same on macOS, for a system volume.
  Disk::Volume system = Volume("\u202E", 494'380'000'000, true);
  system.id = QStringLiteral("disk4s1");
  // Just the heading and the expected name are compared: the quoted volume name drops out of the
  // heading, and the disk's name is asked for.
  const ImportantDiskSheet mac = ImportantDiskSheetFor(Operation::wipe(Stick({{system}}), false), MacOSPlatformTexts);
  EXPECT_EQ(mac.heading, u"Example SSD starts a Mac");
  EXPECT_EQ(mac.expectedName, u"Example SSD");
}

// The Linux engine refuses to erase the disk of the running system even
// when told it is important: the sheet says so instead of asking for a name
// that would lead nowhere.
TEST_F(EraseViewsTest, OnLinuxTheRunningSystemsDiskIsRefusedNotConfirmed) {
  // The two disks hold the running system in different ways: this one by its own bootable flag
  // with no volumes listed, the next by a system volume that comes after a backup. Both have to be
  // refused.
  Disk flagged = Stick(std::vector<Disk::Volume>{});
  flagged.bootable = true;
  const Disk withVolumes = Stick({{Volume("Backups", 1'000'000'000, false, true),
                                   Volume("root", 494'380'000'000, true)}});
  // Three kinds of operation give the same refusal, as it depends on the disk and the platform.
  // Comparing the full message also proves that neither the list of volumes nor the request to
  // type a name is left in it.
  for (const Operation& op : {Operation::capacity(flagged), Operation::format(withVolumes, {}),
                              Operation::wipe(withVolumes, true)}) {
    const ImportantDiskSheet sheet = ImportantDiskSheetFor(op, LinuxPlatformTexts);
    EXPECT_TRUE(sheet.refused) << op.title().toStdString();
    EXPECT_EQ(sheet.message,
              u"It cannot be erased while it holds the running system. To erase it, start the "
              u"computer from another disk.")
        << op.title().toStdString();
  }
  // A refused sheet still explains in its heading why the disk matters, naming the system volume
  // and not the backup listed before it.
  EXPECT_EQ(ImportantDiskSheetFor(Operation::wipe(withVolumes, true), LinuxPlatformTexts).heading,
            u"Example SSD holds the running system (Linux on “root”)");
  // The same flagged disk can be confirmed with the macOS texts, so the flag by itself does not
  // refuse.
  EXPECT_FALSE(ImportantDiskSheetFor(Operation::capacity(flagged), MacOSPlatformTexts).refused);
}

// Spaces and tabs are forgiven at the ends and nowhere else. A doubled space inside the name
// fails, and so does a no-break space there, because canonical normalization does not turn it into
// a plain one. A line feed at the end is not trimmed and fails too.
TEST_F(EraseViewsTest, TheNameMustMatchExactlyBarSpacesAtItsEnds) {
  const QString expected = QStringLiteral("Macintosh HD");
  const struct {
    const char* typed;
    bool matches;
  } cases[] = {
      {"Macintosh HD", true},      {"  Macintosh HD\t", true},  {"macintosh hd", false},
      {"Macintosh HD\n", false},   {"", false},                 {"Macintosh  HD", false},
      {"Macintosh\u00a0HD", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ImportantNameMatches(QString::fromUtf8(c.typed), expected), c.matches) << c.typed;
  }
  // Canonically equivalent spellings are equal.
  EXPECT_TRUE(ImportantNameMatches(QStringLiteral("Cafe\u0301"), QStringLiteral("Caf\u00e9")));
}

}  // namespace
}  // namespace platterly::app::present
