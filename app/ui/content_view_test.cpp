#include "ui/content_view.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include "present/main_window.h"
#include "present/text.h"
#include "ui/erase_views.h"
#include "ui/job_pieces.h"
#include "ui/rescue_view.h"
#include "ui/sheet_test_support.h"
#include "ui/test_support.h"

namespace platterly::app::ui {
namespace {

using testing_fakes::DiskJson;
using testing_fakes::ListJson;
using testing_fakes::Recorded;
using testing_fakes::ReportJson;
using testing_fakes::ReportsJson;
using testing_fakes::UsbDisk;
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

// The internal disk beside the sticks of the tests, as the engine lists it.
QJsonObject InternalDisk() { return DiskJson("sda", "Internal", 500'107'862'016, true); }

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
  // From now on the engine lists these disks (JSON as it writes them) with
  // these reports.
  void Lists(const std::vector<QJsonObject>& disks, const std::vector<QJsonObject>& reports) {
    app.engine.Clear();
    app.engine.Answer({QStringLiteral("list"), QStringLiteral("--json")}, ListJson(disks));
    app.engine.AnswerAnyInfo(ReportsJson(reports));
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
  // The repair writes: the disk under the name is checked first.
  EXPECT_FALSE(view->operation());
  app.engine.RunAll();
  EXPECT_EQ(view->operation(), repair);

  sheets.sheet->dismiss();
  EXPECT_FALSE(view->operation());
}

// A sheet that closes goes from what a screen reader knows of the window
// too: its handle names no dead window, so that a widget made later where
// the sheet was in memory is never read (or crashed on) through it.
TEST_F(ContentViewTest, ASheetThatClosesLeavesNothingForAScreenReader) {
  FakeSheets sheets;
  auto view = Make(sheets.views());
  QTest::mouseClick(view->toolbar()->findChild<QToolButton*>(QStringLiteral("readTest")), Qt::LeftButton);
  QPointer<QDialog> dialog = view->window()->findChild<QDialog*>(QStringLiteral("operationSheet"));
  ASSERT_NE(dialog, nullptr);
  QAccessibleInterface* read = QAccessible::queryAccessibleInterface(dialog.data());
  ASSERT_NE(read, nullptr);
  const QAccessible::Id id = QAccessible::uniqueId(read);

  view->setOperation(std::nullopt);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(dialog.isNull()) << "the sheet is gone";
  EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr) << "a screen reader still holds the closed sheet";
}

TEST_F(ContentViewTest, FullScanStartsOnlyThroughItsConfirmation) {
  auto view = Make();
  app.model->store().setSelection(QStringLiteral("sda"));
  Choose(*view, QStringLiteral("Full surface scan …"));
  QMessageBox* box = Box("fullScanConfirmation");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("Scan all of PLTR TEST SATA?"));
  EXPECT_TRUE(box->informativeText().startsWith(QStringLiteral("Platterly reads all 268.4\u00a0MB once")));
  Press(box, QStringLiteral("Cancel"));
  EXPECT_FALSE(view->operation());
  EXPECT_FALSE(view->fullScanCandidate());

  Choose(*view, QStringLiteral("Full surface scan …"));
  Press(Box("fullScanConfirmation"), QStringLiteral("Start full scan"));
  ASSERT_TRUE(view->operation());
  EXPECT_EQ(view->operation()->kind(), Operation::Case::fullScan);
  EXPECT_FALSE(view->fullScanCandidate());
}

// The read-test button's menu opens from the keyboard with the keys that
// open a button's menu, its first item chosen; Down and Return then start
// the full scan's confirmation, all without the mouse.
TEST_F(ContentViewTest, TheOperationsMenuOpensFromTheKeyboard) {
  auto view = Make();
  app.model->store().setSelection(QStringLiteral("sda"));
  auto* button = view->findChild<QToolButton*>(QStringLiteral("readTest"));
  auto* menu = view->findChild<QMenu*>(QStringLiteral("operationsMenu"));
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* what;
  } keys[] = {
      {Qt::Key_Down, Qt::NoModifier, "Down"},      {Qt::Key_Down, Qt::AltModifier, "Alt+Down"},
      {Qt::Key_Menu, Qt::NoModifier, "the Menu key"}, {Qt::Key_F10, Qt::ShiftModifier, "Shift+F10"},
      {Qt::Key_F4, Qt::NoModifier, "F4"},
  };
  for (const auto& k : keys) {
    button->setFocus();
    QTest::keyClick(button, k.key, k.modifiers);
    ASSERT_TRUE(menu->isVisible()) << k.what;
    ASSERT_NE(menu->activeAction(), nullptr) << k.what;
    EXPECT_EQ(menu->activeAction()->text(), QStringLiteral("Quick read test")) << k.what;
    EXPECT_FALSE(view->operation()) << k.what << " starts nothing by itself";
    menu->hide();
  }

