/*
 * Runs Device against a scripted adapter and checks the error text, the exact traffic, the command
 * blocks and the time-outs. A test sets fake.answer; the fake consults it when a command block
 * wrapper arrives, except for REQUEST SENSE, and plays the result through the data and status
 * phases. The fake logs operations in ops and commands in commands, and both grow until a test
 * clears them. Tags and endpoint state also carry over between commands on the same pair of
 * objects.
 */
#include "sat/device.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sat/cdb.h"
#include "sat/fake_adapter.h"

namespace platterly::sat {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The device keeps a pointer to the fake, so the fake must be declared first and outlive it.
Device On(FakeAdapter& fake) {
  return Device(&fake, Interface{.Number = 0, .In = FakeAdapter::kIn, .Out = FakeAdapter::kOut});
}

// An empty string stands for success, which lets a table hold either outcome in one field.
std::string Message(const base::Result<void>& r) { return r ? "" : r.error().Message(); }

// The trace ResetRecovery leaves: the class reset request, then the halt cleared on bulk-in (81)
// and on bulk-out (02). The order counts, because traces are compared element by element.
const std::vector<std::string> kReset = {"reset", "clear 81", "clear 02"};

// The first list is taken by value, so the shared reset trace is appended to a copy.
std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One command through every way a Bulk-Only exchange can go, with the exact
// traffic: what is cleared, when the adapter is reset, and what comes back.
TEST(Command, ExchangeOutcomes) {
  // This error does not wrap ErrStalled, so Command takes the reset path and not the clear-halt
  // path.
  const base::Error timeout("libusb_bulk_transfer: LIBUSB_ERROR_TIMEOUT");
  const smart::Bytes sector(512, 0xAB);
  struct Case {
    const char* what;
    Answer answer;
    std::size_t length;
    std::string want_error;
    std::vector<std::string> want_ops;
  };
  // In the traces "in 13" is the status wrapper. In the stalled data case Command clears 81, reads
  // a passed status and only then finds 0 < 512 bytes, hence a short transfer without a reset.
  // With status 1 the data is short as well ("in 0"), but the status is judged first, so the
  // result is a rejection.
  const Case cases[] = {
      {"data in, passed", {.data = sector}, 512, "", {"cbw 1 512", "in 512", "in 13"}},
      {"no data, passed", {}, 0, "", {"cbw 1 0", "in 13"}},
      {"stalled data phase, passed status: short, no reset",
       {.stall_data = true},
       512,
       "adapter returned less data than requested: 0 of 512 bytes",
       {"cbw 1 512", "in stall", "clear 81", "in 13"}},
      {"short data, passed status",
       {.data = smart::Bytes(100, 1)},
       512,
       "adapter returned less data than requested: 100 of 512 bytes",
       {"cbw 1 512", "in 100", "in 13"}},
      {"status 1: rejected without reset",
       {.status = 1},
       512,
       "command rejected by the drive/adapter",
       {"cbw 1 512", "in 0", "in 13"}},
      {"stalled status read once more",
       {.data = sector, .stall_status = true},
       512,
       "",
       {"cbw 1 512", "in 512", "in stall", "clear 81", "in 13"}},
      {"wrong tag resets", {.data = sector, .tag_delta = 1}, 512,
       "invalid response from the USB adapter (CSW)", Then({"cbw 1 512", "in 512", "in 13"}, kReset)},
      {"wrong signature resets", {.bad_signature = true}, 0,
       "invalid response from the USB adapter (CSW)", Then({"cbw 1 0", "in 13"}, kReset)},
      {"short status wrapper resets", {.csw_length = 12}, 0,
       "invalid response from the USB adapter (CSW)", Then({"cbw 1 0", "in 12"}, kReset)},
      {"phase error resets", {.status = 2}, 0, "USB protocol phase error",
       Then({"cbw 1 0", "in 13"}, kReset)},
      {"command block wrapper fails", {.cbw_error = timeout}, 512,
       "libusb_bulk_transfer: LIBUSB_ERROR_TIMEOUT", Then({"cbw 1 512"}, kReset)},
      {"data phase times out part-way", {.data_error = timeout, .data_sent = 256}, 512,
       "libusb_bulk_transfer: LIBUSB_ERROR_TIMEOUT", Then({"cbw 1 512", "in 256 error"}, kReset)},
      {"status read fails", {.status_error = timeout}, 0, "libusb_bulk_transfer: LIBUSB_ERROR_TIMEOUT",
       Then({"cbw 1 0", "in error"}, kReset)},
  };
  for (const auto& c : cases) {
    // A new fake and device for each case restart the tag at 1, which the wanted traces rely on.
    FakeAdapter fake;
    fake.answer = [&](const Received&) { return c.answer; };
    auto dev = On(fake);
    // Length 0 makes an empty buffer, so Command skips the data phase and the wrapper announces 0
    // bytes.
    smart::Bytes data(c.length);
    const std::uint8_t cdb[] = {0x12, 0, 0, 0, 36, 0};
    auto got = dev.Command(cdb, data, 1s);
    EXPECT_EQ(Message(got), c.want_error) << c.what;
    EXPECT_THAT(fake.ops, ElementsAreArray(c.want_ops)) << c.what;
    // The buffer is compared only after a successful read; a failed one may leave it partly
    // filled, as with the 256 bytes before the time-out.
    if (c.want_error.empty() && c.length > 0) {
      EXPECT_EQ(data, sector) << c.what;
    }
  }
}

TEST(Command, ErrorsKeepTheirIdentity) {
  FakeAdapter fake;
  auto dev = On(fake);
  smart::Bytes data(512);
  const std::uint8_t cdb[] = {0x12, 0, 0, 0, 36, 0};

  // The short-transfer message carries byte counts around ErrShortTransfer, so callers must
  // recognise it with base::Is and not by its text.
  fake.answer = [](const Received&) { return Answer{.stall_data = true}; };
  auto short_read = dev.Command(cdb, data, 1s);
  ASSERT_FALSE(short_read);
  EXPECT_TRUE(base::Is(short_read.error(), ErrShortTransfer));

  fake.answer = [](const Received&) { return Answer{.status = 1}; };
  auto rejected = dev.Command(cdb, data, 1s);
  ASSERT_FALSE(rejected);
  EXPECT_TRUE(base::Is(rejected.error(), ErrRejected));
  EXPECT_FALSE(base::Is(rejected.error(), ErrShortTransfer));
}

TEST(Command, TagsCountFromOne) {
  FakeAdapter fake;
  auto dev = On(fake);
  const std::uint8_t cdb[] = {0, 0, 0, 0, 0, 0};
  // The fake's default answer is status 0 with no data, which passes for a command that has no
  // data phase.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(dev.Command(cdb, {}, 1s));
  ASSERT_EQ(fake.commands.size(), 3u);
  EXPECT_EQ(fake.commands[0].tag, 1u);
  EXPECT_EQ(fake.commands[2].tag, 3u);
  EXPECT_EQ(fake.commands[0].flags, 0x00);
  EXPECT_EQ(dev.Tag(), 3u);
}

TEST(Command, RefusesBadArgumentsWithoutTraffic) {
  FakeAdapter fake;
  auto dev = On(fake);
  // Each is one byte over its limit: 17 against 16 for the command block, 33,553,921 against
  // 33,553,920 for the data.
  smart::Bytes cdb17(17), big(kMaxTransfer + 1);
  EXPECT_EQ(Message(dev.Command({}, {}, 1s)), "sat: invalid CDB length 0");
  EXPECT_EQ(Message(dev.Command(cdb17, {}, 1s)), "sat: invalid CDB length 17");
  // A one-byte block passes the length check, so the size check is what refuses the next call.
  const std::uint8_t cdb[] = {0x85};
  EXPECT_EQ(Message(dev.Command(cdb, big, 1s)), "sat: transfer of 33553921 bytes exceeds 33553920");
  EXPECT_TRUE(fake.ops.empty());
  // The tag advances only after the argument checks, so a refused call uses none up.
  EXPECT_EQ(dev.Tag(), 0u);
}

TEST(Command, ExecutorTakesTheCommandAndNoSenseIsAsked) {
  FakeAdapter fake;
  auto dev = On(fake);
  std::vector<smart::Bytes> seen;
  // Command calls Exec after its argument checks and before it touches the tag or the transport.
  // While Exec is set, withSense returns the rejection unchanged; a REQUEST SENSE would arrive
  // here with an 18-byte buffer and fail the size check as well.
  dev.Exec = [&](std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data, Duration timeout) {
    seen.emplace_back(cdb.begin(), cdb.end());
    EXPECT_EQ(data.size(), 512u);
    EXPECT_EQ(timeout, kSMARTTimeout);
    return base::Result<void>(base::Fail(ErrRejected));
  };
  auto got = dev.SMARTIn(0xD0, 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "command rejected by the drive/adapter");
  ASSERT_EQ(seen.size(), 1u);  // no REQUEST SENSE followed
  // Byte 14 of the pass-through block is the ATA command, here SMART (B0h).
  EXPECT_EQ(seen[0][14], 0xB0);
  EXPECT_TRUE(fake.ops.empty());
}

TEST(FormatSense, ReadsFixedAndDescriptorFormats) {
  struct Case {
    const char* what;
    smart::Bytes sense;
    std::string want;
  };
  smart::Bytes descriptor = {0x72, 0x05, 0x20, 0x00, 0, 0, 0, 0};
  smart::Bytes deferred_fixed = FixedSense(0x0B, 0x47, 0x03);
  // FormatSense masks the top bit: 0xF1 & 0x7F = 0x71, still fixed format.
  deferred_fixed[0] = 0xF1;  // valid bit set, deferred error
  smart::Bytes short_fixed = FixedSense(5, 0x24, 0);
  // Thirteen bytes end just before byte 13, the qualifier, so fixed data this short is refused.
  short_fixed.resize(13);
  // The key is the low four bits of its byte, so 0xF3 reads as 3. The 7Fh case is 14 bytes long,
  // enough for fixed format, so its refusal comes from the response code and not from the length.
  const Case cases[] = {
      {"fixed", FixedSense(5, 0x24, 0), "Sense 5/24/00"},
      {"fixed with valid bit and high nibble flags", deferred_fixed, "Sense B/47/03"},
      {"descriptor", descriptor, "Sense 5/20/00"},
      {"descriptor, deferred", {0x73, 0xF3, 0x11, 0x04}, "Sense 3/11/04"},
      {"fixed but only 13 bytes", short_fixed, ""},
      {"three bytes", {0x72, 5, 0x20}, ""},
      {"vendor response code", {0x7F, 5, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0}, ""},
      {"all zero", smart::Bytes(18, 0), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSense(c.sense), c.want) << c.what;
}

// The sense text follows a rejection of ATA commands and Realtek commands,
// but not of READ LOG EXT, whose rejections are expected and frequent.
TEST(Sense, AppendedToRejections) {
  FakeAdapter fake;
  // The fake answers REQUEST SENSE from its sense field and not from this function, so the command
  // is rejected while the sense request after it succeeds.
  fake.answer = [](const Received&) { return Answer{.status = 1}; };
  fake.sense = FixedSense(5, 0x24, 0);
  auto dev = On(fake);

  auto ata = dev.SMARTIn(0xD0, 0);
  ASSERT_FALSE(ata);
  EXPECT_EQ(ata.error().Message(), "command rejected by the drive/adapter (Sense 5/24/00)");
  EXPECT_TRUE(base::Is(ata.error(), ErrRejected));
  // Two commands reached the adapter: the rejected SMART read and the REQUEST SENSE that withSense
  // sent after it.
  ASSERT_EQ(fake.commands.size(), 2u);
  EXPECT_EQ(fake.commands[1].cdb, smart::Bytes(kRequestSense.begin(), kRequestSense.end()));
  EXPECT_EQ(fake.commands[1].length, 18u);

  auto nondata = dev.StartSelfTest(1);
  ASSERT_FALSE(nondata);
  EXPECT_EQ(nondata.error().Message(), "command rejected by the drive/adapter (Sense 5/24/00)");

  auto nvme = dev.realtek(0x06, 0x01, 4096);
  ASSERT_FALSE(nvme);
  EXPECT_EQ(nvme.error().Message(), "command rejected by the drive/adapter (Sense 5/24/00)");

  // Emptied so that the count below covers READ LOG EXT alone; a second entry would be a REQUEST
  // SENSE.
  fake.commands.clear();
  auto log = dev.ReadLogExt(0x04, 1, 1);
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().Message(), "command rejected by the drive/adapter");
  EXPECT_EQ(fake.commands.size(), 1u);

  // REQUEST SENSE itself rejected: the plain rejection stays.
  fake.sense.clear();
  // Sense gets an empty string when its own command is rejected, and withSense then returns the
  // first error as it was. Sense calls Command directly; going through withSense there would make
  // the two call each other without end.
  auto plain = dev.SMARTIn(0xD0, 0);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Message(), "command rejected by the drive/adapter");

