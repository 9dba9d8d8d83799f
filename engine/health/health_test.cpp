/*
 * Checks the health rules through their public functions, chiefly with tables whose rows pair a
 * record with the exact result it must give. Small builders start from a record that has only a
 * passed overall status and add the feature under test, so a failing row points to a narrow set of
 * rules. Reasons and notes are compared as whole ordered lists, so a reordered rule or a changed
 * wording of a listed text fails a row. Further tests pin the edges of the hour margin, the
 * temperature limits, the usage classes and the order of the levels.
 */
#include "health/health.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace platterly::health {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The defaults, value 100 and an empty when_failed, trigger no threshold rule, so a row spells out
// only what it tests. Among the health rules, value matters only for the remaining life of an SSD.
smart::Attr A(std::int64_t id, std::string name, std::int64_t raw, std::int64_t value = 100,
              std::string when_failed = "") {
  smart::Attr a;
  a.ID = id;
  a.Name = std::move(name);
  a.Value = value;
  a.Worst = value;
  a.WhenFailed = std::move(when_failed);
  a.Raw.Value = raw;
  a.Raw.String = std::to_string(raw);
  return a;
}

// A record that has SMART data (a passed overall status) and nothing else.
// A value of T changed by fill (designated initializers would leave the
// other members unnamed).
template <typename T, typename F>
T Make(F fill) {
  T x{};
  fill(x);
  return x;
}

smart::Data Passed() {
  smart::Data d;
  // The status alone is enough to count as SMART data, which is why this record evaluates to GOOD;
  // without it Evaluate would stop at UNKNOWN.
  d.SmartStatus = smart::Status{.Passed = true};
  return d;
}

smart::Data NVMe(std::function<void(smart::NvmeHealth&)> fill) {
  smart::Data d = Passed();
  // Rate 0 marks the drive as an SSD, and the log has to exist before fill dereferences it. A log
  // with no usage set still yields life 100, which is why the NVMe rows expect 100 and not -1.
  d.RotationRate = 0;
  d.NvmeLog.emplace();
  fill(*d.NvmeLog);
  return d;
}

// The rotation rate picks the kind of drive: 7200 is a hard disk, 0 an SSD and nullopt unknown. It
// decides whether life attributes and head load cycles are considered.
smart::Data WithAttrs(std::vector<smart::Attr> attrs, std::optional<std::int64_t> rpm = 7200) {
  smart::Data d = Passed();
  d.RotationRate = rpm;
  d.AtaSmartAttributes.Table = std::move(attrs);
  return d;
}

// The flag is optional because a test can end without a verdict; nullopt is a third state beside
// true and false, and only false raises a reason.
smart::SelfTest ST(std::string type, std::string status, std::optional<bool> passed, std::int64_t hours) {
  smart::SelfTest t;
  t.Type.String = std::move(type);
  t.Status.String = std::move(status);
  t.Status.Passed = passed;
  t.LifetimeHours = hours;
  return t;
}

struct Case {
  std::string what;
  std::function<smart::Data()> record;
  Level level;
  std::vector<std::string> reasons;
  std::vector<std::string> notes;
  std::int64_t life;
};

