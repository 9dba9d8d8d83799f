/*
 * Builds the scrolling page for one disk: a verdict, value tiles, two cards, the history and the
 * attribute table, or a single centred notice when there is no full report to show. The scroll
 * area passes new data to its content, which throws all its sections away and builds them again.
 * Each section carries an effect that fades and lifts it in, and the first show event starts these
 * effects together with the count-up of ring and tiles. The progress and the shown state outlive a
 * rebuild, so fresh data does not replay the entrance.
 */
#include "ui/disk_detail.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

#include "present/disk_report.h"
#include "ui/chip.h"
#include "ui/elided_label.h"
#include "ui/feature_badge.h"
#include "ui/flow_layout.h"
#include "ui/health_ring.h"
#include "ui/history_card.h"
#include "ui/icons.h"
#include "ui/metric_tile.h"
#include "ui/motion.h"
#include "ui/palette.h"
#include "ui/widgets.h"

namespace platterly::app::ui {
namespace {

using present::ColorRole;

// Delays of the sections' appearance.
constexpr double kVerdictDelay = 0;
// In seconds, times the tile's place counted from 1: the first tile waits 0.06, the fourth 0.24,
// and the cards follow at 0.3.
constexpr double kTileDelayStep = 0.06;
constexpr double kCardsDelay = 0.3;
constexpr double kHistoryDelay = 0.36;
constexpr double kAttributesDelay = 0.42;
constexpr double kNoSmartDelay = 0;

// A card's column: the title in the headline style, then the rows.
QVBoxLayout* CardColumn(Card* card, const QString& title) {
  // Giving the card to the layout installs it there, so the card becomes the parent of the widgets
  // added to the column.
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(PlainLabel(title, TextStyle::headline, ColorRole::primary));
  return column;
}

QLabel* IconLabel(present::Icon icon, ColorRole role, int size) {
  auto* label = new QLabel;
  SetIcon(label, icon, color(role), size);
  return label;
}

// Also hands the ring back through the last parameter, so that the caller can drive its progress
// later. The card owns the ring, so that pointer is good only while the card lives.
Card* VerdictCard(const Report& report, double progress, HealthRing** ring) {
  auto* card = new Card(22);
  card->setObjectName(QStringLiteral("verdict"));
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(26);
  *ring = new HealthRing(report.health.level, progress, 11);
  (*ring)->setObjectName(QStringLiteral("ring"));
  (*ring)->setFixedSize(132, 132);
  row->addWidget(*ring, 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(10);
  auto* headline = WrappedLabel(present::Headline(report.health.level), TextStyle::title2,
                              ColorRole::primary, QFont::DemiBold);
  headline->setObjectName(QStringLiteral("headline"));
  texts->addWidget(headline);
  auto* summary = WrappedLabel(present::VerdictSummary(report), TextStyle::body, ColorRole::secondary);
  summary->setObjectName(QStringLiteral("summary"));
  texts->addWidget(summary);
  const std::vector<present::Chip> chips = present::VerdictChips(report);
  if (!chips.empty()) {
    auto* chip_box = new QWidget;
    chip_box->setObjectName(QStringLiteral("chips"));
    auto* flow = new FlowChipsLayout(chip_box);
    for (const present::Chip& c : chips) {
      auto* chip = new Chip(c);
      chip->setObjectName(QStringLiteral("chip"));
      flow->addWidget(chip);
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The height of the box depends on its width: the chips stand in one row or, when that is too
    // wide, one below the other.
    policy.setHeightForWidth(true);
    chip_box->setSizePolicy(policy);
    texts->addWidget(chip_box);
  }
  // The texts stand centred beside the ring.
  auto* texts_box = new QVBoxLayout;
  texts_box->addStretch(1);
  texts_box->addLayout(texts);
  texts_box->addStretch(1);
  // The ring has a fixed size, so the texts take all the width that is left and wrap in it.
  row->addLayout(texts_box, 1);
  return card;
}

Card* ProblemCard(const Report::Values& values) {
  auto* card = new Card(18);
  card->setObjectName(QStringLiteral("problems"));
  QVBoxLayout* column = CardColumn(card, QStringLiteral("Problem indicators"));
  const std::vector<present::CounterRow> rows = present::CounterRows(values);
  // With no rows the note takes their place and the loop below adds nothing; the cross-check can
  // still follow.
  if (rows.empty()) {
    auto* none = WrappedLabel(present::NoCountersText(), TextStyle::callout, ColorRole::secondary);
    none->setObjectName(QStringLiteral("noCounters"));
    column->addWidget(none);
  }
  const QFont font = StyleFont(TextStyle::callout);
  // The icons are as high as the font's ascent, so they grow and shrink with the text beside them.
  const int icon_size = QFontMetrics(font).ascent();
  for (const present::CounterRow& r : rows) {
    auto* row_widget = new QWidget;
    row_widget->setObjectName(QStringLiteral("counter"));
    row_widget->setAccessibleName(r.label);
    auto* row = new QHBoxLayout(row_widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* icon = IconLabel(r.icon, r.iconColor, icon_size);
    icon->setObjectName(QStringLiteral("icon"));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* label = PlainLabel(r.label, TextStyle::callout, ColorRole::primary);
    label->setObjectName(QStringLiteral("label"));
    row->addWidget(label);
    row->addStretch(1);
    auto* value = NumberLabel(r.value, TextStyle::callout, ColorRole::primary, QFont::DemiBold);
    value->setObjectName(QStringLiteral("value"));
    row->addWidget(value);
    column->addWidget(row_widget);
  }
  if (const auto check = present::CrossCheck(values)) {
    column->addWidget(Divider());
    auto* row_widget = new QWidget;
    row_widget->setObjectName(QStringLiteral("crossCheck"));
    // Keeps the icon's id on the row, where it can be read without looking at the drawn picture.
    row_widget->setProperty("iconId", present::IconId(check->icon));
    auto* row = new QHBoxLayout(row_widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* icon = IconLabel(check->icon, check->color, icon_size + 2);
    icon->setObjectName(QStringLiteral("icon"));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = PlainLabel(check->title, TextStyle::callout, ColorRole::primary);
    title->setObjectName(QStringLiteral("title"));
    texts->addWidget(title);
    auto* sources = WrappedLabel(check->sources, TextStyle::caption, ColorRole::secondary);
    sources->setObjectName(QStringLiteral("sources"));
    texts->addWidget(sources);
    row->addLayout(texts, 1);
    column->addWidget(row_widget);
  }
  // Takes up spare height, so the rows stay together at the top of the card.
  column->addStretch(1);
  return card;
}

// A row of the identity card: the label in a column of 110, then the value.
QWidget* IdentityRow(const QString& label_text, QWidget* value) {
  auto* row_widget = new QWidget;
  row_widget->setObjectName(QStringLiteral("identity"));
  row_widget->setAccessibleName(label_text);
  auto* row = new QHBoxLayout(row_widget);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* label = PlainLabel(label_text, TextStyle::callout, ColorRole::secondary);
  label->setObjectName(QStringLiteral("label"));
  // The same fixed width in each row makes the values start on one line, however long the labels
  // are.
  label->setFixedWidth(110);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  row->addWidget(label, 0, Qt::AlignTop);
  row->addWidget(value, 1);
  return row_widget;
}

Card* IdentityCard(const Report& report) {
  auto* card = new Card(18);
  card->setObjectName(QStringLiteral("identityCard"));
  QVBoxLayout* column = CardColumn(card, QStringLiteral("Identity"));
  for (const present::IdentityRow& r : present::IdentityRows(report)) {
    auto* value = new ElidedLabel(r.value, Qt::ElideMiddle);
    value->setObjectName(QStringLiteral("value"));
    value->setFont(StyleFont(TextStyle::callout));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The preferred width of a long value is ignored, so it cannot widen the card; the label cuts
    // it in the middle instead.
    value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(IdentityRow(r.label, value));
  }
  const std::vector<present::FeatureBadgeLook> badges = present::FeatureBadges(report);
  // The list of badges only decides whether there is a row; the widgets are made from the drive's
  // own features. It must therefore be empty when report.drive is not set, as the loop reads the
  // drive directly.
  if (!badges.empty()) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("features"));
    auto* flow = new FlowLayout(6, box);
    for (const auto& feature : report.drive->features) {
      auto* badge = new FeatureBadge(feature);
      badge->setObjectName(QStringLiteral("feature"));
      flow->addWidget(badge);
    }
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    box->setSizePolicy(policy);
    column->addWidget(IdentityRow(QStringLiteral("Features"), box));
  }
  column->addStretch(1);
  return card;
}

}  // namespace

// --- AppearEffect ---------------------------------------------------------------------

void AppearEffect::setFraction(double fraction) {
  // An animation may report the same value twice; only a real change asks for a repaint.
  if (fraction == fraction_) return;
  fraction_ = fraction;
  update();
}

void AppearEffect::draw(QPainter* painter) {
  // From 1 on, the widget is drawn directly, without a detour through a pixmap. This also covers a
  // spring that runs past 1.
  if (fraction_ >= 1) {
    drawSource(painter);
    return;
  }
  QPoint offset;
  // Renders the widget into a pixmap and fills in the offset at which that pixmap has to be drawn
  // to land in its own place.
  const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
  painter->save();
  painter->setOpacity(std::clamp(fraction_, 0.0, 1.0));
  // At a fraction of 0.25 the picture has an opacity of 0.25 and stands 8 * 0.75 = 6 below its
  // place; at 1 it has arrived. Only the drawing moves, the layout does not.
  painter->translate(0, 8 * (1 - std::min(fraction_, 1.0)));
  painter->drawPixmap(offset, pixmap);
  painter->restore();
}

// --- FlowChipsLayout --------------------------------------------------------------

namespace {
// The first gap lies between chips side by side, the second between chips stacked in a column.
constexpr int kChipRowSpacing = 8;
constexpr int kChipColumnSpacing = 6;
}  // namespace

FlowChipsLayout::FlowChipsLayout(QWidget* parent) : QLayout(parent) {
  setContentsMargins(0, 0, 0, 0);
}

FlowChipsLayout::~FlowChipsLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

// The layout owns the item from here on, until takeAt gives it back or the destructor deletes it.
void FlowChipsLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowChipsLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

// Returns null past the end, which is what ends the loop in the destructor and any loop of Qt's
// that empties a layout.
QLayoutItem* FlowChipsLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// Tells whether all the chips fit side by side; there is no partial wrapping. Chips 100, 80 and 60
// wide need 100 + 88 + 68 = 256 with the gaps, so they stand in a row at 256 and are stacked at
// 255.
bool FlowChipsLayout::fitsInRow(int width) const {
  int row = 0;
  for (int i = 0; i < items_.size(); ++i) {
    row += items_[i]->sizeHint().width() + (i > 0 ? kChipRowSpacing : 0);
  }
  return row <= width;
}

// Works out both heights in one pass and picks one by the test that setGeometry uses too. Three
// chips 24 high need 24 in a row, and 24 + 30 + 30 = 84 when stacked.
int FlowChipsLayout::heightForWidth(int width) const {
  int row = 0;
  int column = 0;
  for (int i = 0; i < items_.size(); ++i) {
    const QSize s = items_[i]->sizeHint();
    row = std::max(row, s.height());
    column += s.height() + (i > 0 ? kChipColumnSpacing : 0);
  }
  return fitsInRow(width) ? row : column;
}

// Asks for the single row, the layout preferred when there is room; heightForWidth answers for
// narrower widths.
QSize FlowChipsLayout::sizeHint() const {
  int width = 0;
  int height = 0;
  for (int i = 0; i < items_.size(); ++i) {
    const QSize s = items_[i]->sizeHint();
    width += s.width() + (i > 0 ? kChipRowSpacing : 0);
    height = std::max(height, s.height());
  }
  return {width, height};
}

// Only the largest single chip counts, not the row, so the parent may make the box narrower than
// the row and cause the chips to stack.
QSize FlowChipsLayout::minimumSize() const {
  QSize size;
  for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  return size;
}

void FlowChipsLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  // This must be the same decision that heightForWidth makes, or the chips would not match the
  // height reserved for them.
  const bool row = fitsInRow(rect.width());
  const int row_height = heightForWidth(rect.width());
  int x = rect.left();
  int y = rect.top();
  for (QLayoutItem* item : items_) {
    const QSize s = item->sizeHint();
    if (row) {
      // Lower chips are centred in the row: one 24 high in a row of 30 starts 3 down.
      item->setGeometry(QRect(QPoint(x, y + (row_height - s.height()) / 2), s));
      x += s.width() + kChipRowSpacing;
    } else {
      item->setGeometry(QRect(QPoint(x, y), s));
      y += s.height() + kChipColumnSpacing;
    }
  }
}

// --- NoSmartView ------------------------------------------------------------------

NoSmartView::NoSmartView(const Disk& disk, const std::optional<Report>& report,
                         StartOperation onStart, QWidget* parent)
    : QWidget(parent) {
  const present::NoSmartLook look = present::NoSmart(disk, report);
  // Gives the stretches above and below the content some height to share, so that it stands in the
  // middle even on a low page.
  setMinimumHeight(420);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  column->addStretch(1);

  // The icon on a rounded tile.
  auto* icon = new IconTile(76, 20, [](const QPalette& palette) {
    return WithOpacity(Quaternary(palette), 0.5);
  });
  icon->setObjectName(QStringLiteral("icon"));
  icon->setIcon(look.icon, color(ColorRole::secondary), 40);
  column->addWidget(icon, 0, Qt::AlignHCenter);

  auto* title = PlainLabel(look.title, TextStyle::title3, ColorRole::primary, QFont::DemiBold);
  title->setObjectName(QStringLiteral("title"));
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title, 0, Qt::AlignHCenter);

