/*
 * Drives both sheets with clicks and key presses, finding their widgets by object name, so those
 * names are part of what the tests rely on. Small builders make the disks, and callbacks that
 * append to a list record what a sheet asked for and in which order. The erase tests follow a name
 * and a format from the checks on them, through the message box, to the options handed over. The
 * important-disk tests cover a disk with backups, which can be confirmed, and one with the running
 * system, which cannot. Wherever Escape is sent, the window must first have become active.
 */
#include "ui/erase_views.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "present/colors.h"

namespace platterly::app::ui {
namespace {

// The size is a round decimal number: 64'000'000'000 bytes is what the confirmation text is
// expected to show as 64 GB.
Disk Stick() {
  Disk d;
  d.id = QStringLiteral("sdb");
  d.model = QStringLiteral("Example SSD");
  d.sizeBytes = 64'000'000'000;
  d.kind = Disk::Kind::ssd;
  return d;
}

// The stick with one volume, of the system or holding backups.
Disk StickWith(const char* volume, bool system) {
  Disk d = Stick();
  // The conditional below yields the member itself, not a copy, so the assignment sets one flag
  // and leaves the other at its default: ("Backups", false) marks a backup volume, ("root", true)
  // a system one.
  Disk::Volume v;
  v.name = QString::fromUtf8(volume);
  (system ? v.system : v.backup) = true;
  d.volumes = std::vector<Disk::Volume>{v};
  return d;
}

// Matches the visible text exactly, so a mnemonic ampersand in a title would count as a different
// button. The return ends the loop with the click, whose handler may close the box. A missing
// button is recorded as a failure, but the test runs on.
void Click(QMessageBox* box, const char* title) {
  for (QAbstractButton* b : box->buttons()) {
    if (b->text() == QString::fromUtf8(title)) return b->click();
  }
  ADD_FAILURE() << "no button " << title;
}

// The count and the options alone cannot tell which callback ran first, so order keeps the
// sequence as well.
struct EraseCalls {
  int dismissed = 0;
  std::vector<FormatOptions> erased;
  std::vector<std::string> order;
};

TEST(EraseSheetView, TypingChoosingAndTheLastQuestion) {
  EraseCalls calls;
  // The callbacks hold calls by reference; it is declared before the sheet and so outlives it.
  EraseSheet sheet(
      Stick(),
      [&] {
        ++calls.dismissed;
        calls.order.push_back("dismiss");
      },
      [&](const FormatOptions& o) {
        calls.erased.push_back(o);
        calls.order.push_back("erase");
      });
  sheet.show();
  auto* name = sheet.findChild<QLineEdit*>(QStringLiteral("name"));
  auto* format = sheet.findChild<QComboBox*>(QStringLiteral("format"));
  auto* scheme = sheet.findChild<QLabel*>(QStringLiteral("scheme"));
  auto* note = sheet.findChild<QLabel*>(QStringLiteral("note"));
  auto* erase = sheet.findChild<QPushButton*>(QStringLiteral("erase"));
  EXPECT_EQ(name->text(), u"Untitled");
  EXPECT_EQ(format->currentText(), u"exFAT");
  EXPECT_EQ(format->count(), 2) << "exFAT and MS-DOS (FAT32) on Linux";
  EXPECT_EQ(scheme->text(), u"Master Boot Record");
  EXPECT_TRUE(erase->isEnabled());

  // Two blanks are typed into the emptied field: a name made of blanks alone must be refused like
  // an empty one.
  name->clear();
  QTest::keyClicks(name, QStringLiteral("  "));
  EXPECT_EQ(note->text(), u"The volume needs a name.");
  // The colour role is read from a dynamic property holding the enum's number, which spares the
  // test from comparing drawn colours.
  EXPECT_EQ(note->property("colorRole").toInt(), static_cast<int>(present::ColorRole::healthBad));
  EXPECT_FALSE(erase->isEnabled());

  // FAT takes no name that begins with a blank; one that ends with one is
  // given as typed.
  name->setText(QStringLiteral(" CAMERA 1 "));
  // The name was set while exFAT was still chosen, so the note expected next shows that a change
  // of format checks the name already in the field again.
  format->setCurrentIndex(format->findText(QStringLiteral("MS-DOS (FAT32)")));
  EXPECT_EQ(note->text(), u"MS-DOS (FAT32) names cannot begin with a space.");
  EXPECT_FALSE(erase->isEnabled());
  name->setText(QStringLiteral("CAMERA 1 "));
  EXPECT_TRUE(erase->isEnabled()) << note->text().toStdString();

  // The confirmation's Cancel leaves the sheet as it was.
  erase->click();
  // The test gets here only because click() returns while the question is still open; a box run
  // with a blocking exec() would hold it up. The assertion stops the test before a null box is
  // used.
  QMessageBox* box = sheet.confirmation();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), u"Erase Example SSD now?");
  // The number and its unit are joined by a no-break space, and the blank before the closing quote
  // shows that the name is not trimmed.
  EXPECT_EQ(box->informativeText(),
            u"All data on Example SSD (64\u00a0GB) is deleted. It becomes MS-DOS (FAT32) “CAMERA 1 ”.");
  Click(box, "Cancel");
  EXPECT_TRUE(calls.erased.empty());
  EXPECT_EQ(calls.dismissed, 0);
  EXPECT_EQ(name->text(), u"CAMERA 1 ");

