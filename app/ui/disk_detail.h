// The disk report screen: everything the app knows about one disk from its
// newest SMART report — the verdict card with the health ring, up to four
// value tiles, the problem counters with the hours cross-check, the identity
// card, the history card and the SMART attribute table; for a disk without
// readable SMART data, an explanation and the two operations that can still
// help (reading SMART over USB, a surface read test).
//
// The screen only shows; its one way to start work is onStart, called from
// the no-SMART view only. The main window builds one screen per selected disk
// (a new disk replays the appearance) and hands the same screen newer
// reports and histories of its disk with setReport().
#pragma once

#include <QGraphicsEffect>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>

#include <functional>
#include <optional>
#include <vector>

#include "core/disk_store.h"
#include "core/history.h"
#include "core/operation.h"
#include "core/records.h"
#include "present/components.h"
#include "ui/attribute_table.h"

class QVBoxLayout;

namespace platterly::app::ui {

class HealthRing;
class MetricTile;

// Asks the main window to start an operation.
using StartOperation = std::function<void(const Operation&)>;

// Fades a widget in and lifts it into place: at 0 it is invisible and 8
// pixels low, at 1 it is drawn as it is.
class AppearEffect : public QGraphicsEffect {
 public:
  explicit AppearEffect(QObject* parent = nullptr) : QGraphicsEffect(parent) {}
  double fraction() const { return fraction_; }
  void setFraction(double fraction);

 protected:
  QRectF boundingRectFor(const QRectF& rect) const override { return rect.adjusted(0, 0, 0, 8); }
  void draw(QPainter* painter) override;

 private:
  double fraction_ = 1;
};

// The chips of the verdict card: all in one row when they fit the width
// (8 apart), else all in one column (6 apart).
class FlowChipsLayout : public QLayout {
 public:
  explicit FlowChipsLayout(QWidget* parent = nullptr);
  ~FlowChipsLayout() override;
  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;
  // Whether the chips stand in one row at this width.
  bool fitsInRow(int width) const;

 private:
  QList<QLayoutItem*> items_;
};

// The explanation for a disk without readable SMART data, with its buttons.
class NoSmartView : public QWidget {
  Q_OBJECT

 public:
  NoSmartView(const Disk& disk, const std::optional<Report>& report, StartOperation onStart,
              QWidget* parent = nullptr);
};

class DiskDetailContent : public QWidget {
  Q_OBJECT

 public:
  DiskDetailContent(Disk disk, std::optional<Report> report, std::optional<DriveHistory> history,
                    StartOperation onStart, ExpandedBinding showsAllAttributes,
                    QWidget* parent = nullptr);

  const Disk& disk() const { return disk_; }
  const std::optional<Report>& report() const { return report_; }
  // The ring's and the tiles' share of their values (0 until the appearance).
  double progress() const { return progress_; }
  // Whether the sections have been told to appear.
  bool shown() const { return shown_; }

  // Shows a newer report or history of the same disk at once, without a new
  // appearance.
  void setReport(std::optional<Report> report, std::optional<DriveHistory> history);
  // The appearance: the ring and the tile numbers spring to their values,
  // then the sections fade in and rise one after another. Runs once, when
  // the content first comes on screen; instant with reduced motion.
  void appear();

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Section {
    QWidget* widget;
    double delay_seconds;
  };
  void Build();
  void AddSection(QWidget* widget, double delay_seconds);
  void SetProgress(double progress);
  void Show();

  Disk disk_;
  std::optional<Report> report_;
  std::optional<DriveHistory> history_;
  StartOperation on_start_;
  ExpandedBinding shows_all_attributes_;
  double progress_ = 0;
  bool shown_ = false;
  bool appeared_ = false;
  Time built_at_;
  QWidget* column_widget_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  std::vector<Section> sections_;
  HealthRing* ring_ = nullptr;
  std::vector<MetricTile*> tiles_;
};

class DiskDetailView : public QScrollArea {
  Q_OBJECT

 public:
  DiskDetailView(Disk disk, std::optional<Report> report, std::optional<DriveHistory> history,
                 StartOperation onStart, ExpandedBinding showsAllAttributes = {},
                 QWidget* parent = nullptr);

  // A screen of one disk of the store that follows the store's reports and
  // histories; the disk is taken from the store's list (a disk missing from
  // it shows its identifier and no report).
  static DiskDetailView* ForStore(DiskStore& store, const QString& diskID, StartOperation onStart,
                                  ExpandedBinding showsAllAttributes = {},
                                  QWidget* parent = nullptr);

  // The window title (the disk's display name) and subtitle (the report's
  // model and the identifier); the view's windowTitle is "title — subtitle".
  QString title() const;
  QString subtitle() const;

  void setReport(std::optional<Report> report, std::optional<DriveHistory> history);
  DiskDetailContent* content() const { return content_; }

 Q_SIGNALS:
  void titleChanged();

 private:
  DiskDetailContent* content_;
};

}  // namespace platterly::app::ui
