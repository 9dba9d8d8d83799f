#include "plist/tokenizer.h"

#include <cstring>
#include <limits>

#include <expat.h>
#include <fmt/format.h>

#include "base/text.h"

namespace platterly::plist {

const base::Error ErrEndOfInput =
    base::Error::Sentinel("unexpected end of input");

namespace {

// Go's xml decoder splits "prefix:local" names without resolving the
// prefix; the decoder matches on the local part alone.
std::string LocalName(const XML_Char* name) {
  std::string_view n(name);
  std::size_t colon = n.find(':');
  if (colon != std::string_view::npos && colon > 0 && colon + 1 < n.size()) {
    n.remove_prefix(colon + 1);
  }
  return std::string(n);
}

bool IsUTF8Name(std::string_view enc) {
  if (enc.size() != 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    char c = enc[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "utf-8"[i]) return false;
  }
  return true;
}

}  // namespace

struct Tokenizer::Impl {
  XML_Parser parser = nullptr;
  std::deque<Token> queue;
  std::optional<base::Error> err;
  int length = 0;         // bytes placed in expat's buffer
  bool started = false;   // the buffer was handed to XML_ParseBuffer
  bool finished = false;  // expat reached the end without error
  bool seen_element = false;
  // Set by a handler that refused the document (the encoding check); the
  // parser is then aborted and this text replaces expat's own.
  std::optional<std::string> refusal;

  // Pauses expat after the current callback so that tokens are handed out
  // one at a time. Expat may still deliver a few callbacks after the pause
  // was asked for (character data, the end of an empty element); they queue.
  void Pause() {
    XML_ParsingStatus status;
    XML_GetParsingStatus(parser, &status);
    if (status.parsing == XML_PARSING) XML_StopParser(parser, XML_TRUE);
  }

  static void OnStart(void* data, const XML_Char* name, const XML_Char**) {
    auto* self = static_cast<Impl*>(data);
    self->seen_element = true;
    self->queue.push_back({Token::Kind::kStart, LocalName(name)});
    self->Pause();
  }
  static void OnEnd(void* data, const XML_Char* name) {
    auto* self = static_cast<Impl*>(data);
    self->queue.push_back({Token::Kind::kEnd, LocalName(name)});
    self->Pause();
  }
  static void OnChars(void* data, const XML_Char* s, int len) {
    auto* self = static_cast<Impl*>(data);
    if (len <= 0) return;
    // Expat splits one run of text at line ends and references; the pieces
    // are joined into one token.
    if (!self->queue.empty() &&
        self->queue.back().kind == Token::Kind::kCharData) {
      self->queue.back().text.append(s, static_cast<std::size_t>(len));
    } else {
      self->queue.push_back(
          {Token::Kind::kCharData, std::string(s, static_cast<std::size_t>(len))});
    }
    self->Pause();
  }
  static void OnXmlDecl(void* data, const XML_Char*, const XML_Char* encoding,
                        int) {
    auto* self = static_cast<Impl*>(data);
    if (encoding != nullptr && !IsUTF8Name(encoding)) {
      self->refusal = fmt::format(
          "encoding {} declared, but only UTF-8 is read", base::Quote(encoding));
      XML_StopParser(self->parser, XML_FALSE);
    }
  }

  base::Error SyntaxError() {
    auto line = XML_GetCurrentLineNumber(parser);
    XML_Error code = XML_GetErrorCode(parser);
    // A document with no element at all simply ended (Go's io.EOF).
    if (!refusal && code == XML_ERROR_NO_ELEMENTS && !seen_element) {
      return ErrEndOfInput;
    }
    std::string what;
    if (refusal) {
      what = *refusal;
    } else {
      // Input that stops inside the document reads as Go's "unexpected EOF".
      what = code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_UNCLOSED_TOKEN ||
                     code == XML_ERROR_PARTIAL_CHAR
                 ? "unexpected end of input"
                 : XML_ErrorString(code);
    }
    return base::Error(
        fmt::format("XML syntax error on line {}: {}", line, what));
  }
};

Tokenizer::Tokenizer(std::string_view document) : impl_(std::make_unique<Impl>()) {
  // The encoding given here overrides the document's declaration, so expat
  // never converts from another character set; the declaration handler
  // refuses such documents outright.
  impl_->parser = XML_ParserCreate("UTF-8");
  if (impl_->parser == nullptr) {
    impl_->err = base::Error("XML parser: out of memory");
    return;
  }
  XML_SetUserData(impl_->parser, impl_.get());
  XML_SetElementHandler(impl_->parser, &Impl::OnStart, &Impl::OnEnd);
  XML_SetCharacterDataHandler(impl_->parser, &Impl::OnChars);
  XML_SetXmlDeclHandler(impl_->parser, &Impl::OnXmlDecl);
  // Expat keeps its own copy, which suspension and resumption work on.
  if (document.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    impl_->err = base::Error("XML document too large");
    return;
  }
  int len = static_cast<int>(document.size());
  if (len > 0) {
    void* buf = XML_GetBuffer(impl_->parser, len);
    if (buf == nullptr) {
      impl_->err = base::Error("XML parser: out of memory");
      return;
    }
    std::memcpy(buf, document.data(), document.size());
  }
  // Parsing starts at the first call of Next.
  impl_->length = len;
}

Tokenizer::~Tokenizer() {
  if (impl_ && impl_->parser) XML_ParserFree(impl_->parser);
}

base::Result<Token> Tokenizer::Next() {
  Impl& s = *impl_;
  while (s.queue.empty()) {
    if (s.err) return base::Fail(*s.err);
    if (s.finished) {
      s.err = ErrEndOfInput;
      return base::Fail(*s.err);
    }
    XML_Status status;
    if (!s.started) {
      s.started = true;
      // An empty document has no buffer (expat refuses one of size 0).
      status = s.length > 0 ? XML_ParseBuffer(s.parser, s.length, XML_TRUE)
                            : XML_Parse(s.parser, "", 0, XML_TRUE);
    } else {
      status = XML_ResumeParser(s.parser);
    }
    if (status == XML_STATUS_ERROR) {
      s.err = s.SyntaxError();
      // Tokens read before the error are still handed out first.
      continue;
    }
    if (status == XML_STATUS_OK) s.finished = true;
  }
  Token t = std::move(s.queue.front());
  s.queue.pop_front();
  return t;
}

}  // namespace platterly::plist
