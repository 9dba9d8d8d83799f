#include "helper/subordinate_uids.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "helper/test_support.h"

namespace platterly::helper {
namespace {

using namespace std::chrono_literals;
using testing::StubInstall;

std::optional<uid_t> FakeUsers(const std::string& name) {
  static const std::map<std::string, uid_t> users = {
      {"root", 0}, {"daemon", 1}, {"alias", 1}, {"nobody", 65534}};
  auto it = users.find(name);
  return it == users.end() ? std::nullopt : std::optional<uid_t>(it->second);
}

// Every range newuidmap would let its owner map counts as the owner's, read
// as newuidmap reads the file (shadow 4.13's, tried line by line); a uid in
// no range is its own account.
TEST(SubordinateUids, AUidInARangeCountsUnderItsOwnerAsNewuidmapReadsTheFile) {
  struct Case {
    const char* what;
    std::string text;
    uid_t uid;
    uid_t want;
  };
  const std::string daemon = "daemon:300000:65536\n";
  const Case cases[] = {
      {"the first of the range", daemon, 300000, 1},
      {"the last of the range", daemon, 365535, 1},
      {"after the range", daemon, 365536, 365536},
      {"before the range", daemon, 299999, 299999},
      {"no line", "", 300000, 300000},
      {"root is root, whatever the file says", "daemon:0:10\n", 0, 0},
      {"the owner as a uid", "1000:100000:65536\n", 165535, 1000},
      {"numbers as strtoul reads them: hexadecimal", "daemon:0x493e0:10\n", 300005, 1},
      {"octal", "daemon:0300000:10\n", 98309, 1},
      {"a sign and leading blanks", "daemon:+300000: 10\n", 300005, 1},
      {"fields after the third are not read", "daemon:300000:10:x:y\n", 300005, 1},
      {"a count of 0 from 0 wraps to every uid", "daemon:0:0\n", 12345, 1},
      {"a negative count wraps short of its first", "daemon:299990:-5\n", 300005, 300005},
      {"a range past the largest uid", "nobody:4294967000:18446744073709551615\n", 4294967295u,
       4294967295u},
      {"lines not of the form give nothing",
       "# daemon:300000:65536\ndaemon:300000\ndaemon:3e5:65536\ndaemon::10\n"
       "daemon:300000:10 \ndaemon:300000:99999999999999999999\n",
       300005, 300005},
      {"a range of root's counts as root's account", "root:100000:65536\n", 100005, 0},
      {"ranges of one owner under two names", "daemon:300000:10\nalias:300005:10\n1:300008:5\n",
       300009, 1},
      // Neither owner gains a place by the other's range, and neither loses
      // one to it.
      {"ranges of two owners: the lowest range's first uid", "nobody:300020:10\n" + daemon,
       300025, 300000},
      {"beyond the overlap, the owner's", "nobody:300020:10\n" + daemon, 300015, 1},
      {"and the other owner's", "nobody:300000:10\ndaemon:300005:10\n", 300002, 65534},
      // A removed user's set-user-ID copies are still one account.
      {"an owner that names no user: the range's first uid", "ghost:300000:10\n", 300005, 300000},
      {"a uid is no owner written with a leading zero", "01000:100000:10\n", 100005, 100000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AccountOf(ParseSubordinateUids(c.text), c.uid, FakeUsers), c.want) << c.what;
  }
  int malformed = -1;
  EXPECT_EQ(ParseSubordinateUids("# comment\n\ndaemon:1:2\nx\nx:1:z\n", &malformed),
            (std::vector<SubordinateRange>{{"daemon", 1, 2}}));
  EXPECT_EQ(malformed, 2);
  EXPECT_EQ(LookUpUserId("root"), std::optional<uid_t>(0));
  EXPECT_EQ(LookUpUserId("no-such-user-here"), std::nullopt);
}

// The file is read as it is now: a range given or taken back while the
// helper runs counts from the next caller on. What it cannot read (a file
// too large, a folder, a FIFO) refuses every caller but root, with why,
// told in the log once.
TEST(SubordinateUids, TheFileIsReadAgainOnceItChangedAndWhatIsWrongIsSaid) {
  StubInstall dir;
  MemoryLogger log;
  const std::string path = dir.path("subuid");
  SubordinateUids file(log, path, FakeUsers);
  auto account = [&](uid_t uid) {
    auto a = file.Account(uid);
    return a ? std::to_string(*a) : a.error().Message();
  };
  EXPECT_EQ(account(300005), "300005") << "no file: no subordinate uids";

  testing::WriteFile(path, "daemon:300000:10\n", 0644);
  EXPECT_EQ(account(300005), "1");
  // Changed in place, to the same size, at once.
  testing::WriteFile(path, "nobody:300000:10\n", 0644);
  EXPECT_EQ(account(300005), "65534");
  // Replaced by a rename, as shadow's tools write it.
  testing::WriteFile(dir.path("new"), "daemon:400000:10\n", 0644);
  ASSERT_EQ(::rename(dir.path("new").c_str(), path.c_str()), 0);
  EXPECT_EQ(account(300005), "300005");
  EXPECT_EQ(account(400005), "1");

  testing::WriteFile(path, "daemon:300000:10\nnot a range\nnor:this\n", 0644);
  EXPECT_EQ(account(300005), "1");
  EXPECT_TRUE(log.Contains(LogLevel::kError, path + ": 2 lines are not OWNER:FIRST:COUNT and "
                                                    "give no subordinate uids"));

  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kMostSubordinateUidsBytes) + 1), 0);
  const std::string too_large = path + " is larger than 16777216 bytes";
  EXPECT_EQ(account(300005), too_large);
  EXPECT_EQ(account(65534), too_large) << "whose uid may be anyone's cannot be told";
  EXPECT_EQ(account(0), "0") << "root needs no file";
  int told = 0;
  for (const auto& entry : log.Entries()) {
    told += entry.message == too_large + "; callers other than root are refused until it is mended";
  }
  EXPECT_EQ(told, 1);

  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  EXPECT_EQ(account(300005), path + " is not a file") << "and nothing waits for a writer";
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  EXPECT_EQ(account(300005), path + " is not a file");
  ASSERT_EQ(::rmdir(path.c_str()), 0);
  EXPECT_EQ(account(300005), "300005");
}

}  // namespace
}  // namespace platterly::helper
