#include "core/activity.h"

#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

#include "core/session.h"

namespace platterly::app {

void ActivityCenter::publish(const Activity& activity, std::function<void()> onStop) {
  stopAction_ = std::move(onStop);
  if (AssignChanged(current_, std::optional<Activity>(activity))) Q_EMIT currentChanged();
}

void ActivityCenter::end(const QString& id) {
  if (!current_ || current_->id != id) return;
  stopAction_ = nullptr;
  current_.reset();
  Q_EMIT currentChanged();
}

QString ActivityCenter::percentText() const {
  if (!current_) return {};
  // A progress that is not a number shows 0; a huge one saturates.
  double percent = std::floor(current_->progress * 100);
  if (std::isnan(percent)) percent = 0;
  percent = std::clamp(percent, -1e15, 1e15);
  return QString::number(static_cast<long long>(percent)) + QStringLiteral(" %");
}

void signalCompletion(bool failed, CompletionCue& cue) {
  cue.PlaySound(failed ? CompletionCue::Sound::failed : CompletionCue::Sound::succeeded);
  cue.PerformHaptic();
  if (!cue.AppIsActive()) cue.RequestAttention();
}

DesktopCompletionCue::DesktopCompletionCue(Find find, Start start)
    : find_(find ? std::move(find)
                 : Find([](const QString& p) { return QStandardPaths::findExecutable(p); })),
      start_(start ? std::move(start)
                   : Start([](const QString& p, const QStringList& a) {
                       return QProcess::startDetached(p, a);
                     })) {}

void DesktopCompletionCue::PlaySound(Sound sound) {
  const QString player = find_(QStringLiteral("canberra-gtk-play"));
  if (player.isEmpty()) return;
  const QString event =
      sound == Sound::failed ? QStringLiteral("dialog-error") : QStringLiteral("complete");
  start_(player, {QStringLiteral("-i"), event});
}

}  // namespace platterly::app
