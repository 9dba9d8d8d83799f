/*
 * Lays out the benchmark screen once and then redraws it from the session. The constructor builds
 * the header, four tiles, the notes and the failure line, connects the session's signals to
 * Refresh() and calls it for the first state. Refresh() asks the present layer for a complete look
 * and copies it into the widgets, keeping that look so that the next call can tell whether the
 * notes changed. Tiles are plain cards whose parts are found again by object name.
 */
#include "ui/bench_view.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "ui/bar.h"
#include "ui/history_card.h"
#include "ui/job_pieces.h"
#include "ui/look.h"
#include "ui/palette.h"
#include "ui/widgets.h"

namespace platterly::app::ui {

using present::ColorRole;

namespace {

// A one-line value that shrinks down to 0.6 of its size to fit its width;
// its digits are of one width.
class FitLabel : public DigitsLabel {
 public:
  // The height is fixed from the full-size font, so shrinking the text later doesn't make the tile
  // lower.
  explicit FitLabel(double pixels) : pixels_(pixels) {
    setFont(SizedFont(pixels_, QFont::DemiBold));
    // Ignored lets the layout make the label narrower than its text; otherwise a long value would
    // widen the tile and never need to shrink.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(QFontMetrics(font()).height());
  }
  // New text can need another size even when the width stays the same, so setting it must fit
  // again; use this rather than setText().
  void setFitText(const QString& text) {
    setText(text);
    Fit();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    DigitsLabel::resizeEvent(event);
    Fit();
  }

 private:
  void Fit() {
    // Measures at full size every time, not at the current font, so that the text grows back when
    // there is room.
    QFont f = SizedFont(pixels_, QFont::DemiBold);
    const double wide = TabularAdvance(QFontMetricsF(f), text());
    // Before the first layout the width may be 0, which would force the smallest size for no
    // reason.
    if (width() > 0 && wide > width()) {
      // With 30 pixels, text 200 wide in a label 150 wide gets a factor of 0.75 and 22 pixels.
      // Text 300 wide would need 0.5 but stops at 0.6, which is 18 pixels, and may then be cut.
      f.setPixelSize(std::max(1, static_cast<int>(pixels_ * std::max(0.6, width() / wide))));
    }
    setFont(f);
  }
  double pixels_;
};

QWidget* Tile() {
  auto* card = new Card(16);
  card->setObjectName(QStringLiteral("tile"));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* top = new QHBoxLayout;
  auto* title = PlainLabel(QString(), TextStyle::callout, ColorRole::secondary, QFont::Medium);
  title->setObjectName(QStringLiteral("title"));
  top->addWidget(title);
  top->addStretch(1);
  auto* spinner = new Spinner(14);
  top->addWidget(spinner);
  column->addLayout(top);
  auto* value = new FitLabel(30);
  value->setObjectName(QStringLiteral("value"));
  column->addWidget(value);
  auto* caption = WrappedLabel(QString(), TextStyle::caption, ColorRole::secondary);
  caption->setObjectName(QStringLiteral("caption"));
  caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Two lines at most, and always two lines high, so that tiles side by side
  // are alike.
  caption->setFixedHeight(QFontMetrics(caption->font()).lineSpacing() * 2);
  column->addWidget(caption);
  return card;
}

// Relies on the object names and the single spinner that Tile() sets up; a tile made elsewhere
// would lead to null pointers here.
void ApplyTile(QWidget* tile, const present::BenchTileLook& look) {
  tile->findChild<QLabel*>(QStringLiteral("title"))->setText(look.title);
  tile->findChild<Spinner*>()->setVisible(look.spinner);
  // FitLabel has no Q_OBJECT, so it is looked up as a QLabel and cast. The cast holds because
  // Tile() gives the name "value" to a FitLabel.
  auto* value = static_cast<FitLabel*>(tile->findChild<QLabel*>(QStringLiteral("value")));
  value->setFitText(look.value);
  SetTextColor(value, look.valueColor);
  auto* caption = tile->findChild<QLabel*>(QStringLiteral("caption"));
  SetWrappedText(caption, look.caption);
  SetTextColor(caption, look.captionColor);
}

}  // namespace

// The session is held by reference and must outlive the view; the disk is the view's own.
BenchView::BenchView(Disk disk, BenchSession& session, QWidget* parent)
    : QWidget(parent), disk_(std::move(disk)), session_(session) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);

  auto* header = new Card(18);
  header->setObjectName(QStringLiteral("header"));
  auto* header_column = new QVBoxLayout(header);
  header_column->setContentsMargins(0, 0, 0, 0);
  header_column->setSpacing(8);
  auto* title_row = new QHBoxLayout;
  auto* title = PlainLabel(present::BenchTitle(), TextStyle::headline, ColorRole::primary);
  title_row->addWidget(title, 0, Qt::AlignBaseline);
  title_row->addStretch(1);
  percent_ = PlainLabel(QString(), TextStyle::title3, ColorRole::primary, QFont::DemiBold);
  percent_->setObjectName(QStringLiteral("percent"));
  title_row->addWidget(percent_, 0, Qt::AlignBaseline);
  header_column->addLayout(title_row);
  auto* explanation = WrappedLabel(present::BenchExplanation(), TextStyle::callout, ColorRole::secondary);
  explanation->setObjectName(QStringLiteral("explanation"));
  header_column->addWidget(explanation);
  bar_ = new Bar(0);
  bar_->setObjectName(QStringLiteral("bar"));
  header_column->addWidget(bar_);
  column->addWidget(header);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(14);
  // The tests fill two columns row by row: 0 and 1 on top, 2 and 3 below. A tile's index also
  // picks its look in Refresh(), so the two orders must agree.
  for (int k = 0; k < 4; ++k) {
    QWidget* tile = Tile();
    tile->setProperty("test", QString::fromLatin1(present::kBenchTests[k].id));
    grid->addWidget(tile, k / 2, k % 2);
    tiles_.push_back(tile);
  }
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  column->addLayout(grid);

  footnote_ = new QWidget;
  footnote_->setObjectName(QStringLiteral("footnote"));
  auto* footnote_column = new QVBoxLayout(footnote_);
  footnote_column->setContentsMargins(0, 0, 0, 0);
  footnote_column->setSpacing(6);
  // The notes have a layout of their own, so they can be cleared without touching the closing text
  // below them.
  footnote_lines_ = new QVBoxLayout;
  footnote_lines_->setSpacing(6);
  footnote_column->addLayout(footnote_lines_);
  documented_ = WrappedLabel(QString(), TextStyle::caption, ColorRole::secondary);
  documented_->setObjectName(QStringLiteral("documented"));
  footnote_column->addWidget(documented_);
  footnote_->hide();
  column->addWidget(footnote_);

  failure_ = new FailureLine;
  column->addWidget(failure_);
  column->addStretch(1);

  // Every signal leads to the same full redraw, so the order in which they arrive doesn't matter.
  connect(&session_, &BenchSession::phaseChanged, this, &BenchView::Refresh);
  connect(&session_, &BenchSession::currentChanged, this, &BenchView::Refresh);
  connect(&session_, &BenchSession::percentChanged, this, &BenchView::Refresh);
  connect(&session_, &BenchSession::liveChanged, this, &BenchView::Refresh);
  connect(&session_, &BenchSession::resultChanged, this, &BenchView::Refresh);
  // Shows the state the session is already in, without waiting for a signal.
  Refresh();
}

