/*
 * Checks the engine runner by starting real processes: each stub engine is a small shell script
 * written into a temporary folder, so exit statuses, pipes, signals and environment come from the
 * operating system. A test builds a script, starts it through the fixture's helpers, and Await
 * turns the later callback into a value by spinning a local event loop. The JSON, upload and PDF
 * tests go the same way and compare the decoded record or the exact user-readable text. The
 * locator, error-line, UTF-8 and PDF-outcome rules are static functions and are checked directly
 * with tables, without starting a process.
 */
#include "core/engine.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace platterly::app {
namespace {

using Failure = PlatterlyEngine::Failure;

// Runs the event loop until the callback has been called (at most 20 s).
template <class T>
std::optional<std::expected<T, Failure>> Await(
    const std::function<void(PlatterlyEngine::Done<T>)>& start) {
  // Stays empty when the timer ends the wait, so callers can tell "no outcome" (outer optional
  // empty) from "the run failed" (inner expected holds a Failure).
  std::optional<std::expected<T, Failure>> got;
  QEventLoop loop;
  start([&](std::expected<T, Failure> r) {
    got = std::move(r);
    loop.quit();
  });
  // Checked before the loop is entered: a callback made from inside the starting call would
  // already have filled the result here. This holds for launch failures too, which also arrive
  // through Await.
  EXPECT_FALSE(got.has_value()) << "the outcome arrives after the call has returned";
  // The loop is the timer's context object, so when the outcome comes first and the loop goes out
  // of scope, the pending timeout is dropped with it.
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  // A quit() made before exec() has no effect. If the outcome were already here, entering the loop
  // would wait out the full 20 seconds, hence the test.
  if (!got) loop.exec();
  return got;
}

// A stand-in engine: a shell script written into a temporary folder.
class StubEngine : public ::testing::Test {
 protected:
  // Opening with WriteOnly truncates, so a second call with the same name replaces the earlier
  // script. Table tests rely on this and reuse one file for case after case.
  QString Write(const char* name, const QByteArray& body) {
    const QString path = dir_.filePath(QLatin1String(name));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(body);
    f.close();
    // The script is started directly through its "#!" line, so it needs the execute bit, and the
    // read bit as well because the shell opens the file itself.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
  }
  // An engine whose script is `body` under /bin/sh.
  PlatterlyEngine Engine(const QByteArray& body, const char* name = "platterly") {
    return PlatterlyEngine(Write(name, "#!/bin/sh\n" + body));
  }
  // Only builds the name; nothing is created. Tests use it for files that must be absent as well
  // as for destinations the stub is to write.
  QString Path(const char* name) const { return dir_.filePath(QLatin1String(name)); }

  std::optional<std::expected<PlatterlyEngine::Output, Failure>> Run(const PlatterlyEngine& e,
                                                                     const QStringList& args) {
    // The fixture's receiver is the context object here; it lives as long as the test, so the
    // callback is not dropped during the wait.
    return Await<PlatterlyEngine::Output>(
        [&](PlatterlyEngine::Done<PlatterlyEngine::Output> done) { e.run(args, &receiver_, done); });
  }
  template <class T>
  std::optional<std::expected<T, Failure>> RunJSON(const PlatterlyEngine& e,
                                                   const QStringList& args) {
    return Await<T>([&](PlatterlyEngine::Done<T> done) { e.runJSON<T>(args, &receiver_, done); });
  }

