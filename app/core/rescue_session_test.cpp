/*
 * Feeds a RescueSession the engine's JSON lines at fixed times and reads its state back, then
 * checks the free functions that name the image file. Lines are decoded by the program's own
 * decoder, so field names and session rules are tested together. A session is driven in one order:
 * start, then handle for each event, then finish when the stream ends, and setSavedMap last, since
 * the map beside the image can change an outcome already reached. Later events build on what
 * earlier ones left in the same session, so the order of steps within a test matters. The cell and
 * name checks need no session and run from tables.
 */
#include "core/rescue_session.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace platterly::app {
namespace {

using namespace std::chrono_literals;
using Cell = RescueSession::Cell;
using Pass = RescueSession::Pass;

// Decodes one engine line. A line that does not decode fails the test with its text printed, yet
// the test goes on with a default event, so the expectations after it may fail as a consequence;
// look at the decoding failure first.
EngineEvent Event(const char* line) {
  auto e = engineDecoder().decode<EngineEvent>(QByteArray(line));
  EXPECT_TRUE(e.has_value()) << line;
  return e.value_or(EngineEvent{});
}

// The moment each run starts. Sessions are handed their times as arguments, so adding seconds to
// this value gives exact durations without waiting.
const Time kT0 = Time{} + 1000s;

// Builds a result whose counters are fixed: 900 rescued and 100 bad fill the default disk of 1000,
// which is what makes the percentage 100. The areas are pasted in as raw JSON, so they must be a
// valid array, and they need not agree with bad_bytes.
std::string ResultLine(bool complete, const char* areas, std::int64_t disk = 1000) {
  return std::string(R"({"type":"result","rescue":{"image":"/r/x.img","map":"/r/x.img.map",)") +
         R"("resumed":false,"disk_bytes":)" + std::to_string(disk) +
         R"(,"rescued_bytes":900,"bad_bytes":100,"pending_bytes":0,"bad_areas":)" + areas +
         R"(,"bad_areas_total":1,"read_errors":7,"duration_seconds":5,"interrupted":false,)" +
         R"("complete":)" + (complete ? "true" : "false") +
         R"(,"level":"BAD","verdict":"Rescued with gaps."}})";
}

TEST(RescueSession, ProgressKeepsWhatTheEventOmits) {
  RescueSession s;
  s.start(kT0);
  s.handle(Event(R"({"type":"step","message":"Copying sdb into x.img …"})"), kT0);
  EXPECT_EQ(s.step(), u"Copying sdb into x.img …");

  // The percentage comes with the event and is stored: 45 matches 400 done plus 50 bad of 1000,
  // not 400 alone. The next event resets bad to 0 and the percentage is still 45, so it is not
  // worked out again from the counters.
  s.handle(Event(R"({"type":"progress","phase":"copy","done":400,"total":1000,"percent":45,)"
                 R"("bad_bytes":50,"read_errors":2,"position":450,"map":"+?x-",)"
                 R"("bytes_per_second":80,"eta_seconds":7})"),
           kT0 + 1s);
  EXPECT_EQ(s.pass(), Pass::copy);
  EXPECT_EQ(s.cells(), (std::vector{Cell::rescued, Cell::untried, Cell::bad}))
      << "plus, question mark, x, minus: the x is skipped";
  EXPECT_EQ(s.position(), 450);
  EXPECT_EQ(s.rescued(), 400);
  EXPECT_EQ(s.total(), 1000);
  EXPECT_EQ(s.percent(), 45);
  EXPECT_EQ(s.bad(), 50);
  EXPECT_EQ(s.readErrors(), 2);
  EXPECT_EQ(s.bytesPerSecond(), 80);
  EXPECT_EQ(s.etaSeconds(), 7);
  EXPECT_EQ(s.activeCell(), 1) << "3 cells × 450 / 1000 = 1.35";

  // No map: map and position stay. No done/total/percent: they stay. No
  // bad_bytes/read_errors: they become 0. A non-positive eta clears it.
  s.handle(Event(R"({"type":"progress","phase":"retry","eta_seconds":0,"position":900})"), kT0 + 2s);
  EXPECT_EQ(s.pass(), Pass::retry);
  EXPECT_EQ(s.cells().size(), 3u);
  // The event did carry a position, 900, but without a map it is dropped. A position belongs to
  // the map it arrived with.
  EXPECT_EQ(s.position(), 450);
  EXPECT_EQ(s.rescued(), 400);
  EXPECT_EQ(s.total(), 1000);
  EXPECT_EQ(s.percent(), 45);
  EXPECT_EQ(s.bad(), 0);
  EXPECT_EQ(s.readErrors(), 0);
  // An omitted speed is cleared, unlike the totals: it describes a moment, so an old value would
  // mislead.
  EXPECT_FALSE(s.bytesPerSecond().has_value());
  EXPECT_FALSE(s.etaSeconds().has_value());

  // A map without a position puts the position at 0; "finished" keeps the
  // last pass.
  s.handle(Event(R"({"type":"progress","phase":"finished","map":"++++","eta_seconds":-3})"),
           kT0 + 3s);
  EXPECT_EQ(s.pass(), Pass::retry);
  EXPECT_EQ(s.position(), 0);
  EXPECT_EQ(s.activeCell(), 0);
  EXPECT_FALSE(s.etaSeconds().has_value());

  // The cell is the map's size times position over total. With the total still 1000 from the first
  // event, 4 × 1000 / 1000 = 4 is one past the last index and must be pulled back to 3. The next
  // two lines push further out, to 20 and below 0.
  s.handle(Event(R"({"type":"progress","map":"????","position":1000})"), kT0 + 3s);
  EXPECT_EQ(s.activeCell(), 3) << "a position at the total is the last cell";
  s.handle(Event(R"({"type":"progress","map":"????","position":5000})"), kT0 + 3s);
  EXPECT_EQ(s.activeCell(), 3) << "clamped";
  s.handle(Event(R"({"type":"progress","map":"????","position":-5})"), kT0 + 3s);
  EXPECT_EQ(s.activeCell(), 0) << "clamped";

  // The type alone does not end a run; without the record there would be no counters to take over.
  s.handle(Event(R"({"type":"result"})"), kT0 + 4s);
  EXPECT_EQ(s.phase(), SessionPhase::running()) << "a result without a rescue record is ignored";
}

TEST(RescueSession, ResultSetsCountersAndTheMapOfACompleteRescue) {
  {
    RescueSession s;
    s.start(kT0);
    // This leaves two untried cells, a position and an eta behind, so the checks below can tell
    // what the result replaces, clears or keeps.
    s.handle(Event(R"({"type":"progress","phase":"scrape","map":"??","position":5,"eta_seconds":3})"),
             kT0);
    // On two cells of 500 bytes each, the area from 500 to 599 lies in the second, so the map
    // becomes rescued, bad. The untried cells of the last progress map are gone because a complete
    // rescue is redrawn from its bad areas.
    s.handle(Event(ResultLine(true, R"([{"offset":500,"bytes":100}])").c_str()), kT0 + 9s);
    EXPECT_EQ(s.phase(), SessionPhase::finished());
    // Measured from start to the time passed to handle. The record's own duration_seconds is 5 and
    // is not used here.
    EXPECT_EQ(s.duration(), 9.0);
    EXPECT_EQ(s.rescued(), 900);
    EXPECT_EQ(s.bad(), 100);
    EXPECT_EQ(s.total(), 1000);
    EXPECT_EQ(s.percent(), 100) << "rescued plus unreadable: a complete rescue with gaps is 100";
    EXPECT_EQ(s.readErrors(), 7);
    EXPECT_FALSE(s.etaSeconds().has_value());
    EXPECT_FALSE(s.position().has_value());
    EXPECT_FALSE(s.activeCell().has_value()) << "not running";
    EXPECT_EQ(s.pass(), Pass::scrape) << "the last pass stays";
    EXPECT_EQ(s.cells(), (std::vector{Cell::rescued, Cell::bad}))
        << "drawn on as many cells as the run's map had";
  }
  {
    RescueSession s;
    s.start(kT0);
    s.handle(Event(ResultLine(true, "[]").c_str()), kT0 + 1s);
    EXPECT_EQ(s.cells().size(), 320u) << "320 cells when the run had no map";
  }
  {
    RescueSession s;
    s.start(kT0);
    s.handle(Event(R"({"type":"progress","map":"+?-"})"), kT0);
    // If the map were redrawn from this area, the bad byte at offset 0 would turn the first cell
    // bad. It stays rescued, which proves that the progress map was kept.
    s.handle(Event(ResultLine(false, R"([{"offset":0,"bytes":1}])").c_str()), kT0 + 1s);
    EXPECT_EQ(s.cells(), (std::vector{Cell::rescued, Cell::untried, Cell::bad}))
        << "an incomplete rescue keeps the last progress map";
  }
  {
    RescueSession s;
    s.start(kT0);
    // The counters still say 900 rescued and 100 bad, so the percentage would be a division by
    // zero if the disk size were not checked first.
    s.handle(Event(ResultLine(false, "[]", 0).c_str()), kT0 + 1s);
    EXPECT_EQ(s.percent(), 0) << "no percentage of a disk of size 0";
  }
}

TEST(RescueSession, CellsOfACompleteRescue) {
  // Sets just the disk size and the bad areas. The rows vary nothing else, so their expected cells
  // follow from these two and the cell count.
  auto record = [](std::int64_t disk, std::vector<RescueResult::Area> areas) {
    RescueResult r;
    r.diskBytes = disk;
    r.badAreas = std::move(areas);
    return r;
  };
  // Reduces a map to the indexes of its bad cells, which keeps the rows short even for 320 cells.
  // The number of cells is checked separately.
  auto bad_cells = [](const std::vector<Cell>& cells) {
    std::vector<int> out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (cells[i] == Cell::bad) out.push_back(static_cast<int>(i));
    }
    return out;
  };
  // Both ends are included, so range(160, 191) is 32 cells.
  auto range = [](int first, int last) {
    std::vector<int> out;
    for (int i = first; i <= last; ++i) out.push_back(i);
    return out;
  };
  struct Case {
    const char* what;
    RescueResult record;
    int count;
    std::vector<int> bad;
  };
  // A cell is bad when an area touches any part of it. For the first row a cell covers 1000 / 320
  // = 3.125 bytes: byte 500 falls in cell 160, and the end, 600, would open cell 192, so 191 is
  // the last. With 10 cells, −200 plus 300 ends at 100, exactly where cell 1 begins, so only cell
  // 0 is marked. The two sides differ: an area wholly before the disk marks nothing, while one
  // starting far past it still marks the last cell. There, offset plus length exceeds 64 bits, so
  // a plain addition would overflow.
  const Case cases[] = {
      {"one area of 100 bytes at 500 of 1,000 on 320 cells",
       record(1000, {{500, 100}}), 320, range(160, 191)},
      {"an area of no bytes is skipped", record(1000, {{500, 0}, {0, -4}}), 320, {}},
      {"an area reaching past the disk ends in the last cell",
       record(1000, {{990, 5000}}), 10, {9}},
      {"a negative offset starts at the first cell", record(1000, {{-200, 300}}), 10, {0}},
      {"an area wholly before the disk marks nothing", record(1000, {{-200, 100}}), 10, {}},
      {"offsets near the 64-bit limit neither overflow nor escape the map",
       record(1000, {{INT64_MAX - 1, INT64_MAX}}), 4, {3}},
      {"disk size 0: all rescued", record(0, {{0, 10}}), 4, {}},
  };
  for (const Case& c : cases) {
    const auto cells = RescueSession::cells(c.record, c.count);
    EXPECT_EQ(cells.size(), static_cast<std::size_t>(c.count)) << c.what;
    EXPECT_EQ(bad_cells(cells), c.bad) << c.what;
  }
  // Zero cells gives an empty map, with no attempt to divide the disk among them.
  EXPECT_TRUE(RescueSession::cells(record(1000, {}), 0).empty());
}

