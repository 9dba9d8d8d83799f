#include <unistd.h>

#include <chrono>
#include <future>
#include <istream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/input.h"
#include "cli/app.h"
#include "cli/cloud_fakes_test.h"
#include "driveid/driveid.h"

namespace platterly::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::CloudHarness;
using testing::JSONAnswer;
using testing::MakeDisk;
using testing::PendingRecord;
using testing::SATARecord;

const std::string kQuestion = "Upload this check to the Norvale Platterly Cloud? [y/N] ";

// info on a terminal with a readable disk (CAUTION: 2 pending sectors).
struct InfoOnTerminal : CloudHarness {
  explicit InfoOnTerminal(std::string input, std::string no_prompt = "")
      : CloudHarness(std::move(input)) {
    app.Interactive = true;
    app.Getenv = [no_prompt](std::string_view name) {
      return name == "PLATTERLY_NO_UPLOAD_PROMPT" ? no_prompt : std::string();
    };
    sys->disks = {MakeDisk("sda", "PLTR TEST SATA")};
    sys->smart.emplace("sda", PendingRecord(2));
  }
};

// The offer after info: asked only at a terminal, never with the variable
// set; no is the default; the command's status stands whatever happens.
TEST(UploadOffer, AfterInfo) {
  struct Case {
    const char* what;
    std::string input;
    bool interactive;
    std::string no_prompt;
    bool asked;
    bool uploaded;
  } cases[] = {
      {"empty answer", "\n", true, "", true, false},
      {"no", "no\n", true, "", true, false},
      {"yes", "y\n", true, "", true, true},
      {"not a terminal", "y\n", false, "", false, false},
      {"prompt switched off", "y\n", true, "1", false, false},
  };
  for (const auto& c : cases) {
    InfoOnTerminal h(c.input, c.no_prompt);
    h.app.Interactive = c.interactive;
    EXPECT_EQ(h.Run({"info", "sda"}), 4) << c.what;
    const std::string out = h.out.str();
    EXPECT_EQ(out.find(kQuestion) != std::string::npos, c.asked) << c.what << out;
    EXPECT_EQ(out.find("Norvale Platterly Cloud is an open database") != std::string::npos, c.asked)
        << c.what;
    EXPECT_EQ(h.cloud.Requests().size(), c.uploaded ? 1u : 0u) << c.what;
    if (c.asked && !c.uploaded) {
      EXPECT_TRUE(out.ends_with(kQuestion + "\n")) << c.what << out;
    }
  }

  // The text names the drive's ID; yes prints the stored report's rows.
  InfoOnTerminal h("y\n");
  EXPECT_EQ(h.Run({"info", "sda"}), 4);
  const std::string out = h.out.str();
  const std::string id = driveid::ID("PLTR TEST SATA", "SATA0001");
  EXPECT_THAT(out, HasSubstr(
      "  The Norvale Platterly Cloud is an open database of disk checks. Your check is stored\n"
      "  unmodified and gets its own report ID, which you can share – e.g. when selling the "
      "drive.\n  All checks of this drive are kept together under " + id +
      ", so anyone can see how it has\n"
      "  changed over time.\n"
      "  Only drive data is sent – no host name, user name or files.\n" + kQuestion +
      "\n  Upload                  ● stored\n"
      "  Cloud report ID         RP-00001-AAAAA\n"));
  auto body = nlohmann::json::parse(h.cloud.Requests().at(0).body);
  EXPECT_EQ(body["summary"]["health"], "CAUTION");
  EXPECT_FALSE(body.contains("read_test"));
}

TEST(UploadOffer, NothingToOfferOrUploadFails) {
  // No SMART data: no question.
  InfoOnTerminal unreadable("y\n");
  unreadable.sys->smart.clear();
  EXPECT_EQ(unreadable.Run({"info", "sda"}), 0);
  EXPECT_THAT(unreadable.out.str(), Not(HasSubstr("Norvale")));

  // A record without a serial number gives no payload.
  InfoOnTerminal anonymous("y\n");
  smart::Data no_serial = SATARecord();
  no_serial.SerialNumber = "";
  anonymous.sys->smart["sda"] = no_serial;
  EXPECT_EQ(anonymous.Run({"info", "sda"}), 0);
  EXPECT_TRUE(anonymous.out.str().ends_with(
      "  Not uploaded: the drive did not report a model and serial number\n\n"))
      << anonymous.out.str();
  EXPECT_EQ(anonymous.cloud.Requests().size(), 0u);

  // The service refuses: the failure is printed, info keeps its status.
  InfoOnTerminal refused("y\n");
  refused.cloud.report = [](int, const std::string&) {
    return JSONAnswer(413, "{\"error\":\"too \\u001b[2Jlarge\"}");
  };
  EXPECT_EQ(refused.Run({"info", "sda"}), 4);
  EXPECT_TRUE(refused.out.str().ends_with("  Upload failed: cloud: too [2Jlarge (HTTP 413)\n\n"))
      << refused.out.str();
  EXPECT_EQ(refused.err.str(), "");
}

