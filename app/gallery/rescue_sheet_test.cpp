// The rescue's sheet inside the real main window, as a person meets it after
// a run that failed: at the window's minimum size the outcome shows without
// scrolling and is read first, and nothing sends the rescue back into a
// folder that could not take it.
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "gallery/gallery.h"
#include "gallery/windows.h"
#include "ui/disk_map.h"
#include "ui/job_pieces.h"
#include "ui/rescue_view.h"
#include "ui/widgets.h"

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

// What a screen reader reads of a widget, in its order: the names of the
// shown texts and controls, depth first through the accessible tree.
QStringList ReadingOrder(QWidget* root) {
  QStringList names;
  const std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* a) {
    if (!a || a->state().invisible) return;
    if (const QString name = a->text(QAccessible::Name); !name.isEmpty()) names << name;
    for (int i = 0; i < a->childCount(); ++i) walk(a->child(i));
  };
  walk(QAccessible::queryAccessibleInterface(root));
  return names;
}

// Where the first name that begins with the text is read; -1 when none is.
qsizetype ReadAt(const QStringList& names, const QString& text) {
  for (qsizetype i = 0; i < names.size(); ++i) {
    if (names[i].startsWith(text)) return i;
  }
  return -1;
}

// The widgets of a screen that Tab reaches, in the order it reaches them.
std::vector<QWidget*> TabStops(QWidget* screen) {
  std::vector<QWidget*> stops;
  QWidget* w = screen;
  for (int i = 0; i < 1000; ++i) {
    w = w->nextInFocusChain();
    if (w == screen) break;
    if (screen->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(screen)) stops.push_back(w);
  }
  return stops;
}

// A shot's main window with the rescue sheet open over it, the sheet and
// its result card (null where either is missing).
struct StagedSheet {
  std::unique_ptr<QWidget> window;
  QWidget* sheet = nullptr;
  app::ui::RescueResultCard* card = nullptr;
};
StagedSheet StageSheet(const char* shot, QSize size = {}) {
  StagedSheet staged;
  staged.window = StageShot(QString::fromLatin1(shot), size);
  if (!staged.window) return staged;
  const std::vector<QWidget*> windows = Windows(staged.window.get());
  if (windows.size() != 2) return staged;
  staged.sheet = windows[1];
  staged.card = staged.sheet->findChild<app::ui::RescueResultCard*>();
  return staged;
}

