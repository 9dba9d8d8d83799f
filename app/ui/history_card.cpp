/*
 * Builds the history card in one pass in the constructor and keeps little state afterwards. The
 * report and history go through the present functions, which decide the texts, rows and limits;
 * the code here turns their results into labels, dots, icons and layouts. The small builders above
 * the constructor return widgets without a parent, and the layout they are added to hands them to
 * the card. Object names and properties on the widgets let a test find them and check what they
 * show.
 */
#include "ui/history_card.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "core/alerts.h"
#include "present/history_card.h"
#include "ui/icons.h"
#include "ui/palette.h"
#include "ui/temperature_chart.h"

namespace platterly::app::ui {
namespace {

using present::ColorRole;

// A dot of 7 in a colour.
class Dot : public QWidget {
 public:
  // The role is also recorded as a property, so the dot's colour can be checked without reading
  // pixels.
  explicit Dot(ColorRole role) : role_(role) {
    setFixedSize(7, 7);
    setProperty("colorRole", static_cast<int>(role));
  }

 protected:
  // The role is turned into a colour at paint time from the current palette, so a changed palette
  // shows at the next repaint.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color(role_, palette()));
    painter.drawEllipse(QRectF(rect()));
  }

 private:
  ColorRole role_;
};

// Puts a small widget beside the first line of a text: top-aligned, moved
// down to the middle of that line.
void AlignToFirstLine(QHBoxLayout* row, QWidget* small, const QFont& text_font) {
  const int offset = std::max(0, (QFontMetrics(text_font).height() - small->height()) / 2);
  auto* holder = new QVBoxLayout;
  holder->setContentsMargins(0, offset, 0, 0);
  holder->addWidget(small);
  // When the text wraps, this stretch takes the extra height, so the small widget stays at the
  // first line.
  holder->addStretch(1);
  row->addLayout(holder);
}

QWidget* EventRow(const present::EventRow& event) {
  auto* row_widget = new QWidget;
  row_widget->setObjectName(QStringLiteral("event"));
  auto* row = new QHBoxLayout(row_widget);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  // This must be the style of the event's text below, or the dot would be centred on a line of
  // another height.
  const QFont text_font = StyleFont(TextStyle::callout);
  auto* dot = new Dot(event.dot);
  dot->setObjectName(QStringLiteral("dot"));
  AlignToFirstLine(row, dot, text_font);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  auto* text = WrappedLabel(event.text, TextStyle::callout, ColorRole::primary);
  text->setObjectName(QStringLiteral("text"));
  texts->addWidget(text);
  auto* date = PlainLabel(event.date, TextStyle::caption, ColorRole::secondary);
  date->setObjectName(QStringLiteral("date"));
  texts->addWidget(date);
  // The texts take the width left over by the dot, which gives the wrapping label room.
  row->addLayout(texts, 1);
  return row_widget;
}

}  // namespace

QWidget* TintedIconLabel(present::Icon icon, ColorRole icon_color, const QString& text,
                         TextStyle style, ColorRole text_color) {
  auto* widget = new QWidget;
  auto* row = new QHBoxLayout(widget);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  const QFont font = StyleFont(style);
  auto* image = new QLabel;
  image->setObjectName(QStringLiteral("icon"));
  // The icon is as high as the font's ascent, a little less than the whole line, and
  // AlignToFirstLine evens out the rest. SetIcon has to come first because it fixes the size that
  // is measured there.
  const int size = QFontMetrics(font).ascent();
  SetIcon(image, icon, color(icon_color), size);
  AlignToFirstLine(row, image, font);
  auto* label = WrappedLabel(text, style, text_color);
  label->setObjectName(QStringLiteral("text"));
  row->addWidget(label, 1);
  // SetIcon recorded the id on the inner label; repeating it here lets a caller read it from the
  // returned widget.
  widget->setProperty("iconId", present::IconId(icon));
  return widget;
}

