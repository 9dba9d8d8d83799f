/*
 * Checks the texts and buttons of the sheet that runs a disk operation, the rule that decides
 * whether the disk now under a name may be operated on, and the panel that leads to the privileged
 * helper. The tests call plain functions that turn values into values, so no window, disk or
 * helper is needed. Most go through a table whose first field, `what`, is printed with a failure
 * and names the row that broke. The disk model and some engine messages carry control characters
 * on purpose, so the expected texts also prove that these are taken out before display.
 */
#include "present/operation_sheet.h"

#include <gtest/gtest.h>

namespace platterly::app::present {
namespace {

using State = HelperManager::State;

// The model holds a raw escape character. Texts built from it must read "PLTR[31m TEST": the
// escape byte goes, while the printable "[31m" after it stays. The size is left unset, so tests
// whose messages name one set it themselves.
Disk TestDisk() {
  Disk d;
  d.id = QStringLiteral("sdb");
  d.model = QStringLiteral("PLTR\x1b[31m TEST");
  return d;
}

// The buttons depend on the operation as well as on the state: the same ended state gives "Run
// again" for a read test and "Continue" for a rescue. For a rescue, the outcome and the trouble
// with its folder then choose between "Continue", "Try again" and no button.
TEST(SheetHeader, ButtonsFollowTheRun) {
  const Operation test = Operation::readTest(TestDisk());
  const Operation rescue = Operation::rescue(TestDisk(), QStringLiteral("/i"));
  // One row is an operation with a state and the header expected for them. State fields that a row
  // does not name keep their defaults, so a row spells out just what matters to it.
  const struct {
    const char* what;
    Operation operation;
    SheetState state;
    bool repair, restart;
    // Without a value the header must offer no rerun button at all, which is different from a
    // button with an empty label.
    std::optional<QString> rerun;
    const char* close;
  } cases[] = {
      {"waiting for the helper: title and Done only", test, {}, false, false, std::nullopt, "Done"},
      {"running: Stop only", test, {.hasRunner = true, .running = true}, false, false, std::nullopt,
       "Stop"},
      {"ended: Run again and Done", test, {.hasRunner = true}, false, false, QStringLiteral("Run again"),
       "Done"},
      {"a full scan with read errors: Repair too", Operation::fullScan(TestDisk()),
       {.hasRunner = true, .offersRepair = true}, true, false, QStringLiteral("Run again"), "Done"},
      {"a lost helper: Restart Helper too", test, {.hasRunner = true, .offersHelperRestart = true},
       false, true, QStringLiteral("Run again"), "Done"},
      {"a rescue without a result continues", rescue, {.hasRunner = true}, false, false,
       QStringLiteral("Continue"), "Done"},
      {"a complete rescue tries again", rescue, {.hasRunner = true, .rescueOutcome = RescueOutcome::complete},
       false, false, QStringLiteral("Try again"), "Done"},
      {"an incomplete rescue continues", rescue, {.hasRunner = true, .rescueOutcome = RescueOutcome::stopped},
       false, false, QStringLiteral("Continue"), "Done"},
      {"a rescue whose drive went away continues", rescue,
       {.hasRunner = true, .rescueOutcome = RescueOutcome::runFailed}, false, false, QStringLiteral("Continue"),
       "Done"},
      {"a rescue that failed before its result continues", rescue,
       {.hasRunner = true, .rescueOutcome = RescueOutcome::failed}, false, false, QStringLiteral("Continue"),
       "Done"},
      {"a rescue whose saves failed is not run again into its folder", rescue,
       {.hasRunner = true, .rescueOutcome = RescueOutcome::saveFailed}, false, false, std::nullopt, "Done"},
      {"nor one whose folder failed before its result", rescue,
       {.hasRunner = true, .rescueOutcome = RescueOutcome::folderFailed}, false, false, std::nullopt, "Done"},
      {"a continued one whose folder turned read-only or full continues once it is mended", rescue,
       {.hasRunner = true, .rescueOutcome = RescueOutcome::continuationFailed,
        .rescueFolderTrouble = FolderTrouble::full},
       false, false, QStringLiteral("Continue"), "Done"},
      {"one whose folder takes no file of the image's size goes on elsewhere", rescue,
       {.hasRunner = true, .rescueOutcome = RescueOutcome::continuationFailed,
        .rescueFolderTrouble = FolderTrouble::tooLarge},
       false, false, std::nullopt, "Done"},
      {"one whose folder filled or turned read-only part-way continues from what it kept", rescue,
       {.hasRunner = true, .rescueOutcome = RescueOutcome::saveFailedKept,
        .rescueFolderTrouble = FolderTrouble::readOnly},
       false, false, QStringLiteral("Continue"), "Done"},
      {"as does one whose failing folder kept something, from a copy or once it is sound", rescue,
       {.hasRunner = true, .rescueOutcome = RescueOutcome::saveFailedKept,
        .rescueFolderTrouble = FolderTrouble::other},
       false, false, QStringLiteral("Continue"), "Done"},
  };
  // There is no column for `closeStops`: it has to equal the state's `running`, so the button that
  // reads "Stop" is also the one that acts as a stop, and "Done" is not.
  for (const auto& c : cases) {
    const HeaderBar bar = SheetHeader(c.operation, c.state);
    EXPECT_EQ(bar.showsRepair, c.repair) << c.what;
    EXPECT_EQ(bar.showsRestartHelper, c.restart) << c.what;
    EXPECT_EQ(bar.rerun, c.rerun) << c.what;
    EXPECT_EQ(bar.close, QString::fromLatin1(c.close)) << c.what;
    EXPECT_EQ(bar.closeStops, c.state.running) << c.what;
  }
  // An empty state is the sheet before it has a runner. Title, subtitle and help text must already
  // be complete then, as they come from the operation and the platform's texts alone.
  const HeaderBar bar = SheetHeader(test, {});
  EXPECT_EQ(bar.title, u"Read test");
  EXPECT_EQ(bar.subtitle, u"PLTR[31m TEST · sdb") << "device text loses its escape";
  // The kept part is the tail of the subtitle, separator included. When space is short the model
  // gives way, and the identifier, which tells two disks of one model apart, stays readable.
  EXPECT_EQ(bar.subtitleKept, u" · sdb") << "a long name is cut before the identifier";
  // This disk has an identifier and no model. The subtitle is then the bare "vda" with no
  // separator, and the kept part is empty because there is no model in front of it to shorten.
  Disk virtio;
  virtio.id = QStringLiteral("vda");
  EXPECT_EQ(SheetHeader(Operation::readTest(virtio), {}).subtitle, u"vda")
      << "a disk without a model is named by its identifier once";
  EXPECT_EQ(SheetHeader(Operation::readTest(virtio), {}).subtitleKept, u"");
  EXPECT_EQ(bar.restartHelperHelp,
            u"Linux did not start Platterly's helper – register it again and try once more");
  // The call above names no platform and gets the Linux wording. Passing the macOS texts must
  // change the system's name and leave the rest of the sentence alone.
  EXPECT_EQ(SheetHeader(test, {}, MacOSPlatformTexts).restartHelperHelp,
            u"macOS did not start Platterly's helper – register it again and try once more");
}

// "Run again" of a job that writes (or "Continue" of a rescue), and the
// confirmation of a job that writes: only the same drive under the name is
// asked about again or run on, as it is listed now. Once the name was seen
// free, only a serial tells a twin stick from the first.
TEST(DriveUnderName, OnlyTheSameDriveIsAskedAboutAgain) {
  // The rows pin an order of checks. A failed listing or a missing name refuses first, then a
  // differing size or drive serial means another disk. After a removal, a matching size is not
  // enough: a drive serial or USB serial that is not blank must be the same before and now.
  // Without a removal, a missing serial does not refuse.
  Disk before = TestDisk();
  // Sizes are shown in decimal units: 268,435,456 bytes read "268.4 MB" and the doubled size below
  // reads "536.9 MB" in the expected messages.
  before.sizeBytes = 268'435'456;
  Disk grown = before;
  grown.sizeBytes = 536'870'912;
  // The same drive with other contents. It passes the identity check yet differs from `before` as
  // a value, so the first row can prove that the disk handed back is the one listed now and not
  // the one remembered.
  Disk renamed = before;
  renamed.volumes = std::vector<Disk::Volume>{Disk::Volume{}};
  // A stick without a drive serial, with or without a USB serial.
  auto stick = [&](std::optional<QString> usbSerial) {
    Disk d = before;
    d.usb = Disk::USB{};
    d.usb->serial = std::move(usbSerial);
    return d;
  };
  // `twin` is a USB disk with no serial of either kind, so nothing distinguishes it from another
  // stick of its model and size. `numbered` has a USB serial, which is enough to recognise it
  // after a removal.
  const Disk twin = stick(std::nullopt);
  const Disk numbered = stick(QStringLiteral("U1"));
  // Reports are keyed by disk identifier, as the check looks up the current drive serial under the
  // name. A row with an empty map therefore stands for a disk whose serial is not known at the
  // moment.
  auto reportWith = [](const Disk& disk, const char* serial) {
    Report r;
    r.disk = disk;
    r.serial = QString::fromLatin1(serial);
    return std::map<QString, Report>{{disk.id, r}};
  };
  const char* anotherSize =
      "sdb is now another disk: PLTR[31m TEST, 536.9 MB. Choose it in the sidebar to start anew.";
  // This differs from the text above on purpose: the size matches here, so the message says that
  // sameness cannot be shown and does not claim that the disk is another one.
  const char* unproven =
      "sdb went away after this operation began, and no serial shows that the disk under the name "
      "now is the same one: PLTR[31m TEST, 268.4 MB. Choose it in the sidebar to start anew.";
  // The inputs are what was known when the operation ran (`first`, `serialBefore`), what happened
  // since (`removed`) and what is known now (`disks`, `reports`, `failure`). A row expects either
  // `asked` or `message`; the message is left empty where a disk is expected and is not compared.
  const struct {
    const char* what;
    Disk first;                          // the disk the operation ran on
    std::optional<QString> serialBefore;  // its report's drive serial then
    bool removed;                        // the name was seen free since
    std::vector<Disk> disks;
    std::map<QString, Report> reports;
    std::optional<QString> failure;
    std::optional<Disk> asked;  // none: refused with the message
    const char* message;
  } cases[] = {
      {"the same drive, listed with what it holds now", before, QStringLiteral("S1"), false, {renamed},
       {}, std::nullopt, renamed, ""},
      {"another size under the name", before, QStringLiteral("S1"), false, {grown}, {}, std::nullopt,
       std::nullopt, anotherSize},
      {"another drive serial", before, QStringLiteral("S1"), false, {before}, reportWith(before, "S2"),
       std::nullopt, std::nullopt,
       "sdb is now another disk: PLTR[31m TEST, 268.4 MB. Choose it in the sidebar to start anew."},
      {"nothing under the name", before, QStringLiteral("S1"), false, {}, {}, std::nullopt,
       std::nullopt, "sdb is no longer attached."},
      {"the list failed", before, QStringLiteral("S1"), false, {before}, {},
       QStringLiteral("the engine\x07 is missing"), std::nullopt,
       "Platterly could not check that sdb is still the same disk: the engine is missing"},
      {"a stick without serials, never seen going", twin, std::nullopt, false, {twin}, {},
       std::nullopt, twin, ""},
      {"a stick without serials after its name was seen free: maybe its twin", twin, std::nullopt,
       true, {twin}, {}, std::nullopt, std::nullopt, unproven},
      {"the drive serial only before the removal", before, QStringLiteral("S1"), true, {before}, {},
       std::nullopt, std::nullopt, unproven},
      {"the same drive serial after a removal", before, QStringLiteral("S1"), true, {before},
       reportWith(before, "S1"), std::nullopt, before, ""},
      {"the same USB serial after a removal", numbered, std::nullopt, true, {numbered}, {},
       std::nullopt, numbered, ""},
      {"a blank drive serial proves nothing", before, QStringLiteral(" "), true, {before},
       reportWith(before, " "), std::nullopt, std::nullopt, unproven},
      {"another size after a removal: another disk", before, QStringLiteral("S1"), true, {grown},
       reportWith(grown, "S1"), std::nullopt, std::nullopt, anotherSize},
  };
  for (const auto& c : cases) {
    // Each row runs for a wipe, which writes to the disk, and for a rescue, which reads from it
    // into an image. Both must follow the same rule, and the operation's title in `what` tells
    // which of the two failed.
    for (const Operation& op : {Operation::wipe(c.first, false),
                                Operation::rescue(c.first, QStringLiteral("/media/r/sdb.img"))}) {
      const std::string what = c.what + std::string(", ") + op.title().toStdString();
      const auto got = DriveUnderName(DriveCheckpoint::runAgain, op, c.serialBefore, c.removed, c.disks,
                                      c.reports, c.failure);
      // A confirmed operation goes on by the same rule.
      const auto confirmed = DriveUnderName(DriveCheckpoint::confirmation, op, c.serialBefore, c.removed,
                                            c.disks, c.reports, c.failure);
      // The two checkpoints must agree on whether to go on and with which disk. Their refusal
      // texts are not compared with each other, because a confirmation words its title and message
      // differently; the next test covers those.
      EXPECT_EQ(confirmed.has_value(), got.has_value()) << what;
      if (confirmed && got) {
        EXPECT_EQ(*confirmed, *got) << what;
      }
      // A refusal has no disk and a success has no error, so each branch asserts which one it
      // holds before reading it. ASSERT leaves the test at once on a mismatch, where EXPECT would
      // go on to read a value that is not there.
      if (c.asked) {
        ASSERT_TRUE(got.has_value()) << what;
        EXPECT_EQ(*got, *c.asked) << what;
        continue;
      }
      ASSERT_FALSE(got.has_value()) << what;
      EXPECT_EQ(got.error().title, u"Not run again") << what;
      EXPECT_EQ(got.error().message, QString::fromUtf8(c.message)) << what;
    }
  }
}

// What the main window says when it lists the disks anew at the moment an
// operation that writes is confirmed, and when the drive is not the one the
// dialogs named: device and engine text without control characters.
TEST(DriveUnderName, AConfirmationSaysWhatIsUnderTheNameAndThatNothingStarted) {
  // The two sizes appear as "16.01 GB" and "64.02 GB". Both disks keep the name sdb, so the
  // message has to describe the disk found there and the one chosen for the reader to see the
  // difference.
  Disk chosen = TestDisk();
  chosen.sizeBytes = 16'008'609'792;
  Disk bigger = chosen;
  bigger.model = QStringLiteral("Ultra\x07");
  bigger.sizeBytes = 64'023'257'088;
  // The leading space joins this to the sentence before it. It is expected only when another disk
  // sits under the name; the other two refusals say within their own sentence that nothing was
  // started.
  const QString startAnew =
      QStringLiteral(" Nothing was started. Choose the disk in the sidebar to start anew.");
  // The title follows the operation, as in "Erase not started" for a format. In the failed listing
  // the chosen disk is still in `disks`, which shows that a failure refuses even when the list
  // looks right. The engine's own full stop ends that message, so no second one is added.
  const struct {
    const char* what;
    Operation operation;
    std::vector<Disk> disks;
    std::optional<QString> failure;
    const char* title;
    QString message;
  } cases[] = {
      {"another disk", Operation::format(chosen, {}), {bigger}, std::nullopt, "Erase not started",
       QStringLiteral("sdb is now another disk: Ultra, 64.02 GB (you chose PLTR[31m TEST, 16.01 GB).") +
           startAnew},
      {"the listing failed", Operation::capacity(chosen), {chosen}, QStringLiteral("list\x1b failed."),
       "Capacity test not started",
       QStringLiteral("Platterly could not check that sdb is still PLTR[31m TEST, so nothing was started: "
                      "list failed.")},
      {"gone", Operation::repair(chosen, std::nullopt), {}, std::nullopt,
       "Repair unreadable sectors not started",
       QStringLiteral("sdb is no longer attached, so nothing was started.")},
  };
  for (const auto& c : cases) {
    // No serial, no removal and no reports are given, so the refusals here come from the listing
    // alone: a different disk, a failure or nothing under the name.
    const auto got = DriveUnderName(DriveCheckpoint::confirmation, c.operation, std::nullopt, false,
                                    c.disks, {}, c.failure);
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error().title, QString::fromUtf8(c.title)) << c.what;
    EXPECT_EQ(got.error().message, c.message) << c.what;
  }
  // The text shown while the check is under way. It names the disk by identifier and model, with
  // the escape taken out here too.
  const DriveCheckLook check = DriveCheck(Operation::wipe(chosen, false));
  EXPECT_EQ(check.title, u"Checking sdb …");
  EXPECT_EQ(check.message,
            u"Platterly makes sure that sdb is still PLTR[31m TEST before anything is written to it.");
}

// Each helper state maps to one control, and the explanation depends on the platform as well. A
// call without platform texts uses the Linux ones, as the first case shows by comparing with them.
TEST(HelperPanelLook, OneStepForEachState) {
  const HelperPanel notInstalled = HelperPanelFor(State::notInstalled());
  EXPECT_EQ(notInstalled.title, u"This needs administrator rights");
  EXPECT_EQ(notInstalled.control, HelperPanel::Control::install);
  EXPECT_EQ(notInstalled.explanation, QString::fromUtf8(LinuxPlatformTexts.helperExplanation));

  const HelperPanel approvalMac = HelperPanelFor(State::needsApproval(), MacOSPlatformTexts);
  EXPECT_EQ(approvalMac.control, HelperPanel::Control::approve);
  EXPECT_EQ(approvalMac.approveButton, u"Open System Settings");
  EXPECT_EQ(approvalMac.explanation,
            u"Allow “Platterly” in System Settings → General → Login Items & Extensions, then "
            u"come back – the operation starts on its own.");
  // The same state as above with Linux texts keeps the approve control but has no button. The
  // explanation has to carry the whole instruction there, so it must mention the masked unit.
  const HelperPanel approvalLinux = HelperPanelFor(State::needsApproval(), LinuxPlatformTexts);
  EXPECT_EQ(approvalLinux.control, HelperPanel::Control::approve);
  EXPECT_FALSE(approvalLinux.approveButton) << "Linux has no settings pane to open";
  EXPECT_TRUE(approvalLinux.explanation.contains(u"masked"));

  // The reason arrives with a line break at its end, which must be gone when it is shown. The
  // general explanation stays beside it, so the reader still learns what the helper is for.
  const HelperPanel unavailable = HelperPanelFor(State::unavailable(QStringLiteral("Access denied\n")));
  EXPECT_EQ(unavailable.control, HelperPanel::Control::unavailable);
  EXPECT_EQ(unavailable.reason, u"Access denied");
  EXPECT_EQ(unavailable.explanation, QString::fromUtf8(LinuxPlatformTexts.helperExplanation));

  // A ready helper needs no action, so there is no control, while the explanation is still filled
  // in.
  const HelperPanel ready = HelperPanelFor(State::ready(), MacOSPlatformTexts);
  EXPECT_EQ(ready.control, HelperPanel::Control::none);
  EXPECT_EQ(ready.explanation,
            u"Platterly briefly takes the disk from macOS to read it directly. That runs in a "
            u"small helper, which macOS asks you to allow once. It only runs Platterly’s own "
            u"read-only commands.");
}

}  // namespace
}  // namespace platterly::app::present
