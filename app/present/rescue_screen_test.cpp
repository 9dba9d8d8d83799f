#include "present/rescue_screen.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/locale_test_support.h"
#include "core/rescue_map.h"
#include "present/operation_sheet.h"
#include "present/recorded_events.h"
#include "present/test_printers.h"

namespace platterly::app::present {
namespace {

using Pass = RescueSession::Pass;
using State = PassRow::State;

class RescueScreenTest : public testing_locale::EnglishUSTest {};

Disk Failing() {
  Disk d;
  d.id = QStringLiteral("sdb");
  d.model = QStringLiteral("ST2000DM008");
  d.sizeBytes = 67'108'864;
  return d;
}

RescueResult Result(std::int64_t disk, std::int64_t rescued, std::int64_t bad, bool complete) {
  RescueResult r;
  r.image = QStringLiteral("/home/ann/Rescue/ST2000DM008 ZFL1 rescue.img");
  r.diskBytes = disk;
  r.rescuedBytes = rescued;
  r.badBytes = bad;
  r.complete = complete;
  return r;
}

TEST_F(RescueScreenTest, PassStates) {
  const auto state = [](SessionPhase phase, std::optional<Pass> pass,
                        std::optional<bool> complete = std::nullopt) {
    RescueState s;
    s.phase = phase;
    s.pass = pass;
    if (complete) s.result = Result(100, 60, 0, *complete);
    return s;
  };
  const struct {
    const char* what;
    RescueState state;
    std::array<State, 4> rows;
  } cases[] = {
      {"just started", state(SessionPhase::running(), std::nullopt),
       {State::pending, State::pending, State::pending, State::pending}},
      {"copying", state(SessionPhase::running(), Pass::copy),
       {State::active, State::pending, State::pending, State::pending}},
      {"a resumed run that begins with scrape shows the earlier passes done",
       state(SessionPhase::running(), Pass::scrape),
       {State::done, State::done, State::active, State::pending}},
      {"failed during scrape", state(SessionPhase::failed("x"), Pass::scrape),
       {State::done, State::done, State::stopped, State::pending}},
      {"finished with nothing left untried, whatever the pass reported last",
       state(SessionPhase::finished(), Pass::copy, true),
       {State::done, State::done, State::done, State::done}},
      {"stopped during copy: the result finishes the session, but no later pass ran",
       state(SessionPhase::finished(), Pass::copy, false),
       {State::stopped, State::pending, State::pending, State::pending}},
      {"a resumed run stopped during scrape", state(SessionPhase::finished(), Pass::scrape, false),
       {State::done, State::done, State::stopped, State::pending}},
      {"stopped before the first pass was reported", state(SessionPhase::finished(), std::nullopt, false),
       {State::pending, State::pending, State::pending, State::pending}},
      {"failed before any pass", state(SessionPhase::failed("x"), std::nullopt),
       {State::pending, State::pending, State::pending, State::pending}},
  };
  for (const auto& c : cases) {
    const RescueLook look = RescueScreen(Failing(), c.state, "/img", "/home/ann");
    ASSERT_EQ(look.passes.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(look.passes[i].row, (PassRow{RescueSession::kAllPasses[i], c.rows[i]}))
          << c.what << ", row " << i;
    }
  }
}

TEST_F(RescueScreenTest, PassRowLooks) {
  const PassRowLook pending = PassRowOf({Pass::reverse, State::pending});
  EXPECT_EQ(pending.icon, Icon::circle);
  EXPECT_EQ(pending.titleColor, ColorRole::secondary);
  EXPECT_EQ(pending.detail, std::nullopt);
  EXPECT_FALSE(pending.highlighted);

  const PassRowLook active = PassRowOf({Pass::copy, State::active});
  EXPECT_EQ(active.icon, std::nullopt) << "the spinner";
  EXPECT_TRUE(active.semibold);
  EXPECT_TRUE(active.highlighted);
  EXPECT_EQ(active.title, QStringLiteral("Copy the readable parts"));
  EXPECT_EQ(active.detail,
            QStringLiteral("Fast, in large blocks. After an error Platterly jumps ahead, so one "
                           "damaged area doesn’t hold up the rest."));

  const PassRowLook stopped = PassRowOf({Pass::scrape, State::stopped});
  EXPECT_EQ(stopped.icon, Icon::pauseCircle);
  EXPECT_EQ(stopped.iconColor, ColorRole::secondary);
  EXPECT_FALSE(stopped.highlighted) << "no highlight when stopped";
  EXPECT_EQ(stopped.detail, std::nullopt);

  const PassRowLook done = PassRowOf({Pass::retry, State::done});
  EXPECT_EQ(done.icon, Icon::checkCircle);
  EXPECT_EQ(done.iconColor, ColorRole::healthGood);
  EXPECT_EQ(done.title, QStringLiteral("Try unreadable sectors again"));
}

TEST_F(RescueScreenTest, HeaderFiguresAndStepLine) {
  RescueState s;
  s.phase = SessionPhase::running();
  s.step = QStringLiteral("Unmounting sdb …");
  RescueLook look = RescueScreen(Failing(), s, "/img", "/home/ann");
  EXPECT_EQ(look.percent, QStringLiteral("0.0 %"));
  EXPECT_EQ(look.amount, QStringLiteral("of 67.1 MB settled")) << "a total of 0 names the disk's size";
  EXPECT_EQ(look.cells, placeholderCells());
  EXPECT_EQ(look.activeCell, std::nullopt);
  EXPECT_EQ(look.figures, (std::vector<FigureTile>{{"Rescued", "Zero KB"},
                                                   {"Unreadable", "Zero KB", ColorRole::healthGood},
                                                   {"Speed", "–"},
                                                   {"Time left", "–"}}));
  EXPECT_EQ(look.stepMessage, QStringLiteral("Unmounting sdb …"));

  s.pass = Pass::copy;
  s.total = 2'000'000'000'000;
  s.rescued = 512;
  s.bad = 512;
  s.percent = 99.96;
  s.bytesPerSecond = 12'345'678.9;
  s.etaSeconds = 125;
  s.cells = {Cell::rescued, Cell::untried};
  s.activeCell = 1;
  look = RescueScreen(Failing(), s, "/img", "/home/ann");
  EXPECT_EQ(look.percent, QStringLiteral("0.0 %")) << "the bytes settled, not a percent sent beside them";
  EXPECT_EQ(look.amount, QStringLiteral("of 2 TB settled"));
  EXPECT_EQ(look.activeCell, 1);
  EXPECT_EQ(look.figures, (std::vector<FigureTile>{{"Rescued", "512 bytes"},
                                                   {"Unreadable", "512 bytes", ColorRole::healthBad},
                                                   {"Speed", "12.3 MB/s"},
                                                   {"Time left", "about 2 min"}}));
  EXPECT_EQ(look.stepMessage, std::nullopt) << "the step line goes once a pass is reported";
  // The header's share is cut as the card's is: one map reads the same in
  // both, and it never reads 100.0 while a byte is left.
  s.rescued = 1'999'000'000'000;
  s.bad = 200'000'000;
  EXPECT_EQ(RescueScreen(Failing(), s, "/img", "/home/ann").percent, QStringLiteral("99.960 %"));
  s.rescued = 625'000'000;
  s.bad = 0;
  s.total = 2'000'000'000;
  EXPECT_EQ(RescueScreen(Failing(), s, "/img", "/home/ann").percent, QStringLiteral("31.2 %"))
      << "31.25 % is 31.2 on the card";
  EXPECT_EQ(RescuePercentText(Result(2'000'000'000, 625'000'000, 0, false)), QStringLiteral("31.2"));
  s.rescued = 512;
  s.bad = 512;
  s.total = 2'000'000'000'000;

  s.phase = SessionPhase::failed(QStringLiteral("The engine stopped unexpectedly."));
  s.pass = std::nullopt;
  look = RescueScreen(Failing(), s, "/img", "/home/ann");
  EXPECT_EQ(look.stepMessage, std::nullopt) << "only while running";
  ASSERT_TRUE(look.failure);
  EXPECT_EQ(*look.failure, QStringLiteral("The engine stopped unexpectedly."));
}

TEST_F(RescueScreenTest, ImagePathAbbreviatesTheHomeFolder) {
  EXPECT_EQ(AbbreviateHome("/home/ann/Rescue/a.img", "/home/ann"), QStringLiteral("~/Rescue/a.img"));
  EXPECT_EQ(AbbreviateHome("/home/ann/Rescue/a.img", "/home/ann/"), QStringLiteral("~/Rescue/a.img"));
  EXPECT_EQ(AbbreviateHome("/home/anna/a.img", "/home/ann"), QStringLiteral("/home/anna/a.img"));
  EXPECT_EQ(AbbreviateHome("/home/ann", "/home/ann"), QStringLiteral("~"));
  EXPECT_EQ(AbbreviateHome("/srv/a.img", "/"), QStringLiteral("/srv/a.img")) << "root's home is no prefix";
}

TEST_F(RescueScreenTest, PercentNeverReadsAHundredEarly) {
  const std::int64_t tb = 1'000'000'000'000;
  const struct {
    RescueResult result;
    const char* text;
  } cases[] = {
      {Result(tb, tb - 1, 0, false), "99.999"},  // one byte missing
      {Result(10000, 9996, 4, true), "99.960"},
      {Result(10000, 1238, 0, false), "12.3"},   // cut, not rounded
      {Result(tb, tb, 0, true), "100.0"},
      {Result(0, 0, 0, false), "0.0"},
      {Result(std::int64_t{1} << 62, (std::int64_t{1} << 62) - 1, 1, true), "99.999"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RescuePercentText(c.result), QString::fromLatin1(c.text))
        << c.result.rescuedBytes << " of " << c.result.diskBytes;
  }
  EXPECT_EQ(RescuePercentText(Result(10000, 1238, 0, false), QLocale(QLocale::German)),
            QStringLiteral("12,3"));
}

TEST_F(RescueScreenTest, HeadlineAndSummary) {
  const struct {
    const char* what;
    RescueResult result;
    VerdictWord headline;
    const char* summary;
  } cases[] = {
      {"everything", Result(67'108'864, 67'108'864, 0, true), {"ALL RESCUED", ColorRole::healthGood},
       "67.1 MB of 67.1 MB (100.0 %) saved – every sector could be read."},
      {"with bad bytes", Result(67'108'864, 67'108'352, 512, true),
       {"RESCUED", ColorRole::healthCaution},
       "67.1 MB of 67.1 MB (99.999 %) saved. 512 bytes could not be read; files there are "
       "damaged, everything else is intact."},
      {"not every pass ran", Result(67'108'864, 30'000'000, 512, false),
       {"STOPPED", ColorRole::secondary},
       "30 MB of 67.1 MB (44.7 %) saved. Start the rescue again with the same folder to "
       "continue."},
  };
  for (const auto& c : cases) {
    const RescueOutcome outcome = c.result.complete ? RescueOutcome::complete : RescueOutcome::stopped;
    EXPECT_EQ(RescueHeadline(c.result, outcome), c.headline) << c.what;
    EXPECT_EQ(RescueSummary(c.result, outcome, QString(), QStringLiteral("sdb")), QString::fromUtf8(c.summary))
        << c.what;
  }
}

TEST_F(RescueScreenTest, BadAreasAndActions) {
  RescueResult six = Result(1'000'000'000'000, 1, 1, true);
  for (int i = 0; i < 6; ++i) six.badAreas.push_back({std::int64_t{1'000'000} * (i + 1), 512});
  six.badAreasTotal = 9;
  EXPECT_EQ(BadAreasText(six),
            QStringLiteral("Unreadable: at 1 MB (512 bytes), at 2 MB (512 bytes), at 3 MB (512 "
                           "bytes), at 4 MB (512 bytes) and 5 more"));
  RescueResult two = six;
  two.badAreas.resize(2);
  two.badAreasTotal = 2;
  EXPECT_EQ(BadAreasText(two),
            QStringLiteral("Unreadable: at 1 MB (512 bytes), at 2 MB (512 bytes)"));
  const auto card = [](const RescueResult& r, const PlatformTexts& texts = hostPlatformTexts()) {
    RescueState state;
    state.phase = SessionPhase::finished();
    state.result = r;
    state.outcome = r.complete ? RescueOutcome::complete : RescueOutcome::stopped;
    return RescueCard(state, QStringLiteral("sdb"), r.diskBytes, QStringLiteral("/img"), QLocale(), texts);
  };
  RescueResult none = six;
  none.badAreas.clear();
  EXPECT_EQ(card(none).badAreas, std::nullopt) << "whatever badAreasTotal says";

  const RescueCardLook nothing = card(Result(1'000'000'000'000, 0, 0, false), LinuxPlatformTexts);
  EXPECT_EQ(nothing.openButton, std::nullopt) << "nothing to open";
  EXPECT_EQ(nothing.showButton, QStringLiteral("Show in Folder"));
  EXPECT_EQ(card(six, MacOSPlatformTexts).showButton, QStringLiteral("Show in Finder"));
  EXPECT_EQ(card(six).openButton, QStringLiteral("Open the image"));
  EXPECT_EQ(card(six).image, QStringLiteral("/home/ann/Rescue/ST2000DM008 ZFL1 rescue.img"));
}

// A recorded stream of the engine (testdata/app/sessions) fed into a new
// session a second after its start; each() sees the screen after every event.
void Replay(RescueSession& session, const char* name,
            const std::function<void(const RescueLook&)>& each = {}, const QString& image = {}) {
  QFile file(QStringLiteral(PLATTERLY_TESTDATA "/app/sessions/") + QLatin1String(name));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  const Time t0 = Time{} + std::chrono::seconds(1000);
  session.start(t0, image);
  for (const EngineEvent& e : DecodeEventLines(file.readAll())) {
    session.handle(e, t0 + std::chrono::seconds(1));
    if (each) each(RescueScreen(Failing(), RescueStateOf(session), "/tmp/img/bad.img", "/root"));
  }
}

// The engine's stream of a 64 MiB disk with one bad sector, in the test guest.
TEST_F(RescueScreenTest, RecordedRunWithOneBadSector) {
  RescueSession session;
  bool saw_active = false;
  Replay(session, "rescue-bad-sector.jsonl", [&](const RescueLook& look) {
    for (const auto& row : look.passes) saw_active |= row.row.state == State::active;
  });
  EXPECT_TRUE(saw_active);
  const RescueLook look = RescueScreen(Failing(), RescueStateOf(session), "/tmp/img/bad.img", "/root");
  for (const auto& row : look.passes) EXPECT_EQ(row.row.state, State::done);
  ASSERT_TRUE(look.card);
  EXPECT_EQ(look.card->headline, (VerdictWord{"RESCUED", ColorRole::healthCaution}));
  EXPECT_EQ(look.card->badAreas, QStringLiteral("Unreadable: at 1 MB (512 bytes)"));
  EXPECT_EQ(look.figures.back(), (FigureTile{"Took", "1 s"}));
  EXPECT_EQ(look.figures[1], (FigureTile{"Unreadable", "512 bytes", ColorRole::healthBad}));
  EXPECT_EQ(look.imagePath, QStringLiteral("/tmp/img/bad.img"));
}

// The engine's stream of a rescue stopped 28 % of the way into its copy
// pass, in the test guest: its result (interrupted, not complete) ends the
// session as finished, and only the copy pass ran.
TEST_F(RescueScreenTest, RecordedStoppedRunShowsOnlyTheCopyPassRun) {
  RescueSession session;
  Replay(session, "rescue-stopped.jsonl");
  ASSERT_EQ(session.phase().kind(), SessionPhase::Case::finished);
  const RescueLook look = RescueScreen(Failing(), RescueStateOf(session), "/tmp/img/bad.img", "/root");
  ASSERT_TRUE(look.card);
  EXPECT_EQ(look.card->headline.word, QStringLiteral("STOPPED"));
  ASSERT_EQ(look.passes.size(), 4u);
  EXPECT_EQ(look.passes[0].row.state, State::stopped);
  EXPECT_EQ(look.passes[0].icon, Icon::pauseCircle);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(look.passes[i].row.state, State::pending) << "row " << i;
}

// The saved map of a recording (testdata/app/sessions/<name>), as the
// sheet reads it from beside the image.
SavedRescueMap SavedMap(const char* name, std::int64_t disk) {
  QFile file(QStringLiteral(PLATTERLY_TESTDATA "/app/sessions/") + QLatin1String(name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  auto map = SavedMapOf(file.readAll(), disk);
  EXPECT_TRUE(map.has_value()) << name;
  return map.value_or(SavedRescueMap{});
}

// No map beside the image: nothing of any run is there.
const SavedRescueMap kNoMap{std::vector<Cell>(kRescueMapCells, Cell::untried), std::nullopt, false};
// A new rescue's map, nothing in it yet.
const SavedRescueMap kNewMap{std::vector<Cell>(kRescueMapCells, Cell::untried), std::nullopt, true};

int Rescued(const std::vector<Cell>& cells) {
  return static_cast<int>(std::count(cells.begin(), cells.end(), Cell::rescued));
}

// How each end of a rescue is told, from engine streams recorded in the test
// guest, with the helper's own line after an engine that exited with status
// 1: the card's first words, the advice beside the image, the button that
// runs it again, what the map shows, the failure line and whether the
// outcome comes first. A run whose folder could not take the image or its
// map, before its result or after, is never told as saved or sent back into
// its folder; a run that failed after its result says the engine's sentence,
// with the sheet's way on, and continues.
TEST_F(RescueScreenTest, HowEachEndIsTold) {
  const char* helper = R"({"type":"error","error":"The engine exited with status 1: ."})";
  const char* refused =
      R"({"type":"error","error":"sdb is not the drive this map was made from"})";
  const VerdictWord notSaved{QStringLiteral("NOT SAVED"), ColorRole::healthBad};
  const char* nothingSaved =
      "The image and map could not be saved – run the rescue again into a folder with room for 67.1 MB. Nothing "
      "was saved.";
  const QString otherFolder = QStringLiteral(
      "This folder could not take the image and its map. Start the rescue again with “Rescue copy …” and choose "
      "a folder on a healthy disk.");
  const QString roomyFolder = QStringLiteral(
      "This folder could not take the image and its map. Start the rescue again with “Rescue copy …” and choose "
      "a folder with room for 67.1 MB.");
  const VerdictWord failed{QStringLiteral("FAILED"), ColorRole::healthCaution};
  // The drive went away and the map's save failed with it, as the engine
  // writes the two (one error each, joined by a line break): with what the
  // saves before held, and with nothing saved.
  const char* goneResult =
      R"({"type":"result","rescue":{"image":"/tmp/img/bad.img","map":"/tmp/img/bad.img.map","resumed":false,)"
      R"("disk_bytes":67108864,"rescued_bytes":23068672,"bad_bytes":0,"pending_bytes":44040192,"bad_areas":[],)"
      R"("bad_areas_total":0,"read_errors":1,"duration_seconds":2.8,"interrupted":false,"complete":false,)"
      R"("level":"BAD","verdict":"sdb went away during the rescue and the folder failed to take the image and )"
      R"(its map – reconnect it, then copy both together to a folder on a healthy disk and continue the rescue )"
      R"(there"}})";
  const char* goneUnsaved =
      R"({"type":"error","error":"sdb went away during the rescue and the folder failed to take the image and )"
      R"(its map – reconnect it, then copy both together to a folder on a healthy disk and continue the rescue )"
      R"(there\nsaving the map: write /tmp/img/bad.img.map.tmp: input/output error"})";
  const char* goneNothingResult =
      R"({"type":"result","rescue":{"image":"/tmp/img/bad.img","map":"/tmp/img/bad.img.map","resumed":false,)"
      R"("disk_bytes":67108864,"rescued_bytes":0,"bad_bytes":0,"pending_bytes":67108864,"bad_areas":[],)"
      R"("bad_areas_total":0,"read_errors":1,"duration_seconds":2.8,"interrupted":false,"complete":false,)"
      R"("level":"BAD","verdict":"sdb went away during the rescue and the image and map could not be saved – )"
      R"(reconnect it, then run the rescue again into a folder on a healthy disk"}})";
  const char* goneNothingSaved =
      R"({"type":"error","error":"sdb went away during the rescue and the image and map could not be saved – )"
      R"(reconnect it, then run the rescue again into a folder on a healthy disk\nsaving the image: sync )"
      R"(/tmp/img/bad.img: input/output error"})";
  // The first save failed with an input/output error, as a flush on a
  // failing disk does (the engine's result as it writes it).
  const char* nothingKept =
      R"({"type":"result","rescue":{"image":"/mnt/target/disk.img","map":"/mnt/target/disk.img.map",)"
      R"("resumed":false,"disk_bytes":67108864,"rescued_bytes":0,"bad_bytes":0,"pending_bytes":67108864,)"
      R"("bad_areas":[],"bad_areas_total":0,"read_errors":1,"duration_seconds":7.9,"interrupted":false,)"
      R"("complete":false,"level":"BAD","verdict":"the image and map could not be saved – run the rescue again )"
      R"(into a folder on a healthy disk"}})";
  const char* syncFailed =
      R"({"type":"error","error":"saving the image: sync /mnt/target/disk.img: input/output error"})";
  // A folder turned read-only part-way, 31 MiB saved: what the card and
  // the note beside the image say.
  const char* readOnlyKept =
      "The folder has become read-only. The image and its map as last saved are still in it: 32.5 MB of 67.1 MB "
      "(48.4 %) rescued. Make the folder writable again and choose Continue – or copy the image and its map "
      "together to a folder on a healthy disk, then choose “Rescue copy …” and that folder to continue there.";
  const QString readOnlyAdvice = QStringLiteral(
      "Make the folder writable again and choose Continue – or copy the image and its map together to a folder "
      "on a healthy disk, then choose “Rescue copy …” and that folder to continue there.");
  const QString sameFolder = QStringLiteral(
      "You can stop at any time. Start the rescue again with the same folder and it continues where it "
      "stopped.");
  const struct {
    const char* what;
    const char* stream;  // a recording, or none
    std::vector<const char*> after;
    std::optional<SavedRescueMap> saved;
    std::optional<VerdictWord> headline;
    const char* summary;  // the card's sentence
    QString note;         // the advice beside the image
    std::optional<QString> rerun;
    RescueMapSource source;
    int rescuedCells;
    std::optional<QString> failure;
    bool first;
    const char* image = "";  // the path the run writes
  } cases[] = {
      {"complete, one sector unreadable", "rescue-bad-sector.jsonl", {}, std::nullopt,
       VerdictWord{"RESCUED", ColorRole::healthCaution},
       "67.1 MB of 67.1 MB (99.999 %) saved. 512 bytes could not be read; files there are damaged, "
       "everything else is intact.",
       sameFolder, QStringLiteral("Try again"), RescueMapSource::result, 319, std::nullopt, false},
      {"stopped by the person", "rescue-stopped.jsonl", {}, std::nullopt,
       VerdictWord{"STOPPED", ColorRole::secondary},
       "19.9 MB of 67.1 MB (29.6 %) saved. Start the rescue again with the same folder to continue.",
       sameFolder, QStringLiteral("Continue"), RescueMapSource::progress, 90, std::nullopt, false},
      {"the folder filled part-way: what it kept, and Continue once there is room", "rescue-fill-midway.jsonl",
       {helper}, SavedMap("rescue-fill-midway.map", 67'108'864), failed,
       "The folder’s disk is full. The image and its map as last saved are still in it: 65 MB of 67.1 MB "
       "(96.8 %) rescued. Make room on the folder’s disk and choose Continue – or copy the image and its map "
       "together to a folder with room for 67.1 MB, then choose “Rescue copy …” and that folder to continue "
       "there.",
       QStringLiteral("Make room on the folder’s disk and choose Continue – or copy the image and its map "
                      "together to a folder with room for 67.1 MB, then choose “Rescue copy …” and that folder "
                      "to continue there."),
       QStringLiteral("Continue"), RescueMapSource::savedMap, 310,
       QStringLiteral("writing the image: write /mnt/fill/disk.img: no space left on device\n"
                      "saving the map: write /mnt/fill/disk.img.map.tmp: no space left on device"),
       true, "/mnt/fill/disk.img"},
      {"the folder turned read-only part-way", "rescue-read-only-midway.jsonl", {helper},
       SavedMap("rescue-read-only-midway.map", 67'108'864), failed,
       readOnlyKept, readOnlyAdvice,
       QStringLiteral("Continue"), RescueMapSource::savedMap, 155,
       QStringLiteral("saving the image: sync /mnt/ro/disk.img: read-only file system"), true, "/mnt/ro/disk.img"},
      {"the folder's disk failed after a save: ext4 turned it read-only", "rescue-failing-midway.jsonl", {helper},
       SavedMap("rescue-failing-midway.map", 67'108'864), failed,
       readOnlyKept, readOnlyAdvice,
       QStringLiteral("Continue"), RescueMapSource::savedMap, 155,
       QStringLiteral("saving the image: sync /mnt/failing/disk.img: read-only file system"), true,
       "/mnt/failing/disk.img"},
      {"the folder's disk failed before anything was saved: ext4 turned it read-only",
       "rescue-failing-first.jsonl", {helper}, kNewMap, failed,
       "The folder has become read-only. Nothing of the disk had been saved in it yet. Make the folder writable "
       "again and choose Continue – or choose “Rescue copy …” and a folder on a healthy disk to start again "
       "there.",
       QStringLiteral("Make the folder writable again and choose Continue – or choose “Rescue copy …” and a "
                      "folder on a healthy disk to start again there."),
       QStringLiteral("Continue"), RescueMapSource::savedMap, 0,
       QStringLiteral("saving the image: sync /mnt/target/disk.img: read-only file system"), true,
       "/mnt/target/disk.img"},
      {"its flush failed before anything was saved: nothing to go on from", nullptr, {nothingKept, syncFailed, helper},
       kNewMap, notSaved,
       "The image and map could not be saved – run the rescue again into a folder on a healthy disk. Nothing "
       "was saved.",
       otherFolder, std::nullopt, RescueMapSource::savedMap, 0,
       QStringLiteral("saving the image: sync /mnt/target/disk.img: input/output error"), true,
       "/mnt/target/disk.img"},
      {"an older engine's full folder: room, then Continue", "rescue-folder-full.jsonl", {helper},
       SavedMap("rescue-folder-full.map", 268'435'456), failed,
       "The folder’s disk is full. Nothing of the disk had been saved in it yet. Make room on the folder’s disk "
       "and choose Continue – or choose “Rescue copy …” and a folder with room for 268.4 MB to start again "
       "there.",
       QStringLiteral("Make room on the folder’s disk and choose Continue – or choose “Rescue copy …” and a "
                      "folder with room for 268.4 MB to start again there."),
       QStringLiteral("Continue"), RescueMapSource::savedMap, 0,
       QStringLiteral("writing the image: write /mnt/small/disk.img: no space left on device\n"
                      "saving the map: write /mnt/small/disk.img.map.tmp: no space left on device"),
       true},
      {"the drive went away", "rescue-drive-gone.jsonl", {helper}, SavedMap("rescue-drive-gone.map", 67'108'864),
       VerdictWord{"FAILED", ColorRole::healthCaution},
       "sdb went away during the rescue – reconnect it and choose Continue. Saved so far: 23.1 MB of 67.1 MB "
       "(34.3 %).",
       sameFolder, QStringLiteral("Continue"), RescueMapSource::savedMap, 110, std::nullopt, true},
      {"an error before any result", nullptr, {refused, helper}, std::nullopt, std::nullopt, "", sameFolder,
       QStringLiteral("Continue"), RescueMapSource::progress, 0,
       QStringLiteral("sdb is not the drive this map was made from"), true},
      {"the drive went away and the save failed with it: both ways on", nullptr, {goneResult, goneUnsaved, helper},
       SavedMap("rescue-drive-gone.map", 67'108'864), failed,
       "sdb went away during the rescue, and the folder could not take the image and its map. The image and its "
       "map as last saved are still in it: 23.1 MB of 67.1 MB (34.3 %) rescued. Reconnect sdb first. Copy the "
       "image and its map together to a folder on a healthy disk, then choose “Rescue copy …” and that folder to "
       "continue there.",
       QStringLiteral("Reconnect sdb first. Copy the image and its map together to a folder on a healthy disk, "
                      "then choose “Rescue copy …” and that folder to continue there."),
       QStringLiteral("Continue"), RescueMapSource::savedMap, 110,
       QStringLiteral("saving the map: write /tmp/img/bad.img.map.tmp: input/output error"), true},
      {"recorded: the drive went away while its folder failed", "rescue-gone-folder-failed.jsonl", {helper},
       SavedMap("rescue-gone-folder-failed.map", 67'108'864), failed,
       "sdb went away during the rescue, and the folder could not take the image and its map. The image and its "
       "map as last saved are still in it: 32.5 MB of 67.1 MB (48.4 %) rescued. Reconnect sdb first. Copy the "
       "image and its map together to a folder on a healthy disk, then choose “Rescue copy …” and that folder to "
       "continue there.",
       QStringLiteral("Reconnect sdb first. Copy the image and its map together to a folder on a healthy disk, "
                      "then choose “Rescue copy …” and that folder to continue there."),
       QStringLiteral("Continue"), RescueMapSource::savedMap, 155,
       QStringLiteral("saving the image: sync /mnt/dm/disk.img: input/output error"), true, "/mnt/dm/disk.img"},
      {"the drive went away and nothing could be saved", nullptr, {goneNothingResult, goneNothingSaved, helper},
       kNewMap, notSaved,
       "sdb went away during the rescue, and the image and map could not be saved – reconnect sdb, then run the "
       "rescue again into a folder on a healthy disk. Nothing was saved.",
       QStringLiteral("This folder could not take the image and its map. Reconnect sdb first. Start the rescue "
                      "again with “Rescue copy …” and choose a folder on a healthy disk."),
       std::nullopt, RescueMapSource::savedMap, 0,
       QStringLiteral("saving the image: sync /tmp/img/bad.img: input/output error"), true},
      {"no space for the image at the start", "rescue-no-space.jsonl", {helper}, kNoMap, notSaved,
       nothingSaved, roomyFolder, std::nullopt, RescueMapSource::progress, 0,
       QStringLiteral("not enough free space for the image: it needs 67.1 MB, 33.6 MB is free"), true},
      {"the first save failed", "rescue-first-save-failed.jsonl", {helper}, kNoMap, notSaved, nothingSaved,
       roomyFolder, std::nullopt, RescueMapSource::progress, 0,
       QStringLiteral("saving the map: open /mnt/inodes/disk.img.map.tmp: no space left on device"), true},
      // The engine gives the map's figures and the verdict before the error.
      {"continued into a folder mounted read-only", "rescue-continue-read-only.jsonl", {helper},
       SavedMap("rescue-continue-read-only.map", 67'108'864), failed,
       "The folder has become read-only. The image and its map as last saved are still in it: 19.9 MB of "
       "67.1 MB (29.6 %) rescued. Make the folder writable again and choose Continue – or copy the image and its "
       "map together to a folder on a healthy disk, then choose “Rescue copy …” and that folder to continue there.",
       QStringLiteral("Make the folder writable again and choose Continue – or copy the image and its map "
                      "together to a folder on a healthy disk, then choose “Rescue copy …” and that folder to "
                      "continue there."),
       QStringLiteral("Continue"), RescueMapSource::savedMap, 95,
       QStringLiteral("open /mnt/ro/disk.img: read-only file system"), true, "/mnt/ro/disk.img"},
      {"continued into a full folder the image cannot grow in", "rescue-continue-full.jsonl", {helper},
       SavedMap("rescue-continue-full.map", 67'108'864), failed,
       "The folder’s disk is full. The image and map of the earlier runs are still in it: 21 MB of 67.1 MB "
       "(31.2 %) rescued. Make room on the folder’s disk and choose Continue – or copy the image and its map "
       "together to a folder with room for 67.1 MB, then choose “Rescue copy …” and that folder to continue "
       "there.",
       QStringLiteral("Make room on the folder’s disk and choose Continue – or copy the image and its map "
                      "together to a folder with room for 67.1 MB, then choose “Rescue copy …” and that folder "
                      "to continue there."),
       QStringLiteral("Continue"), RescueMapSource::savedMap, 100,
       QStringLiteral("truncate /mnt/stick/disk.img: no space left on device"), true, "/mnt/stick/disk.img"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RescueSession session;
    const QString image = QString::fromUtf8(c.image);
    if (c.stream) {
      Replay(session, c.stream, {}, image);
    } else {
      session.start(Time{}, image);
    }
    for (const char* line : c.after) {
      auto event = engineDecoder().decode<EngineEvent>(QByteArray(line));
      ASSERT_TRUE(event.has_value()) << line;
      session.handle(*event, Time{});
    }
    session.finish(std::nullopt, Time{});
    if (c.saved) {
      // While the saved map is read, the map shows nothing as saved, never
      // the progress, and the card claims nothing of what the folder holds.
      const RescueLook reading = RescueScreen(Failing(), RescueStateOf(session), image, "/root");
      EXPECT_EQ(reading.cells, placeholderCells());
      // (A failed save's result itself counts what the folder kept.)
      if (reading.card && !session.result()) {
        EXPECT_FALSE(reading.card->summary.contains(u"Nothing was saved") ||
                     reading.card->summary.contains(u"still in it"))
            << reading.card->summary.toStdString();
      }
      session.setSavedMap(c.saved);
    }
    const RescueLook look = RescueScreen(Failing(), RescueStateOf(session), image, "/root");
    if (c.headline) {
      ASSERT_TRUE(look.card);
      EXPECT_EQ(look.card->headline, *c.headline);
      EXPECT_EQ(look.card->summary.toStdString(), c.summary);
      EXPECT_EQ(look.card->showButton.has_value(), session.outcome() != RescueOutcome::folderFailed)
          << "only an image is shown";
    } else {
      EXPECT_FALSE(look.card);
    }
    EXPECT_EQ(look.resumeNote.text, c.note);
    SheetState sheet;
    sheet.hasRunner = true;
    sheet.rescueOutcome = session.outcome();
    EXPECT_EQ(SheetHeader(Operation::rescue(Failing(), QStringLiteral("/tmp/img/bad.img")), sheet).rerun, c.rerun);
    EXPECT_EQ(look.mapSource, c.source);
    if (c.source == RescueMapSource::savedMap && session.result()) {
      EXPECT_EQ(look.mapLabels.at(Cell::untried), u"Not saved") << "read, perhaps, but not saved";
    } else {
      EXPECT_TRUE(look.mapLabels.empty()) << "an earlier run's map is an ordinary map";
    }
    EXPECT_EQ(look.cells.size(), 320u);
    EXPECT_EQ(Rescued(look.cells), c.rescuedCells);
    EXPECT_EQ(look.mapNote, std::nullopt);
    EXPECT_EQ(look.failure.value_or(QStringLiteral("(none)")).toStdString(),
              c.failure.value_or(QStringLiteral("(none)")).toStdString());
    EXPECT_EQ(look.outcomeFirst, c.first);
  }
}

