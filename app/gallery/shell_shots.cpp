// The shell's screens: the main window on the QEMU guest's disks (as the
// engine listed and read them there) in each of its states, the tray panel
// and icons, the settings window, the operation dialogs and the refusal of
// an erase whose stick was swapped.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

#include "core/capacity_session.h"
#include "core/erase.h"
#include "core/repair_session.h"
#include "gallery/gallery.h"
#include "gallery/windows.h"
#include "present/dialogs.h"
#include "present/main_window.h"
#include "present/operation_sheet.h"
#include "ui/app_shell.h"
#include "ui/confirmation.h"
#include "ui/content_view.h"
#include "ui/main_window.h"
#include "ui/palette.h"
#include "ui/settings_view.h"
#include "ui/status_menu.h"
#include "ui/test_support.h"
#include "ui/tray.h"

namespace platterly::app::ui {
namespace {

using testing_support::FakeApp;

// Keeps a fake app alive as long as the widget that shows it.
template <class W>
W* Kept(W* widget, std::unique_ptr<FakeApp> app) {
  // The widget is passed as a plain pointer and the app as a unique_ptr, so callers build the
  // widget from *app->model first and hand the app over last. After the call their unique_ptr is
  // empty.
  gallery::KeepAlive(widget, std::move(app));
  return widget;
}

using gallery::Answers;
using gallery::kSmallWindowSize;
using gallery::kWindowSize;

// The main window on the guest's disks, after the engine's given answers,
// on the given disk.
QWidget* Main(const char* selection, Answers answers = Answers::all,
              std::function<void(FakeApp&)> prepare = {}) {
  gallery::WindowSetup setup;
  setup.prepare = std::move(prepare);
  setup.answers = answers;
  // A null selection leaves the setup's own default in place. The loading, reading, no-disks and
  // no-engine shots pass null, since they name no disk to select.
  if (selection) setup.selection = QString::fromLatin1(selection);
  return gallery::MainWindowShot(std::move(setup));
}

PLATTERLY_GALLERY_SHOT(QStringLiteral("main-usb"), [] { return Main("sdb"); }, kWindowSize);
PLATTERLY_GALLERY_SHOT(QStringLiteral("main-sata"), [] { return Main("sda"); }, kWindowSize);
PLATTERLY_GALLERY_SHOT(QStringLiteral("main-nvme"), [] { return Main("nvme0n1"); }, kWindowSize);
PLATTERLY_GALLERY_SHOT(QStringLiteral("main-virtio-no-smart"), [] { return Main("vda"); }, kWindowSize);
PLATTERLY_GALLERY_SHOT(QStringLiteral("main-loading"),
                       [] { return Main(nullptr, Answers::none); }, kWindowSize);
PLATTERLY_GALLERY_SHOT(QStringLiteral("main-reading"),
                       [] { return Main(nullptr, Answers::listOnly); }, kWindowSize);
PLATTERLY_GALLERY_SHOT(QStringLiteral("main-no-disks"), [] {
  return Main(nullptr, Answers::all, [](FakeApp& app) {
    // Replaces the reply to exactly this argument list, "list --json", with a valid list that
    // holds no disks. The engine is still there and answers, unlike in the next shot, where it is
    // missing.
    app.engine.Answer({QStringLiteral("list"), QStringLiteral("--json")}, R"({"schema":1,"disks":[]})");
  });
}, kWindowSize);
PLATTERLY_GALLERY_SHOT(QStringLiteral("main-no-engine"), [] {
  return Main(nullptr, Answers::all, [](FakeApp& app) { app.engine.missing = true; });
}, kWindowSize);
PLATTERLY_GALLERY_SHOT(QStringLiteral("main-small"), [] { return Main("sda"); }, kSmallWindowSize);
PLATTERLY_GALLERY_SHOT(QStringLiteral("main-loading-small"),
                       [] { return Main(nullptr, Answers::none); }, kSmallWindowSize);

// Reads one disk through a short-lived app of its own. The disk is returned by value because the
// app and its store are destroyed on return. The lookup's result is dereferenced without a check,
// so the id must be one the guest's list holds, such as "sda" or "sdb".
Disk GuestDisk(const char* id) {
  FakeApp app;
  app.Refresh();
  return *present::selectedDisk(app.model->store().disks(), QString::fromLatin1(id));
}

// The read-test button's menu for an external and an internal disk, drawn as
// the menu draws them, from the same items.
QWidget* OperationsMenu(const char* id) {
  auto* menu = new QMenu;
  for (const auto& item : present::operationsMenu(GuestDisk(id))) {
    if (item.action == present::MenuItem::Action::divider) {
      menu->addSeparator();
    } else {
      // addAction returns the new action, which is how the tooltip gets onto it. No handler is
      // connected, as this menu is there to be drawn and not to be used.
      menu->addAction(item.title)->setToolTip(item.tooltip);
    }
  }
  return menu;
}
PLATTERLY_GALLERY_SHOT(QStringLiteral("main-operations-menu-usb"), [] { return OperationsMenu("sdb"); });
PLATTERLY_GALLERY_SHOT(QStringLiteral("main-operations-menu-internal"), [] { return OperationsMenu("sda"); });

// --- Tray ------------------------------------------------------------------------------

QWidget* Panel(std::function<void(FakeApp&)> prepare) {
  // The order matters: the disks are read, the tasks already due are run, the caller changes the
  // app, and only then is the menu made, so that it is built on the state the shot is about.
  auto app = std::make_unique<FakeApp>();
  app->Refresh();
  app->scheduler.RunDue();
  if (prepare) prepare(*app);
  auto* menu = new StatusMenu(*app->model, {});
  return Kept(menu, std::move(app));
}

PLATTERLY_GALLERY_SHOT(QStringLiteral("tray-panel"), [] {
  // Moves the fake scheduler on by five minutes between the reading of the disks and the making of
  // the menu, with no real wait.
  return Panel([](FakeApp& app) { app.scheduler.Advance(std::chrono::minutes(5)); });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("tray-panel-running"), [] {
  return Panel([](FakeApp& app) {
    // The figures are fixed text and are not worked out from one another: 0.42 is the fraction
    // done, while the speed and the time left are given ready-made.
    app.model->activity().publish({QStringLiteral("test-sdb"), QStringLiteral("Read test"),
                                   QStringLiteral("QEMU QEMU USB HARDDRIVE"), 0.42,
                                   QStringLiteral("38.2 MB/s · 2 min left")},
                                  {});
  });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("tray-panel-looking"), [] {
  // Panel cannot be used here, because it completes a refresh before it makes the menu. This shot
  // only starts one on the store and builds the menu at once, while the first look at the disks is
  // still under way.
  auto app = std::make_unique<FakeApp>();
  app->model->store().refresh(app->scheduler.now());
  auto* menu = new StatusMenu(*app->model, {});
  return Kept(menu, std::move(app));
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("tray-panel-checks-off"), [] {
  return Panel([](FakeApp& app) {
    // The setting has to be written before the monitor is restarted, so that the restart finds
    // checks turned off.
    app.defaults().setValue(QStringLiteral("monitoring"), false);
    app.model->monitor().restart();
  });
});

// The tray icon in each state, on a dark and a light panel.
QWidget* TrayIcons() {
  auto* shot = new QWidget;
  auto* grid = new QVBoxLayout(shot);
  // One row for each panel colour, dark first, with the same four states in both, which makes
  // eight icons in all.
  for (const QColor& panel : {QColor(0x2b, 0x2b, 0x2b), QColor(0xf0, 0xf0, 0xf0)}) {
    auto* row = new QHBoxLayout;
    // The first three states are idle and differ in health level. The last repeats the good level
    // with an operation running, so that only the activity sets it apart from the first.
    const struct {
      HealthLevel level;
      bool active;
    } states[] = {{HealthLevel::good, false}, {HealthLevel::caution, false},
                  {HealthLevel::bad, false}, {HealthLevel::good, true}};
    for (const auto& s : states) {
      const auto label = present::statusLabel(s.active, QStringLiteral("42 %"), QStringLiteral("Read test"), s.level);
      auto* icon = new QLabel;
      // The 0.42 here goes with the "42 %" given to statusLabel above, so the two must be changed
      // together. A 24 by 24 icon centred in the 56 by 40 cell leaves 16 pixels of panel colour at
      // each side and 8 above and below.
      icon->setPixmap(Tray::iconFor(label, s.level, 0.42).pixmap(24, 24));
      icon->setAlignment(Qt::AlignCenter);
      icon->setFixedSize(56, 40);
      icon->setStyleSheet(QStringLiteral("background:%1;").arg(panel.name()));
      icon->setToolTip(label.tooltip);
      row->addWidget(icon);
    }
    grid->addLayout(row);
  }
  return shot;
}
PLATTERLY_GALLERY_SHOT(QStringLiteral("tray-icons"), TrayIcons);

// --- Settings --------------------------------------------------------------------------

PLATTERLY_GALLERY_SHOT(QStringLiteral("settings"), [] {
  auto app = std::make_unique<FakeApp>();
  // The last argument is a callback that answers whether there is a tray. Its answer, true here
  // and false in the next shot, is all that differs between the two.
  auto* view = new SettingsView(*app->model, nullptr, nullptr, [] { return true; });
  return Kept(view, std::move(app));
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("settings-no-tray"), [] {
  auto app = std::make_unique<FakeApp>();
  auto* view = new SettingsView(*app->model, nullptr, nullptr, [] { return false; });
  return Kept(view, std::move(app));
});

// --- Dialogs ---------------------------------------------------------------------------

QWidget* Dialog(const char* name, const QString& title, const QString& message,
                std::vector<Choice> choices) {
  QMessageBox* box = makeConfirmation(nullptr, name, title, message, std::move(choices));
  // The gallery goes on holding the box it is given, so closing the box must not delete it.
  box->setAttribute(Qt::WA_DeleteOnClose, false);
  return box;
}

// The button that ends the list in the confirmations below. As the one button with the reject role
// in its box, it is also what Escape presses. Where buttons stand on screen follows their roles
// and the desktop's style, not just their order in the list.
const Choice kCancel{QStringLiteral("Cancel"), QMessageBox::RejectRole, {}};

PLATTERLY_GALLERY_SHOT(QStringLiteral("dialog-full-scan"), [] {
  Disk disk = GuestDisk("sda");
  // The size is raised before the title and message are asked for, as both are made from this
  // disk. The change stays in the local copy.
  disk.sizeBytes = 4'000'787'030'016;  // a 4 TB hard disk
  return Dialog("fullScanConfirmation", present::fullScanTitle(disk), present::fullScanMessage(disk),
                {{QStringLiteral("Start full scan"), QMessageBox::AcceptRole, {}}, kCancel});
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("dialog-repair"), [] {
  const RepairPlan plan{GuestDisk("sda"), std::nullopt};
  return Dialog("repairConfirmation", plan.title(), plan.message(),
                {{QStringLiteral("Repair"), QMessageBox::DestructiveRole, {}}, kCancel});
});

// Builds the rescue's confirmation from a plan. With found false the plan has no image path, and a
// free value of nullopt means that the space is not known.
QWidget* Rescue(bool resumes, std::optional<std::int64_t> free, bool found = true) {
  const present::RescuePlan plan{
      GuestDisk("sdb"),
      found ? std::optional<QString>(QStringLiteral("/media/backup/Rescues/QEMU QEMU USB HARDDRIVE sdb rescue.img"))
            : std::nullopt,
      resumes, free};
  std::vector<Choice> choices;
  // The plan decides both whether the rescue can start and what the button says. When it gives no
  // text, the box offers only another folder and Cancel.
  if (auto start = plan.startButton()) choices.push_back({*start, QMessageBox::AcceptRole, {}});
  choices.push_back({QStringLiteral("Choose another folder"), QMessageBox::ActionRole, {}});
  choices.push_back(kCancel);
  return Dialog("rescueConfirmation", plan.title(), plan.message(), std::move(choices));
}
PLATTERLY_GALLERY_SHOT(QStringLiteral("dialog-rescue"), [] { return Rescue(false, 80'000'000'000); });
// Just 1,000 bytes are free here, but the rescue resumes an earlier one. The next shot has
// 20,000,000 bytes free and starts afresh, so free space has to be read together with the resumes
// flag.
PLATTERLY_GALLERY_SHOT(QStringLiteral("dialog-rescue-continue"), [] { return Rescue(true, 1'000); });
PLATTERLY_GALLERY_SHOT(QStringLiteral("dialog-rescue-no-space"), [] { return Rescue(false, 20'000'000); });
PLATTERLY_GALLERY_SHOT(QStringLiteral("dialog-rescue-folder-gone"), [] { return Rescue(false, std::nullopt, false); });
PLATTERLY_GALLERY_SHOT(QStringLiteral("dialog-wipe"), [] {
  const WipePlan plan{GuestDisk("sdb")};
  return Dialog("wipeConfirmation", present::wipeTitle(plan.disk), plan.summary(),
                {{QStringLiteral("Erase and Check Samples"), QMessageBox::DestructiveRole, {}},
                 {QStringLiteral("Erase and Check Everything"), QMessageBox::DestructiveRole, {}},
                 kCancel});
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("dialog-capacity"), [] {
  const CapacityPlan plan{GuestDisk("sdb")};
  return Dialog("capacityConfirmation", present::capacityTitle(plan.disk), plan.capacityMessage(),
                {{QStringLiteral("Erase and Test"), QMessageBox::DestructiveRole, {}}, kCancel});
});

// The erase of a stick, confirmed after another stick took its name: the
// disks listed anew, then the refusal.
PLATTERLY_GALLERY_SHOT(QStringLiteral("dialog-drive-check"), [] {
  const present::DriveCheckLook look = present::DriveCheck(Operation::format(GuestDisk("sdb"), {}));
  QMessageBox* box = PlainMessageBox(nullptr, "driveCheck", look.title, look.message);
  // PlainMessageBox is given only a title and a message, so the way out of the waiting box is
  // added here.
  box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box->setAttribute(Qt::WA_DeleteOnClose, false);
  return box;
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("dialog-drive-refused"), [] {
  const Disk chosen = GuestDisk("sdb");
  // A copy keeps the id "sdb" while model, USB names and size change, which makes it a different
  // drive under the same name. The disk must have its USB details, since they are written through
  // without a check.
  Disk other = chosen;
  other.model = QStringLiteral("Ultra");
  other.usb->vendor = QStringLiteral("SanDisk");
  other.usb->product = QStringLiteral("Ultra");
  other.sizeBytes = 64'023'257'088;
  const auto refusal =
      present::DriveUnderName(present::DriveCheckpoint::confirmation, Operation::format(chosen, {}),
                              std::nullopt, false, {other}, {}, std::nullopt);
  // Reads the error side of the result directly, so the disks above must stay different enough for
  // DriveUnderName to refuse.
  QMessageBox* box = RefusalBox(nullptr, "driveRefusal", refusal.error().title, refusal.error().message);
  box->setAttribute(Qt::WA_DeleteOnClose, false);
  return box;
});

// The main window after "Erase Securely …" of its USB disk was confirmed
// while a bigger stick had taken the name: the disks listed anew, the
// refusal over the window.
QWidget* DriveRefusedWindow() {
  // The last step needs the fake app but is handed only the window. Both lambdas therefore share
  // this cell: prepare stores the app's address in it and then reads it back, so prepare has to
  // run first. The cell does not own the app.
  auto fake = std::make_shared<FakeApp*>(nullptr);
  gallery::WindowSetup setup;
  setup.prepare = [fake](FakeApp& app) { *fake = &app; };
  setup.selection = QStringLiteral("sdb");
  setup.then = [fake](MainWindow& window) {
    auto* menu = window.content()->findChild<QMenu*>(QStringLiteral("operationsMenu"));
    // The menu is never popped up, so the signal that would come before showing it is sent by
    // hand, for its handlers to run before the actions are read.
    Q_EMIT menu->aboutToShow();
    for (QAction* a : menu->actions()) {
      // The text must match to the letter, including the space and the ellipsis. This has to
      // happen while the original stick is still listed, so that the confirmation is about that
      // one.
      if (a->text() == u"Erase Securely …") a->trigger();
    }
    // From here the stick is swapped: the engine's list is rebuilt with another size for sdb and
    // set as the new answer, after the confirmation opened and before it is accepted.
    QJsonObject list = QJsonDocument::fromJson(testing_support::GuestList()).object();
    QJsonArray disks = list.value(QStringLiteral("disks")).toArray();
    for (QJsonValueRef d : disks) {
      QJsonObject disk = d.toObject();
      if (disk.value(QStringLiteral("id")).toString() != u"sdb") continue;
      // The explicit qint64 picks the JSON value's constructor. The bare literal is a long on
      // 64-bit Linux, which fits several of them equally well.
      disk.insert(QStringLiteral("size_bytes"), qint64{64'023'257'088});
      // toObject gave a copy, so the changed disk is written back through the reference into the
      // array. The array is a copy too, and is put back into the list after the loop.
      d = disk;
    }
    list.insert(QStringLiteral("disks"), disks);
    (*fake)->engine.Answer({QStringLiteral("list"), QStringLiteral("--json")},
                           QJsonDocument(list).toJson());
    // The confirmation is a window of its own, so it is looked for among the application's
    // top-level widgets. Visibility and object name keep other message boxes from being clicked.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible() || box->objectName() != u"wipeConfirmation") continue;
      for (QAbstractButton* b : box->buttons()) {
        // Accepting makes the app list the disks again. RunAll, after the loop, delivers the
        // changed list, and the refusal follows from that.
        if (b->text() == u"Erase and Check Samples") b->click();
      }
    }
    (*fake)->engine.RunAll();
  };
  return gallery::MainWindowShot(std::move(setup));
}
PLATTERLY_GALLERY_SHOT(QStringLiteral("window-drive-refused"), DriveRefusedWindow, kWindowSize);
PLATTERLY_GALLERY_SHOT(QStringLiteral("window-drive-refused-small"), DriveRefusedWindow,
                       kSmallWindowSize);

}  // namespace
}  // namespace platterly::app::ui
