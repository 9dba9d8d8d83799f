#include "ui/helper_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "present/operation_sheet.h"
#include "ui/icons.h"
#include "ui/look.h"
#include "ui/palette.h"

namespace platterly::app::ui {

namespace {

// A shield with a padlock, drawn in light strokes: what asks for an
// administrator's approval.
QPixmap LockShield(const QColor& color, int size, qreal dpr) {
  QPixmap pixmap(QSize(size, size) * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 24.0, size / 24.0);
  QPen pen(color, 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  QPainterPath shield;
  shield.moveTo(12, 2.5);
  shield.cubicTo(15, 4.2, 17.5, 4.8, 20, 4.8);
  shield.cubicTo(20, 13, 17.5, 18.5, 12, 21.5);
  shield.cubicTo(6.5, 18.5, 4, 13, 4, 4.8);
  shield.cubicTo(6.5, 4.8, 9, 4.2, 12, 2.5);
  p.drawPath(shield);
  p.drawRoundedRect(QRectF(9, 11, 6, 5), 0.8, 0.8);
  QPainterPath shackle;
  shackle.moveTo(10.2, 11);
  shackle.lineTo(10.2, 9.6);
  shackle.arcTo(QRectF(10.2, 7.8, 3.6, 3.6), 180, -180);
  shackle.lineTo(13.8, 11);
  p.drawPath(shackle);
  return pixmap;
}

}  // namespace

HelperPanel::HelperPanel(HelperManager& helper, const PlatformTexts& texts, QWidget* parent)
    : QWidget(parent), helper_(helper), texts_(texts) {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(14);
  column->setContentsMargins(40, 40, 40, 40);
  column->addStretch(1);

  auto* icon = new QLabel;
  icon->setObjectName(QStringLiteral("icon"));
  icon->setPixmap(LockShield(color(present::ColorRole::secondary), 44, devicePixelRatioF()));
  icon->setProperty("iconId", QStringLiteral("lock-shield"));
  column->addWidget(icon, 0, Qt::AlignHCenter);

  const present::HelperPanel look = present::HelperPanelFor(helper_.state(), texts_);
  auto* title = PlainLabel(look.title, TextStyle::title3, present::ColorRole::primary, QFont::DemiBold);
  title->setObjectName(QStringLiteral("title"));
  column->addWidget(title, 0, Qt::AlignHCenter);

  explanation_ = PlainLabel(QString(), TextStyle::body, present::ColorRole::secondary);
  explanation_->setObjectName(QStringLiteral("explanation"));
  explanation_->setWordWrap(true);
  explanation_->setAlignment(Qt::AlignHCenter);
  explanation_->setFixedWidth(480);
  column->addWidget(explanation_, 0, Qt::AlignHCenter);

  install_ = new QPushButton(QStringLiteral("Install helper"));
  install_->setObjectName(QStringLiteral("install"));
  install_->setDefault(true);
  connect(install_, &QPushButton::clicked, this, [this] { helper_.registerHelper(); });
  column->addWidget(install_, 0, Qt::AlignHCenter);

  approval_ = new QWidget;
  auto* row = new QHBoxLayout(approval_);
  row->setContentsMargins(0, 0, 0, 0);
  approve_ = new QPushButton;
  approve_->setObjectName(QStringLiteral("approve"));
  connect(approve_, &QPushButton::clicked, this, [this] {
    if (openApproval) openApproval();
  });
  checkAgain_ = new QPushButton(QStringLiteral("Check again"));
  checkAgain_->setObjectName(QStringLiteral("checkAgain"));
  connect(checkAgain_, &QPushButton::clicked, this, [this] { helper_.refresh(); });
  row->addWidget(approve_);
  row->addWidget(checkAgain_);
  column->addWidget(approval_, 0, Qt::AlignHCenter);

  unavailable_ = new QWidget;
  auto* warning = new QHBoxLayout(unavailable_);
  warning->setContentsMargins(0, 0, 0, 0);
  auto* sign = new QLabel;
  sign->setObjectName(QStringLiteral("warningIcon"));
  SetIcon(sign, present::Icon::warningTriangle, color(present::ColorRole::healthCaution), 16);
  reason_ = PlainLabel(QString(), TextStyle::body, present::ColorRole::healthCaution);
  reason_->setObjectName(QStringLiteral("reason"));
  reason_->setWordWrap(true);
  reason_->setFixedWidth(440);
  warning->addWidget(sign, 0, Qt::AlignTop);
  warning->addWidget(reason_);
  column->addWidget(unavailable_, 0, Qt::AlignHCenter);
  column->addStretch(1);

  connect(&helper_, &HelperManager::stateChanged, this, &HelperPanel::Update);
  Update();
}

void HelperPanel::Update() {
  const present::HelperPanel look = present::HelperPanelFor(helper_.state(), texts_);
  explanation_->setText(look.explanation);
  using Control = present::HelperPanel::Control;
  install_->setVisible(look.control == Control::install);
  approval_->setVisible(look.control == Control::approve);
  approve_->setVisible(look.approveButton.has_value());
  approve_->setText(look.approveButton.value_or(QString()));
  approve_->setDefault(look.approveButton.has_value());
  unavailable_->setVisible(look.control == Control::unavailable);
  reason_->setText(look.reason);
  FitHeight(explanation_);
  FitHeight(reason_);
  layout()->activate();
}

}  // namespace platterly::app::ui
