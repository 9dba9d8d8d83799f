#include "helper/places.h"

#include <sys/socket.h>
#include <unistd.h>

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
      {"another account: anyone's idle longest",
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
