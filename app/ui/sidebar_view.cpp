/*
 * Draws the state of the disk store as a list of rows over a footer, and passes the user's choice
 * of disk back to the store. The store's signals for disks, reports and loading lead to Render,
 * which turns them into one model and rebuilds or updates the rows; its selection signal leads to
 * Select alone. Both directions of the selection go through ids_, so its order has to match the
 * list's rows. While selecting_ is set, a change of the current row comes from this code and is
 * not written back to the store.
 */
#include "ui/sidebar_view.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/look.h"
#include "ui/palette.h"
#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/widgets.h"

namespace platterly::app::ui {
namespace {

// The fill of the tile behind a row's icon: the base colour, which stands
// out on the sidebar's window colour.
QColor RowTileFill(const QPalette&) { return QApplication::palette().color(QPalette::Base); }

Time Now() { return std::chrono::system_clock::now(); }

}  // namespace

// --- DiskRow -------------------------------------------------------------------------

DiskRow::DiskRow(QWidget* parent)
    : QWidget(parent),
      icon_(new IconTile(32, 8, RowTileFill)),
      name_(new ElidedLabel({}, Qt::ElideRight)),
      subtitle_(new ElidedLabel({}, Qt::ElideRight)),
      dot_(new HealthDot(8)) {
  icon_->setObjectName(QStringLiteral("icon"));
  name_->setObjectName(QStringLiteral("name"));
  subtitle_->setObjectName(QStringLiteral("subtitle"));
  dot_->setObjectName(QStringLiteral("dot"));
  QFont semibold = name_->font();
  semibold.setWeight(QFont::DemiBold);
  name_->setFont(semibold);
  subtitle_->setFont(StyleFont(TextStyle::caption));

  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  texts->addWidget(name_);
  texts->addWidget(subtitle_);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 3, 10, 3);
  row->setSpacing(10);
  row->addWidget(icon_);
  row->addLayout(texts, 1);
  row->addSpacing(4);
  row->addWidget(dot_);
}

// The model is stored first because Colour takes the icon from model_. Calling this again on a
// selected row keeps its highlighted colours, since selected_ is left alone.
void DiskRow::set(const present::DiskRowModel& model) {
  model_ = model;
  name_->setFullText(model.name);
  subtitle_->setFullText(model.subtitle);
  dot_->set(model.dot, model.dotOpacity, model.dotAccessibleName);
  Colour();
}

void DiskRow::setSelected(bool selected) {
  selected_ = selected;
  Colour();
}

// Runs after a change of the model or of the selection, and sets the colours for both states, so a
// row that loses the selection gets its normal ones back.
void DiskRow::Colour() {
  const QPalette app = QApplication::palette();
  // A selected row lies on the highlight: its texts take the highlighted
  // text colour, as the list's own items do.
  if (selected_) {
    for (QWidget* w : {static_cast<QWidget*>(name_), static_cast<QWidget*>(subtitle_)}) {
      QPalette p = w->palette();
      // Inside the list a label draws with the Text role (the viewport's
      // background is Base), elsewhere with WindowText: set both.
      p.setColor(QPalette::WindowText, app.color(QPalette::HighlightedText));
      p.setColor(QPalette::Text, app.color(QPalette::HighlightedText));
      w->setPalette(p);
    }
    dot_->setRing(app.color(QPalette::HighlightedText));
  } else {
    SetTextColor(name_, present::ColorRole::primary);
    SetTextColor(subtitle_, present::ColorRole::secondary);
    dot_->setRing(std::nullopt);
  }
  // The icon keeps the secondary colour even on a selected row: it lies on its tile, which has its
  // own fill, not on the highlight.
  icon_->setIcon(model_.icon, color(present::ColorRole::secondary), 19);
}

// --- CopyrightFooter -----------------------------------------------------------------

