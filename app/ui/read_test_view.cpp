/*
 * Builds the read test screen once, then refills it from the session whenever that reports a
 * change. The constructor lays out the widgets, connects the session's signals to Refresh() and
 * calls it once itself. Refresh() asks the present functions for ready-made texts and figures and
 * hands them to the widgets. ApplyLegend() and ApplySide() remember what they were last given, so
 * that widgets which still fit are kept. Updates in place find their labels and bars by object
 * name, so the names set while building and those looked up later have to agree.
 */
#include "ui/read_test_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "present/speed_chart.h"
#include "present/session_common.h"
#include "ui/bar.h"
#include "ui/job_pieces.h"
#include "ui/look.h"
#include "ui/palette.h"
#include "ui/speed_chart.h"

namespace platterly::app::ui {

using present::ColorRole;

namespace {

// A legend entry: a small dot in the colour, then the text.
QWidget* LegendEntry(const present::LegendItem& item) {
  auto* entry = new QWidget;
  entry->setObjectName(QStringLiteral("legend"));
  auto* row = new QHBoxLayout(entry);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  auto* dot = new QLabel;
  dot->setObjectName(QStringLiteral("dot"));
  // The pixmap is sized in device pixels and then told its ratio, so drawing below stays in
  // logical units: at a ratio of 2 it holds 14 by 14 pixels, yet the circle is still drawn as 7 by
  // 7.
  QPixmap pixmap(QSize(7, 7) * dot->devicePixelRatioF());
  pixmap.setDevicePixelRatio(dot->devicePixelRatioF());
  // A new pixmap's contents are undefined; without this fill the corners round the circle could
  // show garbage.
  pixmap.fill(Qt::transparent);
  {
    // The painter lives in its own block so that it has ended before the pixmap is handed to the
    // label.
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color(item.color));
    painter.drawEllipse(QRectF(0, 0, 7, 7));
  }
  dot->setPixmap(pixmap);
  dot->setFixedSize(7, 7);
  // The pixmap holds just the resolved colour; the property keeps the role it came from readable
  // on the widget.
  dot->setProperty("colorRole", static_cast<int>(item.color));
  row->addWidget(dot, 0, Qt::AlignVCenter);
  auto* text = PlainLabel(item.text, TextStyle::caption, ColorRole::secondary);
  text->setObjectName(QStringLiteral("text"));
  row->addWidget(text, 0, Qt::AlignVCenter);
  return entry;
}

// A label and value row.
QWidget* InfoRow(const present::InfoRow& info) {
  auto* widget = new QWidget;
  // ApplySide() collects these rows by the name "info" and then finds "label" and "value" inside
  // each, so renaming one of them here breaks the update in place.
  widget->setObjectName(QStringLiteral("info"));
  auto* row = new QHBoxLayout(widget);
  row->setContentsMargins(0, 0, 0, 0);
  auto* label = PlainLabel(info.label, TextStyle::callout, ColorRole::secondary);
  label->setObjectName(QStringLiteral("label"));
  row->addWidget(label);
  row->addStretch(1);
  auto* value = PlainLabel(info.value, TextStyle::callout, ColorRole::primary, QFont::Medium);
  value->setObjectName(QStringLiteral("value"));
  row->addWidget(value);
  return widget;
}

// A sequential section: its name and speed over its bar.
QWidget* SectionRow(const present::SectionRow& section) {
  auto* widget = new QWidget;
  widget->setObjectName(QStringLiteral("section"));
  auto* column = new QVBoxLayout(widget);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(5);
  auto* row = new QHBoxLayout;
  auto* name = PlainLabel(section.name, TextStyle::callout, ColorRole::primary);
  name->setObjectName(QStringLiteral("name"));
  row->addWidget(name);
  row->addStretch(1);
  auto* speed = PlainLabel(section.speed, TextStyle::callout, ColorRole::primary, QFont::DemiBold);
  speed->setObjectName(QStringLiteral("speed"));
  row->addWidget(speed);
  // The labels were added while this row still had no widget; attaching it to the column makes
  // them children of the section, where findChild() can reach them.
  column->addLayout(row);
  auto* bar = new Bar(section.fraction);
  bar->setObjectName(QStringLiteral("bar"));
  column->addWidget(bar);
  return widget;
}

// Searches all descendants and returns null when no label has the name. The callers use the result
// unchecked, so they may ask just for names that the present shape of the card was built with.
QLabel* Named(QWidget* parent, const char* name) {
  return parent->findChild<QLabel*>(QString::fromLatin1(name));
}

}  // namespace

