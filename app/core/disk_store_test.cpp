/*
 * Drives a DiskStore through refreshes, applied reports and removals, with a fake engine standing
 * in for the real one. A test scripts the answer to each argument list, asks for a refresh, and
 * lets the answers out with RunOne or RunAll, so it can act while `info` is still outstanding. The
 * checks read the store's getters, its signals and the recorded engine calls. Dates are passed in
 * by the tests, so results can be compared exactly. Tests about recording and alerts also give the
 * store a history in a temporary folder.
 */
#include "core/disk_store.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/store_test_support.h"

namespace platterly::app {
namespace {

using namespace std::chrono_literals;
using testing_fakes::DecodeReport;
using testing_fakes::DiskJson;
using testing_fakes::FakeEngine;
using testing_fakes::ListJson;
using testing_fakes::ReportJson;
using testing_fakes::ReportsJson;
using testing_fakes::UsbDisk;

// Base instant of all the tests. Later requests are written as offsets from it, so lastRefresh()
// tells exactly which request dated the store.
const Time kT0 = Time(std::chrono::seconds(1'714'555'800));

// The order of the words matters: scripted answers and recorded calls are both matched against the
// complete argument list.
QStringList Args(std::initializer_list<const char*> words) {
  QStringList out;
  for (const char* w : words) out.push_back(QString::fromUtf8(w));
  return out;
}

// Keeps the store's order, so comparing the result also checks that the engine's listing order
// survived.
std::vector<QString> Ids(const std::vector<Disk>& disks) {
  std::vector<QString> out;
  for (const Disk& d : disks) out.push_back(d.id);
  return out;
}

// What a store holds after a refresh, for comparison in the tables.
struct Held {
  std::vector<QString> disks;
  std::optional<QString> selection;
  // Only the SMART flag is compared here. Which of two reports with the same flag was kept needs
  // another mark, such as the firmware text in the merge tests.
  std::map<QString, bool> reports;  // disk id → hasSmart
  std::optional<Time> lastRefresh;
  std::optional<QString> failure;
  // The defaulted comparison takes in a newly added field by itself, but Snapshot() and operator<<
  // have to be extended by hand.
  bool operator==(const Held&) const = default;
};

// The braces fill the fields in declaration order, with the reports left empty for the loop below.
// Reordering Held means reordering them here too. loading() is not part of the snapshot and is
// checked separately.
Held Snapshot(const DiskStore& s) {
  Held h{Ids(s.disks()), s.selection(), {}, s.lastRefresh(), s.failure()};
  for (const auto& [id, r] : s.reports()) h.reports[id] = r.hasSmart;
  return h;
}

// GoogleTest finds this operator by argument-dependent lookup, so it must stay in the namespace of
// Held. A disk with SMART data prints as "sda+", one without as "sda-".
std::ostream& operator<<(std::ostream& os, const Held& h) {
  os << "disks=";
  for (const auto& d : h.disks) os << d.toStdString() << ",";
  os << " selection=" << (h.selection ? h.selection->toStdString() : "none") << " reports=";
  for (const auto& [id, smart] : h.reports) os << id.toStdString() << (smart ? "+" : "-") << ",";
  // Two different dates both print as "set", so a mismatch in the date alone shows no difference
  // in the printed text.
  os << " lastRefresh=" << (h.lastRefresh ? "set" : "none")
     << " failure=" << (h.failure ? h.failure->toStdString() : "none");
  return os;
}

// The refresh's outcomes and the selection rule, each row from one held
// state (disks sda internal and sdb external, sdb selected, both reported
// with SMART at kT0) through one refresh at kT0 + 1 min.
TEST(DiskStoreRefresh, OutcomesAndSelection) {
  const QByteArray list_ab = ListJson({DiskJson("sda", "Int", 500, true), DiskJson("sdb", "Ext", 1000, false)});
  const QByteArray info_ab = ReportsJson({ReportJson(DiskJson("sda", "Int", 500, true), true),
                                          ReportJson(DiskJson("sdb", "Ext", 1000, false), true)});
  struct Case {
    const char* what;
    bool engine_missing;
    std::optional<QByteArray> list;  // none: the run fails to start
    // Unset in the rows whose refresh ends before `info` is asked for.
    std::optional<QByteArray> info;
    // The whole state after the second refresh, including what a failure must leave untouched.
    Held want;
  };
  // Differs from kT0 so that the date in a row's result shows whether its `info` run succeeded:
  // kT0 means it did not, t1 that it did.
  const Time t1 = kT0 + 60s;
  // The `info fails` row shows that a refresh is stored in two steps. ListDone sets the disks to
  // sda and sdc, finds sdb gone, skips the internal sda and selects sdc. Then `info` fails, so the
  // reports still name sdb and the date stays kT0. In the last row the merge starts from an empty
  // map, so disks without a fresh report vanish from the reports.
  const Case cases[] = {
      {"engine missing: nothing changes but the failure", true, {}, {},
       {{"sda", "sdb"}, "sdb", {{"sda", true}, {"sdb", true}}, kT0,
        "The platterly engine is missing from the app bundle."}},
      {"list fails with the engine's message", false,
       QByteArray(R"({"error":"cannot list disks: permission denied"})"), {},
       {{"sda", "sdb"}, "sdb", {{"sda", true}, {"sdb", true}}, kT0,
        "cannot list disks: permission denied"}},
      {"list output unreadable", false, QByteArray("garbage"), {},
       {{"sda", "sdb"}, "sdb", {{"sda", true}, {"sdb", true}}, kT0,
        "The platterly engine returned no usable data (exit status 0)."}},
      {"info fails: new list and selection, old reports", false,
       ListJson({DiskJson("sda", "Int", 500, true), DiskJson("sdc", "New", 64, false)}),
       QByteArray(R"({"error":"info broke"})"),
       {{"sda", "sdc"}, "sdc", {{"sda", true}, {"sdb", true}}, kT0, "info broke"}},
      {"success keeps a listed selection", false,
       ListJson({DiskJson("sda", "Int", 500, true), DiskJson("sdd", "Other", 8, false),
                 DiskJson("sdb", "Ext", 1000, false)}),
       ReportsJson({ReportJson(DiskJson("sda", "Int", 500, true), true),
                    ReportJson(DiskJson("sdd", "Other", 8, false), false),
                    ReportJson(DiskJson("sdb", "Ext", 1000, false), true)}),
       {{"sda", "sdd", "sdb"}, "sdb", {{"sda", true}, {"sdb", true}, {"sdd", false}}, t1, {}}},
      {"selection gone: first external disk", false,
       ListJson({DiskJson("sda", "Int", 500, true), DiskJson("sdc", "C", 8, false),
                 DiskJson("sdd", "D", 8, false)}),
       ReportsJson({ReportJson(DiskJson("sda", "Int", 500, true), true),
                    ReportJson(DiskJson("sdc", "C", 8, false), true),
                    ReportJson(DiskJson("sdd", "D", 8, false), true)}),
       {{"sda", "sdc", "sdd"}, "sdc", {{"sda", true}, {"sdc", true}, {"sdd", true}}, t1, {}}},
      {"selection gone, all internal: first disk", false,
       ListJson({DiskJson("nvme0n1", "N", 500, true), DiskJson("sda", "Int", 500, true)}),
       ReportsJson({ReportJson(DiskJson("nvme0n1", "N", 500, true), true),
                    ReportJson(DiskJson("sda", "Int", 500, true), true)}),
       {{"nvme0n1", "sda"}, "nvme0n1", {{"nvme0n1", true}, {"sda", true}}, t1, {}}},
      {"no disks: empty list, no selection, every report dropped", false, ListJson({}),
       ReportsJson({}), {{}, std::nullopt, {}, t1, {}}},
  };
  // A new engine and store for each row keep one row's outcome from leaking into the next.
  for (const Case& c : cases) {
    FakeEngine engine;
    engine.Answer(Args({"list", "--json"}), list_ab);
    engine.Answer(Args({"info", "--json", "sda", "sdb"}), info_ab);
    DiskStore store(engine.Factory());
    // Nothing is selected yet, so this refresh applies the default rule: sda is internal and is
    // passed over, and sdb becomes the selection the rows start from.
    store.refresh(kT0);
    engine.RunAll();
    ASSERT_EQ(Snapshot(store), (Held{{"sda", "sdb"}, "sdb", {{"sda", true}, {"sdb", true}}, kT0, {}}))
        << c.what;

    // Takes effect although the store already exists, because the store calls its factory again at
    // the start of every refresh instead of keeping the engine.
    engine.missing = c.engine_missing;
    engine.Clear();
    if (c.list) engine.Answer(Args({"list", "--json"}), *c.list);
    // The rows list different disks, so their `info` argument lists differ. This answer serves
    // whichever identifiers the store asks for.
    if (c.info) engine.AnswerAnyInfo(*c.info);
    bool done = false;
    store.refresh(t1, [&] { done = true; });
    // With the engine missing, refresh() fails and ends before it returns, so loading is already
    // false and the failure already set. Only the other rows have an in-between state to look at.
    if (!c.engine_missing) {
      EXPECT_TRUE(store.loading()) << c.what;
      EXPECT_FALSE(store.failure().has_value()) << c.what << ": cleared while refreshing";
    }
    engine.RunAll();
    // Holds for the failing rows too: Fail() goes through End(), which calls everyone waiting.
    EXPECT_TRUE(done) << c.what;
    EXPECT_FALSE(store.loading()) << c.what;
    EXPECT_EQ(Snapshot(store), c.want) << c.what;
  }
}

// The list names sdb before nvme0n1, which is not alphabetical, so sorting the identifiers on the
// way to `info` would show up here.
TEST(DiskStoreRefresh, InfoRunsWithEveryListedIdentifierInOrder) {
  FakeEngine engine;
  engine.Answer(Args({"list", "--json"}),
                ListJson({DiskJson("sdb", "B", 1, false), DiskJson("nvme0n1", "N", 2, true)}));
  engine.Answer(Args({"info", "--json", "sdb", "nvme0n1"}), ReportsJson({}));
  DiskStore store(engine.Factory());
  store.refresh(kT0);
  engine.RunAll();
  EXPECT_EQ(engine.calls, (std::vector{Args({"list", "--json"}),
                                       Args({"info", "--json", "sdb", "nvme0n1"})}));

  // An empty list gets no shortcut: the lastRefresh date is set and old reports are dropped only
  // when an `info` run has succeeded, so that run is needed here as well.
  FakeEngine empty;
  empty.Answer(Args({"list", "--json"}), ListJson({}));
  empty.Answer(Args({"info", "--json"}), ReportsJson({}));
  DiskStore none(empty.Factory());
  none.refresh(kT0);
  empty.RunAll();
  EXPECT_EQ(empty.calls.back(), Args({"info", "--json"})) << "info still runs with no disks";
  EXPECT_EQ(none.lastRefresh(), kT0);
}

// A disk that arrives while a refresh runs (a stick plugged in during the
// few seconds of `info`) is listed by one more run right after it, not 30
// minutes later; several requests meanwhile make one more run, and every
// caller hears of the end once the disks it asked about are read.
TEST(DiskStoreRefresh, ARequestDuringARefreshRunsOnceMoreWhenItEnds) {
  FakeEngine engine;
  const QJsonObject sdb = DiskJson("sdb", "B", 1, false);
  const QJsonObject sdc = UsbDisk("sdc", "Stick", 64);
  engine.Answer(Args({"list", "--json"}), ListJson({sdb}));
  engine.AnswerAnyInfo(ReportsJson({ReportJson(sdb, true)}));
  DiskStore store(engine.Factory());
  QSignalSpy loading(&store, &DiskStore::loadingChanged);
  bool first_done = false;
  store.refresh(kT0, [&] { first_done = true; });
  // Delivering the `list` answer makes the store ask for `info` in the same step, so two calls are
  // on record while the refresh is still in progress.
  engine.RunOne();  // `list` has answered; `info` runs
  // The stick arrives now.
  engine.Answer(Args({"list", "--json"}), ListJson({sdb, sdc}));
  engine.AnswerAnyInfo(ReportsJson({ReportJson(sdb, true), ReportJson(sdc, false)}));
  int later_done = 0;
  // Both requests find the store loading, so their callbacks are put aside and only the date is
  // kept, the second one replacing the first: kT0 + 5s, then kT0 + 6s.
  store.refresh(kT0 + 5s, [&] { ++later_done; });
  store.refresh(kT0 + 6s, [&] { ++later_done; });
  EXPECT_EQ(later_done, 0) << "not done before the disks are read";
  EXPECT_EQ(engine.calls.size(), 2u) << "the running refresh is not disturbed";

  engine.RunOne();  // the first `info` ends
  EXPECT_TRUE(first_done);
  EXPECT_EQ(later_done, 0);
  // End() sets loading to false, calls the first caller's done and then starts the follow-up
  // refresh, which sets loading to true again. All of it happens inside the RunOne above.
  EXPECT_TRUE(store.loading()) << "the next run follows at once";
  engine.RunAll();
  // One follow-up run serves both requests: its single done calls the two callbacks that were put
  // aside.
  EXPECT_EQ(later_done, 2);
  ASSERT_EQ(store.disks().size(), 2u);
  EXPECT_EQ(store.disks()[1].id, u"sdc");
  EXPECT_TRUE(store.reports().contains(QStringLiteral("sdc")));
  EXPECT_EQ(store.lastRefresh(), kT0 + 6s) << "dated by the latest request";
  // Two calls for the first refresh and two for the follow-up. A run for each request would make
  // six.
  EXPECT_EQ(engine.calls.size(), 4u) << "one more list and info, not two";
  EXPECT_FALSE(store.loading());
}

// The merge keeps a held report with SMART data (from a privileged read)
// when the new one has none and the drive is the same; any sign of another
// drive under the same identifier drops it.
TEST(DiskStoreRefresh, MergeRule) {
  struct Case {
    const char* what;
    bool held_smart;
    QJsonObject new_disk;
    bool new_smart;
    const char* new_serial;  // the new report's drive serial; null: none
    bool removed_between;    // the watcher saw the disk go after the held report
    bool keeps_held;
  };
  // The stick behind the held report. The rows reuse it or change a fact about it, so a failing
  // row points at the comparison that broke.
  const QJsonObject same = UsbDisk("sdb", "Stick", 64, "Stick", "5591", "4C53000");
  // A missing serial counts differently by kind. The first row's new report has no drive serial
  // while the held one has WD-1, and the held report stays. A USB serial present on one side only,
  // as in the last row, means another stick. A fresh report with SMART data replaces the held one
  // even for the same drive.
  const Case cases[] = {
      {"same drive, new without SMART: held stays", true, same, false, nullptr, false, true},
      {"another size under the same identifier", true,
       UsbDisk("sdb", "Stick", 128, "Stick", "5591", "4C53000"), false, nullptr, false, false},
      {"another model under the same identifier", true,
       UsbDisk("sdb", "Other", 64, "Stick", "5591", "4C53000"), false, nullptr, false, false},
      {"new report has SMART itself", true, same, true, "WD-1", false, false},
      {"held report had no SMART either", false, same, false, nullptr, false, false},
      {"the disk was removed since: a twin under the reused name", true, same, false, nullptr,
       true, false},
      {"a twin with another USB serial", true,
       UsbDisk("sdb", "Stick", 64, "Stick", "5591", "4C53999"), false, nullptr, false, false},
      {"another USB product of the same size and model", true,
       UsbDisk("sdb", "Stick", 64, "Stick", "5583", "4C53000"), false, nullptr, false, false},
      {"the new report has no USB facts", true, DiskJson("sdb", "Stick", 64, false), false,
       nullptr, false, false},
      {"another drive serial", true, same, false, "WD-2", false, false},
      {"the same drive serial", true, same, false, "WD-1", false, true},
      {"a USB serial in the held facts only: another stick", true, UsbDisk("sdb", "Stick", 64),
       false, nullptr, false, false},
  };
  for (const Case& c : cases) {
    // Each row gets an empty history folder, so the snapshot count below starts from zero. The
    // history is declared before the store, which only points to it, and so is destroyed after it.
    QTemporaryDir dir;
    HistoryStore history(dir.filePath(QStringLiteral("History")));
    FakeEngine engine;
    DiskStore store(engine.Factory(), &history);
    int alert_calls = 0;
    store.onAlerts = [&](const std::vector<DriveAlert>&) { ++alert_calls; };
    // The held report, as the operation sheet hands it over after a USB read.
    QJsonObject held_json = ReportJson(same, c.held_smart, "USB-1");
    // A separate value from USB-1 above: WD-1 is the drive serial the merge compares, while USB-1
    // ends up in the key the history is loaded by.
    held_json.insert("serial", "WD-1");
    Report held = DecodeReport(held_json);
    // Marks the held report. The engine's report does not carry this text, so the firmware shows
    // which of the two the merge chose.
    held.firmware = QStringLiteral("HELD");
    store.apply(held, kT0);
    // Has to follow apply(), which takes the disk off the removed set and would cancel a removal
    // reported earlier.
    if (c.removed_between) store.diskRemoved(QStringLiteral("sdb"));

    engine.Answer(Args({"list", "--json"}), ListJson({c.new_disk}));
    QJsonObject fresh = ReportJson(c.new_disk, c.new_smart, "USB-1");
    if (c.new_serial != nullptr) fresh.insert("serial", c.new_serial);
    engine.Answer(Args({"info", "--json", "sdb"}), ReportsJson({fresh}));
    store.refresh(kT0 + 3600s);
    engine.RunAll();

    ASSERT_EQ(store.reports().size(), 1u) << c.what;
    const Report& now = store.reports().at(QStringLiteral("sdb"));
    EXPECT_EQ(now.firmware == u"HELD", c.keeps_held) << c.what;
    if (c.keeps_held) {
      // The apply() above made the one snapshot. A refresh records the engine's own reports that
      // have SMART data, not the merged ones, so a held report that is kept does not reach the
      // history a second time.
      auto h = history.load(QStringLiteral("id:USB-1"));
      ASSERT_TRUE(h.has_value());
      EXPECT_EQ(h->snapshots.size(), 1u) << c.what << ": a kept report is not recorded again";
    }
    // The applied report is the first reading in an empty history, and the row with fresh SMART
    // data repeats the same health and counters, so there is no change to report.
    EXPECT_EQ(alert_calls, 0) << c.what;
  }
}

// The USB serial as one stick's own: present on one side only, it is
// another stick; missing on both, nothing tells two of one make apart.
TEST(DiskStoreRefresh, AUSBSerialOnOneSideOnlyIsAnotherStick) {
  struct Case {
    const char* what;
    const char* heldSerial;
    const char* newSerial;
    bool keepsHeld;
  };
  const Case cases[] = {
      {"the new facts name a serial the held ones lack", nullptr, "4C53000", false},
      {"the held facts name a serial the new ones lack", "4C53000", nullptr, false},
      {"neither names one", nullptr, nullptr, true},
  };
  for (const Case& c : cases) {
    FakeEngine engine;
    DiskStore store(engine.Factory());
    Report held = DecodeReport(ReportJson(UsbDisk("sdb", "Stick", 64, "Stick", "5591", c.heldSerial),
                                          true, "USB-1"));
    held.firmware = QStringLiteral("HELD");
    store.apply(held, kT0);
    const QJsonObject now = UsbDisk("sdb", "Stick", 64, "Stick", "5591", c.newSerial);
    engine.Answer(Args({"list", "--json"}), ListJson({now}));
    engine.Answer(Args({"info", "--json", "sdb"}), ReportsJson({ReportJson(now, false)}));
    store.refresh(kT0 + 60s);
    engine.RunAll();
    EXPECT_EQ(store.reports().at(QStringLiteral("sdb")).firmware == u"HELD", c.keepsHeld) << c.what;
  }
}

// A removal counts until the next merge; a report applied afterwards is of
// the drive attached now and is kept again.
TEST(DiskStoreRefresh, ARemovalLastsUntilTheNextMergeOrApply) {
  FakeEngine engine;
  DiskStore store(engine.Factory());
  const QJsonObject stick = UsbDisk("sdb", "Stick", 64);
  Report held = DecodeReport(ReportJson(stick, true, "USB-1"));
  held.firmware = QStringLiteral("HELD");
  // These answers serve all three refreshes. The fresh report never has SMART data, so SMART data
  // after a refresh must come from a held report.
  engine.Answer(Args({"list", "--json"}), ListJson({stick}));
  engine.Answer(Args({"info", "--json", "sdb"}), ReportsJson({ReportJson(stick, false)}));

  store.apply(held, kT0);
  store.diskRemoved(QStringLiteral("sdb"));
  // apply() takes sdb off the removed set again, so the next merge may keep this report.
  store.apply(held, kT0 + 1s);  // a USB read of the stick attached now
  store.refresh(kT0 + 2s);
  engine.RunAll();
  EXPECT_EQ(store.reports().at(QStringLiteral("sdb")).firmware, u"HELD");

  store.diskRemoved(QStringLiteral("sdb"));
  // This time nothing is applied after the removal, so the merge takes the engine's report without
  // SMART data and then empties the removed set.
  store.refresh(kT0 + 3s);
  engine.RunAll();
  EXPECT_FALSE(store.reports().at(QStringLiteral("sdb")).hasSmart) << "dropped after the removal";

  // The store now holds a report without SMART data, which the merge would not keep, so one with
  // SMART data has to be applied again first.
  store.apply(held, kT0 + 4s);
  store.refresh(kT0 + 5s);
  engine.RunAll();
  EXPECT_EQ(store.reports().at(QStringLiteral("sdb")).firmware, u"HELD")
      << "the merge ended the removal";
}

// While the helper is ready, `info` goes through it; when it is not, or its
// run fails, the engine runs unprivileged.
TEST(DiskStoreRefresh, PrivilegedInfoWhileTheHelperIsReady) {
  using Output = PlatterlyEngine::Output;
  const QJsonObject disk = DiskJson("sda", "Int", 500, true);
  // The two outputs differ in their SMART data, so hasSmart in the stored report tells whose
  // output counted.
  const QByteArray privileged = ReportsJson({ReportJson(disk, true, "DR-ROOT")});
  const QByteArray unprivileged = ReportsJson({ReportJson(disk, false)});
  struct Case {
    const char* what;
    bool configured;
    bool ready;
    std::optional<QByteArray> helper_output;  // none: the helper run fails
    bool want_privileged_run;
    bool want_unprivileged_run;
    bool want_smart;
  };
  // In the last row the helper's run itself succeeds, but its output is an error document.
  // Decoding it as a report list fails, and that leads to the unprivileged run just as a failed
  // run does.
  const Case cases[] = {
      {"no helper configured", false, true, privileged, false, true, false},
      {"helper not ready", true, false, privileged, false, true, false},
      {"helper ready", true, true, privileged, true, false, true},
      {"helper run fails: unprivileged", true, true, std::nullopt, true, true, false},
      {"helper answers no report list: unprivileged", true, true,
       QByteArray(R"({"error":"Rejected: command not allowed"})"), true, true, false},
  };
  for (const Case& c : cases) {
    FakeEngine engine;
    engine.Answer(Args({"list", "--json"}), ListJson({disk}));
    engine.Answer(Args({"info", "--json", "sda"}), unprivileged);
    DiskStore store(engine.Factory());
    std::vector<QStringList> helper_calls;
    if (c.configured) {
      // This helper calls done before it returns, so the store handles the outcome, including a
      // fallback run, while it is still inside ListDone().
      store.setPrivilegedInfo(
          [&](const QStringList& args, QObject*, PlatterlyEngine::Done<Output> done) {
            helper_calls.push_back(args);
            if (c.helper_output) {
              done(Output{*c.helper_output, 0, {}});
            } else {
              done(std::unexpected(PlatterlyEngine::Failure::launch(
                  QStringLiteral("The Platterly helper could not be reached."))));
            }
          },
          [&] { return c.ready; });
    }
    store.refresh(kT0);
    engine.RunAll();
    EXPECT_EQ(helper_calls.empty(), !c.want_privileged_run) << c.what;
    if (c.want_privileged_run) {
      EXPECT_EQ(helper_calls.front(), Args({"info", "--json", "sda"})) << c.what;
    }
    // `list` always goes to the engine and helper runs are not counted there, so a second call
    // means that `info` ran unprivileged.
    const bool unprivileged_ran = engine.calls.size() == 2;
    EXPECT_EQ(unprivileged_ran, c.want_unprivileged_run) << c.what;
    ASSERT_EQ(store.reports().size(), 1u) << c.what;
    EXPECT_EQ(store.reports().begin()->second.hasSmart, c.want_smart) << c.what;
    // A helper failure is not shown as the refresh's failure when the unprivileged run succeeds.
    EXPECT_FALSE(store.failure().has_value()) << c.what;
    EXPECT_EQ(store.lastRefresh(), kT0) << c.what;
  }
}

TEST(DiskStoreRefresh, AlertsOfOneRefreshArriveTogetherInReportOrder) {
  QTemporaryDir dir;
  HistoryStore history(dir.filePath(QStringLiteral("History")));
  FakeEngine engine;
  DiskStore store(engine.Factory(), &history);
  std::vector<std::vector<DriveAlert>> calls;
  store.onAlerts = [&](const std::vector<DriveAlert>& alerts) { calls.push_back(alerts); };

  auto list = ListJson({DiskJson("sdc", "C", 1, false), DiskJson("sdb", "B", 1, false),
                        DiskJson("sdd", "D", 1, false)});
  engine.Answer(Args({"list", "--json"}), list);
  engine.Answer(Args({"info", "--json", "sdc", "sdb", "sdd"}),
                ReportsJson({ReportJson(DiskJson("sdc", "C", 1, false), true, "C-1", "GOOD", 0),
                             ReportJson(DiskJson("sdb", "B", 1, false), true, "B-1", "GOOD", 0),
                             ReportJson(DiskJson("sdd", "D", 1, false), true, "D-1", "GOOD", 0)}));
  store.refresh(kT0);
  engine.RunAll();
  EXPECT_TRUE(calls.empty()) << "first readings make no changes";
  EXPECT_EQ(store.histories().size(), 3u);

  engine.Clear();
  engine.Answer(Args({"list", "--json"}), list);
  engine.Answer(Args({"info", "--json", "sdc", "sdb", "sdd"}),
                ReportsJson({ReportJson(DiskJson("sdc", "C", 1, false), true, "C-1", "BAD", 0),
                             ReportJson(DiskJson("sdb", "B", 1, false), true, "B-1", "GOOD", 0),
                             ReportJson(DiskJson("sdd", "D", 1, false), true, "D-1", "GOOD", 4)}));
  // Created after the first refresh, so it counts only the changes made by the later ones.
  QSignalSpy histories(&store, &DiskStore::historiesChanged);
  store.refresh(kT0 + 60s);
  engine.RunAll();
  // sdc goes from GOOD to BAD and sdd from 0 to 4 pending, while sdb stays the same and adds no
  // entry. The store gathers both changes over the whole report list before it makes its one call.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0],
            (std::vector<DriveAlert>{
                {"sdc", "C", {DriveChange::health(HealthLevel::good, HealthLevel::bad)}},
                {"sdd", "D", {DriveChange::counter(DriveChange::Counter::pending, 0, 4)}}}));
  // Three drives were recorded but there is one signal, because the histories are reloaded as a
  // whole map and assigned once.
  EXPECT_EQ(histories.count(), 1);
  EXPECT_EQ(store.histories().at(QStringLiteral("sdc")).snapshots.size(), 2u);

  // Unchanged a minute later: no call at all, and equal histories do not
  // signal.
  engine.Clear();
  engine.Answer(Args({"list", "--json"}), list);
  engine.Answer(Args({"info", "--json", "sdc", "sdb", "sdd"}),
                ReportsJson({ReportJson(DiskJson("sdc", "C", 1, false), true, "C-1", "BAD", 0),
                             ReportJson(DiskJson("sdb", "B", 1, false), true, "B-1", "GOOD", 0),
                             ReportJson(DiskJson("sdd", "D", 1, false), true, "D-1", "GOOD", 4)}));
  store.refresh(kT0 + 120s);
  engine.RunAll();
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(histories.count(), 1);
}

TEST(DiskStoreApply, StoresRecordsAndLeavesTheRefreshStateAlone) {
  QTemporaryDir dir;
  HistoryStore history(dir.filePath(QStringLiteral("History")));
  FakeEngine engine;
  engine.Answer(Args({"list", "--json"}), ListJson({DiskJson("sdb", "B", 1, false)}));
  engine.Answer(Args({"info", "--json", "sdb"}),
                ReportsJson({ReportJson(DiskJson("sdb", "B", 1, false), true, "B-1", "GOOD", 0)}));
  DiskStore store(engine.Factory(), &history);
  store.refresh(kT0);
  engine.RunAll();
  std::vector<DriveAlert> got;
  // Keeps only the latest call. The second apply() below brings no change and therefore no call,
  // so the alert of the first is still here at the end.
  store.onAlerts = [&](const std::vector<DriveAlert>& a) { got = a; };
  QSignalSpy reports(&store, &DiskStore::reportsChanged);
  QSignalSpy disks(&store, &DiskStore::disksChanged);

  const Report report =
      DecodeReport(ReportJson(DiskJson("sdb", "B", 1, false), true, "B-1", "CAUTION", 0));
  store.apply(report, kT0 + 60s);
  store.apply(report, kT0 + 61s);
  EXPECT_EQ(reports.count(), 2) << "reports signal on every assignment";
  EXPECT_EQ(disks.count(), 0);
  EXPECT_EQ(store.lastRefresh(), kT0);
  EXPECT_EQ(got, (std::vector<DriveAlert>{
                     {"sdb", "B", {DriveChange::health(HealthLevel::good, HealthLevel::caution)}}}));
  // GOOD from the refresh and CAUTION from the first apply(). The same reading one second later
  // added no snapshot.
  EXPECT_EQ(store.histories().at(QStringLiteral("sdb")).snapshots.size(), 2u);

  // A report applied while a refresh runs is merged by that refresh.
  engine.Clear();
  engine.Answer(Args({"list", "--json"}), ListJson({DiskJson("sdb", "B", 1, false)}));
  engine.Answer(Args({"info", "--json", "sdb"}),
                ReportsJson({ReportJson(DiskJson("sdb", "B", 1, false), false)}));
  store.refresh(kT0 + 120s);
  engine.RunOne();  // list
  // Arrives between `list` and `info`. The merge compares against the reports held when `info`
  // answers, not those held when the refresh began.
  store.apply(report, kT0 + 121s);
  engine.RunAll();  // info
  // The engine's report has no SMART data, so its presence here means a held report was kept.
  EXPECT_TRUE(store.reports().at(QStringLiteral("sdb")).hasSmart);
}

TEST(DiskStoreLevel, WorstOfAllReports) {
  struct Case {
    const char* what;
    std::vector<const char*> levels;
    HealthLevel want;
  };
  // The worst level stands last, in the middle and first in different rows, so taking simply the
  // first or the last report's level would fail.
  const Case cases[] = {
      {"none", {}, HealthLevel::unknown},
      {"all unknown", {"UNKNOWN", "UNKNOWN"}, HealthLevel::unknown},
      {"good beats unknown", {"UNKNOWN", "GOOD"}, HealthLevel::good},
      {"caution", {"GOOD", "CAUTION", "UNKNOWN"}, HealthLevel::caution},
      {"bad wins", {"BAD", "CAUTION", "GOOD"}, HealthLevel::bad},
  };
  for (const Case& c : cases) {
    FakeEngine engine;
    DiskStore store(engine.Factory());
    int n = 0;
    for (const char* level : c.levels) {
      // Gives sda, sdb, sdc and so on. The identifiers must differ because apply() stores by
      // identifier, and a repeated one would overwrite the level before it.
      const QByteArray id = "sd" + QByteArray(1, static_cast<char>('a' + n++));
      store.apply(DecodeReport(ReportJson(DiskJson(id.constData(), "M", 1, false), true, nullptr, level)),
                  kT0);
    }
    EXPECT_EQ(store.overallLevel(), c.want) << c.what;
  }
}

}  // namespace
}  // namespace platterly::app
