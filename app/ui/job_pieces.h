// Pieces the operation screens share. All of them: the figures row, a note
// line with its icon, the failure line, a step row, the arrival of a card
// or a row, the replacement of a layout's content. The long disk jobs (the
// capacity test, the repair, the rescue and the wipe): the screen's column
// and its cards, the map card with the large percentage, the result card
// with its verdict row. The read test and the USB read: their result card.
// (The divider: ui/look.h; the thin bar: ui/bar.h.) Each draws exactly what
// its presenter value says.
#pragma once

#include <QLabel>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

#include "core/cell.h"

#include "present/job_screen.h"
#include "ui/digits.h"
#include "ui/look.h"

class QHBoxLayout;
class QLayout;
class QPlainTextEdit;
class QToolButton;
class QVBoxLayout;

namespace platterly::app::ui {

class DiskMapView;

// A one-line label that shrinks its font to fit its width, down to `minimum`
// of its size, and cuts the text at the end only below that.
class FittingLabel : public DigitsLabel {
  Q_OBJECT

 public:
  FittingLabel(QFont font, double minimum, QWidget* parent = nullptr);
  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Fit();

  QFont base_;
  double minimum_;
  QString full_;
};

// One figure: a card with the label over the value, 4 apart, padded 14;
// named "tile".
class FigureTileView : public Card {
  Q_OBJECT

 public:
  explicit FigureTileView(QWidget* parent = nullptr);
  void setTile(const present::FigureTile& tile);
  const present::FigureTile& tile() const { return tile_; }

 private:
  present::FigureTile tile_;
  QLabel* label_;
  FittingLabel* value_;
};

// The figures row: tiles side by side, 14 apart, sharing the width equally.
// Named "figures".
class FigureRow : public QWidget {
  Q_OBJECT

 public:
  explicit FigureRow(QWidget* parent = nullptr);
  // Tiles are kept where the new list has as many; a changed count remakes
  // the row (the run's end swaps Speed and Time left for Took).
  void setTiles(const std::vector<present::FigureTile>& tiles);
  std::vector<FigureTileView*> tiles() const { return views_; }

 private:
  QHBoxLayout* row_;
  std::vector<FigureTileView*> views_;
};

// The large percentage of a screen's header: 34 pixels, semibold.
QLabel* PercentLabel();
// Text beside the large percentage ("of 67.1 MB read"): callout, secondary,
// one line, sitting on the percentage's baseline when both are aligned to
// the bottom of their row. Named "amount".
QLabel* AmountLabel(const QLabel* percent);

// An icon in front of wrapping text; hidden while it has no note.
class NoteLineView : public QWidget {
  Q_OBJECT

 public:
  explicit NoteLineView(TextStyle style = TextStyle::callout, QWidget* parent = nullptr);
  void setNote(const std::optional<present::NoteLine>& note);
  const std::optional<present::NoteLine>& note() const { return note_; }
  QLabel* textLabel() const { return text_; }

 private:
  std::optional<present::NoteLine> note_;
  QLabel* icon_;
  QLabel* text_;
};

// What stands under the shortened beginning of a long message: the
// disclosure button "Show the whole message" ("more"), which opens the whole
// text in a read-only box of a few lines that scrolls ("whole") and then
// reads "Hide the whole message". Hidden while the message is shown whole.
class WholeMessage : public QWidget {
  Q_OBJECT

 public:
  // The button at the leading edge, or where `button` puts it.
  explicit WholeMessage(Qt::Alignment button = Qt::AlignLeft, QWidget* parent = nullptr);
  // The whole text, and whether what is shown of it is cut short; a new
  // text closes the box.
  void setMessage(const QString& whole, bool cut);
  bool isOpen() const;

 Q_SIGNALS:
  // The box opened or closed: open, it stands in for the beginning it
  // repeats.
  void openChanged(bool open);

 private:
  void Show(bool open);

  QString text_;
  bool cut_ = false;
  QToolButton* more_;
  QPlainTextEdit* whole_;
};

// The failure line under a screen: the warning triangle and the text in the
// caution colour, wrapping, in body text unless a screen asks for another
// style. Hidden while it has no text; named "failure". A long text shows its
// beginning (present::SummarizeFailure) and, under it, the whole message
// behind its disclosure (WholeMessage), so that no screen has to make room
// for kilobytes of text.
class FailureLine : public NoteLineView {
  Q_OBJECT

 public:
  explicit FailureLine(TextStyle style = TextStyle::body, QWidget* parent = nullptr);
  void setText(const std::optional<QString>& text);
  // Its text comes through setText only, which shortens a long one.
  void setNote(const std::optional<present::NoteLine>& note) = delete;
  // The whole text.
  QString text() const { return whole_text_; }

 private:
  QString whole_text_;
  WholeMessage* whole_;
};

// An 18-pixel icon centred in a square frame (22 by default), or the
// spinner where the look has no icon. Its "iconId" is the icon's, or
// "spinner".
class StepIcon : public QWidget {
  Q_OBJECT

 public:
  explicit StepIcon(int side = 22, QWidget* parent = nullptr);
  // The icon, or none for the spinner.
  void setIcon(const std::optional<present::Icon>& icon, present::ColorRole color);
  bool spinning() const;

