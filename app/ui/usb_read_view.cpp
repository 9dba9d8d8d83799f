/*
 * Builds the USB read screen once and afterwards only refills it. Four session signals lead to
 * Refresh, which asks present::USBRead for a complete look and hands its parts to the platter, the
 * two labels, the step rows, the failure line and the result card. Step rows are matched to steps
 * by index, so a known row changes in place and a new one fades in. The constructor calls Refresh
 * last, because Refresh touches widgets from both columns and needs them to exist.
 */
#include "ui/usb_read_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/icons.h"
#include "ui/job_pieces.h"
#include "ui/look.h"
#include "ui/palette.h"
#include "ui/platter_view.h"
#include "ui/widgets.h"

namespace platterly::app::ui {

using present::ColorRole;

namespace {

// A step of the read: its state icon, title and detail, on an accent tint
// while it is the one under way.
class StepRow : public QWidget {
 public:
  explicit StepRow(const present::USBStepRow& step) {
    setObjectName(QStringLiteral("step"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 7, 8, 7);
    row->setSpacing(12);
    icon_holder_ = new QWidget;
    icon_holder_->setFixedSize(22, 22);
    auto* holder_layout = new QHBoxLayout(icon_holder_);
    holder_layout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(icon_holder_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    title_ = WrappedLabel(step.title, TextStyle::body, ColorRole::primary, QFont::Medium);
    title_->setObjectName(QStringLiteral("title"));
    texts->addWidget(title_);
    detail_ = WrappedLabel(step.detail, TextStyle::caption, ColorRole::secondary);
    detail_->setObjectName(QStringLiteral("detail"));
    detail_->setVisible(!step.detail.isEmpty());
    texts->addWidget(detail_);
    row->addLayout(texts, 1);
    SetStep(step);
  }

  void SetStep(const present::USBStepRow& step) {
    SetWrappedText(title_, step.title);
    SetWrappedText(detail_, step.detail);
    detail_->setVisible(!step.detail.isEmpty());
    // The icon is replaced only when the state flips, so a spinner keeps turning while its texts
    // change instead of starting over at each refresh. The check for an empty holder lets the
    // constructor's call through: a step that arrives already finished has active == false, which
    // equals the initial active_, and would otherwise get no check mark.
    if (active_ == step.active && !icon_holder_->layout()->isEmpty()) return;
    active_ = step.active;
    ClearLayout(icon_holder_->layout());
    if (active_) {
      icon_holder_->layout()->addWidget(new Spinner(18));
      icon_holder_->setProperty("iconId", QString());
    } else {
      auto* check = new QLabel;
      check->setObjectName(QStringLiteral("check"));
      SetIcon(check, present::Icon::checkCircle, color(ColorRole::healthGood), 20);
      icon_holder_->layout()->addWidget(check);
    }
    setProperty("active", active_);
    // The tint is painted by the row itself and not by a child, so a change of active_ has to ask
    // for a repaint.
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!active_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(WithOpacity(color(ColorRole::accent, palette()), 0.08));
    painter.drawRoundedRect(QRectF(rect()), 9, 9);
  }

 private:
  QWidget* icon_holder_;
  QLabel* title_;
  QLabel* detail_;
  bool active_ = false;
};

}  // namespace

USBReadView::USBReadView(Disk disk, USBReadSession& session, std::function<void()> onShowReport,
                         QWidget* parent)
    : QWidget(parent), disk_(std::move(disk)), session_(session),
      on_show_report_(std::move(onShowReport)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(28, 28, 28, 28);
  row->setSpacing(36);

  // Left: the platter and the status lines.
  auto* left = new QWidget;
  left->setFixedWidth(300);
  auto* left_column = new QVBoxLayout(left);
  left_column->setContentsMargins(0, 0, 0, 0);
  left_column->setSpacing(16);
  platter_ = new PlatterView(false, 0, false);
  // The ring's margin counts twice because it lies on both sides of the 260-pixel square.
  platter_->setFixedSize(260 + 2 * PlatterView::kRingMargin, 260 + 2 * PlatterView::kRingMargin);
  left_column->addWidget(platter_, 0, Qt::AlignHCenter);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(4);
  headline_ = WrappedLabel(QString(), TextStyle::headline, ColorRole::primary);
  headline_->setObjectName(QStringLiteral("headline"));
  headline_->setAlignment(Qt::AlignHCenter);
  lines->addWidget(headline_);
  detail_ = WrappedLabel(QString(), TextStyle::caption, ColorRole::secondary);
  detail_->setObjectName(QStringLiteral("detail"));
  detail_->setAlignment(Qt::AlignHCenter);
  lines->addWidget(detail_);
  left_column->addLayout(lines);
  row->addWidget(left, 0, Qt::AlignVCenter);

  // Right: steps, failure, result.
  auto* right = new QVBoxLayout;
  right->setSpacing(14);
  auto* steps_card = new Card(14);
  steps_card->setObjectName(QStringLiteral("steps"));
  steps_card->setMinimumHeight(300);
  steps_ = new QVBoxLayout(steps_card);
  steps_->setContentsMargins(0, 0, 0, 0);
  steps_->setSpacing(2);
  // This stretch stays the last item: ApplySteps inserts row k at index k, ahead of it, so the
  // rows gather at the top of the card and the free height stays below them.
  steps_->addStretch(1);
  right->addWidget(steps_card);

  failure_ = new FailureLine(TextStyle::callout);
  right->addWidget(failure_);

  result_ = new LevelResultCard("summary");
  // At most two lines.
  QLabel* summary = result_->sentence();
  summary->setMaximumHeight(QFontMetrics(summary->font()).lineSpacing() * 2);
  show_report_ = new ProminentButton(QStringLiteral("Show report"));
  show_report_->setObjectName(QStringLiteral("showReport"));
  show_report_->setDefault(true);
  connect(show_report_, &QPushButton::clicked, this, [this] {
    if (on_show_report_) on_show_report_();
  });
  result_->row()->addWidget(show_report_, 0, Qt::AlignVCenter);
  result_->hide();
  right->addWidget(result_);
  right->addStretch(1);
  row->addLayout(right, 1);

  // Refresh derives everything from the session as it stands, whichever signal called it, so the
  // order in which these signals arrive does not matter.
  connect(&session_, &USBReadSession::phaseChanged, this, &USBReadView::Refresh);
  connect(&session_, &USBReadSession::stepsChanged, this, &USBReadView::Refresh);
  connect(&session_, &USBReadSession::reportChanged, this, &USBReadView::Refresh);
  connect(&session_, &USBReadSession::durationChanged, this, &USBReadView::Refresh);
  Refresh();
}

// Brings the rows in line with the steps by index. With 2 rows and 3 steps, rows 0 and 1 are
// updated and row 2 is made; with 3 rows and 1 step, the three rows go and a single new one fades
// in. A list at least as long as the rows reuses them all.
void USBReadView::ApplySteps(const std::vector<present::USBStepRow>& steps) {
  // Rows keep their place; new ones come in at the end, a restart clears.
  if (steps.size() < step_rows_.size()) {
    for (QWidget* w : step_rows_) {
      // deleteLater keeps the row alive until control is back in the event loop, so it leaves the
      // layout first; otherwise the old rows would still count in the indexes used by insertWidget
      // below.
      steps_->removeWidget(w);
      w->deleteLater();
    }
    step_rows_.clear();
  }
  for (std::size_t k = 0; k < steps.size(); ++k) {
    if (k < step_rows_.size()) {
      // The cast holds because step_rows_ is filled only in the branch below, with StepRow
      // objects. The member is a vector of QWidget* since StepRow is known only inside this source
      // file.
      static_cast<StepRow*>(step_rows_[k])->SetStep(steps[k]);
    } else {
      auto* row = new StepRow(steps[k]);
      // Hidden explicitly before it joins the layout, so that it first appears through the fade.
      row->setVisible(false);
      steps_->insertWidget(static_cast<int>(k), row);
      step_rows_.push_back(row);
      ShowWithFade(row, 0.4, 0.85);
    }
  }
}

void USBReadView::Refresh() {
  const present::USBReadLook look = present::USBRead(session_);
  platter_->setState(look.platter.active, look.platter.progress, look.platter.finished);
  SetWrappedText(headline_, look.headline);
  SetWrappedText(detail_, look.detail);
  ApplySteps(look.steps);
  failure_->setText(look.failure);
  if (look.result) {
    // The card gets its values before it is shown, so the fade does not begin with the level or
    // summary of an earlier result.
    result_->set(look.result->level, look.result->levelColor, look.result->summary);
    ShowWithFade(result_, 0.5, 0.9);
  } else {
    result_->hide();
  }
  look_ = look;
}

}  // namespace platterly::app::ui