TEST(RescueSession, PassesAndNotification) {
  // Names match exactly, case included. "finished" is a phase of the engine but not a pass, which
  // agrees with the progress test, where it leaves the last pass in place.
  EXPECT_EQ(RescueSession::ParsePass(QStringLiteral("reverse")), Pass::reverse);
  EXPECT_FALSE(RescueSession::ParsePass(QStringLiteral("finished")).has_value());
  EXPECT_FALSE(RescueSession::ParsePass(QStringLiteral("Copy")).has_value());
  // Text and value must convert both ways for each listed pass, so a pass added to the list needs
  // its name in both directions.
  for (Pass p : RescueSession::kAllPasses) {
    EXPECT_EQ(RescueSession::ParsePass(RescueSession::rawValue(p)), p);
  }

  RescueSession s;
  // A spy counts from its construction on. These are attached before start, so the counts also
  // show that starting a fresh session emits none of the three signals.
  QSignalSpy cells(&s, &RescueSession::cellsChanged);
  QSignalSpy position(&s, &RescueSession::positionChanged);
  QSignalSpy bad(&s, &RescueSession::badChanged);
  s.start(kT0);
  const EngineEvent e = Event(R"({"type":"progress","phase":"copy","map":"+?","position":1})");
  s.handle(e, kT0);
  // The same event again changes no value, so it must not signal. Views bound to these signals
  // would otherwise redraw on every repeated progress line.
  s.handle(e, kT0);
  EXPECT_EQ(cells.count(), 1);
  EXPECT_EQ(position.count(), 1);
  EXPECT_EQ(bad.count(), 0) << "bad stays 0";
}

