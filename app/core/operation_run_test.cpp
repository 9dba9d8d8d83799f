/*
 * Runs the machine against a manual clock and fakes for systemctl, the engine, the cue and the
 * runner, so that each test decides when the helper is ready, which events arrive and when the
 * stream ends. A typical test sets the helper's state, makes a run, calls prepareRunner() and then
 * feeds the latest fake stream, directly or through Play(). What the machine did is read back from
 * the session, the store, the activity center, the recorded sounds and the list of command lines
 * asked for. The run is local to its test and goes before the fixture's services, which it only
 * points to.
 */
#include "core/operation_run.h"

#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "core/store_test_support.h"
#include "core/testing/operation_fakes.h"

namespace platterly::app {
namespace {

using namespace std::chrono_literals;
using Case = Operation::Case;
using State = HelperManager::State;
using testing_fakes::FakeCue;
using testing_fakes::FakeEngine;
using testing_fakes::FakeStream;
using testing_fakes::FakeSystemctl;
using testing_fakes::Runs;
using testing_fakes::Event;
using testing_fakes::Recorded;

// --- Fixtures ------------------------------------------------------------------------

Disk TestDisk() {
  // The values recur in the assertions: "sdb" ends the activity ids such as "capacity-sdb", and
  // the model is the disk name the activity entry shows. The size is 1 GiB, or 2,097,152 sectors
  // of 512 bytes.
  Disk d;
  d.id = QStringLiteral("sdb");
  d.model = QStringLiteral("PLTR TEST SATA");
  d.sizeBytes = 1'073'741'824;
  d.blockSize = 512;
  d.kind = Disk::Kind::hdd;
  return d;
}

class OperationRunTest : public ::testing::Test {
 protected:
  // The helper manager takes the clock and the systemctl fake in the initializer list, so both
  // have to be declared before it.
  OperationRunTest()
      : helper_(clock_, QString::fromLatin1(kHelperSocketPath), systemctl_.System()) {
    store_ = std::make_unique<DiskStore>(engine_.Factory());
    // A canned answer to the store's listing command, holding the same disk as TestDisk(), so that
    // a refresh has something to return.
    engine_.Answer({QStringLiteral("list"), QStringLiteral("--json")},
                   testing_fakes::ListJson({testing_fakes::DiskJson("sdb", "PLTR TEST SATA",
                                                                    1'073'741'824, false)}));
    engine_.AnswerAnyInfo(testing_fakes::ReportsJson({}));
  }

  // Sets the state directly, without systemctl. Once a run exists, a change to ready made here can
  // start it through the stateChanged signal.
  void SetHelper(const State& state) { helper_.setState(state); }

  // Wires a machine to the fixture's fakes. It starts nothing, even with a ready helper, until
  // prepareRunner() is called or the helper's state changes. Dismissals are counted and follow-up
  // operations collected instead of being carried out.
  std::unique_ptr<OperationRun> Make(const Operation& op) {
    OperationRun::Services services;
    services.store = store_.get();
    services.helper = &helper_;
    services.activity = &activity_;
    services.cue = &cue_;
    services.clock = &clock_;
    // Replaces the default factory, so no connection to the real helper socket is attempted; the
    // fake keeps each list of arguments it is asked for.
    services.makeRunner = runs_.Factory();
    return std::make_unique<OperationRun>(
        op, services, [this] { ++dismissed_; },
        [this](const Operation& follow) { next_.push_back(follow); });
  }

  // Feeds events one second apart, then stretches the run to last
  // `seconds` in all before its last event, and ends the stream.
  void Play(const std::vector<EngineEvent>& events, double seconds = 1) {
    FakeStream& s = runs_.last();
    // Written as i + 1 < size() because size() - 1 would wrap around for an empty list. With no
    // events the loop is skipped, the clock still advances and the stream ends.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) s.Emit(events[i]);
    // The time passes before the last event because a result or error ends the session there.
    // Advancing the clock after it would not lengthen the measured run, and the cue would not be
    // earned.
    clock_.Advance(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(seconds)));
    if (!events.empty()) s.Emit(events.back());
    s.End();
  }

  // Detects a store refresh by its "list" command among the engine calls; other calls, such as
  // those for disk details, do not count.
  bool Refreshed() const {
    for (const QStringList& c : engine_.calls) {
      if (c.front() == u"list") return true;
    }
    return false;
  }

  // The order of these members matters: the helper manager is built from the clock and systemctl,
  // and the store from the engine's factory. Destruction runs in reverse, so the users go before
  // what they use.
  ManualScheduler clock_;
  FakeSystemctl systemctl_;
  HelperManager helper_;
  FakeEngine engine_;
  std::unique_ptr<DiskStore> store_;
  ActivityCenter activity_;
  FakeCue cue_;
  Runs runs_;
  int dismissed_ = 0;
  std::vector<Operation> next_;
};

// --- Getting the runner ----------------------------------------------------------------

TEST_F(OperationRunTest, WaitsForAReadyHelperAndThenStartsOnItsOwn) {
  SetHelper(State::notInstalled());
  auto run = Make(Operation::readTest(TestDisk()));
  run->prepareRunner();
  EXPECT_FALSE(run->hasRunner());
  EXPECT_TRUE(runs_.asked.empty());
  EXPECT_EQ(run->phase(), SessionPhase::idle());

  // Approval elsewhere, then the window becomes active: the state is read
  // again and the run starts without a click.
  systemctl_.Set("is-enabled", "enabled\n");
  systemctl_.Set("is-active", "active\n");
  run->windowBecameActive();
  EXPECT_TRUE(run->hasRunner());
  ASSERT_EQ(runs_.asked.size(), 1u);
  // The runner receives the operation's engine arguments unchanged, which is the contract with the
  // helper.
  EXPECT_EQ(runs_.asked[0], Operation::readTest(TestDisk()).arguments());
  EXPECT_EQ(run->phase(), SessionPhase::running());
  EXPECT_EQ(run->test().startedAt(), clock_.now());

  // The runner is made once on this road, whatever the helper does next.
  SetHelper(State::notInstalled());
  SetHelper(State::ready());
  run->prepareRunner();
  EXPECT_EQ(runs_.runnersMade, 1);
  EXPECT_EQ(runs_.asked.size(), 1u);
}

TEST_F(OperationRunTest, AStateChangeToReadyStartsTheRun) {
  SetHelper(State::needsApproval());
  auto run = Make(Operation::fullScan(TestDisk()));
  run->prepareRunner();
  EXPECT_TRUE(runs_.asked.empty());
  // No second prepareRunner() follows here; the connection made in the constructor has to start
  // the run.
  SetHelper(State::ready());
  ASSERT_EQ(runs_.asked.size(), 1u);
  EXPECT_TRUE(run->test().isFullScan()) << "a full scan is one from its reset";
}

// --- Every end of a run -------------------------------------------------------------------

TEST_F(OperationRunTest, EachOperationEndsWithItsSessionEndStoreUpdateAndCue) {
  // "applied" means that the run put a report into the store itself, "refreshed" that the store
  // listed the disks again.
  enum class Store { unchanged, applied, refreshed };
  enum class Cue { none, success, failure };
  // One row per way a run can end. The seconds are the length of the run on the manual clock: rows
  // at 60 expect a sound and the one at 59.9 expects silence, while the 600-second benchmark, USB
  // read and format show that these kinds stay silent at any length. The failed format still
  // expects a refresh, since its kind alone decides that.
  const struct {
    const char* what;
    Operation operation;
    std::vector<EngineEvent> events;
    double seconds;
    SessionPhase::Case phase;
    Store store;
    Cue cue;
  } cases[] = {
      {"a quick read test with a bad sector", Operation::readTest(TestDisk()),
       Recorded("test-quick-bad-sector.jsonl"), 60, SessionPhase::Case::finished, Store::unchanged,
       Cue::failure},
      {"a good read test", Operation::readTest(TestDisk()),
       {Event(R"({"type":"result","read_test":{"mode":"samples","interrupted":false,"bytes_read":1,
          "disk_bytes":1,"duration_seconds":60,"avg_bytes_per_second":1,"read_errors":[],
          "slow_reads":[],"slow_threshold_ms":500,"longest_read_ms":1,"sections":[],"rates":[],
          "speed_dips":[],"speed_dips_evaluated":true,"level":"GOOD","verdict":"fine"}})")},
       60, SessionPhase::Case::finished, Store::unchanged, Cue::success},
      {"a read test of 59.9 s", Operation::readTest(TestDisk()),
       Recorded("test-quick-bad-sector.jsonl"), 59.9, SessionPhase::Case::finished,
       Store::unchanged, Cue::none},
      {"a full scan that ends without a result", Operation::fullScan(TestDisk()),
       {Event(R"({"type":"progress","phase":"full","done":1,"total":10,"percent":10})")}, 61,
       SessionPhase::Case::failed, Store::unchanged, Cue::failure},
      {"a complete rescue with bad bytes", Operation::rescue(TestDisk(), QStringLiteral("/tmp/img/bad.img")),
       Recorded("rescue-bad-sector.jsonl"), 120, SessionPhase::Case::finished, Store::unchanged,
       Cue::failure},
      {"a complete rescue followed by an error", Operation::rescue(TestDisk(), QStringLiteral("/tmp/img/bad.img")),
       {Event(R"({"type":"result","rescue":{"image":"/i","map":"/i.map","resumed":false,"disk_bytes":1,
          "rescued_bytes":1,"bad_bytes":0,"pending_bytes":0,"bad_areas":[],"bad_areas_total":0,
          "read_errors":0,"duration_seconds":60,"interrupted":false,"complete":true,"level":"GOOD",
          "verdict":"everything was rescued"}})"),
        Event(R"({"type":"error","error":"The engine exited with status 1: ."})")},
       120, SessionPhase::Case::failed, Store::unchanged, Cue::failure},
      {"a repair that left a spot unrepaired", Operation::repair(TestDisk(), std::nullopt),
       Recorded("repair-bad-sector.jsonl"), 60, SessionPhase::Case::finished, Store::refreshed,
       Cue::failure},
      {"a genuine capacity test", Operation::capacity(TestDisk()), Recorded("capacity-genuine.jsonl"),
       90, SessionPhase::Case::finished, Store::refreshed, Cue::success},
      {"a clean wipe", Operation::wipe(TestDisk(), false),
       {Event(R"({"type":"result","wipe":{"certificate":"{}","result":"clean","result_text":"ok",
          "media":"hdd","formatted":true,"map":"+"}})")},
       60, SessionPhase::Case::finished, Store::refreshed, Cue::success},
      {"a stopped wipe", Operation::wipe(TestDisk(), false),
       {Event(R"({"type":"result","wipe":{"certificate":"{}","result":"stopped","result_text":"s",
          "media":"hdd","formatted":false,"map":"?"}})")},
       60, SessionPhase::Case::finished, Store::refreshed, Cue::failure},
      {"a used-drive check that says avoid", Operation::inspect(TestDisk()),
       Recorded("inspect-bad-sector.jsonl"), 300, SessionPhase::Case::finished, Store::applied,
       Cue::failure},
      {"a long benchmark", Operation::bench(TestDisk()), Recorded("bench-read-only.jsonl"), 600,
       SessionPhase::Case::finished, Store::unchanged, Cue::none},
      {"a long USB read that failed", Operation::readUSB(TestDisk()),
       Recorded("usb-passthrough-rejected.jsonl"), 600, SessionPhase::Case::failed, Store::unchanged,
       Cue::none},
      {"a format the engine ended without a result", Operation::format(TestDisk(), {FileSystemChoice::exfat, QStringLiteral("X")}),
       {Event(R"({"type":"step","message":"Writing the partition table …"})")}, 600,
       SessionPhase::Case::failed, Store::refreshed, Cue::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture is shared by all rows, so the recorded calls and sounds are cleared first; an
    // earlier row's listing would otherwise pass for a refresh of this one.
    engine_.Clear();
    engine_.Answer({QStringLiteral("list"), QStringLiteral("--json")}, testing_fakes::ListJson({}));
    engine_.AnswerAnyInfo(testing_fakes::ReportsJson({}));
    cue_.sounds.clear();
    SetHelper(State::ready());
    auto run = Make(c.operation);
    // Attached before the run starts, so no early runEnded() can go uncounted.
    QSignalSpy ended(run.get(), &OperationRun::runEnded);
    run->prepareRunner();
    // The store keeps its reports from row to row, so only growth is compared. This works because
    // just one row expects "applied"; a second report for the same disk would replace the first
    // and leave the count as it was.
    const int reportsBefore = static_cast<int>(store_->reports().size());
    Play(c.events, c.seconds);

    EXPECT_EQ(run->phase().kind(), c.phase);
    if (c.store == Store::refreshed) {
      // For the disk-changing jobs runEnded() depends on the refresh callback, which the fake
      // engine holds back until RunAll().
      EXPECT_EQ(ended.count(), 0) << "the run waits for the store's refresh";
      EXPECT_TRUE(store_->loading());
      engine_.RunAll();
    }
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(Refreshed(), c.store == Store::refreshed);
    EXPECT_EQ(static_cast<int>(store_->reports().size()) > reportsBefore, c.store == Store::applied);
    switch (c.cue) {
      case Cue::none: EXPECT_TRUE(cue_.sounds.empty()); break;
      case Cue::success:
        // Comparing the whole list also proves that the cue sounded exactly once.
        EXPECT_EQ(cue_.sounds, std::vector<CompletionCue::Sound>{CompletionCue::Sound::succeeded});
        break;
      case Cue::failure:
        EXPECT_EQ(cue_.sounds, std::vector<CompletionCue::Sound>{CompletionCue::Sound::failed});
        break;
    }
    EXPECT_FALSE(activity_.current()) << "the entry went with the running phase";
  }
}

TEST_F(OperationRunTest, AUSBReadStoresItsReportWhateverItsPhase) {
  SetHelper(State::ready());
  auto run = Make(Operation::readUSB(TestDisk()));
  run->prepareRunner();
  EngineEvent result = Event(R"({"type":"result"})");
  Report report = testing_fakes::DecodeReport(testing_fakes::ReportJson(
      testing_fakes::DiskJson("sdb", "PLTR TEST SATA", 1'073'741'824, false), true, "DR-1"));
  // The report is attached by hand because the JSON of this event carries none.
  result.report = report;
  Play({Event(R"({"type":"step","message":"Reading SMART …"})"), result});
  EXPECT_EQ(run->phase(), SessionPhase::finished());
  // Asserted first, since at() on the next line would throw if the disk had no report.
  ASSERT_EQ(store_->reports().count(QStringLiteral("sdb")), 1u);
  EXPECT_EQ(store_->reports().at(QStringLiteral("sdb")), report);
}

TEST_F(OperationRunTest, AUsedDriveCheckWithoutSmartLeavesTheStoreAlone) {
  SetHelper(State::ready());
  auto run = Make(Operation::inspect(TestDisk()));
  run->prepareRunner();
  std::vector<EngineEvent> events = Recorded("inspect-bad-sector.jsonl");
  // Guards the change below, which dereferences both the inspection and its report.
  ASSERT_TRUE(events.back().inspection && events.back().inspection->report);
  // Only the SMART flag differs from a recorded check that does update the store, so the empty
  // store at the end can be put down to that flag.
  events.back().inspection->report->hasSmart = false;
  Play(events, 120);
  EXPECT_EQ(run->phase(), SessionPhase::finished());
  EXPECT_TRUE(store_->reports().empty());
}

// --- Stopping, failing, running again --------------------------------------------------

TEST_F(OperationRunTest, StoppingLeavesTheSessionAsItWasAndDoesNothingMore) {
  SetHelper(State::ready());
  auto run = Make(Operation::capacity(TestDisk()));
  run->prepareRunner();
  const std::vector<EngineEvent> events = Recorded("capacity-genuine.jsonl");
  FakeStream& stream = runs_.last();
  stream.Emit(events[0]);
  stream.Emit(events[1]);
  ASSERT_TRUE(activity_.current());
  EXPECT_EQ(activity_.current()->id, u"capacity-sdb");
  // Two minutes are well past the cue's threshold. A stopped run that wrongly went through the
  // normal end would sound the cue, so the silence checked below means something.
  clock_.Advance(120s);

  // The activity center's stop asks the helper to stop the engine; until
  // the helper reports the end, the entry and the sheet say "Stopping …"
  // and nothing shows the run as stopped.
  ASSERT_TRUE(activity_.stopAction());
  // Goes through the action the center was given, which covers the guarded callback as well as
  // stop() itself.
  activity_.stopAction()();
  EXPECT_TRUE(stream.stopped);
  EXPECT_FALSE(stream.cancelled) << "the connection stays for the helper's end message";
  EXPECT_TRUE(run->stopping());
  EXPECT_EQ(dismissed_, 0) << "the sheet stays until the run has ended";
  ASSERT_TRUE(activity_.current());
  EXPECT_EQ(activity_.current()->detail, u"Stopping …");
  const std::int64_t doneBefore = run->capacity().done();

  // The rest of the recording includes the result. None of it may reach the session, because the
  // engine can still send output after it has been asked to stop.
  for (std::size_t i = 2; i < events.size(); ++i) stream.Emit(events[i]);
  EXPECT_EQ(run->capacity().done(), doneBefore) << "no event after the stop";
  ASSERT_TRUE(activity_.current()) << "a result of the stopped engine ends nothing";
  EXPECT_EQ(activity_.current()->detail, u"Stopping …");
  activity_.stopAction()();
  EXPECT_EQ(dismissed_, 0) << "a second stop changes nothing";

  // The helper's end of the run.
  stream.End();
  EXPECT_FALSE(run->stopping());
  EXPECT_FALSE(activity_.current());
  EXPECT_EQ(dismissed_, 1) << "the sheet closes now";
  // Stands for the sheet going away after its dismissal. The session is still in its running phase
  // because a stopped run never reaches the session's end.
  run->disappeared();
  EXPECT_EQ(run->phase(), SessionPhase::running()) << "the session keeps its last state";
  EXPECT_FALSE(run->capacity().duration());
  EXPECT_TRUE(cue_.sounds.empty());
  // A capacity test that ended normally would have refreshed the store, so this shows that
  // EndRun() was bypassed.
  EXPECT_FALSE(Refreshed());
}

TEST_F(OperationRunTest, ALostHelperOffersARestartOnlyForItsExactText) {
  SetHelper(State::ready());
  auto run = Make(Operation::readTest(TestDisk()));
  run->prepareRunner();
  EngineEvent lost;
  lost.type = EngineEvent::Kind::error;
  lost.error = QString::fromLatin1(kHelperConnectionEnded);
  // Checked while the run is still going: the offer depends on a failed session, not on the
  // helper's state.
  EXPECT_FALSE(run->offersHelperRestart());
  runs_.last().Emit(lost);
  runs_.last().End();
  EXPECT_EQ(run->phase(), SessionPhase::failed(QString::fromLatin1(kHelperConnectionEnded)));
  EXPECT_TRUE(run->offersHelperRestart());

  // "Restart Helper": unregister, register, a new runner, a new run.
  systemctl_.Set("disable", "");
  systemctl_.Set("enable", "");
  systemctl_.Set("is-enabled", "enabled\n");
  systemctl_.Set("is-active", "active\n");
  // Cleared so that front() below is the first command of the restart and not one from earlier in
  // the test.
  systemctl_.calls.clear();
  bool restarted = false;
  run->restartHelper([&] { restarted = true; });
  EXPECT_TRUE(restarted);
  EXPECT_EQ(systemctl_.calls.front(),
            QStringLiteral("disable --now ") + QString::fromLatin1(kHelperSocketUnit));
  // One runner from the start and one from the restart. The state changes during the reinstall
  // must not add a third or ask for an extra stream.
  EXPECT_EQ(runs_.runnersMade, 2);
  EXPECT_EQ(runs_.asked.size(), 2u);
  EXPECT_TRUE(run->isRunning());
  EXPECT_FALSE(run->offersHelperRestart());

  // Other wordings offer no restart.
  for (const QString& text : {QString::fromLatin1(kHelperConnectionEnded) + u' ',
                              QString::fromLatin1(kHelperStoppedUnexpectedly),
                              QString::fromLatin1(kHelperUnreachable)}) {
    EngineEvent e;
    e.type = EngineEvent::Kind::error;
    e.error = text;
    // Every text gets a fresh run, whose reset clears the failure left by the text before it.
    run->start();
    runs_.last().Emit(e);
    runs_.last().End();
    EXPECT_FALSE(run->offersHelperRestart()) << text.toStdString();
  }
}

TEST_F(OperationRunTest, ARestartThatLeavesTheHelperNotReadyWaitsForItAgain) {
  SetHelper(State::ready());
  auto run = Make(Operation::readTest(TestDisk()));
  run->prepareRunner();
  // The stream ends without a single event, so the run is over before the restart begins.
  runs_.last().End();
  systemctl_.Set("disable", "");
  // The last argument is the exit status: registering fails, and the query below then reports the
  // unit as disabled.
  systemctl_.Set("enable", "", 1);  // polkit said no
  systemctl_.Set("is-enabled", "disabled\n", 1);
  run->restartHelper();
  EXPECT_FALSE(run->hasRunner());
  EXPECT_EQ(runs_.asked.size(), 1u) << "nothing starts without a runner";
  // The dropped runner is what lets this change start a run; with the old one still in place
  // prepareRunner() would return at once.
  SetHelper(State::ready());
  EXPECT_TRUE(run->hasRunner());
  EXPECT_EQ(runs_.asked.size(), 2u);
}

TEST_F(OperationRunTest, RunningAgainResetsTheSameSessionAndAsksForANewStream) {
  SetHelper(State::ready());
  auto run = Make(Operation::rescue(TestDisk(), QStringLiteral("/tmp/img/bad.img")));
  run->prepareRunner();
  Play(Recorded("rescue-bad-sector.jsonl"), 5);
  ASSERT_TRUE(run->rescue().result());
  RescueSession* session = &run->rescue();
  // Moves the clock so that the new start time differs from the first one and the check of
  // startedAt() below can tell them apart.
  clock_.Advance(30s);
  run->start();
  // The same address proves that the session was reset in place, on which references held by the
  // page depend.
  EXPECT_EQ(&run->rescue(), session);
  EXPECT_EQ(run->phase(), SessionPhase::running());
  EXPECT_FALSE(run->rescue().result());
  EXPECT_EQ(run->rescue().startedAt(), clock_.now());
  EXPECT_EQ(runs_.asked.size(), 2u);
}

// A rescue whose saves failed, recorded in the test guest: its progress
// events read 43 % of the disk, and the image holds what the map saved
// beside it says, nothing. That map is read from beside the image the
// operation names, once the result says the save failed; a new run forgets
// it, and a read that ends after the new run started is dropped.
TEST_F(OperationRunTest, ARescueThatFailedAfterItsResultReadsTheSavedMap) {
  QTemporaryDir dir;
  const QString image = dir.filePath(QStringLiteral("disk.img"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(PLATTERLY_TESTDATA "/app/sessions/rescue-folder-full.map"),
                          image + QStringLiteral(".map")));
  SetHelper(State::ready());
  Disk disk = TestDisk();
  // 256 MiB instead of the fixture's 1 GiB, to go with this recording.
  disk.sizeBytes = 268'435'456;
  auto run = Make(Operation::rescue(disk, image));
  run->prepareRunner();
  const std::vector<EngineEvent> events = Recorded("rescue-folder-full.jsonl");
  FakeStream& stream = runs_.last();
  for (const EngineEvent& e : events) {
    stream.Emit(e);
    if (e.type == EngineEvent::Kind::progress) {
      // Progress alone must not trigger the read; the map is wanted only once a failure is known.
      EXPECT_FALSE(run->rescue().wantsSavedMap());
    }
  }
  // Sent after the result to stand for the engine's failing exit. The outcome checked below has to
  // survive this second, less specific message.
  stream.Emit(Event(R"({"type":"error","error":"The engine exited with status 1: ."})"));
  stream.End();
  ASSERT_EQ(run->rescue().outcome(), RescueOutcome::saveFailedKept);
  EXPECT_TRUE(std::count(run->rescue().cells().begin(), run->rescue().cells().end(), Cell::rescued) > 100)
      << "the session keeps what the progress events read";
  // The map arrives through a callback, so the event loop has to turn; ten seconds is the upper
  // limit, not a fixed wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return run->rescue().savedMap().has_value(); }, 10000));
  // Every cell is untried although the session counted more than 100 as rescued: the saved map and
  // the progress view are kept apart.
  EXPECT_EQ(*run->rescue().savedMap(),
            (SavedRescueMap{std::vector<Cell>(kRescueMapCells, Cell::untried), std::nullopt}));

  // Run again: the map goes, and a map that the old run would still read
  // never lands on the new run.
  run->start();
  EXPECT_EQ(run->rescue().savedMap(), std::nullopt);
  // A missing file still yields a map value, one marked as not found. A late answer from this run
  // would therefore show up as a value and make the check below fail.
  ASSERT_TRUE(QFile::remove(image + QStringLiteral(".map")));
  for (std::size_t i = 0; i + 1 < events.size(); ++i) runs_.last().Emit(events[i]);
  runs_.last().Emit(events.back());
  // Started right after the event that requests the map, before the event loop can deliver the
  // answer, so the answer comes back with an outdated run number.
  run->start();
  // Gives a late answer time to arrive. Without this wait the next check would pass merely because
  // nothing had been delivered yet.
  QTest::qWait(300);
  EXPECT_EQ(run->rescue().savedMap(), std::nullopt);

  // A run that stopped continues from its map, which the page shows as the
  // progress events left it: nothing is read.
  Play(Recorded("rescue-stopped.jsonl"));
  EXPECT_EQ(run->rescue().outcome(), RescueOutcome::stopped);
  QTest::qWait(300);
  EXPECT_EQ(run->rescue().savedMap(), std::nullopt);
}

// Rescues whose folder failed before their result, recorded in the test
// guest: a first run into a FAT folder that was stopped and then filled, so
// that its image cut short cannot grow (its map stays beside the image),
// and new rescues whose image was never made (the engine removed what it
// had begun). The map beside the image is read after the failure and tells
// the two apart. The recorded error names the guest's folder; the test's
// folder stands in for it.
TEST_F(OperationRunTest, ARescueWhoseFolderFailedBeforeItsResultLooksForTheEarlierMap) {
  // The two rows differ in whether a map lies beside the image. With one, the outcome is a failed
  // continuation with 20,971,520 bytes (20 MiB) rescued earlier; without one, it is a failed
  // folder with nothing rescued.
  const struct {
    const char* what;
    const char* stream;
    const char* guestImage;  // the image path in the recorded error
    const char* map;         // the map the earlier runs left, or none
    RescueOutcome outcome;
    std::int64_t rescued;
  } cases[] = {
      {"continued into a full folder the image cannot grow in", "rescue-continue-full.jsonl",
       "/mnt/stick/disk.img", "rescue-continue-full.map", RescueOutcome::continuationFailed, 20'971'520},
      {"a new image whose first save failed", "rescue-first-save-failed.jsonl", "/mnt/inodes/disk.img", nullptr,
       RescueOutcome::folderFailed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("disk.img"));
    if (c.map) {
      ASSERT_TRUE(QFile::copy(QStringLiteral(PLATTERLY_TESTDATA "/app/sessions/") + QLatin1String(c.map),
                              image + QStringLiteral(".map")));
    }
    SetHelper(State::ready());
    Disk disk = TestDisk();
    // 64 MiB. A rescue that fails before its result supplies no disk size, so this listed size is
    // the one handed to the map reader.
    disk.sizeBytes = 67'108'864;
    auto run = Make(Operation::rescue(disk, image));
    run->prepareRunner();
    FakeStream& stream = runs_.last();
    // The event is taken by value because its error text is changed on the next line.
    for (EngineEvent e : Recorded(c.stream)) {
      // Puts the temporary path in place of the recorded one, so that the error names the image
      // this operation was given.
      if (e.error) e.error->replace(QLatin1String(c.guestImage), image);
      stream.Emit(e);
    }
    stream.Emit(Event(R"({"type":"error","error":"The engine exited with status 1: ."})"));
    stream.End();
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->rescue().savedMap().has_value(); }, 10000));
    EXPECT_EQ(run->rescue().outcome(), c.outcome);
    // A map that was looked for and not found still counts as an answer, with "found" false, which
    // is why the wait above ends in both rows.
    EXPECT_EQ(run->rescue().savedMap()->found, c.map != nullptr);
    EXPECT_EQ(run->rescue().savedMap()->rescued, c.rescued);
  }
}

// --- Follow-up: repair ---------------------------------------------------------------------

TEST_F(OperationRunTest, OnlyAFinishedReadTestWithReadErrorsOffersARepair) {
  SetHelper(State::ready());
  {
    auto run = Make(Operation::fullScan(TestDisk()));
    run->prepareRunner();
    EXPECT_FALSE(run->offeredRepairPlan()) << "not while running";
    Play(Recorded("test-full-bad-sector.jsonl"));
    auto plan = run->offeredRepairPlan();
    ASSERT_TRUE(plan);
    // The end is exclusive, so the one range covers the first 4 MiB of the disk, or 8,192 sectors
    // of 512 bytes.
    EXPECT_EQ(plan->ranges, (std::vector<RepairRange>{{0, 4'194'304}}));
    run->setRepairPlan(plan);
    run->confirmRepair();
    ASSERT_EQ(next_.size(), 1u);
    // Equality covers the disk and every range, so this shows that the plan reaches the owner
    // unchanged.
    EXPECT_EQ(next_[0], Operation::repair(TestDisk(), std::vector<RepairRange>{{0, 4'194'304}}));
  }
  {
    auto run = Make(Operation::inspect(TestDisk()));
    run->prepareRunner();
    Play(Recorded("inspect-bad-sector.jsonl"));
    EXPECT_FALSE(run->offeredRepairPlan()) << "a used-drive check never offers it";
  }
  {
    auto run = Make(Operation::readTest(TestDisk()));
    run->prepareRunner();
    // Here the phase is failed and there is no result, either of which is enough to withhold the
    // plan.
    Play({Event(R"({"type":"error","error":"the disk went away"})")});
    EXPECT_FALSE(run->offeredRepairPlan()) << "a failed read test";
  }
}

// --- The activity mirror --------------------------------------------------------------------

TEST_F(OperationRunTest, TheActivityEntryFollowsTheSession) {
  SetHelper(State::ready());
  // Each row gives the events sent and the entry expected after them. The first of 400 samples is
  // at 0.35 + 0.65 / 400 = 0.351625, since the sequential part before it counts for 0.35; without
  // that part the first of 8 samples is simply 1 / 8 = 0.125. The capacity row reports 150 percent
  // and is capped at 1.
  const struct {
    const char* what;
    Operation operation;
    std::vector<const char*> events;
    const char* detail;
    double progress;
  } cases[] = {
      {"a read test at its start", Operation::readTest(TestDisk()), {}, "0 of 0 samples", 0},
      {"the first of 400 samples", Operation::readTest(TestDisk()),
       {R"({"type":"progress","phase":"sequential","label":"Sequential, end","done":8,"total":8,"percent":100})",
        R"({"type":"progress","phase":"samples","sample":1,"samples":400,"percent":0})"},
       "1 of 400 samples", 0.35 + 0.65 / 400},
      {"the first of 8 chunks of a disk read once", Operation::readTest(TestDisk()),
       {R"({"type":"progress","phase":"samples","sample":1,"samples":8})"}, "1 of 8 samples",
       1.0 / 8},
      {"more samples than announced", Operation::readTest(TestDisk()),
       {R"({"type":"progress","phase":"samples","sample":1,"samples":3,"percent":0})",
        R"({"type":"progress","phase":"samples","sample":2,"samples":1,"percent":50})"},
       "2 of 2 samples", 1},
      {"a full scan at exactly 0.2 %", Operation::fullScan(TestDisk()),
       {R"({"type":"progress","phase":"full","percent":0.2,"eta_seconds":7200})"},
       "estimating the time left …", 0.002},
      {"a full scan at 0.21 %", Operation::fullScan(TestDisk()),
       {R"({"type":"progress","phase":"full","percent":0.21,"eta_seconds":7200})"},
       "about 2 h 00 min left", 0.0021},
      {"a full scan without a time left", Operation::fullScan(TestDisk()),
       {R"({"type":"progress","phase":"full","percent":5})"}, "estimating the time left …", 0.05},
      {"a rescue in its third pass", Operation::rescue(TestDisk(), QStringLiteral("/i")),
       {R"({"type":"progress","phase":"scrape","percent":40})"},
       "Read damaged areas sector by sector", 0.4},
      {"a rescue that found 4,096 bad bytes", Operation::rescue(TestDisk(), QStringLiteral("/i")),
       {R"({"type":"progress","phase":"scrape","percent":40,"bad_bytes":4096})"},
       "4 KB unreadable so far", 0.4},
      {"a rescue before its first pass", Operation::rescue(TestDisk(), QStringLiteral("/i")), {},
       "starting …", 0},
      {"a repair after two rewritten spots", Operation::repair(TestDisk(), std::nullopt),
       {R"({"type":"progress","done":5,"total":10,"repaired":2})"}, "2 rewritten", 0.5},
      {"a repair with a time left", Operation::repair(TestDisk(), std::nullopt),
       {R"({"type":"progress","done":5,"total":10,"eta_seconds":150})"}, "about 2 min left", 0.5},
      {"a capacity test before its first pass", Operation::capacity(TestDisk()), {}, "writing", 0},
      {"a capacity test reading back", Operation::capacity(TestDisk()),
       {R"({"type":"progress","phase":"verify","percent":150})"}, "reading back", 1},
      {"a wipe before its first pass", Operation::wipe(TestDisk(), true), {}, "overwriting", 0},
      {"a wipe checking", Operation::wipe(TestDisk(), true),
       {R"({"type":"progress","phase":"verify","percent":75})"}, "checking", 0.75},
      {"a used-drive check before its first stage", Operation::inspect(TestDisk()), {},
       "starting …", 0},
      {"a used-drive check in its self-test", Operation::inspect(TestDisk()),
       {R"({"type":"step","phase":"selftest","message":"Running the self-test …"})"}, "Self-test",
       0.6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = Make(c.operation);
    run->prepareRunner();
    // The stream is left open after the last event, because an ended run would have no entry to
    // compare.
    for (const char* e : c.events) runs_.last().Emit(Event(e));
    // Rows without events rely on the reset alone to publish the entry.
    ASSERT_TRUE(activity_.current());
    EXPECT_EQ(activity_.current()->id, c.operation.id());
    EXPECT_EQ(activity_.current()->title, c.operation.title());
    EXPECT_EQ(activity_.current()->disk, u"PLTR TEST SATA");
    EXPECT_EQ(activity_.current()->detail, QString::fromUtf8(c.detail));
    // Compared with a tolerance because the sessions work the fractions out in floating point.
    EXPECT_NEAR(activity_.current()->progress, c.progress, 1e-9);
    // Destroys the machine without a call to disappeared(), so the destructor has to end the
    // entry.
    run.reset();
    EXPECT_FALSE(activity_.current()) << "closing the sheet ends the entry";
  }
}

TEST_F(OperationRunTest, AResultEndsTheEntryBeforeTheStreamEnds) {
  SetHelper(State::ready());
  auto run = Make(Operation::repair(TestDisk(), std::nullopt));
  run->prepareRunner();
  const std::vector<EngineEvent> events = Recorded("repair-bad-sector.jsonl");
  // Holds back the result, so that the next two checks stand directly before and after it.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) runs_.last().Emit(events[i]);
  EXPECT_TRUE(activity_.current());
  runs_.last().Emit(events.back());
  // The stream is still open here. The result moves the session out of its running phase, and that
  // change of phase is what ends the entry.
  EXPECT_FALSE(activity_.current());
}

TEST_F(OperationRunTest, UsbReadFormatAndBenchmarkLeaveTheActivityCenterIdle) {
  SetHelper(State::ready());
  for (const Operation& op :
       {Operation::readUSB(TestDisk()), Operation::bench(TestDisk()),
        Operation::format(TestDisk(), {FileSystemChoice::fat32, QStringLiteral("STICK")})}) {
    // Created before the run and checked before the run is destroyed, so it covers the start, an
    // event and the end of the stream.
    QSignalSpy changes(&activity_, &ActivityCenter::currentChanged);
    auto run = Make(op);
    run->prepareRunner();
    // Makes sure that a run really started; otherwise the count of zero below would prove nothing.
    EXPECT_TRUE(run->isRunning());
    runs_.last().Emit(Event(R"({"type":"progress","phase":"seq-read","percent":50})"));
    runs_.last().End();
    EXPECT_EQ(changes.count(), 0) << op.title().toStdString();
  }
}

TEST_F(OperationRunTest, AClosingSheetDoesNotEndAnotherSheetsEntry) {
  SetHelper(State::ready());
  auto first = Make(Operation::readTest(TestDisk()));
  first->prepareRunner();
  Disk other = TestDisk();
  // Only the identifier differs. It is part of the activity id, so the two read tests get separate
  // entries, "test-sdb" and "test-sdc".
  other.id = QStringLiteral("sdc");
  auto second = Make(Operation::readTest(other));
  second->prepareRunner();
  ASSERT_EQ(activity_.current()->id, u"test-sdc");
  // Ends the entry "test-sdb" by its id. The center is showing the other sheet's entry at this
  // point, and that one has to stay.
  first.reset();
  ASSERT_TRUE(activity_.current());
  EXPECT_EQ(activity_.current()->id, u"test-sdc");
}

}  // namespace
}  // namespace platterly::app
