// HistoryCard: what the app has learned about a drive over time — how far its
// history goes back, its temperature over all stored readings, the ways it got
// worse between readings, and the drive's own self-test log. Drawn anew from
// the report and history it is given; it never loads or saves a history.
#pragma once

#include <optional>

#include "core/history.h"
#include "core/records.h"
#include "core/session.h"
#include "present/colors.h"
#include "present/icons.h"
#include "ui/look.h"

class QLabel;

namespace platterly::app::ui {

class TemperatureChart;

// A label with a coloured icon in front (`TintedIconLabelStyle`): the icon in
// the colour, 6 apart from the text, aligned on the text's first line.
QWidget* TintedIconLabel(present::Icon icon, present::ColorRole color, const QString& text,
                         TextStyle style, present::ColorRole text_color);

class HistoryCard : public Card {
  Q_OBJECT

 public:
  // now: when the report screen was built; kept, but nothing shown depends on it.
  HistoryCard(const Report& report, std::optional<DriveHistory> history, Time now,
              QWidget* parent = nullptr);

  // The chart, or null when the note stands in its place.
  TemperatureChart* chart() const { return chart_; }
  Time now() const { return now_; }

 private:
  Time now_;
  TemperatureChart* chart_ = nullptr;
};

}  // namespace platterly::app::ui
