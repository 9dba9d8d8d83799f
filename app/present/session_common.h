// What the live operation screens share: the failure line, the level word of
// a result card, and whole numbers cut from the engine's floating-point
// values.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "core/records.h"
#include "core/session.h"

namespace platterly::app::present {

// The failure line under a screen: the failed phase's message with control
// characters removed (it comes from the engine or the helper); none for
// every other phase.
std::optional<QString> FailureText(const SessionPhase& phase);

// "GOOD", "CAUTION", "BAD", "UNKNOWN".
QString LevelWord(HealthLevel level);

// The value cut toward zero to a whole number; 0 for not-a-number, and the
// largest or smallest 64-bit value beyond them (the engine's numbers are not
// trusted to be sane).
std::int64_t WholeNumber(double value);

// The whole MB/s of a speed in bytes per second: ÷ 1,000,000, cut toward
// zero.
std::int64_t WholeMBps(double bytesPerSecond);

// The value with exactly `digits` fraction digits in the current locale,
// without digit grouping ("42.7", "0.0"); "–" when it is not finite.
QString FixedDigits(double value, int digits);

}  // namespace platterly::app::present
