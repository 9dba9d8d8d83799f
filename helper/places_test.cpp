#include "helper/places.h"

#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "helper/test_support.h"

namespace platterly::helper {
namespace {

using namespace std::chrono_literals;
using Place = Places::Place;

using testing::CallerOf;

// Places on a clock that moves a second with every connection opened, so
// that the first opened is the one idle longest.
struct Bed {
  std::shared_ptr<Place> Open(const Caller& caller, int fd = -1) {
    now += 1s;
    return places.Open(caller, fd).place;
  }
  // n connections of caller, each opened and answered.
  std::vector<std::shared_ptr<Place>> Fill(const Caller& caller, int n) {
    std::vector<std::shared_ptr<Place>> out;
    for (int i = 0; i < n; ++i) {
      out.push_back(Open(caller));
      EXPECT_NE(out.back(), nullptr) << caller.uid << " " << i;
    }
    return out;
  }
  bool Displaced(Place& place) {
    if (!places.Serve(place)) return true;
    places.Wait(place, false);
    return false;
  }

  Places::Clock::time_point now;
  Places places{[this] { return now; }};
};

class PlacesTest : public ::testing::Test, protected Bed {};

TEST_F(PlacesTest, RunsAreBoundedPerAccountAndInAllWithRootsApart) {
  auto first = Fill(CallerOf(1000), kMaxRunsPerUser + 1);
  for (int i = 0; i < kMaxRunsPerUser; ++i) EXPECT_TRUE(places.RunStarting(*first[i])) << i;
  EXPECT_FALSE(places.RunStarting(*first[kMaxRunsPerUser])) << "one more of the same account";
  EXPECT_EQ(places.Runs(1000), kMaxRunsPerUser);
  places.RunEnded(*first[0]);
  EXPECT_TRUE(places.RunStarting(*first[kMaxRunsPerUser])) << "once one has ended";

  // The same account in a user namespace of its own, under another uid.
  auto posing = Open(CallerOf(100007, 1000));
  EXPECT_FALSE(places.RunStarting(*posing)) << "counted under the namespace's owner";

  // Other accounts until all runs are taken.
  for (uid_t account = 1001; account < 1000 + kMaxRuns / kMaxRunsPerUser; ++account) {
    for (auto& place : Fill(CallerOf(account), kMaxRunsPerUser)) {
      EXPECT_TRUE(places.RunStarting(*place));
    }
  }
  auto late = Open(CallerOf(2000));
  EXPECT_FALSE(places.RunStarting(*late)) << "all runs are taken";

  // Root has runs of its own.
  auto roots = Fill(CallerOf(0), kMaxRootConnections);
  for (auto& place : roots) EXPECT_TRUE(places.RunStarting(*place));
  auto root_late = Open(CallerOf(0));
  ASSERT_NE(root_late, nullptr) << "running connections do not count";
  EXPECT_FALSE(places.RunStarting(*root_late));
}

TEST_F(PlacesTest, ANewConnectionTakesThePlaceOfTheOneIdleLongest) {
  struct Case {
    const char* what;
    // Arranges the places; returns the one expected to make room, or none
    // when the new connection is refused.
    std::function<Place*(Bed&, std::vector<std::shared_ptr<Place>>&)> arrange;
    Caller newcomer;
  };
  // Every place but root's taken: kMaxConnections / kMaxConnectionsPerUser
  // accounts from 3000 on, each at its own cap; the first opened idles longest.
  const Case cases[] = {
      {"another account: the idle longest of those holding the most",
       [](Bed&, auto& held) { return held[0].get(); }, CallerOf(1000)},
      {"one being served keeps its place",
       [](Bed& t, auto& held) {
         t.places.Serve(*held[0]);
         return held[1].get();
       },
       CallerOf(1000)},
      {"one whose caller holds it back does not, even while served",
       [](Bed& t, auto& held) {
         for (auto& p : held) t.places.Serve(*p);
         t.places.Hold(*held[5], true);
         return held[5].get();
       },
       CallerOf(1000)},
      {"none idle: refused",
       [](Bed& t, auto& held) -> Place* {
         for (auto& p : held) t.places.Serve(*p);
         return nullptr;
       },
       CallerOf(1000)},
      {"answered again: idle from then on",
       [](Bed& t, auto& held) {
         t.places.Serve(*held[0]);
         t.places.Wait(*held[0], true);
         return held[1].get();
       },
       CallerOf(1000)},
      {"a part of a line does not count as an answer",
       [](Bed& t, auto& held) {
         t.places.Serve(*held[0]);
         t.places.Wait(*held[0], false);
         return held[0].get();
       },
       CallerOf(1000)},
      {"an account at its cap: its own idle longest",
       [](Bed&, auto& held) { return held[kMaxConnectionsPerUser].get(); }, CallerOf(3001)},
      {"an account at its cap in a namespace: its own",
       [](Bed&, auto& held) { return held[kMaxConnectionsPerUser].get(); },
       CallerOf(200005, 3001)},
      {"root finds room of its own", [](Bed&, auto&) -> Place* { return nullptr; }, CallerOf(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bed t;
    std::vector<std::shared_ptr<Place>> held;
    for (uid_t account = 3000; t.places.Connections() < kMaxConnections; ++account) {
      for (auto& p : t.Fill(CallerOf(account), kMaxConnectionsPerUser)) held.push_back(p);
    }
    Place* room = c.arrange(t, held);
    auto newcomer = t.Open(c.newcomer);
    const bool root = c.newcomer.uid == 0;
    EXPECT_EQ(newcomer != nullptr, room != nullptr || root);
    for (auto& p : held) {
      EXPECT_EQ(t.Displaced(*p), p.get() == room) << "place " << (&p - held.data());
    }
    EXPECT_EQ(t.places.Connections(), kMaxConnections);
  }
}

// All places but root's taken by accounts holding unlike numbers: a new
// connection takes a place of the account holding the most, only of one
// holding more than its own, and otherwise its own account's.
TEST_F(PlacesTest, WhenAllPlacesAreTakenTheAccountHoldingTheMostGivesOneUp) {
  struct Holding {
    Caller caller;
    int count;
  };
  struct Case {
    const char* what;
    std::vector<Holding> held;  // opened in this order, each answered
    std::vector<std::pair<uid_t, int>> served;  // (account, its nth place)
    Caller newcomer;
    std::optional<std::pair<uid_t, int>> room;  // none: refused
  };
  auto accounts = [](uid_t first, int n, int count) {
    std::vector<Holding> out;
    for (uid_t a = first; a < first + static_cast<uid_t>(n); ++a) {
      out.push_back({CallerOf(a), count});
    }
    return out;
  };
  auto join = [](auto a, const decltype(a)& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  auto every = [](uid_t account, int count) {
    std::vector<std::pair<uid_t, int>> out;
    for (int i = 0; i < count; ++i) out.emplace_back(account, i);
    return out;
  };
  auto all_of = [&](uid_t first, int n, int count) {
    std::vector<std::pair<uid_t, int>> out;
    for (uid_t a = first; a < first + static_cast<uid_t>(n); ++a) {
      for (auto& p : every(a, count)) out.push_back(p);
    }
    return out;
  };
  const Case cases[] = {
      {"the one holding the most, though its places are the youngest",
       join(accounts(3001, 8, 7), accounts(3000, 1, 8)), {}, CallerOf(1000),
       std::pair<uid_t, int>{3000, 0}},
      {"of those tied at the most, the one whose idle place waits longest",
       join(accounts(3004, 4, 8), accounts(3000, 4, 8)), {}, CallerOf(1000),
       std::pair<uid_t, int>{3004, 0}},
      {"the most hold none idle: the next that holds more than the newcomer",
       join(accounts(3000, 1, 8), accounts(3001, 8, 7)), every(3000, 8), CallerOf(1000),
       std::pair<uid_t, int>{3001, 0}},
      {"the newcomer's account holds as many as the most: its own",
       join(accounts(3000, 8, 7), {{CallerOf(1000), 7}, {CallerOf(3100), 1}}), {}, CallerOf(1000),
       std::pair<uid_t, int>{1000, 0}},
      {"counted under the owner in a namespace: its own",
       join(accounts(3000, 8, 7), {{CallerOf(100004, 1000), 7}, {CallerOf(3100), 1}}), {},
       CallerOf(200009, 1000), std::pair<uid_t, int>{1000, 0}},
      {"those holding more have none idle: its own",
       join(accounts(3000, 7, 8), {{CallerOf(1000), 6}, {CallerOf(3100), 2}}), all_of(3000, 7, 8),
       CallerOf(1000), std::pair<uid_t, int>{1000, 0}},
      {"and none of its own idle either: refused",
       join(accounts(3000, 7, 8), {{CallerOf(1000), 6}, {CallerOf(3100), 2}}),
       join(all_of(3000, 7, 8), every(1000, 6)), CallerOf(1000), std::nullopt},
      {"sixty-four accounts holding one each: a new account takes the oldest",
       accounts(3000, 64, 1), {}, CallerOf(1000), std::pair<uid_t, int>{3000, 0}},
      {"and one of them opening a second gives up its own",
       accounts(3000, 64, 1), {}, CallerOf(3040), std::pair<uid_t, int>{3040, 0}},
      {"one holding one does not lose it to one holding none while others hold more",
       join(std::vector<Holding>{{CallerOf(1000), 1}},
            join(accounts(3000, 7, 8), {{CallerOf(3100), 7}})),
       {},
       CallerOf(2000), std::pair<uid_t, int>{3000, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bed t;
    std::map<uid_t, std::vector<std::shared_ptr<Place>>> held;
    for (const auto& h : c.held) {
      for (auto& p : t.Fill(h.caller, h.count)) held[h.caller.account()].push_back(p);
    }
    ASSERT_EQ(t.places.Connections(), kMaxConnections);
    for (const auto& [account, nth] : c.served) t.places.Serve(*held[account][nth]);
    auto newcomer = t.Open(c.newcomer);
    EXPECT_EQ(newcomer != nullptr, c.room.has_value());
    for (auto& [account, places] : held) {
      for (std::size_t i = 0; i < places.size(); ++i) {
        const bool room =
            c.room && *c.room == std::pair<uid_t, int>{account, static_cast<int>(i)};
        EXPECT_EQ(t.places.Serve(*places[i]), !room) << "uid " << account << "'s place " << i;
      }
    }
    EXPECT_EQ(t.places.Connections(), kMaxConnections);
  }
}

// Eight accounts keep eight places each and a user namespace's sixteen
// uids theirs, each opening another as soon as one of theirs is taken, as
// fast as they can; a caller of a ninth account has connected and sent
// nothing yet. Its place is never taken: every one taken is of an account
// holding more.
TEST_F(PlacesTest, ACallerThatHasNotSentYetKeepsItsPlaceAgainstAccountsReopeningTheirs) {
  std::vector<std::shared_ptr<Place>> squatting;
  for (uid_t account = 60001; account <= 60008; ++account) {
    for (auto& p : Fill(CallerOf(account), kMaxConnectionsPerUser)) squatting.push_back(p);
  }
  auto newcomer = Open(CallerOf(65534));
  ASSERT_NE(newcomer, nullptr);
  std::map<uid_t, int> taken;
  for (int i = 0; i < 5000; ++i) {
    // Ended as their threads end them: counted out, and their accounts
    // open one more each.
    std::vector<Caller> again;
    std::erase_if(squatting, [&](const std::shared_ptr<Place>& p) {
      if (places.Serve(*p)) {
        places.Wait(*p, false);
        return false;
      }
      ++taken[p->account()];
      again.push_back(CallerOf(p->account()));
      places.Close(*p);
      return true;
    });
    // The namespace's uids, counted as daemon's, open one every time.
    again.push_back(CallerOf(300000 + static_cast<uid_t>(i % 16), 1));
    for (const Caller& caller : again) {
      if (auto p = Open(caller)) squatting.push_back(p);
    }
    ASSERT_TRUE(places.Serve(*newcomer)) << "taken after " << i << " rounds";
    places.Wait(*newcomer, false);
  }
  EXPECT_EQ(places.Connections(), kMaxConnections);
  int all_taken = 0;
  for (const auto& [account, n] : taken) all_taken += n;
  EXPECT_GE(all_taken, 5000) << "each round takes one at least";
  EXPECT_GT(taken[1], 0) << "the namespace's uids count as daemon's";
}

TEST_F(PlacesTest, RootsPlacesAreItsOwn) {
  auto roots = Fill(CallerOf(0), kMaxRootConnections);
  auto more = Open(CallerOf(0));
  ASSERT_NE(more, nullptr);
  EXPECT_TRUE(Displaced(*roots[0])) << "root's idle longest";
  for (auto& p : roots) places.Serve(*p);
  places.Serve(*more);
  EXPECT_EQ(Open(CallerOf(0)), nullptr) << "none of root's idle";
  EXPECT_NE(Open(CallerOf(1000)), nullptr) << "others have theirs";
}

// A connection whose request has come but is not read yet keeps its place,
// and a displaced connection's socket is shut down, so that its thread ends
// it; a running one is neither counted nor displaced, and counts again
// when its run is over.
TEST_F(PlacesTest, TheSocketTellsWhatWaitsAndHearsTheEnd) {
  int pair[2][2];
  for (auto& p : pair) ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
  auto waiting = Open(CallerOf(1000), pair[0][0]);
  auto idle = Open(CallerOf(1000), pair[1][0]);
  ASSERT_EQ(::write(pair[0][1], "{", 1), 1);
  auto running = Fill(CallerOf(1000), kMaxConnectionsPerUser - 2);
  ASSERT_TRUE(places.RunStarting(*running[0]));
  Fill(CallerOf(1000), 1);

  ASSERT_NE(Open(CallerOf(1000)), nullptr);
  EXPECT_FALSE(Displaced(*waiting)) << "its request waits to be read";
  EXPECT_TRUE(Displaced(*idle));
  char c;
  EXPECT_EQ(::read(pair[1][1], &c, 1), 0) << "shut down";
  EXPECT_FALSE(Displaced(*running[0]));

  places.RunEnded(*running[0]);
  EXPECT_EQ(places.Connections(), kMaxConnectionsPerUser + 1) << "counted again beyond the cap";
  for (auto& p : pair) {
    ::close(p[0]);
    ::close(p[1]);
  }
}

TEST_F(PlacesTest, OpenConnectionsHaveABoundDisplacedOnesIncluded) {
  std::vector<std::shared_ptr<Place>> open;
  for (int i = 0; i < kMaxOpenConnections; ++i) {
    open.push_back(Open(CallerOf(5000)));  // each displaces the one before
    ASSERT_NE(open.back(), nullptr) << i;
  }
  EXPECT_EQ(Open(CallerOf(6000)), nullptr) << "until their threads have ended them";
  places.Close(*open[0]);
  EXPECT_NE(Open(CallerOf(6000)), nullptr);
}

}  // namespace
}  // namespace platterly::helper
