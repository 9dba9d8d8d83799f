#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/app.h"
#include "cli/cloud_fakes_test.h"
#include "cli/fakes_test.h"
#include "cloud/client.h"
#include "http/client.h"

namespace platterly::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::CloudHarness;
using testing::ErasureAnswer;
using testing::JSONAnswer;
using testing::kSavedCertPath;
using testing::kSavedReportPath;
using testing::MakeDisk;
using testing::ReadFile;
using testing::SATARecord;
using testing::StoredAnswer;
namespace ht = platterly::testing;

const std::string kReport = ReadFile(kSavedReportPath);
const std::string kCert = ReadFile(kSavedCertPath);

// A saved report is sent byte for byte and its answer printed as rows under
// the model (a saved report names no disk).
TEST(Upload, SavedReportByteForByte) {
  CloudHarness h;
  ASSERT_FALSE(kReport.empty());
  EXPECT_EQ(h.Run({"upload", "-from", kSavedReportPath}), 0) << h.err.str();
  auto reqs = h.cloud.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/reports");
  EXPECT_EQ(reqs[0].body, kReport);
  EXPECT_EQ(h.err.str(), "");
  const std::string sha = cloud::SHA256Hex(kReport);
  const std::string out = h.out.str();
  EXPECT_TRUE(out.starts_with("\n━━ PLTR TEST SATA ━━━")) << out;
  EXPECT_THAT(out, HasSubstr("\n  Upload                  ● stored\n"
                             "  Cloud report ID         RP-00001-AAAAA\n"
                             "  Verify at               https://c.example/r/RP-00001-AAAAA\n"
                             "  Cloud drive ID          DR-3F8ZQ-1MNP7\n"
                             "  Drive history           https://c.example/d/DR-3F8ZQ-1MNP7\n"
                             "  SHA-256                 " + sha + "\n"
                             "  Cloud history           2 report(s) for this drive, first on "
                             "2023-01-02\n"
                             "\n"));
  EXPECT_TRUE(out.ends_with("2023-01-02\n\n")) << out;
}

// Every answer state, in the terminal and in the machine form.
TEST(Upload, AnswerStates) {
  struct Case {
    const char* what;
    std::function<ht::HttpResponse(const std::string&)> answer;
    std::string row;    // after "Upload" in the terminal
    std::string state;  // machine form
    bool sha_row;
    bool limit_row;
  } cases[] = {
      {"stored",
       [](const std::string& b) {
         return JSONAnswer(201, StoredAnswer(cloud::SHA256Hex(b)));
       },
       "● stored", "stored", true, false},
      {"duplicate",
       [](const std::string& b) {
         return JSONAnswer(200, StoredAnswer(cloud::SHA256Hex(b), "RP-7KQ2M-X9D4A", true));
       },
       "● already stored (identical data)", "duplicate", true, false},
      // The daily limit returns an earlier report, whose digest is another.
      {"daily limit",
       [](const std::string&) {
         return JSONAnswer(429, R"({"error":"daily limit","latest":)" +
                                    StoredAnswer(std::string(64, 'a')) + "}");
       },
       "● not stored again – daily limit for this drive reached", "limited", false, true},
  };
  for (const auto& c : cases) {
    CloudHarness h;
    h.cloud.report = [&](int, const std::string& b) { return c.answer(b); };
    EXPECT_EQ(h.Run({"upload", "-from", kSavedReportPath, "-y"}), 0) << c.what << h.err.str();
    const std::string out = h.out.str();
    EXPECT_THAT(out, HasSubstr("  Upload                  " + c.row + "\n")) << c.what;
    EXPECT_EQ(out.find("  SHA-256 ") != std::string::npos, c.sha_row) << c.what << out;
    EXPECT_EQ(out.find("  Cloud                   daily limit for this drive reached (2 per 24 h) "
                       "– showing the latest stored report\n") != std::string::npos,
              c.limit_row)
        << c.what << out;

    CloudHarness m;
    m.cloud.report = [&](int, const std::string& b) { return c.answer(b); };
    EXPECT_EQ(m.Run({"upload", "--json", "-from", kSavedReportPath}), 0) << c.what;
    auto doc = nlohmann::json::parse(m.out.str());
    EXPECT_EQ(doc["state"], c.state) << c.what;
    EXPECT_EQ(doc["kind"], "report");
    EXPECT_EQ(doc["drive_reports"], 2);
    EXPECT_EQ(doc["drive_first_seen"], "2023-01-02T10:00:00Z");
    EXPECT_EQ(m.cloud.Requests().at(0).body, kReport);
  }
}

