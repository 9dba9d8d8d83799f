// The screens of the capacity test, the repair, the rescue and the wipe, in
// their running, finished, stopped and failed states, from engine streams
// recorded in the test guest (testdata/app/sessions).
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <functional>

#include "core/capacity_session.h"
#include "core/erase_sessions.h"
#include "core/repair_session.h"
#include "core/rescue_map.h"
#include "core/rescue_session.h"
#include "gallery/gallery.h"
#include "ui/capacity_view.h"
#include "ui/look.h"
#include "ui/repair_view.h"
#include "ui/rescue_view.h"
#include "ui/wipe_view.h"

namespace platterly::app::ui {
namespace {

using gallery::RecordedEvents;

using namespace std::chrono_literals;

const Time kStart = Time{} + 1000s;

// Feeds the recorded events, one second apart, until stop says so (given the
// event about to be fed); returns the time after the last one fed.
template <class S>
Time Feed(S& session, const std::vector<EngineEvent>& events,
          const std::function<bool(const EngineEvent&, std::size_t)>& stop = {}) {
  session.start(kStart);
  Time t = kStart;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (stop && stop(events[i], i)) break;
    t += 1s;
    session.handle(events[i], t);
  }
  return t;
}

// The first event whose phase is `phase` and percent at least `percent`.
std::function<bool(const EngineEvent&, std::size_t)> At(const char* phase, double percent) {
  return [phase, percent](const EngineEvent& e, std::size_t) {
    return e.phase == QString::fromLatin1(phase) && e.percent.value_or(0) >= percent;
  };
}

constexpr int kWidth = 900;

Disk UsbStick(std::int64_t size) {
  Disk d;
  d.id = QStringLiteral("sdb");
  d.model = QStringLiteral("QEMU HARDDISK");
  d.sizeBytes = size;
  d.usb.emplace();
  d.usb->vendor = QStringLiteral("QEMU");
  d.usb->product = QStringLiteral("HARDDISK");
  return d;
}

// The guest's bad SATA disk: 64 MiB, sector 2048 unreadable.
Disk BadDisk() {
  Disk d;
  d.id = QStringLiteral("sdb");
  d.model = QStringLiteral("QEMU HARDDISK");
  d.sizeBytes = 67108864;
  return d;
}

using Stop = std::function<bool(const EngineEvent&, std::size_t)>;

// A screen over a session fed from a recording: up to `stop`, and failed
// with the end of the stream when `fail`.
template <class S, class Make>
QWidget* Shot(const char* stream, const Stop& stop, bool fail, Make make) {
  auto* session = new S;
  const Time t = Feed(*session, RecordedEvents(stream), stop);
  if (fail) session->finish(std::nullopt, t);
  auto* page = new gallery::Page(make(*session), kWidth, PageBackground());
  session->setParent(page);
  return page;
}

QWidget* CapacityShot(const char* stream, std::int64_t size, const Stop& stop, bool fail) {
  return Shot<CapacitySession>(stream, stop, fail, [size](CapacitySession& s) {
    return new CapacityView(UsbStick(size), s);
  });
}

QWidget* RepairShot(const char* stream, const Stop& stop, bool fail) {
  return Shot<RepairSession>(stream, stop, fail,
                             [](RepairSession& s) { return new RepairView(BadDisk(), s); });
}

QWidget* RescueShot(const char* stream, const Stop& stop, bool fail) {
  return Shot<RescueSession>(stream, stop, fail, [](RescueSession& s) {
    return new RescueView(BadDisk(), s, QStringLiteral("/tmp/img/bad.img"));
  });
}

QWidget* WipeShot(const char* stream, const Stop& stop, bool fail) {
  return Shot<WipeSession>(stream, stop, fail,
                           [](WipeSession& s) { return new WipeView(UsbStick(268435456), s); });
}

// The event at index n and after are not fed.
Stop Before(std::size_t n) {
  return [n](const EngineEvent&, std::size_t i) { return i >= n; };
}

constexpr std::int64_t kStick = 268435456;
constexpr std::int64_t kCounterfeit = 1073741824;

PLATTERLY_GALLERY_SHOT(QStringLiteral("capacity-running-write"), [] {
  return CapacityShot("capacity-counterfeit.jsonl", kCounterfeit, At("write", 30), false);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("capacity-running-verify"), [] {
  return CapacityShot("capacity-counterfeit.jsonl", kCounterfeit, At("verify", 70), false);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("capacity-finished-genuine"), [] {
  return CapacityShot("capacity-genuine.jsonl", kStick, {}, false);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("capacity-finished-counterfeit"), [] {
  return CapacityShot("capacity-counterfeit.jsonl", kCounterfeit, {}, false);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("capacity-stopped"), [] {
  return CapacityShot("capacity-stopped.jsonl", kCounterfeit, {}, false);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("capacity-failed"), [] {
  return CapacityShot("capacity-counterfeit.jsonl", kCounterfeit, At("verify", 70), true);
});

PLATTERLY_GALLERY_SHOT(QStringLiteral("repair-running"), [] {
  return RepairShot("repair-bad-sector.jsonl", Before(5), false);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("repair-finished"), [] {
  return RepairShot("repair-bad-sector.jsonl", {}, false);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("repair-stopped"), [] {
  return RepairShot("repair-stopped.jsonl", {}, false);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("repair-drive-gone"), [] {
  return Shot<RepairSession>("repair-drive-gone.jsonl", {}, true,
                             [](RepairSession& s) { return new RepairView(UsbStick(67108864), s); });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("repair-failed"), [] {
  return RepairShot("repair-bad-sector.jsonl", Before(5), true);
});

PLATTERLY_GALLERY_SHOT(QStringLiteral("rescue-running"), [] {
  return RescueShot("rescue-stopped.jsonl", [](const EngineEvent& e, std::size_t) {
    return e.type == EngineEvent::Kind::result;
  }, false);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("rescue-finished"), [] {
  return RescueShot("rescue-bad-sector.jsonl", {}, false);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("rescue-stopped"), [] {
  return RescueShot("rescue-stopped.jsonl", {}, false);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("rescue-failed"), [] {
  return RescueShot("rescue-stopped.jsonl", [](const EngineEvent& e, std::size_t) {
    return e.type == EngineEvent::Kind::result;
  }, true);
});

// A rescue that failed after its result, as the sheet leaves it: the
// engine's stream, the helper's line for its exit status 1, and the map
// saved beside the image (a recording of its own, read as the sheet reads
// it).
QWidget* RescueFailedAfterResultShot(const char* stream, const char* saved_map, Disk disk,
                                     const QString& image) {
  auto* session = new RescueSession;
  const Time t = Feed(*session, RecordedEvents(stream));
  EngineEvent helper;
  helper.type = EngineEvent::Kind::error;
  helper.error = QStringLiteral("The engine exited with status 1: .");
  session->handle(helper, t);
  session->finish(std::nullopt, t);
  const QByteArray map = gallery::ReadTestdata(QStringLiteral("app/sessions/") + QLatin1String(saved_map));
  auto cells = SavedMapCells(map, session->result()->diskBytes);
  if (!cells) qFatal("gallery: %s is no map of its disk", saved_map);
  session->setSavedMap(SavedRescueMap{*cells, std::nullopt});
  auto* page = new gallery::Page(new RescueView(std::move(disk), *session, image), kWidth, PageBackground());
  session->setParent(page);
  return page;
}

// The guest's disk of 256 MiB whose rescue went into a folder that filled.
Disk FilledFolderSource() {
  Disk d = BadDisk();
  d.id = QStringLiteral("sda");
  d.sizeBytes = 268'435'456;
  return d;
}

PLATTERLY_GALLERY_SHOT(QStringLiteral("rescue-not-saved"), [] {
  return RescueFailedAfterResultShot("rescue-folder-full.jsonl", "rescue-folder-full.map", FilledFolderSource(),
                                     QStringLiteral("/media/ann/SMALL/QEMU HARDDISK sda rescue.img"));
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("rescue-drive-gone"), [] {
  return RescueFailedAfterResultShot("rescue-drive-gone.jsonl", "rescue-drive-gone.map", BadDisk(),
                                     QStringLiteral("/tmp/img/bad.img"));
});

// "Continue" after another drive took the name: the engine refuses the map
// at once, in words longer than the failure line shows.
QWidget* RescueRefusedShot(bool opened) {
  auto* session = new RescueSession;
  session->start(kStart);
  EngineEvent refused;
  refused.type = EngineEvent::Kind::error;
  refused.error = QStringLiteral(
      "/media/anna/Backup disk/Rescued disks/The camera card from the trip to Lisbon in August/"
      "Camera card rescue.img.map was made from another drive (QEMU HARDDISK, serial BAD0001) than sdb "
      "(QEMU HARDDISK, serial TWIN0002) – connect that drive, or choose a new name for the image");
  session->handle(refused, kStart + 1s);
  auto* view = new RescueView(BadDisk(), *session,
                              QStringLiteral("/media/anna/Backup disk/Rescued disks/The camera card from "
                                             "the trip to Lisbon in August/Camera card rescue.img"));
  auto* page = new gallery::Page(view, kWidth, PageBackground());
  session->setParent(page);
  if (opened) page->findChild<QToolButton*>(QStringLiteral("more"))->setChecked(true);
  return page;
}

// As tall as the sheet gives the screen, which scrolls: the page's own
// height for its width leaves out the third line of the image's path.
PLATTERLY_GALLERY_SHOT(QStringLiteral("rescue-refused-other-drive"), [] { return RescueRefusedShot(false); },
                       QSize(kWidth, 700));
PLATTERLY_GALLERY_SHOT(QStringLiteral("rescue-refused-other-drive-opened"), [] { return RescueRefusedShot(true); },
                       QSize(kWidth, 700));

PLATTERLY_GALLERY_SHOT(QStringLiteral("wipe-running"), [] {
  return WipeShot("wipe-sample.jsonl", At("write", 90), false);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("wipe-finished"), [] {
  return WipeShot("wipe-sample.jsonl", {}, false);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("wipe-stopped"), [] {
  return WipeShot("wipe-stopped.jsonl", {}, false);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("wipe-failed"), [] {
  return WipeShot("wipe-sample.jsonl", At("verify", 99.5), true);
});
// A USB stick pulled out mid-run (recorded in the test guest): the result,
// then the engine's error saying the stick went away.
PLATTERLY_GALLERY_SHOT(QStringLiteral("wipe-drive-gone"), [] {
  return Shot<WipeSession>("wipe-drive-gone.jsonl", {}, true,
                           [](WipeSession& s) { return new WipeView(UsbStick(67108864), s); });
});

}  // namespace
}  // namespace platterly::app::ui
