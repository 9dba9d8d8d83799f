/*
 * Checks the views from the outside: one test clicks through a real ContentView on a fake app, the
 * other inspects a filled Views without a window. The fixture's fake app supplies the store,
 * helper, activity and scheduler that both sides share. Widgets are looked up by object name, so
 * renaming one in the user interface breaks these tests.
 */
#include "ui/operation_views.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include "ui/content_view.h"
#include "ui/erase_views.h"
#include "ui/helper_panel.h"
#include "ui/operation_sheet.h"
#include "ui/test_support.h"

namespace platterly::app::ui {
namespace {

using testing_support::FakeApp;

// The main window with this piece's views, on the recorded guest's disks,
// with the helper not installed.
class OperationViewsTest : public ::testing::Test {
 protected:
  // Install comes first because ContentView is handed the filled Views when it is built. The
  // window is shown before the engine's work is run, so the tests start from a visible window.
  std::unique_ptr<ContentView> Make() {
    Views views;
    operationViews_.Install(views);
    auto view = std::make_unique<ContentView>(app_.model->store(), app_.model->helper(),
                                              app_.model->activity(), app_.scheduler, views);
    view->resize(1000, 700);
    view->show();
    app_.engine.RunAll();
    return view;
  }

  FakeApp app_;
  // Declared after app_ because it keeps a reference to app_'s scheduler: members are destroyed in
  // reverse order, so the scheduler goes last.
  OperationViews operationViews_{app_.scheduler};
};

TEST_F(OperationViewsTest, TheMainWindowShowsTheSheetWhichWaitsForTheHelperAndCloses) {
  auto view = Make();
  QTest::mouseClick(view->toolbar()->findChild<QToolButton*>(QStringLiteral("readTest")), Qt::LeftButton);
  auto* dialog = view->window()->findChild<QDialog*>(QStringLiteral("operationSheet"));
  // An assertion, not an expectation, since the lines below dereference the dialog.
  ASSERT_TRUE(dialog);
  auto* sheet = dialog->findChild<OperationSheet*>();
  ASSERT_TRUE(sheet) << "the real sheet, not the stand-in";
  // isVisible() is true only when every ancestor is shown too, so this also proves that the dialog
  // is open.
  EXPECT_TRUE(dialog->findChild<HelperPanel*>()->isVisible()) << "the helper is not installed";
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("title"))->text(), u"Read test");

  dialog->findChild<QPushButton*>(QStringLiteral("close"))->click();
  EXPECT_FALSE(view->operation()) << "Done closes the sheet";
}

TEST_F(OperationViewsTest, TheShareMenusToolsNameTheFileByTheDayGiven) {
  Views views;
  operationViews_.Install(views);
  ASSERT_TRUE(views.reportTools);
  Report report;
  report.model = QStringLiteral("Example SSD 1TB");
  report.serial = QStringLiteral("S1234ABC");
  // The whole name is compared, so a slip of one day to the 14th or 16th fails here.
  EXPECT_EQ(views.reportTools->exportFileName(report, QDate(2026, 12, 15)),
            u"Example SSD 1TB S1234ABC 2026-12-15");
  // Tests only that the three factories are set; none of them is called.
  EXPECT_TRUE(views.eraseSheet && views.importantSheet && views.sheet);
}

}  // namespace
}  // namespace platterly::app::ui
