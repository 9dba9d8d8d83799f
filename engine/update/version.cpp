/*
 * Reads version texts into numbers plus a pre-release text and puts two of them in order. Compare
 * parses both sides, settles texts that are no version first, then goes through the three numbers,
 * and leaves two differing pre-release parts to comparePre, which walks their identifiers with
 * compareIdent. No state is kept between calls. The pieces made by Split are views into the text
 * given, so they must not outlive it.
 */
#include "update/version.h"

#include <charconv>
#include <optional>
#include <vector>

#include "base/text.h"

namespace platterly::update {
namespace {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A run of ASCII digits as int64; nothing when it does not fit.
std::optional<std::int64_t> Digits(std::string_view s) {
  // This check comes first because from_chars would accept a leading minus sign.
  if (!AllDigits(s)) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto i = s.find(sep);
    // Without a further separator i is npos and substr takes the rest, so an empty text gives one
    // empty piece and "1..2" gives "1", "" and "2".
    out.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return out;
    s.remove_prefix(i + 1);
  }
}

template <typename T>
int sign(T a, T b) {
  // Comparing rather than subtracting keeps size_t lengths from wrapping and int64 values from
  // overflowing.
  return a < b ? -1 : (a > b ? 1 : 0);
}

struct Trailing {
  std::string_view text;
  std::optional<std::int64_t> number;
};

// The identifier's trailing ASCII digits as its number and the rest as its
// text part; no number when there are no trailing digits or they overflow.
Trailing splitTrailingNumber(std::string_view ident) {
  std::size_t i = ident.size();
  while (i > 0 && ident[i - 1] >= '0' && ident[i - 1] <= '9') --i;
  if (i == ident.size()) return {ident, std::nullopt};
  auto number = Digits(ident.substr(i));
  if (!number) return {ident, std::nullopt};
  return {ident.substr(0, i), number};
}

int compareIdent(std::string_view x, std::string_view y) {
  auto nx = Digits(x);
  auto ny = Digits(y);
  if (nx && ny) return sign(*nx, *ny);
  // Digits too long for int64 count as a word here and so sort after every number.
  if (nx) return -1;
  if (ny) return 1;
  auto sx = splitTrailingNumber(x);
  auto sy = splitTrailingNumber(y);
  if (sx.number && sy.number && sx.text == sy.text) return sign(*sx.number, *sy.number);
  return sign(x.compare(y), 0);
}

int comparePre(std::string_view a, std::string_view b) {
  auto xs = Split(a, '.');
  auto ys = Split(b, '.');
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    if (int c = compareIdent(xs[i], ys[i]); c != 0) return c;
  }
  return sign(xs.size(), ys.size());
}

}  // namespace

Parsed Parse(std::string_view text) {
  text = base::TrimSpace(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  Parsed p;
  std::string_view core = text;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    std::string_view pre = text.substr(dash + 1);
    if (pre.empty()) return {};
    p.pre = pre;
  }
  auto parts = Split(core, '.');
  if (parts.size() != 3) return {};
  std::int64_t* fields[] = {&p.major, &p.minor, &p.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    if (parts[i].size() > 1 && parts[i][0] == '0') return {};
    auto v = Digits(parts[i]);
    // Returning a fresh Parsed drops what p already holds: for "1.4.x", 1 and 4 are stored by now.
    if (!v) return {};
    *fields[i] = *v;
  }
  p.ok = true;
  return p;
}

bool IsRelease(std::string_view text) { return Parse(text).ok; }

int Compare(std::string_view a, std::string_view b) {
  Parsed x = Parse(a);
  Parsed y = Parse(b);
  if (!x.ok && !y.ok) return 0;
  if (!x.ok) return -1;
  if (!y.ok) return 1;
  if (x.major != y.major) return sign(x.major, y.major);
  if (x.minor != y.minor) return sign(x.minor, y.minor);
  if (x.patch != y.patch) return sign(x.patch, y.patch);
  if (x.pre == y.pre) return 0;
  // Must come before comparePre, where an empty part would be one empty identifier and sort first,
  // not last.
  if (x.pre.empty()) return 1;
  if (y.pre.empty()) return -1;
  return comparePre(x.pre, y.pre);
}

}  // namespace platterly::update
