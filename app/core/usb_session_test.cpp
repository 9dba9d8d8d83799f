/*
 * Feeds engine output lines to a USBReadSession and checks the steps, progress, report, phase and
 * duration that come of them. Event decodes a JSON line into an EngineEvent, and handle applies it
 * at a time the test passes in, so durations are exact and nothing waits. The step texts are
 * checked apart from that, through the static stepDetail, which needs no session.
 */
#include "core/usb_session.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace platterly::app {
namespace {

using namespace std::chrono_literals;
using State = USBReadSession::Step::State;

// A line that does not decode fails the test without stopping it: the caller goes on with a
// default EngineEvent, so later expectations may fail as a consequence.
EngineEvent Event(const char* line) {
  auto e = engineDecoder().decode<EngineEvent>(QByteArray(line));
  EXPECT_TRUE(e.has_value()) << line;
  return e.value_or(EngineEvent{});
}

// Away from the clock's zero, so that a duration counted from there instead of from start would
// show: 1005 rather than 5.
const Time kT0 = Time{} + 1000s;

TEST(USBReadSession, StepDetails) {
  struct Case {
    const char16_t* message;
    const char16_t* title;
    const char16_t* detail;
  };
  // The last two rows are the edges of the cleaning. "\t A … B … " loses both " …", which leaves
  // "\t A B ", and trimming gives "A B". "Ejecting…" has no space before its ellipsis and keeps
  // it, yet still gets its explanation, which goes by the title's beginning.
  const Case cases[] = {
      {u"Ejecting sdb …", u"Ejecting sdb", u"The volumes are unmounted safely"},
      {u"Detaching the Linux driver …", u"Detaching the Linux driver",
       u"Platterly talks to the USB adapter directly"},
      {u"Switching the adapter from UAS to Bulk-Only …",
       u"Switching the adapter from UAS to Bulk-Only", u""},
      {u"Reading identify data …", u"Reading identify data",
       u"Model, serial number, firmware and capacity"},
      {u"Reading SMART data …", u"Reading SMART data",
       u"Attributes, thresholds, self-test and error log"},
      {u"Reading device statistics …", u"Reading device statistics",
       u"The drive\u2019s own power-on hours for the cross-check"},
      {u"Reading the health log …", u"Reading the health log", u""},
      {u"Handing the disk back to Linux …", u"Handing the disk back to Linux",
       u"The volumes mount again"},
      {u"\t A … B … ", u"A B", u""},
      {u"Ejecting…", u"Ejecting…", u"The volumes are unmounted safely"},
  };
  for (const Case& c : cases) {
    const auto [title, detail] = USBReadSession::stepDetail(QString::fromUtf16(c.message));
    EXPECT_EQ(title, QString::fromUtf16(c.title)) << QString::fromUtf16(c.message).toStdString();
    EXPECT_EQ(detail, QString::fromUtf16(c.detail)) << QString::fromUtf16(c.message).toStdString();
  }
}

TEST(USBReadSession, StepsProgressAndResult) {
  USBReadSession s;
  QSignalSpy steps(&s, &USBReadSession::stepsChanged);
  s.start(kT0);
  s.handle(Event(R"({"type":"step"})"), kT0);
  EXPECT_TRUE(s.steps().empty()) << "a step without a message adds nothing";
  // The spy was there before start, so this also shows that starting a fresh session, whose list
  // is already empty, signals no change.
  EXPECT_EQ(steps.count(), 0);

  s.handle(Event(R"({"type":"step","message":"Ejecting sdb …"})"), kT0 + 1s);
  s.handle(Event(R"({"type":"step","message":"Detaching the Linux driver …"})"), kT0 + 2s);
  s.handle(Event(R"({"type":"progress","percent":50})"), kT0 + 2s);
  s.handle(Event(R"({"type":"step","message":"Reading identify data …"})"), kT0 + 3s);
  ASSERT_EQ(s.steps().size(), 3u);
  EXPECT_EQ(s.steps()[0].id, 0);
  EXPECT_EQ(s.steps()[2].id, 2);
  EXPECT_EQ(s.steps()[0].state, State::done);
  EXPECT_EQ(s.steps()[1].state, State::done);
  EXPECT_EQ(s.steps()[2].state, State::active) << "the last step stays active";
  // The active step does not count, nor does the 50 percent of the progress event.
  EXPECT_DOUBLE_EQ(s.progress(), 2.0 / 6);
  // One signal for each step event: ending the previous step and adding the new one is a single
  // change.
  EXPECT_EQ(steps.count(), 3);

  s.handle(Event(R"({"type":"result","report":{"schema":1,"disk":{"id":"sdb","model":"X",)"
                 R"("protocol":"USB","size_bytes":1,"block_size":512,"internal":false,"kind":"hdd"},)"
                 R"("has_smart":true,"health":{"level":"GOOD","reasons":[],"notes":[]},)"
                 R"("values":{},"attributes":[],"self_tests":[]}})"),
           kT0 + 5s);
  EXPECT_EQ(s.phase(), SessionPhase::finished());
  ASSERT_TRUE(s.report().has_value());
  EXPECT_EQ(s.report()->disk.id, u"sdb");
  EXPECT_EQ(s.steps()[2].state, State::done) << "the result marks every step done";
  // Three steps done out of six would give 0.5; the finished phase overrides the count.
  EXPECT_EQ(s.progress(), 1) << "whatever the number of steps";
  EXPECT_EQ(s.duration(), 5.0);

  USBReadSession empty;
  empty.start(kT0);
  empty.handle(Event(R"({"type":"result"})"), kT0 + 1s);
  EXPECT_EQ(empty.phase(), SessionPhase::running()) << "a result without a report is no result";
  EXPECT_FALSE(empty.report().has_value());
}

TEST(USBReadSession, ErrorLeavesTheDurationUnset) {
  USBReadSession s;
  s.start(kT0);
  // Eight of the nine steps are done, 8/6 before the cap. The messages are identical, so this also
  // needs repeated ones to be kept as separate steps.
  for (int i = 0; i < 9; ++i) s.handle(Event(R"({"type":"step","message":"Step …"})"), kT0);
  EXPECT_EQ(s.progress(), 1) << "at most 1";
  s.handle(Event(R"({"type":"error","error":"no SMART data came back"})"), kT0 + 4s);
  EXPECT_EQ(s.phase(), SessionPhase::failed(QStringLiteral("no SMART data came back")));
  EXPECT_FALSE(s.duration().has_value());
  // An error without a text, after the session has failed, must not replace the reason already
  // given.
  s.handle(Event(R"({"type":"error"})"), kT0 + 5s);
  EXPECT_EQ(s.phase(), SessionPhase::failed(QStringLiteral("no SMART data came back")));

  // The same object is used again after a failure: start has to clear the old steps and the failed
  // phase.
  s.start(kT0 + 10s);
  EXPECT_TRUE(s.steps().empty());
  EXPECT_EQ(s.phase(), SessionPhase::running());
}

}  // namespace
}  // namespace platterly::app
