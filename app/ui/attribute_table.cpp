#include "ui/attribute_table.h"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/motion.h"
#include "ui/palette.h"

namespace platterly::app::ui {
namespace {

using present::ColorRole;

struct Column {
  int width;  // 0: all the remaining width
  int narrowest;  // what the column gives up for the name in a narrow window
  Qt::Alignment align;
};
// Status dot, number, name, current, worst, threshold, raw value.
constexpr Column kColumns[] = {{22, 22, Qt::AlignLeft},   {36, 36, Qt::AlignLeft},
                               {0, 0, Qt::AlignLeft},     {70, 54, Qt::AlignRight},
                               {70, 54, Qt::AlignRight},  {84, 66, Qt::AlignRight},
                               {170, 90, Qt::AlignRight}};
constexpr int kNameColumn = 2;
constexpr int kRawColumn = 6;
// The name with its "PRE-FAIL" badge stays readable: the other columns
// shrink (the raw value first) before it gets less than this.
constexpr int kNameWidth = 210;
// A row's padding on each side.
constexpr int kRowPadding = 10;

void AddCell(QHBoxLayout* row, QWidget* cell, const Column& column) {
  if (column.width > 0) {
    cell->setFixedWidth(column.width);
  } else {
    cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  if (auto* label = qobject_cast<QLabel*>(cell)) label->setAlignment(column.align | Qt::AlignVCenter);
  row->addWidget(cell, column.width > 0 ? 0 : 1);
}

// The widths of the fixed columns for a row of the given width: the design's
// widths while the name gets kNameWidth beside them, else the raw value
// gives up its width first, then the three numbers share the rest of what
// is missing, never below their narrowest.
std::array<int, std::size(kColumns)> ColumnWidths(int row_width) {
  std::array<int, std::size(kColumns)> widths{};
  int fixed = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    widths[i] = kColumns[i].width;
    fixed += widths[i];
  }
  int missing = kNameWidth - (row_width - 2 * kRowPadding - fixed);
  auto give = [&](std::size_t column, int wanted) {
    const int spare = widths[column] - kColumns[column].narrowest;
    const int given = std::clamp(wanted, 0, spare);
    widths[column] -= given;
    missing -= given;
  };
  if (missing > 0) give(kRawColumn, missing);
  for (std::size_t column : {std::size_t{3}, std::size_t{4}, std::size_t{5}}) {
    if (missing > 0) give(column, (missing + 2) / 3);
  }
  for (std::size_t column : {std::size_t{3}, std::size_t{4}, std::size_t{5}}) {
    if (missing > 0) give(column, missing);
  }
  return widths;
}

void ApplyWidths(const std::vector<QWidget*>& cells, const std::array<int, std::size(kColumns)>& widths) {
  for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
    if (i != static_cast<std::size_t>(kNameColumn) && cells[i]->maximumWidth() != widths[i]) {
      cells[i]->setFixedWidth(widths[i]);
    }
  }
}

// The status dot: a circle of 8 in the status colour, clear for status 0.
class Dot : public QWidget {
 public:
  explicit Dot(std::optional<ColorRole> role) : role_(role) {
    setProperty("colorRole", role ? static_cast<int>(*role) : -1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!role_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color(*role_, palette()));
    painter.drawEllipse(QRectF(0, (height() - 8) / 2.0, 8, 8));
  }

 private:
  std::optional<ColorRole> role_;
};

// "PRE-FAIL" on a faint capsule.
class PrefailBadge : public QLabel {
 public:
  PrefailBadge() {
    setTextFormat(Qt::PlainText);
    setText(QStringLiteral("PRE-FAIL"));
    setFont(SizedFont(9, QFont::DemiBold));
    // The secondary colour, darkened as far as the capsule's fill needs.
    QPalette p = palette();
    const QColor text =
        Legible(color(ColorRole::secondary, p), Blend(Quaternary(p), PageBackground(p)), 4.8);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Text, text);
    setPalette(p);
    setProperty("colorRole", static_cast<int>(ColorRole::secondary));
    setContentsMargins(4, 1, 4, 1);
    setToolTip(present::PrefailureHelp());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(Quaternary(palette()));
      painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    QLabel::paintEvent(event);
  }
};