CopyrightFooter::CopyrightFooter(QWidget* parent) : QWidget(parent) {
  // Read once, here: the application's version has to be set before the footer is made. An empty
  // version is passed on as none.
  const QString version = QCoreApplication::applicationVersion();
  auto* first = new QLabel(present::versionText(
      version.isEmpty() ? std::nullopt : std::optional<QString>(version)));
  auto* second = new QLabel(present::footerLine());
  first->setObjectName(QStringLiteral("version"));
  second->setObjectName(QStringLiteral("footerLine"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 10, 16, 10);
  layout->setSpacing(1);
  for (QLabel* l : {first, second}) {
    l->setTextFormat(Qt::PlainText);
    l->setFont(StyleFont(TextStyle::caption2));
    // Small text needs the contrast of the secondary colour; the fainter
    // tertiary one read at about 2:1 here.
    SetTextColor(l, present::ColorRole::secondary);
    layout->addWidget(l);
  }
  setAccessibleName(first->text() + QStringLiteral(", ") + second->text());
}

// --- SidebarView ---------------------------------------------------------------------

SidebarView::SidebarView(DiskStore& store, QWidget* parent)
    : QWidget(parent),
      store_(store),
      list_(new QListWidget),
      noDisks_(new UnavailableView),
      refreshButton_(new QToolButton),
      refreshSpinner_(new Spinner(14)),
      refresh_(new QAction(QStringLiteral("Refresh"), this)) {
  setObjectName(QStringLiteral("sidebar"));
  list_->setObjectName(QStringLiteral("diskList"));
  noDisks_->setObjectName(QStringLiteral("noDisks"));
  refreshButton_->setObjectName(QStringLiteral("refreshButton"));
  list_->setFrameShape(QFrame::NoFrame);
  NameScrollArea(list_, QStringLiteral("Disks"));
  // The sidebar lies on the window colour; the detail column on the base.
  QPalette sidebarPalette = list_->palette();
  // Copied from the application's palette at construction; Render does not set it again.
  sidebarPalette.setColor(QPalette::Base, QApplication::palette().color(QPalette::Window));
  list_->setPalette(sidebarPalette);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  noDisks_->set(QStringLiteral("No disks"), present::Icon::internalDrive, {});
  // The placeholder shares the list's grid cell, so clicks on it have to pass through to what lies
  // beneath.
  noDisks_->setAttribute(Qt::WA_TransparentForMouseEvents);

  auto* header = new QLabel(QStringLiteral("Disks"));
  header->setObjectName(QStringLiteral("sectionHeader"));
  header->setFont(StyleFont(TextStyle::caption));
  QFont bold = header->font();
  bold.setWeight(QFont::DemiBold);
  header->setFont(bold);
  SetTextColor(header, present::ColorRole::secondary);
  header->setContentsMargins(12, 10, 12, 4);

  refresh_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  refresh_->setShortcutContext(Qt::WindowShortcut);
  refresh_->setToolTip(QStringLiteral(
      "Look for disks and read them all again (Ctrl+R) – new disks also appear on their own"));
  // A shortcut works only once its action belongs to a widget; with the window context it then
  // fires wherever the focus is in the sidebar's window.
  addAction(refresh_);
  // Nothing is drawn here: the spinner and the new rows come with the store's signals, through
  // Render.
  connect(refresh_, &QAction::triggered, this, [this] { store_.refresh(Now()); });
  refresh_->setIcon(IconSet(present::Icon::refresh, color(present::ColorRole::secondary)));
  // The button takes its icon, tooltip and enabled state from the action, so Render enables or
  // disables the action alone.
  refreshButton_->setDefaultAction(refresh_);
  refreshButton_->setAutoRaise(true);
  refreshButton_->setFixedSize(22, 22);
  refreshButton_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  refreshButton_->setIconSize(QSize(15, 15));
  refreshButton_->setProperty("iconId", present::IconId(present::Icon::refresh));
  refreshSpinner_->setObjectName(QStringLiteral("refreshSpinner"));

  auto* listArea = new QGridLayout;
  listArea->setContentsMargins(0, 0, 0, 0);
  listArea->addWidget(list_, 0, 0);
  listArea->addWidget(noDisks_, 0, 0);

  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(0, 0, 14, 0);
  bottom->addWidget(new CopyrightFooter, 1);
  bottom->addWidget(refreshButton_);
  bottom->addWidget(refreshSpinner_);
  // The spinner takes the button's place without moving the footer.
  refreshSpinner_->setFixedSize(22, 22);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(header);
  layout->addLayout(listArea, 1);
  layout->addLayout(bottom);

  // The filter sits on the viewport, not on the list, because the viewport's width is the one the
  // rows are laid out in.
  list_->viewport()->installEventFilter(this);
  // The rows are coloured whoever caused the change; the checks after the loop then decide whether
  // it was a pick to hand to the store. Without the selecting_ check, refilling the list could
  // overwrite the store's selection.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    for (int i = 0; i < list_->count(); ++i) {
      if (auto* w = qobject_cast<DiskRow*>(list_->itemWidget(list_->item(i)))) w->setSelected(i == row);
    }
    if (selecting_ || row < 0 || row >= static_cast<int>(ids_.size())) return;
    store_.setSelection(ids_[static_cast<std::size_t>(row)]);
  });
  connect(&store_, &DiskStore::disksChanged, this, &SidebarView::Render);
  connect(&store_, &DiskStore::reportsChanged, this, &SidebarView::Render);
  connect(&store_, &DiskStore::loadingChanged, this, &SidebarView::Render);
  connect(&store_, &DiskStore::selectionChanged, this, &SidebarView::Select);
  // The signals report later changes only, so the first state is drawn here.
  Render();
}