// A rescue continued into a FAT folder, whose files end below 4 GiB (the
// earlier image, cut to its last rescued byte, copied there with its map;
// recorded in the test guest), is told by what the earlier map holds: the
// share settled, the figures, its map, the image to show and open; the
// advice is to copy both to a folder that takes the disk's size. A map that
// cannot be read says so, and no figure is made up.
TEST_F(RescueScreenTest, AContinuedRescueWhoseFolderFailedTellsWhatTheEarlierRunsHold) {
  Disk big = Failing();
  big.sizeBytes = 5'368'709'120;
  RescueSession session;
  Replay(session, "rescue-continue-too-large.jsonl", {}, QStringLiteral("/mnt/fat/disk.img"));
  session.finish(std::nullopt, Time{});
  session.setSavedMap(SavedMap("rescue-continue-too-large.map", big.sizeBytes));
  ASSERT_EQ(session.outcome(), RescueOutcome::continuationFailed);
  RescueLook look = RescueScreen(big, RescueStateOf(session), "/mnt/fat/disk.img", "/root");
  ASSERT_TRUE(look.card);
  EXPECT_EQ(look.card->summary.toStdString(),
            "The folder’s file system takes no file of 5.37 GB, the size of the image. The image and map of the "
            "earlier runs are still in it: 69.2 MB of 5.37 GB (1.2 %) rescued. Copy the image and its map "
            "together to a folder on a disk whose file system takes a file of 5.37 GB, then choose “Rescue copy "
            "…” and that folder to continue there.");
  EXPECT_EQ(look.resumeNote.text.toStdString(),
            "Copy the image and its map together to a folder on a disk whose file system takes a file of 5.37 GB, "
            "then choose “Rescue copy …” and that folder to continue there.");
  EXPECT_EQ(look.percent, QStringLiteral("1.2 %")) << "settled, cut as the card cuts";
  EXPECT_EQ(look.figures[0], (FigureTile{"Rescued", "69.2 MB"}));
  EXPECT_EQ(look.figures[1], (FigureTile{"Unreadable", "Zero KB", ColorRole::healthGood}));
  EXPECT_EQ(look.card->image, QStringLiteral("/mnt/fat/disk.img"));
  EXPECT_EQ(look.card->openButton, QStringLiteral("Open the image"));
  EXPECT_EQ(look.failure, QStringLiteral("truncate /mnt/fat/disk.img: file too large"));

  session.setSavedMap(SavedRescueMap{{}, QStringLiteral("Input/output error")});
  look = RescueScreen(big, RescueStateOf(session), "/mnt/fat/disk.img", "/root");
  ASSERT_TRUE(look.card);
  EXPECT_EQ(look.card->summary.toStdString(),
            "The folder’s file system takes no file of 5.37 GB, the size of the image. The image and map of the "
            "earlier runs are still in it, but their map could not be read. Copy the image and its map together to "
            "a folder on a disk whose file system takes a file of 5.37 GB, then choose “Rescue copy …” and that "
            "folder to continue there.");
  EXPECT_EQ(look.card->openButton, std::nullopt);
  EXPECT_EQ(look.percent, QStringLiteral("0.0 %"));
  EXPECT_EQ(look.figures[0], (FigureTile{"Rescued", "Zero KB"}));
  ASSERT_TRUE(look.mapNote);
  EXPECT_EQ(look.mapNote->text, QStringLiteral("The map saved beside the image could not be read: Input/output error"));
}

// A saved map that cannot be read shows nothing as saved and says why,
// rather than what was read.
TEST_F(RescueScreenTest, ASavedMapThatCannotBeReadSaysSo) {
  RescueSession session;
  Replay(session, "rescue-folder-full.jsonl");
  session.setSavedMap(SavedRescueMap{{}, QStringLiteral("Input/output error\x1b[0m")});
  const RescueLook look = RescueScreen(Failing(), RescueStateOf(session), "/tmp/img/bad.img", "/root");
  EXPECT_EQ(look.cells, placeholderCells());
  ASSERT_TRUE(look.mapNote);
  EXPECT_EQ(look.mapNote->text, QStringLiteral("The map saved beside the image could not be read: "
                                               "Input/output error[0m"));
  EXPECT_EQ(look.mapNote->icon, Icon::warningTriangle);
}

}  // namespace
}  // namespace platterly::app::present
