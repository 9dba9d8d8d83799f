// wipe: overwrites an external disk with zeros, reads it back (a sample or
// everything), formats it as exFAT and issues an erasure certificate, shown
// in the terminal and saved as JSON and PDF on request; in machine mode an
// event stream whose result carries the certificate.
#include <time.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/stream.h"
#include "base/text.h"
#include "cli/app.h"
#include "cli/erase.h"
#include "cli/files.h"
#include "cli/machine.h"
#include "cli/safeguards.h"
#include "pdf/pdf.h"
#include "report/report.h"
#include "smart/data.h"
#include "term/term.h"

namespace platterly::cli {

namespace {

constexpr std::string_view kWipeUsage =
    "Usage: sudo platterly wipe <disk> [-confirm <disk>] [-important] [-verify sample|full] "
    "[-no-format] [-o certificate.pdf] [-save certificate.json]";
constexpr std::string_view kWipeJSONUsage =
    "usage: platterly wipe --json <disk> -confirm <disk> [-important] [-verify sample|full] "
    "[-no-format]";

std::string Join(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) {
    if (!s.empty()) s += ' ';
    s += w;
  }
  return s;
}

std::string Size(std::int64_t n) { return term::Bytes(static_cast<double>(n)); }

bool VerifyWord(std::string_view v) { return v == "sample" || v == "full"; }

// "2026-03-07T14:05:00Z" -> "2026-03-07 14:05:00 UTC".
std::string UTCText(std::string stamp) {
  if (stamp.ends_with('Z')) stamp.pop_back();
  if (auto t = stamp.find('T'); t != std::string::npos) stamp[t] = ' ';
  return stamp + " UTC";
}

std::string MediaText(std::string_view media) {
  if (media == "hdd") return "hard disk";
  if (media == "ssd") return "SSD";
  if (media == "flash") return "flash memory (stick or card)";
  return "unknown";
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Exit status of a wipe with a result.
int WipeStatus(const wipe::Result& r) {
  if (r.Gone) return 1;
  if (r.Interrupted) return 130;
  if (!r.Clean()) return 3;
  return 0;
}

// "2026-03-07 15:05 CET": the local time for the PDF's header.
std::string LocalMinute(Clock::time_point t) {
  std::time_t secs = Clock::to_time_t(t);
  struct tm local {};
  localtime_r(&secs, &local);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M %Z", &local);
  return std::string(buf, n);
}

}  // namespace

std::pair<wipeFlags, parsedFlags> wipeFlagSet(App& a, bool json) {
  FlagSet flags = json ? jsonFlags(a, "wipe") : a.newFlags("wipe", std::string(kWipeUsage));
  wipeFlags f;
  f.confirm = flags.String("confirm", "", "the disk ID again, to confirm without a question");
  f.verify = flags.String(
      "verify", "sample",
      "sample: read back the first and last MiB and 1000 random spots; full: everything");
  f.out = flags.String("o", "", "write the certificate as a PDF");
  f.save =
      flags.String("save", "", "save the certificate as a JSON file (for pdf -from and upload -from)");
  f.important = flags.Bool("important", false, std::string(a.Texts.ImportantHelp));
  f.noFormat =
      flags.Bool("no-format", false, "leave the disk empty instead of formatting it as exFAT");
  return {f, parsedFlags(std::move(flags))};
}

driveIdentity identity(App& a, const base::Context& ctx, const disk::Disk& d) {
  auto record = a.Sys->ReadSMART(ctx, d);
  const std::optional<std::int64_t> rotation = record ? record->RotationRate : std::nullopt;
  if (record && smart::HasSMART(&*record) && !record->ModelName.empty() &&
      !record->SerialNumber.empty()) {
    return {record->ModelName, record->SerialNumber, record->FirmwareVersion, "SMART", rotation};
  }
  if (d.USB && !d.USB->Serial.empty()) {
    std::string name(base::TrimSpace(d.USB->Vendor + " " + d.USB->Product));
    if (name.empty()) name = d.Model;
    return {name, d.USB->Serial, "", "USB", rotation};
  }
  return {d.Model, "", "", "OS", rotation};
}

wipeRun runWipe(App& a, const base::Context& ctx, const disk::Disk& d, bool full, bool format,
                const std::function<void(std::string_view)>& step, const wipe::Progress& progress) {
  wipeRun run;
  // Held until the format is done: nothing below takes the disk by its name
  // before it is proved to be the one confirmed.
  auto held = holdConfirmed(a, d);
  if (!held) {
    run.err = held.error();
    return run;
  }
  auto ran = eraseJob(a, d, step, fmt::format("Overwriting {} …", d.ID), [&](system::RawWritable& dev) {
    auto [result, err] = wipe::Run(ctx, dev, d.Size, full, 0, 0, a.Now, progress);
    run.result = std::move(result);
    run.err = std::move(err);
  });
  if (!ran) {
    run.err = ran.error();
    return run;
  }
  // The wipe only knows that the disk went away; the command says which and
  // what to do.
  if (run.result && run.result->Gone) {
    run.err = wentAway(d, "the wipe", "run the wipe again");
    return run;
  }
  if (!run.result || run.result->Interrupted || !format) return run;

  if (auto done = formatAfterErase(a, d, 0, step); !done) {
    run.formatErr = done.error();
  } else {
    run.formatted = fmt::format("{} “{}”", disk::kExFAT.Label(), kUntitled);
  }
  return run;
}

base::Result<std::string> certificate(App& a, const disk::Disk& d, const driveIdentity& id,
                                      const wipe::Result& result, std::string_view formatted) {
  // Where the system cannot say what kind of disk it is (a disk behind a
  // USB bridge), the drive can: a hard disk in an enclosure is certified as
  // one, not as flash memory.
  disk::Disk media = d;
  if (!media.SolidState && id.rotation) media.SolidState = *id.rotation == 0;
  return cloud::BuildErasure(media, id.model, id.serial, id.firmware, id.source, &result, formatted,
                             a.Version, a.Sys->Info().OS, a.GOARCH);
}

namespace {

// What the check read back, as the certificate records it. A wipe stopped
// during (or before) the check read back only part of the disk, or none of
// it: the row says so rather than what the check would have done.
std::string CheckText(const cloud::Erasure& e) {
  const cloud::Verification& v = e.Verification;
  if (v.Spots <= 0 || v.CheckedBytes <= 0) return "nothing read back";
  if (v.Mode == "full") {
    if (v.CheckedBytes >= e.Disk.CapacityBytes) return "every sector read back";
    return fmt::format("{} of {} read back", Size(v.CheckedBytes), Size(e.Disk.CapacityBytes));
  }
  if (e.Result == "stopped")
    return fmt::format("{} {} read back before the stop (spots chosen from seed {})", v.Spots,
                       v.Spots == 1 ? "spot" : "spots", v.Seed);
  return fmt::format("{} spots read back (first and last MiB, random spots from seed {})", v.Spots,
                     v.Seed);
}

}  // namespace

void printErasure(std::ostream& w, bool color, const cloud::Erasure& e) {
  report::Printer p(w, color);
  auto clean = [](std::string_view s) { return base::StripControl(s); };
  const cloud::ErasureDisk& d = e.Disk;
  const cloud::Verification& v = e.Verification;

  p.Header("Erasure certificate · " + clean(d.Model));
  p.Row("Drive", clean(d.Model));
  p.Row("Serial number", fmt::format("{}  (from {})", d.Serial.empty() ? "not reported" : clean(d.Serial),
                                     clean(d.Identity)));
  p.Row("Capacity", fmt::format("{}  ({} bytes)", Size(d.CapacityBytes), term::Thousands(d.CapacityBytes)));
  std::string media = MediaText(d.Media);
  if (!d.Transport.empty()) media += " · " + clean(d.Transport);
  p.Row("Media", media);
  p.Row("Method", clean(e.MethodText));
  p.Row("Overwritten", fmt::format("{} of {}", Size(e.WrittenBytes), Size(d.CapacityBytes)));
  p.Row("Check", CheckText(e));
  // A stopped wipe has no digest: no row rather than an empty painted one.
  if (!v.SHA256.empty()) p.Row("SHA-256 read back", p.Paint(term::Dim, clean(v.SHA256)));
  p.Row("Started", UTCText(clean(e.StartedAt)));
  p.Row("Finished", UTCText(clean(e.FinishedAt)));
  if (!e.Formatted.empty()) p.Row("Afterwards", "formatted as " + clean(e.Formatted));
  std::string code(term::Bold);
  if (e.Result == "clean") {
    code += term::Green;
  } else if (e.Result == "problems") {
    code += term::Red;
  } else {
    code += term::Yellow;
  }
  p.Row("Result", p.Paint(code, "● " + Upper(clean(e.Result))) + "  " + clean(e.ResultText()));
  // The notes are long sentences. The PDF cuts a row at its page width
  // without regard to words or columns, which put "what t" / "he drive
  // returned" under the labels; cut here at blanks, every line under the
  // value column and within the page.
  std::vector<std::string> notes;
  for (const std::string& note : e.Notes)
    for (std::string& line : term::WrapWords(clean(note), pdf::kBodyWidth - report::kValueColumn))
      notes.push_back(std::move(line));
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const std::string note = p.Paint(term::Dim, notes[i]);
    if (i == 0) {
      p.Row("Notes", note);
    } else {
      p.Continue(note);
    }
  }
  p.Blank();
}