// The image file name the main window offers, made from the disk's name and
// the serial or identifier.
Disk DiskNamed(QString model, QString id) {
  // The remaining fields keep their defaults; the name tests depend on these two alone.
  Disk d;
  d.model = std::move(model);
  d.id = std::move(id);
  return d;
}

// How a run ended, from the events as the engine and the helper send them.
// A save that failed is told by the result (BAD with areas left untried),
// whatever follows; an error after any other result is a failed run; and a
// failure after a result is never a success. Without a result, the engine's
// error says whether the folder could not take the image or its map (the
// image named by the run's own path) or something else stopped the run.
TEST(RescueSession, OutcomeOfTheRun) {
  // Rescued and pending bytes add up to the disk's 1000. Level, complete and interrupted are set
  // independently because the outcome depends on their combination: an incomplete BAD means a
  // failed save even when interrupted is true, while an incomplete UNKNOWN with interrupted is a
  // stop. Passing 0 for rescued stands for a run that saved nothing.
  const auto result = [](const char* level, bool complete, bool interrupted, int rescued = 400) {
    return std::string(R"({"type":"result","rescue":{"image":"/r/x.img","map":"/r/x.img.map",)") +
           R"("resumed":false,"disk_bytes":1000,"rescued_bytes":)" + std::to_string(rescued) +
           R"(,"bad_bytes":0,"pending_bytes":)" + std::to_string(1000 - rescued) + "," +
           R"("bad_areas":[],"bad_areas_total":0,"read_errors":0,"duration_seconds":5,"interrupted":)" +
           (interrupted ? "true" : "false") + R"(,"complete":)" + (complete ? "true" : "false") +
           R"(,"level":")" + level + R"(","verdict":"v"}})";
  };
  // A failure of the drive alone: the text names neither the image nor its map, so it must not be
  // blamed on the folder.
  const std::string error = R"({"type":"error","error":"sdb went away during the rescue"})";
  // The text goes into the JSON unescaped. That is why the rows write \\n: C++ turns it into \n,
  // which the decoder turns into a line break. A bare quote in the text would break the line.
  const auto engineError = [](const char* text) { return std::string(R"({"type":"error","error":")") + text + "\"}"; };
  // The line that follows the engine's own error in many rows. It says nothing of the cause, so
  // the outcome and the message must rest on the error before it.
  const std::string helper = R"({"type":"error","error":"The engine exited with status 1: ."})";
  // The map beside the image, as read after the failure.
  const SavedRescueMap kept{{Cell::rescued, Cell::untried}, std::nullopt, true, 400, 0};
  // Read without an error, but holding no rescued bytes. With the same failure to open the image,
  // this map leaves folderFailed in place where the one above turns it into continuationFailed.
  const SavedRescueMap none{{Cell::untried, Cell::untried}, std::nullopt, false};
  // Neighbouring rows differ in one point, which shows what decides. After an incomplete BAD
  // result the error's reason counts only when nothing was saved: with 0 rescued, "input/output
  // error" gives saveFailed, while "no space left on device" or "read-only file system" gives
  // saveFailedKept, as the folder may take the files later. With 400 rescued, the same
  // input/output error still gives saveFailedKept. Where an error has two lines about the folder,
  // the first decides.
  const struct {
    const char* what;
    std::vector<std::string> lines;
    bool ended;  // the stream ended (finish)
    RescueOutcome outcome;
    // Rows that set this go through two outcomes: folderFailed until the map is handed over, then
    // the one in the row. The others never call setSavedMap.
    std::optional<SavedRescueMap> saved = std::nullopt;
  } cases[] = {
      {"running", {R"({"type":"progress","phase":"copy","done":1,"total":1000})"}, false, RescueOutcome::none},
      {"complete", {result("GOOD", true, false)}, true, RescueOutcome::complete},
      {"complete with unreadable bytes", {result("BAD", true, false)}, true, RescueOutcome::complete},
      {"stopped by the person", {result("UNKNOWN", false, true)}, true, RescueOutcome::stopped},
      // A failed save's result counts the image and map as last saved.
      {"the save failed: what was saved is kept",
       {result("BAD", false, false), engineError("saving the map: write /r/x.img.map.tmp: no space left on device"),
        helper},
       true, RescueOutcome::saveFailedKept},
      {"the save failed, stopped at the same time", {result("BAD", false, true)}, true,
       RescueOutcome::saveFailedKept},
      {"nothing saved, the folder only full: it takes them once there is room",
       {result("BAD", false, false, 0),
        engineError("writing the image: write /r/x.img: no space left on device\\n"
                    "saving the map: write /r/x.img.map.tmp: no space left on device"),
        helper},
       true, RescueOutcome::saveFailedKept},
      {"nothing saved, the folder read-only", {result("BAD", false, false, 0),
                                               engineError("saving the image: sync /r/x.img: read-only file system")},
       true, RescueOutcome::saveFailedKept},
      {"nothing saved, the folder's disk failing: nothing to go on from",
       {result("BAD", false, false, 0), engineError("saving the image: sync /r/x.img: input/output error"), helper},
       true, RescueOutcome::saveFailed},
      {"the store that failed names the cause, not the save after it",
       {result("BAD", false, false, 0),
        engineError("writing the image: write /r/x.img: input/output error\\n"
                    "saving the map: write /r/x.img.map.tmp: no space left on device"),
        helper},
       true, RescueOutcome::saveFailed},
      {"the drive went away", {result("UNKNOWN", false, false), error, helper}, true, RescueOutcome::runFailed},
      {"an error after a complete result", {result("GOOD", true, false), error}, true, RescueOutcome::runFailed},
      {"an error before any result", {error, helper}, true, RescueOutcome::failed},
      {"too little free space for a new image",
       {engineError("not enough free space for the image: it needs 67.1 MB, 33.6 MB is free"), helper}, true,
       RescueOutcome::folderFailed},
      {"the first save of the map failed",
       {engineError("saving the map: open /r/x.img.map.tmp: no space left on device"), helper}, true,
       RescueOutcome::folderFailed},
      {"the image could not be sized (a FAT folder)", {engineError("truncate /r/x.img: file too large"), helper},
       true, RescueOutcome::folderFailed},
      {"the image could not be made", {engineError("open /r/x.img: read-only file system"), helper}, true,
       RescueOutcome::folderFailed},
      {"the image could not be made, and no map is beside it",
       {engineError("open /r/x.img: read-only file system"), helper}, true, RescueOutcome::folderFailed, none},
      {"an earlier run's image does not open for writing in its read-only folder: the map's figures first",
       {result("BAD", false, false), engineError("open /r/x.img: read-only file system"), helper}, true,
       RescueOutcome::saveFailedKept},
      {"an earlier run's image could not be opened, its map is beside it",
       {engineError("open /r/x.img: read-only file system"), helper}, true, RescueOutcome::continuationFailed,
       kept},
      {"an earlier run's image could not be extended",
       {engineError("truncate /r/x.img: no space left on device"), helper}, true,
       RescueOutcome::continuationFailed, kept},
      {"a map that cannot be read tells nothing of earlier runs",
       {engineError("truncate /r/x.img: file too large"), helper}, true, RescueOutcome::folderFailed,
       SavedRescueMap{{}, QStringLiteral("Input/output error"), false}},
      // The drive went away and the save after it failed: the folder's
      // error, after the engine's sentence for the drive, decides.
      {"the drive went away and the save failed with it: what was saved is kept",
       {result("BAD", false, false),
        engineError("sdb went away during the rescue and the folder failed to take the image and its map – "
                    "reconnect it, then copy both together to a folder on a healthy disk and continue the rescue "
                    "there\\nsaving the map: write /r/x.img.map.tmp: input/output error"),
        helper},
       true, RescueOutcome::saveFailedKept},
      {"the drive went away, nothing saved, the folder's disk failing: nothing to go on from",
       {result("BAD", false, false, 0),
        engineError("sdb went away during the rescue and the image and map could not be saved – reconnect it, "
                    "then run the rescue again into a folder on a healthy disk\\nsaving the image: sync /r/x.img: "
                    "input/output error"),
        helper},
       true, RescueOutcome::saveFailed},
      {"the drive went away, nothing saved, the folder only full",
       {result("BAD", false, false, 0),
        engineError("sdb went away during the rescue and the folder's disk is full – reconnect it, then make room "
                    "on the folder's disk and run the same command to continue\\nsaving the map: write "
                    "/r/x.img.map.tmp: no space left on device"),
        helper},
       true, RescueOutcome::saveFailedKept},
      {"another file's system error is not the folder's", {engineError("open /r/y.img: read-only file system")},
       true, RescueOutcome::failed},
      {"the disk could not be opened",
       {engineError("open /dev/sdb: permission denied – reading disks directly needs root"), helper}, true,
       RescueOutcome::failed},
      {"the folder's failure comes second", {error, engineError("saving the map: x")}, true,
       RescueOutcome::failed},
      {"the stream ended without a result", {}, true, RescueOutcome::failed},
      {"a result after an error counts for nothing", {error, result("GOOD", true, false)}, true,
       RescueOutcome::failed},
  };
  for (const auto& c : cases) {
    RescueSession s;
    // The path must be the one used in the rows, since errors are matched against it. "open
    // /r/x.img: …" is the folder's failure, while the same text about /r/y.img is a plain failed
    // run.
    s.start(kT0, QStringLiteral("/r/x.img"));
    // All lines are handled at one time, so their order alone decides. A result followed by an
    // error is runFailed, and the same two the other way round are failed.
    for (const std::string& line : c.lines) s.handle(Event(line.c_str()), kT0 + 1s);
    // Ends the stream without an error text. The row with no lines depends on this call to become
    // failed; a run already ended by a result or an error keeps that ending.
    if (c.ended) s.finish(std::nullopt, kT0 + 2s);
    // Every failure that leaves an image, or may, asks for the map beside it.
    const RescueOutcome before = c.saved ? RescueOutcome::folderFailed : c.outcome;
    // Also checks the reverse: a run that is going, complete, stopped or plainly failed must not
    // ask for the map. continuationFailed is absent because it is reached only after the map was
    // read.
    EXPECT_EQ(s.wantsSavedMap(), before == RescueOutcome::saveFailed || before == RescueOutcome::saveFailedKept ||
                                     before == RescueOutcome::runFailed || before == RescueOutcome::folderFailed)
        << c.what;
    if (c.saved) {
      EXPECT_EQ(s.outcome(), RescueOutcome::folderFailed) << c.what << ": until the map is read";
      // The outcome is not fixed once the stream ends. Code that showed it earlier has to read it
      // again after this call, because a map with progress changes the advice from a bad folder to
      // an earlier run that could not go on.
      s.setSavedMap(c.saved);
    }
    EXPECT_EQ(s.outcome(), c.outcome) << c.what;
    // Several of these rows send the helper's line after the drive's error. The first message has
    // to survive, as the second would hide the cause.
    if (c.outcome == RescueOutcome::runFailed) {
      EXPECT_TRUE(s.phase().message().startsWith(u"sdb went away during the rescue"))
          << "the helper's line comes second";
    }
  }

  // The saved map goes with the run.
  RescueSession s;
  s.start(kT0);
  // Attached after start, so the first count comes from setSavedMap and the second from the map
  // being cleared.
  QSignalSpy changed(&s, &RescueSession::savedMapChanged);
  s.setSavedMap(SavedRescueMap{{Cell::untried}, std::nullopt});
  EXPECT_EQ(changed.count(), 1);
  // Starting again on the same object drops the map of the earlier run. If it stayed, its progress
  // could be taken for that of the new run, whose image may be another file.
  s.start(kT0 + 10s);
  EXPECT_EQ(s.savedMap(), std::nullopt);
  EXPECT_EQ(changed.count(), 2);
}

