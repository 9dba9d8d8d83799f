/*
 * Holds one published activity with its stop callback and turns its progress into text, and plays
 * out the end of a run through a CompletionCue. A publisher calls publish() again as progress
 * moves and end() once finished; observers react to currentChanged and read the state back.
 */
#include "core/activity.h"


#include <algorithm>
#include <cmath>
#include <memory>

#include "core/session.h"
#include "core/theme_sound.h"

namespace platterly::app {

void ActivityCenter::publish(const Activity& activity, std::function<void()> onStop) {
  // Stored before the signal, so a slot that reads stopAction() during currentChanged already gets
  // the new callback.
  stopAction_ = std::move(onStop);
  if (AssignChanged(current_, std::optional<Activity>(activity))) Q_EMIT currentChanged();
}

void ActivityCenter::end(const QString& id) {
  // id may refer to the held activity's own string: it is last read here, before reset() destroys
  // that string.
  if (!current_ || current_->id != id) return;
  stopAction_ = nullptr;
  current_.reset();
  Q_EMIT currentChanged();
}

QString ActivityCenter::percentText() const {
  if (!current_) return {};
  // A progress that is not a number shows 0; a huge one saturates.
  double percent = std::floor(current_->progress * 100);
  // This must precede the clamp, which lets NaN through; converting NaN to an integer is
  // undefined.
  if (std::isnan(percent)) percent = 0;
  // Both bounds fit in long long, so the cast below is defined even for an infinite progress.
  percent = std::clamp(percent, -1e15, 1e15);
  return QString::number(static_cast<long long>(percent)) + QStringLiteral(" %");
}

void signalCompletion(bool failed, CompletionCue& cue) {
  cue.PlaySound(failed ? CompletionCue::Sound::failed : CompletionCue::Sound::succeeded);
  cue.PerformHaptic();
  if (!cue.AppIsActive()) cue.RequestAttention();
}

DesktopCompletionCue::DesktopCompletionCue(Play play) : play_(std::move(play)) {
  if (!play_) {
    // std::function needs a copyable target, so the player is held by shared_ptr; copies of play_
    // share it.
    auto sound = std::make_shared<ThemeSound>();
    play_ = [sound](const QString& eventId) {
      return sound->Play(eventId, QStringLiteral("Operation finished"));
    };
  }
}

QString DesktopCompletionCue::EventId(Sound sound) {
  return sound == Sound::failed ? QStringLiteral("dialog-error") : QStringLiteral("complete");
}

void DesktopCompletionCue::PlaySound(Sound sound) {
  // A failure to play is silence: the cue is a courtesy.
  play_(EventId(sound));
}

}  // namespace platterly::app
