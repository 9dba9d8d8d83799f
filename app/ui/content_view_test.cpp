#include "ui/content_view.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include "present/main_window.h"
#include "ui/test_support.h"

namespace platterly::app::ui {
namespace {

using testing_support::FakeApp;

// The open confirmation of the given name, or null.
QMessageBox* Box(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->objectName() == QLatin1String(name)) return qobject_cast<QMessageBox*>(w);
  }
  return nullptr;
}

void Press(QMessageBox* box, const QString& title) {
  ASSERT_NE(box, nullptr);
  for (QAbstractButton* b : box->buttons()) {
    if (b->text() == title) {
      QTest::mouseClick(b, Qt::LeftButton);
      QApplication::processEvents();
      return;
    }
  }
  FAIL() << "no button " << title.toStdString();
}

QStringList ButtonTitles(QMessageBox* box) {
  QStringList titles;
  for (QAbstractButton* b : box->buttons()) titles << b->text();
  titles.sort();
  return titles;
}

// A toolbar button is shown: its action in the toolbar is visible.
bool Shown(QToolBar* toolbar, const char* name) {
  auto* button = toolbar->findChild<QToolButton*>(QString::fromLatin1(name));
  for (QAction* action : toolbar->actions()) {
    if (toolbar->widgetForAction(action) == button) return action->isVisible();
  }
  return false;
}

QString DetailTitle(ContentView& view) {
  auto* stack = view.findChild<QStackedWidget*>(QStringLiteral("detail"));
  if (stack->currentWidget()->objectName() == u"reportPage") return QStringLiteral("report");
  return stack->currentWidget()->findChild<QLabel*>(QStringLiteral("title"))->text();
}

// Captures what the main window hands to the sheets it presents.
struct FakeSheets {
  std::optional<SheetHooks> sheet;
  std::function<void()> confirmImportant, dismissImportant;
  std::function<void(const FormatOptions&)> erase;
  std::function<void()> dismissErase;
  Views views() {
    Views v;
    v.sheet = [this](const Operation&, SheetHooks hooks) {
      sheet = hooks;
      return new QWidget;
    };
    v.importantSheet = [this](const Operation&, std::function<void()> dismiss, std::function<void()> confirm) {
      dismissImportant = dismiss;
      confirmImportant = confirm;
      return new QWidget;
    };
    v.eraseSheet = [this](const Disk&, std::function<void()> dismiss, std::function<void(const FormatOptions&)> e) {
      dismissErase = dismiss;
      erase = e;
      return new QWidget;
    };
    return v;
  }
};

class ContentViewTest : public ::testing::Test {
 protected:
  std::unique_ptr<ContentView> Make(Views views = {}) {
    auto view = std::make_unique<ContentView>(app.model->store(), app.model->helper(),
                                              app.model->activity(), app.scheduler, std::move(views));
    view->resize(1000, 700);
    view->show();  // asks the store to refresh
    app.engine.RunAll();
    return view;
  }
  QMenu* OperationsMenu(ContentView& view) {
    auto* menu = view.findChild<QMenu*>(QStringLiteral("operationsMenu"));
    Q_EMIT menu->aboutToShow();
    return menu;
  }
  void Choose(ContentView& view, const QString& title) {
    for (QAction* a : OperationsMenu(view)->actions()) {
      if (a->text() == title) return a->trigger();
    }
    FAIL() << "no item " << title.toStdString();
  }
  FakeApp app;
};

TEST_F(ContentViewTest, WithoutEngineTheFailureShowsAndTheToolbarIsEmpty) {
  app.engine.missing = true;
  auto view = Make();
  EXPECT_EQ(DetailTitle(*view), QStringLiteral("Disks couldn’t be read"));
  EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("description"))->text(),
            QStringLiteral("The platterly engine is missing from the app bundle."));
  for (const char* name : {"readUSB", "readTest", "share"}) {
    EXPECT_FALSE(Shown(view->toolbar(), name)) << name;
  }
}

