// format: erases an external disk into one volume with a chosen file system
// and name through the platform's disk tool. No root needed; one line of
// outcome in the terminal, a step and a result event in machine mode.
#include <algorithm>
#include <ranges>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/stream.h"
#include "base/text.h"
#include "cli/app.h"
#include "cli/erase.h"
#include "cli/machine.h"
#include "cli/safeguards.h"
#include "report/report.h"
#include "term/term.h"

namespace platterly::cli {

namespace {

std::string formatUsage(const system::Texts& t) {
  return fmt::format(
      "Usage: platterly format <disk> [-fs {}] [-name NAME] [-confirm <disk>] [-important]",
      t.FileSystems);
}
constexpr std::string_view kFormatJSONUsage =
    "usage: platterly format --json <disk> -confirm <disk> [-fs …] [-name …]";

}  // namespace

std::pair<formatFlags, parsedFlags> formatFlagSet(App& a, bool json) {
  FlagSet flags = json ? jsonFlags(a, "format") : a.newFlags("format", formatUsage(a.Texts));
  formatFlags f;
  f.fs = flags.String("fs", "exfat", std::string(a.Texts.FileSystemHelp));
  f.name = flags.String("name", "Untitled", "name of the volume");
  f.confirm = flags.String("confirm", "", "the disk ID again, to confirm without a question");
  f.important = flags.Bool("important", false, std::string(a.Texts.ImportantHelp));
  return {f, parsedFlags(std::move(flags))};
}

base::Result<disk::FormatSpec> formatSpec(const system::Texts& t, std::string_view fs,
                                          std::string_view name) {
  // The file systems this platform can make, as a choice in words:
  // "exfat, apfs, hfs or fat32".
  std::vector<std::string_view> makeable;
  for (auto word : std::views::split(t.FileSystems, '|')) {
    makeable.emplace_back(word.begin(), word.end());
  }
  std::string choice(makeable.back());
  if (makeable.size() > 1) {
    choice = fmt::format("{} or {}", fmt::join(makeable.begin(), makeable.end() - 1, ", "), choice);
  }
  auto parsed = disk::ParseFileSystem(fs);
  if (!parsed) {
    return base::Fail(base::Errorf("unknown file system {} – use {}", base::Quote(fs), choice));
  }
  // One this platform cannot make is refused before the disk is looked up
  // or anything is asked.
  if (std::ranges::find(makeable, parsed->String()) == makeable.end()) {
    return base::Fail(
        base::Errorf("{} volumes cannot be made on {} – use {}", parsed->Label(), t.OSName, choice));
  }
  if (auto ok = parsed->CheckName(name); !ok) return base::Fail(ok.error());
  return disk::FormatSpec{.FS = *parsed, .Name = std::string(name), .Size = 0};
}

std::string formatDescription(const disk::FormatSpec& request) {
  return fmt::format("{} “{}” ({})", request.FS.Label(), request.Name, request.FS.Scheme());
}

base::Result<void> format(App& a, const disk::Disk& d, const disk::FormatSpec& request) {
  if (auto done = a.Sys->Format(d.ID, request); !done)
    return base::Fail(base::Errorf("{} could not be formatted: {}", d.ID, done.error()));
  return base::Ok();
}

int App::cmdFormat(const base::Context& ctx, const std::vector<std::string>& args) {
  auto [f, parse] = formatFlagSet(*this, false);
  Interspersed parsed = parse(args);
  if (parsed.Err) return 2;
  if (parsed.Args.size() != 1) {
    errorln(formatUsage(Texts));
    return 2;
  }
  auto request = formatSpec(Texts, *f.fs, *f.name);
  if (!request) return fail(request.error());
  if (!Texts.FormatRootReason.empty() && needRoot(Texts.FormatRootReason, fmt::format("format {}", fmt::join(args, " ")))) {
    return 1;
  }
  auto found = Sys->GetDisk(ctx, parsed.Args.front());
  if (!found) return fail(found.error());
  const disk::Disk& d = *found;
  const std::string id = base::StripControl(d.ID);

  std::string confirm = *f.confirm;
  bool important = *f.important;
  if (confirm.empty() && Interactive) {
    printf("{} {} will be erased and formatted as {}.\n", paint(term::Bold, "Everything on"),
           report::Title({id, d.Model}), formatDescription(*request));
    EraseAnswer answer = askErase(*this, ctx, d);
    if (!answer.OK) return 0;
    confirm = answer.Confirm;
    important = answer.Important;
  }
  if (auto allowed = checkErasable(*this, ctx, d, confirm, important, kFormatAction); !allowed)
    return fail(allowed.error());
  // The disk tools take the disk by its name: held, the name stays this
  // disk's until they are done.
  auto held = holdConfirmed(*this, d);
  if (!held) return fail(held.error());

  logf("Formatting {} …", id);
  out().flush();
  // The disk tool runs to its end whatever the cancellation says: a format
  // stopped half-way leaves a disk without a usable file system.
  if (auto done = format(*this, d, *request); !done) return fail(done.error());
  println(paint(term::Green, "Formatted ") + id + " as " + formatDescription(*request) + ".");
  return 0;
}

int App::jsonFormat(const base::Context& ctx, const std::vector<std::string>& args) {
  api::Stream s(Stdout);
  auto [f, parse] = formatFlagSet(*this, true);
  Interspersed parsed = parse(args);
  if (parsed.Err || parsed.Args.size() != 1)
    return streamFail(s, base::Error(std::string(kFormatJSONUsage)), 2);
  // A bad file system or name is a usage error, reported before the disk is
  // looked up.
  auto request = formatSpec(Texts, *f.fs, *f.name);
  if (!request) return streamFail(s, request.error(), 2);
  streamDiskResult found = streamDisk(*Sys, s, parsed.Args, "format");
  if (!found.Disk) return found.Status;
  const disk::Disk& d = *found.Disk;
  if (auto allowed = checkErasable(*this, ctx, d, *f.confirm, *f.important, kFormatAction);
      !allowed)
    return streamFail(s, allowed.error(), 1);
  auto held = holdConfirmed(*this, d);
  if (!held) return streamFail(s, held.error(), 1);

  s.Emit(api::Event{.Type = api::kStep,
                    .Message = fmt::format("Formatting {} as {} …", d.ID, request->FS.Label())});
  if (auto done = format(*this, d, *request); !done) return streamFail(s, done.error(), 1);
  s.Emit(api::Event{.Type = api::kResult,
                    .Format = api::Format{.FileSystem = request->FS.String(),
                                          .Label = request->FS.Label(),
                                          .Name = request->Name,
                                          .Scheme = request->FS.Scheme()}});
  return 0;
}

}  // namespace platterly::cli
