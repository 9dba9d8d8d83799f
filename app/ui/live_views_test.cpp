// The live operation screens, fed with recorded engine streams and drawn
// offscreen: what each part of a screen shows, which parts are there, what
// its buttons ask for, and the painted bar, platter and chart.
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "core/locale_test_support.h"
#include "core/recording_test_support.h"
#include "ui/bar.h"
#include "ui/bench_view.h"
#include "ui/inspect_view.h"
#include "ui/job_pieces.h"
#include "ui/palette.h"
#include "ui/platter_view.h"
#include "ui/read_test_view.h"
#include "ui/widgets.h"
#include "ui/speed_chart.h"
#include "ui/usb_read_view.h"

namespace platterly::app::ui {
namespace {

using namespace std::chrono_literals;
using present::ColorRole;
using testing_streams::Event;
using testing_streams::Feed;
using testing_streams::kT0;
using testing_streams::Recorded;

// Drives the live screens the way a running engine would and checks what the user then sees. The
// screen tests build a session, hand it by reference to a view, feed recorded or hand-made events
// into the session, and then look up the view's children by object name to compare their text,
// visibility, colours and bar fractions. Those object names are therefore a contract between the
// views and these tests. Event times are passed in as offsets from kT0, so elapsed times in the
// texts do not depend on how fast a test runs. The platter and the bar are tested without a
// session, by reading pixels from a grabbed image, and the chart by calling its hover directly.
class LiveViewTest : public testing_locale::EnglishUSTest {};

// Finds the first label of that name at any depth, shown or hidden, so where a name repeats (one
// per row or tile) the caller passes the row itself as the root. An absent label comes back as a
// marker text, which makes the comparison fail with the missing name in its message instead of
// dereferencing null.
QString Text(const QWidget& w, const char* name) {
  auto* label = w.findChild<QLabel*>(QString::fromLatin1(name));
  return label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

// Named children that are part of the screen now (shown within it), once
// the event loop has shown what the layouts took in.
template <class W = QWidget>
std::vector<W*> Shown(const QWidget& root, const char* name) {
  QApplication::processEvents();
  std::vector<W*> out;
  for (W* w : root.findChildren<W*>(QString::fromLatin1(name))) {
    // Asks whether the widget would be visible if root were, so a hidden parent between the two
    // rules it out, while root's own state and that of its ancestors do not matter. This lets a
    // single card or row serve as root.
    if (w->isVisibleTo(&root)) out.push_back(w);
  }
  return out;
}

bool IsShown(const QWidget& root, const char* name) { return !Shown(root, name).empty(); }

// A widget without the property yields 0, the same as a role whose value is 0, so the comparison
// means something for widgets that do set it.
int Role(const QWidget* w) { return w->property("colorRole").toInt(); }

// Tolerates blending at painted edges: each channel may differ by up to 39, so 100 matches 139 but
// not 140. Alpha is not compared.
bool Near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
         std::abs(a.blue() - b.blue()) < 40;
}

Disk OneGigabyteDisk() {
  Disk d;
  d.id = QStringLiteral("sdb");
  d.model = QStringLiteral("QEMU HARDDISK");
  // Exactly 1 GiB, which the screens write in decimal units as 1.07 GB.
  d.sizeBytes = 1073741824;
  return d;
}

// The disk of the sampled recordings: 64 GiB, one sector failing in the
// 61st sample.
Disk SixtyFourGigabyteDisk() {
  // Takes over id and model and changes the size alone, 64 × 1073741824 bytes. The model matters
  // too: the used-drive check builds its file name from it.
  Disk d = OneGigabyteDisk();
  d.sizeBytes = 68719476736;
  return d;
}

// The index of the first event that reports a read error.
std::size_t FirstError(const std::vector<EngineEvent>& events) {
  // The count is optional, so an event without it is passed over just like one that reports 0.
  // With no error in the stream the result is events.size(). Callers feed up to this index plus
  // one, because the end of a feed is exclusive and the failing event itself has to go in.
  std::size_t k = 0;
  while (k < events.size() && !(events[k].readErrors && *events[k].readErrors > 0)) ++k;
  return k;
}

// --- USB read ----------------------------------------------------------------------

TEST_F(LiveViewTest, USBReadFollowsTheRecordedRejectedRead) {
  // Declared before the view, and so destroyed after it, since the view is given a reference to
  // it. The view is also built before start(), so everything checked below has to reach it through
  // the session's changes.
  USBReadSession session;
  int shown = 0;
  USBReadView view(OneGigabyteDisk(), session, [&] { ++shown; });
  view.resize(960, 640);
  view.show();
  EXPECT_EQ(Text(view, "headline"), u"Ready");
  EXPECT_TRUE(Shown(view, "step").empty()) << "an empty steps card";

  session.start(kT0);
  const auto events = Recorded("usb-passthrough-rejected.jsonl");
  Feed(session, events, 0, 2);
  EXPECT_EQ(Text(view, "headline"), u"Detaching the Linux driver");
  EXPECT_TRUE(view.platter()->active());
  auto rows = Shown(view, "step");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[1]->property("active").toBool());
  EXPECT_FALSE(rows[0]->property("active").toBool()) << "the earlier step turned into a check";
  EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("check"))->property("iconId").toString(),
            u"checkmark.circle.fill");
  EXPECT_EQ(Text(*rows[1], "detail"), u"Platterly talks to the USB adapter directly");

  Feed(session, events, 2);
  EXPECT_EQ(Text(view, "headline"), u"Reading failed");
  ASSERT_TRUE(IsShown(view, "failure"));
  EXPECT_TRUE(view.findChild<FailureLine*>()->text().startsWith(u"IDENTIFY failed"));
  rows = Shown(view, "step");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows[3]->findChild<Spinner*>()) << "the last step keeps its spinner";
  EXPECT_FALSE(IsShown(view, "result"));
  EXPECT_FALSE(view.platter()->active()) << "the heads stop";
  EXPECT_GE(view.findChild<QWidget*>(QStringLiteral("steps"))->height(), 300);
  // The callback belongs to the report button, so a read that ends in failure must not have called
  // it.
  EXPECT_EQ(shown, 0);
}

