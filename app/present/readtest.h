// What the read test screen shows for the quick read test and the full
// surface scan: the row of stat tiles, the chart card's legend and inputs,
// the side card (sequential sections, or the full scan's percentage and
// figures), the result card and the failure line.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/readtest_session.h"
#include "core/records.h"
#include "present/colors.h"
#include "present/job_screen.h"

namespace platterly::app::present {

// A stat tile: a label over a value in a colour, drawn as the job screens'
// figure tiles are.
using StatTile = FigureTile;

// "Read errors", "Slow reads", "Scanned" or "Samples", and "Average" or
// "Average so far" once there is a speed to show.
std::vector<StatTile> ReadTestTiles(const ReadTestSession& session);

// An entry of the chart card's legend.
struct LegendItem {
  QString text;  // "Slow", "Read error"
  ColorRole color;
  bool operator==(const LegendItem&) const = default;
};
// "Slow" when a marker is a slow read or a speed dip, "Read error" when one
// is a read error; nothing without markers.
std::vector<LegendItem> ReadTestLegend(const std::vector<ReadTestSession::Marker>& markers);

// The chart card's title and subtitle.
QString ChartTitle();     // "Read speed across the surface"
QString ChartSubtitle();  // "outer tracks → inner tracks"
// The chart's slow-read threshold and disk size: the result's, else 500 ms
// and the disk's size.
std::int64_t ChartSlowThresholdMs(const ReadTestSession& session);
std::int64_t ChartDiskBytes(const ReadTestSession& session, const Disk& disk);

// A section label as the side card shows it: "Sequential, " removed, every
// word capitalised, " of the disk" added ("Start of the disk").
QString sectionName(const QString& label);

// One sequential section of the quick test.
struct SectionRow {
  QString name;   // sectionName
  QString speed;  // "412 MB/s"
  double fraction = 0;
  bool operator==(const SectionRow&) const = default;
};

// A label and value row of the full scan's side card.
struct InfoRow {
  QString label;
  QString value;
  bool operator==(const InfoRow&) const = default;
};

struct ReadTestSideCard {
  bool fullScan = false;
  QString title;  // "Full surface scan" or "Sequential reads"
  // Full scan: the percentage ("42.7 %"), the bar's fraction and the rows
  // "Read" and "Time left" (or "Took" after the result).
  QString percent;
  double barFraction = 0;
  std::vector<InfoRow> rows;
  // Quick test: a row per section, or the waiting line while there is none;
  // a disk read once (samples without sections) has the one row "Whole
  // disk".
  std::vector<SectionRow> sections;
  std::optional<QString> waiting;
  QString note;  // the explanation under the divider
  bool operator==(const ReadTestSideCard&) const = default;
};
ReadTestSideCard ReadTestSide(const ReadTestSession& session, const Disk& disk);

// The result card: the level word and one sentence.
struct ReadTestResultCard {
  QString level;  // "GOOD", …
  ColorRole levelColor = ColorRole::secondary;
  QString sentence;  // "No read errors, consistent speed. Longest single read 412 ms."
  bool operator==(const ReadTestResultCard&) const = default;
};
ReadTestResultCard ReadTestResult(const ReadTest& result);

}  // namespace platterly::app::present
