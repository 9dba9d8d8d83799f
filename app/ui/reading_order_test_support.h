// Whether a text reads in its own order around a name, as Qt draws it: the
// check of the tests that put a device's name into the app's sentences.
// Needs a QGuiApplication (the layout needs a font).
#pragma once

#include <QFont>
#include <QString>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <limits>

#include "core/formatters.h"

namespace platterly::app::ui::testing_support {

// The text laid out on one line in a left-to-right label, as a label or a
// message box draws it: true when every character outside `name` stands
// left of those after it, and the name stands in one piece between the
// characters before it and those after it. A right-to-left name keeps its
// own order inside; what it must not do is take the sentence's words,
// numbers or punctuation into it, or be drawn elsewhere. False when the
// text does not hold the name.
inline bool ReadsInOrderAround(const QString& text, const QString& name, const QFont& font = QFont()) {
  const qsizetype at = text.indexOf(name);
  if (name.isEmpty() || at < 0) return false;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setTextDirection(Qt::LeftToRight);
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  if (!line.isValid()) return false;

  const auto edge = [&](qsizetype i, QTextLine::Edge e) { return line.cursorToX(static_cast<int>(i), e); };
  double nameLeft = std::numeric_limits<double>::infinity();
  double nameRight = -nameLeft;
  for (qsizetype i = at; i < at + name.size(); ++i) {
    for (QTextLine::Edge e : {QTextLine::Leading, QTextLine::Trailing}) {
      nameLeft = std::min(nameLeft, edge(i, e));
      nameRight = std::max(nameRight, edge(i, e));
    }
  }
  constexpr double kSlack = 0.5;  // rounding of positions
  double last = -std::numeric_limits<double>::infinity();
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (i >= at && i < at + name.size()) continue;
    if (IsBidiControl(text[i].unicode()) || text[i].isLowSurrogate()) continue;
    // The left edge of a character of the sentence, which reads from left
    // to right.
    const double x = std::min(edge(i, QTextLine::Leading), edge(i, QTextLine::Trailing));
    if (x + kSlack < last) return false;
    if (i < at ? x > nameLeft + kSlack : x + kSlack < nameRight) return false;
    last = x;
  }
  return true;
}

}  // namespace platterly::app::ui::testing_support
