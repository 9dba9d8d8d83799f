// The live operation screens — USB read, read test and full scan, benchmark,
// used-drive check — in their running, finished, stopped and failed states,
// fed with engine event streams recorded in the test guest
// (testdata/app/sessions) as the operation sheet feeds them.
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

#include "core/bench_session.h"
#include "core/inspect_session.h"
#include "core/readtest_session.h"
#include "core/usb_session.h"
#include "gallery/gallery.h"
#include "ui/bench_view.h"
#include "ui/inspect_view.h"
#include "ui/look.h"
#include "ui/platter_view.h"
#include "ui/read_test_view.h"
#include "ui/speed_chart.h"
#include "ui/usb_read_view.h"

namespace platterly::app::ui {
namespace {

using gallery::RecordedEvents;
using gallery::RecordedReport;

using namespace std::chrono_literals;

const Time kT0 = Time{} + 1'000'000s;

// The first `count` events (all of them for 0), one every 250 ms.
template <class S>
Time Feed(S& session, const std::vector<EngineEvent>& events, long count = 0) {
  std::size_t end = events.size();
  if (count > 0) end = std::min(end, static_cast<std::size_t>(count));
  Time t = kT0;
  for (std::size_t k = 0; k < end; ++k) {
    t += 250ms;
    session.handle(events[k], t);
  }
  return t;
}

// The index just past the last event that satisfies pred.
template <class Pred>
long Through(const std::vector<EngineEvent>& events, Pred pred) {
  long last = 0;
  for (std::size_t k = 0; k < events.size(); ++k) {
    if (pred(events[k])) last = static_cast<long>(k) + 1;
  }
  return last;
}

EngineEvent Of(EngineEvent::Kind kind) {
  EngineEvent e;
  e.type = kind;
  return e;
}

EngineEvent StepEvent(const QString& message) {
  EngineEvent e = Of(EngineEvent::Kind::step);
  e.message = message;
  return e;
}

EngineEvent ErrorEvent(const QString& text) {
  EngineEvent e = Of(EngineEvent::Kind::error);
  e.error = text;
  return e;
}

Disk RecordedDisk(const char* report) { return RecordedReport(report).disk; }

// A disk of the size the recordings were made on: the guest's 1 GiB disk
// with a bad sector (the full scan, and the quick test that reads it once),
// or its 64 GiB disk with a bad sector in one of the samples (the quick test
// and the used-drive check).
Disk BadDisk(std::int64_t size = 1073741824) {
  Disk d;
  d.id = QStringLiteral("sdb");
  d.model = QStringLiteral("QEMU HARDDISK");
  d.sizeBytes = size;
  return d;
}
constexpr std::int64_t k64GiB = 68719476736;

// The number of events up to and including the first that counts a read
// error.
long ThroughFirstError(const std::vector<EngineEvent>& events) {
  for (std::size_t k = 0; k < events.size(); ++k) {
    if (events[k].readErrors && *events[k].readErrors > 0) return static_cast<long>(k) + 1;
  }
  return static_cast<long>(events.size());
}

constexpr int kSheetWidth = 960;
// The colour of the sheet's content area (the window's).
QColor SheetBackground() { return QPalette().color(QPalette::Window); }

// --- USB read --------------------------------------------------------------------

QWidget* USBPage(const std::function<void(USBReadSession&)>& feed) {
  auto* session = new USBReadSession;
  session->start(kT0);
  feed(*session);
  auto* view = new USBReadView(RecordedDisk("info-usb.json"), *session, [] {});
  session->setParent(view);
  // A still frame of the heads, the same in every rendering.
  view->platter()->setClock([] { return 0.35; });
  return new gallery::Page(view, kSheetWidth, SheetBackground());
}

PLATTERLY_GALLERY_SHOT(QStringLiteral("live-usb-idle"), [] {
  auto* session = new USBReadSession;
  auto* view = new USBReadView(RecordedDisk("info-usb.json"), *session, [] {});
  session->setParent(view);
  return static_cast<QWidget*>(new gallery::Page(view, kSheetWidth, SheetBackground()));
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-usb-running"), [] {
  return USBPage(
      [](USBReadSession& s) { Feed(s, RecordedEvents("usb-passthrough-rejected.jsonl"), 3); });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-usb-failed"), [] {
  return USBPage(
      [](USBReadSession& s) { Feed(s, RecordedEvents("usb-passthrough-rejected.jsonl")); });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-usb-unsupported"), [] {
  return USBPage([](USBReadSession& s) { Feed(s, RecordedEvents("usb-uas-unsupported.jsonl")); });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-usb-finished"), [] {
  return USBPage([](USBReadSession& s) {
    // The guest's USB adapter refuses pass-through, so no USB read there
    // ends with a report: the steps a read through a supporting adapter
    // goes (the engine's step texts), then a recorded SATA report as the
    // one read over USB.
    const char* steps[] = {"Ejecting sdb …", "Detaching the Linux driver …",
                           "Reading identify data …", "Reading SMART data …",
                           "Reading device statistics …", "Handing the disk back to Linux …"};
    Time t = kT0;
    for (const char* step : steps) {
      t += 700ms;
      s.handle(StepEvent(QString::fromUtf8(step)), t);
    }
    Report report = RecordedReport("info-sata.json");
    report.disk = RecordedDisk("info-usb.json");
    EngineEvent result = Of(EngineEvent::Kind::result);
    result.report = report;
    s.handle(result, t + 1400ms);
  });
});

// Up to 8 KB of the engine's error output, as a failing helper run passes it on.
EngineEvent LongFailure() {
  QString text = QStringLiteral("The engine exited with status 1: Error:");
  while (text.size() < 8000) text += QStringLiteral(" read /dev/sdb: input/output error at sector 2048,");
  EngineEvent e = Of(EngineEvent::Kind::error);
  e.error = text;
  return e;
}

// The screen with its failure line opened.
QWidget* Opened(QWidget* page) {
  if (auto* more = page->findChild<QToolButton*>(QStringLiteral("more"))) more->setChecked(true);
  return page;
}

PLATTERLY_GALLERY_SHOT(QStringLiteral("live-usb-long-failure"), [] {
  return USBPage([](USBReadSession& s) {
    Feed(s, RecordedEvents("usb-passthrough-rejected.jsonl"), 3);
    s.handle(LongFailure(), kT0 + 3s);
  });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-usb-long-failure-opened"), [] {
  return Opened(USBPage([](USBReadSession& s) {
    Feed(s, RecordedEvents("usb-passthrough-rejected.jsonl"), 3);
    s.handle(LongFailure(), kT0 + 3s);
  }));
});

// --- Read test and full scan -------------------------------------------------------

QWidget* ReadTestPage(const std::function<void(ReadTestSession&)>& feed, std::int64_t size = k64GiB) {
  auto* session = new ReadTestSession;
  session->start(false, kT0);
  feed(*session);
  auto* view = new ReadTestView(BadDisk(size), *session);
  session->setParent(view);
  return new gallery::Page(view, kSheetWidth, SheetBackground());
}

PLATTERLY_GALLERY_SHOT(QStringLiteral("live-readtest-waiting"), [] {
  return ReadTestPage([](ReadTestSession&) {});
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-readtest-sequential"), [] {
  return ReadTestPage([](ReadTestSession& s) {
    // The start read, the end under way.
    const auto events = RecordedEvents("test-quick-bad-sector.jsonl");
    Feed(s, events, Through(events, [](const EngineEvent& e) { return e.label == u"Sequential, start"; }) + 8);
  });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-readtest-running"), [] {
  return ReadTestPage([](ReadTestSession& s) {
    const auto events = RecordedEvents("test-quick-bad-sector.jsonl");
    Feed(s, events, ThroughFirstError(events) + 20);
  });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-readtest-long-failure"), [] {
  return ReadTestPage([](ReadTestSession& s) {
    const auto events = RecordedEvents("test-quick-bad-sector.jsonl");
    Feed(s, events, ThroughFirstError(events) + 20);
    s.handle(LongFailure(), kT0 + 30s);
  });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-readtest-long-failure-opened"), [] {
  return Opened(ReadTestPage([](ReadTestSession& s) {
    const auto events = RecordedEvents("test-quick-bad-sector.jsonl");
    Feed(s, events, ThroughFirstError(events) + 20);
    s.handle(LongFailure(), kT0 + 30s);
  }));
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-readtest-finished"), [] {
  return ReadTestPage(
      [](ReadTestSession& s) { Feed(s, RecordedEvents("test-quick-bad-sector.jsonl")); });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-readtest-hover"), [] {
  auto* session = new ReadTestSession;
  session->start(false, kT0);
  Feed(*session, RecordedEvents("test-quick-bad-sector.jsonl"));
  auto* view = new ReadTestView(BadDisk(k64GiB), *session);
  session->setParent(view);
  auto* page = new gallery::Page(view, kSheetWidth, SheetBackground());
  page->resize(page->sizeHint());
  page->layout()->activate();
  // The pointer over the read error (the recording's one speed dip is the
  // sample that holds it, at the same place).
  SpeedChart* chart = view->chart();
  for (const auto& m : session->markers()) {
    if (m.kind == ReadTestSession::Marker::Kind::readError) {
      chart->hoverAt(chart->pointFor(m.position, 0).x());
      break;
    }
  }
  return static_cast<QWidget*>(page);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-readtest-failed"), [] {
  return ReadTestPage([](ReadTestSession& s) {
    const auto events = RecordedEvents("test-quick-bad-sector.jsonl");
    const Time t = Feed(s, events, ThroughFirstError(events) + 5);
    s.finish(QStringLiteral("The connection to the Platterly helper ended."), t + 1s);
  });
});
// A disk the samples would cover anyway, read once in chunks.
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-readtest-small-disk-running"), [] {
  return ReadTestPage(
      [](ReadTestSession& s) { Feed(s, RecordedEvents("test-quick-small-disk.jsonl"), 3); },
      1073741824);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-readtest-small-disk-finished"), [] {
  return ReadTestPage(
      [](ReadTestSession& s) { Feed(s, RecordedEvents("test-quick-small-disk.jsonl")); },
      1073741824);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-fullscan-running"), [] {
  return ReadTestPage(
      [](ReadTestSession& s) { Feed(s, RecordedEvents("test-full-bad-sector.jsonl"), 2); },
      1073741824);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-fullscan-finished"), [] {
  return ReadTestPage(
      [](ReadTestSession& s) { Feed(s, RecordedEvents("test-full-bad-sector.jsonl")); },
      1073741824);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-fullscan-stopped"), [] {
  return ReadTestPage(
      [](ReadTestSession& s) { Feed(s, RecordedEvents("test-full-stopped.jsonl")); }, 1073741824);
});

