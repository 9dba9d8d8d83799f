/*
 * Implements shared widgets and two helpers, for a spinner icon and for window titles. The moving
 * widgets keep what they show in a member (the dot's current colour, the spinner's step); an
 * animation or timer changes it and calls update(), and paintEvent only reads it. HealthDot and
 * UnavailableView hold on to a colour already taken from the palette and so renew it on
 * PaletteChange, while the spinner and the button look theirs up at each paint. PaintSpinner does
 * the drawing for both the Spinner widget and SpinnerIcon.
 */
#include "ui/widgets.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "present/text.h"
#include "ui/look.h"
#include "ui/motion.h"
#include "ui/palette.h"
#include "ui/icons.h"

namespace platterly::app::ui {

// --- HealthDot -----------------------------------------------------------------------

HealthDot::HealthDot(int diameter, QWidget* parent)
    : QWidget(parent), diameter_(diameter), fade_(new QVariantAnimation(this)) {
  // The 4 extra pixels leave 2 on each side for the ring, which reaches 1.5 beyond the dot. With a
  // diameter of 10 the widget is 14 wide and the ring spans 0.5 to 13.5.
  setFixedSize(diameter + 4, diameter + 4);
  fade_->setDuration(300);
  fade_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    shown_ = value.value<QColor>();
    update();
  });
}

QColor HealthDot::Target() const {
  QColor c = color(role_, palette());
  // The opacity replaces the alpha of the role's colour; it is not multiplied with it.
  c.setAlphaF(static_cast<float>(opacity_));
  return c;
}

// The first call places the colour without a fade, since there is no earlier state to fade from. A
// later call with the same role and opacity returns early and leaves a running fade alone. An
// empty accessible name keeps the one set before.
void HealthDot::set(present::ColorRole role, double opacity, const QString& accessibleName) {
  if (!accessibleName.isEmpty()) setAccessibleName(accessibleName);
  const bool changed = role != role_ || opacity != opacity_;
  role_ = role;
  opacity_ = opacity;
  if (!placed_) {
    placed_ = true;
    shown_ = Target();
    update();
    return;
  }
  if (!changed) return;
  // A dot nobody sees, or a desktop that asks for less motion, changes at
  // once.
  if (!isVisible() || ReduceMotion()) {
    // A fade still running would overwrite shown_ at its next tick, so it is stopped before the
    // colour is set.
    fade_->stop();
    shown_ = Target();
    update();
    return;
  }
  fade_->stop();
  // The fade starts from the colour on show, not from the previous target, so a change in the
  // middle of a fade goes on without a jump.
  fade_->setStartValue(shown_);
  fade_->setEndValue(Target());
  fade_->start();
}

void HealthDot::changeEvent(QEvent* event) {
  // A running fade owns shown_, so the colour is taken from the new palette only when none runs.
  if (event->type() == QEvent::PaletteChange && fade_->state() != QAbstractAnimation::Running) {
    shown_ = Target();
  }
  QWidget::changeEvent(event);
}

void HealthDot::setRing(std::optional<QColor> ring) {
  if (ring == ring_) return;
  ring_ = ring;
  update();
}

void HealthDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const QRectF dot(QPointF(2, 2), QSizeF(diameter_, diameter_));
  if (ring_) {
    p.setBrush(*ring_);
    p.drawEllipse(dot.adjusted(-1.5, -1.5, 1.5, 1.5));
  }
  p.setBrush(shown_);
  p.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
}

// --- UnavailableView -----------------------------------------------------------------

UnavailableView::UnavailableView(QWidget* parent)
    : QWidget(parent),
      symbol_(new QLabel),
      spinner_(new Spinner(24)),
      title_(new QLabel),
      description_(new QLabel) {
  symbol_->setObjectName(QStringLiteral("symbol"));
  title_->setObjectName(QStringLiteral("title"));
  description_->setObjectName(QStringLiteral("description"));
  for (QLabel* l : {title_, description_}) {
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
  }
  symbol_->setAlignment(Qt::AlignCenter);
  QFont big = title_->font();
  big.setPointSizeF(big.pointSizeF() * 1.45);
  big.setBold(true);
  title_->setFont(big);
  auto* layout = new QVBoxLayout(this);
  layout->addStretch(1);
  layout->addWidget(symbol_, 0, Qt::AlignHCenter);
  layout->addWidget(spinner_, 0, Qt::AlignHCenter);
  layout->addSpacing(6);
  layout->addWidget(title_);
  layout->addWidget(description_);
  layout->addStretch(1);
  layout->setContentsMargins(24, 24, 24, 24);
}

// Icon and spinner are switched independently of each other, so both or neither may show. The icon
// is remembered because changeEvent has to draw it again in the new palette's colour.
void UnavailableView::set(const QString& title, std::optional<present::Icon> icon,
                          const QString& description, bool busy) {
  icon_ = icon;
  SetWrappedText(title_, title);
  SetWrappedText(description_, description);
  description_->setVisible(!description.isEmpty());
  symbol_->setVisible(icon.has_value());
  if (icon) SetIcon(symbol_, *icon, color(present::ColorRole::secondary, palette()), 44);
  spinner_->setVisible(busy);
  SetTextColor(description_, present::ColorRole::secondary);
}

void UnavailableView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange && icon_) {
    SetIcon(symbol_, *icon_, color(present::ColorRole::secondary, palette()), 44);
  }
  QWidget::changeEvent(event);
}

