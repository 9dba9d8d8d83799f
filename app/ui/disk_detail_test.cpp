/*
 * Builds disk screens from recorded or hand-made reports and finds their parts by object name,
 * comparing texts, icons and values with what the report should produce. Clicks and key presses go
 * through the screen's start callback, which the fixture turns into a list of operations to check.
 * Widgets exist as soon as a view is constructed, so many tests never show it; those about the
 * appearance do, because progress stays at 0 until then. The chip layout and the spring functions
 * are tested directly, without a screen.
 */
#include "ui/disk_detail.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

#include "core/locale_test_support.h"
#include "present/disk_report.h"
#include "ui/attribute_table.h"
#include "ui/chip.h"
#include "ui/health_ring.h"
#include "ui/history_card.h"
#include "ui/metric_tile.h"
#include "ui/motion.h"

namespace platterly::app::ui {
namespace {

// The one report of a recorded `info --json` document (testdata/app/reports).
Report Recorded(const char* name) {
  QFile file(QStringLiteral(PLATTERLY_TESTDATA "/app/reports/") + QLatin1String(name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  auto list = engineDecoder().decode<ReportList>(file.readAll());
  EXPECT_TRUE(list.has_value()) << name;
  EXPECT_EQ(list->reports.size(), 1u);
  return list->reports.front();
}

// Searches all descendants and takes the first match. A missing label yields a placeholder naming
// it, so a failed comparison says which label was absent and no null pointer is followed.
QString Text(const QWidget& w, const char* name) {
  auto* label = w.findChild<QLabel*>(QString::fromLatin1(name));
  return label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

// Looks for the label inside each row, not in the whole screen, so equally named labels elsewhere
// don't mix in. A row without the label still adds its placeholder, which keeps one entry per row.
// Comparing the whole vector therefore checks number, order and text at once.
std::vector<QString> Texts(const QWidget& w, const char* row_name, const char* label_name) {
  std::vector<QString> out;
  for (auto* row : w.findChildren<QWidget*>(QString::fromLatin1(row_name))) {
    out.push_back(Text(*row, label_name));
  }
  return out;
}

class DiskDetailTest : public testing_locale::EnglishUSTest {
 protected:
  std::vector<Operation> started_;
  // The callback captures the fixture and appends, so the operations stand in the order they were
  // started. A view holding it must not outlive the test.
  StartOperation Recorder() {
    return [this](const Operation& op) { started_.push_back(op); };
  }
};

TEST_F(DiskDetailTest, RecordedSataReportShowsEverySection) {
  const Report report = Recorded("info-sata.json");
  DiskDetailView view(report.disk, report, std::nullopt, Recorder());
  view.resize(1000, 800);
  view.show();
  DiskDetailContent* content = view.content();
  EXPECT_EQ(view.title(), u"PLTR TEST SATA");
  EXPECT_EQ(view.subtitle(), u"PLTR TEST SATA · sda");

  EXPECT_EQ(Text(*content, "headline"), u"This drive is in good shape");
  // With no problem to name, the summary lists the counters that are clear.
  EXPECT_EQ(Text(*content, "summary"), u"No reallocated, pending or uncorrectable sectors.");
  EXPECT_EQ(content->findChild<HealthRing*>(QStringLiteral("ring"))->accessibleName(), u"Health: Good");

  std::vector<QString> tiles;
  for (auto* tile : content->findChildren<MetricTile*>(QStringLiteral("tile"))) tiles.push_back(tile->tile().label);
  // Three tiles, not the possible four: the comparison fails on an extra tile as well as on a
  // missing one.
  EXPECT_EQ(tiles, (std::vector<QString>{"Power-on time", "Temperature", "Power cycles"}));

  EXPECT_EQ(Texts(*content, "counter", "label"), (std::vector<QString>{"Reallocated sectors"}));
  EXPECT_EQ(content->findChild<QWidget*>(QStringLiteral("counter"))
                ->findChild<QLabel*>(QStringLiteral("icon"))->property("iconId").toString(),
            u"checkmark.circle.fill");
  const std::vector<QString> identity = Texts(*content, "identity", "label");
  EXPECT_EQ(identity, (std::vector<QString>{"Model", "Serial number", "Firmware", "Capacity", "Type",
                                            "Standard", "Drive ID", "Data source", "Features"}));
  // One widget for each feature of the drive, counted from the report, so a new recording needs no
  // change here.
  EXPECT_EQ(content->findChildren<QWidget*>(QStringLiteral("feature")).size(),
            static_cast<qsizetype>(report.drive->features.size()));
  // The history card is present even though the view was given no history.
  ASSERT_TRUE(content->findChild<HistoryCard*>(QStringLiteral("history")));
  auto* table = content->findChild<AttributeTable*>(QStringLiteral("attributes"));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->rows().size(), report.attributes.size());
  EXPECT_EQ(content->findChild<QWidget*>(QStringLiteral("noSmart")), nullptr);
  EXPECT_TRUE(started_.empty()) << "the full report starts nothing";
}

TEST_F(DiskDetailTest, RecordedNvmeWithCriticalWarningShowsItsReasons) {
  const Report report = Recorded("info-nvme-critical.json");
  DiskDetailView view(report.disk, report, std::nullopt, Recorder());
  // Without reasons the summary check below would say nothing about how they are joined, so the
  // recording has to have some.
  ASSERT_FALSE(report.health.reasons.isEmpty());
  // Both reasons, each its own sentence.
  EXPECT_EQ(Text(*view.content(), "summary"),
            u"SMART overall status: FAILED – the drive predicts its own failure. NVMe critical "
            u"warning: reliability degraded (too many media errors).");
  // The wording is taken from the presentation code for whatever level was recorded; the next
  // check only rules out a good one.
  EXPECT_EQ(Text(*view.content(), "headline"), present::Headline(report.health.level));
  EXPECT_NE(report.health.level, HealthLevel::good);
  EXPECT_EQ(Texts(*view.content(), "counter", "label").back(), u"Media errors");
  EXPECT_EQ(view.content()->findChild<AttributeTable*>(), nullptr)
      << "an NVMe drive has no attribute list, so no table";
}

TEST_F(DiskDetailTest, RecordedDisksWithoutSmartExplainAndOfferAReadTest) {
  for (const char* name : {"info-usb.json", "info-virtio.json"}) {
    const Report report = Recorded(name);
    ASSERT_FALSE(report.hasSmart) << name;
    DiskDetailView view(report.disk, report, std::nullopt, Recorder());
    auto* no_smart = view.content()->findChild<QWidget*>(QStringLiteral("noSmart"));
    ASSERT_TRUE(no_smart) << name;
    // The expected words come from the same function and inputs, so this checks that the view
    // passes them on, not how they are phrased.
    const present::NoSmartLook look = present::NoSmart(report.disk, report);
    EXPECT_EQ(Text(*no_smart, "title"), look.title) << name;
    EXPECT_EQ(Text(*no_smart, "message"), look.message) << name;
    EXPECT_EQ(view.content()->findChild<HealthRing*>(), nullptr);
    auto* test = no_smart->findChild<QPushButton*>(QStringLiteral("readTest"));
    ASSERT_TRUE(test);
    EXPECT_EQ(test->property("iconId").toString(), u"waveform.path.ecg");
    QTest::mouseClick(test, Qt::LeftButton);
    ASSERT_FALSE(started_.empty());
    // The list carries over from the first disk to the second, so the newest entry is compared,
    // and with the disk of this pass.
    EXPECT_EQ(started_.back(), Operation::readTest(report.disk)) << name;
  }
}

TEST_F(DiskDetailTest, UsbDiskByAdapter) {
  Disk disk;
  disk.id = QStringLiteral("sdb");
  disk.model = QStringLiteral("Stick");
  // The USB part has to hold a value before its members can be set.
  disk.usb = Disk::USB{};
  disk.usb->smartOverUsb = true;
  DiskDetailView readable(disk, std::nullopt, std::nullopt, Recorder());
  auto* usb = readable.content()->findChild<QPushButton*>(QStringLiteral("readUsb"));
  ASSERT_TRUE(usb);
  EXPECT_TRUE(usb->isDefault()) << "Return reads SMART over USB";
  EXPECT_EQ(usb->property("iconId").toString(), u"cable.connector");
  EXPECT_EQ(Text(*readable.content(), "title"), u"SMART needs to be read over USB");
  QTest::mouseClick(usb, Qt::LeftButton);
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0], Operation::readUSB(disk));
  readable.show();
  readable.activateWindow();
  // Keyboard focus only takes effect in an active window, so the focus check below depends on this
  // wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&readable));
  // Even with the other button focused.
  auto* test = readable.content()->findChild<QPushButton*>(QStringLiteral("readTest"));
  test->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), test);
  // Being the default button is not enough here: Qt passes Return to a default button only inside
  // a QDialog, and this view is a scroll area. The key goes to the focused read test button, yet
  // the second operation must be the USB read.
  QTest::keyClick(test, Qt::Key_Return);
  ASSERT_EQ(started_.size(), 2u) << "Return reads SMART over USB";
  EXPECT_EQ(started_[1], Operation::readUSB(disk));

