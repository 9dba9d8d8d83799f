/*
 * Turns one SMART record into a verdict by running a fixed sequence of rules over a single Result.
 * Once the record proves to have SMART data, Evaluate starts at GOOD and hands the Result to the
 * NVMe, attribute and cross-check rules, which append texts through raise and hint, so the call
 * order is also the order of the output. The remaining life is shared as well: the NVMe log writes
 * it first, and the attribute and device-statistics rules fill it only while it is still -1.
 * ResetSigns and Recording can be called alone and also feed the cross-checks.
 */
#include "health/health.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

#include "term/term.h"

namespace platterly::health {

namespace {

using term::Thousands;

// Texts of the NVMe critical-warning bits 0-5 (NVM Express base standard,
// SMART / Health Information log, byte 0); bits 6 and 7 have none.
constexpr std::array<std::string_view, 6> nvmeWarnings{
    "available spare below threshold",
    "temperature outside the allowed range",
    "reliability degraded (too many media errors)",
    "drive has been put into read-only mode",
    "volatile memory backup failed",
    "persistent memory region is read-only",
};

// Name fragments of the attributes that carry an SSD's remaining life,
// tested in this order as case-sensitive substrings.
constexpr std::array<std::string_view, 4> kLifeFragments{"Life_Left", "Wearout", "Remaining_Lifetime",
                                                         "Lifetime_Remain"};

// Whole words in the model family; compiled once (a function-local static
// is initialised exactly once, also with concurrent callers).
const RE2& SMRPattern() {
  // The word boundaries accept "WD Red (SMR)" but reject "SMRT"; matching is case-sensitive, so
  // "smr" does not count.
  static const RE2 pattern(R"(\bSMR\b)");
  return pattern;
}
const RE2& CMRPattern() {
  static const RE2 pattern(R"(\bCMR\b)");
  return pattern;
}

std::int64_t clamp(std::int64_t v) { return std::clamp<std::int64_t>(v, 0, 100); }

// clamp(100 - used) without overflowing on hostile values.
std::int64_t lifeFromUsed(std::int64_t used) {
  // The two early returns leave only 1 to 99 for the subtraction: 89 gives 11, 130 gives 0, and
  // the smallest 64-bit value gives 100, where 100 - used would overflow.
  if (used >= 100) return 0;
  if (used <= 0) return 100;
  return 100 - used;
}

bool isLifeAttr(std::string_view name) {
  return std::any_of(kLifeFragments.begin(), kLifeFragments.end(),
                     [&](std::string_view f) { return name.find(f) != std::string_view::npos; });
}

// The fixed set does not depend on the locale, and bytes of multi-byte characters never count as
// space, so such characters pass through CollapseSpace intact.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Go's strings.Join(strings.Fields(s), " ") for ASCII white space.
std::string CollapseSpace(std::string_view s) {
  std::string out;
  bool gap = false;
  for (char c : s) {
    if (IsSpace(c)) {
      gap = true;
      continue;
    }
    // A space is written only when another character follows and some output exists, which drops
    // leading and trailing runs: "  slow\n  writes \t " becomes "slow writes".
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

// Both serial numbers without white space, in upper case, byte for byte.
bool sameSerial(std::string_view a, std::string_view b) {
  auto norm = [](std::string_view s) {
    std::string out;
    for (char c : s) {
      if (IsSpace(c)) continue;
      // The cast is required because toupper is undefined for negative values other than EOF, and
      // bytes above 127 are negative where char is signed.
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
  };
  return norm(a) == norm(b);
}

void evaluateNVMe(const smart::NvmeHealth& n, Result& r) {
  // Bits go from lowest to highest, so 0b1001 yields the spare text before the read-only text; the
  // loop ends at bit 5, so 0xC0 raises nothing.
  for (std::size_t bit = 0; bit < nvmeWarnings.size(); ++bit) {
    if ((n.CriticalWarning >> bit) & 1)
      r.raise(BAD, fmt::format("NVMe critical warning: {}", nvmeWarnings[bit]));
  }
  if (n.MediaErrors > 0)
    r.raise(CAUTION, fmt::format("{} media/data integrity errors", Thousands(n.MediaErrors)));
  // No check for -1 is needed because this rule runs before the other life sources. The reason
  // below prints the unclamped percentage, so 130 used reads "130 %" beside a life of 0.
  r.Life = lifeFromUsed(n.PercentageUsed);
  if (n.PercentageUsed >= 90) r.raise(CAUTION, fmt::format("{} % of rated endurance used", n.PercentageUsed));
  if (n.NumErrLogEntries > 0)
    r.hint(fmt::format("{} entries in the NVMe error log (often harmless, e.g. rejected commands)",
                       Thousands(n.NumErrLogEntries)));
}

void evaluateAttributes(const smart::Data& d, bool ssd, Result& r) {
  for (const smart::Attr& a : d.AtaSmartAttributes.Table) {
    if (a.WhenFailed == "now" || a.WhenFailed == "FAILING_NOW") {
      r.raise(BAD, fmt::format("attribute {:02X} ({}) is at or below the vendor threshold", a.ID, a.Name));
    } else if (a.WhenFailed == "past" || a.WhenFailed == "In_the_past") {
      r.raise(CAUTION,
              fmt::format("attribute {:02X} ({}) was at or below the threshold in the past", a.ID, a.Name));
    }

    const std::int64_t raw = a.Raw.Value;
    if (auto it = CriticalAttrs.find(a.ID); it != CriticalAttrs.end() && raw >= 1)
      r.raise(CAUTION, fmt::format("{} {}", Thousands(raw), it->second));

    if (raw >= 1) {
      switch (a.ID) {
        case 10:
          r.hint(fmt::format("{} spin-up retries – check the motor or power supply", Thousands(raw)));
          break;
        case 187:
          r.hint(fmt::format("{} reported uncorrectable errors", Thousands(raw)));
          break;
        case 199:
          r.hint(fmt::format("{} interface CRC errors – usually the cable or adapter, not the disk itself",
                             Thousands(raw)));
          break;
        default:
          break;
      }
    }

    // The -1 test makes the first matching row win and protects a life already taken from the NVMe
    // log. The attribute's Value is used, not its raw count, and is clamped: 200 becomes 100.
    if (ssd && r.Life == -1 && isLifeAttr(a.Name)) r.Life = clamp(a.Value);
  }
}

void crossChecks(const smart::Data& d, bool ssd, Result& r) {
  for (std::string& sign : ResetSigns(d)) r.raise(CAUTION, std::move(sign));

  if (d.DevStats) {
    const smart::DevStats& s = *d.DevStats;
    if (s.ReportedUncorrectable && *s.ReportedUncorrectable > 0)
      r.hint(fmt::format("{} uncorrectable errors reported in the device statistics",
                         Thousands(*s.ReportedUncorrectable)));
    if (s.OverTempMinutes && *s.OverTempMinutes > 0)
      r.hint(
          fmt::format("ran {} min above its specified maximum temperature", Thousands(*s.OverTempMinutes)));
    // This is the last source of the life value: 7 % used gives 93, but only when neither the NVMe
    // log nor an attribute supplied one.
    if (r.Life == -1 && s.EnduranceUsedPercent) r.Life = lifeFromUsed(*s.EnduranceUsedPercent);
  }

  if (d.NvmeLog) {
    const smart::NvmeHealth& n = *d.NvmeLog;
    if (n.CriticalTempMinutes > 0)
      r.hint(fmt::format("ran {} min above its critical temperature", Thousands(n.CriticalTempMinutes)));
    else if (n.WarningTempMinutes > 0)
      r.hint(fmt::format("ran {} min above its warning temperature", Thousands(n.WarningTempMinutes)));
  }

  // The limit is strict, so 300,000 is silent and 300,001 adds the note. The name must match too,
  // as ID 193 alone is not enough. An unknown rotation rate leaves ssd false, so such a drive is
  // still checked.
  if (const smart::Attr* a = d.Attr(193); a && a->Name == "Load_Cycle_Count" && a->Raw.Value > 300000 && !ssd)
    r.hint(fmt::format("{} head load cycles – many drives are rated for 300,000–600,000",
                       Thousands(a->Raw.Value)));

  if (Recording(d) == "SMR")
    r.hint("SMR (shingled) recording – slow sustained writes, not recommended for RAID/NAS");

  if (!d.DBWarning.empty())
    r.hint(fmt::format("known issue for this model/firmware (smartmontools drive database): {}",
                       CollapseSpace(d.DBWarning)));
}

}  // namespace

std::string_view Level::String() const {
  switch (value_) {
    case 1:
      return "GOOD";
    case 2:
      return "CAUTION";
    case 3:
      return "BAD";
    default:
      return "UNKNOWN";
  }
}

int ExitStatus(Level level) {
  // The numbers do not follow severity, as CAUTION gives 4 and BAD gives 3; to find the worst of
  // several drives, compare levels, not exit statuses.
  if (level == CAUTION) return 4;
  if (level == BAD) return 3;
  return 0;
}

void Result::raise(health::Level level, std::string text) {
  Level = std::max(Level, level);
  Reasons.push_back(std::move(text));
}

void Result::hint(std::string text) { Notes.push_back(std::move(text)); }

Result Evaluate(const smart::Data* d) {
  Result r;
  // This test must precede the first dereference, since d may be null; the untouched Result is
  // then the answer for an unknown state.
  if (!smart::HasSMART(d)) return r;
  r.Level = GOOD;

  if (d->SmartStatus && !d->SmartStatus->Passed)
    r.raise(BAD, "SMART overall status: FAILED – the drive predicts its own failure");

  if (d->NvmeLog) evaluateNVMe(*d->NvmeLog, r);

  // A missing rotation rate gives false, so a drive of unknown kind is treated like a hard disk
  // below, except that an NVMe log also selects the 70 °C limit.
  const bool ssd = d->RotationRate && *d->RotationRate == 0;
  evaluateAttributes(*d, ssd, r);

  // Only the first entry is judged, so older failures have no effect. A test without a Passed
  // flag, such as an aborted one, adds nothing.
  if (const std::vector<smart::SelfTest>& tests = d->SelfTests(); !tests.empty()) {
    const smart::SelfTest& last = tests.front();
    if (last.Status.Passed && !*last.Status.Passed)
      r.raise(CAUTION, fmt::format("last self-test failed ({}, at {} h): {}", last.Type.String,
                                   Thousands(last.LifetimeHours), last.Status.String));
  }

  if (std::int64_t errors = d->ErrorLogCount(); errors > 0)
    r.hint(fmt::format("{} entries in the ATA error log", Thousands(errors)));

  if (d->Temperature) {
    const std::int64_t t = d->Temperature->Current;
    if (ssd || d->NvmeLog) {
      if (t >= 70) r.hint(fmt::format("temperature {} °C is high", t));
    } else if (t >= 55) {
      r.hint(fmt::format("{} °C is warm for a hard disk (ideally below 45 °C)", t));
    }
  }

  crossChecks(*d, ssd, r);
  return r;
}

std::vector<HourSource> HourSources(const smart::Data& d) {
  std::vector<HourSource> out;
  // SMART must stay the first entry, because ResetSigns looks for its baseline at the front of
  // this list.
  if (d.PowerOnTime) out.push_back({"SMART", d.PowerOnTime->Hours});
  if (d.DevStats && d.DevStats->PowerOnHours) out.push_back({"device statistics", *d.DevStats->PowerOnHours});
  if (d.Farm && d.Farm->PowerOnHours > 0) out.push_back({"Seagate FARM log", d.Farm->PowerOnHours});
  return out;
}

bool HoursMismatch(std::int64_t smart_hours, std::int64_t other) {
  // For 1,000 hours the margin is 100, so 1,100 passes and 1,101 does not; for 100 hours the floor
  // of 48 puts the limit at 148. SatAdd keeps the sum from overflowing near the 64-bit maximum.
  const std::int64_t margin = std::max<std::int64_t>(48, smart_hours / 10);
  return other > smart::SatAdd(smart_hours, margin);
}

std::vector<std::string> ResetSigns(const smart::Data& d) {
  std::vector<std::string> out;
  const std::vector<HourSource> sources = HourSources(d);
  // Without SMART hours there is no baseline, and the other sources are not compared with each
  // other.
  if (sources.size() >= 2 && sources.front().Name == "SMART") {
    const std::int64_t smart_hours = sources.front().Hours;
    for (std::size_t i = 1; i < sources.size(); ++i) {
      if (HoursMismatch(smart_hours, sources[i].Hours))
        out.push_back(fmt::format(
            "SMART shows {} power-on hours, but the {} shows {} h – the SMART data was probably reset",
            Thousands(smart_hours), sources[i].Name, Thousands(sources[i].Hours)));
    }
  }
  if (d.Farm) {
    if (d.PowerCycleCount) {
      const std::int64_t c = *d.PowerCycleCount;
      // For 50 cycles a tenth is 5, so the floor of 10 applies and the limit is 60.
      const std::int64_t limit = smart::SatAdd(c, std::max<std::int64_t>(10, c / 10));
      if (d.Farm->PowerCycles > limit)
        out.push_back(
            fmt::format("SMART shows {} power cycles, but the Seagate FARM log shows {} – the SMART data was "
                        "probably reset",
                        Thousands(c), Thousands(d.Farm->PowerCycles)));
    }
    if (!d.Farm->Serial.empty() && !sameSerial(d.Farm->Serial, d.SerialNumber))
      out.push_back(fmt::format("the serial number in the FARM log ({}) differs from the reported one ({})",
                                d.Farm->Serial, d.SerialNumber));
  }
  return out;
}

std::int64_t RealHours(const smart::Data& d) {
  const std::vector<HourSource> sources = HourSources(d);
  if (sources.empty()) return -1;
  std::int64_t best = sources.front().Hours;
  for (const HourSource& s : sources) best = std::max(best, s.Hours);
  return best;
}

std::int64_t RealCycles(const smart::Data& d) {
  // Starting from -1 lets a device-statistics count of 0 replace "unknown", while a FARM count of
  // 0 is ignored.
  std::int64_t c = d.PowerCycleCount.value_or(-1);
  if (d.DevStats && d.DevStats->PowerOnResets && *d.DevStats->PowerOnResets > c)
    c = *d.DevStats->PowerOnResets;
  if (d.Farm && d.Farm->PowerCycles > 0 && d.Farm->PowerCycles > c) c = d.Farm->PowerCycles;
  return c;
}

std::string UsageProfile(std::int64_t hours, std::int64_t cycles) {
  // This guard also keeps the divisor from being zero. The class is chosen from the unrounded
  // ratio, so 39 hours over 10 cycles, 3.9, still counts as short sessions.
  if (hours < 1 || cycles < 1) return "";
  const double x = static_cast<double>(hours) / static_cast<double>(cycles);
  std::string_view kind = x >= 24  ? "mostly continuous operation (server / NAS)"
                          : x >= 4 ? "regular desktop or external-drive use"
                                   : "mostly short sessions (frequently switched on and off)";
  return fmt::format("≈ {:.1f} h per power-on – {}", x, kind);
}

std::string Recording(const smart::Data& d) {
  if (d.Farm && !d.Farm->Recording.empty()) return d.Farm->Recording;
  // SMR is tested first, so a family text holding both words is reported as SMR.
  if (RE2::PartialMatch(d.ModelFamily, SMRPattern())) return "SMR";
  if (RE2::PartialMatch(d.ModelFamily, CMRPattern())) return "CMR";
  return "";
}

}  // namespace platterly::health