// A missing history is passed on as it is, and the present functions supply the texts for that
// case. The contents are set up once here, so new data needs a new card.
HistoryCard::HistoryCard(const Report& report, std::optional<DriveHistory> history, Time now,
                         QWidget* parent)
    : Card(18, parent), now_(now) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);

  // Header.
  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  auto* title = PlainLabel(QStringLiteral("History"), TextStyle::headline, ColorRole::primary);
  header->addWidget(title, 0, Qt::AlignBaseline);
  auto* subtitle = PlainLabel(present::HistorySubtitle(history), TextStyle::callout,
                              ColorRole::secondary);
  subtitle->setObjectName(QStringLiteral("subtitle"));
  header->addWidget(subtitle, 0, Qt::AlignBaseline);
  header->addStretch(1);
  column->addLayout(header);

  // Temperature on the left, changes on the right.
  auto* columns = new QHBoxLayout;
  columns->setSpacing(22);
  auto* left = new QVBoxLayout;
  left->setSpacing(8);
  left->addWidget(PlainLabel(QStringLiteral("Temperature"), TextStyle::subheadline,
                             ColorRole::primary, QFont::DemiBold));
  const std::vector<present::ChartPoint> points = present::TemperaturePoints(history);
  // A curve needs two points. Readings without a temperature give no point, so several snapshots
  // can still end up with the note, and then chart_ stays null.
  if (points.size() < 2) {
    auto* note = WrappedLabel(present::ChartNote(), TextStyle::callout, ColorRole::secondary);
    note->setObjectName(QStringLiteral("chartNote"));
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    left->addWidget(note);
  } else {
    // The points are thinned after the count was tested. The limit comes from the report, not from
    // the limits stored in the snapshots.
    chart_ = new TemperatureChart(present::Downsample(points, present::kMaxChartPoints),
                                  temperatureLimit(report));
    chart_->setObjectName(QStringLiteral("chart"));
    left->addWidget(chart_);
  }
  left->addStretch(1);
  columns->addLayout(left, 1);

  auto* right_widget = new QWidget;
  right_widget->setObjectName(QStringLiteral("changes"));
  // The right column keeps this width while the left one has the stretch, so a wider card gives
  // its extra width to the chart.
  right_widget->setFixedWidth(300);
  auto* right = new QVBoxLayout(right_widget);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(8);
  right->addWidget(PlainLabel(QStringLiteral("Changes"), TextStyle::subheadline, ColorRole::primary,
                              QFont::DemiBold));
  const present::ChangesColumn changes = present::Changes(history);
  // Either the empty text or the rows are shown. The rows appear in the order they are given, and
  // the line about further changes belongs to them.
  if (changes.emptyText) {
    auto* empty = TintedIconLabel(present::Icon::checkCircle, ColorRole::healthGood,
                                  *changes.emptyText, TextStyle::callout, ColorRole::secondary);
    empty->setObjectName(QStringLiteral("noChanges"));
    right->addWidget(empty);
  } else {
    auto* events = new QVBoxLayout;
    events->setSpacing(7);
    for (const present::EventRow& event : changes.rows) events->addWidget(EventRow(event));
    if (changes.more) {
      auto* more = PlainLabel(*changes.more, TextStyle::caption, ColorRole::secondary);
      more->setObjectName(QStringLiteral("moreChanges"));
      events->addWidget(more);
    }
    right->addLayout(events);
  }
  right->addStretch(1);
  columns->addWidget(right_widget, 0, Qt::AlignTop);
  column->addLayout(columns);

  // The drive's own self-test log.
  if (const auto log = present::SelfTests(report)) {
    column->addWidget(Divider());
    auto* tests_widget = new QWidget;
    tests_widget->setObjectName(QStringLiteral("selfTests"));
    auto* tests = new QVBoxLayout(tests_widget);
    tests->setContentsMargins(0, 0, 0, 0);
    tests->setSpacing(8);
    tests->addWidget(PlainLabel(QStringLiteral("Self-tests"), TextStyle::subheadline,
                                ColorRole::primary, QFont::DemiBold));
    tests->addWidget(PlainLabel(QStringLiteral("The drive’s own log, newest first"),
                                TextStyle::caption, ColorRole::secondary));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(6);
    const QFont font = StyleFont(TextStyle::callout);
    for (std::size_t i = 0; i < log->rows.size(); ++i) {
      const present::SelfTestRow& r = log->rows[i];
      const int row = static_cast<int>(i);
      auto* icon = new QLabel;
      icon->setObjectName(QStringLiteral("selfTestIcon"));
      SetIcon(icon, r.icon, color(r.iconColor), QFontMetrics(font).ascent());
      grid->addWidget(icon, row, 0, Qt::AlignVCenter);
      grid->addWidget(PlainLabel(r.type, TextStyle::callout, ColorRole::primary), row, 1);
      auto* status = PlainLabel(r.status, TextStyle::callout, r.statusColor);
      status->setObjectName(QStringLiteral("selfTestStatus"));
      grid->addWidget(status, row, 2);
      grid->addWidget(NumberLabel(r.at, TextStyle::callout, ColorRole::secondary), row, 3);
      grid->addWidget(PlainLabel(r.age, TextStyle::callout, ColorRole::secondary), row, 4);
    }
    // Column 5 holds nothing and takes the spare width, which keeps the five filled columns packed
    // to the left.
    grid->setColumnStretch(5, 1);
    tests->addLayout(grid);
    if (log->more) {
      auto* more = PlainLabel(*log->more, TextStyle::caption, ColorRole::secondary);
      more->setObjectName(QStringLiteral("moreSelfTests"));
      tests->addWidget(more);
    }
    column->addWidget(tests_widget);
  }
}

}  // namespace platterly::app::ui
