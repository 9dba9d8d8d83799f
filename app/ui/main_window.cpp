#include "ui/main_window.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>
#include <QToolBar>
#include <QWindow>

#include "present/main_window.h"
#include "ui/attribute_table.h"
#include "ui/confirmation.h"
#include "ui/content_view.h"
#include "ui/widgets.h"
#include "ui/window_system.h"

namespace platterly::app::ui {

MainWindow::MainWindow(AppModel& model, Views views, MenuCommands commands, QWidget* parent)
    : QMainWindow(parent),
      content_(new ContentView(model.store(), model.helper(), model.activity(), model.scheduler(),
                               [&] {
                                 if (!views.showsAllAttributes.get) {
                                   views.showsAllAttributes = ShowsAllAttributes(model.defaults());
                                 }
                                 return std::move(views);
                               }())),
      checkForUpdates_(nullptr) {
  setObjectName(QStringLiteral("main"));
  setAttribute(Qt::WA_DeleteOnClose);
  setCentralWidget(content_);
  // The window is titled by the disk whose report it shows, as desktops
  // title a window by its document, followed by the app's name.
  auto retitle = [this] {
    const QString& disk = content_->reportTitle();
    SetWindowTitleToHeading(this, disk.isEmpty() ? QStringLiteral("Platterly")
                                                  : disk + QStringLiteral(" — Platterly"));
  };
  connect(content_, &ContentView::reportTitleChanged, this, retitle);
  retitle();
  addToolBar(Qt::TopToolBarArea, content_->toolbar());
  setUnifiedTitleAndToolBarOnMac(true);
  // Its frame is not known before the window manager has put one around
  // it: the first fit leaves room for none, the one after the window shows
  // (FitOnScreen) for the real one.
  FitOnScreen();

  // The app menu. There is no command for a new window: the window comes
  // back through the tray, a notification or launching the app again.
  QMenu* app = menuBar()->addMenu(QStringLiteral("&Platterly"));
  app->setObjectName(QStringLiteral("appMenu"));
  QAction* about = app->addAction(QStringLiteral("About Platterly"));
  about->setMenuRole(QAction::AboutRole);
  connect(about, &QAction::triggered, this, [commands] {
    if (commands.about) commands.about();
  });
  checkForUpdates_ = app->addAction(QStringLiteral("Check for Updates…"));
  checkForUpdates_->setObjectName(QStringLiteral("checkForUpdates"));
  if (Updater* updater = commands.updater) {
    // Where the app does not update itself the command stays enabled and
    // the updater says why (the shell shows its notice).
    connect(checkForUpdates_, &QAction::triggered, updater, &Updater::checkForUpdates);
    auto enable = [this, updater] { checkForUpdates_->setEnabled(updater->checkCommandEnabled()); };
    connect(updater, &Updater::canCheckChanged, this, enable);
    enable();
  } else {
    checkForUpdates_->setEnabled(false);
  }
  app->addSeparator();
  QAction* settings = app->addAction(QStringLiteral("Settings…"));
  settings->setShortcut(QKeySequence::Preferences);
  settings->setMenuRole(QAction::PreferencesRole);
  connect(settings, &QAction::triggered, this, [commands] {
    if (commands.settings) commands.settings();
  });
  QAction* install = app->addAction(QStringLiteral("Install Command Line Tool…"));
  install->setObjectName(QStringLiteral("installCommandLineTool"));
  install->setEnabled(static_cast<bool>(commands.installCommandLineTool));
  connect(install, &QAction::triggered, this, [commands] {
    if (commands.installCommandLineTool) commands.installCommandLineTool();
  });
  app->addSeparator();
  QAction* quit = app->addAction(QStringLiteral("Quit Platterly"));
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setMenuRole(QAction::QuitRole);
  connect(quit, &QAction::triggered, this, [commands] {
    if (commands.quit) commands.quit();
  });
  // The operation sheet is a window of its own, whose keys the window's
  // menu never hears: it takes Quit along.
  content_->addSheetAction(quit);
}

QMenu* MainWindow::createPopupMenu() {
  // The window's own context menu would only offer to hide the toolbar,
  // and with it every operation.
  return nullptr;
}

void MainWindow::FitOnScreen() {
  QScreen* on = screen();
  if (!on) return;
  const QRect available = on->availableGeometry();
  const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
  const QSize minimum = present::mainWindowMinimum(available.size(), frame, minimumSizeHint());
  setMinimumSize(minimum);
  if (!windowHandle() || !isVisible()) {
    // Where the window manager places it is its own choice; only the size
    // is the window's.
    resize(present::fitOnScreen(QRect(QPoint(), present::kMainWindowSize), frame, available, minimum).size());
    return;
  }
  const QRect fitted = present::fitOnScreen(geometry(), frame, available, minimum);
  if (fitted != geometry()) setGeometry(fitted);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // The window has its frame (when a window manager gives it one) by the
  // time it is first exposed.
  if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed()) {
    windowHandle()->removeEventFilter(this);
    FitOnScreen();
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (event->spontaneous()) return;
  if (!fitted_ && windowHandle()) {
    fitted_ = true;
    windowHandle()->installEventFilter(this);
  }
  Q_EMIT appeared();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (const QString why = keepOpen ? keepOpen() : QString(); !why.isEmpty()) {
    event->ignore();
    sayWhyItStays(why);
    return;
  }
  QMainWindow::closeEvent(event);
}

// Qt drops a window manager's close of a window that a modal window blocks
// (the operation sheet is window-modal), so closeEvent never hears of it
// and the person who clicked the close button would see nothing at all.
bool MainWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
  if (IsCloseRequest(eventType, message) && BlockedByModal(windowHandle())) {
    if (const QString why = keepOpen ? keepOpen() : QString(); !why.isEmpty()) sayWhyItStays(why);
  }
  return QMainWindow::nativeEvent(eventType, message, result);
}

void MainWindow::sayWhyItStays(const QString& why) {
  for (auto* shown : findChildren<QMessageBox*>(QStringLiteral("keepsWindow"),
                                                Qt::FindDirectChildrenOnly)) {
    if (!shown->isVisible()) continue;
    shown->setInformativeText(why);
    shown->raise();
    shown->activateWindow();
    return;
  }
  QMessageBox* box =
      PlainMessageBox(this, "keepsWindow", QStringLiteral("An operation is running"), why);
  box->setIcon(QMessageBox::Information);
  box->addButton(QMessageBox::Ok);
  box->open();
}

void MainWindow::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  if (!event->spontaneous()) Q_EMIT disappeared();
}

}  // namespace platterly::app::ui
