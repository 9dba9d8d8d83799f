/*
 * Drives InspectSession with JSON lines like those of the engine and checks stage, progress, stage
 * states and signals after each. The events pass through the real decoder, so the tests also cover
 * how absent JSON fields reach handle(). Times are passed in as offsets from kT0, which makes
 * durations exact without waiting.
 */
#include "core/inspect_session.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace platterly::app {
namespace {

using namespace std::chrono_literals;
using Stage = InspectSession::Stage;
using StageState = InspectSession::StageState;

// A line that does not decode fails the test and names itself, but the test goes on with a default
// event, so later expectations may fail as a consequence.
EngineEvent Event(const char* line) {
  auto e = engineDecoder().decode<EngineEvent>(QByteArray(line));
  EXPECT_TRUE(e.has_value()) << line;
  return e.value_or(EngineEvent{});
}

// Lies away from Time{}, so a start time left at its default cannot pass for a recorded one.
const Time kT0 = Time{} + 1000s;

const char* kResult =
    R"({"type":"result","inspection":{"advice":"recommended","text":"Looks fine.",)"
    R"("checks":[{"name":"Surface","status":"ok","text":"No errors."}],"interrupted":false}})";

// Asks for the states in the order of kAllStages, so position in the vector means surface, SMART,
// self-test, history.
std::vector<StageState> States(const InspectSession& s) {
  std::vector<StageState> out;
  for (Stage st : InspectSession::kAllStages) out.push_back(s.state(st));
  return out;
}

// One-letter names keep a row of four states readable: {D, A, P, P} is a check in its second
// stage.
constexpr StageState P = StageState::pending;
constexpr StageState A = StageState::active;
constexpr StageState D = StageState::done;

// One session runs through the whole test, so each block builds on the state the previous one
// left; moving a block changes what the later ones expect.
TEST(InspectSession, StagesProgressAndTheSurfaceSession) {
  InspectSession s;
  s.start(kT0);
  EXPECT_EQ(s.surface().phase(), SessionPhase::running()) << "the surface test starts too";
  EXPECT_EQ(s.surface().startedAt(), kT0);
  EXPECT_EQ(s.progress(), 0);
  EXPECT_EQ(States(s), (std::vector{P, P, P, P}));

  // A progress event before any step event belongs to the surface.
  s.handle(Event(R"({"type":"progress","phase":"sequential","label":"Sequential, start",)"
                 R"("percent":100,"done":10,"total":10,"read_errors":1})"),
           kT0 + 1s);
  EXPECT_EQ(s.stage(), Stage::surface);
  EXPECT_EQ(s.surface().readErrors(), 1);
  EXPECT_EQ(s.surface().sections().size(), 1u);
  // The event's 100 percent covers only its own section: the surface session as a whole stands at
  // 0.175, which puts the full bar at 0.09625.
  EXPECT_DOUBLE_EQ(s.progress(), 0.55 * 0.175);
  EXPECT_EQ(States(s), (std::vector{A, P, P, P}));

  s.handle(Event(R"({"type":"step","phase":"smart","message":"Reading SMART …"})"), kT0 + 2s);
  EXPECT_EQ(s.stage(), Stage::smart);
  EXPECT_EQ(s.step(), u"Reading SMART …");
  // Leaving the surface stage credits its full weight, although its session had only reached
  // 0.175; SMART itself adds nothing while it runs.
  EXPECT_DOUBLE_EQ(s.progress(), 0.55);
  EXPECT_EQ(States(s), (std::vector{D, A, P, P}));

  s.handle(Event(R"({"type":"step","phase":"selftest","message":"Short self-test …"})"), kT0 + 3s);
  s.handle(Event(R"({"type":"progress","phase":"selftest"})"), kT0 + 4s);
  EXPECT_EQ(s.selfTestPercent(), 0) << "no percent keeps the value";
  s.handle(Event(R"({"type":"progress","phase":"selftest","percent":50})"), kT0 + 5s);
  // 0.60 is the surface and SMART weights together, so half of the self-test gives 0.775.
  EXPECT_DOUBLE_EQ(s.progress(), 0.60 + 0.35 * 0.5);
  s.handle(Event(R"({"type":"progress","phase":"selftest","percent":140})"), kT0 + 6s);
  // 0.60 + 0.35: the last 0.05 belongs to the history stage and must not be reached by an
  // oversized percent.
  EXPECT_DOUBLE_EQ(s.progress(), 0.95) << "above 100 counts as 100";
  EXPECT_EQ(s.surface().readErrors(), 1) << "self-test events go nowhere else";

  s.handle(Event(R"({"type":"step","phase":"warmup","message":"Other …"})"), kT0 + 7s);
  EXPECT_EQ(s.stage(), Stage::selftest) << "an unknown phase only replaces the step";
  EXPECT_EQ(s.step(), u"Other …");
  s.handle(Event(R"({"type":"step"})"), kT0 + 7s);
  EXPECT_FALSE(s.step().has_value()) << "a step without a message clears it";
  // This step also sets up the end of the test, where the failure is expected to hit the surface
  // stage.
  s.handle(Event(R"({"type":"step","phase":"surface","message":"Back …"})"), kT0 + 7s);
  EXPECT_EQ(s.stage(), Stage::surface) << "a step moves the stage even backwards";

  s.handle(Event(R"({"type":"result"})"), kT0 + 8s);
  EXPECT_EQ(s.phase(), SessionPhase::running()) << "a result without a record changes nothing";

  s.handle(Event(kResult), kT0 + 9s);
  EXPECT_EQ(s.phase(), SessionPhase::finished());
  EXPECT_EQ(s.duration(), 9.0);
  // Exactly 1 although the stage is still surface, because the finished phase is looked at before
  // any stage.
  EXPECT_EQ(s.progress(), 1);
  EXPECT_EQ(States(s), (std::vector{D, D, D, D}));
  s.finish(std::nullopt, kT0 + 10s);
  EXPECT_EQ(s.phase(), SessionPhase::finished()) << "finish after the result changes nothing";

  // The helper reports exit status 1 (advice "unknown") after the result.
  s.handle(Event(R"({"type":"error","error":"The engine exited with status 1."})"), kT0 + 11s);
  EXPECT_EQ(s.phase(), SessionPhase::failed(QStringLiteral("The engine exited with status 1.")));
  EXPECT_TRUE(s.result().has_value()) << "the record stays";
  // The error replaces the duration of 9 seconds that the result had set.
  EXPECT_EQ(s.duration(), 11.0);
  // With the finished phase gone, the states follow the stage again, and nothing comes before
  // surface.
  EXPECT_EQ(States(s), (std::vector{P, P, P, P})) << "failed at the surface stage: it is pending";
}

TEST(InspectSession, SkippedSelfTestAndFailureDuringTheSelfTest) {
  InspectSession s;
  s.start(kT0);
  s.handle(Event(R"({"type":"step","phase":"surface","message":"Reading samples …"})"), kT0);
  s.handle(Event(R"({"type":"step","phase":"smart","message":"Reading SMART …"})"), kT0);
  EXPECT_DOUBLE_EQ(s.progress(), 0.55);
  s.handle(Event(R"({"type":"step","phase":"history","message":"Looking up …"})"), kT0);
  EXPECT_EQ(States(s), (std::vector{D, D, D, A})) << "the skipped self-test reads as done";
  // 0.55 + 0.05 + 0.35: the skipped self-test counts in full, so the bar does not fall short
  // later.
  EXPECT_DOUBLE_EQ(s.progress(), 0.95);

  InspectSession f;
  f.start(kT0);
  f.handle(Event(R"({"type":"step","phase":"selftest","message":"Short self-test …"})"), kT0);
  f.handle(Event(R"({"type":"progress","phase":"selftest","percent":20})"), kT0 + 1s);
  f.finish(QStringLiteral("The connection to the helper was lost."), kT0 + 3s);
  EXPECT_EQ(f.phase(), SessionPhase::failed(QStringLiteral("The connection to the helper was lost.")));
  EXPECT_EQ(f.duration(), 3.0);
  // The self-test is still the current stage, but the session no longer runs, so it is pending
  // instead of active.
  EXPECT_EQ(States(f), (std::vector{D, D, P, P}));
  EXPECT_DOUBLE_EQ(f.progress(), 0.60 + 0.35 * 0.2) << "stays where the self-test left it";
}

TEST(InspectSession, ResultNotifiesOnEveryAssignmentAndStartClearsAll) {
  InspectSession s;
  // The spies are attached before start() so that its own notifications are counted too.
  QSignalSpy result(&s, &InspectSession::resultChanged);
  QSignalSpy stage(&s, &InspectSession::stageChanged);
  s.start(kT0);
  EXPECT_EQ(result.count(), 1) << "start assigns none: it notifies";
  // The stage was none already, and its setter stays silent when nothing changes.
  EXPECT_EQ(stage.count(), 0);
  s.handle(Event(kResult), kT0);
  s.handle(Event(kResult), kT0);
  // One from start() and one from each result; the second is accepted although the first had
  // finished the session.
  EXPECT_EQ(result.count(), 3) << "the same record again notifies";

  // Gives the surface session and the percent something to lose, so that the checks after the
  // second start() prove a reset.
  s.handle(Event(R"({"type":"progress","phase":"samples","sample":1,"samples":8,"percent":3})"),
           kT0);
  s.handle(Event(R"({"type":"progress","phase":"selftest","percent":30})"), kT0);
  s.start(kT0 + 5s);
  EXPECT_FALSE(s.stage().has_value());
  EXPECT_EQ(s.selfTestPercent(), 0);
  EXPECT_FALSE(s.result().has_value());
  EXPECT_TRUE(s.surface().samples().empty()) << "the surface session is cleared as well";
  EXPECT_EQ(s.surface().samplesTotal(), 0);
  EXPECT_EQ(s.surface().startedAt(), kT0 + 5s);

  InspectSession idle;
  idle.handle(Event(kResult), kT0);
  EXPECT_FALSE(idle.duration().has_value()) << "no start, no duration";
}

}  // namespace
}  // namespace platterly::app
