/*
 * Runs an OperationSheet against a scripted engine stream and a faked systemctl, and checks the
 * header buttons, the helper panel, the failure text and when the dialog goes away. A test sets
 * the helper's state, presents a sheet, emits events into the newest fake run, ends that run and
 * then reads the widgets. The helper has to be ready before the sheet is presented, because the
 * tests take the newest run straight afterwards. The sheet's two callbacks leave their traces in
 * the fixture, as a count of dismissals and a list of follow-up operations.
 */
#include "ui/operation_sheet.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "core/store_test_support.h"
#include "core/testing/operation_fakes.h"
#include "ui/helper_panel.h"
#include "ui/job_pieces.h"

namespace platterly::app::ui {
namespace {

using State = HelperManager::State;
using testing_fakes::Event;
using testing_fakes::FakeCue;
using testing_fakes::FakeEngine;
using testing_fakes::FakeSystemctl;
using testing_fakes::Recorded;
using testing_fakes::Runs;

// Each call builds an equal disk, so a test can compare an operation the sheet hands back with one
// built afresh. The id and model also make up the subtitle one test expects, "PLTR TEST SATA ·
// sdb".
Disk TestDisk() {
  Disk d;
  d.id = QStringLiteral("sdb");
  d.model = QStringLiteral("PLTR TEST SATA");
  d.sizeBytes = 1'073'741'824;
  d.kind = Disk::Kind::hdd;
  return d;
}

// The visible header buttons, left to right, by their titles.
QStringList HeaderButtons(OperationSheet& sheet) {
  QStringList titles;
  // The order of these object names fixes the order of the returned titles, whatever the layout
  // does. A new header button has to be added here, or the tests will not notice it.
  for (const char* name : {"repair", "restartHelper", "rerun", "close"}) {
    auto* b = sheet.findChild<QPushButton*>(QString::fromLatin1(name));
    // isVisibleTo ignores whether the dialog itself is on screen and asks whether the button is
    // hidden within the sheet.
    if (b && b->isVisibleTo(&sheet)) titles << b->text();
  }
  return titles;
}

// Matches the button's whole text. It returns straight after the click, so the loop touches no
// further button once the box has reacted. A title that is not found is recorded as a failure but
// does not end the test.
void Click(QMessageBox* box, const char* title) {
  for (QAbstractButton* b : box->buttons()) {
    if (b->text() == QString::fromUtf8(title)) return b->click();
  }
  ADD_FAILURE() << "no button " << title;
}

// Deletes what was closed (the dialogs delete themselves on close).
void DeleteClosed() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

class OperationSheetTest : public ::testing::Test {
 protected:
  OperationSheetTest()
      : helper_(clock_, QString::fromLatin1(kHelperSocketPath), systemctl_.System()),
        store_(engine_.Factory()) {}

