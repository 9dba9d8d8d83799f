/*
 * Pins the line format spoken between the helper and its callers: the exact bytes encoded, what
 * those bytes parse back to, which lines are refused, and how a stream of pieces is cut into
 * lines. The encoders end a line with a newline but the parsers take it without one, so the round
 * trips drop the last byte in between. The last test leaves the wire and compares shipped
 * configuration files, read from the source folder, with the constants in the code.
 */
#include "helper/protocol.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace platterly::helper {
namespace {

using namespace std::string_view_literals;

TEST(Protocol, MessagesAreOneLineEach) {
  struct Case {
    const char* what;
    Message message;
    std::string line;
  };
  // A reply without an error leaves the key out altogether, so a started run is told from a
  // refused one by the key's absence.
  const Case cases[] = {
      {"started", RunReply{}, R"({"message":"run"})"},
      {"refused", RunReply{"Rejected: command not allowed"},
       R"({"message":"run","error":"Rejected: command not allowed"})"},
      {"version", VersionReply{"9"}, R"({"message":"version","version":"9"})"},
      {"engine line with quotes and an HTML-unsafe byte", Receive{R"({"type":"step","a":"<"})"},
       R"({"message":"receive","line":"{\"type\":\"step\",\"a\":\"\u003c\"}"})"},
      {"invalid UTF-8 becomes U+FFFD", Receive{"a\xff"},
       "{\"message\":\"receive\",\"line\":\"a\xef\xbf\xbd\"}"},
      {"finished by a signal", Finished{9}, R"({"message":"finished","status":9})"},
      {"negative status", Finished{-1}, R"({"message":"finished","status":-1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string wire = EncodeMessage(c.message);
    EXPECT_EQ(wire, c.line + "\n");
    auto back = ParseMessage(std::string_view(wire).substr(0, wire.size() - 1));
    ASSERT_TRUE(back.has_value()) << back.error().Message();
    // The replacement loses the original byte: "a\xff" goes out as "a" and U+FFFD and reads back
    // as that. Such a line must still parse, but cannot equal its message.
    if (c.line.find("\xef\xbf\xbd") == std::string::npos) {
      EXPECT_EQ(*back, c.message);
    }
  }
}

TEST(Protocol, RequestsRoundTrip) {
  // The empty argument list must still be written as an array, because a run without "arguments"
  // is refused as malformed.
  const Request requests[] = {
      RunRequest{{"test", "--json", "sdb", "-full"}},
      RunRequest{{}},
      CancelRequest{},
      VersionRequest{},
  };
  for (const auto& r : requests) {
    std::string wire = EncodeRequest(r);
    ASSERT_EQ(wire.back(), '\n');
    auto back = ParseRequest(std::string_view(wire).substr(0, wire.size() - 1));
    ASSERT_TRUE(back.has_value()) << wire;
    EXPECT_EQ(*back, r) << wire;
  }
  // Literal bytes as well, since an encoder and a parser that changed together would still
  // round-trip.
  EXPECT_EQ(EncodeRequest(VersionRequest{}), "{\"request\":\"version\"}\n");
  EXPECT_EQ(EncodeRequest(RunRequest{{"usb", "--json", "sdb"}}),
            "{\"request\":\"run\",\"arguments\":[\"usb\",\"--json\",\"sdb\"]}\n");
}

TEST(Protocol, MalformedRequestsAreRefused) {
  // One wrong element refuses the whole run; it is not dropped from the arguments. The entries
  // with a NUL byte need the sv suffix, as a view made from a plain literal would end at that
  // byte.
  const std::string_view lines[] = {
      "",
      "not json",
      "[]",
      "\"run\"",
      R"({})",
      R"({"request":7})",
      R"({"request":"exec"})",
      R"({"request":"run"})",
      R"({"request":"run","arguments":"test --json sdb"})",
      R"({"request":"run","arguments":["test",1]})",
      R"({"request":"run","arguments":["test",null]})",
      "{\"request\":\"run\",\"arguments\":[\"te\xffst\"]}",  // invalid UTF-8
      R"({"request":"version"} trailing)",
      // A NUL byte would end nlohmann's input: what follows must not be
      // ignored.
      "{\"request\":\"version\"}\0garbage"sv,
      "{\"request\":\"run\",\"arguments\":[\"a\0b\"]}"sv,
  };
  for (std::string_view line : lines) {
    EXPECT_FALSE(ParseRequest(line).has_value()) << line;
  }
  // Unused keys are ignored.
  EXPECT_TRUE(ParseRequest(R"({"request":"cancel","extra":[1,2]})").has_value());
}

// An unknown request's name goes into the helper's log: escaped as JSON,
// and cut after kShownRequestCharacters characters, however long the
// caller made it.
TEST(Protocol, AnUnknownRequestIsNamedEscapedAndCut) {
  const std::string bound(kShownRequestCharacters, 'a');
  std::string accented;
  // Each "é" is two bytes in UTF-8, so this name has twice the limit in bytes and must still be
  // shown whole: characters are counted, not bytes.
  for (std::size_t i = 0; i < kShownRequestCharacters; ++i) accented += "é";
  // The ellipsis stands outside the closing quote and only where something was cut: a name of
  // exactly the limit has none, one character more brings it.
  const struct {
    std::string name;  // as the request's JSON has it
    std::string shown;
  } cases[] = {
      {"exec", "\"exec\""},
      {bound, "\"" + bound + "\""},
      {bound + "b", "\"" + bound + "\"…"},
      {std::string(30000, 'a'), "\"" + bound + "\"…"},
      {accented + "é", "\"" + accented + "\"…"},
      {"a\\nb\\u0007", "\"a\\nb\\u0007\""},
  };
  for (const auto& c : cases) {
    auto parsed = ParseRequest("{\"request\":\"" + c.name + "\"}");
    ASSERT_FALSE(parsed.has_value()) << c.name.substr(0, 20);
    EXPECT_EQ(parsed.error().Message(), "malformed line: unknown request " + c.shown)
        << c.name.substr(0, 20);
  }
}

TEST(Protocol, TheReaderCutsLinesAndStopsAtTheFirstBadOne) {
  RequestReader reader;
  // Two layers: an empty optional means no whole line yet, while a value holds either a request or
  // the error that ended the reading.
  EXPECT_FALSE(reader.Next().has_value());
  reader.Append("{\"request\":\"vers");
  EXPECT_FALSE(reader.Next().has_value()) << "no line yet";
  // Ends the first line, brings the second whole and begins a third, so two requests come out
  // before the reader is empty again.
  reader.Append("ion\"}\n{\"request\":\"cancel\"}\n{\"request\"");
  auto first = reader.Next();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, Request(VersionRequest{}));
  auto second = reader.Next();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**second, Request(CancelRequest{}));
  EXPECT_FALSE(reader.Next().has_value());
  // The third line is completed with a NUL byte in it; the valid request behind it arrives in the
  // same piece and must not be served.
  reader.Append(":\"version\"}\0x\n{\"request\":\"version\"}\n"sv);
  auto bad = reader.Next();
  ASSERT_TRUE(bad.has_value());
  EXPECT_FALSE(*bad) << "the NUL byte";
  auto after = reader.Next();
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(*after) << "nothing after the first bad line";

