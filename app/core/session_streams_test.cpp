// Event streams recorded from the engine (testdata/app/sessions, see the
// README there) replayed into the sessions, one event every 250 ms as the
// engine paces them: the live state must follow the run and end where the
// engine's result says.
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <memory>

#include "core/bench_session.h"
#include "core/capacity_session.h"
#include "core/inspect_session.h"
#include "core/readtest_session.h"
#include "core/repair_session.h"
#include "core/rescue_session.h"
#include "core/recording_test_support.h"
#include "core/usb_session.h"

namespace platterly::app {
namespace {

using namespace std::chrono_literals;

using testing_streams::kT0;
using testing_streams::Recorded;

// Feeds every event at its time and calls check after each one.
template <class S>
Time Replay(S& s, const std::vector<EngineEvent>& events,
            const std::function<void(const EngineEvent&)>& check = {}) {
  // The first event arrives at kT0 + 250 ms and the n-th at n times that, so eight events end at 2
  // s. The time of the last event is returned, or kT0 for an empty stream. No finish is called:
  // the final phase comes from the events alone.
  Time t = kT0;
  for (const EngineEvent& e : events) {
    t += 250ms;
    s.handle(e, t);
    if (check) check(e);
  }
  return t;
}

// The progress a view shows never runs backwards while the run goes on.
template <class S>
std::function<void(const EngineEvent&)> Monotonic(const S& s, const char* name) {
  // The last value lives behind a shared pointer because std::function may copy the callback, and
  // all copies must compare against the same value. The session is held by reference and has to
  // outlive the callback. Starting from 0 also rules out a negative first value.
  auto last = std::make_shared<double>(0);
  return [&s, name, last](const EngineEvent&) {
    const double p = s.progress();
    EXPECT_GE(p, *last) << name;
    EXPECT_LE(p, 1.0) << name;
    *last = p;
  };
}

// Adds up the counts and not the number of markers, since one marker can stand for several events
// at the same place.
std::int64_t MarkerCount(const ReadTestSession& s, ReadTestSession::Marker::Kind kind) {
  std::int64_t n = 0;
  for (const auto& m : s.markers()) {
    if (m.kind == kind) n += m.count;
  }
  return n;
}

using Marker = ReadTestSession::Marker;

// Returns copies in marker order, so a list taken during the run keeps its state when the session
// changes afterwards.
std::vector<Marker> ErrorMarkers(const ReadTestSession& s) {
  std::vector<Marker> out;
  for (const Marker& m : s.markers()) {
    if (m.kind == Marker::Kind::readError) out.push_back(m);
  }
  return out;
}

TEST(RecordedStreams, QuickReadTestOfADiskWithABadSector) {
  const auto events = Recorded("test-quick-bad-sector.jsonl");
  ReadTestSession s;
  s.start(false, kT0);
  auto monotonic = Monotonic(s, "quick test");
  std::int64_t last_counter = 0;
  std::int64_t first_error_sample = 0;
  std::vector<Marker> live_error_markers;
  Replay(s, events, [&](const EngineEvent& e) {
    monotonic(e);
    if (e.type == EngineEvent::Kind::progress && e.readErrors) {
      // Overwritten until the counter first leaves zero. If sample 60 reports 0 errors, 60 is
      // stored; sample 61 then reports 1 while last_counter is still 0, so 61 replaces it. From
      // then on last_counter is 1 and the value stays.
      if (last_counter == 0 && e.sample) first_error_sample = *e.sample;
      last_counter = *e.readErrors;
      live_error_markers = ErrorMarkers(s);
      // Checked on every event with a counter and not just at the end, because a marker that
      // appears late would be missing from the chart while the test runs.
      EXPECT_EQ(MarkerCount(s, ReadTestSession::Marker::Kind::readError), s.readErrors())
          << "every read error the engine counted has its marker";
    }
  });
  // The checks inside the callback run only for events that carry a counter. This makes sure that
  // some of them did, and with errors in them.
  EXPECT_GT(last_counter, 0) << "the fixture shows read errors while the test runs";
  // The failing sector lies in the 61st of the 120 samples (at 50.3 % of the
  // 64 GiB disk): counted once, marked there, and no sample read twice.
  EXPECT_EQ(first_error_sample, 61);
  // Markers sit on a half-percent grid, and 50.5 is the grid point nearest to the sector's 50.3 %.
  // The copy was taken at the last progress event with a counter, so the marker does not depend on
  // the result.
  EXPECT_EQ(live_error_markers, (std::vector{Marker{Marker::Kind::readError, 50.5, 1}}));

  ASSERT_EQ(s.phase(), SessionPhase::finished());
  ASSERT_TRUE(s.result().has_value());
  const ReadTest& r = *s.result();
  EXPECT_FALSE(s.isFullScan());
  EXPECT_EQ(s.samplesTotal(), 120);
  ASSERT_EQ(s.samples().size(), 120u);
  // Starts at 1 because each sample is compared with the one before it. The comparison is strict,
  // so a sample entered twice at the same position would fail.
  for (std::size_t k = 1; k < s.samples().size(); ++k) {
    EXPECT_GT(s.samples()[k].position, s.samples()[k - 1].position) << "distinct places, in order";
  }
  ASSERT_EQ(r.readErrors.size(), 1u);
  // At 512 bytes a sector, sector 67,600,000 starts at byte 34,611,200,000. That is 1,037,312
  // bytes after this offset and so well inside the 4 MiB read.
  EXPECT_EQ(r.readErrors[0].offset, 34610162688) << "the 4 MiB read that holds sector 67,600,000";
  ASSERT_EQ(s.sections().size(), 2u);
  EXPECT_EQ(s.sections()[0].label, u"Sequential, start");
  EXPECT_EQ(s.sections()[1].label, u"Sequential, end");
  EXPECT_TRUE(s.sections()[0].finished && s.sections()[1].finished);
  EXPECT_GT(s.samplesTotal(), 0);
  EXPECT_EQ(s.readErrors(), static_cast<std::int64_t>(r.readErrors.size()));
  EXPECT_EQ(MarkerCount(s, ReadTestSession::Marker::Kind::readError), s.readErrors());
  EXPECT_EQ(s.samples().size(), r.rates.size()) << "the chart shows the record's rates";
  for (const auto& m : s.markers()) {
    // Doubling turns grid points into whole numbers: 50.5 becomes 101 with remainder 0, while 50.3
    // would become 100.6. Halves are exact in binary, so comparing with 0.0 needs no tolerance.
    EXPECT_EQ(std::fmod(m.position * 2, 1.0), 0.0) << "on the half-percent grid";
    EXPECT_TRUE(m.position >= 0 && m.position <= 100);
  }
  EXPECT_EQ(s.progress(), 1);
}

// A disk that the samples would cover anyway (1 GiB) is read once, in
// consecutive 128 MiB chunks that come as samples without sections; its
// sector 2048 fails.
TEST(RecordedStreams, QuickReadTestOfASmallDiskReadsItOnce) {
  const auto events = Recorded("test-quick-small-disk.jsonl");
  ReadTestSession s;
  s.start(false, kT0);
  auto monotonic = Monotonic(s, "small disk");
  Replay(s, events, [&](const EngineEvent& e) {
    monotonic(e);
    if (e.type != EngineEvent::Kind::progress) return;
    // Both fields are dereferenced below. ASSERT leaves only the callback, not the test, so the
    // replay goes on with the next event.
    ASSERT_TRUE(e.sample && e.samples) << "every event is a chunk";
    EXPECT_TRUE(s.sections().empty());
    // Chunk 3 of 8 must show exactly 0.375. In a test that begins with sections, part of the
    // progress belongs to them and the samples fill only the rest.
    EXPECT_DOUBLE_EQ(s.progress(), static_cast<double>(*e.sample) / static_cast<double>(*e.samples))
        << "no share waits for sections; chunk " << *e.sample;
    // Sector 2048 starts at 1 MiB and so lies in the first 128 MiB chunk. The count is therefore 1
    // from the first event on and must not grow with later chunks.
    EXPECT_EQ(s.readErrors(), 1) << "the bad sector is counted once";
    EXPECT_EQ(ErrorMarkers(s), (std::vector{Marker{Marker::Kind::readError, 0, 1}}))
        << "marked at the first chunk, once";
  });

  ASSERT_EQ(s.phase(), SessionPhase::finished());
  ASSERT_TRUE(s.result().has_value());
  const ReadTest& r = *s.result();
  EXPECT_FALSE(s.isFullScan());
  EXPECT_EQ(r.bytesRead, r.diskBytes) << "read once, whole";
  EXPECT_EQ(s.samplesTotal(), 8) << "1 GiB in chunks of 128 MiB";
  EXPECT_EQ(r.rates.size(), 8u);
  ASSERT_EQ(s.samples().size(), 8u);
  for (std::size_t k = 0; k < s.samples().size(); ++k) {
    // Positions are the starts of the chunks in percent of the disk: eight chunks of 12.5 % each,
    // from 0 for the first to 87.5 for the last.
    EXPECT_DOUBLE_EQ(s.samples()[k].position, 12.5 * static_cast<double>(k)) << "consecutive chunks";
  }
  ASSERT_EQ(r.readErrors.size(), 1u);
  EXPECT_EQ(r.readErrors[0].offset, 0) << "the first read call holds sector 2048";
  const std::vector<Marker> errors = ErrorMarkers(s);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].position, 0);
  EXPECT_EQ(errors[0].count, 1);
  // Once the result is in, the marker carries the error text of the record's entry for the same
  // place.
  EXPECT_EQ(errors[0].error, r.readErrors[0].error);
  EXPECT_EQ(s.progress(), 1);
}