  // Other errors are not rejections and ask for no sense.
  fake.commands.clear();
  fake.answer = [](const Received&) { return Answer{.status = 2}; };
  auto phase = dev.SMARTIn(0xD0, 0);
  ASSERT_FALSE(phase);
  EXPECT_EQ(phase.error().Message(), "USB protocol phase error");
  EXPECT_EQ(fake.commands.size(), 1u);
}

TEST(SectorCounts, CheckedBeforeAnyTraffic) {
  FakeAdapter fake;
  auto dev = On(fake);
  struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string want;
  };
  // The count is captured by value because the returned function runs after the outer call's
  // parameter is gone; dev is captured by reference and outlives the table.
  auto in = [&](int n) { return [&, n] { return dev.ATAIn(0xEC, 0, 0, 0, 0, n, 1s).error().Message(); }; };
  auto log = [&](int n) { return [&, n] { return dev.ReadLogExt(0, 0, n).error().Message(); }; };
  // 256 and 65536 are the first counts that no longer fit the one-byte and two-byte count fields;
  // cut to size, both would become 0.
  const Case cases[] = {
      {"ATA in, 0", in(0), "sat: invalid sector count 0"},
      {"ATA in, 256", in(256), "sat: invalid sector count 256"},
      {"ATA in, negative", in(-1), "sat: invalid sector count -1"},
      {"READ LOG EXT, 0", log(0), "sat: invalid sector count 0"},
      {"READ LOG EXT, 65536", log(65536), "sat: invalid sector count 65536"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.want) << c.what;
  // The fake is shared by the whole table, so one check at the end covers each refused call.
  EXPECT_TRUE(fake.ops.empty());
}

