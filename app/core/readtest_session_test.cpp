/*
 * Feeds JSON lines, decoded as the engine's own output would be, into a ReadTestSession and checks
 * what the session reports afterwards. A session is started first and then handed events one at a
 * time, with the time of each passed in, so durations come out exact and nothing waits on a clock.
 * The session accumulates state from event to event, so within a test the expectations hold only
 * for the given order of calls. The tests cover the rounding grid, a quick test, a full scan's
 * chart, the rebuild from a final record, and restarting with change signals.
 */
#include "core/readtest_session.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace platterly::app {
namespace {

using namespace std::chrono_literals;
using Marker = ReadTestSession::Marker;
using Kind = ReadTestSession::Marker::Kind;

// Goes through the shared decoder, so a field's wire name and its conversion are exercised
// together with the session. A line that fails to decode is reported with its text; a default
// event is then returned, so the test carries on instead of reading an empty result.
EngineEvent Event(const char* line) {
  auto e = engineDecoder().decode<EngineEvent>(QByteArray(line));
  EXPECT_TRUE(e.has_value()) << line;
  return e.value_or(EngineEvent{});
}

// Lies away from a default Time, so a start time that was never set cannot pass for a real one.
const Time kT0 = Time{} + 1000s;

// Rounds to the nearest 0.5, with ties going away from zero: 12.25 doubled is 24.5, which becomes
// 25 and gives 12.5, and -0.25 gives -0.5. Rounding ties to even would turn 12.25 into 12.0 and
// fail here. Multiples of a half are exact in binary, so the plain equality check is sound.
TEST(ReadTestSession, HalfPercentGrid) {
  struct Case {
    double in;
    double want;
  };
  const Case cases[] = {{12.26, 12.5}, {12.2, 12.0}, {12.25, 12.5}, {12.75, 13.0},
                        {99.9, 100.0}, {-0.25, -0.5}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(ReadTestSession::HalfPercent(c.in), c.want) << c.in;
}

// A quick test as the engine streams it: the start and end sections, then
// the samples; counters that bring markers, and the progress share of each
// stretch.
TEST(ReadTestSession, QuickTestSectionsSamplesAndMarkers) {
  ReadTestSession s;
  // False starts the session without declaring a full scan; a later event or the result can still
  // turn it into one.
  s.start(false, kT0);
  EXPECT_EQ(s.progress(), 0);

  s.handle(Event(R"({"type":"step","message":"Reading the start of sdb …"})"), kT0);
  s.handle(Event(R"({"type":"progress","phase":"sequential","label":"Sequential, start",)"
                 R"("done":50,"total":100,"percent":50,"bytes_per_second":200})"),
           kT0 + 1s);
  ASSERT_EQ(s.sections().size(), 1u);
  EXPECT_EQ(s.sections()[0], (ReadTestSession::Section{QStringLiteral("Sequential, start"), 0.5, 200, false}));
  // The sequential part takes 35 % of the bar and its two sections take half of that each; the
  // first is at 50 %, so 0.35 * 0.5 * 0.5 = 0.0875.
  EXPECT_DOUBLE_EQ(s.progress(), 0.35 * 0.5 * 0.5);

  // The same label replaces its section; done equal to total finishes it.
  s.handle(Event(R"({"type":"progress","phase":"sequential","label":"Sequential, start",)"
                 R"("done":100,"total":100,"percent":100,"bytes_per_second":210,"read_errors":1})"),
           kT0 + 2s);
  ASSERT_EQ(s.sections().size(), 1u);
  EXPECT_TRUE(s.sections()[0].finished);
  EXPECT_DOUBLE_EQ(s.progress(), 0.175) << "start section complete, end not begun, no samples";
  EXPECT_EQ(s.markers(), (std::vector{Marker{Kind::readError, 0, 1}}))
      << "a read error in the start section marks position 0";

  s.handle(Event(R"({"type":"progress","phase":"sequential","label":"Sequential, end",)"
                 R"("percent":10,"read_errors":3,"slow_reads":1})"),
           kT0 + 3s);
  // The event's 10 percent is progress within the end section, so it must not be used as the
  // marker's place. The error counter went from 1 to 3, hence a count of 2; slow reads were not
  // reported before and count from 0.
  EXPECT_EQ(s.sections().size(), 2u);
  EXPECT_EQ(s.sections()[1].bytesPerSecond, 0) << "no speed reads as 0";
  EXPECT_FALSE(s.sections()[1].finished) << "without done and total";
  EXPECT_EQ(s.markers(),
            (std::vector{Marker{Kind::readError, 0, 1}, Marker{Kind::readError, 100, 2},
                         Marker{Kind::slowRead, 100, 1}}))
      << "the end section marks 100, with the increase as the count";
  EXPECT_EQ(s.readErrors(), 3);
  EXPECT_EQ(s.slowReads(), 1);

  // A lower counter is taken as it is and marks nothing.
  s.handle(Event(R"({"type":"progress","phase":"sequential","label":"Sequential, end",)"
                 R"("percent":20,"read_errors":2})"),
           kT0 + 4s);
  EXPECT_EQ(s.readErrors(), 2);
  EXPECT_EQ(s.slowReads(), 1) << "an absent counter stays";
  EXPECT_EQ(s.markers().size(), 3u);

  // An unlabelled section is "Sequential".
  s.handle(Event(R"({"type":"progress","phase":"sequential","percent":40})"), kT0 + 4s);
  // The label is what identifies a section, so an event without one opens a third section instead
  // of updating the end section.
  ASSERT_EQ(s.sections().size(), 3u);
  EXPECT_EQ(s.sections()[2].label, u"Sequential");

  // Samples: the total, then points; a repeated number adds nothing.
  s.handle(Event(R"({"type":"progress","phase":"samples","samples":4,"read_errors":2})"), kT0 + 5s);
  // An event with a total but no sample number sets the total and adds no chart point.
  EXPECT_EQ(s.samplesTotal(), 4);
  EXPECT_DOUBLE_EQ(s.progress(), 0.35) << "the sequential share is full once samples start";
  // The counter had been lowered to 2, so 3 is an increase of one and brings a marker. Measured
  // against the earlier high of 3 it would have brought none.
  s.handle(Event(R"({"type":"progress","phase":"samples","sample":1,"samples":4,)"
                 R"("percent":12.26,"bytes_per_second":150,"read_errors":3})"),
           kT0 + 6s);
  s.handle(Event(R"({"type":"progress","phase":"samples","sample":1,"samples":4,"percent":13})"),
           kT0 + 6s);
  s.handle(Event(R"({"type":"progress","phase":"samples","sample":2,"samples":4,"percent":40})"),
           kT0 + 7s);
  // The repeat of sample 1 at 13 percent is dropped, so the first position stays, unrounded; the
  // half-percent grid applies to markers. Sample 2 came without a speed and is stored with 0.
  EXPECT_EQ(s.samples(), (std::vector<ReadTestSession::Sample>{{1, 12.26, 150}, {2, 40, 0}}));
  EXPECT_EQ(s.markers().back(), (Marker{Kind::readError, 12.5, 1}))
      << "a sample's read error sits at its position on the half-percent grid";
  // Two of four samples fill half of the remaining 65 %: 0.35 + 0.325 = 0.675.
  EXPECT_DOUBLE_EQ(s.progress(), 0.35 + 0.65 * 2 / 4);

  // Other phases change only the counters.
  s.handle(Event(R"({"type":"progress","phase":"selftest","percent":80,"samples":9})"), kT0 + 8s);
  EXPECT_EQ(s.samplesTotal(), 4);
  EXPECT_FALSE(s.isFullScan());
  EXPECT_EQ(s.phase(), SessionPhase::running());
}

// The full-scan chart: one point per whole percent at the mean speed of the
// stretch since the previous point.
TEST(ReadTestSession, FullScanChartSteps) {
  ReadTestSession s;
  s.start(false, kT0);
  // The rows run in order on one session, so each starts from the bucket the row before left
  // behind.
  struct Step {
    const char* what;
    const char* line;
    std::size_t samples;         // number of chart points after the event
    // Holds the percent, the bytes done, and the seconds spent, the last worked out as done
    // divided by the reported average speed: 500 at 5 per second gives 100.
    ReadTestSession::Bucket bucket;  // the reference point after the event
  };
  // After the point at 2 percent the next whole percent is 3, which is 30 of 1000, so a done of 29
  // is not enough. Without a speed the seconds cannot be worked out, so such an event has to leave
  // the bucket alone.
  const Step steps[] = {
      {"the first event past 1 % adds the point at 0 % and moves the bucket",
       R"({"type":"progress","phase":"full","done":20,"total":1000,"percent":2,)"
       R"("bytes_per_second":10,"eta_seconds":98})",
       1,
       {2, 20, 2}},
      {"done not past the next whole percent adds nothing and keeps the bucket",
       R"({"type":"progress","phase":"full","done":29,"total":1000,"percent":2.9,)"
       R"("bytes_per_second":10})",
       1,
       {2, 20, 2}},
      {"no speed adds nothing and keeps the bucket",
       R"({"type":"progress","phase":"full","done":500,"total":1000,"percent":50})", 1, {2, 20, 2}},
      {"a slower stretch",
       R"({"type":"progress","phase":"full","done":500,"total":1000,"percent":50,)"
       R"("bytes_per_second":5})",
       2,
       {50, 500, 100}},
      {"done at total always moves the bucket",
       R"({"type":"progress","phase":"full","done":1000,"total":1000,"percent":100,)"
       R"("bytes_per_second":5})",
       3,
       {100, 1000, 200}},
      {"a repeat at total moves the bucket but adds no point (no time passed)",
       R"({"type":"progress","phase":"full","done":1000,"total":1000,"percent":100,)"
       R"("bytes_per_second":5})",
       3,
       {100, 1000, 200}},
  };
  for (const Step& step : steps) {
    // The same time is passed for each row, which shows that the chart takes its seconds from the
    // events and not from when they arrive.
    s.handle(Event(step.line), kT0 + 1s);
    EXPECT_EQ(s.samples().size(), step.samples) << step.what;
    EXPECT_EQ(s.bucket(), step.bucket) << step.what;
  }
  // A point sits where its stretch began and carries the mean speed of that stretch alone. The
  // second covers 20 to 500 bytes between seconds 2 and 100, so 480 / 98, about 4.9, although the
  // event reported an average of 5.
  EXPECT_EQ(s.samples(), (std::vector<ReadTestSession::Sample>{
                             {1, 0, 10}, {2, 2, (500.0 - 20) / (100 - 2)}, {3, 50, 5}}));
  EXPECT_TRUE(s.isFullScan()) << "recognised by its first full event";
  EXPECT_EQ(s.fullScanPercent(), 100);
  EXPECT_FALSE(s.etaSeconds().has_value()) << "an event without eta clears it";
  EXPECT_EQ(s.averageBytesPerSecond(), 5);
  EXPECT_DOUBLE_EQ(s.progress(), 1.0);

  // A full scan takes its progress straight from the percent, without the 35 and 65 split of a
  // quick test. The missing speed clears the average instead of leaving the old one.
  s.handle(Event(R"({"type":"progress","phase":"full","percent":40})"), kT0 + 2s);
  EXPECT_DOUBLE_EQ(s.progress(), 0.4);
  EXPECT_FALSE(s.averageBytesPerSecond().has_value());
}

TEST(ReadTestSession, ResultRebuildsChartAndMarkers) {
  // Two read errors within one half percent, a slow read, a dip, two rates.
  const char* kResult =
      R"({"type":"result","read_test":{"mode":"full","interrupted":false,"bytes_read":500,)"
      R"("disk_bytes":1000,"duration_seconds":3,"avg_bytes_per_second":100,)"
      R"("read_errors":[{"offset":121,"bytes":4096,"error":"input/output error"},)"
      R"({"offset":122,"error":"no data available"}],"slow_reads":[999],)"
      R"("slow_threshold_ms":500,"longest_read_ms":900,"sections":[],)"
      R"("rates":[{"offset":0,"bytes_per_second":100},{"offset":500,"bytes_per_second":90}],)"
      R"("speed_dips":[{"offset":500,"bytes_per_second":20,"expected_bytes_per_second":95},)"
      R"({"offset":501,"bytes_per_second":25}],)"
      R"("speed_dips_evaluated":true,"level":"BAD","verdict":"Unreadable."}})";
  ReadTestSession s;
  s.start(false, kT0);
  // Leaves a counter of 5, a chart point and a marker at 3 percent, all of which the result must
  // replace.
  s.handle(Event(R"({"type":"progress","phase":"samples","sample":1,"samples":9,"percent":3,)"
                 R"("read_errors":5})"),
           kT0 + 1s);
  s.handle(Event(kResult), kT0 + 7s);

  EXPECT_EQ(s.phase(), SessionPhase::finished());
  // Measured from the start to the time the result was handled; the record's own duration of 3
  // seconds is not used.
  EXPECT_EQ(s.duration(), 7.0);
  ASSERT_TRUE(s.result().has_value());
  EXPECT_TRUE(s.isFullScan()) << "mode full";
  EXPECT_EQ(s.fullScanPercent(), 50);
  // Counted from the record's list, which replaces the 5 from the progress event.
  EXPECT_EQ(s.readErrors(), 2);
  EXPECT_EQ(s.slowReads(), 1);
  EXPECT_EQ(s.samples(), (std::vector<ReadTestSession::Sample>{{1, 0, 100}, {2, 50, 90}}));
  // Offsets become percentages of the 1000-byte disk and then go onto the grid: 121 and 122 are
  // 12.1 and 12.2, both 12.0, while 999 is 99.9 and lands on 100. The dips at 500 and 501 merge at
  // 50 and show the speeds of the one at 500.
  EXPECT_EQ(s.markers(),
            (std::vector{
                Marker{Kind::readError, 12.0, 2, std::nullopt, std::nullopt, QStringLiteral("input/output error")},
                Marker{Kind::slowRead, 100, 1},
                Marker{Kind::speedDip, 50, 2, 20, 95},
            }))
      << "errors in one half percent share a marker with the first one's text; the progress "
         "marker is gone";
  // A finished run fills the bar, even though this record covers half of the disk.
  EXPECT_EQ(s.progress(), 1);

  // An empty rate list keeps the run's points; disk size 0 keeps everything.
  {
    ReadTestSession q;
    q.start(false, kT0);
    q.handle(Event(R"({"type":"progress","phase":"samples","sample":1,"samples":2,"percent":3,)"
                   R"("read_errors":1})"),
             kT0);
    q.handle(Event(R"({"type":"result","read_test":{"mode":"samples","interrupted":true,)"
                   R"("bytes_read":1,"disk_bytes":100,"duration_seconds":1,"avg_bytes_per_second":1,)"
                   R"("read_errors":[],"slow_reads":[],"slow_threshold_ms":1,"longest_read_ms":1,)"
                   R"("sections":[],"rates":[],"speed_dips":[],"speed_dips_evaluated":false,)"
                   R"("level":"GOOD","verdict":""}})"),
             kT0 + 1s);
    EXPECT_EQ(q.samples().size(), 1u) << "empty rates keep the chart points";
    EXPECT_TRUE(q.markers().empty()) << "markers are rebuilt from the record";
    EXPECT_EQ(q.readErrors(), 0);
    EXPECT_FALSE(q.fullScanPercent().has_value()) << "a quick test has no scanned share";
  }
  {
    // With a disk size of 0 no offset can be turned into a percentage, so the rebuild is left out
    // as a whole.
    ReadTestSession q;
    q.start(false, kT0);
    q.handle(Event(R"({"type":"progress","phase":"samples","sample":1,"samples":2,"percent":3,)"
                   R"("read_errors":1})"),
             kT0);
    q.handle(Event(R"({"type":"result","read_test":{"mode":"full","interrupted":true,)"
                   R"("bytes_read":0,"disk_bytes":0,"duration_seconds":0,"avg_bytes_per_second":0,)"
                   R"("read_errors":[],"slow_reads":[],"slow_threshold_ms":1,"longest_read_ms":1,)"
                   R"("sections":[],"rates":[{"offset":0,"bytes_per_second":1}],"speed_dips":[],)"
                   R"("speed_dips_evaluated":false,"level":"UNKNOWN","verdict":""}})"),
             kT0 + 1s);
    EXPECT_EQ(q.samples().size(), 1u) << "disk size 0 keeps samples";
    EXPECT_EQ(q.markers().size(), 1u) << "and markers";
    EXPECT_FALSE(q.fullScanPercent().has_value()) << "no share of a disk of size 0";
    EXPECT_TRUE(q.isFullScan());
  }
  {
    ReadTestSession q;
    q.start(false, kT0);
    q.handle(Event(R"({"type":"result"})"), kT0 + 2s);
    EXPECT_EQ(q.phase(), SessionPhase::running()) << "a result without a record is no result";
    EXPECT_FALSE(q.result().has_value());
    EXPECT_FALSE(q.duration().has_value());
  }
}

TEST(ReadTestSession, StartClearsTheRunAndNotifiesOnlyChanges) {
  ReadTestSession s;
  // The spies are attached before the first start, so a signal sent by clearing an already empty
  // session would be counted.
  QSignalSpy markers(&s, &ReadTestSession::markersChanged);
  QSignalSpy sections(&s, &ReadTestSession::sectionsChanged);
  QSignalSpy errors(&s, &ReadTestSession::readErrorsChanged);
  s.start(false, kT0);
  EXPECT_EQ(markers.count(), 0);
  const EngineEvent e = Event(R"({"type":"progress","phase":"sequential","label":"Sequential, start",)"
                              R"("percent":5,"read_errors":1})");
  s.handle(e, kT0);
  s.handle(e, kT0);
  EXPECT_EQ(markers.count(), 1) << "the same counter again adds no marker";
  EXPECT_EQ(sections.count(), 1);
  EXPECT_EQ(errors.count(), 1);

  // Puts the session into full-scan mode with a chart point, a time left and a moved bucket, so
  // that the restart below has something of each to clear.
  s.handle(Event(R"({"type":"progress","phase":"full","done":10,"total":100,"percent":10,)"
                 R"("bytes_per_second":5,"eta_seconds":3})"),
           kT0);
  s.start(false, kT0 + 10s);
  EXPECT_FALSE(s.isFullScan());
  EXPECT_TRUE(s.sections().empty());
  EXPECT_TRUE(s.samples().empty());
  EXPECT_TRUE(s.markers().empty());
  EXPECT_EQ(s.readErrors(), 0);
  EXPECT_FALSE(s.fullScanPercent().has_value());
  EXPECT_FALSE(s.etaSeconds().has_value());
  // A bucket carried over would make the next run's first stretch begin in the middle of the disk.
  EXPECT_EQ(s.bucket(), ReadTestSession::Bucket{});
  EXPECT_EQ(s.startedAt(), kT0 + 10s);
  s.start(true, kT0 + 11s);
  EXPECT_TRUE(s.isFullScan());
  EXPECT_EQ(s.progress(), 0) << "a full scan without a percent yet";
}

}  // namespace
}  // namespace platterly::app
