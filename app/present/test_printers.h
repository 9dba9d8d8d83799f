// Readable failure messages for the presenter tests: GoogleTest prints these
// values as text instead of their bytes.
#pragma once

#include <QString>

#include <optional>
#include <ostream>

#include "present/job_screen.h"

// Stays in the global namespace, where QString lives: GoogleTest finds PrintTo through the
// namespace of the argument's type, and inside platterly it would be missed for strings.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace platterly::app::present {

// This and the overloads below sit in the presenters' namespace for the same lookup. Colors are
// printed as their enum numbers.
inline void PrintTo(const FigureTile& t, std::ostream* os) {
  *os << "{" << t.label.toStdString() << ": " << t.value.toStdString() << ", colour "
      << static_cast<int>(t.color) << "}";
}

inline void PrintTo(const NoteLine& n, std::ostream* os) {
  *os << "{" << IconId(n.icon).toStdString() << " " << static_cast<int>(n.iconColor) << ", "
      << n.text.toStdString() << ", colour " << static_cast<int>(n.textColor) << "}";
}

// A step without an icon prints "spinner". The explicit std::string gives both branches of the
// conditional the same type.
inline void PrintTo(const StepLook& s, std::ostream* os) {
  *os << "{" << (s.icon ? IconId(*s.icon).toStdString() : std::string("spinner")) << " "
      << static_cast<int>(s.iconColor) << ", " << s.text.toStdString()
      << (s.semibold ? " semibold" : "") << ", colour " << static_cast<int>(s.textColor) << "}";
}

inline void PrintTo(const VerdictWord& v, std::ostream* os) {
  *os << "{" << v.word.toStdString() << ", colour " << static_cast<int>(v.color) << "}";
}

}  // namespace platterly::app::present
