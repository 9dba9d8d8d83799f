#include "ui/operation_sheet.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "present/operation_sheet.h"
#include "ui/confirmation.h"
#include "ui/elided_label.h"
#include "ui/helper_panel.h"
#include "ui/look.h"
#include "ui/operation_screen.h"

namespace platterly::app::ui {

OperationSheet::OperationSheet(Operation operation, OperationRun::Services services,
                               std::function<void()> dismiss,
                               std::function<void(const Operation&)> next,
                               const PlatformTexts& texts, QWidget* parent)
    : QWidget(parent), dismiss_(std::move(dismiss)), texts_(texts) {
  setObjectName(QStringLiteral("operationSheetContent"));
  HelperManager& helper = *services.helper;
  // A stopped run closes the sheet once it has ended.
  QPointer<OperationSheet> self(this);
  run_ = std::make_unique<OperationRun>(
      std::move(operation), std::move(services),
      [self] {
        if (self) self->Close();
      },
      std::move(next));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = header_ = new QWidget;
  header->setObjectName(QStringLiteral("header"));
  auto* bar = new QHBoxLayout(header);
  bar->setContentsMargins(24, 16, 24, 16);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  // The disk's name can be longer than the sheet is wide (a USB disk's
  // vendor and product): cut with "…", it never widens the sheet.
  title_ = ElidedTitle(TextStyle::title3, present::ColorRole::primary, QFont::DemiBold);
  title_->setObjectName(QStringLiteral("title"));
  subtitle_ = ElidedTitle(TextStyle::caption, present::ColorRole::secondary);
  subtitle_->setObjectName(QStringLiteral("subtitle"));
  titles->addWidget(title_);
  titles->addWidget(subtitle_);
  bar->addLayout(titles, 1);
  auto button = [&](const char* name) {
    auto* b = new QPushButton;
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    bar->addWidget(b);
    return b;
  };
  repairButton_ = button("repair");
  repairButton_->setText(QStringLiteral("Repair …"));
  restartButton_ = button("restartHelper");
  restartButton_->setText(QStringLiteral("Restart Helper"));
  rerunButton_ = button("rerun");
  closeButton_ = button("close");
  column->addWidget(header);

  column->addWidget(Divider());

  content_ = new QStackedWidget;
  content_->setObjectName(QStringLiteral("content"));
  helperPanel_ = new HelperPanel(helper, texts_);
  content_->addWidget(helperPanel_);
  column->addWidget(content_, 1);

  // Escape stops a run; Return closes a sheet whose run has ended.
  escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  returnKey_ = new QShortcut(QKeySequence(Qt::Key_Return), this);
  enter_ = new QShortcut(QKeySequence(Qt::Key_Enter), this);
  for (QShortcut* s : {escape_, returnKey_, enter_}) {
    s->setContext(Qt::WidgetWithChildrenShortcut);
    connect(s, &QShortcut::activated, this, [this] { closeButton_->click(); });
  }
  // Escape belongs to the whole window: once "Stop" is pressed and disabled
  // the focus may be nowhere, and the dialog's own Escape would close the
  // sheet before the run has ended.
  escape_->setContext(Qt::WindowShortcut);

  connect(repairButton_, &QPushButton::clicked, this, [this] {
    if (auto plan = run_->offeredRepairPlan()) {
      run_->setRepairPlan(plan);
      ShowRepairConfirmation();
    }
  });
  connect(restartButton_, &QPushButton::clicked, this, [this] { run_->restartHelper(); });
  connect(rerunButton_, &QPushButton::clicked, this, [this] {
    // A job that writes to the disk, or a rescue that adds to its image,
    // goes through the main window, which first makes sure the name still
    // stands for the same drive.
    if (runAgain_ && run_->operation().runsAgainOnSameDriveOnly()) {
      if (askingAgain_) return;
      askingAgain_ = true;
      UpdateHeader();
      QPointer<OperationSheet> self(this);
      runAgain_(run_->operation(), [self](bool runHere) {
        if (!self) return;
        self->askingAgain_ = false;
        if (runHere) self->run_->start();
        self->UpdateHeader();
      });
      return;
    }
    run_->start();
  });
  // "Stop" asks the run to stop; the sheet closes once it has ended.
  connect(closeButton_, &QPushButton::clicked, this, [this] {
    if (run_->runUnderWay()) return run_->stop();
    Close();
  });
  connect(run_.get(), &OperationRun::changed, this, [this] {
    UpdateHeader();
    UpdateContent();
  });
  // The scene becoming active again: the helper may have been approved
  // meanwhile.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) run_->windowBecameActive();
          });
  UpdateHeader();
  UpdateContent();
}

OperationSheet::~OperationSheet() {
  // The screen reads the run's sessions: it goes first.
  delete content_;
  content_ = nullptr;
  run_.reset();
}