  // The view took its disk by value, so these changes don't reach the first screen. They come
  // after the comparisons above, which need the disk as it was.
  disk.usb->smartOverUsb = false;
  disk.usb->unsupported = QStringLiteral("The adapter rejects ATA pass-through");
  DiskDetailView unreadable(disk, std::nullopt, std::nullopt, Recorder());
  EXPECT_EQ(unreadable.content()->findChild<QPushButton*>(QStringLiteral("readUsb")), nullptr);
  EXPECT_EQ(Text(*unreadable.content(), "title"), u"SMART data isn’t readable through this adapter");
  // The adapter's reason has no full stop of its own; the message adds one and then the advice
  // about the read test.
  EXPECT_EQ(Text(*unreadable.content(), "message"),
            u"The adapter rejects ATA pass-through. A read test can still check the surface.");
  EXPECT_EQ(unreadable.content()->findChild<QWidget*>(QStringLiteral("icon"))->property("iconId").toString(),
            u"externaldrive.badge.questionmark");
}

TEST_F(DiskDetailTest, ValueCardsByWhatTheReportHas) {
  Report report = Recorded("info-sata.json");
  report.attributes.clear();
  // Clearing all values first means that only those set below can produce tiles or cards.
  report.values = {};
  // The two sources disagree, 120 against 19,422 hours, and the flag is false, which has to show
  // both in the card and as a chip.
  report.values.crossCheck = Report::CrossCheck{false, {{"SMART", 120}, {"device statistics", 19422}}};
  report.values.powerOnHours = 120;
  report.values.temperatureC = 40;
  report.values.ratedMaxTemperatureC = 60;
  DiskDetailView view(report.disk, report, std::nullopt, Recorder());
  DiskDetailContent* content = view.content();
  EXPECT_EQ(content->findChild<AttributeTable*>(), nullptr) << "no attributes, no table";
  EXPECT_EQ(Text(*content, "noCounters"), u"The drive reports no sector or media counters.");
  auto* check = content->findChild<QWidget*>(QStringLiteral("crossCheck"));
  ASSERT_TRUE(check);
  EXPECT_EQ(check->property("iconId").toString(), u"xmark.seal.fill");
  EXPECT_EQ(Text(*check, "title"), u"SMART hours don’t match the drive’s logs");
  // The number and its unit are joined by a no-break space, and the thousands separator follows
  // the US English locale of the fixture.
  EXPECT_EQ(Text(*check, "sources"), u"SMART 120\u00a0h · device statistics 19,422\u00a0h");
  const auto tiles = content->findChildren<MetricTile*>(QStringLiteral("tile"));
  // Hours and temperature give one tile each, in that order, so index 1 below is the temperature.
  // The rated maximum adds no tile.
  ASSERT_EQ(tiles.size(), 2);
  EXPECT_EQ(tiles[1]->findChild<QLabel*>(QStringLiteral("note"))->text(), u" ")
      << "a rated maximum without a highest reading gives no note";
  auto* chip = content->findChild<QWidget*>(QStringLiteral("chip"));
  ASSERT_TRUE(chip);
  EXPECT_EQ(chip->accessibleName(), u"Hours cross-check failed");
}

