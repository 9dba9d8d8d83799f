// The upload offers that follow the terminal reports of info, usb, selftest,
// test and inspect: a question whose default is no, asked only of a person
// at a terminal and never when PLATTERLY_NO_UPLOAD_PROMPT is set; on yes
// the report is stored and its cloud rows printed. An offer never changes
// the status of the command that made it.
#include <string>

#include "base/text.h"
#include "cli/app.h"
#include "cloud/client.h"
#include "cloud/payload.h"
#include "driveid/driveid.h"
#include "report/report.h"
#include "term/term.h"

namespace platterly::cli {

bool App::askUpload(const base::Context& ctx, std::string_view what, std::string_view drive_id) {
  if (!Interactive || !Getenv("PLATTERLY_NO_UPLOAD_PROMPT").empty() || ctx.Done()) return false;
  const std::string key = drive_id.empty() ? "its drive ID" : std::string(drive_id);
  println(paint(term::Dim,
                "  The Norvale Platterly Cloud is an open database of disk checks. Your check is "
                "stored\n  unmodified and gets its own report ID, which you can share – e.g. when "
                "selling the drive.\n  All checks of this drive are kept together under " +
                    key +
                    ", so anyone can see how it has\n  changed over time.\n  Only drive data is "
                    "sent – no host name, user name or files."));
  if (ask(paint(term::Bold,
                "Upload " + std::string(what) + " to the Norvale Platterly Cloud? [y/N] "),
          false))
    return true;
  println("");
  return false;
}

void App::uploadAndPrint(const base::Context& ctx, const disk::Disk& d, const smart::Data* record,
                         const std::optional<cloud::ReadTest>& summary) {
  auto body = cloud::BuildPayload(d, record, summary, Version, Sys->Info().OS, GOARCH, Now());
  if (!body) {
    println(paint(term::Yellow, "  Not uploaded: " + base::StripControl(body.error().Message())));
    println("");
    return;
  }
  auto stored = Cloud.Upload(ctx, *body);
  if (!stored) {
    println(paint(term::Red, "  Upload failed: " + base::StripControl(stored.error().Message())));
    println("");
    return;
  }
  report::Printer p(out(), Style.Color);
  println("");
  p.Row("Upload", p.Paint(term::Green, "● " + std::string(uploadStateText(*stored))));
  printCloudRows(out(), Style.Color, *stored);
  out().flush();
}

void App::offerUpload(const base::Context& ctx, const disk::Disk& d, const smart::Data* record) {
  if (!smart::HasSMART(record)) return;
  if (!askUpload(ctx, "this check", driveid::ID(record->ModelName, record->SerialNumber))) return;
  uploadAndPrint(ctx, d, record, std::nullopt);
}

void App::offerTestUpload(const base::Context& ctx, const disk::Disk& d,
                          const std::optional<cloud::ReadTest>& summary) {
  if (!usbNote(d).empty()) return;  // the bridge cannot pass SMART at all
  if (!askUpload(ctx, "this read test together with the drive's SMART data", "")) return;
  SMARTRead got = readDiskSMART(ctx, d, true);
  if (smart::HasSMART(got.record())) {
    uploadAndPrint(ctx, d, got.record(), summary);
    return;
  }
  std::string why = got.Err ? base::StripControl(got.Err->Message()) : "no SMART data";
  println(paint(term::Yellow, "  Not uploaded: " + why));
  println("");
}

}  // namespace platterly::cli
