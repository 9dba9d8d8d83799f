// list and info: the disk table and the full SMART report of chosen disks,
// in terminal and machine form, and the pieces other commands share (the
// report printer call, the bridge note, the JSON report with its capture).
#include <string>
#include <vector>

#include "api/build.h"
#include "api/records.h"
#include "api/stream.h"
#include "cli/app.h"
#include "cli/machine.h"
#include "cli/safeguards.h"
#include "cloud/payload.h"
#include "health/health.h"
#include "report/report.h"
#include "sat/unsupported.h"

namespace platterly::cli {

namespace {

report::Printer NewPrinter(App& a) {
  report::Printer p(a.out(), a.Style.Color);
  p.NoUSBPassThrough = a.Texts.NoUSBPassThrough;
  return p;
}

}  // namespace

std::string App::usbNote(const disk::Disk& d) {
  if (!d.USB) return "";
  return sat::Unsupported(d.USB, drivedb());
}

health::Result App::printReport(const disk::Disk& d, const smart::Data* record,
                                const std::optional<base::Error>& read_error) {
  // Reading SMART on Linux needs root: a refusal says how to get it (the
  // record itself keeps the platform's own message).
  return NewPrinter(*this).Report(d, record, rawAccessErr(read_error), usbNote(d));
}

base::Result<std::string> App::payload(const disk::Disk& d, const smart::Data* record) {
  return cloud::BuildPayload(d, record, std::nullopt, Version, Sys->Info().OS, GOARCH, Now());
}

api::Report App::jsonReport(const disk::Disk& d, const smart::Data* record,
                            const std::optional<base::Error>& read_error) {
  api::Report r = api::NewReport(d, record, read_error, usbNote(d));
  if (auto capture = payload(d, record)) r.Capture = std::move(*capture);
  return r;
}

int App::cmdList(const base::Context& ctx, const std::vector<std::string>&) {
  auto disks = Sys->ListDisks(ctx);
  if (!disks) return fail(disks.error());
  NewPrinter(*this).DiskList(*disks, false);
  return 0;
}

int App::cmdInfo(const base::Context& ctx, const std::vector<std::string>& names) {
  auto disks = selectDisks(ctx, names, true);
  if (!disks) {
    if (disks.error().Is(errCanceled)) return 0;
    return fail(disks.error());
  }
  health::Level worst = health::UNKNOWN;
  for (const disk::Disk& d : *disks) {
    auto record = Sys->ReadSMART(ctx, d);
    const smart::Data* data = record ? &*record : nullptr;
    std::optional<base::Error> err;
    if (!record) err = record.error();
    health::Result verdict = printReport(d, data, err);
    // A USB disk whose system gave no SMART data may still give it over USB
    // pass-through: offered to a person at the terminal. Otherwise the
    // upload of the report is offered.
    if (d.USB && !smart::HasSMART(data) && Interactive)
      offerUSBSMART(ctx, d);
    else
      offerUpload(ctx, d, data);
    if (verdict.Level > worst) worst = verdict.Level;
  }
  out().flush();
  return ExitCode(worst);
}

int App::jsonList(const base::Context& ctx, const std::vector<std::string>& args) {
  FlagSet flags = jsonFlags(*this, "list");
  Interspersed parsed = parseInterspersed(flags, args);
  if (parsed.Err || !parsed.Args.empty())
    return docFail(*this, base::Error("usage: platterly list --json"), 2);

  auto disks = Sys->ListDisks(ctx);
  if (!disks) return docFail(*this, disks.error(), 1);

  api::DiskList doc;
  for (const disk::Disk& d : *disks) {
    api::Disk wire = api::NewDisk(d, usbNote(d));
    if (!d.Internal) {
      for (const disk::Volume& v : visibleVolumes(*this, ctx, d)) {
        wire.Volumes.push_back(api::Volume{.ID = v.ID,
                                           .Name = v.Name,
                                           .MountPoint = v.MountPoint,
                                           .Bytes = v.Bytes,
                                           .System = v.System(),
                                           .Backup = v.Backup});
        wire.Bootable = wire.Bootable || v.System();
        wire.TimeMachine = wire.TimeMachine || v.Backup;
      }
    }
    doc.Disks.push_back(std::move(wire));
  }
  (void)api::Write(out(), doc);  // nowhere to report a failed write
  return 0;
}

int App::jsonInfo(const base::Context& ctx, const std::vector<std::string>& args) {
  FlagSet flags = jsonFlags(*this, "info");
  Interspersed parsed = parseInterspersed(flags, args);
  if (parsed.Err) return docFail(*this, base::Error("usage: platterly info --json [<disk>…]"), 2);

  std::vector<disk::Disk> disks;
  if (!parsed.Args.empty()) {
    for (const std::string& name : parsed.Args) {
      auto d = Sys->GetDisk(ctx, name);
      if (!d) return docFail(*this, d.error(), 1);
      disks.push_back(std::move(*d));
    }
  } else {
    auto all = Sys->ListDisks(ctx);
    if (!all) return docFail(*this, all.error(), 1);
    disks = std::move(*all);
  }

  api::ReportList doc;
  health::Level worst = health::UNKNOWN;
  for (const disk::Disk& d : disks) {
    auto record = Sys->ReadSMART(ctx, d);
    const smart::Data* data = record ? &*record : nullptr;
    std::optional<base::Error> err;
    if (!record) err = record.error();
    doc.Reports.push_back(jsonReport(d, data, err));
    health::Level level = health::Evaluate(data).Level;
    if (level > worst) worst = level;
  }
  (void)api::Write(out(), doc);  // nowhere to report a failed write
  return ExitCode(worst);
}

}  // namespace platterly::cli
