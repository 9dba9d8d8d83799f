// upload and pdf of the built engine inside the QEMU test guest, as root,
// against its SATA, NVMe and USB disks, with a cloud service on the guest's
// own loopback. Disabled here; the guest test cloud_guest runs them there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cloud_fakes_test.h"

#ifdef PLATTERLY_BIN

namespace platterly::cli {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

struct Ran {
  int status = -1;
  std::string out;  // standard output and standard error
};

// The guest's init leaves the loopback interface down.
void LoopbackUp() {
  (void)std::system("ip link set lo up 2>/dev/null || ifconfig lo 127.0.0.1 up");
}

Ran Engine(testing::FakeCloud& cloud, const std::string& args) {
  Ran r;
  const std::string cmd = "PLATTERLY_CLOUD_URL='" + cloud.server.URL() + "' '" + PLATTERLY_BIN +
                          "' " + args + " </dev/null 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// What the app does: info --json, each report's capture saved to a file,
// then upload --json -from that file. The service gets the capture byte for
// byte.
TEST(DISABLED_CloudGuest, SavedCapturesUploadByteForByte) {
  LoopbackUp();
  testing::FakeCloud cloud;
  Ran info = Engine(cloud, "info --json sda nvme0n1 2>/dev/null");
  ASSERT_EQ(info.status, 0) << info.out;
  json doc = json::parse(info.out);
  ASSERT_EQ(doc["reports"].size(), 2u);
  std::vector<std::string> captures;
  for (const json& report : doc["reports"]) {
    ASSERT_TRUE(report.contains("capture")) << report.dump();
    captures.push_back(report["capture"].get<std::string>());
    const std::string path = "/tmp/capture-" + std::to_string(captures.size()) + ".json";
    std::ofstream(path, std::ios::binary) << captures.back();
    Ran up = Engine(cloud, "upload --json -from " + path);
    ASSERT_EQ(up.status, 0) << up.out;
    EXPECT_EQ(json::parse(up.out)["state"], "stored") << up.out;
  }
  auto reqs = cloud.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, captures[0]);
  EXPECT_EQ(reqs[1].body, captures[1]);
}

// Without a terminal every disk is read and uploaded without a question;
// the USB disk is skipped without -usb, the virtio disk has no SMART.
TEST(DISABLED_CloudGuest, UploadEveryDisk) {
  LoopbackUp();
  testing::FakeCloud cloud;
  Ran up = Engine(cloud, "upload");
  EXPECT_EQ(up.status, 0) << up.out;
  EXPECT_THAT(up.out, HasSubstr("sdb: skipped – USB disk; reading its SMART data needs: sudo "
                                "platterly upload -usb sdb\n"));
  EXPECT_THAT(up.out, HasSubstr("━━ sda · PLTR TEST SATA ━"));
  EXPECT_THAT(up.out, HasSubstr("━━ nvme0n1 · QEMU NVMe Ctrl ━"));
  std::vector<std::string> serials;
  for (const auto& r : cloud.Requests()) serials.push_back(json::parse(r.body)["disk"]["serial"]);
  EXPECT_THAT(serials, ::testing::UnorderedElementsAre("SATA0001", "NVME0001"));
}

// A PDF of the real disks, each report stored first with -cloud.
TEST(DISABLED_CloudGuest, PDFOfTheDisks) {
  LoopbackUp();
  testing::FakeCloud cloud;
  Ran pdf = Engine(cloud, "pdf sda nvme0n1 -cloud -o /tmp/disks.pdf");
  EXPECT_EQ(pdf.status, 0) << pdf.out;
  EXPECT_THAT(pdf.out, HasSubstr("  stored as RP-00001-AAAAA\n"));
  EXPECT_THAT(pdf.out, HasSubstr("PDF saved: /tmp/disks.pdf\n"));
  const std::string bytes = testing::ReadFile("/tmp/disks.pdf");
  EXPECT_TRUE(bytes.starts_with("%PDF-1.4")) << bytes.substr(0, 20);
  EXPECT_TRUE(bytes.ends_with("%%EOF\n")) << bytes.substr(bytes.size() - 20);
  // The writer keeps its text uncompressed.
  for (const char* text : {"PLTR TEST SATA", "QEMU NVMe Ctrl", "RP-00001-AAAAA", "RP-00002-AAAAA"})
    EXPECT_THAT(bytes, HasSubstr(text));
}

}  // namespace
}  // namespace platterly::cli

#endif