TEST(Evaluate, RuleTable) {
  const std::vector<Case> cases = {
      {"only identity data: no SMART, nothing examined",
       [] {
         smart::Data d;
         d.ModelName = "X";
         // At 90 °C a record with SMART data would get a note, so the empty list shows that
         // Evaluate returns before it looks at the temperature.
         d.Temperature = smart::Temperature{.Current = 90};
         return d;
       },
       UNKNOWN,
       {},
       {},
       -1},
      {"only a passed overall status", Passed, GOOD, {}, {}, -1},
      {"FAILED status then NVMe bits 0 and 3, lowest bit first",
       [] {
         // Bits 0 and 3 are set, so two reasons follow in bit order, after the overall-status
         // reason, which Evaluate adds first.
         smart::Data d = NVMe([](auto& n) { n.CriticalWarning = 0b1001; });
         d.SmartStatus->Passed = false;
         return d;
       },
       BAD,
       {"SMART overall status: FAILED – the drive predicts its own failure",
        "NVMe critical warning: available spare below threshold",
        "NVMe critical warning: drive has been put into read-only mode"},
       {},
       100},
      {"NVMe bits 6 and 7 have no text",
       [] { return NVMe([](auto& n) { n.CriticalWarning = 0xC0; }); },
       GOOD,
       {},
       {},
       100},
      {"NVMe bits 1, 2, 4, 5",
       [] { return NVMe([](auto& n) { n.CriticalWarning = 0x36; }); },
       BAD,
       {"NVMe critical warning: temperature outside the allowed range",
        "NVMe critical warning: reliability degraded (too many media errors)",
        "NVMe critical warning: volatile memory backup failed",
        "NVMe critical warning: persistent memory region is read-only"},
       {},
       100},
      {"a CAUTION after a BAD keeps BAD but appends its reason",
       [] {
         return NVMe([](auto& n) {
           // Bit 0 raises BAD first, and the media errors then ask only for CAUTION: the maximum
           // keeps BAD, yet the second text is still appended.
           n.CriticalWarning = 1;
           n.MediaErrors = 1234;
         });
       },
       BAD,
       {"NVMe critical warning: available spare below threshold", "1,234 media/data integrity errors"},
       {},
       100},
      {"NVMe 89 % used: life 11, no reason",
       [] { return NVMe([](auto& n) { n.PercentageUsed = 89; }); },
       GOOD,
       {},
       {},
       11},
      {"NVMe 90 % used",
       [] { return NVMe([](auto& n) { n.PercentageUsed = 90; }); },
       CAUTION,
       {"90 % of rated endurance used"},
       {},
       10},
      {"NVMe 130 % used: life 0",
       [] { return NVMe([](auto& n) { n.PercentageUsed = 130; }); },
       CAUTION,
       {"130 % of rated endurance used"},
       {},
       0},
      {"NVMe hostile percentage used does not overflow",
       [] { return NVMe([](auto& n) { n.PercentageUsed = std::numeric_limits<std::int64_t>::min(); }); },
       GOOD,
       {},
       {},
       100},
      {"NVMe error-log entries are a note",
       [] { return NVMe([](auto& n) { n.NumErrLogEntries = 2500; }); },
       GOOD,
       {},
       {"2,500 entries in the NVMe error log (often harmless, e.g. rejected commands)"},
       100},
      {"NVMe critical and warning minutes: only the critical note",
       [] {
         // With both counters set, the 20 warning minutes must stay unreported, since that branch
         // is reached only when the critical count is not above 0.
         return NVMe([](auto& n) {
           n.CriticalTempMinutes = 5;
           n.WarningTempMinutes = 20;
         });
       },
       GOOD,
       {},
       {"ran 5 min above its critical temperature"},
       100},
      {"NVMe warning minutes alone",
       [] { return NVMe([](auto& n) { n.WarningTempMinutes = 20; }); },
       GOOD,
       {},
       {"ran 20 min above its warning temperature"},
       100},
      {"reallocated raw 1 (no singular form)",
       [] { return WithAttrs({A(5, "Reallocated_Sector_Ct", 1)}); },
       CAUTION,
       {"1 reallocated (bad) sectors"},
       {},
       -1},
      {"reallocated raw 1234 grouped",
       [] { return WithAttrs({A(5, "Reallocated_Sector_Ct", 1234)}); },
       CAUTION,
       {"1,234 reallocated (bad) sectors"},
       {},
       -1},
      {"reallocated raw 0 adds nothing",
       [] { return WithAttrs({A(5, "Reallocated_Sector_Ct", 0)}); },
       GOOD,
       {},
       {},
       -1},
      {"pending and uncorrectable",
       [] {
         return WithAttrs({A(197, "Current_Pending_Sector", 8), A(198, "Offline_Uncorrectable", 2)});
       },
       CAUTION,
       {"8 sectors pending reallocation (unstable)", "2 uncorrectable sectors"},
       {},
       -1},
      {"FAILING_NOW like now, In_the_past like past, other texts nothing",
       [] {
         // The raw counts are all 0, so only the WhenFailed texts have an effect, even for 0xC5,
         // which is 197 and a critical attribute. IDs are printed as two upper-case hex digits, 1
         // as 01. The BAD from the first row survives the CAUTION of the later ones.
         return WithAttrs({A(1, "Raw_Read_Error_Rate", 0, 10, "FAILING_NOW"), A(0xC5, "X", 0, 10, "now"),
                           A(3, "Spin_Up_Time", 0, 10, "In_the_past"), A(4, "Y", 0, 10, "past"),
                           A(7, "Z", 0, 10, "-"), A(8, "W", 0, 10, "never")});
       },
       BAD,
       {"attribute 01 (Raw_Read_Error_Rate) is at or below the vendor threshold",
        "attribute C5 (X) is at or below the vendor threshold",
        "attribute 03 (Spin_Up_Time) was at or below the threshold in the past",
        "attribute 04 (Y) was at or below the threshold in the past"},
       {},
       -1},
      {"threshold reason comes before the counter reason of the same attribute",
       [] { return WithAttrs({A(5, "Reallocated_Sector_Ct", 3, 5, "past")}); },
       CAUTION,
       {"attribute 05 (Reallocated_Sector_Ct) was at or below the threshold in the past",
        "3 reallocated (bad) sectors"},
       {},
       -1},
      {"counter notes: spin-up retries, reported uncorrectable, CRC",
       [] {
         // These counters only add notes, so even 1,000 errors leave the level at GOOD. The second
         // 199 row has a raw count of 0 and must stay silent.
         return WithAttrs({A(10, "Spin_Retry_Count", 2), A(187, "Reported_Uncorrect", 1000),
                           A(199, "UDMA_CRC_Error_Count", 7), A(199, "dup", 0)});
       },
       GOOD,
       {},
       {"2 spin-up retries – check the motor or power supply", "1,000 reported uncorrectable errors",
        "7 interface CRC errors – usually the cable or adapter, not the disk itself"},
       -1},
      {"SSD takes life from the first life attribute only",
       [] {
         // Attribute 1 has value 100 but no life fragment in its name. Attribute 231 then sets 87,
         // and 233 with its 40 comes too late because the life is no longer -1.
         return WithAttrs(
             {A(1, "X", 0), A(231, "SSD_Life_Left", 0, 87), A(233, "Media_Wearout_Indicator", 0, 40)}, 0);
       },
       GOOD,
       {},
       {},
       87},
      {"SSD life attribute above 100 is clamped",
       [] { return WithAttrs({A(202, "Percent_Lifetime_Remain", 0, 200)}, 0); },
       GOOD,
       {},
       {},
       100},
      {"hard disk never takes life from an attribute",
       [] { return WithAttrs({A(231, "SSD_Life_Left", 0, 87)}, 7200); },
       GOOD,
       {},
       {},
       -1},
      {"unknown rotation never takes life from an attribute",
       [] { return WithAttrs({A(231, "SSD_Life_Left", 0, 87)}, std::nullopt); },
       GOOD,
       {},
       {},
       -1},
      {"last self-test failed, extended table preferred over standard",
       [] {
         smart::Data d = Passed();
         // The standard table holds a passed test, so preferring it would give no reason at all.
         // Of the two failures in the extended table the first row is reported: 12,345 h, not 100
         // h.
         d.AtaSmartSelfTestLog.Standard.Table = {ST("Short offline", "Completed without error", true, 1)};
         d.AtaSmartSelfTestLog.Extended.Table = {
             ST("Extended offline", "Completed: read failure", false, 12345),
             ST("Short offline", "Completed: read failure", false, 100)};
         return d;
       },
       CAUTION,
       {"last self-test failed (Extended offline, at 12,345 h): Completed: read failure"},
       {},
       -1},
      {"only the most recent self-test counts",
       [] {
         smart::Data d = Passed();
         // The first row is the latest test and passed, so the older failure in the second row
         // adds nothing.
         d.AtaSmartSelfTestLog.Standard.Table = {ST("Short offline", "Completed without error", true, 2),
                                                 ST("Short offline", "Completed: read failure", false, 1)};
         return d;
       },
       GOOD,
       {},
       {},
       -1},
      {"self-test without pass/fail flag adds nothing",
       [] {
         smart::Data d = Passed();
         // The missing verdict must not be read as a failure, so Evaluate has to test the optional
         // before its value.
         d.AtaSmartSelfTestLog.Standard.Table = {ST("Short offline", "Aborted by host", std::nullopt, 2)};
         return d;
       },
       GOOD,
       {},
       {},
       -1},
      {"ATA error log: summary count when extended is 0",
       [] {
         smart::Data d = Passed();
         d.AtaSmartErrorLog.Summary.Count = 3;
         return d;
       },
       GOOD,
       {},
       {"3 entries in the ATA error log"},
       -1},
      {"ATA error log: extended count wins",
       [] {
         smart::Data d = Passed();
         d.AtaSmartErrorLog.Summary.Count = 3;
         // With both counts set, 1,500 is reported alone; the two are not added up to 1,503.
         d.AtaSmartErrorLog.Extended.Count = 1500;
         return d;
       },
       GOOD,
       {},
       {"1,500 entries in the ATA error log"},
       -1},
      {"device statistics notes and endurance life",
       [] {
         smart::Data d = Passed();
         d.DevStats = smart::DevStats{};
         // The first two fields give one note each, in the order crossChecks tests them. The 7 %
         // used becomes life 93, which is accepted because no earlier rule set a life.
         d.DevStats->ReportedUncorrectable = 4;
         d.DevStats->OverTempMinutes = 1200;
         d.DevStats->EnduranceUsedPercent = 7;
         return d;
       },
       GOOD,
       {},
       {"4 uncorrectable errors reported in the device statistics",
        "ran 1,200 min above its specified maximum temperature"},
       93},
      {"NVMe life wins over device statistics endurance",
       [] {
         // The NVMe log gives 100 - 20 = 80 first; the 7 % in the device statistics would give 93
         // and must not replace it.
         smart::Data d = NVMe([](auto& n) { n.PercentageUsed = 20; });
         d.DevStats = smart::DevStats{};
         d.DevStats->EnduranceUsedPercent = 7;
         return d;
       },
       GOOD,
       {},
       {},
       80},
      {"head load cycles above 300,000 on a hard disk",
       [] { return WithAttrs({A(193, "Load_Cycle_Count", 300001)}); },
       GOOD,
       {},
       {"300,001 head load cycles – many drives are rated for 300,000–600,000"},
       -1},
      {"head load cycles: exactly 300,000 is not above, and only the first 193 counts",
       [] {
         // The first row lies exactly on the limit, which is strict. The second would exceed it,
         // so the empty notes show that the lookup stops at the first row with this ID.
         return WithAttrs({A(193, "Load_Cycle_Count", 300000), A(193, "Load_Cycle_Count", 900000)});
       },
       GOOD,
       {},
       {},
       -1},
      {"head load cycles under another name",
       [] { return WithAttrs({A(193, "Load_Unload", 900000)}); },
       GOOD,
       {},
       {},
       -1},
      {"head load cycles on an SSD",
       [] { return WithAttrs({A(193, "Load_Cycle_Count", 900000)}, 0); },
       GOOD,
       {},
       {},
       -1},
      {"SMR model family",
       [] {
         smart::Data d = Passed();
         // The parentheses are not word characters, so the whole-word pattern still matches
         // between them.
         d.ModelFamily = "Seagate BarraCuda 3.5 (SMR)";
         return d;
       },
       GOOD,
       {},
       {"SMR (shingled) recording – slow sustained writes, not recommended for RAID/NAS"},
       -1},
      {"drive-database warning: white space collapsed and trimmed",
       [] {
         smart::Data d = Passed();
         d.DBWarning = "  slow\n  writes \t ";
         return d;
       },
       GOOD,
       {},
       {"known issue for this model/firmware (smartmontools drive database): slow writes"},
       -1},
      {"order of notes: attributes, error log, temperature, cross-checks",
       [] {
         // The default rate of 7200 makes 60 °C warm, which it would not be for an SSD. Four steps
         // of Evaluate add one note each, so the expected list fixes the order in which they run.
         smart::Data d = WithAttrs({A(199, "UDMA_CRC_Error_Count", 1)});
         d.AtaSmartErrorLog.Summary.Count = 1;
         d.Temperature = smart::Temperature{.Current = 60};
         d.DBWarning = "w";
         return d;
       },
       GOOD,
       {},
       {"1 interface CRC errors – usually the cable or adapter, not the disk itself",
        "1 entries in the ATA error log", "60 °C is warm for a hard disk (ideally below 45 °C)",
        "known issue for this model/firmware (smartmontools drive database): w"},
       -1},
  };
  for (const Case& c : cases) {
    // All rows share the expectation lines below, so the trace is what names the failing row in
    // the output.
    SCOPED_TRACE(c.what);
    smart::Data d = c.record();
    Result r = Evaluate(d);
    EXPECT_EQ(r.Level, c.level) << r.Level.String();
    EXPECT_THAT(r.Reasons, ElementsAreArray(c.reasons));
    // The matcher checks count, text and order, so an unexpected extra note fails just as a
    // missing one does, and an empty list demands an empty vector.
    EXPECT_THAT(r.Notes, ElementsAreArray(c.notes));
    EXPECT_EQ(r.Life, c.life);
  }
}

