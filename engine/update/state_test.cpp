// The update state file and the hint after ordinary commands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "update/feed_test.h"
#include "update/state.h"
#include "update/updater.h"

namespace platterly::update {
namespace {

using namespace std::chrono_literals;
using SysClock = std::chrono::system_clock;
using testing::HttpResponse;
namespace fs = std::filesystem;

constexpr auto kDay = 24h;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// 2026-03-05T12:00:00.25Z
SysClock::time_point Now() {
  // The quarter second makes the tests cover fractions: it prints as ".25", without trailing
  // zeros.
  return SysClock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 3 / 5).time_since_epoch() +
                              12h + 250ms);
}

// A cache folder (removed afterwards) and the local time zone fixed at +02:00.
class Cache {
 public:
  Cache() {
    char tmpl[] = "/tmp/state-test-XXXXXX";
    // mkdtemp replaces the X's in tmpl itself, so the array must be writable; root_ keeps a copy
    // of the resulting name.
    root_ = mkdtemp(tmpl);
    old_tz_ = std::getenv("TZ") ? std::getenv("TZ") : "";
    // POSIX zone strings count west of UTC as positive, so "XYZ-2" is two hours east: 12:00 UTC
    // prints as 14:00+02:00.
    setenv("TZ", "XYZ-2", 1);
    tzset();
  }
  ~Cache() {
    // An unset TZ was remembered as an empty string, so empty means removing the variable again.
    if (old_tz_.empty()) unsetenv("TZ");
    else setenv("TZ", old_tz_.c_str(), 1);
    tzset();
    fs::remove_all(root_);
  }
  // Two folder levels below root_ do not exist at first, so SaveState has to make both by itself.
  std::string Path() const { return (root_ / "cache" / "platterly" / "update-check.json").string(); }
  void Write(const std::string& text) const {
    fs::create_directories(fs::path(Path()).parent_path());
    std::ofstream(Path()) << text;
  }
  // A state file checked `ago` before Now() that learned latest.
  void WriteState(SysClock::duration ago, const std::string& latest) const {
    // Doubled braces are fmt's escape for single ones. A negative ago gives a check time after
    // Now().
    Write(fmt::format(R"({{"checked_at":"{}","latest":"{}"}})", Time::Local(Now() - ago).Format(), latest));
  }

 private:
  fs::path root_;
  std::string old_tz_;
};

TEST(StateTest, FileRoundTrip) {
  Cache cache;
  SaveState(cache.Path(), Now(), "v1.5.0");
  // Compared byte for byte, which pins the member order, the compact form and the local offset.
  EXPECT_EQ(ReadFile(cache.Path()), R"({"checked_at":"2026-03-05T14:00:00.25+02:00","latest":"v1.5.0"})");
  struct stat st {};
  ASSERT_EQ(stat(cache.Path().c_str(), &st), 0);
  // The mask keeps the permission bits and the setuid, setgid and sticky bits, and drops the file
  // type.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(fs::path(cache.Path()).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(fs::path(cache.Path()).parent_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "missing parents are made with 0700 too";

  State s = LoadState(cache.Path());
  EXPECT_EQ(s.Latest, "v1.5.0");
  // The difference is between moments: 14:00:00.25+02:00 in the file and 12:00:00.25Z from Now()
  // are the same one, so the offset adds nothing.
  EXPECT_EQ(s.CheckedAt.Until(Now()), 0ns);

  // Files that do not decode are the zero state.
  const char* bad[] = {"", "{", "[]", R"({"checked_at":5})", R"({"checked_at":"today","latest":"v2.0.0"})",
                       R"({"checked_at":"2026-03-05T14:00:00+02:00","latest":7})"};
  // The last text has a valid time and a number for latest; the time must come back zero as well,
  // since a file counts as a whole or not at all.
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    cache.Write(text);
    State z = LoadState(cache.Path());
    EXPECT_TRUE(z.CheckedAt.IsZero());
    EXPECT_EQ(z.Latest, "");
  }
  EXPECT_TRUE(LoadState(cache.Path() + ".missing").CheckedAt.IsZero());

  // No path, or a folder that cannot be made: nothing is written, quietly.
  SaveState("", Now(), "v1.5.0");
  // A regular file stands where a parent folder is needed, so MakeFolders finds something that is
  // no folder and SaveState gives up before opening anything.
  std::ofstream(fs::path(cache.Path()).parent_path() / "file") << "x";
  SaveState((fs::path(cache.Path()).parent_path() / "file" / "sub" / "state.json").string(), Now(), "v1");
}