TEST_F(ContentViewTest, DetailFollowsSelectionAndKeepsTheReportThroughALaterFailure) {
  auto view = Make();
  EXPECT_EQ(DetailTitle(*view), QStringLiteral("report"));
  auto* toolbar = view->toolbar();
  EXPECT_TRUE(Shown(toolbar, "readUSB")) << "the guest's USB bridge passes SMART through";
  app.model->store().setSelection(QStringLiteral("sda"));
  EXPECT_FALSE(Shown(toolbar, "readUSB"));
  EXPECT_TRUE(Shown(toolbar, "share"));

  // The engine disappears: the next refresh fails, the report stays.
  app.engine.missing = true;
  app.Refresh();
  EXPECT_EQ(DetailTitle(*view), QStringLiteral("report"));

  // A vanished disk still selected.
  app.model->store().setSelection(QStringLiteral("sdz"));
  EXPECT_EQ(DetailTitle(*view), QStringLiteral("No disk selected"));
  EXPECT_FALSE(Shown(toolbar, "readTest"));
}

// Another selection builds a fresh report screen; a new report of the same
// disk goes into the screen there is, when it can take it.
TEST_F(ContentViewTest, ReportScreenIsMadePerDiskAndUpdatedInPlace) {
  int made = 0, updated = 0;
  Views views;
  views.detail = [&](const Disk&, const Report*, const DriveHistory*, std::function<void(const Operation&)>) {
    ++made;
    return new QWidget;
  };
  views.updateDetail = [&](QWidget*, const Report*, const DriveHistory*) {
    ++updated;
    return true;
  };
  auto view = Make(views);
  const int first = made;
  app.model->store().setSelection(QStringLiteral("sda"));
  EXPECT_EQ(made, first + 1);
  Report changed = app.model->store().reports().at(QStringLiteral("sda"));
  changed.health.level = HealthLevel::caution;
  app.model->store().apply(changed, app.scheduler.now());
  EXPECT_EQ(made, first + 1) << "no new screen for the same disk";
  EXPECT_GE(updated, 1);
}

TEST_F(ContentViewTest, ReadingBadgeWhileTheFirstReportIsRead) {
  app.engine.missing = false;
  auto view = std::make_unique<ContentView>(app.model->store(), app.model->helper(),
                                            app.model->activity(), app.scheduler, Views{});
  view->show();
  app.engine.RunOne();  // the list arrives, the reports not yet
  auto* badge = view->findChild<ReadingBadge*>(QStringLiteral("readingBadge"));
  EXPECT_EQ(DetailTitle(*view), QStringLiteral("report"));
  EXPECT_TRUE(badge->isVisible());
  EXPECT_EQ(badge->text(), QStringLiteral("Reading QEMU QEMU USB HARDDRIVE …"));
  app.engine.RunAll();
  EXPECT_FALSE(badge->isVisible());
}

TEST_F(ContentViewTest, OperationsMenuDependsOnTheDisk) {
  auto view = Make();
  auto titles = [&] {
    QStringList out;
    for (QAction* a : OperationsMenu(*view)->actions()) out << (a->isSeparator() ? QStringLiteral("—") : a->text());
    return out;
  };
  app.model->store().setSelection(QStringLiteral("sda"));
  EXPECT_EQ(titles().last(), QStringLiteral("Repair unreadable sectors …"));
  app.model->store().setSelection(QStringLiteral("sdb"));
  EXPECT_EQ(titles().mid(7), (QStringList{"—", "Check real capacity …", "Erase …", "Erase Securely …"}));
}

