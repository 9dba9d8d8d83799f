#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/app.h"
#include "cli/cloud_fakes_test.h"
#include "cli/pdf_text_test.h"

namespace platterly::cli {
namespace {

namespace fs = std::filesystem;
using testing::CheckedText;
using testing::CloudHarness;
using ::testing::HasSubstr;
using testing::JSONAnswer;
using testing::kSavedCertPath;
using testing::kSavedReportPath;
using testing::MakeDisk;
using ::testing::Not;
using testing::PendingRecord;
using testing::ReadFile;
using testing::SATARecord;
using testing::Shell;

class PDF : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock of the harness is 2026-03-07 14:05 UTC; local time is UTC.
    setenv("TZ", "UTC", 1);
    tzset();
    dir_ = (fs::temp_directory_path() / "platterly-pdf-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(std::string_view name) const { return dir_ + "/" + std::string(name); }

  // A harness with a readable CAUTION disk and an unreadable one.
  static void TwoDisks(CloudHarness& h) {
    h.sys->disks = {MakeDisk("sda", "PLTR TEST SATA"), MakeDisk("vda", "")};
    h.sys->smart.emplace("sda", PendingRecord(2));
    h.sys->info = {.OS = "Debian GNU/Linux 12",
                   .Kernel = "6.1",
                   .Hardware = "QEMU Standard PC",
                   .Hostname = "bench.lab"};
  }

  std::string dir_;
};

TEST_F(PDF, ReportsReadFromTheDisks) {
  CloudHarness h;
  TwoDisks(h);
  const std::string out = Path("r.pdf");
  EXPECT_EQ(h.Run({"pdf", "-o", out}), 4);  // the worst level is CAUTION
  EXPECT_EQ(h.err.str(), "Reading sda …\nReading vda …\n");
  EXPECT_EQ(h.out.str(), "PDF saved: " + out + "\n");
  EXPECT_EQ(h.cloud.Requests().size(), 0u);
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  const std::string text = CheckedText(out);
  if (text.empty()) return;
  EXPECT_THAT(text, HasSubstr("platterly · Disk Health Report"));
  EXPECT_THAT(text, HasSubstr("Generated 2026-03-07 14:05 UTC on bench.lab"));
  EXPECT_THAT(text, HasSubstr("Debian GNU/Linux 12 · QEMU Standard PC"));
  EXPECT_THAT(text, HasSubstr("2 disk(s) · platterly v0.6.1"));
  EXPECT_THAT(text, Not(HasSubstr("Cloud report ID")));
  EXPECT_THAT(text, HasSubstr("sda · PLTR TEST SATA"));
  EXPECT_THAT(text, HasSubstr("CAUTION"));
  EXPECT_THAT(text, HasSubstr("SMART data not available"));
  EXPECT_THAT(text, HasSubstr("platterly v0.6.1 · Copyright © 2026 Norvale"));
}

// The default name in the working folder, and the path made absolute.
TEST_F(PDF, DefaultNameInTheWorkingFolder) {
  CloudHarness h;
  TwoDisks(h);
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  const int status = h.Run({"pdf", "sda"});
  fs::current_path(before);
  EXPECT_EQ(status, 4);
  const std::string want = Path("platterly-report-bench-20260307-1405.pdf");
  EXPECT_EQ(h.out.str(), "PDF saved: " + want + "\n");
  EXPECT_TRUE(fs::exists(want));
}

TEST(DefaultPDFName, HostNames) {
  setenv("TZ", "UTC", 1);
  tzset();
  const Clock::time_point now = Clock::from_time_t(1772892300);  // 2026-03-07 14:05 UTC
  struct Case {
    const char* host;
    const char* want;
  } cases[] = {
      {"Studio's Mac mini.local", "platterly-report-Studio-s-Mac-mini-20260307-1405.pdf"},
      {"bench", "platterly-report-bench-20260307-1405.pdf"},
      {"my_host-2.lan.example", "platterly-report-my_host-2-20260307-1405.pdf"},
      {"Jörg's  PC", "platterly-report-J-rg-s-PC-20260307-1405.pdf"},
      {"a/../b", "platterly-report-a--20260307-1405.pdf"},  // no "/" reaches the path
      {"", "platterly-report--20260307-1405.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultPDFName(c.host, now), c.want) << c.host;
}

// A saved report with -cloud: uploaded byte for byte, its ID in the rows
// and under the title.
TEST_F(PDF, SavedReportStoredInTheCloud) {
  CloudHarness h;
  h.sys->info.Hostname = "bench";
  const std::string out = Path("saved.pdf");
  EXPECT_EQ(h.Run({"pdf", "-from", kSavedReportPath, "-cloud", "-o", out}), 0) << h.err.str();
  auto reqs = h.cloud.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, ReadFile(kSavedReportPath));
  EXPECT_EQ(h.err.str(), "  stored as RP-00001-AAAAA\n");
  EXPECT_EQ(h.out.str(), "PDF saved: " + out + "\n");

  const std::string text = CheckedText(out);
  if (text.empty()) return;
  EXPECT_THAT(text, HasSubstr("Cloud report ID(s): RP-00001-AAAAA"));
  EXPECT_THAT(text, HasSubstr("1 disk(s) · platterly v0.6.1"));
  EXPECT_THAT(text, HasSubstr("Cloud report ID RP-00001-AAAAA"));
  EXPECT_THAT(text, HasSubstr("PLTR TEST SATA"));
  EXPECT_THAT(text, HasSubstr("SATA0001"));
}

// A failed upload is in the PDF and fails the command; a disk without a
// payload is noted in the PDF but is no failed upload.
TEST_F(PDF, CloudFailures) {
  CloudHarness h;
  TwoDisks(h);
  h.cloud.report = [](int, const std::string&) { return JSONAnswer(500, R"({"error":"down"})"); };
  const std::string out = Path("failed.pdf");
  EXPECT_EQ(h.Run({"pdf", "-cloud", "-o", out}), 1);
  EXPECT_EQ(h.out.str(), "PDF saved: " + out + "\n");
  EXPECT_THAT(h.err.str(),
              HasSubstr("Note: at least one cloud upload failed – see the PDF for details.\n"));
  EXPECT_EQ(h.cloud.Requests().size(), 1u);  // vda had nothing to send
  const std::string text = CheckedText(out);
  if (!text.empty()) {
    EXPECT_THAT(text, HasSubstr("Cloud upload failed – cloud: down (HTTP 500)"));
    EXPECT_THAT(text, HasSubstr("Cloud not stored – no SMART data"));
  }

  // Only the payload is missing: the status follows the level again.
  CloudHarness unreadable;
  TwoDisks(unreadable);
  EXPECT_EQ(unreadable.Run({"pdf", "vda", "-cloud", "-o", Path("u.pdf")}), 0);
  EXPECT_THAT(unreadable.err.str(), Not(HasSubstr("Note:")));
}

TEST_F(PDF, SavedCertificate) {
  // Without -o: platterly-erasure-<time>.pdf in the working folder, the
  // path printed as used; status 0 whatever the health.
  CloudHarness h;
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  const int status = h.Run({"pdf", "-from", kSavedCertPath});
  fs::current_path(before);
  EXPECT_EQ(status, 0) << h.err.str();
  EXPECT_EQ(h.out.str(), "PDF saved: platterly-erasure-20260307-1405.pdf\n");
  const std::string text = CheckedText(Path("platterly-erasure-20260307-1405.pdf"));
  if (!text.empty()) {
    EXPECT_THAT(text, HasSubstr("Erasure Certificate"));
    EXPECT_THAT(text, HasSubstr("SanDisk Ultra"));
    EXPECT_THAT(text, Not(HasSubstr("Cloud certificate ID")));
    // The notes' rows break between words ("what t" / "he drive returned"
    // was seen): with the line breaks read as blanks, the sentence is whole.
    std::string flat = text;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    EXPECT_THAT(flat, HasSubstr("this certificate states what Platterly wrote and what the drive returned when "
                                "it was read back. It is not an independent guarantee."));
  }

  // -cloud stores it first and names it under the title.
  CloudHarness stored;
  const std::string out = Path("cert.pdf");
  EXPECT_EQ(stored.Run({"pdf", "-cloud", "-from", kSavedCertPath, "-o", out}), 0);
  ASSERT_EQ(stored.cloud.Requests().size(), 1u);
  EXPECT_EQ(stored.cloud.Requests()[0].path, "/v1/erasures");
  EXPECT_EQ(stored.cloud.Requests()[0].body, ReadFile(kSavedCertPath));
  EXPECT_EQ(stored.err.str(), "  stored as ER-4M2K9-QX7TB\n");
  const std::string cert_text = CheckedText(out);
  if (!cert_text.empty()) {
    EXPECT_THAT(cert_text, HasSubstr("Cloud certificate ID: ER-4M2K9-QX7TB · "
                                     "https://c.example/e/ER-4M2K9-QX7TB"));
  }

  // A refused upload: the service's text alone, and no PDF.
  CloudHarness refused;
  refused.cloud.erasure = [](const std::string&) {
    return JSONAnswer(409, R"({"error":"conflict"})");
  };
  const std::string none = Path("none.pdf");
  EXPECT_EQ(refused.Run({"pdf", "-cloud", "-from", kSavedCertPath, "-o", none}), 1);
  EXPECT_EQ(refused.err.str(), "cloud: conflict (HTTP 409)\n");
  EXPECT_FALSE(fs::exists(none));

  CloudHarness unwritable;
  EXPECT_EQ(unwritable.Run({"pdf", "-from", kSavedCertPath, "-o", Path("no/such/c.pdf")}), 1);
  EXPECT_EQ(unwritable.err.str(),
            "Error: open " + Path("no/such/c.pdf") + ": no such file or directory\n");
}

TEST_F(PDF, UsageAndFailures) {
  const std::string out = Path("x.pdf");
  const std::string usage =
      "Usage: platterly pdf [<disk>…] [-o file.pdf] [-usb] [-cloud]\n"
      "       platterly pdf -from <report.json> [-o file.pdf] [-cloud]\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err_start;
  } cases[] = {
      {"-from with a disk", {"pdf", "-from", kSavedReportPath, "sda", "-o", out}, 2, usage},
      {"-from with -usb", {"pdf", "-usb", "-from", kSavedReportPath, "-o", out}, 2, usage},
      {"no machine form",
       {"pdf", "--json", "-o", out},
       2,
       "flag provided but not defined: -json\n" + usage},
      {"unreadable saved file",
       {"pdf", "-from", Path("missing.json"), "-o", out},
       1,
       "Error: open " + Path("missing.json") + ": no such file or directory\n"},
      {"unknown disk", {"pdf", "sdq", "-o", out}, 1, "Error: disk sdq: no such disk\n"},
      {"unwritable output",
       {"pdf", "sda", "-o", Path("no/such/r.pdf")},
       1,
       "Reading sda …\nError writing PDF: open " + Path("no/such/r.pdf") +
           ": no such file or directory\n"},
  };
  for (const auto& c : cases) {
    CloudHarness h;
    TwoDisks(h);
    EXPECT_EQ(h.Run(c.args), c.status) << c.what;
    EXPECT_TRUE(h.err.str().starts_with(c.err_start)) << c.what << "\n" << h.err.str();
    EXPECT_FALSE(fs::exists(out)) << c.what;
  }

  // The picker left: nothing written, status 0.
  CloudHarness picker("q\n");
  TwoDisks(picker);
  picker.app.Interactive = true;
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  EXPECT_EQ(picker.Run({"pdf"}), 0);
  fs::current_path(before);
  EXPECT_TRUE(fs::is_empty(dir_));

  // -usb without root: a note, then the disks as the system reads them.
  CloudHarness user;
  TwoDisks(user);
  EXPECT_EQ(user.Run({"pdf", "sda", "-usb", "-o", out}), 4);
  EXPECT_EQ(user.err.str(),
            "Note: -usb needs sudo – USB disks are reported without SMART data.\nReading sda …\n");
  EXPECT_TRUE(fs::exists(out));
}

#ifdef PLATTERLY_BIN
// The built engine against a cloud service on loopback: the address comes
// from PLATTERLY_CLOUD_URL, a saved report travels byte for byte, and the
// PDF it writes passes qpdf's check.
TEST_F(PDF, BuiltEngineWithTheCloudOnLoopback) {
  testing::FakeCloud cloud;
  const std::string env =
      "PLATTERLY_CLOUD_URL='" + cloud.server.URL() + "/' PLATTERLY_NO_UPDATE_CHECK=1 ";
  const std::string bin = std::string("'") + PLATTERLY_BIN + "' ";

  auto [status, out] =
      Shell(env + bin + "upload --json -from '" + kSavedReportPath + "' </dev/null 2>&1");
  EXPECT_EQ(status, 0) << out;
  EXPECT_THAT(out, HasSubstr("\"state\": \"stored\""));
  EXPECT_THAT(out, HasSubstr("\"id\": \"RP-00001-AAAAA\""));

  const std::string pdf = Path("engine.pdf");
  auto [pdf_status, pdf_out] = Shell(env + bin + "pdf -cloud -from '" + kSavedReportPath +
                                     "' -o '" + pdf + "' </dev/null 2>&1");
  EXPECT_EQ(pdf_status, 0) << pdf_out;
  EXPECT_THAT(pdf_out, HasSubstr("  stored as RP-00002-AAAAA\n"));
  EXPECT_THAT(pdf_out, HasSubstr("PDF saved: " + pdf));

  auto reqs = cloud.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.target, "/v1/reports");  // the trailing "/" of the address dropped
    EXPECT_EQ(r.body, ReadFile(kSavedReportPath));
    EXPECT_EQ(r.Header("User-Agent"), "platterly/v0.6.1");
  }
  const std::string text = CheckedText(pdf);
  if (!text.empty()) {
    EXPECT_THAT(text, HasSubstr("Cloud report ID(s): RP-00002-AAAAA"));
  }
}
#endif

}  // namespace
}  // namespace platterly::cli