// Rescues whose folder could not take the image or its map with nothing
// kept there to go on from, recorded in the test guest: one whose first
// save after it began reading failed at the flush of the image (its
// folder's disk went offline; the error as a failing flush gives it), one
// refused for too little free space and one whose first save failed (no
// result at all). At 900 × 600
// and at a large size, the card says it in its first words and the
// engine's error is under it, both in view as the sheet opens, and a
// screen reader and Tab meet them first, as they are drawn; the map shows
// what was saved; there is no "Continue", and no text tells the person to
// use the same folder again. A zero amount stays whole on its line.
TEST(RescueSheet, AFolderThatCouldNotTakeTheImageIsToldFirstAndNeverOfferedAgain) {
  const QSize large(1920, 1040);
  const struct {
    const char* shot;
    QSize size;           // none: the shot's own
    const char* summary;  // the card's sentence begins so
    const char* failure;  // the failure line begins so
    bool hasResult;
  } cases[] = {
      {"sheet-rescue-not-saved", large,
       "The image and map could not be saved – run the rescue again into a folder on a healthy disk. Nothing was "
       "saved.",
       "saving the image: sync ", true},
      {"sheet-rescue-not-saved-small", {}, "The image and map could not be saved", "saving the image: sync ", true},
      {"sheet-rescue-no-space", large,
       "The image and map could not be saved – run the rescue again into a folder with room for 67.1\u00a0MB. "
       "Nothing was saved.",
       "not enough free space for the image: it needs 67.1 MB, 33.6 MB is free", false},
      {"sheet-rescue-no-space-small", {}, "The image and map could not be saved",
       "not enough free space for the image", false},
      {"sheet-rescue-first-save-failed-small", {}, "The image and map could not be saved",
       "saving the map: open /mnt/inodes/disk.img.map.tmp: no space left on device", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shot);
    const StagedSheet staged = StageSheet(c.shot, c.size);
    ASSERT_NE(staged.sheet, nullptr) << "the sheet is open";
    ASSERT_NE(staged.card, nullptr) << "the card is shown";
    QWidget* sheet = staged.sheet;
    app::ui::RescueResultCard* card = staged.card;
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("headline"))->text(), u"NOT SAVED");
    const QString summary = card->findChild<QLabel*>(QStringLiteral("summary"))->text();
    EXPECT_TRUE(summary.startsWith(QString::fromUtf8(c.summary))) << summary.toStdString();
    auto* failure = sheet->findChild<app::ui::FailureLine*>();
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->text().startsWith(QString::fromUtf8(c.failure))) << failure->text().toStdString();

    auto* scroll = sheet->findChild<QScrollArea*>(QStringLiteral("screenScroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0) << "nothing scrolled";
    EXPECT_TRUE(ShownWhole(scroll, card)) << "the card at " << card->mapTo(scroll->viewport(), QPoint()).y()
                                          << ", " << card->height() << " high, in a view of "
                                          << scroll->viewport()->height();
    EXPECT_TRUE(ShownWhole(scroll, failure));

    auto* view = sheet->findChild<app::ui::RescueView*>();
    ASSERT_NE(view, nullptr);
    const QStringList read = ReadingOrder(view);
    const qsizetype headline = ReadAt(read, QStringLiteral("NOT SAVED"));
    const qsizetype error = ReadAt(read, QString::fromUtf8(c.failure).left(20));
    const qsizetype map = ReadAt(read, QStringLiteral("Rescue copy"));
    EXPECT_TRUE(headline >= 0 && headline < error && error < map)
        << "read as drawn: the card, the error, then the map; read: " << read.join(u" / ").toStdString();
    if (c.hasResult) {
      const std::vector<QWidget*> stops = TabStops(view);
      ASSERT_FALSE(stops.empty());
      EXPECT_EQ(stops.front(), card->findChild<QPushButton*>(QStringLiteral("show")))
          << "Tab reaches the card first, where it is drawn; first: " << stops.front()->objectName().toStdString();
    } else {
      EXPECT_FALSE(card->findChild<QPushButton*>(QStringLiteral("show"))->isVisibleTo(sheet))
          << "the engine removed what it began: no image to show";
    }

    EXPECT_EQ(HeaderButtons(sheet), QStringList{QStringLiteral("Done")});
    for (QLabel* label : sheet->findChildren<QLabel*>()) {
      if (!label->isVisibleTo(sheet)) continue;
      EXPECT_FALSE(label->text().contains(u"same folder")) << label->text().toStdString();
      EXPECT_FALSE(label->text().contains(u"Continue")) << label->text().toStdString();
    }

    auto* mapView = sheet->findChild<app::ui::DiskMapView*>(QStringLiteral("map"));
    ASSERT_NE(mapView, nullptr);
    const std::vector<app::Cell>& cells = mapView->grid()->cells();
    ASSERT_EQ(cells.size(), 320u);
    EXPECT_EQ(std::count(cells.begin(), cells.end(), app::Cell::untried), 320) << "nothing of it was saved";
    if (c.hasResult) {
      QStringList legend;
      for (QLabel* text : mapView->findChildren<QLabel*>(QStringLiteral("legendText"))) legend << text->text();
      EXPECT_TRUE(legend.contains(u"Not saved")) << legend.join(u", ").toStdString();
    }
  }
}