// Up to 8 KB of the engine's error output arrive as a failure text. The
// screens that do not scroll show its beginning with a disclosure for the
// rest, and their cards keep their place and size: at the sheet's smallest
// size (900 × 600, the header bar taking about 70) nothing overlaps.
TEST_F(LiveViewTest, ALongFailureLeavesTheScreensWhole) {
  QString longError = QStringLiteral("The engine exited with status 1:");
  while (longError.size() < 8000) longError += QStringLiteral(" read /dev/sdb: input/output error,");
  EngineEvent failed;
  failed.type = EngineEvent::Kind::error;
  failed.error = longError;

  // Takes the view as a plain QWidget and the failure as a function, so that screens with
  // different session types go through the same measurements. A failed ASSERT inside leaves this
  // lambda but not the test, so the second screen is still checked when the first one fails.
  auto check = [&](QWidget& view, const char* card, const std::string& what,
                   const std::function<void()>& fail) {
    // 530 is the smallest sheet height of 600 less the 70 of the header bar.
    view.resize(900, 530);
    view.show();
    QApplication::processEvents();
    QWidget* c = view.findChild<QWidget*>(QString::fromLatin1(card));
    ASSERT_TRUE(c) << what;
    // Taken in the view's coordinates and before the failure arrives. The card may sit inside
    // nested layouts, so its own geometry would miss a move of one of its parents.
    const QRect cardBefore(c->mapTo(&view, QPoint(0, 0)), c->size());
    {
      fail();
      QApplication::processEvents();
      auto* failure = view.findChild<FailureLine*>();
      ASSERT_TRUE(failure && failure->isVisible()) << what;
      EXPECT_EQ(failure->text(), longError) << what << ": the whole text is kept";
      const QString shown = failure->textLabel()->text();
      // The two extra characters are the space and the ellipsis that mark the cut.
      EXPECT_LE(shown.size(), present::kFailureSummaryChars + 2) << what;
      EXPECT_TRUE(shown.endsWith(u" …")) << what;
      auto* more = failure->findChild<QToolButton*>(QStringLiteral("more"));
      auto* whole = failure->findChild<QPlainTextEdit*>(QStringLiteral("whole"));
      ASSERT_TRUE(more && whole) << what;
      EXPECT_TRUE(more->isVisible()) << what;
      EXPECT_EQ(more->accessibleName(), u"Show the whole message") << what;
      EXPECT_FALSE(whole->isVisible()) << what;
      // The first pass measures the closed line, the second clicks the disclosure and measures
      // again. The order matters, as the click toggles the state and the closed case has to come
      // first.
      for (bool open : {false, true}) {
        if (open) {
          QTest::mouseClick(more, Qt::LeftButton);
          QApplication::processEvents();
          EXPECT_TRUE(whole->isVisible()) << what;
          EXPECT_EQ(whole->toPlainText(), longError) << what;
          EXPECT_EQ(more->accessibleName(), u"Hide the whole message") << what;
        }
        const QRect cardNow(c->mapTo(&view, QPoint(0, 0)), c->size());
        EXPECT_EQ(cardNow, cardBefore) << what << (open ? ", opened" : "") << ": the card stays";
        const QRect line(failure->mapTo(&view, QPoint(0, 0)), failure->size());
        EXPECT_FALSE(line.intersects(cardNow)) << what << (open ? ", opened" : "");
        EXPECT_LE(line.bottom(), view.height()) << what << (open ? ", opened" : "")
                                                << ": inside the screen";
      }
    }
  };

  {
    USBReadSession session;
    USBReadView view(OneGigabyteDisk(), session, [] {});
    session.start(kT0);
    Feed(session, Recorded("usb-passthrough-rejected.jsonl"), 0, 4);
    check(view, "steps", "USB read", [&] { session.handle(failed, kT0 + 2s); });
  }
  {
    ReadTestSession session;
    ReadTestView view(SixtyFourGigabyteDisk(), session);
    session.start(false, kT0);
    const auto events = Recorded("test-quick-bad-sector.jsonl");
    Feed(session, events, 0, 40);
    check(view, "chartCard", "read test", [&] { session.handle(failed, kT0 + 20s); });
  }
}

