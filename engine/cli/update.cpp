// update: shows the installed and the latest release and, unless told only
// to check, downloads the latest release, has it verified and replaces the
// running engine's file with it (through sudo when its folder is not
// writable), then has the privileged helper beside an installed engine
// record the new engine's digest. Also the update hint after ordinary
// terminal commands. Both stay silent about the engine copy inside the app
// folder, which the app's own updater replaces.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"
#include "cli/app.h"
#include "report/report.h"
#include "term/term.h"
#include "update/state.h"
#include "update/version.h"

namespace platterly::cli {

namespace {

constexpr std::string_view kUpdateUsage = "Usage: platterly update [-check] [-force]";
// How often the hint may ask the release server.
constexpr std::chrono::hours kHintInterval{24};

std::string FirstLine(std::string_view text) {
  text = base::TrimSpace(text);
  return std::string(text.substr(0, text.find('\n')));
}

std::string Folder(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// The privileged helper installed beside the engine (cmake --install puts
// both in PREFIX/lib/platterly), or "" when there is none. Anything else
// than "no such file" counts as there: recording then fails loudly rather
// than leave a helper that refuses the new engine without a word.
std::string HelperBeside(const std::string& engine) {
  std::string helper = Folder(engine) + "/platterly-helper";
  struct stat st {};
  if (::lstat(helper.c_str(), &st) != 0 && errno == ENOENT) return "";
  return helper;
}

}  // namespace

base::Result<std::string> App::currentExecutable() {
  if (!Executable) return base::Fail(base::Error("the engine's own path is unknown"));
  auto path = Executable();
  if (!path) return base::Fail(path.error());
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(*path, ec);
  if (ec) return base::Fail(base::PathError("resolving", *path, ec.value()));
  return resolved.string();
}

std::string App::appBundle() {
  auto path = currentExecutable();
  if (!path) return "";
  return update::AppBundle(*path);
}

int App::cmdUpdate(const base::Context& ctx, const std::vector<std::string>& args) {
  FlagSet flags = newFlags("update", std::string(kUpdateUsage));
  bool* check = flags.Bool("check", false, "only check whether a newer version exists");
  bool* force = flags.Bool("force", false, "reinstall even if this version is current (also for development builds)");
  // Not interspersed: the first word that is no flag ends them, and the
  // words after it are ignored.
  if (flags.Parse(args)) return 2;

  if (std::string bundle = appBundle(); !bundle.empty()) {
    printf("This platterly is part of {} and is updated together with the app.\n",
           base::StripControl(bundle));
    println("Open Platterly and choose Platterly → Check for Updates…");
    return 0;
  }

  if (!Update.HTTP) return fail(base::Error("no release server is configured"));
  auto m = Update.Latest(ctx);
  if (!m) {
    // Parser messages quote what the server sent.
    errorln("Error: cannot read the latest release:", base::StripControl(m.error().Message()));
    return 1;
  }
  // As root nothing is saved, so the file in the user's cache folder never
  // becomes root's.
  update::SaveState(root() ? "" : UpdateStatePath, Now(), m->Version);

  const bool release = update::IsRelease(Version);
  const bool newer = !release || update::Compare(m->Version, Version) > 0;
  // The version comes from the server: nothing of it may steer the terminal.
  const std::string latest = base::StripControl(m->Version);

  report::Printer printer(out(), Style.Color);
  printer.Row("Installed", VersionString());
  printer.Row("Latest", fmt::format("{} (released {})", latest, m->ReleasedAt.Date()));

  if (!release && !*force) {
    println("\nThis is a development build – use `platterly update -force` to install the latest release.");
    return 0;
  }
  if (!newer && !*force) {
    println("");
    println(paint(term::Green, "platterly is up to date."));
    return 0;
  }
  if (*check) {
    // With -force an up-to-date build gets here too: it is not told that
    // a newer version exists.
    println("");
    println(newer ? paint(term::Yellow, "A newer version is available – run `platterly update`.")
                  : paint(term::Green, "platterly is up to date."));
    return 0;
  }

  auto exe = currentExecutable();
  if (!exe) return fail(exe.error());
  printf("\nDownloading {} for {}/{} …\n", latest, GOOS, GOARCH);
  out().flush();
  auto program = Update.Download(ctx, *m);
  if (program) {
    if (auto checked = Update.CheckVersion(ctx, *program, m->Version); !checked)
      program = base::Fail(checked.error());
  }
  if (!program) {
    errorln(paint(term::Red, "Error: " + base::StripControl(program.error().Message())));
    return 1;
  }
  println(paint(term::Dim, "  origin, signature, checksum and version verified"));

  // sudo asks for the password on this terminal, so install runs as a
  // child that shares the engine's standard streams.
  bool through_sudo = false;
  update::PrivilegedInstall install = [this, &through_sudo](
                                          const std::string& temp,
                                          const std::string& target) -> std::optional<base::Error> {
    printf("{} is not writable – using sudo (it may ask for your password)…\n", Folder(target));
    out().flush();
    if (!Run) return base::Error("no runner for sudo");
    through_sudo = true;
    return Run("sudo", {"install", "-m", "755", temp, target});
  };
  if (auto replaced = update::Replace(*exe, *program, install); !replaced) {
    errorln(paint(term::Red, "Error replacing " + *exe + ": " + replaced.error().Message()));
    return 1;
  }

  // The helper beside an installed engine runs only the engine whose
  // SHA-256 it recorded, and the old one is gone: it records the new one,
  // with the rights that put the engine there (sudo again when install
  // needed it, where sudo's remembered password usually spares a second
  // question). Until then the app's disk work through the helper is refused,
  // so a failure here is no success.
  if (std::string helper = HelperBeside(*exe); !helper.empty()) {
    std::optional<base::Error> recorded;
    if (!Run) {
      recorded = base::Error("no runner for the helper");
    } else if (through_sudo) {
      recorded = Run("sudo", {helper, "--record-engine-digest"});
    } else {
      recorded = Run(helper, {"--record-engine-digest"});
    }
    if (recorded) {
      errorln(paint(term::Red, "Error recording the new engine's digest for " + helper + ": " +
                                   recorded->Message()));
      errorln(*exe + " was replaced, but the helper refuses it until that is done: run " +
              (root() ? "" : "sudo ") + helper + " --record-engine-digest");
      return 1;
    }
  }

  // The new engine is run as the check ran it: a program that leaves a
  // daemon holding its output would otherwise keep update waiting for good.
  // It is in place whatever it answers, so the update stands; without an
  // answer the line says what was installed and that no answer came, rather
  // than end on a bare "Updated:".
  std::string line;
  auto got = Update.AskVersion(ctx, *exe);
  if (got) line = base::StripControl(FirstLine(*got));
  if (line.empty()) {
    std::string why = "it printed nothing for --version";
    if (!got && got.error().Is(base::ErrDeadlineExceeded)) {
      why = fmt::format("it did not answer --version within {} s", update::kVersionTimeout.count());
    } else if (!got) {
      why = "its --version failed: " + base::StripControl(got.error().Message());
    }
    line = fmt::format("platterly {} was installed, but {}", latest, why);
  }
  println(paint(term::Green, "Updated:") + " " + line);
  return 0;
}

void App::updateHint(const base::Context& ctx) {
  if (!update::IsRelease(Version) || root() || !StderrTTY) return;
  if (Getenv && !Getenv("PLATTERLY_NO_UPDATE_CHECK").empty()) return;
  if (!Update.HTTP || !appBundle().empty()) return;
  std::string newer = Update.Hint(ctx, Version, UpdateStatePath, kHintInterval, Now());
  if (newer.empty()) return;
  errorln(paint(term::Yellow, fmt::format("platterly {} is available (you have {}) – run `platterly update`",
                                          base::StripControl(newer), Version)));
}

}  // namespace platterly::cli
