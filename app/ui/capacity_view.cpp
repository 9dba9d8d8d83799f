/*
 * Shows a capacity test by turning the session's state into one look and copying it into widgets
 * that are built once. The constructor creates all the parts, follows the session and then draws
 * the first state; after that Refresh() redraws everything on each notice. The result card is a
 * small widget of its own that takes its part of the look.
 */
#include "ui/capacity_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/disk_map.h"
#include "ui/job_pieces.h"

namespace platterly::app::ui {

// The base card holds the verdict and summary; the format line and closing note are added below
// them in the same column.
CapacityResultCard::CapacityResultCard(QWidget* parent)
    : ResultCard(10, "verdict", "summary", parent) {
  format_ = AddNoteLine(column(), "format");
  documented_ = SecondaryText(TextStyle::caption);
  documented_->setObjectName(QStringLiteral("documented"));
  column()->addWidget(documented_);
}

void CapacityResultCard::setLook(const present::CapacityCardLook& look) {
  setVerdict(look.verdict, look.summary);
  format_->setNote(look.format);
  SetWrappedText(documented_, look.documented);
}

CapacityView::CapacityView(Disk disk, CapacitySession& session, QWidget* parent)
    : QWidget(parent), disk_(std::move(disk)), session_(session) {
  setObjectName(QStringLiteral("capacityView"));
  QVBoxLayout* column = ScreenColumn(this);
  // MapCard() hands back the percent label and the map through the pointers, and Refresh() uses
  // both.
  column->addWidget(MapCard(QStringLiteral("Capacity test"), present::capacityCellLabels(),
                            &percent_, &map_));
  figures_ = new FigureRow;
  column->addWidget(figures_);

  // The steps beside the explanation.
  auto* cards = new QHBoxLayout;
  cards->setSpacing(16);
  QVBoxLayout* steps_column = nullptr;
  Card* steps = TitledCard(8, "steps", QStringLiteral("Steps"), &steps_column);
  for (int i = 0; i < 3; ++i) {
    auto* row = new StepRowView;
    row->setObjectName(QStringLiteral("step%1").arg(i));
    steps_column->addWidget(row);
    steps_.push_back(row);
  }
  step_message_ = StepMessageLabel();
  steps_column->addWidget(step_message_);
  steps_column->addStretch(1);
  cards->addWidget(steps, 1);

  // The explanation's title and text are taken from this first look only. Refresh() doesn't set
  // them again, so they must not depend on the progress of the test.
  const present::CapacityLook first = present::CapacityScreen(disk_, present::CapacityStateOf(session_));
  QVBoxLayout* explain_column = nullptr;
  QLabel* text = nullptr;
  Card* explain = ExplanationCard(10, first.explanationTitle, &explain_column, &text);
  SetWrappedText(text, first.explanation);
  erased_ = AddNoteLine(explain_column, "erased");
  explain_column->addStretch(1);
  // With no stretch here, spare width goes to the steps card.
  cards->addWidget(explain, 0);
  column->addLayout(cards);

  card_ = new CapacityResultCard;
  card_->hide();
  column->addWidget(card_);
  failure_ = AddFailureLine(column);

  // The slot is named by a string, so the compiler won't notice if Refresh() is renamed.
  FollowSession(&session_, this, "Refresh()");
  Refresh();
}

void CapacityView::Refresh() {
  look_ = present::CapacityScreen(disk_, present::CapacityStateOf(session_));
  percent_->setText(look_.percent);
  map_->setCells(look_.cells, look_.activeCell);
  figures_->setTiles(look_.figures);
  // Stops at the shorter list, so a look with fewer steps leaves the remaining rows as they were.
  for (std::size_t i = 0; i < steps_.size() && i < look_.steps.size(); ++i) {
    steps_[i]->setLook(look_.steps[i]);
  }
  SetOptionalText(step_message_, look_.stepMessage);
  erased_->setNote(look_.erasedWarning);
  SetResultCard(card_, look_.card);
  failure_->setText(look_.failure);
}

}  // namespace platterly::app::ui