TEST(SectorCounts, BuffersAndBlocksFollowTheCount) {
  FakeAdapter fake;
  // Answering with exactly the requested length keeps Command from reporting a short transfer at
  // either size below.
  fake.answer = [](const Received& r) { return Answer{.data = smart::Bytes(r.length, 0x5A)}; };
  auto dev = On(fake);

  // Two sectors of 512 bytes: 1024 in the buffer and in the wrapper, and 2 in byte 6 of the block.
  auto two = dev.ATAIn(0xB0, 0xD5, 0xE0, 0x4F, 0xC2, 2, 1s);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 1024u);
  EXPECT_EQ(fake.commands.back().length, 1024u);
  EXPECT_EQ(fake.commands.back().cdb[6], 2);
  EXPECT_EQ(fake.commands.back().flags, 0x80);

  // 65,535 * 512 = 33,553,920, exactly kMaxTransfer, so the largest count still passes Command's
  // size check.
  auto most = dev.ReadLogExt(0xA6, 0x0102, 65535);
  ASSERT_TRUE(most) << most.error().Message();
  EXPECT_EQ(most->size(), 33553920u);
  // This reference points into fake.commands, which the next command may reallocate, so it is read
  // before StartSelfTest runs.
  const auto& cdb = fake.commands.back().cdb;
  EXPECT_EQ(fmt::format("{:02x}", fmt::join(cdb, "")), "85090e0000ffff00a601020000002f00");

  // The subcommand travels in LBA low, byte 8: 127 appears there as 7f.
  ASSERT_TRUE(dev.StartSelfTest(127));
  EXPECT_EQ(fake.commands.back().length, 0u);
  EXPECT_EQ(fmt::format("{:02x}", fmt::join(fake.commands.back().cdb, "")),
            "85060000d40000007f004f00c200b000");
}

}  // namespace
}  // namespace platterly::sat