// --- Benchmark -------------------------------------------------------------------

QWidget* BenchPage(const std::function<void(BenchSession&)>& feed) {
  auto* session = new BenchSession;
  session->start(kT0);
  feed(*session);
  auto* view = new BenchView(BadDisk(), *session);
  session->setParent(view);
  return new gallery::Page(view, kSheetWidth, SheetBackground());
}

PLATTERLY_GALLERY_SHOT(QStringLiteral("live-bench-starting"), [] {
  return BenchPage([](BenchSession&) {});
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-bench-running"), [] {
  return BenchPage([](BenchSession& s) {
    const auto events = RecordedEvents("bench-writes.jsonl");
    Feed(s, events, Through(events, [](const EngineEvent& e) { return e.phase == u"rand-read"; }) + 2);
  });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-bench-finished"), [] {
  return BenchPage([](BenchSession& s) { Feed(s, RecordedEvents("bench-writes.jsonl")); });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-bench-reads-only"), [] {
  return BenchPage([](BenchSession& s) { Feed(s, RecordedEvents("bench-read-only.jsonl")); });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-bench-stopped"), [] {
  return BenchPage([](BenchSession& s) { Feed(s, RecordedEvents("bench-stopped.jsonl")); });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-bench-failed"), [] {
  return BenchPage([](BenchSession& s) {
    const auto events = RecordedEvents("bench-writes.jsonl");
    const Time t = Feed(s, events, Through(events, [](const EngineEvent& e) { return e.phase == u"seq-write"; }));
    s.handle(ErrorEvent(QStringLiteral("The Platterly helper stopped unexpectedly.")), t + 1s);
  });
});

