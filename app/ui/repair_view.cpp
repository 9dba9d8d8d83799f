#include "ui/repair_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/bar.h"
#include "ui/job_pieces.h"
#include "ui/live_common.h"

namespace platterly::app::ui {

using present::ColorRole;

RepairResultCard::RepairResultCard(QWidget* parent) : Card(16, parent) {
  setObjectName(QStringLiteral("resultCard"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* row = new QHBoxLayout;
  row->setSpacing(14);
  headline_ = PlainLabel(QString(), TextStyle::title3, ColorRole::secondary, QFont::Bold);
  headline_->setObjectName(QStringLiteral("headline"));
  row->addWidget(headline_, 0, Qt::AlignTop);
  verdict_ = SecondaryText(TextStyle::callout);
  verdict_->setObjectName(QStringLiteral("verdict"));
  row->addWidget(verdict_, 1, Qt::AlignVCenter);
  column->addLayout(row);
  change_ = PlainLabel(QString(), TextStyle::callout, ColorRole::primary);
  change_->setObjectName(QStringLiteral("change"));
  column->addWidget(change_);
  spots_ = SecondaryText(TextStyle::caption);
  spots_->setObjectName(QStringLiteral("spots"));
  spots_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  column->addWidget(spots_);
  error_ = new NoteLineView(TextStyle::callout);
  error_->setObjectName(QStringLiteral("error"));
  column->addWidget(error_);
}

void RepairResultCard::setLook(const present::RepairCardLook& look) {
  headline_->setText(look.headline.word);
  SetTextColor(headline_, look.headline.color);
  verdict_->setText(look.verdict);
  change_->setText(look.changeLine.value_or(QString()));
  change_->setVisible(look.changeLine.has_value());
  spots_->setText(look.spotLine.value_or(QString()));
  spots_->setVisible(look.spotLine.has_value());
  error_->setNote(look.error);
}

RepairView::RepairView(Disk disk, RepairSession& session, QWidget* parent)
    : QWidget(parent), disk_(std::move(disk)), session_(session) {
  setObjectName(QStringLiteral("repairView"));
  QVBoxLayout* column = ScreenColumn(this);

  figures_ = new FigureRow;
  figures_->setObjectName(QStringLiteral("figures"));
  column->addWidget(figures_);

  auto* cards = new QHBoxLayout;
  cards->setSpacing(16);
  QVBoxLayout* checking_column = nullptr;
  Card* checking = ColumnCard(18, 12, &checking_column);
  checking->setObjectName(QStringLiteral("checking"));
  checking_column->addWidget(Headline(QStringLiteral("Checking")));
  auto* amount_row = new QHBoxLayout;
  percent_ = PercentLabel();
  amount_row->addWidget(percent_, 0, Qt::AlignBottom);
  amount_ = SecondaryText(TextStyle::callout);
  amount_->setObjectName(QStringLiteral("amount"));
  amount_->setWordWrap(false);
  // Down to the big number's baseline.
  amount_->setContentsMargins(0, 0, 0, QFontMetrics(percent_->font()).descent() -
                                            QFontMetrics(amount_->font()).descent());
  amount_row->addWidget(amount_, 0, Qt::AlignBottom);
  amount_row->addStretch(1);
  checking_column->addLayout(amount_row);
  bar_ = new Bar;
  bar_->setObjectName(QStringLiteral("bar"));
  checking_column->addWidget(bar_);
  step_message_ = SecondaryText(TextStyle::caption);
  step_message_->setObjectName(QStringLiteral("stepMessage"));
  checking_column->addWidget(step_message_);
  checking_column->addStretch(1);
  cards->addWidget(checking, 1, Qt::AlignTop);

  QVBoxLayout* explain_column = nullptr;
  Card* explain = ColumnCard(18, 12, &explain_column);
  explain->setObjectName(QStringLiteral("explanation"));
  explain->setFixedWidth(300);
  explain_column->addWidget(Headline(QStringLiteral("How it works")));
  explanation_ = SecondaryText(TextStyle::callout);
  explanation_->setObjectName(QStringLiteral("explanationText"));
  explain_column->addWidget(explanation_);
  explain_column->addWidget(Divider());
  loss_ = new NoteLineView(TextStyle::callout);
  loss_->setObjectName(QStringLiteral("loss"));
  explain_column->addWidget(loss_);
  cards->addWidget(explain, 0, Qt::AlignTop);
  column->addLayout(cards);

  card_ = new RepairResultCard;
  card_->hide();
  column->addWidget(card_);
  failure_ = new NoteLineView(TextStyle::body);
  failure_->setObjectName(QStringLiteral("failure"));
  column->addWidget(failure_);
  column->addStretch(1);

  FollowSession(&session_, this, "Refresh()");
  Refresh();
}

void RepairView::Refresh() {
  look_ = present::RepairScreen(disk_, present::RepairStateOf(session_));
  figures_->setTiles(look_.figures);
  percent_->setText(look_.percent);
  amount_->setText(look_.amount);
  bar_->setFraction(look_.barFraction);
  step_message_->setText(look_.stepMessage.value_or(QString()));
  step_message_->setVisible(look_.stepMessage.has_value());
  explanation_->setText(look_.explanation);
  loss_->setNote(look_.lossWarning);
  if (look_.card) {
    card_->setLook(*look_.card);
    ShowResultCard(card_);
  } else {
    card_->hide();
  }
  failure_->setNote(look_.failure);
}

}  // namespace platterly::app::ui
