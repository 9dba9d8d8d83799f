/*
 * Exercises file names, the temporary file, PDF export, upload and JSON saving, and then the
 * request that shows a file in the file manager. One test runs the real engine; others put a shell
 * script in its place that logs what it was given. The fixture's save panel answers at once with
 * chosen_, so a test sets chosen_ before it exports or saves. Engine commands end through the
 * event loop, so a test waits for busy() to end before it looks at results.
 */
#include "core/report_tools.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/file_manager.h"
#include "core/file_system_test_support.h"
#include "core/test_requirements.h"

namespace platterly::app {
namespace {

// The zone decides the moment: 00:30 on 2 January in a zone 3,600 s ahead of UTC is 23:30 UTC on
// the 1st.
Time At(int year, int month, int day, int hour, int minute, const QTimeZone& zone) {
  const QDateTime t(QDate(year, month, day), QTime(hour, minute), zone);
  return Time(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

// Takes the first report of a recorded list. If the file cannot be opened, the empty text does not
// decode and value() throws, which also ends the test.
Report RecordedReport() {
  QFile file(QStringLiteral(PLATTERLY_TESTDATA "/app/reports/info-sata.json"));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return engineDecoder().decode<ReportList>(file.readAll()).value().reports.front();
}

TEST(ReportToolsFileName, ModelSerialAndTheUTCDay) {
  const Time day = At(2026, 12, 15, 12, 0, QTimeZone::utc());
  // One character, as a reader sees it, becomes one "-": CR LF is replaced once, and so is a slash
  // together with its combining mark. In the escape sequence only the ESC character is replaced;
  // "[2J" is ordinary text and stays.
  const struct {
    const char* what;
    std::optional<QString> model;
    QString diskModel;
    std::optional<QString> serial;
    Time date;
    const char* want;
  } cases[] = {
      {"model, serial and day", "Example SSD 1TB", "x", "S1234ABC", day,
       "Example SSD 1TB S1234ABC 2026-12-15"},
      {"no model: the disk's, with its separators replaced", std::nullopt, "Ext/USB:Disk",
       std::nullopt, At(2026, 3, 1, 12, 0, QTimeZone::utc()), "Ext-USB-Disk 2026-03-01"},
      {"an empty model is dropped, not replaced by the disk's", "", "Disk Model", "S1", day,
       "S1 2026-12-15"},
      {"a model of spaces is a part whose spaces are trimmed", "   ", "x", std::nullopt, day,
       "2026-12-15"},
      {"a line break, CR LF as one, a backslash and NUL", QStringLiteral("A\nB\r\nC\\D") + QChar(u'\0'),
       "x", std::nullopt, day, "A-B-C-D- 2026-12-15"},
      {"an escape sequence of a device", "Evil\x1b[2JDisk", "x", std::nullopt, day,
       "Evil-[2JDisk 2026-12-15"},
      {"a separator with a combining mark", QStringLiteral("A/\u0301B"), "x", std::nullopt, day,
       "A-B 2026-12-15"},
      {"00:30 on 2 January ahead of UTC is still the 1st", "M", "x", std::nullopt,
       At(2026, 1, 2, 0, 30, QTimeZone(3600)), "M 2026-01-01"},
  };
  for (const auto& c : cases) {
    Report r;
    r.model = c.model;
    r.disk.model = c.diskModel;
    r.serial = c.serial;
    EXPECT_EQ(ReportTools::exportFileName(r, c.date), QString::fromUtf8(c.want)) << c.what;
  }
}

TEST(ReportToolsTemporaryFile, IsNamedByAUUIDReadableByTheOwnerOnlyAndWholeOrAbsent) {
  QTemporaryDir dir;
  // The "ü" takes two bytes in UTF-8, so a write in another encoding would show in the comparison
  // below.
  const QString json = QStringLiteral("{\"ü\":1}");
  auto path = ReportTools::writeTemporaryJSON(json, dir.path());
  ASSERT_TRUE(path) << path.error().toStdString();
  // The pattern allows upper-case hex digits only, so the UUID's letters must have been raised.
  EXPECT_TRUE(QFileInfo(*path).fileName().contains(QRegularExpression(
      QStringLiteral("^Platterly-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.json$"))))
      << path->toStdString();
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(*path).constData(), &st), 0);
  // The mask drops the file type and keeps all permission bits, the special ones included, so the
  // mode has to be exactly 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  QFile f(*path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), json.toUtf8());
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1) << "nothing left aside";
  ReportTools::removeTemporaryFile(*path);
  EXPECT_FALSE(QFile::exists(*path));
  ReportTools::removeTemporaryFile(*path);  // gone already: ignored

