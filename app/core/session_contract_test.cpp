// The rules every session shares, checked on each of them: error events and
// their fallback text, the end of the stream, a result without the session's
// record, unknown events, and notification only on real change.
#include <QMetaProperty>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "core/bench_session.h"
#include "core/capacity_session.h"
#include "core/inspect_session.h"
#include "core/readtest_session.h"
#include "core/repair_session.h"
#include "core/rescue_session.h"
#include "core/usb_session.h"

namespace platterly::app {
namespace {

using namespace std::chrono_literals;

// Decodes one engine line into an event. EXPECT is used because gtest's ASSERT macros need a
// function that returns void; a line that fails to decode marks the test as failed, and the test
// goes on with a default event instead of reading an empty result.
EngineEvent Event(const char* line) {
  auto e = engineDecoder().decode<EngineEvent>(QByteArray(line));
  EXPECT_TRUE(e.has_value()) << line;
  return e.value_or(EngineEvent{});
}

// A fixed instant that differs from a default Time{}, so a start time of kT0 cannot be mistaken
// for an unset clock value. With it every duration is exact: an event at kT0 + 3s is 3.0 seconds
// into the run.
const Time kT0 = Time{} + 1000s;
// The fallback texts are spelled out here and not taken from the header's constants, so changing
// the wording there makes these tests fail.
const QString kReported = QStringLiteral("The engine reported an error.");
const QString kStopped = QStringLiteral("The engine stopped unexpectedly.");

// What differs between the sessions: how they start, a result line with
// their record, a typical progress line, and the few exceptions to the
// shared rules.
template <class S>
struct Traits;

template <>
struct Traits<ReadTestSession> {
  static void Start(ReadTestSession& s, Time t) { s.start(false, t); }
  // The adjacent raw strings join into a single JSON line without line breaks, which is the form
  // Event() decodes.
  static constexpr const char* kResult =
      R"({"type":"result","read_test":{"mode":"samples","interrupted":false,"bytes_read":1,)"
      R"("disk_bytes":100,"duration_seconds":1,"avg_bytes_per_second":1,"read_errors":[],)"
      R"("slow_reads":[],"slow_threshold_ms":1,"longest_read_ms":1,"sections":[],"rates":[],)"
      R"("speed_dips":[],"speed_dips_evaluated":false,"level":"GOOD","verdict":""}})";
  // NotifiesOnlyOnChange sends this line twice. The two counters are running totals, so the second
  // copy still means one read error and one slow read, not two of each.
  static constexpr const char* kProgress =
      R"({"type":"progress","phase":"samples","sample":1,"samples":5,"percent":10,)"
      R"("bytes_per_second":9,"read_errors":1,"slow_reads":1})";
  static constexpr bool kHasFinish = true;
  static constexpr bool kErrorSetsDuration = true;
  static std::set<std::string> AlwaysNotifies() { return {}; }
};

template <>
struct Traits<RescueSession> {
  static void Start(RescueSession& s, Time t) { s.start(t); }
  // The numbers describe a complete rescue and agree with each other: 10 bytes on the disk, 10
  // rescued, none bad and none pending.
  static constexpr const char* kResult =
      R"({"type":"result","rescue":{"image":"i","map":"m","resumed":false,"disk_bytes":10,)"
      R"("rescued_bytes":10,"bad_bytes":0,"pending_bytes":0,"bad_areas":[],"bad_areas_total":0,)"
      R"("read_errors":0,"duration_seconds":1,"interrupted":false,"complete":true,)"
      R"("level":"GOOD","verdict":""}})";
  static constexpr const char* kProgress =
      R"({"type":"progress","phase":"copy","done":5,"total":10,"percent":50,"bad_bytes":1,)"
      R"("read_errors":1,"position":5,"map":"+?","bytes_per_second":3,"eta_seconds":2})";
  static constexpr bool kHasFinish = true;
  static constexpr bool kErrorSetsDuration = true;
  static std::set<std::string> AlwaysNotifies() { return {}; }
};

template <>
struct Traits<RepairSession> {
  static void Start(RepairSession& s, Time t) { s.start(t); }
  static constexpr const char* kResult =
      R"({"type":"result","repair":{"checked_bytes":1,"total_bytes":1,"repaired":0,)"
      R"("unrepaired":0,"weak":0,"spots":[],"spots_total":0,"duration_seconds":1,)"
      R"("interrupted":false,"level":"GOOD","verdict":""}})";
  static constexpr const char* kProgress =
      R"({"type":"progress","done":5,"total":10,"repaired":1,"unrepaired":1,)"
      R"("bytes_per_second":3,"eta_seconds":2})";
  static constexpr bool kHasFinish = true;
  static constexpr bool kErrorSetsDuration = true;
  static std::set<std::string> AlwaysNotifies() { return {}; }
};

template <>
struct Traits<CapacitySession> {
  static void Start(CapacitySession& s, Time t) { s.start(t); }
  static constexpr const char* kResult =
      R"({"type":"result","capacity":{"size_bytes":1,"good_bytes":1,"usable_bytes":1,)"
      R"("overwritten_bytes":0,"lost_bytes":0,"unchecked_bytes":0,"write_failures":0,)"
      R"("duration_seconds":1,"interrupted":false,"formatted":true,"map":"+",)"
      R"("level":"GOOD","verdict":""}})";
  // The percent covers both passes, write and verify: 5 of 10 bytes is half of the write pass, and
  // so 25 percent of the whole test.
  static constexpr const char* kProgress =
      R"({"type":"progress","phase":"write","done":5,"total":10,"percent":25,"bad_bytes":1,)"
      R"("map":"+?","bytes_per_second":3,"eta_seconds":2})";
  static constexpr bool kHasFinish = true;
  static constexpr bool kErrorSetsDuration = true;
  static std::set<std::string> AlwaysNotifies() { return {}; }
};

template <>
struct Traits<USBReadSession> {
  static void Start(USBReadSession& s, Time t) { s.start(t); }
  static constexpr const char* kResult =
      R"({"type":"result","report":{"schema":1,"disk":{"id":"sdb","model":"X",)"
      R"("protocol":"USB","size_bytes":1,"block_size":512,"internal":false,"kind":"hdd"},)"
      R"("has_smart":true,"health":{"level":"GOOD","reasons":[],"notes":[]},)"
      R"("values":{},"attributes":[],"self_tests":[]}})";
  // The USB read has no progress events; a step is its unit of progress, and
  // a repeated step is a new step, so the ignored progress event serves.
  static constexpr const char* kProgress = R"({"type":"progress","percent":10})";
  // Finish() therefore ends this session through setPhase, which touches the phase alone. No
  // duration is expected from that path.
  static constexpr bool kHasFinish = false;
  // An error leaves the duration as it was: none when the run had no result yet, or the value that
  // the result had set.
  static constexpr bool kErrorSetsDuration = false;
  static std::set<std::string> AlwaysNotifies() { return {}; }
};

template <>
struct Traits<BenchSession> {
  static void Start(BenchSession& s, Time t) { s.start(t); }
  // An empty list of tests is enough here: the record is present, and its presence is what lets
  // the result count.
  static constexpr const char* kResult =
      R"({"type":"result","bench":{"tests":[],"interrupted":false}})";
  static constexpr const char* kProgress =
      R"({"type":"progress","phase":"seq-read","percent":10,"bytes_per_second":3})";
  static constexpr bool kHasFinish = true;
  static constexpr bool kErrorSetsDuration = true;
  // The per-test speed write of a progress event always notifies.
  static std::set<std::string> AlwaysNotifies() { return {"live"}; }
};

template <>
struct Traits<InspectSession> {
  static void Start(InspectSession& s, Time t) { s.start(t); }
  static constexpr const char* kResult =
      R"({"type":"result","inspection":{"advice":"recommended","text":"","checks":[],)"
      R"("interrupted":false}})";
  static constexpr const char* kProgress =
      R"({"type":"progress","phase":"selftest","percent":10})";
  static constexpr bool kHasFinish = true;
  static constexpr bool kErrorSetsDuration = true;
  // The inspection record notifies on every assignment.
  static std::set<std::string> AlwaysNotifies() { return {"result"}; }
};

// Ends the stream the way the session's owner would, so that the tests below can treat all session
// types alike.
template <class S>
void Finish(S& s, const std::optional<QString>& error, Time t) {
  // The branch is chosen at compile time. For a type with kHasFinish false the call to finish is
  // never instantiated, so such a type does not need a usable finish.
  if constexpr (Traits<S>::kHasFinish) {
    s.finish(error, t);
  } else {
    // The owner's end-of-stream rule for a session without finish.
    if (s.phase().IsRunning()) s.setPhase(SessionPhase::failed(error.value_or(kStopped)));
  }
}

// Spies on every property's change signal of a session.
class Observer {
 public:
  // Walks the meta object from index 0, which takes in the inherited properties too: phase,
  // startedAt and duration are watched along with the session's own ones. Properties without a
  // change signal are left out, as there is nothing to spy on.
  explicit Observer(const QObject& object) {
    const QMetaObject* meta = object.metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
      const QMetaProperty p = meta->property(i);
      if (!p.hasNotifySignal()) continue;
      spies_.emplace_back(p.name(), std::make_unique<QSignalSpy>(&object, p.notifySignal()));
    }
  }
  // The properties that notified since the last call, without the ones
  // listed.
  std::set<std::string> Changed(const std::set<std::string>& except = {}) {
    // Collects names, not counts, so a signal emitted twice shows up once. Every spy is cleared,
    // including those in except; otherwise an excepted notification would linger and appear in a
    // later call that excepts nothing.
    std::set<std::string> out;
    for (auto& [name, spy] : spies_) {
      if (spy->count() > 0 && !except.contains(name)) out.insert(name);
      spy->clear();
    }
    return out;
  }
  std::size_t size() const { return spies_.size(); }

