/*
 * Builds the compact status panel: the running activity, a row per disk, the time of the checks
 * and the main buttons. StatusMenu listens to the store, monitor, activity centre and model, and
 * each signal leads to a render method that reads the current state afresh instead of taking it
 * from the signal. The disk rows are rebuilt on each list render, so nothing should hold on to
 * one. A timer refreshes the time text while the menu is visible.
 */
#include "ui/status_menu.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/look.h"
#include "ui/palette.h"
#include "ui/digits.h"
#include "ui/elided_label.h"
#include "ui/widgets.h"

namespace platterly::app::ui {
namespace {

QLabel* NamedLabel(const char* name, const QFont& font) {
  auto* label = new QLabel;
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  return label;
}

// A label whose digits are of one width (digits.h), so that a changing
// number does not jiggle.
QLabel* NumberText(const char* name, const QFont& font) {
  auto* label = new DigitsLabel;
  label->setObjectName(QString::fromLatin1(name));
  label->setFont(font);
  return label;
}

}  // namespace

// --- DiskStatusRow ---------------------------------------------------------------------

DiskStatusRow::DiskStatusRow(QWidget* parent)
    : QAbstractButton(parent),
      dot_(new HealthDot(8)),
      name_(new ElidedLabel({}, Qt::ElideRight)),
      temperature_(NumberText("temperature", StyleFont(TextStyle::callout))),
      status_(NamedLabel("status", StyleFont(TextStyle::callout))) {
  dot_->setObjectName(QStringLiteral("dot"));
  name_->setObjectName(QStringLiteral("name"));
  name_->setFont(StyleFont(TextStyle::callout));
  // The fixed width lines up the status column, and the temperatures beside it, from row to row.
  status_->setFixedWidth(70);
  status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  SetTextColor(temperature_, present::ColorRole::secondary);
  // The children let mouse events through, so the whole row acts as one button wherever it is
  // clicked.
  for (QWidget* w : std::initializer_list<QWidget*>{dot_, name_, temperature_, status_}) {
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 4, 6, 4);
  row->setSpacing(8);
  row->addWidget(dot_);
  row->addWidget(name_, 1);
  row->addSpacing(8);
  row->addWidget(temperature_);
  row->addWidget(status_);
  setCursor(Qt::PointingHandCursor);
}

// Fills the row from a model and can be called again, since each part is overwritten, including a
// temperature that is no longer there.
void DiskStatusRow::set(const present::StatusRowModel& model) {
  model_ = model;
  setObjectName(QStringLiteral("row-") + model.id);
  dot_->set(model.dot, model.dotOpacity);
  name_->setFullText(model.name);
  // A hidden label takes no room in the layout, so the name gets the space.
  temperature_->setVisible(model.temperature.has_value());
  temperature_->setText(model.temperature.value_or(QString()));
  status_->setText(model.status);
  SetTextColor(status_, model.statusColor);
  // One element for assistive technology.
  QStringList parts{model.name};
  // The spoken name follows the visible order, such as "vda" then the status when there is no
  // temperature, so no empty part is read out.
  if (model.temperature) parts << *model.temperature;
  parts << model.status;
  setAccessibleName(parts.join(QStringLiteral(", ")));
}

QSize DiskStatusRow::sizeHint() const { return layout()->sizeHint(); }

void DiskStatusRow::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void DiskStatusRow::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

// Paints only the hover background, a 7 % tint of the primary colour; the child widgets draw the
// contents over it.
void DiskStatusRow::paintEvent(QPaintEvent*) {
  if (!hovering_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = color(present::ColorRole::primary);
  fill.setAlphaF(0.07f);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(rect()), 5, 5);
}

// --- ActivityPanel ---------------------------------------------------------------------

ActivityPanel::ActivityPanel(ActivityCenter& activity, std::function<void()> show, QWidget* parent)
    : QWidget(parent),
      activity_(activity),
      title_(NamedLabel("activityTitle", StyleFont(TextStyle::headline))),
      disk_(NamedLabel("activityDisk", StyleFont(TextStyle::callout))),
      percent_(NumberText("percent", QFont())),
      detail_(NumberText("activityDetail", StyleFont(TextStyle::callout))),
      bar_(new Bar) {
  bar_->setObjectName(QStringLiteral("bar"));
  SetTextColor(disk_, present::ColorRole::secondary);
  SetTextColor(detail_, present::ColorRole::secondary);
  QFont big = percent_->font();
  big.setPixelSize(26);
  big.setWeight(QFont::DemiBold);
  percent_->setFont(big);

  auto* head = new QVBoxLayout;
  head->setSpacing(2);
  head->addWidget(title_);
  head->addWidget(disk_);
  auto* numbers = new QHBoxLayout;
  // Baseline alignment sets the large percentage and the smaller detail text on one line of
  // writing despite their different heights.
  numbers->addWidget(percent_, 0, Qt::AlignBaseline);
  numbers->addStretch(1);
  numbers->addWidget(detail_, 0, Qt::AlignBaseline);
  auto* showButton = new QPushButton(QStringLiteral("Show Platterly"));
  showButton->setObjectName(QStringLiteral("showButton"));
  auto* stop = new QPushButton(QStringLiteral("Stop"));
  stop->setObjectName(QStringLiteral("stopButton"));
  SetTextColor(stop, present::ColorRole::healthBad);  // the destructive role
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(showButton);
  buttons->addStretch(1);
  buttons->addWidget(stop);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addLayout(head);
  layout->addLayout(numbers);
  layout->addWidget(bar_);
  layout->addLayout(buttons);

  connect(showButton, &QPushButton::clicked, this, [show] { show(); });
  connect(stop, &QPushButton::clicked, this, [this] {
    // The action is fetched at the click rather than when connecting, so it is the one set at that
    // moment; an empty one is skipped.
    if (const auto& stopAction = activity_.stopAction()) stopAction();
  });
  connect(&activity_, &ActivityCenter::currentChanged, this, &ActivityPanel::Render);
  // The signal reports only later changes, so an activity already running has to be rendered once
  // here.
  Render();
}

void ActivityPanel::Render() {
  const auto& current = activity_.current();
  // With no activity the old texts stay in place; StatusMenu hides the panel when the centre is
  // not active.
  if (!current) return;
  title_->setText(current->title);
  disk_->setText(current->disk);
  percent_->setText(activity_.percentText());
  detail_->setText(current->detail);
  bar_->setFraction(current->progress);
}

// --- StatusMenu ------------------------------------------------------------------------

StatusMenu::StatusMenu(AppModel& model, Actions actions, QWidget* parent)
    : QFrame(parent),
      model_(model),
      actions_(std::move(actions)),
      activity_(new ActivityPanel(model.activity(), [this] {
        // done() is emitted before the model is asked to open, so whoever listens to it has
        // reacted first when connected directly. The settings button, the open button and the disk
        // rows keep the same order.
        Q_EMIT done();
        // No disk id is given here, unlike in the click handler of a disk row.
        model_.open(std::nullopt);
      })),
      activityDivider_(Divider()),
      summary_(NamedLabel("summary", StyleFont(TextStyle::headline))),
      placeholder_(NamedLabel("placeholder", StyleFont(TextStyle::callout))),
      rows_(new QVBoxLayout),
      checkStatus_(NumberText("checkStatus", StyleFont(TextStyle::caption))),
      checkNow_(new QPushButton(QStringLiteral("Check now"))),
      checking_(new Spinner(14)) {
  setObjectName(QStringLiteral("statusMenu"));
  activity_->setObjectName(QStringLiteral("activityPanel"));
  checkNow_->setObjectName(QStringLiteral("checkNow"));
  checking_->setObjectName(QStringLiteral("checking"));
  setFrameShape(QFrame::StyledPanel);
  setFixedWidth(340);
  SetTextColor(placeholder_, present::ColorRole::secondary);
  SetTextColor(checkStatus_, present::ColorRole::secondary);
  QFont small = checkNow_->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  checkNow_->setFont(small);

  auto* list = new QVBoxLayout;
  list->setSpacing(4);
  list->addWidget(summary_);
  list->addSpacing(2);
  list->addWidget(placeholder_);
  rows_->setSpacing(0);
  list->addLayout(rows_);

  auto* status = new QHBoxLayout;
  status->addWidget(checkStatus_, 1);
  status->addWidget(checking_);
  status->addWidget(checkNow_);
  auto* open = new QPushButton(QStringLiteral("Open Platterly"));
  open->setObjectName(QStringLiteral("openButton"));
  auto* settings = new QPushButton(QStringLiteral("Settings …"));
  settings->setObjectName(QStringLiteral("settingsButton"));
  auto* quit = new QPushButton(QStringLiteral("Quit"));
  quit->setObjectName(QStringLiteral("quitButton"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(open);
  buttons->addStretch(1);
  buttons->addWidget(settings);
  buttons->addWidget(quit);
  auto* bottom = new QVBoxLayout;
  bottom->setSpacing(10);
  bottom->addLayout(status);
  bottom->addLayout(buttons);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(12);
  layout->addWidget(activity_);
  layout->addWidget(activityDivider_);
  layout->addLayout(list);
  layout->addWidget(Divider());
  layout->addLayout(bottom);

  connect(open, &QPushButton::clicked, this, [this] {
    Q_EMIT done();
    model_.open(std::nullopt);
  });
  connect(settings, &QPushButton::clicked, this, [this] {
    Q_EMIT done();
    // Both actions are optional; without one, the button has no further effect.
    if (actions_.openSettings) actions_.openSettings();
  });
  connect(quit, &QPushButton::clicked, this, [this] {
    if (actions_.quit) actions_.quit();
  });
  connect(checkNow_, &QPushButton::clicked, this, [this] { model_.monitor().checkNow(); });

  DiskStore& store = model_.store();
  // Disks and reports both feed the rows and the summary, so either one rebuilds the list. A
  // change of loading goes to RenderLoading(), which renders the list itself, and everything that
  // affects only the time text goes to Tick().
  connect(&store, &DiskStore::disksChanged, this, &StatusMenu::RenderList);
  connect(&store, &DiskStore::reportsChanged, this, &StatusMenu::RenderList);
  connect(&store, &DiskStore::loadingChanged, this, &StatusMenu::RenderLoading);
  connect(&store, &DiskStore::lastRefreshChanged, this, &StatusMenu::Tick);
  connect(&model_.monitor(), &DiskMonitor::nextCheckChanged, this, &StatusMenu::Tick);
  connect(&model_.activity(), &ActivityCenter::currentChanged, this, &StatusMenu::RenderActivity);
  connect(&model_, &AppModel::presentationChanged, this, &StatusMenu::Tick);
  // The text depends on the current time, so it has to be renewed even when no signal arrives;
  // every 30 seconds is enough for that here.
  timeline_.setInterval(30'000);
  connect(&timeline_, &QTimer::timeout, this, &StatusMenu::Tick);
  // Brings the new widgets to the present state, as the connections above only cover what happens
  // from now on.
  RenderActivity();
  RenderList();
  RenderLoading();
  Tick();
}

void StatusMenu::showEvent(QShowEvent* event) {
  // The timer stands still while the menu is hidden, so the text may be old by now and is renewed
  // before the first interval has passed.
  Tick();
  timeline_.start();
  QFrame::showEvent(event);
}

void StatusMenu::hideEvent(QHideEvent* event) {
  timeline_.stop();
  QFrame::hideEvent(event);
}

// Reads everything anew, including the monitoring setting, so a change to that setting shows at
// the next tick at the latest while the menu is visible.
void StatusMenu::Tick() {
  checkStatus_->setText(present::checkStatusText(
      model_.store().lastRefresh(), model_.monitor().nextCheck(),
      model_.defaults().boolValue(QStringLiteral("monitoring")), model_.scheduler().now()));
}

void StatusMenu::RenderActivity() {
  const bool active = model_.activity().isActive();
  activity_->setVisible(active);
  // The divider goes with the panel; otherwise a line would be left at the top of the menu.
  activityDivider_->setVisible(active);
  // The width is fixed, so this fits the height to the parts now visible.
  adjustSize();
}

// Exactly one of spinner and button is shown, so a check cannot be started from here while the
// store is loading.
void StatusMenu::RenderLoading() {
  const bool loading = model_.store().loading();
  checking_->setVisible(loading);
  checkNow_->setVisible(!loading);
  // The placeholder also depends on loading, and this is the only route by which that signal
  // reaches the list.
  RenderList();
}

void StatusMenu::RenderList() {
  const DiskStore& store = model_.store();
  summary_->setText(present::summaryText(store.disks(), store.reports()));
  const auto placeholder = present::diskListPlaceholder(store.disks(), store.loading());
  placeholder_->setVisible(placeholder.has_value());
  placeholder_->setText(placeholder.value_or(QString()));
  // takeAt(0) hands over the item and returns null once the layout is empty, which ends the loop.
  // Deleting a layout item does not delete its widget, so both are deleted, the widget first
  // because it is reached through the item.
  while (QLayoutItem* item = rows_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const Disk& disk : store.disks()) {
    const auto it = store.reports().find(disk.id);
    auto* row = new DiskStatusRow;
    // A disk without a report is still listed; the null pointer tells statusRow() that there is
    // none.
    row->set(present::statusRow(disk, it == store.reports().end() ? nullptr : &it->second));
    // The click handler gets its own copy of the id, because the disk belongs to the store's list,
    // which may have changed by the time of the click.
    const QString id = disk.id;
    connect(row, &QAbstractButton::clicked, this, [this, id] {
      Q_EMIT done();
      model_.open(id);
    });
    // The row was made without a parent; adding it to a layout installed in the menu makes the
    // menu its owner.
    rows_->addWidget(row);
  }
  // Fits the menu's height to the new number of rows, growing or shrinking it.
  adjustSize();
}

}  // namespace platterly::app::ui