 private:
  QLabel* icon_;
  QWidget* spinner_;
};

// A step row: the icon, then the text.
class StepRowView : public QWidget {
  Q_OBJECT

 public:
  explicit StepRowView(QWidget* parent = nullptr);
  void setLook(const present::StepLook& look);
  const present::StepLook& look() const { return look_; }

 private:
  present::StepLook look_;
  StepIcon* icon_;
  QLabel* text_;
};

// A job's result card: a column `spacing` apart, padded 16, whose first row
// is the verdict word (title 3, bold, in the verdict's colour) beside its
// sentence (callout, secondary, wrapping), 14 apart, on one baseline. The
// word and the sentence are named as the screen names them; the card
// "resultCard".
class ResultCard : public Card {
  Q_OBJECT

 public:
  ResultCard(int spacing, const char* word_name, const char* sentence_name,
             QWidget* parent = nullptr);
  void setVerdict(const present::VerdictWord& verdict, const QString& sentence);

 protected:
  QVBoxLayout* column() const { return column_; }

 private:
  QVBoxLayout* column_;
  QLabel* word_;
  QLabel* sentence_;
};

// Calls view's slot `slot` (a normalized signature such as "Refresh()")
// whenever any property of session announces a change.
void FollowSession(QObject* session, QObject* view, const char* slot);

// A column that the screens are: aligned to the leading edge, 16 between
// its parts, 24 around them.
QVBoxLayout* ScreenColumn(QWidget* screen);
// A card whose content is a column `spacing` apart, padded `padding`.
Card* ColumnCard(int padding, int spacing, QVBoxLayout** column);
// A card of a job's screen: a column `spacing` apart, padded 18, that starts
// with the headline `title`. Named `name`.
Card* TitledCard(int spacing, const char* name, const QString& title, QVBoxLayout** column);
// The card over a job's map: its title and the large percentage on one
// baseline (the title row, for more beside the percentage), then the map
// with the legend of `labels`; padded 18, 12 apart.
Card* MapCard(const QString& title, const std::map<Cell, QString>& labels, QLabel** percent,
              DiskMapView** map, QHBoxLayout** title_row = nullptr);
// The explanation beside a job's steps: a card 300 wide, padded 18, whose
// column is `spacing` apart and starts with the title, then the explanation
// in `text` (callout, secondary, named "explanationText") and a divider, for
// the note lines that follow. Named "explanation".
Card* ExplanationCard(int spacing, const QString& title, QVBoxLayout** column, QLabel** text);
// A headline label ("Steps", "How it works").
QLabel* Headline(const QString& text);
// Secondary text in a style, wrapping (a WrappedLabel).
QLabel* SecondaryText(TextStyle style);
// The engine's step message under a job's steps: caption, secondary,
// wrapping; named "stepMessage".
QLabel* StepMessageLabel();
// Shows a label with the text (set as SetWrappedText does for a wrapping
// label), or hides it when there is none.
void SetOptionalText(QLabel* label, const std::optional<QString>& text);
// Adds a note line in callout text, named `name`, to the end of a column.
NoteLineView* AddNoteLine(QVBoxLayout* column, const char* name);
// Ends a job's screen: the failure line, then the space that keeps
// everything at the top.
FailureLine* AddFailureLine(QVBoxLayout* screen);

// The result card of the read test and the USB read: a row, vertically
// centred, 14 apart, padded 14: the level word (title 3, bold, in its
// colour), the sentence (callout, secondary, wrapping), then what the screen
// adds to the row. Named "result"; its labels "level" and `sentence_name`.
class LevelResultCard : public Card {
  Q_OBJECT

 public:
  explicit LevelResultCard(const char* sentence_name, QWidget* parent = nullptr);
  void set(const QString& level, present::ColorRole color, const QString& sentence);
  QHBoxLayout* row() const { return row_; }
  QLabel* sentence() const { return sentence_; }

 private:
  QHBoxLayout* row_;
  QLabel* level_;
  QLabel* sentence_;
};

// Shows a hidden widget and fades it in with a spring (at once with reduced
// motion); a widget already shown is left alone.
void ShowWithFade(QWidget* widget, double response, double damping);

// Removes and deletes every item of a layout (and the widgets and layouts
// inside it).
void ClearLayout(QLayout* layout);

// Puts the widgets of a screen's layout (also those in layouts inside it)
// in the order the layout draws them, for the two that do not follow the
// layout: a screen reader, which reads a widget's children in their order,
// and Tab, which follows the order widgets were added in. For a screen that
// moves a widget in its layout after adding it; nothing changes when the
// order already holds.
void FollowLayoutOrder(QWidget* screen);

// Shows a result card that was hidden: it moves up from below while it fades
// in, with the screens' spring (response 0.5 s, damping 0.9); at once with
// reduced motion. A shown card is left alone; hiding is immediate.
void ShowResultCard(QWidget* card);

// Shows a result card with its look as ShowResultCard does, or hides it
// while the screen has no result.
template <class CardView, class Look>
void SetResultCard(CardView* card, const std::optional<Look>& look) {
  if (look) {
    card->setLook(*look);
    ShowResultCard(card);
  } else {
    card->hide();
  }
}

}  // namespace platterly::app::ui
