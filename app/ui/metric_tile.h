// CountingText, a number that counts to its value as its creator animates
// it, and MetricTile, a card with a label, a counting number with its unit,
// and a note of up to two lines (cut with "…", the whole note as tooltip).
#pragma once

#include <QLabel>

#include "present/components.h"
#include "ui/digits.h"
#include "ui/look.h"

namespace platterly::app::ui {

class CountingText : public DigitsLabel {
  Q_OBJECT
  Q_PROPERTY(double value READ value WRITE setValue)

 public:
  CountingText(double value, int fractionDigits, QWidget* parent = nullptr);
  double value() const { return value_; }
  // Shows the value with the current locale's number formatting.
  void setValue(double value);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  double value_;
  int fraction_digits_;
};

class MetricTile : public Card {
  Q_OBJECT
  Q_PROPERTY(double progress READ progress WRITE setProgress)

 public:
  MetricTile(present::MetricTile tile, double progress, QWidget* parent = nullptr);

  const present::MetricTile& tile() const { return tile_; }
  double progress() const { return progress_; }
  // Counts the number to value × progress.
  void setProgress(double progress);
  // The number's whole value at 28 pixels, or smaller where the tile is too
  // narrow for it (down to 14), so that no digit is cut off.
  QLabel* number() const { return number_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FitNumber();

  present::MetricTile tile_;
  double progress_;
  CountingText* number_;
  QLabel* unit_ = nullptr;
};

}  // namespace platterly::app::ui
