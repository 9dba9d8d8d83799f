/*
 * Checks the models of a format and a secure erase against tables and expected texts, and the two
 * live sessions by feeding them engine events written as JSON lines. Event() turns a line into the
 * event that handle() takes, so the session tests cover the way from engine text to the fields and
 * signals a view reads. WipeSession is given the time with each event, so durations follow from
 * fixed offsets to kT0 and no test has to wait. The events of one session build on each other, so
 * their order matters.
 */
#include "core/erase.h"

#include <QLocale>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "core/erase_sessions.h"

namespace platterly::app {
namespace {

using namespace std::chrono_literals;

TEST(FileSystemChoice, TableOfChoices) {
  struct Case {
    FileSystemChoice choice;
    const char* raw;
    const char* title;
    const char* scheme;
    int longest;
  };
  const Case cases[] = {
      {FileSystemChoice::exfat, "exfat", "exFAT", "Master Boot Record", 11},
      {FileSystemChoice::apfs, "apfs", "APFS", "GUID", 63},
      {FileSystemChoice::hfs, "hfs", "Mac OS Extended (Journaled)", "GUID", 63},
      {FileSystemChoice::fat32, "fat32", "MS-DOS (FAT32)", "Master Boot Record", 11},
  };
  // The loop below uses one index for both arrays, so a difference in length has to end the test
  // first. It also catches a new file system that has no row here.
  ASSERT_EQ(std::size(cases), FileSystemChoice::kAllCases.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(FileSystemChoice::kAllCases[i], c.choice) << "offered in this order";
    EXPECT_EQ(c.choice.rawValue(), QLatin1String(c.raw));
    EXPECT_EQ(c.choice.title(), QLatin1String(c.title));
    EXPECT_EQ(c.choice.scheme(), QLatin1String(c.scheme));
    EXPECT_EQ(c.choice.LongestName(), c.longest);
    // The way back from the raw text. The result is an optional, and an empty one never equals a
    // case, so a text that is not recognised fails here.
    EXPECT_EQ(FileSystemChoice::FromRawValue(QLatin1String(c.raw)), c.choice);
  }
  EXPECT_FALSE(FileSystemChoice::FromRawValue(QStringLiteral("ntfs")).has_value());
  // Differs from "exfat" only in its capitals: raw values are matched exactly.
  EXPECT_FALSE(FileSystemChoice::FromRawValue(QStringLiteral("ExFAT")).has_value());
}

// The rows fix the order of the checks as well as the messages. A blank name is reported first,
// then the length, and only then a leading space or a refused character: "  ABCDEFGHIJ" is 12 long
// and gets the length message although it also begins with a space.
TEST(FormatOptions, ValidationMessages) {
  const QString kNeedsName = QStringLiteral("The volume needs a name.");
  const QString kNotAllowed = QStringLiteral("The name contains a character that is not allowed.");
  const QString kFat32 = QStringLiteral(
      "MS-DOS (FAT32) names may only use letters, digits, spaces and a few symbols.");
  struct Case {
    const char* what;
    FileSystemChoice fs;
    QString name;
    std::optional<QString> want;
  };
  // Length is counted in two ways. For exFAT an emoji takes two UTF-16 units, so five and a letter
  // make 5 × 2 + 1 = 11 and pass, while six make 12; ten letters, an e and a separate accent also
  // make 12. For APFS the accent belongs to its letter: 62 + 1 = 63 characters pass, although they
  // are 64 units.
  const Case cases[] = {
      {"plain name", FileSystemChoice::exfat, QStringLiteral("Backup"), std::nullopt},
      {"empty", FileSystemChoice::exfat, QString(), kNeedsName},
      {"two spaces", FileSystemChoice::exfat, QStringLiteral("  "), kNeedsName},
      {"tab and no-break space only", FileSystemChoice::apfs, QStringLiteral("\t\u00A0\u3000"),
       kNeedsName},
      {"twelve letters for FAT32", FileSystemChoice::fat32, QStringLiteral("ABCDEFGHIJKL"),
       QStringLiteral("MS-DOS (FAT32) names have at most 11 characters.")},
      {"eleven letters for FAT32", FileSystemChoice::fat32, QStringLiteral("ABCDEFGHIJK"),
       std::nullopt},
      // exFAT keeps 11 UTF-16 units, as mkfs.exfat counts them.
      {"11 characters for exFAT", FileSystemChoice::exfat, QStringLiteral("ABCDEFGHIJK"),
       std::nullopt},
      {"12 characters for exFAT", FileSystemChoice::exfat, QStringLiteral("ABCDEFGHIJKL"),
       QStringLiteral("exFAT names have at most 11 characters.")},
      {"11 accented letters for exFAT", FileSystemChoice::exfat, QString(11, u'\u00E9'),
       std::nullopt},
      {"a separate accent takes a unit of its own in exFAT", FileSystemChoice::exfat,
       QStringLiteral("ABCDEFGHIJe\u0301"), QStringLiteral("exFAT names have at most 11 characters.")},
      {"five emoji and a letter: 11 units", FileSystemChoice::exfat,
       QStringLiteral("\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600x"), std::nullopt},
      {"six emoji: 12 units", FileSystemChoice::exfat,
       QStringLiteral("\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600"),
       QStringLiteral("exFAT names have at most 11 characters.")},
      {"63 characters for APFS, one with a separate accent: counted as seen", FileSystemChoice::apfs,
       QString(62, u'A') + QStringLiteral("e\u0301"), std::nullopt},
      {"a leading space for FAT32", FileSystemChoice::fat32, QStringLiteral(" DATA"),
       QStringLiteral("MS-DOS (FAT32) names cannot begin with a space.")},
      {"a trailing space for FAT32", FileSystemChoice::fat32, QStringLiteral("DATA "), std::nullopt},
      {"length counted on the untrimmed name", FileSystemChoice::fat32,
       QStringLiteral("  ABCDEFGHIJ"), QStringLiteral("MS-DOS (FAT32) names have at most 11 characters.")},
      {"64 for APFS", FileSystemChoice::apfs, QString(64, u'A'),
       QStringLiteral("APFS names have at most 63 characters.")},
      {"length before characters: 20 FAT32 characters with a colon", FileSystemChoice::fat32,
       QStringLiteral("ABCDEFGHIJ:LMNOPQRST"),
       QStringLiteral("MS-DOS (FAT32) names have at most 11 characters.")},
      {"leading hyphen, exFAT", FileSystemChoice::exfat, QStringLiteral("-Data"), kNotAllowed},
      {"leading hyphen, HFS+", FileSystemChoice::hfs, QStringLiteral("-Data"), kNotAllowed},
      {"leading hyphen, FAT32", FileSystemChoice::fat32, QStringLiteral("-DATA"), kNotAllowed},
      {"inner hyphen", FileSystemChoice::fat32, QStringLiteral("MY-DATA"), std::nullopt},
      {"slash", FileSystemChoice::apfs, QStringLiteral("a/b"), kNotAllowed},
      {"colon", FileSystemChoice::exfat, QStringLiteral("a:b"), kNotAllowed},
      {"backslash", FileSystemChoice::exfat, QStringLiteral("a\\b"), kNotAllowed},
      {"tab inside", FileSystemChoice::exfat, QStringLiteral("a\tb"), kNotAllowed},
      {"escape character", FileSystemChoice::apfs, QStringLiteral("a\x1b[31m"), kNotAllowed},
      {"C1 control", FileSystemChoice::exfat, QStringLiteral("a\u0085b"), kNotAllowed},
      {"accented letter for exFAT", FileSystemChoice::exfat, QStringLiteral("Café"), std::nullopt},
      {"accented letter for FAT32", FileSystemChoice::fat32, QStringLiteral("CAFÉ"), kFat32},
      {"emoji for FAT32", FileSystemChoice::fat32, QStringLiteral("A\U0001F600"), kFat32},
      {"full stop for FAT32", FileSystemChoice::fat32, QStringLiteral("V1.2"), kFat32},
      {"full stop for exFAT", FileSystemChoice::exfat, QStringLiteral("V1.2"), std::nullopt},
      {"every refused FAT32 symbol", FileSystemChoice::fat32, QStringLiteral("\""), kFat32},
      {"spaces and allowed symbols for FAT32", FileSystemChoice::fat32,
       QStringLiteral("MY DISK_#1!"), std::nullopt},
  };
  for (const Case& c : cases) {
    // The extra parentheses are needed: the preprocessor would take the comma inside the braces as
    // the end of the macro's first argument.
    EXPECT_EQ((FormatOptions{c.fs, c.name}.validationMessage()), c.want) << c.what;
  }
  // Each of these symbols is refused by the FAT32 rule alone, which the exFAT check below
  // confirms. The colon and the backslash are left out because the table shows exFAT refusing them
  // too. The A in front keeps the symbol away from the start of the name, where other rules apply.
  for (QChar ch : QStringLiteral("\"*+,.;<=>?[]|")) {
    EXPECT_EQ((FormatOptions{FileSystemChoice::fat32, QStringLiteral("A") + ch}.validationMessage()),
              kFat32)
        << QString(ch).toStdString();
    EXPECT_FALSE(
        (FormatOptions{FileSystemChoice::exfat, QStringLiteral("A") + ch}.validationMessage()))
        << QString(ch).toStdString();
  }
}

// A disk without a USB record and without volumes, so a summary names it by its model and lists
// nothing after "is lost" unless the test adds them.
Disk DiskOf(Disk::Kind kind, std::int64_t size) {
  Disk d;
  d.id = QStringLiteral("sdb");
  d.model = QStringLiteral("WDC WD20EZRZ");
  d.sizeBytes = size;
  d.kind = kind;
  return d;
}

TEST(WipePlan, Summary) {
  // The expected texts are in US English form. The default locale belongs to the whole process and
  // stays set for the tests that run after this one.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const WipePlan hdd{DiskOf(Disk::Kind::hdd, 2'000'000'000'000)};
  // 2,000,000,000,000 bytes at 150,000,000 a second are 13,333.3 s, which is 3 h 42 min 13 s; the
  // summary leaves the seconds out.
  EXPECT_NEAR(hdd.EstimatedSeconds(), 13'333.3, 0.1);
  EXPECT_EQ(hdd.summary(),
            u"Platterly overwrites all 2 TB with zeros, reads it back to check, formats it as exFAT "
            u"and writes an erasure certificate. Everything on WDC WD20EZRZ is lost. That takes "
            u"about 3 h 42 min.");

  // The same size at 30,000,000 bytes a second takes five times as long: 66,667 s, or 18 h 31 min.
  WipePlan ssd{DiskOf(Disk::Kind::ssd, 2'000'000'000'000)};
  // With a USB record the summary names the disk by vendor and product, no longer by the model
  // that DiskOf set.
  ssd.disk.usb = Disk::USB{};
  ssd.disk.usb->vendor = QStringLiteral("Samsung");
  ssd.disk.usb->product = QStringLiteral("T7");
  Disk::Volume v;
  v.name = QStringLiteral("T7");
  // A little less than the disk itself; the summary rounds it to 2 TB.
  v.bytes = 1'999'000'000'000;
  ssd.disk.volumes = std::vector{v};
  EXPECT_EQ(ssd.summary(),
            u"Platterly overwrites all 2 TB with zeros, reads it back to check, formats it as exFAT "
            u"and writes an erasure certificate. Everything on Samsung T7 is lost: T7 (2 TB). That "
            u"takes about 18 h 31 min. SSDs, sticks and cards keep spare cells overwriting cannot "
            u"reach – the certificate says so.");

  // 30,000,000 bytes at the slower rate are exactly 1 s, which also shows that a time below a
  // minute is given in seconds.
  const WipePlan unknown{DiskOf(Disk::Kind::unknown, 30'000'000)};
  EXPECT_TRUE(unknown.summary().endsWith(u"That takes about 1 s. SSDs, sticks and cards keep spare "
                                         u"cells overwriting cannot reach – the certificate says so."))
      << "an unknown kind is estimated and warned about like an SSD";
}

// Decodes one engine line. A line that does not decode is recorded as a failure and replaced by a
// default event, because the fatal ASSERT macros cannot be used in a function that returns a
// value.
EngineEvent Event(const char* line) {
  auto e = engineDecoder().decode<EngineEvent>(QByteArray(line));
  EXPECT_TRUE(e.has_value()) << line;
  return e.value_or(EngineEvent{});
}

// Not the default Time, so a start time that was never stored cannot pass for this one.
const Time kT0 = Time{} + 1000s;

// One session taken through a whole run and into a second one. Each step relies on the state the
// steps before it left, so an event added in between can change what later checks see.
TEST(WipeSession, RunFromStartToResult) {
  WipeSession s;
  EXPECT_EQ(s.phase(), SessionPhase::idle());
  s.start(kT0);
  EXPECT_EQ(s.phase(), SessionPhase::running());
  EXPECT_EQ(s.startedAt(), kT0);
  EXPECT_FALSE(s.duration().has_value());

  s.handle(Event(R"({"type":"step","message":"Unmounting sdb …"})"), kT0 + 1s);
  EXPECT_EQ(s.step(), u"Unmounting sdb …");

  s.handle(Event(R"({"type":"progress","phase":"write","done":1000,"total":4000,"percent":12.5,)"
                 R"("bytes_per_second":150000000,"eta_seconds":90,"map":"++??"})"),
           kT0 + 2s);
  EXPECT_EQ(s.pass(), WipeSession::Phase::write);
  EXPECT_EQ(s.done(), 1000);
  EXPECT_EQ(s.total(), 4000);
  // 1000 of 4000 is 25 % of the pass, yet 12.5 is expected: the percentage is the one the engine
  // sends and is not worked out from done and total.
  EXPECT_EQ(s.percent(), 12.5);
  EXPECT_EQ(s.problems(), 0);
  EXPECT_EQ(s.bytesPerSecond(), 1.5e8);
  EXPECT_EQ(s.etaSeconds(), 90);
  EXPECT_EQ(s.cells(), (std::vector{Cell::rescued, Cell::rescued, Cell::untried, Cell::untried}));

  // The verify pass carries neither speed nor time left: the last write speed
  // stays on show and the time left is cleared.
  s.handle(Event(R"({"type":"progress","phase":"verify","done":10,"total":400,"percent":60,)"
                 R"("unrepaired":2,"map":"+-x?"})"),
           kT0 + 3s);
  EXPECT_EQ(s.pass(), WipeSession::Phase::verify);
  EXPECT_EQ(s.done(), 10);
  EXPECT_EQ(s.problems(), 2);
  EXPECT_EQ(s.bytesPerSecond(), 1.5e8);
  EXPECT_FALSE(s.etaSeconds().has_value());
  EXPECT_EQ(s.cells(), (std::vector{Cell::rescued, Cell::bad, Cell::untried}))
      << "characters outside the five are skipped";

  // Another phase text leaves the pass; missing numbers keep theirs; a
  // missing `unrepaired` means zero problems.
  s.handle(Event(R"({"type":"progress","phase":"sequential","eta_seconds":0})"), kT0 + 4s);
  EXPECT_EQ(s.pass(), WipeSession::Phase::verify);
  EXPECT_EQ(s.done(), 10);
  EXPECT_EQ(s.percent(), 60);
  EXPECT_EQ(s.problems(), 0);
  EXPECT_EQ(s.cells().size(), 3u) << "no map keeps the cells";

  s.handle(Event(R"({"type":"result"})"), kT0 + 5s);
  EXPECT_EQ(s.phase(), SessionPhase::running()) << "a result without a wipe record changes nothing";
  // The line carries a percentage on purpose: were an unknown type handled like progress, 60 would
  // turn into 1.
  s.handle(Event(R"({"type":"heartbeat","percent":1})"), kT0 + 5s);
  EXPECT_EQ(s.percent(), 60) << "unknown events are ignored";

  // Any result other than "stopped" sets the percentage to 100, even one with problems. The
  // certificate is JSON text held in a JSON string: decoding takes away one level of escaping and
  // leaves it as text.
  s.handle(Event(R"({"type":"result","wipe":{"certificate":"{\"a\":1}","result":"problems",)"
                 R"("result_text":"2 spots.","media":"hdd","formatted":true,"map":"+*~"}})"),
           kT0 + 65s);
  EXPECT_EQ(s.phase(), SessionPhase::finished());
  ASSERT_TRUE(s.result().has_value());
  EXPECT_EQ(s.result()->certificate, u"{\"a\":1}");
  EXPECT_EQ(s.percent(), 100);
  EXPECT_FALSE(s.etaSeconds().has_value());
  // Together with the two maps above this covers all five characters: + is rescued, - bad, ?
  // untried, * damaged and ~ partial.
  EXPECT_EQ(s.cells(), (std::vector{Cell::rescued, Cell::damaged, Cell::partial}));
  // The time passed with the result, kT0 + 65 s, less the start; the times of the events in
  // between do not count.
  EXPECT_EQ(s.duration(), 65.0);

  // finish after a result changes nothing.
  s.finish(QStringLiteral("connection lost"), kT0 + 99s);
  EXPECT_EQ(s.phase(), SessionPhase::finished());
  EXPECT_EQ(s.duration(), 65.0);

  // start clears the previous run.
  s.start(kT0 + 100s);
  EXPECT_EQ(s.phase(), SessionPhase::running());
  EXPECT_FALSE(s.result().has_value());
  // WipeSession::start() does not clear the step itself; it relies on the base class calls it
  // makes for that.
  EXPECT_FALSE(s.step().has_value());
  EXPECT_FALSE(s.pass().has_value());
  EXPECT_FALSE(s.bytesPerSecond().has_value());
  EXPECT_EQ(s.percent(), 0);
  EXPECT_TRUE(s.cells().empty());
  EXPECT_FALSE(s.duration().has_value());
  EXPECT_EQ(s.startedAt(), kT0 + 100s);
}

// HandleResult() compares the record's result with "stopped" and then leaves out the jump to 100,
// so a view goes on showing how far the wipe came.
TEST(WipeSession, StoppedResultKeepsThePercentage) {
  WipeSession s;
  s.start(kT0);
  s.handle(Event(R"({"type":"progress","phase":"write","percent":37.5})"), kT0 + 1s);
  s.handle(Event(R"({"type":"result","wipe":{"certificate":"","result":"stopped",)"
                 R"("result_text":"Stopped.","media":"ssd","formatted":false,"map":""}})"),
           kT0 + 2s);
  // A stopped wipe still delivers a record, so it ends as finished and not as failed.
  EXPECT_EQ(s.phase(), SessionPhase::finished());
  EXPECT_EQ(s.percent(), 37.5);
  EXPECT_TRUE(s.cells().empty());
}

// The session contract shared by every session: error events, the end of the
// stream, and the fallback texts.
TEST(SessionContract, ErrorsAndEndOfStream) {
  const QString kReported = QStringLiteral("The engine reported an error.");
  const QString kStopped = QStringLiteral("The engine stopped unexpectedly.");
  const char* kResult =
      R"({"type":"result","wipe":{"certificate":"","result":"clean","result_text":"",)"
      R"("media":"","formatted":true,"map":""}})";

  {
    // Every block has a session of its own, since a phase left by one case would change what the
    // next one does.
    WipeSession s;
    s.start(kT0);
    s.handle(Event(R"({"type":"error"})"), kT0 + 3s);
    EXPECT_EQ(s.phase(), SessionPhase::failed(kReported)) << "an error event without text";
    EXPECT_EQ(s.duration(), 3.0);
    // Six seconds after the first failure: neither the text nor the duration may move, so the
    // cause reported first stays on show.
    s.handle(Event(R"({"type":"error","error":"second"})"), kT0 + 9s);
    EXPECT_EQ(s.phase(), SessionPhase::failed(kReported)) << "the first failure text stays";
    EXPECT_EQ(s.duration(), 3.0);
    s.finish(std::nullopt, kT0 + 10s);
    EXPECT_EQ(s.phase(), SessionPhase::failed(kReported)) << "finish leaves a failed session";
  }
  {
    WipeSession s;
    s.start(kT0);
    s.handle(Event(kResult), kT0 + 1s);
    // An error event is stronger than finish(), which leaves a finished session alone: here the
    // phase goes from finished to failed and the duration from 1 s to 2 s.
    s.handle(Event(R"({"type":"error","error":"writing the certificate: disk full"})"), kT0 + 2s);
    EXPECT_EQ(s.phase(), SessionPhase::failed(QStringLiteral("writing the certificate: disk full")))
        << "an error after the result fails a finished session";
    EXPECT_EQ(s.duration(), 2.0) << "and sets the duration again";
  }
  {
    WipeSession s;
    s.start(kT0);
    s.finish(std::nullopt, kT0 + 4s);
    EXPECT_EQ(s.phase(), SessionPhase::failed(kStopped)) << "a stream without result or error";
    EXPECT_EQ(s.duration(), 4.0);
  }
  {
    WipeSession s;
    s.start(kT0);
    // A text given to finish() becomes the failure text; the fallback above is used only without
    // one.
    s.finish(QStringLiteral("The helper is not installed."), kT0 + 1s);
    EXPECT_EQ(s.phase(), SessionPhase::failed(QStringLiteral("The helper is not installed.")));
  }
  {
    WipeSession s;
    s.finish(std::nullopt, kT0);
    EXPECT_EQ(s.phase(), SessionPhase::idle()) << "finish of an idle session";
    // Unlike finish(), an error event takes effect without a run. There is no start time to count
    // from, so the duration stays absent.
    s.handle(Event(R"({"type":"error","error":"x"})"), kT0);
    EXPECT_EQ(s.phase(), SessionPhase::failed(QStringLiteral("x"))) << "an idle session can fail";
    EXPECT_FALSE(s.duration().has_value()) << "no start, no duration";
  }
  // The text takes part in the comparison of phases; without that, the checks of failure texts
  // above would prove nothing.
  EXPECT_NE(SessionPhase::failed(QStringLiteral("a")), SessionPhase::failed(QStringLiteral("b")));
  EXPECT_NE(SessionPhase::finished(), SessionPhase::running());
}

// Observers hear of a field only when an assignment changes it.
TEST(SessionContract, NotifiesOnlyOnChange) {
  WipeSession s;
  // A spy counts from the moment it is made, so all of them have to exist before start().
  QSignalSpy percent(&s, &WipeSession::percentChanged);
  QSignalSpy cells(&s, &WipeSession::cellsChanged);
  QSignalSpy speed(&s, &WipeSession::bytesPerSecondChanged);
  QSignalSpy phase(&s, &WipeSession::phaseChanged);
  QSignalSpy problems(&s, &WipeSession::problemsChanged);

  s.start(kT0);
  // From idle to running is one change. The percentage was 0 already, so setting it to 0 again is
  // silent.
  EXPECT_EQ(phase.count(), 1);
  EXPECT_EQ(percent.count(), 0) << "start assigns the initial values again";
  const EngineEvent p =
      Event(R"({"type":"progress","phase":"write","percent":10,"bytes_per_second":5,"map":"+?"})");
  // The same event twice: the first changes percentage, cells and speed, the second finds equal
  // values and sends nothing. The problems are set to 0 both times, which they were from the
  // start.
  s.handle(p, kT0);
  s.handle(p, kT0 + 1s);
  EXPECT_EQ(percent.count(), 1);
  EXPECT_EQ(cells.count(), 1);
  EXPECT_EQ(speed.count(), 1);
  EXPECT_EQ(problems.count(), 0);
  // New percentage and map but no speed. SpeedRule::keepWhenAbsent keeps the old speed, so its
  // count stays at 1.
  s.handle(Event(R"({"type":"progress","percent":11,"map":"++"})"), kT0 + 2s);
  EXPECT_EQ(percent.count(), 2);
  EXPECT_EQ(cells.count(), 2);
  EXPECT_EQ(speed.count(), 1);
  s.handle(Event(R"({"type":"error","error":"x"})"), kT0 + 3s);
  s.handle(Event(R"({"type":"error","error":"y"})"), kT0 + 4s);
  // Running and failed make two changes; the second error leaves the phase as it is and adds none.
  EXPECT_EQ(phase.count(), 2);
}

TEST(FormatSession, Events) {
  FormatSession s;
  QSignalSpy step(&s, &FormatSession::stepChanged);
  // Done by hand, as this session has no start() of its own; in the app the operation sheet does
  // it.
  s.setPhase(SessionPhase::running());
  s.handle(Event(R"({"type":"step","message":"Formatting sdb as exFAT …"})"));
  EXPECT_EQ(s.step(), u"Formatting sdb as exFAT …");
  s.handle(Event(R"({"type":"step"})"));
  EXPECT_FALSE(s.step().has_value()) << "a step without a message";
  // Setting the text and clearing it are a change each.
  EXPECT_EQ(step.count(), 2);
  // A format shows no progress: handle() drops the event, and the phase check below finds the
  // session still running.
  s.handle(Event(R"({"type":"progress","percent":50})"));
  s.handle(Event(R"({"type":"result"})"));
  EXPECT_EQ(s.phase(), SessionPhase::running())
      << "a result without a format record leaves the session running";
  // The delimiter j is needed because the label contains a closing parenthesis followed by a
  // quote, which would end a plain raw string.
  s.handle(Event(R"j({"type":"result","format":{"file_system":"fat32","label":"MS-DOS (FAT32)",)j"
                 R"j("name":"STICK","scheme":"MBR"}})j"));
  EXPECT_EQ(s.phase(), SessionPhase::finished());
  ASSERT_TRUE(s.result().has_value());
  EXPECT_EQ(s.result()->scheme, u"MBR");

  FormatSession f;
  f.setPhase(SessionPhase::running());
  f.handle(Event(R"({"type":"error","error":"sdb is the disk of the running system"})"));
  // The later error has no text; the fallback must not replace the reason already given.
  f.handle(Event(R"({"type":"error"})"));
  EXPECT_EQ(f.phase(), SessionPhase::failed(QStringLiteral("sdb is the disk of the running system")));
  // Never set to running: an error fails an idle format session too, here with the fallback text.
  FormatSession g;
  g.handle(Event(R"({"type":"error"})"));
  EXPECT_EQ(g.phase(), SessionPhase::failed(QStringLiteral("The engine reported an error.")));
}

}  // namespace
}  // namespace platterly::app