TEST(RecordedStreams, UsedDriveCheckOfASmallDiskReadsItOnce) {
  const auto events = Recorded("inspect-small-disk.jsonl");
  InspectSession s;
  s.start(kT0);
  auto monotonic = Monotonic(s, "used-drive check of a small disk");
  // The part of the whole check that belongs to the surface stage. Progress is scaled by it, so
  // the last of the eight chunks brings the check to this share and not to 1.
  const double surface_share = InspectSession::weight(InspectSession::Stage::surface);
  Replay(s, events, [&](const EngineEvent& e) {
    monotonic(e);
    // Events of the other stages carry no sample numbers and are passed over; the formula below
    // holds only while the surface is read.
    if (e.type != EngineEvent::Kind::progress || !e.sample || !e.samples) return;
    EXPECT_DOUBLE_EQ(s.progress(),
                     surface_share * static_cast<double>(*e.sample) / static_cast<double>(*e.samples))
        << "chunk " << *e.sample;
    EXPECT_EQ(s.surface().readErrors(), 1);
  });
  ASSERT_EQ(s.phase(), SessionPhase::finished());
  ASSERT_TRUE(s.result().has_value());
  EXPECT_EQ(s.result()->advice, Inspection::Advice::avoid);
  const ReadTestSession& surface = s.surface();
  EXPECT_TRUE(surface.sections().empty());
  EXPECT_EQ(surface.samplesTotal(), 8);
  EXPECT_EQ(surface.samples().size(), 8u);
  EXPECT_EQ(ErrorMarkers(surface), (std::vector{Marker{Marker::Kind::readError, 0, 1}}));
  ASSERT_TRUE(s.result()->readTest.has_value());
  EXPECT_EQ(s.result()->readTest->rates.size(), 8u) << "the record's samples are the chunks read";
  EXPECT_EQ(s.result()->readTest->readErrors.size(), 1u);
  EXPECT_EQ(s.progress(), 1);
}