void BenchView::Refresh() {
  const present::BenchLook look = present::Bench(session_);
  percent_->setText(look.percent.value_or(QString()));
  percent_->setVisible(look.percent.has_value());
  bar_->setVisible(look.bar.has_value());
  // Without a bar in the look the fraction goes back to 0 while hidden, so a later run doesn't
  // start from an old value.
  bar_->setFraction(look.bar.value_or(0));
  for (std::size_t k = 0; k < tiles_.size() && k < look.tiles.size(); ++k) {
    ApplyTile(tiles_[k], look.tiles[k]);
  }
  // Progress signals come here too, so the note rows are rebuilt only when their texts differ from
  // the last look, or when there are none yet.
  if (look.footnotes != look_.footnotes || !footnote_lines_->count()) {
    ClearLayout(footnote_lines_);
    for (const QString& line : look.footnotes) {
      QWidget* row = TintedIconLabel(present::Icon::infoCircle, ColorRole::secondary, line,
                                     TextStyle::callout, ColorRole::secondary);
      row->setObjectName(QStringLiteral("note"));
      footnote_lines_->addWidget(row);
    }
  }
  SetWrappedText(documented_, look.documented.value_or(QString()));
  // The closing text decides whether the whole block shows; notes without it stay hidden.
  if (look.documented) {
    ShowWithFade(footnote_, 0.5, 0.85);
  } else {
    footnote_->hide();
  }
  failure_->setText(look.failure);
  // Stored last, because the comparison of notes above needs the previous look.
  look_ = look;
}

}  // namespace platterly::app::ui