  // The sheet in a window-modal dialog, as the main window hosts it.
  OperationSheet* Present(const Operation& op) {
    // Nothing but the dialog itself or the fixture's destructor deletes it. Closing it posts a
    // deferred delete, and dialog_ becomes null once that has run.
    dialog_ = new QDialog;
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog_);
    layout->setContentsMargins(0, 0, 0, 0);
    // The services are pointers to the fixture's members, so the sheet must be destroyed before
    // they are.
    OperationRun::Services services{&store_, &helper_, &activity_, &cue_, &clock_, runs_.Factory()};
    // The callback captures its own copy instead of reading dialog_, which a later Present points
    // at another dialog. Each sheet thus closes the dialog it sits in.
    QPointer<QDialog> dialog = dialog_;
    auto* sheet = new OperationSheet(
        op, services,
        [this, dialog] {
          ++dismissed_;
          if (dialog) dialog->close();
        },
        [this](const Operation& follow) { next_.push_back(follow); });
    // Adding the sheet to the layout makes it a child of the dialog, so deleting the dialog
    // deletes the sheet too.
    layout->addWidget(sheet);
    // The same 900 by 600 as the sheet's minimum size hint, so the tests see the sheet at its
    // smallest.
    dialog_->resize(900, 600);
    dialog_->show();
    // Keys reach the sheet's shortcuts only in the active window.
    dialog_->activateWindow();
    // An EXPECT, because ASSERT needs a function that returns void. If the window does not become
    // active, the key tests fail further on as well.
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog_));
    return sheet;
  }

  // The destructor's body runs before the members are destroyed, so a sheet that a test left open
  // goes while its services still exist. Deleting a null pointer does nothing, which covers a
  // dialog that is already gone.
  ~OperationSheetTest() override { delete dialog_.data(); }

  // The helper's state as systemd reports it, so that reading it again
  // (when the window becomes active) finds the same.
  void SetHelper(bool ready) {
    // The unit is reported active in both cases, so the answer to is-enabled alone tells them
    // apart. systemctl itself also exits with a non-zero status for a disabled unit.
    systemctl_.Set("is-enabled", ready ? "enabled\n" : "disabled\n", ready ? 0 : 1);
    systemctl_.Set("is-active", "active\n");
    helper_.refresh();
  }

  // The order of these members matters: helper_ is built from clock_ and systemctl_, and store_
  // from engine_, so those must be declared first.
  ManualScheduler clock_;
  FakeSystemctl systemctl_;
  HelperManager helper_;
  FakeEngine engine_;
  DiskStore store_;
  ActivityCenter activity_;
  FakeCue cue_;
  Runs runs_;
  QPointer<QDialog> dialog_;
  // Counts over all sheets of one test, so a second sheet that closes brings it to 2.
  int dismissed_ = 0;
  std::vector<Operation> next_;
};

TEST_F(OperationSheetTest, AnUninstalledHelperShowsItsPanelUntilInstallingMakesItReady) {
  SetHelper(false);
  OperationSheet* sheet = Present(Operation::readTest(TestDisk()));
  EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("title"))->text(), u"Read test");
  EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("subtitle"))->text(), u"PLTR TEST SATA · sdb");
  EXPECT_EQ(HeaderButtons(*sheet), QStringList{"Done"});
  auto* panel = sheet->findChild<HelperPanel*>();
  ASSERT_TRUE(panel);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_TRUE(runs_.asked.empty());

  // Both answers must be in place before the click, because the checks after it do not wait for
  // anything.
  systemctl_.Set("enable", "");
  systemctl_.Set("is-enabled", "enabled\n");
  auto* install = panel->findChild<QPushButton*>(QStringLiteral("install"));
  ASSERT_TRUE(install && install->isVisible());
  install->click();
  EXPECT_TRUE(systemctl_.calls.contains(QStringLiteral("enable --now ") + QString::fromLatin1(kHelperSocketUnit)));
  ASSERT_EQ(runs_.asked.size(), 1u) << "the run starts as soon as the helper is ready";
  // The panel is hidden, not deleted; the pointer found earlier is still used here.
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(HeaderButtons(*sheet), QStringList{"Stop"});
}

TEST_F(OperationSheetTest, AFullScanWithReadErrorsOffersTheRepair) {
  SetHelper(true);
  OperationSheet* sheet = Present(Operation::fullScan(TestDisk()));
  for (const EngineEvent& e : Recorded("test-full-bad-sector.jsonl")) runs_.last().Emit(e);
  runs_.last().End();
  EXPECT_EQ(HeaderButtons(*sheet), (QStringList{"Repair …", "Run again", "Done"}));

  // Cancel: the dialog goes, the sheet stays, the plan is cleared.
  sheet->findChild<QPushButton*>(QStringLiteral("repair"))->click();
  QMessageBox* box = sheet->repairConfirmation();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), u"Repair the unreadable area?");
  // The failed range is 4'194'304 bytes, which is 4 MiB or 4.19 decimal megabytes, shown as 4.2
  // MB. The space before the unit is a no-break space, so a plain one would not match.
  EXPECT_TRUE(box->informativeText().startsWith(u"Platterly reads the 4.2\u00a0MB where the read test failed"))
      << box->informativeText().toStdString();
  Click(box, "Cancel");
  QApplication::processEvents();
  EXPECT_FALSE(sheet->run().repairPlan());
  EXPECT_TRUE(next_.empty());
  EXPECT_EQ(dismissed_, 0);

  // Repair: the owner is asked for the repair of the failed range.
  sheet->findChild<QPushButton*>(QStringLiteral("repair"))->click();
  // Asked for again, because the first box is finished after Cancel and its pointer must not be
  // reused.
  box = sheet->repairConfirmation();
  ASSERT_TRUE(box);
  Click(box, "Repair");
  ASSERT_EQ(next_.size(), 1u);
  EXPECT_EQ(next_[0], Operation::repair(TestDisk(), std::vector<RepairRange>{{0, 4'194'304}}));
}

