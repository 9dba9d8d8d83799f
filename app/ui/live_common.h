// Pieces the live operation screens share: the failure line, the result card
// of the read test and the USB read, the fade of a card that comes in, and
// the replacement of a layout's content. (The
// divider: ui/look.h.)
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

#include "present/colors.h"
#include "ui/look.h"

class QHBoxLayout;
class QLabel;
class QLayout;

namespace platterly::app::ui {

// The failure line: the warning triangle and the text in the caution colour,
// wrapping. Hidden while it has no text.
class FailureLine : public QWidget {
  Q_OBJECT

 public:
  explicit FailureLine(QWidget* parent = nullptr);
  void setText(const std::optional<QString>& text);
  QString text() const;

 private:
  QLabel* label_;
};

// The result card of the read test and the USB read: a row, vertically
// centred, 14 apart, padded 14: the level word (title 3, bold, in its
// colour), the sentence (callout, secondary, wrapping), then what the screen
// adds to the row. Named "result"; its labels "level" and `sentence_name`.
class LevelResultCard : public Card {
  Q_OBJECT

 public:
  explicit LevelResultCard(const char* sentence_name, QWidget* parent = nullptr);
  void set(const QString& level, present::ColorRole color, const QString& sentence);
  QHBoxLayout* row() const { return row_; }
  QLabel* sentence() const { return sentence_; }

 private:
  QHBoxLayout* row_;
  QLabel* level_;
  QLabel* sentence_;
};

// Shows a hidden widget and fades it in with a spring (at once with reduced
// motion); a widget already shown is left alone.
void ShowWithFade(QWidget* widget, double response, double damping);

// Removes and deletes every item of a layout (and the widgets and layouts
// inside it).
void ClearLayout(QLayout* layout);

}  // namespace platterly::app::ui
