#include "ui/capacity_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/disk_map.h"
#include "ui/job_pieces.h"
#include "ui/live_common.h"

namespace platterly::app::ui {

using present::ColorRole;

CapacityResultCard::CapacityResultCard(QWidget* parent) : Card(16, parent) {
  setObjectName(QStringLiteral("resultCard"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* row = new QHBoxLayout;
  row->setSpacing(14);
  verdict_ = PlainLabel(QString(), TextStyle::title3, ColorRole::secondary, QFont::Bold);
  verdict_->setObjectName(QStringLiteral("verdict"));
  row->addWidget(verdict_, 0, Qt::AlignTop);
  summary_ = SecondaryText(TextStyle::callout);
  summary_->setObjectName(QStringLiteral("summary"));
  row->addWidget(summary_, 1, Qt::AlignVCenter);
  column->addLayout(row);
  format_ = new NoteLineView(TextStyle::callout);
  format_->setObjectName(QStringLiteral("format"));
  column->addWidget(format_);
  documented_ = SecondaryText(TextStyle::caption);
  documented_->setObjectName(QStringLiteral("documented"));
  column->addWidget(documented_);
}

void CapacityResultCard::setLook(const present::CapacityCardLook& look) {
  verdict_->setText(look.verdict.word);
  SetTextColor(verdict_, look.verdict.color);
  summary_->setText(look.summary);
  format_->setNote(look.format);
  documented_->setText(look.documented);
}

CapacityView::CapacityView(Disk disk, CapacitySession& session, QWidget* parent)
    : QWidget(parent), disk_(std::move(disk)), session_(session) {
  setObjectName(QStringLiteral("capacityView"));
  QVBoxLayout* column = ScreenColumn(this);

  // Header: the title and the percentage, then the map.
  QVBoxLayout* header_column = nullptr;
  Card* header = ColumnCard(18, 12, &header_column);
  auto* title_row = new QHBoxLayout;
  title_row->addWidget(Headline(QStringLiteral("Capacity test")), 0, Qt::AlignBottom);
  title_row->addStretch(1);
  percent_ = PercentLabel();
  title_row->addWidget(percent_, 0, Qt::AlignBottom);
  header_column->addLayout(title_row);
  map_ = new DiskMapView(present::placeholderCells(), std::nullopt, present::kMapColumns,
                         present::capacityCellLabels());
  map_->setObjectName(QStringLiteral("map"));
  header_column->addWidget(map_);
  column->addWidget(header);

  figures_ = new FigureRow;
  figures_->setObjectName(QStringLiteral("figures"));
  column->addWidget(figures_);

  // The steps beside the explanation.
  auto* cards = new QHBoxLayout;
  cards->setSpacing(16);
  QVBoxLayout* steps_column = nullptr;
  Card* steps = ColumnCard(18, 8, &steps_column);
  steps->setObjectName(QStringLiteral("steps"));
  steps_column->addWidget(Headline(QStringLiteral("Steps")));
  for (int i = 0; i < 3; ++i) {
    auto* row = new StepRowView;
    row->setObjectName(QStringLiteral("step%1").arg(i));
    steps_column->addWidget(row);
    steps_.push_back(row);
  }
  step_message_ = SecondaryText(TextStyle::caption);
  step_message_->setObjectName(QStringLiteral("stepMessage"));
  steps_column->addWidget(step_message_);
  steps_column->addStretch(1);
  cards->addWidget(steps, 1);

  QVBoxLayout* explain_column = nullptr;
  Card* explain = ColumnCard(18, 10, &explain_column);
  explain->setObjectName(QStringLiteral("explanation"));
  explain->setFixedWidth(300);
  const present::CapacityLook first = present::CapacityScreen(disk_, present::CapacityStateOf(session_));
  explain_column->addWidget(Headline(first.explanationTitle));
  QLabel* text = SecondaryText(TextStyle::callout);
  text->setText(first.explanation);
  explain_column->addWidget(text);
  explain_column->addWidget(Divider());
  erased_ = new NoteLineView(TextStyle::callout);
  erased_->setObjectName(QStringLiteral("erased"));
  explain_column->addWidget(erased_);
  explain_column->addStretch(1);
  cards->addWidget(explain, 0);
  column->addLayout(cards);

  card_ = new CapacityResultCard;
  card_->hide();
  column->addWidget(card_);
  failure_ = new NoteLineView(TextStyle::body);
  failure_->setObjectName(QStringLiteral("failure"));
  column->addWidget(failure_);
  column->addStretch(1);

  FollowSession(&session_, this, "Refresh()");
  Refresh();
}

void CapacityView::Refresh() {
  look_ = present::CapacityScreen(disk_, present::CapacityStateOf(session_));
  percent_->setText(look_.percent);
  map_->setCells(look_.cells, look_.activeCell);
  figures_->setTiles(look_.figures);
  for (std::size_t i = 0; i < steps_.size() && i < look_.steps.size(); ++i) {
    steps_[i]->setLook(look_.steps[i]);
  }
  step_message_->setText(look_.stepMessage.value_or(QString()));
  step_message_->setVisible(look_.stepMessage.has_value());
  erased_->setNote(look_.erasedWarning);
  if (look_.card) {
    card_->setLook(*look_.card);
    ShowResultCard(card_);
  } else {
    card_->hide();
  }
  failure_->setNote(look_.failure);
}

}  // namespace platterly::app::ui