TEST(Evaluate, AbsentRecordIsUnknown) {
  Result r = Evaluate(nullptr);
  EXPECT_EQ(r.Level, UNKNOWN);
  EXPECT_THAT(r.Reasons, IsEmpty());
  EXPECT_THAT(r.Notes, IsEmpty());
  EXPECT_EQ(r.Life, -1);
}

TEST(Evaluate, TemperatureThresholdsNeverChangeTheLevel) {
  struct T {
    std::string what;
    std::optional<std::int64_t> rpm;
    // Adds a bare NVMe log and leaves rpm as it is, which shows that the log alone is enough to
    // select the 70 °C limit.
    bool nvme;
    std::int64_t celsius;
    std::string note;  // empty: none
  };
  // The rows sit one degree below a limit and exactly on it, and both limits are inclusive. 60 °C
  // on NVMe lies between the two and shows that the hard-disk limit is not applied there.
  const std::vector<T> cases = {
      {"SSD 69", 0, false, 69, ""},
      {"SSD 70", 0, false, 70, "temperature 70 °C is high"},
      {"NVMe without rotation rate 70", std::nullopt, true, 70, "temperature 70 °C is high"},
      {"NVMe 60 is not warm", std::nullopt, true, 60, ""},
      {"hard disk 54", 7200, false, 54, ""},
      {"hard disk 55", 7200, false, 55, "55 °C is warm for a hard disk (ideally below 45 °C)"},
      {"unknown rotation 54", std::nullopt, false, 54, ""},
      {"unknown rotation 55", std::nullopt, false, 55, "55 °C is warm for a hard disk (ideally below 45 °C)"},
  };
  for (const T& c : cases) {
    SCOPED_TRACE(c.what);
    smart::Data d = Passed();
    d.RotationRate = c.rpm;
    if (c.nvme) d.NvmeLog.emplace();
    d.Temperature = smart::Temperature{.Current = c.celsius};
    Result r = Evaluate(d);
    EXPECT_EQ(r.Level, GOOD);
    if (c.note.empty())
      EXPECT_THAT(r.Notes, IsEmpty());
    else
      EXPECT_THAT(r.Notes, ElementsAre(c.note));
  }
}

