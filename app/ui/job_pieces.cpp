/*
 * Supplies the building blocks of the job screens: labels that fit their width, figure tiles,
 * notes, failures, step rows, result cards and the helpers that lay out and reveal them. Setters
 * take ready-made looks from the present layer and write them into existing widgets, so a screen
 * can call them on each change. FailureLine joins two of the pieces: it puts a WholeMessage under
 * the text of a NoteLineView and hides the short text while the whole one is open. The builder
 * functions return widgets without a parent, or hand inner parts back through pointers, and the
 * caller's layout adopts them.
 */
#include "ui/job_pieces.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLayout>
#include <QMetaProperty>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "present/text.h"
#include "ui/disk_detail.h"
#include "ui/disk_map.h"
#include "ui/icons.h"
#include "ui/motion.h"
#include "ui/palette.h"
#include "ui/widgets.h"

namespace platterly::app::ui {

// --- FittingLabel ---------------------------------------------------------------------

FittingLabel::FittingLabel(QFont font, double minimum, QWidget* parent)
    : DigitsLabel(parent), base_(std::move(font)), minimum_(minimum) {
  setFont(base_);
  // Ignored lets the layout give any width, however long the text is; Fit then adapts the text to
  // the width instead of the tile growing with it.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// Compares with full_ because the label itself may hold an elided form. The tooltip is cleared
// first; Fit sets it again if the new text has to be cut.
void FittingLabel::setFullText(const QString& text) {
  if (text == full_ && !QLabel::text().isEmpty()) return;
  full_ = text;
  setToolTip(QString());
  Fit();
}

// Both hints are computed from base_, not from the current font. If they followed the shrunk font,
// each fit would change the hints and could set off another layout.
QSize FittingLabel::minimumSizeHint() const {
  return {0, QFontMetrics(base_).height()};
}

QSize FittingLabel::sizeHint() const {
  return {static_cast<int>(std::ceil(TabularAdvance(QFontMetricsF(base_), full_))),
          QFontMetrics(base_).height()};
}

void FittingLabel::resizeEvent(QResizeEvent* event) {
  DigitsLabel::resizeEvent(event);
  Fit();
}

// Shrinks the font pixel by pixel down to the minimum share of the full size, and elides only when
// even that is too wide. With a full size of 24 and a minimum of 0.7 the smallest is ceil(16.8) =
// 17, so sizes 24 to 17 are tried. A width of zero, as before the first layout, counts as 1.
void FittingLabel::Fit() {
  const int available = std::max(1, contentsRect().width());
  QFont font = base_;
  // pixelSize() is -1 for a font given in points; 24 is used then.
  const int full_size = base_.pixelSize() > 0 ? base_.pixelSize() : 24;
  const int smallest = static_cast<int>(std::ceil(full_size * minimum_));
  int size = full_size;
  font.setPixelSize(size);
  // Starts from the full size each time, so the text grows back when the label becomes wider.
  while (size > smallest && TabularAdvance(QFontMetricsF(font), full_) > available) {
    font.setPixelSize(--size);
  }
  setFont(font);
  const QFontMetricsF metrics(font);
  if (TabularAdvance(metrics, full_) > available) {
    QLabel::setText(ElidedTabular(metrics, full_, Qt::ElideRight, available));
    // The tooltip carries the full text only where part of it is missing on screen.
    setToolTip(full_);
  } else {
    QLabel::setText(full_);
  }
  // Keeps its height at the full size, so that a shrunk value does not make
  // its tile shorter than its neighbours.
  setMinimumHeight(QFontMetrics(base_).height());
}

// --- Figures --------------------------------------------------------------------------

FigureTileView::FigureTileView(QWidget* parent) : Card(14, parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  label_ = PlainLabel(QString(), TextStyle::callout, present::ColorRole::secondary, QFont::Medium);
  label_->setObjectName(QStringLiteral("label"));
  column->addWidget(label_);
  value_ = new FittingLabel(SizedFont(24, QFont::DemiBold), 0.7);
  value_->setObjectName(QStringLiteral("value"));
  column->addWidget(value_);
  // The fixed height keeps a tile from being stretched when the screen has room to spare.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void FigureTileView::setTile(const present::FigureTile& tile) {
  tile_ = tile;
  label_->setText(tile.label);
  value_->setFullText(tile.value);
  SetTextColor(value_, tile.color);
  // Uses the full value, so a screen reader gets all of it even when the label shows it elided:
  // "Speed" and "120 MB/s" become "Speed: 120 MB/s".
  setAccessibleName(tile.label + QStringLiteral(": ") + tile.value);
}

FigureRow::FigureRow(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("figures"));
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(14);
}

// Tiles are reused as long as their number stays the same, so regular updates only change text and
// colour. A different number rebuilds the row, and an empty list leaves it empty.
void FigureRow::setTiles(const std::vector<present::FigureTile>& tiles) {
  if (tiles.size() != views_.size()) {
    // Deleting a widget also takes it out of its layout. The deletion is immediate, so this must
    // not be called from a signal of one of the tiles.
    for (FigureTileView* view : views_) delete view;
    views_.clear();
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      auto* view = new FigureTileView;
      view->setObjectName(QStringLiteral("tile"));
      // The equal stretch gives the tiles equal shares of the row.
      row_->addWidget(view, 1, Qt::AlignVCenter);
      // A widget added to a row on screen is not shown on its own.
      view->show();
      views_.push_back(view);
    }
  }
  for (std::size_t i = 0; i < tiles.size(); ++i) views_[i]->setTile(tiles[i]);
}