TEST(Upload, MachineFormWarningsAndFailures) {
  CloudHarness h;
  h.cloud.report = [](int, const std::string& b) {
    return JSONAnswer(201, StoredAnswer(cloud::SHA256Hex(b), "RP-1", false,
                                        R"(["firmware_changed","new_code"])"));
  };
  EXPECT_EQ(h.Run({"upload", "-from", kSavedReportPath, "--json"}), 0);
  auto doc = nlohmann::json::parse(h.out.str());
  EXPECT_EQ(doc["schema"], 1);
  EXPECT_EQ(doc["id"], "RP-1");
  EXPECT_EQ(doc["sha256"], cloud::SHA256Hex(kReport));
  EXPECT_EQ(doc["flags"], nlohmann::json::parse(R"(["firmware_changed","new_code"])"));
  EXPECT_EQ(doc["warnings"],
            nlohmann::json::parse(R"(["firmware differs from an earlier report","new_code"])"));
  EXPECT_EQ(h.err.str(), "");

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string error;  // the failure document's text; "" for the usage text
  } cases[] = {
      {"no -from", {"upload", "--json"}, 2, ""},
      {"an argument", {"upload", "--json", "-from", kSavedReportPath, "sda"}, 2, ""},
      {"unknown flag", {"upload", "--json", "-y", "-from", kSavedReportPath}, 2, ""},
      {"missing file", {"upload", "--json", "-from", "/nonexistent/r.json"}, 1,
       "open /nonexistent/r.json: no such file or directory"},
      {"server error", {"upload", "--json", "-from", kSavedReportPath}, 1,
       "cloud: storage full (HTTP 507)"},
  };
  for (const auto& c : cases) {
    CloudHarness f;
    f.cloud.report = [](int, const std::string&) {
      return JSONAnswer(507, R"({"error":"storage full"})");
    };
    EXPECT_EQ(f.Run(c.args), c.status) << c.what;
    auto failure = nlohmann::json::parse(f.out.str());
    EXPECT_EQ(failure["schema"], 1) << c.what;
    EXPECT_EQ(failure["error"],
              c.error.empty() ? "usage: platterly upload --json -from <report.json>" : c.error)
        << c.what;
  }
}

