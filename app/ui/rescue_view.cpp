/*
 * Draws a rescue copy from a single look value: Refresh() computes it from the disk, the session
 * and the image path, then hands its parts to the map, figures, pass rows, path and result card.
 * The constructor builds the lasting widgets first, registers Refresh() with the session and calls
 * it once itself. Only the result card comes and goes, following the session's result; it holds
 * the state of its own attempt to open the image, which a refresh with the same result leaves
 * alone. PlaceOutcome() closes each refresh, because it counts on the card having been made or
 * deleted by then.
 */
#include "ui/rescue_view.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "core/file_manager.h"
#include "core/rescue_image.h"
#include "ui/disk_map.h"
#include "ui/elided_label.h"
#include "ui/job_pieces.h"
#include "ui/palette.h"
#include "ui/widgets.h"

namespace platterly::app::ui {

using present::ColorRole;

// --- PathText -------------------------------------------------------------------------

PathText::PathText(int lines, QWidget* parent) : QTextEdit(parent), lines_(lines) {
  setReadOnly(true);
  setAcceptRichText(false);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The same wrap mode is used for measuring in heightForWidth() and for cutting in Fit(); with a
  // different one here the drawn lines would not match the measured ones.
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFont(StyleFont(TextStyle::caption));
  // Without a margin the text has the full viewport width, the width Fit() cuts for.
  document()->setDocumentMargin(0);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void PathText::setPath(const QString& path) {
  // A refresh passes the same path again and again; returning early spares the measuring.
  if (path == path_ && !toPlainText().isEmpty()) return;
  path_ = path;
  setToolTip(path_);
  Fit();
}

// Measures the text as shown, already cut, and holds the count between 1 and lines_, so lines_
// must be at least 1. With lines_ = 3 and a line spacing of 14, a text of five lines gets 3 * 14 +
// 2 = 44 pixels, and an empty one gets 16.
int PathText::heightForWidth(int width) const {
  const int lines =
      std::clamp(LineCount(toPlainText(), font(), width, QTextOption::WrapAtWordBoundaryOrAnywhere), 1, lines_);
  return lines * QFontMetrics(font()).lineSpacing() + 2;
}

QSize PathText::sizeHint() const { return {200, heightForWidth(200)}; }
QSize PathText::minimumSizeHint() const { return {40, QFontMetrics(font()).lineSpacing() + 2}; }

void PathText::resizeEvent(QResizeEvent* event) {
  QTextEdit::resizeEvent(event);
  Fit();
}

// Starts from the whole path each time, not from the text on screen, so characters cut in a narrow
// view come back when it widens.
void PathText::Fit() {
  const QString shown = ElideToLines(path_, font(), viewport()->width(), lines_, Qt::ElideMiddle,
                                     QTextOption::WrapAtWordBoundaryOrAnywhere);
  // updateGeometry() can lead to another resize and so back here; the comparison ends that round
  // once the text is stable. It also keeps the user's selection, which setPlainText() would drop.
  if (shown != toPlainText()) {
    setPlainText(shown);
    updateGeometry();
  }
}

// --- PassRowView ----------------------------------------------------------------------

PassRowView::PassRowView(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 5, 8, 5);
  row->setSpacing(10);
  icon_ = new StepIcon;
  row->addWidget(icon_, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  title_ = WrappedLabel(QString(), TextStyle::callout, ColorRole::primary);
  title_->setObjectName(QStringLiteral("title"));
  texts->addWidget(title_);
  detail_ = SecondaryText(TextStyle::caption);
  detail_->setObjectName(QStringLiteral("detail"));
  texts->addWidget(detail_);
  row->addLayout(texts, 1);
}

void PassRowView::setLook(const present::PassRowLook& look) {
  look_ = look;
  icon_->setIcon(look.icon, look.iconColor);
  SetWrappedText(title_, look.title);
  title_->setFont(StyleFont(TextStyle::callout, look.semibold ? QFont::DemiBold : QFont::Normal));
  SetTextColor(title_, look.titleColor);
  SetOptionalText(detail_, look.detail);
  // Read after setIcon(), so the row carries the id of the icon it shows now.
  setProperty("iconId", icon_->property("iconId"));
  // The labels repaint themselves, but the highlight is painted by the row and needs its own
  // request.
  update();
}

void PassRowView::paintEvent(QPaintEvent*) {
  // The row paints nothing but the highlight; its child widgets are drawn on top of it afterwards.
  if (!look_.highlighted) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(WithOpacity(color(ColorRole::accent, palette()), 0.08));
  painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

// --- RescueResultCard -----------------------------------------------------------------

RescueResultCard::RescueResultCard(QWidget* parent)
    : ResultCard(12, "headline", "summary", parent) {
  actions_.show = [](const QString& image, QObject*) {
    RevealInFileManager(image, [](const QString& folder) {
      QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
  };
  actions_.attach = [](const QString& image, QObject* context,
                       std::function<void(std::optional<QString>)> done) {
    attachImage(image, context, std::move(done));
  };

  QVBoxLayout* column = this->column();
  areas_ = SecondaryText(TextStyle::caption);
  areas_->setObjectName(QStringLiteral("areas"));
  areas_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  column->addWidget(areas_);

  auto* buttons = new QHBoxLayout;
  show_ = new QPushButton;
  show_->setObjectName(QStringLiteral("show"));
  buttons->addWidget(show_);
  // The card's main action, filled with the accent: the sheet's Done is
  // the dialog's default button, so a default look would not show here.
  open_ = new ProminentButton(QString());
  open_->setObjectName(QStringLiteral("open"));
  // In a dialog a push button is auto-default unless told otherwise and would take over the Enter
  // key while it has the focus.
  open_->setAutoDefault(false);
  // A child of the button outside any layout, so ApplyOpenState() has to position it by hand.
  open_spinner_ = new Spinner(14, open_);
  open_spinner_->hide();
  buttons->addWidget(open_);
  error_ = new NoteLineView(TextStyle::caption);
  error_->setObjectName(QStringLiteral("openError"));
  error_->textLabel()->setMaximumHeight(QFontMetrics(error_->textLabel()->font()).lineSpacing() * 2);
  buttons->addWidget(error_, 1);
  buttons->addStretch(0);
  column->addLayout(buttons);

  connect(show_, &QPushButton::clicked, this, [this] {
    // The image path is read at the click, so the button acts on the look set last.
    if (actions_.show) actions_.show(look_.image, this);
  });
  connect(open_, &QPushButton::clicked, this, &RescueResultCard::Open);
}

void RescueResultCard::setLook(const present::RescueCardLook& look) {
  look_ = look;
  setVerdict(look.headline, look.summary);
  SetOptionalText(areas_, look.badAreas);
  show_->setText(look.showButton.value_or(QString()));
  show_->setVisible(look.showButton.has_value());
  open_->setVisible(look.openButton.has_value());
  open_->setToolTip(look.openHelp);
  // The title of the open button depends on the look and on whether an attempt is running, so it
  // is set there; setting it here would write over the spinner.
  ApplyOpenState();
}

void RescueResultCard::setActions(Actions actions) { actions_ = std::move(actions); }

// Starts one attempt at a time: opening_ turns further clicks away until the callback clears it,
// so attach has to call done for the button to work again. The flag is set before attach is
// called, which lets done be called at once as well as later.
void RescueResultCard::Open() {
  if (opening_ || !actions_.attach) return;
  opening_ = true;
  openError_.reset();
  ApplyOpenState();
  // The card may be gone when the attempt ends (a new run took its result).
  const QPointer<RescueResultCard> card(this);
  actions_.attach(look_.image, this, [card](std::optional<QString> error) {
    if (!card) return;
    // The last error was cleared at the start, so an attempt that succeeds leaves none behind.
    if (error) card->openError_ = *error;
    card->opening_ = false;
    card->ApplyOpenState();
  });
}

void RescueResultCard::ApplyOpenState() {
  const QString title = look_.openButton.value_or(QString());
  // Named also while the spinner stands in for its title.
  open_->setAccessibleName(title);
  if (opening_) {
    // The spinner stands where the title was, in a button of the same size.
    open_->setMinimumWidth(open_->sizeHint().width());
    open_->setText(QString());
    // Half of the space left over goes on each side: in a button 100 wide, a spinner 14 wide sits
    // at x = 43.
    open_spinner_->move((open_->width() - open_spinner_->width()) / 2,
                        (open_->height() - open_spinner_->height()) / 2);
    open_spinner_->show();
  } else {
    open_spinner_->hide();
    open_->setText(title);
  }
  open_->setEnabled(!opening_);
  error_->setNote(openError_ ? std::optional<present::NoteLine>(present::NoteLine{
                                   present::Icon::warningTriangle, ColorRole::healthCaution,
                                   *openError_, ColorRole::healthCaution})
                             : std::nullopt);
}

// --- RescueView -----------------------------------------------------------------------

RescueView::RescueView(Disk disk, RescueSession& session, QString image, QWidget* parent)
    : QWidget(parent), disk_(std::move(disk)), session_(session), image_(std::move(image)) {
  setObjectName(QStringLiteral("rescueView"));
  column_ = ScreenColumn(this);

  QHBoxLayout* title_row = nullptr;
  // Fills percent_, map_ and title_row through its pointer arguments, so it has to come before the
  // lines that use them.
  Card* map_card = MapCard(QStringLiteral("Rescue copy"), {}, &percent_, &map_, &title_row);
  amount_ = AmountLabel(percent_);
  title_row->addWidget(amount_, 0, Qt::AlignBottom);
  map_note_ = new NoteLineView(TextStyle::caption);
  map_note_->setObjectName(QStringLiteral("mapNote"));
  static_cast<QVBoxLayout*>(map_card->layout())->addWidget(map_note_);
  column_->addWidget(map_card);

  figures_ = new FigureRow;
  column_->addWidget(figures_);

  auto* cards = new QHBoxLayout;
  cards->setSpacing(16);
  QVBoxLayout* passes_column = nullptr;
  Card* passes = TitledCard(12, "passes", QStringLiteral("Passes"), &passes_column);
  auto* rows = new QVBoxLayout;
  rows->setSpacing(4);
  rows->setContentsMargins(0, 4, 0, 0);
  for (int i = 0; i < 4; ++i) {
    auto* row = new PassRowView;
    row->setObjectName(QStringLiteral("pass%1").arg(i));
    rows->addWidget(row);
    passes_.push_back(row);
  }
  passes_column->addLayout(rows);
  step_message_ = StepMessageLabel();
  passes_column->addWidget(step_message_);
  passes_column->addStretch(1);
  cards->addWidget(passes, 1, Qt::AlignTop);

  QVBoxLayout* explain_column = nullptr;
  Card* explain =
      ExplanationCard(12, QStringLiteral("How it works"), &explain_column, &explanation_);
  resume_ = AddNoteLine(explain_column, "resume");
  explain_column->addWidget(Divider());
  auto* image_column = new QVBoxLayout;
  image_column->setSpacing(2);
  QLabel* image_title = SecondaryText(TextStyle::caption);
  SetWrappedText(image_title, QStringLiteral("Image"));
  image_column->addWidget(image_title);
  image_path_ = new PathText(3);
  image_path_->setObjectName(QStringLiteral("imagePath"));
  // The caption above is a separate label, so the path field needs a name of its own for screen
  // readers.
  image_path_->setAccessibleName(image_title->text());
  image_column->addWidget(image_path_);
  explain_column->addLayout(image_column);
  cards->addWidget(explain, 0, Qt::AlignTop);
  column_->addLayout(cards);

  // The member has no initial value in the class, and Refresh() tests it, so it must be null
  // before the first call.
  card_ = nullptr;
  // Must be in the column before the first Refresh(), which looks up its index to insert the card.
  failure_ = AddFailureLine(column_);

  // The slot is named by its signature as text, so the compiler does not notice when Refresh() is
  // renamed or stops being a slot.
  FollowSession(&session_, this, "Refresh()");
  Refresh();
}

// Kept for cards still to come as well as given to the present one; otherwise the card of the next
// run would fall back to the default actions.
void RescueView::setImageActions(RescueResultCard::Actions actions) {
  actions_ = actions;
  if (card_) card_->setActions(std::move(actions));
}

void RescueView::Refresh() {
  look_ = present::RescueScreen(disk_, present::RescueStateOf(session_), image_, QDir::homePath());
  percent_->setText(look_.percent);
  amount_->setText(look_.amount);
  map_->setLabels(look_.mapLabels);
  map_->setCells(look_.cells, look_.activeCell);
  map_note_->setNote(look_.mapNote);
  figures_->setTiles(look_.figures);
  // Bounded by both lists, so neither is read past its end: with four rows, a fifth pass in the
  // look would not be drawn.
  for (std::size_t i = 0; i < passes_.size() && i < look_.passes.size(); ++i) {
    passes_[i]->setLook(look_.passes[i]);
  }
  SetOptionalText(step_message_, look_.stepMessage);
  SetWrappedText(explanation_, look_.explanation);
  resume_->setNote(look_.resumeNote);
  image_path_->setPath(look_.imagePath);

  // The card lives as long as its result: a new run's result gets a new card
  // with no attempt and no error, and a new run takes away the card of a
  // folder that failed before any result.
  if (session_.result() != shown_result_ || !look_.card) {
    // Deleted at once and not later: the destructor takes the card out of the column, so the
    // counts and indexes in PlaceOutcome() are right. With no card the delete does nothing.
    delete card_;
    card_ = nullptr;
    shown_result_ = session_.result();
  }
  if (look_.card) {
    if (!card_) {
      card_ = new RescueResultCard;
      if (actions_) card_->setActions(*actions_);
      card_->hide();
      // Takes the index of the failure line and so lands directly before it, the order
      // PlaceOutcome() expects.
      column_->insertWidget(column_->indexOf(failure_), card_);
      card_->setLook(*look_.card);
      ShowResultCard(card_);
    } else {
      card_->setLook(*look_.card);
    }
  }
  failure_->setText(look_.failure);
  PlaceOutcome(look_.outcomeFirst);
}

void RescueView::PlaceOutcome(bool first) {
  // The column holds the map card, the figures, the row of passes and
  // explanation and the closing stretch, with the card (while there is one)
  // and the failure line either in front of them or before the stretch.
  const int others = column_->count() - (card_ ? 2 : 1);
  // Example with a card: six items, less the card and the failure line, leave four others, so last
  // means at = 3: the card goes to 3, the failure line to 4 and the stretch ends up at 5. Without
  // a card there are five items, again four others, and the failure line alone goes to 3.
  const int at = first ? 0 : others - 1;
  QWidget* outcome = card_ ? static_cast<QWidget*>(card_) : failure_;
  // Widgets already in place are left in the layout, so an ordinary refresh moves nothing.
  if (column_->indexOf(outcome) != at || column_->indexOf(failure_) != at + (card_ ? 1 : 0)) {
    if (card_) column_->removeWidget(card_);
    // Both are out before either goes back in, because the target index counts only the other
    // items. removeWidget() does not delete or hide them.
    column_->removeWidget(failure_);
    int index = at;
    if (card_) column_->insertWidget(index++, card_);
    column_->insertWidget(index, failure_);
  }
  // Read out and reached with Tab where it is drawn, first or last.
  FollowLayoutOrder(this);
}

}  // namespace platterly::app::ui
