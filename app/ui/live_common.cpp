#include "ui/live_common.h"

#include <algorithm>

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "ui/icons.h"
#include "ui/look.h"
#include "ui/motion.h"
#include "ui/palette.h"

namespace platterly::app::ui {

using present::ColorRole;

FailureLine::FailureLine(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("failure"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  const QFont font = StyleFont(TextStyle::callout);
  auto* icon = new QLabel;
  icon->setObjectName(QStringLiteral("icon"));
  SetIcon(icon, present::Icon::warningTriangle, color(ColorRole::healthCaution),
          QFontMetrics(font).ascent());
  // Beside the first line of the text.
  auto* holder = new QVBoxLayout;
  holder->setContentsMargins(0, std::max(0, (QFontMetrics(font).height() - icon->height()) / 2), 0, 0);
  holder->addWidget(icon);
  holder->addStretch(1);
  row->addLayout(holder);
  label_ = PlainLabel(QString(), TextStyle::callout, ColorRole::healthCaution);
  label_->setObjectName(QStringLiteral("text"));
  label_->setWordWrap(true);
  row->addWidget(label_, 1);
  setVisible(false);
}

void FailureLine::setText(const std::optional<QString>& text) {
  label_->setText(text.value_or(QString()));
  setVisible(text.has_value());
}

QString FailureLine::text() const { return label_->text(); }

QWidget* Divider() {
  auto* line = new QFrame;
  line->setObjectName(QStringLiteral("divider"));
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  QPalette p = line->palette();
  p.setColor(QPalette::WindowText, Separator(p));
  line->setPalette(p);
  return line;
}

void ShowWithFade(QWidget* widget, double response, double damping) {
  if (!widget->isHidden()) return;
  widget->setVisible(true);
  if (ReduceMotion()) return;
  auto* effect = new QGraphicsOpacityEffect(widget);
  effect->setOpacity(0);
  widget->setGraphicsEffect(effect);
  QPointer<QGraphicsOpacityEffect> guarded(effect);
  AnimateSpring(widget, response, damping, 0, [widget, guarded](double v) {
    if (!guarded) return;
    if (v == 1) {
      // The end (the spring's last call): drawing through an effect costs,
      // and the card is opaque once in.
      widget->setGraphicsEffect(nullptr);
      return;
    }
    guarded->setOpacity(std::clamp(v, 0.0, 1.0));
  });
}

void ClearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Out of the tree at once, so that lookups by name no longer find it;
      // deleted later, since it may be the sender of what led here.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    if (QLayout* inner = item->layout()) ClearLayout(inner);
    delete item;
  }
}

}  // namespace platterly::app::ui
