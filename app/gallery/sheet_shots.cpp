// The operation sheet in its states (helper panels; running, finished,
// stopped and failed), the format view, the erase options and the
// important-disk sheet, and the report tools' dialogs, from recorded engine
// streams (testdata/app/sessions).
#include <QDir>
#include <QFile>
#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "core/atomic_file.h"
#include "core/operation_run.h"
#include "gallery/gallery.h"
#include "gallery/windows.h"
#include "ui/content_view.h"
#include "ui/main_window.h"
#include "ui/erase_views.h"
#include "ui/format_view.h"
#include "ui/operation_sheet.h"
#include "ui/report_tool_dialogs.h"

namespace platterly::app::ui {
namespace {

using gallery::RecordedEvents;

std::vector<EngineEvent> Events(const QByteArray& lines) {
  std::vector<EngineEvent> events;
  for (const QByteArray& line : lines.split('\n')) {
    if (auto e = engineDecoder().decode<EngineEvent>(line)) events.push_back(*e);
  }
  return events;
}

// A runner that plays a fixed list of events on the next turn of the event
// loop, then ends the stream or leaves it open (a run still under way).
class PlayingStream : public EventStream {
 public:
  PlayingStream(std::vector<EngineEvent> events, bool ends) {
    QTimer::singleShot(0, this, [this, events = std::move(events), ends] {
      for (const EngineEvent& e : events) {
        if (done_) return;
        Q_EMIT received(e);
      }
      if (ends && !done_) {
        done_ = true;
        Q_EMIT finished();
      }
    });
  }
  bool isFinished() const override { return done_; }
  void cancel() override { done_ = true; }

 private:
  bool done_ = false;
};

class PlayingRunner : public EventRunner {
 public:
  PlayingRunner(std::vector<EngineEvent> events, bool ends) : events_(std::move(events)), ends_(ends) {}
  std::unique_ptr<EventStream> events(const QStringList&) override {
    return std::make_unique<PlayingStream>(events_, ends_);
  }

