#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "pdf/internal.h"

namespace platterly::pdf {

namespace {

constexpr std::string_view kHeavyRule = "━";  // U+2501

// Length of the colour sequence ESC "[" [0-9;]* "m" that starts at s[i], or
// 0 when none starts there.
std::size_t sgrAt(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size() || s[i] != '\x1b' || s[i + 1] != '[') return 0;
  std::size_t j = i + 2;
  while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) ++j;
  if (j < s.size() && s[j] == 'm') return j + 1 - i;
  return 0;
}

// The text with every colour sequence removed.
std::string visible(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (std::size_t n = sgrAt(s, i); n > 0) {
      i += n;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// Go's strings.Trim(s, "━ "): leading and trailing heavy rules and blanks.
std::string_view trimRules(std::string_view s) {
  for (;;) {
    if (s.starts_with(' ')) {
      s.remove_prefix(1);
    } else if (s.starts_with(kHeavyRule)) {
      s.remove_prefix(kHeavyRule.size());
    } else {
      break;
    }
  }
  for (;;) {
    if (s.ends_with(' ')) {
      s.remove_suffix(1);
    } else if (s.ends_with(kHeavyRule)) {
      s.remove_suffix(kHeavyRule.size());
    } else {
      break;
    }
  }
  return s;
}

struct style {
  std::string code;  // the last colour parameter, "" for none
  bool bold = false;
  bool dim = false;

  rgb color() const {
    if (code == "31") return kRed;
    if (code == "32") return kGreen;
    if (code == "33") return kAmber;
    if (code == "36") return kAccent;
    // Dim only greys text that has no colour code of its own (a dim yellow
    // stays amber).
    if (dim && code.empty()) return kMuted;
    return kInk;
  }

  // Applies the parameters between "[" and "m".
  void apply(std::string_view params) {
    for (;;) {
      const std::size_t semi = params.find(';');
      const std::string_view p = params.substr(0, semi);
      if (p.empty() || p == "0") {
        *this = style{};
      } else if (p == "1") {
        bold = true;
      } else if (p == "2") {
        dim = true;
      } else {
        code = std::string(p);
      }
      if (semi == std::string_view::npos) break;
      params.remove_prefix(semi + 1);
    }
  }
};

std::size_t runes(std::string_view s) { return base::RuneCount(s); }

}  // namespace

std::string line::plain() const {
  std::string out;
  for (const span& s : spans) out += s.text;
  return out;
}

std::vector<line> parseANSI(std::string_view body) {
  while (body.ends_with('\n')) body.remove_suffix(1);
  std::vector<line> lines;
  style st;
  for (;;) {
    const std::size_t nl = body.find('\n');
    const std::string_view raw = body.substr(0, nl);

    const std::string vis = visible(raw);
    if (vis.size() >= 7 && vis.starts_with("━━ ")) {
      // A section header: the title between the rules, one bold accent span.
      // Its sequences do not touch the running style.
      line l;
      l.header = true;
      l.spans.push_back(span{base::StripControl(base::TrimSpace(trimRules(vis))), kAccent, true});
      lines.push_back(std::move(l));
    } else {
      line l;
      auto add = [&](std::string_view piece) {
        // Device text reaches the body through the report printer, which has
        // stripped it already; anything that slipped through (a stray escape
        // that is not a colour sequence, a tab, a bell) is dropped here so
        // that it can neither shift the character columns nor show as a box.
        std::string text = base::StripControl(piece);
        if (!text.empty()) l.spans.push_back(span{std::move(text), st.color(), st.bold});
      };
      std::size_t from = 0;
      for (std::size_t i = 0; i < raw.size();) {
        const std::size_t n = sgrAt(raw, i);
        if (n == 0) {
          ++i;
          continue;
        }
        add(raw.substr(from, i - from));
        st.apply(raw.substr(i + 2, n - 3));
        i += n;
        from = i;
      }
      add(raw.substr(from));
      lines.push_back(std::move(l));
    }

    if (nl == std::string_view::npos) break;
    body.remove_prefix(nl + 1);
  }
  return lines;
}

std::vector<std::vector<span>> wrap(const line& l, std::size_t width) {
  const std::string plain = l.plain();
  if (runes(plain) <= width) return {l.spans};

  const std::size_t lead = plain.find_first_not_of(' ');
  const std::size_t indent =
      std::min(lead == std::string::npos ? plain.size() : lead, width / 3);

  std::vector<std::vector<span>> rows(1);
  std::size_t room = width;
  for (const span& s : l.spans) {
    std::string_view rest = s.text;
    while (!rest.empty()) {
      if (room == 0) {
        // The row is full: the rest of this span continues on a new row
        // under the line's indent, without the blanks the cut left in front.
        while (rest.starts_with(' ')) rest.remove_prefix(1);
        if (rest.empty()) break;
        rows.emplace_back();
        rows.back().push_back(span{std::string(indent, ' '), kInk, false});
        room = width - indent;
      }
      // Take up to room characters.
      std::size_t bytes = 0;
      std::size_t taken = 0;
      while (bytes < rest.size() && taken < room) {
        bytes += base::utf8::Decode(rest.substr(bytes)).width;
        ++taken;
      }
      rows.back().push_back(span{std::string(rest.substr(0, bytes)), s.color, s.bold});
      rest.remove_prefix(bytes);
      room -= taken;
    }
  }
  return rows;
}

}  // namespace platterly::pdf