TEST(HoursMismatch, MarginIsTheLargerOf48AndATenth) {
  struct M {
    std::int64_t smart, other;
    bool mismatch;
  };
  // For 1,000 hours a tenth is 100 and the limit 1,100; for 100 hours the floor of 48 gives 148.
  // Fewer hours in the other source, as with 5, are no mismatch. In the last row a plain sum would
  // overflow, while the saturated one equals the maximum, which the other value cannot exceed.
  for (const M& m : std::vector<M>{
           {1000, 1100, false},
           {1000, 1101, true},
           {100, 148, false},
           {100, 149, true},
           {1000, 5, false},
           {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), false}}) {
    EXPECT_EQ(HoursMismatch(m.smart, m.other), m.mismatch) << m.smart << " vs " << m.other;
  }
}

// Supplies the SMART hours, the baseline ResetSigns needs before it compares another hour source.
smart::Data Hours(std::int64_t smart_hours) {
  smart::Data d = Passed();
  d.PowerOnTime = smart::PowerOnTime{.Hours = smart_hours};
  return d;
}

TEST(ResetSigns, SourcesCyclesAndSerials) {
  struct R {
    std::string what;
    std::function<smart::Data()> record;
    std::vector<std::string> signs;
  };
  const std::vector<R> cases = {
      {"device statistics 1,100 h against SMART 1,000 h is consistent",
       [] {
         smart::Data d = Hours(1000);
         d.DevStats = Make<smart::DevStats>([](auto& x) { x.PowerOnHours = 1100; });
         return d;
       },
       {}},
      {"device statistics 1,101 h is a reset sign",
       [] {
         smart::Data d = Hours(1000);
         d.DevStats = Make<smart::DevStats>([](auto& x) { x.PowerOnHours = 1101; });
         return d;
       },
       {"SMART shows 1,000 power-on hours, but the device statistics shows 1,101 h – the SMART data was "
        "probably reset"}},
      {"FARM 149 h against SMART 100 h",
       [] {
         smart::Data d = Hours(100);
         d.Farm = Make<smart::Farm>([](auto& x) { x.PowerOnHours = 149; });
         return d;
       },
       {"SMART shows 100 power-on hours, but the Seagate FARM log shows 149 h – the SMART data was probably "
        "reset"}},
      {"FARM 148 h against SMART 100 h is consistent",
       [] {
         smart::Data d = Hours(100);
         d.Farm = Make<smart::Farm>([](auto& x) { x.PowerOnHours = 148; });
         return d;
       },
       {}},
      {"without SMART hours the other sources are not compared",
       [] {
         smart::Data d = Passed();
         // The list of sources starts with the device statistics here, not with SMART, so 90,000 h
         // against 0 h goes unremarked.
         d.DevStats = Make<smart::DevStats>([](auto& x) { x.PowerOnHours = 0; });
         d.Farm = Make<smart::Farm>([](auto& x) { x.PowerOnHours = 90000; });
         return d;
       },
       {}},
      {"FARM power cycles 60 against 50 is consistent, 61 is a sign",
       [] {
         smart::Data d = Passed();
         // A tenth of 50 is 5, below the floor of 10, so the limit is 60 and 61 the first count
         // above it. No SMART hours are set, which shows that the cycle check does not depend on
         // them.
         d.PowerCycleCount = 50;
         d.Farm = Make<smart::Farm>([](auto& x) { x.PowerCycles = 61; });
         return d;
       },
       {"SMART shows 50 power cycles, but the Seagate FARM log shows 61 – the SMART data was probably "
        "reset"}},
      {"FARM power cycles 60 against 50",
       [] {
         smart::Data d = Passed();
         d.PowerCycleCount = 50;
         d.Farm = Make<smart::Farm>([](auto& x) { x.PowerCycles = 60; });
         return d;
       },
       {}},
      {"FARM serial za1 23b is ZA123B",
       [] {
         smart::Data d = Passed();
         d.SerialNumber = "ZA123B";
         // Dropping the space and converting to upper case makes this text equal to "ZA123B", so
         // no sign is expected.
         d.Farm = Make<smart::Farm>([](auto& x) { x.Serial = "za1 23b"; });
         return d;
       },
       {}},
      {"a different FARM serial, all signs in order",
       [] {
         smart::Data d = Hours(10);
         d.SerialNumber = "ZA123B";
         d.PowerCycleCount = 1;
         // All three checks fire: 30,000 h is above 10 + 48, 2,000 cycles are above 1 + 10, and
         // the serials differ in more than case and spacing. The signs must come in the order
         // hours, cycles, serial.
         d.Farm = Make<smart::Farm>([](auto& x) {
           x.PowerOnHours = 30000;
           x.PowerCycles = 2000;
           x.Serial = "ZA999X";
         });
         return d;
       },
       {"SMART shows 10 power-on hours, but the Seagate FARM log shows 30,000 h – the SMART data was "
        "probably "
        "reset",
        "SMART shows 1 power cycles, but the Seagate FARM log shows 2,000 – the SMART data was probably "
        "reset",
        "the serial number in the FARM log (ZA999X) differs from the reported one (ZA123B)"}},
  };
  for (const R& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(ResetSigns(c.record()), ElementsAreArray(c.signs));
  }
}