std::string erasurePDF(App& a, const cloud::Erasure& e, const std::vector<std::string>& extra_lines) {
  std::ostringstream body;
  printErasure(body, true, e);
  const Clock::time_point now = a.Now ? a.Now() : Clock::now();
  std::vector<std::string> header{"Documented by Platterly " + a.Version,
                                  "Generated " + LocalMinute(now)};
  header.insert(header.end(), extra_lines.begin(), extra_lines.end());
  const std::string creator = "platterly " + a.Version;
  return pdf::Render("Erasure Certificate", header, creator + " · " + std::string(kPDFNotice),
                     kPDFAuthor, creator, now, body.str());
}

int App::cmdWipe(const base::Context& ctx, const std::vector<std::string>& args) {
  auto [f, parse] = wipeFlagSet(*this, false);
  Interspersed parsed = parse(args);
  if (parsed.Err) return 2;
  if (parsed.Args.size() != 1 || !VerifyWord(*f.verify)) {
    errorln(kWipeUsage);
    return 2;
  }
  if (needRoot("Erasing needs root privileges for raw device access", "wipe " + Join(args)))
    return 1;
  auto found = Sys->GetDisk(ctx, parsed.Args.front());
  if (!found) return fail(found.error());
  const disk::Disk& d = *found;
  const std::string id = base::StripControl(d.ID);
  const std::string model = base::StripControl(d.Model);

  report::Printer p(out(), Style.Color);
  p.Header(report::Title({"Erase " + id, model, Size(d.Size)}));
  println("  Platterly overwrites every sector with zeros, reads it back to check, formats the disk");
  println("  as exFAT and writes an erasure certificate. " +
          paint(term::Bold, "Everything on " + id + " is lost."));
  if (cloud::MediaOf(d) != "hdd") {
    println(paint(term::Dim, "  SSDs, sticks and cards keep spare cells overwriting cannot reach – "
                             "the certificate says so."));
  }
  println("");

  std::string confirm = *f.confirm;
  bool important = *f.important;
  if (confirm.empty() && Interactive) {
    EraseAnswer answer = askErase(*this, ctx, d);
    if (!answer.OK) return 0;
    confirm = answer.Confirm;
    important = answer.Important;
  }
  if (auto allowed = checkErasable(*this, ctx, d, confirm, important, kWipeAction); !allowed)
    return fail(allowed.error());
  out().flush();

  const driveIdentity who = identity(*this, ctx, d);
  progress line(this);
  wipeRun run = runWipe(
      *this, ctx, d, *f.verify == "full", !*f.noFormat,
      [&](std::string_view text) {
        line.clear();
        logf("{}", text);
      },
      [&](const wipe::Event& e) {
        const double pct =
            e.Total > 0 ? static_cast<double>(e.Done) * 100 / static_cast<double>(e.Total) : 0;
        const std::int64_t eta = e.ETA.count();
        line.show(false, "  {:<6} {:5.1f} %  {}  problems: {}{}", wipe::String(e.Phase), pct,
                  term::MBps(e.Rate), e.Problems,
                  eta > 0 ? "  remaining ≈ " + term::Duration(eta) : std::string());
      });
  line.clear();
  if (!run.result) return fail(*run.err);
  const wipe::Result& r = *run.result;
  // Said first, so that no failure to save the certificate hides it; the
  // certificate of what was done before follows (stopped).
  if (r.Gone) (void)fail(*run.err);

  if (run.formatErr) {
    errorln(paint(term::Yellow, "Formatting failed – " + base::StripControl(run.formatErr->Message())));
  }
  auto cert = certificate(*this, d, who, r, run.formatted);
  if (!cert) return fail(cert.error());
  auto erasure = cloud::ParseErasure(*cert);
  if (!erasure) return fail(erasure.error());
  println("");
  printErasure(out(), Style.Color, *erasure);
  out().flush();

  const std::optional<fileOwner> owner = sudoOwner(Euid, Getenv);
  if (!f.save->empty()) {
    if (auto saved = writeUserFile(*f.save, *cert, 0644, owner); !saved) return fail(saved.error());
    println(paint(term::Green, "Certificate saved: ") + *f.save);
  }
  if (!f.out->empty()) {
    const std::string pdf_bytes = erasurePDF(*this, *erasure, {});
    if (auto saved = writeUserFile(*f.out, pdf_bytes, 0644, owner); !saved)
      return fail(saved.error());
    println(paint(term::Green, "PDF saved: ") + *f.out);
  }
  out().flush();
  return WipeStatus(r);
}