TEST_F(OperationSheetTest, ALostHelperOffersARestartNextToRunAgain) {
  SetHelper(true);
  OperationSheet* sheet = Present(Operation::capacity(TestDisk()));
  EngineEvent lost;
  lost.type = EngineEvent::Kind::error;
  // Uses the app's own constant, so the test follows a change of its wording. An ordinary error,
  // such as "the disk went away" in the next test, brings no "Restart Helper".
  lost.error = QString::fromLatin1(kHelperConnectionEnded);
  runs_.last().Emit(lost);
  runs_.last().End();
  engine_.RunAll();
  EXPECT_EQ(HeaderButtons(*sheet), (QStringList{"Restart Helper", "Run again", "Done"}));
  EXPECT_EQ(sheet->findChild<QPushButton*>(QStringLiteral("restartHelper"))->toolTip(),
            u"Linux did not start Platterly's helper – register it again and try once more");
}

TEST_F(OperationSheetTest, EscapeStopsARunAndReturnClosesAnEndedOne) {
  SetHelper(true);
  OperationSheet* sheet = Present(Operation::readTest(TestDisk()));
  // Taken now because a later run changes what last() returns, and held in a QPointer because the
  // stream's lifetime is not the test's to decide.
  QPointer<testing_fakes::FakeStream> stream = &runs_.last();
  stream->Emit(Event(R"({"type":"progress","phase":"samples","sample":1,"samples":4,"percent":0})"));
  ASSERT_TRUE(activity_.current());
  auto* close = sheet->findChild<QPushButton*>(QStringLiteral("close"));
  QTest::keyClick(close, Qt::Key_Escape);
  EXPECT_TRUE(stream->stopped) << "Escape stops the run";
  // Until the helper reports the end, the sheet and the activity entry say
  // that the run is stopping, and nothing can be pressed twice.
  EXPECT_EQ(dismissed_, 0);
  EXPECT_EQ(close->text(), u"Stopping …");
  EXPECT_FALSE(close->isEnabled());
  ASSERT_TRUE(activity_.current());
  EXPECT_EQ(activity_.current()->detail, u"Stopping …");
  // Sent to the sheet this time, since the close button is disabled and would not take the key.
  QTest::keyClick(sheet, Qt::Key_Escape);
  EXPECT_EQ(dismissed_, 0);
  stream->End();
  EXPECT_EQ(dismissed_, 1) << "the sheet closes once the run has ended";
  EXPECT_FALSE(activity_.current());
  // Clears away the first dialog before Present overwrites dialog_, after which the fixture could
  // no longer delete it.
  DeleteClosed();

  sheet = Present(Operation::readTest(TestDisk()));
  runs_.last().Emit(Event(R"({"type":"error","error":"the disk went away"})"));
  runs_.last().End();
  EXPECT_EQ(HeaderButtons(*sheet), (QStringList{"Run again", "Done"}));
  // The key goes to "Run again", yet Return closes the sheet instead of pressing that button. The
  // count is 2 because the first sheet was dismissed once already.
  QTest::keyClick(sheet->findChild<QPushButton*>(QStringLiteral("rerun")), Qt::Key_Return);
  EXPECT_EQ(dismissed_, 2);
}

