// pdf: disk reports as a PDF file, read from the disks or rendered from a
// saved report or erasure certificate; with -cloud each report is stored in
// the Norvale Platterly Cloud first and its ID printed into the PDF.
#include "pdf/pdf.h"

#include <fmt/format.h>
#include <time.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "cli/app.h"
#include "cli/erase.h"
#include "cli/files.h"
#include "cloud/certificate.h"
#include "cloud/client.h"
#include "report/report.h"
#include "term/term.h"

namespace platterly::cli {

// One disk to print: the disk, its SMART record (may be absent), the read
// error (may be absent) and, only with -from, the saved file's bytes.
struct pdfItem {
  disk::Disk d;
  std::optional<smart::Data> s;
  std::optional<base::Error> err;
  std::string body;
};

namespace {

constexpr std::string_view kPDFUsage =
    "Usage: platterly pdf [<disk>…] [-o file.pdf] [-usb] [-cloud]\n"
    "       platterly pdf -from <report.json> [-o file.pdf] [-cloud]";

// Uses localtime_r because it fills the caller's struct instead of a buffer shared by the whole
// process. The zone is the process's own, so TZ decides what hour appears in file names and in the
// header.
struct tm Local(Clock::time_point t) {
  std::time_t secs = Clock::to_time_t(t);
  struct tm local {};
  localtime_r(&secs, &local);
  return local;
}

// strftime of the local time.
std::string LocalFormat(Clock::time_point t, const char* format) {
  struct tm local = Local(t);
  char buf[96];
  // strftime returns 0 when the text does not fit, and the buffer's content is then unspecified.
  // Building the string from n gives an empty string in that case.
  std::size_t n = std::strftime(buf, sizeof buf, format, &local);
  return std::string(buf, n);
}

std::string Join(const std::vector<std::string>& words, std::string_view sep) {
  std::string s;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) s += sep;
    s += words[i];
  }
  return s;
}

// The path made absolute for the "PDF saved" line; unchanged when the
// working folder cannot be had.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing. The file need not
  // exist, and lexically_normal folds "." and ".." by text alone, without following symbolic
  // links.
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return path;
  return abs.lexically_normal().string();
}

}  // namespace

// Keeps the host up to its first dot, or all of it when there is none, and turns each run of other
// bytes into one "-". "Jörg's  PC" becomes "J-rg-s-PC": the two bytes of "ö" form one run, as do
// the two blanks. "a/../b" is cut to "a/" first and gives "a-". An empty host leaves two dashes in
// a row before the date.
std::string DefaultPDFName(std::string_view host, Clock::time_point now) {
  host = host.substr(0, host.find('.'));
  std::string name;
  bool run = false;  // the last character written stands for a run
  for (char c : host) {
    // The ranges are spelled out so that the result does not depend on the locale; bytes of
    // multi-byte UTF-8 characters fall outside them whether char is signed or not.
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    if (keep) {
      name += c;
      run = false;
    } else if (!run) {
      name += '-';
      run = true;
    }
  }
  return fmt::format("platterly-report-{}-{}.pdf", name, LocalFormat(now, "%Y%m%d-%H%M"));
}

// The upload comes first because the certificate's ID has to be printed in the PDF. If it is
// refused, the method returns before any file is written, unlike cmdPDF, which notes a failed
// report upload in the PDF and carries on.
int App::writeErasurePDF(const base::Context& ctx, const cloud::Erasure& cert,
                         const std::string& body, const std::string& out_path, bool store) {
  std::vector<std::string> extra;
  if (store) {
    auto stored = Cloud.UploadErasure(ctx, body);
    if (!stored) return cloudFail(stored.error());
    const std::string id = base::StripControl(stored->ID);
    errorf("  stored as {}\n", id);
    extra.push_back("Cloud certificate ID: " + id + " · " + base::StripControl(stored->URL));
  }
  const std::string path = out_path.empty()
                               ? "platterly-erasure-" + LocalFormat(Now(), "%Y%m%d-%H%M") + ".pdf"
                               : out_path;
  const std::string bytes = erasurePDF(*this, cert, extra);
  if (auto written = writeUserFile(path, bytes, 0644, sudoOwner(Euid, Getenv)); !written)
    return fail(written.error());
  chownToSudoUser(path, Euid, Getenv);
  println(paint(term::Green, "PDF saved: ") + path);
  return 0;
}