QLabel* PercentLabel() {
  auto* label = new DigitsLabel;
  label->setFont(SizedFont(34, QFont::DemiBold));
  label->setObjectName(QStringLiteral("percent"));
  return label;
}

// Lets two labels of different sizes share a baseline when both are aligned to the bottom: a
// descent of 8 for the number and 3 for the amount gives a bottom margin of 5. The percent label
// must have its final font by now, as later changes are not followed.
QLabel* AmountLabel(const QLabel* percent) {
  QLabel* amount = SecondaryText(TextStyle::callout);
  amount->setObjectName(QStringLiteral("amount"));
  amount->setWordWrap(false);
  // Down to the big number's baseline.
  amount->setContentsMargins(
      0, 0, 0, QFontMetrics(percent->font()).descent() - QFontMetrics(amount->font()).descent());
  return amount;
}

// --- Note line ------------------------------------------------------------------------

NoteLineView::NoteLineView(TextStyle style, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  // An icon as high as one line of text, aligned to the top, sits beside the first line when the
  // text wraps.
  const int side = QFontMetrics(StyleFont(style)).height();
  icon_ = new QLabel;
  icon_->setObjectName(QStringLiteral("icon"));
  icon_->setFixedSize(side, side);
  row->addWidget(icon_, 0, Qt::AlignTop);
  text_ = WrappedLabel(QString(), style, present::ColorRole::primary);
  text_->setObjectName(QStringLiteral("text"));
  text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row->addWidget(text_, 1);
  // Takes no room until setNote gives it something to say.
  hide();
}

// No note only hides the line; the old icon and text stay in the hidden labels until the next note
// replaces them.
void NoteLineView::setNote(const std::optional<present::NoteLine>& note) {
  note_ = note;
  if (!note) {
    hide();
    return;
  }
  // The width was fixed in the constructor to the line height, so it serves as the icon size.
  SetIcon(icon_, note->icon, color(note->iconColor), icon_->width());
  SetWrappedText(text_, note->text);
  SetTextColor(text_, note->textColor);
  show();
}

// --- The whole of a long message -------------------------------------------------------

