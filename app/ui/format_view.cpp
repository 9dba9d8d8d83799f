/*
 * Shows a format session as a spinner, an icon, a headline and a text, and changes nothing in the
 * session. Changes of phase, step and result all lead to Update, which derives the whole look
 * afresh from the session, so the order in which the signals arrive does not matter for the texts.
 * The one thing remembered between updates is the last phase shown, which decides whether the
 * check mark is animated.
 */
#include "ui/format_view.h"

#include <QLabel>
#include <QPainter>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <cmath>

#include "present/erase_views.h"
#include "ui/icons.h"
#include "ui/job_pieces.h"
#include "ui/look.h"
#include "ui/motion.h"
#include "ui/palette.h"
#include "ui/widgets.h"

namespace platterly::app::ui {

FormatView::FormatView(Disk disk, FormatOptions options, FormatSession& session, QWidget* parent)
    : QWidget(parent), disk_(std::move(disk)), options_(std::move(options)), session_(session) {
  setObjectName(QStringLiteral("formatView"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(40, 40, 40, 40);
  column->setSpacing(14);
  column->addStretch(1);
  spinner_ = new Spinner(36);
  spinner_->setObjectName(QStringLiteral("spinner"));
  column->addWidget(spinner_, 0, Qt::AlignHCenter);
  icon_ = new QLabel;
  icon_->setObjectName(QStringLiteral("icon"));
  icon_->setAlignment(Qt::AlignCenter);
  icon_->setFixedSize(52, 52);
  column->addWidget(icon_, 0, Qt::AlignHCenter);
  headline_ = PlainLabel(QString(), TextStyle::title2, present::ColorRole::primary, QFont::DemiBold);
  headline_->setObjectName(QStringLiteral("headline"));
  column->addWidget(headline_, 0, Qt::AlignHCenter);
  text_ = WrappedLabel(QString(), TextStyle::body, present::ColorRole::secondary);
  text_->setObjectName(QStringLiteral("text"));
  text_->setAlignment(Qt::AlignHCenter);
  text_->setFixedWidth(480);
  column->addWidget(text_, 0, Qt::AlignHCenter);
  // A failure longer than its beginning: the rest behind a disclosure, in
  // the width of the text.
  whole_ = new WholeMessage(Qt::AlignHCenter);
  whole_->setFixedWidth(480);
  column->addWidget(whole_, 0, Qt::AlignHCenter);
  // The opened message takes the place of the shortened text; closing it brings the text back
  // unless that is empty.
  connect(whole_, &WholeMessage::openChanged, this, [this](bool open) {
    text_->setVisible(!open && !text_->text().isEmpty());
  });
  column->addStretch(1);

  connect(&session_, &PhaseSession::phaseChanged, this, &FormatView::Update);
  connect(&session_, &FormatSession::stepChanged, this, &FormatView::Update);
  connect(&session_, &FormatSession::resultChanged, this, &FormatView::Update);
  Update();
}

void FormatView::Update() {
  const auto look =
      present::FormatViewFor(disk_, session_.phase(), session_.step(), session_.result());
  const bool working = look.kind == present::FormatView::Kind::working;
  spinner_->setVisible(working);
  icon_->setVisible(look.icon.has_value());
  headline_->setVisible(!look.headline.isEmpty());
  headline_->setText(look.headline);
  SetWrappedText(text_, look.text);
  // The message is set before the text's visibility, which depends on whether the disclosure is
  // open once it has its new content.
  whole_->setMessage(look.whole.value_or(QString()), look.whole.has_value());
  text_->setVisible(!look.text.isEmpty() && !whole_->isOpen());

  // The label's width is fixed, so its height has to follow the new text; activating the layout
  // then applies it at once.
  FitHeight(text_);
  layout()->activate();
  if (!look.icon) {
    // The phase is recorded on this path too, or a later update would compare against an outdated
    // one.
    shown_ = session_.phase().kind();
    return;
  }
  const int size = look.kind == present::FormatView::Kind::finished ? 46 : 40;
  const QColor tint = color(look.iconColor, palette());
  const present::Icon icon = *look.icon;
  // The check mark grows in with a spring when the phase changes to
  // finished; the warning appears at once.
  const bool grow = look.kind == present::FormatView::Kind::finished &&
                    shown_ != SessionPhase::Case::finished;
  // Recorded only after grow has been worked out. If the result signal comes while the phase is
  // still finished, grow is false and the mark is set at full size without a second animation.
  shown_ = session_.phase().kind();
  if (!grow) {
    SetIcon(icon_, icon, tint, size);
    icon_->setFixedSize(52, 52);
    return;
  }
  AnimateSpring(this, 0.4, 0.7, 0, [this, icon, tint, size](double t) {
    // A spring can overshoot its end: at 1.2 the 46 pixel mark becomes 55, and at 0 it is kept to
    // 1 pixel, as an empty icon could not be drawn.
    const int now = std::max(1, static_cast<int>(std::lround(size * std::clamp(t, 0.0, 1.2))));
    SetIcon(icon_, icon, tint, now);
    // The label keeps its 52 pixel square at every step, so the lines below do not move with the
    // mark.
    icon_->setFixedSize(52, 52);
  });
}

}  // namespace platterly::app::ui
