#include "present/text.h"

#include <QRegularExpression>

#include "core/formatters.h"

namespace platterly::app::present {

QString keepUnitsWithNumbers(const QString& text) {
  // The units the app's formatters write after a number, also after the
  // number word of the byte-count formatter ("Zero KB").
  static const QRegularExpression unit(
      QStringLiteral(R"((\d|(?<!\w)Zero) ((?:bytes?|[KMGTPE]B(?:/s)?|IOPS|ms|s|min|h|°C|%)(?!\w)))"),
      QRegularExpression::UseUnicodePropertiesOption);
  QString out = text;
  return out.replace(unit, QStringLiteral("\\1\u00a0\\2"));
}

QString plainDiskName(const Disk& disk) {
  // Whether anything is left to show is asked of the name without its
  // marks: an isolate around a space leaves nothing to type.
  const auto plain = [](const QString& text) {
    QString out = DeviceText(text);
    out.removeIf([](QChar c) { return IsBidiControl(c.unicode()); });
    return out.trimmed();
  };
  const QString name = plain(disk.displayName());
  return name.isEmpty() ? plain(disk.id) : name;
}

QString diskName(const Disk& disk) { return Isolated(plainDiskName(disk)); }

QString capitalized(const QString& text, const QString& diskId) {
  if (text.isEmpty()) return text;
  const bool named = !diskId.isEmpty() && text.startsWith(diskId) &&
                     (text.size() == diskId.size() || !text[diskId.size()].isLetterOrNumber());
  if (named) return text;
  const qsizetype first = text.front().isHighSurrogate() && text.size() > 1 ? 2 : 1;
  return text.left(first).toUpper() + text.mid(first);
}

QString windowTitleFor(const QString& heading) {
  QString line = heading;
  for (QChar& c : line) {
    const char16_t u = c.unicode();
    if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029) c = u' ';
  }
  line = StripStrayBidiControls(line).simplified();
  return line.isEmpty() ? QStringLiteral("Platterly") : LeftToRightLine(line);
}

}  // namespace platterly::app::present