// A saved certificate goes to the certificate endpoint byte for byte.
TEST(Upload, ErasureCertificate) {
  for (bool duplicate : {false, true}) {
    CloudHarness h;
    h.cloud.erasure = [&](const std::string& b) {
      return JSONAnswer(201, ErasureAnswer(cloud::SHA256Hex(b), duplicate));
    };
    EXPECT_EQ(h.Run({"upload", "-from", kSavedCertPath}), 0) << h.err.str();
    auto reqs = h.cloud.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/v1/erasures");
    EXPECT_EQ(reqs[0].body, kCert);
    const std::string out = h.out.str();
    EXPECT_TRUE(out.starts_with("\n━━ Erasure certificate · SanDisk Ultra ━━")) << out;
    EXPECT_THAT(out, HasSubstr(std::string("  Upload                  ● ") +
                               (duplicate ? "already stored (identical certificate)" : "stored") +
                               "\n  Certificate ID          ER-4M2K9-QX7TB\n"
                               "  Verify at               https://c.example/e/ER-4M2K9-QX7TB\n"
                               "  SHA-256                 " +
                               cloud::SHA256Hex(kCert) + "\n\n"));
    // No drive ID in the answer: no drive rows.
    EXPECT_THAT(out, Not(HasSubstr("Cloud drive ID")));

    CloudHarness m;
    m.cloud.erasure = h.cloud.erasure;
    EXPECT_EQ(m.Run({"upload", "--json", "-from", kSavedCertPath}), 0);
    auto doc = nlohmann::json::parse(m.out.str());
    EXPECT_EQ(doc["kind"], "erasure");
    EXPECT_EQ(doc["state"], duplicate ? "duplicate" : "stored");
    EXPECT_EQ(doc["drive_reports"], 0);
    EXPECT_EQ(doc["flags"], nlohmann::json::array());
    EXPECT_EQ(doc["warnings"], nlohmann::json::array());
  }

  // The service's error text stands alone; a failure of ours gets "Error:".
  CloudHarness refused;
  refused.cloud.erasure = [](const std::string&) { return JSONAnswer(503, ""); };
  EXPECT_EQ(refused.Run({"upload", "-from", kSavedCertPath}), 1);
  EXPECT_EQ(refused.err.str(), "cloud: HTTP 503\n");
  EXPECT_EQ(refused.out.str(), "");

  CloudHarness unreachable;
  unreachable.cloud.server.Stop();
  EXPECT_EQ(unreachable.Run({"upload", "-from", kSavedCertPath}), 1);
  EXPECT_THAT(unreachable.err.str(), ::testing::StartsWith("Error: "));
}

// On a terminal the question comes first: the list of what is stored, the
// size of each body, and a default of no.
TEST(Upload, QuestionOnATerminal) {
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> flags;
    bool asked;
    bool uploaded;
  } cases[] = {
      {"empty answer is no", "\n", {}, true, false},
      {"no", "n\n", {}, true, false},
      {"end of input is no", "", {}, true, false},
      {"yes", "yes\n", {}, true, true},
      {"-y asks nothing", "", {"-y"}, false, true},
  };
  for (const auto& c : cases) {
    CloudHarness h(c.input);
    h.app.Interactive = true;
    std::vector<std::string> args{"upload", "-from", kSavedCertPath};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EXPECT_EQ(h.Run(args), 0) << c.what;
    const std::string out = h.out.str();
    const std::string question =
        "\nThis erasure certificate will be stored permanently in the Norvale Platterly Cloud (" +
        h.cloud.server.URL() +
        "):\n  • SanDisk Ultra  4C530001231120115142  (CLEAN, " +
        term::Bytes(static_cast<double>(kCert.size())) + ")\n"
        "  Anyone with its ID can see it; it is listed with the drive's reports. It holds the "
        "drive's\n  identity and how Platterly erased and checked it – no host name, user name or "
        "files.\nUpload? [y/N] ";
    EXPECT_EQ(out.starts_with(question), c.asked) << c.what << out;
    EXPECT_EQ(out.find("Nothing uploaded.\n") != std::string::npos, !c.uploaded) << c.what;
    EXPECT_EQ(h.cloud.Requests().size(), c.uploaded ? 1u : 0u) << c.what;
  }

  // The same for a report: one line per item with the body's size.
  CloudHarness r("n\n");
  r.app.Interactive = true;
  EXPECT_EQ(r.Run({"upload", "-from", kSavedReportPath}), 0);
  EXPECT_THAT(r.out.str(), HasSubstr(":\n  • PLTR TEST SATA  serial SATA0001  (" +
                                     term::Bytes(static_cast<double>(kReport.size())) +
                                     ")\n  Contents: drive identity, SMART values and the "
                                     "unmodified SMART data sectors,\n"));
  EXPECT_THAT(r.out.str(), HasSubstr("Upload? [y/N] Nothing uploaded.\n"));
}