TEST(RecordedStreams, FullScanOfADiskWithABadSector) {
  const auto events = Recorded("test-full-bad-sector.jsonl");
  ReadTestSession s;
  // The session is started as a quick test on purpose. The scan type has to come from the stream,
  // which the check of isFullScan below relies on.
  s.start(false, kT0);
  const Time end = Replay(s, events, Monotonic(s, "full scan"));
  ASSERT_EQ(s.phase(), SessionPhase::finished());
  ASSERT_TRUE(s.result().has_value());
  const ReadTest& r = *s.result();
  EXPECT_TRUE(s.isFullScan()) << "recognised from the events, not from start";
  EXPECT_EQ(s.fullScanPercent(), 100);
  EXPECT_FALSE(s.etaSeconds().has_value());
  EXPECT_EQ(s.samples().size(), r.rates.size());
  ASSERT_FALSE(r.readErrors.empty());
  EXPECT_EQ(s.markers().front().kind, ReadTestSession::Marker::Kind::readError);
  EXPECT_EQ(s.markers().front().error, r.readErrors.front().error);
  // The dips are compared by the sum of their marker counts, as several dips may share one marker.
  EXPECT_EQ(MarkerCount(s, ReadTestSession::Marker::Kind::speedDip),
            static_cast<std::int64_t>(r.speedDips.size()));
  // The duration is measured on the replay's clock, from start to the handling of the last event.
  // A recording of 40 events would give 10 s, however long the engine itself took.
  EXPECT_EQ(s.duration(), std::chrono::duration<double>(end - kT0).count());
}

