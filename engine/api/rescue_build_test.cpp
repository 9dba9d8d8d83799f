#include "api/rescue_build.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace platterly::api {
namespace {

std::string Compact(const base::json::Value& v) {
  auto r = base::json::Marshal(v);
  EXPECT_TRUE(r.has_value());
  return r.value_or("<error>");
}

// An interrupted continued rescue with two bad areas and bytes still untried.
rescue::Result Partial() {
  rescue::Result r;
  r.Size = 1 << 20;
  r.Rescued = 1000448;
  r.Bad = 1024;
  r.Pending = 47104;
  r.BadAreas = {{4096, 512, rescue::kBad}, {65536, 512, rescue::kBad}};
  r.Errors = 3;
  r.Elapsed = std::chrono::milliseconds(1500);
  r.Interrupted = true;
  return r;
}

TEST(NewRescue, WholeRecord) {
  rescue::Result r = Partial();
  auto [level, verdict] = r.Verdict();
  EXPECT_EQ(Compact(ToJSON(NewRescue(r, "/out/a.img", "/out/a.img.map", true, level, verdict))),
            R"j({"image":"/out/a.img","map":"/out/a.img.map","resumed":true,"disk_bytes":1048576,)j"
            R"j("rescued_bytes":1000448,"bad_bytes":1024,"pending_bytes":47104,)j"
            R"j("bad_areas":[{"offset":4096,"bytes":512},{"offset":65536,"bytes":512}],)j"
            R"j("bad_areas_total":2,"read_errors":3,"duration_seconds":1.5,"interrupted":true,)j"
            R"j("complete":false,"level":"UNKNOWN",)j"
            R"j("verdict":"not finished – run the same command again to continue"})j");
}

TEST(NewRescue, ListsAndCompleteness) {
  // 1500 bad areas: the list stops at 1000 in disk order, the total counts all.
  rescue::Result many;
  many.Size = 3000 * 512;
  for (int i = 0; i < 1500; ++i) many.BadAreas.push_back({i * 1024, 512, rescue::kBad});
  many.Bad = 1500 * 512;
  many.Rescued = many.Size - many.Bad;
  Rescue w = NewRescue(many, "i", "m", false, health::BAD, "v");
  ASSERT_EQ(w.BadAreas.size(), 1000u);
  EXPECT_EQ(w.BadAreas.back().Offset, 999 * 1024);
  EXPECT_EQ(w.BadAreasTotal, 1500);
  EXPECT_TRUE(w.Complete);  // bad bytes do not make a rescue incomplete

  // No bad area: the list is written as [] and the total as 0.
  rescue::Result clean;
  clean.Size = clean.Rescued = 4096;
  std::string text = Compact(ToJSON(NewRescue(clean, "i", "m", false, health::GOOD, "ok")));
  EXPECT_NE(text.find(R"("bad_areas":[],"bad_areas_total":0)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("complete":true,"level":"GOOD")"), std::string::npos) << text;

  // Pending bytes make it incomplete whatever the bad bytes.
  rescue::Result pending = clean;
  pending.Rescued = 2048;
  pending.Pending = 2048;
  EXPECT_FALSE(NewRescue(pending, "i", "m", false, health::UNKNOWN, "").Complete);
}

}  // namespace
}  // namespace platterly::api