TEST(ResetSigns, RaiseToCautionInEvaluate) {
  smart::Data d = Hours(1000);
  // The limit for 1,000 h is 1,100 h, so 2,000 h gives exactly one sign, which Evaluate must turn
  // into a reason and not a note.
  d.DevStats = Make<smart::DevStats>([](auto& x) { x.PowerOnHours = 2000; });
  Result r = Evaluate(d);
  EXPECT_EQ(r.Level, CAUTION);
  ASSERT_EQ(r.Reasons.size(), 1u);
  EXPECT_THAT(r.Reasons[0], ::testing::HasSubstr("probably reset"));
}

TEST(HourSources, ZeroDeviceStatisticsCountsZeroFarmDoesNot) {
  smart::Data d = Hours(5);
  d.DevStats = Make<smart::DevStats>([](auto& x) { x.PowerOnHours = 0; });
  // A FARM value of 0 is treated as not reported, whereas the optional device-statistics field can
  // tell a real 0 from an absent one.
  d.Farm = Make<smart::Farm>([](auto& x) { x.PowerOnHours = 0; });
  std::vector<HourSource> s = HourSources(d);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].Name, "SMART");
  EXPECT_EQ(s[1].Name, "device statistics");
  EXPECT_EQ(s[1].Hours, 0);

  EXPECT_EQ(RealHours(d), 5);
  d.Farm->PowerOnHours = 70;
  EXPECT_EQ(RealHours(d), 70);
  // An empty record has no source, and -1 keeps that apart from a drive that reports 0 hours.
  EXPECT_EQ(RealHours(smart::Data{}), -1);
}