TEST_F(DiskDetailTest, AppearsOnceAndANewerReportOfTheSameDiskDoesNotReplay) {
  const Report report = Recorded("info-sata.json");
  DiskDetailView view(report.disk, report, std::nullopt, Recorder());
  EXPECT_EQ(view.content()->progress(), 0) << "nothing counted before it is on screen";
  EXPECT_FALSE(view.content()->shown());
  view.resize(1000, 700);
  view.show();
  // Checked straight after show(), with no event loop in between, so the values must be set during
  // the show event itself.
  EXPECT_EQ(view.content()->progress(), 1) << "reduced motion: at once";
  EXPECT_TRUE(view.content()->shown());
  auto* number = view.content()->findChild<MetricTile*>(QStringLiteral("tile"))
                     ->findChild<QLabel*>(QStringLiteral("number"));
  EXPECT_EQ(number->text(), QString::number(*report.values.powerOnHours));

  Report newer = report;
  newer.values.temperatureC = 45;
  newer.health.level = HealthLevel::caution;
  view.setReport(newer, std::nullopt);
  EXPECT_EQ(view.content()->progress(), 1);
  EXPECT_EQ(Text(*view.content(), "headline"), u"This drive needs attention");
  // Looked up only after setReport(), because the new report rebuilds the sections and an earlier
  // pointer would refer to the old ring.
  auto* ring = view.content()->findChild<HealthRing*>(QStringLiteral("ring"));
  EXPECT_EQ(ring->progress(), 1) << "the rebuilt ring stands at its end";
  // The effect sits on the card around the ring, not on the ring. AppearEffect has no Q_OBJECT
  // macro, so qobject_cast can't be used on it.
  auto* effect = static_cast<AppearEffect*>(ring->parentWidget()->graphicsEffect());
  ASSERT_TRUE(effect);
  EXPECT_EQ(effect->fraction(), 1) << "no new appearance for the same disk";
}