TEST(RescueImageName, Table) {
  // A short name for the helper, so that the rows stay readable.
  auto disk = DiskNamed;
  Report with_serial;
  with_serial.serial = QStringLiteral("WD-123");
  Report empty_serial;
  empty_serial.serial = QString();

  struct Case {
    const char* what;
    Disk disk;
    const Report* report;
    const char16_t* want;
  };
  // The expected names follow from the order of the steps. "/dev/x" first becomes "-dev-x", and
  // the leading minus then calls for the prefix. In the row with spaces, the tab and the no-break
  // space at the start are trimmed, then pairs of spaces are replaced once from left to right:
  // three spaces become one plus the one left over, two become one, giving "A  B C". Repeating the
  // replacement until nothing changes would give a different file name. An empty name leaves no
  // leading space before the identifier.
  const Case cases[] = {
      {"no report: name and identifier", disk(QStringLiteral("Samsung SSD"), QStringLiteral("disk4")),
       nullptr, u"Samsung SSD disk4 rescue.img"},
      {"the report's serial in place of the identifier",
       disk(QStringLiteral("WDC WD10"), QStringLiteral("sdb")), &with_serial,
       u"WDC WD10 WD-123 rescue.img"},
      {"an empty serial counts as none", disk(QStringLiteral("M"), QStringLiteral("sdb")),
       &empty_serial, u"M sdb rescue.img"},
      {"a leading slash becomes a minus sign, and the name gets a prefix",
       disk(QStringLiteral("/dev/x"), QStringLiteral("disk4")), nullptr,
       u"Rescue -dev-x disk4 rescue.img"},
      {"colons and backslashes", disk(QStringLiteral("A:B\\C"), QStringLiteral("sdb")), nullptr,
       u"A-B-C sdb rescue.img"},
      {"line breaks, CR LF as one character",
       disk(QStringLiteral("A\r\nB\nC\u2028D"), QStringLiteral("sdb")), nullptr,
       u"A-B-C-D sdb rescue.img"},
      {"a leading dot gets the prefix", disk(QStringLiteral(".hidden"), QStringLiteral("sdb")),
       nullptr, u"Rescue .hidden sdb rescue.img"},
      {"spaces and tabs trimmed, two spaces become one in one pass",
       disk(QStringLiteral("\t\u00a0A   B  C"), QStringLiteral("sdb")), nullptr,
       u"A  B C sdb rescue.img"},
      {"an empty name leaves the identifier", disk(QString(), QStringLiteral("sdb")), nullptr,
       u"sdb rescue.img"},
      {"a slash carrying a combining mark still becomes a minus sign, mark and all",
       disk(QStringLiteral("A/\u0301B"), QStringLiteral("sdb")), nullptr, u"A-B sdb rescue.img"},
  };
  // Ends in a slash, so the expected path is this folder with the name directly behind it.
  const QUrl folder = QUrl::fromLocalFile(QStringLiteral("/srv/rescues/"));
  for (const Case& c : cases) {
    const QUrl url = rescueImageURL(folder, c.disk, c.report);
    // Compares local paths rather than URLs, so that percent-encoded spaces in the URL play no
    // part.
    EXPECT_EQ(url.toLocalFile(), QStringLiteral("/srv/rescues/") + QString::fromUtf16(c.want)) << c.what;
  }
}

