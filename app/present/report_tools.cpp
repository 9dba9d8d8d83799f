/*
 * Puts together the texts around an upload to the Platterly Cloud: the question before it, the
 * alert after it and the alert for a failure. It also decides whether a page's address may be
 * opened. The functions only return values; uploading, copying and opening are left to the caller.
 * In an upload's alert the result's state picks the title and its kind the button, while
 * uploadResultMessage uses both for the text.
 */
#include "present/report_tools.h"

#include <QStringList>

#include "core/formatters.h"
#include "present/components.h"

namespace platterly::app::present {

// The text tells the user what is stored and who can see it, so it has to change along with the
// report's contents.
UploadConfirmation ReportUploadConfirmation(const PlatformTexts& texts) {
  return UploadConfirmation{
      QStringLiteral("Upload this report to the Platterly Cloud?"),
      QStringLiteral(
          "The report is stored permanently in the Norvale Platterly Cloud, an open database: "
          "anyone with its ID can see it, and all reports of this drive are listed together. It "
          "contains the drive's identity, its SMART values and the unmodified data sectors, plus "
          "the Platterly and ") +
          PlatformText(texts.osName) +
          QStringLiteral(" version – no computer name, user name or files."),
      QStringLiteral("Upload"), QStringLiteral("Cancel")};
}

UploadConfirmation CertificateUploadConfirmation() {
  return UploadConfirmation{
      QStringLiteral("Upload this erasure certificate to the Platterly Cloud?"),
      QStringLiteral(
          "The erasure certificate is stored permanently in the Norvale Platterly Cloud, an open "
          "database: anyone with its ID can see it, and it is listed with the drive's reports – "
          "so a buyer can check how the drive was erased. It holds the drive's identity and how "
          "Platterly erased and checked it – no computer name, user name or files."),
      QStringLiteral("Upload"), QStringLiteral("Cancel")};
}

// State and kind are independent: the daily-limit line can precede either kind, while the report
// count and the warnings belong to reports only.
QString uploadResultMessage(const UploadResult& result) {
  QStringList lines;
  if (result.state == u"limited") {
    lines << QStringLiteral("This drive already has 2 new reports today. Its latest stored report:");
  }
  if (result.kind == u"erasure") {
    lines << QStringLiteral("Certificate ID: ") + DeviceText(result.id);
    if (result.driveId && !result.driveId->isEmpty()) {
      lines << QStringLiteral("Drive ID: ") + DeviceText(*result.driveId);
    }
  } else {
    lines << QStringLiteral("Report ID: ") + DeviceText(result.id);
    if (result.driveId) {
      // The drive ID is the service's text: in right-to-left letters it
      // would draw the count after it on its other side.
      lines << QStringLiteral("Drive ID: ") + Isolated(DeviceText(*result.driveId)) + QStringLiteral(" – ") +
                   QString::number(result.driveReports) + QStringLiteral(" report(s)");
    }
    for (const QString& warning : result.warnings) {
      // U+FE0E after the warning sign asks for its plain text form instead of the coloured emoji.
      lines << QStringLiteral("\u26A0\uFE0E ") + DeviceText(warning);
    }
  }
  return lines.join(u'\n');
}

// Any state other than "duplicate" and "limited" gets the "Stored" title.
UploadResultAlert UploadResultAlertFor(const UploadResult& result) {
  UploadResultAlert alert;
  if (result.state == u"duplicate") {
    alert.title = QStringLiteral("Already stored");
  } else if (result.state == u"limited") {
    alert.title = QStringLiteral("Not stored again today");
  } else {
    alert.title = QStringLiteral("Stored in the Platterly Cloud");
  }
  alert.message = uploadResultMessage(result);
  alert.open = result.kind == u"erasure" ? QStringLiteral("Open the Certificate Page")
                                         : QStringLiteral("Open the Report Page");
  alert.copy = QStringLiteral("Copy the Link");
  alert.done = QStringLiteral("Done");
  return alert;
}

// Strict parsing refuses a malformed address where QUrl's default mode would try to repair it. The
// host is checked separately because an address can be valid without one.
std::optional<QUrl> OpenablePage(const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme() != u"https" || parsed.host().isEmpty()) {
    return std::nullopt;
  }
  return parsed;
}

// Without a failure text the alert still has its title and button, only with an empty message.
FailureAlert FailureAlertFor(const std::optional<QString>& failure) {
  return FailureAlert{QStringLiteral("That did not work"), DeviceText(failure.value_or(QString())),
                      QStringLiteral("OK")};
}

}  // namespace platterly::app::present
