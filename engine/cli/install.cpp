// install: shows which optional companions of the engine are present and
// installs the missing ones with the system's package manager (apt).
#include "cli/install.h"

#include <fmt/format.h>

#include "base/text.h"
#include "report/report.h"
#include "term/term.h"

namespace platterly::cli {

namespace {

// newFlags takes this text, and a bad flag prints it on standard error above the list of flags.
constexpr std::string_view kInstallUsage = "Usage: platterly install [-y] [smartmontools|libusb|all]";
constexpr std::string_view kInstallRootReason = "Installing packages with apt needs root privileges";

// Loops by reference, so the returned pointer leads into the static table and stays valid; an
// unknown name gives nullptr.
const installPackage* Package(std::string_view name) {
  for (const installPackage& p : kInstallPackages)
    if (p.Name == name) return &p;
  return nullptr;
}

std::string Join(const std::vector<std::string>& words, std::string_view sep) {
  std::string s;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) s += sep;
    s += words[i];
  }
  return s;
}

}  // namespace

// The set merges duplicates, so "smartmontools smartctl" selects one package. The first unknown
// word ends the loop and drops what was selected before it.
base::Result<std::set<std::string>> selectPackages(const std::vector<std::string>& words) {
  std::set<std::string> selected;
  auto all = [&] {
    for (const installPackage& p : kInstallPackages) selected.insert(std::string(p.Name));
  };
  if (words.empty()) all();
  for (const std::string& w : words) {
    if (w == "smartmontools" || w == "smartctl") {
      selected.insert("smartmontools");
    } else if (w == "libusb") {
      selected.insert("libusb");
    } else if (w == "all") {
      all();
    } else {
      return base::Fail(base::Error(fmt::format(
          "Unknown package {} – available: smartmontools, libusb, all", base::Quote(w))));
    }
  }
  return selected;
}

// An unknown name or an App without a capturing runner counts as not installed, and no query is
// made.
installedVersion brewInstalled(App& a, std::string_view name) {
  const installPackage* p = Package(name);
  if (p == nullptr || !a.Output) return {};
  base::RunOutput got = a.Output(
      "dpkg-query", {"--show", "--showformat=${db:Status-Status} ${Version}\n", std::string(p->Debian)});
  if (!got.ok()) return {};
  // One line per installed architecture; the first one counts.
  std::string_view text = base::TrimSpace(got.out);
  // Without a newline, find gives npos and substr keeps the whole text.
  text = text.substr(0, text.find('\n'));
  const std::size_t blank = text.find(' ');
  // Compares the whole status word, so "config-files 2:1.0.26-1", left by a removed package, is
  // not taken as installed.
  if (text.substr(0, blank) != "installed") return {};
  std::string_view version = blank == std::string_view::npos ? "" : base::TrimSpace(text.substr(blank + 1));
  return {.Version = std::string(version), .Installed = true};
}

packageCommand brewArgs(std::string_view apt, std::vector<std::string> args) {
  const std::size_t slash = apt.rfind('/');
  // Keeps the slash: "/usr/bin/apt" gives "/usr/bin/" and so "/usr/bin/apt-get", while a bare
  // "apt" gives "apt-get".
  std::string folder = slash == std::string_view::npos ? "" : std::string(apt.substr(0, slash + 1));
  return {.Program = folder + "apt-get", .Args = std::move(args)};
}

// Returns 0 when nothing is missing, the user declines or the install succeeds, 1 without apt,
// without root or after a failed install, and 2 for a bad flag or word.
int App::cmdInstall(const std::vector<std::string>& args) {
  FlagSet flags = newFlags("install", std::string(kInstallUsage));
  bool* yes = flags.Bool("y", false, "do not ask for confirmation");
  Interspersed parsed = parseInterspersed(flags, args);
  if (parsed.Err) return 2;
  auto selected = selectPackages(parsed.Args);
  if (!selected) {
    errorln(selected.error().Message());
    return 2;
  }

  const std::string apt = Sys->Brew();
  if (apt.empty()) {
    // apt cannot be installed on a system that lacks it; its own package
    // manager brings the same two packages.
    errorln(paint(term::Yellow, "apt was not found."));
    errorln("platterly install works with apt (Debian, Ubuntu and their relatives); elsewhere install");
    errorln("  smartmontools and libusb-1.0 with the system's own package manager");
    return 1;
  }

  report::Printer printer(out(), Style.Color);
  printer.Header("Optional components");
  // Filled in step: missing holds the names for the question, debian the names apt-get needs.
  std::vector<std::string> missing, debian;
  // Walks the table, not the set, whose sorted order would put libusb before smartmontools.
  for (const installPackage& p : kInstallPackages) {
    if (!selected->contains(std::string(p.Name))) continue;
    installedVersion v = brewInstalled(*this, p.Name);
    if (v.Installed) {
      printer.Row(p.Name, paint(term::Green, "● installed") + "  " +
                              paint(term::Dim, base::StripControl(v.Version)));
    } else {
      printer.Row(p.Name, paint(term::Yellow, "○ missing") + "  " + paint(term::Dim, p.Description));
      missing.emplace_back(p.Name);
      debian.emplace_back(p.Debian);
    }
  }
  println("");
  // Comes before the root check, so that looking at the list works for any user.
  if (missing.empty()) {
    println("Everything is installed.");
    return 0;
  }

  // apt-get changes the system and needs root, unlike Homebrew.
  if (needRoot(kInstallRootReason, "install " + Join(args, " "))) return 1;

  // Without a terminal nobody can answer, so the install goes ahead as if -y were given.
  if (!*yes && Interactive) {
    const std::string question =
        fmt::format("Install {} with {}? [Y/n] ", Join(missing, " and "), Texts.PackageManager);
    if (!ask(paint(term::Bold, question), true)) {
      println("Nothing installed.");
      return 0;
    }
  }

  // The user has already been asked here, so apt-get gets its own -y in every case.
  std::vector<std::string> apt_args{"install", "-y"};
  apt_args.insert(apt_args.end(), debian.begin(), debian.end());
  packageCommand cmd = brewArgs(apt, std::move(apt_args));
  println(paint(term::Dim, "$ " + cmd.Program + " " + Join(cmd.Args, " ")));
  // The child writes to the same terminal; unflushed text could show up after its output.
  out().flush();
  // No error value means success; a missing runner is reported as a failed install.
  std::optional<base::Error> err =
      Run ? Run(cmd.Program, cmd.Args) : std::optional<base::Error>(base::Error("no runner"));
  if (err) {
    errorln(paint(term::Red, "Installation failed: " + err->Message()));
    return 1;
  }
  println("");
  println(paint(term::Green, "Done.") + " Check the result with: platterly --info");
  return 0;
}

}  // namespace platterly::cli