TEST(RescueImageName, UnsafeCharactersAndFolders) {
  // The last member is the precomposed é, which the decomposed form below has to match.
  const QString set = QStringLiteral("/:\\\u00e9");
  EXPECT_TRUE(isFileNameUnsafe(QStringLiteral(":"), set));
  EXPECT_FALSE(isFileNameUnsafe(QStringLiteral("-"), set));
  EXPECT_TRUE(isFileNameUnsafe(QStringLiteral("e\u0301"), set))
      << "canonically equivalent to the precomposed letter";
  EXPECT_FALSE(isFileNameUnsafe(QStringLiteral("/\u0301"), set))
      << "a slash with a combining mark is not a slash";

  QTemporaryDir dir;
  // The steps up to the resolved folder use ASSERT because the later ones build on them; without
  // the directories or a value there is nothing to compare.
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("real")));
  ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/real"), dir.path() + QStringLiteral("/link")));
  // The temporary directory may itself lie behind a link, as on macOS, so the expected path is
  // made canonical too. Comparing with dir.path() could fail there although the link was resolved
  // correctly.
  const QString real = QFileInfo(dir.path() + QStringLiteral("/real")).canonicalFilePath();
  auto resolved = resolvedFolder(QUrl::fromLocalFile(dir.path() + QStringLiteral("/link")));
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(QDir(resolved->toLocalFile()).canonicalPath(), real);
  EXPECT_EQ(resolved->toLocalFile(), real + u'/') << "the link is resolved, as a folder";
  // Passes the resolved folder on as a caller would: the name lands inside the link's target, with
  // a single slash before it.
  EXPECT_EQ(rescueImageURL(*resolved, DiskNamed(QStringLiteral("M"), QStringLiteral("sdb")), nullptr)
                .toLocalFile(),
            real + QStringLiteral("/M sdb rescue.img"));
  // A missing folder and a URL that is not a local file both give no value, so callers must check
  // before they use the result.
  EXPECT_FALSE(resolvedFolder(QUrl::fromLocalFile(dir.path() + QStringLiteral("/missing"))).has_value());
  EXPECT_FALSE(resolvedFolder(QUrl(QStringLiteral("https://example.invalid/x"))).has_value());
}

}  // namespace
}  // namespace platterly::app