TEST_F(DiskDetailTest, WithMotionTheRingSpringsAndTheSectionsRiseToTheirEnd) {
  // Has to be set before show(), which is when the appearance starts.
  SetReduceMotion(false);
  const Report report = Recorded("info-sata.json");
  DiskDetailView view(report.disk, report, std::nullopt, Recorder());
  view.resize(1000, 700);
  view.show();
  auto* ring = view.content()->findChild<HealthRing*>(QStringLiteral("ring"));
  auto* effect = static_cast<AppearEffect*>(
      view.content()->findChild<QWidget*>(QStringLiteral("attributes"))->graphicsEffect());
  EXPECT_EQ(ring->progress(), 0) << "the 40 ms pause before the spring";
  EXPECT_EQ(effect->fraction(), 0);
  // The slowest part: the table's 0.42 s delay and its spring.
  EXPECT_TRUE(QTest::qWaitFor([&] { return effect->fraction() == 1 && ring->progress() == 1; }, 3000));
  EXPECT_TRUE(view.content()->shown());
  // Back to reduced motion, under which the appearance test expects progress 1 right after show().
  SetReduceMotion(true);
}

TEST(FlowChips, OneRowWhenTheyFitElseOneColumn) {
  QWidget box;
  auto* flow = new FlowChipsLayout(&box);
  std::vector<Chip*> chips;
  for (const char* text : {"Hours cross-check consistent", "Last self-test passed at 4,660 h", "warm"}) {
    chips.push_back(new Chip({QString::fromUtf8(text), present::ColorRole::healthGood}));
    flow->addWidget(chips.back());
  }
  // The preferred width is that of the single row: all chips plus an 8 pixel gap between
  // neighbours. It is thus the narrowest width that keeps the row, and one pixel less must switch
  // to the column.
  const int row_width = flow->sizeHint().width();
  const int chip_height = chips[0]->sizeHint().height();
  EXPECT_TRUE(flow->fitsInRow(row_width)) << "exactly fitting is fitting";
  EXPECT_EQ(flow->heightForWidth(row_width), chip_height);
  // Placing the chips directly makes their positions readable without showing the box.
  flow->setGeometry(QRect(0, 0, row_width, chip_height));
  EXPECT_EQ(chips[1]->x(), chips[0]->width() + 8);
  EXPECT_EQ(chips[1]->y(), 0);

  EXPECT_FALSE(flow->fitsInRow(row_width - 1));
  // With chips 20 high, for example, the column is 3 * 20 + 2 * 6 = 72 high and the third chip
  // starts at 2 * (20 + 6) = 52.
  EXPECT_EQ(flow->heightForWidth(row_width - 1), 3 * chip_height + 2 * 6) << "one column, 6 apart";
  flow->setGeometry(QRect(0, 0, row_width - 1, 3 * chip_height + 12));
  EXPECT_EQ(chips[1]->x(), 0);
  EXPECT_EQ(chips[2]->y(), 2 * (chip_height + 6));
}

TEST(Motion, SpringsStartAtZeroAndComeToRestAtOne) {
  for (const auto& [response, damping] : {std::pair{0.55, 0.9}, {1.1, 0.88}, {0.4, 0.9}, {0.35, 0.7}}) {
    EXPECT_EQ(SpringValue(0, response, damping), 0);
    const double settle = SpringSettleSeconds(response, damping);
    EXPECT_GT(settle, 0.2);
    EXPECT_LT(settle, 2);
    // At the settling time the spring may still be up to 0.002 away from its end.
    EXPECT_NEAR(SpringValue(settle, response, damping), 1, 0.002) << response;
  }
  // The pop begins and ends at exactly the normal size, so it leaves no lasting change of scale;
  // in between it grows to about 1.35.
  EXPECT_EQ(PopScale(0), 1);
  EXPECT_NEAR(PopScale(0.14), 1.35, 0.01) << "the pop's peak";
  EXPECT_EQ(PopScale(kPopSeconds), 1);
}

TEST_F(DiskDetailTest, FollowsTheStore) {
  DiskStore store;
  Report report = Recorded("info-sata.json");
  // The store is still empty, so the view starts with the bare identifier and the explanation for
  // a disk without SMART data.
  DiskDetailView* view = DiskDetailView::ForStore(store, QStringLiteral("sda"), Recorder());
  EXPECT_TRUE(view->content()->findChild<QWidget*>(QStringLiteral("noSmart"))) << "no report yet";
  store.apply(report, std::chrono::system_clock::now());
  // Read directly after apply(), so the view must follow the store within that call and not on a
  // later event.
  EXPECT_EQ(view->subtitle(), u"PLTR TEST SATA · sda");
  EXPECT_TRUE(view->content()->findChild<HealthRing*>());
  // The view was created without a parent, so the test deletes it, and does so while the store it
  // follows still exists.
  delete view;
}

}  // namespace
}  // namespace platterly::app::ui