  erase->click();
  // The box is asked for again, since the pointer from the first round belongs to a question
  // already answered.
  Click(sheet.confirmation(), "Erase");
  EXPECT_EQ(calls.order, (std::vector<std::string>{"dismiss", "erase"}));
  ASSERT_EQ(calls.erased.size(), 1u);
  EXPECT_EQ(calls.erased[0], (FormatOptions{FileSystemChoice::fat32, QStringLiteral("CAMERA 1 ")}));
}

TEST(EraseSheetView, CancelClosesWithoutErasing) {
  EraseCalls calls;
  EraseSheet sheet(Stick(), [&] { ++calls.dismissed; }, [&](const FormatOptions& o) { calls.erased.push_back(o); });
  sheet.show();
  sheet.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
  sheet.findChild<QPushButton*>(QStringLiteral("cancel"))->click();
  // The dismiss callback only counts and closes nothing, so the same sheet can take Escape after
  // its Cancel button: one call from each makes 2.
  QTest::keyClick(&sheet, Qt::Key_Escape);
  EXPECT_EQ(calls.dismissed, 2);
  EXPECT_TRUE(calls.erased.empty());
}

// Follows the name check from both sides: "backups" differs in case and is refused, while
// "Backups" with a tab before it and a blank after it is accepted. Even then only a click on the
// button confirms.
TEST(ImportantDiskSheetView, TheButtonWaitsForTheExactName) {
  const Disk disk = StickWith("Backups", false);
  std::vector<std::string> order;
  ImportantDiskSheet sheet(
      Operation::wipe(disk, false), [&] { order.push_back("dismiss"); },
      [&] { order.push_back("confirm"); });
  sheet.show();
  auto* typed = sheet.findChild<QLineEdit*>(QStringLiteral("typed"));
  auto* confirm = sheet.findChild<QPushButton*>(QStringLiteral("confirm"));
  EXPECT_EQ(sheet.findChild<QLabel*>(QStringLiteral("heading"))->text(),
            u"Example SSD holds backups (“Backups”)");
  EXPECT_EQ(typed->placeholderText(), u"Type “Backups”");
  EXPECT_EQ(confirm->text(), u"Erase securely Anyway");
  EXPECT_FALSE(confirm->isEnabled());
  // Disabled, it is drawn in the disabled colour, not in the red of the
  // enabled button.
  EXPECT_NE(confirm->palette().color(QPalette::Disabled, QPalette::ButtonText),
            confirm->palette().color(QPalette::Active, QPalette::ButtonText));
  // Colouring the button's text in all palette groups would turn the disabled text red too;
  // equality with the application's palette shows that the disabled group was left alone.
  EXPECT_EQ(confirm->palette().color(QPalette::Disabled, QPalette::ButtonText),
            QApplication::palette().color(QPalette::Disabled, QPalette::ButtonText));
  QTest::keyClicks(typed, QStringLiteral("backups"));
  EXPECT_FALSE(confirm->isEnabled());
  QTest::keyClick(typed, Qt::Key_Return);
  EXPECT_TRUE(order.empty()) << "Return never destroys a disk";
  // setText puts the tab straight into the field, where a pressed Tab key would move the focus
  // instead.
  typed->setText(QStringLiteral("\tBackups "));
  EXPECT_TRUE(confirm->isEnabled());
  QTest::keyClick(typed, Qt::Key_Return);
  EXPECT_TRUE(order.empty()) << "not even with the name typed";
  confirm->click();
  EXPECT_EQ(order, (std::vector<std::string>{"dismiss", "confirm"}));

  // The callbacks only record, so the sheet is still there after confirming; clearing the list
  // lets each way of cancelling be checked by itself.
  order.clear();
  sheet.findChild<QPushButton*>(QStringLiteral("cancel"))->click();
  EXPECT_EQ(order, (std::vector<std::string>{"dismiss"}));
  order.clear();
  sheet.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
  QTest::keyClick(typed, Qt::Key_Escape);
  EXPECT_EQ(order, (std::vector<std::string>{"dismiss"})) << "Escape cancels";
}