  // A line grows to the limit and no further; a complete one of the limit
  // passes to the parser.
  RequestReader longer;
  longer.Append(std::string(kMaxRequestBytes, ' '));
  EXPECT_FALSE(longer.Next().has_value());
  // Still no newline: the one byte over the limit is enough for the error, so an endless line is
  // not buffered while waiting for its end.
  longer.Append(" ");
  auto too_long = longer.Next();
  ASSERT_TRUE(too_long.has_value());
  EXPECT_EQ(too_long->error().Message(), "malformed line: request too long");
  RequestReader exact;
  std::string line = "{\"request\":\"version\"}";
  // Padded with spaces, which JSON allows after a value, to exactly the limit; the newline does
  // not count towards it.
  exact.Append(line + std::string(kMaxRequestBytes - line.size(), ' ') + "\n");
  auto fits = exact.Next();
  ASSERT_TRUE(fits && *fits);
}

TEST(Protocol, DeeplyNestedInputIsRefusedWithoutExhaustingTheStack) {
  std::string deep(kMaxRequestBytes, '[');
  EXPECT_FALSE(ParseRequest(deep).has_value());
  // Balanced, so this is well-formed JSON 100000 levels deep; it is refused because an argument
  // must be a string.
  std::string closed = "{\"request\":\"run\",\"arguments\":[" + std::string(100000, '[') +
                       std::string(100000, ']') + "]}";
  EXPECT_FALSE(ParseRequest(closed).has_value());
}

// The files shipped for systemd and polkit name the same socket, program
// and action as the code.
TEST(Protocol, ShippedFilesAgreeWithTheCode) {
  // A file that cannot be opened reads as empty, so the searches below fail instead of passing
  // unnoticed.
  auto read = [](const std::string& name) {
    std::ifstream in(std::string(HELPER_SOURCE_DIR) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  std::string socket = read("io.platterly.Platterly.Helper.socket");
  // The newlines on both sides make this match a whole line, so a longer path or a commented-out
  // setting does not count.
  EXPECT_NE(socket.find("\nListenStream=" + std::string(kSocketPath) + "\n"), std::string::npos);
  std::string service = read("io.platterly.Platterly.Helper.service.in");
  EXPECT_NE(service.find("\nExecStart=@PLATTERLY_HELPER_DIR@/platterly-helper\n"),
            std::string::npos);
  // Each action with its default for the active session's user: reading
  // is allowed, copying and changing ask for an administrator.
  std::string policy = read("io.platterly.Platterly.policy");
  const std::pair<Action, std::string_view> defaults[] = {
      {Action::kRead, "yes"}, {Action::kCopy, "auth_admin_keep"}, {Action::kChange, "auth_admin_keep"}};
  for (const auto& [action, active] : defaults) {
    std::size_t at = policy.find("<action id=\"" + std::string(ActionID(action)) + "\">");
    ASSERT_NE(at, std::string::npos) << ActionID(action);
    std::string_view body = std::string_view(policy).substr(at);
    // Cut at the end of this action, so that a default of a later one cannot satisfy the checks.
    body = body.substr(0, body.find("</action>"));
    EXPECT_NE(body.find("<allow_active>" + std::string(active) + "</allow_active>"),
              std::string_view::npos)
        << ActionID(action);
    EXPECT_NE(body.find("<allow_any>no</allow_any>"), std::string_view::npos) << ActionID(action);
    EXPECT_NE(body.find("<allow_inactive>no</allow_inactive>"), std::string_view::npos)
        << ActionID(action);
  }
  // The loop searches for whatever ActionID returns, so a rename in both code and policy would
  // pass there; the literals catch it.
  EXPECT_EQ(ActionID(Action::kRead), "io.platterly.Platterly.read-disks");
  EXPECT_EQ(ActionID(Action::kCopy), "io.platterly.Platterly.copy-disks");
  EXPECT_EQ(ActionID(Action::kChange), "io.platterly.Platterly.change-disks");
  EXPECT_EQ(std::string(kServiceName) + ".socket", "io.platterly.Platterly.Helper.socket");
}

}  // namespace
}  // namespace platterly::helper