  auto* message = WrappedLabel(look.message, TextStyle::body, ColorRole::secondary);
  message->setObjectName(QStringLiteral("message"));
  message->setAlignment(Qt::AlignCenter);
  message->setMaximumWidth(480);
  QSizePolicy message_policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  message_policy.setHeightForWidth(true);
  message->setSizePolicy(message_policy);
  // Centred, at most 480 wide: the stretches share what is left.
  auto* message_row = new QHBoxLayout;
  message_row->addStretch(1);
  // The large factor gives the message nearly all the width until it reaches its maximum. In a row
  // 1000 wide it stops at 480 and each stretch gets 260.
  message_row->addWidget(message, 100);
  message_row->addStretch(1);
  column->addLayout(message_row);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 6, 0, 0);
  buttons->setSpacing(10);
  buttons->addStretch(1);
  if (look.offersUsbRead) {
    auto* usb = new ProminentButton(QString::fromUtf8(present::kReadOverUsbButton));
    usb->setObjectName(QStringLiteral("readUsb"));
    // The prominent button, and the default button, so that Return presses
    // it.
    SetIcon(usb, present::Icon::cable, usb->palette().color(QPalette::HighlightedText), 16);
    usb->setDefault(true);
    usb->setAutoDefault(true);
    usb->setMinimumHeight(32);
    // The lambda holds its own copies of the callback and the disk, because a click comes long
    // after the constructor's arguments are gone. An empty callback makes the click do nothing.
    connect(usb, &QPushButton::clicked, this,
            [onStart, disk] { if (onStart) onStart(Operation::readUSB(disk)); });
    // A default button answers Return only inside a dialog; on this screen
    // the key is bound to it directly.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
      auto* shortcut = new QShortcut(QKeySequence(key), this);
      // The key works while the focus is on this view or on something inside it, and does not act
      // for the rest of the window.
      shortcut->setContext(Qt::WidgetWithChildrenShortcut);
      // Goes through the button's own click, so the key takes the same path as the mouse and does
      // nothing while the button is disabled.
      connect(shortcut, &QShortcut::activated, usb, &QPushButton::click);
    }
    buttons->addWidget(usb);
  }
  auto* test = new QPushButton(QString::fromUtf8(present::kReadTestButton));
  test->setObjectName(QStringLiteral("readTest"));
  SetIcon(test, present::Icon::waveform, palette().color(QPalette::ButtonText), 16);
  // Otherwise this button could take over the role of default button when it gets the focus.
  test->setAutoDefault(false);
  test->setMinimumHeight(32);
  connect(test, &QPushButton::clicked, this,
          [onStart, disk] { if (onStart) onStart(Operation::readTest(disk)); });
  buttons->addWidget(test);
  buttons->addStretch(1);
  column->addLayout(buttons);
  column->addStretch(1);
}