TEST(RecordedStreams, UsedDriveCheckOfADiskWithABadSector) {
  const auto events = Recorded("inspect-bad-sector.jsonl");
  InspectSession s;
  s.start(kT0);
  std::vector<InspectSession::Stage> seen;
  auto monotonic = Monotonic(s, "used-drive check");
  Replay(s, events, [&](const EngineEvent& e) {
    monotonic(e);
    // Records a stage only when it differs from the last one seen. Going back to an earlier stage
    // would add a further entry and break the exact comparison below.
    if (s.stage() && (seen.empty() || seen.back() != *s.stage())) seen.push_back(*s.stage());
  });
  using Stage = InspectSession::Stage;
  EXPECT_EQ(seen, (std::vector{Stage::surface, Stage::smart, Stage::selftest}))
      << "the history lookup was skipped (-no-cloud)";
  ASSERT_EQ(s.phase(), SessionPhase::finished());
  ASSERT_TRUE(s.result().has_value());
  EXPECT_EQ(s.result()->advice, Inspection::Advice::avoid);
  // Runs over kAllStages and not over the stages seen, so that a stage which never became current
  // has to end as done too.
  for (Stage st : InspectSession::kAllStages) {
    EXPECT_EQ(s.state(st), InspectSession::StageState::done);
  }
  EXPECT_GT(s.surface().samples().size(), 0u) << "the surface events reached the read test";
  EXPECT_GT(s.surface().readErrors(), 0);
  EXPECT_EQ(s.surface().phase(), SessionPhase::running())
      << "the surface session gets no result of its own";
}

