// Credentials written into the cloud or release address never show in what
// upload, lookup and update print, in the terminal or in machine mode,
// whatever characters the password holds; nor do credentials in an address
// the service quotes back in its own error text.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cloud_fakes_test.h"
#include "update/updater.h"

namespace platterly::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::CloudHarness;
using testing::JSONAnswer;
using testing::kSavedReportPath;
namespace ht = platterly::testing;

// Each password holds a character that ends an authority where a parser
// stops early; "pw1" and "pw2" are the parts before and after it.
const char* const kSeparators[] = {"/", "?", "#", " ", "@", "/@", "\\\""};

TEST(Addresses, PasswordsNeverShowInWhatCommandsPrint) {
  struct Command {
    const char* what;
    std::vector<std::string> args;
  };
  const Command commands[] = {
      {"upload", {"upload", "-from", kSavedReportPath, "-y"}},
      {"upload in machine mode", {"upload", "--json", "-from", kSavedReportPath}},
      {"lookup of a report", {"lookup", "RP-7KQ2M-X9D4A"}},
      {"lookup of a drive", {"lookup", "DR-3F8ZQ-1MNP7"}},
      {"update", {"update", "-check"}},
  };
  for (const char* sep : kSeparators) {
    for (const Command& c : commands) {
      SCOPED_TRACE(fmt::format("{}, password \"pw1{}pw2\"", c.what, sep));
      CloudHarness h;
      // Nothing listens there: every command fails and names the address.
      const std::string base = fmt::format("http://alice:pw1{}pw2@127.0.0.1:1", sep);
      h.app.Cloud = cloud::New(base, "platterly/v0.6.1");
      h.app.Update = update::New(base + "/releases/", "platterly/v0.6.1", "linux_amd64");
      h.app.Executable = [] { return base::Result<std::string>(std::string("/usr/bin/platterly")); };
      const int status = h.Run(c.args);
      const std::string printed = h.out.str() + h.err.str();
      EXPECT_NE(status, 0) << printed;
      EXPECT_THAT(printed, HasSubstr("://***@")) << "the address is not named at all";
      for (const char* secret : {"alice", "pw1", "pw2"}) EXPECT_THAT(printed, Not(HasSubstr(secret)));
    }
  }
}

// The service's own error text names an address with credentials (its own,
// or the one it was asked at): the text is shown without them.
TEST(Addresses, ServiceTextsAreRedacted) {
  for (const char* sep : kSeparators) {
    SCOPED_TRACE(fmt::format("password \"pw1{}pw2\"", sep));
    const std::string echoed = fmt::format("https://alice:pw1{}pw2@c.example/v1/reports/RP-1", sep);
    std::string escaped;
    for (char ch : echoed) {
      if (ch == '"' || ch == '\\') escaped += '\\';
      escaped += ch;
    }
    struct Case {
      const char* what;
      ht::HttpResponse answer;
      std::vector<std::string> args;
    } cases[] = {
        {"an error answer", JSONAnswer(404, R"({"error":"nothing at )" + escaped + R"("})"),
         {"lookup", "RP-1"}},
        {"an error answer in machine mode",
         JSONAnswer(404, R"({"error":"nothing at )" + escaped + R"("})"),
         {"upload", "--json", "-from", kSavedReportPath}},
        {"an answer that is no record", JSONAnswer(200, R"({"id":5,"url":")" + escaped + R"("})"),
         {"upload", "-from", kSavedReportPath, "-y"}},
    };
    for (auto& c : cases) {
      SCOPED_TRACE(c.what);
      CloudHarness h;
      h.cloud.lookup = [&](const ht::HttpRequest&) { return c.answer; };
      h.cloud.report = [&](int, const std::string&) { return c.answer; };
      EXPECT_EQ(h.Run(c.args), 1);
      const std::string printed = h.out.str() + h.err.str();
      EXPECT_THAT(printed, HasSubstr("https://***@c.example/v1/reports/RP-1"));
      for (const char* secret : {"alice", "pw1", "pw2"}) EXPECT_THAT(printed, Not(HasSubstr(secret)));
    }
  }
}

}  // namespace
}  // namespace platterly::cli