 private:
  std::vector<EngineEvent> events_;
  bool ends_;
};

// systemctl answering with one state, for the helper panels.
HelperManager::System Systemctl(const char* enabled, const char* active = "active\n") {
  HelperManager::System system;
  system.query = [enabled, active](const QStringList& args) {
    ServiceRunOutput out;
    out.standardOutput = QString::fromLatin1(args.front() == u"is-active" ? active : enabled);
    return out;
  };
  system.change = [](const QStringList&, std::function<void(ServiceRunOutput)> done) {
    done(ServiceRunOutput{});
  };
  system.systemdRuns = [] { return true; };
  system.probe = [] { return std::optional<QString>(); };
  system.version = [](std::function<void(std::optional<QString>)> done) { done(std::nullopt); };
  return system;
}

// What a sheet of the gallery runs with; owned by the sheet.
struct Services : QObject {
  explicit Services(const char* enabled, const char* active = "active\n")
      : helper(clock, QString::fromLatin1(kHelperSocketPath), Systemctl(enabled, active)),
        store([]() -> std::expected<DiskStore::EngineRun, PlatterlyEngine::Failure> {
          return std::unexpected(PlatterlyEngine::Failure::notFound());
        }) {}
  ManualScheduler clock;
  HelperManager helper;
  DiskStore store;
  ActivityCenter activity;
  DesktopCompletionCue cue{[](const QString&) { return false; }};
};

// The window's own SATA disk (sda), at the size the recordings were made on.
Disk SataDisk(std::int64_t size = 1'073'741'824) {
  Disk d;
  d.id = QStringLiteral("sda");
  d.model = QStringLiteral("PLTR TEST SATA");
  d.sizeBytes = size;
  d.blockSize = 512;
  d.kind = Disk::Kind::hdd;
  return d;
}

// The window's own USB disk (sdb), as the guest's disk list gives it,
// holding one volume.
Disk Stick() {
  auto list = engineDecoder().decode<DiskList>(app::ui::testing_support::GuestList());
  if (!list) qFatal("gallery: the guest's disk list does not decode");
  for (const Disk& disk : list->disks) {
    if (disk.id != u"sdb") continue;
    Disk d = disk;
    Disk::Volume v;
    v.name = QStringLiteral("CAMERA");
    v.bytes = 267'386'880;
    d.volumes = std::vector<Disk::Volume>{v};
    return d;
  }
  qFatal("gallery: the guest's disk list has no sdb");
}

// The main window on the operation's disk with the sheet of an operation
// open over it, as the window presents it: the helper in the given state,
// the runner playing the events; the services live as long as the sheet.
QWidget* Sheet(const Operation& op, const char* enabled, std::vector<EngineEvent> events, bool ends,
               const char* active = "active\n") {
  gallery::WindowSetup setup;
  setup.selection = op.disk().id;
  setup.views = [enabled, active, events, ends](Views& views) {
    views.sheet = [enabled, active, events, ends](const Operation& operation, SheetHooks hooks) {
      auto* services = new Services(enabled, active);
      OperationRun::Services s{&services->store, &services->helper, &services->activity,
                               &services->cue, &services->clock,
                               [events, ends] { return std::make_unique<PlayingRunner>(events, ends); }};
      auto* sheet = new OperationSheet(operation, s, hooks.dismiss, hooks.next);
      services->setParent(sheet);
      return static_cast<QWidget*>(sheet);
    };
  };
  setup.then = [op](MainWindow& window) { window.content()->setOperation(op); };
  return gallery::MainWindowShot(std::move(setup));
}

const QSize kSheet = gallery::kWindowSize;

// The USB disk with the longest name a USB disk gets.
Disk LongNamedStick() {
  Disk d = Stick();
  d.usb->vendor = QString::fromLatin1(gallery::kLongUSBVendor);
  d.usb->product = QString::fromLatin1(gallery::kLongUSBProduct);
  return d;
}

PLATTERLY_GALLERY_SHOT(QStringLiteral("sheet-helper-not-installed"),
                       [] { return Sheet(Operation::readTest(SataDisk()), "disabled\n", {}, true); },
                       kSheet);
PLATTERLY_GALLERY_SHOT(QStringLiteral("sheet-helper-needs-approval"),
                       [] { return Sheet(Operation::readTest(SataDisk()), "masked\n", {}, true); },
                       kSheet);
PLATTERLY_GALLERY_SHOT(QStringLiteral("sheet-helper-unavailable"),
                       [] { return Sheet(Operation::readTest(SataDisk()), "static\n", {}, true); },
                       kSheet);
PLATTERLY_GALLERY_SHOT(
    QStringLiteral("sheet-running"),
    [] {
      // The quick test of the 64 GiB recording, half-way through its samples.
      std::vector<EngineEvent> events = RecordedEvents("test-quick-bad-sector.jsonl");
      events.resize(events.size() * 2 / 3);
      return Sheet(Operation::readTest(SataDisk(68'719'476'736)), "enabled\n", events, false);
    },
    kSheet);
PLATTERLY_GALLERY_SHOT(
    QStringLiteral("sheet-finished"),
    [] {
      return Sheet(Operation::fullScan(SataDisk()), "enabled\n", RecordedEvents("test-full-bad-sector.jsonl"),
                   true);
    },
    kSheet);
// The rescue the engine stopped in its copy pass (SIGINT, as the helper
// stops it), recorded in the test guest: its partial result, marked
// interrupted, at the window's first size and at its minimum size.
QWidget* RescueStoppedSheet() {
  return Sheet(Operation::rescue(SataDisk(67'108'864), QStringLiteral("/tmp/img/bad.img")), "enabled\n",
               RecordedEvents("rescue-stopped.jsonl"), true);
}
PLATTERLY_GALLERY_SHOT(QStringLiteral("sheet-stopped"), RescueStoppedSheet, kSheet);
PLATTERLY_GALLERY_SHOT(QStringLiteral("sheet-rescue-stopped-small"), RescueStoppedSheet,
                       gallery::kSmallWindowSize);
// The folder the rescue shots' images go in: always the same, since the
// cards show its path. Every gallery program and test staging these shots
// at once uses it, so each holds a shared lock on the folder from its first
// use until the application ends and writes a map only whole (a rename
// over the last); the last to end, once it gets the lock alone, removes the
// folder (a post routine, so that a test program's check of its temporary
// folder, after that, finds nothing left).
QString RescueFolders() { return QDir::tempPath() + QStringLiteral("/platterly-gallery"); }

class RescueFoldersInUse {
 public:
  static void Begin() {
    if (fd_ >= 0) return;
    const QString folders = RescueFolders();
    const QByteArray path = QFile::encodeName(folders);
    // A folder removed meanwhile by the last of the others to end is made
    // anew.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      if (!QDir().mkpath(folders)) return;
      const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat held {}, there {};
      if (::flock(fd, LOCK_SH) == 0 && ::fstat(fd, &held) == 0 && ::stat(path.constData(), &there) == 0 &&
          held.st_ino == there.st_ino && held.st_dev == there.st_dev) {
        fd_ = fd;
      } else {
        ::close(fd);
      }
    }
    if (fd_ >= 0) qAddPostRoutine(End);
  }

 private:
  static void End() {
    if (fd_ < 0) return;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) QDir(RescueFolders()).removeRecursively();
    ::close(fd_);
    fd_ = -1;
  }

  static inline int fd_ = -1;
};

// Where a rescue's image goes in a folder that holds the recorded map of
// that rescue beside it (testdata/app/sessions/<saved_map>), as the engine
// left it; the sheet reads it from there (none: no map is there). The
// folder is made in RescueFolders.
QString ImageBesideSavedMap(const char* folder, const QString& image_name, const char* saved_map) {
  RescueFoldersInUse::Begin();
  const QString dir = RescueFolders() + u'/' + QLatin1String(folder);
  if (!QDir().mkpath(dir)) qFatal("gallery: cannot make %s", qPrintable(dir));
  const QString image = dir + u'/' + image_name;
  const QString map = image + QStringLiteral(".map");
  if (!saved_map) {
    QFile::remove(map);
    return image;
  }
  if (auto written =
          WriteFileAtomically(map, gallery::ReadTestdata(QStringLiteral("app/sessions/") + QLatin1String(saved_map)));
      !written) {
    qFatal("gallery: cannot write %s: %s", qPrintable(map), qPrintable(written.error().reason()));
  }
  return image;
}

// The rescues whose folder failed before any result, recorded in the test
// guest (a folder too small for the image; a folder whose first save of the
// map failed), with the helper's line for the engine's exit status 1: the
// card says nothing was saved, and the sheet sends the rescue to another
// folder.
QWidget* RescueFolderFailedSheet(const char* stream, const QString& image) {
  std::vector<EngineEvent> events = RecordedEvents(stream);
  events.push_back(Events(R"({"type":"error","error":"The engine exited with status 1: ."})").front());
  return Sheet(Operation::rescue(SataDisk(67'108'864), image), "enabled\n", events, true);
}
PLATTERLY_GALLERY_SHOT(
    QStringLiteral("sheet-rescue-no-space"),
    [] { return RescueFolderFailedSheet("rescue-no-space.jsonl", QStringLiteral("/mnt/small/disk.img")); }, kSheet);
PLATTERLY_GALLERY_SHOT(
    QStringLiteral("sheet-rescue-no-space-small"),
    [] { return RescueFolderFailedSheet("rescue-no-space.jsonl", QStringLiteral("/mnt/small/disk.img")); },
    gallery::kSmallWindowSize);
PLATTERLY_GALLERY_SHOT(
    QStringLiteral("sheet-rescue-first-save-failed-small"),
    [] {
      return RescueFolderFailedSheet("rescue-first-save-failed.jsonl", QStringLiteral("/mnt/inodes/disk.img"));
    },
    gallery::kSmallWindowSize);

// Rescues continued into a folder that failed before they read anything,
// recorded in the test guest: a first run stopped part-way, then its folder
// mounted read-only, or a FAT folder filled so that the image (cut to its last
// rescued byte, as GNU ddrescue leaves one) cannot grow, or the image and
// map copied to a FAT folder that takes no file of the disk's size. The
// earlier run's map lies beside the image, where the sheet reads it; the
// recorded error names the guest's folder, for which the gallery's stands.
QWidget* RescueContinuedSheet(const char* folder, const char* stream, const char* saved_map,
                              const char* guest_image, const Disk& disk, const QString& image_name) {
  const QString image = ImageBesideSavedMap(folder, image_name, saved_map);
  std::vector<EngineEvent> events = RecordedEvents(stream);
  for (EngineEvent& e : events) {
    if (e.error) e.error->replace(QLatin1String(guest_image), image);
  }
  events.push_back(Events(R"({"type":"error","error":"The engine exited with status 1: ."})").front());
  return Sheet(Operation::rescue(disk, image), "enabled\n", events, true);
}
QWidget* RescueContinuedSheet(const char* folder, const char* stream, const char* saved_map,
                              const char* guest_image, std::int64_t disk_bytes) {
  return RescueContinuedSheet(folder, stream, saved_map, guest_image, SataDisk(disk_bytes),
                              QStringLiteral("PLTR TEST SATA SATA0001 rescue.img"));
}
QWidget* RescueContinuedReadOnlySheet() {
  return RescueContinuedSheet("RESCUES", "rescue-continue-read-only.jsonl", "rescue-continue-read-only.map",
                              "/mnt/ro/disk.img", 67'108'864);
}
PLATTERLY_GALLERY_SHOT(QStringLiteral("sheet-rescue-continue-read-only"), RescueContinuedReadOnlySheet, kSheet);
PLATTERLY_GALLERY_SHOT(QStringLiteral("sheet-rescue-continue-read-only-small"), RescueContinuedReadOnlySheet,
                       gallery::kSmallWindowSize);
PLATTERLY_GALLERY_SHOT(
    QStringLiteral("sheet-rescue-continue-full-small"),
    [] {
      return RescueContinuedSheet("STICK", "rescue-continue-full.jsonl", "rescue-continue-full.map",
                                  "/mnt/stick/disk.img", 67'108'864);
    },
    gallery::kSmallWindowSize);
PLATTERLY_GALLERY_SHOT(
    QStringLiteral("sheet-rescue-continue-too-large-small"),
    [] {
      return RescueContinuedSheet("FAT", "rescue-continue-too-large.jsonl", "rescue-continue-too-large.map",
                                  "/mnt/fat/disk.img", 5'368'709'120);
    },
    gallery::kSmallWindowSize);

// Rescues whose folder filled or turned read-only part-way, recorded in the
// test guest: a tmpfs filled by another writer once the copy pass had
// stored and saved 62 MiB, and an ext4 folder turned read-only (as ext4
// does after an error) once the map saved after 30 s was there. The map
// each left beside the image is there too; the card says what it holds and
// the way on, and the sheet offers Continue.
QWidget* RescueFillMidwaySheet() {
  return RescueContinuedSheet("FILL", "rescue-fill-midway.jsonl", "rescue-fill-midway.map",
                              "/mnt/fill/disk.img", 67'108'864);
}
PLATTERLY_GALLERY_SHOT(QStringLiteral("sheet-rescue-fill-midway"), RescueFillMidwaySheet, kSheet);
PLATTERLY_GALLERY_SHOT(QStringLiteral("sheet-rescue-fill-midway-small"), RescueFillMidwaySheet,
                       gallery::kSmallWindowSize);
QWidget* RescueReadOnlyMidwaySheet() {
  return RescueContinuedSheet("RO", "rescue-read-only-midway.jsonl", "rescue-read-only-midway.map",
                              "/mnt/ro/disk.img", 67'108'864);
}
PLATTERLY_GALLERY_SHOT(QStringLiteral("sheet-rescue-read-only-midway"), RescueReadOnlyMidwaySheet, kSheet);
PLATTERLY_GALLERY_SHOT(QStringLiteral("sheet-rescue-read-only-midway-small"), RescueReadOnlyMidwaySheet,
                       gallery::kSmallWindowSize);
// The drive (sdb) went away while its folder failed, recorded in the test
// guest: the folder's device failed every write once the map saved after
// 30 s was there, and the drive left a second later. The card gives both
// ways on: the drive reconnected first, then the folder's own.
QWidget* RescueGoneFolderFailedSheet() {
  Disk disk = SataDisk(67'108'864);
  disk.id = QStringLiteral("sdb");
  disk.model = QStringLiteral("QEMU HARDDISK");
  return RescueContinuedSheet("GONE", "rescue-gone-folder-failed.jsonl", "rescue-gone-folder-failed.map",
                              "/mnt/dm/disk.img", disk, QStringLiteral("QEMU HARDDISK SLOW0003 rescue.img"));
}
PLATTERLY_GALLERY_SHOT(QStringLiteral("sheet-rescue-gone-folder-failed"), RescueGoneFolderFailedSheet, kSheet);
PLATTERLY_GALLERY_SHOT(QStringLiteral("sheet-rescue-gone-folder-failed-small"), RescueGoneFolderFailedSheet,
                       gallery::kSmallWindowSize);

// A rescue whose first save of its map after it began reading failed with
// the flush of the image (an input/output error, as a failing disk's
// flush fails): nothing was saved, so nothing is there to go on from. The
// run recorded in the test guest whose folder's disk went offline a second
// into the copy, with the error a flush that fails so gives in place of
// the one ext4 gave there (read-only); the disk, gone, shows no map.
QWidget* RescueNotSavedSheet() {
  std::vector<EngineEvent> events = RecordedEvents("rescue-failing-first.jsonl");
  const QString image =
      ImageBesideSavedMap("TARGET", QStringLiteral("PLTR TEST SATA SATA0001 rescue.img"), nullptr);
  for (EngineEvent& e : events) {
    if (e.error) *e.error = QStringLiteral("saving the image: sync ") + image + QStringLiteral(": input/output error");
  }
  events.push_back(Events(R"({"type":"error","error":"The engine exited with status 1: ."})").front());
  return Sheet(Operation::rescue(SataDisk(67'108'864), image), "enabled\n", events, true);
}
PLATTERLY_GALLERY_SHOT(QStringLiteral("sheet-rescue-not-saved"), RescueNotSavedSheet, kSheet);
PLATTERLY_GALLERY_SHOT(QStringLiteral("sheet-rescue-not-saved-small"), RescueNotSavedSheet,
                       gallery::kSmallWindowSize);

// The rescue whose drive went away (a USB stick pulled out, recorded in the
// test guest): its card says the engine's sentence above the map, and
// "Continue" is offered.
PLATTERLY_GALLERY_SHOT(
    QStringLiteral("sheet-rescue-drive-gone-small"),
    [] {
      std::vector<EngineEvent> events = RecordedEvents("rescue-drive-gone.jsonl");
      events.push_back(Events(R"({"type":"error","error":"The engine exited with status 1: ."})").front());
      Disk disk = Stick();
      disk.sizeBytes = 67'108'864;
      const QString image =
          ImageBesideSavedMap("Rescues", QStringLiteral("QEMU HARDDISK sdb rescue.img"), "rescue-drive-gone.map");
      return Sheet(Operation::rescue(disk, image), "enabled\n", events, true);
    },
    gallery::kSmallWindowSize);
// The finished full scan at the window's minimum size: the sheet covers the
// window and no more.
PLATTERLY_GALLERY_SHOT(
    QStringLiteral("sheet-finished-small"),
    [] {
      return Sheet(Operation::fullScan(SataDisk()), "enabled\n", RecordedEvents("test-full-bad-sector.jsonl"),
                   true);
    },
    gallery::kSmallWindowSize);
PLATTERLY_GALLERY_SHOT(
    QStringLiteral("sheet-long-name-small"),
    [] {
      return Sheet(Operation::fullScan(LongNamedStick()), "enabled\n",
                   RecordedEvents("test-full-bad-sector.jsonl"), true);
    },
    gallery::kSmallWindowSize);
PLATTERLY_GALLERY_SHOT(
    QStringLiteral("sheet-failed"),
    [] {
      EngineEvent lost;
      lost.type = EngineEvent::Kind::error;
      lost.error = QString::fromLatin1(kHelperConnectionEnded);
      return Sheet(Operation::capacity(Stick()), "enabled\n", {lost}, true);
    },
    kSheet);

// --- The format view -------------------------------------------------------------------

const char* kFormatSteps =
    R"({"type":"step","message":"Unmounting sdb …"}
{"type":"step","message":"Writing a new partition table …"})";

PLATTERLY_GALLERY_SHOT(
    QStringLiteral("format-running"),
    [] {
      return Sheet(Operation::format(Stick(), {FileSystemChoice::exfat, QStringLiteral("CAMERA")}),
                   "enabled\n", Events(kFormatSteps), false);
    },
    kSheet);
PLATTERLY_GALLERY_SHOT(
    QStringLiteral("format-finished"),
    [] {
      std::vector<EngineEvent> events = Events(kFormatSteps);
      events.push_back(Events(R"({"type":"result","format":{"file_system":"exfat","label":"exFAT",)"
                              R"("name":"CAMERA","scheme":"MBR"}})")
                           .front());
      return Sheet(Operation::format(Stick(), {FileSystemChoice::exfat, QStringLiteral("CAMERA")}),
                   "enabled\n", events, true);
    },
    kSheet);
PLATTERLY_GALLERY_SHOT(
    QStringLiteral("format-failed"),
    [] {
      std::vector<EngineEvent> events = Events(kFormatSteps);
      events.push_back(Events(R"({"type":"error","error":"format sdb: mkfs.exfat: the disk is )"
                              R"(busy – close the programs that use it and try again"})")
                           .front());
      return Sheet(Operation::format(Stick(), {FileSystemChoice::exfat, QStringLiteral("CAMERA")}),
                   "enabled\n", events, true);
    },
    kSheet);

// The engine's error output runs to kilobytes (here 3 KB of a tool that
// failed over and over): at the window's smallest size the screen shows its
// beginning and "Show the whole message".
PLATTERLY_GALLERY_SHOT(
    QStringLiteral("format-failed-long-small"),
    [] {
      QString error = QStringLiteral("format sdb: mkfs.exfat failed (exit status 1):");
      for (int i = 0; error.size() < 3000; ++i) {
        error += QStringLiteral("\nexfatprogs version : 1.2.0\n/dev/sdb1: Device or resource busy – "
                                "open with O_EXCL failed, try %1 of 20").arg(i + 1);
      }
      std::vector<EngineEvent> events = Events(kFormatSteps);
      EngineEvent failed;
      failed.type = EngineEvent::Kind::error;
      failed.error = error;
      events.push_back(failed);
      return Sheet(Operation::format(Stick(), {FileSystemChoice::exfat, QStringLiteral("CAMERA")}),
                   "enabled\n", events, true);
    },
    gallery::kSmallWindowSize);

// --- The erase options and the important-disk sheet --------------------------------------

// The erase options as the window opens them for its USB disk, from the
// read-test button's menu; then may change them.
QWidget* EraseSheetShot(std::function<void(QDialog&)> change = {}) {
  gallery::WindowSetup setup;
  setup.selection = QStringLiteral("sdb");
  setup.then = [change](MainWindow& window) {
    auto* menu = window.content()->findChild<QMenu*>(QStringLiteral("operationsMenu"));
    Q_EMIT menu->aboutToShow();
    for (QAction* action : menu->actions()) {
      if (action->text() == u"Erase …") action->trigger();
    }
    auto* sheet = window.findChild<QDialog*>(QStringLiteral("eraseSheet"));
    if (!sheet) qFatal("gallery: the erase sheet did not open");
    if (change) change(*sheet);
  };
  return gallery::MainWindowShot(std::move(setup));
}

PLATTERLY_GALLERY_SHOT(QStringLiteral("erase-sheet"), [] { return EraseSheetShot(); }, kSheet);
PLATTERLY_GALLERY_SHOT(QStringLiteral("erase-sheet-invalid-name"), [] {
  return EraseSheetShot([](QDialog& sheet) {
    sheet.findChild<QLineEdit*>(QStringLiteral("name"))->setText(QStringLiteral("-backup"));
  });
}, kSheet);
// A name with a right-to-left override, refused as other control characters.
QWidget* EraseSheetBidiNameShot() {
  return EraseSheetShot([](QDialog& sheet) {
    sheet.findChild<QLineEdit*>(QStringLiteral("name"))->setText(QStringLiteral("ab\u202Edc"));
  });
}
PLATTERLY_GALLERY_SHOT(QStringLiteral("erase-sheet-bidi-name"), EraseSheetBidiNameShot, kSheet);
PLATTERLY_GALLERY_SHOT(QStringLiteral("erase-sheet-bidi-name-small"), EraseSheetBidiNameShot,
                       gallery::kSmallWindowSize);
// The important-disk sheet as the window opens it for its USB disk, whose
// first volume holds the running system or backups.
// A label may be given; one of bidirectional controls only leaves the
// volume unnamed.
QWidget* ImportantDiskShot(bool system, std::optional<QString> label = std::nullopt) {
  gallery::WindowSetup setup;
  setup.selection = QStringLiteral("sdb");
  setup.then = [system, label](MainWindow& window) {
    Disk disk = Stick();
    Disk::Volume& volume = (*disk.volumes)[0];
    (system ? volume.system : volume.backup) = true;
    volume.name = label ? *label : system ? QStringLiteral("rootfs") : QStringLiteral("Backups");
    if (volume.id.isEmpty()) volume.id = QStringLiteral("sdb1");
    window.content()->begin(system ? Operation::wipe(disk, false) : Operation::capacity(disk));
  };
  return gallery::MainWindowShot(std::move(setup));
}

PLATTERLY_GALLERY_SHOT(QStringLiteral("important-disk-sheet"), [] { return ImportantDiskShot(true); }, kSheet);
PLATTERLY_GALLERY_SHOT(QStringLiteral("important-disk-sheet-backups"),
                       [] { return ImportantDiskShot(false); }, kSheet);
PLATTERLY_GALLERY_SHOT(QStringLiteral("important-disk-sheet-unnamed-backups"),
                       [] { return ImportantDiskShot(false, QStringLiteral("\u202E\u2066")); }, kSheet);
PLATTERLY_GALLERY_SHOT(QStringLiteral("important-disk-sheet-unnamed-backups-small"),
                       [] { return ImportantDiskShot(false, QStringLiteral("\u202E\u2066")); },
                       gallery::kSmallWindowSize);

// --- The report tools' dialogs ---------------------------------------------------------------

// The dialog a ReportTools shows for a state; its host stays behind with it.
QWidget* Dialog(std::function<void(ReportTools&)> set) {
  auto* host = new QWidget;
  auto* tools = new ReportTools({}, host);
  auto* dialogs = new ReportToolDialogs(host, tools);
  set(*tools);
  QMessageBox* box = dialogs->current();
  box->setParent(nullptr, Qt::Dialog);
  box->setAttribute(Qt::WA_DeleteOnClose, false);
  host->setParent(box);
  return box;
}

UploadResult Stored(const char* kind, QStringList warnings = {}) {
  UploadResult r;
  r.kind = QString::fromLatin1(kind);
  r.id = QStringLiteral("RP-7K2QD-M9XWA");
  r.url = QStringLiteral("https://cloud.platterly.invalid/r/RP-7K2QD-M9XWA");
  r.driveId = QStringLiteral("DR-4F8ZK-QH21P");
  r.state = QStringLiteral("stored");
  r.driveReports = 3;
  r.warnings = std::move(warnings);
  return r;
}

PLATTERLY_GALLERY_SHOT(QStringLiteral("report-upload-confirmation"), [] {
  return Dialog([](ReportTools& t) {
    Report r;
    r.capture = QStringLiteral("{}");
    t.setUploadCandidate(r);
  });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("certificate-upload-confirmation"), [] {
  return Dialog([](ReportTools& t) { t.setCertificateCandidate(QStringLiteral("{}")); });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("upload-result-report"), [] {
  return Dialog([](ReportTools& t) {
    t.setUploadResult(Stored("report", {QStringLiteral("The serial number differs from the "
                                                       "drive's earlier reports.")}));
  });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("upload-result-limited"), [] {
  return Dialog([](ReportTools& t) {
    UploadResult r = Stored("report");
    r.state = QStringLiteral("limited");
    t.setUploadResult(r);
  });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("upload-result-certificate"), [] {
  return Dialog([](ReportTools& t) { t.setUploadResult(Stored("erasure")); });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("report-tool-failure"), [] {
  return Dialog([](ReportTools& t) {
    t.setFailure(QStringLiteral("The platterly engine is missing from the app bundle."));
  });
});

}  // namespace
}  // namespace platterly::app::ui