// The header: the title, the summary, and a chevron that turns down while
// the table is shown. The whole row is the button.
class FoldHeader : public QAbstractButton {
 public:
  FoldHeader(const std::vector<Report::Attribute>& attributes) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* title = PlainLabel(QStringLiteral("SMART attributes"), TextStyle::headline,
                             ColorRole::primary);
    title->setObjectName(QStringLiteral("title"));
    row->addWidget(title);
    auto* summary = PlainLabel(present::AttributeSummary(attributes), TextStyle::callout,
                               present::SummaryColor(attributes));
    summary->setObjectName(QStringLiteral("summary"));
    row->addWidget(summary);
    row->addStretch(1);
    chevron_ = new QLabel;
    chevron_->setObjectName(QStringLiteral("chevron"));
    row->addWidget(chevron_);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The button draws no text of its own: a screen reader reads its title
    // and summary.
    setAccessibleName(title->text() + QStringLiteral(", ") + summary->text());
  }

  // The chevron's turn: 0 right, 1 down.
  void setTurn(double turn) {
    const QColor tint = color(ColorRole::secondary, palette());
    constexpr int kSize = 12;
    QPixmap base = IconPixmap(present::Icon::chevron, tint, kSize, devicePixelRatioF());
    QPixmap turned(base.size());
    turned.setDevicePixelRatio(base.devicePixelRatio());
    turned.fill(Qt::transparent);
    QPainter painter(&turned);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(kSize / 2.0, kSize / 2.0);
    painter.rotate(90 * turn);
    painter.translate(-kSize / 2.0, -kSize / 2.0);
    painter.drawPixmap(0, 0, base);
    painter.end();
    chevron_->setPixmap(turned);
    chevron_->setFixedSize(kSize, kSize);
    chevron_->setProperty("iconId", present::IconId(present::Icon::chevron));
    chevron_->setProperty("rotation", 90 * turn);
  }

  QSize sizeHint() const override { return layout()->sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {}  // plain: only its children draw

 private:
  QLabel* chevron_;
};

}  // namespace

ExpandedBinding ShowsAllAttributes(UserDefaults& defaults) {
  const QString key = QString::fromLatin1(present::kShowsAllAttributesKey);
  return {[&defaults, key] {
            const QVariant v = defaults.value(key);
            return v.isValid() ? v.toBool() : true;
          },
          [&defaults, key](bool value) { defaults.setValue(key, value); }};
}

AttributeRow::AttributeRow(present::AttributeRowLook look, QWidget* parent)
    : QWidget(parent), look_(std::move(look)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kRowPadding, 6, kRowPadding, 6);
  row->setSpacing(0);
  const QFont font = StyleFont(TextStyle::callout);
  const QFont strong = StyleFont(TextStyle::callout, QFont::DemiBold);
  // Values that need attention stand out in the status colour.
  const ColorRole value_role = look_.emphasized ? *look_.dot : ColorRole::primary;

  auto* dot = new Dot(look_.dot);
  dot->setObjectName(QStringLiteral("dot"));
  AddCell(row, dot, kColumns[0]);

  auto* id = PlainLabel(look_.id, TextStyle::callout, ColorRole::secondary);
  id->setFont(MonospaceFont(TextStyle::callout));
  id->setObjectName(QStringLiteral("id"));
  AddCell(row, id, kColumns[1]);

  auto* name_cell = new QWidget;
  auto* name_row = new QHBoxLayout(name_cell);
  name_row->setContentsMargins(0, 0, 0, 0);
  name_row->setSpacing(5);
  auto* name = new ElidedLabel(look_.name, Qt::ElideRight);
  name->setFont(font);
  name->setObjectName(QStringLiteral("name"));
  name_row->addWidget(name, 0);
  if (look_.prefailure) {
    auto* badge = new PrefailBadge;
    badge->setObjectName(QStringLiteral("prefail"));
    name_row->addWidget(badge);
  }
  name_row->addStretch(1);
  AddCell(row, name_cell, kColumns[2]);

  // The rows' numbers have digits of one width, so that they line up.
  auto* current = NumberLabel(look_.current, TextStyle::callout, value_role,
                              look_.emphasized ? QFont::DemiBold : QFont::Normal);
  current->setObjectName(QStringLiteral("current"));
  AddCell(row, current, kColumns[3]);
  auto* worst = NumberLabel(look_.worst, TextStyle::callout, ColorRole::secondary);
  worst->setObjectName(QStringLiteral("worst"));
  AddCell(row, worst, kColumns[4]);
  auto* threshold = NumberLabel(look_.threshold, TextStyle::callout, ColorRole::secondary);
  threshold->setObjectName(QStringLiteral("threshold"));
  AddCell(row, threshold, kColumns[5]);

  auto* raw = new ElidedLabel(look_.raw, Qt::ElideMiddle);
  raw->setTabularDigits(true);
  raw->setFont(look_.emphasized ? strong : font);
  SetTextColor(raw, value_role);
  raw->setTextInteractionFlags(Qt::TextSelectableByMouse);
  raw->setObjectName(QStringLiteral("raw"));
  AddCell(row, raw, kColumns[6]);
  cells_ = {dot, id, name_cell, current, worst, threshold, raw};

  // The help holds the attribute's name as the drive reported it: escaped,
  // so that a name that looks like markup shows as written. The name and
  // the raw value would show their own text instead (the innermost tooltip
  // wins): they show the row's.
  setToolTip(Qt::convertFromPlainText(look_.help, Qt::WhiteSpaceNoWrap));
  name->setHelp(look_.help);
  raw->setHelp(look_.help);
  setAccessibleName(look_.accessibleLabel);
  setAccessibleDescription(look_.statusText);
  setAttribute(Qt::WA_Hover);
}

