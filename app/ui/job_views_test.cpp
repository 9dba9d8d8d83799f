// The screens of the capacity test, the repair, the rescue and the wipe, fed
// the engine's recorded streams through their sessions: what each widget
// shows must be what the presenter says, at every step of a run and at its
// end, stopped or failed; and the rescue card's and the wipe card's actions.
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/file_system_test_support.h"
#include "core/locale_test_support.h"
#include "present/recorded_events.h"
#include "ui/bar.h"
#include "ui/capacity_view.h"
#include "ui/disk_map.h"
#include "ui/job_pieces.h"
#include "ui/palette.h"
#include "ui/repair_view.h"
#include "ui/rescue_view.h"
#include "ui/wipe_view.h"

namespace platterly::app::ui {
namespace {

using namespace std::chrono_literals;
using present::ColorRole;

// Sessions take the time as an argument, so the tests hand them made-up moments counted from this
// one instead of reading the clock. With `t += 1s` in an event loop the first event arrives at
// 1001 s, the second at 1002 s.
const Time kT0 = Time{} + 1000s;

// The expected texts are written out in English with a decimal point ("268.4 MB", "100.0 %"), so
// the tests depend on the locale this base class stands for.
class JobViewsTest : public testing_locale::EnglishUSTest {};

// Reads one recorded stream from the test data folder. The checks are EXPECT, not ASSERT, because
// the function returns a value: an unreadable file is reported by name and the caller goes on with
// an empty list, so its event loop runs zero times.
std::vector<EngineEvent> Recorded(const char* name) {
  QFile file(QStringLiteral(PLATTERLY_TESTDATA "/app/sessions/") + QLatin1String(name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  auto events = present::DecodeEventLines(file.readAll());
  EXPECT_FALSE(events.empty()) << name;
  return events;
}

// The size decides the figures the tests expect: 268435456 bytes are shown as 268.4 MB and
// 67108864 as 67.1 MB, in decimal units. The model becomes the start of the certificate's file
// name in the wipe tests.
Disk UsbDisk(std::int64_t size) {
  Disk d;
  d.id = QStringLiteral("sdb");
  d.model = QStringLiteral("QEMU HARDDISK");
  d.sizeBytes = size;
  return d;
}

// Searches all descendants by object name and type. A name need not be unique in a screen, so a
// lookup inside a card passes the card as the parent. A base class matches too: the FailureLine
// named "failure" is found as a NoteLineView. A missing child is recorded as a failure, but the
// caller carries on and gets null.
template <class W = QLabel>
W* Child(QObject* parent, const char* name) {
  auto* w = parent->findChild<W*>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// Reads the role from a dynamic property of the widget, not from its palette. A widget without
// that property yields 0, which is then cast to whichever role has that value.
ColorRole RoleOf(QWidget* w) { return static_cast<ColorRole>(w->property("colorRole").toInt()); }

// The figures row as (label, value, colour).
std::vector<present::FigureTile> Figures(QWidget* view) {
  std::vector<present::FigureTile> out;
  for (FigureTileView* tile : Child<FigureRow>(view, "figures")->tiles()) {
    // The value is read with fullText(), because the label may draw a shortened text when its tile
    // is narrow. The presenter's value has to be compared with the uncut one.
    out.push_back({tile->findChild<QLabel*>("label")->text(),
                   tile->findChild<FittingLabel*>("value")->fullText(),
                   RoleOf(tile->findChild<FittingLabel*>("value"))});
  }
  return out;
}

// Asks whether the widget itself is hidden, not whether it is on screen: several tests never show
// their view, and there isVisible() would be false for all its children. A child of a hidden
// parent therefore still counts as shown. Null counts as not shown, which covers cards that do not
// exist yet.
bool Shown(QWidget* w) { return w && !w->isHidden(); }

TEST_F(JobViewsTest, CapacityViewFollowsARecordedRunToItsResult) {
  CapacitySession session;
  CapacityView view(UsbDisk(268435456), session);
  view.resize(900, 700);
  view.show();
  EXPECT_EQ(Child(&view, "percent")->text(), QStringLiteral("0.0 %")) << "idle";
  // The map has its full grid of cells before the run starts; the screen is not empty while idle.
  EXPECT_EQ(Child<DiskMapView>(&view, "map")->grid()->cells().size(), 320u);

  session.start(kT0);
  Time t = kT0;
  for (const EngineEvent& e : Recorded("capacity-genuine.jsonl")) {
    session.handle(e, t += 1s);
    // The widgets are compared straight after handle(), with no turn of the event loop between, so
    // the view has to refresh within that call. Comparing with the look alone would not notice a
    // view that never moves on; the literal texts after the loop cover that.
    const present::CapacityLook look = view.look();
    EXPECT_EQ(Child(&view, "percent")->text(), look.percent);
    EXPECT_EQ(Figures(&view), look.figures);
    EXPECT_EQ(Child<DiskMapView>(&view, "map")->grid()->active(), look.activeCell);
    for (int i = 0; i < 3; ++i) {
      auto* row = Child<StepRowView>(&view, QStringLiteral("step%1").arg(i).toLatin1().constData());
      EXPECT_EQ(row->look(), look.steps[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(Shown(Child(&view, "stepMessage")), look.stepMessage.has_value());
    EXPECT_EQ(Shown(view.findChild<CapacityResultCard*>()), look.card.has_value());
  }
  EXPECT_EQ(Child(&view, "percent")->text(), QStringLiteral("100.0 %"));
  auto* card = view.findChild<CapacityResultCard*>();
  ASSERT_TRUE(Shown(card));
  EXPECT_EQ(Child(card, "verdict")->text(), QStringLiteral("GENUINE"));
  EXPECT_EQ(RoleOf(Child(card, "verdict")), ColorRole::healthGood);
  EXPECT_EQ(Child(card, "summary")->text(),
            QStringLiteral("All 268.4\u00a0MB were written and read back correctly."));
  EXPECT_FALSE(Shown(Child<NoteLineView>(card, "format"))) << "the run was not formatted";
  // A running test has four figures and a finished one three, so the end of the run changes the
  // count and FigureRow builds new tiles. Pointers to tiles taken before that point must not be
  // used after it.
  EXPECT_EQ(Figures(&view).size(), 3u);
  EXPECT_EQ(Figures(&view).back().label, QStringLiteral("Took"));
  // isVisible() is used here instead of Shown(), since Qt does not show a child added to a parent
  // that is already on screen until it is told to. The check needs the view itself to be shown, as
  // it was at the start of this test.
  for (FigureTileView* tile : Child<FigureRow>(&view, "figures")->tiles()) {
    EXPECT_TRUE(tile->isVisible()) << "a tile made while the screen is shown is shown too";
  }
  EXPECT_FALSE(Shown(Child<NoteLineView>(&view, "failure")));
  EXPECT_FALSE(view.grab().isNull());

  // Running it again starts from the placeholder with no card.
  session.start(t);
  // The same pointer is used after the restart: this screen keeps its card and hides it, whereas
  // the rescue screen has no card at all after a restart.
  EXPECT_FALSE(Shown(card));
  EXPECT_EQ(Child(&view, "percent")->text(), QStringLiteral("0.0 %"));
  EXPECT_EQ(Figures(&view).size(), 4u);
}

TEST_F(JobViewsTest, CapacityViewShowsTheFailureAndKeepsTheLastFigures) {
  CapacitySession session;
  CapacityView view(UsbDisk(268435456), session);
  session.start(kT0);
  const auto events = Recorded("capacity-genuine.jsonl");
  // Five events leave the run in the middle, without a result. The percentage is noted after them,
  // because the failure must leave it as it was.
  for (std::size_t i = 0; i < 5 && i < events.size(); ++i) session.handle(events[i], kT0 + 1s);
  const QString percent = Child(&view, "percent")->text();
  // The run ends with neither a result nor an error text, so the sentence expected below comes
  // from the app and not from the engine.
  session.finish(std::nullopt, kT0 + 5s);
  auto* failure = Child<NoteLineView>(&view, "failure");
  ASSERT_TRUE(Shown(failure));
  EXPECT_EQ(failure->textLabel()->text(), QStringLiteral("The engine stopped unexpectedly."));
  EXPECT_EQ(RoleOf(failure->textLabel()), ColorRole::healthCaution);
  EXPECT_EQ(failure->findChild<QLabel*>("icon")->property("iconId").toString(),
            QStringLiteral("exclamationmark.triangle.fill"));
  EXPECT_EQ(Child(&view, "percent")->text(), percent);
  EXPECT_EQ(Figures(&view)[2].label, QStringLiteral("Speed")) << "no result: speed stays";
  EXPECT_FALSE(Shown(view.findChild<CapacityResultCard*>()));
  EXPECT_FALSE(Shown(Child(&view, "stepMessage")));
}

// Follows a repair whose bad sector cannot be brought back: the run itself completes and reaches
// 100 %, yet the verdict is the bad one. A completed run and a good outcome are separate things on
// this screen.
TEST_F(JobViewsTest, RepairViewShowsTheSpotThatStaysUnreadable) {
  RepairSession session;
  RepairView view(UsbDisk(67108864), session);
  view.resize(900, 600);
  session.start(kT0);
  EXPECT_EQ(Child(&view, "percent")->text(), QStringLiteral("0.0 %"));
  // The count of unreadable spots starts at zero in the good colour, before a single event has
  // arrived.
  EXPECT_EQ(Figures(&view)[1], (present::FigureTile{"Still unreadable", "0", ColorRole::healthGood}));
  Time t = kT0;
  for (const EngineEvent& e : Recorded("repair-bad-sector.jsonl")) {
    session.handle(e, t += 1s);
    EXPECT_EQ(Figures(&view), view.look().figures);
    EXPECT_DOUBLE_EQ(Child<Bar>(&view, "bar")->fraction(), session.progress());
  }
  EXPECT_EQ(Child(&view, "percent")->text(), QStringLiteral("100.0 %"));
  EXPECT_EQ(Child(&view, "amount")->text(), QStringLiteral("of 67.1 MB read"));
  auto* card = view.findChild<RepairResultCard*>();
  ASSERT_TRUE(Shown(card));
  EXPECT_EQ(Child(card, "headline")->text(), QStringLiteral("STILL UNREADABLE"));
  EXPECT_EQ(RoleOf(Child(card, "headline")), ColorRole::healthBad);
  EXPECT_EQ(Child(card, "spots")->text(), QStringLiteral("at 1\u00a0MB: still unreadable"));
  EXPECT_TRUE(Child(card, "spots")->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_EQ(Child(card, "change")->text(), QStringLiteral("Reallocated 0 → 0"));
  EXPECT_FALSE(Shown(Child<NoteLineView>(card, "error")));
  EXPECT_FALSE(view.grab().isNull());
}

// A row that was waiting (secondary) and is done (primary) draws its text in
// the primary colour, not in a grey made from the secondary one.
TEST_F(JobViewsTest, AStepRowTakesItsColourWhateverItHadBefore) {
  QWidget page;
  auto* row = new StepRowView(&page);
  page.show();
  auto* text = row->findChild<QLabel*>("text");
  // A lambda, so that the palette is read again at each call; a colour stored once would miss the
  // later setLook() calls. WindowText is the palette entry a QLabel draws its text with.
  const auto text_colour = [&] { return text->palette().color(QPalette::WindowText); };
  row->setLook(present::StepRow("Write", present::StepState::waiting));
  EXPECT_EQ(text_colour(), color(ColorRole::secondary));
  row->setLook(present::StepRow("Write", present::StepState::active));
  EXPECT_EQ(text_colour(), color(ColorRole::primary));
  row->setLook(present::StepRow("Write", present::StepState::waiting));
  // The waiting look is set twice in a row on purpose of the check: if the secondary colour were
  // derived from the label's current colour, the second call would dim it again and the comparison
  // would fail.
  row->setLook(present::StepRow("Write", present::StepState::waiting));
  EXPECT_EQ(text_colour(), color(ColorRole::secondary)) << "no dimmer with every change";
  row->setLook(present::StepRow("Write", present::StepState::done));
  EXPECT_EQ(text_colour(), color(ColorRole::primary));
}

// --- Rescue ---------------------------------------------------------------------------

struct FakeImageActions {
  std::vector<QString> shown;
  std::vector<QString> attached;
  // The callback of the latest attempt, kept instead of called, so that a test decides when the
  // attempt ends and how: a text is a failure, nullopt a success. A new attempt replaces it.
  std::function<void(std::optional<QString>)> pending;

  // The functions hold a pointer to this object, so it has to stay in place for as long as a card
  // may call them.
  RescueResultCard::Actions Actions() {
    return {[this](const QString& image, QObject*) { shown.push_back(image); },
            [this](const QString& image, QObject*, std::function<void(std::optional<QString>)> done) {
              attached.push_back(image);
              pending = std::move(done);
            }};
  }
};

TEST_F(JobViewsTest, RescueViewPassesAndResult) {
  RescueSession session;
  RescueView view(UsbDisk(67108864), session, QStringLiteral("/tmp/img/bad.img"));
  view.resize(900, 800);
  FakeImageActions actions;
  // Set before the run starts, since the result card that uses these actions is not created until
  // the session has a result.
  view.setImageActions(actions.Actions());
  session.start(kT0);
  EXPECT_EQ(Child(&view, "amount")->text(), QStringLiteral("of 67.1 MB settled"));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Child<PassRowView>(&view, QStringLiteral("pass%1").arg(i).toLatin1().constData())
                  ->property("iconId"),
              QStringLiteral("circle"));
  }
  Time t = kT0;
  // The rows are compared with the look after each event, which would also hold if no pass were
  // ever drawn under way. This flag makes sure the spinner appeared at least once.
  bool saw_spinner = false;
  for (const EngineEvent& e : Recorded("rescue-bad-sector.jsonl")) {
    session.handle(e, t += 1s);
    for (int i = 0; i < 4; ++i) {
      auto* row = Child<PassRowView>(&view, QStringLiteral("pass%1").arg(i).toLatin1().constData());
      EXPECT_EQ(row->look(), view.look().passes[static_cast<std::size_t>(i)]);
      saw_spinner |= row->property("iconId") == QStringLiteral("spinner");
      EXPECT_EQ(Shown(row->findChild<QLabel*>("detail")),
                view.look().passes[static_cast<std::size_t>(i)].detail.has_value());
    }
    // The card exists exactly while the session has a result; here it is created and removed, not
    // hidden.
    EXPECT_EQ(view.resultCard() != nullptr, session.result().has_value());
  }
  EXPECT_TRUE(saw_spinner);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Child<PassRowView>(&view, QStringLiteral("pass%1").arg(i).toLatin1().constData())
                  ->property("iconId"),
              QStringLiteral("checkmark.circle.fill"));
  }
  RescueResultCard* card = view.resultCard();
  ASSERT_TRUE(Shown(card));
  EXPECT_EQ(Child(card, "headline")->text(), QStringLiteral("RESCUED"));
  EXPECT_EQ(RoleOf(Child(card, "headline")), ColorRole::healthCaution);
  EXPECT_EQ(Child(card, "areas")->text(), QStringLiteral("Unreadable: at 1\u00a0MB (512\u00a0bytes)"));
  {
    // Copied from the card, the areas reach the clipboard as the presenter
    // wrote them: the no-break spaces are only drawn.
    QLabel* areas = Child(card, "areas");
    // Emptied first, so that a text left from before cannot satisfy the check if the copy does
    // nothing.
    QGuiApplication::clipboard()->clear();
    areas->setSelection(0, static_cast<int>(areas->text().size()));
    QTest::keyClick(areas, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Unreadable: at 1 MB (512 bytes)"));
  }
  EXPECT_EQ(Child<QPushButton>(card, "show")->text(), QStringLiteral("Show in Folder"));
  EXPECT_EQ(Child<PathText>(&view, "imagePath")->path(), QStringLiteral("/tmp/img/bad.img"));

  // Show in Folder hands over the image path.
  QTest::mouseClick(Child<QPushButton>(card, "show"), Qt::LeftButton);
  EXPECT_EQ(actions.shown, std::vector<QString>{"/tmp/img/bad.img"});

  // Opening: the button waits with a spinner, a failure shows udisks' text,
  // the next attempt clears it.
  auto* open = Child<QPushButton>(card, "open");
  EXPECT_EQ(open->text(), QStringLiteral("Open the image"));
  QTest::mouseClick(open, Qt::LeftButton);
  EXPECT_TRUE(card->opening());
  EXPECT_FALSE(open->isEnabled());
  EXPECT_TRUE(open->text().isEmpty());
  EXPECT_EQ(open->accessibleName(), u"Open the image") << "named while the spinner stands for its title";
  // The button is disabled by now, so this click must not reach the actions: the list of attempts
  // stays at one.
  QTest::mouseClick(open, Qt::LeftButton);
  EXPECT_EQ(actions.attached.size(), 1u) << "no second attempt while one runs";
  actions.pending(QStringLiteral("Error connecting to the udisks daemon: Could not connect"));
  EXPECT_FALSE(card->opening());
  EXPECT_TRUE(open->isEnabled());
  EXPECT_EQ(open->text(), QStringLiteral("Open the image"));
  auto* error = Child<NoteLineView>(card, "openError");
  ASSERT_TRUE(Shown(error));
  EXPECT_EQ(error->textLabel()->text(),
            QStringLiteral("Error connecting to the udisks daemon: Could not connect"));
  QTest::mouseClick(open, Qt::LeftButton);
  EXPECT_FALSE(Shown(error)) << "a new attempt clears the last error";
  actions.pending(std::nullopt);
  EXPECT_FALSE(Shown(error));
  // Two attempts so far, the failed one and the one that succeeded; the click on the disabled
  // button left no entry.
  EXPECT_EQ(actions.attached, (std::vector<QString>{"/tmp/img/bad.img", "/tmp/img/bad.img"}));
  EXPECT_FALSE(view.grab().isNull());

  // A new run removes the card with its state.
  QTest::mouseClick(open, Qt::LeftButton);
  // A third attempt is still pending when the new run removes the card. From here on `card`,
  // `open` and `error` belong to the removed card and must not be used.
  session.start(t);
  EXPECT_EQ(view.resultCard(), nullptr);
  actions.pending(QStringLiteral("late"));  // the old card's attempt ends: nothing to show it on
}

// A rescue stopped in its copy pass: the result says "STOPPED", and the
// rows say so too: the copy pass paused, the three after it never begun.
TEST_F(JobViewsTest, StoppedRescueShowsOnlyThePassThatRan) {
  RescueSession session;
  RescueView view(UsbDisk(67108864), session, QStringLiteral("/tmp/img/bad.img"));
  view.resize(900, 800);
  session.start(kT0);
  Time t = kT0;
  for (const EngineEvent& e : Recorded("rescue-stopped.jsonl")) session.handle(e, t += 1s);
  ASSERT_NE(view.resultCard(), nullptr);
  EXPECT_EQ(Child(view.resultCard(), "headline")->text(), QStringLiteral("STOPPED"));
  const char* icons[] = {"pause.circle", "circle", "circle", "circle"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Child<PassRowView>(&view, QStringLiteral("pass%1").arg(i).toLatin1().constData())
                  ->property("iconId"),
              QString::fromLatin1(icons[i]))
        << "row " << i;
  }
}

// A long engine error under a disk job's screen shows its beginning, ended
// with " …", and "Show the whole message" opens all of it, as under the
// other screens: here the engine's refusal to continue the map of another
// drive, whose path makes it longer than the line shows (the screens of the
// long jobs showed all of it, however long).
TEST_F(JobViewsTest, ALongFailureShowsItsBeginningAndTheWholeBehindMore) {
  const QString refusal = QStringLiteral(
      "/media/anna/Backup disk/Rescued disks/The camera card from the trip to Lisbon in August/"
      "Camera card rescue.img.map was made from another drive (QEMU HARDDISK, serial BAD0001) than sdb "
      "(QEMU HARDDISK, serial TWIN0002) – connect that drive, or choose a new name for the image");
  // Guards the test's own premise: if the limit were raised above the length of this text, nothing
  // would be shortened and the checks below would mean nothing.
  ASSERT_GT(refusal.size(), present::kFailureSummaryChars);
  EngineEvent refused;
  refused.type = EngineEvent::Kind::error;
  refused.error = refusal;

  // Takes a plain QWidget, so one check serves the four screens. It shows the view and lets events
  // run because it relies on isVisible(). An ASSERT inside leaves the lambda only, so the
  // remaining screens are still checked; `what` tells them apart in the output.
  const auto check = [&](QWidget& view, const char* what) {
    view.resize(900, 700);
    view.show();
    QApplication::processEvents();
    auto* failure = view.findChild<FailureLine*>();
    ASSERT_TRUE(failure && failure->isVisible()) << what;
    EXPECT_EQ(failure->text(), refusal) << what;
    const QString shown = failure->textLabel()->text();
    // The two characters above the limit are the space and the ellipsis that end a shortened text.
    EXPECT_LE(shown.size(), present::kFailureSummaryChars + 2) << what;
    EXPECT_TRUE(shown.endsWith(u" …")) << what << ": " << shown.toStdString();
    // Takes off those two characters and turns the drawn no-break spaces back into ordinary ones;
    // what remains must be the exact beginning of the refusal.
    EXPECT_TRUE(refusal.startsWith(QString(shown).chopped(2).replace(QChar(0xa0), u' '))) << what;
    auto* more = Child<QToolButton>(failure, "more");
    auto* whole = Child<QPlainTextEdit>(failure, "whole");
    ASSERT_TRUE(more && whole) << what;
    EXPECT_TRUE(more->isVisible()) << what;
    EXPECT_FALSE(whole->isVisible()) << what;
    QTest::mouseClick(more, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(whole->isVisible()) << what;
    EXPECT_EQ(whole->toPlainText(), refusal) << what;
    EXPECT_FALSE(failure->textLabel()->isVisible()) << what << ": the box stands in for the beginning";
  };

  // The run refused at once.
  const auto refuse = [&](auto& session) {
    session.start(kT0);
    session.handle(refused, kT0 + 1s);
  };
  {
    RescueSession session;
    RescueView view(UsbDisk(67108864), session, QStringLiteral("/tmp/img/bad.img"));
    refuse(session);
    check(view, "rescue");
  }
  {
    RepairSession session;
    RepairView view(UsbDisk(67108864), session);
    refuse(session);
    check(view, "repair");
  }
  {
    CapacitySession session;
    CapacityView view(UsbDisk(268435456), session);
    refuse(session);
    check(view, "capacity test");
  }
  {
    WipeSession session;
    WipeView view(UsbDisk(268435456), session);
    refuse(session);
    check(view, "wipe");
  }
}

TEST_F(JobViewsTest, RescueWithNothingRescuedOffersNoOpening) {
  RescueSession session;
  RescueView view(UsbDisk(67108864), session, QStringLiteral("/tmp/img/none.img"));
  session.start(kT0);
  EngineEvent result;
  result.type = EngineEvent::Kind::result;
  RescueResult r;
  r.image = QStringLiteral("/tmp/img/none.img");
  // The image and the disk's size are filled in, while the rescued bytes and the completeness keep
  // their defaults. With those the verdict reads "STOPPED" and the button that opens the image is
  // hidden, but the one that shows it in its folder stays.
  r.diskBytes = 67108864;
  result.rescue = r;
  session.handle(result, kT0 + 1s);
  ASSERT_NE(view.resultCard(), nullptr);
  EXPECT_TRUE(Shown(Child<QPushButton>(view.resultCard(), "show")));
  EXPECT_FALSE(Shown(Child<QPushButton>(view.resultCard(), "open")));
  EXPECT_EQ(Child(view.resultCard(), "headline")->text(), QStringLiteral("STOPPED"));
}

TEST_F(JobViewsTest, ALongImagePathIsCutInTheMiddleAfterThreeLines) {
  PathText text(3);
  text.resize(200, 100);
  // Long enough to need the cut: three lines of 200 pixels are 600 pixels, so the 300 letters
  // alone would fit only at two pixels each. The beginning and the end are distinct, so the test
  // can see that both survive.
  const QString long_path = QStringLiteral("/media/ann/Backup disk/") + QString(300, u'x') +
                            QStringLiteral("/end of the name rescue.img");
  text.setPath(long_path);
  EXPECT_EQ(text.toolTip(), long_path);
  EXPECT_TRUE(text.shown().startsWith(QStringLiteral("/media/ann/")));
  EXPECT_TRUE(text.shown().endsWith(QStringLiteral("rescue.img")));
  EXPECT_TRUE(text.shown().contains(u'…'));
  // Three lines of the font's line spacing, with two pixels of slack.
  EXPECT_LE(text.heightForWidth(200), 3 * QFontMetrics(text.font()).lineSpacing() + 2);
  text.setPath(QStringLiteral("~/a.img"));
  EXPECT_EQ(text.shown(), QStringLiteral("~/a.img"));
}

// --- Wipe -----------------------------------------------------------------------------

// The screen's report tools with the real engine beside the build, and a
// save panel that answers with a file of a temporary folder.
struct CertificateTools {
  QTemporaryDir temp;
  QTemporaryDir out;
  std::vector<QString> proposed;
  std::vector<QString> revealed;
  // Must stay below `temp`: members are initialized in the order they are declared, and
  // Environment() reads the path of `temp` while this one is being built.
  ReportTools tools{Environment()};

  ReportTools::Environment Environment() {
    ReportTools::Environment env;
    env.engine = [] { return PlatterlyEngine::init(QStringLiteral(PLATTERLY_ENGINE_DIR)); };
    env.temporaryFolder = temp.path();
    // Answers within the call, unlike a real dialog that waits for the user. A save that needs no
    // further work is therefore finished when the click on its button returns.
    env.showSavePanel = [this](const QString& name, ReportTools::ContentType,
                               std::function<void(std::optional<QString>)> done) {
      proposed.push_back(name);
      done(out.filePath(name));
    };
    env.reveal = [this](const QString& path) { revealed.push_back(path); };
    return env;
  }
};

// The recorded wipe of the guest's USB disk: the card's buttons hand the
// engine's certificate to the report tools, which make a real PDF of it.
TEST_F(JobViewsTest, WipeViewSwapsTheExplanationForTheCertificateCard) {
  WipeSession session;
  // Declared before the view, which keeps a pointer to its tools, so that it is destroyed after
  // the view.
  CertificateTools certificate;
  WipeView view(UsbDisk(268435456), session, &certificate.tools);
  view.resize(900, 700);
  session.start(kT0);
  Time t = kT0;
  bool saw_explanation_with_step = false;
  for (const EngineEvent& e : Recorded("wipe-sample.jsonl")) {
    session.handle(e, t += 1s);
    // The explanation and the running figures are checked up to the result; the event that brings
    // the result swaps the explanation for the card, which is checked after the loop.
    if (!session.result()) {
      EXPECT_TRUE(Shown(Child<Card>(&view, "explanation")));
      saw_explanation_with_step |= Shown(Child(&view, "stepMessage"));
      EXPECT_EQ(Child<DiskMapView>(&view, "map")->grid()->active(), view.look().activeCell);
      EXPECT_EQ(Figures(&view), view.look().figures);
    }
  }
  EXPECT_TRUE(saw_explanation_with_step);
  EXPECT_FALSE(Shown(Child<Card>(&view, "explanation")));
  WipeResultCard* card = view.resultCard();
  ASSERT_TRUE(Shown(card));
  EXPECT_EQ(Child(card, "verdict")->text(), QStringLiteral("ERASED"));
  EXPECT_EQ(RoleOf(Child(card, "verdict")), ColorRole::healthGood);
  EXPECT_FALSE(Shown(Child<NoteLineView>(card, "spareCells"))) << "QEMU's disk is a hard disk";
  EXPECT_EQ(Child<NoteLineView>(card, "format")->textLabel()->text(),
            QStringLiteral("Formatted as exFAT “Untitled”."));
  EXPECT_EQ(Figures(&view).back(), (present::FigureTile{"Took", "15 s"}));
  EXPECT_EQ(card->uploadButton()->toolTip(),
            QStringLiteral("Store the certificate in the Platterly Cloud, so a buyer can check it "
                           "by its ID"));

  // The proposed name is the disk's model, the word "erasure" and the date. The date is taken in
  // UTC here as well, so the time zone of the machine does not matter.
  const QString name = QStringLiteral("QEMU HARDDISK erasure ") +
                       QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd"));
  QTest::mouseClick(card->saveJSONButton(), Qt::LeftButton);
  ASSERT_EQ(certificate.proposed, std::vector<QString>{name + ".json"});
  QFile json(certificate.out.filePath(name + ".json"));
  ASSERT_TRUE(json.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(json.readAll()), session.result()->certificate)
      << "the certificate as the engine wrote it";

  QTest::mouseClick(card->savePDFButton(), Qt::LeftButton);
  EXPECT_EQ(certificate.proposed.back(), name + ".pdf");
  EXPECT_TRUE(Shown(Child(card, "busy"))) << "the engine is making the PDF";
  EXPECT_EQ(Child(card, "busy")->text(), QStringLiteral("Creating the PDF …"));
  EXPECT_TRUE(card->savePDFButton()->isEnabled()) << "the buttons stay enabled while busy";
  // The JSON was written within the click, but the PDF is made by the engine in a separate step,
  // so the test has to let events run until the tools are idle, for at most 60 seconds.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !certificate.tools.busy(); }, 60000));
  EXPECT_FALSE(Shown(Child(card, "busy")));
  EXPECT_EQ(certificate.tools.failure(), std::nullopt)
      << certificate.tools.failure().value_or(QString()).toStdString();
  QFile pdf(certificate.out.filePath(name + ".pdf"));
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  // These five bytes open a PDF file; the check tells a real document from an empty file or an
  // error text.
  EXPECT_TRUE(pdf.read(5) == "%PDF-");
  // One entry, the PDF: saving the JSON before it revealed nothing.
  EXPECT_EQ(certificate.revealed, std::vector<QString>{certificate.out.filePath(name + ".pdf")});

  QTest::mouseClick(card->uploadButton(), Qt::LeftButton);
  EXPECT_EQ(certificate.tools.certificateCandidate(), session.result()->certificate)
      << "the upload waits for the dialogs' confirmation";
  EXPECT_FALSE(view.grab().isNull());
}

TEST_F(JobViewsTest, AStoppedWipeKeepsItsPercentAndOffersTheCertificate) {
  WipeSession session;
  CertificateTools certificate;
  WipeView view(UsbDisk(268435456), session, &certificate.tools);
  session.start(kT0);
  double last_percent = 0;
  for (const EngineEvent& e : Recorded("wipe-stopped.jsonl")) {
    // Read just before the result is handled, so the expected percentage is the one the run had
    // reached when it stopped. Reading it after the loop would compare the screen with itself and
    // miss a jump caused by the result.
    if (e.type == EngineEvent::Kind::result) last_percent = session.percent();
    session.handle(e, kT0 + 1s);
  }
  EXPECT_EQ(Child(&view, "percent")->text(), present::PercentText(last_percent));
  ASSERT_TRUE(Shown(view.resultCard()));
  EXPECT_EQ(Child(view.resultCard(), "verdict")->text(), QStringLiteral("STOPPED"));
  EXPECT_EQ(RoleOf(Child(view.resultCard(), "verdict")), ColorRole::secondary);
  EXPECT_TRUE(Shown(view.resultCard()->savePDFButton()));
  EXPECT_TRUE(Shown(view.resultCard()->uploadButton()));
}

// The certificate's "Save as JSON …" into a full folder (a 64 KiB tmpfs,
// filled) where an earlier certificate of the same name lies: the failure
// says why, the earlier one stays byte for byte, nothing is left beside it.
TEST_F(JobViewsTest, ACertificateSavedToAFullDiskSaysWhyAndKeepsTheOneThere) {
  // On CI a missing root account is a failure, not a skip, so the test cannot drop out there
  // unnoticed.
  if (::geteuid() != 0) {
    if (qEnvironmentVariable("CI") == u"true") FAIL() << "needs root";
    GTEST_SKIP() << "needs root";
  }
  WipeSession session;
  CertificateTools certificate;
  // Declared after `certificate`, so it is destroyed first, while the folder it was given still
  // exists.
  testing_fs::FullFileSystem full(certificate.out.path());
  ASSERT_EQ(full.error(), QString());
  WipeView view(UsbDisk(268435456), session, &certificate.tools);
  session.start(kT0);
  for (const EngineEvent& e : Recorded("wipe-sample.jsonl")) session.handle(e, kT0 + 1s);
  ASSERT_TRUE(Shown(view.resultCard()));
  const QString name = QStringLiteral("QEMU HARDDISK erasure ") +
                       QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".json");
  const QByteArray earlier = "{\"certificate\":\"of the first erasure\"}";
  {
    // The block closes the file at its end, which writes out what QFile has buffered. That has to
    // happen before Fill(), while there is still room for it.
    QFile f(certificate.out.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(earlier) == earlier.size());
  }
  ASSERT_TRUE(full.Fill());
  // Listed after the filling, so whatever Fill() leaves in the folder is part of the list on both
  // sides of the comparison. Hidden files are included, since a leftover temporary file could have
  // a name that starts with a dot.
  const QStringList names = QDir(certificate.out.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);

  QTest::mouseClick(view.resultCard()->saveJSONButton(), Qt::LeftButton);
  ASSERT_EQ(certificate.proposed, std::vector<QString>{name});
  EXPECT_EQ(certificate.tools.failure(),
            QStringLiteral("The file “") + name + QStringLiteral("” could not be saved: no space left on device"));
  QFile f(certificate.out.filePath(name));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), earlier) << "byte for byte";
  EXPECT_EQ(QDir(certificate.out.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), names);
}

}  // namespace
}  // namespace platterly::app::ui