// The session is held by reference and has to outlive the view's use of it. The disk is moved into
// the member, so the body reads disk_ and not the parameter.
ReadTestView::ReadTestView(Disk disk, ReadTestSession& session, QWidget* parent)
    : QWidget(parent), disk_(std::move(disk)), session_(session) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);

  tiles_ = new FigureRow;
  column->addWidget(tiles_);

  auto* main_row = new QHBoxLayout;
  main_row->setSpacing(16);
  auto* chart_card = new Card(18);
  chart_card->setObjectName(QStringLiteral("chartCard"));
  auto* chart_column = new QVBoxLayout(chart_card);
  chart_column->setContentsMargins(0, 0, 0, 0);
  chart_column->setSpacing(8);
  auto* title_row = new QHBoxLayout;
  auto* title = PlainLabel(present::ChartTitle(), TextStyle::headline, ColorRole::primary);
  title_row->addWidget(title, 0, Qt::AlignBaseline);
  auto* subtitle = PlainLabel(present::ChartSubtitle(), TextStyle::caption, ColorRole::secondary);
  title_row->addWidget(subtitle, 0, Qt::AlignBaseline);
  title_row->addStretch(1);
  legend_ = new QHBoxLayout;
  legend_->setSpacing(10);
  title_row->addLayout(legend_);
  chart_column->addLayout(title_row);
  // Starting values only: Refresh() at the end of the constructor replaces them through setData().
  chart_ = new SpeedChart({}, {}, 500, disk_.sizeBytes);
  chart_column->addWidget(chart_);
  // The chart keeps its height; a long failure under it gives way instead.
  chart_card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  // The chart card takes the width the fixed side card leaves. In a view 1000 wide that is 1000 -
  // 48 for the margins - 16 for the spacing - 280 = 656. Aligning both cards to the top lets each
  // keep its own height.
  main_row->addWidget(chart_card, 1, Qt::AlignTop);

  auto* side_card = new Card(18);
  side_card->setObjectName(QStringLiteral("side"));
  side_card->setFixedWidth(280);
  side_ = new QVBoxLayout(side_card);
  side_->setContentsMargins(0, 0, 0, 0);
  side_->setSpacing(12);
  main_row->addWidget(side_card, 0, Qt::AlignTop);
  column->addLayout(main_row);

  result_ = new LevelResultCard("sentence");
  result_->hide();
  column->addWidget(result_);

  failure_ = new FailureLine;
  column->addWidget(failure_);
  // Takes up the spare height, so that the content stays at the top of a tall window.
  column->addStretch(1);

  // Every observed field redraws; most events change several of them.
  for (const char* signal :
       {SIGNAL(phaseChanged()), SIGNAL(isFullScanChanged()), SIGNAL(sectionsChanged()),
        SIGNAL(samplesChanged()), SIGNAL(samplesTotalChanged()), SIGNAL(markersChanged()),
        SIGNAL(fullScanPercentChanged()), SIGNAL(etaSecondsChanged()),
        SIGNAL(averageBytesPerSecondChanged()), SIGNAL(readErrorsChanged()),
        SIGNAL(slowReadsChanged()), SIGNAL(resultChanged())}) {
    // The signals are looped over as strings, so Refresh() must stay a declared slot, and a
    // misspelt or renamed signal shows up only as a warning at run time, not as a compile error.
    connect(&session_, signal, this, SLOT(Refresh()));
  }
  // Fills the widgets for a session that may already be running or finished. It has to come last,
  // since Refresh() uses every widget made above.
  Refresh();
}

void ReadTestView::ApplyLegend(const std::vector<present::LegendItem>& legend) {
  // Refresh() runs for every signal, new samples included, while the legend depends on the markers
  // alone; an equal legend keeps its widgets.
  if (legend == legend_looks_) return;
  ClearLayout(legend_);
  for (const auto& item : legend) legend_->addWidget(LegendEntry(item));
  legend_looks_ = legend;
}

