/*
 * Turns the state of an InspectSession into two cards and a failure line. Signals of the session
 * and of its read-test session all lead to Refresh, which rereads the whole state, so neither
 * their order nor their number matters. The running card is built once and then changed row by row
 * against the looks last applied. The result card is built anew for each different inspection and
 * dropped when the session has no result. Updates find labels by the object names given while
 * building, so both places must agree on them. Buttons look up their function in tools_ at the
 * click.
 */
#include "ui/inspect_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

#include "present/session_common.h"
#include "ui/bar.h"
#include "ui/history_card.h"
#include "ui/icons.h"
#include "ui/job_pieces.h"
#include "ui/report_tool_dialogs.h"
#include "ui/look.h"
#include "ui/palette.h"
#include "ui/widgets.h"

namespace platterly::app::ui {

using present::ColorRole;
using present::InspectStageState;

namespace {

// The icon of a stage: as a job's step, an open circle, a spinner or a
// green check.
void SetStageIcon(StepIcon* icon, InspectStageState state) {
  // Takes the icon and its colour from the look of a job step; the step's text is not used here,
  // hence the empty string. A state that matches no case keeps the initial value and shows as
  // waiting.
  present::StepState step = present::StepState::waiting;
  switch (state) {
    case InspectStageState::pending: step = present::StepState::waiting; break;
    case InspectStageState::active: step = present::StepState::active; break;
    case InspectStageState::done: step = present::StepState::done; break;
  }
  const present::StepLook look = present::StepRow(QString(), step);
  icon->setIcon(look.icon, look.iconColor);
}

// The labels start empty; ApplyRunning finds them and the icon by their object names and fills
// them. The row has no parent until the caller puts it in a layout.
QWidget* StageRow() {
  auto* widget = new QWidget;
  widget->setObjectName(QStringLiteral("stage"));
  auto* row = new QHBoxLayout(widget);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* icon = new StepIcon(20);
  icon->setObjectName(QStringLiteral("icon"));
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* title = PlainLabel(QString(), TextStyle::body, ColorRole::primary, QFont::Medium);
  title->setObjectName(QStringLiteral("title"));
  texts->addWidget(title);
  auto* detail = WrappedLabel(QString(), TextStyle::caption, ColorRole::secondary);
  detail->setObjectName(QStringLiteral("detail"));
  texts->addWidget(detail);
  row->addLayout(texts, 1);
  return widget;
}

// Fixed widths line the rows up below one another: the text starts at 18 + 10 + 90 + 10 = 128
// pixels in each row, whatever the icon or the name. Rows are not updated in place; a different
// result brings new ones.
QWidget* CheckRow(const present::CheckRowLook& check) {
  auto* widget = new QWidget;
  widget->setObjectName(QStringLiteral("check"));
  auto* row = new QHBoxLayout(widget);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  const QFont body = StyleFont(TextStyle::body, QFont::Medium);
  auto* icon = new QLabel;
  icon->setObjectName(QStringLiteral("icon"));
  SetIcon(icon, check.icon, color(check.iconColor), QFontMetrics(body).ascent());
  auto* icon_frame = new QWidget;
  icon_frame->setFixedWidth(18);
  auto* icon_layout = new QVBoxLayout(icon_frame);
  // Centres the icon on the first line of text rather than on the whole wrapped paragraph. With a
  // line height of 20 and an icon 14 high, the top margin is (20 - 14) / 2 = 3. An icon taller
  // than the line gets 0, not a negative margin. The icon must be set before this, as its height
  // is read here.
  icon_layout->setContentsMargins(0, std::max(0, (QFontMetrics(body).height() - icon->height()) / 2), 0, 0);
  icon_layout->addWidget(icon, 0, Qt::AlignHCenter);
  icon_layout->addStretch(1);
  row->addWidget(icon_frame);
  auto* name = PlainLabel(check.name, TextStyle::body, ColorRole::primary, QFont::Medium);
  name->setObjectName(QStringLiteral("name"));
  name->setFixedWidth(90);
  name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  row->addWidget(name, 0, Qt::AlignTop);
  auto* text = WrappedLabel(check.text, TextStyle::body, check.textColor);
  text->setObjectName(QStringLiteral("text"));
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  row->addWidget(text, 1, Qt::AlignTop);
  return widget;
}

// Searches all levels below w and gives null when no label has the name, so callers depend on the
// names StageRow sets.
QLabel* Child(QWidget* w, const char* name) { return w->findChild<QLabel*>(QString::fromLatin1(name)); }

}  // namespace

// The other constructor builds the whole view first, with no save or upload functions, and may
// already show a result. Filling tools_ afterwards is enough because the buttons read it when
// clicked. openUrl is left as that constructor set it.
InspectView::InspectView(Disk disk, InspectSession& session, QWidget* parent)
    : InspectView(std::move(disk), session, InspectTools{}, parent) {
  ReportTools* tools = MakeReportTools(this);
  tools_.exportPDF = [tools](const QString& json, const QString& name) { tools->exportPDF(json, name); };
  tools_.saveJSON = [tools](const QString& json, const QString& name) { tools->saveJSON(json, name); };
  tools_.upload = [tools](const Report& report) { tools->setUploadCandidate(report); };
  connect(tools, &ReportTools::busyChanged, this, [this, tools] { setBusy(tools->busy()); });
  // The signal reports later changes only, so the present state is taken over once by hand.
  setBusy(tools->busy());
}

// The session is held by reference and must outlive the view. The disk is kept for the file names
// of saved checks.
InspectView::InspectView(Disk disk, InspectSession& session, InspectTools tools, QWidget* parent)
    : QWidget(parent), disk_(std::move(disk)), session_(session), tools_(std::move(tools)),
      now_([] { return std::chrono::system_clock::now(); }) {
  // Unlike the other tools, a missing openUrl gets a default, so the history button works for a
  // host that leaves it out.
  if (!tools_.openUrl) tools_.openUrl = [](const QUrl& url) { OpenPage(url.toString()); };
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(24, 24, 24, 24);
  column_->setSpacing(16);
  // The running card goes in first, then the failure line, then the stretch. ApplyResult later
  // inserts its card right after the running one, which keeps the failure line below whichever
  // card shows.
  BuildRunning();
  failure_ = new FailureLine;
  column_->addWidget(failure_);
  column_->addStretch(1);

  connect(&session_, &InspectSession::phaseChanged, this, &InspectView::Refresh);
  connect(&session_, &InspectSession::stageChanged, this, &InspectView::Refresh);
  connect(&session_, &InspectSession::stepChanged, this, &InspectView::Refresh);
  connect(&session_, &InspectSession::selfTestPercentChanged, this, &InspectView::Refresh);
  connect(&session_, &InspectSession::resultChanged, this, &InspectView::Refresh);
  // The surface stage's counts and progress live in the read-test session.
  ReadTestSession& surface = session_.surface();
  // Connected once, to the object that surface() returns at construction.
  connect(&surface, &ReadTestSession::sectionsChanged, this, &InspectView::Refresh);
  connect(&surface, &ReadTestSession::samplesChanged, this, &InspectView::Refresh);
  connect(&surface, &ReadTestSession::samplesTotalChanged, this, &InspectView::Refresh);
  connect(&surface, &ReadTestSession::readErrorsChanged, this, &InspectView::Refresh);
  connect(&surface, &ReadTestSession::phaseChanged, this, &InspectView::Refresh);
  // No signal may be due for a while, or ever, if the session is already under way or finished, so
  // its state is drawn now.
  Refresh();
}

void InspectView::BuildRunning() {
  running_ = new Card(18);
  running_->setObjectName(QStringLiteral("running"));
  auto* column = new QVBoxLayout(running_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  auto* top = new QHBoxLayout;
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  auto* question = PlainLabel(present::InspectQuestion(), TextStyle::headline, ColorRole::primary);
  question->setObjectName(QStringLiteral("question"));
  texts->addWidget(question);
  auto* explanation =
      WrappedLabel(present::InspectExplanation(), TextStyle::callout, ColorRole::secondary);
  explanation->setObjectName(QStringLiteral("explanation"));
  texts->addWidget(explanation);
  top->addLayout(texts, 1);
  percent_ = NumberLabel(QString(), TextStyle::body, ColorRole::primary);
  percent_->setObjectName(QStringLiteral("percent"));
  percent_->setFont(SizedFont(34, QFont::DemiBold));
  top->addWidget(percent_, 0, Qt::AlignTop);
  column->addLayout(top);
  bar_ = new Bar(0);
  bar_->setObjectName(QStringLiteral("bar"));
  column->addWidget(bar_);
  // One row per stage, in the order of kAllStages. ApplyRunning matches rows and looks by index
  // alone, so the looks have to come in the same order.
  for (std::size_t k = 0; k < InspectSession::kAllStages.size(); ++k) {
    QWidget* row = StageRow();
    column->addWidget(row);
    stage_rows_.push_back(row);
  }
  column_->addWidget(running_);
}

// Runs on each refresh, also while the card is hidden behind a result. Rows are touched only where
// the look differs from the one applied last.
void InspectView::ApplyRunning(const present::InspectRunningLook& look) {
  percent_->setText(look.percent);
  bar_->setFraction(look.progress);
  for (std::size_t k = 0; k < stage_rows_.size() && k < look.stages.size(); ++k) {
    const present::StageRowLook& stage = look.stages[k];
    // On the first call stage_looks_ is empty, so neither this test nor the one below finds an old
    // look, and each row is filled completely.
    if (k < stage_looks_.size() && stage_looks_[k] == stage) continue;
    QWidget* row = stage_rows_[k];
    // A stage's detail can change many times within one state; the icon is left alone until the
    // state itself changes.
    if (k >= stage_looks_.size() || stage_looks_[k].state != stage.state) {
      SetStageIcon(row->findChild<StepIcon*>(QStringLiteral("icon")), stage.state);
    }
    QLabel* title = Child(row, "title");
    title->setText(stage.title);
    SetTextColor(title, stage.titleColor);
    SetWrappedText(Child(row, "detail"), stage.detail);
  }
  // Stored after the loop, since the loop still compares with the previous looks.
  stage_looks_ = look.stages;
}

void InspectView::ApplyResult(const Inspection& inspection) {
  // Refresh comes here on every signal once there is a result. Returning for an equal inspection
  // keeps the buttons and the finished fade as they are.
  if (result_ && shown_result_ == inspection) return;
  if (result_) {
    column_->removeWidget(result_);
    result_->hide();
    // Leaves the widget tree at once, so that lookups by name find the new card only, while the
    // deletion waits for the event loop in case one of the card's own widgets led here.
    result_->setParent(nullptr);
    result_->deleteLater();
    // The row was a child of the old card and goes with it.
    busy_row_ = nullptr;
  }
  shown_result_ = inspection;
  const present::InspectResultLook look = present::InspectResult(inspection);
  result_ = new Card(18);
  result_->setObjectName(QStringLiteral("result"));
  auto* column = new QVBoxLayout(result_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);

  auto* advice_row = new QHBoxLayout;
  advice_row->setSpacing(14);
  auto* advice = PlainLabel(look.advice, TextStyle::title2, look.adviceColor, QFont::Bold);
  advice->setObjectName(QStringLiteral("advice"));
  advice_row->addWidget(advice, 0, Qt::AlignBaseline);
  auto* sentence = WrappedLabel(look.sentence, TextStyle::callout, ColorRole::secondary);
  sentence->setObjectName(QStringLiteral("sentence"));
  advice_row->addWidget(sentence, 1, Qt::AlignBaseline);
  column->addLayout(advice_row);

  if (look.stopped) {
    QWidget* stopped = TintedIconLabel(present::Icon::pauseCircle, ColorRole::healthCaution,
                                       *look.stopped, TextStyle::callout, ColorRole::healthCaution);
    stopped->setObjectName(QStringLiteral("stopped"));
    column->addWidget(stopped);
  }
  column->addWidget(Divider());
  for (const present::CheckRowLook& check : look.checks) column->addWidget(CheckRow(check));
  column->addWidget(Divider());

  auto* actions = new QHBoxLayout;
  if (look.capture) {
    // The button handlers keep copies, because the inspection is only a reference into the
    // caller's data and the card can outlast it.
    const QString capture = *look.capture;
    auto* pdf = new ProminentButton(QStringLiteral("Save as PDF …"));
    pdf->setObjectName(QStringLiteral("savePDF"));
    pdf->setDefault(true);
    // The name is made at the click, not when the card is built, so it carries the time of saving
    // and follows a clock set later through setClock.
    connect(pdf, &QPushButton::clicked, this, [this, capture] {
      if (tools_.exportPDF) tools_.exportPDF(capture, present::exportName(disk_, now_()));
    });
    actions->addWidget(pdf);
    auto* json = new QPushButton(QStringLiteral("Save as JSON …"));
    json->setObjectName(QStringLiteral("saveJSON"));
    connect(json, &QPushButton::clicked, this, [this, capture] {
      if (tools_.saveJSON) tools_.saveJSON(capture, present::exportName(disk_, now_()));
    });
    actions->addWidget(json);
    auto* upload = new QPushButton(QStringLiteral("Upload …"));
    upload->setObjectName(QStringLiteral("upload"));
    upload->setToolTip(present::UploadHelp());
    // Requires that a look with a capture comes from an inspection with a report.
    const Report report = *inspection.report;
    connect(upload, &QPushButton::clicked, this, [this, report] {
      if (tools_.upload) tools_.upload(report);
    });
    actions->addWidget(upload);
  }
  if (look.driveHistory) {
    const QUrl url = *look.driveHistory;
    auto* history = new QPushButton(QStringLiteral("Drive History"));
    history->setObjectName(QStringLiteral("driveHistory"));
    history->setToolTip(present::DriveHistoryHelp());
    connect(history, &QPushButton::clicked, this, [this, url] {
      if (tools_.openUrl) tools_.openUrl(url);
    });
    actions->addWidget(history);
  }
  busy_row_ = new QWidget;
  busy_row_->setObjectName(QStringLiteral("busy"));
  auto* busy_layout = new QHBoxLayout(busy_row_);
  busy_layout->setContentsMargins(0, 0, 0, 0);
  busy_layout->setSpacing(6);
  busy_layout->addWidget(new Spinner(14));
  auto* busy_text = PlainLabel(QString(), TextStyle::caption, ColorRole::secondary);
  busy_text->setObjectName(QStringLiteral("text"));
  busy_layout->addWidget(busy_text);
  actions->addWidget(busy_row_);
  actions->addStretch(1);
  column->addLayout(actions);

  auto* documented = WrappedLabel(look.documented, TextStyle::caption, ColorRole::secondary);
  documented->setObjectName(QStringLiteral("documented"));
  column->addWidget(documented);

  // ShowWithFade acts on a hidden widget only, so the new card has to start hidden to be faded in
  // by Refresh.
  result_->hide();
  column_->insertWidget(column_->indexOf(running_) + 1, result_);
  // Applies the stored busy text to the new row, which also hides the row when there is none.
  // Passing the member itself is harmless: it is assigned to itself and then read.
  setBusy(busy_);
}

// The value is stored even when there is no result card, so a text that arrives early appears once
// the card is built. An empty string still counts as busy and shows the spinner without words;
// only no value hides the row.
void InspectView::setBusy(const std::optional<QString>& busy) {
  busy_ = busy;
  if (!busy_row_) return;
  busy_row_->findChild<QLabel*>(QStringLiteral("text"))->setText(busy.value_or(QString()));
  busy_row_->setVisible(busy.has_value());
}

void InspectView::Refresh() {
  if (session_.result()) {
    // Must come before the fade, since it creates result_ on the first result. With an unchanged
    // result both calls do nothing.
    ApplyResult(*session_.result());
    running_->hide();
    ShowWithFade(result_, 0.5, 0.9);
  } else {
    // The result is gone, as when a new run begins. All three members are cleared together, so
    // that setBusy does not reach into the old card and even an equal result later gets a card of
    // its own.
    if (result_) {
      column_->removeWidget(result_);
      result_->hide();
      result_->setParent(nullptr);
      result_->deleteLater();
      result_ = nullptr;
      busy_row_ = nullptr;
      shown_result_.reset();
    }
    running_->show();
  }
  ApplyRunning(present::InspectRunning(session_));
  // Set in both cases, so a failure can stand under the running card as well as under a result.
  failure_->setText(present::FailureText(session_.phase()));
}

}  // namespace platterly::app::ui
