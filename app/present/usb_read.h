// What the USB read screen shows: the platter with its status lines, the
// steps the engine reports, the failure line and, once the report is in,
// the result card with the level and a one-line summary.
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "core/platform_texts.h"
#include "core/records.h"
#include "core/usb_session.h"
#include "present/colors.h"

namespace platterly::app::present {

// The platter animation's three inputs.
struct PlatterInputs {
  bool active = false;    // the read runs: the heads turn
  double progress = 0;    // the ring's length, 0 to 1
  bool finished = false;  // green ring and check-mark badge
  bool operator==(const PlatterInputs&) const = default;
};

// "Reading finished", or "Reading, " with progress × 100 cut to a whole
// number and " percent" ("Reading, 99 percent" for 0.999).
QString PlatterAccessibleLabel(double progress, bool finished);
// The share of the ring drawn: progress cut to 0…1 (not-a-number: 0).
double PlatterRingFraction(double progress);
// Where the two read heads stand t seconds into the clock, in degrees
// clockwise from three o'clock: the outer one turns at 140° a second, the
// inner one at 320°.
double OuterHeadDegrees(double t);
double InnerHeadDegrees(double t);

// One row of the steps card.
struct USBStepRow {
  QString title;   // the engine's message, cleaned
  QString detail;  // empty: the row shows its title only
  bool active = false;  // a spinner on an accent tint; else a green check mark
  bool operator==(const USBStepRow&) const = default;
};

// The result card: the level as a word and the report's summary.
struct USBResultCard {
  QString level;  // "GOOD", "CAUTION", "BAD", "UNKNOWN"
  ColorRole levelColor = ColorRole::secondary;
  QString summary;  // may be empty
  bool operator==(const USBResultCard&) const = default;
};

struct USBReadLook {
  PlatterInputs platter;
  QString headline;
  QString detail;
  std::vector<USBStepRow> steps;
  std::optional<QString> failure;
  std::optional<USBResultCard> result;  // finished with a report
  bool operator==(const USBReadLook&) const = default;
};

USBReadLook USBRead(const USBReadSession& session,
                    const PlatformTexts& texts = hostPlatformTexts());

// The pieces of a report's values joined by " · ": power-on hours and power
// cycles with digit grouping, the temperature, and the hours cross-check;
// empty when the report has none of them.
QString reportSummary(const Report& report);

}  // namespace platterly::app::present
