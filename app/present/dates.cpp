#include "present/dates.h"

#include <QRegularExpression>

#include <chrono>

namespace platterly::app::present {
namespace {

// The locale's long date format made abbreviated: without the weekday and
// with the short month name. Locales write these formats in many orders, so
// the parts are removed from the pattern rather than a fixed pattern chosen.
QString AbbreviatedFormat(const QLocale& locale) {
  QString format = locale.dateFormat(QLocale::LongFormat);
  static const QRegularExpression weekday(QStringLiteral("d{3,4}[,.]?\\s*"));
  format.remove(weekday);
  format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
  return format.trimmed();
}

}  // namespace

QDateTime LocalDateTime(Time t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
  return QDateTime::fromMSecsSinceEpoch(ms.count());
}

QString AbbreviatedDate(Time t, const QLocale& locale) {
  return locale.toString(LocalDateTime(t).date(), AbbreviatedFormat(locale));
}

QString AbbreviatedDateTime(Time t, const QLocale& locale) {
  const QDateTime dt = LocalDateTime(t);
  // A short time has hours and minutes; some locales' short formats (Qt's C
  // locale among them) carry seconds too.
  QString time_format = locale.timeFormat(QLocale::ShortFormat);
  static const QRegularExpression seconds(QStringLiteral("[:.]ss?"));
  time_format.remove(seconds);
  return locale.toString(dt.date(), AbbreviatedFormat(locale)) + QStringLiteral(", ") +
         locale.toString(dt.time(), time_format);
}

QString DayMonth(Time t, const QLocale& locale) {
  QString format = AbbreviatedFormat(locale);
  // Drop the year with the separator in front of it ("MMM d, yyyy" → "MMM d").
  static const QRegularExpression year(QStringLiteral("[,.\\s/-]*y+[.]?"));
  format.remove(year);
  return locale.toString(LocalDateTime(t).date(), format.trimmed());
}

}  // namespace platterly::app::present