  // Missing folders are not created for the file. Only the end of the text is compared, because
  // what stands before the reason depends on the temporary folder.
  auto missing = ReportTools::writeTemporaryJSON(json, dir.filePath(QStringLiteral("no/such")));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().endsWith(u": no such file or directory")) << missing.error().toStdString();
}

// A stand-in engine: a shell script that records what it was given and
// answers as the test says.
class StubEngine {
 public:
  // The script's first lines define $log in the stub's own folder, then the test's body follows
  // and can append to it.
  explicit StubEngine(const QString& body) {
    path_ = dir_.filePath(QStringLiteral("platterly"));
    QFile f(path_);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\nlog=\"" + dir_.path().toUtf8() + "/log\"\n" + body.toUtf8());
    // Closed before anyone runs it: the text must have left the buffer, and Linux refuses to
    // execute a file that is still open for writing.
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  // Holds a copy of the path, not the stub. The script itself goes with dir_, so the stub has to
  // live until the engine has ended.
  ReportTools::EngineFactory Factory() const {
    return [p = path_]() -> std::expected<PlatterlyEngine, PlatterlyEngine::Failure> {
      return PlatterlyEngine(p);
    };
  }
  // Before the script has written anything there is no log, the open fails and the result is
  // empty. The upload test relies on that to show that no engine was started.
  QString Log() const {
    QFile f(dir_.filePath(QStringLiteral("log")));
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
  }

 private:
  QTemporaryDir dir_;
  QString path_;
};

class ReportToolsTest : public ::testing::Test {
 protected:
  // The callbacks capture the fixture, so tools built from this environment must not outlive the
  // test.
  ReportTools::Environment Env(ReportTools::EngineFactory engine) {
    ReportTools::Environment env;
    env.engine = std::move(engine);
    env.temporaryFolder = temp_.path();
    env.showSavePanel = [this](const QString& name, ReportTools::ContentType type,
                               std::function<void(std::optional<QString>)> done) {
      proposed_.push_back({name, type});
      // Answers inside the call, so when saveJSON returns, the file is written or the failure is
      // set.
      done(chosen_);
    };
    env.reveal = [this](const QString& path) { revealed_.push_back(path); };
    return env;
  }
  QStringList Temporaries() const { return QDir(temp_.path()).entryList(QDir::Files); }
  // Busy is set before an export or upload call returns, so a wait right after the call cannot
  // pass too early. A timeout leaves only this function; the test itself goes on with a recorded
  // failure.
  static void WaitIdle(ReportTools& tools) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tools.busy(); }, 30000));
  }

  // Kept apart from out_, so Temporaries() sees no exported files.
  QTemporaryDir temp_;
  QTemporaryDir out_;
  // Empty until a test sets it, which means the panel was cancelled.
  std::optional<QString> chosen_;
  std::vector<std::pair<QString, ReportTools::ContentType>> proposed_;
  QStringList revealed_;
};