TEST(RecordedStreams, RescueOfADiskWithABadSector) {
  const auto events = Recorded("rescue-bad-sector.jsonl");
  RescueSession s;
  s.start(kT0);
  std::vector<RescueSession::Pass> passes;
  double last_percent = 0;
  Replay(s, events, [&](const EngineEvent&) {
    if (s.pass() && (passes.empty() || passes.back() != *s.pass())) passes.push_back(*s.pass());
    // There need not be an active cell at every moment. When there is one, it is an index into
    // cells() and has to stay within the map's current size.
    if (auto cell = s.activeCell()) {
      EXPECT_GE(*cell, 0);
      EXPECT_LT(*cell, static_cast<int>(s.cells().size()));
    }
    EXPECT_GE(s.percent(), last_percent);
    last_percent = s.percent();
  });
  ASSERT_FALSE(passes.empty());
  // Only the first and the last pass are pinned down; which passes lie between them is left open.
  EXPECT_EQ(passes.front(), RescueSession::Pass::copy);
  EXPECT_EQ(passes.back(), RescueSession::Pass::retry);
  ASSERT_EQ(s.phase(), SessionPhase::finished());
  ASSERT_TRUE(s.result().has_value());
  const RescueResult& r = *s.result();
  ASSERT_TRUE(r.complete);
  EXPECT_EQ(s.percent(), 100);
  // Holds because the rescue is complete: each byte is either rescued or bad and none is pending.
  EXPECT_EQ(s.rescued() + s.bad(), s.total());
  EXPECT_EQ(s.step(), u"Mounting sdb again …");
  ASSERT_EQ(s.cells().size(), 320u);
  // The map of the complete rescue is drawn from the record's bad areas.
  EXPECT_EQ(s.cells(), RescueSession::cells(r, 320));
  const auto bad = std::count(s.cells().begin(), s.cells().end(), RescueSession::Cell::bad);
  EXPECT_EQ(bad, 1) << "one bad sector, one cell";
}

TEST(RecordedStreams, RepairOfADiskWithABadSector) {
  const auto events = Recorded("repair-bad-sector.jsonl");
  RepairSession s;
  s.start(kT0);
  Replay(s, events, Monotonic(s, "repair"));
  ASSERT_EQ(s.phase(), SessionPhase::finished());
  ASSERT_TRUE(s.result().has_value());
  EXPECT_EQ(s.done(), s.total());
  EXPECT_EQ(s.unrepaired(), s.result()->unrepaired);
  EXPECT_EQ(s.repaired(), s.result()->repaired);
  // With the run over there is no time left to estimate, so the estimate is cleared, unlike the
  // speed checked next.
  EXPECT_FALSE(s.etaSeconds().has_value());
  EXPECT_TRUE(s.bytesPerSecond().has_value()) << "the last speed stays";
}

TEST(RecordedStreams, CapacityTestOfAGenuineStick) {
  const auto events = Recorded("capacity-genuine.jsonl");
  CapacitySession s;
  s.start(kT0);
  std::vector<CapacitySession::Phase> passes;
  double last_percent = 0;
  Replay(s, events, [&](const EngineEvent&) {
    if (s.pass() && (passes.empty() || passes.back() != *s.pass())) passes.push_back(*s.pass());
    EXPECT_GE(s.percent(), last_percent);
    last_percent = s.percent();
    // The map may still be empty before the first event that brings one. Once it has cells, it has
    // to keep the full width of 320 during the run.
    if (s.phase().IsRunning() && !s.cells().empty()) {
      EXPECT_EQ(s.cells().size(), 320u);
    }
  });
  // The whole list is compared, so each pass has to appear exactly once and in this order.
  EXPECT_EQ(passes, (std::vector{CapacitySession::Phase::write, CapacitySession::Phase::verify}));
  ASSERT_EQ(s.phase(), SessionPhase::finished());
  EXPECT_EQ(s.percent(), 100);
  EXPECT_EQ(s.bad(), 0);
  EXPECT_EQ(s.total(), s.result()->sizeBytes);
  // The map's state for a good place is rescued, the same as in a disk rescue. A genuine stick has
  // no bad bytes, so all 320 cells must show it.
  EXPECT_EQ(s.cells(), std::vector<Cell>(320, Cell::rescued));
}

