/*
 * Checks the read-test builder, largely through its JSON. SampleResult supplies one filled result.
 * The first test compares the whole document, and the table of edge cases alters a fresh sample
 * for each case and looks at what should differ.
 */
#include "api/readtest_build.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace platterly::api {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// On failure the returned text equals no expected document, so the comparison fails as well.
std::string Compact(const base::json::Value& v) {
  auto r = base::json::Marshal(v);
  EXPECT_TRUE(r.has_value());
  return r.value_or("<error>");
}

// A finished sample run on a hard disk with one error, one slow read and
// one dip.
readtest::Result SampleResult() {
  readtest::Result r;
  r.Config.Size = 1'000'000'000;
  r.Config.BlockSize = 512;
  r.Config.Samples = 3;
  r.Config.ChunkMiB = 1;
  r.Config.SeqGiB = 0;
  r.Config.Slow = milliseconds(500);
  r.Config.ReadLen = 4 << 20;
  r.BytesRead = 3'000'000;
  // The average is taken over busy time, not elapsed time: 3,000,000 bytes in 0.1 s give
  // 30,000,000 bytes per second, while the 2.5 s elapsed appear only as the duration.
  r.Busy = milliseconds(100);
  r.Elapsed = milliseconds(2500);
  r.Errors.push_back({4096, 1 << 20, base::Error("read /dev/sdb: input/output error")});
  r.Slow = {998'000'000};
  // This is 1,999.9 ms, where truncation (1999) and rounding (2000) give different results.
  r.Longest = nanoseconds(1'999'900'000);
  r.Sections.push_back({"Sequential, start", 1 << 20, 50e6});
  // Both lists need the same length, since a rate belongs to the offset at the same index. The
  // middle point is also the dip below, with 20 MB/s against 95 MB/s expected.
  r.Rates = {100e6, 20e6, 90e6};
  r.RateOffsets = {0, 499'000'000, 998'000'000};
  r.Dips = std::vector<readtest::Dip>{{499'000'000, 20e6, 95e6}};
  r.Level = health::BAD;
  r.Verdict = readtest::kVerdictBad;
  return r;
}

TEST(NewReadTest, WholeRecord) {
  EXPECT_EQ(
      Compact(ToJSON(NewReadTest(SampleResult()))),
      R"j({"mode":"samples","interrupted":false,"bytes_read":3000000,"disk_bytes":1000000000,)j"
      R"j("duration_seconds":2.5,"avg_bytes_per_second":30000000,)j"
      R"j("read_errors":[{"offset":4096,"bytes":1048576,"error":"read /dev/sdb: input/output error"}],)j"
      R"j("slow_reads":[998000000],"slow_threshold_ms":500,"longest_read_ms":1999,)j"
      R"j("sections":[{"label":"Sequential, start","bytes":1048576,"bytes_per_second":50000000}],)j"
      R"j("rates":[{"offset":0,"bytes_per_second":100000000},{"offset":499000000,"bytes_per_second":20000000},)j"
      R"j({"offset":998000000,"bytes_per_second":90000000}],)j"
      R"j("speed_dips":[{"offset":499000000,"bytes_per_second":20000000,"expected_bytes_per_second":95000000}],)j"
      R"j("speed_dips_evaluated":true,"level":"BAD",)j"
      R"j("verdict":"read errors found – do not use this disk for important data"})j");
}

TEST(NewReadTest, EdgeCases) {
  struct Case {
    const char* what;
    std::function<void(readtest::Result&)> change;
    std::function<void(const ReadTest&)> check;
  };
  // The last case removes one offset, leaving three rates and two offsets, so two points remain.
  const std::vector<Case> cases = {
      {"full scan", [](readtest::Result& r) { r.Config.Full = true; },
       [](const ReadTest& w) { EXPECT_EQ(w.Mode, "full"); }},
      {"no busy time gives no average", [](readtest::Result& r) { r.Busy = nanoseconds(0); },
       [](const ReadTest& w) { EXPECT_EQ(w.AvgBytesPerSecond, 0); }},
      {"no dip list: not evaluated, still a list", [](readtest::Result& r) { r.Dips.reset(); },
       [](const ReadTest& w) {
         // A missing dip list and the empty one in the next case give the same JSON list, so only
         // the flag tells them apart.
         EXPECT_FALSE(w.SpeedDipsEvaluated);
         EXPECT_NE(Compact(ToJSON(w)).find(R"("speed_dips":[],"speed_dips_evaluated":false)"),
                   std::string::npos);
       }},
      {"an empty dip list is evaluated",
       [](readtest::Result& r) { r.Dips = std::vector<readtest::Dip>{}; },
       [](const ReadTest& w) {
         EXPECT_NE(Compact(ToJSON(w)).find(R"("speed_dips":[],"speed_dips_evaluated":true)"),
                   std::string::npos);
       }},
      {"an interrupted run with nothing read has empty lists",
       [](readtest::Result& r) {
         // Replaces the sample entirely, so the check sees default values in every field except
         // the interrupted flag.
         r = readtest::Result{};
         r.Interrupted = true;
       },
       [](const ReadTest& w) {
         EXPECT_EQ(
             Compact(ToJSON(w)),
             R"j({"mode":"samples","interrupted":true,"bytes_read":0,"disk_bytes":0,)j"
             R"j("duration_seconds":0,"avg_bytes_per_second":0,"read_errors":[],"slow_reads":[],)j"
             R"j("slow_threshold_ms":0,"longest_read_ms":0,"sections":[],"rates":[],)j"
             R"j("speed_dips":[],"speed_dips_evaluated":false,"level":"UNKNOWN","verdict":""})j");
       }},
      {"unequal speed lists pair only what they share",
       [](readtest::Result& r) { r.RateOffsets.pop_back(); },
       [](const ReadTest& w) { EXPECT_EQ(w.Rates.size(), 2u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so a change cannot carry over into the next.
    readtest::Result r = SampleResult();
    c.change(r);
    c.check(NewReadTest(r));
  }
}

}  // namespace
}  // namespace platterly::api
