/*
 * Checks the benchmark screen by driving real sessions with hand-written or recorded events and
 * comparing the resulting look, and by calling the caption and footnote helpers directly with
 * table rows. The session tests take a new look after feeding events, because a look is a snapshot
 * that does not follow its session. Platform texts are passed explicitly where a sentence depends
 * on them, so the expectations do not vary with the host.
 */
#include "present/bench.h"

#include <QLocale>

#include <gtest/gtest.h>

#include "core/locale_test_support.h"
#include "core/recording_test_support.h"

namespace platterly::app::present {
namespace {

using namespace std::chrono_literals;
using testing_streams::Event;
using testing_streams::kT0;
using testing_streams::With;

// Expected strings hold a grouping comma and a decimal point, as in \"5,076\" and \"0.20\", so the
// tests need the US English locale that the base class stands for.
class BenchLookTest : public testing_locale::EnglishUSTest {};

// Collects the values in display order, so one comparison covers all four tiles and a failure
// shows them together.
std::vector<QString> Values(const BenchLook& look) {
  std::vector<QString> out;
  for (const auto& t : look.tiles) out.push_back(t.value);
  return out;
}

TEST_F(BenchLookTest, RunningFromTheFirstEventToAFailure) {
  BenchSession s;
  // Starting alone makes the phase running, which is what brings up the percent and the bar. No
  // test has been named by an event yet, so the tiles are still waiting.
  s.start(kT0);
  BenchLook look = Bench(s, LinuxPlatformTexts);
  EXPECT_EQ(look.percent, u"0 %");
  EXPECT_EQ(look.bar, 0.0);
  EXPECT_EQ(Values(look), (std::vector<QString>{"–", "–", "–", "–"}));
  for (const auto& t : look.tiles) {
    EXPECT_EQ(t.valueColor, ColorRole::secondary);
    EXPECT_EQ(t.caption, u" ") << "blank, keeping the tile's height";
    EXPECT_FALSE(t.spinner);
  }
  EXPECT_TRUE(look.footnotes.empty());
  EXPECT_FALSE(look.documented.has_value());

  // 5.123e8 bytes per second appears as 512 MB/s, without decimals at this size.
  s.handle(Event(R"({"type":"progress","phase":"seq-read","bytes_per_second":5.123e8,"percent":20})"),
           kT0 + 1s);
  // Progress for the second test ends the first: its spinner goes but its live speed stays. The
  // event carries no speed, so the second tile has a spinner and a dash. Its percent of 104
  // exercises both limits, the text at 100 and the bar at 1.
  s.handle(Event(R"({"type":"progress","phase":"rand-read","percent":104})"), kT0 + 2s);
  look = Bench(s, LinuxPlatformTexts);
  EXPECT_EQ(look.percent, u"100 %") << "never above 100";
  EXPECT_EQ(look.bar, 1.0);
  // The first tile's caption is blank although it has a speed, since no record exists before the
  // result.
  EXPECT_EQ(look.tiles[0], (BenchTileLook{"Sequential read", false, "512 MB/s", ColorRole::primary,
                                          " ", ColorRole::secondary}));
  EXPECT_EQ(look.tiles[1], (BenchTileLook{"Random read 4K", true, "–", ColorRole::primary,
                                          "measuring …", ColorRole::secondary}))
      << "running without a speed yet";

  // A failure changes the phase but not the state of the test being measured. The header follows
  // the phase and vanishes, while the tile follows the state and keeps its spinner.
  s.handle(Event(R"({"type":"error","error":"The engine exited with signal 9: killed"})"), kT0 + 3s);
  look = Bench(s, LinuxPlatformTexts);
  EXPECT_FALSE(look.percent.has_value()) << "the header loses its percent and bar";
  EXPECT_FALSE(look.bar.has_value());
  EXPECT_TRUE(look.tiles[1].spinner) << "the tile being measured keeps its spinner";
  EXPECT_EQ(look.tiles[1].caption, u"measuring …");
  EXPECT_EQ(look.failure, u"The engine exited with signal 9: killed");
  EXPECT_TRUE(look.footnotes.empty()) << "no result, no footnote";
}

TEST_F(BenchLookTest, RecordedRunWithoutWrites) {
  BenchSession s;
  s.start(kT0);
  const auto events = testing_streams::Recorded("bench-read-only.jsonl");
  // Feeds the first three events, which stops in the middle of the first test so that the running
  // look can be checked.
  testing_streams::Feed(s, events, 0, 3);
  BenchLook look = Bench(s, LinuxPlatformTexts);
  EXPECT_EQ(look.percent, u"26 %");
  EXPECT_TRUE(look.tiles[0].spinner);
  EXPECT_EQ(look.tiles[0].value, u"656 MB/s");

  testing_streams::Feed(s, events);
  look = Bench(s, LinuxPlatformTexts);
  EXPECT_FALSE(look.percent.has_value());
  // The random figures agree with each other: 5,076 reads of 4,096 bytes make 20.8 MB in a second,
  // and one request at a time at that rate takes about 0.20 ms.
  EXPECT_EQ(Values(look), (std::vector<QString>{"686 MB/s", "20.8 MB/s", "not run", "not run"}));
  EXPECT_EQ(look.tiles[0].caption, u" ") << "sequential tests never show IOPS";
  EXPECT_EQ(look.tiles[1].caption, u"5,076 IOPS · avg 0.20 ms");
  // The skip reason belongs to the result as a whole, so the caption comes from there and not from
  // a test's record.
  EXPECT_EQ(look.tiles[2].caption, u"No mounted volume on the disk to write a test file to");
  EXPECT_EQ(look.tiles[2].valueColor, ColorRole::secondary);
  EXPECT_TRUE(look.footnotes.empty()) << "nothing stopped, no writes, no connection remark";
  EXPECT_EQ(look.documented,
            u"Documented by Platterly: what the drive delivered during this run – speeds vary with "
            "the connection, the free space and what else the computer is doing.");
  // Renders the same session again with other texts; the closing sentence is the part checked for
  // the platform's wording.
  EXPECT_TRUE(Bench(s, MacOSPlatformTexts).documented->endsWith(u"what else the Mac is doing."));
}

TEST_F(BenchLookTest, TestCaptions) {
  BenchResult::Test seq;
  seq.test = QStringLiteral("seq-read");
  seq.bytesPerSecond = 5e8;
  BenchResult::Test rnd;
  rnd.test = QStringLiteral("rand-write");
  rnd.bytesPerSecond = 4e7;
  // Lies exactly on a half, so the expected 12,345 proves rounding; cutting would give 12,344.
  rnd.iops = 12344.5;
  // Two digits turn 0.0804 into 0.08.
  rnd.avgLatencyMs = 0.0804;
  BenchResult::Test failed;
  failed.test = QStringLiteral("seq-write");
  failed.bytesPerSecond = 1e8;
  failed.error = QStringLiteral("write /mnt/x: no space left on device");
  const std::optional<QString> skipped = QStringLiteral("not enough free space on “DATA”");
  // The record pointers refer to the locals above, which outlive the table. A null record stands
  // for a test the result does not name, or for no result.
  const struct {
    const char* what;
    const BenchResult::Test* record;
    int state;
    std::optional<QString> skipped;
    const char* caption;
  } cases[] = {
      {"not run, with the reason capitalised", nullptr, BenchSession::notRun, skipped,
       "Not enough free space on “DATA”"},
      {"not run without a reason", nullptr, BenchSession::notRun, std::nullopt, ""},
      {"measuring", nullptr, BenchSession::running, std::nullopt, "measuring …"},
      {"waiting", nullptr, BenchSession::waiting, std::nullopt, " "},
      {"live speed without a record", nullptr, BenchSession::done, std::nullopt, " "},
      {"an error", &failed, BenchSession::done, std::nullopt,
       "Stopped: write /mnt/x: no space left on device"},
      {"random: IOPS rounded half up, latency with two digits", &rnd, BenchSession::done,
       std::nullopt, "12,345 IOPS · avg 0.08 ms"},
      {"sequential: blank", &seq, BenchSession::done, std::nullopt, " "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testCaption(c.record, c.state, c.skipped), QString::fromUtf8(c.caption)) << c.what;
  }

  // A tile with an error shows its speed as usual and the caption in red.
  BenchSession s;
  s.start(kT0);
  BenchResult result;
  // Leaves out both random tests, so the session has to report them as not run once this result is
  // handled.
  result.tests = {seq, failed};
  result.interrupted = true;
  // Hands over the result without any progress before it, so the tile's speed of 100 MB/s can only
  // come from the record's 1e8 bytes per second.
  s.handle(testing_streams::With<EngineEvent>([&](EngineEvent& e) {
             e.type = EngineEvent::Kind::result;
             e.bench = result;
           }),
           kT0 + 1s);
  const BenchLook look = Bench(s, LinuxPlatformTexts);
  EXPECT_EQ(look.tiles[2].value, u"100 MB/s");
  EXPECT_EQ(look.tiles[2].captionColor, ColorRole::healthBad);
  EXPECT_EQ(look.tiles[1].value, u"not run") << "a stopped run: tests that did not run";
  EXPECT_EQ(look.tiles[1].caption, u"");
  // The note about stopping is put first, ahead of the lines about writes and the connection.
  EXPECT_EQ(look.footnotes.front(), u"Stopped – only the tests that ran are shown.");
}

TEST_F(BenchLookTest, FootnoteLines) {
  const struct {
    const char* what;
    BenchResult result;
    std::vector<QString> lines;
  } cases[] = {
      {"nothing to say", {}, {}},
      {"writes went to a volume", With<BenchResult>([](BenchResult& r) {
         r.writeVolume = QStringLiteral("DATA");
         // This is 2 to the power of 30; sizes are shown in decimal units, which makes it 1.07 GB
         // and not 1 GB.
         r.writeBytes = 1'073'741'824;
       }),
       {"Writes went to a 1.07 GB test file on “DATA”, removed afterwards."}},
      {"a volume without a size says nothing",
       With<BenchResult>([](BenchResult& r) { r.writeVolume = QStringLiteral("DATA"); }), {}},
      {"stopped, and the connection with only its first letter upper-cased",
       With<BenchResult>([](BenchResult& r) {
         // Two notes at once also fix their order. The connection text arrives without a full
         // stop, which is added along with the capital letter.
         r.interrupted = true;
         r.connection = QStringLiteral("limited by USB 2.0 (480 Mbit/s) – use a USB 3 port");
       }),
       {"Stopped – only the tests that ran are shown.",
        "Limited by USB 2.0 (480 Mbit/s) – use a USB 3 port."}},
  };
  for (const auto& c : cases) EXPECT_EQ(footnoteLines(c.result), c.lines) << c.what;
}

}  // namespace
}  // namespace platterly::app::present