TEST(RecordedStreams, BenchmarkWithoutWrites) {
  const auto events = Recorded("bench-read-only.jsonl");
  BenchSession s;
  s.start(kT0);
  const QString seq = QStringLiteral("seq-read");
  const QString rnd = QStringLiteral("rand-read");
  const QString sw = QStringLiteral("seq-write");
  bool checked_switch = false;
  Replay(s, events, [&](const EngineEvent& e) {
    // Looks only at the first event of the random read, the moment of the switch: the test before
    // it must be done already, and the one after it must not have begun.
    if (e.type == EngineEvent::Kind::progress && e.phase == rnd && !checked_switch) {
      checked_switch = true;
      EXPECT_EQ(s.state(seq), BenchSession::done);
      EXPECT_EQ(s.state(rnd), BenchSession::running);
      EXPECT_EQ(s.state(sw), BenchSession::waiting);
    }
  });
  // Without this the test would pass even if no random read event ever came, because the checks in
  // the callback would not run.
  EXPECT_TRUE(checked_switch);
  ASSERT_EQ(s.phase(), SessionPhase::finished());
  ASSERT_TRUE(s.result().has_value());
  EXPECT_EQ(s.state(seq), BenchSession::done);
  EXPECT_EQ(s.measurement(seq), s.result()->tests[0].bytesPerSecond);
  // The same test was waiting during the run. The result settles that it will not come any more,
  // so waiting has to turn into notRun.
  EXPECT_EQ(s.state(sw), BenchSession::notRun) << "writes were skipped";
  EXPECT_FALSE(s.measurement(sw).has_value());
  EXPECT_EQ(s.percent(), 100);
}

TEST(RecordedStreams, USBReadThatTheAdapterRejects) {
  const auto events = Recorded("usb-passthrough-rejected.jsonl");
  USBReadSession s;
  s.start(kT0);
  Replay(s, events);
  std::vector<QString> titles;
  for (const auto& step : s.steps()) titles.push_back(step.title);
  EXPECT_EQ(titles, (std::vector<QString>{QStringLiteral("Ejecting sdb"),
                                          QStringLiteral("Detaching the Linux driver"),
                                          QStringLiteral("Reading identify data"),
                                          QStringLiteral("Handing the disk back to Linux")}));
  EXPECT_EQ(s.steps()[1].detail, u"Platterly talks to the USB adapter directly");
  EXPECT_EQ(s.steps()[3].detail, u"The volumes mount again");
  ASSERT_TRUE(s.phase().IsFailed());
  EXPECT_TRUE(s.phase().message().startsWith(u"IDENTIFY failed"));
  EXPECT_EQ(s.steps().back().state, USBReadSession::Step::State::active)
      << "an error marks no step done";
  // Four steps were announced and the last is still active, so three count as done. Progress
  // measures them against the six steps of a full read, not against the four that appeared.
  EXPECT_DOUBLE_EQ(s.progress(), 3.0 / 6);
  // The stream ended in an error, and an error sets no duration in this session.
  EXPECT_FALSE(s.duration().has_value());
}

TEST(RecordedStreams, BenchmarkWithItsWriteTests) {
  const auto events = Recorded("bench-writes.jsonl");
  BenchSession s;
  s.start(kT0);
  std::vector<QString> order;
  Replay(s, events, [&](const EngineEvent&) {
    // Collects the tests in the order in which they became current, each one once for as long as
    // it stays current.
    if (s.current() && (order.empty() || order.back() != *s.current())) order.push_back(*s.current());
  });
  EXPECT_EQ(order, (std::vector<QString>{"seq-read", "rand-read", "seq-write", "rand-write"}));
  ASSERT_EQ(s.phase(), SessionPhase::finished());
  ASSERT_TRUE(s.result().has_value());
  const BenchResult& r = *s.result();
  EXPECT_EQ(r.writeVolume, u"DATA") << "the test file went to the disk's mounted volume";
  // The fallback of 0 makes a missing size fail in the same way as a size of zero.
  EXPECT_GT(r.writeBytes.value_or(0), 0);
  EXPECT_FALSE(r.writeSkipped.has_value());
  EXPECT_TRUE(r.connection.has_value()) << "a USB disk gets a remark on its connection";
  for (const char* test : {"seq-read", "rand-read", "seq-write", "rand-write"}) {
    EXPECT_EQ(s.state(QString::fromLatin1(test)), BenchSession::done) << test;
    EXPECT_GT(s.measurement(QString::fromLatin1(test)).value_or(0), 0) << test;
  }
}