// "Run again" of a job that writes to the disk, and "Continue" of a rescue,
// go to the main window, which checks the disk; the sheet starts nothing
// itself and waits: refused, it can be pressed again; the same drive runs
// again in the sheet. Other jobs run again at once.
TEST_F(OperationSheetTest, RunAgainOfAJobOnItsFirstDriveAsksTheMainWindow) {
  SetHelper(true);
  for (const Operation& op : {Operation::capacity(TestDisk()),
                              Operation::rescue(TestDisk(), QStringLiteral("/media/r/sdb.img")),
                              Operation::readTest(TestDisk())}) {
    const std::string what = op.title().toStdString();
    OperationSheet* sheet = Present(op);
    std::vector<Operation> asked;
    std::function<void(bool)> answer;
    // The lambda refers to locals of this loop pass, so the sheet has to be closed and deleted
    // before the pass ends.
    sheet->setRunAgain([&](const Operation& o, std::function<void(bool)> answered) {
      asked.push_back(o);
      answer = answered;
    });
    runs_.last().Emit(Event(R"({"type":"error","error":"the disk went away"})"));
    runs_.last().End();
    engine_.RunAll();
    auto* rerun = sheet->findChild<QPushButton*>(QStringLiteral("rerun"));
    ASSERT_TRUE(rerun && rerun->isVisible()) << what;
    // The list of started runs grows from one pass to the next, so the checks below compare with
    // this count and not with fixed numbers.
    const std::size_t streams = runs_.asked.size();
    rerun->click();
    if (op.kind() != Operation::Case::readTest) {
      ASSERT_EQ(asked.size(), 1u) << what;
      EXPECT_EQ(asked[0], op) << what;
      EXPECT_EQ(runs_.asked.size(), streams) << what << ": nothing runs by itself";
      EXPECT_FALSE(rerun->isEnabled()) << what << ": waits for the main window";
      // Clicking a disabled button does nothing, so no second question may be recorded.
      rerun->click();
      EXPECT_EQ(asked.size(), 1u) << what;
      answer(false);
      EXPECT_TRUE(rerun->isEnabled()) << what << ": refused, it can be pressed again";
      EXPECT_EQ(runs_.asked.size(), streams) << what;
      // Asks a second time and replaces the stored answer, so answer(true) replies to this
      // question and not to the refused one.
      rerun->click();
      answer(true);
      EXPECT_EQ(runs_.asked.size(), streams + 1) << what << ": the same drive runs again here";
      EXPECT_EQ(runs_.asked.back(), op.arguments()) << what;
    } else {
      EXPECT_TRUE(asked.empty()) << what;
      EXPECT_EQ(runs_.asked.size(), streams + 1) << what << ": runs again at once";
    }
    // The run must end before the dialog is closed: with a run under way, close() would stop the
    // run and leave the window open.
    runs_.last().End();
    engine_.RunAll();
    dialog_->close();
    DeleteClosed();
  }
}

// The window's own close (its title bar's button) while a run is under
// way stops the run like "Stop" and leaves the sheet until the run ended.
TEST_F(OperationSheetTest, ClosingTheSheetsWindowStopsTheRunFirst) {
  SetHelper(true);
  OperationSheet* sheet = Present(Operation::capacity(TestDisk()));
  QPointer<testing_fakes::FakeStream> stream = &runs_.last();
  // close() returns false when the close event is refused, which is what the sheet's event filter
  // does while a run is under way.
  EXPECT_FALSE(dialog_->close()) << "the window stays";
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_TRUE(stream->stopped);
  // The stream is asked to stop but not cancelled, so its end can still arrive and close the
  // sheet.
  EXPECT_FALSE(stream->cancelled);
  EXPECT_EQ(sheet->findChild<QPushButton*>(QStringLiteral("close"))->text(), u"Stopping …");
  stream->End();
  EXPECT_EQ(dismissed_, 1);
  DeleteClosed();
  EXPECT_FALSE(dialog_);
}