TEST(StateTest, Path) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string want;
  };
  const Case cases[] = {
      {"XDG cache folder", {{"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/home/ann"}},
       "/x/cache/platterly/update-check.json"},
      {"home's .cache", {{"HOME", "/home/ann"}}, "/home/ann/.cache/platterly/update-check.json"},
      {"relative XDG folder is not used", {{"XDG_CACHE_HOME", "cache"}, {"HOME", "/home/ann"}},
       "/home/ann/.cache/platterly/update-check.json"},
      {"no cache folder", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto getenv = [&c](std::string_view k) {
      auto it = c.env.find(std::string(k));
      // StatePath takes an empty string for an unset variable, so the fake environment answers a
      // missing name that way.
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(StatePath(getenv), c.want);
  }
}

TEST(StateTest, Hint) {
  struct Case {
    const char* what;
    std::string current;
    std::optional<std::pair<SysClock::duration, std::string>> state;  // none: no file
    std::optional<std::string> served;  // the feed's version; none: server unreachable
    std::string want_hint;
    bool asks;
    std::string want_latest;  // in the file afterwards ("-": no file)
  };
  const Case cases[] = {
      {"no state file: asks and remembers", "v1.4.2", std::nullopt, "v1.5.0", "v1.5.0", true, "v1.5.0"},
      {"checked 23 hours ago: the file alone", "v1.4.2", {{23h, "v1.5.0"}}, "v1.6.0", "v1.5.0", false, "v1.5.0"},
      {"exactly one interval ago: not yet", "v1.4.2", {{kDay, "v1.5.0"}}, "v1.6.0", "v1.5.0", false, "v1.5.0"},
      {"checked 25 hours ago: asks again", "v1.4.2", {{25h, "v1.5.0"}}, "v1.6.0", "v1.6.0", true, "v1.6.0"},
      {"25 hours, server unreachable: old latest kept, time renewed", "v1.4.2", {{25h, "v1.5.0"}},
       std::nullopt, "v1.5.0", true, "v1.5.0"},
      {"latest equal to the running version", "v1.5.0", std::nullopt, "v1.5.0", "", true, "v1.5.0"},
      {"latest older than the running version", "v1.6.0", {{1h, "v1.5.0"}}, "v1.5.0", "", false, "v1.5.0"},
      {"running a pre-release of the latest", "v1.5.0-rc.2", std::nullopt, "v1.5.0", "v1.5.0", true, "v1.5.0"},
      {"development build: no request, no file", "dev", std::nullopt, "v1.5.0", "", false, "-"},
      {"state from the future counts as recent", "v1.4.2", {{-5h, "v1.5.0"}}, "v1.6.0", "v1.5.0", false,
       "v1.5.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Cache cache;
    // The feed needs some version even when the case has the server unreachable; the changed
    // BaseURL below then keeps the updater away from it.
    testfeed::Feed feed(c.served.value_or("v1.5.0"));
    Updater u = feed.MakeUpdater();
    // Nothing normally listens on port 1 of the loopback address, so the connection is refused at
    // once instead of running into the timeout.
    if (!c.served) u.BaseURL = "http://127.0.0.1:1";
    if (c.state) cache.WriteState(c.state->first, c.state->second);

    EXPECT_EQ(u.Hint(base::Context(), c.current, cache.Path(), kDay, Now()), c.want_hint);
    // An unreachable case does ask, but at the other address, so this feed must still count no
    // request.
    EXPECT_EQ(feed.Server().RequestCount(), c.asks && c.served ? 1u : 0u);
    if (c.want_latest == "-") {
      EXPECT_FALSE(fs::exists(cache.Path()));
      continue;
    }
    State s = LoadState(cache.Path());
    EXPECT_EQ(s.Latest, c.want_latest);
    // After a request the file holds Now(), also when the request failed, so the difference is
    // zero. Otherwise the file is untouched and the difference is the age it was written with,
    // such as 23h. Reading c.state is valid there: the one case that neither asks nor has a state
    // left the loop above.
    EXPECT_EQ(s.CheckedAt.Until(Now()), c.asks ? 0ns : std::chrono::nanoseconds(c.state->first));
  }
}

TEST(StateTest, HintWithoutStatePathOrWithSlowServer) {
  testfeed::Feed feed;
  Updater u = feed.MakeUpdater();
  EXPECT_EQ(u.Hint(base::Context(), "v1.4.2", "", kDay, Now()), "");
  EXPECT_EQ(feed.Server().RequestCount(), 0u);

  // A server slower than 2 s only postpones the next request by one interval.
  Cache cache;
  // 30 hours is more than the one day interval, so the hint has to ask, and v1.4.3 is newer than
  // the running v1.4.2, so the old answer is still worth a hint.
  cache.WriteState(30h, "v1.4.3");
  auto slow = HttpResponse::Text(200, feed.ManifestText());
  slow.delay = 10s;
  feed.Set("/releases/version.json", slow);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(u.Hint(base::Context(), "v1.4.2", cache.Path(), kDay, Now()), "v1.4.3");
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the request really waited for its timeout and did not fail early
  // for another reason; the upper one shows that it did not wait for the 10 s answer.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 4s);
  State s = LoadState(cache.Path());
  EXPECT_EQ(s.Latest, "v1.4.3");
  // The stored time has moved from 30 hours ago to Now(), which is what postpones the next
  // request.
  EXPECT_EQ(s.CheckedAt.Until(Now()), 0ns);
}

}  // namespace
}  // namespace platterly::update