TEST_F(LiveViewTest, USBReadShowsTheReportCardAndItsButton) {
  USBReadSession session;
  int shown = 0;
  USBReadView view(OneGigabyteDisk(), session, [&] { ++shown; });
  view.show();
  session.start(kT0);
  session.handle(Event(R"({"type":"step","message":"Reading SMART data …"})"), kT0 + 1s);
  Report report;
  report.health.level = HealthLevel::bad;
  // The report holds a health level and nothing else, which is why the summary is expected to be
  // empty while the level and the button still appear. The event is stamped two seconds after
  // start(), and that difference is the "2.0 s" in the detail line.
  session.handle(testing_streams::With<EngineEvent>([&](EngineEvent& e) {
                   e.type = EngineEvent::Kind::result;
                   e.report = report;
                 }),
                 kT0 + 2s);
  ASSERT_TRUE(IsShown(view, "result"));
  EXPECT_EQ(Text(view, "level"), u"BAD");
  EXPECT_EQ(Role(view.findChild<QLabel*>(QStringLiteral("level"))), int(ColorRole::healthBad));
  EXPECT_EQ(Text(view, "summary"), u"") << "no values: an empty summary, level and button stay";
  EXPECT_EQ(Text(view, "detail"), u"Read in 2.0\u00a0s · nothing was written to the disk");
  EXPECT_FALSE(IsShown(view, "failure"));
  EXPECT_TRUE(view.platter()->finished());
  QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("showReport")), Qt::LeftButton);
  EXPECT_EQ(shown, 1);
}

// --- Platter, bar ------------------------------------------------------------------

// The colour at an angle (degrees clockwise from three o'clock) and a
// radius from the centre of an image.
QColor At(const QImage& image, double degrees, double radius) {
  // Image coordinates grow downwards, so a growing angle turns clockwise and -90 is the top. For
  // an image 286 wide the centre is 143, and the point at -90 degrees and radius 140 is pixel
  // (143, 3). The radius counts image pixels, which equal widget units at a device pixel ratio of
  // 1.
  const double a = degrees * std::numbers::pi / 180;
  const QPointF centre(image.width() / 2.0, image.height() / 2.0);
  return image.pixelColor((centre + QPointF(radius * std::cos(a), radius * std::sin(a))).toPoint());
}

