/*
 * Builds the wipe screen's widgets once, then refills them from one look computed from the disk
 * and the session. Refresh does the refilling and keeps no progress of its own, so it can run at
 * any time after construction. The report tools' busy state takes a separate path, from their
 * signal straight to the result card. The buttons fetch the certificate and file name when
 * clicked, not when the card appears.
 */
#include "ui/wipe_view.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/disk_map.h"
#include "ui/job_pieces.h"
#include "ui/report_tool_dialogs.h"
#include "ui/widgets.h"

namespace platterly::app::ui {

WipeResultCard::WipeResultCard(QWidget* parent)
    : ResultCard(10, "verdict", "resultText", parent) {
  QVBoxLayout* column = this->column();
  spare_ = AddNoteLine(column, "spareCells");
  format_ = AddNoteLine(column, "format");

  auto* actions = new QHBoxLayout;
  pdf_ = new ProminentButton(QString::fromUtf8(present::kSavePDFButton));
  pdf_->setObjectName(QStringLiteral("savePDF"));
  pdf_->setDefault(true);
  pdf_->setAutoDefault(false);
  actions->addWidget(pdf_);
  json_ = new QPushButton(QString::fromUtf8(present::kSaveJSONButton));
  json_->setObjectName(QStringLiteral("saveJSON"));
  actions->addWidget(json_);
  upload_ = new QPushButton(QString::fromUtf8(present::kUploadButton));
  upload_->setObjectName(QStringLiteral("upload"));
  upload_->setToolTip(QString::fromUtf8(present::kUploadHelp));
  actions->addWidget(upload_);
  busy_spinner_ = new Spinner(14);
  // Hidden explicitly, so that showing the card later does not show the spinner with it; setBusy
  // decides that.
  busy_spinner_->hide();
  actions->addWidget(busy_spinner_, 0, Qt::AlignVCenter);
  busy_text_ = SecondaryText(TextStyle::caption);
  busy_text_->setObjectName(QStringLiteral("busy"));
  busy_text_->setWordWrap(false);
  busy_text_->hide();
  actions->addWidget(busy_text_, 0, Qt::AlignVCenter);
  actions->addStretch(1);
  // The row's widgets were made without a parent; adding the row to the column gives them one,
  // which then owns them.
  column->addLayout(actions);

  documented_ = SecondaryText(TextStyle::caption);
  documented_->setObjectName(QStringLiteral("documented"));
  column->addWidget(documented_);
}

// Leaves the busy text and spinner alone, so a session update during an export does not wipe them.
void WipeResultCard::setLook(const present::WipeCardLook& look) {
  setVerdict(look.verdict, look.resultText);
  spare_->setNote(look.spareNote);
  format_->setNote(look.format);
  SetWrappedText(documented_, look.documented);
}

void WipeResultCard::setBusy(const std::optional<QString>& busy) {
  SetOptionalText(busy_text_, busy);
  // The spinner follows whether a value is present, not its text: an empty string still counts as
  // busy.
  busy_spinner_->setVisible(busy.has_value());
}

// The disk is kept by value, but the session by reference, so the session must outlive the view.
WipeView::WipeView(Disk disk, WipeSession& session, ReportTools* tools, QWidget* parent)
    : QWidget(parent), disk_(std::move(disk)), session_(session), tools_(tools) {
  setObjectName(QStringLiteral("wipeView"));
  if (!tools_) tools_ = MakeReportTools(this);
  QVBoxLayout* column = ScreenColumn(this);

  // MapCard fills in percent_ and map_ through the pointers, and Refresh uses both, so this must
  // come before the first Refresh.
  column->addWidget(
      MapCard(QStringLiteral("Erase securely"), present::wipeCellLabels(), &percent_, &map_));
  figures_ = new FigureRow;
  column->addWidget(figures_);

  QVBoxLayout* explain_column = nullptr;
  explanation_ = TitledCard(8, "explanation", QStringLiteral("How it works"), &explain_column);
  explanation_text_ = SecondaryText(TextStyle::callout);
  explain_column->addWidget(explanation_text_);
  step_message_ = StepMessageLabel();
  explain_column->addWidget(step_message_);
  column->addWidget(explanation_);

  card_ = new WipeResultCard;
  card_->hide();
  column->addWidget(card_);
  // Every action hands over the certificate as the engine wrote it.
  connect(card_->savePDFButton(), &QPushButton::clicked, this,
          [this] { tools_->exportPDF(Certificate(), FileName()); });
  connect(card_->saveJSONButton(), &QPushButton::clicked, this,
          [this] { tools_->saveJSON(Certificate(), FileName()); });
  connect(card_->uploadButton(), &QPushButton::clicked, this,
          [this] { tools_->setCertificateCandidate(Certificate()); });
  connect(tools_, &ReportTools::busyChanged, this, [this] { card_->setBusy(tools_->busy()); });
  // Tools passed in by the caller may already be busy, and the signal tells only of later changes.
  card_->setBusy(tools_->busy());

  failure_ = AddFailureLine(column);

  // The slot is named in a string, which the compiler does not check: rename it together with
  // Refresh.
  FollowSession(&session_, this, "Refresh()");
  Refresh();
}

QString WipeView::Certificate() const {
  // Without a result this is a null string, and the button handlers pass it on as it is.
  return session_.result() ? session_.result()->certificate : QString();
}

QString WipeView::FileName() const {
  // The time is that of the click, not of the wipe's end, and in UTC, so the local time zone plays
  // no part.
  return present::certificateFileName(disk_, QDateTime::currentDateTimeUtc());
}

void WipeView::Refresh() {
  // Stored whole before any widget is touched, so look() returns what the widgets were last filled
  // from.
  look_ = present::WipeScreen(disk_, present::WipeStateOf(session_));
  percent_->setText(look_.percent);
  map_->setCells(look_.cells, look_.activeCell);
  figures_->setTiles(look_.figures);
  SetWrappedText(explanation_text_, look_.explanation);
  SetOptionalText(step_message_, look_.stepMessage);
  // The result card takes the explanation's place.
  explanation_->setVisible(!look_.card);
  SetResultCard(card_, look_.card);
  failure_->setText(look_.failure);
}

}  // namespace platterly::app::ui
