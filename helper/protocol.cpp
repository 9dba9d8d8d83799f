/*
 * Turns requests and messages into JSON lines and back, and cuts a caller's byte stream into
 * request lines. Bytes enter through RequestReader::Append; Next hands each complete line to
 * ParseRequest, which shares ParseObject and StringField with ParseMessage, so both directions
 * refuse malformed input alike. Only the reader keeps state between calls, and its first failure
 * is final. The encoders and the parsers must agree on the key names.
 */
#include "helper/protocol.h"

#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "helper/log.h"

namespace platterly::helper {
namespace {

namespace bj = base::json;

std::string Line(const bj::Object& object) {
  // Marshal fails only on numbers that are not finite; the wire has none.
  auto text = bj::Marshal(bj::Value(object));
  // The "{}" fallback still makes a complete line, which the parsers refuse because it names
  // neither a request nor a message.
  return (text ? *text : std::string("{}")) + "\n";
}

// Parses one wire line into an object. The parser is nlohmann's, which
// refuses invalid UTF-8 and works without recursion, so a hostile line can
// neither smuggle bytes nor exhaust the stack.
base::Result<nlohmann::json> ParseObject(std::string_view line) {
  // nlohmann's lexer takes a NUL byte for the end of the input and ignores
  // what follows, so a line with one is refused before it is parsed.
  if (line.find('\0') != std::string_view::npos) {
    return base::Fail(base::Error("malformed line: NUL byte"));
  }
  // With exceptions off, a syntax error gives a discarded value instead of a throw; text after the
  // object's end counts as one too.
  nlohmann::json doc = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    return base::Fail(base::Error("malformed line: not a JSON object"));
  }
  return doc;
}

base::Result<std::string> StringField(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) {
    return base::Fail(base::Error(fmt::format("malformed line: {} missing or not a string", key)));
  }
  return it->get<std::string>();
}

}  // namespace

base::Result<Request> ParseRequest(std::string_view line) {
  auto doc = ParseObject(line);
  if (!doc) return base::Fail(doc.error());
  auto name = StringField(*doc, "request");
  if (!name) return base::Fail(name.error());
  if (*name == "cancel") return CancelRequest{};
  if (*name == "version") return VersionRequest{};
  // Arguments are looked at for run only, so a cancel with a broken "arguments" still passes.
  if (*name != "run") {
    // The caller's name goes into the helper's log: its beginning only.
    std::string_view shown = FirstCharacters(*name, kShownRequestCharacters);
    return base::Fail(base::Error("malformed line: unknown request " + base::json::Quote(shown) +
                                  (shown.size() < name->size() ? "…" : "")));
  }
  auto it = doc->find("arguments");
  if (it == doc->end() || !it->is_array()) {
    return base::Fail(base::Error("malformed line: arguments missing or not a list"));
  }
  RunRequest run;
  run.arguments.reserve(it->size());
  for (const auto& arg : *it) {
    if (!arg.is_string()) {
      return base::Fail(base::Error("malformed line: an argument is not a string"));
    }
    run.arguments.push_back(arg.get<std::string>());
  }
  return run;
}

void RequestReader::Append(std::string_view bytes) {
  // Bytes that come after a failure are dropped, so the buffer cannot grow again once the stream
  // is refused.
  if (!failed_) buffer_.append(bytes);
}

// Gives one request per call, so a caller drains the buffer by calling until it gets none, and
// must stop at an error, which every later call repeats.
std::optional<base::Result<Request>> RequestReader::Next() {
  if (failed_) return base::Result<Request>(base::Fail(*failed_));
  // The search resumes where the last one ended, so a line that comes in many small pieces is not
  // scanned from its start each time.
  std::size_t nl = buffer_.find('\n', scanned_);
  if (nl == std::string::npos) {
    scanned_ = buffer_.size();
    // Exactly 262144 bytes without a line feed still wait, since the next byte may end the line;
    // one more fails.
    if (buffer_.size() <= kMaxRequestBytes) return std::nullopt;
  }
  // A line that came whole is measured too: nl is its length.
  if (nl == std::string::npos || nl > kMaxRequestBytes) {
    failed_ = base::Error("malformed line: request too long");
    buffer_.clear();
    return base::Result<Request>(base::Fail(*failed_));
  }
  // The view points into buffer_, so the line is parsed, and its strings copied out, before the
  // erase.
  auto request = ParseRequest(std::string_view(buffer_).substr(0, nl));
  buffer_.erase(0, nl + 1);
  // What follows the erased line has not been searched yet.
  scanned_ = 0;
  if (!request) {
    failed_ = request.error();
    buffer_.clear();
  }
  return request;
}

std::string EncodeRequest(const Request& request) {
  bj::Object o;
  if (const auto* run = std::get_if<RunRequest>(&request)) {
    o.Set("request", "run");
    bj::Array args;
    for (const auto& a : run->arguments) args.emplace_back(a);
    o.Set("arguments", std::move(args));
  } else if (std::holds_alternative<CancelRequest>(request)) {
    o.Set("request", "cancel");
  } else {
    // A new kind of request needs its own branch, or it would go out as version.
    o.Set("request", "version");
  }
  return Line(o);
}

std::string EncodeMessage(const Message& message) {
  bj::Object o;
  if (const auto* run = std::get_if<RunReply>(&message)) {
    o.Set("message", "run");
    if (run->error) o.Set("error", *run->error);
  } else if (const auto* version = std::get_if<VersionReply>(&message)) {
    o.Set("message", "version");
    o.Set("version", version->version);
  } else if (const auto* receive = std::get_if<Receive>(&message)) {
    o.Set("message", "receive");
    o.Set("line", receive->line);
  } else {
    o.Set("message", "finished");
    o.Set("status", std::get<Finished>(message).status);
  }
  return Line(o);
}

base::Result<Message> ParseMessage(std::string_view line) {
  auto doc = ParseObject(line);
  if (!doc) return base::Fail(doc.error());
  auto name = StringField(*doc, "message");
  if (!name) return base::Fail(name.error());
  if (*name == "run") {
    RunReply reply;
    // An "error" that is present but no string, such as null, fails the parse: taken as absent, it
    // would report a started engine.
    if (doc->contains("error")) {
      auto error = StringField(*doc, "error");
      if (!error) return base::Fail(error.error());
      reply.error = *error;
    }
    return reply;
  }
  if (*name == "version") {
    auto version = StringField(*doc, "version");
    if (!version) return base::Fail(version.error());
    return VersionReply{*version};
  }
  if (*name == "receive") {
    auto text = StringField(*doc, "line");
    if (!text) return base::Fail(text.error());
    return Receive{*text};
  }
  if (*name == "finished") {
    auto it = doc->find("status");
    // A status written as 0.0 is a float and refused.
    if (it == doc->end() || !it->is_number_integer()) {
      return base::Fail(base::Error("malformed line: status missing or not an integer"));
    }
    // Large unsigned values are tested before the signed read: 18446744073709551615 would turn
    // into -1 there and pass the range check.
    bool too_big = it->is_number_unsigned() &&
                   it->get<std::uint64_t>() >
                       static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    auto status = too_big ? std::int64_t{0} : it->get<std::int64_t>();
    if (too_big || status < std::numeric_limits<std::int32_t>::min() ||
        status > std::numeric_limits<std::int32_t>::max()) {
      return base::Fail(base::Error("malformed line: status out of range"));
    }
    return Finished{static_cast<std::int32_t>(status)};
  }
  return base::Fail(base::Error("malformed line: unknown message " + base::json::Quote(*name)));
}

}  // namespace platterly::helper
