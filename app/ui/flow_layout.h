// FlowLayout: lays its widgets out in rows, left to right, starting a new row
// when the next one no longer fits the width; `spacing` apart in a row and
// between rows; each widget at its size hint, centred vertically in its row.
// Nothing is cached: every pass measures the widgets again (it serves short
// lists, such as a drive's features).
#pragma once

#include <QLayout>
#include <QList>

namespace platterly::app::ui {

class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(double spacing, QWidget* parent = nullptr);
  ~FlowLayout() override;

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

 private:
  std::vector<QSizeF> Sizes() const;

  double spacing_;
  QList<QLayoutItem*> items_;
};

}  // namespace platterly::app::ui
