/*
 * Turns the state of a read test session into what its screen shows: tiles, legend, chart inputs,
 * side card and result sentence. The functions keep no state and read the session afresh, so
 * calling them again after an event gives the current look. Two questions steer most of them:
 * whether the session is a full scan or a quick test, and whether it has its result yet. Once
 * there is a result, its figures replace the running ones and the disk size listed for the drive.
 */
#include "present/readtest.h"

#include <QStringList>

#include <cmath>

#include "core/formatters.h"
#include "present/bar.h"
#include "present/components.h"
#include "present/session_common.h"

namespace platterly::app::present {

namespace {

// Fractions are cut, not rounded: 150,900,000 bytes per second gives "150 MB/s".
QString MBps(double bytesPerSecond) {
  return QString::number(WholeMBps(bytesPerSecond)) + QStringLiteral(" MB/s");
}

// The first character upper-cased, the rest unchanged.
QString Capitalised(const QString& text) {
  if (text.isEmpty()) return text;
  return text.left(1).toUpper() + text.mid(1);
}

}  // namespace

// The first three tiles are present from the start and keep their places, so the row does not jump
// while the test runs. The fourth appears once there is a speed.
std::vector<StatTile> ReadTestTiles(const ReadTestSession& s) {
  std::vector<StatTile> tiles;
  tiles.push_back({QStringLiteral("Read errors"), QString::number(s.readErrors()),
                   s.readErrors() > 0 ? ColorRole::healthBad : ColorRole::healthGood});
  tiles.push_back({QStringLiteral("Slow reads"), QString::number(s.slowReads()),
                   s.slowReads() > 0 ? ColorRole::healthCaution : ColorRole::healthGood});
  if (s.isFullScan()) {
    // The percentage is cut to a whole number, so 99.97 shows as "99 %" and the tile does not
    // claim the end early. It counts as 0 until the session knows one.
    tiles.push_back({QStringLiteral("Scanned"),
                     QString::number(WholeNumber(s.fullScanPercent().value_or(0))) +
                         QStringLiteral(" %"),
                     ColorRole::primary});
  } else {
    // More samples than announced: the total never reads below the count.
    const auto count = static_cast<std::int64_t>(s.samples().size());
    tiles.push_back({QStringLiteral("Samples"),
                     QString::number(count) + QStringLiteral(" of ") +
                         QString::number(std::max(s.samplesTotal(), count)),
                     ColorRole::primary});
  }
  // The result's average takes precedence over the running one, and the label changes with it, so
  // the two are not shown side by side.
  if (s.result()) {
    tiles.push_back({QStringLiteral("Average"), MBps(s.result()->avgBytesPerSecond),
                     ColorRole::primary});
  } else if (s.averageBytesPerSecond()) {
    tiles.push_back({QStringLiteral("Average so far"), MBps(*s.averageBytesPerSecond()),
                     ColorRole::primary});
  }
  return tiles;
}

std::vector<LegendItem> ReadTestLegend(const std::vector<ReadTestSession::Marker>& markers) {
  using Kind = ReadTestSession::Marker::Kind;
  // Flags are collected first so that each entry appears once and slow comes before error,
  // whatever order the markers are in. A marker that is not a read error counts as slow, which
  // takes in speed dips.
  bool slow = false;
  bool error = false;
  for (const auto& m : markers) {
    if (m.kind == Kind::readError) {
      error = true;
    } else {
      slow = true;
    }
  }
  std::vector<LegendItem> items;
  if (slow) items.push_back({QStringLiteral("Slow"), ColorRole::healthCaution});
  if (error) items.push_back({QStringLiteral("Read error"), ColorRole::healthBad});
  return items;
}

QString ChartTitle() { return QStringLiteral("Read speed across the surface"); }
QString ChartSubtitle() { return QStringLiteral("outer tracks → inner tracks"); }

std::int64_t ChartSlowThresholdMs(const ReadTestSession& s) {
  // The 500 ms used before the result is the same figure that the side card's notes name in words;
  // the two have to change together.
  return s.result() ? s.result()->slowThresholdMs : 500;
}

std::int64_t ChartDiskBytes(const ReadTestSession& s, const Disk& disk) {
  return s.result() ? s.result()->diskBytes : disk.sizeBytes;
}

QString sectionName(const QString& label) {
  QString text = label;
  text.remove(QStringLiteral("Sequential, "));
  // Every word capitalised: its first letter upper, the rest lower, as
  // Foundation's `capitalized` does.
  QString out;
  out.reserve(text.size());
  // Only white space starts a new word, so "OUTER zone" becomes "Outer Zone", while a letter after
  // a hyphen stays lower case.
  bool start = true;
  for (QChar c : text) {
    if (c.isSpace()) {
      start = true;
      out.append(c);
    } else {
      out.append(start ? c.toUpper() : c.toLower());
      start = false;
    }
  }
  return DeviceText(out) + QStringLiteral(" of the disk");
}

ReadTestSideCard ReadTestSide(const ReadTestSession& s, const Disk& disk) {
  ReadTestSideCard card;
  card.fullScan = s.isFullScan();
  if (card.fullScan) {
    card.title = QStringLiteral("Full surface scan");
    const double percent = s.fullScanPercent().value_or(0);
    card.percent = FixedDigits(percent, 1) + QStringLiteral(" %");
    card.barFraction = percent / 100;
    const std::int64_t size = s.result() ? s.result()->diskBytes : disk.sizeBytes;
    // The amount read is worked out from the percentage: at 42.7 % of a 1 TB disk it is about 427
    // GB. It therefore moves in step with the bar.
    const std::int64_t read = WholeNumber(static_cast<double>(size) * percent / 100);
    card.rows.push_back({QStringLiteral("Read"),
                         FormatByteCount(read) + QStringLiteral(" of ") + FormatByteCount(size)});
    // A finished scan shows its duration. Before that, the estimate appears only above 0.2 %: at
    // exactly 0.2 the row still says "estimating …", at 0.21 it gives the time.
    if (s.result()) {
      card.rows.push_back({QStringLiteral("Took"), formatDuration(s.result()->durationSeconds)});
    } else if (s.etaSeconds() && percent > 0.2) {
      card.rows.push_back(
          {QStringLiteral("Time left"), QStringLiteral("about ") + formatDuration(*s.etaSeconds())});
    } else {
      card.rows.push_back({QStringLiteral("Time left"), QStringLiteral("estimating …")});
    }
    card.note = QStringLiteral(
        "Every block of the disk is read once. Orange dots mark reads slower than 500 ms or areas "
        "far slower than their neighbors, red dots read errors. Hover a dot for details.");
  } else {
    card.title = QStringLiteral("Sequential reads");
    for (const ReadTestSession::Section& section : s.sections()) {
      card.sections.push_back(
          {sectionName(section.label), MBps(section.bytesPerSecond), section.fraction});
    }
    // An announced total is enough to show the row, even before the first chunk; it then stands at
    // 0 MB/s and an empty bar. Either condition also keeps the divisor of the fraction below at 1
    // or more.
    if (card.sections.empty() && (s.samplesTotal() >= 1 || !s.samples().empty())) {
      // Samples without sections: the disk is read once, whole, in
      // consecutive chunks (the app runs the test with the engine's default
      // parameters, whose sampled form always starts with the sections). One
      // row for the whole disk, filled by the chunks, at the speed of the
      // bytes read over the time spent reading them, as a section's: the
      // chunks are of one size, so that is their speeds' harmonic mean.
      const auto count = static_cast<std::int64_t>(s.samples().size());
      // Sums the time per byte of each chunk. Two chunks at 100 and 50 MB/s give 2 / (1/100 +
      // 1/50), about 66.7 MB/s and not 75, since the slow chunk takes longer.
      double seconds_per_chunk = 0;
      std::int64_t timed = 0;
      for (const ReadTestSession::Sample& sample : s.samples()) {
        // A speed of zero would add an infinite time and NaN would spoil the sum; the negated
        // comparison catches NaN too. A chunk skipped here still counts towards the bar's
        // fraction.
        if (!(sample.bytesPerSecond > 0) || !std::isfinite(sample.bytesPerSecond)) continue;
        seconds_per_chunk += 1 / sample.bytesPerSecond;
        ++timed;
      }
      const double speed = timed > 0 ? static_cast<double>(timed) / seconds_per_chunk : 0;
      card.sections.push_back(
          {QStringLiteral("Whole disk"), MBps(speed),
           static_cast<double>(count) / static_cast<double>(std::max(s.samplesTotal(), count))});
    }
    // This has to come after the whole-disk row is added, or a disk read in one pass would show
    // the waiting line as well.
    if (card.sections.empty()) card.waiting = QStringLiteral("Waiting for the first read …");
    card.note = QStringLiteral(
        "A gradual slowdown towards the inner tracks is normal for hard disks. Platterly looks for "
        "read errors, single reads slower than 500 ms and samples far slower than their "
        "neighbors.");
  }
  return card;
}

ReadTestResultCard ReadTestResult(const ReadTest& r) {
  // The verdict goes through DeviceText before it is capitalised, so the capital falls on the
  // first character that is really shown.
  return {.level = LevelWord(r.level),
          .levelColor = healthColor(r.level),
          .sentence = Capitalised(DeviceText(r.verdict)) +
                      QStringLiteral(". Longest single read ") +
                      QString::number(r.longestReadMs) + QStringLiteral(" ms.")};
}

}  // namespace platterly::app::present
