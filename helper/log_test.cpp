#include "helper/log.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace platterly::helper {
namespace {

using namespace std::chrono_literals;

// A bounded log over a memory log, on a clock the test moves.
struct Bounded {
  std::shared_ptr<MemoryLogger> memory = std::make_shared<MemoryLogger>();
  BoundedLogger::Clock::time_point now{};
  BoundedLogger log{memory, [this] { return now; }};

  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const auto& e : memory->Entries()) out.push_back(e.message);
    return out;
  }
};

constexpr LogAccount kAlice{1000, false};
constexpr int kLines = BoundedLogger::kLinesPerAccount;

TEST(BoundedLogger, AnAccountHasItsLinesAPeriodAndTheNextLineCountsThoseLeftOut) {
  Bounded b;
  for (int i = 0; i < kLines + 5; ++i) {
    b.log.LogFor(kAlice, LogLevel::kError, fmt::format("line {}", i));
    b.now += 1s;
  }
  std::vector<std::string> want;
  for (int i = 0; i < kLines; ++i) want.push_back(fmt::format("line {}", i));
  EXPECT_EQ(b.Messages(), want) << "the first lines of the period, in order";

  // Still in the period, which began with the first line: left out.
  b.now = BoundedLogger::Clock::time_point{} + BoundedLogger::kLinePeriod - 1ms;
  b.log.LogFor(kAlice, LogLevel::kError, "late in the period");
  EXPECT_EQ(b.Messages().size(), static_cast<std::size_t>(kLines));

  // A new period: the next line carries the count, and the one after it
  // none.
  b.now += 1ms;
  b.log.LogFor(kAlice, LogLevel::kDefault, "next");
  b.log.LogFor(kAlice, LogLevel::kDefault, "after");
  auto got = b.Messages();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kLines + 2));
  EXPECT_EQ(got[kLines], "next; 6 more lines of callers counted as uid 1000 left out before it");
  EXPECT_EQ(got[kLines + 1], "after");
  EXPECT_EQ(b.memory->Entries()[kLines].level, LogLevel::kDefault);
}

// Every account has lines of its own: one that has spent its own keeps no
// other out, root's callers apart from the account 0 of root's subordinate
// uids; and what is not charged to an account, a run started, always goes.
TEST(BoundedLogger, OneAccountsLinesKeepNoOtherOutNorTheRunsStarted) {
  Bounded b;
  for (int i = 0; i < 1000; ++i) b.log.LogFor(kAlice, LogLevel::kError, "flood");
  b.log.Default("running platterly test --json sda in the session of uid 1000");
  for (LogAccount other : {LogAccount{1001, false}, LogAccount{0, true}, LogAccount{0, false}}) {
    for (int i = 0; i < kLines; ++i) {
      b.log.LogFor(other, LogLevel::kError, fmt::format("{} {}", other.account, other.root));
    }
  }
  const auto got = b.Messages();
  EXPECT_EQ(std::count(got.begin(), got.end(), "flood"), kLines);
  EXPECT_EQ(std::count(got.begin(), got.end(),
                       "running platterly test --json sda in the session of uid 1000"),
            1);
  for (const char* other : {"1001 false", "0 true", "0 false"}) {
    EXPECT_EQ(std::count(got.begin(), got.end(), other), kLines) << other;
  }

  // One line left out of root's callers, told in the singular.
  b.log.LogFor({0, true}, LogLevel::kError, "one too many");
  b.now += BoundedLogger::kLinePeriod;
  b.log.LogFor({0, true}, LogLevel::kError, "root again");
  EXPECT_EQ(b.Messages().back(), "root again; 1 more line of root's callers left out before it");
}

// Accounts that are done with are forgotten, but never a count not yet
// told: however many accounts come meanwhile, it goes with the next line.
TEST(BoundedLogger, ACountNotYetToldOutlivesManyOtherAccounts) {
  Bounded b;
  for (int i = 0; i < kLines + 3; ++i) b.log.LogFor(kAlice, LogLevel::kError, "alice");
  for (uid_t uid = 20000; uid < 23000; ++uid) {
    b.now += 100ms;
    b.log.LogFor({uid, false}, LogLevel::kError, "other");
  }
  b.log.LogFor(kAlice, LogLevel::kError, "alice later");
  EXPECT_EQ(b.Messages().back(),
            "alice later; 3 more lines of callers counted as uid 1000 left out before it");
}

TEST(CutForLog, KeepsTheFirstCharactersAndMarksTheCut) {
  struct Case {
    std::string text;
    std::size_t characters;
    std::string want;
  };
  const Case cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd…"},
      {std::string(30000, 'x'), 64, std::string(64, 'x') + "…"},
      // Characters, not bytes: a letter of two bytes is one.
      {"ééééé", 4, "éééé…"},
      {"日本語", 3, "日本語"},
      // An invalid byte counts one and stays (the logger replaces it).
      {"a\xff" "bc", 2, "a\xff…"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CutForLog(c.text, c.characters), c.want) << c.text.substr(0, 20);
  }
}

}  // namespace
}  // namespace platterly::helper
