/*
 * Feeds CapacitySession with decoded JSON lines and checks which fields an event replaces, clears
 * or leaves alone when a value is absent. One test follows a run through both stages to a complete
 * result, a second covers a stopped run with an empty map, and the last compares the confirmation
 * text word for word. Within a test each step relies on the state the earlier ones left.
 */
#include "core/capacity_session.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace platterly::app {
namespace {

using namespace std::chrono_literals;
using Stage = CapacitySession::Phase;

// A line that does not decode fails the test but still yields a default event, so the remaining
// checks run.
EngineEvent Event(const char* line) {
  auto e = engineDecoder().decode<EngineEvent>(QByteArray(line));
  EXPECT_TRUE(e.has_value()) << line;
  return e.value_or(EngineEvent{});
}

const Time kT0 = Time{} + 1000s;

// Builds a result line in which only the interrupted flag and the map vary. The byte counts add
// up: 8e9 good, 50e9 overwritten and 6e9 lost make the size of 64e9, and first_bad lies right
// after the good bytes.
std::string ResultLine(bool interrupted, const char* map) {
  return std::string(R"({"type":"result","capacity":{"size_bytes":64000000000,)") +
         R"("good_bytes":8000000000,"usable_bytes":7999586304,"overwritten_bytes":50000000000,)" +
         R"("lost_bytes":6000000000,"unchecked_bytes":0,"first_bad":8000000000,)" +
         R"("write_failures":0,"duration_seconds":812.5,"interrupted":)" +
         (interrupted ? "true" : "false") + R"(,"formatted":true,"map":")" + map +
         R"(","level":"BAD","verdict":"Fake."}})";
}

TEST(CapacitySession, RunFromStartToResult) {
  CapacitySession s;
  s.start(kT0);
  s.handle(Event(R"({"type":"step","message":"Writing sdb …"})"), kT0);
  EXPECT_EQ(s.step(), u"Writing sdb …");

  s.handle(Event(R"({"type":"progress","phase":"write","done":100,"total":1000,"percent":5,)"
                 R"("bad_bytes":10,"bytes_per_second":20,"eta_seconds":90,"map":"+??"})"),
           kT0 + 1s);
  EXPECT_EQ(s.pass(), Stage::write);
  EXPECT_EQ(s.done(), 100);
  EXPECT_EQ(s.total(), 1000);
  EXPECT_EQ(s.bad(), 10);
  EXPECT_EQ(s.percent(), 5);
  EXPECT_EQ(s.bytesPerSecond(), 20);
  EXPECT_EQ(s.etaSeconds(), 90);
  // One cell per character, in the order of the text.
  EXPECT_EQ(s.cells(), (std::vector{Cell::rescued, Cell::untried, Cell::untried}));

  s.handle(Event(R"({"type":"progress","phase":"verify","done":10,"percent":51,"map":"+-?"})"),
           kT0 + 2s);
  EXPECT_EQ(s.pass(), Stage::verify) << "verify after write switches the stage";
  // done falls from 100 to 10 because it starts again with each stage, while percent goes on from
  // 5 to 51 across both.
  EXPECT_EQ(s.done(), 10);
  EXPECT_EQ(s.total(), 1000) << "an absent total stays";
  EXPECT_EQ(s.bad(), 0) << "an absent bad_bytes is 0";
  EXPECT_FALSE(s.bytesPerSecond().has_value());
  EXPECT_FALSE(s.etaSeconds().has_value());

  // This event carries only a phase and a bad count, so everything else it leaves unchanged can be
  // checked one by one.
  s.handle(Event(R"({"type":"progress","phase":"format","bad_bytes":3})"), kT0 + 3s);
  EXPECT_EQ(s.pass(), Stage::verify) << "a phase that names no stage keeps it";
  EXPECT_EQ(s.percent(), 51) << "an absent percent stays";
  EXPECT_EQ(s.cells().size(), 3u) << "an absent map keeps the cells";
  s.handle(Event(R"({"type":"progress","done":11})"), kT0 + 3s);
  EXPECT_EQ(s.pass(), Stage::verify) << "no phase keeps the stage";

  s.handle(Event(R"({"type":"result"})"), kT0 + 4s);
  EXPECT_EQ(s.phase(), SessionPhase::running()) << "a result without a capacity record is ignored";

  // The record has no percentage of its own: 100 comes from the interrupted flag being false. The
  // 800 s come from the event times, not from the record's duration_seconds of 812.5.
  s.handle(Event(ResultLine(false, "++--").c_str()), kT0 + 800s);
  EXPECT_EQ(s.phase(), SessionPhase::finished());
  EXPECT_EQ(s.duration(), 800.0);
  EXPECT_EQ(s.total(), 64'000'000'000);
  EXPECT_EQ(s.bad(), 56'000'000'000) << "overwritten plus lost";
  EXPECT_EQ(s.percent(), 100);
  EXPECT_EQ(s.cells(), (std::vector{Cell::rescued, Cell::rescued, Cell::bad, Cell::bad}));
  EXPECT_EQ(s.done(), 11) << "done keeps its last value";
  EXPECT_EQ(s.pass(), Stage::verify) << "and so does the stage";
}

TEST(CapacitySession, StoppedAndEmptyMapResults) {
  CapacitySession s;
  s.start(kT0);
  s.handle(Event(R"({"type":"progress","phase":"write","percent":37.5,"eta_seconds":5,"map":"+?"})"),
           kT0);
  // Same record as in the complete run, but interrupted. The phase is still finished; only the
  // percentage tells the two apart.
  s.handle(Event(ResultLine(true, "").c_str()), kT0 + 1s);
  EXPECT_EQ(s.phase(), SessionPhase::finished());
  EXPECT_EQ(s.percent(), 37.5) << "a stopped test keeps the last percentage";
  EXPECT_TRUE(s.cells().empty()) << "an empty result map leaves the map empty";
  EXPECT_FALSE(s.etaSeconds().has_value());
}

TEST(CapacityPlan, Message) {
  // Fixes the number format the expected texts are written in, such as the decimal point in 63.9
  // GB. The default locale is process-wide and stays set after this test.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  Disk stick;
  stick.id = QStringLiteral("sdc");
  stick.model = QStringLiteral("Flash Disk");
  stick.sizeBytes = 64'000'000'000;
  const QString lead = QStringLiteral(
      "Platterly writes all 64 GB of Flash Disk and reads them back, to find out whether it "
      "really stores what it reports – counterfeit sticks and cards don't. Everything on Flash "
      "Disk is erased");
  // 2 × 64 GB at 20 MB/s: 6,400 s, written by formatDuration.
  const QString tail = QStringLiteral(
      ". Afterwards it is formatted as exFAT; a counterfeit one only as far as it really stores. "
      "For a USB stick that takes about 1 h 46 min.");
  EXPECT_EQ(CapacityPlan{stick}.capacityMessage(), lead + tail) << "no volumes: no colon";

  // volumes is optional, so a list that is present but empty is a case of its own; it must not
  // leave a colon with nothing after it.
  stick.volumes = std::vector<Disk::Volume>{};
  EXPECT_EQ(CapacityPlan{stick}.capacityMessage(), lead + tail) << "an empty volume list";

  Disk::Volume v;
  v.id = QStringLiteral("sdc1");
  v.name = QStringLiteral("STICK");
  v.bytes = 63'900'000'000;
  stick.volumes = std::vector{v};
  EXPECT_EQ(CapacityPlan{stick}.capacityMessage(), lead + QStringLiteral(": STICK (63.9 GB)") + tail);
}

}  // namespace
}  // namespace platterly::app
