// Small drawn pieces that several screens share: the health dot, the
// "nothing to show" view, the spinner and the prominent button; the thin
// progress bar is ui/bar.h, included here for the screens that take it from
// this file.
#pragma once

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <optional>

#include "present/colors.h"
#include "present/icons.h"
#include "ui/bar.h"

class QPainter;
class QVariantAnimation;

namespace platterly::app::ui {

// A filled circle in a health colour. Changes of colour and opacity fade over
// 0.3 s (ease in and out); role() and opacity() give the value faded to.
// The widget leaves room around the circle for a ring (setRing).
class HealthDot : public QWidget {
  Q_OBJECT

 public:
  explicit HealthDot(int diameter = 8, QWidget* parent = nullptr);
  void set(present::ColorRole role, double opacity, const QString& accessibleName = {});
  present::ColorRole role() const { return role_; }
  double opacity() const { return opacity_; }
  // A ring of 1.5 around the circle, or none: on a selected row's highlight
  // the health colours may be as dark as the highlight itself, and the ring
  // in the highlighted text's colour keeps the dot apart from it.
  void setRing(std::optional<QColor> ring);
  std::optional<QColor> ring() const { return ring_; }
  QSize sizeHint() const override { return {diameter_ + 4, diameter_ + 4}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QColor Target() const;

  int diameter_;
  std::optional<QColor> ring_;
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
  // No icon: no symbol; a spinner instead when busy.
  void set(const QString& title, std::optional<present::Icon> icon, const QString& description,
           bool busy = false);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QLabel* symbol_;
  QWidget* spinner_;
  QLabel* title_;
  QLabel* description_;
  std::optional<present::Icon> icon_;
};

// The spinner's twelve spokes around a centre, the spoke at `step` (0 to
// 11) darkest; and the same as an icon, for a busy button.
void PaintSpinner(QPainter& painter, QPointF centre, int size, int step, const QColor& base);
QIcon SpinnerIcon(int size, int step, const QColor& base, qreal device_pixel_ratio = 1);

// An indeterminate spinner, drawn here; it stands still with reduced motion.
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

// Titles a box's or a sheet's window by the heading it shows
// (present::windowTitleFor); a "[*]" in it stays as it is, where Qt would
// take it for the mark of unsaved changes and drop it.
void SetWindowTitleToHeading(QWidget* window, const QString& heading);

// A button filled with the accent colour, its text in the highlighted text
// colour (the design's prominent button style).
class ProminentButton : public QPushButton {
  Q_OBJECT

 public:
  explicit ProminentButton(const QString& text, QWidget* parent = nullptr);
  // What the button is filled with now: the accent, darkened where white
  // text would not read on it, and darker while pressed.
  QColor fill() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace platterly::app::ui
