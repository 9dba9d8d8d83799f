#include "ui/digits.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "ui/metric_tile.h"

namespace platterly::app::ui {
namespace {

// GNOME's font, whose 1 is a third narrower than its 0 (fonts-cantarell);
// without it the test skips, except under CI.
#define NEED_PROPORTIONAL_DIGITS(font)                                                       \
  QFont font(QStringLiteral("Cantarell"));                                                   \
  font.setPixelSize(28);                                                                     \
  if (QFontInfo(font).family() != u"Cantarell") {                                            \
    if (qEnvironmentVariable("CI") == u"true") FAIL() << "fonts-cantarell is missing";      \
    GTEST_SKIP() << "fonts-cantarell is missing (scripts/setup installs it)";                \
  }                                                                                          \
  ASSERT_TRUE(DigitsDiffer(QFontMetricsF(font)))

// Numbers keep their width when their digits change, also in a font whose
// digits differ: a counter does not jiggle, a column lines up.
TEST(Digits, NumbersKeepTheirWidthInAFontWithProportionalDigits) {
  NEED_PROPORTIONAL_DIGITS(font);
  const struct {
    const char* narrow;
    const char* wide;
  } cases[] = {{"111", "808"}, {"11,111 h", "80,808 h"}, {"41 °C", "80 °C"}, {"1.1 TB", "8.8 TB"}};
  for (const auto& c : cases) {
    const QString narrow = QString::fromUtf8(c.narrow);
    const QString wide = QString::fromUtf8(c.wide);
    EXPECT_LT(QFontMetricsF(font).horizontalAdvance(narrow), QFontMetricsF(font).horizontalAdvance(wide))
        << "the font's own widths differ: " << c.narrow;
    DigitsLabel a(narrow), b(wide);
    a.setFont(font);
    b.setFont(font);
    EXPECT_EQ(a.sizeHint().width(), b.sizeHint().width()) << c.narrow << " and " << c.wide;
  }
  // A tile's number counting up: 11 and 88 take the same room.
  CountingText counting(11, 0);
  counting.setFont(font);
  const int at11 = counting.sizeHint().width();
  counting.setValue(88);
  EXPECT_EQ(counting.sizeHint().width(), at11);
}

// Each digit is drawn in a cell as wide as the widest digit: the second
// digit of "18" stands where that of "88" stands.
TEST(Digits, DigitsAreDrawnInCellsOfOneWidth) {
  NEED_PROPORTIONAL_DIGITS(font);
  auto right_edge = [&](const QString& text) {
    QImage image(200, 50, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    DrawTabular(p, QRectF(0, 0, 200, 50), Qt::AlignLeft | Qt::AlignVCenter, text);
    p.end();
    int edge = 0;
    for (int x = 0; x < image.width(); ++x) {
      for (int y = 0; y < image.height(); ++y) {
        if (qGray(image.pixel(x, y)) < 128) edge = x;
      }
    }
    return edge;
  };
  EXPECT_NEAR(right_edge(QStringLiteral("18")), right_edge(QStringLiteral("88")), 1);
  EXPECT_NEAR(right_edge(QStringLiteral("1,8")), right_edge(QStringLiteral("8,8")), 1);
  EXPECT_EQ(TabularAdvance(QFontMetricsF(font), QStringLiteral("1111")),
            TabularAdvance(QFontMetricsF(font), QStringLiteral("0000")));
  // Cut to a width, measured the same way.
  const QString cut = ElidedTabular(QFontMetricsF(font), QStringLiteral("123456789 (Min/Max 31/31)"),
                                    Qt::ElideMiddle, 120);
  EXPECT_TRUE(cut.contains(u'…'));
  EXPECT_LE(TabularAdvance(QFontMetricsF(font), cut), 120);
}

}  // namespace
}  // namespace platterly::app::ui
