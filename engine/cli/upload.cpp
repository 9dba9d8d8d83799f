// upload: stores the SMART reports of chosen disks, or a saved report or
// erasure certificate byte for byte, in the Norvale Platterly Cloud, in
// terminal and machine form; and the cloud rows and error printing that
// lookup, pdf and the offers after reports share.
#include <fmt/format.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "api/records.h"
#include "api/stream.h"
#include "base/text.h"
#include "cli/app.h"
#include "cli/files.h"
#include "cli/machine.h"
#include "cloud/certificate.h"
#include "cloud/client.h"
#include "http/url.h"
#include "report/report.h"
#include "term/term.h"

namespace platterly::cli {

// One report to upload: the disk, its SMART record and the payload bytes
// (for -from the file's bytes unchanged).
struct item {
  disk::Disk d;
  // Title and the confirmation list read d and s, while body alone is sent. Changing d or s after
  // the payload is built therefore changes what the user sees, not what is stored.
  smart::Data s;
  std::string body;
};

namespace {

constexpr std::string_view kUploadUsage =
    "Usage: platterly upload [<disk>…] [-usb] [-y]\n"
    "       platterly upload -from <report.json> [-y]";
constexpr std::string_view kUSBHelp =
    "read SMART of USB disks over USB (needs sudo and libusb; briefly ejects them)";

std::string BoldCyan() { return std::string(term::Bold) + std::string(term::Cyan); }

// "sdb · Model", or the model alone when the disk has no identifier (a
// saved report), or the identifier alone without a model.
std::string Title(const disk::Disk& d, const smart::Data& s) { return report::Title({d.ID, s.ModelName}); }

std::string Upper(std::string s) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The machine form's state of a report upload.
std::string_view ReportState(const cloud::UploadResult& r) {
  // Limited is tested first, so a result with both flags set reads "limited". uploadStateText
  // keeps the same order, so the terminal and machine forms agree.
  if (r.Limited) return "limited";
  if (r.Duplicate) return "duplicate";
  return "stored";
}

}  // namespace

// Gives the terminal wording of a result that came back without an error. It sits outside the
// unnamed namespace because uploadAndPrint uses it too.
std::string_view uploadStateText(const cloud::UploadResult& r) {
  if (r.Limited) return "not stored again – daily limit for this drive reached";
  if (r.Duplicate) return "already stored (identical data)";
  return "stored";
}

// Prints the rows that follow the caller's own "Upload" row, ending with a blank line. It does not
// flush; both cmdUpload and uploadAndPrint do that afterwards.
void App::printCloudRows(std::ostream& w, bool color, const cloud::UploadResult& r) {
  report::Printer p(w, color);
  if (r.Limited) {
    p.Row("Cloud", p.Paint(term::Yellow,
                           "daily limit for this drive reached (2 per 24 h) – showing the latest "
                           "stored report"));
  }
  // Every text here is the service's: stripped again, whoever made the record.
  p.Row("Cloud report ID", p.Paint(BoldCyan(), base::StripControl(r.ID)));
  p.Row("Verify at", base::StripControl(r.URL));
  // Without a drive ID both drive rows are left out, so no empty values are shown.
  if (!r.DriveID.empty()) {
    p.Row("Cloud drive ID", p.Paint(BoldCyan(), base::StripControl(r.DriveID)));
    p.Row("Drive history", base::StripControl(r.DriveURL));
  }
  // When the limit was reached, the rows describe the latest stored report instead of the one just
  // sent, so no hash is shown that could be taken for the sent file's.
  if (!r.Limited) p.Row("SHA-256", p.Paint(term::Dim, base::StripControl(r.SHA256)));
  // Keeps only the date: "2024-05-01T10:00:00Z" becomes "2024-05-01". Without a 'T', find returns
  // npos and substr keeps the whole text, so an empty value stays empty.
  std::string first = base::StripControl(r.Drive.FirstSeen.substr(0, r.Drive.FirstSeen.find('T')));
  p.Row("Cloud history",
        fmt::format("{} report(s) for this drive, first on {}", r.Drive.Reports, first));
  for (const std::string& code : r.Flags)
    p.Row("Cloud warning", p.Paint(term::Yellow, base::StripControl(cloud::FlagText(code))));
  p.Blank();
}

// Prints the error and returns 1 in both branches, so a command can end with "return
// cloudFail(...)".
int App::cloudFail(const base::Error& err) {
  // The service's own answer speaks for itself; everything else is ours.
  if (auto api = cloud::AsAPIError(err)) {
    errorln(base::StripControl(api->Text()));
    return 1;
  }
  errorln("Error:", base::StripControl(err.Message()));
  return 1;
}

// Sends body exactly as given; cert only supplies the model, serial number and result for display.
// Returns 0 when stored, already stored or declined, and cloudFail's 1 when the upload fails.
int App::uploadErasure(const base::Context& ctx, const std::string& body,
                       const cloud::Erasure& cert, bool skip_question) {
  const std::string model = base::StripControl(cert.Disk.Model);
  // The question needs a person at a terminal. In a non-interactive run the upload goes ahead
  // without one, just as with -y.
  if (!skip_question && Interactive) {
    printf(
        "\nThis erasure certificate will be stored permanently in the Norvale Platterly Cloud "
        "({}):\n",
        http::RedactURL(Cloud.BaseURL));
    printf("  • {}  {}  ({}, {})\n", model, base::StripControl(cert.Disk.Serial),
           Upper(base::StripControl(cert.Result)), term::Bytes(static_cast<double>(body.size())));
    println(paint(term::Dim,
                  "  Anyone with its ID can see it; it is listed with the drive's reports. It "
                  "holds the drive's\n  identity and how Platterly erased and checked it – no host "
                  "name, user name or files."));
    if (!ask("Upload? [y/N] ", false)) {
      if (ctx.Canceled()) println("");  // a Ctrl-C ended the question: no line break came
      println("Nothing uploaded.");
      return 0;
    }
  }
  auto stored = Cloud.UploadErasure(ctx, body);
  if (!stored) return cloudFail(stored.error());
  const cloud::ErasureResult& r = *stored;

  report::Printer p(out(), Style.Color);
  println("");
  p.Header("Erasure certificate · " + model);
  p.Row("Upload", p.Paint(term::Green,
                          std::string("● ") +
                              (r.Duplicate ? "already stored (identical certificate)" : "stored")));
  p.Row("Certificate ID", p.Paint(BoldCyan(), base::StripControl(r.ID)));
  p.Row("Verify at", base::StripControl(r.URL));
  if (!r.DriveID.empty()) {
    p.Row("Cloud drive ID", p.Paint(BoldCyan(), base::StripControl(r.DriveID)));
    p.Row("Drive history", base::StripControl(r.DriveURL));
  }
  p.Row("SHA-256", p.Paint(term::Dim, base::StripControl(r.SHA256)));
  p.Blank();
  return 0;
}

// Works in three stages: collect the items, ask once for all of them, then upload them one by one.
// Status 2 means wrong usage, 1 that nothing could be collected or an upload failed, and 0 success
// or a cancelled or declined run.
int App::cmdUpload(const base::Context& ctx, const std::vector<std::string>& args) {
  FlagSet flags = newFlags("upload", std::string(kUploadUsage));
  bool* usb = flags.Bool("usb", false, std::string(kUSBHelp));
  bool* yes = flags.Bool("y", false, "upload without asking");
  std::string* from =
      flags.String("from", "", "upload a saved report file byte for byte instead of reading disks");
  Interspersed parsed = parseInterspersed(flags, args);
  if (parsed.Err) return 2;

  std::vector<item> items;
  if (!from->empty()) {
    // A saved file already fixes what is uploaded, so naming disks or adding -usb beside -from is
    // a usage error.
    if (!parsed.Args.empty() || *usb) {
      flags.Usage(flags);
      return 2;
    }
    // The certificate form is tried first. A file that readErasure does not accept goes on to
    // readCapture, whose error is the one the user sees.
    if (auto cert = readErasure(*from)) return uploadErasure(ctx, cert->body, cert->erasure, *yes);
    auto saved = readCapture(*from, drivedb());
    if (!saved) return fail(saved.error());
    items.push_back(item{.d = std::move(saved->capture.Disk),
                         .s = std::move(saved->capture.Data),
                         .body = std::move(saved->body)});
  } else {
    // Checked before the disks are selected, so a run without the needed rights ends at once.
    if (*usb && !root()) {
      errorln("-usb needs root privileges: sudo platterly upload -usb …");
      return 1;
    }
    auto disks = selectDisks(ctx, parsed.Args, true);
    if (!disks) {
      if (disks.error().Is(errCanceled)) return 0;
      return fail(disks.error());
    }
    for (const disk::Disk& d : *disks) {
      const std::string id = base::StripControl(d.ID);
      // Only this disk is passed over; the loop goes on, so internal disks named in the same
      // command are still uploaded.
      if (d.USB && !*usb) {
        errorf(
            "{}: skipped – USB disk; reading its SMART data needs: sudo platterly upload -usb "
            "{}\n",
            id, id);
        continue;
      }
      SMARTRead got = readDiskSMART(ctx, d, *usb);
      // The payload must be built before the record is moved into the item below, since it reads
      // that same record.
      auto body = payload(d, got.record());
      if (!body) {
        // A failed read is the cause of a failed payload, so its error is preferred; the payload's
        // own error is shown only when the read reported none.
        const base::Error& why = got.Err ? *got.Err : body.error();
        errorf("{}: skipped – {}\n", id, base::StripControl(why.Message()));
        continue;
      }
      // got.Record must hold a value here, because it is dereferenced and moved from. The disk is
      // copied, as the list being walked is const.
      items.push_back(item{.d = d, .s = std::move(*got.Record), .body = std::move(*body)});
    }
  }
  // Skipped disks have already had their reason printed, so no further message is needed. If at
  // least one item remains, skipped disks do not affect the status.
  if (items.empty()) return 1;

  if (!*yes && Interactive) {
    printf("\nThe following will be stored permanently in the Norvale Platterly Cloud ({}):\n",
           http::RedactURL(Cloud.BaseURL));
    for (const item& it : items) {
      printf("  • {}  serial {}  ({})\n", Title(it.d, it.s), base::StripControl(it.s.SerialNumber),
             term::Bytes(static_cast<double>(it.body.size())));
    }
    println(paint(term::Dim,
                  "  Contents: drive identity, SMART values and the unmodified SMART data "
                  "sectors,\n  platterly and operating system version. No host name, user name "
                  "or files."));
    if (!ask("Upload? [y/N] ", false)) {
      if (ctx.Canceled()) println("");  // a Ctrl-C ended the question: no line break came
      println("Nothing uploaded.");
      return 0;
    }
  }

  report::Printer p(out(), Style.Color);
  int failed = 0;
  // One failure does not stop the rest: if the second of three uploads fails, the third is still
  // sent and the status is 1.
  for (const item& it : items) {
    auto stored = Cloud.Upload(ctx, it.body);
    println("");
    p.Header(Title(it.d, it.s));
    if (!stored) {
      p.Row("Upload", p.Paint(term::Red, base::StripControl(stored.error().Message())));
      ++failed;
      continue;
    }
    // Duplicate and limited results also arrive here and count as success; only an error from
    // Upload raises failed.
    p.Row("Upload", p.Paint(term::Green, "● " + std::string(uploadStateText(*stored))));
    printCloudRows(out(), Style.Color, *stored);
  }
  out().flush();
  return failed > 0 ? 1 : 0;
}

// Takes only a saved file, never disks, and asks no question. Success writes one document with
// status 0; failures go through docFail, with 2 for usage and 1 for reading or uploading.
int App::jsonUpload(const base::Context& ctx, const std::vector<std::string>& args) {
  FlagSet flags = jsonFlags(*this, "upload");
  std::string* from =
      flags.String("from", "", "upload a saved report file byte for byte instead of reading disks");
  Interspersed parsed = parseInterspersed(flags, args);
  if (parsed.Err || !parsed.Args.empty() || from->empty())
    return docFail(*this, base::Error("usage: platterly upload --json -from <report.json>"), 2);

  api::Upload doc;
  if (auto cert = readErasure(*from)) {
    auto stored = Cloud.UploadErasure(ctx, cert->body);
    if (!stored) return docFail(*this, stored.error(), 1);
    doc.Kind = "erasure";
    doc.ID = stored->ID;
    doc.URL = stored->URL;
    doc.DriveID = stored->DriveID;
    doc.DriveURL = stored->DriveURL;
    doc.SHA256 = stored->SHA256;
    // A certificate has only two states here; "limited" can occur only for reports.
    doc.State = stored->Duplicate ? "duplicate" : "stored";
  } else {
    auto saved = readCapture(*from, drivedb());
    if (!saved) return docFail(*this, saved.error(), 1);
    auto stored = Cloud.Upload(ctx, saved->body);
    if (!stored) return docFail(*this, stored.error(), 1);
    doc.Kind = "report";
    doc.ID = stored->ID;
    doc.URL = stored->URL;
    doc.DriveID = stored->DriveID;
    doc.DriveURL = stored->DriveURL;
    doc.SHA256 = stored->SHA256;
    doc.State = std::string(ReportState(*stored));
    // The drive's history, flags and warnings are filled for reports only; for a certificate these
    // fields keep their defaults.
    doc.DriveReports = stored->Drive.Reports;
    doc.DriveFirstSeen = stored->Drive.FirstSeen;
    doc.Flags = stored->Flags;
    // Warnings follows the order of Flags, so the text at an index explains the code at the same
    // index.
    for (const std::string& code : stored->Flags) doc.Warnings.push_back(cloud::FlagText(code));
  }
  (void)api::Write(out(), doc);  // nowhere to report a failed write
  return 0;
}

}  // namespace platterly::cli