int App::jsonWipe(const base::Context& ctx, const std::vector<std::string>& args) {
  api::Stream s(Stdout);
  auto flag_set = wipeFlagSet(*this, true);
  const wipeFlags& f = flag_set.first;
  streamStart start = checkStream(
      *this, *Sys, s, flag_set.second.set(), args,
      streamChecks{
          .Word = "wipe",
          .Usage = std::string(kWipeJSONUsage),
          .Positional = 1,
          .Ranges = [&f] { return VerifyWord(*f.verify); },
          .RootText = "erasing needs administrator rights for raw device access",
          .Safeguards = [&](const disk::Disk& d) -> std::optional<base::Error> {
            auto allowed = checkErasable(*this, ctx, d, *f.confirm, *f.important, kWipeAction);
            if (!allowed) return allowed.error();
            return std::nullopt;
          },
      });
  if (!start.Disk) return start.Status;
  const disk::Disk& d = *start.Disk;

  const bool full = *f.verify == "full";
  // The write pass covers 0–w %, the read-back the rest: a sample read-back
  // is short, so it gets the last percent only.
  const double w = full ? 50 : 99;
  const driveIdentity who = identity(*this, ctx, d);
  eventThrottle throttle(Now);
  std::optional<wipe::Phase> last_phase;
  wipeRun run = runWipe(
      *this, ctx, d, full, !*f.noFormat,
      [&](std::string_view text) {
        s.Emit(api::Event{.Type = api::kStep, .Message = std::string(text)});
      },
      [&](const wipe::Event& e) {
        const bool force = !last_phase || *last_phase != e.Phase || e.Done == e.Total;
        const double part =
            e.Total > 0 ? static_cast<double>(e.Done) / static_cast<double>(e.Total) : 0;
        const double percent = e.Phase == wipe::Phase::kWrite ? w * part : w + (100 - w) * part;
        api::Event ev{.Type = api::kProgress,
                      .Phase = std::string(wipe::String(e.Phase)),
                      .Done = e.Done,
                      .Total = e.Total,
                      .BytesPerSecond = e.Rate,
                      .Percent = percent,
                      .EtaSeconds = std::chrono::duration<double>(e.ETA).count(),
                      .Map = std::string(e.Map),
                      .Unrepaired = e.Problems};
        if (emitProgress(s, throttle, ev, force)) last_phase = e.Phase;
      });
  if (!run.result) return streamFail(s, *run.err, 1);
  const wipe::Result& r = *run.result;

  auto cert = certificate(*this, d, who, r, run.formatted);
  if (!cert) return streamFail(s, cert.error(), 1);
  auto erasure = cloud::ParseErasure(*cert);
  if (!erasure) return streamFail(s, erasure.error(), 1);
  api::Wipe record{.Certificate = *cert,
                   .Result = erasure->Result,
                   .ResultText = erasure->ResultText(),
                   .Media = erasure->Disk.Media,
                   .Formatted = !run.formatted.empty(),
                   .FormatError = run.formatErr ? run.formatErr->Message() : std::string(),
                   .Map = r.Map};
  s.Emit(api::Event{.Type = api::kResult, .Wipe = std::move(record)});
  // The certificate says what was done before the disk went away; that it
  // went away ends the stream, as it ends the other disk jobs.
  if (r.Gone) return streamFail(s, *run.err, 1);
  return WipeStatus(r);
}

}  // namespace platterly::cli