TEST(RealCycles, LargestOfTheThreeCounts) {
  // The same record grows step by step, so each expectation depends on the counts set above it.
  smart::Data d;
  EXPECT_EQ(RealCycles(d), -1);
  d.PowerCycleCount = 10;
  EXPECT_EQ(RealCycles(d), 10);
  d.DevStats = Make<smart::DevStats>([](auto& x) { x.PowerOnResets = 12; });
  EXPECT_EQ(RealCycles(d), 12);
  // 11 is below the 12 resets already found, so a later source must replace the result only when
  // it is larger.
  d.Farm = Make<smart::Farm>([](auto& x) { x.PowerCycles = 11; });
  EXPECT_EQ(RealCycles(d), 12);
  d.Farm->PowerCycles = 40;
  EXPECT_EQ(RealCycles(d), 40);
}

TEST(UsageProfile, Classes) {
  // The lower bounds are inclusive: exactly 24 and exactly 4 fall into the higher class, while 39
  // / 10 = 3.9 drops to short sessions. A 0 on either side gives an empty text, and with 0 cycles
  // there is no ratio to compute.
  EXPECT_EQ(UsageProfile(24, 1), "≈ 24.0 h per power-on – mostly continuous operation (server / NAS)");
  EXPECT_EQ(UsageProfile(40, 10), "≈ 4.0 h per power-on – regular desktop or external-drive use");
  EXPECT_EQ(UsageProfile(39, 10),
            "≈ 3.9 h per power-on – mostly short sessions (frequently switched on and off)");
  EXPECT_EQ(UsageProfile(0, 5), "");
  EXPECT_EQ(UsageProfile(5, 0), "");
}

