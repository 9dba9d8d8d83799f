/*
 * Runs the about command through the whole app on a harness with a fake system, then searches the
 * captured output for literal rows. Each test sets the fake's data and the app's hooks before the
 * run, because the page reads them while it prints. The tests cover the full plain page, the
 * account line, and the coloured marks together with two failures that must not stop the page.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/app.h"
#include "cli/fakes_test.h"
#include "term/term.h"

namespace platterly::cli {
namespace {

using testing::Harness;
using testing::MakeDisk;

TEST(About, WholePage) {
  Harness h;
  h.app.Executable = [] { return base::Result<std::string>("/usr/bin/platterly"); };
  h.sys->info = {.OS = "Debian GNU/Linux 12 (bookworm)",
                 .Kernel = "Linux 6.1.0-31-amd64",
                 .Hardware = "",
                 .Hostname = "bench"};
  h.sys->components = {
      {.Name = "Kernel SMART", .Status = "available", .Detail = "needs root", .OK = true},
      {.Name = "smartctl", .Status = "not installed", .Detail = "", .OK = false},
  };
  h.sys->disks = {MakeDisk("sda", "Alpha")};
  // The extra argument changes nothing, since the command leaves its argument list unread.
  EXPECT_EQ(h.Run({"about", "ignored"}), 0);
  const std::string out = h.out.str();

  EXPECT_TRUE(out.starts_with("━━ platterly v0.6.1 ")) << out;
  // Each row is searched on its own, so this loop pins spacing but not order. Values start after
  // 26 columns: "Kernel SMART" is 2 blanks, 12 letters and 12 blanks of padding. The mark and its
  // blank add 2, which gives the detail line its 28.
  for (std::string row : {
           "  Version                 v0.6.1\n",
           "  Description             Disk health check for Linux – SMART, read test, SMART over "
           "USB\n",
           "  Copyright               Copyright © 2026 Norvale\n",
           "  Executable              /usr/bin/platterly\n",
           "  Operating system        Debian GNU/Linux 12 (bookworm)\n",
           "  Host name               bench\n",
           "  Running as              normal user\n",
           // The detail stands under the status text, after the mark.
           "  Kernel SMART            ● available\n"
           "                            needs root\n",
           // A component without detail takes exactly one line.
           "  smartctl                ○ not installed\n\n",
       })
    EXPECT_NE(out.find(row), std::string::npos) << row << "\n--- in ---\n" << out;
  // Matches just the first letter of g++, leaving the compiler's version free.
  EXPECT_NE(out.find("  Built with              g"), std::string::npos) << out;
  EXPECT_NE(out.find(" · linux/amd64\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Hardware"), std::string::npos);  // empty rows are left out
  EXPECT_LT(out.find("━━ Components"), out.find("━━ Disks"));
  EXPECT_NE(out.find("sda"), std::string::npos);
}

TEST(About, RunningAs) {
  struct Case {
    std::int64_t euid;
    std::string sudo_user;
    std::string want;
  } cases[] = {
      {1000, "alice", "normal user"},
      {0, "", "root"},
      {0, "alice", "root (via sudo from alice)"},
  };
  // The first case has a sudo name but no root, so the name must not show.
  for (const auto& c : cases) {
    Harness h;
    h.app.Euid = c.euid;
    h.app.Getenv = [&](std::string_view name) {
      return name == "SUDO_USER" ? c.sudo_user : std::string();
    };
    h.Run({"--info"});
    // The closing newline keeps a plain "root" from matching "root (via sudo from alice)".
    EXPECT_NE(h.out.str().find("  Running as              " + c.want + "\n"), std::string::npos)
        << c.want << "\n" << h.out.str();
  }
}

TEST(About, MarksAndFailures) {
  Harness h;
  h.app.Style.Color = true;
  // A failed path lookup drops the Executable row without an error.
  h.app.Executable = [] { return base::Result<std::string>(base::Fail(base::Error("gone"))); };
  h.sys->components = {{.Name = "libusb", .Status = "ready", .Detail = "", .OK = true},
                       {.Name = "drivedb.h", .Status = "missing", .Detail = "", .OK = false}};
  // A failed disk listing becomes an Error row, and the exit code stays 0.
  h.sys->list_error = base::Error("lsblk: exit status 32");
  EXPECT_EQ(h.Run({"-i"}), 0);
  const std::string out = h.out.str();
  // The reset comes before the blank, so the colour covers the mark alone.
  EXPECT_NE(out.find(std::string(term::Green) + "●" + std::string(term::Reset) + " ready"),
            std::string::npos);
  EXPECT_NE(out.find(std::string(term::Dim) + "○" + std::string(term::Reset) + " missing"),
            std::string::npos);
  EXPECT_EQ(term::StripANSI(out).find("Executable"), std::string::npos);
  EXPECT_NE(term::StripANSI(out).find("  Error                   lsblk: exit status 32\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace platterly::cli