// Rescues continued into a folder that failed before they read anything,
// recorded in the test guest (the folder mounted read-only, where the
// engine gives the map's figures with its verdict; a FAT folder filled so
// the image cannot grow; a FAT folder that takes no file of the disk's
// size), each with its first run's map beside the image. At 900 × 600 and
// at a large size the card says, in view as the sheet opens, that the
// earlier image and map are still in the folder and how much they hold;
// the map and the Rescued figure are theirs; the advice beside the image
// fits the cause; the image can be shown; "Continue" is offered where the
// folder can take the image once mended.
TEST(RescueSheet, AContinuedRescueWhoseFolderFailedTellsWhatTheFolderStillHolds) {
  const QSize large(1920, 1040);
  const struct {
    const char* shot;
    QSize size;           // none: the shot's own
    const char* summary;  // the card's sentences begin so
    const char* advice;   // the way on, in the card and beside the image, begins so
    const char* failure;  // the failure line ends so
    const char* rescued;  // the Rescued figure
    int rescuedCells;
    bool continues = true;  // "Continue" is offered: the same folder can take it once mended
  } cases[] = {
      {"sheet-rescue-continue-read-only", large,
       "The folder has become read-only. The image and its map as last saved are still in it: 19.9\u00a0MB of "
       "67.1\u00a0MB (29.6\u00a0%) rescued.",
       "Make the folder writable again and choose Continue – or copy the image and its map together to a folder "
       "on a healthy disk",
       ": read-only file system", "19.9\u00a0MB", 95},
      {"sheet-rescue-continue-read-only-small", {},
       "The folder has become read-only. The image and its map as last saved are still in it: 19.9\u00a0MB of "
       "67.1\u00a0MB (29.6\u00a0%) rescued.",
       "Make the folder writable again and choose Continue", ": read-only file system", "19.9\u00a0MB", 95},
      {"sheet-rescue-continue-full-small", {},
       "The folder’s disk is full. The image and map of the earlier runs are still in it: 21\u00a0MB of "
       "67.1\u00a0MB (31.2\u00a0%) rescued.",
       "Make room on the folder’s disk and choose Continue – or copy the image and its map together to a folder "
       "with room for 67.1\u00a0MB",
       ": no space left on device", "21\u00a0MB", 100},
      {"sheet-rescue-continue-too-large-small", {},
       "The folder’s file system takes no file of 5.37\u00a0GB, the size of the image. The image and map of the "
       "earlier runs are still in it: 69.2\u00a0MB of 5.37\u00a0GB (1.2\u00a0%) rescued.",
       "Copy the image and its map together to a folder on a disk whose file system takes a file of "
       "5.37\u00a0GB",
       ": file too large", "69.2\u00a0MB", 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shot);
    const StagedSheet staged = StageSheet(c.shot, c.size);
    ASSERT_NE(staged.sheet, nullptr) << "the sheet is open";
    ASSERT_NE(staged.card, nullptr) << "the card is shown";
    QWidget* sheet = staged.sheet;
    app::ui::RescueResultCard* card = staged.card;
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("headline"))->text(), u"FAILED");
    const QString summary = card->findChild<QLabel*>(QStringLiteral("summary"))->text();
    EXPECT_TRUE(summary.startsWith(QString::fromUtf8(c.summary))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QString::fromUtf8(c.advice))) << summary.toStdString();
    EXPECT_TRUE(card->findChild<QPushButton*>(QStringLiteral("show"))->isVisibleTo(sheet))
        << "the earlier image is there to show";
    auto* failure = sheet->findChild<app::ui::FailureLine*>();
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->text().endsWith(QString::fromUtf8(c.failure))) << failure->text().toStdString();
    auto* scroll = sheet->findChild<QScrollArea*>(QStringLiteral("screenScroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(ShownWhole(scroll, card)) << "the card at " << card->mapTo(scroll->viewport(), QPoint()).y()
                                          << ", " << card->height() << " high, in a view of "
                                          << scroll->viewport()->height();

    bool advised = false;
    bool figure = false;
    for (QLabel* label : sheet->findChildren<QLabel*>()) {
      if (!label->isVisibleTo(sheet)) continue;
      advised |= label->text().startsWith(QString::fromUtf8(c.advice));
      figure |= QString(label->text()).replace(u' ', QChar(0xa0)) == QString::fromUtf8(c.rescued);
      EXPECT_FALSE(label->text().contains(u"Nothing was saved")) << label->text().toStdString();
    }
    EXPECT_TRUE(advised) << "the advice fits the cause";
    EXPECT_TRUE(figure) << "the Rescued figure is the earlier map's";
    const QStringList buttons = c.continues ? QStringList{QStringLiteral("Continue"), QStringLiteral("Done")}
                                            : QStringList{QStringLiteral("Done")};
    EXPECT_EQ(HeaderButtons(sheet), buttons);

    auto* map = sheet->findChild<app::ui::DiskMapView*>(QStringLiteral("map"));
    ASSERT_NE(map, nullptr);
    const std::vector<app::Cell>& cells = map->grid()->cells();
    EXPECT_EQ(std::count(cells.begin(), cells.end(), app::Cell::rescued), c.rescuedCells)
        << "the earlier runs' map";
  }
}

