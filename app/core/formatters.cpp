/*
 * Turns numbers and the optional fields of records into short display texts, and filters or
 * brackets text so that its direction controls stay contained. The number formatters settle the
 * unit or the rounding first and then leave the digits to QLocale or QString::number. The texts of
 * Disk and Report::Drive reuse them and join their parts with one shared separator. DeviceText
 * drops control characters and then hands over to StripStrayBidiControls, which keeps closed
 * isolates, whereas StripControl and Isolated drop whatever IsBidiControl accepts. Nothing is
 * stored between calls.
 */
#include "core/formatters.h"

#include <QStringList>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "core/records.h"

namespace platterly::app {

namespace {

QString Separator() { return QString::fromUtf16(kStatusSeparator); }

// Drops trailing zeros of the fraction, and the separator when none is left.
QString TrimFraction(QString text, const QLocale& locale) {
  const QString point = locale.decimalPoint();
  // Text without a decimal point leaves here; otherwise "500" would lose its own zeros and read
  // "5".
  if (!text.contains(point)) return text;
  const QString zero = locale.zeroDigit();
  while (text.endsWith(zero)) text.chop(zero.size());
  if (text.endsWith(point)) text.chop(point.size());
  return text;
}

}  // namespace

QString FormatByteCount(std::int64_t bytes) {
  const QLocale locale;
  if (bytes == 0) return QStringLiteral("Zero KB");
  // The magnitude as a double: exact below 2^53 and within one unit in the
  // last place above, far finer than the two fraction digits shown.
  const bool negative = bytes < 0;
  // Converted before it is negated: the lowest 64-bit value has no positive counterpart as an
  // integer.
  const double magnitude = negative ? -static_cast<double>(bytes) : static_cast<double>(bytes);
  const QString sign = negative ? locale.negativeSign() : QString();
  if (magnitude < 1000) {
    const auto n = static_cast<std::int64_t>(magnitude);
    return sign + locale.toString(static_cast<qlonglong>(n)) +
           (n == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
  }
  struct Unit {
    const char* name;
    int digits;
  };
  static constexpr std::array<Unit, 6> kUnits = {
      {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};
  std::size_t k = 0;
  double value = magnitude / 1000;
  while (k + 1 < kUnits.size() && value >= 1000) {
    value /= 1000;
    ++k;
  }
  // A value that rounds up to 1000 of its unit is shown as 1 of the next
  // ("1 MB", never "1,000 KB").
  const double scale = std::pow(10.0, kUnits[k].digits);
  // 999'999 arrives as 999.999 with k at 0. At scale 1 it rounds to 1000, so value becomes
  // 0.999999 and k moves to MB, where one digit gives "1.0" and TrimFraction leaves "1".
  if (std::round(value * scale) / scale >= 1000 && k + 1 < kUnits.size()) {
    value /= 1000;
    ++k;
  }
  return sign + TrimFraction(locale.toString(value, 'f', kUnits[k].digits), locale) + u' ' +
         QLatin1String(kUnits[k].name);
}

QString formatCount(std::int64_t count) { return QLocale().toString(static_cast<qlonglong>(count)); }

QString formatSpeed(double bytesPerSecond) {
  const double mb = bytesPerSecond / 1'000'000;
  return QLocale().toString(mb, 'f', mb < 100 ? 1 : 0) + QStringLiteral(" MB/s");
}

QString formatDuration(double seconds) {
  // Not-a-number fails both comparisons below and would reach the integer cast, which is undefined
  // for it.
  if (std::isnan(seconds)) return QStringLiteral("0 s");
  const double rounded = std::round(seconds);  // halves away from zero
  if (rounded < 0) return QStringLiteral("0 s");
  // Saturate: an engine estimate of 1e300 s must not overflow the integer.
  constexpr double kMax = 9.0e18;
  // kMax lies below the 64-bit maximum of about 9.22e18 and is tested before the cast, so infinity
  // ends here too.
  const auto n = rounded >= kMax ? static_cast<std::int64_t>(kMax)
                                 : static_cast<std::int64_t>(rounded);
  if (n < 60) return QString::number(n) + QStringLiteral(" s");
  if (n < 3600) return QString::number(n / 60) + QStringLiteral(" min");
  // For 13'333 s, 3 whole hours leave 2533 s, which hold 42 whole minutes. The field width of 2
  // writes no minutes as "00".
  return QString::number(n / 3600) + QStringLiteral(" h ") +
         QStringLiteral("%1").arg(static_cast<qlonglong>((n % 3600) / 60), 2, 10, QLatin1Char('0')) +
         QStringLiteral(" min");
}

QString formatAge(std::int64_t hours, const QLocale& locale) {
  const double days = static_cast<double>(hours) / 24;
  if (days < 365) {
    return QStringLiteral("≈ ") + QString::number(static_cast<qlonglong>(std::round(days))) +
           QStringLiteral(" days");
  }
  return QStringLiteral("≈ ") + locale.toString(days / 365, 'f', 1) + QStringLiteral(" years");
}

QString StripControl(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (u == u'\n' || u == u'\r' || u == u'\t') {
      out.append(u' ');
    } else if (u >= 0x20 && (u < 0x7f || u > 0x9f) && !IsBidiControl(u)) {
      out.append(c);
    }
  }
  return out;
}

QString DeviceText(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029) continue;
    out.append(c);
  }
  // Paragraph separators are gone by now, so isolates are paired over the whole text: one opened
  // before a removed separator may still be closed after it.
  return StripStrayBidiControls(out);
}

