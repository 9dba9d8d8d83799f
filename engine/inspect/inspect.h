// The used-drive inspection verdict: the evidence of one used-drive check
// (SMART health, reset signs, the drive's short self-test, a sampling read
// test and the drive's earlier cloud reports) turned into a fixed list of
// named checks, each with a status and one sentence, and one piece of
// advice. Pure: no input or output, no clock; the same evidence always gives
// the same verdict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "health/health.h"
#include "readtest/readtest.h"

namespace platterly::inspect {

// The outcome of one check: "ok", "warn", "bad" or "skipped".
class Status {
 public:
  Status() = default;
  explicit Status(std::string value) : value_(std::move(value)) {}
  const std::string& String() const { return value_; }
  friend bool operator==(const Status&, const Status&) = default;

 private:
  std::string value_;
};

inline const Status StatusOK{"ok"};
inline const Status StatusWarn{"warn"};
inline const Status StatusBad{"bad"};
inline const Status StatusSkipped{"skipped"};

// The overall advice: "recommended", "caution", "avoid" or "unknown".
class Advice {
 public:
  Advice() = default;
  explicit Advice(std::string value) : value_(std::move(value)) {}
  const std::string& String() const { return value_; }
  // The sentence shown with the advice; every value other than the first
  // three reads as "unknown".
  std::string_view Text() const;
  friend bool operator==(const Advice&, const Advice&) = default;

 private:
  std::string value_;
};

inline const Advice AdviceRecommended{"recommended"};
inline const Advice AdviceCaution{"caution"};
inline const Advice AdviceAvoid{"avoid"};
inline const Advice AdviceUnknown{"unknown"};

struct Check {
  std::string Name;
  inspect::Status Status;
  std::string Text;
};

struct Result {
  inspect::Advice Advice;
  std::vector<Check> Checks;  // in the order they were made
};

// The drive's short self-test as the command found it.
struct SelfTest {
  std::string Skipped;         // why it did not run or gave nothing; "" when it ran
  std::optional<bool> Passed;  // the newest log entry's verdict, if it gives one
  std::string Status;          // that entry's status text, or why there is no verdict
};

// One earlier report of the drive in the cloud service.
struct Earlier {
  std::string ID;
  std::optional<std::int64_t> PowerOnHours;
  std::vector<std::string> Flags;  // the service's warning codes
};

// Everything Evaluate looks at.
struct Input {
  bool SMARTRead = false;                 // SMART data could be read
  health::Level Level = health::UNKNOWN;  // meaningful only with SMARTRead
  std::vector<std::string> Reasons;
  std::vector<std::string> Notes;  // not used by Evaluate
  int Life = -1;                   // remaining life in %; -1 unknown
  std::string ResetSign;           // the first reset sign; "" none
  std::optional<std::int64_t> PowerOnHours;
  inspect::SelfTest SelfTest;
  std::optional<readtest::Result> Read;   // absent when the read test did not run
  std::string ReadSkipped;                // why it did not run
  std::vector<inspect::Earlier> Earlier;  // in the service's order
  std::string HistorySkipped;             // why the history was not looked up
};

// The checks Health, Tampering, Self-test, Surface, Wear and History (those
// that apply) and the advice.
Result Evaluate(const Input& in);

}  // namespace platterly::inspect
