// SMART over USB: the usb command (terminal and machine form), the offer
// after an info report, and the reading and decoding steps that the -usb
// flags of other commands share. The disk is taken over for a moment
// through the platform's USB session (volumes ejected, the kernel driver
// detached), read with ATA PASS-THROUGH or Realtek's NVMe pass-through,
// and handed back on every way out.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/records.h"
#include "api/stream.h"
#include "ata/decode.h"
#include "base/text.h"
#include "cli/app.h"
#include "cli/machine.h"
#include "cli/safeguards.h"
#include "health/health.h"
#include "nvme/decode.h"
#include "term/term.h"

namespace platterly::cli {

namespace {

std::string JoinArgs(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) {
    if (!s.empty()) s += ' ';
    s += w;
  }
  return s;
}

}  // namespace

bool App::nvmeBridge(const disk::Disk& d) {
  if (!d.USB) return false;
  drivedb::USBLookup bridge = drivedb().LookupUSB(d.USB->VendorID, d.USB->ProductID);
  return bridge.Found && bridge.DevType == "sntrealtek";
}

SMARTRead decodeNVMe(const smart::Bytes& identify, const smart::Bytes& health,
                     const std::optional<base::Error>& read_error) {
  if (read_error) return {.Err = read_error};
  auto record = nvme::Decode(identify, health);
  if (!record) return {.Err = record.error()};
  record->Source = smart::kSourceUSBNVMe;
  return {.Record = std::move(*record)};
}

SMARTRead App::decodeUSB(const std::optional<base::Error>& read_error,
                         const sat::Sectors& sectors) {
  // Without identify data nothing can be decoded. (The reader always gives
  // an error then; were it ever missing, decoding below fails and says so,
  // rather than a failed reading passing for an empty success.)
  if (sectors.IdentifyBytes.empty() && read_error) return {.Err = read_error};
  auto record = ata::Decode(drivedb(), sectors.IdentifyBytes, sectors.DataBytes,
                            sectors.ThresholdBytes, sectors.SelfTestBytes, sectors.ErrorBytes,
                            sectors.Extra);
  if (!record) {
    if (!read_error) return {.Err = record.error()};
    return {.Err = base::Join({*read_error, record.error()})};
  }
  record->Source = smart::kSourceUSBATA;
  // What could be read is still reported, with the error of what could not
  // (the identity of a drive whose SMART is disabled, say).
  return {.Record = std::move(*record), .Err = read_error};
}

SMARTRead App::readOverUSB(const disk::Disk& d, sat::Device& dev, const sat::LogFunc& log) {
  if (nvmeBridge(d)) {
    auto [data, err] = dev.ReadNVMe(log);
    return decodeNVMe(data.Identify, data.Health, err);
  }
  auto [sectors, err] = dev.ReadSectors(drivedb(), log);
  return decodeUSB(err, sectors);
}

SMARTRead App::readUSBWith(const disk::Disk& d, const sat::LogFunc& log, std::string root_text) {
  // Bridges that cannot pass SMART are refused before anything is touched,
  // and before root is asked for: root would not help.
  if (std::string note = usbNote(d); !note.empty()) return {.Err = base::Error(std::move(note))};
  if (!root()) return {.Err = base::Error(std::move(root_text))};

  SMARTRead got;
  auto session = usbSession(*this, d, [&]() -> base::Result<void> {
    return Sys->USBSession(d, log, [&](sat::Device& dev) -> base::Result<void> {
      got = readOverUSB(d, dev, log);
      if (got.Err) return base::Fail(*got.Err);
      return base::Ok();
    });
  });
  // The session's error carries the reading's; a session that failed
  // before the reading (eject, detach, claim) gives no record.
  if (!session) return {.Record = std::move(got.Record), .Err = session.error()};
  return {.Record = std::move(got.Record)};
}

SMARTRead App::readUSB(const disk::Disk& d) {
  return readUSBWith(
      d, [this](std::string_view step) { logf("{}", base::StripControl(step)); },
      "needs root privileges (sudo) for SMART over USB: " + std::string(Texts.DriverDetached));
}

