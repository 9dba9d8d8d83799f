// The screen of a running format inside the operation sheet: a spinner with
// the engine's current step, then a large check mark with the new volume's
// name, or a warning sign with the failure (a long one shortened, the whole
// behind "Show the whole message", as under the other disk jobs' screens).
// It only reads the format session, which the operation sheet feeds.
#pragma once

#include <QWidget>

#include "core/erase.h"
#include "core/erase_sessions.h"
#include "core/records.h"

class QLabel;
class QVariantAnimation;


namespace platterly::app::ui {

class Spinner;
class WholeMessage;

class FormatView : public QWidget {
  Q_OBJECT

 public:
  // The disk, the options of the operation and the session are not owned;
  // the session outlives the view.
  FormatView(Disk disk, FormatOptions options, FormatSession& session, QWidget* parent = nullptr);

 private:
  void Update();

  Disk disk_;
  FormatOptions options_;
  FormatSession& session_;
  Spinner* spinner_;
  QLabel* icon_;
  QLabel* headline_;
  QLabel* text_;
  WholeMessage* whole_;
  std::optional<SessionPhase::Case> shown_;
};

}  // namespace platterly::app::ui
