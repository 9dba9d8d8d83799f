#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "cli/app.h"

namespace platterly::cli {

namespace {

struct Entry {
  std::string synopsis;
  std::vector<std::string> description;  // one element per line
};

// Synopses shorter than this (with their two leading blanks, counted in
// characters) share their line with the description.
constexpr std::size_t kColumn = 30;

std::vector<Entry> Entries(const system::Texts& t) {
  return {
      {"platterly",
       {"choose disks from a list and show their report",
        "(without a terminal: report for all disks)"}},
      {"platterly list", {"short overview of all physical disks"}},
      {"platterly info <disk>…", {fmt::format("detailed report (e.g. platterly info {})",
                                              t.ExampleDisk)}},
      {"sudo platterly test [<disk>] [-full]", {"surface read test (read-only)"}},
      {"sudo platterly inspect [<disk>] [-no-selftest] [-no-cloud]",
       {"used-drive check: surface, SMART, short self-test and the",
        "drive's cloud history, with advice (read-only)"}},
      {"sudo platterly bench [<disk>] [-seconds N] [-no-write]",
       {"speed: sequential and random 4K read and write (writes",
        "go to a test file that is removed afterwards)"}},
      {"sudo platterly rescue <disk> <image file> [-retries N]",
       {"copy a failing disk to an image, readable parts",
        "first (read-only; Ctrl-C stops, run again to continue)"}},
      {"sudo platterly repair <disk> [-range START:END]… [-confirm <disk>]",
       {"rewrite sectors the drive cannot read, so it replaces",
        "them (writes only those; their contents are lost)"}},
      {"sudo platterly capacity <disk> [-confirm <disk>] [-no-format]",
       {"find out how much a USB stick or card really stores",
        "(erases it, then formats the part that exists as exFAT)"}},
      {fmt::format("{}platterly format <disk> [-fs {}] [-name NAME]",
                   t.FormatRootReason.empty() ? "" : "sudo ", t.FileSystems),
       {fmt::format("erase an external disk into one volume (like {})", t.DiskTool)}},
      {"sudo platterly wipe <disk> [-verify sample|full] [-o cert.pdf] [-save cert.json]",
       {"erase a disk securely: overwrite, check, erasure certificate"}},
      {"platterly check [<disk>…] [-usb] [-q]",
       {"one line per disk; exit code 3 BAD, 4 CAUTION (for scripts)"}},
      {"platterly watch [<disk>…] [-every 30m] [-usb] [-exec command]",
       {"check again and again, report disks that get worse"}},
      {"platterly selftest [<disk>] [-extended] [-status]",
       {"run the drive's own self-test (USB disks: with sudo)"}},
      {"sudo platterly usb [<disk>]",
       {"read SMART directly over USB (experimental;", "needs libusb, briefly ejects the disk)"}},
      {"platterly pdf [<disk>…] [-o file.pdf] [-usb] [-cloud]",
       {"export the report as a PDF file; -cloud also stores",
        "it in the Norvale Platterly Cloud and prints the report ID;",
        "-from <report.json> renders a saved report instead"}},
      {"platterly upload [<disk>…] [-usb] [-y]",
       {"store reports in the Norvale Platterly Cloud;",
        "-from <report.json> uploads a saved report byte for byte"}},
      {"platterly lookup <report-id> | <drive-id> | <model> <serial>",
       {"show a stored report or the history of a drive"}},
      {"platterly install [smartmontools|libusb]",
       {fmt::format("install the optional helpers with {}", t.PackageManager)}},
      {"platterly update [-check]", {"update to the latest release (signature-verified)"}},
      {"platterly --info", {"version, system and component information"}},
      {"platterly --help", {"this help"}},
  };
}

}  // namespace

std::string UsageText(std::string_view version, const system::Texts& texts) {
  std::string out = fmt::format("platterly {} – disk health check for {}\n{}\n\nUsage:\n", version,
                                texts.OSName, kCopyright);
  const std::string indent(kColumn, ' ');
  for (const Entry& e : Entries(texts)) {
    std::string head = "  " + e.synopsis;
    if (base::RuneCount(head) < kColumn)
      out += base::PadRight(head, kColumn);
    else
      out += head + "\n" + indent;
    for (std::size_t i = 0; i < e.description.size(); ++i) {
      if (i > 0) out += indent;
      out += e.description[i] + "\n";
    }
  }
  out += fmt::format(
      "\n<disk> can be {}, {} or a partition such as {}.\n"
      "Without <disk>, an interactive list lets you choose.\n"
      "\n{}\n"
      "Cloud endpoint: PLATTERLY_CLOUD_URL (default: the Norvale Platterly Cloud).\n",
      texts.ExampleDisk, texts.ExampleDevice, texts.ExamplePartition, texts.SMARTNote);
  return out;
}

}  // namespace platterly::cli
