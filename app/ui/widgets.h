// Small drawn pieces that several screens share: the health dot, the
// "nothing to show" view and the spinner; the thin progress bar is
// ui/bar.h, included here for the screens that take it from this file.
#pragma once

#include <QLabel>
#include <QWidget>

#include "present/colors.h"
#include "ui/bar.h"

class QVariantAnimation;

namespace platterly::app::ui {

// A filled circle in a health colour. Changes of colour and opacity fade over
// 0.3 s (ease in and out); role() and opacity() give the value faded to.
class HealthDot : public QWidget {
  Q_OBJECT

 public:
  explicit HealthDot(int diameter = 8, QWidget* parent = nullptr);
  void set(present::ColorRole role, double opacity, const QString& accessibleName = {});
  present::ColorRole role() const { return role_; }
  double opacity() const { return opacity_; }
  QSize sizeHint() const override { return {diameter_, diameter_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QColor Target() const;

  int diameter_;
  present::ColorRole role_ = present::ColorRole::secondary;
  double opacity_ = 0.3;
  bool placed_ = false;  // the first set() draws at once
  QColor shown_;
  QVariantAnimation* fade_;
};

// What a column shows when it has nothing: a large symbol, a title and an
// optional description, centred. The labels are named "title" and
// "description"; the symbol's label "symbol".
class UnavailableView : public QWidget {
  Q_OBJECT

 public:
  explicit UnavailableView(QWidget* parent = nullptr);
  // iconId empty: no symbol; a spinner instead when busy.
  void set(const QString& title, const QString& iconId, const QString& description, bool busy = false);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QLabel* symbol_;
  QWidget* spinner_;
  QLabel* title_;
  QLabel* description_;
  QString iconId_;
};

// An indeterminate spinner, drawn here.
class Spinner : public QWidget {
  Q_OBJECT

 public:
  explicit Spinner(int size = 16, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {size_, size_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int size_;
  int step_ = 0;
  int timer_ = 0;
};

}  // namespace platterly::app::ui

namespace platterly::app::ui {

// The fonts of the design's text styles, from the application font.
QFont headlineFont();  // a little larger, semibold
QFont calloutFont();   // a little smaller
QFont captionFont();   // smaller
QFont caption2Font();  // smallest
// A label's text colour set to a role.
void setTextRole(QWidget* widget, present::ColorRole role);

}  // namespace platterly::app::ui
