/*
 * Shows a sector repair by turning the session's state into one look and copying that look into
 * widgets made once. The RepairView constructor builds the cards, follows the session and calls
 * Refresh(), which does all later updating. RepairResultCard adds its own lines to the column of
 * its base class, below what the base puts there.
 */
#include "ui/repair_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/bar.h"
#include "ui/job_pieces.h"

namespace platterly::app::ui {

using present::ColorRole;

RepairResultCard::RepairResultCard(QWidget* parent)
    : ResultCard(12, "headline", "verdict", parent) {
  change_ = PlainLabel(QString(), TextStyle::callout, ColorRole::primary);
  change_->setObjectName(QStringLiteral("change"));
  column()->addWidget(change_);
  spots_ = SecondaryText(TextStyle::caption);
  spots_->setObjectName(QStringLiteral("spots"));
  // Lets the spots be copied out by mouse or keyboard.
  spots_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  column()->addWidget(spots_);
  error_ = AddNoteLine(column(), "error");
}

void RepairResultCard::setLook(const present::RepairCardLook& look) {
  setVerdict(look.headline, look.verdict);
  SetOptionalText(change_, look.changeLine);
  SetOptionalText(spots_, look.spotLine);
  error_->setNote(look.error);
}

// The session is kept by reference and has to outlive the view's use of it.
RepairView::RepairView(Disk disk, RepairSession& session, QWidget* parent)
    : QWidget(parent), disk_(std::move(disk)), session_(session) {
  setObjectName(QStringLiteral("repairView"));
  QVBoxLayout* column = ScreenColumn(this);

  figures_ = new FigureRow;
  column->addWidget(figures_);

  auto* cards = new QHBoxLayout;
  cards->setSpacing(16);
  // Filled in by TitledCard() with the layout that takes the card's content; it must not be used
  // before that call.
  QVBoxLayout* checking_column = nullptr;
  Card* checking = TitledCard(12, "checking", QStringLiteral("Checking"), &checking_column);
  auto* amount_row = new QHBoxLayout;
  percent_ = PercentLabel();
  amount_row->addWidget(percent_, 0, Qt::AlignBottom);
  // Takes the percentage label as an argument, so that label has to be made first.
  amount_ = AmountLabel(percent_);
  amount_row->addWidget(amount_, 0, Qt::AlignBottom);
  amount_row->addStretch(1);
  checking_column->addLayout(amount_row);
  bar_ = new Bar;
  bar_->setObjectName(QStringLiteral("bar"));
  checking_column->addWidget(bar_);
  step_message_ = StepMessageLabel();
  checking_column->addWidget(step_message_);
  checking_column->addStretch(1);
  // With a stretch of 1 against 0 for the explanation, this card takes the spare width.
  cards->addWidget(checking, 1, Qt::AlignTop);

  QVBoxLayout* explain_column = nullptr;
  Card* explain =
      ExplanationCard(12, QStringLiteral("How it works"), &explain_column, &explanation_);
  loss_ = AddNoteLine(explain_column, "loss");
  cards->addWidget(explain, 0, Qt::AlignTop);
  column->addLayout(cards);

  card_ = new RepairResultCard;
  card_->hide();
  column->addWidget(card_);
  failure_ = AddFailureLine(column);

  // The slot is named by a string, so renaming Refresh() means changing it here too. Both this and
  // the first call come after all widgets exist, because Refresh() writes to each of them.
  FollowSession(&session_, this, "Refresh()");
  Refresh();
}

void RepairView::Refresh() {
  // Kept in a member so that look() returns the very values the widgets were last given.
  look_ = present::RepairScreen(disk_, present::RepairStateOf(session_));
  figures_->setTiles(look_.figures);
  percent_->setText(look_.percent);
  amount_->setText(look_.amount);
  bar_->setFraction(look_.barFraction);
  SetOptionalText(step_message_, look_.stepMessage);
  SetWrappedText(explanation_, look_.explanation);
  loss_->setNote(look_.lossWarning);
  SetResultCard(card_, look_.card);
  failure_->setText(look_.failure);
}

}  // namespace platterly::app::ui
