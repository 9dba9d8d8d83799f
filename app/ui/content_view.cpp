#include "ui/content_view.h"

#include <QContextMenuEvent>
#include <QDialog>
#include <QFileDialog>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/formatters.h"
#include "present/disk_report.h"
#include "present/main_window.h"
#include "present/operation_sheet.h"
#include "present/text.h"
#include "ui/confirmation.h"
#include "ui/disk_detail.h"
#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/look.h"
#include "ui/motion.h"
#include "ui/palette.h"
#include "ui/sheet_keeper.h"
#include "ui/sidebar_view.h"
#include "ui/widgets.h"

namespace platterly::app::ui {
namespace {

using present::MenuItem;

// A window-modal dialog around a sheet's content, kept over its window.
// closed runs when the dialog goes, whichever way. The dialog goes by the
// title the content shows on its face, which the content gives as its own
// window title.
QDialog* Sheet(QWidget* parent, const char* name, QWidget* content, std::function<void()> closed) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QString::fromLatin1(name));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  SetWindowTitleToHeading(dialog, content->windowTitle());
  QObject::connect(content, &QWidget::windowTitleChanged, dialog,
                   [dialog](const QString& title) { SetWindowTitleToHeading(dialog, title); });
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content);
  QObject::connect(dialog, &QDialog::finished, dialog, [closed = std::move(closed)] { closed(); });
  if (parent) KeepSheetOverWindow(dialog, parent->window());
  dialog->open();
  return dialog;
}

void Close(QPointer<QDialog>& dialog) {
  if (QDialog* d = dialog.data()) {
    dialog = nullptr;
    // Its finished() must not clear a newer state. Only that: a disconnect
    // of everything would take Qt's own watch of the dialog's end with it,
    // and the screen reader's handle of the sheet would outlive it.
    QObject::disconnect(d, &QDialog::finished, nullptr, nullptr);
    d->close();
  }
}

}  // namespace

// --- ReadingBadge ----------------------------------------------------------------------

ReadingBadge::ReadingBadge(QWidget* parent)
    : QWidget(parent), label_(new QLabel), spinner_(new Spinner(14)) {
  label_->setObjectName(QStringLiteral("badgeText"));
  label_->setTextFormat(Qt::PlainText);
  QFont font = StyleFont(TextStyle::callout);
  font.setWeight(QFont::Medium);
  label_->setFont(font);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(18, 12, 18, 12);
  row->setSpacing(10);
  row->addWidget(spinner_);
  row->addWidget(label_);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setColor(QColor(0, 0, 0, 31));
  shadow->setBlurRadius(24);
  shadow->setOffset(0, 4);
  setGraphicsEffect(shadow);
}

void ReadingBadge::setText(const QString& text) {
  label_->setText(text);
  adjustSize();
}

QString ReadingBadge::text() const { return label_->text(); }

void ReadingBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor fill = palette().color(QPalette::Window);
  fill.setAlphaF(0.96f);
  QColor edge = palette().color(QPalette::WindowText);
  edge.setAlphaF(0.12f);
  p.setPen(QPen(edge, 1));
  p.setBrush(fill);
  p.drawRoundedRect(r, 12, 12);
}

// --- ContentView -----------------------------------------------------------------------

