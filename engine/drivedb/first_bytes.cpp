/*
 * Works out, in one left-to-right pass over the pattern text, which bytes can begin a non-empty
 * match. Atom reads one element into an Info, Quantifiers may then mark it nullable, Branch joins
 * such pieces in sequence and Alternation unites the branches, calling back into itself through
 * groups. They share the cursor i_, which only moves forward, so each must leave it just past what
 * it consumed. A false at any level travels up to Run, which then returns no set.
 */
#include "drivedb/first_bytes.h"

#include <cstdint>

namespace platterly::drivedb {
namespace {

using Set = std::bitset<256>;

// What a stretch of pattern contributes: the bytes it can start with, and whether it can match
// empty text, in which case the piece after it can supply the first byte too.
struct Info {
  Set first;
  bool nullable = false;
};

Set All() { return Set().set(); }
Set Range(unsigned char lo, unsigned char hi) {
  // The loop below counts in unsigned, not unsigned char, so that hi == 255 ends it instead of
  // wrapping to 0.
  Set s;
  for (unsigned c = lo; c <= hi; ++c) s.set(c);
  return s;
}
Set Digits() { return Range('0', '9'); }
Set Word() { return Range('0', '9') | Range('A', 'Z') | Range('a', 'z') | Set().set('_'); }
// Vertical tab is left out because RE2's \s does not match it.
Set Spaces() {
  Set s;
  for (unsigned char c : {' ', '\t', '\n', '\f', '\r'}) s.set(c);
  return s;
}
bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Recursive descent over RE2's syntax, in the subset drivedb.h uses. Every
// method returns false when it meets anything it does not know; the caller
// then gives no set at all.
class Scanner {
 public:
  explicit Scanner(std::string_view p) : p_(p) {}

  std::optional<Set> Run() {
    Info info;
    // Alternation stops at an unmatched ')' without failing, so the cursor test is what rejects
    // "A)". A nullable pattern can match whatever the first byte is, so no set could rule anything
    // out.
    if (!Alternation(info, 0) || i_ != p_.size() || info.nullable) return std::nullopt;
    return info.first;
  }

 private:
  // Bounds the recursion, and so the stack, whatever the pattern's length: 64 nested groups pass,
  // the 65th fails.
  static constexpr int kMaxDepth = 64;

  bool More() const { return i_ < p_.size(); }
  // Call only after More(), since the index is not checked.
  char Peek() const { return p_[i_]; }

  bool Alternation(Info& out, int depth) {
    if (depth > kMaxDepth) return false;
    if (!Branch(out, depth)) return false;
    while (More() && Peek() == '|') {
      ++i_;
      Info next;
      if (!Branch(next, depth)) return false;
      out.first |= next.first;
      out.nullable = out.nullable || next.nullable;
    }
    return true;
  }

  bool Branch(Info& out, int depth) {
    // An empty sequence matches empty text, so a branch starts nullable. In "X*YZ", X is added and
    // leaves it nullable, Y is added and ends that, and Z is ignored.
    out = Info{Set(), true};
    while (More() && Peek() != '|' && Peek() != ')') {
      Info piece;
      if (!Atom(piece, depth) || !Quantifiers(piece)) return false;
      // Bytes of a piece can begin the match only while everything before
      // it can match empty.
      if (out.nullable) out.first |= piece.first;
      // Must follow the union above, which needs the state from before this piece.
      out.nullable = out.nullable && piece.nullable;
    }
    return true;
  }

  bool Atom(Info& out, int depth) {
    char c = p_[i_++];
    switch (c) {
      case '(': {
        if (More() && Peek() == '?') {
          if (i_ + 1 >= p_.size() || p_[i_ + 1] != ':') return false;
          i_ += 2;
        }
        if (!Alternation(out, depth + 1)) return false;
        if (!More() || Peek() != ')') return false;
        ++i_;
        return true;
      }
      case '[':
        out = Info{Set(), false};
        return Class(out.first);
      case '\\':
        out = Info{Set(), false};
        return Escape(out.first);
      case '.':
        out = Info{All(), false};
        return true;
      case '^':
      case '$':
        out = Info{Set(), true};  // zero width
        return true;
      case '*':
      case '+':
      case '?':
      case '{':
      case ')':
        return false;
      default:
        out = Info{Set().set(static_cast<unsigned char>(c)), false};
        return true;
    }
  }

