// RescueView: the operation sheet's screen of a rescue copy — the share of
// the disk settled over the disk map, the figures, the four passes beside
// the explanation with the image path, the result card with the actions on
// the image once the engine's result is in, and the failure line. It
// follows the sheet's RescueSession and starts nothing.
#pragma once

#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

#include <functional>
#include <optional>

#include "core/records.h"
#include "core/rescue_session.h"
#include "present/rescue_screen.h"
#include "ui/job_pieces.h"

class QLabel;
class QVBoxLayout;

namespace platterly::app::ui {

class Spinner;
class DiskMapView;

// A path in small selectable text, broken anywhere, at most `lines` lines;
// a longer one is cut in the middle with "…" (the whole path in its tool
// tip).
class PathText : public QTextEdit {
  Q_OBJECT

 public:
  explicit PathText(int lines, QWidget* parent = nullptr);
  void setPath(const QString& path);
  const QString& path() const { return path_; }
  // What is shown: the path, or the path cut in the middle.
  QString shown() const { return toPlainText(); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Fit();

  int lines_;
  QString path_;
};

// One row of the passes list.
class PassRowView : public QWidget {
  Q_OBJECT

 public:
  explicit PassRowView(QWidget* parent = nullptr);
  void setLook(const present::PassRowLook& look);
  const present::PassRowLook& look() const { return look_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  present::PassRowLook look_;
  StepIcon* icon_;
  QLabel* title_;
  QLabel* detail_;
};

// The result: the headline word and sentence, the first unreadable areas,
// and the actions on the image (shown in its folder, opened read-only).
class RescueResultCard : public ResultCard {
  Q_OBJECT

 public:
  // What the two buttons do; the defaults show the image with the desktop's
  // file manager and attach it through udisks (core/rescue_image.h).
  struct Actions {
    std::function<void(const QString& image, QObject* context)> show;
    std::function<void(const QString& image, QObject* context,
                       std::function<void(std::optional<QString> error)> done)>
        attach;
  };

  explicit RescueResultCard(QWidget* parent = nullptr);
  void setLook(const present::RescueCardLook& look);
  void setActions(Actions actions);

  // An attempt to open the image is under way.
  bool opening() const { return opening_; }
  // The reason the last attempt failed.
  const std::optional<QString>& openError() const { return openError_; }

 private:
  void Open();
  void ApplyOpenState();

  present::RescueCardLook look_;
  Actions actions_;
  bool opening_ = false;
  std::optional<QString> openError_;

  QLabel* areas_;
  QPushButton* show_;
  QPushButton* open_;
  Spinner* open_spinner_;
  NoteLineView* error_;
};

class RescueView : public QWidget {
  Q_OBJECT

 public:
  // image: the path the run writes, as the operation carries it.
  RescueView(Disk disk, RescueSession& session, QString image, QWidget* parent = nullptr);

  const present::RescueLook& look() const { return look_; }
  // The card while the session has a result; none before.
  RescueResultCard* resultCard() const { return card_; }
  // What the cards' buttons do (tests stand in for udisks and the file
  // manager); the card's defaults when never set.
  void setImageActions(RescueResultCard::Actions actions);

 private Q_SLOTS:
  void Refresh();

 private:
  Disk disk_;
  RescueSession& session_;
  QString image_;
  present::RescueLook look_;
  // The result the card shows; a new result (a new run) makes a new card.
  std::optional<RescueResult> shown_result_;
  std::optional<RescueResultCard::Actions> actions_;

  // The result card and the failure line first (a failure) or last.
  void PlaceOutcome(bool first);

  QLabel* percent_;
  QLabel* amount_;
  DiskMapView* map_;
  NoteLineView* map_note_;
  FigureRow* figures_;
  std::vector<PassRowView*> passes_;
  QLabel* step_message_;
  QLabel* explanation_;
  NoteLineView* resume_;
  PathText* image_path_;
  QVBoxLayout* column_;
  RescueResultCard* card_;
  FailureLine* failure_;
};

}  // namespace platterly::app::ui