// --- Spinner -------------------------------------------------------------------------

Spinner::Spinner(int size, QWidget* parent) : QWidget(parent), size_(size) {
  setFixedSize(size, size);
  setAccessibleName(QStringLiteral("In progress"));
}

// The timer runs only while the spinner is shown. At 80 ms a step, the 12 steps of a turn take 960
// ms. A timer_ of 0 means that none is running, which also keeps a second show event from starting
// another.
void Spinner::showEvent(QShowEvent*) {
  // With reduced motion the spokes stand still: the fading spokes alone
  // still say that something is under way.
  if (!timer_ && !ReduceMotion()) timer_ = startTimer(80);
}

void Spinner::hideEvent(QHideEvent*) {
  if (timer_) killTimer(timer_);
  timer_ = 0;
}

void Spinner::timerEvent(QTimerEvent*) {
  step_ = (step_ + 1) % 12;
  update();
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintSpinner(p, QRectF(rect()).center(), size_, step_, color(present::ColorRole::secondary, palette()));
}

void PaintSpinner(QPainter& p, QPointF centre, int size, int step, const QColor& base) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(centre);
  const qreal r = size / 2.0;
  for (int i = 0; i < 12; ++i) {
    QColor c = base;
    // The brightest spoke is the one just before step, and the spokes behind it dim in turn. With
    // step 3, spoke 2 gives (2 + 12 - 3) % 12 = 11 and alpha 1.0, spoke 1 gives 10 and about 0.92,
    // and spoke 3 gives 0 and 0.15. As step grows, the bright spoke moves clockwise.
    c.setAlphaF(static_cast<float>(0.15 + 0.85 * ((i + 12 - step % 12) % 12) / 11.0));
    QPen pen(c, std::max(1.5, size / 10.0));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // The inner save and restore undo each rotation, so i * 30 is an angle from the top and not
    // from the previous spoke.
    p.save();
    p.rotate(i * 30.0);
    p.drawLine(QPointF(0, -r * 0.45), QPointF(0, -r * 0.9));
    p.restore();
  }
  p.restore();
}

QIcon SpinnerIcon(int size, int step, const QColor& base, qreal device_pixel_ratio) {
  QPixmap pixmap(QSize(size, size) * device_pixel_ratio);
  // Set before painting, so that the painter works in logical units: size 16 at ratio 2 gives a
  // pixmap of 32 × 32 whose centre is still (8, 8).
  pixmap.setDevicePixelRatio(device_pixel_ratio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  PaintSpinner(p, QPointF(size / 2.0, size / 2.0), size, step, base);
  // The painter lets go of the pixmap before the icon is made from it.
  p.end();
  return QIcon(pixmap);
}

void SetWindowTitleToHeading(QWidget* window, const QString& heading) {
  QString title = present::windowTitleFor(heading);
  // Qt takes "[*]" in a window title as the place of its modified mark and a doubled "[*][*]" as
  // the literal text, so a heading that contains it is shown as written.
  window->setWindowTitle(title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]")));
}

// --- ProminentButton ---------------------------------------------------------------

ProminentButton::ProminentButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  QPalette p = palette();
  // paintEvent writes the text in ButtonText, while fill() fits the accent to HighlightedText;
  // making the two equal here keeps the text in the colour the fill was chosen for.
  p.setColor(QPalette::ButtonText, p.color(QPalette::HighlightedText));
  setPalette(p);
}

QColor ProminentButton::fill() const {
  // The style would lighten the accent into a gradient under the white
  // text; the fill stays the accent, as dark as white text needs.
  const QColor text = palette().color(QPalette::HighlightedText);
  QColor accent = Legible(color(present::ColorRole::accent, palette()), text);
  // Darkening gives a new colour, so it goes through Legible again. The fade for a disabled button
  // comes last, as it changes only how strongly the chosen colour shows.
  if (isDown()) accent = Legible(accent.darker(115), text);
  if (!isEnabled()) accent = WithOpacity(accent, 0.4);
  return accent;
}

// The style's own painting is not called, so the focus frame, the icon and the text all have to be
// drawn here.
void ProminentButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill());
  painter.drawRoundedRect(frame, 6, 6);
  if (hasFocus()) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(WithOpacity(palette().color(QPalette::HighlightedText), 0.8), 1.5));
    painter.drawRoundedRect(frame.adjusted(2, 2, -2, -2), 4, 4);
  }
  // The icon, then the text, centred together.
  const QFontMetrics metrics(font());
  const int gap = icon().isNull() ? 0 : 6;
  const int icon_width = icon().isNull() ? 0 : iconSize().width();
  const int width = icon_width + gap + metrics.horizontalAdvance(text());
  // Icon, gap and text are centred as one block. In a button 100 wide, an icon of 16, the gap of 6
  // and a text of 50 make 72, so the icon starts at 14 and the text at 36.
  int x = (this->width() - width) / 2;
  if (!icon().isNull()) {
    const QPixmap pixmap = icon().pixmap(iconSize(), devicePixelRatioF());
    painter.drawPixmap(QPoint(x, (height() - iconSize().height()) / 2), pixmap);
    x += icon_width + gap;
  }
  painter.setPen(palette().color(QPalette::ButtonText));
  painter.drawText(QRect(x, 0, this->width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace platterly::app::ui