// A click on "Read test" runs the quick test at once; the sheet's dismiss
// closes it; its next closes it and opens it again for the follow-up.
TEST_F(ContentViewTest, QuickTestOpensTheSheetAndNextReopensItForTheRepair) {
  FakeSheets sheets;
  auto view = Make(sheets.views());
  QTest::mouseClick(view->toolbar()->findChild<QToolButton*>(QStringLiteral("readTest")), Qt::LeftButton);
  ASSERT_TRUE(view->operation());
  EXPECT_EQ(view->operation()->kind(), Operation::Case::readTest);
  EXPECT_EQ(view->operation()->disk().id, QStringLiteral("sdb"));
  auto* dialog = view->window()->findChild<QDialog*>(QStringLiteral("operationSheet"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());

  const Operation repair = Operation::repair(view->operation()->disk(), std::nullopt);
  sheets.sheet->next(repair);
  EXPECT_FALSE(view->operation()) << "the sheet closes first";
  QApplication::processEvents();
  EXPECT_EQ(view->operation(), repair);

  sheets.sheet->dismiss();
  EXPECT_FALSE(view->operation());
}

TEST_F(ContentViewTest, FullScanStartsOnlyThroughItsConfirmation) {
  auto view = Make();
  app.model->store().setSelection(QStringLiteral("sda"));
  Choose(*view, QStringLiteral("Full surface scan …"));
  QMessageBox* box = Box("fullScanConfirmation");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("Scan all of PLTR TEST SATA?"));
  EXPECT_TRUE(box->informativeText().startsWith(QStringLiteral("Platterly reads all 268.4 MB once")));
  Press(box, QStringLiteral("Cancel"));
  EXPECT_FALSE(view->operation());
  EXPECT_FALSE(view->fullScanCandidate());

  Choose(*view, QStringLiteral("Full surface scan …"));
  Press(Box("fullScanConfirmation"), QStringLiteral("Start full scan"));
  ASSERT_TRUE(view->operation());
  EXPECT_EQ(view->operation()->kind(), Operation::Case::fullScan);
  EXPECT_FALSE(view->fullScanCandidate());
}

TEST_F(ContentViewTest, RepairOfTheWholeDiskAsksFirst) {
  auto view = Make();
  Choose(*view, QStringLiteral("Repair unreadable sectors …"));
  QMessageBox* box = Box("repairConfirmation");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(ButtonTitles(box), (QStringList{"Cancel", "Repair"}));
  EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Cancel")) << "Return must not repair";
  Press(box, QStringLiteral("Repair"));
  ASSERT_TRUE(view->operation());
  EXPECT_EQ(view->operation()->kind(), Operation::Case::repair);
  EXPECT_FALSE(view->operation()->ranges().has_value()) << "the whole disk";
}

TEST_F(ContentViewTest, RescueFolderChoiceMakesThePlanAndCanChooseAgain) {
  auto view = Make();
  QTemporaryDir folder;
  int asked = 0;
  std::optional<QString> answer = folder.path();
  view->setFolderChooser([&](QWidget*, std::function<void(std::optional<QString>)> done) {
    ++asked;
    done(answer);
  });
  Choose(*view, QStringLiteral("Rescue copy …"));
  QMessageBox* box = Box("rescueConfirmation");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("Rescue QEMU QEMU USB HARDDRIVE?"));
  EXPECT_EQ(ButtonTitles(box), (QStringList{"Cancel", "Choose another folder", "Start rescue"}));

  // "Choose another folder" asks again for the same disk; a cancelled
  // choice shows nothing.
  answer = std::nullopt;
  Press(box, QStringLiteral("Choose another folder"));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(Box("rescueConfirmation"), nullptr);
  EXPECT_EQ(view->rescueCandidate()->id, QStringLiteral("sdb"));
  EXPECT_FALSE(view->operation());

  answer = folder.path();
  Choose(*view, QStringLiteral("Rescue copy …"));
  Press(Box("rescueConfirmation"), QStringLiteral("Start rescue"));
  ASSERT_TRUE(view->operation());
  EXPECT_EQ(view->operation()->kind(), Operation::Case::rescue);
  EXPECT_TRUE(view->operation()->image().startsWith(QDir(folder.path()).canonicalPath() + u'/'));
  EXPECT_TRUE(view->operation()->image().endsWith(QStringLiteral(" rescue.img")));
}

