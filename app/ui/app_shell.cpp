#include "ui/app_shell.h"

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>

#include "present/main_window.h"
#include "present/sidebar.h"
#include "ui/confirmation.h"
#include "ui/content_view.h"
#include "ui/main_window.h"
#include "ui/settings_view.h"
#include "ui/sidebar_view.h"
#include "ui/tray.h"
#include "ui/widgets.h"

namespace platterly::app::ui {

namespace {

// The first visible main window, the parent of the app's alerts; none
// without one. except: a window that does not count (one about to close).
QWidget* Frontmost(const QWidget* except = nullptr) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w != except && w->isVisible() && qobject_cast<MainWindow*>(w)) return w;
  }
  return nullptr;
}

// How often the shell looks for the tray host while the app lives in it.
constexpr std::chrono::seconds kTrayHostCheck(1);

}  // namespace

bool QtDesktop::frontWindow(const QString& prefix) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || !w->objectName().startsWith(prefix)) continue;
    if (w->isMinimized()) w->showNormal();
    w->raise();
    w->activateWindow();
    return true;
  }
  return false;
}

AppShell::AppShell(AppModel& model, Options options, QObject* parent)
    : QObject(parent), model_(model), options_(std::move(options)), trayWatch_(new QTimer(this)) {
  if (!options_.trayAvailable) {
    options_.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  }
  if (!options_.quit) options_.quit = [] { QApplication::quit(); };
  StatusMenu::Actions actions{[this] { showSettings(); }, [this] { options_.quit(); }};
  tray_ = std::make_unique<Tray>(model_, actions, [this] { openMainWindow(); },
                                 options_.trayAvailable);
  trayWatch_->setInterval(kTrayHostCheck);
  connect(trayWatch_, &QTimer::timeout, this, &AppShell::CheckTrayHost);
  // QApplication::quit() sends the application QEvent::Quit, which closes
  // every window, the sheets first.
  QCoreApplication::instance()->installEventFilter(this);

  // The command-line tool installer's alerts and its question, over the
  // frontmost main window (or on their own).
  CommandLineToolInstaller::Dialogs dialogs;
  dialogs.show = [](const CommandLineToolInstaller::Alert& alert) {
    auto* box = new QMessageBox(Frontmost());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("installerAlert"));
    SetWindowTitleToHeading(box, alert.message);
    box->setIcon(alert.style == CommandLineToolInstaller::Alert::Style::critical
                     ? QMessageBox::Critical
                     : QMessageBox::Information);
    box->setTextFormat(Qt::PlainText);
    box->setText(alert.message);
    box->setInformativeText(alert.informativeText);
    box->open();
  };
  dialogs.confirmReplace = [](const CommandLineToolInstaller::Alert& question,
                              std::function<void(bool)> answer) {
    QMessageBox* box = makeConfirmation(
        Frontmost(), "installerQuestion", question.message, question.informativeText,
        {{QStringLiteral("Replace"), QMessageBox::AcceptRole, [answer] { answer(true); }},
         {QStringLiteral("Cancel"), QMessageBox::RejectRole, [answer] { answer(false); }}});
    box->setIcon(QMessageBox::Warning);
    // Closing the question without a button is a "Cancel".
    QObject::connect(box, &QMessageBox::finished, box, [box, answer] {
      if (!box->clickedButton()) answer(false);
    });
    box->open();
  };
  installer_ = std::make_unique<CommandLineToolInstaller>(dialogs, options_.installer);

  // Where the app does not update itself, "Check for Updates…" says why.
  connect(&model_.updater(), &Updater::unavailable, this, [](const QString& title, const QString& text) {
    auto* box = new QMessageBox(Frontmost());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("updatesUnavailable"));
    SetWindowTitleToHeading(box, title);
    box->setIcon(QMessageBox::Information);
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(text);
    box->open();
  });
}

AppShell::~AppShell() {
  delete settings_.data();
  // A window takes the sheets and notes over it along, which are top-level
  // widgets of the list as well: only the windows are gathered.
  std::vector<QPointer<QWidget>> windows;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<MainWindow*>(w)) windows.emplace_back(w);
  }
  for (const QPointer<QWidget>& w : windows) delete w.data();
}

