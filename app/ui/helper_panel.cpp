/*
 * Builds the controls for every helper state once and then only shows, hides and refills them. A
 * click calls the helper manager or the approval callback and leaves the panel as it is; the
 * visible change comes when the manager reports a new state and Update reads it. The constructor
 * ends with the same Update, so the first display and later ones follow one path.
 */
#include "ui/helper_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "present/operation_sheet.h"
#include "ui/icons.h"
#include "ui/look.h"
#include "ui/palette.h"
#include "ui/widgets.h"

namespace platterly::app::ui {


HelperPanel::HelperPanel(HelperManager& helper, const PlatformTexts& texts, QWidget* parent)
    : QWidget(parent), helper_(helper), texts_(texts) {
  auto* column = new QVBoxLayout(this);
  column->setSpacing(14);
  column->setContentsMargins(40, 40, 40, 40);
  column->addStretch(1);

  auto* icon = new QLabel;
  icon->setObjectName(QStringLiteral("icon"));
  SetIcon(icon, present::Icon::lockShield, color(present::ColorRole::secondary), 44);
  column->addWidget(icon, 0, Qt::AlignHCenter);

  // The title is taken from the state at construction; Update refreshes the explanation, the
  // controls and the reason.
  const present::HelperPanel look = present::HelperPanelFor(helper_.state(), texts_);
  auto* title = PlainLabel(look.title, TextStyle::title3, present::ColorRole::primary, QFont::DemiBold);
  title->setObjectName(QStringLiteral("title"));
  column->addWidget(title, 0, Qt::AlignHCenter);

  // Starts empty, as do the approve button and the reason; the Update at the end of the
  // constructor fills them.
  explanation_ = WrappedLabel(QString(), TextStyle::body, present::ColorRole::secondary);
  explanation_->setObjectName(QStringLiteral("explanation"));
  explanation_->setAlignment(Qt::AlignHCenter);
  explanation_->setFixedWidth(480);
  column->addWidget(explanation_, 0, Qt::AlignHCenter);

  install_ = new ProminentButton(QStringLiteral("Install helper"));
  install_->setObjectName(QStringLiteral("install"));
  install_->setDefault(true);
  connect(install_, &QPushButton::clicked, this, [this] { helper_.registerHelper(); });
  column->addWidget(install_, 0, Qt::AlignHCenter);

  // Both approval buttons sit in one container, so a single visibility switch covers the pair.
  approval_ = new QWidget;
  auto* row = new QHBoxLayout(approval_);
  row->setContentsMargins(0, 0, 0, 0);
  approve_ = new ProminentButton(QString());
  approve_->setObjectName(QStringLiteral("approve"));
  connect(approve_, &QPushButton::clicked, this, [this] {
    // The callback is looked up at the click, not when connecting, so it can be assigned after the
    // panel is built. While it is empty, a click does nothing.
    if (openApproval) openApproval();
  });
  checkAgain_ = new QPushButton(QStringLiteral("Check again"));
  checkAgain_->setObjectName(QStringLiteral("checkAgain"));
  // Asks the manager to look at the state again, for an approval given outside this program.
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
  reason_ = WrappedLabel(QString(), TextStyle::body, present::ColorRole::healthCaution);
  reason_->setObjectName(QStringLiteral("reason"));
  reason_->setFixedWidth(440);
  warning->addWidget(sign, 0, Qt::AlignTop);
  warning->addWidget(reason_);
  column->addWidget(unavailable_, 0, Qt::AlignHCenter);
  column->addStretch(1);

  // Connected once all the widgets exist, since Update uses them without checking for null.
  connect(&helper_, &HelperManager::stateChanged, this, &HelperPanel::Update);
  Update();
}

void HelperPanel::Update() {
  const present::HelperPanel look = present::HelperPanelFor(helper_.state(), texts_);
  SetWrappedText(explanation_, look.explanation);
  using Control = present::HelperPanel::Control;
  // The three areas are compared with one control value, so at most one of them is visible at a
  // time.
  install_->setVisible(look.control == Control::install);
  approval_->setVisible(look.control == Control::approve);
  // The approve button also depends on having a text. Where the platform offers none, the row
  // shows "Check again" alone.
  approve_->setVisible(look.approveButton.has_value());
  approve_->setText(look.approveButton.value_or(QString()));
  approve_->setDefault(look.approveButton.has_value());
  unavailable_->setVisible(look.control == Control::unavailable);
  SetWrappedText(reason_, look.reason);
  // Both labels have a fixed width and wrap, so their heights must be fitted after the new texts
  // are set and before the layout is activated; otherwise a longer text could be cut off.
  FitHeight(explanation_);
  FitHeight(reason_);
  layout()->activate();
}

}  // namespace platterly::app::ui
