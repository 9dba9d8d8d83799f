/*
 * Drives whole sessions against a fake adapter and fake volumes, and compares the recorded calls,
 * log lines and errors with exact lists. A table of cases makes one step fail at a time, or two
 * where errors are joined, and RunSession turns each setup into an Outcome to compare. Separate
 * tests cover what the table cannot express: the identity of a wrapped error, an exception from
 * the work, and a real command sent through the device.
 */
#include "sat/session.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sat/config_builder.h"
#include "sat/fake_adapter.h"

namespace platterly::sat {
namespace {

using namespace testing;
using ::testing::ElementsAreArray;

const Wording kLinux{"Detaching the Linux driver …", "Handing the disk back to Linux …"};

// One Bulk-Only interface with endpoint 0x81 for input (bit 7 set) and 0x02 for output (bit 7
// clear).
Descriptor BotConfig() {
  return Concat({ConfigHeader(), BOT(0), Endpoint(0x81), Endpoint(0x02)});
}
// The UAS setting has endpoints of its own, 0x83 and 0x04, so the check for 0x81 and 0x02 in
// RunSession shows that the Bulk-Only pair was chosen.
Descriptor UasConfig() {
  return Concat({ConfigHeader(), BOT(0), Endpoint(0x81), Endpoint(0x02), UAS(0, 1), Endpoint(0x83),
                 Endpoint(0x04)});
}

struct Outcome {
  // Stays empty when the session succeeds.
  std::string error;
  std::vector<std::string> log;
  std::vector<std::string> ops;     // adapter operations, transfers left out
  std::vector<std::string> volumes;
  // Tells an error of the work from an error that ended the session before the work began.
  bool worked = false;
};

// The defaults describe a plain session that succeeds, so a case names only what differs from it.
struct SessionSetup {
  Descriptor config = BotConfig();
  // The key is the first word of an operation as it stands in the log of operations: "claim" makes
  // "claim 0" fail. The failing operation is still recorded, which is why the expected lists
  // contain it.
  std::map<std::string, base::Error> fail{};
  // The mount error applies to both places that mount: the undo after a failed detach, where it is
  // joined to the returned error, and the hand-back, where it only becomes a note.
  std::optional<base::Error> unmount_error{}, mount_error{};
  std::optional<base::Error> work_error{};
};

// Uses new fakes for each call, so no case sees the operations of another. The lists are copied
// after Session has returned and therefore include the hand-back.
Outcome RunSession(const SessionSetup& s) {
  FakeAdapter fake;
  fake.config = s.config;
  fake.fail = s.fail;
  FakeVolumes volumes;
  volumes.unmount_error = s.unmount_error;
  volumes.mount_error = s.mount_error;
  Outcome out;
  auto got = Session(
      fake, volumes, "sdb", [&](std::string_view m) { out.log.emplace_back(m); },
      [&](Device& dev) -> base::Result<void> {
        // Set before the work can fail, so that a failing work function still counts as having
        // run.
        out.worked = true;
        // EXPECT and not ASSERT, because ASSERT returns without a value and the lambda has to
        // return a Result.
        EXPECT_EQ(dev.Iface.In, 0x81);
        EXPECT_EQ(dev.Iface.Out, 0x02);
        if (s.work_error) return base::Fail(*s.work_error);
        return base::Ok();
      },
      kLinux);
  if (!got) out.error = got.error().Message();
  out.ops = fake.ops;
  out.volumes = volumes.ops;
  return out;
}

// These have to agree with the disk name passed in RunSession and with the two texts in kLinux; a
// change there needs the same change here.
const std::string kEject = "Ejecting sdb …";
const std::string kDetach = "Detaching the Linux driver …";
const std::string kBack = "Handing the disk back to Linux …";

// Each way through a session, with what the user sees, what the adapter
// was asked, and what happened to the volumes. Whatever fails after the
// driver was detached, the driver is re-attached and the volumes come back.
TEST(Session, GivesTheDiskBackOnEveryWayOut) {
  const base::Error access("libusb_claim_interface: LIBUSB_ERROR_ACCESS");
  const base::Error busy("umount: /media/x: target is busy");
  const base::Error gone("libusb_attach_kernel_driver: LIBUSB_ERROR_NO_DEVICE");
  const std::vector<std::string> hand_back = {"release 0", "attach 0"};
  struct Case {
    // Printed with a failed expectation, since the loop gives no other hint which row it was in.
    const char* what;
    SessionSetup setup;
    std::string want_error;
    std::vector<std::string> want_log;
    std::vector<std::string> want_ops;
    std::vector<std::string> want_volumes;
    bool want_work;
  };
  // The detach is the dividing line: rows that fail before or at it expect no hand-back line and
  // no "attach 0", later ones expect both. With "claim" failing, for example, the operations stop
  // at "claim 0", leave out "setalt 0 0" and go on with "release 0" and "attach 0".
  const Case cases[] = {
      {"Bulk-Only adapter", {}, "", {kEject, kDetach, kBack},
       {"config", "detach 0", "claim 0", "setalt 0 0", "release 0", "attach 0"},
       {"unmount sdb", "mount sdb"}, true},
      {"UAS adapter switched to Bulk-Only", {.config = UasConfig()}, "",
       {kEject, kDetach, "Switching the adapter from UAS to Bulk-Only …", kBack},
       {"config", "detach 0", "claim 0", "setalt 0 0", "release 0", "attach 0"},
       {"unmount sdb", "mount sdb"}, true},
      {"work fails: its error, disk given back", {.work_error = base::Error("SMART READ DATA: x")},
       "SMART READ DATA: x", {kEject, kDetach, kBack},
       {"config", "detach 0", "claim 0", "setalt 0 0", "release 0", "attach 0"},
       {"unmount sdb", "mount sdb"}, true},
      {"configuration unreadable: nothing touched",
       {.fail = {{"config", base::Error("libusb_control_transfer: LIBUSB_ERROR_TIMEOUT")}}},
       "reading the USB configuration: libusb_control_transfer: LIBUSB_ERROR_TIMEOUT", {},
       {"config"}, {}, false},
      {"UAS-only adapter: nothing touched",
       {.config = Concat({ConfigHeader(), UAS(0, 0), Endpoint(0x81), Endpoint(0x02)})},
       "adapter only supports UAS, not Bulk-Only – not supported yet", {}, {"config"}, {}, false},
      {"volumes busy: driver untouched", {.unmount_error = busy},
       "eject failed (is the disk in use?): umount: /media/x: target is busy", {kEject}, {"config"},
       {"unmount sdb"}, false},
      {"detach fails: volumes mounted again",
       {.fail = {{"detach", base::Error("libusb_detach_kernel_driver: LIBUSB_ERROR_ACCESS")}}},
       "cannot detach the driver: libusb_detach_kernel_driver: LIBUSB_ERROR_ACCESS",
       {kEject, kDetach}, {"config", "detach 0"}, {"unmount sdb", "mount sdb"}, false},
      {"detach and mount fail: both errors, one per line",
       {.fail = {{"detach", base::Error("libusb_detach_kernel_driver: LIBUSB_ERROR_ACCESS")}},
        .mount_error = base::Error("mount: /dev/sdb1: no such device")},
       "cannot detach the driver: libusb_detach_kernel_driver: LIBUSB_ERROR_ACCESS\n"
       "mount: /dev/sdb1: no such device",
       {kEject, kDetach}, {"config", "detach 0"}, {"unmount sdb", "mount sdb"}, false},
      {"claim fails: still handed back", {.fail = {{"claim", access}}},
       "cannot claim the USB interface: libusb_claim_interface: LIBUSB_ERROR_ACCESS",
       {kEject, kDetach, kBack}, {"config", "detach 0", "claim 0", "release 0", "attach 0"},
       {"unmount sdb", "mount sdb"}, false},
      {"alternate setting fails: handed back",
       {.fail = {{"setalt", base::Error("libusb_set_interface_alt_setting: LIBUSB_ERROR_IO")}}},
       "cannot switch the adapter to Bulk-Only: libusb_set_interface_alt_setting: LIBUSB_ERROR_IO",
       {kEject, kDetach, kBack},
       {"config", "detach 0", "claim 0", "setalt 0 0", "release 0", "attach 0"},
       {"unmount sdb", "mount sdb"}, false},
      {"re-attach fails: a note, not an error", {.fail = {{"attach", gone}}}, "",
       {kEject, kDetach, kBack,
        "Note: re-attaching the driver reported libusb_attach_kernel_driver: "
        "LIBUSB_ERROR_NO_DEVICE – re-plug the disk if it does not reappear"},
       {"config", "detach 0", "claim 0", "setalt 0 0", "release 0", "attach 0"},
       {"unmount sdb", "mount sdb"}, true},
      {"release fails: ignored, driver re-attached",
       {.fail = {{"release", base::Error("libusb_release_interface: LIBUSB_ERROR_NO_DEVICE")}}}, "",
       {kEject, kDetach, kBack},
       {"config", "detach 0", "claim 0", "setalt 0 0", "release 0", "attach 0"},
       {"unmount sdb", "mount sdb"}, true},
      {"mounting again fails after the work: a note",
       {.mount_error = base::Error("mount: /dev/sdb1: no such device")}, "",
       {kEject, kDetach, kBack,
        "Note: mounting the volumes of sdb again reported mount: /dev/sdb1: no such device"},
       {"config", "detach 0", "claim 0", "setalt 0 0", "release 0", "attach 0"},
       {"unmount sdb", "mount sdb"}, true},
  };
  for (const auto& c : cases) {
    auto out = RunSession(c.setup);
    EXPECT_EQ(out.error, c.want_error) << c.what;
    // ElementsAreArray compares order and length, so a step that is missing, extra or out of place
    // fails the case.
    EXPECT_THAT(out.log, ElementsAreArray(c.want_log)) << c.what;
    EXPECT_THAT(out.ops, ElementsAreArray(c.want_ops)) << c.what;
    EXPECT_THAT(out.volumes, ElementsAreArray(c.want_volumes)) << c.what;
    EXPECT_EQ(out.worked, c.want_work) << c.what;
  }
}

// Session must return the error of the work as it is. If it built a new one from the text, Is
// would no longer find ErrRejected inside it.
TEST(Session, WorkErrorsKeepTheirIdentity) {
  FakeAdapter fake;
  fake.config = BotConfig();
  FakeVolumes volumes;
  // The null log makes an empty LogFunc, so this also runs a session and its hand-back without a
  // listener.
  auto got = Session(
      fake, volumes, "sdb", nullptr,
      [](Device&) -> base::Result<void> { return base::Fail(base::Errorf("x: {}", ErrRejected)); },
      kLinux);
  // Stops the test here on success, as the next line needs a result that holds an error.
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrRejected));
}