TEST_F(LiveViewTest, PlatterDrawsRingHeadsAndBadge) {
  PlatterView platter(false, 0, false);
  // Leaves 13 on each side of the platter of 260, enough for the ring at radius 140 to be inside
  // the image, whose half width is 143.
  platter.setFixedSize(286, 286);
  // Pins the animation time at 0, so that the heads are at known angles and single pixels can be
  // compared.
  platter.setClock([] { return 0.0; });
  platter.show();
  const QColor accent = color(ColorRole::accent);
  const QColor good = color(ColorRole::healthGood);
  const double ring = 130 + 10;  // 10 outside the platter of 260

  QImage image = platter.grab().toImage();
  EXPECT_FALSE(Near(At(image, -90, ring), accent)) << "progress 0: no ring";
  EXPECT_FALSE(Near(At(image, 10, 130 * 0.82), accent)) << "at rest: no heads";

  platter.setState(true, 0.5, false);
  EXPECT_FALSE(platter.ticking()) << "reduced motion: the heads stand still";
  EXPECT_EQ(platter.accessibleName(), u"Reading, 50 percent");
  image = platter.grab().toImage();
  // The ring starts at -90 degrees, so half progress ends at 90. The sample at 0 degrees is a
  // quarter of the way round and inside the arc. The next one, at 180 degrees, is three quarters
  // round and outside it.
  EXPECT_TRUE(Near(At(image, -90 + 90, ring), accent)) << "a quarter round from the top";
  EXPECT_FALSE(Near(At(image, -90 + 270, ring), accent)) << "not beyond half";
  // At t = 0 the outer head runs from 0° to 32° on its groove, the inner one
  // from 0° to 25°.
  EXPECT_NE(At(image, 15, 130 * 0.82), At(image, 200, 130 * 0.82));
  // 12 degrees is well inside the inner head's sweep of 0 to 25. The same point is read again
  // after the finish, where the accent colour must be gone.
  EXPECT_TRUE(Near(At(image, 12, 130 * 0.64), accent));

  platter.setState(false, 1, true);
  EXPECT_EQ(platter.accessibleName(), u"Reading finished");
  EXPECT_DOUBLE_EQ(platter.shownBadge(), 1) << "the badge is in at once";
  image = platter.grab().toImage();
  // Measured from the top, 200 degrees is 290 of 360, about 0.81 of the way round, so the earlier
  // half ring could not have coloured this point.
  EXPECT_TRUE(Near(At(image, 200, ring), good)) << "the full ring turns green";
  EXPECT_TRUE(Near(At(image, 0, 30), good)) << "the badge";
  EXPECT_FALSE(Near(At(image, 12, 130 * 0.64), accent)) << "the heads are gone";
}

TEST_F(LiveViewTest, BarFillsFromTheLeadingEdge) {
  const QColor accent = color(ColorRole::accent);
  // A fraction of 0 still paints a short stub up to column 5. Half of 200 columns ends at column
  // 99, and 1.5 is held to the full width, ending at 199.
  const struct {
    double fraction;
    int filled_up_to;  // the last accent column of 200
  } cases[] = {{0, 5}, {0.5, 99}, {1.5, 199}};
  for (const auto& c : cases) {
    Bar bar(c.fraction);
    bar.setFixedWidth(200);
    bar.show();
    const QImage image = bar.grab().toImage();
    // Samples two columns inside the expected edge, and below four columns outside it, which
    // leaves room for a rounded or blended end. For 0.5 these are columns 97 and 103.
    EXPECT_TRUE(Near(image.pixelColor(c.filled_up_to - 2, 3), accent)) << c.fraction;
    // Skips the full bar, where the outer sample would be column 203 of an image that has 200.
    if (c.filled_up_to < 190) {
      EXPECT_FALSE(Near(image.pixelColor(c.filled_up_to + 4, 3), accent)) << c.fraction;
    }
  }
  Bar bar(0.2);
  bar.setFraction(1.5);
  // The description reports the fraction as it was set, while the painted fill stops at 1.
  EXPECT_EQ(bar.accessibleDescription(), u"150 percent");
  EXPECT_DOUBLE_EQ(bar.shownFill(), 1);
}

// --- Speed chart --------------------------------------------------------------------

