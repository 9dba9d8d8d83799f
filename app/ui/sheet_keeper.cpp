#include "ui/sheet_keeper.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "present/sheet_placement.h"

namespace platterly::app::ui {
namespace {

// The frame around a window as the window system reports it; none before
// it is mapped and where no window manager draws one.
QMargins FrameOf(const QWidget* widget) {
  const QWindow* handle = widget->windowHandle();
  return handle ? handle->frameMargins() : QMargins();
}

class SheetKeeper : public QObject {
 public:
  SheetKeeper(QWidget* sheet, QWidget* window) : QObject(sheet), sheet_(sheet), window_(window) {
    sheet->installEventFilter(this);
    window->installEventFilter(this);
    again_.setSingleShot(true);
    again_.setInterval(0);
    connect(&again_, &QTimer::timeout, this, [this] { Place(); });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (watched == sheet_ && type == QEvent::Show) {
      // The dialog comes here at the size of its first content, before its
      // layout has made it as large as the sheet's minimum: placed at that
      // size, it hung below the screen once it grew.
      if (QLayout* layout = sheet_->layout()) layout->activate();
      sheet_->resize(sheet_->size().expandedTo(sheet_->minimumSize()));
      if (QWindow* handle = sheet_->windowHandle()) handle->installEventFilter(this);
      // Before the window system maps it: a window manager keeps the
      // position a window asks for when it first maps (Openbox does), and
      // the sheet does not jump.
      Place();
    } else if ((watched == sheet_ || watched == window_) &&
               (type == QEvent::Move || type == QEvent::Resize)) {
      // Not at once: a window manager answers a move with several
      // configure notices, some of them older than the move, and Qt
      // reports each as a Move or a Resize; the last one counts.
      again_.start();
    } else if (type == QEvent::Expose && watched == sheet_->windowHandle()) {
      // Exposed, the sheet has the frame the window manager gave it.
      again_.start();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void Place() {
    if (!sheet_->isVisible() || !window_) return;
    QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // Until the sheet is mapped its frame is unknown; a window manager
    // draws the same frame around the sheet as around its window.
    QMargins frame = FrameOf(sheet_);
    if (frame.isNull()) frame = FrameOf(window_);
    const QRect window = window_->geometry().marginsAdded(FrameOf(window_));
    const QPoint outer = present::SheetPosition(window, sheet_->size().grownBy(frame),
                                                screen->availableGeometry());
    const QPoint at = outer + QPoint(frame.left(), frame.top());
    if (at == sheet_->geometry().topLeft()) return;
    // A window manager that keeps the sheet elsewhere (a rule of its own)
    // would be asked for ever.
    if (at != asked_) {
      asked_ = at;
      repeats_ = 0;
    } else if (++repeats_ > kRepeats) {
      return;
    }
    // The position of the window itself, inside the frame.
    sheet_->setGeometry(QRect(at, sheet_->size()));
  }

  static constexpr int kRepeats = 5;
  QWidget* sheet_;
  QPointer<QWidget> window_;
  QTimer again_;
  QPoint asked_;
  int repeats_ = 0;
};

}  // namespace

void KeepSheetOverWindow(QWidget* sheet, QWidget* window) { new SheetKeeper(sheet, window); }

}  // namespace platterly::app::ui