SMARTRead App::readUSBStream(api::Stream& s, const disk::Disk& d) {
  return readUSBWith(
      d,
      [&s](std::string_view step) {
        s.Emit(api::Event{.Type = api::kStep, .Message = std::string(step)});
      },
      "needs administrator rights for SMART over USB: " + std::string(Texts.DriverDetached));
}

SMARTRead App::readDiskSMART(const base::Context& ctx, const disk::Disk& d, bool usb) {
  if (usb && d.USB) return readUSB(d);
  auto record = Sys->ReadSMART(ctx, d);
  if (!record) return {.Err = record.error()};
  return {.Record = std::move(*record)};
}

int App::cmdUSB(const base::Context& ctx, const std::vector<std::string>& args) {
  if (args.size() > 1) {
    errorln("Usage: sudo platterly usb [<disk>]");
    return 2;
  }
  if (needRoot("SMART over USB needs root privileges because " + std::string(Texts.DriverDetached),
               "usb " + JoinArgs(args)))
    return 1;
  if (args.empty() && !Interactive) {
    errorln("Usage: sudo platterly usb <disk>");
    return 2;
  }
  auto picked = pickOne(ctx, args);
  if (!picked) {
    if (picked.error().Is(errCanceled)) return 0;
    return fail(picked.error());
  }
  const disk::Disk& d = *picked;
  if (!d.USB) {
    const std::string id = base::StripControl(d.ID);
    errorf("{} is not a USB disk – use: platterly info {}\n", id, id);
    return 1;
  }

  const Clock::time_point start = Now();
  SMARTRead got = readUSB(d);
  const double seconds = std::chrono::duration<double>(Now() - start).count();
  logf("done in {:.1f} s", seconds);
  errorln("");

  health::Result verdict = printReport(d, got.record(), got.Err);
  out().flush();
  offerUpload(ctx, d, got.record());
  if (!got.Err || smart::HasSMART(got.record())) return ExitCode(verdict.Level);
  errorln(paint(term::Yellow, "SMART over USB failed: " + base::StripControl(got.Err->Message())));
  return 1;
}

int App::jsonUSB(const std::vector<std::string>& args) {
  api::Stream s(Stdout);
  FlagSet flags = jsonFlags(*this, "usb");
  streamStart start = checkStream(
      *this, *Sys, s, flags, args,
      streamChecks{
          .Word = "usb",
          .Usage = "usage: platterly usb --json <disk>",
          .DiskParams = [](const disk::Disk& d) -> std::optional<checkFail> {
            if (d.USB) return std::nullopt;
            return checkFail{base::Error(fmt::format("{} is not a USB disk", d.ID)), 1};
          },
          // Root is asked inside the reading, after the bridge was found
          // to be one that can pass SMART at all.
      });
  if (!start.Disk) return start.Status;
  const disk::Disk& d = *start.Disk;

  SMARTRead got = readUSBStream(s, d);
  if (got.Err && !smart::HasSMART(got.record())) return streamFail(s, *got.Err, 1);
  api::Report report = jsonReport(d, got.record(), got.Err);
  s.Emit(api::Event{.Type = api::kResult, .Report = std::move(report)});
  return ExitCode(health::Evaluate(got.record()).Level);
}

void App::offerUSBSMART(const base::Context& ctx, const disk::Disk& d) {
  if (std::string note = usbNote(d); !note.empty()) {
    println(paint(term::Dim, "  " + note + "."));
    println("");
    return;
  }
  if (!Sys->USBReady()) {
    println(paint(term::Dim,
                  "  To read SMART over USB, install libusb first: platterly install libusb"));
    println("");
    return;
  }
  const bool yes =
      ask(paint(term::Bold, "Read SMART over USB now? The drive is briefly ejected. [Y/n] "), true);
  println("");
  if (!yes) return;
  if (root()) {
    (void)cmdUSB(ctx, {d.ID});
    return;
  }
  // sudo asks for the password on this terminal, so it runs as a child that
  // shares the engine's standard streams.
  if (!Executable) {
    (void)fail(base::Error("the engine's own path is unknown"));
    return;
  }
  auto exe = Executable();
  if (!exe) {
    (void)fail(exe.error());
    return;
  }
  out().flush();
  if (Run) (void)Run("sudo", {*exe, "usb", d.ID});
}

}  // namespace platterly::cli