// --- DiskDetailContent ------------------------------------------------------------

DiskDetailContent::DiskDetailContent(Disk disk, std::optional<Report> report,
                                     std::optional<DriveHistory> history, StartOperation onStart,
                                     ExpandedBinding showsAllAttributes, QWidget* parent)
    : QWidget(parent), disk_(std::move(disk)), report_(std::move(report)),
      history_(std::move(history)), on_start_(std::move(onStart)),
      shows_all_attributes_(std::move(showsAllAttributes)),
      built_at_(std::chrono::system_clock::now()) {
  // The column stands at the leading edge, at most 980 wide.
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  column_widget_ = new QWidget;
  column_widget_->setMaximumWidth(980);
  // The column takes the width up to its maximum; the stretch of 0 after it only receives what the
  // column can no longer use.
  outer->addWidget(column_widget_, 1);
  outer->addStretch(0);
  column_ = new QVBoxLayout(column_widget_);
  column_->setContentsMargins(24, 24, 24, 24);
  column_->setSpacing(18);
  // Comes last, as it fills column_ and reads the members set above.
  Build();
}

// Puts the entrance effect on a widget and notes its delay for Show. Before Show has run, the
// section starts invisible but keeps its place in the layout; afterwards it starts complete, so a
// rebuild does not hide it. The widget owns the effect and takes it along when it is deleted.
void DiskDetailContent::AddSection(QWidget* widget, double delay_seconds) {
  auto* effect = new AppearEffect(widget);
  effect->setFraction(shown_ ? 1 : 0);
  widget->setGraphicsEffect(effect);
  sections_.push_back({widget, delay_seconds});
}

