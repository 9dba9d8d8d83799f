// ActivityCenter: the app-wide record of the one long operation whose
// progress is published, so that parts of the app that do not own the
// operation can show and stop it (the tray panel), keep the tray item
// visible, and hold back the disk monitor. The completion cue marks the end
// of a long run.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace platterly::app {

class ActivityCenter : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isActive READ isActive NOTIFY currentChanged)

 public:
  // What the operation sheet publishes of the running operation.
  struct Activity {
    QString id;        // identifies the operation; end() matches on it
    QString title;     // the operation's title
    QString disk;      // the display name of its disk
    double progress = 0;  // fraction done, 0 to 1
    QString detail;    // a short status line
    bool operator==(const Activity&) const = default;
  };

  explicit ActivityCenter(QObject* parent = nullptr) : QObject(parent) {}

  // The running operation; none while idle.
  const std::optional<Activity>& current() const { return current_; }
  // Stops the running operation; given by the publisher. Not observed.
  const std::function<void()>& stopAction() const { return stopAction_; }
  // True exactly while an activity is held.
  bool isActive() const { return current_.has_value(); }

  // Holds the activity (signalling only when it differs from the held one)
  // and always replaces the stop callback.
  void publish(const Activity& activity, std::function<void()> onStop);
  // Clears the activity and the stop callback when the held activity has
  // this identifier; otherwise does nothing, so that an operation that ended
  // late cannot remove a newer one.
  void end(const QString& id);

  // "" while idle; else the whole percent not above progress × 100, a space
  // and "%" ("50 %", "99 %" for 0.999).
  QString percentText() const;

 Q_SIGNALS:
  void currentChanged();

 private:
  std::optional<Activity> current_;
  std::function<void()> stopAction_;
};

// What the completion cue needs of the desktop.
class CompletionCue {
 public:
  enum class Sound { succeeded, failed };
  virtual ~CompletionCue() = default;
  // Plays the sound of the outcome; nothing when it cannot be played.
  virtual void PlaySound(Sound sound) = 0;
  // A haptic tap, where the hardware has one.
  virtual void PerformHaptic() = 0;
  // The app is the active (focused) application.
  virtual bool AppIsActive() = 0;
  // Marks the app as wanting the user's attention (a taskbar highlight).
  virtual void RequestAttention() = 0;
};

// The end of a long run: the outcome's sound, the haptic tap, and, when
// the app is not active, the request for attention.
void signalCompletion(bool failed, CompletionCue& cue);

// The Linux desktop's cue. The sound is the freedesktop sound theme's event
// "complete" or, for a failure, "dialog-error", played through libcanberra's
// library (ThemeSound); silence when no sound server or card answers. Linux
// desktops have no haptic feedback, so PerformHaptic does nothing. Whether
// the app is active and how attention is requested belong to the user
// interface (QGuiApplication::applicationState, QApplication::alert), which
// sets the two callbacks; without them the app counts as active.
class DesktopCompletionCue : public CompletionCue {
 public:
  // Starts the theme's sound of an event; false when it cannot be played.
  using Play = std::function<bool(const QString& eventId)>;

  // play defaults to ThemeSound.
  explicit DesktopCompletionCue(Play play = {});

  std::function<bool()> isActive;
  std::function<void()> requestAttention;

  void PlaySound(Sound sound) override;
  void PerformHaptic() override {}
  bool AppIsActive() override { return isActive ? isActive() : true; }
  void RequestAttention() override {
    if (requestAttention) requestAttention();
  }

  // The theme's event of a sound: "complete" or "dialog-error".
  static QString EventId(Sound sound);

 private:
  Play play_;
};

}  // namespace platterly::app