// A service that points an upload elsewhere — to plain http, or to another
// server — gets nothing: the report is not sent again, no "● stored" is
// printed, and the status is 1. Credentials in the address are not shown.
TEST(Upload, RedirectAwayFromTheServiceIsRefused) {
  CloudHarness h;  // the fake service on plain http, another origin
  ht::HttpServer tls(
      [&](const ht::HttpRequest& req) {
        return ht::HttpResponse::Redirect(h.cloud.server.URL() + req.path, 307);
      },
      ht::Scheme::kHTTPS);
  const std::string base = fmt::format("https://alice:s3cret@127.0.0.1:{}", tls.Port());
  h.app.Cloud = cloud::New(
      base, "platterly/v0.6.1",
      http::NewClient(http::Options{.timeout = std::chrono::seconds(10), .ca_file = ht::HttpServer::CAFile()}));
  h.app.Interactive = true;
  h.in.str("y\n");

  EXPECT_EQ(h.Run({"upload", "-from", kSavedReportPath}), 1);
  const std::string out = h.out.str();
  EXPECT_THAT(out, HasSubstr(fmt::format("Norvale Platterly Cloud (https://***@127.0.0.1:{}):", tls.Port())));
  EXPECT_THAT(out, HasSubstr(fmt::format("  Upload                  Post \"{}/v1/reports\": refusing redirect to {}\n",
                                         h.cloud.server.URL(), h.cloud.server.URL())));
  EXPECT_THAT(out, Not(HasSubstr("● stored")));
  EXPECT_THAT(out + h.err.str(), Not(HasSubstr("s3cret")));
  EXPECT_EQ(h.cloud.Requests().size(), 0u);
  ASSERT_EQ(tls.RequestCount(), 1u);
  EXPECT_EQ(tls.Requests()[0].body, kReport);
}

TEST(Upload, UsageAndRefusals) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err_start;
  } cases[] = {
      {"-from with a disk", {"upload", "-from", kSavedReportPath, "sda"}, 2,
       "Usage: platterly upload [<disk>…] [-usb] [-y]\n"
       "       platterly upload -from <report.json> [-y]\n"},
      {"-from with -usb", {"upload", "-usb", "-from", kSavedReportPath}, 2,
       "Usage: platterly upload"},
      {"unknown flag", {"upload", "-x"}, 2,
       "flag provided but not defined: -x\nUsage: platterly upload"},
      {"-usb without root", {"upload", "-usb"}, 1,
       "-usb needs root privileges: sudo platterly upload -usb …\n"},
      {"unreadable file", {"upload", "-from", "/nonexistent/r.json"}, 1,
       "Error: open /nonexistent/r.json: no such file or directory\n"},
      {"not a report", {"upload", "-from", PLATTERLY_TESTDATA "/cloud/client/history.json"}, 1,
       "Error: " PLATTERLY_TESTDATA "/cloud/client/history.json: not a platterly report file"},
      {"unknown disk", {"upload", "sdq"}, 1, "Error: disk sdq: no such disk\n"},
  };
  for (const auto& c : cases) {
    CloudHarness h;
    h.sys->disks = {MakeDisk("sda", "Alpha")};
    EXPECT_EQ(h.Run(c.args), c.status) << c.what;
    EXPECT_TRUE(h.err.str().starts_with(c.err_start)) << c.what << "\n" << h.err.str();
    EXPECT_EQ(h.cloud.Requests().size(), 0u) << c.what;
  }
}