TEST_F(ReportToolsTest, ThePDFComesFromTheRealEngineAndIsShown) {
  ReportTools tools(Env([] { return PlatterlyEngine::init(QStringLiteral(PLATTERLY_ENGINE_DIR)); }));
  const Report report = RecordedReport();
  const QString name = ReportTools::exportFileName(report, At(2026, 12, 15, 9, 0, QTimeZone::utc()));

  // Cancelled: nothing happens at all.
  tools.exportPDF(*report.capture, name);
  ASSERT_EQ(proposed_.size(), 1u);
  EXPECT_EQ(proposed_[0].first, u"PLTR TEST SATA SATA0001 2026-12-15.pdf");
  EXPECT_EQ(proposed_[0].second, ReportTools::ContentType::pdf);
  EXPECT_FALSE(tools.busy());
  EXPECT_TRUE(Temporaries().isEmpty());

  chosen_ = out_.filePath(QStringLiteral("report.pdf"));
  // Created after the cancelled call, so the two signals counted below belong to this export: busy
  // set, then cleared.
  QSignalSpy busy(&tools, &ReportTools::busyChanged);
  tools.exportPDF(*report.capture, name);
  // Still set although the call has returned: the engine's end is delivered only when the event
  // loop runs in WaitIdle.
  EXPECT_EQ(tools.busy(), u"Creating the PDF …");
  WaitIdle(tools);
  // The streamed text is evaluated only when the expectation fails, and then failure() holds a
  // value.
  EXPECT_FALSE(tools.failure()) << tools.failure()->toStdString();
  QFile pdf(*chosen_);
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  EXPECT_TRUE(pdf.read(5) == "%PDF-");
  EXPECT_EQ(revealed_, QStringList{*chosen_});
  EXPECT_TRUE(Temporaries().isEmpty()) << "the temporary JSON is gone";
  EXPECT_EQ(busy.count(), 2);
}

TEST_F(ReportToolsTest, TheEngineSeesAnOwnerOnlyFileAndItsFailureIsShown) {
  // For a PDF the JSON file is the third argument, and stat prints its mode while the engine is
  // running. The "Error: " before the message on stderr is missing from the failure expected
  // below.
  StubEngine engine(QStringLiteral(
      "stat -c %a \"$3\" >> \"$log\"\n"
      "echo 'Error: the capture is not a report' >&2\nexit 1\n"));
  ReportTools tools(Env(engine.Factory()));
  chosen_ = out_.filePath(QStringLiteral("x.pdf"));
  tools.exportPDF(QStringLiteral("{}"), QStringLiteral("x"));
  WaitIdle(tools);
  EXPECT_EQ(engine.Log(), u"600\n");
  EXPECT_EQ(tools.failure(), u"the capture is not a report");
  EXPECT_TRUE(revealed_.isEmpty());
  EXPECT_TRUE(Temporaries().isEmpty());
}

TEST_F(ReportToolsTest, NoEngineIsAFailureWithoutALeftoverFile) {
  // The factory fails after the temporary file was written, the one path on which BeginEngineJob
  // has to remove it. All of it happens inside the call, so there is nothing to wait for.
  ReportTools tools(Env([]() -> std::expected<PlatterlyEngine, PlatterlyEngine::Failure> {
    return std::unexpected(PlatterlyEngine::Failure::notFound());
  }));
  chosen_ = out_.filePath(QStringLiteral("x.pdf"));
  tools.exportPDF(QStringLiteral("{}"), QStringLiteral("x"));
  EXPECT_EQ(tools.failure(), u"The platterly engine is missing from the app bundle.");
  EXPECT_FALSE(tools.busy());
  EXPECT_TRUE(Temporaries().isEmpty());
}