// Collects the disks as items, prints them all into one text, uploading on the way, and renders
// that text at the end. Returns 2 for wrong usage, 1 for a failure, 0 when the picker is left, and
// otherwise the status of the worst health level.
int App::cmdPDF(const base::Context& ctx, const std::vector<std::string>& args) {
  FlagSet flags = newFlags("pdf", std::string(kPDFUsage));
  std::string* out_path =
      flags.String("o", "", "output file (default: platterly-report-<host>-<date>.pdf)");
  bool* usb =
      flags.Bool("usb", false,
                 "read SMART of USB disks over USB (needs sudo and libusb; briefly ejects them)");
  bool* store = flags.Bool(
      "cloud", false,
      "store each report in the Norvale Platterly Cloud and print its report ID in the PDF");
  std::string* from = flags.String(
      "from", "",
      "a saved report file (platterly info --json \"capture\") instead of reading disks");
  Interspersed parsed = parseInterspersed(flags, args);
  if (parsed.Err) return 2;

  std::vector<pdfItem> items;
  if (!from->empty()) {
    if (!parsed.Args.empty() || *usb) {
      flags.Usage(flags);
      return 2;
    }
    // A certificate is tried first. When readErasure yields none, the same path is read as a saved
    // report, so the error for a missing file comes from readCapture.
    if (auto cert = readErasure(*from))
      return writeErasurePDF(ctx, cert->erasure, cert->body, *out_path, *store);
    auto saved = readCapture(*from, drivedb());
    if (!saved) return fail(saved.error());
    // The saved bytes are kept beside the parsed record so that -cloud can send the file exactly
    // as it was, not a newly built payload.
    items.push_back(pdfItem{.d = std::move(saved->capture.Disk),
                            .s = std::move(saved->capture.Data),
                            .err = std::nullopt,
                            .body = std::move(saved->body)});
  } else {
    auto disks = selectDisks(ctx, parsed.Args, true);
    if (!disks) {
      if (disks.error().Is(errCanceled)) return 0;
      return fail(disks.error());
    }
    if (*usb && !root()) {
      errorln(paint(term::Yellow,
                    "Note: -usb needs sudo – USB disks are reported without SMART data."));
      *usb = false;
    }
    for (const disk::Disk& d : *disks) {
      // Progress goes to the error stream, which leaves the "PDF saved" line alone on standard
      // output.
      errorf("Reading {} …\n", base::StripControl(d.ID));
      // A failed read does not end the loop. The error travels in the item, so the disk still gets
      // its section in the PDF.
      SMARTRead got = readDiskSMART(ctx, d, *usb);
      items.push_back(
          pdfItem{.d = d, .s = std::move(got.Record), .err = std::move(got.Err), .body = {}});
    }
  }

  // The PDF writer turns the colours into text colours, so the text is
  // always made with colour.
  std::ostringstream text;
  report::Printer p(text, true);
  p.NoUSBPassThrough = Texts.NoUSBPassThrough;
  health::Level worst = health::UNKNOWN;
  std::vector<std::string> ids;
  bool upload_failed = false;
  for (const pdfItem& it : items) {
    // Points into the item, which outlives this pass of the loop; null stands for a disk without a
    // SMART record.
    const smart::Data* record = it.s ? &*it.s : nullptr;
    const std::string note = it.d.ID.empty() ? "" : usbNote(it.d);
    health::Result verdict = p.Report(it.d, record, it.err, note);
    if (verdict.Level > worst) worst = verdict.Level;
    if (!*store) continue;

    base::Result<std::string> body = from->empty() ? payload(it.d, record) : it.body;
    // Having nothing to send is not a failed upload: upload_failed stays false and the exit status
    // still follows the health level.
    if (!body) {
      p.Row("Cloud",
            p.Paint(term::Yellow, "not stored – " + base::StripControl(body.error().Message())));
      p.Blank();
      continue;
    }
    auto stored = Cloud.Upload(ctx, *body);
    if (!stored) {
      p.Row("Cloud",
            p.Paint(term::Red, "upload failed – " + base::StripControl(stored.error().Message())));
      p.Blank();
      upload_failed = true;
      continue;
    }
    // Writes to the same stream as the printer, so the rows land below this disk's report and
    // before the next one.
    printCloudRows(text, true, *stored);
    ids.push_back(base::StripControl(stored->ID));
    errorf("  stored as {}\n", ids.back());
  }

  const system::SystemInfo info = Sys->Info();
  const std::string path = out_path->empty() ? DefaultPDFName(info.Hostname, Now()) : *out_path;
  const Clock::time_point now = Now();
  std::vector<std::string> header{
      "Generated " + LocalFormat(now, "%Y-%m-%d %H:%M %Z") + " on " + info.Hostname,
      info.OS + " · " + info.Hardware,
      fmt::format("{} disk(s) · platterly {}", items.size(), Version),
  };
  if (!ids.empty()) header.push_back("Cloud report ID(s): " + Join(ids, ", "));
  const std::string creator = "platterly " + Version;
  const std::string bytes =
      pdf::Render("Disk Health Report", header, creator + " · " + std::string(kPDFNotice),
                  kPDFAuthor, creator, now, text.str());

  if (auto written = writeUserFile(path, bytes, 0644, sudoOwner(Euid, Getenv)); !written) {
    errorln("Error writing PDF:", written.error().Message());
    return 1;
  }
  chownToSudoUser(path, Euid, Getenv);
  println(paint(term::Green, "PDF saved: ") + Absolute(path));
  // A failed upload outranks the health level: a CAUTION disk would give 4, but the command
  // returns 1. The PDF is already saved by then.
  if (upload_failed) {
    errorln(
        paint(term::Yellow, "Note: at least one cloud upload failed – see the PDF for details."));
    return 1;
  }
  return ExitCode(worst);
}

}  // namespace platterly::cli