// Without names and without a terminal every disk is read; disks that give
// no payload are skipped with a line saying why, the rest uploaded without
// a question.
TEST(Upload, DisksFromAScript) {
  CloudHarness h;
  disk::Disk stick = MakeDisk("sdc", "Stick", false);
  stick.USB = disk::USB{};
  h.sys->disks = {MakeDisk("sda", "Alpha"), MakeDisk("vda", ""), stick};
  h.sys->smart.emplace("sda", SATARecord());
  h.sys->info.OS = "Debian GNU/Linux 12";
  EXPECT_EQ(h.Run({"upload"}), 0);
  EXPECT_EQ(h.err.str(),
            "vda: skipped – no SMART-capable driver for this disk\n"
            "sdc: skipped – USB disk; reading its SMART data needs: sudo platterly upload -usb "
            "sdc\n");
  auto reqs = h.cloud.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  auto body = nlohmann::json::parse(reqs[0].body);
  EXPECT_EQ(body["disk"]["serial"], "SATA0001");
  EXPECT_EQ(body["client"]["os"], "Debian GNU/Linux 12");
  EXPECT_EQ(body["captured_at"], "2026-03-07T14:05:00Z");
  EXPECT_TRUE(h.out.str().starts_with("\n━━ sda · PLTR TEST SATA ━━")) << h.out.str();

  // Only the USB disk: nothing to upload, status 1.
  CloudHarness only_usb;
  only_usb.sys->disks = {stick};
  EXPECT_EQ(only_usb.Run({"upload", "sdc"}), 1);
  EXPECT_THAT(only_usb.err.str(), HasSubstr("sudo platterly upload -usb sdc"));
  EXPECT_EQ(only_usb.cloud.Requests().size(), 0u);
}

// One failed upload fails the command, but the others are still sent; its
// row shows the service's text without control characters.
TEST(Upload, OneOfSeveralFails) {
  CloudHarness h;
  h.sys->disks = {MakeDisk("sda", "A"), MakeDisk("sdb", "B")};
  h.sys->smart.emplace("sda", SATARecord());
  smart::Data other = SATARecord();
  other.SerialNumber = "SATA0002";
  h.sys->smart.emplace("sdb", other);
  h.cloud.report = [](int n, const std::string& b) {
    if (n == 1) return JSONAnswer(500, "{\"error\":\"db \\u001b[2Jdown\\u0007\"}");
    return JSONAnswer(201, StoredAnswer(cloud::SHA256Hex(b)));
  };
  EXPECT_EQ(h.Run({"upload", "sda", "sdb"}), 1);
  EXPECT_EQ(h.cloud.Requests().size(), 2u);
  const std::string out = h.out.str();
  EXPECT_THAT(out, HasSubstr("  Upload                  cloud: db [2Jdown (HTTP 500)\n"));
  EXPECT_THAT(out, HasSubstr("━━ sdb · PLTR TEST SATA ━"));
  EXPECT_THAT(out, HasSubstr("  Upload                  ● stored\n"));
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_EQ(out.find('\x07'), std::string::npos);
}

// Whatever the service sends, nothing it says can steer the terminal.
TEST(Upload, ServerTextLosesControlCharacters) {
  CloudHarness h;
  h.cloud.report = [](int, const std::string& b) {
    return JSONAnswer(201, StoredAnswer(cloud::SHA256Hex(b), "RP-\\u001b]0;owned\\u0007X", false,
                                        R"(["evil\u001b[31m"])"));
  };
  EXPECT_EQ(h.Run({"upload", "-from", kSavedReportPath}), 0);
  EXPECT_THAT(h.out.str(), HasSubstr("  Cloud report ID         RP-]0;ownedX\n"));
  EXPECT_THAT(h.out.str(), HasSubstr("  Cloud warning           evil[31m\n"));
  EXPECT_EQ(h.out.str().find('\x1b'), std::string::npos);
  EXPECT_EQ(h.out.str().find('\x07'), std::string::npos);

  // The rows of a stored certificate too, CSI in its C1 form and DEL included.
  CloudHarness cert;
  cert.cloud.erasure = [](const std::string& b) {
    return JSONAnswer(201, fmt::format(R"({{"id":"ER-\u001b[31m1","url":"https://c.example/e\u009b2J",)"
                                       R"("drive_id":"DR-\u0007X","drive_url":"https://c.example/d\u007f",)"
                                       R"("sha256":"{}","duplicate":false}})",
                                       cloud::SHA256Hex(b)));
  };
  EXPECT_EQ(cert.Run({"upload", "-from", kSavedCertPath}), 0) << cert.err.str();
  const std::string out = cert.out.str();
  EXPECT_THAT(out, HasSubstr("  Certificate ID          ER-[31m1\n"));
  EXPECT_THAT(out, HasSubstr("  Verify at               https://c.example/e2J\n"));
  for (std::string_view bad : {"\x1b", "\x07", "\xc2\x9b", "\x7f"}) {
    EXPECT_EQ(out.find(bad), std::string::npos);
  }
}

}  // namespace
}  // namespace platterly::cli