void DiskDetailContent::Build() {
  // Removes the old sections with all their children. The trailing stretch has neither widget nor
  // layout, and deleting null does nothing.
  while (QLayoutItem* item = column_->takeAt(0)) {
    delete item->widget();
    delete item->layout();
    delete item;
  }
  // These lists and the ring pointer refer to widgets just deleted, so they must be emptied before
  // anything animates again. The notice without a report leaves them without ring and tiles.
  sections_.clear();
  tiles_.clear();
  ring_ = nullptr;

  if (!present::ShowsFullReport(report_)) {
    auto* view = new NoSmartView(disk_, report_, on_start_);
    view->setObjectName(QStringLiteral("noSmart"));
    column_->addWidget(view);
    AddSection(view, kNoSmartDelay);
    // No stretch is added on this path: the notice fills the page and centres itself.
    return;
  }
  // ShowsFullReport must be false for an empty report_, because it is dereferenced from here on.
  const Report& report = *report_;

  // The current progress goes in, so a card rebuilt during the count-up goes on from there instead
  // of from the start.
  Card* verdict = VerdictCard(report, progress_, &ring_);
  column_->addWidget(verdict);
  AddSection(verdict, kVerdictDelay);

  const std::vector<present::MetricTile> tiles = present::ValueTiles(report);
  auto* grid_widget = new QWidget;
  grid_widget->setObjectName(QStringLiteral("tiles"));
  auto* grid = new QGridLayout(grid_widget);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(14);
  // Must be at least 1 when there are tiles, as it divides their index below.
  const int columns = present::TileColumns(tiles.size());
  for (int c = 0; c < columns; ++c) {
    grid->setColumnStretch(c, 1);
    grid->setColumnMinimumWidth(c, 10);
  }
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    auto* tile = new MetricTile(tiles[i], progress_);
    tile->setObjectName(QStringLiteral("tile"));
    // The columns share the width equally, whatever each tile's text would
    // like: in a narrow window a long note must not widen its own tile.
    tile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Filled row by row: with 3 columns, the tile with index 4 goes to row 1, column 1.
    grid->addWidget(tile, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
    tiles_.push_back(tile);
    AddSection(tile, static_cast<double>(i + 1) * kTileDelayStep);
  }
  // The grid itself is not a section; its tiles are, so that they appear one after another. The
  // two cards below share one section and appear together.
  column_->addWidget(grid_widget);

  auto* cards = new QWidget;
  cards->setObjectName(QStringLiteral("cards"));
  auto* cards_row = new QHBoxLayout(cards);
  cards_row->setContentsMargins(0, 0, 0, 0);
  cards_row->setSpacing(14);
  // Aligned to the top, each card keeps its own height instead of being stretched to that of its
  // neighbour.
  cards_row->addWidget(ProblemCard(report.values), 1, Qt::AlignTop);
  cards_row->addWidget(IdentityCard(report), 1, Qt::AlignTop);
  column_->addWidget(cards);
  AddSection(cards, kCardsDelay);

  // built_at_ is taken once in the constructor, so a rebuilt history card gets the same moment as
  // the first one.
  auto* history = new HistoryCard(report, history_, built_at_);
  history->setObjectName(QStringLiteral("history"));
  column_->addWidget(history);
  AddSection(history, kHistoryDelay);

  if (!report.attributes.empty()) {
    auto* table = new AttributeTable(report.attributes, shows_all_attributes_);
    table->setObjectName(QStringLiteral("attributes"));
    column_->addWidget(table);
    AddSection(table, kAttributesDelay);
  }
  // Keeps the sections at the top when the window is taller than they are.
  column_->addStretch(1);
}