void AttributeRow::setHovering(bool hovering) {
  if (hovering == hovering_) return;
  hovering_ = hovering;
  update();
}

void AttributeRow::enterEvent(QEnterEvent* event) {
  setHovering(true);
  QWidget::enterEvent(event);
}

void AttributeRow::leaveEvent(QEvent* event) {
  setHovering(false);
  QWidget::leaveEvent(event);
}

void AttributeRow::paintEvent(QPaintEvent*) {
  const auto tint = present::RowBackground(look_.status, look_.striped, hovering_);
  if (!tint) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(WithOpacity(color(tint->role, palette()), tint->opacity));
  painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

AttributeTable::AttributeTable(std::vector<Report::Attribute> attributes, ExpandedBinding expanded,
                               QWidget* parent)
    : Card(18, parent), attributes_(std::move(attributes)), binding_(std::move(expanded)),
      expanded_(binding_.get ? binding_.get() : true) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new FoldHeader(attributes_);
  header_ = header;
  header_->setObjectName(QStringLiteral("header"));
  connect(header_, &QAbstractButton::clicked, this, &AttributeTable::toggle);
  column->addWidget(header_);

  table_ = new QWidget;
  table_->setObjectName(QStringLiteral("table"));
  auto* rows = new QVBoxLayout(table_);
  rows->setContentsMargins(0, 14, 0, 0);
  rows->setSpacing(0);

  auto* titles = new QWidget;
  titles->setObjectName(QStringLiteral("titles"));
  auto* title_row = new QHBoxLayout(titles);
  title_row->setContentsMargins(kRowPadding, 0, kRowPadding, 6);
  title_row->setSpacing(0);
  const char* names[] = {"", "ID", "Attribute", "Current", "Worst", "Threshold", "Raw value"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    auto* title = PlainLabel(QString::fromLatin1(names[i]), TextStyle::caption, ColorRole::secondary,
                             QFont::DemiBold);
    AddCell(title_row, title, kColumns[i]);
    if (i == 0) title->setAlignment(Qt::AlignCenter);
    titleCells_.push_back(title);
  }
  rows->addWidget(titles);
  for (present::AttributeRowLook& look : present::AttributeRows(attributes_)) {
    auto* row = new AttributeRow(std::move(look));
    row->setObjectName(QStringLiteral("row"));
    rows->addWidget(row);
  }
  column->addWidget(table_);

  fade_ = new QGraphicsOpacityEffect(table_);
  table_->setGraphicsEffect(fade_);
  Apply(expanded_ ? 1 : 0);
}

void AttributeTable::resizeEvent(QResizeEvent* event) {
  Card::resizeEvent(event);
  FitColumns();
}

void AttributeTable::FitColumns() {
  const auto widths = ColumnWidths(contentsRect().width());
  ApplyWidths(titleCells_, widths);
  for (AttributeRow* row : rows()) ApplyWidths(row->cells(), widths);
}

std::vector<AttributeRow*> AttributeTable::rows() const {
  std::vector<AttributeRow*> out;
  for (auto* row : table_->findChildren<AttributeRow*>(QString(), Qt::FindDirectChildrenOnly)) {
    out.push_back(row);
  }
  return out;
}

void AttributeTable::toggle() {
  expanded_ = !expanded_;
  if (binding_.set) binding_.set(expanded_);
  header_->setAccessibleDescription(present::HeaderHint(expanded_));
  const double from = fraction_;
  const double to = expanded_ ? 1 : 0;
  AnimateSpring(this, 0.4, 0.9, 0, [this, from, to](double t) { Apply(from + (to - from) * t); });
}

void AttributeTable::Apply(double fraction) {
  fraction_ = fraction;
  static_cast<FoldHeader*>(header_)->setTurn(std::clamp(fraction, 0.0, 1.0));
  header_->setAccessibleDescription(present::HeaderHint(expanded_));
  // The table comes in from the top edge as it fades in: its height grows
  // from nothing to its full height.
  const bool shown = fraction > 0.001 || expanded_;
  table_->setVisible(shown);
  if (fraction >= 1) {
    table_->setMaximumHeight(QWIDGETSIZE_MAX);
    fade_->setEnabled(false);
  } else {
    fade_->setEnabled(true);
    fade_->setOpacity(std::clamp(fraction, 0.0, 1.0));
    table_->setMaximumHeight(
        static_cast<int>(std::max(0.0, fraction) * table_->sizeHint().height()));
  }
}

}  // namespace platterly::app::ui
