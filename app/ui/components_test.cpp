// The shared components as widgets: what they show, their icons and their
// accessibility texts, and the wrapping layout with real widgets.
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "core/locale_test_support.h"
#include "ui/chip.h"
#include "ui/elided_label.h"
#include "ui/feature_badge.h"
#include "ui/flow_layout.h"
#include "ui/health_ring.h"
#include "ui/metric_tile.h"
#include "ui/motion.h"
#include "ui/widgets.h"

namespace platterly::app::ui {
namespace {

// The expected texts, such as "19,422" with its comma, depend on the locale, so every test here
// runs under this fixture.
class ComponentWidgets : public testing_locale::EnglishUSTest {};

TEST_F(ComponentWidgets, HealthRingFollowsItsProgress) {
  HealthRing ring(HealthLevel::caution, 0, 11);
  EXPECT_EQ(ring.accessibleName(), u"Health: Caution");
  EXPECT_EQ(ring.look().arcFraction, 0);
  // The look must follow the progress directly, with no event loop running in between.
  ring.setProgress(0.5);
  EXPECT_EQ(ring.look().arcFraction, 0.5);
  EXPECT_EQ(ring.look().caption, u"CAUTION");
  ring.resize(132, 132);
  // Grabbing paints the widget off screen, so this also runs the painting code.
  EXPECT_FALSE(ring.grab().isNull());
}

// The spinner turns, unless motion is reduced: then it stands still.
TEST_F(ComponentWidgets, SpinnerStandsStillWithReducedMotion) {
  for (const bool reduce : {true, false}) {
    // Set before the spinner is built and shown, so the spinner starts under the setting being
    // tested.
    SetReduceMotion(reduce);
    Spinner spinner(24);
    spinner.show();
    const QImage before = spinner.grab().toImage();
    // Waits with the event loop running; a plain sleep would hold up the timers that turn the
    // spinner.
    QTest::qWait(250);
    const QImage after = spinner.grab().toImage();
    // One check serves both passes: the images must be equal with reduced motion and must differ
    // without it.
    EXPECT_EQ(before == after, reduce) << (reduce ? "reduced motion" : "full motion");
  }
  // The setting outlives this test, so the loop's last value of false must not leak into the tests
  // that follow.
  SetReduceMotion(true);
}

TEST_F(ComponentWidgets, MetricTileCountsUpAndKeepsTwoNoteLines) {
  // 41.7 with no decimals tells the two texts apart: the number shown at full progress is 42,
  // while the accessible name says 41.
  MetricTile temperature({"Temperature", 41.7, 0, "°C", std::nullopt}, 0);
  MetricTile hours({"Power-on time", 19422, 0, "h", QStringLiteral("≈ 2.2 years")}, 0);
  MetricTile cycles({"Power cycles", 14, 0, "", std::nullopt}, 1);
  auto* number = temperature.findChild<QLabel*>(QStringLiteral("number"));
  ASSERT_TRUE(number);
  // The tile starts at progress 0, so the count begins at 0 and not at the final value.
  EXPECT_EQ(number->text(), u"0");
  temperature.setProgress(1);
  EXPECT_EQ(number->text(), u"42");
  EXPECT_EQ(temperature.accessibleName(), u"Temperature: 41 °C");
  EXPECT_EQ(temperature.findChild<QLabel*>(QStringLiteral("unit"))->text(), u"°C");
  EXPECT_EQ(cycles.findChild<QLabel*>(QStringLiteral("unit")), nullptr) << "no unit, no label";

  hours.setProgress(1);
  EXPECT_EQ(hours.findChild<QLabel*>(QStringLiteral("number"))->text(), u"19,422");
  EXPECT_EQ(hours.findChild<QLabel*>(QStringLiteral("note"))->text(), u"≈ 2.2 years");
  EXPECT_EQ(temperature.findChild<QLabel*>(QStringLiteral("note"))->height(),
            hours.findChild<QLabel*>(QStringLiteral("note"))->height())
      << "tiles with and without a note are equally tall";
  // Equal size hints keep tiles level in a row even when only one of them has a note.
  EXPECT_EQ(temperature.sizeHint().height(), hours.sizeHint().height());
}

TEST_F(ComponentWidgets, ChipAndFeatureBadge) {
  Chip chip({"Hours cross-check failed", present::ColorRole::healthBad});
  EXPECT_EQ(chip.text(), u"Hours cross-check failed");
  EXPECT_EQ(chip.property("colorRole").toInt(), static_cast<int>(present::ColorRole::healthBad));
  // The dot, the gap and the padding on both sides add 32 to the text width.
  EXPECT_GT(chip.sizeHint().width(), QFontMetrics(chip.font()).horizontalAdvance(chip.text()));

  // The state has three values: on, off and unknown. An unknown state must give no icon and a
  // tooltip that claims only support, not that the feature is off.
  const struct {
    std::optional<bool> enabled;
    const char* icon;
    const char* tooltip;
  } cases[] = {{true, "checkmark", "Supported and switched on"},
               {false, "minus", "Supported, switched off"},
               {std::nullopt, "", "Supported"}};
  for (const auto& c : cases) {
    FeatureBadge badge({"Write cache", c.enabled});
    EXPECT_EQ(badge.property("iconId").toString(), QString::fromLatin1(c.icon)) << c.tooltip;
    EXPECT_EQ(badge.toolTip(), QString::fromLatin1(c.tooltip));
    EXPECT_EQ(badge.accessibleName(), u"Write cache");
  }
  FeatureBadge with_icon({"TRIM", true});
  FeatureBadge without({"TRIM", std::nullopt});
  // The label is the same in both badges, so only the icon can explain the difference in width.
  EXPECT_GT(with_icon.sizeHint().width(), without.sizeHint().width()) << "the icon takes room";
}

// A widget of a fixed ideal size.
class Block : public QWidget {
 public:
  // Gives the layout exact sizes to work with, so the expected positions don't depend on fonts or
  // style.
  explicit Block(QSize size) : size_(size) {}
  QSize sizeHint() const override { return size_; }