// Safe to call for any change, as it reads the whole state anew.
void SidebarView::Render() {
  const present::SidebarModel model = present::sidebar(store_.disks(), store_.reports(), store_.loading());
  std::vector<QString> ids;
  for (const auto& row : model.rows) ids.push_back(row.id);
  // Rows are rebuilt only if the disks or their order changed: {a, b} to {b, a} rebuilds, while a
  // new report for a updates its row in place. That keeps the scroll position and the current row
  // during a refresh.
  if (ids != ids_) {
    selecting_ = true;
    list_->clear();
    ids_ = ids;
    for (const auto& row : model.rows) {
      auto* item = new QListWidgetItem(list_);
      auto* widget = new DiskRow;
      widget->set(row);
      // The list does not measure a row's widget, so the item carries its height, plus 2 pixels.
      // The width of 0 leaves the width to the list.
      item->setSizeHint(QSize(0, widget->sizeHint().height() + 2));
      item->setData(Qt::AccessibleTextRole, row.accessibleName);
      // The list owns the widget from here on and deletes it with its item, so no pointer to a row
      // is kept across a rebuild.
      list_->setItemWidget(item, widget);
    }
    selecting_ = false;
  } else {
    for (std::size_t i = 0; i < model.rows.size(); ++i) {
      QListWidgetItem* item = list_->item(static_cast<int>(i));
      // A screen reader reads the item, not the row drawn over it.
      item->setData(Qt::AccessibleTextRole, model.rows[i].accessibleName);
      if (auto* w = qobject_cast<DiskRow*>(list_->itemWidget(item))) w->set(model.rows[i]);
    }
  }
  noDisks_->setVisible(model.showsNoDisks);
  refresh_->setEnabled(model.refreshEnabled);
  // One flag drives both, so exactly one of the button and the spinner is shown.
  refreshButton_->setVisible(!model.refreshShowsProgress);
  refreshSpinner_->setVisible(model.refreshShowsProgress);
  // Comes last, because it looks the disk up in the new ids_: if disk b moved from row 1 to row 0
  // in a rebuild, row 0 becomes current.
  Select();
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event) {
  // A list narrowed from the side (the split view dragged) keeps its rows
  // at their old width, cutting off their dots, until it lays them out
  // again: it does so on every change of width.
  if (watched == list_->viewport() && event->type() == QEvent::Resize) {
    const auto* resize = static_cast<QResizeEvent*>(event);
    // A change of height alone, such as 200x300 to 200x400, needs no new layout.
    if (resize->size().width() != resize->oldSize().width()) list_->doItemsLayout();
  }
  // The event is only watched, not consumed, so the viewport still handles its own resize.
  return QWidget::eventFilter(watched, event);
}

// Makes the current row follow the store. With ids_ {a, b, c} and b selected the row is 1; with no
// selection, or a disk that is not listed, it stays -1.
void SidebarView::Select() {
  int row = -1;
  if (const auto& selection = store_.selection()) {
    for (std::size_t i = 0; i < ids_.size(); ++i) {
      if (ids_[i] == *selection) row = static_cast<int>(i);
    }
  }
  // Ends the round trip of a user's pick: the list has already moved to that row when the store's
  // signal arrives here.
  if (list_->currentRow() == row) return;
  selecting_ = true;
  list_->setCurrentRow(row);
  // Qt keeps the current item and the selection apart, so the selection is cleared too and no row
  // stays highlighted.
  if (row < 0) list_->clearSelection();
  selecting_ = false;
}

}  // namespace platterly::app::ui
