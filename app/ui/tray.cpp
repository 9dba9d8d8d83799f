#include "ui/tray.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>

#include "ui/palette.h"
#include "ui/icons.h"

namespace platterly::app::ui {
namespace {

// Tray panels are dark on some desktops and light on others: a grey that
// reads on both, unless the level has its colour.
QColor IconInk(HealthLevel level, bool active) {
  if (!active && level == HealthLevel::caution) return QColor(0xff, 0xb3, 0x40);
  if (!active && level == HealthLevel::bad) return QColor(0xff, 0x5c, 0x55);
  return QColor(0xa0, 0xa0, 0xa0);
}

}  // namespace

Tray::Tray(AppModel& model, StatusMenu::Actions actions, std::function<void()> openWindow,
           std::function<bool()> trayAvailable, QObject* parent)
    : QObject(parent),
      model_(model),
      actions_(std::move(actions)),
      openWindow_(std::move(openWindow)),
      trayAvailable_(trayAvailable ? std::move(trayAvailable)
                                   : std::function<bool()>(QSystemTrayIcon::isSystemTrayAvailable)),
      icon_(new QSystemTrayIcon(this)),
      menu_(std::make_unique<QMenu>()) {
  icon_->setObjectName(QStringLiteral("tray"));
  // The menu some trays show on a right click: the panel's own commands.
  menu_->addAction(QStringLiteral("Open Platterly"), this, [this] { model_.open(std::nullopt); });
  menu_->addAction(QStringLiteral("Settings…"), this, [this] {
    if (actions_.openSettings) actions_.openSettings();
  });
  menu_->addSeparator();
  menu_->addAction(QStringLiteral("Quit Platterly"), this, [this] {
    if (actions_.quit) actions_.quit();
  });
  icon_->setContextMenu(menu_.get());
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) togglePanel();
  });
  connect(&model_, &AppModel::presentationChanged, this, &Tray::Update);
  connect(&model_, &AppModel::windowOpenChanged, this, &Tray::Update);
  connect(&model_.activity(), &ActivityCenter::currentChanged, this, &Tray::Update);
  connect(&model_.store(), &DiskStore::reportsChanged, this, &Tray::Update);
  Update();
}

Tray::~Tray() { delete panel_.data(); }

bool Tray::inserted() const {
  return model_.defaults().boolValue(QStringLiteral("menuBarMode")) ||
         model_.activity().isActive() || (!model_.windowOpen() && trayAvailable_());
}

bool Tray::visible() const {
  return icon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

present::StatusLabelModel Tray::label() const {
  const auto& current = model_.activity().current();
  return present::statusLabel(model_.activity().isActive(), model_.activity().percentText(),
                              current ? current->title : QString(), model_.store().overallLevel());
}

QIcon Tray::iconFor(const present::StatusLabelModel& label, HealthLevel level, double progress) {
  const bool active = label.percent.has_value();
  const QColor ink = IconInk(level, active);
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48}) {
    QPixmap pixmap = IconPixmap(label.icon, ink, size);
    if (active) {
      // The progress as a ring around the waveform, as far as it has come.
      pixmap = QPixmap(size, size);
      pixmap.fill(Qt::transparent);
      QPainter p(&pixmap);
      p.setRenderHint(QPainter::Antialiasing);
      const qreal inset = size * 0.22;
      p.drawPixmap(QRectF(inset, inset, size - 2 * inset, size - 2 * inset),
                   IconPixmap(label.icon, ink, size), QRectF(0, 0, size, size));
      const qreal width = std::max(1.5, size / 11.0);
      const QRectF ring = QRectF(0, 0, size, size).adjusted(width, width, -width, -width);
      QColor track = ink;
      track.setAlphaF(0.3f);
      p.setPen(QPen(track, width));
      p.drawEllipse(ring);
      p.setPen(QPen(QColor(0x4c, 0xa3, 0xff), width, Qt::SolidLine, Qt::RoundCap));
      p.drawArc(ring, 90 * 16, -static_cast<int>(std::clamp(progress, 0.0, 1.0) * 360 * 16));
    }
    icon.addPixmap(pixmap);
  }
  return icon;
}

void Tray::Update() {
  const present::StatusLabelModel now = label();
  const auto& current = model_.activity().current();
  const double progress = current ? current->progress : 0;
  if (!(now == shown_) || progress != shownProgress_) {
    shown_ = now;
    shownProgress_ = progress;
    icon_->setIcon(iconFor(now, model_.store().overallLevel(), progress));
    // Qt 6.4 gives a tray icon no accessible object; the tooltip is its
    // label for screen readers too. A StatusNotifierItem host (KDE, GNOME's
    // AppIndicator extension) gets it as the item's ToolTip beside the
    // item's Title, the app's name "Platterly", and hands both on; an XEmbed
    // tray shows it only on hover.
    icon_->setToolTip(now.tooltip);
    icon_->setProperty("iconId", present::IconId(now.icon));
  }
  const bool want = inserted();
  if (want && !icon_->isVisible()) {
    // The label appearing gives the root model a window opener when no main
    // window has given one yet.
    if (!model_.openWindow) model_.openWindow = openWindow_;
    icon_->show();
  } else if (!want && icon_->isVisible()) {
    icon_->hide();
    if (panel_) panel_->hide();
  }
}

StatusMenu* Tray::panel() {
  if (!panel_) {
    panel_ = new StatusMenu(model_, actions_);
    panel_->setWindowFlags(Qt::Popup);
    connect(panel_, &StatusMenu::done, panel_, &QWidget::hide);
  }
  return panel_;
}

bool Tray::panelOpen() const { return panel_ && panel_->isVisible(); }

void Tray::togglePanel() {
  StatusMenu* p = panel();
  if (p->isVisible()) {
    p->hide();
    return;
  }
  p->adjustSize();
  const QSize size = p->size();
  QRect anchor = icon_->geometry();
  if (anchor.isEmpty()) anchor = QRect(QCursor::pos(), QSize(1, 1));
  QScreen* screen = QGuiApplication::screenAt(anchor.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect area = screen->availableGeometry();
  // Under the icon when it sits at the top of the screen, else above it.
  QPoint at(anchor.center().x() - size.width() / 2, anchor.bottom() + 4);
  if (anchor.center().y() > area.center().y()) at.setY(anchor.top() - size.height() - 4);
  at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())));
  at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
  p->move(at);
  p->show();
  p->raise();
  p->activateWindow();
}

}  // namespace platterly::app::ui