WholeMessage::WholeMessage(Qt::Alignment button, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("wholeMessage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  more_ = new QToolButton;
  more_->setObjectName(QStringLiteral("more"));
  more_->setAutoRaise(true);
  more_->setCheckable(true);
  more_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  more_->setArrowType(Qt::RightArrow);
  more_->setText(QStringLiteral("Show the whole message"));
  more_->setAccessibleName(QStringLiteral("Show the whole message"));
  more_->setFont(StyleFont(TextStyle::caption));
  column->addWidget(more_, 0, button);
  whole_ = new QPlainTextEdit;
  whole_->setObjectName(QStringLiteral("whole"));
  NameScrollArea(whole_, QStringLiteral("The whole message"));
  whole_->setReadOnly(true);
  whole_->setFont(StyleFont(TextStyle::caption));
  whole_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // A few lines at most; it scrolls for the rest.
  const int line = QFontMetrics(whole_->font()).lineSpacing();
  // With a line spacing of 15 the field is between 2 * 15 + 12 = 42 and 6 * 15 + 12 = 102 pixels
  // high.
  whole_->setMinimumHeight(2 * line + 12);
  whole_->setMaximumHeight(6 * line + 12);
  whole_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  whole_->hide();
  column->addWidget(whole_);
  connect(more_, &QToolButton::toggled, this, &WholeMessage::Show);
  hide();
}

// Shows the disclosure only for a message that was cut. A repeated call with the same text leaves
// it open or closed as the user had it, so refreshes during a job do not collapse it.
void WholeMessage::setMessage(const QString& whole, bool cut) {
  const bool changed = whole != text_;
  text_ = whole;
  // Set before Show runs, which reads it.
  cut_ = cut;
  setVisible(cut);
  if (changed) {
    // text_ keeps the message as given, so the comparison above is not disturbed by what this call
    // changes for display.
    whole_->setPlainText(present::keepUnitsWithNumbers(whole));
    more_->setChecked(false);
    // Unchecking emits toggled only if the button was checked, so a closed disclosure would send
    // no openChanged. This call makes sure it is sent for each new message; a second run does no
    // harm.
    Show(false);
  }
}

// The button may still be checked from an earlier message, so it counts as open only while the
// present one is cut.
bool WholeMessage::isOpen() const { return more_->isChecked() && cut_; }

// The arrow and the label follow the button, while the field and the signal also need a cut
// message. openChanged is emitted on every call, even without a change, so receivers must cope
// with repeats.
void WholeMessage::Show(bool shown) {
  const bool open = shown && cut_;
  whole_->setVisible(open);
  more_->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);
  const QString label =
      shown ? QStringLiteral("Hide the whole message") : QStringLiteral("Show the whole message");
  more_->setText(label);
  more_->setAccessibleName(label);
  Q_EMIT openChanged(open);
}

// --- Failure line ---------------------------------------------------------------------

FailureLine::FailureLine(TextStyle style, QWidget* parent) : NoteLineView(style, parent) {
  setObjectName(QStringLiteral("failure"));
  // The text, and under it the disclosure and the whole text.
  auto* row = static_cast<QHBoxLayout*>(layout());
  // Leaving the layout does not delete the label or change its parent; it is placed again in the
  // inner column below.
  row->removeWidget(textLabel());
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(textLabel());
  whole_ = new WholeMessage;
  column->addWidget(whole_);
  row->addLayout(column, 1);
  // The whole text contains the short one, so showing both would say the same thing twice.
  connect(whole_, &WholeMessage::openChanged, this, [this](bool open) { textLabel()->setVisible(!open); });
}

// Without a text the whole line is hidden, but the WholeMessage keeps its content. The same
// failure coming back therefore appears as open or closed as it was left.
void FailureLine::setText(const std::optional<QString>& text) {
  if (!text) {
    whole_text_.clear();
    NoteLineView::setNote(std::nullopt);
    return;
  }
  whole_text_ = *text;
  const present::FailureSummary summary = present::SummarizeFailure(*text);
  NoteLineView::setNote(present::FailureNote(summary.shown));
  whole_->setMessage(*text, summary.cut);
  // An unchanged text sends no openChanged, so the label's visibility is settled here as well. It
  // has to follow setMessage, which decides whether the message counts as open.
  textLabel()->setVisible(!whole_->isOpen());
}

// --- Step rows ------------------------------------------------------------

StepIcon::StepIcon(int side, QWidget* parent) : QWidget(parent) {
  setFixedSize(side, side);
  icon_ = new QLabel(this);
  icon_->setObjectName(QStringLiteral("icon"));
  // There is no layout here; both children are centred by hand on top of each other. For a side of
  // 20 the icon sits at (20 - 18) / 2 = 1 and the spinner at (20 - 16) / 2 = 2.
  icon_->setGeometry((side - 18) / 2, (side - 18) / 2, 18, 18);
  spinner_ = new Spinner(16, this);
  spinner_->move((side - 16) / 2, (side - 16) / 2);
  spinner_->hide();
}

// No icon means the step is running and shows the spinner. Exactly one of the two children is left
// unhidden.
void StepIcon::setIcon(const std::optional<present::Icon>& icon, present::ColorRole role) {
  if (icon) {
    SetIcon(icon_, *icon, color(role), 18);
    icon_->show();
    spinner_->hide();
  } else {
    icon_->hide();
    // An invalid QVariant removes the property, so the hidden label does not go on naming the
    // previous icon.
    icon_->setProperty("iconId", QVariant());
    spinner_->show();
  }
  setProperty("iconId", icon ? present::IconId(*icon) : QStringLiteral("spinner"));
}