// The disk of the running system: the sheet says it cannot be erased and
// offers nothing to type or confirm; Return and Escape close it.
TEST(ImportantDiskSheetView, TheRunningSystemsDiskIsRefused) {
  const Disk disk = StickWith("root", true);
  for (const Operation& op :
       {Operation::wipe(disk, false), Operation::capacity(disk), Operation::format(disk, {})}) {
    for (auto key : {Qt::Key_Return, Qt::Key_Escape}) {
      // Three operations with two keys make six runs, each with its own list, so a dismissal in
      // one cannot hide a missing one in another. The list is declared before the host and
      // outlives the sheet, which the host deletes.
      std::vector<std::string> order;
      // A default button answers Return only inside a QDialog, so the sheet needs one around it
      // here.
      QDialog host;
      auto* layout = new QVBoxLayout(&host);
      auto* sheet = new ImportantDiskSheet(
          op, [&] { order.push_back("dismiss"); }, [&] { order.push_back("confirm"); });
      layout->addWidget(sheet);
      host.show();
      host.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
      EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("heading"))->text(),
                u"Example SSD holds the running system (Linux on “root”)");
      EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("message"))->text(),
                u"It cannot be erased while it holds the running system. To erase it, start the "
                u"computer from another disk.");
      EXPECT_FALSE(sheet->findChild<QLineEdit*>()) << "nothing to type";
      EXPECT_FALSE(sheet->findChild<QPushButton*>(QStringLiteral("confirm")));
      for (QPushButton* b : sheet->findChildren<QPushButton*>()) {
        EXPECT_FALSE(b->text().endsWith(u"Anyway")) << b->text().toStdString();
      }
      auto* ok = sheet->findChild<QPushButton*>(QStringLiteral("ok"));
      ASSERT_TRUE(ok);
      EXPECT_TRUE(ok->isDefault());
      // The key goes to the widget with the focus, as a real one would, or to the sheet if there
      // is none. The list must hold exactly one entry: a key handled by both the button and the
      // sheet would leave two.
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet, key);
      EXPECT_EQ(order, (std::vector<std::string>{"dismiss"})) << op.title().toStdString();
    }
  }
}

}  // namespace
}  // namespace platterly::app::ui
