/*
 * Compares the texts of the report dialogs with literal expected strings, so a change of wording
 * must be made here too. A helper builds a service answer with a fixed ID, address and report
 * count, and the table rows vary its state, kind, drive ID and warnings. Further tests check which
 * addresses may be opened and that the confirmation names the platform passed in.
 */
#include "present/report_tools.h"

#include <gtest/gtest.h>

namespace platterly::app::present {
namespace {

// A drive ID of nullopt means none was sent, while QString() is one that is present but empty; the
// expected messages differ between the two.
UploadResult Result(const char* state, std::optional<QString> kind,
                    std::optional<QString> driveId, QStringList warnings = {}) {
  UploadResult r;
  r.state = QString::fromLatin1(state);
  r.kind = std::move(kind);
  r.id = QStringLiteral("RP-AAAAA-BBBBB");
  r.url = QStringLiteral("https://cloud.invalid/r/RP-AAAAA-BBBBB");
  r.driveId = std::move(driveId);
  // Set even without a drive ID: the "queued" row expects no "3 report(s)", as the count appears
  // only within the drive line.
  r.driveReports = 3;
  r.warnings = std::move(warnings);
  return r;
}

// A kind of nullopt reads as a report. With an empty drive ID a report keeps its line, leaving two
// spaces before the dash, but a certificate drops it. In "odd\x1b[2J hours" only the escape
// character goes; the printable "[2J" stays.
TEST(UploadResultAlert, TitleAndLinesByStateAndKind) {
  const QString drive = QStringLiteral("DR-12345-67890");
  const struct {
    const char* what;
    UploadResult result;
    const char* title;
    const char* message;
    const char* open;
  } cases[] = {
      {"a stored report", Result("stored", QStringLiteral("report"), drive),
       "Stored in the Platterly Cloud",
       "Report ID: RP-AAAAA-BBBBB\nDrive ID: DR-12345-67890 – 3 report(s)", "Open the Report Page"},
      {"the daily limit", Result("limited", QStringLiteral("report"), drive),
       "Not stored again today",
       "This drive already has 2 new reports today. Its latest stored report:\n"
       "Report ID: RP-AAAAA-BBBBB\nDrive ID: DR-12345-67890 – 3 report(s)",
       "Open the Report Page"},
      {"a duplicate", Result("duplicate", QStringLiteral("report"), drive), "Already stored",
       "Report ID: RP-AAAAA-BBBBB\nDrive ID: DR-12345-67890 – 3 report(s)", "Open the Report Page"},
      {"a certificate lists no warnings",
       Result("stored", QStringLiteral("erasure"), drive, {"a", "b"}),
       "Stored in the Platterly Cloud", "Certificate ID: RP-AAAAA-BBBBB\nDrive ID: DR-12345-67890",
       "Open the Certificate Page"},
      {"a certificate with an empty drive ID has one line",
       Result("stored", QStringLiteral("erasure"), QString()), "Stored in the Platterly Cloud",
       "Certificate ID: RP-AAAAA-BBBBB", "Open the Certificate Page"},
      {"a report with an empty drive ID keeps its line", Result("stored", std::nullopt, QString()),
       "Stored in the Platterly Cloud", "Report ID: RP-AAAAA-BBBBB\nDrive ID:  – 3 report(s)",
       "Open the Report Page"},
      {"warnings, one line each, without the server's control characters",
       Result("stored", std::nullopt, std::nullopt, {"serial changed", "odd\x1b[2J hours"}),
       "Stored in the Platterly Cloud",
       "Report ID: RP-AAAAA-BBBBB\n⚠︎ serial changed\n⚠︎ odd[2J hours", "Open the Report Page"},
      {"an unknown state reads as stored", Result("queued", QStringLiteral("report"), std::nullopt),
       "Stored in the Platterly Cloud", "Report ID: RP-AAAAA-BBBBB", "Open the Report Page"},
  };
  for (const auto& c : cases) {
    const UploadResultAlert alert = UploadResultAlertFor(c.result);
    EXPECT_EQ(alert.title, QString::fromUtf8(c.title)) << c.what;
    // The expected texts hold a dash and a warning sign outside Latin-1, so they must be decoded
    // as UTF-8.
    EXPECT_EQ(alert.message, QString::fromUtf8(c.message)) << c.what;
    EXPECT_EQ(alert.open, QString::fromUtf8(c.open)) << c.what;
  }
}

TEST(UploadResultAlert, OnlyHttpsPagesOpen) {
  const struct {
    const char* url;
    bool opens;
  } cases[] = {
      {"https://cloud.example/r/RP-1", true},
      {"http://cloud.example/r/RP-1", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https:///no-host", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenablePage(QString::fromLatin1(c.url)).has_value(), c.opens) << c.url;
  }
}

TEST(UploadConfirmations, NameTheOperatingSystem) {
  // endsWith also pins the closing promise about what is left out, so nothing may be appended
  // after it.
  EXPECT_TRUE(ReportUploadConfirmation(MacOSPlatformTexts)
                  .message.endsWith(u"plus the Platterly and macOS version – no computer name, "
                                    u"user name or files."));
  EXPECT_TRUE(ReportUploadConfirmation(LinuxPlatformTexts)
                  .message.contains(u"plus the Platterly and Linux version"));
}

}  // namespace
}  // namespace platterly::app::present