TEST_F(ReportToolsTest, UploadsKeepTheLastAnswerThroughAFailure) {
  // One script gives both answers, chosen by the content of the file in $4: JSON containing "fail"
  // brings an error object on stdout and exit status 1, other JSON a stored report.
  StubEngine engine(QStringLiteral(
      "echo \"$*\" >> \"$log\"\n"
      "if grep -q fail \"$4\"; then echo '{\"error\":\"cloud: too many reports (HTTP 429)\"}'; exit 1; fi\n"
      "echo '{\"kind\":\"report\",\"id\":\"RP-AAAAA-BBBBB\",\"url\":\"https://cloud.invalid/r/1\","
      "\"sha256\":\"00\",\"state\":\"stored\",\"drive_reports\":3,\"flags\":[],\"warnings\":[]}'\n"));
  ReportTools tools(Env(engine.Factory()));

  Report bare;
  tools.uploadReport(bare);
  EXPECT_FALSE(tools.busy()) << "a report without capture is ignored";
  EXPECT_TRUE(engine.Log().isEmpty());

  Report report;
  report.capture = QStringLiteral("{\"ok\":1}");
  tools.uploadReport(report);
  EXPECT_EQ(tools.busy(), u"Uploading …");
  WaitIdle(tools);
  ASSERT_TRUE(tools.uploadResult());
  EXPECT_EQ(tools.uploadResult()->id, u"RP-AAAAA-BBBBB");
  // The logged arguments show why the script finds the file in $4: "upload", "--json" and "-from"
  // come before it.
  EXPECT_TRUE(engine.Log().startsWith(QStringLiteral("upload --json -from ") + temp_.path() + QStringLiteral("/Platterly-")));

  tools.uploadCertificate(QStringLiteral("{\"fail\":1}"));
  WaitIdle(tools);
  // The text is the "error" value of the JSON on stdout; the script writes nothing to stderr here.
  EXPECT_EQ(tools.failure(), u"cloud: too many reports (HTTP 429)");
  ASSERT_TRUE(tools.uploadResult()) << "the earlier answer stays";
  EXPECT_EQ(tools.uploadResult()->id, u"RP-AAAAA-BBBBB");
  EXPECT_TRUE(Temporaries().isEmpty());
}

TEST_F(ReportToolsTest, TheTemporaryFileGoesEvenWhenTheToolsWentFirst) {
  // The pause keeps the engine running while the tools are destroyed. Without it the file might
  // already be gone, and the test would prove nothing.
  StubEngine engine(QStringLiteral("sleep 0.3\necho '{}'\n"));
  auto tools = std::make_unique<ReportTools>(Env(engine.Factory()));
  tools->uploadCertificate(QStringLiteral("{}"));
  EXPECT_EQ(Temporaries().size(), 1);
  tools.reset();
  // There are no tools left whose busy() could be awaited, so the folder itself is polled. The
  // removal comes from the callback's own waiter object.
  EXPECT_TRUE(QTest::qWaitFor([&] { return Temporaries().isEmpty(); }, 10000));
}

TEST_F(ReportToolsTest, SavesJSONAsGivenOrSaysWhyNot) {
  // Without an engine factory the constructor puts in its default, which saving JSON never calls.
  ReportTools tools(Env({}));
  // chosen_ is still empty, so this call is cancelled and only the proposal is recorded.
  tools.saveJSON(QStringLiteral("{\"a\":\"é\"}"), QStringLiteral("name"));
  ASSERT_EQ(proposed_.size(), 1u);
  EXPECT_EQ(proposed_[0].first, u"name.json");
  EXPECT_EQ(proposed_[0].second, ReportTools::ContentType::json);

  chosen_ = out_.filePath(QStringLiteral("name.json"));
  tools.saveJSON(QStringLiteral("{\"a\":\"é\"}"), QStringLiteral("name"));
  QFile f(*chosen_);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The two bytes C3 A9 are "é" in UTF-8. The text has to arrive unchanged, neither escaped nor
  // reformatted.
  EXPECT_EQ(f.readAll(), QByteArray("{\"a\":\"\xc3\xa9\"}"));
  EXPECT_FALSE(tools.failure());

  // A name of 250 bytes, as long as a name may nearly be.
  chosen_ = out_.filePath(QString(245, u'r') + QStringLiteral(".json"));
  // 245 + 5 = 250 bytes, close to the 255 that common Linux file systems allow. A name for the
  // file written aside that merely added more than 5 bytes to this one would fail.
  tools.saveJSON(QStringLiteral("{}"), QStringLiteral("name"));
  EXPECT_FALSE(tools.failure()) << tools.failure().value_or(QString()).toStdString();
  QFile long_named(*chosen_);
  ASSERT_TRUE(long_named.open(QIODevice::ReadOnly));
  EXPECT_EQ(long_named.readAll(), "{}");

  chosen_ = out_.filePath(QStringLiteral("no/such/folder/name.json"));
  tools.saveJSON(QStringLiteral("{}"), QStringLiteral("name"));
  ASSERT_TRUE(tools.failure());
  EXPECT_TRUE(tools.failure()->startsWith(u"The file “name.json” could not be saved: "))
      << tools.failure()->toStdString();
}