namespace platterly::sat {
namespace {

using namespace testing;

// Each command waits as long as its kind needs: the wrapper 5 s, data and
// status the command's own time-out (a spinning-up drive needs the 30 s of
// IDENTIFY), REQUEST SENSE and the reset 5 s.
TEST(Timeouts, FollowTheCommand) {
  FakeAdapter fake;
  // Zeros at the full requested length complete the commands at their first attempt, so no REQUEST
  // SENSE adds a command to the log.
  fake.answer = [](const Received& r) { return Answer{.data = smart::Bytes(r.length, 0)}; };
  Device dev(&fake, Interface{.Number = 0, .In = FakeAdapter::kIn, .Out = FakeAdapter::kOut});
  struct Case {
    const char* what;
    std::function<void()> run;
    std::vector<Duration> want;
  };
  // Time-outs are listed in transfer order: wrapper, data, status. The self-test start has no data
  // phase and so lists two. REQUEST SENSE is rejected here because fake.sense is empty, yet it
  // still goes through its three transfers.
  const Case cases[] = {
      {"SMART READ DATA", [&] { (void)dev.SMARTIn(0xD0, 0); }, {5s, 10s, 10s}},
      {"READ LOG EXT", [&] { (void)dev.ReadLogExt(0x04, 1, 1); }, {5s, 10s, 10s}},
      {"self-test start (non-data)", [&] { (void)dev.StartSelfTest(2); }, {5s, 15s}},
      {"Realtek", [&] { (void)dev.realtek(0x02, 0x02, 512); }, {5s, 30s, 30s}},
      {"REQUEST SENSE", [&] { (void)dev.Sense(); }, {5s, 5s, 5s}},
  };
  for (const auto& c : cases) {
    fake.commands.clear();
    c.run();
    ASSERT_EQ(fake.commands.size(), 1u) << c.what;
    EXPECT_EQ(fake.commands[0].timeouts, c.want) << c.what;
  }

  fake.commands.clear();
  (void)dev.ReadSectors(drivedb::New(""), nullptr);
  // Only the first command is examined, so what ReadSectors does after an all-zero identify sector
  // does not affect this check.
  ASSERT_FALSE(fake.commands.empty());
  EXPECT_EQ(fake.commands[0].timeouts, (std::vector<Duration>{5s, 30s, 30s})) << "IDENTIFY";

  dev.ResetRecovery();
  // Control transfers are logged apart from bulk ones and never cleared here, so a single entry
  // also shows that no earlier command in this test caused a reset.
  EXPECT_EQ(fake.control_timeouts, std::vector<Duration>{5s});
}

}  // namespace
}  // namespace platterly::sat
