// about: the page a user copies into a support request — the engine's
// version and build, the system it runs on and as whom, the optional
// components, and the disks it sees.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "cli/app.h"
#include "report/report.h"

namespace platterly::cli {

namespace {

// The toolchain that built the engine.
std::string Toolchain() {
#if defined(__clang__)
  return fmt::format("clang {}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  return fmt::format("g++ {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  return "C++";
#endif
}

// Status and detail texts start after the mark and its blank.
constexpr std::string_view kDetailIndent = "                            ";  // 2 + 26

}  // namespace

int App::cmdAbout(const base::Context& ctx, const std::vector<std::string>&) {
  report::Printer p(out(), Style.Color);
  p.NoUSBPassThrough = Texts.NoUSBPassThrough;
  using base::StripControl;

  p.Header("platterly " + Version);
  p.Row("Version", VersionString());
  p.Row("Description",
        fmt::format("Disk health check for {} – SMART, read test, SMART over USB", Texts.OSName));
  p.Row("Copyright", kCopyright);
  if (Executable) {
    if (auto exe = Executable()) p.Row("Executable", StripControl(*exe));
  }
  p.Row("Built with", fmt::format("{} · {}/{}", Toolchain(), GOOS, GOARCH));

  p.Blank();
  p.Header("System");
  system::SystemInfo info = Sys->Info();
  p.Row("Operating system", StripControl(info.OS));
  p.Row("Kernel", StripControl(info.Kernel));
  p.Row("Hardware", StripControl(info.Hardware));
  p.Row("Host name", StripControl(info.Hostname));
  std::string as = "normal user";
  if (root()) {
    as = "root";
    std::string sudo_user = Getenv ? Getenv("SUDO_USER") : "";
    if (!sudo_user.empty()) as += " (via sudo from " + StripControl(sudo_user) + ")";
  }
  p.Row("Running as", as);

  p.Blank();
  p.Header("Components");
  for (const system::Component& c : Sys->Components(drivedb())) {
    std::string mark = c.OK ? paint(term::Green, "●") : paint(term::Dim, "○");
    p.Row(StripControl(c.Name), mark + " " + StripControl(c.Status));
    if (!c.Detail.empty())
      out() << kDetailIndent << paint(term::Dim, StripControl(c.Detail)) << '\n';
  }

  p.Blank();
  p.Header("Disks");
  if (auto disks = Sys->ListDisks(ctx))
    p.DiskList(*disks, false);
  else
    p.Row("Error", StripControl(disks.error().Message()));
  p.Blank();
  out().flush();
  return 0;
}

}  // namespace platterly::cli
