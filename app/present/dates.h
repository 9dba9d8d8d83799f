// Dates as the screens write them, in the user's locale and time zone:
// abbreviated dates ("May 1, 2024"), with a short time ("May 1, 2024,
// 9:30 AM"), and the day with the abbreviated month for chart axes ("May 1").
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include "core/session.h"

namespace platterly::app::present {

QDateTime LocalDateTime(Time t);
QString AbbreviatedDate(Time t, const QLocale& locale = QLocale());
QString AbbreviatedDateTime(Time t, const QLocale& locale = QLocale());
QString DayMonth(Time t, const QLocale& locale = QLocale());

}  // namespace platterly::app::present
