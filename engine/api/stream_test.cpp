/*
 * Checks which bytes an event stream hands to its output: for ordinary events, for numbers JSON
 * cannot hold, for an output that has already failed and for two threads emitting at once. The
 * first tests compare the full text of a string stream. The threaded one writes into SlowBuf and
 * parses the lines back once both threads have ended.
 */
#include "api/stream.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace platterly::api {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Emit, OneCompactLinePerEvent) {
  std::ostringstream out;
  // Stream can be neither copied nor moved; this works because the returned temporary is built
  // directly in s.
  Stream s = NewStream(&out);
  s.Emit(Event{.Type = kStep, .Message = "Reading SMART data…"});
  s.Emit(Event{.Type = kError, .Error = "usage: platterly test --json <disk>"});
  EXPECT_EQ(out.str(),
            "{\"type\":\"step\",\"message\":\"Reading SMART data…\"}\n"
            "{\"type\":\"error\",\"error\":\"usage: platterly test --json \\u003cdisk\\u003e\"}\n");
}

TEST(Emit, NonFiniteNumbersAreDroppedNotNull) {
  struct Case {
    const char* what;
    Event event;
    const char* want;
  };
  // The second encoding attempt zeroes all three derived numbers together, and keys at 0 are left
  // out. So in the first case the finite percent 50 and estimate 3 go along with the infinite
  // speed.
  const Case cases[] = {
      {"infinite speed: the three derived numbers go, the rest stays",
       Event{.Type = kProgress,
             .Phase = "samples",
             .Done = 10,
             .Total = 20,
             .BytesPerSecond = kInf,
             .Sample = 2,
             .Samples = 8,
             .Percent = 50,
             .EtaSeconds = 3,
             .ReadErrors = 1},
       R"({"type":"progress","phase":"samples","done":10,"total":20,"sample":2,"samples":8,"read_errors":1})"},
      {"NaN percent", Event{.Type = kProgress, .Done = 1, .Percent = kNaN},
       R"({"type":"progress","done":1})"},
      {"infinite estimate", Event{.Type = kProgress, .BytesPerSecond = 5, .EtaSeconds = -kInf},
       R"({"type":"progress"})"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    Stream s(&out);
    s.Emit(c.event);
    EXPECT_EQ(out.str(), std::string(c.want) + "\n") << c.what;
  }

  // A bad number inside the carried result cannot be dropped: the line is
  // the newline alone, and the stream goes on.
  std::ostringstream out;
  // Zeroing the event's own numbers does not reach AvgBytesPerSecond, so the second attempt fails
  // too and EncodeEvent returns an empty text.
  Stream s(&out);
  Event result{.Type = kResult};
  result.ReadTest = ReadTest{};
  result.ReadTest->AvgBytesPerSecond = kNaN;
  s.Emit(result);
  s.Emit(Event{.Type = kStep, .Message = "next"});
  EXPECT_EQ(out.str(), "\n{\"type\":\"step\",\"message\":\"next\"}\n");
}

TEST(Emit, WriteErrorsAreIgnored) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  Stream s(&out);
  // This write fails on the preset badbit; Emit then clears the state, which lets the next line
  // through.
  s.Emit(Event{.Type = kStep, .Message = "lost"});
  s.Emit(Event{.Type = kStep, .Message = "written"});
  EXPECT_EQ(out.str(), "{\"type\":\"step\",\"message\":\"written\"}\n");
}

// A writer that yields between every byte it is handed, so that two writers
// racing without the stream's lock would mix their bytes.
class SlowBuf : public std::streambuf {
 public:
  SlowBuf() { data.reserve(1 << 20); }  // no reallocation while callers race
  std::string data;

 protected:
  // Yields after bytes 0, 16, 32 and so on, giving the other thread many chances to cut into a
  // long line.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) {
      data.push_back(s[i]);
      if (i % 16 == 0) std::this_thread::yield();
    }
    return n;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) data.push_back(static_cast<char>(c));
    return c;
  }
};

TEST(Emit, ConcurrentCallersNeverInterleave) {
  SlowBuf buf;
  std::ostream out(&buf);
  Stream s(&out);
  constexpr int kPerThread = 500;
  auto run = [&](const std::string& phase) {
    for (int i = 0; i < kPerThread; ++i) {
      // Label and map stretch each line well past 360 bytes, and the label's letter ties it to its
      // phase.
      s.Emit(Event{.Type = kProgress,
                   .Phase = phase,
                   .Label = std::string(40, phase[0]),
                   .Done = i + 1,
                   .Map = std::string(320, '.')});
    }
  };
  std::thread a(run, "alpha");
  std::thread b(run, "beta");
  a.join();
  b.join();

  std::istringstream lines(buf.data);
  std::string line;
  std::map<std::string, int> last;
  int count = 0;
  while (std::getline(lines, line)) {
    // With exceptions turned off, a torn line comes back as a discarded value.
    auto j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << "torn line: " << line.substr(0, 80);
    std::string phase = j["phase"];
    EXPECT_EQ(j["label"], std::string(40, phase[0]));
    int done = j["done"];
    // An unseen phase starts at 0 in the map, so each caller's first line must carry 1.
    EXPECT_EQ(done, last[phase] + 1) << "lines of one caller stay in order";
    last[phase] = done;
    ++count;
  }
  // Catches lines lost whole, which the order check misses at the end of a run.
  EXPECT_EQ(count, 2 * kPerThread);
}

}  // namespace
}  // namespace platterly::api
