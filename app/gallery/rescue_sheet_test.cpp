// The rescue's sheet inside the real main window, as a person meets it after
// a run that failed after its result: at the window's minimum size the
// outcome shows without scrolling, and nothing sends the rescue back into a
// folder that could not take it.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "gallery/gallery.h"
#include "gallery/windows.h"
#include "ui/disk_map.h"
#include "ui/job_pieces.h"
#include "ui/rescue_view.h"

namespace platterly::gallery {
namespace {

// The widget lies wholly inside the part of the scroll area shown now.
bool ShownWhole(const QScrollArea* scroll, const QWidget* widget) {
  const QRect at(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
  return widget->isVisible() && scroll->viewport()->rect().contains(at);
}

// The buttons of the sheet's header that a person sees.
QStringList HeaderButtons(QWidget* sheet) {
  QStringList titles;
  for (QPushButton* b : sheet->findChild<QWidget*>(QStringLiteral("header"))->findChildren<QPushButton*>()) {
    if (b->isVisibleTo(sheet)) titles << b->text();
  }
  return titles;
}

// The recorded rescue whose image folder filled while it ran: its progress
// maps read 43 % of the disk, its saved map nothing. At 900 × 600 and at a
// large size, the card says it in its first words and the engine's error is
// under it, both in view as the sheet opens; the map shows what was saved;
// there is no "Continue", and no text tells the person to use the same
// folder again.
TEST(RescueSheet, AFolderThatFilledIsToldFirstAndNeverOfferedAgain) {
  for (const QSize size : {kSmallWindowSize, QSize(1920, 1040)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    auto window = StageShot("sheet-rescue-not-saved-small", size);
    ASSERT_TRUE(window);
    const std::vector<QWidget*> windows = Windows(window.get());
    ASSERT_EQ(windows.size(), 2u) << "the sheet is open";
    QWidget* sheet = windows[1];

    auto* card = sheet->findChild<app::ui::RescueResultCard*>();
    ASSERT_NE(card, nullptr) << "the result arrived";
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("headline"))->text(), u"NOT SAVED");
    const QString summary = card->findChild<QLabel*>(QStringLiteral("summary"))->text();
    EXPECT_TRUE(summary.startsWith(u"The image and map could not be saved – run the rescue again into a folder "
                                   u"on a healthy disk."))
        << summary.toStdString();
    auto* failure = sheet->findChild<app::ui::FailureLine*>();
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->text().startsWith(u"writing the image: ")) << failure->text().toStdString();

    auto* scroll = sheet->findChild<QScrollArea*>(QStringLiteral("screenScroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0) << "nothing scrolled";
    EXPECT_TRUE(ShownWhole(scroll, card)) << "the card at " << card->mapTo(scroll->viewport(), QPoint()).y()
                                          << ", " << card->height() << " high, in a view of "
                                          << scroll->viewport()->height();
    EXPECT_TRUE(ShownWhole(scroll, failure));

    EXPECT_EQ(HeaderButtons(sheet), QStringList{QStringLiteral("Done")});
    for (QLabel* label : sheet->findChildren<QLabel*>()) {
      if (!label->isVisibleTo(sheet)) continue;
      EXPECT_FALSE(label->text().contains(u"same folder")) << label->text().toStdString();
      EXPECT_FALSE(label->text().contains(u"Continue")) << label->text().toStdString();
    }

    auto* map = sheet->findChild<app::ui::DiskMapView*>(QStringLiteral("map"));
    ASSERT_NE(map, nullptr);
    const std::vector<app::Cell>& cells = map->grid()->cells();
    ASSERT_EQ(cells.size(), 320u);
    EXPECT_EQ(std::count(cells.begin(), cells.end(), app::Cell::untried), 320) << "nothing of it was saved";
    QStringList legend;
    for (QLabel* text : map->findChildren<QLabel*>(QStringLiteral("legendText"))) legend << text->text();
    EXPECT_TRUE(legend.contains(u"Not saved")) << legend.join(u", ").toStdString();
  }
}

// The rescue whose drive went away: the card says the engine's sentence in
// view at 900 × 600, no failure line repeats it, and "Continue" is offered.
TEST(RescueSheet, ADriveThatWentAwayIsToldAndContinues) {
  auto window = StageShot("sheet-rescue-drive-gone-small");
  ASSERT_TRUE(window);
  QWidget* sheet = Windows(window.get()).back();
  auto* card = sheet->findChild<app::ui::RescueResultCard*>();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("headline"))->text(), u"FAILED");
  const QString summary = card->findChild<QLabel*>(QStringLiteral("summary"))->text();
  EXPECT_TRUE(summary.startsWith(u"sdb went away during the rescue – reconnect it and run the same command to "
                                 u"continue."))
      << summary.toStdString();
  auto* scroll = sheet->findChild<QScrollArea*>(QStringLiteral("screenScroll"));
  ASSERT_NE(scroll, nullptr);
  EXPECT_TRUE(ShownWhole(scroll, card));
  EXPECT_FALSE(sheet->findChild<app::ui::FailureLine*>()->isVisible());
  EXPECT_EQ(HeaderButtons(sheet), (QStringList{QStringLiteral("Continue"), QStringLiteral("Done")}));
  auto* map = sheet->findChild<app::ui::DiskMapView*>(QStringLiteral("map"));
  const std::vector<app::Cell>& cells = map->grid()->cells();
  EXPECT_EQ(std::count(cells.begin(), cells.end(), app::Cell::rescued), 110) << "the saved map's 22 MiB";
}

// The rescue stopped part-way (SIGINT, as the helper stops it), recorded
// from the engine: at the window's first size and at 900 × 600 the card
// says STOPPED with what the engine's result counts, no failure line shows,
// "Continue" is offered beside "Done", and the map shows what the progress
// said was read.
TEST(RescueSheet, AStoppedRescueIsToldAsTheEngineEndedIt) {
  for (const char* shot : {"sheet-stopped", "sheet-rescue-stopped-small"}) {
    SCOPED_TRACE(shot);
    auto window = StageShot(QString::fromLatin1(shot));
    ASSERT_TRUE(window);
    QWidget* sheet = Windows(window.get()).back();
    auto* card = sheet->findChild<app::ui::RescueResultCard*>();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("headline"))->text(), u"STOPPED");
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("summary"))->text().toStdString(),
              "19.9\u00a0MB of 67.1\u00a0MB (29.6\u00a0%) saved. Start the rescue again with the same folder to "
              "continue.");
    EXPECT_FALSE(sheet->findChild<app::ui::FailureLine*>()->isVisible());
    EXPECT_EQ(HeaderButtons(sheet), (QStringList{QStringLiteral("Continue"), QStringLiteral("Done")}));
    auto* map = sheet->findChild<app::ui::DiskMapView*>(QStringLiteral("map"));
    const std::vector<app::Cell>& cells = map->grid()->cells();
    EXPECT_EQ(std::count(cells.begin(), cells.end(), app::Cell::rescued), 90);
  }
}

}  // namespace
}  // namespace platterly::gallery
