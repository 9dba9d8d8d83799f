// The one icon list: every icon has an id of its own and draws something,
// and the places that show one record that id.
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <set>

#include "ui/icons.h"

namespace platterly::app::ui {
namespace {

using present::Icon;

// The share icon is the last of the list.
constexpr int kIconCount = static_cast<int>(Icon::share) + 1;

int InkedPixels(const QPixmap& pixmap) {
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  int inked = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 0;
  }
  return inked;
}

TEST(Icons, EveryIconHasItsOwnIdAndDrawsSomething) {
  std::set<QString> ids;
  for (int i = 0; i < kIconCount; ++i) {
    const auto icon = static_cast<Icon>(i);
    const QString id = present::IconId(icon);
    EXPECT_FALSE(id.isEmpty()) << i;
    EXPECT_TRUE(ids.insert(id).second) << "two icons share " << id.toStdString();
    const QPixmap pixmap = IconPixmap(icon, Qt::black, 24);
    EXPECT_EQ(pixmap.size(), QSize(24, 24)) << id.toStdString();
    // More than a speck, less than a filled square.
    const int inked = InkedPixels(pixmap);
    EXPECT_GT(inked, 24) << id.toStdString();
    EXPECT_LT(inked, 24 * 24) << id.toStdString();
  }
}

TEST(Icons, PlacesRecordTheIdTheyShow) {
  QLabel label;
  SetIcon(&label, Icon::checkCircle, Qt::black, 18);
  EXPECT_EQ(label.property("iconId").toString(), u"checkmark.circle.fill");
  EXPECT_EQ(label.size(), QSize(18, 18));

  QPushButton button;
  SetIcon(&button, Icon::waveform, Qt::black, 16);
  EXPECT_EQ(button.property("iconId").toString(), u"waveform.path.ecg");
  EXPECT_EQ(button.iconSize(), QSize(16, 16));

  // A tile keeps its size whatever the icon's.
  IconTile tile(32, 8, [](const QPalette& p) { return p.color(QPalette::Base); });
  tile.setIcon(present::DiskIcon(Disk::Kind::ssd), Qt::black, 19);
  EXPECT_EQ(tile.property("iconId").toString(), u"externaldrive");
  EXPECT_EQ(tile.size(), QSize(32, 32));
}

}  // namespace
}  // namespace platterly::app::ui
