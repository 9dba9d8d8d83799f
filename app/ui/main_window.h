// A main window: titled "Platterly" (with the selected disk's name in front
// while its report is shown), the app's menu, the toolbar and the content
// (content_view.h). It opens at 1180 × 760 and may be made as small as
// 900 × 600, less of both where the screen's area for windows has less room
// for it and its frame: the whole window, frame and all, opens on the
// screen. Its identifier (object name) is "main": the root model brings
// forward the first visible window whose identifier begins with that. It
// has no context menu of its own, so that nothing hides its toolbar.
#pragma once

#include <QMainWindow>

#include <functional>

#include "core/app_model.h"
#include "ui/seams.h"

class QAction;
class QMenu;

namespace platterly::app::ui {

class ContentView;

// The menu commands a main window offers, given by the shell.
struct MenuCommands {
  std::function<void()> about;
  std::function<void()> settings;
  std::function<void()> installCommandLineTool;  // empty: the command is disabled
  std::function<void()> quit;
  Updater* updater = nullptr;  // none: "Check for Updates…" is disabled
};

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  MainWindow(AppModel& model, Views views, MenuCommands commands, QWidget* parent = nullptr);

  ContentView* content() const { return content_; }

  // Asked when the window is to close: why it must stay open (an operation
  // runs in it, or the window is the app's last way to a running one),
  // shown in a note over it; an empty text, or no function, lets it close.
  // Also asked when a window manager asks to close the window while a
  // window-modal sheet covers it, which Qt would drop unseen.
  std::function<QString()> keepOpen;
  // Shows the note that says why the window (or the app) stays: titled "An
  // operation is running", with why as its text; one note at a time.
  void sayWhyItStays(const QString& why);
  QAction* checkForUpdatesAction() const { return checkForUpdates_; }

 Q_SIGNALS:
  // The window was shown, or hidden (closing included); minimizing and
  // restoring by the window system do not count.
  void appeared();
  void disappeared();

 protected:
  QMenu* createPopupMenu() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  // Sizes (and, once shown, places) the window to fit the screen it is on.
  void FitOnScreen();

  ContentView* content_;
  QAction* checkForUpdates_;
  bool fitted_ = false;  // the fit after the first showing is arranged
};

}  // namespace platterly::app::ui
