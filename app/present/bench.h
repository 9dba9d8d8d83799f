// What the benchmark screen shows: the header with the overall percent and
// bar while the run goes on, one tile per test with its speed and caption,
// the notes once the result is in, and the failure line.
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "core/bench_session.h"
#include "core/platform_texts.h"
#include "core/records.h"
#include "present/colors.h"

namespace platterly::app::present {

// The four tests in display order (two rows of two): id and title.
struct BenchTestRow {
  const char* id;     // "seq-read", "rand-read", "seq-write", "rand-write"
  const char* title;  // "Sequential read", "Random read 4K", …
};
extern const BenchTestRow kBenchTests[4];

struct BenchTileLook {
  QString title;
  bool spinner = false;  // the test is being measured
  QString value;         // "512.3 MB/s", "–" or "not run"
  ColorRole valueColor = ColorRole::secondary;
  QString caption;  // never empty, so that the tile keeps its height
  ColorRole captionColor = ColorRole::secondary;
  bool operator==(const BenchTileLook&) const = default;
};

struct BenchLook {
  // While running: the percent ("42 %", never above 100) and the bar's
  // value, 0 to 1.
  std::optional<QString> percent;
  std::optional<double> bar;
  std::vector<BenchTileLook> tiles;
  // Once there is a result: the note lines and the closing sentence.
  std::vector<QString> footnotes;
  std::optional<QString> documented;
  std::optional<QString> failure;
  bool operator==(const BenchLook&) const = default;
};
BenchLook Bench(const BenchSession& session, const PlatformTexts& texts = hostPlatformTexts());

// The header's title and explanation.
QString BenchTitle();  // "Benchmark"
QString BenchExplanation();

// The caption under a test's value, from its record in the result (none
// when there is no result or the result lacks the test), its state and the
// result's write-skip reason.
QString testCaption(const BenchResult::Test* record, int state,
                    const std::optional<QString>& writeSkipped);

// The notes under the tiles: a stopped run, where the writes went, and the
// connection's limit.
std::vector<QString> footnoteLines(const BenchResult& result);

}  // namespace platterly::app::present
