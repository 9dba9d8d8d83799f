#include "http/url.h"

#include <arpa/inet.h>

#include <cstring>

#include "base/text.h"

namespace platterly::http {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexVal(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters RFC 3986 allows in a registered name or IP literal (and the
// few more Go accepts), bytes of UTF-8 names included. Everything else,
// notably "\\", blanks and "%", would let two parsers see different hosts.
bool HostChar(char c) {
  if (static_cast<unsigned char>(c) >= 0x80 || IsAlpha(c) || IsDigit(c)) return true;
  return std::strchr("-._~!$&'()*+,;=:[]<>\"", c) != nullptr && c != '\0';
}

bool UserinfoChar(char c) {
  if (IsAlpha(c) || IsDigit(c)) return true;
  return std::strchr("-._:~!$&'()*+,;=%@", c) != nullptr && c != '\0';
}

// ":" followed by digits (possibly none), or nothing.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1))
    if (!IsDigit(c)) return false;
  return true;
}

base::Result<std::string> Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size() || HexVal(s[i + 1]) < 0 || HexVal(s[i + 2]) < 0) {
      return base::Fail(base::Error(
          fmt::format("invalid URL escape {}", base::Quote(s.substr(i, 3)))));
    }
    out.push_back(static_cast<char>(HexVal(s[i + 1]) << 4 | HexVal(s[i + 2])));
    i += 2;
  }
  return out;
}

base::Result<std::string> ParseHost(std::string_view host) {
  if (host.starts_with('[')) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return base::Fail(base::Error("missing ']' in host"));
    if (!ValidOptionalPort(host.substr(close + 1)))
      return base::Fail(base::Error(
          fmt::format("invalid port {} after host", base::Quote(host.substr(close + 1)))));
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!ValidOptionalPort(host.substr(colon)))
      return base::Fail(base::Error(
          fmt::format("invalid port {} after host", base::Quote(host.substr(colon)))));
  }
  for (char c : host)
    if (!HostChar(c))
      return base::Fail(base::Error(fmt::format("invalid character {} in host name",
                                                base::Quote(std::string_view(&c, 1)))));
  return std::string(host);
}

}  // namespace

std::string URL::Hostname() const {
  std::string_view h = host;
  if (h.starts_with('[')) {
    auto close = h.find(']');
    return std::string(h.substr(1, close == std::string_view::npos ? h.npos : close - 1));
  }
  if (auto colon = h.rfind(':'); colon != std::string_view::npos) h = h.substr(0, colon);
  return std::string(h);
}

base::Result<URL> ParseURL(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return base::Fail(base::Error("invalid control character in URL"));

  URL u;
  std::string_view rest = text;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.has_fragment = true;
    rest = rest.substr(0, hash);
  }

  // Scheme: a letter, then letters, digits, "+", "-", "." up to ":".
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return base::Fail(base::Error("missing protocol scheme"));
      u.scheme = std::string(rest.substr(0, i));
      for (char& s : u.scheme)
        if (s >= 'A' && s <= 'Z') s = static_cast<char>(s - 'A' + 'a');
      rest = rest.substr(i + 1);
    }
    break;
  }

  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.has_query = true;
    rest = rest.substr(0, q);
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    std::string_view host = authority;
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      for (char c : authority.substr(0, at))
        if (!UserinfoChar(c)) return base::Fail(base::Error("invalid userinfo"));
      host = authority.substr(at + 1);
    }
    auto h = ParseHost(host);
    if (!h) return base::Fail(h.error());
    u.host = std::move(*h);
  }
  auto path = Unescape(rest);
  if (!path) return base::Fail(path.error());
  u.path = std::move(*path);
  return u;
}

std::string RedactURL(std::string_view url) {
  // One address alone: it runs to the end of the text, whatever its
  // password holds.
  const std::size_t mark = url.find("://");
  if (mark == std::string_view::npos) return std::string(url);
  const std::size_t start = mark + 3;
  const std::size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  std::string out(url.substr(0, start));
  out += "***";
  out.append(url.substr(at));
  return out;
}

namespace {

bool SchemeChar(char c) { return IsAlpha(c) || IsDigit(c) || std::strchr("+-.", c) != nullptr; }

// Another address begins at at: a scheme (a letter, then scheme
// characters) and "://", or a double quote before them.
bool AddressAt(std::string_view text, std::size_t at) {
  if (at < text.size() && text[at] == '"') ++at;
  if (at >= text.size() || !IsAlpha(text[at])) return false;
  while (at < text.size() && SchemeChar(text[at])) ++at;
  return text.substr(at).starts_with("://");
}

// Where an address that begins at start (just after "://") ends in a free
// text. A password may hold "/", "?", "#", blanks and "@", so the address
// cannot end at the first of them: one written in double quotes (as our
// errors quote it, with backslash escapes) ends at its closing quote, any
// other at the end of its line or before a blank that another address
// follows, so that the words between two addresses stay.
std::size_t AddressEnd(std::string_view text, std::size_t scheme_start, std::size_t start) {
  const bool quoted = scheme_start > 0 && text[scheme_start - 1] == '"';
  std::size_t end = start;
  while (end < text.size()) {
    const char c = text[end];
    if (c == '\n' || c == '\r') break;
    if (quoted && c == '"') break;
    if (quoted && c == '\\' && end + 1 < text.size()) ++end;
    if (!quoted && (c == ' ' || c == '\t') && AddressAt(text, end + 1)) break;
    ++end;
  }
  return end;
}

}  // namespace

std::string RedactURLs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (;;) {
    const std::size_t mark = text.find("://", at);
    if (mark == std::string_view::npos) break;
    std::size_t scheme_start = mark;
    while (scheme_start > at && SchemeChar(text[scheme_start - 1])) --scheme_start;
    const std::size_t start = mark + 3;
    const std::size_t end = AddressEnd(text, scheme_start, start);
    // Everything up to the last "@" of the address is user information:
    // what a password held cannot show through.
    const std::size_t userinfo_end = text.substr(start, end - start).rfind('@');
    out.append(text.substr(at, start - at));
    if (userinfo_end == std::string_view::npos) {
      at = start;
      continue;
    }
    out += "***";
    at = start + userinfo_end;  // from the "@"
  }
  out.append(text.substr(at));
  return out;
}

bool isLoopback(std::string_view host) {
  if (host == "localhost") return true;
  std::string h(host);
  unsigned char v4[4];
  if (inet_pton(AF_INET, h.c_str(), v4) == 1) return v4[0] == 127;
  unsigned char v6[16];
  if (inet_pton(AF_INET6, h.c_str(), v6) == 1) {
    static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(v6, kLoopback, 16) == 0) return true;
    return std::memcmp(v6, kMapped, 12) == 0 && v6[12] == 127;
  }
  return false;
}

}  // namespace platterly::http