 private:
  QSize size_;
};

TEST_F(ComponentWidgets, FlowLayoutWrapsRealWidgets) {
  QWidget box;
  auto* flow = new FlowLayout(6, &box);
  auto* a = new Block({40, 10});
  auto* b = new Block({40, 20});
  auto* c = new Block({20, 10});
  flow->addWidget(a);
  flow->addWidget(b);
  flow->addWidget(c);
  // The first two blocks take 40 + 6 + 40 = 86; the third would need 112, more than 100, so it
  // wraps. The rows are 20 and 10 high with a gap of 6 between them.
  EXPECT_EQ(flow->heightForWidth(100), 20 + 6 + 10);
  EXPECT_EQ(flow->heightForWidth(200), 20) << "all in one row";
  // The ideal size is one unwrapped row: 40 + 6 + 40 + 6 + 20 wide and as high as the tallest
  // block.
  EXPECT_EQ(flow->sizeHint(), QSize(112, 20));
  // 36 is the height computed above for this width.
  flow->setGeometry(QRect(0, 0, 100, 36));
  // A block 10 high in a row 20 high sits (20 - 10) / 2 = 5 down. The next one starts at 40 + 6 =
  // 46, and the second row at 20 + 6 = 26.
  EXPECT_EQ(a->geometry(), QRect(0, 5, 40, 10)) << "centred on the row's tallest";
  EXPECT_EQ(b->geometry(), QRect(46, 0, 40, 20));
  EXPECT_EQ(c->geometry(), QRect(0, 26, 20, 10));
}

// A label cut at the end that keeps an end of its text whole: the rest is
// cut before it, and a cut shows "…" even where nothing of the rest fits.
TEST_F(ComponentWidgets, ElidedLabelKeepsItsKeptEndWhole) {
  const QString name = QStringLiteral("Generic Mass Storage Device Manufacturer Co., Ltd. USB 3.2 Enclosure");
  const QString kept = QStringLiteral(" · sdb");
  ElidedLabel label({}, Qt::ElideRight);
  label.setFullText(name + kept, kept);
  label.show();
  // The widths are measured in the label's own font, so the cases hold whatever font the machine
  // uses.
  const QFontMetrics metrics(label.font());
  const int whole = metrics.horizontalAdvance(name + kept);
  const int end = metrics.horizontalAdvance(kept);
  // Each width is derived from the measured texts. The last leaves 2 pixels beside the kept end,
  // too little for any of the name, yet the cut must still be marked.
  const struct {
    const char* what;
    int width;
    bool cut;
  } cases[] = {
      {"room for all", whole + 4, false},
      {"room for part of the name", whole / 2, true},
      {"room for the kept end only", end + 2, true},
  };
  for (const auto& c : cases) {
    label.resize(c.width, label.height());
    // text() is what is shown after cutting, while fullText() and the accessible name must stay
    // whole at every width.
    const QString shown = label.text();
    EXPECT_TRUE(shown.endsWith(c.cut ? QStringLiteral("…") + kept : name + kept))
        << c.what << ": " << shown.toStdString();
    if (c.cut) {
      // Taking off the kept end and the one "…" character leaves the shown part of the name, which
      // must be an unchanged beginning of it. Where nothing fits this is empty, and an empty
      // beginning passes.
      EXPECT_TRUE(name.startsWith(shown.chopped(kept.size() + 1))) << c.what << ": " << shown.toStdString();
    }
    EXPECT_EQ(label.fullText(), name + kept) << c.what;
    EXPECT_EQ(label.accessibleName(), name + kept) << c.what;
  }
  // The loop ended at the narrowest width, so this goes back to one where part of the name fits.
  label.resize(whole / 2, label.height());
  EXPECT_LE(metrics.horizontalAdvance(label.text()), whole / 2) << "what is shown fits";
  // The minimum width lets a layout squeeze the name but not the kept end.
  EXPECT_GE(label.minimumSizeHint().width(), end) << "never narrower than the kept end";

  // An end that is not the text's end is not kept: the text is cut at its end.
  label.setFullText(name + kept, QStringLiteral("Enclosure"));
  // "Enclosure" stands before " · sdb", so it is no end of the text. The label still has half the
  // full width, so the text is cut, and the mark comes last.
  EXPECT_TRUE(label.text().endsWith(u'…')) << label.text().toStdString();
}

}  // namespace
}  // namespace platterly::app::ui