// A work function that throws (out of memory, a bug) must not leave the
// disk detached.
TEST(Session, HandsBackWhenTheWorkThrows) {
  FakeAdapter fake;
  fake.config = BotConfig();
  FakeVolumes volumes;
  std::vector<std::string> log;
  // The lambda has to name its return type: with only a throw in its body it would be deduced as
  // void and would not fit WorkFunc.
  EXPECT_THROW(Session(
                   fake, volumes, "sdb", [&](std::string_view m) { log.emplace_back(m); },
                   [](Device&) -> base::Result<void> { throw std::runtime_error("boom"); }, kLinux),
               std::runtime_error);
  // The last two operations happen while the exception unwinds through Session.
  EXPECT_THAT(fake.ops, ElementsAreArray({"config", "detach 0", "claim 0", "setalt 0 0",
                                          "release 0", "attach 0"}));
  EXPECT_THAT(volumes.ops, ElementsAreArray({"unmount sdb", "mount sdb"}));
  // A failed attach or mount would add a note after this line, so finding it last shows that
  // neither reported an error.
  EXPECT_EQ(log.back(), kBack);
}

// The device the work gets speaks Bulk-Only on the claimed interface: a
// whole command goes through the session's handle.
TEST(Session, DeviceSpeaksOnTheClaimedInterface) {
  FakeAdapter fake;
  fake.config = Concat({ConfigHeader(), BOT(0), Endpoint(0x81), Endpoint(0x02)});
  // Answers with as many bytes of value 7 as the command asks for, which makes the data easy to
  // recognise at the other end.
  fake.answer = [](const Received& r) { return Answer{.data = smart::Bytes(r.length, 7)}; };
  FakeVolumes volumes;
  smart::Bytes got;
  auto ok = Session(
      fake, volumes, "sdb", nullptr,
      [&](Device& dev) -> base::Result<void> {
        auto b = dev.SMARTIn(0xD0, 0);
        if (!b) return base::Fail(b.error());
        // Copied out because the device is a local of Session and is gone once the call returns.
        got = *b;
        return base::Ok();
      },
      kLinux);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(got, smart::Bytes(512, 7));
  // Guards front() below, which must not be called on an empty list.
  ASSERT_FALSE(fake.control_timeouts.empty());
  // Reading the descriptor is the first thing Session does, so the first recorded time-out belongs
  // to it.
  EXPECT_EQ(fake.control_timeouts.front(), 2s) << "configuration descriptor";
  // The command shows up between the setting and the release as three transfers: the command
  // block, 512 bytes of data and the 13-byte status that ends a Bulk-Only command.
  EXPECT_THAT(fake.ops, ElementsAreArray({"config", "detach 0", "claim 0", "setalt 0 0",
                                          "cbw 1 512", "in 512", "in 13", "release 0",
                                          "attach 0"}));
}

}  // namespace
}  // namespace platterly::sat