  button->setFocus();
  QTest::keyClick(button, Qt::Key_Down);
  QTest::keyClick(menu, Qt::Key_Down);
  QTest::keyClick(menu, Qt::Key_Return);
  QApplication::processEvents();
  QMessageBox* box = Box("fullScanConfirmation");
  ASSERT_NE(box, nullptr) << "Full surface scan … chosen from the keyboard";
  Press(box, QStringLiteral("Cancel"));
}

TEST_F(ContentViewTest, RepairOfTheWholeDiskAsksFirst) {
  auto view = Make();
  Choose(*view, QStringLiteral("Repair unreadable sectors …"));
  QMessageBox* box = Box("repairConfirmation");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(ButtonTitles(box), (QStringList{"Cancel", "Repair"}));
  EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Cancel")) << "Return must not repair";
  Press(box, QStringLiteral("Repair"));
  app.engine.RunAll();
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
  app.engine.RunAll();
  EXPECT_FALSE(view->operation());
  app.scheduler.Advance(std::chrono::milliseconds(1));
  app.engine.RunAll();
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
  app.engine.RunAll();
  ASSERT_TRUE(view->operation());
  EXPECT_TRUE(view->operation()->full());
  view->setOperation(std::nullopt);

  Choose(*view, QStringLiteral("Check real capacity …"));
  Press(Box("capacityConfirmation"), QStringLiteral("Erase and Test"));
  app.engine.RunAll();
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
  app.engine.RunAll();
  ASSERT_TRUE(view->operation());
  EXPECT_EQ(view->operation()->kind(), Operation::Case::format);
  EXPECT_EQ(view->operation()->options().name, QStringLiteral("STICK"));
}

// The guest's disk list with the USB disk sdb changed by edit, or left out
// when edit returns false.
QByteArray GuestListWith(const std::function<bool(QJsonObject&)>& edit) {
  QJsonObject list = QJsonDocument::fromJson(testing_support::GuestList()).object();
  QJsonArray disks;
  for (QJsonValue v : list.value(QStringLiteral("disks")).toArray()) {
    QJsonObject d = v.toObject();
    if (d.value(QStringLiteral("id")).toString() == u"sdb" && !edit(d)) continue;
    disks.push_back(d);
  }
  list.insert(QStringLiteral("disks"), disks);
  return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

// "Run again" after a job that wrote to the disk: it never restarts the job
// by itself. The disks are listed anew; the same drive goes through the
// first run's question again, another drive under the name (or none) is
// refused with a text, and the finished sheet stays.
TEST_F(ContentViewTest, RunAgainOfAJobThatWritesAsksAgainAndRefusesAnotherDisk) {
  FakeSheets sheets;
  auto view = Make(sheets.views());
  struct Case {
    const char* what;
    std::function<bool(QJsonObject&)> edit;  // the list when Run again is pressed
    std::optional<QString> refusal;
  };
  const Case cases[] = {
      {"the same stick", [](QJsonObject&) { return true; }, std::nullopt},
      {"a stick of another size under the name",
       [](QJsonObject& d) {
         d.insert(QStringLiteral("size_bytes"), 536870912);
         return true;
       },
       QStringLiteral("sdb is now another disk: QEMU QEMU USB HARDDRIVE, 536.9 MB. Choose it in the "
                      "sidebar to start anew.")},
      {"a twin without the USB serial",
       [](QJsonObject& d) {
         QJsonObject usb = d.value(QStringLiteral("usb")).toObject();
         usb.remove(QStringLiteral("serial"));
         d.insert(QStringLiteral("usb"), usb);
         return true;
       },
       QStringLiteral("sdb is now another disk: QEMU QEMU USB HARDDRIVE, 268.4 MB. Choose it in the "
                      "sidebar to start anew.")},
      {"nothing under the name", [](QJsonObject&) { return false; },
       QStringLiteral("sdb is no longer attached.")},
  };
  struct Job {
    const char* menu;
    const char* confirmation;  // the first run's question; null: the erase sheet
    const char* start;
  };
  const Job jobs[] = {{"Check real capacity …", "capacityConfirmation", "Erase and Test"},
                      {"Erase Securely …", "wipeConfirmation", "Erase and Check Samples"},
                      {"Erase …", nullptr, nullptr}};
  for (const Job& job : jobs) {
    for (const Case& c : cases) {
      const std::string what = std::string(job.menu) + ", " + c.what;
      app.engine.Answer({QStringLiteral("list"), QStringLiteral("--json")}, testing_support::GuestList());
      app.Refresh();
      app.model->store().setSelection(QStringLiteral("sdb"));
      Choose(*view, QString::fromUtf8(job.menu));
      if (job.confirmation) {
        Press(Box(job.confirmation), QString::fromUtf8(job.start));
      } else {
        sheets.dismissErase();
        FormatOptions options;
        options.name = QStringLiteral("STICK");
        sheets.erase(options);
        app.scheduler.Advance(std::chrono::milliseconds(350));
      }
      app.engine.RunAll();
      ASSERT_TRUE(view->operation()) << what;
      ASSERT_TRUE(sheets.sheet && sheets.sheet->runAgain) << what;
      const Operation first = *view->operation();

      // The stick is pulled and something is plugged in, or not.
      app.engine.Answer({QStringLiteral("list"), QStringLiteral("--json")}, GuestListWith(c.edit));
      int refused = 0;
      sheets.erase = nullptr;
      sheets.sheet->runAgain(first, [&](bool runHere) {
        EXPECT_FALSE(runHere) << what;
        ++refused;
      });
      EXPECT_EQ(view->operation(), first) << what << ": nothing before the disks are read";
      app.engine.RunAll();
      if (c.refusal) {
        QMessageBox* box = Box("runAgainRefusal");
        ASSERT_NE(box, nullptr) << what;
        EXPECT_EQ(box->text(), u"Not run again") << what;
        EXPECT_EQ(box->informativeText(), present::keepUnitsWithNumbers(*c.refusal)) << what;
        EXPECT_EQ(view->operation(), first) << what << ": the finished sheet stays";
        EXPECT_EQ(refused, 0);
        QTest::keyClick(box, Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_EQ(refused, 1) << what;
        app.scheduler.Advance(std::chrono::seconds(1));
        EXPECT_FALSE(Box(job.confirmation ? job.confirmation : "none")) << what;
        EXPECT_FALSE(sheets.erase) << what;
        view->setOperation(std::nullopt);
      } else {
        EXPECT_FALSE(view->operation()) << what << ": the sheet goes for the question";
        app.scheduler.Advance(std::chrono::milliseconds(350));
        if (job.confirmation) {
          QMessageBox* box = Box(job.confirmation);
          ASSERT_NE(box, nullptr) << what << ": asked again";
          // Return takes the safe answer.
          QTest::keyClick(box, Qt::Key_Return);
          QApplication::processEvents();
          EXPECT_FALSE(Box(job.confirmation)) << what;
        } else {
          EXPECT_TRUE(sheets.erase) << what << ": the erase options come again";
          sheets.dismissErase();
        }
        EXPECT_FALSE(view->operation()) << what << ": nothing runs without an answer";
        EXPECT_EQ(refused, 0) << what;
      }
    }
  }
}

// "Continue" and "Try again" of a rescue add to the first drive's image: a
// failing drive drops off the bus, and Linux gives its name to the next
// disk attached. So the disks are listed anew first: the same drive goes on
// in the same sheet, anything else under the name is refused with a text.
// Once the name was seen free, a stick without serials may be its twin.
// When the engine itself refuses the map of another drive, its refusal is
// the run's failure.
TEST_F(ContentViewTest, ContinueOfARescueGoesOnOnlyWithTheSameDrive) {
  const QJsonObject sda = InternalDisk();
  // A stick without a USB serial whose bridge gives no SMART data: nothing
  // tells it from a twin but its name.
  const QJsonObject stick = UsbDisk("sdb", "Cruzer", 16'000'000'000);
  const QJsonObject bigger = UsbDisk("sdb", "Cruzer", 32'000'000'000);
  struct Case {
    const char* what;
    std::vector<QJsonObject> now;  // the disks listed when Continue is pressed
    bool seenGoing;                // the watcher saw sdb go meanwhile
    std::optional<QString> refusal;
  };
  const Case cases[] = {
      {"the same stick", {sda, stick}, false, std::nullopt},
      {"its name seen free meanwhile: maybe the twin", {sda, stick}, true,
       QStringLiteral("sdb went away after this operation began, and no serial shows that the disk "
                      "under the name now is the same one: SanDisk Stick, 16 GB. Choose it in the "
                      "sidebar to start anew.")},
      {"a bigger stick under the name", {sda, bigger}, false,
       QStringLiteral("sdb is now another disk: SanDisk Stick, 32 GB. Choose it in the sidebar to "
                      "start anew.")},
      {"nothing under the name", {sda}, false, QStringLiteral("sdb is no longer attached.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lists({sda, stick}, {ReportJson(sda, true), ReportJson(stick, false)});
    testing_support::RealSheets sheets(app.scheduler);
    Views views;
    sheets.Install(views);
    auto view = Make(std::move(views));
    const Disk disk = *present::selectedDisk(app.model->store().disks(), QStringLiteral("sdb"));
    view->setOperation(Operation::rescue(disk, QStringLiteral("/media/backup/Cruzer.img")));
    ASSERT_TRUE(sheets.sheet);
    OperationSheet* sheet = sheets.sheet;
    ASSERT_EQ(sheets.runs.streams.size(), 1u);
    for (const EngineEvent& e : Recorded("rescue-stopped.jsonl")) sheets.runs.last().Emit(e);
    sheets.runs.last().End();
    auto* rerun = sheet->findChild<QPushButton*>(QStringLiteral("rerun"));
    ASSERT_EQ(rerun->text(), u"Continue");

    app.engine.Answer({QStringLiteral("list"), QStringLiteral("--json")}, ListJson(c.now));
    if (c.seenGoing) app.model->store().diskRemoved(QStringLiteral("sdb"));
    rerun->click();
    EXPECT_EQ(sheets.runs.streams.size(), 1u) << "nothing runs before the disks are read";
    EXPECT_FALSE(rerun->isEnabled());
    app.engine.RunAll();
    QApplication::processEvents();
    ASSERT_EQ(sheets.sheet, sheet) << "the sheet stays";
    if (!c.refusal) {
      ASSERT_EQ(sheets.runs.streams.size(), 2u) << "the rescue goes on in the same sheet";
      EXPECT_EQ(sheets.runs.asked[1], sheets.runs.asked[0]);
      EXPECT_FALSE(Box("runAgainRefusal"));
      // The engine compares the map's drive with the disk and refuses.
      const QString refused = QStringLiteral(
          "sdb is not the drive this map was made from: the map is of SanDisk Cruzer (serial "
          "4C530001), sdb is SanDisk Cruzer (serial 4C530002)");
      sheets.runs.last().Emit(testing_fakes::Event(
          QJsonDocument(QJsonObject{{"type", "error"}, {"error", refused}})
              .toJson(QJsonDocument::Compact)
              .constData()));
      sheets.runs.last().End();
      EXPECT_EQ(sheet->run().phase(), SessionPhase::failed(refused));
      auto* screen = sheet->findChild<RescueView*>();
      ASSERT_TRUE(screen);
      auto* failure = screen->findChild<FailureLine*>();
      ASSERT_TRUE(failure && failure->isVisibleTo(screen));
      EXPECT_EQ(failure->textLabel()->text().toStdString(), refused.toStdString());
      EXPECT_EQ(rerun->text(), u"Continue");
      EXPECT_TRUE(rerun->isEnabled());
    } else {
      QMessageBox* box = Box("runAgainRefusal");
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->informativeText(), present::keepUnitsWithNumbers(*c.refusal));
      QTest::keyClick(box, Qt::Key_Return);
      QApplication::processEvents();
      EXPECT_EQ(sheets.runs.streams.size(), 1u) << "nothing read into the image";
      EXPECT_TRUE(rerun->isEnabled());
    }
    view->setOperation(std::nullopt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// A rescue whose drive went away (the engine's ending, with the helper's
// line for its exit status 1): the sheet says the engine's sentence and
// offers "Continue", which goes on only once the same drive is back under
// the name, through the same check as any "Continue".
TEST_F(ContentViewTest, ARescueWhoseDriveWentAwayContinuesWithTheSameDriveOnly) {
  const QJsonObject stick = UsbDisk("sdb", "Cruzer", 67'108'864);
  for (const bool back : {true, false}) {
    SCOPED_TRACE(back ? "the drive is back" : "the drive is still away");
    Lists({stick}, {ReportJson(stick, false)});
    testing_support::RealSheets sheets(app.scheduler);
    Views views;
    sheets.Install(views);
    auto view = Make(std::move(views));
    const Disk disk = *present::selectedDisk(app.model->store().disks(), QStringLiteral("sdb"));
    QTemporaryDir folder;
    view->setOperation(Operation::rescue(disk, folder.filePath(QStringLiteral("Cruzer.img"))));
    OperationSheet* sheet = sheets.sheet;
    ASSERT_TRUE(sheet);
    for (const EngineEvent& e : Recorded("rescue-drive-gone.jsonl")) sheets.runs.last().Emit(e);
    sheets.runs.last().Emit(
        testing_fakes::Event(R"({"type":"error","error":"The engine exited with status 1: ."})"));
    sheets.runs.last().End();
    auto* screen = sheet->findChild<RescueView*>();
    ASSERT_TRUE(screen && screen->resultCard());
    EXPECT_EQ(screen->resultCard()->findChild<QLabel*>(QStringLiteral("headline"))->text(), u"FAILED");
    EXPECT_TRUE(screen->resultCard()
                    ->findChild<QLabel*>(QStringLiteral("summary"))
                    ->text()
                    .startsWith(u"sdb went away during the rescue – reconnect it and choose Continue."));
    auto* rerun = sheet->findChild<QPushButton*>(QStringLiteral("rerun"));
    ASSERT_TRUE(rerun->isVisibleTo(sheet));
    ASSERT_EQ(rerun->text(), u"Continue");

    app.engine.Answer({QStringLiteral("list"), QStringLiteral("--json")},
                      back ? ListJson({stick}) : ListJson({}));
    QTest::mouseClick(rerun, Qt::LeftButton);
    EXPECT_EQ(sheets.runs.streams.size(), 1u) << "nothing runs before the disks are read";
    app.engine.RunAll();
    QApplication::processEvents();
    if (back) {
      ASSERT_EQ(sheets.runs.streams.size(), 2u) << "the rescue goes on in the same sheet";
      EXPECT_EQ(sheets.runs.asked[1], sheets.runs.asked[0]);
      EXPECT_FALSE(screen->resultCard()) << "a new run starts without the old result";
    } else {
      QMessageBox* box = Box("runAgainRefusal");
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->informativeText(), QStringLiteral("sdb is no longer attached."));
      QTest::keyClick(box, Qt::Key_Return);
      QApplication::processEvents();
      EXPECT_EQ(sheets.runs.streams.size(), 1u) << "nothing read into the image";
    }
    view->setOperation(std::nullopt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// A rescue whose folder filled, or turned read-only, part-way (recorded in
// the test guest, the map it left beside the image there too): the card
// says what the folder keeps and the way on, the sheet offers "Continue",
// and once the folder is mended Continue runs the same command line in the
// same sheet; the engine's continued run (recorded after the filler was
// removed, or the folder mounted again) ends with everything readable
// rescued, from the map the first run kept.
TEST_F(ContentViewTest, ARescueWhoseFolderFailedMidwayContinuesOnceMended) {
  const QJsonObject stick = UsbDisk("sdb", "Cruzer", 67'108'864);
  const struct {
    const char* what;
    const char* failed;  // the run whose folder failed, and the map it left
    const char* map;
    const char* summary;  // the card's first words after it
    const char* continued;
    const char* headline;  // after the continued run
    const char* after;
  } cases[] = {
      {"filled", "rescue-fill-midway.jsonl", "rescue-fill-midway.map",
       "The folder’s disk is full. The image and its map as last saved are still in it: 65 MB of 67.1 MB "
       "(96.8 %) rescued. Make room on the folder’s disk and choose Continue",
       "rescue-fill-continued.jsonl", "RESCUED",
       "67.1 MB of 67.1 MB (99.999 %) saved. 512 bytes could not be read; files there are damaged, everything "
       "else is intact."},
      {"turned read-only", "rescue-read-only-midway.jsonl", "rescue-read-only-midway.map",
       "The folder has become read-only. The image and its map as last saved are still in it: 32.5 MB of "
       "67.1 MB (48.4 %) rescued. Make the folder writable again and choose Continue",
       "rescue-read-only-continued.jsonl", "ALL RESCUED",
       "67.1 MB of 67.1 MB (100.0 %) saved – every sector could be read."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lists({stick}, {ReportJson(stick, false)});
    testing_support::RealSheets sheets(app.scheduler);
    Views views;
    sheets.Install(views);
    auto view = Make(std::move(views));
    const Disk disk = *present::selectedDisk(app.model->store().disks(), QStringLiteral("sdb"));
    QTemporaryDir folder;
    const QString image = folder.filePath(QStringLiteral("Cruzer.img"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(PLATTERLY_TESTDATA "/app/sessions/") + QLatin1String(c.map),
                            image + QStringLiteral(".map")));
    view->setOperation(Operation::rescue(disk, image));
    OperationSheet* sheet = sheets.sheet;
    ASSERT_TRUE(sheet);
    for (const EngineEvent& e : Recorded(c.failed)) sheets.runs.last().Emit(e);
    sheets.runs.last().Emit(
        testing_fakes::Event(R"({"type":"error","error":"The engine exited with status 1: ."})"));
    sheets.runs.last().End();
    auto* screen = sheet->findChild<RescueView*>();
    ASSERT_TRUE(screen && screen->resultCard());
    // The card's texts, units kept with their numbers by no-break spaces.
    const auto text = [&](const char* name) {
      return screen->resultCard()->findChild<QLabel*>(QString::fromLatin1(name))->text().replace(QChar(0xa0), u' ');
    };
    EXPECT_EQ(text("headline"), u"FAILED");
    EXPECT_TRUE(text("summary").startsWith(QString::fromUtf8(c.summary))) << text("summary").toStdString();
    auto* open = screen->resultCard()->findChild<QPushButton*>(QStringLiteral("open"));
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->isVisibleTo(sheet)) << "the image holds what was saved, to open";
    auto* rerun = sheet->findChild<QPushButton*>(QStringLiteral("rerun"));
    ASSERT_TRUE(rerun->isVisibleTo(sheet));
    ASSERT_EQ(rerun->text(), u"Continue");

    // Mended: Continue, the same drive under the name, the same command.
    app.engine.Answer({QStringLiteral("list"), QStringLiteral("--json")}, ListJson({stick}));
    QTest::mouseClick(rerun, Qt::LeftButton);
    app.engine.RunAll();
    QApplication::processEvents();
    ASSERT_EQ(sheets.runs.streams.size(), 2u) << "the rescue goes on in the same sheet";
    EXPECT_EQ(sheets.runs.asked[1], sheets.runs.asked[0]);
    for (const EngineEvent& e : Recorded(c.continued)) sheets.runs.last().Emit(e);
    sheets.runs.last().End();
    ASSERT_TRUE(screen->resultCard());
    EXPECT_EQ(text("headline"), QString::fromUtf8(c.headline));
    EXPECT_EQ(text("summary").toStdString(), c.after);
    EXPECT_EQ(rerun->text(), u"Try again");
    EXPECT_FALSE(screen->findChild<FailureLine*>()->isVisibleTo(screen));
    view->setOperation(std::nullopt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The important-disk sheet while its dialog is open, or null.
ImportantDiskSheet* OpenImportantSheet() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->objectName() == u"importantSheet") {
      return w->findChild<ImportantDiskSheet*>();
    }
  }
  return nullptr;
}

// The important-disk sheet itself in front of the capacity test and the
// format, for a disk with backups (the name must be typed; Return never
// confirms) and for the running system's disk (refused; Return and Escape
// close it and nothing starts).
TEST_F(ContentViewTest, CapacityAndFormatOfAnImportantDiskGoThroughItsSheet) {
  Views views;
  FakeSheets fake;
  views.sheet = fake.views().sheet;
  views.importantSheet = [](const Operation& operation, std::function<void()> dismiss,
                            std::function<void()> confirm) -> QWidget* {
    return new ImportantDiskSheet(operation, std::move(dismiss), std::move(confirm));
  };
  auto view = Make(std::move(views));
  view->window()->activateWindow();
  Disk disk = *present::selectedDisk(app.model->store().disks(), QStringLiteral("sdb"));
  for (const Operation& op : {Operation::capacity(disk), Operation::format(disk, {})}) {
    const std::string what = op.title().toStdString();
    // Backups: type the name, then confirm.
    Disk backups = disk;
    Disk::Volume volume;
    volume.id = QStringLiteral("sdb1");
    volume.name = QStringLiteral("Backups");
    volume.backup = true;
    backups.volumes = std::vector<Disk::Volume>{volume};
    const Operation onBackups = op.kind() == Operation::Case::capacity
                                    ? Operation::capacity(backups)
                                    : Operation::format(backups, op.options());
    view->begin(onBackups);
    ImportantDiskSheet* sheet = OpenImportantSheet();
    ASSERT_TRUE(sheet) << what;
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet->window()));
    auto* typed = sheet->findChild<QLineEdit*>(QStringLiteral("typed"));
    ASSERT_TRUE(typed) << what;
    typed->setFocus();
    QTest::keyClicks(typed, QStringLiteral("Backups"));
    QTest::keyClick(typed, Qt::Key_Return);
    app.scheduler.Advance(std::chrono::seconds(1));
    EXPECT_FALSE(view->operation()) << what << ": Return does not confirm";
    QPushButton* confirm = sheet->findChild<QPushButton*>(QStringLiteral("confirm"));
    ASSERT_TRUE(confirm && confirm->isEnabled()) << what;
    EXPECT_EQ(confirm->text(), op.title() + QStringLiteral(" Anyway"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(OpenImportantSheet()) << what;
    app.scheduler.Advance(std::chrono::milliseconds(350));
    app.engine.RunAll();
    ASSERT_TRUE(view->operation()) << what;
    EXPECT_EQ(view->operation()->kind(), op.kind()) << what;
    view->setOperation(std::nullopt);

    // The running system's disk: refused, whichever key closes it.
    Disk system = disk;
    volume.name = QStringLiteral("root");
    volume.backup.reset();
    volume.system = true;
    system.volumes = std::vector<Disk::Volume>{volume};
    for (auto key : {Qt::Key_Return, Qt::Key_Escape}) {
      view->begin(op.kind() == Operation::Case::capacity ? Operation::capacity(system)
                                                         : Operation::format(system, op.options()));
      sheet = OpenImportantSheet();
      ASSERT_TRUE(sheet) << what;
      ASSERT_TRUE(QTest::qWaitForWindowActive(sheet->window()));
      EXPECT_FALSE(sheet->findChild<QLineEdit*>()) << what;
      QTest::keyClick(sheet->window(), key);
      QApplication::processEvents();
      EXPECT_FALSE(OpenImportantSheet()) << what;
      EXPECT_FALSE(view->importantCheck()) << what;
      app.scheduler.Advance(std::chrono::seconds(1));
      EXPECT_FALSE(view->operation()) << what;
    }
  }
}

// The main window with the real erase options, important-disk and
// operation sheets; the operation sheet's runner streams are the test's.
Views RealViews(testing_support::RealSheets& sheets) {
  Views views;
  sheets.InstallWithEraseSheets(views);
  return views;
}

// An operation that writes to its disk, as a person reaches it: the menu
// item, its dialog, and the button that confirms it.
struct Writer {
  const char* menu;
  const char* dialog;  // the confirmation's name; "eraseSheet": the erase options
  const char* confirm;
  Operation::Case kind;
  const char* refused;  // the refusal's title
};
constexpr Writer kWriters[] = {
    {"Check real capacity …", "capacityConfirmation", "Erase and Test", Operation::Case::capacity,
     "Capacity test not started"},
    {"Erase Securely …", "wipeConfirmation", "Erase and Check Samples", Operation::Case::wipe,
     "Erase securely not started"},
    {"Erase …", "eraseSheet", "Erase", Operation::Case::format, "Erase not started"},
    {"Repair unreadable sectors …", "repairConfirmation", "Repair", Operation::Case::repair,
     "Repair unreadable sectors not started"},
};

// The open dialog of a writer, or null.
QDialog* OpenDialog(const Writer& writer) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->objectName() == QLatin1String(writer.dialog)) return qobject_cast<QDialog*>(w);
  }
  return nullptr;
}

// Confirms the writer's open dialog with its button; the erase options
// through "Erase …" and their own confirmation, then the pause after the
// sheet closed.
void ConfirmWriter(const Writer& writer, ManualScheduler& scheduler) {
  if (writer.kind != Operation::Case::format) {
    return Press(Box(writer.dialog), QString::fromUtf8(writer.confirm));
  }
  QDialog* dialog = OpenDialog(writer);
  ASSERT_TRUE(dialog);
  auto* sheet = dialog->findChild<EraseSheet*>();
  ASSERT_TRUE(sheet);
  QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("erase")), Qt::LeftButton);
  ASSERT_TRUE(sheet->confirmation());
  EXPECT_TRUE(sheet->confirmation()->text().startsWith(u"Erase Generic Flash Disk now?"));
  Press(sheet->confirmation(), QStringLiteral("Erase"));
  scheduler.Advance(std::chrono::milliseconds(350));
}

// A stick as the engine lists it under sdb; the report's drive serial, when
// given, comes with SMART data.
QJsonObject Stick(const char* vendor, const char* product, qint64 size, const char* usbSerial = nullptr) {
  QJsonObject d = UsbDisk("sdb", product, size, product, "1000", usbSerial);
  QJsonObject usb = d.value(QStringLiteral("usb")).toObject();
  usb.insert(QStringLiteral("vendor"), QString::fromLatin1(vendor));
  d.insert(QStringLiteral("usb"), usb);
  return d;
}
// The same disk holding a volume of backups.
QJsonObject WithBackups(QJsonObject disk) {
  disk.insert(QStringLiteral("volumes"),
              QJsonArray{QJsonObject{{"id", "sdb1"}, {"name", "Backups"}, {"backup", true}}});
  return disk;
}
QJsonObject StickReport(const QJsonObject& stick, const char* serial) {
  QJsonObject r = ReportJson(stick, serial != nullptr);
  if (serial) r.insert(QStringLiteral("serial"), QString::fromLatin1(serial));
  return r;
}

// A capacity test, format, wipe or repair runs only on the drive its
// dialogs named. The disks are listed anew at the moment the person
// confirms (the window has not noticed that a stick was pulled and another
// plugged in); another drive under the name, none, a name seen free whose
// disk no serial proves, or a listing that fails, are refused with a
// sentence and the helper is never asked to run anything. The same drive
// runs, and the important-disk question is asked about it as listed then.
TEST_F(ContentViewTest, AnOperationThatWritesRunsOnlyOnTheDriveItsDialogsNamed) {
  const QJsonObject sda = InternalDisk();
  const QJsonObject stick = Stick("Generic", "Flash Disk", 16'008'609'792);
  const QJsonObject numbered = Stick("Generic", "Flash Disk", 16'008'609'792, "AA01");
  const QJsonObject ultra = Stick("SanDisk", "Ultra", 64'023'257'088);
  const QJsonObject backups = WithBackups(stick);
  const QString startAnew =
      QStringLiteral(" Nothing was started. Choose the disk in the sidebar to start anew.");
  struct Case {
    const char* what;
    QJsonObject before;  // sdb when the menu item is chosen
    const char* serialBefore;
    std::optional<QJsonObject> now;  // sdb at the moment of confirmation; none: not listed
    const char* serialNow;
    bool seenGoing;   // the watcher saw sdb go meanwhile
    bool listFails;   // the fresh listing fails
    std::optional<QString> refusal;  // none: it runs; "": the check's own failure sentence
    bool cancelled = false;          // the person cancels while the disks are listed
  };
  const Case cases[] = {
      {"the same stick", stick, nullptr, stick, nullptr, false, false, std::nullopt},
      {"another stick took the name", stick, nullptr, ultra, nullptr, false, false,
       QStringLiteral("sdb is now another disk: SanDisk Ultra, 64.02 GB (you chose Generic Flash Disk, "
                      "16.01 GB).") + startAnew},
      {"a twin with another drive serial", stick, "S1", stick, "S2", false, false,
       QStringLiteral("sdb is now another drive of the same model and size: Generic Flash Disk, "
                      "16.01 GB.") +
           startAnew},
      {"nothing under the name", stick, nullptr, std::nullopt, nullptr, false, false,
       QStringLiteral("sdb is no longer attached, so nothing was started.")},
      {"the name seen free, and no serial proves the stick under it", stick, nullptr, stick, nullptr, true,
       false,
       QStringLiteral("sdb went away after you chose it, and no serial shows that the disk under the name "
                      "now is the same one: Generic Flash Disk, 16.01 GB.") + startAnew},
      {"the name seen free, and the USB serial proves the stick", numbered, nullptr, numbered, nullptr, true,
       false, std::nullopt},
      {"the listing fails", stick, nullptr, stick, nullptr, false, true, QString()},
      {"the same stick, now holding backups", stick, nullptr, backups, nullptr, false, false, std::nullopt},
      {"the check cancelled", stick, nullptr, stick, nullptr, false, false, std::nullopt, true},
  };
  for (const Writer& writer : kWriters) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(writer.menu) + ", " + c.what);
      Lists({sda, c.before}, {ReportJson(sda, true), StickReport(c.before, c.serialBefore)});
      testing_support::RealSheets sheets(app.scheduler);
      auto view = Make(RealViews(sheets));
      app.model->store().setSelection(QStringLiteral("sdb"));
      Choose(*view, QString::fromUtf8(writer.menu));
      ASSERT_TRUE(OpenDialog(writer));

      // Between the menu and the confirmation: the window notices nothing.
      app.engine.Clear();
      if (!c.listFails) {
        std::vector<QJsonObject> now{sda};
        std::vector<QJsonObject> reports{ReportJson(sda, true)};
        if (c.now) now.push_back(*c.now), reports.push_back(StickReport(*c.now, c.serialNow));
        Lists(now, reports);
      }
      if (c.seenGoing) app.model->store().diskRemoved(QStringLiteral("sdb"));
      ConfirmWriter(writer, app.scheduler);
      EXPECT_FALSE(view->operation()) << "nothing before the disks are listed anew";
      QMessageBox* checking = Box("driveCheck");
      EXPECT_TRUE(checking);
      if (checking) {
        EXPECT_EQ(checking->text(), u"Checking sdb …");
        EXPECT_EQ(checking->informativeText(), u"Platterly makes sure that sdb is still Generic Flash Disk "
                                               u"before anything is written to it.");
        if (c.cancelled) Press(checking, QStringLiteral("Cancel"));
      }
      app.engine.RunAll();
      QApplication::processEvents();
      EXPECT_FALSE(Box("driveCheck"));
      if (c.cancelled) {
        EXPECT_FALSE(Box("driveRefusal"));
        EXPECT_FALSE(view->operation());
        EXPECT_EQ(sheets.runs.runnersMade, 0);
        continue;
      }

      if (c.refusal) {
        EXPECT_EQ(sheets.runs.runnersMade, 0) << "the helper is never asked";
        EXPECT_TRUE(sheets.runs.asked.empty());
        QMessageBox* box = Box("driveRefusal");
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), QString::fromUtf8(writer.refused));
        const QString message =
            c.refusal->isEmpty()
                ? QStringLiteral("Platterly could not check that sdb is still Generic Flash Disk, so "
                                 "nothing was started: ") +
                      app.model->store().failure().value_or(QStringLiteral("?"))
                : *c.refusal;
        EXPECT_EQ(box->informativeText(), present::keepUnitsWithNumbers(message));
        QTest::keyClick(box, Qt::Key_Return);
        QApplication::processEvents();
        app.scheduler.Advance(std::chrono::seconds(1));
        EXPECT_FALSE(view->operation());
        EXPECT_FALSE(view->importantCheck());
        EXPECT_FALSE(OpenImportantSheet());
        EXPECT_TRUE(sheets.runs.asked.empty());
        continue;
      }
      EXPECT_FALSE(Box("driveRefusal"));
      const bool asksFirst = c.now && c.now->contains(QStringLiteral("volumes")) &&
                             writer.kind != Operation::Case::repair;
      if (asksFirst) {
        // The stick now holds backups: their name is typed before anything
        // runs, and the disk is listed anew once more then.
        ImportantDiskSheet* important = OpenImportantSheet();
        ASSERT_TRUE(important);
        EXPECT_TRUE(sheets.runs.asked.empty());
        auto* typed = important->findChild<QLineEdit*>(QStringLiteral("typed"));
        ASSERT_TRUE(typed);
        QTest::keyClicks(typed, QStringLiteral("Backups"));
        QTest::mouseClick(important->findChild<QPushButton*>(QStringLiteral("confirm")), Qt::LeftButton);
        app.scheduler.Advance(std::chrono::milliseconds(350));
        ASSERT_TRUE(Box("driveCheck"));
        EXPECT_FALSE(view->operation());
        app.engine.RunAll();
        QApplication::processEvents();
      }
      ASSERT_TRUE(view->operation());
      EXPECT_EQ(view->operation()->kind(), writer.kind);
      ASSERT_EQ(sheets.runs.asked.size(), 1u);
      const QStringList& asked = sheets.runs.asked.front();
      EXPECT_EQ(asked.mid(2, 3), (QStringList{"sdb", "-confirm", "sdb"}));
      EXPECT_EQ(asked.contains(QStringLiteral("-important")), asksFirst) << asked.join(u' ').toStdString();
      sheets.runs.last().End();
      view->setOperation(std::nullopt);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
}

// A dialog about an operation that writes to a disk closes, and says why,
// when the window lists the disk gone or another drive under its name
// (a stick pulled while the person reads): the erase options, the
// confirmations and the important-disk question. Nothing runs.
TEST_F(ContentViewTest, ADialogWhoseDiskLeavesTheListClosesAndSaysSo) {
  const QJsonObject sda = InternalDisk();
  const QJsonObject stick = Stick("Generic", "Flash Disk", 16'008'609'792);
  const QJsonObject ultra = Stick("SanDisk", "Ultra", 64'023'257'088);
  for (const Writer& writer : kWriters) {
    for (const bool replaced : {false, true}) {
      SCOPED_TRACE(std::string(writer.menu) + (replaced ? ", another stick plugged in" : ", pulled"));
      Lists({sda, stick}, {ReportJson(sda, true), ReportJson(stick, false)});
      testing_support::RealSheets sheets(app.scheduler);
      auto view = Make(RealViews(sheets));
      app.model->store().setSelection(QStringLiteral("sdb"));
      Choose(*view, QString::fromUtf8(writer.menu));
      ASSERT_TRUE(OpenDialog(writer));

      app.engine.Answer({QStringLiteral("list"), QStringLiteral("--json")},
                        replaced ? ListJson({sda, ultra}) : ListJson({sda}));
      app.model->store().diskRemoved(QStringLiteral("sdb"));
      app.Refresh();
      QApplication::processEvents();
      EXPECT_FALSE(OpenDialog(writer)) << "the dialog closed";
      EXPECT_FALSE(Box("driveCheck")) << "closed as Cancel closes it";
      QMessageBox* box = Box("driveRefusal");
      ASSERT_TRUE(box);
      EXPECT_EQ(box->informativeText(),
                present::keepUnitsWithNumbers(
                    replaced ? QStringLiteral("sdb is now another disk: SanDisk Ultra, 64.02 GB (you chose "
                                              "Generic Flash Disk, 16.01 GB). Nothing was started. Choose "
                                              "the disk in the sidebar to start anew.")
                             : QStringLiteral("sdb is no longer attached, so nothing was started.")));
      QTest::keyClick(box, Qt::Key_Return);
      QApplication::processEvents();
      app.scheduler.Advance(std::chrono::seconds(1));
      app.engine.RunAll();
      EXPECT_FALSE(view->operation());
      EXPECT_EQ(sheets.runs.runnersMade, 0);
    }
  }

  // The important-disk question, open while the stick is pulled.
  const QJsonObject backups = WithBackups(stick);
  Lists({sda, backups}, {ReportJson(sda, true), ReportJson(backups, false)});
  testing_support::RealSheets sheets(app.scheduler);
  auto view = Make(RealViews(sheets));
  const Disk disk = *present::selectedDisk(app.model->store().disks(), QStringLiteral("sdb"));
  view->begin(Operation::capacity(disk));
  ASSERT_TRUE(OpenImportantSheet());
  app.engine.Answer({QStringLiteral("list"), QStringLiteral("--json")}, ListJson({sda}));
  app.Refresh();
  QApplication::processEvents();
  EXPECT_FALSE(OpenImportantSheet());
  EXPECT_FALSE(view->importantCheck());
  QMessageBox* box = Box("driveRefusal");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), u"Capacity test not started");
  QTest::keyClick(box, Qt::Key_Return);
  QApplication::processEvents();
}

// The repair of what a read test found, confirmed in its sheet, is for the
// drive the read test ran on: another drive under the name by then is
// refused, the same one is repaired; the question closes when the window
// sees the stick go while it is open.
TEST_F(ContentViewTest, TheRepairAfterAReadTestRunsOnlyOnTheDriveThatWasRead) {
  const QJsonObject sda = InternalDisk();
  const QJsonObject stick = Stick("Generic", "Flash Disk", 16'008'609'792);
  const QJsonObject ultra = Stick("SanDisk", "Ultra", 64'023'257'088);
  for (const char* now : {"the same stick", "another stick under the name", "pulled while asked"}) {
    SCOPED_TRACE(now);
    const bool same = now == std::string("the same stick");
    const bool pulled = now == std::string("pulled while asked");
    Lists({sda, stick}, {ReportJson(sda, true), ReportJson(stick, false)});
    testing_support::RealSheets sheets(app.scheduler);
    auto view = Make(RealViews(sheets));
    const Disk disk = *present::selectedDisk(app.model->store().disks(), QStringLiteral("sdb"));
    view->setOperation(Operation::readTest(disk));
    ASSERT_TRUE(sheets.sheet);
    ASSERT_EQ(sheets.runs.asked.size(), 1u);
    for (const EngineEvent& e : Recorded("test-quick-bad-sector.jsonl")) sheets.runs.last().Emit(e);
    sheets.runs.last().End();
    auto* repair = sheets.sheet->findChild<QPushButton*>(QStringLiteral("repair"));
    ASSERT_TRUE(repair && repair->isVisibleTo(sheets.sheet));

    app.engine.Answer({QStringLiteral("list"), QStringLiteral("--json")},
                      ListJson({sda, same ? stick : ultra}));
    app.engine.AnswerAnyInfo(ReportsJson({ReportJson(sda, true), ReportJson(same ? stick : ultra, false)}));
    QTest::mouseClick(repair, Qt::LeftButton);
    ASSERT_TRUE(sheets.sheet->repairConfirmation());
    if (pulled) {
      app.engine.Answer({QStringLiteral("list"), QStringLiteral("--json")}, ListJson({sda}));
      app.model->store().diskRemoved(QStringLiteral("sdb"));
      app.Refresh();
      QApplication::processEvents();
      EXPECT_FALSE(sheets.sheet->repairConfirmation()) << "the question closed";
      QMessageBox* box = Box("driveRefusal");
      ASSERT_TRUE(box);
      EXPECT_EQ(box->informativeText(), u"sdb is no longer attached, so nothing was started.");
      QTest::keyClick(box, Qt::Key_Return);
      QApplication::processEvents();
      app.scheduler.Advance(std::chrono::seconds(1));
      EXPECT_EQ(sheets.runs.asked.size(), 1u) << "the helper never runs the repair";
      view->setOperation(std::nullopt);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      continue;
    }
    Press(sheets.sheet->repairConfirmation(), QStringLiteral("Repair"));
    QApplication::processEvents();
    EXPECT_TRUE(Box("driveCheck"));
    EXPECT_EQ(sheets.runs.asked.size(), 1u) << "nothing runs before the disks are read";
    app.engine.RunAll();
    QApplication::processEvents();
    if (same) {
      ASSERT_TRUE(view->operation());
      EXPECT_EQ(view->operation()->kind(), Operation::Case::repair);
      ASSERT_EQ(sheets.runs.asked.size(), 2u);
      EXPECT_EQ(sheets.runs.asked[1].first(), u"repair");
      sheets.runs.last().End();
    } else {
      EXPECT_EQ(sheets.runs.asked.size(), 1u) << "the helper never runs the repair";
      QMessageBox* box = Box("driveRefusal");
      ASSERT_TRUE(box);
      EXPECT_EQ(box->text(), u"Repair unreadable sectors not started");
      QTest::keyClick(box, Qt::Key_Return);
      QApplication::processEvents();
      EXPECT_FALSE(view->operation());
    }
    view->setOperation(std::nullopt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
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
