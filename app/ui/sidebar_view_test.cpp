#include "ui/sidebar_view.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "ui/test_support.h"
#include "ui/palette.h"
#include "ui/elided_label.h"
#include "ui/widgets.h"

namespace platterly::app::ui {
namespace {

using testing_support::FakeApp;

std::vector<DiskRow*> Rows(SidebarView& view) {
  std::vector<DiskRow*> rows;
  auto* list = view.findChild<QListWidget*>(QStringLiteral("diskList"));
  for (int i = 0; i < list->count(); ++i) rows.push_back(qobject_cast<DiskRow*>(list->itemWidget(list->item(i))));
  return rows;
}

// The sidebar on the guest's four disks, shown and refreshed.
struct GuestSidebar {
  GuestSidebar() : view(app.model->store()) {
    view.resize(270, 500);
    view.show();
    app.Refresh();
  }
  FakeApp app;
  SidebarView view;
};

// The guest's four disks as the sidebar shows them: kind symbols, names,
// descriptions and health dots from their reports.
TEST(SidebarView, ListsTheGuestDisksWithTheirHealth) {
  GuestSidebar sidebar;
  SidebarView& view = sidebar.view;
  const auto rows = Rows(view);
  ASSERT_EQ(rows.size(), 4u);
  const struct {
    const char* name;
    const char* icon;
    present::ColorRole dot;
    double opacity;
  } expected[] = {
      {"PLTR TEST SATA", "internaldrive", present::ColorRole::healthGood, 1.0},
      {"QEMU QEMU USB HARDDRIVE", "externaldrive.badge.questionmark", present::ColorRole::secondary, 1.0},
      {"vda", "internaldrive", present::ColorRole::secondary, 1.0},
      {"QEMU NVMe Ctrl", "externaldrive", present::ColorRole::healthGood, 1.0},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto* name = rows[i]->findChild<ElidedLabel*>(QStringLiteral("name"));
    EXPECT_EQ(name->fullText(), QString::fromLatin1(expected[i].name)) << i;
    EXPECT_EQ(rows[i]->findChild<QLabel*>(QStringLiteral("icon"))->property("iconId").toString(),
              QString::fromLatin1(expected[i].icon)) << i;
    auto* dot = rows[i]->findChild<HealthDot*>(QStringLiteral("dot"));
    EXPECT_EQ(dot->role(), expected[i].dot) << i;
    EXPECT_EQ(dot->opacity(), expected[i].opacity) << i;
  }
  EXPECT_EQ(rows[0]->findChild<ElidedLabel*>(QStringLiteral("subtitle"))->fullText(),
            QStringLiteral("Internal · 268.4 MB · Hard disk"));
  EXPECT_FALSE(view.findChild<QWidget*>(QStringLiteral("noDisks"))->isVisible());
}

TEST(SidebarView, ChoosingARowSelectsItsDiskAndTheStoreSelectsTheRow) {
  FakeApp app;
  SidebarView view(app.model->store());
  view.show();
  app.Refresh();
  // The store selected the first external disk.
  auto* list = view.findChild<QListWidget*>(QStringLiteral("diskList"));
  EXPECT_EQ(app.model->store().selection(), QStringLiteral("sdb"));
  EXPECT_EQ(list->currentRow(), 1);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(3)).center());
  EXPECT_EQ(app.model->store().selection(), QStringLiteral("nvme0n1"));
  app.model->store().setSelection(QStringLiteral("sda"));
  EXPECT_EQ(list->currentRow(), 0);
  // The selected row's texts are drawn in the highlighted text colour.
  auto* name = Rows(view)[0]->findChild<ElidedLabel*>(QStringLiteral("name"));
  EXPECT_EQ(name->palette().color(name->foregroundRole()),
            QApplication::palette().color(QPalette::HighlightedText));
  auto* other = Rows(view)[1]->findChild<ElidedLabel*>(QStringLiteral("name"));
  EXPECT_EQ(other->palette().color(other->foregroundRole()),
            ui::color(present::ColorRole::primary));
}

// The greatest contrast any pixel of the rectangle has against a colour.
double MostContrast(const QImage& image, const QRect& rect, const QColor& against) {
  double most = 1;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      most = std::max(most, Contrast(image.pixelColor(x, y), against));
    }
  }
  return most;
}

// On the selection's highlight a health colour can be as dark as the
// highlight itself: the selected row's dot keeps a ring that stands out
// from it (3:1, as a symbol needs), and the row's texts read on it.
TEST(SidebarView, SelectedRowsDotAndTextsStandOutFromTheHighlight) {
  GuestSidebar sidebar;
  SidebarView& view = sidebar.view;
  for (const char* id : {"sda", "nvme0n1", "sdb"}) {
    sidebar.app.model->store().setSelection(QString::fromLatin1(id));
    auto* list = view.findChild<QListWidget*>(QStringLiteral("diskList"));
    DiskRow* row = Rows(view)[static_cast<std::size_t>(list->currentRow())];
    const QImage image = view.grab().toImage();
    const QColor highlight = list->palette().color(QPalette::Highlight);
    auto* dot = row->findChild<HealthDot*>(QStringLiteral("dot"));
    const QRect at(dot->mapTo(&view, QPoint(0, 0)), dot->size());
    EXPECT_GE(MostContrast(image, at, highlight), 3.0) << id;
    auto* name = row->findChild<ElidedLabel*>(QStringLiteral("name"));
    EXPECT_GE(Contrast(name->palette().color(name->foregroundRole()), highlight), 4.5) << id;
  }
}

TEST(SidebarView, RefreshButtonAndPlaceholderFollowLoading) {
  FakeApp app;
  app.engine.Answer({QStringLiteral("list"), QStringLiteral("--json")},
                    R"({"schema":1,"disks":[]})");
  SidebarView view(app.model->store());
  view.show();
  auto* button = view.findChild<QToolButton*>(QStringLiteral("refreshButton"));
  auto* spinner = view.findChild<QWidget*>(QStringLiteral("refreshSpinner"));
  auto* noDisks = view.findChild<QWidget*>(QStringLiteral("noDisks"));
  EXPECT_EQ(button->property("iconId").toString(), QStringLiteral("arrow.clockwise"));

  // Before the first refresh ends: no placeholder, a spinner, no Ctrl+R.
  app.model->store().refresh(app.scheduler.now());
  EXPECT_TRUE(spinner->isVisible());
  EXPECT_FALSE(button->isVisible());
  EXPECT_FALSE(view.refreshAction()->isEnabled());
  EXPECT_FALSE(noDisks->isVisible());
  app.engine.RunAll();

  // After a refresh that listed nothing.
  EXPECT_TRUE(noDisks->isVisible());
  EXPECT_TRUE(button->isVisible());
  EXPECT_TRUE(view.refreshAction()->isEnabled());
  const std::size_t calls = app.engine.calls.size();
  view.refreshAction()->trigger();
  EXPECT_EQ(app.engine.calls.size(), calls + 1) << "the button refreshes the store";
}

}  // namespace
}  // namespace platterly::app::ui
