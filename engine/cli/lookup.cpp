// lookup: one stored report of the Norvale Platterly Cloud by its report ID,
// or the history of a drive by drive ID or by model and serial number. Every
// text shown came from the service: the client strips its control
// characters, and so does every line here, whoever made the record.
#include <fmt/format.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "cli/app.h"
#include "cli/flags.h"
#include "cloud/client.h"
#include "report/report.h"
#include "term/term.h"

namespace platterly::cli {

namespace {

using base::StripControl;

constexpr std::string_view kLookupUsage =
    "Usage: platterly lookup <report-id>        (RP-XXXXX-XXXXX)\n"
    "       platterly lookup <drive-id>         (DR-XXXXX-XXXXX)\n"
    "       platterly lookup <model> <serial>   (quote the model if it contains spaces)";

bool HasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// The colour of a health word the service sent.
std::string_view HealthCode(std::string_view health) {
  if (health == "BAD") return term::Red;
  if (health == "GOOD") return term::Green;
  if (health == "CAUTION") return term::Yellow;
  return term::Dim;
}

// A known count with thousands grouping; "" (the row is left out) when absent.
std::string Count(const std::optional<std::int64_t>& n, std::string_view unit = "") {
  if (!n) return "";
  return term::Thousands(*n) + std::string(unit);
}

// A history column: the count, or "–" when the report has none.
std::string Column(const std::optional<std::int64_t>& n) { return n ? term::Thousands(*n) : "–"; }

}  // namespace

int App::cmdLookup(const base::Context& ctx, const std::vector<std::string>& words) {
  // lookup has no flags, but a word that looks like one ("--json" from a
  // script) is refused as an unknown flag rather than sent to the service
  // as a model or serial; a model that starts with "-" follows "--".
  FlagSet flags = newFlags("lookup", std::string(kLookupUsage));
  Interspersed parsed = parseInterspersed(flags, words);
  if (parsed.Err) return 2;
  const std::vector<std::string>& args = parsed.Args;
  if (args.size() == 1 && HasPrefixFold(args[0], "RP-")) return lookupReport(ctx, args[0]);
  if (args.size() == 1 && HasPrefixFold(args[0], "DR-"))
    return printHistory(Cloud.DriveByID(ctx, args[0]));
  if (args.size() == 2) return printHistory(Cloud.DriveByModelSerial(ctx, args[0], args[1]));
  errorln(kLookupUsage);
  return 2;
}

int App::lookupReport(const base::Context& ctx, std::string_view id) {
  auto got = Cloud.GetReport(ctx, id);
  if (!got) return cloudFail(got.error());
  const cloud::Report& r = *got;

  report::Printer p(out(), Style.Color);
  p.Header(report::Title({r.ID, r.Drive.Model}));
  p.Row("Health", p.Paint(std::string(term::Bold) + std::string(HealthCode(r.Summary.Health)),
                          "● " + StripControl(r.Summary.Health)));
  for (const std::string& code : r.Flags)
    p.Row("Cloud warning", p.Paint(term::Yellow, StripControl(cloud::FlagText(code))));
  if (!r.CreatedAt.empty()) {
    std::string recorded = StripControl(r.CreatedAt.substr(0, r.CreatedAt.find('.')));
    if (auto t = recorded.find('T'); t != std::string::npos) recorded[t] = ' ';
    p.Row("Recorded", recorded + " UTC");
  }
  p.Row("Model", StripControl(r.Drive.Model));
  p.Row("Serial number", StripControl(r.Drive.Serial));
  p.Row("Drive ID", StripControl(r.DriveID));
  p.Row("Firmware", StripControl(r.Drive.Firmware));
  if (r.Drive.CapacityBytes)
    p.Row("Capacity", term::Bytes(static_cast<double>(*r.Drive.CapacityBytes)));
  p.Row("Power-on hours", Count(r.Summary.PowerOnHours, " h"));
  p.Row("Power cycles", Count(r.Summary.PowerCycles));
  p.Row("Temperature", Count(r.Summary.TemperatureC, " °C"));
  p.Row("Reallocated", Count(r.Summary.Reallocated));
  p.Row("Pending", Count(r.Summary.Pending));
  p.Row("Uncorrectable", Count(r.Summary.Uncorrectable));
  p.Row("Data source", StripControl(r.Source));
  const std::string sha = StripControl(r.SHA256);
  p.Row("SHA-256", sha.empty() ? "" : p.Paint(term::Dim, sha));
  p.Row("Page", StripControl(r.Links.Page));
  p.Row("Drive page", StripControl(r.Links.Drive));
  p.Row("Original data", StripControl(r.Links.Raw));
  p.Blank();
  out().flush();
  return 0;
}

int App::printHistory(const base::Result<cloud::History>& got) {
  if (!got) return cloudFail(got.error());
  const cloud::History& h = *got;

  report::Printer p(out(), Style.Color);
  p.Header(report::Title({h.DriveID, h.Model, fmt::format("{} report(s)", h.Count)}));
  p.Row("Serial number", StripControl(h.Serial));
  p.Row("Drive page", StripControl(h.URL));
  p.Blank();

  // Widths count characters, so a "–" or an accented model lines up.
  println(paint(term::Bold, "  " + base::PadRight("DATE", 11) + " " + base::PadRight("REPORT", 15) +
                                " " + base::PadRight("HEALTH", 9) + " " +
                                base::PadLeft("HOURS", 10) + " " + base::PadLeft("CYCLES", 8) +
                                " " + base::PadLeft("REALLOC", 8)));
  for (const cloud::HistoryReport& r : h.Reports) {
    std::string date = StripControl(r.CreatedAt.substr(0, r.CreatedAt.find('T')));
    std::string health = term::Pad(paint(HealthCode(r.Health), StripControl(r.Health)), 9);
    printf("  {} {} {} {} {} {}\n", base::PadRight(date, 11), base::PadRight(StripControl(r.ID), 15), health,
           base::PadLeft(Column(r.PowerOnHours), 10), base::PadLeft(Column(r.PowerCycles), 8),
           base::PadLeft(Column(r.Reallocated), 8));
    for (const std::string& code : r.Flags) {
      printf("  {}{}\n", std::string(28, ' '),
             paint(term::Yellow, "▲ " + StripControl(cloud::FlagText(code))));
    }
  }
  out().flush();
  return 0;
}

}  // namespace platterly::cli
