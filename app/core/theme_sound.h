// Event sounds of the freedesktop sound theme ("complete", "dialog-error",
// …), played through libcanberra's library: the desktop's sound server
// (PulseAudio or PipeWire's Pulse service) where one runs, else the sound
// card through ALSA. The one sound path of the app; no helper program.
#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace platterly::app {

class ThemeSound {
 public:
  // Called once per Play that was started, on a thread of libcanberra's,
  // with true when the sound played to its end.
  using Finished = std::function<void(bool played)>;

  ThemeSound();
  ~ThemeSound();
  ThemeSound(const ThemeSound&) = delete;
  ThemeSound& operator=(const ThemeSound&) = delete;

  // Starts the theme's sound of the event and returns at once. False, and
  // silence, when it cannot be played: no sound server or card, or no such
  // sound in the theme; finished is then never called. The connection to
  // the sound system is made at the first play and made anew after a
  // failure, so a sound server that starts later is found.
  bool Play(const QString& eventId, const QString& description, Finished finished = {});

 private:
  struct Context;
  std::shared_ptr<Context> context_;
};

}  // namespace platterly::app