MainWindow* AppShell::openMainWindow() {
  MenuCommands commands;
  commands.about = [] {
    QMessageBox::about(nullptr, QStringLiteral("About Platterly"),
                       present::versionText(QCoreApplication::applicationVersion()) +
                           QStringLiteral("\n") + present::footerLine());
  };
  commands.settings = [this] { showSettings(); };
  commands.installCommandLineTool = [this] { installer_->installCommandLineTool(); };
  commands.quit = [this] { options_.quit(); };
  commands.updater = &model_.updater();
  auto* window = new MainWindow(model_, options_.views, commands);
  window->keepOpen = [this, window] { return KeepsWindow(window); };
  connect(window, &MainWindow::appeared, this, [this, window] { Appeared(window); });
  connect(window, &MainWindow::disappeared, this, &AppShell::Disappeared);
  window->show();
  return window;
}

void AppShell::Appeared(MainWindow* window) {
  trayWatch_->stop();
  // This window's way to open another replaces any earlier one.
  model_.openWindow = [this] { openMainWindow(); };
  if (!handledFirstAppearance_) {
    handledFirstAppearance_ = true;
    // A login launch in tray mode goes straight to the tray, when there is
    // one to go to.
    if (options_.launchedAsLoginItem &&
        model_.defaults().boolValue(QStringLiteral("menuBarMode")) && options_.trayAvailable()) {
      QTimer::singleShot(0, window, &QWidget::close);
      return;
    }
  }
  model_.setWindowOpen(true);
}

void AppShell::Disappeared() {
  model_.setWindowOpen(false);
  // On a later turn: a window closed to open another is not the last.
  QTimer::singleShot(0, this, &AppShell::QuitWhenNothingShows);
  if (options_.trayAvailable()) trayWatch_->start();
}

void AppShell::CheckTrayHost() {
  if (Frontmost()) return trayWatch_->stop();
  if (options_.trayAvailable() || (settings_ && settings_->isVisible())) return;
  // The panel that held the icon restarted or crashed: without the window
  // nothing would show that the app runs, nor lead back to it.
  trayWatch_->stop();
  openMainWindow();
}

bool AppShell::eventFilter(QObject* watched, QEvent* event) {
  if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit) return false;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* window = qobject_cast<MainWindow*>(w);
    const auto why = window ? present::keepsAppRunning(window->content()->runsOperation()) : std::nullopt;
    if (!why) continue;
    // The quit goes no further: Qt would close the sheet first, which stops
    // its run, and then keep the app for the window that stays.
    event->ignore();
    if (window->isMinimized()) window->showNormal();
    window->raise();
    window->activateWindow();
    window->sayWhyItStays(*why);
    return true;
  }
  return false;
}

void AppShell::QuitWhenNothingShows() {
  if (options_.trayAvailable()) return;
  if (settings_ && settings_->isVisible()) return;
  if (Frontmost()) return;
  options_.quit();
}

QString AppShell::KeepsWindow(MainWindow* window) const {
  return present::keepsWindowOpen(window->content()->runsOperation(), options_.trayAvailable(),
                                  Frontmost(window) != nullptr, model_.activity().isActive())
      .value_or(QString());
}

void AppShell::showSettings() {
  if (!settings_) {
    settings_ = new SettingsView(model_, options_.loginItem, nullptr, options_.trayAvailable);
    settings_->setWindowFlag(Qt::Window);
    settings_->setAttribute(Qt::WA_DeleteOnClose);
    // A window manager gives the window a close button; the keys close it
    // with or without one: Escape, as a dialog's, and the desktop's key for
    // closing a window (Ctrl+W).
    auto* closing = new QShortcut(settings_);
    closing->setObjectName(QStringLiteral("closeSettings"));
    closing->setKeys(QKeySequence::keyBindings(QKeySequence::Close) << QKeySequence(Qt::Key_Escape));
    connect(closing, &QShortcut::activated, settings_, &QWidget::close);
    // The settings window may be the last one left.
    connect(settings_, &QObject::destroyed, this, [this] {
      QTimer::singleShot(0, this, &AppShell::QuitWhenNothingShows);
    });
  }
  settings_->show();
  settings_->raise();
  settings_->activateWindow();
}

