/*
 * Holds the shared text helpers to literal results and follows one disk name through the screens
 * that print it. Two tables give input and expected output for keepUnitsWithNumbers and
 * windowTitleFor. The name test then builds a Disk for each sample model and compares the tray
 * row, the reading line, the erase sheets, the confirmation and a refusal with one expected form,
 * and the name to be typed with a second. That test runs under a US English fixture, since sizes
 * such as "268.4 MB" are part of its sentences.
 */
#include "present/text.h"

#include <gtest/gtest.h>

#include "core/locale_test_support.h"
#include "present/dialogs.h"
#include "present/erase_views.h"
#include "present/main_window.h"
#include "present/operation_sheet.h"
#include "present/status_menu.h"
#include "present/test_disks.h"

namespace platterly::app::present {
namespace {

// The rows that stay unchanged mark the limits of the rule. A unit counts as a whole word, so "3
// hours" is not "3 h" and "4 MBit" is not "4 MB". The number has to come first, with a space
// already there: "MB 5" and "5MB" are left alone. The number word goes with KB but not with hours,
// and it must be exactly "Zero", so "NonZero KB" and "zero KB" keep their plain space.
TEST(KeepUnitsWithNumbers, OnlyTheSpaceBetweenANumberAndItsUnitHolds) {
  const struct {
    const char* in;
    const char* out;  // "~" stands for the no-break space
  } cases[] = {
      {"needs up to 268.4 MB, but only 20 MB are free", "needs up to 268.4~MB, but only 20~MB are free"},
      {"512 bytes could not be read; 1 byte more", "512~bytes could not be read; 1~byte more"},
      {"about 7 h 24 min, then 2 s", "about 7~h 24~min, then 2~s"},
      {"rated 60 °C at 42 % and 12.3 MB/s", "rated 60~°C at 42~% and 12.3~MB/s"},
      {"1,173 IOPS · avg 0.85 ms", "1,173~IOPS · avg 0.85~ms"},
      {"3 hours, 5 sectors, 2 Hard disks, 4 MBit", "3 hours, 5 sectors, 2 Hard disks, 4 MBit"},
      {"MB 5 and 5MB stay", "MB 5 and 5MB stay"},
      {"Saved before the failure: Zero KB of 268.4 MB", "Saved before the failure: Zero~KB of 268.4~MB"},
      {"Zero hours, NonZero KB, zero KB", "Zero hours, NonZero KB, zero KB"},
  };
  for (const auto& c : cases) {
    // Swapping the tilde here keeps the invisible character readable in the table. It also means
    // that no expected text can contain a real tilde, as that would turn into U+00A0 too.
    EXPECT_EQ(keepUnitsWithNumbers(QString::fromUtf8(c.in)), QString::fromUtf8(c.out).replace(u'~', QChar(0xa0)))
        << c.in;
  }
}

// A box or a sheet goes by its heading on one line: the title bar and the
// list of windows show one line, and a screen reader names the window by it.
TEST(WindowTitleFor, TheHeadingOnOneLineOrTheAppsName) {
  const struct {
    const char* what;
    QString heading;
    const char* title;
  } cases[] = {
      {"the drive check", QStringLiteral("Checking sdb …"), "Checking sdb …"},
      {"a refusal", QStringLiteral("Erase securely not started"), "Erase securely not started"},
      {"a heading with a number and its unit held together", QStringLiteral("Erase 16.01\u00a0GB?"),
       "Erase 16.01 GB?"},
      {"lines of a heading", QStringLiteral("Upload failed\nThe server said:\r\n  busy"),
       "Upload failed The server said: busy"},
      {"control characters and separators", QStringLiteral("Erase PLTR\x1b[31m\u2028TEST\u0085?"),
       "Erase PLTR [31m TEST ?"},
      {"white space at either end", QStringLiteral(" \tRescue copy \n"), "Rescue copy"},
      {"no heading", QString(), "Platterly"},
      {"a heading of white space and control characters only", QStringLiteral(" \n\x07\t"), "Platterly"},
      {"bidirectional controls but a closed isolate",
       QStringLiteral("Erase abc\u202Edcba \u2068\u05D3\u2069\u2067 now?"),
       "Erase abcdcba \u2068\u05D3\u2069 now?"},
      {"a Hebrew name set apart first: the line begins left to right",
       QStringLiteral("\u2068\u05D3\u05D9\u05E1\u05E7 2\u2069 — Platterly"),
       "\u200E\u2068\u05D3\u05D9\u05E1\u05E7 2\u2069 — Platterly"},
      {"a name set apart after a word", QStringLiteral("Erase \u2068\u05D3\u2069?"), "Erase \u2068\u05D3\u2069?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowTitleFor(c.heading), QString::fromUtf8(c.title)) << c.what;
  }
}

class DeviceNameInSentences : public testing_locale::EnglishUSTest {};

// A stick's name as its firmware reports it, put into the app's titles,
// confirmations and refusals: each bidirectional control is gone from what
// a person reads, a hostile name reads as its letters, and a name in Hebrew
// or Arabic letters keeps its own order, set apart from the sentence
// (U+2068 … U+2069) — but never in what a person types to confirm.
TEST_F(DeviceNameInSentences, ReadAsWrittenAndCannotReorderTheSentence) {
  // U+2068 opens an isolate whose direction follows the first strong letter inside it, and U+2069
  // closes it. Expected texts must hold both, or the rest of the sentence would be isolated too.
  const QString fsi(QChar(0x2068));
  const QString pdi(QChar(0x2069));
  // Two expected forms are needed because they differ for a right-to-left name: shown carries the
  // isolate, typed does not. For Latin letters they are equal.
  struct Case {
    std::string what;
    QString name;   // the model the engine lists
    QString shown;  // what a sentence puts in
    QString typed;  // what a person types to confirm
  };
  std::vector<Case> cases;
  // These are Unicode's twelve bidirectional controls, each put alone into a Latin name, so an
  // opening isolate here is never closed and a closing one has no partner. The label is not
  // padded: 0x061C is reported as "U+61C".
  for (char16_t c : {0x061C, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067,
                     0x2068, 0x2069}) {
    cases.push_back({"U+" + QString::number(c, 16).toUpper().toStdString(),
                     QStringLiteral("Flash") + QChar(c) + QStringLiteral(" Disk"), QStringLiteral("Flash Disk"),
                     QStringLiteral("Flash Disk")});
  }
  const QString hebrew = QStringLiteral("\u05D3\u05D9\u05E1\u05E7 2");
  const QString arabic = QStringLiteral("\u0642\u0631\u0635 (1)");
  cases.push_back({"a hostile name", QStringLiteral("abc\u202Edcba xyz\u200F\u202B evil"),
                   QStringLiteral("abcdcba xyz evil"), QStringLiteral("abcdcba xyz evil")});
  cases.push_back({"Hebrew with a number", hebrew, fsi + hebrew + pdi, hebrew});
  cases.push_back({"Arabic with brackets", arabic, fsi + arabic + pdi, arabic});
  // The name arrives with an isolate of its own, opened by U+2067. The result must equal that of
  // the bare name: the device's marks are replaced, not nested inside the app's.
  cases.push_back({"Hebrew in its own isolate", QStringLiteral("\u2067") + hebrew + QStringLiteral("\u2069"),
                   fsi + hebrew + pdi, hebrew});

  const Disk chosen = testing_disks::sata();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from the sample disk keeps its size, which is where the 268.4 MB in the messages
    // below comes from; just the identifier and the model change.
    Disk stick = testing_disks::sata();
    stick.id = QStringLiteral("sdb");
    stick.model = c.name;
    EXPECT_EQ(diskName(stick), c.shown);
    EXPECT_EQ(statusRow(stick, nullptr).name, c.shown) << "the tray's row";
    EXPECT_EQ(readingText(stick, {}, true), QStringLiteral("Reading ") + c.shown + QStringLiteral(" …"));
    EXPECT_EQ(EraseSheetFor(stick, {}, hostPlatformTexts()).title, QStringLiteral("Erase ") + c.shown + u'?');
    const EraseConfirmation confirmation =
        EraseConfirmationFor(stick, FormatOptions{FileSystemChoice::exfat, QStringLiteral("Untitled")});
    EXPECT_EQ(confirmation.title, QStringLiteral("Erase ") + c.shown + QStringLiteral(" now?"));
    EXPECT_EQ(confirmation.message, QStringLiteral("All data on ") + c.shown +
                                        QStringLiteral(" (268.4 MB) is deleted. It becomes exFAT “Untitled”."));
    EXPECT_EQ(wipeTitle(stick), QStringLiteral("Erase ") + c.shown + QStringLiteral(" securely?"));
    // The heading starts with a Latin word, so no U+200E is expected in front, unlike the table
    // row above where the isolated name comes first.
    EXPECT_EQ(windowTitleFor(QStringLiteral("Erase ") + c.shown + u'?'), QStringLiteral("Erase ") + c.shown + u'?')
        << "a title keeps the name set apart";
    EXPECT_EQ(SheetHeader(Operation::readTest(stick), {}, hostPlatformTexts()).subtitle,
              c.shown + QStringLiteral(" · sdb"));

    // The sheet uses both forms at once. For the Hebrew sample the placeholder shows the name
    // inside its isolate, while expectedName is the bare name, since a person could hardly type
    // the invisible marks.
    Disk important = stick;
    important.bootable = true;
    const ImportantDiskSheet sheet = ImportantDiskSheetFor(Operation::capacity(important));
    EXPECT_EQ(sheet.expectedName, c.typed) << "what a person types holds no marks";
    EXPECT_EQ(sheet.placeholder, QStringLiteral("Type “") + c.shown + QStringLiteral("”"));

    // Another stick under the name the person chose.
    Disk was = chosen;
    // Both disks now share the identifier "sdb" and differ in model, so the refusal has to rest on
    // more than the identifier. The message names the disk found there first and the one chosen
    // second.
    was.id = QStringLiteral("sdb");
    const auto refused = DriveUnderName(DriveCheckpoint::confirmation, Operation::wipe(was, false), std::nullopt,
                                        false, {stick}, {}, std::nullopt);
    // This has to stop the test on failure, because the next lines read error(), which is there
    // just when no value is.
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message.startsWith(QStringLiteral("sdb is now another disk: ") + c.shown +
                                                QStringLiteral(", 268.4 MB (you chose PLTR TEST SATA")))
        << refused.error().message.toStdString();
  }
}

}  // namespace
}  // namespace platterly::app::present
