/*
 * Pins the exact wording of the display texts and the exact characters that the text filters keep.
 * Most checks are tables of input and expected output run through one loop, with the input or a
 * row title printed on failure. The number and record tests share a locale fixture, because
 * separators and digit grouping come from the default QLocale; two of them switch that default to
 * German as their last step. The filter tests need no locale and compare strings that contain
 * invisible controls, written as escapes or QChar values.
 */
#include "core/formatters.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/locale_test_support.h"
#include "core/records.h"

namespace platterly::app {
namespace {

class Formatters : public testing_locale::EnglishUSTest {};

TEST_F(Formatters, ByteCountsInDecimalUnits) {
  // The rows sit around the points where the text changes form. 1499 is 1.499 KB and, with no
  // fraction digits, reads "1 KB"; 999'499 is 999.499 and stays below the step that 999'999 takes.
  // 16 GB and 2 TB show zeros being dropped, and 1.5 GB shows a fraction losing just its last one.
  // The 64-bit maximum reaches the last unit in the table, and the negative row shows that the
  // sign is put in front of the same text.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "Zero KB"},
      {1, "1 byte"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {1499, "1 KB"},
      {999'499, "999 KB"},
      {999'999, "1 MB"},  // rounds up into the next unit, never "1,000 KB"
      {268'435'456, "268.4 MB"},
      {16'000'000'000, "16 GB"},
      {1'234'567'890, "1.23 GB"},
      {1'500'000'000, "1.5 GB"},
      {2'000'000'000'000, "2 TB"},
      {500'107'862'016, "500.11 GB"},
      {std::numeric_limits<std::int64_t>::max(), "9.22 EB"},
      {-1'500'000'000, "-1.5 GB"},
  };
  for (auto [bytes, want] : cases) EXPECT_EQ(FormatByteCount(bytes), QString::fromUtf8(want)) << bytes;

  // Stays behind the table: the default locale is shared by the whole process, and the rows above
  // expect a point as the decimal separator.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(FormatByteCount(268'435'456), u"268,4 MB") << "the locale's decimal separator";
}

TEST_F(Formatters, CountsSpeedsAndAges) {
  EXPECT_EQ(formatCount(1234567), u"1,234,567");
  EXPECT_EQ(formatCount(-42), u"-42");
  EXPECT_EQ(formatSpeed(12'345'678), u"12.3 MB/s");
  // 99.94 is below 100 and so keeps one digit, which rounds down to 99.9.
  EXPECT_EQ(formatSpeed(99'940'000), u"99.9 MB/s");
  EXPECT_EQ(formatSpeed(150'400'000), u"150 MB/s") << "no fraction from 100 MB/s on";
  EXPECT_EQ(formatSpeed(2'500'000'000), u"2,500 MB/s");
  // Speeds keep a zero fraction, unlike byte counts, which drop it.
  EXPECT_EQ(formatSpeed(0), u"0.0 MB/s");

  const QLocale en(QLocale::English, QLocale::UnitedStates);
  EXPECT_EQ(formatAge(0, en), u"≈ 0 days");
  EXPECT_EQ(formatAge(36, en), u"≈ 2 days") << "1.5 days rounds half away from zero";
  // 364 days is the last whole day count written in days. One day more gives exactly 365 / 365,
  // and years always carry a fraction digit, hence "1.0".
  EXPECT_EQ(formatAge(364 * 24, en), u"≈ 364 days");
  EXPECT_EQ(formatAge(365 * 24, en), u"≈ 1.0 years");
  // 21900 hours are 912.5 days, and 912.5 / 365 is 2.5.
  EXPECT_EQ(formatAge(21900, en), u"≈ 2.5 years");
  // The default locale is still English here, so the comma can come only from the locale passed
  // in.
  EXPECT_EQ(formatAge(21900, QLocale(QLocale::German, QLocale::Germany)), u"≈ 2,5 years");

  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(formatCount(1234567), u"1.234.567") << "the grouping of the current locale";
  EXPECT_EQ(formatSpeed(12'345'678), u"12,3 MB/s");
}

TEST_F(Formatters, Durations) {
  // Seconds are rounded before the unit is chosen, so 59.5 becomes 60 and reads "1 min". Minutes
  // are cut, not rounded: 3599 s are 59 whole minutes. 66'666.7 becomes 66'667, where 18 hours
  // leave 1867 s, or 31 whole minutes.
  const std::pair<double, const char*> cases[] = {
      {-5, "0 s"},
      {-0.4, "0 s"},
      {0, "0 s"},
      {0.5, "1 s"},  // halves away from zero
      {59.4, "59 s"},
      {59.5, "1 min"},
      {3599, "59 min"},
      {3600, "1 h 00 min"},
      {13'333.3, "3 h 42 min"},
      {66'666.7, "18 h 31 min"},
      {std::numeric_limits<double>::quiet_NaN(), "0 s"},
  };
  for (auto [seconds, want] : cases) EXPECT_EQ(formatDuration(seconds), QString::fromUtf8(want)) << seconds;
  // Checks just the ending, since the hour count of a saturated value is a huge number with no
  // meaning of its own.
  EXPECT_TRUE(formatDuration(1e300).endsWith(u" min")) << "saturates instead of overflowing";
}

// The common starting point of the disk tests. It leaves internal, usb and kind at the defaults of
// Disk, so a test that depends on one of them sets it itself.
Disk MakeDisk() {
  Disk d;
  d.id = QStringLiteral("sdb");
  d.model = QStringLiteral("Generic Flash Disk");
  d.protocol = QStringLiteral("SATA");
  d.sizeBytes = 500'107'862'016;
  return d;
}

TEST_F(Formatters, DiskNamesAndSubtitles) {
  Disk plain = MakeDisk();
  EXPECT_EQ(plain.displayName(), u"Generic Flash Disk");

  Disk usb = MakeDisk();
  // The optional needs a value before its fields can be assigned through the arrow below.
  usb.usb = Disk::USB{};
  usb.usb->vendor = QStringLiteral("SanDisk");
  usb.usb->product = QStringLiteral("Extreme");
  EXPECT_EQ(usb.displayName(), u"SanDisk Extreme");
  // A present but empty string, unlike the reset of the product further down, which leaves no
  // value at all. Each takes a different condition of displayName to the fallback.
  usb.usb->vendor = QString();
  EXPECT_EQ(usb.displayName(), u"Generic Flash Disk") << "an empty vendor";
  // Puts the vendor back, so that the missing product alone explains the next result.
  usb.usb->vendor = QStringLiteral("SanDisk");
  usb.usb->product.reset();
  EXPECT_EQ(usb.displayName(), u"Generic Flash Disk") << "no product";
  Disk unnamed = MakeDisk();
  unnamed.model.clear();
  EXPECT_EQ(unnamed.displayName(), unnamed.id) << "a disk without a model goes by its identifier";

  struct Case {
    const char* what;
    bool internal;
    bool has_usb;
    Disk::Kind kind;
    const char* want;
  };
  const Case cases[] = {
      {"internal SSD", true, false, Disk::Kind::ssd, "Internal · 500.11 GB · SSD"},
      {"USB hard disk", false, true, Disk::Kind::hdd, "USB · 500.11 GB · Hard disk"},
      {"external, unknown kind: the protocol first and last", false, false, Disk::Kind::unknown,
       "SATA · 500.11 GB · SATA"},
  };
  for (const Case& c : cases) {
    Disk d = MakeDisk();
    d.internal = c.internal;
    // A USB value without vendor or product is enough: subtitle asks only whether one is present.
    if (c.has_usb) d.usb = Disk::USB{};
    d.kind = c.kind;
    EXPECT_EQ(d.subtitle(), QString::fromUtf8(c.want)) << c.what;
  }
}

TEST_F(Formatters, DriveSummaries) {
  using Drive = Report::Drive;
  // Sets just the two fields that summary reads. Passing std::nullopt means the drive reports
  // nothing, while 0 rpm is a value and means a solid-state drive.
  auto drive = [](std::optional<std::int64_t> rpm, std::optional<QString> form) {
    Drive d;
    d.rotationRpm = rpm;
    d.formFactor = std::move(form);
    return d;
  };
  EXPECT_EQ(drive(0, QStringLiteral("M.2")).summary(), u"SSD · M.2");
  EXPECT_EQ(drive(7200, QStringLiteral("3.5 inches")).summary(), u"HDD · 7,200 rpm · 3.5 inches");
  EXPECT_EQ(drive(5400, std::nullopt).summary(), u"HDD · 5,400 rpm");
  EXPECT_EQ(drive(std::nullopt, QStringLiteral("2.5 inches")).summary(), u"2.5 inches");
  EXPECT_FALSE(drive(std::nullopt, std::nullopt).summary().has_value());
  // QString() fills the optional with an empty text, so this reaches the isEmpty test rather than
  // the test for presence.
  EXPECT_FALSE(drive(std::nullopt, QString()).summary().has_value()) << "an empty form factor";

  struct Case {
    const char* what;
    std::optional<QString> interface, current, max;
    std::optional<QString> want;
  };
  const QString sata = QStringLiteral("SATA 3.3");
  const QString g6 = QStringLiteral("6.0 Gb/s");
  const QString g3 = QStringLiteral("3.0 Gb/s");
  // Rows differ in one field where possible, so a failure points at one branch of linkSummary. The
  // empty current link is the subtle one: it hides the maximum too, although an absent current
  // link lets the maximum take its place.
  const Case cases[] = {
      {"no interface", std::nullopt, g6, g6, std::nullopt},
      {"empty interface", QString(), g6, g6, std::nullopt},
      {"no link speeds", sata, std::nullopt, std::nullopt, sata},
      {"empty current link", sata, QString(), g6, sata},
      {"current equals max", sata, g6, g6, QStringLiteral("SATA 3.3 · 6.0 Gb/s")},
      {"slower than max", sata, g3, g6, QStringLiteral("SATA 3.3 · 3.0 Gb/s (max 6.0 Gb/s)")},
      {"only max: shown as the current link", sata, std::nullopt, g6,
       QStringLiteral("SATA 3.3 · 6.0 Gb/s")},
      {"only current", sata, g3, std::nullopt, QStringLiteral("SATA 3.3 · 3.0 Gb/s")},
  };
  for (const Case& c : cases) {
    Drive d;
    d.interface = c.interface;
    d.linkCurrent = c.current;
    d.linkMax = c.max;
    // Both sides are optionals, so a missing text and an empty one would not compare equal.
    EXPECT_EQ(d.linkSummary(), c.want) << c.what;
  }
}

// The one filter of device text wherever the app shows it: a model name
// cannot break a line, carry a terminal sequence or reorder the words
// around it, and everything else stays as written.
TEST(DeviceText, ControlsAndLineBreaksAreRemovedAndEverythingElseKept) {
  // Removed characters leave no space behind, so "two\nlines" becomes "twolines". Of an escape
  // sequence just the escape character goes; the printable rest, such as "[31m", stays as ordinary
  // text.
  const struct {
    const char* what;
    QString in;
    QString out;
  } cases[] = {
      {"a plain name", QStringLiteral("WDC WD40EFRX"), QStringLiteral("WDC WD40EFRX")},
      {"an escape sequence", QStringLiteral("\x1b[31mEvil\x1b[0m"), QStringLiteral("[31mEvil[0m")},
      {"line breaks and tabs", QStringLiteral("two\nlines\ttab\r"), QStringLiteral("twolinestab")},
      {"DEL and a C1 control", QStringLiteral("del\x7f") + QChar(0x85) + QStringLiteral("x"), QStringLiteral("delx")},
      {"the line and paragraph separators", QStringLiteral("PLTR\u2028TEST\u2029 SATA"),
       QStringLiteral("PLTRTEST SATA")},
      {"a bidirectional override", QStringLiteral("abc\u202Edcba xyz\u200F"), QStringLiteral("abcdcba xyz")},
      {"an isolate the app closed stays", QStringLiteral("Erase \u2068\u05D3\u05D9\u2069?"),
       QStringLiteral("Erase \u2068\u05D3\u05D9\u2069?")},
      {"punctuation and letters of every script", QStringLiteral("Samsung SSD 870 – “QVO” \u05D3 \u0642"),
       QStringLiteral("Samsung SSD 870 – “QVO” \u05D3 \u0642")},
  };
  for (const auto& c : cases) EXPECT_EQ(DeviceText(c.in), c.out) << c.what;
}

// A name a stick's firmware chose reaches the app's sentences: its
// bidirectional controls are dropped where text is decoded, and a name in
// right-to-left letters is set apart where a sentence takes it, so that it
// cannot reorder the words around it while it reads as written.
TEST(DeviceTextDirection, ControlsAreDroppedAndRightToLeftNamesSetApart) {
  const QString fsi(QChar(0x2068));
  const QString pdi(QChar(0x2069));
  const QString hebrew = QStringLiteral("\u05D3\u05D9\u05E1\u05E7 2");  // "disk 2"
  const QString arabic = QStringLiteral("\u0642\u0631\u0635 (1)");      // "disk (1)"
  const QString hostile = QStringLiteral("abc\u202Edcba xyz\u200F\u202B evil");
  {
    SCOPED_TRACE("StripControl, as the records' decoder reads every text");
    // Lists each value that IsBidiControl accepts; a control added there belongs here too.
    const char16_t controls[] = {0x061C, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C,
                                 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069};
    // The letters on both sides show that the control vanishes without leaving a space, as a tab
    // would.
    for (char16_t c : controls) {
      EXPECT_EQ(StripControl(QStringLiteral("a") + QChar(c) + QStringLiteral("b")), u"ab")
          << "U+" << QString::number(c, 16).toUpper().toStdString();
    }
    EXPECT_EQ(StripControl(hostile), u"abcdcba xyz evil");
    EXPECT_EQ(StripControl(hebrew), hebrew) << "right-to-left letters are kept as written";
    EXPECT_EQ(StripControl(arabic), arabic);
    // These lie right beside the dropped ranges: U+00A0 follows the C1 controls, U+200D precedes
    // U+200E, U+202F follows U+202E, and U+2060 falls in the gap before U+2066. A range made one
    // too wide would fail here.
    const QString neighbours = QStringLiteral("a\u00A0\u200B\u200C\u200D\u202F\u2060b");
    EXPECT_EQ(StripControl(neighbours), neighbours) << "spaces and joiners are no controls";
  }
  {
    SCOPED_TRACE("Isolated, as a sentence takes a name");
    // The maker's name before Hebrew shows that the whole text is searched, not just its first
    // letter. The Adlam letters take two UTF-16 units each, so they are recognised only when read
    // by code point. In the row with its own isolates, the second U+2069 would end the added
    // isolate if it were kept.
    const struct {
      const char* what;
      QString in;
      QString out;
    } cases[] = {
        {"a left-to-right name stays as it is", QStringLiteral("SanDisk Ultra"), QStringLiteral("SanDisk Ultra")},
        {"digits alone too", QStringLiteral("12345"), QStringLiteral("12345")},
        {"a hostile name loses its controls", hostile, QStringLiteral("abcdcba xyz evil")},
        {"Hebrew with a number", hebrew, fsi + hebrew + pdi},
        {"Arabic with brackets", arabic, fsi + arabic + pdi},
        {"a maker's name before Hebrew", QStringLiteral("SanDisk \u05D3\u05D9\u05E1\u05E7"),
         fsi + QStringLiteral("SanDisk \u05D3\u05D9\u05E1\u05E7") + pdi},
        {"Arabic-Indic digits", QStringLiteral("\u0661\u0662\u0663"), fsi + QStringLiteral("\u0661\u0662\u0663") + pdi},
        {"Adlam, beyond the basic plane", QStringLiteral("\U0001E900\U0001E901 7"),
         fsi + QStringLiteral("\U0001E900\U0001E901 7") + pdi},
        {"its own isolates are dropped first", QStringLiteral("\u2067\u05D3\u2069\u2069"),
         fsi + QStringLiteral("\u05D3") + pdi},
        {"nothing", QString(), QString()},
    };
    for (const auto& c : cases) EXPECT_EQ(Isolated(c.in), c.out) << c.what;
  }
  {
    SCOPED_TRACE("StripStrayBidiControls, as a label or a title takes a sentence");
    // In the paragraph row both controls go: the separator removes the opening one, and the
    // closing one then has no partner. Where two are opened and one is closed, the close counts
    // for the inner one, so the outer opening is removed.
    const struct {
      const char* what;
      QString in;
      QString out;
    } cases[] = {
        {"an isolate that is closed stays", QStringLiteral("Erase ") + fsi + hebrew + pdi + QStringLiteral(" now?"),
         QStringLiteral("Erase ") + fsi + hebrew + pdi + QStringLiteral(" now?")},
        {"nested isolates stay", QStringLiteral("\u2068a\u2067b\u2069c\u2069"),
         QStringLiteral("\u2068a\u2067b\u2069c\u2069")},
        {"an isolate never closed goes", QStringLiteral("a\u2068b"), QStringLiteral("ab")},
        {"a closing one without an opening goes", QStringLiteral("a\u2069b"), QStringLiteral("ab")},
        {"of two opened, the one not closed goes", QStringLiteral("\u2068a\u2066b\u2069"),
         QStringLiteral("a\u2066b\u2069")},
        {"marks, embeddings and overrides go, also inside an isolate",
         QStringLiteral("\u2068a\u202Eb\u200F\u2069\u202Bc\u061C"), QStringLiteral("\u2068ab\u2069c")},
        {"an isolate ends with its paragraph", QStringLiteral("\u2068a\u2029b\u2069"), QStringLiteral("a\u2029b")},
        {"a hostile name", hostile, QStringLiteral("abcdcba xyz evil")},
    };
    for (const auto& c : cases) EXPECT_EQ(StripStrayBidiControls(c.in), c.out) << c.what;
  }
}

}  // namespace
}  // namespace platterly::app
