/*
 * Builds the benchmark screen as a plain value from a session, without changing the session. Bench
 * walks the table of tests and joins two sources for each tile: the session's live state and
 * speed, and the test's record once a result exists. The header depends on the running phase,
 * while footnotes and the closing sentence depend on the result, so the two are decided
 * independently.
 */
#include "present/bench.h"

#include <algorithm>
#include <cmath>

#include "core/formatters.h"
#include "present/components.h"
#include "present/session_common.h"

namespace platterly::app::present {

const BenchTestRow kBenchTests[4] = {
    {"seq-read", "Sequential read"},
    {"rand-read", "Random read 4K"},
    {"seq-write", "Sequential write"},
    {"rand-write", "Random write 4K"},
};

namespace {

QString Capitalised(const QString& text) {
  if (text.isEmpty()) return text;
  return text.left(1).toUpper() + text.mid(1);
}

// Null covers both no result yet and a result that lacks the test. The pointer leads into the
// session's result, so use it before the session handles another event.
const BenchResult::Test* RecordOf(const BenchSession& s, const QString& id) {
  if (!s.result()) return nullptr;
  for (const BenchResult::Test& t : s.result()->tests) {
    if (t.test == id) return &t;
  }
  return nullptr;
}

}  // namespace

QString BenchTitle() { return QStringLiteral("Benchmark"); }

QString BenchExplanation() {
  return QStringLiteral(
      "One request at a time, 5 seconds per test. Reads never write to the disk; writes go to a "
      "test file that is removed afterwards.");
}

QString testCaption(const BenchResult::Test* record, int state,
                    const std::optional<QString>& writeSkipped) {
  // The order of these checks matters: a test that did not run shows its skip reason before any
  // record is looked at, and the null check has to precede the reads of the record below.
  if (state == BenchSession::notRun) return Capitalised(DeviceText(writeSkipped.value_or(QString())));
  if (!record) return state == BenchSession::running ? QStringLiteral("measuring …") : QStringLiteral(" ");
  if (record->error) return QStringLiteral("Stopped: ") + DeviceText(*record->error);
  // An error has already returned, so a random test that stopped shows its error instead of IOPS.
  // An iops of 12344.5 rounds to 12345 before it is grouped.
  if (record->test.startsWith(u"rand")) {
    return formatCount(WholeNumber(std::round(record->iops))) + QStringLiteral(" IOPS · avg ") +
           FixedDigits(record->avgLatencyMs, 2) + QStringLiteral(" ms");
  }
  return QStringLiteral(" ");
}

std::vector<QString> footnoteLines(const BenchResult& r) {
  std::vector<QString> lines;
  if (r.interrupted) lines.push_back(QStringLiteral("Stopped – only the tests that ran are shown."));
  // Both values are needed for the sentence; a volume without a size adds no line.
  if (r.writeVolume && r.writeBytes) {
    lines.push_back(QStringLiteral("Writes went to a ") + FormatByteCount(*r.writeBytes) +
                    QStringLiteral(" test file on “") + Isolated(DeviceText(*r.writeVolume)) +
                    QStringLiteral("”, removed afterwards."));
  }
  if (r.connection) lines.push_back(Capitalised(DeviceText(*r.connection)) + u'.');
  return lines;
}

BenchLook Bench(const BenchSession& s, const PlatformTexts& texts) {
  BenchLook look;
  if (s.phase().IsRunning()) {
    look.percent = FixedDigits(std::min(s.percent(), 100.0), 0) + QStringLiteral(" %");
    look.bar = std::clamp(s.percent() / 100, 0.0, 1.0);
    // Clamping lets NaN through because its comparisons are all false, so it is turned into an
    // empty bar here.
    if (std::isnan(*look.bar)) look.bar = 0;
  }
  for (const BenchTestRow& row : kBenchTests) {
    const QString id = QString::fromLatin1(row.id);
    const int state = s.state(id);
    const BenchResult::Test* record = RecordOf(s, id);
    BenchTileLook tile;
    tile.title = QString::fromLatin1(row.title);
    tile.spinner = state == BenchSession::running;
    switch (state) {
      case BenchSession::notRun:
        tile.value = QStringLiteral("not run");
        break;
      case BenchSession::running:
      case BenchSession::done:
        // A test can be running before its first speed arrives; the dash stands in until then.
        if (auto m = s.measurement(id)) {
          tile.value = formatSpeed(*m);
        } else {
          tile.value = QStringLiteral("–");
        }
        break;
      default:
        tile.value = QStringLiteral("–");
        break;
    }
    tile.valueColor = state == BenchSession::running || state == BenchSession::done
                          ? ColorRole::primary
                          : ColorRole::secondary;
    tile.caption = testCaption(record, state, s.result() ? s.result()->writeSkipped : std::nullopt);
    tile.captionColor = record && record->error ? ColorRole::healthBad : ColorRole::secondary;
    look.tiles.push_back(std::move(tile));
  }
  if (s.result()) {
    look.footnotes = footnoteLines(*s.result());
    look.documented = PlatformText(texts.benchDocumented);
  }
  look.failure = FailureText(s.phase());
  return look;
}

}  // namespace platterly::app::present