TEST(Recording, FarmTextThenWholeWordsOfTheFamily) {
  struct C {
    std::string family, farm, want;
  };
  // In "SMRT" and "XCMR" a letter touches the word, so there is no word boundary and no match. The
  // row with FARM text "CMR" shows that the log overrides a family that says SMR.
  for (const C& c : std::vector<C>{{"WD Red (SMR)", "", "SMR"},
                                   {"WD Red Plus CMR", "", "CMR"},
                                   {"SMRT drives", "", ""},
                                   {"XCMR", "", ""},
                                   {"smr lower case", "", ""},
                                   {"WD Red (SMR)", "CMR", "CMR"},
                                   {"", "", ""}}) {
    smart::Data d;
    d.ModelFamily = c.family;
    // The log is created only for rows with a text, so the others cover records with no FARM log;
    // a log that is present but has no text is checked after the loop.
    if (!c.farm.empty()) d.Farm = Make<smart::Farm>([&c](auto& x) { x.Recording = c.farm; });
    EXPECT_EQ(Recording(d), c.want) << c.family << " / " << c.farm;
  }
  // A FARM log without a recording text falls back to the family.
  smart::Data d;
  d.ModelFamily = "X SMR";
  d.Farm = smart::Farm{};
  EXPECT_EQ(Recording(d), "SMR");
}