ContentView::ContentView(DiskStore& store, HelperManager& helper, ActivityCenter& activity,
                         Scheduler& scheduler, Views views, QWidget* parent)
    : QWidget(parent),
      store_(store),
      helper_(helper),
      activity_(activity),
      scheduler_(scheduler),
      views_(std::move(views)),
      sidebar_(new SidebarView(store)),
      detail_(new QStackedWidget),
      unavailable_(new UnavailableView),
      reportPage_(new QWidget),
      headerTitle_(ElidedTitle(TextStyle::title3, present::ColorRole::primary, QFont::DemiBold)),
      headerSubtitle_(ElidedTitle(TextStyle::caption, present::ColorRole::secondary)),
      badge_(new ReadingBadge(reportPage_)),
      toolbar_(new QToolBar(QStringLiteral("Disk"), this)),
      readUSB_(new QToolButton),
      readTest_(new QToolButton),
      operationsMenu_(new QMenu(this)),
      share_(new QToolButton),
      shareMenu_(new QMenu(this)) {
  setObjectName(QStringLiteral("content"));
  if (!views_.detail) {
    views_.detail = [binding = views_.showsAllAttributes](
                        const Disk& disk, const Report* report, const DriveHistory* history,
                        std::function<void(const Operation&)> onStart) -> QWidget* {
      return new DiskDetailView(disk, report ? std::optional(*report) : std::nullopt,
                                history ? std::optional(*history) : std::nullopt,
                                std::move(onStart), binding);
    };
    views_.updateDetail = [](QWidget* screen, const Report* report, const DriveHistory* history) {
      auto* view = qobject_cast<DiskDetailView*>(screen);
      if (!view) return false;
      view->setReport(report ? std::optional(*report) : std::nullopt,
                      history ? std::optional(*history) : std::nullopt);
      return true;
    };
  }
  chooseFolder_ = [](QWidget* parent, std::function<void(std::optional<QString>)> done) {
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("rescueFolderChooser"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setWindowTitle(QStringLiteral("Choose a folder on another disk for the rescue image"));
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
      const QStringList files = dialog->selectedFiles();
      if (result != QDialog::Accepted || files.isEmpty()) {
        done(std::nullopt);
      } else {
        done(files.front());
      }
    });
    dialog->open();
  };

  // The detail column.
  detail_->setObjectName(QStringLiteral("detail"));
  unavailable_->setObjectName(QStringLiteral("unavailable"));
  reportPage_->setObjectName(QStringLiteral("reportPage"));
  badge_->setObjectName(QStringLiteral("readingBadge"));
  auto* reportLayout = new QVBoxLayout(reportPage_);
  reportLayout->setContentsMargins(0, 0, 0, 0);
  reportLayout->setSpacing(0);
  // Above the report: the disk's name and, under it, its model and
  // identifier, as the operation sheet's header names its disk.
  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("reportHeader"));
  auto* headerColumn = new QVBoxLayout(header);
  headerColumn->setContentsMargins(24, 12, 24, 10);
  headerColumn->setSpacing(2);
  headerTitle_->setObjectName(QStringLiteral("reportTitle"));
  headerSubtitle_->setObjectName(QStringLiteral("reportSubtitle"));
  // A USB disk's name (vendor and product) can be longer than the column:
  // it is cut with "…", so that it never widens the column and moves the
  // sidebar.
  headerColumn->addWidget(headerTitle_);
  headerColumn->addWidget(headerSubtitle_);
  // A disk without a subtitle keeps its line, so that the report stands at
  // the same height for every disk.
  headerSubtitle_->setMinimumHeight(QFontMetrics(headerSubtitle_->font()).height());
  reportLayout->addWidget(header);
  reportLayout->addWidget(Divider());
  detail_->addWidget(unavailable_);
  detail_->addWidget(reportPage_);
  detail_->setAutoFillBackground(true);
  detail_->setBackgroundRole(QPalette::Base);
  badge_->hide();
  reportPage_->installEventFilter(this);

  auto* split = new QSplitter(Qt::Horizontal);
  split->setObjectName(QStringLiteral("split"));
  split->setChildrenCollapsible(false);
  sidebar_->setMinimumWidth(240);
  sidebar_->setMaximumWidth(340);
  split->addWidget(sidebar_);
  split->addWidget(detail_);
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
  split->setSizes({270, 900});
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(split);

  // The toolbar: its items sit at the trailing end.
  toolbar_->setObjectName(QStringLiteral("toolbar"));
  // The toolbar holds the operations: it has no way to be hidden, neither a
  // context menu of its own nor its entry in the window's.
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setContextMenuPolicy(Qt::PreventContextMenu);
  toolbar_->toggleViewAction()->setEnabled(false);
  toolbar_->toggleViewAction()->setVisible(false);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toolbar_->setIconSize(QSize(16, 16));
  auto* spacer = new QWidget;
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar_->addWidget(spacer);
  readUSB_->setObjectName(QStringLiteral("readUSB"));
  readUSB_->setText(QStringLiteral("Read over USB"));
  readUSB_->setToolTip(present::readUSBTooltip());
  readUSB_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  connect(readUSB_, &QToolButton::clicked, this, [this] { Start(&Operation::readUSB); });
  readTest_->setObjectName(QStringLiteral("readTest"));
  readTest_->setText(QStringLiteral("Read test"));
  readTest_->setToolTip(present::readTestTooltip());
  readTest_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // A click starts the quick test; pressing and holding opens the menu, and
  // so do the keys that open a button's menu (eventFilter).
  readTest_->setPopupMode(QToolButton::DelayedPopup);
  readTest_->setMenu(operationsMenu_);
  readTest_->installEventFilter(this);
  sidebar_->diskList()->installEventFilter(this);
  operationsMenu_->setObjectName(QStringLiteral("operationsMenu"));
  operationsMenu_->setToolTipsVisible(true);
  connect(readTest_, &QToolButton::clicked, this, [this] { Start(&Operation::readTest); });
  connect(operationsMenu_, &QMenu::aboutToShow, this, &ContentView::BuildOperationsMenu);
  share_->setObjectName(QStringLiteral("share"));
  share_->setToolTip(present::shareTooltip());
  share_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  share_->setPopupMode(QToolButton::InstantPopup);
  share_->setMenu(shareMenu_);
  shareMenu_->setObjectName(QStringLiteral("shareMenu"));
  // A widget in a toolbar is shown and hidden through its action.
  readUSBAction_ = toolbar_->addWidget(readUSB_);
  readTestAction_ = toolbar_->addWidget(readTest_);
  shareAction_ = toolbar_->addWidget(share_);

  // The share menu's items look the disk and its report up when they run.
  auto withReport = [this](auto act) {
    return [this, act] {
      const auto disk = Selected();
      if (!disk || !views_.reportTools) return;
      const auto it = store_.reports().find(disk->id);
      if (it == store_.reports().end()) return;
      act(it->second);
    };
  };
  QAction* pdf = shareMenu_->addAction(QStringLiteral("Export PDF …"));
  connect(pdf, &QAction::triggered, this, withReport([this](const Report& report) {
            if (!report.capture) return;
            views_.reportTools->exportPDF(
                *report.capture,
                views_.reportTools->exportFileName(report, QDateTime::currentDateTimeUtc().date()));
          }));
  QAction* json = shareMenu_->addAction(QStringLiteral("Export JSON …"));
  connect(json, &QAction::triggered, this, withReport([this](const Report& report) {
            if (!report.capture) return;
            views_.reportTools->saveJSON(
                *report.capture,
                views_.reportTools->exportFileName(report, QDateTime::currentDateTimeUtc().date()));
          }));
  shareMenu_->addSeparator();
  QAction* upload = shareMenu_->addAction(QStringLiteral("Upload to Platterly Cloud …"));
  connect(upload, &QAction::triggered, this, withReport([this](const Report& report) {
            views_.reportTools->setUploadCandidate(report);
          }));
  if (views_.reportTools) {
    connect(views_.reportTools, &ReportActions::busyChanged, this, &ContentView::RenderToolbar);
  }
  shareSpin_ = new QTimer(this);
  shareSpin_->setInterval(80);
  connect(shareSpin_, &QTimer::timeout, this, [this] {
    shareStep_ = (shareStep_ + 1) % 12;
    SpinShare();
  });

  for (auto signal : {&DiskStore::disksChanged, &DiskStore::reportsChanged,
                      &DiskStore::loadingChanged, &DiskStore::failureChanged,
                      &DiskStore::historiesChanged, &DiskStore::selectionChanged}) {
    connect(&store_, signal, this, [this] {
      RenderDetail();
      RenderToolbar();
    });
  }
  // A dialog about a disk that the list no longer shows as that drive
  // closes (the listing of a refresh, and again once its reports are in).
  for (auto signal : {&DiskStore::disksChanged, &DiskStore::reportsChanged}) {
    connect(&store_, signal, this, &ContentView::CheckWatched);
  }
  // The toolbar keeps the height its buttons give it while it shows none
  // (no disk selected yet), so that the window's content does not move down
  // when the first disk is selected.
  toolbar_->setMinimumHeight(toolbar_->sizeHint().height());
  RenderDetail();
  RenderToolbar();
}

