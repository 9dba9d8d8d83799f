// The screens of the capacity test, the repair, the rescue and the wipe, in
// their running, finished, stopped and failed states, from engine streams
// recorded in the test guest (testdata/app/sessions).
#include <QPainter>
#include <QVBoxLayout>

#include <chrono>
#include <functional>

#include "core/capacity_session.h"
#include "gallery/gallery.h"
#include "present/recorded_events.h"
#include "ui/capacity_view.h"
#include "ui/look.h"

namespace platterly::app::ui {
namespace {

using namespace std::chrono_literals;

const Time kStart = Time{} + 1000s;

// The screen at a width, as tall as its content wants, on the page's colour.
class JobPage : public QWidget {
 public:
  JobPage(QWidget* screen, int width) : width_(width) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(screen);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), PageBackground(palette()));
  }
  QSize sizeHint() const override {
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width_)
                                                     : layout()->totalSizeHint().height();
    return {width_, height};
  }

 private:
  int width_;
};

std::vector<EngineEvent> Recorded(const char* name) {
  auto events = present::DecodeEventLines(
      gallery::ReadTestdata(QStringLiteral("app/sessions/") + QLatin1String(name)));
  if (events.empty()) qFatal("gallery: %s holds no events", name);
  return events;
}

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

QWidget* CapacityShot(const char* stream, std::int64_t size,
                      std::function<bool(const EngineEvent&, std::size_t)> stop, bool fail) {
  auto* session = new CapacitySession;
  const Time t = Feed(*session, Recorded(stream), stop);
  if (fail) session->finish(std::nullopt, t);
  auto* page = new JobPage(new CapacityView(UsbStick(size), *session), kWidth);
  session->setParent(page);
  return page;
}

PLATTERLY_GALLERY_SHOT(QStringLiteral("capacity-running-write"), [] {
  return CapacityShot("capacity-genuine.jsonl", 268435456, At("write", 30), false);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("capacity-running-verify"), [] {
  return CapacityShot("capacity-genuine.jsonl", 268435456, At("verify", 60), false);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("capacity-finished-genuine"), [] {
  return CapacityShot("capacity-genuine.jsonl", 268435456, {}, false);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("capacity-failed"), [] {
  return CapacityShot("capacity-genuine.jsonl", 268435456, At("verify", 60), true);
});

}  // namespace
}  // namespace platterly::app::ui
