#include "term/term.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/text.h"
#include "base/utf8.h"

namespace platterly::term {

namespace {

// Only select-graphic-rendition sequences: erase-line and cursor moves are
// not colour and must keep counting as what they are.
const RE2& EscapePattern() {
  static const RE2 pattern("\x1b\\[[0-9;]*m");
  return pattern;
}

// Go's %.Nf: fmt already rounds half to even on the exact binary value like
// Go does; only the texts for NaN and infinities differ.
std::string Fixed(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:.{}f}", v, decimals);
}

}  // namespace

std::string Style::Paint(std::string_view code, std::string_view text) const {
  if (!Color) return std::string(text);
  std::string out;
  out.reserve(code.size() + text.size() + Reset.size());
  out.append(code).append(text).append(Reset);
  return out;
}

bool IsTerminal(int fd) {
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

bool Detect(int fd, const Getenv& getenv) {
  if (getenv && !getenv("NO_COLOR").empty()) return false;
  return IsTerminal(fd);
}

std::string StripANSI(std::string_view text) {
  // Fast path: most text carries no escape at all.
  if (text.find('\x1b') == std::string_view::npos) return std::string(text);
  std::string out(text);
  RE2::GlobalReplace(&out, EscapePattern(), "");
  return out;
}

std::size_t VisibleLen(std::string_view text) {
  return base::RuneCount(StripANSI(text));
}

std::string Pad(std::string_view text, int width) {
  std::string out(text);
  std::size_t len = VisibleLen(text);
  if (width > 0 && len < static_cast<std::size_t>(width))
    out.append(static_cast<std::size_t>(width) - len, ' ');
  return out;
}

std::vector<std::string> WrapWords(std::string_view text, std::size_t width) {
  width = std::max<std::size_t>(width, 1);
  std::vector<std::string> lines;
  std::string line;
  std::size_t line_len = 0;  // characters in line
  auto flush = [&] {
    if (line_len > 0) lines.push_back(std::move(line));
    line.clear();
    line_len = 0;
  };
  while (!text.empty()) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    std::string_view word = text.substr(0, text.find(' '));
    text.remove_prefix(word.size());
    std::size_t word_len = base::RuneCount(word);
    if (line_len > 0 && line_len + 1 + word_len <= width) {
      line += ' ';
      line += word;
      line_len += 1 + word_len;
      continue;
    }
    flush();
    // A word wider than a line fills whole lines of its own.
    while (word_len > width) {
      std::size_t bytes = 0;
      for (std::size_t k = 0; k < width; ++k) bytes += base::utf8::Decode(word.substr(bytes)).width;
      lines.emplace_back(word.substr(0, bytes));
      word.remove_prefix(bytes);
      word_len -= width;
    }
    line = std::string(word);
    line_len = word_len;
  }
  flush();
  return lines;
}

std::string Thousands(std::int64_t n) {
  // The absolute value as unsigned, so that INT64_MIN has all 19 digits.
  std::uint64_t abs = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string digits = fmt::format("{}", abs);
  std::string out;
  if (n < 0) out += '-';
  std::size_t first = digits.size() % 3;
  if (first == 0) first = 3;
  out.append(digits, 0, first);
  for (std::size_t i = first; i < digits.size(); i += 3) {
    out += ',';
    out.append(digits, i, 3);
  }
  return out;
}

std::string Bytes(double size) {
  static constexpr std::string_view kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
  int unit = 0;
  // 999.95 and not 1000: a value that would round to "1000.0 KB" moves up
  // to "1.0 MB" instead. NaN fails the comparison and stays in bytes.
  while (size >= 999.95 && unit < 6) {
    size /= 1000;
    ++unit;
  }
  if (unit == 0) return Fixed(size, 0) + " B";
  return fmt::format("{} {}", Fixed(size, 1), kUnits[unit]);
}

std::string MBps(double bytes_per_second) {
  return Fixed(bytes_per_second / 1'000'000, 0) + " MB/s";
}

std::string Duration(std::int64_t nanoseconds) {
  if (nanoseconds < 0) nanoseconds = 0;
  std::int64_t seconds = nanoseconds / 1'000'000'000;
  std::int64_t h = seconds / 3600;
  std::int64_t m = seconds / 60 % 60;
  std::int64_t s = seconds % 60;
  if (h == 0) return fmt::format("{}:{:02} min", m, s);
  return fmt::format("{}:{:02}:{:02} h", h, m, s);
}

std::string PowerOn(std::int64_t hours) {
  double days = static_cast<double>(hours) / 24;
  std::string total = Thousands(hours);
  if (days >= 365) return fmt::format("{} h  (≈ {} years)", total, Fixed(days / 365, 1));
  if (days >= 1) return fmt::format("{} h  (≈ {} days)", total, Fixed(days, 0));
  return total + " h";
}

}  // namespace platterly::term
