// Pieces the live operation screens share: the failure line, a divider, the
// fade of a card that comes in, and the replacement of a layout's content.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLayout;

namespace platterly::app::ui {

// The failure line: the warning triangle and the text in the caution colour,
// wrapping. Hidden while it has no text.
class FailureLine : public QWidget {
  Q_OBJECT

 public:
  explicit FailureLine(QWidget* parent = nullptr);
  void setText(const std::optional<QString>& text);
  QString text() const;

 private:
  QLabel* label_;
};

// A hairline across the column.
QWidget* Divider();

// Shows a hidden widget and fades it in with a spring (at once with reduced
// motion); a widget already shown is left alone.
void ShowWithFade(QWidget* widget, double response, double damping);

// Removes and deletes every item of a layout (and the widgets and layouts
// inside it).
void ClearLayout(QLayout* layout);

}  // namespace platterly::app::ui
