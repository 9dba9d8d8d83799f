/*
 * Checks the activity record through its signal count, stop callback and percent text, then the
 * completion cue through a recording fake and through the desktop cue with an injected player. No
 * real sound is played, because every DesktopCompletionCue here is given its own play function.
 */
#include "core/activity.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace platterly::app {
namespace {

using Activity = ActivityCenter::Activity;

// Two calls with equal arguments compare equal in every field, which the notify-once check depends
// on; only the identifier and the progress can vary.
Activity Running(const char* id, double progress = 0.25) {
  return {QString::fromUtf8(id), QStringLiteral("Full scan"), QStringLiteral("Backup Disk"),
          progress, QStringLiteral("Reading")};
}

TEST(ActivityCenter, PublishAndEnd) {
  ActivityCenter center;
  QSignalSpy changes(&center, &ActivityCenter::currentChanged);
  EXPECT_FALSE(center.isActive());
  EXPECT_EQ(center.percentText(), u"");

  int first_stops = 0;
  int second_stops = 0;
  center.publish(Running("full-sdb"), [&] { ++first_stops; });
  // Only the callback differs from the first call, and callbacks are not part of Activity's
  // equality, so no second signal is due.
  center.publish(Running("full-sdb"), [&] { ++second_stops; });
  EXPECT_EQ(changes.count(), 1) << "the same activity twice notifies once";
  center.stopAction()();
  EXPECT_EQ(second_stops, 1) << "the second call still replaced the stop callback";
  EXPECT_EQ(first_stops, 0);

  // The identifier stays the same but progress goes from 0.25 to 0.5, which is enough to make the
  // activity different and raise the count to 2.
  center.publish(Running("full-sdb", 0.5), [&] { ++second_stops; });
  EXPECT_EQ(changes.count(), 2);

  // A mismatched identifier must leave the activity, the callback and the signal count alone.
  center.end(QStringLiteral("read-sdb"));
  EXPECT_TRUE(center.isActive()) << "another identifier leaves it in place";
  ASSERT_TRUE(center.stopAction());
  EXPECT_EQ(changes.count(), 2);

  center.end(QStringLiteral("full-sdb"));
  EXPECT_FALSE(center.isActive());
  EXPECT_FALSE(center.stopAction());
  EXPECT_EQ(changes.count(), 3);
}

TEST(ActivityCenter, PercentText) {
  // 0.999 gives 99.9 and 0.0049 gives 0.49 before rounding down, so these rows would fail with
  // rounding to nearest or up for the first and up for the second.
  const std::pair<double, const char*> cases[] = {
      {0, "0 %"}, {0.5, "50 %"}, {0.999, "99 %"}, {1, "100 %"}, {0.0049, "0 %"},
  };
  ActivityCenter center;
  for (const auto& [progress, want] : cases) {
    center.publish(Running("x", progress), {});
    EXPECT_EQ(center.percentText(), QString::fromUtf8(want)) << progress;
  }
}

// Records what the cue was asked to do.
class RecordingCue : public CompletionCue {
 public:
  bool active = true;
  QStringList calls;
  void PlaySound(Sound s) override {
    // Calls are appended to one list, so the comparisons below check their order as well as their
    // presence.
    calls << (s == Sound::failed ? QStringLiteral("sound failed") : QStringLiteral("sound ok"));
  }
  void PerformHaptic() override { calls << QStringLiteral("haptic"); }
  bool AppIsActive() override { return active; }
  void RequestAttention() override { calls << QStringLiteral("attention"); }
};

TEST(CompletionCue, SoundHapticAndAttentionWhenInTheBackground) {
  RecordingCue cue;
  signalCompletion(false, cue);
  EXPECT_EQ(cue.calls, (QStringList{"sound ok", "haptic"}));
  // Cleared so that the second expectation sees only the calls of the background run.
  cue.calls.clear();
  cue.active = false;
  signalCompletion(true, cue);
  EXPECT_EQ(cue.calls, (QStringList{"sound failed", "haptic", "attention"}));
}

TEST(CompletionCue, DesktopPlaysTheThemeEventOfTheOutcome) {
  QStringList played;
  bool playable = true;
  // The lambda reads playable by reference, so changing the variable later changes what this same
  // cue's player returns.
  DesktopCompletionCue cue([&](const QString& id) {
    played << id;
    return playable;
  });
  int attention = 0;
  cue.isActive = [] { return false; };
  cue.requestAttention = [&] { ++attention; };
  signalCompletion(true, cue);
  signalCompletion(false, cue);
  EXPECT_EQ(played, (QStringList{"dialog-error", "complete"}));
  EXPECT_EQ(attention, 2);

  playable = false;  // no sound server: silence, and the rest of the cue
  // The player now returns false, yet the count still rises from 2 to 3: PlaySound ignores the
  // result and the later steps run.
  signalCompletion(false, cue);
  EXPECT_EQ(attention, 3);
  DesktopCompletionCue bare([](const QString&) { return false; });
  EXPECT_TRUE(bare.AppIsActive()) << "without the interface's answer the app counts as active";
}

}  // namespace
}  // namespace platterly::app
