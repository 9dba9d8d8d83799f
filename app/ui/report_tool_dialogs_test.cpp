/*
 * Plays the user against the report dialogs: a small shell script stands in for the upload engine,
 * the test changes state on ReportTools, then reads and clicks the message box that
 * ReportToolDialogs shows for it. The first test is one long sequence in which each step starts
 * from the state the last one left, so its blocks cannot be reordered. The other two call the save
 * panel and the page opener directly and need no engine.
 */
#include "ui/report_tool_dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace platterly::app::ui {
namespace {

// Matches the exact button text. The assertion on a null box leaves only this helper, so the
// calling test carries on with the failure recorded.
void Click(QMessageBox* box, const char* title) {
  ASSERT_TRUE(box);
  for (QAbstractButton* b : box->buttons()) {
    if (b->text() == QString::fromUtf8(title)) return b->click();
  }
  ADD_FAILURE() << "no button " << title;
}

// An engine that answers every upload with a stored report and records
// what it was asked.
class Uploads {
 public:
  Uploads() {
    const QString path = dir_.filePath(QStringLiteral("platterly"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // Each run appends its arguments to the log as one line, which is what Count() counts, then
    // prints the answer whose id and url the test expects to see in the alert.
    f.write("#!/bin/sh\necho \"$*\" >> \"" + dir_.filePath(QStringLiteral("log")).toUtf8() +
            "\"\necho '{\"kind\":\"erasure\",\"id\":\"EC-1\",\"url\":\"https://cloud.invalid/e/1\","
            "\"sha256\":\"0\",\"state\":\"stored\",\"drive_reports\":1,\"flags\":[],\"warnings\":[]}'\n");
    // Closing flushes the text and gives up the write handle; Linux refuses to execute a file that
    // is still open for writing.
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    path_ = path;
  }
  ReportTools::Environment Env() const {
    ReportTools::Environment env;
    // The closure owns a copy of the path, but the script itself goes with dir_, so the Uploads
    // object must outlive the tools that use this environment.
    env.engine = [p = path_]() -> std::expected<PlatterlyEngine, PlatterlyEngine::Failure> {
      return PlatterlyEngine(p);
    };
    return env;
  }
  int Count() const {
    QFile f(dir_.filePath(QStringLiteral("log")));
    // The script creates the log on its first run, so no log means no upload.
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return static_cast<int>(f.readAll().count('\n'));
  }

 private:
  QTemporaryDir dir_;
  QString path_;
};

TEST(ReportToolDialogsView, ConfirmUploadShowTheAnswerThenTheFailure) {
  Uploads engine;
  QWidget host;
  host.show();
  ReportTools tools(engine.Env());
  ReportToolDialogs dialogs(&host, &tools);

  // Cancelling a confirmation clears the candidate and starts nothing.
  Report report;
  report.capture = QStringLiteral("{}");
  tools.setUploadCandidate(report);
  ASSERT_TRUE(dialogs.current());
  EXPECT_EQ(dialogs.current()->objectName(), u"reportUploadConfirmation");
  EXPECT_EQ(dialogs.current()->text(), u"Upload this report to the Platterly Cloud?");
  Click(dialogs.current(), "Cancel");
  EXPECT_FALSE(tools.uploadCandidate());
  // Lets the event loop run for a moment, so an upload started by a queued call would show up in
  // the two checks below.
  QTest::qWait(20);
  EXPECT_FALSE(tools.busy());
  EXPECT_EQ(engine.Count(), 0);

  // Upload closes the dialog first; the answer arrives as the result alert.
  tools.setCertificateCandidate(QStringLiteral("{\"certificate\":1}"));
  ASSERT_EQ(dialogs.current()->objectName(), u"certificateUploadConfirmation");
  Click(dialogs.current(), "Upload");
  EXPECT_FALSE(tools.certificateCandidate());
  ASSERT_TRUE(QTest::qWaitFor([&] { return tools.uploadResult().has_value(); }, 10000));
  EXPECT_EQ(engine.Count(), 1);
  ASSERT_TRUE(dialogs.current());
  EXPECT_EQ(dialogs.current()->objectName(), u"uploadResult");
  EXPECT_EQ(dialogs.current()->text(), u"Stored in the Platterly Cloud");
  EXPECT_EQ(dialogs.current()->informativeText(), u"Certificate ID: EC-1");

  // A failure meanwhile waits until the result alert is closed.
  tools.setFailure(QStringLiteral("cloud: unavailable (HTTP 503)"));
  EXPECT_EQ(dialogs.current()->objectName(), u"uploadResult");
  // A known text first, so the later comparison can pass only if the click really wrote to the
  // clipboard.
  QApplication::clipboard()->setText(QStringLiteral("before"));
  Click(dialogs.current(), "Copy the Link");
  EXPECT_EQ(QApplication::clipboard()->text(), u"https://cloud.invalid/e/1");
  EXPECT_FALSE(tools.uploadResult());
  ASSERT_TRUE(dialogs.current());
  EXPECT_EQ(dialogs.current()->objectName(), u"reportToolFailure");
  EXPECT_EQ(dialogs.current()->text(), u"That did not work");
  EXPECT_EQ(dialogs.current()->informativeText(), u"cloud: unavailable (HTTP 503)");
  Click(dialogs.current(), "OK");
  EXPECT_FALSE(tools.failure());
  EXPECT_FALSE(dialogs.current());
}

TEST(ReportToolDialogsView, TheSavePanelAppendsTheExtension) {
  QTemporaryDir dir;
  QWidget host;
  host.show();
  // The outer optional tells whether the callback ran, the inner one whether a path was chosen: a
  // cancelled panel gives an outer value holding an empty inner one.
  std::optional<std::optional<QString>> chosen;
  ShowSavePanel(&host, QStringLiteral("Example SSD 2026-12-15.pdf"), ReportTools::ContentType::pdf,
                [&](std::optional<QString> path) { chosen = path; });
  auto* panel = host.findChild<QFileDialog*>(QStringLiteral("savePanel"));
  ASSERT_TRUE(panel);
  panel->setDirectory(dir.path());
  panel->selectFile(QStringLiteral("typed without extension"));
  // accept() is protected in QFileDialog, so it is called by name; within one thread the call is
  // direct and the result can be checked right after it.
  QMetaObject::invokeMethod(panel, "accept");
  ASSERT_TRUE(chosen);
  ASSERT_TRUE(*chosen);
  EXPECT_EQ(**chosen, dir.filePath(QStringLiteral("typed without extension.pdf")));

  chosen.reset();
  ShowSavePanel(&host, QStringLiteral("x.json"), ReportTools::ContentType::json,
                [&](std::optional<QString> path) { chosen = path; });
  // The accepted panel may still be a child of the host, so the last match is taken, the panel
  // opened just now.
  host.findChildren<QFileDialog*>(QStringLiteral("savePanel")).back()->reject();
  ASSERT_TRUE(chosen);
  EXPECT_FALSE(*chosen) << "cancelled";
}

TEST(ReportToolDialogsView, OnlyHttpsPagesAreOpened) {
  EXPECT_FALSE(OpenPage(QStringLiteral("file:///etc/passwd")));
  EXPECT_FALSE(OpenPage(QStringLiteral("not a url")));
}

}  // namespace
}  // namespace platterly::app::ui
