// The disk report screen and its parts, from engine output recorded in the
// test guest (testdata/app/reports, testdata/app/sessions).
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <chrono>

#include "core/history.h"
#include "core/rescue_session.h"
#include "gallery/gallery.h"
#include "ui/attribute_table.h"
#include "ui/chip.h"
#include "ui/disk_detail.h"
#include "ui/disk_map.h"
#include "ui/feature_badge.h"
#include "ui/health_ring.h"
#include "ui/history_card.h"
#include "ui/look.h"
#include "ui/metric_tile.h"

namespace platterly::app::ui {
namespace {

using gallery::RecordedReport;

DriveHistory RecordedHistory(const char* name) {
  const QByteArray bytes = gallery::ReadTestdata(QStringLiteral("app/reports/") + QLatin1String(name));
  auto history = HistoryStore::Decode(bytes);
  if (!history) qFatal("gallery: %s is no history file", name);
  return *history;
}

// The report screen of a recorded disk, at full length.
QWidget* ReportPage(const char* report_name, std::optional<DriveHistory> history = std::nullopt,
                    int width = 1000) {
  const Report report = RecordedReport(report_name);
  auto* view = new DiskDetailView(report.disk, report, std::move(history), {});
  auto* content = view->takeWidget();
  content->setParent(nullptr);
  auto* page = new gallery::Page(content, width, PageBackground());
  view->setParent(page);
  view->hide();
  return page;
}

PLATTERLY_GALLERY_SHOT(QStringLiteral("report-sata"), [] { return ReportPage("info-sata.json"); });
PLATTERLY_GALLERY_SHOT(QStringLiteral("report-sata-history"), [] {
  return ReportPage("info-sata.json", RecordedHistory("history-sata.json"));
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("report-sata-narrow"), [] {
  return ReportPage("info-sata.json", RecordedHistory("history-sata.json"), 720);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("report-sata-selftests"),
                       [] { return ReportPage("info-sata-selftests.json"); });
PLATTERLY_GALLERY_SHOT(QStringLiteral("report-nvme"), [] { return ReportPage("info-nvme.json"); });
PLATTERLY_GALLERY_SHOT(QStringLiteral("report-nvme-critical"),
                       [] { return ReportPage("info-nvme-critical.json"); });
PLATTERLY_GALLERY_SHOT(QStringLiteral("report-usb"), [] { return ReportPage("info-usb.json"); });
PLATTERLY_GALLERY_SHOT(QStringLiteral("report-usb-unsupported"), [] {
  // The recorded USB disk as the engine reports one behind a USB-to-NVMe
  // bridge it cannot read (the wording of engine/sat/unsupported.cpp).
  Report report = RecordedReport("info-usb.json");
  if (report.disk.usb) {
    report.disk.usb->smartOverUsb = false;
    report.disk.usb->unsupported = QStringLiteral(
        "USB-to-NVMe adapter (JMicron JMS583) – SMART over USB is not supported for these yet");
  }
  auto* view = new DiskDetailView(report.disk, report, std::nullopt, {});
  auto* content = view->takeWidget();
  auto* page = new gallery::Page(content, 1000, PageBackground());
  view->setParent(page);
  view->hide();
  return static_cast<QWidget*>(page);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("report-virtio"), [] { return ReportPage("info-virtio.json"); });
PLATTERLY_GALLERY_SHOT(
    QStringLiteral("report-scrolling"),
    [] {
      const Report report = RecordedReport("info-sata.json");
      return static_cast<QWidget*>(
          new DiskDetailView(report.disk, report, RecordedHistory("history-sata.json"), {}));
    },
    QSize(900, 640));

PLATTERLY_GALLERY_SHOT(QStringLiteral("attributes-folded"), [] {
  const Report report = RecordedReport("info-sata.json");
  auto* table = new AttributeTable(report.attributes, {[] { return false; }, [](bool) {}});
  return static_cast<QWidget*>(new gallery::Page(table, 900, PageBackground()));
});

PLATTERLY_GALLERY_SHOT(QStringLiteral("history-card-empty"), [] {
  const Report report = RecordedReport("info-sata.json");
  return static_cast<QWidget*>(
      new gallery::Page(new HistoryCard(report, std::nullopt, std::chrono::system_clock::now()), 900, PageBackground()));
});

// The shared components in every state, side by side.
QWidget* Components() {
  auto* sheet = new QWidget;
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(18);
  auto* rings = new QHBoxLayout;
  rings->setSpacing(18);
  const struct {
    HealthLevel level;
    double progress;
  } levels[] = {{HealthLevel::good, 1}, {HealthLevel::caution, 0.75},
                {HealthLevel::bad, 0.5}, {HealthLevel::unknown, 1}};
  for (const auto& l : levels) {
    auto* ring = new HealthRing(l.level, l.progress, 11);
    ring->setFixedSize(132, 132);
    rings->addWidget(ring);
  }
  rings->addStretch(1);
  column->addLayout(rings);

  auto* tiles = new QHBoxLayout;
  tiles->setSpacing(14);
  tiles->addWidget(new MetricTile({"Temperature", 41.7, 0, "°C", QStringLiteral("Highest ever 61 °C · rated 60 °C")}, 1));
  tiles->addWidget(new MetricTile({"Power cycles", 1312, 0, "", std::nullopt}, 1));
  tiles->addWidget(new MetricTile({"Data written", 20.5, 1, "TB", QStringLiteral("Read 46.1 TB")}, 1));
  column->addLayout(tiles);

  auto* chips = new QHBoxLayout;
  chips->setSpacing(8);
  chips->addWidget(new Chip({"Hours cross-check consistent", present::ColorRole::healthGood}));
  chips->addWidget(new Chip({"Last self-test aborted by host at 12,345 h", present::ColorRole::healthCaution}));
  chips->addWidget(new Chip({"Hours cross-check failed", present::ColorRole::healthBad}));
  chips->addWidget(new Chip({"Self-test running – 90 % left", present::ColorRole::accent}));
  chips->addStretch(1);
  column->addLayout(chips);

  auto* badges = new QHBoxLayout;
  badges->setSpacing(6);
  badges->addWidget(new FeatureBadge({"S.M.A.R.T.", true}));
  badges->addWidget(new FeatureBadge({"NCQ", std::nullopt}));
  badges->addWidget(new FeatureBadge({"Read look-ahead", false}));
  badges->addStretch(1);
  column->addLayout(badges);
  return new gallery::Page(sheet, 900, PageBackground());
}
PLATTERLY_GALLERY_SHOT(QStringLiteral("components"), Components);

// Disk maps of the recorded rescue of a disk with a bad sector: mid-way,
// with the frame on the square being read, and at the end.
std::vector<std::pair<std::vector<Cell>, std::optional<int>>> RescueStates() {
  const QByteArray stream = gallery::ReadTestdata(QStringLiteral("app/sessions/rescue-bad-sector.jsonl"));
  RescueSession session;
  const Time t0 = std::chrono::system_clock::now();
  session.start(t0);
  std::vector<std::pair<std::vector<Cell>, std::optional<int>>> states;
  for (const QByteArray& line : stream.split('\n')) {
    if (line.trimmed().isEmpty()) continue;
    auto event = engineDecoder().decode<EngineEvent>(line);
    if (!event) qFatal("gallery: a rescue event does not decode");
    session.handle(*event, t0);
    if (!session.cells().empty()) states.emplace_back(session.cells(), session.activeCell());
  }
  return states;
}

QWidget* MapCard(std::vector<Cell> cells, std::optional<int> active, std::map<Cell, QString> labels = {}) {
  auto* card = new Card(18);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(new DiskMapView(std::move(cells), active, 64, std::move(labels)));
  return new gallery::Page(card, 900, PageBackground());
}

PLATTERLY_GALLERY_SHOT(QStringLiteral("disk-map-rescue-running"), [] {
  const auto states = RescueStates();
  const auto& mid = states.at(states.size() / 2);
  return MapCard(mid.first, mid.second);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("disk-map-rescue-done"), [] {
  const auto states = RescueStates();
  return MapCard(states.back().first, std::nullopt);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("disk-map-fresh"), [] {
  return MapCard(std::vector<Cell>(320, Cell::untried), 0,
                 {{Cell::rescued, QStringLiteral("Written and verified")}});
});

}  // namespace
}  // namespace platterly::app::ui