// Asks isHidden rather than isVisible, so the answer is right even while the window is not on
// screen.
bool StepIcon::spinning() const { return !spinner_->isHidden(); }

StepRowView::StepRowView(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  icon_ = new StepIcon;
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  text_ = WrappedLabel(QString(), TextStyle::callout, present::ColorRole::primary);
  text_->setObjectName(QStringLiteral("text"));
  row->addWidget(text_, 1, Qt::AlignVCenter);
}

void StepRowView::setLook(const present::StepLook& look) {
  look_ = look;
  icon_->setIcon(look.icon, look.iconColor);
  SetWrappedText(text_, look.text);
  text_->setFont(StyleFont(TextStyle::callout, look.semibold ? QFont::DemiBold : QFont::Normal));
  SetTextColor(text_, look.textColor);
  // Copied from the icon widget, so it has to come after setIcon above.
  setProperty("iconId", icon_->property("iconId"));
}

// --- Result card ----------------------------------------------------------------------

ResultCard::ResultCard(int spacing, const char* word_name, const char* sentence_name,
                       QWidget* parent)
    : Card(16, parent) {
  setObjectName(QStringLiteral("resultCard"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(spacing);
  auto* row = new QHBoxLayout;
  row->setSpacing(14);
  word_ = PlainLabel(QString(), TextStyle::title3, present::ColorRole::secondary, QFont::Bold);
  word_->setObjectName(QString::fromLatin1(word_name));
  row->addWidget(word_, 0, Qt::AlignTop);
  sentence_ = SecondaryText(TextStyle::callout);
  sentence_->setObjectName(QString::fromLatin1(sentence_name));
  // The sentence's first line on the word's baseline, however many lines
  // it wraps onto.
  sentence_->setContentsMargins(
      0, QFontMetrics(word_->font()).ascent() - QFontMetrics(sentence_->font()).ascent(), 0, 0);
  row->addWidget(sentence_, 1, Qt::AlignTop);
  column_->addLayout(row);
}

// Fills the card without showing it; ShowResultCard does that.
void ResultCard::setVerdict(const present::VerdictWord& verdict, const QString& sentence) {
  word_->setText(verdict.word);
  SetTextColor(word_, verdict.color);
  SetWrappedText(sentence_, sentence);
}

// --- Screen ---------------------------------------------------------------------------

void FollowSession(QObject* session, QObject* view, const char* slot) {
  const QMetaObject* meta = session->metaObject();
  // The slot is looked up by its plain signature, such as "Refresh()", without the SLOT macro. It
  // must be declared as a slot, though it may be private, since the call goes through the
  // meta-object.
  const int index = view->metaObject()->indexOfSlot(slot);
  Q_ASSERT(index >= 0);
  const QMetaMethod target = view->metaObject()->method(index);
  for (int i = 0; i < meta->propertyCount(); ++i) {
    const QMetaProperty property = meta->property(i);
    // Properties without a notify signal are passed over. Inherited properties count too, and two
    // that share one signal make the slot run twice for it, so the slot should be cheap to repeat.
    if (property.hasNotifySignal()) QObject::connect(session, property.notifySignal(), view, target);
  }
}

QVBoxLayout* ScreenColumn(QWidget* screen) {
  auto* column = new QVBoxLayout(screen);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);
  return column;
}

// The layout handed back through column belongs to the card; the caller adds to it but does not
// delete it.
Card* ColumnCard(int padding, int spacing, QVBoxLayout** column) {
  auto* card = new Card(padding);
  *column = new QVBoxLayout(card);
  (*column)->setContentsMargins(0, 0, 0, 0);
  (*column)->setSpacing(spacing);
  return card;
}

// The map starts with placeholder cells, so it has its place before real data arrives. percent and
// map must point to valid pointers, while title_row may be null if the caller adds nothing to that
// row.
Card* MapCard(const QString& title, const std::map<Cell, QString>& labels, QLabel** percent,
              DiskMapView** map, QHBoxLayout** title_row) {
  QVBoxLayout* column = nullptr;
  Card* card = ColumnCard(18, 12, &column);
  auto* row = new QHBoxLayout;
  *percent = PercentLabel();
  // The title on the percentage's baseline, as the amount beside it is.
  QLabel* headline = Headline(title);
  headline->setContentsMargins(0, 0, 0, QFontMetrics((*percent)->font()).descent() -
                                            QFontMetrics(headline->font()).descent());
  row->addWidget(headline, 0, Qt::AlignBottom);
  row->addStretch(1);
  row->addWidget(*percent, 0, Qt::AlignBottom);
  column->addLayout(row);
  *map = new DiskMapView(present::placeholderCells(), std::nullopt, present::kMapColumns, labels);
  (*map)->setObjectName(QStringLiteral("map"));
  column->addWidget(*map);
  if (title_row) *title_row = row;
  return card;
}

Card* TitledCard(int spacing, const char* name, const QString& title, QVBoxLayout** column) {
  Card* card = ColumnCard(18, spacing, column);
  card->setObjectName(QString::fromLatin1(name));
  (*column)->addWidget(Headline(title));
  return card;
}

// The text label is returned empty for the caller to fill. Whatever is added to the column
// afterwards stands below the divider.
Card* ExplanationCard(int spacing, const QString& title, QVBoxLayout** column, QLabel** text) {
  Card* card = TitledCard(spacing, "explanation", title, column);
  card->setFixedWidth(300);
  *text = SecondaryText(TextStyle::callout);
  (*text)->setObjectName(QStringLiteral("explanationText"));
  (*column)->addWidget(*text);
  (*column)->addWidget(Divider());
  return card;
}

QLabel* Headline(const QString& text) {
  return PlainLabel(text, TextStyle::headline, present::ColorRole::primary);
}

QLabel* SecondaryText(TextStyle style) {
  return WrappedLabel(QString(), style, present::ColorRole::secondary);
}

QLabel* StepMessageLabel() {
  QLabel* label = SecondaryText(TextStyle::caption);
  label->setObjectName(QStringLiteral("stepMessage"));
  return label;
}

// Wrapped labels go through SetWrappedText and the others through setText. No value hides the
// label, while an empty string keeps it shown and in the layout.
void SetOptionalText(QLabel* label, const std::optional<QString>& text) {
  if (label->wordWrap()) {
    SetWrappedText(label, text.value_or(QString()));
  } else {
    label->setText(text.value_or(QString()));
  }
  label->setVisible(text.has_value());
}

NoteLineView* AddNoteLine(QVBoxLayout* column, const char* name) {
  auto* note = new NoteLineView(TextStyle::callout);
  note->setObjectName(QString::fromLatin1(name));
  column->addWidget(note);
  return note;
}

// Call this last: the stretch ends the column, and anything added later would be pushed to the
// bottom of the screen.
FailureLine* AddFailureLine(QVBoxLayout* screen) {
  auto* failure = new FailureLine;
  screen->addWidget(failure);
  screen->addStretch(1);
  return failure;
}

// --- Live screens ---------------------------------------------------------------------

LevelResultCard::LevelResultCard(const char* sentence_name, QWidget* parent) : Card(14, parent) {
  setObjectName(QStringLiteral("result"));
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(14);
  level_ = PlainLabel(QString(), TextStyle::title3, present::ColorRole::secondary, QFont::Bold);
  level_->setObjectName(QStringLiteral("level"));
  row_->addWidget(level_, 0, Qt::AlignVCenter);
  sentence_ = WrappedLabel(QString(), TextStyle::callout, present::ColorRole::secondary);
  sentence_->setObjectName(QString::fromLatin1(sentence_name));
  row_->addWidget(sentence_, 1, Qt::AlignVCenter);
}

void LevelResultCard::set(const QString& level, present::ColorRole color, const QString& sentence) {
  level_->setText(level);
  SetTextColor(level_, color);
  SetWrappedText(sentence_, sentence);
}

// Does nothing for a widget already shown, so callers can repeat it on each refresh without
// restarting the fade. The effect is in place at opacity 0 before control returns to the event
// loop, so no full frame flashes first.
void ShowWithFade(QWidget* widget, double response, double damping) {
  if (!widget->isHidden()) return;
  widget->setVisible(true);
  if (ReduceMotion()) return;
  auto* effect = new QGraphicsOpacityEffect(widget);
  effect->setOpacity(0);
  widget->setGraphicsEffect(effect);
  // The widget owns the effect and deletes it when another replaces it or the widget goes. The
  // pointer then turns null and the remaining calls return before touching the widget.
  QPointer<QGraphicsOpacityEffect> guarded(effect);
  AnimateSpring(widget, response, damping, 0, [widget, guarded](double v) {
    if (!guarded) return;
    if (v == 1) {
      // The end (the spring's last call): drawing through an effect costs,
      // and the card is opaque once in.
      widget->setGraphicsEffect(nullptr);
      return;
    }
    // A spring with damping below 1 can swing past its end; 1.02, for example, is drawn as 1.
    guarded->setOpacity(std::clamp(v, 0.0, 1.0));
  });
}

// Empties the layout but keeps it, ready to be filled again. takeAt hands over ownership, so each
// item is deleted here.
void ClearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Out of the tree at once, so that lookups by name no longer find it;
      // deleted later, since it may be the sender of what led here.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    // A nested layout is its own item, so it must be emptied before the delete below destroys it.
    // Deleting a widget's item leaves the widget alone, which is why widgets are dealt with
    // separately.
    if (QLayout* inner = item->layout()) ClearLayout(inner);
    delete item;
  }
}