// "Save JSON" (a report's, a used-drive check's or a certificate's) where
// the write fails — a full disk, or one whose fresh sectors fail so that
// only the sync tells: the failure is shown, a file there stays byte for
// byte, and no cut or temporary file is left.
TEST_F(ReportToolsTest, ASaveThatFailsSaysWhyAndLeavesTheOldFile) {
  // The two file systems below are set up with tools such as losetup and need root.
  APPCORE_REQUIRE_ROOT();
  for (const char* program : {"qemu-storage-daemon", "mkfs.ext2", "dumpe2fs", "debugfs", "losetup"}) {
    if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
      // Under CI a missing program fails the test, so that it cannot drop out unnoticed; elsewhere
      // it is skipped.
      if (testing_requirements::UnderCI()) FAIL() << "needs " << program;
      GTEST_SKIP() << "needs " << program;
    }
  }
  const QByteArray old = "{\"saved\":\"before\"}";
  // 8,014 bytes against the 18 of the old text, so a write over the old file in place would be
  // noticed.
  const QString json = QStringLiteral("{\"capture\":\"") + QString(8000, u'c') + QStringLiteral("\"}");
  const QString full_folder = out_.filePath(QStringLiteral("full"));
  testing_fs::FullFileSystem full(full_folder);
  ASSERT_EQ(full.error(), QString());
  {
    // The block closes the file, and so hands its text to the file system, before Fill() uses up
    // the space.
    QFile f(QDir(full_folder).filePath(QStringLiteral("report.json")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(old) == old.size());
  }
  ASSERT_TRUE(full.Fill());
  testing_fs::FileSystemWithFailingWrites failing({{QStringLiteral("saved/report.json"), old}});
  ASSERT_EQ(failing.error(), QString());

  struct Case {
    const char* what;
    QString folder;
    const char* reason;
  };
  const Case cases[] = {
      {"a full disk", full_folder, "no space left on device"},
      {"a disk whose writes fail", failing.path(QStringLiteral("saved")), "input/output error"},
  };
  for (const Case& c : cases) {
    // Hidden files are listed too, so a leftover written aside under a dotted name would be found.
    const QStringList before = QDir(c.folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    // The first name replaces an existing file and the second would create one. In the second case
    // the unchanged listing also shows that no cut file was left under the new name.
    for (const char* name : {"report.json", "new.json"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + name);
      // New tools for every case: a failure stays until it is replaced, so an old one could pass
      // for the new.
      ReportTools tools(Env({}));
      chosen_ = QDir(c.folder).filePath(QString::fromLatin1(name));
      tools.saveJSON(json, QStringLiteral("report"));
      ASSERT_TRUE(tools.failure()) << "taken as saved";
      EXPECT_EQ(tools.failure()->toStdString(),
                std::string("The file “") + name + "” could not be saved: " + c.reason);
      QFile f(QDir(c.folder).filePath(QStringLiteral("report.json")));
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      EXPECT_EQ(f.readAll(), old) << "byte for byte";
      EXPECT_EQ(QDir(c.folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), before);
    }
  }
  // The reads in the loop may be answered from memory. After the stop, the stored file and its
  // folder are looked at once more.
  failing.Stop();
  EXPECT_EQ(failing.Stored(QStringLiteral("saved/report.json")), old);
  EXPECT_EQ(failing.Listed(QStringLiteral("saved")), QStringList{QStringLiteral("report.json")});
}

// --- Showing a file in the file manager -------------------------------------------------

// A private session bus (dbus-run-session around the notification test
// server, which owns nothing with --absent) and a file manager of the test's
// own on a second connection, answering ShowItems.
class FileManagerBus : public QDBusVirtualObject {
 public:
  FileManagerBus() {
    process_.start(QStringLiteral("dbus-run-session"),
                   {QStringLiteral("--"), QStringLiteral(NOTIFICATION_TEST_SERVER),
                    QStringLiteral("--absent")});
    if (!process_.waitForStarted(5000)) return;
    // A read may bring only part of the line, so the pieces are joined up to the line break. If
    // nothing comes for 10 s the loop ends, and whether there is an address depends on what has
    // arrived.
    QByteArray line;
    while (!line.endsWith('\n') && process_.waitForReadyRead(10000)) line += process_.readLine();
    // Skips the 8 characters of "ADDRESS ". With any other output address_ stays empty and ok() is
    // false.
    if (line.startsWith("ADDRESS ")) address_ = QString::fromUtf8(line.mid(8).trimmed());
  }
  // Qt keeps connections by name for the whole process, so both are dropped before the bus ends.
  // Closing the input asks the process to finish; if it is still there after 5 s it is killed.
  ~FileManagerBus() override {
    QDBusConnection::disconnectFromBus(QStringLiteral("platterly-fm-server"));
    QDBusConnection::disconnectFromBus(QStringLiteral("platterly-fm-client"));
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  bool ok() const { return !address_.isEmpty(); }
  // Kept out of the constructor, so a test can first use the bus while nobody owns the name. The
  // object is registered before the name, so a caller that finds the name also finds the object.
  bool Serve() {
    QDBusConnection server =
        QDBusConnection::connectToBus(address_, QStringLiteral("platterly-fm-server"));
    return server.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), this) &&
           server.registerService(QStringLiteral("org.freedesktop.FileManager1"));
  }
  // A connection apart from the server's, so the request really crosses the bus.
  QDBusConnection Client() {
    return QDBusConnection::connectToBus(address_, QStringLiteral("platterly-fm-client"));
  }
  QStringList shown;

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    // "ass" is a list of strings followed by one string. Returning false leaves anything else
    // unhandled.
    if (message.interface() != u"org.freedesktop.FileManager1" || message.member() != u"ShowItems" ||
        message.signature() != u"ass") {
      return false;
    }
    // Both arguments go into one flat list: first the file URLs, then the single string. One
    // request for one file therefore adds two entries.
    shown << message.arguments().at(0).toStringList() << message.arguments().at(1).toString();
    // The caller learns from this reply that the request was taken; the test expects no folder to
    // open after it.
    connection.send(message.createReply());
    return true;
  }
  QString introspect(const QString&) const override { return {}; }

 private:
  QProcess process_;
  QString address_;
};