  // Zero or more of * + ? {n} {n,} {n,m}, each optionally non-greedy.
  bool Quantifiers(Info& piece) {
    while (More()) {
      char c = Peek();
      if (c == '*' || c == '?') {
        piece.nullable = true;
        ++i_;
      } else if (c == '+') {
        // Repeating a piece at least once changes neither its first bytes nor whether it can be
        // empty.
        ++i_;
      } else if (c == '{') {
        ++i_;
        std::size_t start = i_;
        std::uint64_t min = 0;
        while (More() && Peek() >= '0' && Peek() <= '9') {
          // Only zero or non-zero matters later, so the number stops growing after passing the
          // limit; a long run of digits cannot overflow and wrap to 0.
          if (min < 100000) min = min * 10 + static_cast<std::uint64_t>(Peek() - '0');
          ++i_;
        }
        if (i_ == start) return false;
        if (More() && Peek() == ',') {
          ++i_;
          while (More() && Peek() >= '0' && Peek() <= '9') ++i_;
        }
        if (!More() || Peek() != '}') return false;
        ++i_;
        if (min == 0) piece.nullable = true;
      } else {
        return true;
      }
      // Taken here because the next turn would read it as a quantifier and make "X+?" nullable.
      if (More() && Peek() == '?') ++i_;  // non-greedy form
    }
    return true;
  }

  // After a backslash, outside or inside a class.
  bool Escape(Set& out) {
    if (!More()) return false;
    char c = p_[i_++];
    switch (c) {
      case 'd': out |= Digits(); return true;
      case 'w': out |= Word(); return true;
      case 's': out |= Spaces(); return true;
      case 'D': case 'W': case 'S': out |= All(); return true;
      default:
        if (IsAlnum(c)) return false;  // \b \x \p \1 ...: not handled
        out.set(static_cast<unsigned char>(c));
        return true;
    }
  }

  // After "[": up to and including the closing "]".
  bool Class(Set& out) {
    Set s;
    bool negated = false;
    if (More() && Peek() == '^') {
      negated = true;
      ++i_;
    }
    bool first = true;
    while (More()) {
      char c = Peek();
      // A ']' directly after "[" or "[^" is a literal member, as in "[]a]".
      if (c == ']' && !first) {
        ++i_;
        // Members of a negated class are still parsed, to find its end and reject unknown syntax,
        // but they do not narrow the result.
        out = negated ? All() : s;
        return true;
      }
      first = false;
      if (c == '[' && i_ + 1 < p_.size() && p_[i_ + 1] == ':') return false;
      ++i_;
      if (c == '\\') {
        if (!Escape(s)) return false;
        continue;
      }
      auto lo = static_cast<unsigned char>(c);
      // The cursor is already past lo here. In "[a-]" the '-' is followed by ']', so it is no
      // range and the next turn adds it as a literal.
      if (i_ + 1 < p_.size() && Peek() == '-' && p_[i_ + 1] != ']') {
        char hi_c = p_[i_ + 1];
        if (hi_c == '\\' || hi_c == '[') return false;
        auto hi = static_cast<unsigned char>(hi_c);
        if (hi < lo) return false;
        s |= Range(lo, hi);
        i_ += 2;
      } else {
        s.set(lo);
      }
    }
    return false;  // no closing "]"
  }

  std::string_view p_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<std::bitset<256>> FirstBytes(std::string_view pattern) {
  return Scanner(pattern).Run();
}

}  // namespace platterly::drivedb