// --- Used-drive check -----------------------------------------------------------

QWidget* InspectPage(const std::function<void(InspectSession&)>& feed) {
  auto* session = new InspectSession;
  session->start(kT0);
  feed(*session);
  auto* view = new InspectView(BadDisk(k64GiB), *session);
  session->setParent(view);
  return new gallery::Page(view, kSheetWidth, SheetBackground());
}

long InspectThrough(const std::vector<EngineEvent>& events, const char* phase) {
  return Through(events, [phase](const EngineEvent& e) { return e.phase == QLatin1String(phase); });
}

PLATTERLY_GALLERY_SHOT(QStringLiteral("live-inspect-surface"), [] {
  return InspectPage([](InspectSession& s) {
    const auto events = RecordedEvents("inspect-bad-sector.jsonl");
    Feed(s, events, ThroughFirstError(events) + 5);
  });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-inspect-selftest"), [] {
  return InspectPage([](InspectSession& s) {
    const auto events = RecordedEvents("inspect-bad-sector.jsonl");
    const Time t = Feed(s, events, InspectThrough(events, "selftest"));
    EngineEvent progress = Of(EngineEvent::Kind::progress);
    progress.phase = QStringLiteral("selftest");
    progress.percent = 40;
    s.handle(progress, t + 30s);
  });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-inspect-finished"), [] {
  return InspectPage(
      [](InspectSession& s) { Feed(s, RecordedEvents("inspect-bad-sector.jsonl")); });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-inspect-busy"), [] {
  auto* session = new InspectSession;
  session->start(kT0);
  Feed(*session, RecordedEvents("inspect-bad-sector.jsonl"));
  auto* view = new InspectView(BadDisk(k64GiB), *session);
  session->setParent(view);
  view->setBusy(QStringLiteral("Creating the PDF …"));
  return static_cast<QWidget*>(new gallery::Page(view, kSheetWidth, SheetBackground()));
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-inspect-stopped"), [] {
  return InspectPage([](InspectSession& s) { Feed(s, RecordedEvents("inspect-stopped.jsonl")); });
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("live-inspect-failed"), [] {
  return InspectPage([](InspectSession& s) {
    const auto events = RecordedEvents("inspect-bad-sector.jsonl");
    const Time t = Feed(s, events, InspectThrough(events, "selftest"));
    s.handle(ErrorEvent(QStringLiteral("The Platterly helper stopped unexpectedly.")), t + 5s);
  });
});
}  // namespace
}  // namespace platterly::app::ui