TEST(Level, StringsOrderAndExitStatus) {
  EXPECT_EQ(UNKNOWN.String(), "UNKNOWN");
  EXPECT_EQ(GOOD.String(), "GOOD");
  EXPECT_EQ(CAUTION.String(), "CAUTION");
  EXPECT_EQ(BAD.String(), "BAD");
  // The explicit constructor accepts any integer, so values on both sides of the named range must
  // still map to a text.
  EXPECT_EQ(Level(7).String(), "UNKNOWN");
  EXPECT_EQ(Level(-1).String(), "UNKNOWN");
  EXPECT_LT(UNKNOWN, GOOD);
  EXPECT_LT(GOOD, CAUTION);
  EXPECT_LT(CAUTION, BAD);
  EXPECT_EQ(fmt::format("{}", CAUTION), "CAUTION");

  // CAUTION ends with a higher status than BAD, so the order of statuses is not that of the
  // levels, and UNKNOWN ends with 0 just like GOOD.
  EXPECT_EQ(ExitStatus(CAUTION), 4);
  EXPECT_EQ(ExitStatus(BAD), 3);
  EXPECT_EQ(ExitStatus(GOOD), 0);
  EXPECT_EQ(ExitStatus(UNKNOWN), 0);
}

}  // namespace
}  // namespace platterly::health