TEST_F(LiveViewTest, SpeedChartHoverPicksAMarkerAndKeepsItsCopy) {
  using Marker = ReadTestSession::Marker;
  const Marker slow{.kind = Marker::Kind::slowRead, .position = 50, .count = 1};
  const Marker end{.kind = Marker::Kind::readError, .position = 100, .count = 1,
                   .error = QStringLiteral("read /dev/sdb: input/output error")};
  // The last two arguments turn up in the tooltip: 500 is the limit in "over 500 ms", and the size
  // of 1,000,000,000 bytes turns position 50 into "500 MB".
  SpeedChart chart({{1, 0, 1e8}, {2, 100, 2e8}}, {slow, end}, 500, 1'000'000'000);
  chart.resize(600, 260);
  chart.show();
  const double x = chart.pointFor(50, 0).x();
  // Ten pixels is the furthest distance that still picks a marker. The call with 10.5 further down
  // checks the other side of that limit.
  chart.hoverAt(x + 10);
  ASSERT_EQ(chart.hovered(), slow);
  ASSERT_TRUE(chart.tooltip());
  EXPECT_EQ(Text(*chart.tooltip(), "text"), u"Slow read (over 500\u00a0ms)");
  EXPECT_EQ(Text(*chart.tooltip(), "position"), u"At 50.0 % of the disk (500 MB)");

  // The session counts a second slow read there: the tooltip keeps the copy
  // until the pointer moves.
  Marker grown = slow;
  grown.count = 2;
  chart.setData(chart.samples(), {grown, end}, 500, 1'000'000'000);
  EXPECT_EQ(Text(*chart.tooltip(), "text"), u"Slow read (over 500\u00a0ms)");
  chart.hoverAt(x + 1);
  EXPECT_EQ(Text(*chart.tooltip(), "text"), u"2 slow reads (over 500\u00a0ms)");

  chart.hoverAt(x + 10.5);
  EXPECT_FALSE(chart.hovered().has_value()) << "10.5 away: nothing";
  EXPECT_EQ(chart.tooltip(), nullptr);

  // The marker at the right end keeps its tooltip inside the chart.
  chart.hoverAt(chart.pointFor(100, 0).x());
  ASSERT_TRUE(chart.tooltip());
  EXPECT_LE(chart.tooltip()->geometry().right(), chart.width())
      << "kept within the chart sideways";
  EXPECT_TRUE(chart.tooltip()->findChild<QLabel*>(QStringLiteral("error")));
  EXPECT_EQ(chart.accessibleDescription(), u"2 marked areas");

  // sendEvent delivers at once and does not take ownership, so an event on the stack is fine here
  // and no real pointer is needed.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&chart, &leave);
  EXPECT_FALSE(chart.hovered().has_value());
}

// --- Read test ----------------------------------------------------------------------

std::vector<QString> TileTexts(const QWidget& view, const char* part) {
  std::vector<QString> out;
  // Tiles come in the order Shown finds them, and the tests index into the result by that order. A
  // tile lacking the part contributes the marker text instead of dropping out, so the indices of
  // the others do not shift.
  for (QWidget* tile : Shown(view, "tile")) out.push_back(Text(*tile, part));
  return out;
}

TEST_F(LiveViewTest, ReadTestFollowsTheRecordedQuickTest) {
  ReadTestSession session;
  ReadTestView view(SixtyFourGigabyteDisk(), session);
  view.resize(960, 700);
  view.show();
  session.start(false, kT0);
  // Before the first event the total is unknown as well, hence "0 of 0" rather than "0 of 120".
  EXPECT_EQ(TileTexts(view, "value"), (std::vector<QString>{"0", "0", "0 of 0"}));
  EXPECT_EQ(Text(view, "waiting"), u"Waiting for the first read …");
  EXPECT_TRUE(Shown(view, "legend").empty());

  const auto events = Recorded("test-quick-bad-sector.jsonl");
  // Both sections and the first sample.
  std::size_t first_sample = 0;
  while (first_sample < events.size() && events[first_sample].phase != u"samples") ++first_sample;
  Feed(session, events, 0, first_sample + 1);
  EXPECT_EQ(TileTexts(view, "label"),
            (std::vector<QString>{"Read errors", "Slow reads", "Samples"}));
  EXPECT_EQ(TileTexts(view, "value")[2], u"1 of 120");
  EXPECT_EQ(Role(Shown(view, "tile")[0]->findChild<QLabel*>(QStringLiteral("value"))),
            int(ColorRole::healthGood));
  const auto sections = Shown(view, "section");
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(Text(*sections[0], "name"), u"Start of the disk");
  EXPECT_DOUBLE_EQ(sections[1]->findChild<Bar*>()->fraction(), 1);
  EXPECT_FALSE(IsShown(view, "waiting"));
  EXPECT_TRUE(Shown(view, "legend").empty());

  // Through the sample that holds the bad sector.
  const std::size_t bad = FirstError(events);
  // Starts where the previous feed stopped, so no event is repeated or skipped, and ends just
  // after the failing sample.
  Feed(session, events, first_sample + 1, bad + 1);
  EXPECT_EQ(TileTexts(view, "value")[0], u"1");
  EXPECT_EQ(Role(Shown(view, "tile")[0]->findChild<QLabel*>(QStringLiteral("value"))),
            int(ColorRole::healthBad));
  const auto legend = Shown(view, "legend");
  ASSERT_EQ(legend.size(), 1u);
  EXPECT_EQ(Text(*legend[0], "text"), u"Read error");
  EXPECT_FALSE(view.chart()->samples().empty());
  EXPECT_FALSE(IsShown(view, "result"));

  Feed(session, events, bad + 1);
  ASSERT_TRUE(IsShown(view, "result"));
  EXPECT_EQ(Text(view, "level"), u"BAD");
  EXPECT_TRUE(Text(view, "sentence").startsWith(u"Read errors found")) << Text(view, "sentence").toStdString();
  // The average is a tile that comes with the result: the list checked after the first sample had
  // three labels and ended with "Samples".
  EXPECT_EQ(TileTexts(view, "label").back(), u"Average");
  EXPECT_FALSE(IsShown(view, "failure"));

  // The helper's error after the result: the card stays, the line comes
  // under it.
  session.handle(Event(R"({"type":"error","error":"The engine exited with status 1."})"), kT0 + 99s);
  EXPECT_TRUE(IsShown(view, "result"));
  EXPECT_EQ(view.findChild<FailureLine*>()->text(), u"The engine exited with status 1.");
}

TEST_F(LiveViewTest, ReadTestOfASmallDiskShowsOneWholeDiskRow) {
  // Read once, in chunks: no sections come, so the side card does not wait
  // for them; its one row fills with the chunks.
  ReadTestSession session;
  ReadTestView view(OneGigabyteDisk(), session);
  view.resize(960, 700);
  view.show();
  session.start(false, kT0);
  const auto events = Recorded("test-quick-small-disk.jsonl");
  // Each of these two events is one chunk of eight, which gives the bar 2 / 8 = 0.25 and the chart
  // two points. The error tile already shows 1 at this stage.
  Feed(session, events, 0, 2);
  EXPECT_FALSE(IsShown(view, "waiting"));
  auto sections = Shown(view, "section");
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(Text(*sections[0], "name"), u"Whole disk");
  EXPECT_DOUBLE_EQ(sections[0]->findChild<Bar*>()->fraction(), 2.0 / 8);
  EXPECT_EQ(TileTexts(view, "value"), (std::vector<QString>{"1", "0", "2 of 8"}));
  EXPECT_EQ(view.chart()->samples().size(), 2u);

  Feed(session, events, 2);
  sections = Shown(view, "section");
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_DOUBLE_EQ(sections[0]->findChild<Bar*>()->fraction(), 1);
  ASSERT_TRUE(IsShown(view, "result"));
  EXPECT_EQ(Text(view, "level"), u"BAD");
  EXPECT_EQ(TileTexts(view, "value")[2], u"8 of 8");
}

TEST_F(LiveViewTest, ReadTestSideCardOfTheRecordedFullScan) {
  ReadTestSession session;
  ReadTestView view(OneGigabyteDisk(), session);
  view.resize(960, 700);
  view.show();
  session.start(false, kT0);
  const auto events = Recorded("test-full-bad-sector.jsonl");
  Feed(session, events, 0, 2);
  // Looked up once and used again after the rest of the stream, so the view has to keep this card
  // and change its content rather than replace the card.
  QWidget* side = view.findChild<QWidget*>(QStringLiteral("side"));
  EXPECT_EQ(Text(*side, "title"), u"Full surface scan");
  EXPECT_EQ(Text(*side, "percent"), u"36.7 %");
  // 394.3 MB of 1073.7 MB is 0.3672. The tolerance allows for the digits that "36.7 %" rounds
  // away.
  EXPECT_NEAR(side->findChild<Bar*>()->fraction(), 0.367, 0.001);
  std::vector<QString> values;
  for (QWidget* row : Shown(*side, "info")) values.push_back(Text(*row, "label") + ": " + Text(*row, "value"));
  EXPECT_EQ(values, (std::vector<QString>{"Read: 394.3 MB of 1.07 GB", "Time left: about 1 s"}));
  EXPECT_EQ(TileTexts(view, "label"),
            (std::vector<QString>{"Read errors", "Slow reads", "Scanned", "Average so far"}));

  Feed(session, events, 2);
  // The vector is reused, so without this the final rows would be added behind those of the
  // running scan. The rows are also looked up afresh, because "Time left" has given way to "Took".
  values.clear();
  for (QWidget* row : Shown(*side, "info")) values.push_back(Text(*row, "label") + ": " + Text(*row, "value"));
  EXPECT_EQ(values, (std::vector<QString>{"Read: 1.07 GB of 1.07 GB", "Took: 1 s"}));
}

// --- Benchmark ----------------------------------------------------------------------

TEST_F(LiveViewTest, BenchFollowsTheRecordedRun) {
  BenchSession session;
  BenchView view(OneGigabyteDisk(), session);
  view.resize(960, 600);
  view.show();
  session.start(kT0);
  // Looks the tile up on each call, so it does not hold on to a label across a refresh. It reads
  // the colour from the palette and not the role property, because a label can carry the right
  // role and still be painted in the wrong tint. The index is not range checked.
  auto value_colour = [&](int tile) {
    return Shown(view, "tile")[tile]->findChild<QLabel*>(QStringLiteral("value"))->palette().color(
        QPalette::WindowText);
  };
  auto caption_colour = [&](int tile) {
    return Shown(view, "tile")[tile]->findChild<QLabel*>(QStringLiteral("caption"))->palette().color(
        QPalette::WindowText);
  };
  EXPECT_EQ(value_colour(0), color(ColorRole::secondary)) << "waiting: secondary";
  const auto events = Recorded("bench-read-only.jsonl");
  Feed(session, events, 0, 7);
  // Regression: the colour of a label whose role changes came from its own,
  // already tinted palette, so "–" in grey kept the measured speed grey and
  // every refresh dimmed a secondary caption further.
  EXPECT_EQ(value_colour(0), color(ColorRole::primary)) << "measured: primary again";
  EXPECT_EQ(caption_colour(0), color(ColorRole::secondary)) << "no dimmer after many refreshes";
  EXPECT_EQ(Text(view, "percent"), u"63 %");
  EXPECT_TRUE(IsShown(view, "bar"));
  EXPECT_EQ(TileTexts(view, "value"), (std::vector<QString>{"686 MB/s", "19.9 MB/s", "–", "–"}));
  const auto tiles = Shown(view, "tile");
  EXPECT_TRUE(tiles[1]->findChild<Spinner*>()->isVisibleTo(&view));
  EXPECT_FALSE(tiles[0]->findChild<Spinner*>()->isVisibleTo(&view));
  EXPECT_FALSE(IsShown(view, "footnote"));

  // The second tile was still being measured, so its 19.9 MB/s moves on to the final 20.8. The two
  // tiles showing a dash had not started, and end as "not run" with the reason in their caption.
  Feed(session, events, 7);
  EXPECT_FALSE(IsShown(view, "percent"));
  EXPECT_FALSE(IsShown(view, "bar"));
  EXPECT_EQ(TileTexts(view, "value"),
            (std::vector<QString>{"686 MB/s", "20.8 MB/s", "not run", "not run"}));
  EXPECT_EQ(TileTexts(view, "caption")[3], u"No mounted volume on the disk to write a test file to");
  ASSERT_TRUE(IsShown(view, "footnote"));
  EXPECT_TRUE(Shown(view, "note").empty());
  EXPECT_TRUE(Text(view, "documented").endsWith(u"what else the computer is doing."));
  EXPECT_FALSE(IsShown(view, "failure"));
}

// --- Used-drive check ---------------------------------------------------------------

TEST_F(LiveViewTest, InspectRunsThenOffersItsActions) {
  InspectSession session;
  QString pdf_json, pdf_name, json_name;
  std::optional<Report> uploaded;
  std::vector<QUrl> opened;
  // The view reaches the outside through these functions, so the test replaces them with ones that
  // record their arguments. They capture locals by reference, and those are declared before the
  // view so that they outlive it.
  InspectTools tools;
  tools.exportPDF = [&](const QString& json, const QString& name) {
    pdf_json = json;
    pdf_name = name;
  };
  tools.saveJSON = [&](const QString&, const QString& name) { json_name = name; };
  tools.upload = [&](const Report& r) { uploaded = r; };
  tools.openUrl = [&](const QUrl& url) { opened.push_back(url); };
  InspectView view(SixtyFourGigabyteDisk(), session, tools);
  // Fixes the day that goes into the file name. The moment is 23:30 UTC, half an hour before
  // midnight, so the expected name depends on the time zone: one hour east of UTC it is already
  // the next day.
  view.setClock([] { return Time{} + std::chrono::seconds(1772407800); });
  view.resize(960, 700);
  view.show();
  EXPECT_EQ(Text(view, "percent"), u"0 %");
  auto stages = Shown(view, "stage");
  ASSERT_EQ(stages.size(), 4u);
  EXPECT_EQ(stages[0]->findChild<QWidget*>(QStringLiteral("icon"))->property("iconId").toString(),
            u"circle");

  session.start(kT0);
  const auto events = Recorded("inspect-bad-sector.jsonl");
  const std::size_t bad = FirstError(events);
  // Stops in the middle of the first stage, right after the 61st sample with its read error, which
  // is where the "61 of 120" and the one error come from.
  Feed(session, events, 0, bad + 1);
  stages = Shown(view, "stage");
  EXPECT_EQ(stages[0]->findChild<QWidget*>(QStringLiteral("icon"))->property("iconId").toString(),
            u"spinner");
  EXPECT_EQ(Text(*stages[0], "detail"), u"61 of 120 samples · 1 read error(s)");
  EXPECT_FALSE(IsShown(view, "result"));

  Feed(session, events, bad + 1);
  EXPECT_FALSE(IsShown(view, "running")) << "the result card takes the running card's place";
  ASSERT_TRUE(IsShown(view, "result"));
  EXPECT_EQ(Text(view, "advice"), u"AVOID");
  EXPECT_EQ(Shown(view, "check").size(), 6u);
  EXPECT_FALSE(IsShown(view, "stopped"));
  EXPECT_FALSE(IsShown(view, "driveHistory"));
  EXPECT_FALSE(IsShown(view, "busy"));

  QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("savePDF")), Qt::LeftButton);
  EXPECT_EQ(pdf_json, *session.result()->report->capture) << "the capture, unchanged";
  EXPECT_EQ(pdf_name, u"QEMU HARDDISK used-drive check 2026-03-01")
      << "the disk's display name and the date";
  QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("saveJSON")), Qt::LeftButton);
  // Both exports are offered under the same name, and it carries no file extension.
  EXPECT_EQ(json_name, pdf_name);
  QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("upload")), Qt::LeftButton);
  ASSERT_TRUE(uploaded.has_value());
  EXPECT_EQ(*uploaded, *session.result()->report);

  view.setBusy(QStringLiteral("Uploading …"));
  ASSERT_TRUE(IsShown(view, "busy"));
  EXPECT_EQ(Text(*view.findChild<QWidget*>(QStringLiteral("busy")), "text"), u"Uploading …");
  // The busy line is a notice and does not lock the upload button.
  EXPECT_TRUE(view.findChild<QPushButton*>(QStringLiteral("upload"))->isEnabled());
  view.setBusy(std::nullopt);
  EXPECT_FALSE(IsShown(view, "busy"));

  // A new run of the same session brings the running card back.
  session.start(kT0 + 1h);
  EXPECT_TRUE(IsShown(view, "running"));
  EXPECT_FALSE(IsShown(view, "result"));
  EXPECT_EQ(Text(view, "percent"), u"0 %");
}

