/*
 * Turns a phase, a health level and floating-point measurements into text and integers ready for
 * display. The functions keep no state. A speed passes through WholeMBps, which scales it and
 * leaves range handling to WholeNumber.
 */
#include "present/session_common.h"

#include <QLocale>

#include <cmath>
#include <limits>

#include "core/formatters.h"
#include "present/components.h"

namespace platterly::app::present {

std::optional<QString> FailureText(const SessionPhase& phase) {
  if (!phase.IsFailed()) return std::nullopt;
  return DeviceText(phase.message());
}

QString LevelWord(HealthLevel level) { return LevelName(level).toUpper(); }

std::int64_t WholeNumber(double value) {
  // NaN compares false with both limits below, so without this test it would reach the cast.
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or beyond it would make the
  // conversion undefined.
  constexpr double kLimit = 9223372036854775808.0;
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);  // cuts toward zero
}

// 1,999,999 bytes per second becomes 1.999999 and is shown as 1.
std::int64_t WholeMBps(double bytesPerSecond) { return WholeNumber(bytesPerSecond / 1'000'000); }

QString FixedDigits(double value, int digits) {
  if (!std::isfinite(value)) return QStringLiteral("–");
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale.toString(value, 'f', digits);
}

}  // namespace platterly::app::present