// The erasing operations of a disk with an importance go through the
// important-disk sheet; after its confirmation and a pause of 0.35 s the
// operation sheet opens.
TEST_F(ContentViewTest, ImportantDiskIsConfirmedBeforeTheWipe) {
  FakeSheets sheets;
  auto view = Make(sheets.views());
  Disk important = *present::selectedDisk(app.model->store().disks(), QStringLiteral("sdb"));
  Disk::Volume volume;
  volume.id = QStringLiteral("sdb1");
  volume.name = QStringLiteral("root");
  volume.system = true;
  important.volumes = std::vector<Disk::Volume>{volume};
  ASSERT_TRUE(important.importance());

  view->begin(Operation::wipe(important, false));
  EXPECT_FALSE(view->operation());
  ASSERT_TRUE(view->importantCheck());
  sheets.dismissImportant();
  sheets.confirmImportant();
  EXPECT_FALSE(view->importantCheck());
  app.scheduler.Advance(std::chrono::milliseconds(349));
  EXPECT_FALSE(view->operation());
  app.scheduler.Advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(view->operation());
  EXPECT_EQ(view->operation()->kind(), Operation::Case::wipe);
}

TEST_F(ContentViewTest, WipeAndCapacityOfAnOrdinaryDiskOpenTheSheetAtOnce) {
  FakeSheets sheets;
  auto view = Make(sheets.views());
  Choose(*view, QStringLiteral("Erase Securely …"));
  QMessageBox* box = Box("wipeConfirmation");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("Erase QEMU QEMU USB HARDDRIVE securely?"));
  Press(box, QStringLiteral("Erase and Check Everything"));
  ASSERT_TRUE(view->operation());
  EXPECT_TRUE(view->operation()->full());
  view->setOperation(std::nullopt);

  Choose(*view, QStringLiteral("Check real capacity …"));
  Press(Box("capacityConfirmation"), QStringLiteral("Erase and Test"));
  ASSERT_TRUE(view->operation());
  EXPECT_EQ(view->operation()->kind(), Operation::Case::capacity);
  view->setOperation(std::nullopt);

  // The erase sheet's erase opens the operation sheet 0.35 s after it
  // closed.
  Choose(*view, QStringLiteral("Erase …"));
  ASSERT_TRUE(sheets.erase);
  sheets.dismissErase();
  FormatOptions options;
  options.name = QStringLiteral("STICK");
  sheets.erase(options);
  EXPECT_FALSE(view->operation());
  app.scheduler.Advance(std::chrono::milliseconds(350));
  ASSERT_TRUE(view->operation());
  EXPECT_EQ(view->operation()->kind(), Operation::Case::format);
  EXPECT_EQ(view->operation()->options().name, QStringLiteral("STICK"));
}

class FakeTools : public ReportActions {
 public:
  std::optional<QString> busyText;
  QStringList calls;
  std::optional<QString> busy() const override { return busyText; }
  QString exportFileName(const Report& report, const QDate&) const override { return report.model.value_or(QString()); }
  void exportPDF(const QString&, const QString& name) override { calls << QStringLiteral("pdf ") + name; }
  void saveJSON(const QString&, const QString& name) override { calls << QStringLiteral("json ") + name; }
  void setUploadCandidate(const Report& report) override { calls << QStringLiteral("upload ") + report.disk.id; }
};

TEST_F(ContentViewTest, ShareMenuNeedsACaptureAndIdleReportTools) {
  FakeTools tools;
  Views views;
  views.reportTools = &tools;
  auto view = Make(views);
  auto* share = view->toolbar()->findChild<QToolButton*>(QStringLiteral("share"));
  EXPECT_FALSE(share->isEnabled()) << "the USB disk's report has no capture";
  app.model->store().setSelection(QStringLiteral("sda"));
  EXPECT_TRUE(share->isEnabled());
  EXPECT_EQ(share->text(), QStringLiteral("Share"));
  for (QAction* a : share->menu()->actions()) {
    if (!a->isSeparator()) a->trigger();
  }
  EXPECT_EQ(tools.calls, (QStringList{"pdf PLTR TEST SATA", "json PLTR TEST SATA", "upload sda"}));

  tools.busyText = QStringLiteral("Uploading …");
  Q_EMIT tools.busyChanged();
  EXPECT_FALSE(share->isEnabled());
  EXPECT_EQ(share->text(), QStringLiteral("Uploading …"));
  EXPECT_FALSE(share->icon().isNull()) << "a spinner beside the busy text";
}

}  // namespace
}  // namespace platterly::app::ui