#ifdef PLATTERLY_BIN
namespace platterly::cli {
namespace {

// The built engine in a pseudo-terminal, as a person runs it: Ctrl-C at a
// question ends the question (as no) and the command at once; Ctrl-C during
// the upload ends the request. The terminal delivers the SIGINT itself.
TEST(Upload, CtrlCInATerminal) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    std::string answer;  // typed at the question before the Ctrl-C
    std::string tail;    // the end of what the terminal shows
    int status;
    std::size_t uploads;
  };
  const Case cases[] = {
      {"at the question", "", "Upload? [y/N] ^C\r\nNothing uploaded.\r\n", 0, 0},
      {"during the upload", "y\r", ": context canceled\r\n", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeCloud cloud;
    cloud.report = [](int, const std::string& body) {
      auto r = JSONAnswer(201, StoredAnswer(cloud::SHA256Hex(body)));
      r.delay = std::chrono::seconds(20);  // a service that does not answer
      return r;
    };
    const std::string url = cloud.server.URL();
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("PLATTERLY_CLOUD_URL", url.c_str(), 1);
      setenv("PLATTERLY_NO_UPDATE_CHECK", "1", 1);
      setenv("NO_COLOR", "1", 1);
      execl(PLATTERLY_BIN, PLATTERLY_BIN, "upload", "-from", kSavedReportPath.c_str(), nullptr);
      _exit(127);
    }
    std::string screen;
    // Reads what the engine shows until want appears, for at most limit.
    auto read_until = [&](std::string_view want, std::chrono::milliseconds limit) {
      const auto end = std::chrono::steady_clock::now() + limit;
      while (screen.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // the engine has ended and closed the terminal
        screen.append(buf, static_cast<std::size_t>(n));
      }
      return screen.find(want) != std::string::npos;
    };
    ASSERT_TRUE(read_until("Upload? [y/N] ", 10s)) << screen;
    if (!c.answer.empty()) {
      ASSERT_EQ(write(master, c.answer.data(), c.answer.size()), static_cast<ssize_t>(c.answer.size()));
    }
    const auto asked = std::chrono::steady_clock::now();
    while (cloud.Requests().size() < c.uploads && std::chrono::steady_clock::now() - asked < 5s)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(write(master, "\x03", 1), 1);  // Ctrl-C

    int wait_status = 0;
    pid_t done = 0;
    const auto stopped = std::chrono::steady_clock::now();
    while ((done = waitpid(pid, &wait_status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - stopped < 5s) {
      read_until("\x01", 20ms);  // keep the terminal drained
    }
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &wait_status, 0);
      close(master);
      FAIL() << "Ctrl-C did not end the engine: " << screen;
    }
    read_until("\x01", 100ms);
    close(master);
    ASSERT_TRUE(WIFEXITED(wait_status)) << screen;
    EXPECT_EQ(WEXITSTATUS(wait_status), c.status) << screen;
    EXPECT_TRUE(screen.ends_with(c.tail)) << screen;
    EXPECT_EQ(cloud.Requests().size(), c.uploads);
  }
}

}  // namespace
}  // namespace platterly::cli
#endif
