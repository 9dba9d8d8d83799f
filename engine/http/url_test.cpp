#include "http/url.h"

#include <gtest/gtest.h>

#include "http/client.h"

namespace platterly::http {
namespace {

TEST(URLTest, RedactsUserInformation) {
  struct Case {
    const char* what;
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"user and password", "https://alice:s3cret@cloud.example/v1", "https://***@cloud.example/v1"},
      {"a token as the user", "https://tok3n@cloud.example", "https://***@cloud.example"},
      {"an @ in the password", "http://a:b@c@127.0.0.1:8/x", "http://***@127.0.0.1:8/x"},
      {"no user information", "https://cloud.example/v1?a=b", "https://cloud.example/v1?a=b"},
      {"two addresses in an error text",
       "Post \"https://u:p@a.example/v1\": refusing redirect to http://x:y@b.example/",
       "Post \"https://***@a.example/v1\": refusing redirect to http://***@b.example/"},
      {"an address inside a query", "https://a.example/?next=http://u:p@b.example",
       "https://***@b.example"},
      {"no address at all", "user:pass@host", "user:pass@host"},
      // A password may hold any of the characters that end an authority;
      // nothing of it may show, quoted or not.
      {"a slash in the password", "Post \"https://alice:pa/ss@h.example/v1/reports\": URL using bad/illegal format",
       "Post \"https://***@h.example/v1/reports\": URL using bad/illegal format"},
      {"a question mark", "Get \"https://alice:pa?ss@h.example/v1\": x", "Get \"https://***@h.example/v1\": x"},
      {"a hash", "Get \"https://alice:pa#ss@h.example/v1\": x", "Get \"https://***@h.example/v1\": x"},
      {"a blank, quoted", "Get \"https://alice:pa ss@h.example/v1\": x", "Get \"https://***@h.example/v1\": x"},
      {"a blank, at the end of a text", "release URL must use HTTPS: http://alice:pa ss@h.example",
       "release URL must use HTTPS: http://***@h.example"},
      {"a blank, before more words", "http://alice:pa ss@h.example/version.json: HTTP 503",
       "http://***@h.example/version.json: HTTP 503"},
      {"an escaped quote in a quoted address", "Get \"https://alice:pa\\\"ss@h.example/\": x",
       "Get \"https://***@h.example/\": x"},
      {"a backslash", "http://127.0.0.1\\@evil.example/", "http://***@evil.example/"},
      {"an @ in the path hides the host too", "https://cloud.example/u@x", "https://***@x"},
      {"a quoted address leaves the rest of the line alone",
       "Get \"https://h.example/v1\": ask admin@example.org", "Get \"https://h.example/v1\": ask admin@example.org"},
      {"an address per line", "http://a.example/\nhttps://u:p s@b.example/",
       "http://a.example/\nhttps://***@b.example/"},
      // Two addresses on one line: the words between them stay, and each
      // address's credentials are hidden.
      {"two addresses with credentials on one line",
       "nothing at https://eve:se…cret@c.example/v1/x and also http://mallory:pa…ss@h.example/",
       "nothing at https://***@c.example/v1/x and also http://***@h.example/"},
      {"an address without credentials before one with", "http://a.example/ then http://u:p@b.example/",
       "http://a.example/ then http://***@b.example/"},
      {"blanks in both passwords", "http://alice:pa ss@h.example/x and https://bob:q r@k.example/",
       "http://***@h.example/x and https://***@k.example/"},
      {"a quoted address after a plain one", "at http://u:p@a.example/ and Get \"https://v:q@b.example/\": x",
       "at http://***@a.example/ and Get \"https://***@b.example/\": x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RedactURLs(c.in), c.want);
  }
  EXPECT_EQ(RedactURL("https://u:p@h/"), "https://***@h/");
  EXPECT_EQ(RedactURL("https://alice:p\"a ss/x?y#z@h.example:8/v1"), "https://***@h.example:8/v1");
  EXPECT_EQ(RedactURL("https://h.example/v1"), "https://h.example/v1");
}

TEST(URLTest, SameOriginRedirects) {
  auto url = [](const char* text) { return *ParseURL(text); };
  const std::vector<URL> via{url("https://cloud.example/v1/reports")};
  struct Case {
    const char* what;
    const char* target;
    const char* want;  // "" followed
  };
  const Case cases[] = {
      {"same origin, other path", "https://cloud.example/v2/reports", ""},
      {"to plain http", "http://cloud.example/v1/reports", "refusing redirect to http://cloud.example"},
      {"to another host", "https://evil.example/v1/reports", "refusing redirect to https://evil.example"},
      {"to another port", "https://cloud.example:8443/", "refusing redirect to https://cloud.example:8443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto err = SameOriginRedirects(url(c.target), via);
    EXPECT_EQ(err ? err->Message() : "", c.want);
  }
  const std::vector<URL> eleven(11, via.front());
  EXPECT_EQ(SameOriginRedirects(via.front(), eleven)->Message(), "stopped after 10 redirects");
  EXPECT_FALSE(StandardRedirects(url("ftp://elsewhere/"), std::vector<URL>(10, via.front())));
}

}  // namespace
}  // namespace platterly::http
