/*
 * Drives BenchSession with JSON lines, decoded by the engine's own decoder, and checks the fields,
 * the signal counts and the two per-test queries after the events. The first test replays three
 * runs on one session: an error before the result, a result before the error, and a plain restart.
 * Its steps build on each other, so their order matters. The second test sends events to sessions
 * that were never started.
 */
#include "core/bench_session.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace platterly::app {
namespace {

using namespace std::chrono_literals;

// A line that does not decode is reported as a failure with its text, and the test goes on with a
// default event instead of reading an empty value.
EngineEvent Event(const char* line) {
  auto e = engineDecoder().decode<EngineEvent>(QByteArray(line));
  EXPECT_TRUE(e.has_value()) << line;
  return e.value_or(EngineEvent{});
}

// Only differences to the start time are checked: an error at kT0 + 5s after a start at kT0 gives
// 5.0.
const Time kT0 = Time{} + 1000s;

// A result with the two read tests only (the writes were skipped).
const char* kReadsOnly =
    R"({"type":"result","bench":{"tests":[)"
    R"({"test":"seq-read","title":"Sequential read","bytes_per_second":5e8,"iops":0,)"
    R"("avg_latency_ms":1,"max_latency_ms":2},)"
    R"({"test":"rand-read","title":"Random read 4K","bytes_per_second":4e7,"iops":9000,)"
    R"("avg_latency_ms":0.1,"max_latency_ms":3}],"interrupted":false,)"
    R"("write_skipped":"the disk has volumes"}})";

TEST(BenchSession, LiveStatesAndMeasurements) {
  BenchSession s;
  QSignalSpy live(&s, &BenchSession::liveChanged);
  QSignalSpy percent(&s, &BenchSession::percentChanged);
  s.start(kT0);
  const QString seq = QStringLiteral("seq-read");
  const QString rnd = QStringLiteral("rand-read");
  const QString sw = QStringLiteral("seq-write");
  EXPECT_EQ(s.state(seq), BenchSession::waiting);

  s.handle(Event(R"({"type":"progress","percent":40})"), kT0);
  EXPECT_EQ(s.percent(), 0) << "a progress event without a phase changes nothing";
  EXPECT_EQ(percent.count(), 0);

  s.handle(Event(R"({"type":"progress","phase":"seq-read","bytes_per_second":4e8})"), kT0 + 1s);
  EXPECT_EQ(s.percent(), 0) << "no percent keeps 0";
  EXPECT_EQ(s.state(seq), BenchSession::running);
  EXPECT_EQ(s.measurement(seq), 4e8);
  s.handle(Event(R"({"type":"progress","phase":"seq-read","percent":20})"), kT0 + 2s);
  EXPECT_EQ(s.measurement(seq), 4e8) << "no speed keeps the stored one";
  // The two progress events with a phase make the count 2. start cleared a map that was already
  // empty, and the event without a phase left the handler before the signal.
  EXPECT_EQ(live.count(), 2) << "every write into live notifies, also one that keeps the value";

  s.handle(Event(R"({"type":"progress","phase":"rand-read","percent":30})"), kT0 + 3s);
  EXPECT_EQ(s.state(rnd), BenchSession::running) << "running without a speed yet";
  EXPECT_FALSE(s.measurement(rnd).has_value());
  EXPECT_FALSE(s.live().contains(rnd)) << "a test without a speed stays absent";
  // current_ has moved on to rand-read while the 4e8 stays in live_, which makes the earlier test
  // done.
  EXPECT_EQ(s.state(seq), BenchSession::done);

  s.handle(Event(R"({"type":"progress","phase":"seq-write","percent":55,"bytes_per_second":1e8})"),
           kT0 + 4s);
  EXPECT_EQ(s.state(rnd), BenchSession::waiting) << "no entry in live: back to waiting";
  EXPECT_FALSE(s.measurement(rnd).has_value());

  // An error keeps the live state: the test being measured stays running.
  s.handle(Event(R"({"type":"error","error":"write failed"})"), kT0 + 5s);
  EXPECT_EQ(s.phase(), SessionPhase::failed(QStringLiteral("write failed")));
  EXPECT_EQ(s.state(sw), BenchSession::running);
  EXPECT_EQ(s.percent(), 55);
  EXPECT_EQ(s.duration(), 5.0);

  // A result after the error leaves the run failed, with its live state.
  s.handle(Event(kReadsOnly), kT0 + 6s);
  EXPECT_EQ(s.phase(), SessionPhase::failed(QStringLiteral("write failed")));
  EXPECT_FALSE(s.result().has_value());
  EXPECT_EQ(s.duration(), 5.0);
  EXPECT_EQ(s.state(sw), BenchSession::running);

  // The helper's error after the result (exit status 1 when a test failed).
  s.start(kT0 + 10s);
  s.handle(Event(kReadsOnly), kT0 + 16s);
  EXPECT_EQ(s.phase(), SessionPhase::finished());
  EXPECT_FALSE(s.current().has_value());
  // Counted from the second start: 16 s minus 10 s.
  EXPECT_EQ(s.duration(), 6.0);
  EXPECT_EQ(s.state(seq), BenchSession::done);
  EXPECT_EQ(s.measurement(seq), 5e8) << "the result's speed, not the live one";
  EXPECT_EQ(s.state(sw), BenchSession::notRun) << "missing from the result";
  // Unlike a result after an error, an error after a result is still applied: it turns finished
  // into failed and moves the duration to 17 s minus 10 s, the 7.0 checked below.
  s.handle(Event(R"({"type":"error","error":"The engine exited with status 1."})"), kT0 + 17s);
  EXPECT_EQ(s.phase(), SessionPhase::failed(QStringLiteral("The engine exited with status 1.")));
  EXPECT_EQ(s.measurement(rnd), 4e7) << "the result stays";
  s.finish(std::nullopt, kT0 + 18s);
  EXPECT_EQ(s.duration(), 7.0) << "finish after an error changes nothing";

  // Starting from a failed session that still holds a result shows that start clears that too.
  s.start(kT0 + 20s);
  EXPECT_EQ(s.phase(), SessionPhase::running());
  EXPECT_TRUE(s.live().isEmpty());
  EXPECT_FALSE(s.result().has_value());
  EXPECT_FALSE(s.current().has_value());
  EXPECT_EQ(s.percent(), 0);
}

TEST(BenchSession, WithoutStartNoDuration) {
  BenchSession s;
  s.handle(Event(kReadsOnly), kT0);
  EXPECT_EQ(s.phase(), SessionPhase::finished());
  EXPECT_FALSE(s.duration().has_value());
  BenchSession t;
  // An error event without a text gets a general message, so the failed phase has something to
  // show.
  t.handle(Event(R"({"type":"error"})"), kT0);
  EXPECT_EQ(t.phase(), SessionPhase::failed(QStringLiteral("The engine reported an error.")));
  EXPECT_FALSE(t.duration().has_value());
}

}  // namespace
}  // namespace platterly::app