void DiskDetailContent::setReport(std::optional<Report> report,
                                  std::optional<DriveHistory> history) {
  // Equal data must not cause a rebuild, which would replace all the widgets and lose any state
  // they hold, such as selected text.
  if (report == report_ && history == history_) return;
  report_ = std::move(report);
  history_ = std::move(history);
  Build();
}

// Remembers the value for widgets that a later Build makes, and passes it to those that exist now.
// There is no ring while the notice is shown.
void DiskDetailContent::SetProgress(double progress) {
  progress_ = progress;
  if (ring_) ring_->setProgress(progress);
  for (MetricTile* tile : tiles_) tile->setProgress(progress);
}

void DiskDetailContent::Show() {
  // Set first, so that sections built from now on start complete.
  shown_ = true;
  for (const Section& section : sections_) {
    // The cast relies on AddSection, which gives each widget in sections_ an AppearEffect; another
    // kind of effect on a section would break it.
    auto* effect = static_cast<AppearEffect*>(section.widget->graphicsEffect());
    AnimateSpring(effect, 0.55, 0.9, section.delay_seconds,
                  [effect](double t) { effect->setFraction(t); });
  }
}

void DiskDetailContent::appear() {
  // Runs once in the life of the content; hiding the page and showing it again does not replay the
  // entrance.
  if (appeared_) return;
  appeared_ = true;
  if (progress_ >= 1) return;
  // With reduced motion, ring and tiles go straight to their final values, without the delay and
  // the count-up.
  if (ReduceMotion()) {
    SetProgress(1);
    Show();
    return;
  }
  // Passing this as the context drops the call if the content is deleted within the 40 ms. A
  // report that arrives in that time is no problem for the order: Show goes through the sections
  // that exist when it runs.
  QTimer::singleShot(40, this, [this] {
    AnimateSpring(this, 1.1, 0.88, 0, [this](double t) { SetProgress(t); });
    Show();
  });
}