  // Each test gets its own fixture and therefore its own folder, which is removed with its
  // contents when the fixture is destroyed.
  QTemporaryDir dir_;
  QObject receiver_;
};

TEST_F(StubEngine, RunCollectsOutputStatusAndErrorWithItsEnvironment) {
  // The app's own values are replaced: the engine always runs without colour
  // and without the update check.
  qputenv("NO_COLOR", "");
  qputenv("PLATTERLY_NO_UPDATE_CHECK", "0");
  // A variable the runner has no rule for: seeing it in the child shows that the app's environment
  // is extended and not replaced by a fresh one.
  qputenv("PLATTERLY_APPCORE_PROBE", "kept");
  // The first printf repeats its format for each argument, so argument boundaries show up as bars:
  // the three arguments give "info|--json|a b|". The octal escape 377 puts the byte FF on standard
  // error, which cannot occur in valid UTF-8.
  PlatterlyEngine e = Engine(
      "printf '%s|' \"$@\"\n"
      "printf 'NO_COLOR=%s UPDATE=%s PROBE=%s' \"$NO_COLOR\" \"$PLATTERLY_NO_UPDATE_CHECK\" "
      "\"$PLATTERLY_APPCORE_PROBE\"\n"
      "printf 'warning: one \\377\\nError: two\\n' >&2\n"
      "exit 5\n");
  // The last argument contains a space and has to reach the engine as one argument, without being
  // split or quoted.
  auto got = Run(e, {QStringLiteral("info"), QStringLiteral("--json"), QStringLiteral("a b")});
  qunsetenv("PLATTERLY_APPCORE_PROBE");
  ASSERT_TRUE(got && got->has_value());
  // The first star opens the optional from Await, the second the expected from the run.
  const auto& out = **got;
  EXPECT_EQ(out.standardOutput, "info|--json|a b|NO_COLOR=1 UPDATE=1 PROBE=kept");
  // A non-zero exit status is still a successful run at this level; judging the status is left to
  // DecodeDocument and PdfOutcome.
  EXPECT_EQ(out.status, 5);
  EXPECT_EQ(out.standardError, u"warning: one \uFFFD\nError: two\n")
      << "invalid UTF-8 shows a replacement character and never fails the run";
}

TEST_F(StubEngine, BothPipesAreDrainedWhileTheEngineRuns) {
  // 4 MiB on standard error before the document: a runner that read only
  // standard output would wait forever on a full pipe.
  PlatterlyEngine e = Engine(
      "head -c 4194304 /dev/zero | tr '\\0' 'e' >&2\n"
      "head -c 4194304 /dev/zero | tr '\\0' 'o'\n"
      "exit 0\n");
  auto got = Run(e, {});
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->standardOutput.size(), 4194304);
  // Counted in UTF-16 units, which equals the byte count only because the filler is the ASCII
  // letter e.
  EXPECT_EQ((*got)->standardError.size(), 4194304);
}

TEST_F(StubEngine, DocumentsFailuresAndUnreadableOutput) {
  QFile golden(QStringLiteral(PLATTERLY_TESTDATA "/api/disklist.golden.json"));
  ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
  // Copied into the temporary folder so that the first script can simply cat it; the path is put
  // in single quotes there.
  const QString list_path = Write("list.json", golden.readAll());
  const QString unreadable = QStringLiteral("The platterly engine returned no usable data (exit status %1).");
  struct Case {
    const char* what;
    QByteArray script;
    std::optional<QString> failure;  // none: the disk list decodes
  };
  // The order of decoding is what these cases pin down: the expected record wins over the exit
  // status, then a failure document wins over it, and only when neither decodes does the status
  // appear in the text. In the last case $$ is the shell's own process id, so the script ends
  // itself with SIGTERM, signal 15, and 15 takes the place of the exit status.
  const Case cases[] = {
      {"a valid disk list with exit status 1 is the result",
       "cat '" + list_path.toUtf8() + "'\nexit 1\n", std::nullopt},
      {"empty output with exit status 2", "exit 2\n", unreadable.arg(2)},
      {"a failure document, whatever the status",
       "echo '{\"schema\":1,\"error\":\"listing disks: lsblk: not found\"}'\nexit 0\n",
       QStringLiteral("listing disks: lsblk: not found")},
      {"a usage failure document", "echo '{\"error\":\"usage: platterly list --json\"}'\nexit 2\n",
       QStringLiteral("usage: platterly list --json")},
      {"garbage on standard output", "echo 'Segmentation fault'; echo '{\"disks\": ['\nexit 3\n",
       unreadable.arg(3)},
      {"standard error is not looked at",
       "echo '{\"error\":\"from stderr\"}' >&2\necho 'not json'\nexit 1\n", unreadable.arg(1)},
      {"an engine killed by a signal reports the signal number", "kill -TERM $$\n",
       unreadable.arg(15)},
  };
  for (const Case& c : cases) {
    PlatterlyEngine e = Engine(c.script);
    // The stubs ignore these arguments; they only mirror a real call.
    auto got = RunJSON<DiskList>(e, {QStringLiteral("list"), QStringLiteral("--json")});
    ASSERT_TRUE(got.has_value()) << c.what;
    if (!c.failure) {
      ASSERT_TRUE(got->has_value()) << c.what << ": " << got->error().description().toStdString();
      // The golden list holds three disks, so a record that decoded but came out empty would be
      // noticed.
      EXPECT_EQ((*got)->disks.size(), 3u) << c.what;
    } else {
      ASSERT_FALSE(got->has_value()) << c.what;
      EXPECT_EQ(got->error().description(), *c.failure) << c.what;
    }
  }
  // The table compares descriptions only. These two runs compare whole Failure values, so the case
  // and its payload must match as well.
  auto failed = RunJSON<DiskList>(Engine("exit 2\n"), {});
  EXPECT_EQ(failed->error(), Failure::unreadableOutput(2));
  auto engine_text = RunJSON<DiskList>(Engine("echo '{\"error\":\"x\"}'\n"), {});
  EXPECT_EQ(engine_text->error(), Failure::engine(QStringLiteral("x")));
}

