#include "cli/safeguards.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "base/text.h"
#include "term/term.h"

namespace platterly::cli {

namespace {

bool Original(const system::Texts& texts) { return texts.GOOS == "darwin"; }

// The first volume in list order for which pred holds, or nullptr.
template <typename Pred>
const disk::Volume* First(const std::vector<disk::Volume>& volumes, Pred pred) {
  auto it = std::find_if(volumes.begin(), volumes.end(), pred);
  return it == volumes.end() ? nullptr : &*it;
}

// The directory of a path, as Go's filepath.Dir gives it.
std::string Dir(const std::string& path) {
  std::filesystem::path p(path);
  std::string dir = p.parent_path().string();
  if (dir.empty()) return ".";
  return dir;
}

// What is left of a volume's name to show and type: a label of nothing but
// control characters and blanks leaves nothing, and the volume goes unnamed
// rather than by a pair of empty quotes no one could type.
std::string ShownName(const disk::Volume& v) {
  return std::string(base::TrimSpace(base::StripControl(v.Name)));
}

}  // namespace

bool failClosed(const App& a) { return !Original(a.Texts); }

std::vector<disk::Volume> visibleVolumes(App& a, const base::Context& ctx, const disk::Disk& d) {
  if (!a.Sys) return {};
  auto all = a.Sys->DiskVolumes(ctx, d.ID);
  if (!all) return {};
  std::vector<disk::Volume> visible;
  for (disk::Volume& v : *all) {
    if (v.Visible()) visible.push_back(std::move(v));
  }
  return visible;
}

std::string importance(const std::vector<disk::Volume>& volumes, const system::Texts& texts) {
  if (const disk::Volume* v = First(volumes, [](const auto& v) { return v.System(); })) {
    const std::string name = ShownName(*v);
    // Elsewhere the platform gives the role to volumes the running system
    // uses, which do not start a Mac.
    if (Original(texts)) {
      return name.empty() ? "starts a Mac" : fmt::format("starts a Mac (macOS on “{}”)", name);
    }
    return name.empty() ? "holds the running system"
                        : fmt::format("holds the running system (“{}”)", name);
  }
  if (const disk::Volume* v = First(volumes, [](const auto& v) { return v.Backup; })) {
    const std::string name = ShownName(*v);
    return name.empty() ? "holds Time Machine backups"
                        : fmt::format("holds Time Machine backups (“{}”)", name);
  }
  return "";
}

base::Result<std::vector<std::string>> ownDisks(App& a, const base::Context& ctx) {
  if (!a.Sys) return base::Fail(base::Error("no platform layer"));
  if (!a.Executable) return base::Fail(base::Error("the engine's own path is unknown"));
  auto exe = a.Executable();
  if (!exe) return base::Fail(exe.error());
  auto where = a.Sys->Location(ctx, Dir(*exe));
  if (!where) return base::Fail(where.error());
  return std::move(where->Disks);
}

base::Result<void> refuseOwnDisk(App& a, const base::Context& ctx, const disk::Disk& d) {
  auto own = ownDisks(a, ctx);
  if (!own) {
    if (!failClosed(a)) return base::Ok();
    return base::Fail(base::Errorf("finding the disk Platterly runs from: {}", own.error()));
  }
  if (std::find(own->begin(), own->end(), d.ID) != own->end()) {
    return base::Fail(base::Error(fmt::format(
        "Platterly itself runs from {} – it cannot take that disk from {} while it runs. "
        "Start Platterly from another disk to do this",
        d.ID, a.Texts.OSName)));
  }
  return base::Ok();
}

base::Result<void> usbSession(App& a, const disk::Disk& d,
                              const std::function<base::Result<void>()>& session) {
  // The refusal is asked without the command's cancellation, so that a
  // stop request cannot make the look-up fail and slip past the check.
  if (auto refused = refuseOwnDisk(a, base::Context(), d); !refused) return refused;
  return session();
}

base::Result<void> checkErasable(App& a, const base::Context& ctx, const disk::Disk& d,
                                 std::string_view confirm, bool important,
                                 std::string_view action) {
  if (d.Internal) {
    return base::Fail(base::Error(fmt::format(
        "{} is an internal disk – only USB sticks, memory cards and external disks can be "
        "erased here",
        d.ID)));
  }
  if (!a.Sys) return base::Fail(base::Error("finding the system disk: no platform layer"));
  system::System& sys = *a.Sys;
  auto root = sys.Location(ctx, "/");
  if (!root) return base::Fail(base::Errorf("finding the system disk: {}", root.error()));
  if (std::find(root->Disks.begin(), root->Disks.end(), d.ID) != root->Disks.end())
    return base::Fail(base::Error(fmt::format("{} holds the running system", d.ID)));

  std::vector<disk::Volume> visible;
  if (failClosed(a)) {
    auto all = sys.DiskVolumes(ctx, d.ID);
    if (!all)
      return base::Fail(base::Errorf("finding the volumes of {}: {}", d.ID, all.error()));
    // A volume the running system uses (/boot, /usr, swap, ...) makes the
    // disk as untouchable as the one that holds "/": -important does not
    // override it, since erasing it would take the system down.
    if (std::any_of(all->begin(), all->end(), [](const auto& v) { return v.System(); }))
      return base::Fail(base::Error(fmt::format("{} holds the running system", d.ID)));
    for (disk::Volume& v : *all) {
      if (v.Visible()) visible.push_back(std::move(v));
    }
  }

  if (auto refused = refuseOwnDisk(a, ctx, d); !refused) return refused;

  if (confirm != d.ID) {
    return base::Fail(
        base::Error(fmt::format("{} {} – confirm it with -confirm {}", action, d.ID, d.ID)));
  }
  if (!failClosed(a)) visible = visibleVolumes(a, ctx, d);
  if (std::string why = importance(visible, a.Texts); !why.empty() && !important) {
    return base::Fail(
        base::Error(fmt::format("{} {} – add -important to erase it anyway", d.ID, why)));
  }
  return base::Ok();
}

EraseAnswer askErase(App& a, const base::Context& ctx, const disk::Disk& d) {
  const std::vector<disk::Volume> volumes = visibleVolumes(a, ctx, d);
  if (!volumes.empty()) {
    a.printf("  On it now:\n");
    for (const disk::Volume& v : volumes) {
      // An unnamed volume goes by its identifier, as an unnamed disk does.
      const std::string name = ShownName(v);
      std::string line = "    • " + (name.empty() ? base::StripControl(v.ID) : name);
      if (v.Bytes > 0) line += "  (" + term::Bytes(static_cast<double>(v.Bytes)) + ")";
      a.printf("{}\n", line);
    }
    a.printf("\n");
  }
  auto nothing = [&a] {
    a.printf("Nothing was changed.\n");
    return EraseAnswer{};
  };

  a.out() << a.paint(term::Bold, fmt::format("Type {} to erase it: ", d.ID)) << std::flush;
  auto answer = a.readLine();
  if (!answer || *answer != d.ID) return nothing();

  const std::string why = importance(volumes, a.Texts);
  if (why.empty()) {
    a.printf("\n");
    return EraseAnswer{*answer, false, true};
  }
  // The first volume that matters, which may be a backup volume even when
  // the importance sentence names a system volume further down.
  const disk::Volume* key =
      First(volumes, [](const auto& v) { return v.System() || v.Backup; });
  // The name is asked for as it is shown, which is what can be typed; a
  // name that shows nothing gives way to the disk's identifier.
  std::string expected = ShownName(*key);
  if (expected.empty()) expected = d.ID;
  a.printf("\n");
  a.printf("{}\n", a.paint(term::Yellow, fmt::format("  Careful: {} {}.", d.ID, why)));
  a.out() << a.paint(term::Bold, fmt::format("Type “{}” to erase it anyway: ", expected))
          << std::flush;
  auto name = a.readLine();
  if (!name || *name != expected) return nothing();
  a.printf("\n");
  return EraseAnswer{*answer, true, true};
}

base::Error wentAway(const disk::Disk& d, std::string_view job, std::string_view again) {
  return base::Error(fmt::format("{} went away during {} – reconnect it and {}", d.ID, job, again),
                     {system::ErrGone});
}

base::Result<std::unique_ptr<system::Held>> holdConfirmed(App& a, const disk::Disk& d) {
  auto held = a.Sys->Hold(d);
  if (held) return held;
  if (held.error().Is(system::ErrReplaced)) {
    return base::Fail(base::Error(
        fmt::format("{} is no longer the disk that was confirmed – it went away or was replaced after "
                    "it was looked up, so nothing was changed. Check which disk {} is now and start again",
                    d.ID, d.ID),
        {held.error()}));
  }
  return base::Fail(a.rawAccessErr(held.error()));
}

}  // namespace platterly::cli