 private:
  // The spies are held by pointer because a QSignalSpy is tied to its connection and cannot be
  // relied on to move when the vector grows.
  std::vector<std::pair<std::string, std::unique_ptr<QSignalSpy>>> spies_;
};

template <class S>
class EverySession : public ::testing::Test {};

using Sessions = ::testing::Types<ReadTestSession, RescueSession, RepairSession, CapacitySession,
                                  USBReadSession, BenchSession, InspectSession>;
// Instantiates each TYPED_TEST below once per session type. A new session needs an entry in
// Sessions and its own Traits specialization, since the primary template is only declared.
TYPED_TEST_SUITE(EverySession, Sessions);

TYPED_TEST(EverySession, ErrorEvents) {
  using T = Traits<TypeParam>;
  // The duration expected after an error 3 s into the run: 3.0, or none for a session whose errors
  // set no duration.
  const std::optional<double> at3 = T::kErrorSetsDuration ? std::optional(3.0) : std::nullopt;
  {
    TypeParam s;
    T::Start(s, kT0);
    s.handle(Event(R"({"type":"error"})"), kT0 + 3s);
    EXPECT_EQ(s.phase(), SessionPhase::failed(kReported)) << "an error event without text";
    EXPECT_EQ(s.duration(), at3);
    // The later time matters as much as the other text: if the second error were applied, the
    // duration would move from 3.0 to 9.0.
    s.handle(Event(R"({"type":"error","error":"second"})"), kT0 + 9s);
    EXPECT_EQ(s.phase(), SessionPhase::failed(kReported)) << "the first failure text stays";
    EXPECT_EQ(s.duration(), at3);
    Finish(s, std::nullopt, kT0 + 10s);
    EXPECT_EQ(s.phase(), SessionPhase::failed(kReported)) << "finish leaves a failed session";
  }
  {
    TypeParam s;
    T::Start(s, kT0);
    s.handle(Event(T::kResult), kT0 + 1s);
    EXPECT_EQ(s.phase(), SessionPhase::finished());
    EXPECT_EQ(s.duration(), 1.0);
    s.handle(Event(R"({"type":"error","error":"The engine exited with status 1."})"), kT0 + 2s);
    EXPECT_EQ(s.phase(), SessionPhase::failed(QStringLiteral("The engine exited with status 1.")))
        << "an error after the result fails a finished session";
    // Where errors set the duration, it moves on from the result's 1.0 to the error's time of 2.0.
    // Elsewhere the 1.0 stays.
    EXPECT_EQ(s.duration(), T::kErrorSetsDuration ? 2.0 : 1.0);
  }
}

TYPED_TEST(EverySession, EndOfStream) {
  using T = Traits<TypeParam>;
  {
    TypeParam s;
    T::Start(s, kT0);
    s.handle(Event(T::kProgress), kT0 + 1s);
    Finish(s, std::nullopt, kT0 + 4s);
    EXPECT_EQ(s.phase(), SessionPhase::failed(kStopped)) << "a stream without result or error";
    // The duration must come from the end of the stream at 4 s, not from the last event at 1 s.
    // Sessions without finish are left out because setPhase gives them no duration.
    if constexpr (T::kHasFinish) {
      EXPECT_EQ(s.duration(), 4.0);
    }
  }
  {
    TypeParam s;
    T::Start(s, kT0);
    Finish(s, QStringLiteral("The connection to the helper was lost."), kT0 + 1s);
    EXPECT_EQ(s.phase(), SessionPhase::failed(QStringLiteral("The connection to the helper was lost.")));
  }
  {
    TypeParam s;
    T::Start(s, kT0);
    s.handle(Event(T::kResult), kT0 + 1s);
    // Both arguments would be visible if they were used: the text would replace the finished phase
    // and the time would turn the duration into 5.0.
    Finish(s, QStringLiteral("late"), kT0 + 5s);
    EXPECT_EQ(s.phase(), SessionPhase::finished()) << "finish after the result changes nothing";
    EXPECT_EQ(s.duration(), 1.0);
  }
  {
    TypeParam s;
    T::Start(s, kT0);
    s.handle(Event(R"({"type":"result"})"), kT0 + 1s);
    // An engine of another version: no record, no result to show.
    EXPECT_EQ(s.phase(), SessionPhase::running()) << "a result without a record is ignored";
    Finish(s, std::nullopt, kT0 + 2s);
    EXPECT_EQ(s.phase(), SessionPhase::failed(kStopped)) << "so the end of the stream fails it";
  }
  {
    TypeParam s;
    T::Start(s, kT0);
    s.handle(Event(R"({"type":"error","error":"sdb went away"})"), kT0 + 1s);
    s.handle(Event(T::kResult), kT0 + 2s);
    EXPECT_EQ(s.phase(), SessionPhase::failed(QStringLiteral("sdb went away")))
        << "a result after an error does not make the failed run a success";
  }
  {
    TypeParam s;
    T::Start(s, kT0);
    // The text is present but consists of one blank, so it has to be treated like a missing one
    // and replaced by the fallback.
    s.handle(Event(R"({"type":"error","error":" "})"), kT0 + 1s);
    EXPECT_EQ(s.phase(), SessionPhase::failed(QString::fromLatin1(kEngineReportedError)))
        << "an error without words";
  }
  {
    TypeParam s;
    Finish(s, std::nullopt, kT0);
    EXPECT_EQ(s.phase(), SessionPhase::idle()) << "finish of an idle session";
  }
}

TYPED_TEST(EverySession, NotifiesOnlyOnChange) {
  using T = Traits<TypeParam>;
  TypeParam s;
  Observer observer(s);
  // Makes sure that properties are really being watched. Without spies, the checks below that
  // expect an empty set would hold for no reason.
  ASSERT_GT(observer.size(), 3u);
  T::Start(s, kT0);
  // The duration is not in the set although start resets it: it was none before and is none after,
  // so no signal may come.
  EXPECT_EQ(observer.Changed(T::AlwaysNotifies()),
            (std::set<std::string>{"phase", "startedAt"}))
      << "a fresh session gets only its phase and start time";
  T::Start(s, kT0);
  EXPECT_EQ(observer.Changed(T::AlwaysNotifies()), std::set<std::string>{})
      << "starting again at the same time changes nothing";

  s.handle(Event(T::kProgress), kT0 + 1s);
  // Discards what the first progress event changed, which differs from session to session. Only
  // the repeated event is judged.
  observer.Changed();
  // The same event arrives one second later, so the check also shows that the passing of time
  // alone changes no property.
  s.handle(Event(T::kProgress), kT0 + 2s);
  EXPECT_EQ(observer.Changed(T::AlwaysNotifies()), std::set<std::string>{})
      << "the same progress event again";

  // The event carries fields that known events use, percent and message, to show that they are not
  // read before the type is recognised. Nothing is excepted in the check, so even the properties
  // that notify on every assignment must stay silent.
  s.handle(Event(R"({"type":"heartbeat","percent":99,"message":"x"})"), kT0 + 3s);
  EXPECT_EQ(observer.Changed(), std::set<std::string>{}) << "unknown events are ignored";

  s.handle(Event(R"({"type":"error","error":"x"})"), kT0 + 4s);
  observer.Changed();
  s.handle(Event(R"({"type":"error","error":"y"})"), kT0 + 5s);
  EXPECT_EQ(observer.Changed(), std::set<std::string>{}) << "a second error";
}

}  // namespace
}  // namespace platterly::app