TEST_F(StubEngine, EngineThatCannotStart) {
  // Both paths are computed before the loop body first runs, so the second file exists by the time
  // its permissions are changed.
  for (const QString& path : {Path("absent"), Write("not-executable", "#!/bin/sh\n")}) {
    // Write sets the execute bit, so it is taken away again here. The first pass already does
    // this; repeating it on the second changes nothing.
    QFile::setPermissions(Path("not-executable"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    auto got = Run(PlatterlyEngine(path), {QStringLiteral("list")});
    ASSERT_TRUE(got.has_value()) << path.toStdString();
    ASSERT_FALSE(got->has_value()) << path.toStdString();
    // Only the kind is compared exactly, since the wording comes from the system and can differ
    // between machines.
    EXPECT_EQ(got->error().kind(), Failure::Case::launch);
    EXPECT_FALSE(got->error().description().isEmpty()) << "the system's own text";
  }
}

TEST_F(StubEngine, ReceiverGoneBeforeTheEngineEnds) {
  PlatterlyEngine e = Engine("sleep 0.2\necho '{}'\n");
  bool called = false;
  {
    QObject receiver;
    // The receiver is destroyed at the closing brace, before any event loop has run, while the
    // script is still in its 0.2 second sleep. The outcome thus has no one to go to.
    e.run({}, &receiver, [&](auto) { called = true; });
  }
  // Needs a name of its own: under the default name Write would overwrite the script that the
  // first shell may still be reading.
  PlatterlyEngine later = Engine("sleep 0.4\n", "platterly-later");
  auto got = Run(later, {});  // keeps the event loop going past the first engine's end
  EXPECT_TRUE(got && got->has_value());
  // Meaningful only because the second run slept 0.4 seconds and was started later, so the first
  // engine's end at about 0.2 seconds has been handled by this point.
  EXPECT_FALSE(called);
}

TEST_F(StubEngine, Upload) {
  // The stub checks its own command line. On a mismatch it prints text that is not JSON and exits
  // with 9, so the test fails with the "no usable data" message carrying status 9. The two echo
  // lines form one JSON document, as a line break between members is plain white space.
  PlatterlyEngine e = Engine(
      "[ \"$*\" = \"upload --json -from /tmp/my report.json\" ] || { echo \"args: $*\"; exit 9; }\n"
      "echo '{\"schema\":1,\"kind\":\"erasure\",\"id\":\"c_9\",\"url\":\"https://x.invalid/c/9\",'\n"
      "echo '\"sha256\":\"00\",\"state\":\"stored\",\"drive_reports\":0,\"flags\":[],\"warnings\":[]}'\n");
  auto got = Await<UploadResult>([&](PlatterlyEngine::Done<UploadResult> done) {
    e.upload(QStringLiteral("/tmp/my report.json"), &receiver_, done);
  });
  ASSERT_TRUE(got && got->has_value()) << (got && !got->has_value()
                                               ? got->error().description().toStdString()
                                               : "");
  EXPECT_EQ((*got)->id, u"c_9");
  EXPECT_EQ((*got)->kind, u"erasure");
}

TEST_F(StubEngine, Pdf) {
  struct Case {
    const char* what;
    QByteArray script;  // $5 is the destination
    std::optional<QString> failure;
    bool fileBefore = false;  // the chosen file is there already (the user replaces it)
  };
  // Success needs both an accepted status and a file written by this run: status 0 alone fails,
  // and so does status 1 with a file left behind. An empty file made by the shell's ": >" counts
  // as written. The doubled percent sign is printf's escape, so the rewritten file holds
  // "%PDF-1.4".
  const Case cases[] = {
      {"status 0 and the file", "echo 'PDF saved: '\"$5\"; : > \"$5\"\nexit 0\n", std::nullopt},
      {"status 4 (CAUTION report) and the file", ": > \"$5\"\nexit 4\n", std::nullopt},
      {"status 3 (BAD report) and the file", ": > \"$5\"\nexit 3\n", std::nullopt},
      {"status 0 without a file", "exit 0\n",
       QStringLiteral("The PDF could not be created (exit status 0).")},
      {"status 1 with a file left behind", ": > \"$5\"\nprintf 'Error: disk full\\n' >&2\nexit 1\n",
       QStringLiteral("disk full")},
      {"the last error line without its prefix, blank lines after it",
       "printf 'reading x\\nError: not a platterly report file\\n\\n  \\t\\n' >&2\nexit 1\n",
       QStringLiteral("not a platterly report file")},
      {"a write failure is shown whole",
       "printf 'Error writing PDF: open /x.pdf: permission denied\\n' >&2\nexit 1\n",
       QStringLiteral("Error writing PDF: open /x.pdf: permission denied")},
      {"only blank lines", "printf '\\n \\n\\n' >&2\nexit 2\n",
       QStringLiteral("The PDF could not be created (exit status 2).")},
      {"status 0, a file of an earlier save, nothing written", "exit 0\n",
       QStringLiteral("The PDF could not be created (exit status 0)."), true},
      {"status 0 and the earlier file written anew", "printf '%%PDF-1.4' > \"$5\"\nexit 0\n",
       std::nullopt, true},
  };
  for (const Case& c : cases) {
    // Put in front of each case's script: if the fixed arguments are wrong, the stub exits with 9
    // and its "bad args" line becomes the failure text, which shows what was passed.
    PlatterlyEngine e = Engine(
        "[ \"$1 $2 $4\" = \"pdf -from -o\" ] || { echo \"bad args: $*\" >&2; exit 9; }\n" + c.script);
    // The space in the name checks that the destination arrives as one argument, $5.
    const QString to = Path("out dir.pdf");
    // The same destination serves all cases, so a file left by the previous one must go first;
    // otherwise it would look like an earlier save.
    QFile::remove(to);
    if (c.fileBefore) {
      QFile earlier(to);
      ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
      earlier.write("%PDF-1.4 earlier");
      earlier.close();
      // An hour old, as a file saved before would be.
      ASSERT_TRUE(earlier.open(QIODevice::ReadWrite));
      // The old modification time makes a rewrite during the run stand out even where time stamps
      // are coarse. The size differs as well: 16 bytes before, 8 after the rewrite.
      ASSERT_TRUE(earlier.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                      QFileDevice::FileModificationTime));
    }
    auto got = Await<void>([&](PlatterlyEngine::Done<void> done) {
      e.pdf(Path("report.json"), to, &receiver_, done);
    });
    ASSERT_TRUE(got.has_value()) << c.what;
    if (!c.failure) {
      EXPECT_TRUE(got->has_value()) << c.what << ": " << got->error().description().toStdString();
    } else {
      ASSERT_FALSE(got->has_value()) << c.what;
      EXPECT_EQ(got->error().description(), *c.failure) << c.what;
    }
  }
}

TEST(PlatterlyEngine, LocatorOrder) {
  const QString app = QStringLiteral("/opt/Platterly/bin");
  // The second place is expected in its resolved form, without "..", because the paths are
  // compared as plain text.
  EXPECT_EQ(PlatterlyEngine::CandidatePaths(app),
            (std::vector<QString>{QStringLiteral("/opt/Platterly/bin/platterly"),
                                  QStringLiteral("/opt/Platterly/libexec/platterly"),
                                  QStringLiteral("/usr/local/bin/platterly"),
                                  QStringLiteral("/usr/bin/platterly")}));
  struct Case {
    const char* what;
    std::vector<QString> executable;
    std::optional<QString> want;
  };
  // The third case lists /usr/bin before /usr/local/bin on purpose: the winner must follow the
  // order of the candidate places, not the order in which files are listed here.
  const Case cases[] = {
      {"the app's own copy first",
       {QStringLiteral("/opt/Platterly/bin/platterly"), QStringLiteral("/usr/local/bin/platterly")},
       QStringLiteral("/opt/Platterly/bin/platterly")},
      {"libexec beside the app", {QStringLiteral("/opt/Platterly/libexec/platterly"), QStringLiteral("/usr/bin/platterly")},
       QStringLiteral("/opt/Platterly/libexec/platterly")},
      {"the command-line link", {QStringLiteral("/usr/bin/platterly"), QStringLiteral("/usr/local/bin/platterly")},
       QStringLiteral("/usr/local/bin/platterly")},
      {"a distribution package", {QStringLiteral("/usr/bin/platterly")},
       QStringLiteral("/usr/bin/platterly")},
      {"nowhere", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Stands in for the file system, so the result does not depend on what is installed on the
    // machine running the tests.
    auto got = PlatterlyEngine::init(app, [&](const QString& p) {
      return std::find(c.executable.begin(), c.executable.end(), p) != c.executable.end();
    });
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.what;
      EXPECT_EQ(got->executable, *c.want) << c.what;
    } else {
      ASSERT_FALSE(got.has_value()) << c.what;
      EXPECT_EQ(got.error(), Failure::notFound());
      EXPECT_EQ(got.error().description(), u"The platterly engine is missing from the app bundle.");
    }
  }
}

TEST(PlatterlyEngine, ExecutableFilesOnly) {
  QTemporaryDir root;
  // Folders normally carry execute bits too, so a check of permissions alone would accept this
  // one; the test requires a regular file.
  QDir(root.path()).mkpath(QStringLiteral("bin/platterly"));  // a folder is no engine
  QDir(root.path()).mkpath(QStringLiteral("libexec"));
  EXPECT_FALSE(PlatterlyEngine::IsExecutableFile(root.filePath(QStringLiteral("bin/platterly"))));
  const QString plain = root.filePath(QStringLiteral("libexec/platterly"));
  QFile f(plain);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  EXPECT_FALSE(PlatterlyEngine::IsExecutableFile(plain)) << "not executable: passed over";
  f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  EXPECT_TRUE(PlatterlyEngine::IsExecutableFile(plain));
  // The link is accepted on account of its target, which is how a link in /usr/local/bin is found.
  QFile::link(plain, root.filePath(QStringLiteral("link")));
  EXPECT_TRUE(PlatterlyEngine::IsExecutableFile(root.filePath(QStringLiteral("link"))));

  // Found through the default file check, beside the app's folder.
  std::vector<QString> asked;
  // The recording wrapper passes each question on to the real check. bin/platterly is a folder and
  // is passed over, then libexec/platterly is accepted, which makes two questions; the system-wide
  // places are not asked about.
  auto got = PlatterlyEngine::init(root.filePath(QStringLiteral("bin")), [&](const QString& p) {
    asked.push_back(p);
    return PlatterlyEngine::IsExecutableFile(p);
  });
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->executable, plain);
  EXPECT_EQ(asked.size(), 2u) << "the search stops at the first executable file";
}