ContentView::~ContentView() {
  for (QPointer<QDialog>* d : {&sheet_, &importantSheet_, &eraseSheet_, &driveCheck_}) Close(*d);
}

void ContentView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Every time the content is shown; a refresh already running serves it
  // (asking then would read every disk once more when it ends).
  if (!event->spontaneous() && !store_.loading()) store_.refresh(scheduler_.now());
}

std::optional<Disk> ContentView::Selected() const {
  return present::selectedDisk(store_.disks(), store_.selection());
}

void ContentView::RenderDetail() {
  const present::Detail d = present::detail(store_.disks(), store_.reports(), store_.loading(),
                                            store_.failure(), store_.selection());
  if (d.kind != present::Detail::Case::report) {
    unavailable_->set(d.title, d.icon, d.description,
                      d.kind == present::Detail::Case::loading);
    detail_->setCurrentWidget(unavailable_);
    SetReportTitle({}, {});
    return;
  }
  Built wanted{*d.disk, {}, {}};
  if (auto it = store_.reports().find(d.disk->id); it != store_.reports().end()) wanted.report = it->second;
  if (auto it = store_.histories().find(d.disk->id); it != store_.histories().end()) wanted.history = it->second;
  SetReportTitle(present::ReportTitle(wanted.disk), present::ReportSubtitle(wanted.disk, wanted.report));
  // The same disk with a new report or history: updated in place when the
  // screen can take it.
  const bool sameDisk = built_ && report_ && built_->disk == wanted.disk;
  if (sameDisk && !(*built_ == wanted) && views_.updateDetail &&
      views_.updateDetail(report_, wanted.report ? &*wanted.report : nullptr,
                          wanted.history ? &*wanted.history : nullptr)) {
    built_ = wanted;
  }
  if (!built_ || !(*built_ == wanted) || !report_) {
    delete report_.data();
    built_ = wanted;
    report_ = views_.detail(wanted.disk, wanted.report ? &*wanted.report : nullptr,
                            wanted.history ? &*wanted.history : nullptr,
                            [this](const Operation& op) { setOperation(op); });
    reportPage_->layout()->addWidget(report_);
    report_->show();
  }
  detail_->setCurrentWidget(reportPage_);
  badge_->setVisible(d.badge.has_value());
  if (d.badge) {
    badge_->setText(*d.badge);
    badge_->raise();
    PlaceBadge();
  }
}

