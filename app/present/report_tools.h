// What the report tools' dialogs show: the two upload confirmations, the
// alert with the cloud service's answer, the failure alert, and which
// addresses the "Open the … Page" button may open.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

#include "core/platform_texts.h"
#include "core/records.h"

namespace platterly::app::present {

struct UploadConfirmation {
  QString title;
  QString message;
  QString upload;  // "Upload"
  QString cancel;  // "Cancel"
  bool operator==(const UploadConfirmation&) const = default;
};
// "Upload this report to the Platterly Cloud?", naming the operating
// system whose version the report carries.
UploadConfirmation ReportUploadConfirmation(const PlatformTexts& texts = hostPlatformTexts());
UploadConfirmation CertificateUploadConfirmation();

struct UploadResultAlert {
  QString title;    // by state: "Already stored", "Not stored again today", "Stored in …"
  QString message;  // uploadResultMessage
  QString open;     // "Open the Certificate Page" or "Open the Report Page"
  QString copy;     // "Copy the Link"
  QString done;     // "Done"
  bool operator==(const UploadResultAlert&) const = default;
};
UploadResultAlert UploadResultAlertFor(const UploadResult& result);

// The lines of the result alert's message, joined by line feeds: the daily
// limit's sentence for "limited"; a certificate's ID and drive ID, or a
// report's ID, drive ID with its number of reports, and one "⚠︎ " line per
// warning. The service's texts lose their control characters.
QString uploadResultMessage(const UploadResult& result);

// The address the result's page button opens: only an absolute https
// address with a host; none for anything else, so that a service's answer
// cannot make the app open a local file or another program.
std::optional<QUrl> OpenablePage(const QString& url);

// "That did not work", the failure text, "OK".
struct FailureAlert {
  QString title;
  QString message;
  QString ok;
  bool operator==(const FailureAlert&) const = default;
};
FailureAlert FailureAlertFor(const std::optional<QString>& failure);

}  // namespace platterly::app::present