// Rescues whose folder filled or turned read-only part-way, recorded in the
// test guest, each with the map it left beside the image. At 900 × 600 and
// at a large size the card says, in view as the sheet opens, that the
// image and its map as last saved are still in the folder, in the result's
// figures, which are that map's: the header's settled share reads as the
// card's share, and the Rescued figure and the map are the map's; the way
// on fits the cause, after reconnecting the drive when it went away too; "Open the image" is drawn filled with the accent,
// unlike "Show in Folder"; "Continue" is offered beside "Done".
TEST(RescueSheet, AFolderThatFailedMidwayKeepsWhatItSavedAndContinues) {
  const QSize large(1920, 1040);
  const struct {
    const char* shot;
    QSize size;
    const char* summary;  // the card's sentence, units kept with their numbers
    const char* failure;  // the failure line begins so
    const char* percent;  // the header's, and the card's
    const char* rescued;  // the Rescued figure
    int rescuedCells;
  } cases[] = {
      {"sheet-rescue-fill-midway", large,
       "The folder’s disk is full. The image and its map as last saved are still in it: 65 MB of 67.1 MB "
       "(96.8 %) rescued. Make room on the folder’s disk and choose Continue – or copy the image and its map "
       "together to a folder with room for 67.1 MB, then choose “Rescue copy …” and that folder to continue "
       "there.",
       "writing the image: write ", "96.8", "65 MB", 310},
      {"sheet-rescue-fill-midway-small", {},
       "The folder’s disk is full. The image and its map as last saved are still in it: 65 MB of 67.1 MB "
       "(96.8 %) rescued.",
       "writing the image: write ", "96.8", "65 MB", 310},
      {"sheet-rescue-read-only-midway", large,
       "The folder has become read-only. The image and its map as last saved are still in it: 32.5 MB of "
       "67.1 MB (48.4 %) rescued. Make the folder writable again and choose Continue – or copy the image and its "
       "map together to a folder on a healthy disk, then choose “Rescue copy …” and that folder to continue "
       "there.",
       "saving the image: sync ", "48.4", "32.5 MB", 155},
      {"sheet-rescue-read-only-midway-small", {},
       "The folder has become read-only. The image and its map as last saved are still in it: 32.5 MB of "
       "67.1 MB (48.4 %) rescued.",
       "saving the image: sync ", "48.4", "32.5 MB", 155},
      // The drive went away too: reconnecting it comes first, then the
      // folder's way on; the failure line is the folder's alone.
      {"sheet-rescue-gone-folder-failed", large,
       "sdb went away during the rescue, and the folder could not take the image and its map. The image and its "
       "map as last saved are still in it: 32.5 MB of 67.1 MB (48.4 %) rescued. Reconnect sdb first. Copy the "
       "image and its map together to a folder on a healthy disk, then choose “Rescue copy …” and that folder to "
       "continue there.",
       "saving the image: sync ", "48.4", "32.5 MB", 155},
      {"sheet-rescue-gone-folder-failed-small", {},
       "sdb went away during the rescue, and the folder could not take the image and its map. The image and its "
       "map as last saved are still in it: 32.5 MB of 67.1 MB (48.4 %) rescued. Reconnect sdb first.",
       "saving the image: sync ", "48.4", "32.5 MB", 155},
  };
  const auto plain = [](QString text) { return text.replace(QChar(0xa0), u' '); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shot);
    const StagedSheet staged = StageSheet(c.shot, c.size);
    ASSERT_NE(staged.sheet, nullptr) << "the sheet is open";
    ASSERT_NE(staged.card, nullptr) << "the card is shown";
    QWidget* sheet = staged.sheet;
    app::ui::RescueResultCard* card = staged.card;
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("headline"))->text(), u"FAILED");
    const QString summary = plain(card->findChild<QLabel*>(QStringLiteral("summary"))->text());
    EXPECT_TRUE(summary.startsWith(QString::fromUtf8(c.summary))) << summary.toStdString();
    auto* failure = sheet->findChild<app::ui::FailureLine*>();
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->text().startsWith(QString::fromUtf8(c.failure))) << failure->text().toStdString();
    auto* scroll = sheet->findChild<QScrollArea*>(QStringLiteral("screenScroll"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(ShownWhole(scroll, card)) << "the card at " << card->mapTo(scroll->viewport(), QPoint()).y()
                                          << ", " << card->height() << " high, in a view of "
                                          << scroll->viewport()->height();

    // One share for one map: the header's settled share is the card's.
    auto* view = sheet->findChild<app::ui::RescueView*>();
    ASSERT_NE(view, nullptr);
    const QString percent = plain(view->findChild<QLabel*>(QStringLiteral("percent"))->text());
    EXPECT_EQ(percent, QString::fromUtf8(c.percent) + QStringLiteral(" %"));
    EXPECT_TRUE(summary.contains(u'(' + percent + u')')) << summary.toStdString();
    bool figure = false;
    for (QLabel* label : sheet->findChildren<QLabel*>()) {
      if (!label->isVisibleTo(sheet)) continue;
      figure |= plain(label->text()) == QString::fromUtf8(c.rescued);
      EXPECT_FALSE(label->text().contains(u"Nothing was saved")) << label->text().toStdString();
      EXPECT_FALSE(label->text().contains(u"run the rescue again")) << label->text().toStdString();
    }
    EXPECT_TRUE(figure) << "the Rescued figure is the saved map's";
    auto* map = sheet->findChild<app::ui::DiskMapView*>(QStringLiteral("map"));
    ASSERT_NE(map, nullptr);
    const std::vector<app::Cell>& cells = map->grid()->cells();
    EXPECT_EQ(std::count(cells.begin(), cells.end(), app::Cell::rescued), c.rescuedCells) << "the saved map";

    // "Open the image" is the card's prominent button.
    auto* open = card->findChild<QPushButton*>(QStringLiteral("open"));
    auto* show = card->findChild<QPushButton*>(QStringLiteral("show"));
    ASSERT_TRUE(open && show);
    ASSERT_TRUE(open->isVisibleTo(sheet));
    auto* prominent = qobject_cast<app::ui::ProminentButton*>(open);
    ASSERT_NE(prominent, nullptr) << "drawn like " << show->text().toStdString();
    const QImage openShot = open->grab().toImage();

    const QImage showShot = show->grab().toImage();
    // Inside the frame, left of the title.
    const QPoint inside(static_cast<int>(2 * openShot.devicePixelRatio()), openShot.height() / 2);
    EXPECT_EQ(openShot.pixelColor(inside).rgb(), prominent->fill().rgb()) << "filled with the accent";
    EXPECT_NE(showShot.pixelColor(inside).rgb(), prominent->fill().rgb());

    EXPECT_EQ(HeaderButtons(sheet), (QStringList{QStringLiteral("Continue"), QStringLiteral("Done")}));
  }
}

// The rescue whose drive went away: the card says the engine's sentence in
// view at 900 × 600 with the app's way on, the "Continue" that is offered;
// no failure line repeats it.
TEST(RescueSheet, ADriveThatWentAwayIsToldAndContinues) {
  const StagedSheet staged = StageSheet("sheet-rescue-drive-gone-small");
  ASSERT_NE(staged.card, nullptr);
  QWidget* sheet = staged.sheet;
  app::ui::RescueResultCard* card = staged.card;
  EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("headline"))->text(), u"FAILED");
  const QString summary = card->findChild<QLabel*>(QStringLiteral("summary"))->text();
  EXPECT_TRUE(summary.startsWith(u"sdb went away during the rescue – reconnect it and choose Continue."))
      << summary.toStdString();
  EXPECT_FALSE(summary.contains(u"command")) << "the command line's words";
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
    const StagedSheet staged = StageSheet(shot);
    ASSERT_NE(staged.card, nullptr);
    QWidget* sheet = staged.sheet;
    app::ui::RescueResultCard* card = staged.card;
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
