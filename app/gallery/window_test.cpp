// The report screen as a person sees it in the real main window, made as the
// gallery makes it from the engine's recorded answers: the disk named above
// it and in the window title, the dividers in their colour, the attribute
// explanations wherever the pointer rests on a row, a table and tiles that
// stay readable at the window's minimum size, and a window whose content
// stays put when the first disk is selected.
#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "gallery/gallery.h"
#include "gallery/windows.h"
#include "ui/attribute_table.h"
#include "ui/content_view.h"
#include "ui/disk_detail.h"
#include "ui/elided_label.h"
#include "ui/look.h"
#include "ui/main_window.h"
#include "ui/metric_tile.h"
#include "ui/palette.h"

namespace platterly::gallery {
namespace {

using app::ui::MainWindow;

// The main window on one recorded report, shown at a size, its work done.
std::unique_ptr<MainWindow> Window(const char* report, QSize size = kWindowSize,
                                   Answers answers = Answers::all,
                                   std::function<void(QJsonObject&)> edit = {}) {
  const QString id = RecordedReport(report).disk.id;
  Shot shot{QStringLiteral("test"),
            [report, id, answers, edit] {
              WindowSetup setup;
              setup.prepare = [report, edit](FakeApp& app) { AnswerWithReport(app, report, edit); };
              setup.selection = id;
              setup.answers = answers;
              return static_cast<QWidget*>(MainWindowShot(std::move(setup)));
            },
            size};
  return std::unique_ptr<MainWindow>(static_cast<MainWindow*>(Stage(shot)));
}

QString Shown(MainWindow& window, const char* name) {
  auto* label = window.findChild<QLabel*>(QString::fromLatin1(name));
  return label && label->isVisibleTo(&window) ? label->text() : QString();
}

TEST(ReportWindow, NamesItsDiskAboveTheReportAndInTheTitle) {
  const struct {
    const char* report;
    const char* title;
    const char* subtitle;  // "" : none shown
    const char* what;
  } cases[] = {
      {"info-sata.json", "PLTR TEST SATA", "PLTR TEST SATA · sda", "the report's model and the identifier"},
      {"info-usb.json", "QEMU QEMU USB HARDDRIVE", "sdb", "a report without a model: the identifier"},
      {"info-virtio.json", "vda", "", "a disk without a model is named by its identifier once"},
  };
  for (const auto& c : cases) {
    auto window = Window(c.report);
    EXPECT_EQ(Shown(*window, "reportTitle"), QString::fromUtf8(c.title)) << c.what;
    EXPECT_EQ(Shown(*window, "reportSubtitle"), QString::fromUtf8(c.subtitle)) << c.what;
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8(c.title) + QStringLiteral(" — Platterly")) << c.what;
  }
}

// The darkest pixel across the middle of a line: the line's own colour.
QColor LineColor(const QImage& image, const QRect& line) {
  QColor darkest = Qt::white;
  const int x = line.center().x();
  for (int y = line.top(); y <= line.bottom(); ++y) {
    const QColor c = image.pixelColor(x, y);
    if (c.lightness() < darkest.lightness()) darkest = c;
  }
  return darkest;
}

// A divider on the report's page, whose background is the base colour, is
// drawn in the separator colour as it is everywhere else, not in the text
// colour (black) of that background.
TEST(ReportWindow, DividersKeepTheSeparatorColour) {
  auto window = Window("info-sata-selftests.json", QSize(1400, 2300));
  const QImage image = window->grab().toImage();
  const QColor page = app::ui::PageBackground(window->palette());
  const QColor expected = app::ui::Blend(app::ui::Separator(window->palette()), page);
  int seen = 0;
  for (QFrame* divider : window->findChildren<QFrame*>(QStringLiteral("divider"))) {
    if (!divider->isVisibleTo(window.get())) continue;
    ++seen;
    const QRect at(divider->mapTo(window.get(), QPoint(0, 0)), divider->size());
    const QColor drawn = LineColor(image, at);
    EXPECT_LT(std::abs(drawn.lightness() - expected.lightness()), 24)
        << divider->parentWidget()->objectName().toStdString() << ": " << drawn.name().toStdString()
        << ", not " << expected.name().toStdString();
  }
  EXPECT_GE(seen, 2) << "the header's divider and the self-test log's";
}

// What Qt shows when the pointer rests on a widget: its tooltip, or its
// parent's when it has none.
QString ToolTipAt(QWidget* w) {
  while (w && w->toolTip().isEmpty()) w = w->parentWidget();
  return w ? w->toolTip() : QString();
}

TEST(ReportWindow, AttributeExplanationShowsOverEveryCellOfItsRow) {
  auto window = Window("info-sata.json", kSmallWindowSize);
  auto* table = window->findChild<app::ui::AttributeTable*>();
  ASSERT_NE(table, nullptr);
  int checked = 0;
  for (app::ui::AttributeRow* row : table->rows()) {
    if (row->look().id != u"05") continue;
    for (QWidget* cell : row->cells()) {
      QWidget* under = row->childAt(cell->geometry().center());
      ASSERT_NE(under, nullptr);
      if (under->objectName() == u"prefail") continue;  // the badge explains itself
      EXPECT_TRUE(ToolTipAt(under).contains(QStringLiteral("Sectors the drive has replaced with spare ones")))
          << under->objectName().toStdString() << ": " << ToolTipAt(under).toStdString();
      ++checked;
    }
  }
  EXPECT_EQ(checked, 7) << "every cell of the row, the name and the raw value among them";
}

// At the window's minimum size the attribute names stay readable with their
// whole "PRE-FAIL" badge.
TEST(ReportWindow, AtTheMinimumSizeAttributeNamesAndBadgesStayWhole) {
  auto window = Window("info-sata.json", kSmallWindowSize);
  auto* table = window->findChild<app::ui::AttributeTable*>();
  ASSERT_NE(table, nullptr);
  for (app::ui::AttributeRow* row : table->rows()) {
    auto* name = row->findChild<app::ui::ElidedLabel*>(QStringLiteral("name"));
    const QString& full = name->fullText();
    EXPECT_GE(name->text().size(), std::min<qsizetype>(full.size(), 16))
        << full.toStdString() << " is shown as " << name->text().toStdString();
    if (auto* badge = row->findChild<QLabel*>(QStringLiteral("prefail"))) {
      const QRect in_cell = badge->geometry();
      EXPECT_GE(badge->width(), badge->sizeHint().width()) << full.toStdString();
      EXPECT_TRUE(badge->parentWidget()->rect().contains(in_cell)) << full.toStdString();
    }
  }
}

// At the window's minimum size the value tiles share the width equally,
// whatever their texts, and each number stays whole: a narrow tile sets it
// smaller.
TEST(ReportWindow, AtTheMinimumSizeTheValueTilesShareTheWidthEqually) {
  const struct {
    const char* report;
    std::function<void(QJsonObject&)> edit;
  } cases[] = {{"info-sata.json", {}}, {"info-nvme.json", {}}, {"info-sata.json", WornDrive}};
  for (const auto& [report, edit] : cases) {
    auto window = Window(report, kSmallWindowSize, Answers::all, edit);
    std::vector<int> widths;
    for (app::ui::MetricTile* tile : window->findChildren<app::ui::MetricTile*>()) {
      widths.push_back(tile->width());
      // Its number whole, inside the tile.
      QLabel* number = tile->number();
      EXPECT_GE(number->width(), QFontMetrics(number->font()).horizontalAdvance(number->text()))
          << report << ": " << number->text().toStdString();
      EXPECT_LE(number->mapTo(tile, QPoint(number->width(), 0)).x(), tile->contentsRect().right() + 1)
          << report << ": " << number->text().toStdString();
    }
    ASSERT_GE(widths.size(), 3u) << report;
    EXPECT_LE(*std::max_element(widths.begin(), widths.end()) - *std::min_element(widths.begin(), widths.end()), 1)
        << report;
  }
}

// A tile's note longer than its two lines ("About 4 hours a day, switched
// on twice a day" at the window's minimum size) ends with "…" on the second
// line instead of losing its end unmarked, and shows whole as the tooltip.
TEST(ReportWindow, ATileNoteLongerThanTwoLinesEndsWithDots) {
  auto window = Window("info-sata.json", kSmallWindowSize, Answers::all, WornDrive);
  const QString usage = QStringLiteral("About 4 hours a day, switched on twice a day");
  int cut = 0;
  for (app::ui::MetricTile* tile : window->findChildren<app::ui::MetricTile*>()) {
    auto* note = tile->findChild<QLabel*>(QStringLiteral("note"));
    const QString full = app::present::TileNote(tile->tile());
    // What is shown fits the label, its second line's descenders too.
    EXPECT_LE(note->heightForWidth(note->width()), note->height()) << note->text().toStdString();
    // Drawn with a no-break space between a number and its unit.
    if (QString(note->text()).replace(QChar(0xa0), u' ') == full) continue;
    ++cut;
    EXPECT_TRUE(note->text().endsWith(u'…')) << note->text().toStdString();
    EXPECT_TRUE(note->toolTip().contains(full)) << note->toolTip().toStdString();
  }
  EXPECT_GE(cut, 1) << usage.toStdString() << " takes three lines in its tile";
}

// Selecting the first disk shows the toolbar's buttons: the content below
// the toolbar stands where it stood while no disk was shown.
TEST(ReportWindow, ContentStaysPutWhenTheFirstDiskIsSelected) {
  auto looking = Window("info-sata.json", kWindowSize, Answers::none);
  ASSERT_TRUE(looking->content()->reportTitle().isEmpty()) << "no disk yet";
  auto showing = Window("info-sata.json", kWindowSize);
  ASSERT_FALSE(showing->content()->reportTitle().isEmpty());
  EXPECT_EQ(showing->content()->mapTo(showing.get(), QPoint(0, 0)).y(),
            looking->content()->mapTo(looking.get(), QPoint(0, 0)).y());
}

// A USB disk's name is its vendor and product, which can run to 136
// characters: it is cut with "…" above the report and in its sidebar row,
// the sidebar keeps the width it has for a short name, and the row's
// health dot stays whole, at the window's minimum size and at its default.
TEST(ReportWindow, ALongNameIsCutWithDotsAndMovesNothing) {
  for (const QSize size : {kSmallWindowSize, kWindowSize}) {
    const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
    auto plain = Window("info-usb.json", size);
    auto window = Window("info-usb.json", size, Answers::all, LongUSBName);
    auto* sidebar = window->findChild<QWidget*>(QStringLiteral("sidebar"));
    EXPECT_EQ(sidebar->width(), plain->findChild<QWidget*>(QStringLiteral("sidebar"))->width()) << at;

    auto* title = window->findChild<app::ui::ElidedLabel*>(QStringLiteral("reportTitle"));
    ASSERT_NE(title, nullptr) << at;
    EXPECT_EQ(title->fullText().size(), 136) << at;
    EXPECT_TRUE(title->text().endsWith(u'…')) << at << ": " << title->text().toStdString();
    auto* page = window->findChild<QWidget*>(QStringLiteral("reportPage"));
    EXPECT_LE(title->mapTo(page, QPoint(title->width(), 0)).x(), page->width()) << at;

    auto* list = window->findChild<QListWidget*>(QStringLiteral("diskList"));
    ASSERT_EQ(list->count(), 1) << at;
    QWidget* row = list->itemWidget(list->item(0));
    const QRect viewport = list->viewport()->rect();
    for (const char* part : {"name", "subtitle", "dot"}) {
      auto* w = row->findChild<QWidget*>(QString::fromLatin1(part));
      const QRect in_list(w->mapTo(list->viewport(), QPoint(0, 0)), w->size());
      EXPECT_TRUE(viewport.contains(in_list))
          << at << ": " << part << " at x " << in_list.left() << " to " << in_list.right()
          << ", the list ends at " << viewport.right();
    }
    auto* name = row->findChild<app::ui::ElidedLabel*>(QStringLiteral("name"));
    EXPECT_TRUE(name->text().endsWith(u'…')) << at << ": " << name->text().toStdString();

    // The sidebar dragged to its narrowest: the dot is still whole.
    auto* split = window->findChild<QSplitter*>(QStringLiteral("split"));
    split->setSizes({0, size.width()});
    QApplication::processEvents();
    ASSERT_EQ(sidebar->width(), sidebar->minimumWidth()) << at;
    auto* dot = row->findChild<QWidget*>(QStringLiteral("dot"));
    const QRect dot_in_list(dot->mapTo(list->viewport(), QPoint(0, 0)), dot->size());
    EXPECT_TRUE(list->viewport()->rect().contains(dot_in_list))
        << at << ": the dot ends at x " << dot_in_list.right() << ", the list at "
        << list->viewport()->rect().right();
  }
}

// What a screen reader finds in the sidebar's list: one item per disk, each
// saying the disk's name, its description and its health, also after a
// report has changed the health of a row that was already listed.
QStringList SpokenRows(MainWindow& window) {
  QStringList names;
  QAccessibleInterface* list =
      QAccessible::queryAccessibleInterface(window.findChild<QListWidget*>(QStringLiteral("diskList")));
  for (int i = 0; list && i < list->childCount(); ++i) {
    QAccessibleInterface* child = list->child(i);
    if (child && child->role() == QAccessible::ListItem) names << child->text(QAccessible::Name);
  }
  return names;
}

TEST(ReportWindow, SidebarRowsSayNameDescriptionAndHealth) {
  // The disk listed, its report not read yet.
  auto listed = Window("info-sata.json", kSmallWindowSize, Answers::listOnly);
  EXPECT_EQ(SpokenRows(*listed),
            QStringList{QStringLiteral("PLTR TEST SATA, Internal, 268.4 MB, Hard disk, Health: Unknown")});
  // Its report read after the list: the row listed before says the health.
  auto read = Window("info-sata.json", kSmallWindowSize);
  EXPECT_EQ(SpokenRows(*read),
            QStringList{QStringLiteral("PLTR TEST SATA, Internal, 268.4 MB, Hard disk, Health: Good")});
}

// The sheet of a disk with a long name, finished, with its three buttons:
// at the window's minimum size it is no wider than the window, the name
// below its title cut with "…" before " · sdb", which stays whole (the
// name used to be cut at the end, and the identifier with it), and every
// button whole.
TEST(ReportWindow, ALongNameIsCutInTheSheetsHeader) {
  auto window = StageShot("sheet-long-name-small");
  ASSERT_TRUE(window);
  const std::vector<QWidget*> windows = Windows(window.get());
  ASSERT_EQ(windows.size(), 2u) << "the sheet is open";
  QWidget* sheet = windows[1];
  EXPECT_LE(sheet->width(), window->width());
  int buttons = 0;
  for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
    if (!button->isVisibleTo(sheet)) continue;
    ++buttons;
    const QRect at(button->mapTo(sheet, QPoint(0, 0)), button->size());
    EXPECT_TRUE(QRect(QPoint(0, 0), window->size()).contains(at)) << button->text().toStdString();
    EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
  }
  EXPECT_EQ(buttons, 3) << "Repair …, Run again and Done";
  auto* subtitle = sheet->findChild<app::ui::ElidedLabel*>(QStringLiteral("subtitle"));
  ASSERT_NE(subtitle, nullptr);
  const QString name = QString::fromLatin1(kLongUSBVendor) + u' ' + QString::fromLatin1(kLongUSBProduct);
  EXPECT_EQ(subtitle->fullText(), name + QStringLiteral(" · sdb"));
  const QString shown = subtitle->text();
  EXPECT_TRUE(shown.endsWith(u"… · sdb")) << shown.toStdString();
  EXPECT_TRUE(name.startsWith(shown.left(shown.size() - 7))) << shown.toStdString();
  EXPECT_GT(shown.size(), 40) << "as much of the name as the header has room for: " << shown.toStdString();
  // Drawn whole within its label, which ends before the buttons.
  EXPECT_LE(subtitle->fontMetrics().horizontalAdvance(shown), subtitle->contentsRect().width())
      << shown.toStdString();
  auto* header = sheet->findChild<QWidget*>(QStringLiteral("header"));
  ASSERT_NE(header, nullptr);
  for (QPushButton* button : header->findChildren<QPushButton*>()) {
    if (!button->isVisibleTo(sheet)) continue;
    EXPECT_LE(subtitle->mapTo(sheet, QPoint(subtitle->width(), 0)).x(), button->mapTo(sheet, QPoint(0, 0)).x())
        << button->text().toStdString();
  }
  EXPECT_EQ(subtitle->accessibleName(), subtitle->fullText());
}

}  // namespace
}  // namespace platterly::gallery