TEST_F(LiveViewTest, InspectResultWithHistoryButNothingToSave) {
  InspectSession session;
  std::vector<QUrl> opened;
  InspectTools tools;
  tools.openUrl = [&](const QUrl& url) { opened.push_back(url); };
  InspectView view(SixtyFourGigabyteDisk(), session, tools);
  view.show();
  session.start(kT0);
  Inspection inspection;
  inspection.interrupted = true;
  // The result screen is expected to drop the verdict word and the dash and to start the rest with
  // a capital: "Not enough was checked."
  inspection.text = QStringLiteral("Unknown – not enough was checked.");
  inspection.cloudDriveUrl = QStringLiteral("https://cloud.example/drives/ab12");
  inspection.cloudReports = 2;
  Report report;
  // With a capture present there would be something to export, so the missing save and upload
  // buttons below come from the interruption and not from an empty report.
  report.capture = QStringLiteral("{}");
  inspection.report = report;
  session.handle(testing_streams::With<EngineEvent>([&](EngineEvent& e) {
                   e.type = EngineEvent::Kind::result;
                   e.inspection = inspection;
                 }),
                 kT0 + 1s);
  EXPECT_TRUE(IsShown(view, "stopped"));
  EXPECT_FALSE(IsShown(view, "savePDF")) << "an interrupted check saves nothing";
  EXPECT_FALSE(IsShown(view, "upload"));
  auto* history = view.findChild<QPushButton*>(QStringLiteral("driveHistory"));
  // Stops the test here if the button is absent, since the lines after it dereference the pointer.
  ASSERT_TRUE(history);
  EXPECT_EQ(history->toolTip(), u"The drive's earlier reports in the Platterly Cloud");
  QTest::mouseClick(history, Qt::LeftButton);
  EXPECT_EQ(opened, (std::vector<QUrl>{QUrl(QStringLiteral("https://cloud.example/drives/ab12"))}));
  EXPECT_EQ(Text(view, "sentence"), u"Not enough was checked.");
}

}  // namespace
}  // namespace platterly::app::ui