// After a read test the SMART data is read anew and sent with the summary.
TEST(UploadOffer, AfterReadTest) {
  cloud::ReadTest summary;
  summary.Mode = "samples";
  summary.BytesRead = 1 << 20;
  summary.DiskBytes = 256 << 20;
  summary.Samples = 8;
  summary.SampleMiB = 1;
  summary.Result = "GOOD";
  summary.Verdict = "fine";
  const std::string question =
      "Upload this read test together with the drive's SMART data to the Norvale Platterly Cloud? "
      "[y/N] ";

  InfoOnTerminal h("y\n");
  h.app.offerTestUpload(base::Context(), MakeDisk("sda", "PLTR TEST SATA"), summary);
  EXPECT_THAT(h.out.str(), HasSubstr("kept together under its drive ID, so anyone"));
  EXPECT_THAT(h.out.str(), HasSubstr(question + "\n  Upload                  ● stored\n"));
  auto body = nlohmann::json::parse(h.cloud.Requests().at(0).body);
  EXPECT_EQ(body["read_test"]["mode"], "samples");
  EXPECT_EQ(body["read_test"]["samples"], 8);
  EXPECT_EQ(h.sys->reads, 1);

  // The disk gives no SMART data now: said why, nothing sent.
  InfoOnTerminal gone("y\n");
  gone.sys->smart.clear();
  gone.app.offerTestUpload(base::Context(), MakeDisk("sda", "PLTR TEST SATA"), summary);
  EXPECT_TRUE(gone.out.str().ends_with(
      "  Not uploaded: no SMART-capable driver for this disk\n\n"))
      << gone.out.str();
  EXPECT_EQ(gone.cloud.Requests().size(), 0u);

  // A bridge that cannot pass SMART at all: not even the question.
  InfoOnTerminal bridged("y\n");
  disk::Disk stick = MakeDisk("sdd", "Stick", false);
  stick.USB = disk::USB{.VendorID = 0x0bda, .ProductID = 0x9211};
  bridged.app.offerTestUpload(base::Context(), stick, summary);
  EXPECT_EQ(bridged.out.str(), "");
  EXPECT_EQ(bridged.sys->reads, 0);
}

}  // namespace
}  // namespace platterly::cli

namespace platterly::cli {
namespace {

// A Ctrl-C (the command's cancellation) ends the offer: a question waiting
// for its answer counts as no, an upload in flight ends with its error, and
// info ends at once with its own status.
TEST(UploadOffer, CtrlCEndsTheOffer) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    std::string typed;  // what the person types before the Ctrl-C
    std::string tail;   // the end of the output
    std::size_t uploads;
  };
  const Case cases[] = {
      {"at the question", "", kQuestion + "\n", 0},
      {"after typing y without its line break", "y", kQuestion + "\n", 0},
      {"during the upload", "y\n", "\": context canceled\n\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InfoOnTerminal h("");
    h.cloud.report = [](int, const std::string& body) {
      auto r = JSONAnswer(201, testing::StoredAnswer(cloud::SHA256Hex(body)));
      r.delay = 20s;  // a service that does not answer
      return r;
    };
    int typing[2];
    ASSERT_EQ(pipe(typing), 0);
    std::stop_source ctrl_c;
    const base::Context ctx(ctrl_c.get_token());
    base::CancelableInput terminal(typing[0], ctx);
    std::istream in(&terminal);
    h.app.Stdin = &in;
    ASSERT_EQ(write(typing[1], c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));

    const auto start = std::chrono::steady_clock::now();
    std::future<int> status = std::async(std::launch::async, [&] { return h.app.Main(ctx, {"info", "sda"}); });
    // Ctrl-C once the offer is waiting: for the answer, or for the service.
    while (h.cloud.Requests().size() < c.uploads && std::chrono::steady_clock::now() - start < 5s)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    ctrl_c.request_stop();
    ASSERT_EQ(status.wait_for(5s), std::future_status::ready) << "the offer ignored the Ctrl-C";
    EXPECT_EQ(status.get(), 4);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(h.out.str().ends_with(c.tail)) << h.out.str();
    EXPECT_EQ(h.cloud.Requests().size(), c.uploads);
    close(typing[0]);
    close(typing[1]);
  }
}

}  // namespace
}  // namespace platterly::cli