TEST(RecordedStreams, BenchmarkStoppedDuringTheWrites) {
  // The engine got SIGINT while it wrote: its partial result is marked
  // interrupted and lacks the test it never reached.
  const auto events = Recorded("bench-stopped.jsonl");
  BenchSession s;
  s.start(kT0);
  Replay(s, events);
  ASSERT_EQ(s.phase(), SessionPhase::finished());
  ASSERT_TRUE(s.result().has_value());
  EXPECT_TRUE(s.result()->interrupted);
  EXPECT_EQ(s.state(QStringLiteral("seq-write")), BenchSession::done);
  EXPECT_EQ(s.state(QStringLiteral("rand-write")), BenchSession::notRun);
  // A finished phase does not imply 100 percent: the test that never ran keeps the interrupted
  // benchmark below it.
  EXPECT_LT(s.percent(), 100);
}

TEST(RecordedStreams, FullScanStoppedEarly) {
  const auto events = Recorded("test-full-stopped.jsonl");
  ReadTestSession s;
  s.start(false, kT0);
  Replay(s, events, Monotonic(s, "stopped full scan"));
  ASSERT_TRUE(s.result().has_value());
  EXPECT_TRUE(s.result()->interrupted);
  EXPECT_EQ(s.phase(), SessionPhase::finished()) << "a partial result ends the run like a whole one";
  // The percent is dereferenced on the next line. It must still be there after an interrupted
  // result, and it must not jump to 100 as it does after a whole scan.
  ASSERT_TRUE(s.fullScanPercent().has_value());
  EXPECT_LT(*s.fullScanPercent(), 10) << "the share the engine read before it stopped";
  EXPECT_EQ(s.readErrors(), 1);
}

TEST(RecordedStreams, UsedDriveCheckStoppedDuringTheSurface) {
  const auto events = Recorded("inspect-stopped.jsonl");
  InspectSession s;
  s.start(kT0);
  double before_result = 0;
  Replay(s, events, [&](const EngineEvent& e) {
    // Keeps the progress of the last progress event, because the result that follows sets it to 1
    // even for a stopped check.
    if (e.type == EngineEvent::Kind::progress) before_result = s.progress();
  });
  ASSERT_TRUE(s.result().has_value());
  EXPECT_TRUE(s.result()->interrupted);
  EXPECT_EQ(s.result()->advice, Inspection::Advice::unknown);
  EXPECT_EQ(s.phase(), SessionPhase::finished());
  EXPECT_EQ(s.progress(), 1);
  // Stopped after the sections and ten of the 120 samples.
  EXPECT_EQ(s.surface().sections().size(), 2u);
  EXPECT_EQ(s.surface().samples().size(), 10u);
  EXPECT_EQ(s.surface().samplesTotal(), 120);
  // The sections make up 0.35 of the surface stage and the samples the other 0.65. Ten of 120
  // samples give 0.35 + 0.054, or about 0.404 of the stage's weight. The tolerance absorbs
  // rounding in the last digits.
  EXPECT_NEAR(before_result,
              InspectSession::weight(InspectSession::Stage::surface) * (0.35 + 0.65 * 10 / 120), 1e-9);
  ASSERT_TRUE(s.result()->readTest.has_value());
  EXPECT_EQ(s.result()->readTest->rates.size(), 10u) << "the partial record holds the samples read";
}

TEST(RecordedStreams, USBReadOfAnAdapterThatOnlySpeaksUAS) {
  // The engine refuses before it takes the disk: no step at all.
  const auto events = Recorded("usb-uas-unsupported.jsonl");
  USBReadSession s;
  s.start(kT0);
  Replay(s, events);
  EXPECT_TRUE(s.steps().empty());
  // The engine's text has to reach the phase unchanged, including the dash, since it is shown to
  // the user as it stands.
  EXPECT_EQ(s.phase(),
            SessionPhase::failed(QStringLiteral("adapter only supports UAS, not Bulk-Only – not supported yet")));
  EXPECT_EQ(s.progress(), 0);
}

}  // namespace
}  // namespace platterly::app