void ContentView::SetReportTitle(const QString& title, const QString& subtitle) {
  headerTitle_->setFullText(title);
  headerSubtitle_->setFullText(subtitle);
  if (title == reportTitle_ && subtitle == reportSubtitle_) return;
  reportTitle_ = title;
  reportSubtitle_ = subtitle;
  Q_EMIT reportTitleChanged();
}

void ContentView::PlaceBadge() {
  const QSize size = badge_->sizeHint();
  badge_->setGeometry(QRect(QPoint((reportPage_->width() - size.width()) / 2,
                                   (reportPage_->height() - size.height()) / 2),
                            size));
}

namespace {

// The keys that open a widget's menu of commands as a right-click does: the
// Menu key and Shift+F10.
bool OpensContextMenu(const QKeyEvent* key) {
  const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
  return (key->key() == Qt::Key_Menu && mods == Qt::NoModifier) ||
         (key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier);
}

}  // namespace

bool ContentView::eventFilter(QObject* watched, QEvent* event) {
  // The badge floats centred over the report screen, whatever its size.
  if (watched == reportPage_ && event->type() == QEvent::Resize) PlaceBadge();
  const auto underButton = [this] { return readTest_->mapToGlobal(QPoint(0, readTest_->height())); };
  // Holding a key down does not open the read-test button's menu as holding
  // the mouse does: Down, Alt+Down, F4, the Menu key and Shift+F10 open it,
  // its first item chosen, so that the operations are in reach of the
  // keyboard.
  if (watched == readTest_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    const bool opens = ((key->key() == Qt::Key_Down || key->key() == Qt::Key_F4) &&
                        (mods == Qt::NoModifier || mods == Qt::AltModifier)) ||
                       OpensContextMenu(key);
    if (opens) {
      OpenOperationsMenu(underButton(), true);
      return true;
    }
  }
  // On X11 the Menu key reaches the focused widget as a request for its
  // context menu, before (and in place of) the key itself; left to the
  // button, that request would travel up to the window, whose menu is not
  // the operations. A right-click on the button asks the same way.
  if (watched == readTest_ && event->type() == QEvent::ContextMenu) {
    const auto* request = static_cast<QContextMenuEvent*>(event);
    const bool byMouse = request->reason() == QContextMenuEvent::Mouse;
    OpenOperationsMenu(byMouse ? request->globalPos() : underButton(), !byMouse);
    return true;
  }
  // Focus starts on the disk list: the same keys open the selected disk's
  // operations there (a right-click on a row is left alone: it may not be
  // the selected one).
  if (watched == sidebar_->diskList()) {
    if (event->type() == QEvent::KeyPress && OpensContextMenu(static_cast<QKeyEvent*>(event))) {
      if (OpenOperationsFromList()) return true;
    }
    if (event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
      if (OpenOperationsFromList()) return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ContentView::OpenOperationsMenu(QPoint at, bool byKey) {
  operationsMenu_->popup(at);
  if (byKey && !operationsMenu_->actions().isEmpty()) {
    operationsMenu_->setActiveAction(operationsMenu_->actions().front());
  }
}

bool ContentView::OpenOperationsFromList() {
  if (!Selected() || !readTestAction_->isVisible()) return false;
  QListWidget* list = sidebar_->diskList();
  QRect row = list->currentItem() ? list->visualItemRect(list->currentItem()) : QRect();
  row = row.intersected(list->viewport()->rect());
  const QPoint at = row.isEmpty() ? list->viewport()->mapToGlobal(QPoint(0, 0))
                                  : list->viewport()->mapToGlobal(row.bottomLeft() + QPoint(12, 1));
  OpenOperationsMenu(at, true);
  return true;
}

void ContentView::RenderToolbar() {
  const auto disk = Selected();
  const Report* report = nullptr;
  if (disk) {
    if (auto it = store_.reports().find(disk->id); it != store_.reports().end()) report = &it->second;
  }
  const std::optional<QString> busy =
      views_.reportTools ? views_.reportTools->busy() : std::nullopt;
  const present::Toolbar t = present::toolbar(disk, report, busy);
  readUSBAction_->setVisible(!t.empty && t.showsReadUSB);
  readTestAction_->setVisible(!t.empty);
  shareAction_->setVisible(!t.empty);
  // Without the report tools nothing can be exported yet.
  share_->setEnabled(t.shareEnabled && views_.reportTools);
  share_->setText(t.shareLabel);
  const QColor ink = color(present::ColorRole::primary);
  SetIcon(readUSB_, present::Icon::cable, ink, 16);
  SetIcon(readTest_, present::Icon::waveform, ink, 16);
  if (t.shareBusy) {
    // The busy text with a turning spinner as its icon; with reduced motion
    // the spinner stands still.
    share_->setProperty("iconId", QStringLiteral("progress"));
    SpinShare();
    if (!ReduceMotion() && !shareSpin_->isActive()) shareSpin_->start();
  } else {
    shareSpin_->stop();
    SetIcon(share_, present::Icon::share, ink, 16);
  }
}

void ContentView::SpinShare() {
  share_->setIcon(SpinnerIcon(16, shareStep_, color(present::ColorRole::secondary),
                              share_->devicePixelRatioF()));
}

void ContentView::BuildOperationsMenu() {
  operationsMenu_->clear();
  const auto disk = Selected();
  if (!disk) return;
  for (const MenuItem& item : present::operationsMenu(*disk)) {
    if (item.action == MenuItem::Action::divider) {
      operationsMenu_->addSeparator();
      continue;
    }
    QAction* action = operationsMenu_->addAction(item.title);
    action->setToolTip(item.tooltip);
    const int code = static_cast<int>(item.action);
    connect(action, &QAction::triggered, this, [this, code] { Act(code); });
  }
}

void ContentView::Act(int code) {
  const auto disk = Selected();
  if (!disk) return;
  switch (static_cast<MenuItem::Action>(code)) {
    case MenuItem::Action::quickTest: Start(&Operation::readTest); break;
    case MenuItem::Action::fullScan:
      fullScanCandidate_ = *disk;
      ShowFullScan();
      break;
    case MenuItem::Action::inspect: Start(&Operation::inspect); break;
    case MenuItem::Action::bench: Start(&Operation::bench); break;
    case MenuItem::Action::rescue:
      rescueCandidate_ = *disk;
      ChooseRescueFolder();
      break;
    case MenuItem::Action::repair:
      repairPlan_ = RepairPlan{*disk, std::nullopt};
      ShowRepair();
      break;
    case MenuItem::Action::capacity:
      capacityPlan_ = CapacityPlan{*disk};
      ShowCapacity();
      break;
    case MenuItem::Action::erase:
      eraseCandidate_ = *disk;
      ShowEraseSheet();
      break;
    case MenuItem::Action::wipe:
      wipePlan_ = WipePlan{*disk};
      ShowWipe();
      break;
    case MenuItem::Action::divider: break;
  }
}

void ContentView::Start(Operation (*builder)(Disk)) {
  if (auto disk = Selected()) setOperation(builder(*disk));
}

// --- The operation sheet ---------------------------------------------------------------

void ContentView::setOperation(std::optional<Operation> operation) {
  if (operation_ == operation && (sheet_ || !operation)) return;
  operation_ = std::move(operation);
  Close(sheet_);
  if (operation_) PresentSheet();
  Q_EMIT operationChanged();
}

bool ContentView::runsOperation() const {
  if (!sheet_) return false;
  for (QWidget* w : sheet_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w->property("running").toBool()) return true;
  }
  return false;
}

void ContentView::PresentSheet() {
  SheetHooks hooks;
  hooks.store = &store_;
  hooks.helper = &helper_;
  hooks.activity = &activity_;
  QPointer<ContentView> self(this);
  hooks.dismiss = [self] {
    if (self) self->setOperation(std::nullopt);
  };
  hooks.next = [self](const Operation& follow) {
    if (!self) return;
    // A follow-up that writes (the repair of what a read test found) is
    // for the drive the sheet ran on.
    const Chosen chosen{self->sheetSerial_, self->sheetRemovals_};
    self->setOperation(std::nullopt);
    // The sheet opens again on a later turn of the event loop.
    QTimer::singleShot(0, self, [self, follow, chosen] {
      if (!self) return;
      if (!follow.changesDisk()) return self->setOperation(follow);
      self->CheckThenGo(follow, chosen, [self](const Operation& checked) {
        if (self) self->setOperation(checked);
      });
    });
  };
  hooks.runAgain = [self](const Operation& operation, std::function<void(bool)> answered) {
    if (self) self->RunAgain(operation, std::move(answered));
  };
  sheetSerial_.reset();
  if (auto it = store_.reports().find(operation_->disk().id); it != store_.reports().end()) {
    sheetSerial_ = it->second.serial;
  }
  sheetRemovals_ = store_.removals(operation_->disk().id);
  // The shell always hands the real sheets (operation_views.h); a window
  // made without them keeps its view state and shows nothing.
  if (!views_.sheet) return;
  QWidget* content = views_.sheet(*operation_, hooks);
  sheet_ = Sheet(window(), "operationSheet", content, [self] {
    if (self) self->setOperation(std::nullopt);
  });
  if (sheet_) {
    for (const QPointer<QAction>& action : sheetActions_) {
      if (action) sheet_->addAction(action);
    }
  }
}

// "Run again" of a job that writes to the disk, and "Continue" of a rescue,
// which adds to the first drive's image: the name may stand for another
// drive by now (Linux gives a pulled stick's name to the next one plugged
// in, and a failing drive drops off the bus), so the disks are listed anew
// first, and a drive that is still the same goes through the first run's
// questions again.
void ContentView::RunAgain(const Operation& operation, std::function<void(bool)> answered) {
  if (checkingAgain_) return;
  checkingAgain_ = true;
  QPointer<ContentView> self(this);
  const std::optional<QString> serial = sheetSerial_;
  store_.refresh(scheduler_.now(), [self, operation, serial, answered = std::move(answered)] {
    if (!self) return;
    self->checkingAgain_ = false;
    self->CheckedAgain(operation, serial, answered);
  });
}

void ContentView::CheckedAgain(const Operation& operation,
                               const std::optional<QString>& serialBefore,
                               const std::function<void(bool)>& answered) {
  // The sheet went meanwhile: nothing was asked for any more.
  if (!sheet_ || operation_ != operation) return;
  const bool removedSince = store_.removals(operation.disk().id) != sheetRemovals_;
  const auto disk =
      present::DriveUnderName(present::DriveCheckpoint::runAgain, operation, serialBefore, removedSince,
                              store_.disks(), store_.reports(), store_.failure());
  if (!disk) {
    const present::DriveRefusal& look = disk.error();
    QMessageBox* box = RefusalBox(sheet_, "runAgainRefusal", look.title, look.message);
    QObject::connect(box, &QMessageBox::finished, box, [answered] {
      if (answered) answered(false);
    });
    box->open();
    return;
  }
  // A rescue asks nothing before it runs: it continues in the same sheet,
  // into the same image.
  if (operation.kind() == Operation::Case::rescue) {
    if (answered) answered(true);
    return;
  }
  // The same drive: the sheet goes, and the questions of a first run come,
  // about the disk as it is listed now (its volumes and importance too).
  setOperation(std::nullopt);
  AfterPause([this, operation, disk = *disk] {
    switch (operation.kind()) {
      case Operation::Case::capacity:
        capacityPlan_ = CapacityPlan{disk};
        ShowCapacity();
        break;
      case Operation::Case::format:
        eraseCandidate_ = disk;
        ShowEraseSheet();
        break;
      case Operation::Case::wipe:
        wipePlan_ = WipePlan{disk};
        ShowWipe();
        break;
      case Operation::Case::repair:
        repairPlan_ = RepairPlan{disk, operation.ranges()};
        ShowRepair();
        break;
      default:
        setOperation(operation);
        break;
    }
  });
}

// --- Confirmations ---------------------------------------------------------------------

void ContentView::ShowFullScan() {
  const Disk disk = *fullScanCandidate_;
  Confirm(this, "fullScanConfirmation", present::fullScanTitle(disk), present::fullScanMessage(disk),
          {{QStringLiteral("Start full scan"), QMessageBox::AcceptRole,
            [this, disk] { setOperation(Operation::fullScan(disk)); }},
           {QStringLiteral("Cancel"), QMessageBox::RejectRole, {}}},
          [this] { fullScanCandidate_.reset(); });
}

void ContentView::ShowRepair() {
  const RepairPlan plan = *repairPlan_;
  const Operation repair = Operation::repair(plan.disk, plan.ranges);
  const Chosen chosen = ChosenNow(plan.disk.id);
  auto run = [this](const Operation& checked) { setOperation(checked); };
  QMessageBox* box =
      Confirm(this, "repairConfirmation", DeviceText(plan.title()), plan.message(),
              {{QStringLiteral("Repair"), QMessageBox::DestructiveRole,
                [this, repair, chosen, run] { CheckThenGo(repair, chosen, run); }},
               {QStringLiteral("Cancel"), QMessageBox::RejectRole, {}}},
              [this] { repairPlan_.reset(); });
  Watch(box, repair, chosen);
}

void ContentView::ChooseRescueFolder() {
  choosingRescueFolder_ = true;
  QPointer<ContentView> self(this);
  chooseFolder_(this, [self](std::optional<QString> folder) {
    if (!self) return;
    self->choosingRescueFolder_ = false;
    self->ChoseRescueFolder(folder);
  });
}

void ContentView::ChoseRescueFolder(const std::optional<QString>& folder) {
  if (!rescueCandidate_ || !folder) return;
  const auto it = store_.reports().find(rescueCandidate_->id);
  const Report* report = it == store_.reports().end() ? nullptr : &it->second;
  rescuePlan_ = present::makeRescuePlan(*rescueCandidate_, *folder, report);
  ShowRescue();
}

void ContentView::ShowRescue() {
  const present::RescuePlan plan = *rescuePlan_;
  std::vector<Choice> choices;
  if (auto start = plan.startButton()) {
    choices.push_back({*start, QMessageBox::AcceptRole, [this, plan] {
                         setOperation(Operation::rescue(plan.disk, *plan.image));
                       }});
  }
  choices.push_back({QStringLiteral("Choose another folder"), QMessageBox::ActionRole,
                     [this] { ChooseRescueFolder(); }});
  choices.push_back({QStringLiteral("Cancel"), QMessageBox::RejectRole, {}});
  Confirm(this, "rescueConfirmation", plan.title(), plan.message(), std::move(choices),
          [this] { rescuePlan_.reset(); });
}

void ContentView::ShowWipe() {
  const WipePlan plan = *wipePlan_;
  const Chosen chosen = ChosenNow(plan.disk.id);
  // The important-disk question is asked about the disk as listed then.
  auto begins = [this](const Operation& checked) { begin(checked); };
  auto wipe = [this, chosen, begins](const Operation& operation) {
    return [this, chosen, begins, operation] { CheckThenGo(operation, chosen, begins); };
  };
  QMessageBox* box = Confirm(this, "wipeConfirmation", present::wipeTitle(plan.disk), plan.summary(),
                             {{QStringLiteral("Erase and Check Samples"), QMessageBox::DestructiveRole,
                               wipe(Operation::wipe(plan.disk, false))},
                              {QStringLiteral("Erase and Check Everything"),
                               QMessageBox::DestructiveRole, wipe(Operation::wipe(plan.disk, true))},
                              {QStringLiteral("Cancel"), QMessageBox::RejectRole, {}}},
                             [this] { wipePlan_.reset(); });
  Watch(box, Operation::wipe(plan.disk, false), chosen);
}

void ContentView::ShowCapacity() {
  const CapacityPlan plan = *capacityPlan_;
  const Operation capacity = Operation::capacity(plan.disk);
  const Chosen chosen = ChosenNow(plan.disk.id);
  auto begins = [this](const Operation& checked) { begin(checked); };
  QMessageBox* box =
      Confirm(this, "capacityConfirmation", present::capacityTitle(plan.disk), plan.capacityMessage(),
              {{QStringLiteral("Erase and Test"), QMessageBox::DestructiveRole,
                [this, capacity, chosen, begins] { CheckThenGo(capacity, chosen, begins); }},
               {QStringLiteral("Cancel"), QMessageBox::RejectRole, {}}},
              [this] { capacityPlan_.reset(); });
  Watch(box, capacity, chosen);
}

// --- The drive under the name at the moment of confirmation --------------------------
//
// Linux gives a pulled stick's name to the next disk plugged in at once, and
// a dialog stays open as long as the person reads it: the disk the dialogs
// named may not be the one the name stands for when the person confirms. So
// the disks are listed anew then, and only the same drive goes on, asked
// about as it is listed now.

ContentView::Chosen ContentView::ChosenNow(const QString& id) const {
  Chosen chosen;
  if (auto it = store_.reports().find(id); it != store_.reports().end()) {
    chosen.serial = it->second.serial;
  }
  chosen.removals = store_.removals(id);
  return chosen;
}

void ContentView::CheckThenGo(const Operation& operation, const Chosen& chosen,
                              std::function<void(const Operation&)> go) {
  if (driveCheck_) return;  // one confirmation at a time is checked
  const present::DriveCheckLook look = present::DriveCheck(operation);
  QMessageBox* box = PlainMessageBox(this, "driveCheck", look.title, look.message);
  box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  driveCheck_ = box;
  const int check = ++checks_;
  box->open();
  QPointer<ContentView> self(this);
  store_.refresh(scheduler_.now(), [self, check, operation, chosen, go = std::move(go)] {
    // Cancelled meanwhile: nothing is asked for any more.
    if (!self || check != self->checks_ || !self->driveCheck_) return;
    Close(self->driveCheck_);
    DiskStore& store = self->store_;
    const bool removedSince = store.removals(operation.disk().id) != chosen.removals;
    const auto disk =
        present::DriveUnderName(present::DriveCheckpoint::confirmation, operation, chosen.serial,
                                removedSince, store.disks(), store.reports(), store.failure());
    if (!disk) return self->Refuse(disk.error());
    go(operation.withDisk(*disk));
  });
}

void ContentView::Refuse(const present::DriveRefusal& refusal) {
  QWidget* over = sheet_ ? static_cast<QWidget*>(sheet_.data()) : this;
  RefusalBox(over, "driveRefusal", refusal.title, refusal.message)->open();
}

void ContentView::Watch(QDialog* dialog, const Operation& operation, const Chosen& chosen) {
  if (dialog) watched_ = Watched{dialog, operation, chosen};
}

void ContentView::CheckWatched() {
  // The repair of what a read test found is asked inside the sheet, about
  // the sheet's drive.
  if (sheet_ && operation_) {
    auto* box = sheet_->findChild<QMessageBox*>(QStringLiteral("repairConfirmation"));
    if (box && box->isVisible() && (!watched_ || watched_->dialog != box)) {
      Watch(box, Operation::repair(operation_->disk(), std::nullopt),
            Chosen{sheetSerial_, sheetRemovals_});
    }
  }
  if (!watched_) return;
  if (!watched_->dialog || !watched_->dialog->isVisible()) return watched_.reset();
  const Watched watched = *watched_;
  const QString& id = watched.operation.disk().id;
  // What the store lists: a refresh that failed changes nothing here; the
  // confirmation's own check fails closed.
  const auto disk = present::DriveUnderName(
      present::DriveCheckpoint::confirmation, watched.operation, watched.chosen.serial,
      store_.removals(id) != watched.chosen.removals, store_.disks(), store_.reports(), std::nullopt);
  if (disk) return;
  watched_.reset();
  // Closed as Cancel closes it: its state goes, nothing starts.
  watched.dialog->reject();
  Refuse(disk.error());
}

// --- The erase and important-disk sheets -----------------------------------------------

void ContentView::begin(const Operation& operation) {
  if (operation.disk().importance()) {
    importantCheck_ = operation;
    ShowImportant(ChosenNow(operation.disk().id));
  } else {
    setOperation(operation);
  }
}

void ContentView::AfterPause(std::function<void()> action) {
  // The pause lets one sheet leave before the next comes.
  QPointer<ContentView> self(this);
  pauses_.push_back(scheduler_.after(std::chrono::milliseconds(350), [self, action] {
    if (self) action();
  }));
}

void ContentView::ShowImportant(const Chosen& chosen) {
  const Operation operation = *importantCheck_;
  QPointer<ContentView> self(this);
  auto dismiss = [self] {
    if (self) Close(self->importantSheet_), self->importantCheck_.reset();
  };
  // The disk is checked again once the name is typed: that takes a while.
  // What it holds now may ask another question (another important volume),
  // which is asked before anything runs.
  auto run = [self, operation](const Operation& checked) {
    if (!self) return;
    const Disk& was = operation.disk();
    const Disk& now = checked.disk();
    const bool sameQuestion =
        !now.importance() ||
        (now.importance() == was.importance() && now.importantVolumeName() == was.importantVolumeName());
    if (sameQuestion) {
      self->setOperation(checked);
    } else {
      self->begin(checked);
    }
  };
  auto confirm = [self, operation, chosen, run] {
    if (!self) return;
    self->AfterPause([self, operation, chosen, run] { self->CheckThenGo(operation, chosen, run); });
  };
  if (!views_.importantSheet) return;
  QWidget* content = views_.importantSheet(operation, dismiss, confirm);
  importantSheet_ = Sheet(window(), "importantSheet", content, [self] {
    if (self) self->importantCheck_.reset();
  });
  Watch(importantSheet_, operation, chosen);
}

void ContentView::ShowEraseSheet() {
  const Disk disk = *eraseCandidate_;
  const Chosen chosen = ChosenNow(disk.id);
  QPointer<ContentView> self(this);
  auto dismiss = [self] {
    if (self) Close(self->eraseSheet_), self->eraseCandidate_.reset();
  };
  auto begins = [self](const Operation& checked) {
    if (self) self->begin(checked);
  };
  auto erase = [self, disk, chosen, begins](const FormatOptions& options) {
    if (!self) return;
    self->AfterPause([self, disk, chosen, begins, options] {
      self->CheckThenGo(Operation::format(disk, options), chosen, begins);
    });
  };
  if (!views_.eraseSheet) return;
  QWidget* content = views_.eraseSheet(disk, dismiss, erase);
  eraseSheet_ = Sheet(window(), "eraseSheet", content, [self] {
    if (self) self->eraseCandidate_.reset();
  });
  Watch(eraseSheet_, Operation::format(disk, {}), chosen);
}

}  // namespace platterly::app::ui