bool IsBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

QString StripStrayBidiControls(const QString& text) {
  QString out;
  out.reserve(text.size());
  // Where the isolates still open begin in out; one not closed before the
  // paragraph ends would set apart everything after it.
  std::vector<qsizetype> open;
  const auto dropOpen = [&] {
    // From last to first, so that a removal does not shift the positions still to be used.
    for (auto it = open.rbegin(); it != open.rend(); ++it) out.remove(*it, 1);
    open.clear();
  };
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (u >= 0x2066 && u <= 0x2068) {
      open.push_back(out.size());
    } else if (u == 0x2069) {
      if (open.empty()) continue;
      // A closing control belongs to the latest opening one. With openings at 0 and 2, one close
      // keeps the inner pair and leaves position 0 for dropOpen to remove.
      open.pop_back();
    } else if (IsBidiControl(u)) {
      continue;
    } else if (c.direction() == QChar::DirB) {
      // Runs before the separator is appended; a closing control in the next paragraph then finds
      // nothing open and is dropped as well.
      dropOpen();
    }
    out.append(c);
  }
  dropOpen();
  return out;
}

QString Isolated(const QString& text) {
  QString plain = text;
  // Must come before the wrapping: a U+2069 inside the name could otherwise close the added
  // isolate early.
  plain.removeIf([](QChar c) { return IsBidiControl(c.unicode()); });
  // By code point, for the right-to-left scripts outside the basic plane
  // too (Adlam, Hanifi Rohingya, …).
  for (const char32_t c : plain.toUcs4()) {
    const QChar::Direction direction = QChar::direction(c);
    if (direction == QChar::DirR || direction == QChar::DirAL || direction == QChar::DirAN) {
      return QChar(0x2068) + plain + QChar(0x2069);
    }
  }
  return plain;
}

QString LeftToRightLine(const QString& text) {
  int isolates = 0;  // how deep the letter is inside isolates
  for (const char32_t c : text.toUcs4()) {
    switch (QChar::direction(c)) {
      case QChar::DirLRI:
      case QChar::DirRLI:
      case QChar::DirFSI:
        ++isolates;
        break;
      case QChar::DirPDI:
        if (isolates > 0) --isolates;
        break;
      case QChar::DirL:
        return text;
      case QChar::DirR:
      case QChar::DirAL:
        // Outside an isolate the line itself starts with a right-to-left letter and keeps its
        // direction. Digits and punctuation decide nothing and fall to the default case.
        return isolates > 0 ? QChar(0x200E) + text : text;
      default:
        break;
    }
  }
  return text;
}

// --- Texts of the records ---------------------------------------------------------

QString LevelName(HealthLevel level) {
  switch (level) {
    case HealthLevel::good: return QStringLiteral("Good");
    case HealthLevel::caution: return QStringLiteral("Caution");
    case HealthLevel::bad: return QStringLiteral("Bad");
    case HealthLevel::unknown: break;
  }
  return QStringLiteral("Unknown");
}

QString Disk::displayName() const {
  // The vendor must be present and not empty, and the product present; otherwise the model is
  // used, even for a USB disk.
  if (usb && usb->vendor && !usb->vendor->isEmpty() && usb->product) {
    return *usb->vendor + u' ' + *usb->product;
  }
  // A disk that names no model (a virtio disk) goes by its identifier, as
  // the engine titles it, rather than by an empty title.
  return model.isEmpty() ? id : model;
}

QString Disk::subtitle() const {
  QString where;
  if (internal) {
    where = QStringLiteral("Internal");
  } else if (usb) {
    where = QStringLiteral("USB");
  } else {
    where = protocol;
  }
  QString what;
  switch (kind) {
    case Kind::ssd:
      what = QStringLiteral("SSD");
      break;
    case Kind::hdd:
      what = QStringLiteral("Hard disk");
      break;
    case Kind::unknown:
      what = protocol;
      break;
  }
  return QStringList{where, FormatByteCount(sizeBytes), what}.join(Separator());
}

std::optional<QString> Report::Drive::summary() const {
  QStringList parts;
  if (rotationRpm) {
    if (*rotationRpm == 0) {
      parts.push_back(QStringLiteral("SSD"));
    } else {
      parts.push_back(QStringLiteral("HDD") + Separator() + formatCount(*rotationRpm) +
                      QStringLiteral(" rpm"));
    }
  }
  if (formFactor && !formFactor->isEmpty()) parts.push_back(*formFactor);
  if (parts.isEmpty()) return std::nullopt;
  return parts.join(Separator());
}

std::optional<QString> Report::Drive::linkSummary() const {
  if (!interface || interface->isEmpty()) return std::nullopt;
  // The maximum stands in only when linkCurrent is absent. A present but empty linkCurrent is
  // still chosen, and the next test then returns the interface alone.
  const std::optional<QString>& current = linkCurrent ? linkCurrent : linkMax;
  if (!current || current->isEmpty()) return *interface;
  if (linkMax && !linkMax->isEmpty() && *linkMax != *current) {
    return *interface + Separator() + *current + QStringLiteral(" (max ") + *linkMax + u')';
  }
  return *interface + Separator() + *current;
}

}  // namespace platterly::app
