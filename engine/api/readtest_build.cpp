/*
 * Flattens a read-test result into its wire record, turning durations into seconds or whole
 * milliseconds and errors into their message text. Nothing is measured or judged here: level,
 * verdict and dips are carried over as the test found them.
 */
#include "api/readtest_build.h"

#include <algorithm>
#include <chrono>

namespace platterly::api {

namespace {

// Drops the fraction rather than rounding, so 1,999.9 ms becomes 1999.
std::int64_t WholeMs(readtest::Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

ReadTest NewReadTest(const readtest::Result& r) {
  ReadTest w;
  w.Mode = r.Config.Full ? "full" : "samples";
  w.Interrupted = r.Interrupted;
  w.BytesRead = r.BytesRead;
  w.DiskBytes = r.Config.Size;
  w.DurationSeconds = std::chrono::duration<double>(r.Elapsed).count();
  w.AvgBytesPerSecond = r.AvgRate();
  w.ReadErrors.reserve(r.Errors.size());
  for (const readtest::ReadError& e : r.Errors)
    w.ReadErrors.push_back({e.Offset, e.Length, e.Err.Message()});
  w.SlowReads = r.Slow;
  w.SlowThresholdMs = WholeMs(r.Config.Slow);
  w.LongestReadMs = WholeMs(r.Longest);
  for (const readtest::Section& s : r.Sections) w.Sections.push_back({s.Label, s.Bytes, s.Rate});
  // The result keeps both lists equally long; a hand-made one that does not
  // loses its unpaired tail rather than reading past the shorter list.
  const std::size_t points = std::min(r.Rates.size(), r.RateOffsets.size());
  w.Rates.reserve(points);
  // The 0 is the expected rate, which applies only to dips; the JSON leaves it out for these
  // points.
  for (std::size_t i = 0; i < points; ++i) w.Rates.push_back({r.RateOffsets[i], r.Rates[i], 0});
  if (r.Dips) {
    for (const readtest::Dip& d : *r.Dips) w.SpeedDips.push_back({d.Offset, d.Rate, d.Expected});
  }
  w.SpeedDipsEvaluated = r.Dips.has_value();
  w.Level = std::string(r.Level.String());
  w.Verdict = r.Verdict;
  return w;
}

}  // namespace platterly::api