// Compares the shape of the new content with what was applied last: the kind of scan, the number
// of sections and rows, and whether there is a waiting line. Going from one section to two
// rebuilds the card, while a new speed in the same section only changes a label.
void ReadTestView::ApplySide(const present::ReadTestSideCard& side) {
  // Rebuilt when its shape changes; otherwise the texts and bars change in
  // place, so that the bars move.
  const bool same_shape = side_built_ && side.fullScan == side_look_.fullScan &&
                          side.sections.size() == side_look_.sections.size() &&
                          side.rows.size() == side_look_.rows.size() &&
                          side.waiting.has_value() == side_look_.waiting.has_value();
  // Widgets in a layout are children of the widget that owns the layout, not of the layout itself,
  // so the searches below start from the card.
  QWidget* card = side_->parentWidget();
  if (!same_shape) {
    ClearLayout(side_);
    auto* title = PlainLabel(side.title, TextStyle::headline, ColorRole::primary);
    title->setObjectName(QStringLiteral("title"));
    side_->addWidget(title);
    if (side.fullScan) {
      auto* percent = PlainLabel(side.percent, TextStyle::body, ColorRole::primary);
      percent->setObjectName(QStringLiteral("percent"));
      percent->setFont(SizedFont(34, QFont::DemiBold));
      side_->addWidget(percent);
      auto* bar = new Bar(side.barFraction);
      bar->setObjectName(QStringLiteral("bar"));
      side_->addWidget(bar);
      auto* rows = new QVBoxLayout;
      rows->setSpacing(6);
      for (const auto& info : side.rows) rows->addWidget(InfoRow(info));
      // Attaching the inner layout gives its rows the card as parent, which the search for "info"
      // depends on.
      side_->addLayout(rows);
    } else {
      for (const auto& section : side.sections) side_->addWidget(SectionRow(section));
      if (side.waiting) {
        auto* waiting = PlainLabel(*side.waiting, TextStyle::callout, ColorRole::secondary);
        waiting->setObjectName(QStringLiteral("waiting"));
        side_->addWidget(waiting);
      }
    }
    side_->addWidget(Divider());
    auto* note = WrappedLabel(side.note, TextStyle::caption, ColorRole::secondary);
    note->setObjectName(QStringLiteral("note"));
    side_->addWidget(note);
    side_built_ = true;
  } else {
    Named(card, "title")->setText(side.title);
    if (side.fullScan) {
      Named(card, "percent")->setText(side.percent);
      card->findChild<Bar*>(QStringLiteral("bar"))->setFraction(side.barFraction);
      const auto rows = card->findChildren<QWidget*>(QStringLiteral("info"));
      // Children are found in the order they were added, so row k belongs to entry k. Equal shapes
      // should make both counts agree; the second bound keeps k inside the list that was actually
      // found.
      for (std::size_t k = 0; k < side.rows.size() && k < static_cast<std::size_t>(rows.size()); ++k) {
        Named(rows[static_cast<qsizetype>(k)], "label")->setText(side.rows[k].label);
        Named(rows[static_cast<qsizetype>(k)], "value")->setText(side.rows[k].value);
      }
    } else {
      const auto rows = card->findChildren<QWidget*>(QStringLiteral("section"));
      for (std::size_t k = 0; k < side.sections.size() && k < static_cast<std::size_t>(rows.size());
           ++k) {
        QWidget* row = rows[static_cast<qsizetype>(k)];
        Named(row, "name")->setText(side.sections[k].name);
        Named(row, "speed")->setText(side.sections[k].speed);
        // Found by type alone, which works because a section row holds a single bar.
        row->findChild<Bar*>()->setFraction(side.sections[k].fraction);
      }
    }
  }
  side_look_ = side;
}

// Does not know which signal called it, so it recomputes the whole screen from the session each
// time. Several signals in a row therefore just repeat the work and end in the same state.
void ReadTestView::Refresh() {
  tiles_->setTiles(present::ReadTestTiles(session_));
  ApplyLegend(present::ReadTestLegend(session_.markers()));
  chart_->setData(session_.samples(), session_.markers(), present::ChartSlowThresholdMs(session_),
                  present::ChartDiskBytes(session_, disk_));
  ApplySide(present::ReadTestSide(session_, disk_));
  if (session_.result()) {
    const present::ReadTestResultCard card = present::ReadTestResult(*session_.result());
    // The card gets its content before it is shown, so that it does not appear with an earlier
    // result.
    result_->set(card.level, card.levelColor, card.sentence);
    ShowWithFade(result_, 0.5, 0.9);
  } else {
    // Covers a session whose result is absent or has been taken back.
    result_->hide();
  }
  failure_->setText(present::FailureText(session_.phase()));
}

}  // namespace platterly::app::ui
