// A strict pull tokenizer over expat: the caller asks for one token at a
// time and expat is suspended between tokens, so nothing after the last
// token asked for is ever examined (trailing content is neither parsed nor
// checked). The input is UTF-8 only; a document that declares any other
// encoding fails.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platterly::plist {

struct Token {
  enum class Kind { kStart, kEnd, kCharData };
  Kind kind;
  // kStart and kEnd: the local name (the text after a "prefix:" when there
  // is one); kCharData: the text.
  std::string text;
};

// The document ended cleanly with no further token: "unexpected end of
// input" (Parse wraps it as "plist: unexpected end of input").
extern const base::Error ErrEndOfInput;

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view document);
  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // The next start element, end element or run of character data (comments,
  // processing instructions and declarations are passed over). Errors:
  // ErrEndOfInput at a clean end; "XML syntax error on line N: ..." for
  // malformed input, including input that ends inside an element. Once an
  // error is returned, every later call returns it again.
  base::Result<Token> Next();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platterly::plist
