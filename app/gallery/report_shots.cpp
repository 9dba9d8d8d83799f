// The disk report screen in the main window, and its parts, from engine
// output recorded in the test guest (testdata/app/reports,
// testdata/app/sessions).
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <chrono>
#include <functional>

#include "core/rescue_session.h"
#include "gallery/gallery.h"
#include "gallery/windows.h"
#include "present/attribute_table.h"
#include "ui/chip.h"
#include "ui/disk_detail.h"
#include "ui/disk_map.h"
#include "ui/feature_badge.h"
#include "ui/health_ring.h"
#include "ui/look.h"
#include "ui/main_window.h"
#include "ui/metric_tile.h"
#include "ui/temperature_chart.h"

namespace platterly::app::ui {
namespace {

using gallery::RecordedReport;

// The report screen of a recorded disk as a person sees it: in the main
// window, at the window's default size, at its minimum size, and tall
// enough for the whole report. edit changes the recorded report first.
void ReportShots(const QString& name, const char* report_name, const char* history_name = nullptr,
                 std::function<void(QJsonObject&)> edit = {},
                 std::function<void(gallery::FakeApp&)> prepare = {}) {
  // The lambdas copy what they capture, because the registered shots are built after ReportShots
  // has returned. The two names are copied as bare pointers, so callers must pass strings that
  // live as long as the program, as the literals below do.
  auto make = [=](bool at_end) {
    gallery::WindowSetup setup;
    setup.prepare = [=](gallery::FakeApp& app) {
      gallery::AnswerWithReport(app, report_name, edit);
      // Without a history name nothing is stored. The caller's prepare comes last, when the report
      // and any history are already in place.
      if (history_name) gallery::StoreHistory(app, report_name, history_name);
      if (prepare) prepare(app);
    };
    // The id is read from the recording itself, before edit is applied, so an edit must leave the
    // disk's id as it is or the selection would name a disk that the answered report does not
    // have.
    setup.selection = RecordedReport(report_name).disk.id;
    if (at_end) {
      // Scrolled down to the attribute table.
      setup.then = [](MainWindow& window) {
        if (auto* view = window.findChild<DiskDetailView*>()) {
          // The content takes its full size first, since the scroll bar's maximum follows from it;
          // read earlier, the maximum could be that of a shorter page and the shot would stop
          // above the end.
          view->widget()->adjustSize();
          view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        }
      };
    }
    return static_cast<QWidget*>(gallery::MainWindowShot(std::move(setup)));
  };
  // One call gives four shots: "report-sata" also yields "report-sata-small",
  // "report-sata-small-end" and "report-sata-full". The name becomes the picture's file name, so
  // two shots must not share one, and a filter word given to the gallery matches every name that
  // contains it.
  gallery::Register(name, [make] { return make(false); }, gallery::kWindowSize);
  gallery::Register(name + QStringLiteral("-small"), [make] { return make(false); },
                    gallery::kSmallWindowSize);
  gallery::Register(name + QStringLiteral("-small-end"), [make] { return make(true); },
                    gallery::kSmallWindowSize);
  gallery::Register(name + QStringLiteral("-full"), [make] { return make(false); }, QSize(1400, 2300));
}

// The constant exists only so that its initializer runs at program start and registers the shots
// before main goes through them. ReportShots reads no recording itself; that waits until a shot is
// built.
const bool kReportShots = [] {
  ReportShots(QStringLiteral("report-sata"), "info-sata.json");
  ReportShots(QStringLiteral("report-sata-history"), "info-sata.json", "history-sata.json");
  ReportShots(QStringLiteral("report-sata-selftests"), "info-sata-selftests.json");
  ReportShots(QStringLiteral("report-nvme"), "info-nvme.json");
  ReportShots(QStringLiteral("report-nvme-critical"), "info-nvme-critical.json");
  ReportShots(QStringLiteral("report-usb"), "info-usb.json");
  // The recorded USB disk as the engine reports one behind a USB-to-NVMe
  // bridge it cannot read (the wording of engine/sat/unsupported.cpp).
  ReportShots(QStringLiteral("report-usb-unsupported"), "info-usb.json", nullptr, [](QJsonObject& report) {
    // toObject returns copies, so a change to usb does not reach the report by itself. The inserts
    // at the end put usb back into disk and then disk into the report, innermost first; leaving
    // one out would lose the edit.
    QJsonObject disk = report.value(QStringLiteral("disk")).toObject();
    QJsonObject usb = disk.value(QStringLiteral("usb")).toObject();
    usb.insert(QStringLiteral("smart_over_usb"), false);
    usb.insert(QStringLiteral("unsupported"),
               QStringLiteral("USB-to-NVMe adapter (JMicron JMS583) – SMART over USB is not "
                              "supported for these yet"));
    disk.insert(QStringLiteral("usb"), usb);
    report.insert(QStringLiteral("disk"), disk);
  });
  ReportShots(QStringLiteral("report-virtio"), "info-virtio.json");
  ReportShots(QStringLiteral("report-usb-long-name"), "info-usb.json", nullptr, gallery::LongUSBName);
  // The edit goes only into the answered report; StoreHistory is given the recording's name and
  // not the edit.
  ReportShots(QStringLiteral("report-sata-worn"), "info-sata.json", "history-sata.json", gallery::WornDrive);
  // The attribute table folded, as the setting keeps it for every report.
  ReportShots(QStringLiteral("report-sata-attributes-folded"), "info-sata.json", nullptr, {},
              [](gallery::FakeApp& app) {
                app.defaults().setValue(QString::fromLatin1(present::kShowsAllAttributesKey), false);
              });
  return true;
}();

// The history card's chart with the pointer on the hottest reading: its
// label in the band above the curve.
PLATTERLY_GALLERY_SHOT(
    QStringLiteral("report-sata-history-hover"),
    [] {
      gallery::WindowSetup setup;
      setup.prepare = [](gallery::FakeApp& app) {
        gallery::AnswerWithReport(app, "info-sata.json");
        gallery::StoreHistory(app, "info-sata.json", "history-sata.json");
      };
      // Written out here, where ReportShots takes it from the recording, so it has to stay the
      // disk id in info-sata.json.
      setup.selection = QStringLiteral("sda");
      setup.then = [](MainWindow& window) {
        auto* chart = window.findChild<TemperatureChart*>();
        // Stops the whole run, since a picture without the chart would not show what this shot is
        // for.
        if (!chart) qFatal("gallery: the history card has no chart");
        // Keeps the index of the highest reading. The comparison is strict, so the first of equal
        // readings wins: 38, 45, 45 gives index 1. The chart needs at least one point, because the
        // index is used right after the loop.
        std::size_t hottest = 0;
        for (std::size_t i = 0; i < chart->points().size(); ++i) {
          if (chart->points()[i].celsius > chart->points()[hottest].celsius) hottest = i;
        }
        chart->hoverAt(chart->position(chart->points()[hottest]).x());
        if (auto* view = window.findChild<DiskDetailView*>()) {
          view->widget()->adjustSize();
          // Scrolls only as far as needed to bring the chart into view, with a margin of 60 pixels
          // above and below it.
          view->ensureWidgetVisible(chart, 0, 60);
        }
      };
      return static_cast<QWidget*>(gallery::MainWindowShot(std::move(setup)));
    },
    gallery::kSmallWindowSize);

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
  // The stretch takes the spare width, so the rings stay together at the left.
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
  // The three badges cover the three values of the optional flag: true, not set and false.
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
  // Every event gets this same time, so no time passes for the session; only the squares and the
  // active one are kept from it.
  const Time t0 = std::chrono::system_clock::now();
  session.start(t0);
  std::vector<std::pair<std::vector<Cell>, std::optional<int>>> states;
  for (const QByteArray& line : stream.split('\n')) {
    // A line break at the end of the recording leaves an empty last piece, which is no event.
    if (line.trimmed().isEmpty()) continue;
    auto event = engineDecoder().decode<EngineEvent>(line);
    if (!event) qFatal("gallery: a rescue event does not decode");
    session.handle(*event, t0);
    // Events before the first map are left out. After that each event adds a state, even one that
    // changes no square. The shots below need at least one state.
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
  // The middle is counted in events, not in the share rescued: of 9 states this takes index 4, the
  // fifth.
  const auto& mid = states.at(states.size() / 2);
  return MapCard(mid.first, mid.second);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("disk-map-rescue-done"), [] {
  const auto states = RescueStates();
  // The last state is drawn without a frame, whatever square the session still names as active.
  return MapCard(states.back().first, std::nullopt);
});
PLATTERLY_GALLERY_SHOT(QStringLiteral("disk-map-fresh"), [] {
  // No recording is used: all 320 squares are untried and the frame is on the first. The label is
  // for a kind of square that this map does not contain yet.
  return MapCard(std::vector<Cell>(320, Cell::untried), 0,
                 {{Cell::rescued, QStringLiteral("Written and verified")}});
});

}  // namespace
}  // namespace platterly::app::ui