QMessageBox* OperationSheet::repairConfirmation() const { return repairConfirmation_.data(); }

void OperationSheet::setOpenApproval(std::function<void()> open) {
  helperPanel_->openApproval = std::move(open);
}

void OperationSheet::setRunAgain(
    std::function<void(const Operation&, std::function<void(bool runHere)> answered)> runAgain) {
  runAgain_ = std::move(runAgain);
}

void OperationSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (appeared_) return;
  appeared_ = true;
  if (window() != this) window()->installEventFilter(this);
  run_->prepareRunner();
}

bool OperationSheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window() && event->type() == QEvent::Close && run_ && run_->runUnderWay()) {
    event->ignore();
    run_->stop();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void OperationSheet::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A window minimised is no disappearance.
  if (!event->spontaneous() && appeared_) run_->disappeared();
}

void OperationSheet::Close() {
  if (dismiss_) dismiss_();
}

void OperationSheet::UpdateHeader() {
  present::SheetState state;
  state.hasRunner = run_->hasRunner();
  state.running = run_->isRunning();
  state.offersRepair = run_->offeredRepairPlan().has_value();
  state.offersHelperRestart = run_->offersHelperRestart();
  state.stopping = run_->stopping();
  if (run_->operation().kind() == Operation::Case::rescue) {
    state.rescueOutcome = run_->rescue().outcome();
    if (state.rescueOutcome == RescueOutcome::continuationFailed ||
        state.rescueOutcome == RescueOutcome::saveFailedKept) {
      state.rescueFolderTrouble = FolderTroubleOf(run_->rescue().phase().message());
    }
  }
  const present::HeaderBar look = present::SheetHeader(run_->operation(), state, texts_);
  title_->setFullText(look.title);
  // The dialog around the sheet goes by the same title.
  setWindowTitle(look.title);
  subtitle_->setFullText(look.subtitle, look.subtitleKept);
  repairButton_->setVisible(look.showsRepair);
  repairButton_->setToolTip(look.repairHelp);
  restartButton_->setVisible(look.showsRestartHelper);
  restartButton_->setToolTip(look.restartHelperHelp);
  rerunButton_->setText(look.rerun.value_or(QString()));
  rerunButton_->setVisible(look.rerun.has_value());
  rerunButton_->setEnabled(!askingAgain_);
  closeButton_->setText(look.close);
  // The main window asks before it closes (ContentView::runsOperation).
  setProperty("running", look.closeStops);
  closeButton_->setDefault(!look.closeStops);
  closeButton_->setEnabled(look.closeEnabled);
  // While stopping, Escape is taken and does nothing (the disabled button
  // ignores the click), so that it does not close the sheet's dialog.
  escape_->setEnabled(look.closeStops);
  returnKey_->setEnabled(!look.closeStops);
  enter_->setEnabled(!look.closeStops);
  // Titles change after the first layout: lay out again now, not on a later
  // turn of the event loop.
  header_->layout()->activate();
  layout()->activate();
}

void OperationSheet::UpdateContent() {
  if (!content_) return;
  if (!run_->hasRunner()) {
    content_->setCurrentWidget(helperPanel_);
    return;
  }
  if (!screen_) {
    QPointer<OperationSheet> self(this);
    ScreenHooks hooks;
    hooks.close = [self] {
      if (self) self->Close();
    };
    QWidget* screen = MakeOperationScreen(run_->operation(), *run_, hooks);
    if (present::ScreenScrolls(run_->operation().kind())) {
      auto* scroll = new QScrollArea;
      scroll->setObjectName(QStringLiteral("screenScroll"));
      NameScrollArea(scroll, run_->operation().title());
      scroll->setWidgetResizable(true);
      scroll->setFrameShape(QFrame::NoFrame);
      scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      scroll->setWidget(screen);
      screen_ = scroll;
    } else {
      screen_ = screen;
    }
    content_->addWidget(screen_);
  }
  content_->setCurrentWidget(screen_);
}

void OperationSheet::ShowRepairConfirmation() {
  if (repairConfirmation_ || !run_->repairPlan()) return;
  const present::Confirmation look = present::RepairConfirmation(*run_->repairPlan());
  QMessageBox* box = PlainMessageBox(this, "repairConfirmation", look.title, look.message);
  QPushButton* repair = AddDestructiveButtons(box, look.confirm, look.cancel);
  QPointer<OperationSheet> self(this);
  // buttonClicked comes before the box closes, while the plan is still set.
  connect(box, &QMessageBox::buttonClicked, this, [self, repair](QAbstractButton* clicked) {
    if (self && clicked == repair) self->run_->confirmRepair();
  });
  connect(box, &QMessageBox::finished, this, [self] {
    if (!self) return;
    self->repairConfirmation_ = nullptr;
    self->run_->setRepairPlan(std::nullopt);
  });
  repairConfirmation_ = box;
  box->open();
}

}  // namespace platterly::app::ui