void DiskDetailContent::paintEvent(QPaintEvent*) {
  // The page behind the cards, which keep the window colour.
  QPainter painter(this);
  painter.fillRect(rect(), PageBackground(palette()));
}

void DiskDetailContent::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  appear();
}

// --- DiskDetailView ---------------------------------------------------------------

DiskDetailView::DiskDetailView(Disk disk, std::optional<Report> report,
                               std::optional<DriveHistory> history, StartOperation onStart,
                               ExpandedBinding showsAllAttributes, QWidget* parent)
    : QScrollArea(parent) {
  setObjectName(QStringLiteral("diskDetail"));
  NameScrollArea(this, QStringLiteral("Disk report"));
  // The content follows the width of the viewport, so with the horizontal scroll bar off its texts
  // wrap, and only the height scrolls.
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content_ = new DiskDetailContent(std::move(disk), std::move(report), std::move(history),
                                   std::move(onStart), std::move(showsAllAttributes));
  content_->setObjectName(QStringLiteral("content"));
  // The scroll area takes ownership of the content here, which was made without a parent.
  setWidget(content_);
  // Both parts are read from content_, so this cannot move above its creation.
  setWindowTitle(title() + QStringLiteral(" — ") + subtitle());
}

DiskDetailView* DiskDetailView::ForStore(DiskStore& store, const QString& diskID,
                                         StartOperation onStart,
                                         ExpandedBinding showsAllAttributes, QWidget* parent) {
  // The three lookups copy the ID but hold the store by reference, and return copies, so the view
  // keeps no pointer into the store's containers.
  const auto find = [&store, diskID]() -> std::optional<Disk> {
    for (const Disk& d : store.disks()) {
      if (d.id == diskID) return d;
    }
    return std::nullopt;
  };
  const auto report = [&store, diskID]() -> std::optional<Report> {
    const auto it = store.reports().find(diskID);
    return it == store.reports().end() ? std::nullopt : std::optional<Report>(it->second);
  };
  const auto history = [&store, diskID]() -> std::optional<DriveHistory> {
    const auto it = store.histories().find(diskID);
    return it == store.histories().end() ? std::nullopt : std::optional<DriveHistory>(it->second);
  };
  // A disk the store does not list still gets a view: its ID then serves as its model too. The
  // disk is looked up only once; later refreshes renew the report and the history.
  Disk disk = find().value_or(Disk{});
  if (disk.id.isEmpty()) {
    disk.id = diskID;
    disk.model = diskID;
  }
  auto* view = new DiskDetailView(disk, report(), history(), std::move(onStart),
                                  std::move(showsAllAttributes), parent);
  const auto refresh = [view, report, history] { view->setReport(report(), history()); };
  // With the view as the receiver, Qt ends the connection when the view is deleted, so refresh
  // does not run with a dangling pointer. It runs on each signal, whichever disk changed, and
  // setReport drops data that is the same.
  connect(&store, &DiskStore::reportsChanged, view, refresh);
  connect(&store, &DiskStore::historiesChanged, view, refresh);
  return view;
}

QString DiskDetailView::title() const { return present::ReportTitle(content_->disk()); }

QString DiskDetailView::subtitle() const {
  return present::ReportSubtitle(content_->disk(), content_->report());
}

void DiskDetailView::setReport(std::optional<Report> report, std::optional<DriveHistory> history) {
  // Must be read before the content changes, since the subtitle is made from the current report.
  // The title depends on the disk alone, which stays the same, so comparing subtitles is enough to
  // decide about the signal.
  const QString before = subtitle();
  content_->setReport(std::move(report), std::move(history));
  setWindowTitle(title() + QStringLiteral(" — ") + subtitle());
  if (subtitle() != before) Q_EMIT titleChanged();
}

}  // namespace platterly::app::ui