namespace {

// Collects widgets in layout order, going into nested layouts but not into the widgets' own
// layouts. Spacers are skipped.
void LayoutWidgets(QLayout* layout, std::vector<QWidget*>& out) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (QWidget* w = item->widget()) {
      out.push_back(w);
    } else if (QLayout* inner = item->layout()) {
      LayoutWidgets(inner, out);
    }
  }
}

// Walks the children depth first, a parent before its children. The result follows child order,
// not position, so it matches the layout only after the widgets have been raised in that order.
void TabStops(QWidget* widget, std::vector<QWidget*>& out) {
  for (QObject* child : widget->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    // Dialogs and other windows have a tab order of their own.
    if (!w || w->isWindow()) continue;
    if (w->focusPolicy() & Qt::TabFocus) out.push_back(w);
    TabStops(w, out);
  }
}

}  // namespace

// Makes the tab order follow the layout for widgets created in another order. With children A, C,
// B and a layout A, B, C, raising all three in turn leaves them as A, B, C. Call it when the
// screen is complete, as widgets added later are not covered.
void FollowLayoutOrder(QWidget* screen) {
  if (!screen->layout()) return;
  std::vector<QWidget*> drawn;
  LayoutWidgets(screen->layout(), drawn);
  std::vector<QWidget*> children;
  for (QObject* child : screen->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (w && std::find(drawn.begin(), drawn.end(), w) != drawn.end()) children.push_back(w);
  }
  // Nothing is raised or relinked when the order already matches, which makes repeated calls
  // cheap.
  if (children == drawn) return;
  // Raising a widget makes it its parent's last child; the widgets of one
  // column never overlap, so nothing is drawn differently.
  for (QWidget* w : drawn) w->raise();
  std::vector<QWidget*> stops;
  TabStops(screen, stops);
  // Links each stop to the one before it; with fewer than two stops the loop does not run.
  for (std::size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

// Like ShowWithFade, but through an AppearEffect, and likewise without effect on a card already
// shown. The effect starts at 0 before show(), so the card does not appear finished for a moment.
void ShowResultCard(QWidget* card) {
  if (!card->isHidden()) return;
  auto* effect = new AppearEffect(card);
  effect->setFraction(0);
  card->setGraphicsEffect(effect);
  card->show();
  const QPointer<AppearEffect> guard(effect);
  QVariantAnimation* animation = AnimateSpring(card, 0.5, 0.9, 0, [guard](double t) {
    if (guard) guard->setFraction(t);
  });
  // The arrived card is drawn without an effect again, so that its text is
  // drawn directly as any other.
  if (!animation) {
    // With no animation there will be no finished signal, and the card would stay at fraction 0.
    card->setGraphicsEffect(nullptr);
    return;
  }
  QObject::connect(animation, &QAbstractAnimation::finished, card, [card, guard] {
    // Removes the effect only if it is still the one set here, so an effect put on the card in the
    // meantime is left in place.
    if (guard && card->graphicsEffect() == guard) card->setGraphicsEffect(nullptr);
  });
}

}  // namespace platterly::app::ui
