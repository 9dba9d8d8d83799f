// AttributeTable: the SMART attribute card of the report screen — a header
// line that counts the attributes and those needing attention and folds the
// table in or out, then the table: a status dot, the number in hexadecimal,
// the name, current, worst, threshold and raw value, attributes needing
// attention first and tinted. Whether the table is unfolded is one setting
// shared by every report ("showsAllAttributes", default on).
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <vector>

#include "core/records.h"
#include "core/user_defaults.h"
#include "present/attribute_table.h"
#include "ui/look.h"

class QGraphicsOpacityEffect;
class QLabel;

namespace platterly::app::ui {

// Where the table's fold state lives: read on every build, written on every
// click of the header.
struct ExpandedBinding {
  std::function<bool()> get;
  std::function<void(bool)> set;
};
// The binding to "showsAllAttributes" in the user defaults: true when the key
// was never written.
ExpandedBinding ShowsAllAttributes(UserDefaults& defaults);

class AttributeRow : public QWidget {
  Q_OBJECT

 public:
  explicit AttributeRow(present::AttributeRowLook look, QWidget* parent = nullptr);

  const present::AttributeRowLook& look() const { return look_; }
  bool hovering() const { return hovering_; }
  void setHovering(bool hovering);
  // The cells, column by column: status dot, number, name, current, worst,
  // threshold, raw value.
  const std::vector<QWidget*>& cells() const { return cells_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  present::AttributeRowLook look_;
  bool hovering_ = false;
  std::vector<QWidget*> cells_;
};

class AttributeTable : public Card {
  Q_OBJECT

 public:
  AttributeTable(std::vector<Report::Attribute> attributes, ExpandedBinding expanded,
                 QWidget* parent = nullptr);

  bool expanded() const { return expanded_; }
  // What clicking the header does: folds or unfolds and writes the setting.
  void toggle();

  QAbstractButton* header() const { return header_; }
  // The column titles and rows; hidden while folded.
  QWidget* table() const { return table_; }
  std::vector<AttributeRow*> rows() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Apply(double fraction);
  // In a narrow window the number and raw-value columns give up width, so
  // that the name keeps enough to be read.
  void FitColumns();

  std::vector<Report::Attribute> attributes_;
  ExpandedBinding binding_;
  bool expanded_;
  QAbstractButton* header_;
  QWidget* table_;
  QGraphicsOpacityEffect* fade_;
  std::vector<QWidget*> titleCells_;
  double fraction_ = 1;  // 1 unfolded, 0 folded
};

}  // namespace platterly::app::ui