TEST(RevealInFileManager, AsksTheFileManagerOrOpensTheFolder) {
  APPCORE_REQUIRE_PROGRAM("dbus-run-session");
  FileManagerBus bus;
  ASSERT_TRUE(bus.ok()) << "the private bus did not start";
  QStringList opened;
  // Records the folder instead of opening it, so the test needs no desktop.
  auto open = [&](const QString& folder) { opened << folder; };

  // Nobody owns the name: the folder opens instead.
  RevealInFileManager(QStringLiteral("/tmp/out dir/Report A.pdf"), open, bus.Client());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 10000));
  EXPECT_EQ(opened, QStringList{"/tmp/out dir"});

  ASSERT_TRUE(bus.Serve());
  RevealInFileManager(QStringLiteral("/tmp/out dir/Report A.pdf"), open, bus.Client());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !bus.shown.isEmpty(); }, 10000));
  // The path arrives as a file URL with each space as %20; the empty entry is the request's second
  // argument.
  EXPECT_EQ(bus.shown, (QStringList{"file:///tmp/out%20dir/Report%20A.pdf", ""}));
  // Gives a folder that is wrongly opened late the time to show up before the count is checked.
  QTest::qWait(50);
  EXPECT_EQ(opened.size(), 1) << "no folder opened when the file manager answered";

  // No bus at all.
  RevealInFileManager(QStringLiteral("/a/b.pdf"), open, QDBusConnection(QStringLiteral("nowhere")));
  // No connection named "nowhere" was ever made, so the object is not connected. The folder opens
  // as the second entry, after the one from the start of the test.
  ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 2; }, 5000));
  EXPECT_EQ(opened.back(), u"/a");
}

}  // namespace
}  // namespace platterly::app