TEST_F(OperationSheetTest, TheActivityCentersStopClosesTheSheetOnceTheRunHasEnded) {
  SetHelper(true);
  OperationSheet* sheet = Present(Operation::wipe(TestDisk(), false));
  QPointer<testing_fakes::FakeStream> stream = &runs_.last();
  ASSERT_TRUE(activity_.current());
  // The first call fetches the stored action and the second one runs it.
  activity_.stopAction()();
  EXPECT_TRUE(stream->stopped);
  EXPECT_EQ(dismissed_, 0);
  EXPECT_EQ(sheet->findChild<QPushButton*>(QStringLiteral("close"))->text(), u"Stopping …");
  stream->End();
  EXPECT_EQ(dismissed_, 1);
  DeleteClosed();
  EXPECT_FALSE(dialog_) << "the sheet has gone";
  EXPECT_FALSE(activity_.current());
}

// Broken or hostile engine streams, line by line as the helper passes them
// on (a line that does not decode is dropped, as the helper runner drops
// it): each ends as a failure on the screen, never as a result.
TEST_F(OperationSheetTest, BrokenEngineStreamsEndAsFailuresOnTheScreen) {
  SetHelper(true);
  QFile recorded(QStringLiteral(PLATTERLY_TESTDATA "/app/sessions/test-quick-small-disk.jsonl"));
  ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
  // The recording's last line is its result. Without trimmed(), the final newline would leave an
  // empty piece at the end of the split.
  const QByteArray readTestResult = recorded.readAll().trimmed().split('\n').last();
  // Written as compact JSON because the engine's stream holds one object per line.
  const QByteArray usbResult =
      "{\"type\":\"result\",\"report\":" +
      QJsonDocument(testing_fakes::ReportJson(
                        testing_fakes::DiskJson("sdb", "PLTR TEST SATA", 1'073'741'824, false), true))
          .toJson(QJsonDocument::Compact) +
      "}";
  // The start has 14 characters and each pass adds 38, so the loop ends after 54 passes with 2066
  // characters.
  QString longError = QStringLiteral("read /dev/sdb:");
  while (longError.size() < 2048) longError += QStringLiteral(" input/output error at sector 1234567,");
  const QString stopped = QString::fromLatin1(kEngineStoppedUnexpectedly);
  struct Case {
    const char* what;
    std::vector<QByteArray> lines;  // {result} stands for the operation's result line
    QString failure;
  };
  // The expected texts follow three rules. A stream that yields neither an error nor a usable
  // result ends as "stopped"; an error with empty text gets a stock sentence; and an error stands
  // even when a valid result comes after it.
  const Case cases[] = {
      {"nothing but garbage",
       {"not json", "{\"type\":", "\x1b[31mred", R"({"type":"progress","percent":"x"})"}, stopped},
      {"an error without words", {R"({"type":"error","error":""})"},
       QString::fromLatin1(kEngineReportedError)},
      {"a result without its record", {R"({"type":"result"})"}, stopped},
      {"a result after an error", {R"({"type":"error","error":"sdb went away"})", "{result}"},
       QStringLiteral("sdb went away")},
      {"a 2 KB error",
       {"{\"type\":\"error\",\"error\":\"" + longError.toUtf8() + "\"}"},
       longError},
  };
  for (const Operation& op : {Operation::readTest(TestDisk()), Operation::readUSB(TestDisk())}) {
    for (const Case& c : cases) {
      const std::string what = op.title().toStdString() + ": " + c.what;
      OperationSheet* sheet = Present(op);
      for (const QByteArray& line : c.lines) {
        // Swaps the placeholder for a result that is valid for this operation, so the case fails
        // because of the earlier error and not because of a wrong record.
        const QByteArray real =
            line == "{result}" ? (op.kind() == Operation::Case::readUSB ? usbResult : readTestResult)
                               : line;
        // A line that does not decode emits nothing. In the garbage case that goes for each line,
        // and the run sees just the end of the stream.
        if (auto e = engineDecoder().decode<EngineEvent>(real)) runs_.last().Emit(*e);
      }
      runs_.last().End();
      engine_.RunAll();
      auto* failure = sheet->findChild<FailureLine*>(QStringLiteral("failure"));
      ASSERT_TRUE(failure) << what;
      EXPECT_TRUE(failure->isVisible()) << what;
      EXPECT_EQ(failure->text(), c.failure) << what;
      auto* result = sheet->findChild<QWidget*>(QStringLiteral("result"));
      // Passes both when the screen has made no result card and when it keeps one hidden.
      EXPECT_TRUE(!result || !result->isVisible()) << what << ": no result card";
      EXPECT_EQ(HeaderButtons(*sheet), (QStringList{"Run again", "Done"})) << what;
      // The cue is shared by all passes of the loops, so an empty list here also covers the sheets
      // before this one.
      EXPECT_TRUE(cue_.sounds.empty()) << what;
      dialog_->close();
      DeleteClosed();
    }
  }
}

// A format that fails with kilobytes of the engine's output, at the sheet's
// smallest size: the screen shows the beginning of the message, ended with
// " …", inside the sheet, and "Show the whole message" opens the rest in a
// box that scrolls, still inside the sheet, as under the other jobs.
TEST_F(OperationSheetTest, ALongFormatFailureStaysInsideTheSheet) {
  SetHelper(true);
  QString message = QStringLiteral("format sdb: mkfs.exfat failed:");
  while (message.size() < 3000) {
    message += QStringLiteral("\nexfatprogs 1.2.0: /dev/sdb1: Device or resource busy (open O_EXCL)");
  }
  const FormatOptions options{FileSystemChoice::exfat, QStringLiteral("CAMERA")};
  OperationSheet* sheet = Present(Operation::format(TestDisk(), options));
  EngineEvent failed;
  failed.type = EngineEvent::Kind::error;
  failed.error = message;
  runs_.last().Emit(failed);
  runs_.last().End();
  // Lets pending layout work finish, since the checks below read positions and sizes.
  QApplication::processEvents();

  auto* text = sheet->findChild<QLabel*>(QStringLiteral("text"));
  ASSERT_TRUE(text);
  // Taken once, before the box is opened. A sheet that grew to make room for the message would
  // therefore still fail the later checks.
  const QRect inside = sheet->rect();
  auto within = [&](const QWidget* w) {
    // Maps the widget's top left corner into the sheet's coordinates, so widgets nested at
    // different depths compare with the same rectangle.
    return inside.contains(QRect(w->mapTo(sheet, QPoint(0, 0)), w->size()));
  };
  EXPECT_TRUE(text->isVisible());
  EXPECT_TRUE(text->text().endsWith(u" …")) << text->text().size() << " characters";
  EXPECT_LT(text->text().size(), 400);
  EXPECT_TRUE(within(text)) << "the beginning inside the sheet";
  auto* more = sheet->findChild<QToolButton*>(QStringLiteral("more"));
  auto* whole = sheet->findChild<QPlainTextEdit*>(QStringLiteral("whole"));
  ASSERT_TRUE(more && whole);
  EXPECT_TRUE(more->isVisible());
  EXPECT_EQ(more->accessibleName(), u"Show the whole message");
  EXPECT_TRUE(within(more));
  EXPECT_FALSE(whole->isVisible());

  QTest::mouseClick(more, Qt::LeftButton);
  // Opening the box changes the layout again, so it has to settle before the positions are read a
  // second time.
  QApplication::processEvents();
  EXPECT_TRUE(whole->isVisible());
  EXPECT_EQ(whole->toPlainText(), message);
  EXPECT_FALSE(text->isVisible()) << "the box stands in for the beginning";
  EXPECT_EQ(more->accessibleName(), u"Hide the whole message");
  EXPECT_TRUE(within(whole)) << "the whole message inside the sheet";
  EXPECT_TRUE(within(more));
  EXPECT_EQ(HeaderButtons(*sheet), (QStringList{"Run again", "Done"}));
}

}  // namespace
}  // namespace platterly::app::ui