TEST(PlatterlyEngine, LastErrorLine) {
  struct Case {
    const char* what;
    QString text;
    std::optional<QString> want;
  };
  // Trimming comes first and the prefix is removed once, after it. "Error: late" with blanks
  // around it becomes "late", while "Error: " alone is trimmed to "Error:", no longer matches the
  // prefix with its space, and stays. Blank means Unicode spaces too: a line holding only U+00A0
  // is skipped. Vertical tab, form feed, U+0085, U+2028 and U+2029 end a line just as a line feed
  // does.
  const Case cases[] = {
      {"no text", QString(), std::nullopt},
      {"blank lines only", QStringLiteral("\n \t\n\r\n\u00A0\n"), std::nullopt},
      {"the last non-blank line", QStringLiteral("first\nsecond\n\n"), QStringLiteral("second")},
      {"prefix removed", QStringLiteral("Error: cannot read x.json\n"),
       QStringLiteral("cannot read x.json")},
      {"trimmed before the prefix is looked for", QStringLiteral("  \tError: late\t \n"),
       QStringLiteral("late")},
      {"rest after the prefix not trimmed again", QStringLiteral("Error:   spaced"),
       QStringLiteral("  spaced")},
      {"lower-case prefix stays", QStringLiteral("error: x"), QStringLiteral("error: x")},
      {"the prefix alone is trimmed to Error:", QStringLiteral("Error: \n"),
       QStringLiteral("Error:")},
      {"carriage returns", QStringLiteral("a\r\nb\r\n\r\n"), QStringLiteral("b")},
      {"vertical tab, form feed and Unicode breaks",
       QStringLiteral("a\vb\fc\u0085d\u2028e\u2029\u2028"), QStringLiteral("e")},
      {"Unicode spaces trimmed", QStringLiteral("\u2003msg\u3000\n"), QStringLiteral("msg")},
      {"Error writing PDF shown whole", QStringLiteral("Error writing PDF: x"),
       QStringLiteral("Error writing PDF: x")},
  };
  for (const Case& c : cases) EXPECT_EQ(PlatterlyEngine::lastErrorLine(c.text), c.want) << c.what;
}

