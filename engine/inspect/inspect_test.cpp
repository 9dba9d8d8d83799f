#include "inspect/inspect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace platterly::inspect {
namespace {

using ::testing::ElementsAreArray;

const std::string kReset = "power-on hours reset: device statistics show 30,000 h";
const std::string kRealloc = "12 reallocated (bad) sectors";

readtest::Result ReadTest(health::Level level, std::string verdict) {
  readtest::Result r;
  r.BytesRead = 15'900'000'000;
  r.Level = level;
  r.Verdict = std::move(verdict);
  return r;
}

// A healthy drive with every piece of evidence.
Input Healthy() {
  Input in;
  in.SMARTRead = true;
  in.Level = health::GOOD;
  in.Life = -1;
  in.PowerOnHours = 12'345;
  in.SelfTest.Passed = true;
  in.SelfTest.Status = "Completed without error";
  in.Read = ReadTest(health::GOOD, readtest::kVerdictGoodHDD);
  return in;
}

Input NoSMART() {
  Input in;
  in.SelfTest.Skipped = "SMART could not be read";
  in.Read = ReadTest(health::GOOD, readtest::kVerdictGoodHDD);
  in.HistorySkipped = "no serial number to look up";
  return in;
}

// "Name | status | text" per check, so a failure shows the whole list.
std::vector<std::string> Lines(const Result& r) {
  std::vector<std::string> out;
  for (const Check& c : r.Checks)
    out.push_back(c.Name + " | " + c.Status.String() + " | " + c.Text);
  return out;
}

const std::string kHealthOK = "Health | ok | SMART rates the drive GOOD";
const std::string kTamperOK = "Tampering | ok | no sign of reset SMART values";
const std::string kSelfOK = "Self-test | ok | the drive's short self-test passed";
const std::string kSurfaceOK = "Surface | ok | 15.9 GB read without errors";
const std::string kWearOK = "Wear | ok | 12,345 h powered on";
const std::string kHistoryOK = "History | ok | no earlier reports in the Platterly Cloud";

TEST(InspectEvaluate, ChecksAndAdvice) {
  struct Case {
    const char* what;
    std::function<Input()> input;
    std::vector<std::string> checks;
    Advice advice;
  };
  const std::vector<Case> cases = {
      {"healthy drive: every check ok",
       Healthy,
       {kHealthOK, kTamperOK, kSelfOK, kSurfaceOK, kWearOK, kHistoryOK},
       AdviceRecommended},

      // Health and the reset sign.
      {"BAD only for its reset sign: the sentence is not repeated",
       [] {
         Input in = Healthy();
         in.Level = health::BAD;
         in.Reasons = {kReset};
         in.ResetSign = kReset;
         return in;
       },
       {"Health | bad | SMART rates the drive BAD", "Tampering | bad | " + kReset, kSelfOK,
        kSurfaceOK, kWearOK, kHistoryOK},
       AdviceAvoid},
      {"CAUTION: the first reason that is not the reset sign",
       [] {
         Input in = Healthy();
         in.Level = health::CAUTION;
         in.Reasons = {kReset, kRealloc};
         in.ResetSign = kReset;
         return in;
       },
       {"Health | warn | " + kRealloc, "Tampering | bad | " + kReset, kSelfOK, kSurfaceOK, kWearOK,
        kHistoryOK},
       AdviceAvoid},
      {"CAUTION without reasons",
       [] {
         Input in = Healthy();
         in.Level = health::CAUTION;
         return in;
       },
       {"Health | warn | SMART rates the drive CAUTION", kTamperOK, kSelfOK, kSurfaceOK, kWearOK,
        kHistoryOK},
       AdviceCaution},
      {"SMART read but no rating",
       [] {
         Input in = Healthy();
         in.Level = health::UNKNOWN;
         return in;
       },
       {"Health | skipped | SMART gives no rating for this drive", kTamperOK, kSelfOK, kSurfaceOK,
        kWearOK, kHistoryOK},
       AdviceRecommended},

      // Tampering from the cloud history.
      {"an earlier report with as many hours is no sign",
       [] {
         Input in = Healthy();
         in.Earlier = {{"RP-AAAAA-AAAAA", 12'345, {}}};
         return in;
       },
       {kHealthOK, kTamperOK, kSelfOK, kSurfaceOK, kWearOK,
        "History | ok | 1 earlier report(s) in the Platterly Cloud, consistent"},
       AdviceRecommended},
      {"the first earlier report with more hours is the sign",
       [] {
         Input in = Healthy();
         in.Earlier = {{"RP-AAAAA-AAAAA", std::nullopt, {}},
                       {"RP-BBBBB-BBBBB", 12'346, {}},
                       {"RP-CCCCC-CCCCC", 40'000, {}}};
         return in;
       },
       {kHealthOK,
        "Tampering | bad | an earlier report (RP-BBBBB-BBBBB) shows 12,346 h – more than the "
        "12,345 h now: SMART was probably reset",
        kSelfOK, kSurfaceOK, kWearOK,
        "History | ok | 3 earlier report(s) in the Platterly Cloud, consistent"},
       AdviceAvoid},
      {"unknown hours now: the history cannot show a reset",
       [] {
         Input in = Healthy();
         in.PowerOnHours.reset();
         in.Earlier = {{"RP-BBBBB-BBBBB", 50'000, {}}};
         return in;
       },
       {kHealthOK, kTamperOK, kSelfOK, kSurfaceOK,
        "History | ok | 1 earlier report(s) in the Platterly Cloud, consistent"},
       AdviceRecommended},

      // Self-test.
      {"self-test failed",
       [] {
         Input in = Healthy();
         in.SelfTest.Passed = false;
         in.SelfTest.Status = "Completed: read failure";
         return in;
       },
       {kHealthOK, kTamperOK,
        "Self-test | bad | the drive's short self-test failed: Completed: read failure", kSurfaceOK,
        kWearOK, kHistoryOK},
       AdviceAvoid},
      {"self-test without a verdict",
       [] {
         Input in = Healthy();
         in.SelfTest.Passed.reset();
         in.SelfTest.Status = "the self-test finished but the drive's log has no entry for it";
         return in;
       },
       {kHealthOK, kTamperOK,
        "Self-test | warn | the self-test gave no verdict: the self-test finished but the drive's "
        "log has no entry for it",
        kSurfaceOK, kWearOK, kHistoryOK},
       AdviceCaution},
      {"self-test skipped wins over a verdict",
       [] {
         Input in = Healthy();
         in.SelfTest.Skipped = "not run (-no-selftest)";
         return in;
       },
       {kHealthOK, kTamperOK, "Self-test | skipped | not run (-no-selftest)", kSurfaceOK, kWearOK,
        kHistoryOK},
       AdviceRecommended},

      // Surface.
      {"read test did not run",
       [] {
         Input in = Healthy();
         in.Read.reset();
         in.ReadSkipped = "the disk could not be opened: open /dev/sdb: permission denied";
         return in;
       },
       {kHealthOK, kTamperOK, kSelfOK,
        "Surface | skipped | the disk could not be opened: open /dev/sdb: permission denied",
        kWearOK, kHistoryOK},
       AdviceRecommended},
      {"read test stopped, even with errors found",
       [] {
         Input in = Healthy();
         in.Read = ReadTest(health::BAD, readtest::kVerdictBad);
         in.Read->Interrupted = true;
         return in;
       },
       {kHealthOK, kTamperOK, kSelfOK, "Surface | skipped | the read test was stopped", kWearOK,
        kHistoryOK},
       AdviceRecommended},
      {"read errors",
       [] {
         Input in = Healthy();
         in.Read = ReadTest(health::BAD, readtest::kVerdictBad);
         return in;
       },
       {kHealthOK, kTamperOK, kSelfOK,
        "Surface | bad | read errors found – do not use this disk for important data", kWearOK,
        kHistoryOK},
       AdviceAvoid},
      {"slow areas",
       [] {
         Input in = Healthy();
         in.Read = ReadTest(health::CAUTION, readtest::kVerdictSlow);
         return in;
       },
       {kHealthOK, kTamperOK, kSelfOK,
        "Surface | warn | no errors, but noticeably slow areas (possibly weak sectors)", kWearOK,
        kHistoryOK},
       AdviceCaution},

      // Wear.
      {"49,999 hours is ok",
       [] {
         Input in = Healthy();
         in.PowerOnHours = 49'999;
         return in;
       },
       {kHealthOK, kTamperOK, kSelfOK, kSurfaceOK, "Wear | ok | 49,999 h powered on", kHistoryOK},
       AdviceRecommended},
      {"50,000 hours is well used",
       [] {
         Input in = Healthy();
         in.PowerOnHours = 50'000;
         return in;
       },
       {kHealthOK, kTamperOK, kSelfOK, kSurfaceOK,
        "Wear | warn | 50,000 h powered on – a well-used drive", kHistoryOK},
       AdviceCaution},
      {"19 % life left warns whatever the hours",
       [] {
         Input in = Healthy();
         in.Life = 19;
         in.PowerOnHours = 100;
         return in;
       },
       {kHealthOK, kTamperOK, kSelfOK, kSurfaceOK,
        "Wear | warn | only 19 % of the SSD's rated life left", kHistoryOK},
       AdviceCaution},
      {"0 % life left",
       [] {
         Input in = Healthy();
         in.Life = 0;
         in.PowerOnHours.reset();
         return in;
       },
       {kHealthOK, kTamperOK, kSelfOK, kSurfaceOK,
        "Wear | warn | only 0 % of the SSD's rated life left", kHistoryOK},
       AdviceCaution},
      {"20 % life falls through to the hours",
       [] {
         Input in = Healthy();
         in.Life = 20;
         return in;
       },
       {kHealthOK, kTamperOK, kSelfOK, kSurfaceOK, kWearOK, kHistoryOK},
       AdviceRecommended},
      {"no hours and unknown life: no wear check",
       [] {
         Input in = Healthy();
         in.PowerOnHours.reset();
         return in;
       },
       {kHealthOK, kTamperOK, kSelfOK, kSurfaceOK, kHistoryOK},
       AdviceRecommended},

      // History.
      {"three earlier reports, one flagged",
       [] {
         Input in = Healthy();
         in.Earlier = {
             {"RP-1", 100, {}}, {"RP-2", 200, {"hours_backwards", "x"}}, {"RP-3", 300, {}}};
         return in;
       },
       {kHealthOK, kTamperOK, kSelfOK, kSurfaceOK, kWearOK,
        "History | warn | 3 earlier report(s) in the Platterly Cloud, 1 with values that went "
        "backwards"},
       AdviceCaution},
      {"history not looked up",
       [] {
         Input in = Healthy();
         in.HistorySkipped = "not looked up (-no-cloud)";
         in.Earlier = {{"RP-1", 100, {"x"}}};
         return in;
       },
       {kHealthOK, kTamperOK, kSelfOK, kSurfaceOK, kWearOK,
        "History | skipped | not looked up (-no-cloud)"},
       AdviceRecommended},

      // Without SMART data.
      {"no SMART: no tampering, no wear, advice unknown",
       NoSMART,
       {"Health | skipped | SMART could not be read – the drive's condition is unknown",
        "Self-test | skipped | SMART could not be read", kSurfaceOK,
        "History | skipped | no serial number to look up"},
       AdviceUnknown},
      {"no SMART but slow areas: caution",
       [] {
         Input in = NoSMART();
         in.Read = ReadTest(health::CAUTION, readtest::kVerdictSlow);
         return in;
       },
       {"Health | skipped | SMART could not be read – the drive's condition is unknown",
        "Self-test | skipped | SMART could not be read",
        "Surface | warn | no errors, but noticeably slow areas (possibly weak sectors)",
        "History | skipped | no serial number to look up"},
       AdviceCaution},
      {"no SMART but read errors: avoid",
       [] {
         Input in = NoSMART();
         in.Read = ReadTest(health::BAD, readtest::kVerdictBad);
         return in;
       },
       {"Health | skipped | SMART could not be read – the drive's condition is unknown",
        "Self-test | skipped | SMART could not be read",
        "Surface | bad | read errors found – do not use this disk for important data",
        "History | skipped | no serial number to look up"},
       AdviceAvoid},

      // The walk over the checks.
      {"caution, then a later bad: avoid",
       [] {
         Input in = Healthy();
         in.SelfTest.Passed.reset();
         in.SelfTest.Status = "aborted by host";
         in.Read = ReadTest(health::BAD, readtest::kVerdictBad);
         return in;
       },
       {kHealthOK, kTamperOK, "Self-test | warn | the self-test gave no verdict: aborted by host",
        "Surface | bad | read errors found – do not use this disk for important data", kWearOK,
        kHistoryOK},
       AdviceAvoid},
      {"avoid, then a later warn: still avoid",
       [] {
         Input in = Healthy();
         in.Level = health::BAD;
         in.Reasons = {kRealloc};
         in.Earlier = {{"RP-1", 100, {"x"}}};
         return in;
       },
       {"Health | bad | " + kRealloc, kTamperOK, kSelfOK, kSurfaceOK, kWearOK,
        "History | warn | 1 earlier report(s) in the Platterly Cloud, 1 with values that went "
        "backwards"},
       AdviceAvoid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = Evaluate(c.input());
    EXPECT_THAT(Lines(r), ElementsAreArray(c.checks));
    EXPECT_EQ(r.Advice.String(), c.advice.String());
  }
}

TEST(InspectAdvice, Text) {
  EXPECT_EQ(AdviceRecommended.Text(), "Recommended – nothing speaks against this drive.");
  EXPECT_EQ(AdviceCaution.Text(),
            "Caution – the drive works, but something is worth a closer look or a lower price.");
  EXPECT_EQ(AdviceAvoid.Text(), "Avoid – the drive is failing or its history was tampered with.");
  const std::string unknown =
      "Unknown – SMART could not be read, so the drive's condition cannot be judged.";
  EXPECT_EQ(AdviceUnknown.Text(), unknown);
  EXPECT_EQ(Advice("anything else").Text(), unknown);
  EXPECT_EQ(Advice().Text(), unknown);
}

}  // namespace
}  // namespace platterly::inspect
