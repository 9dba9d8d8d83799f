#include "ui/metric_tile.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QTextDocument>
#include <QVBoxLayout>

#include "present/text.h"
#include "ui/elided_label.h"

namespace platterly::app::ui {

namespace {

// The note under a tile's number: two lines at most, cut with "…" when
// longer, the whole note then in its tooltip.
class NoteText : public QLabel {
 public:
  explicit NoteText(QString note) : note_(std::move(note)), drawn_(present::keepUnitsWithNumbers(note_)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setText(drawn_);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    const QString shown =
        ElideToLines(drawn_, font(), contentsRect().width(), 2, Qt::ElideRight, QTextOption::WordWrap);
    if (shown == text()) return;
    setText(shown);
    const bool cut = shown != drawn_;
    setToolTip(cut ? Qt::convertFromPlainText(note_, Qt::WhiteSpaceNormal) : QString());
    setAccessibleDescription(cut ? note_ : QString());
  }

 private:
  QString note_;
  QString drawn_;  // the note as wrapped, each number kept with its unit
};

}  // namespace

CountingText::CountingText(double value, int fractionDigits, QWidget* parent)
    : DigitsLabel(parent), value_(value), fraction_digits_(fractionDigits) {
  setText(present::CountingText(value_, fraction_digits_, locale()));
}

void CountingText::setValue(double value) {
  value_ = value;
  setText(present::CountingText(value_, fraction_digits_, locale()));
}

void CountingText::changeEvent(QEvent* event) {
  // Follows a change of locale while shown.
  if (event->type() == QEvent::LocaleChange) {
    setText(present::CountingText(value_, fraction_digits_, locale()));
  }
  DigitsLabel::changeEvent(event);
}

MetricTile::MetricTile(present::MetricTile tile, double progress, QWidget* parent)
    : Card(16, parent), tile_(std::move(tile)), progress_(progress) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  auto* label = PlainLabel(tile_.label, TextStyle::callout, present::ColorRole::secondary,
                           QFont::Medium);
  label->setObjectName(QStringLiteral("label"));
  column->addWidget(label);

  auto* number_row = new QHBoxLayout;
  number_row->setSpacing(4);
  number_ = new CountingText(tile_.value * progress_, tile_.fractionDigits);
  number_->setObjectName(QStringLiteral("number"));
  number_->setFont(SizedFont(28, QFont::DemiBold));
  number_row->addWidget(number_, 0, Qt::AlignBaseline);
  if (!tile_.unit.isEmpty()) {
    unit_ = PlainLabel(tile_.unit, TextStyle::title3, present::ColorRole::secondary, QFont::Medium);
    unit_->setObjectName(QStringLiteral("unit"));
    number_row->addWidget(unit_, 0, Qt::AlignBaseline);
  }
  number_row->addStretch(1);
  column->addLayout(number_row);

  auto* note = new NoteText(present::TileNote(tile_));
  note->setFont(StyleFont(TextStyle::caption));
  SetTextColor(note, present::ColorRole::secondary);
  note->setObjectName(QStringLiteral("note"));
  note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Two lines, with or without a note, so that tiles side by side are
  // alike: as high as the label draws two lines, descenders and all (twice
  // the line spacing cut off the bottom of a "y").
  note->setFixedHeight(QFontMetrics(note->font())
                           .boundingRect(QRect(0, 0, 1000, 1000), Qt::TextWordWrap, QStringLiteral("A\nA"))
                           .height());
  column->addWidget(note);
  column->addStretch(1);

  setAccessibleName(present::TileAccessibleLabel(tile_));
}

void MetricTile::resizeEvent(QResizeEvent* event) {
  Card::resizeEvent(event);
  FitNumber();
}

void MetricTile::FitNumber() {
  // Sized for the whole value, not for the share counted so far, so that
  // the number keeps its size while it counts up.
  const QString whole = present::CountingText(tile_.value, tile_.fractionDigits, number_->locale());
  const int room = contentsRect().width() - (unit_ ? unit_->sizeHint().width() + 4 : 0);
  int pixels = 28;
  while (pixels > 14 && TabularAdvance(QFontMetricsF(SizedFont(pixels, QFont::DemiBold)), whole) > room) {
    --pixels;
  }
  if (number_->font().pixelSize() != pixels) number_->setFont(SizedFont(pixels, QFont::DemiBold));
}

void MetricTile::setProgress(double progress) {
  progress_ = progress;
  number_->setValue(tile_.value * progress_);
}

}  // namespace platterly::app::ui