QByteArray AppShell::handleRequest(const QByteArray& request) {
  if (request == "raise") {
    model_.open(std::nullopt);
    return "ok";
  }
  if (request == "status") return QJsonDocument(status()).toJson(QJsonDocument::Compact);
  return "unknown request";
}

QJsonObject AppShell::status() const {
  QJsonArray windows;
  const MainWindow* shown = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Windows of the app's own, and alerts (also Qt's own, as the save
    // panel's question before a file is replaced).
    auto* box = qobject_cast<QMessageBox*>(w);
    if ((w->objectName().isEmpty() && !box) || !w->isWindow() || qobject_cast<QMenu*>(w)) continue;
    QJsonObject window{{"id", w->objectName()}, {"title", w->windowTitle()}, {"visible", w->isVisible()}};
    if (box) {
      window.insert(QStringLiteral("text"), box->text());
      window.insert(QStringLiteral("informativeText"), box->informativeText());
    }
    windows.append(window);
    if (auto* m = qobject_cast<const MainWindow*>(w); m && m->isVisible() && !shown) shown = m;
  }
  QJsonArray disks;
  QString detail;
  if (shown) {
    for (const DiskRow* row : shown->content()->sidebar()->findChildren<DiskRow*>()) {
      disks.append(QJsonObject{{"id", row->model().id},
                               {"name", row->model().name},
                               {"subtitle", row->model().subtitle}});
    }
    if (auto* stack = shown->content()->findChild<QStackedWidget*>(QStringLiteral("detail"))) {
      QWidget* page = stack->currentWidget();
      if (page && page->objectName() == u"unavailable") {
        if (auto* title = page->findChild<QLabel*>(QStringLiteral("title"))) detail = title->text();
      } else if (page) {
        detail = QStringLiteral("report");
      }
    }
  }
  // Where the window's toolbar and the sidebar's refresh are on the screen.
  QJsonObject where;
  if (shown) {
    auto rect = [](const QWidget* w) {
      if (!w || !w->isVisible()) return QJsonArray();
      const QPoint at = w->mapToGlobal(QPoint(0, 0));
      return QJsonArray{at.x(), at.y(), w->width(), w->height()};
    };
    where.insert(QStringLiteral("toolbar"), rect(shown->content()->toolbar()));
    where.insert(QStringLiteral("refresh"),
                 rect(shown->content()->sidebar()->findChild<QWidget*>(QStringLiteral("refreshButton"))));
  }
  // Where the keys go, and the menu that pops up now.
  QJsonValue popup;
  if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()); menu && menu->isVisible()) {
    QJsonArray items;
    for (QAction* a : menu->actions()) {
      if (a->isVisible()) items.append(a->isSeparator() ? QStringLiteral("—") : a->text());
    }
    popup = QJsonObject{{"name", menu->objectName()},
                        {"items", items},
                        {"active", menu->activeAction() ? QJsonValue(menu->activeAction()->text()) : QJsonValue()}};
  }
  const QWidget* focus = QApplication::focusWidget();
  const DiskStore& store = model_.store();
  return QJsonObject{
      {"window", where},
      {"focus", focus ? QJsonValue(focus->objectName()) : QJsonValue()},
      {"popup", popup},
      {"windows", windows},
      {"disks", disks},
      {"selection", store.selection() ? QJsonValue(*store.selection()) : QJsonValue()},
      {"detail", detail},
      {"loading", store.loading()},
      {"windowOpen", model_.windowOpen()},
      {"tray", QJsonObject{{"inserted", tray_->inserted()},
                           {"visible", tray_->visible()},
                           {"available", QSystemTrayIcon::isSystemTrayAvailable()},
                           {"panelOpen", tray_->panelOpen()},
                           {"icon", present::IconId(tray_->label().icon)}}},
  };
}

}  // namespace platterly::app::ui