TEST(PlatterlyEngine, Utf8TextReplacesInvalidSequences) {
  struct Case {
    const char* what;
    QByteArray bytes;
    QString want;
  };
  // One U+FFFD stands for each maximal subpart. E2 80 is a proper start of a three-byte sequence,
  // so the pair gives one. After ED only 80 to 9F may follow, so ED A0 80 breaks into three; after
  // F4 only 80 to 8F may, so F4 90 80 80 gives four. C0 can start nothing, so C0 AF gives two. The
  // NUL case passes its length, as the array would otherwise end at the zero byte.
  const Case cases[] = {
      {"ASCII", "abc", QStringLiteral("abc")},
      {"valid multi-byte", "\xC3\xA9\xE2\x80\x93\xF0\x9F\x98\x80",
       QStringLiteral("é–\U0001F600")},
      {"lone continuation bytes: one each", "a\x80\x80z", QStringLiteral("a\uFFFD\uFFFDz")},
      {"truncated three-byte sequence: one for the maximal subpart", "a\xE2\x80z",
       QStringLiteral("a\uFFFDz")},
      {"truncated at the end", "ab\xF0\x9F\x98", QStringLiteral("ab\uFFFD")},
      {"overlong encoding", "\xC0\xAF", QStringLiteral("\uFFFD\uFFFD")},
      {"surrogate encoded in UTF-8", "\xED\xA0\x80", QStringLiteral("\uFFFD\uFFFD\uFFFD")},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD")},
      {"byte FF", "x\xFFy", QStringLiteral("x\uFFFDy")},
      {"NUL kept", QByteArray("a\0b", 3), QString(QStringLiteral("a")) + QChar(0) + u'b'},
  };
  for (const Case& c : cases) EXPECT_EQ(PlatterlyEngine::utf8Text(c.bytes), c.want) << c.what;
}

TEST(PlatterlyEngine, PdfOutcomeTable) {
  using Output = PlatterlyEngine::Output;
  EXPECT_TRUE(PlatterlyEngine::PdfOutcome(Output{{}, 0, {}}, true).has_value());
  EXPECT_FALSE(PlatterlyEngine::PdfOutcome(Output{{}, 130, {}}, true).has_value())
      << "an interrupted run is no success even with a file";
  // Status 2 lies between the accepted 0 and 3, so the accepted statuses are a set and not a
  // range.
  EXPECT_FALSE(PlatterlyEngine::PdfOutcome(Output{{}, 2, {}}, true).has_value());
  // With standard error empty there is no line to show, so the fallback text is used, and a
  // negative status is printed with its sign.
  EXPECT_EQ(PlatterlyEngine::PdfOutcome(Output{{}, -1, {}}, false).error().description(),
            u"The PDF could not be created (exit status -1).");
}

}  // namespace
}  // namespace platterly::app
