/*
 * Checks drive commands, sense data and kernel answers against byte tables written out by hand, so
 * most of it runs without a device. Small builders make the registers, sense bytes and SG_IO
 * results that the table-driven tests feed to the encoder, the sense parser and the judging
 * functions. The sense parser is tested alone first, then through the judge, which depends on the
 * registers it finds. Near the end, real device nodes are opened to check the stage and code of
 * each failure, and the transfer buffer is checked last.
 */
#include "linux/sgio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <gtest/gtest.h>

namespace platterly::linux {
namespace {

using Bytes = std::vector<std::uint8_t>;

ATATaskFile TF(std::uint16_t features, std::uint16_t count, std::uint64_t lba, std::uint8_t device,
               std::uint8_t command) {
  ATATaskFile t;
  t.features = features;
  t.count = count;
  t.lba = lba;
  t.device = device;
  t.command = command;
  return t;
}

// With errno 0 and the defaults this is a plain GOOD answer without sense data. The result borrows
// the sense bytes, so the vector passed in must outlive it; the tests keep theirs in named locals.
SgioResult R(int ioctl_errno, std::uint8_t status = 0, std::uint16_t host = 0, std::uint16_t driver = 0,
             std::span<const std::uint8_t> sense = {}) {
  SgioResult r;
  r.ioctl_errno = ioctl_errno;
  r.status = status;
  r.host_status = host;
  r.driver_status = driver;
  r.sense = sense;
  return r;
}

TEST(BuildATAPassThrough16, ByteMaps) {
  struct Case {
    const char* what;
    ATATaskFile in;
    bool data_in;
    bool ck_cond;
    std::array<std::uint8_t, 16> want;
  };
  // Bytes 1 and 2 follow from the two flags: data-in gives 4 << 1 = 08h and 08h + 04h + 02h = 0Eh,
  // non-data gives 3 << 1 = 06h, and CK_COND adds 20h. EXTEND turns 08h into 09h. In the last case
  // LBA 0ABCDEF1h fits 28 bits, so its top nibble Ah joins DEVICE 40h as 4Ah and byte 7 stays 0.
  const Case cases[] = {
      {"IDENTIFY DEVICE, PIO data-in of one block", TF(0, 1, 0, 0, 0xEC), true, false,
       {0x85, 0x08, 0x0E, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0}},
      {"SMART READ LOG 04h, 8 blocks",
       TF(0xD5, 8, 0xC24F04, 0, 0xB0), true, false,
       {0x85, 0x08, 0x0E, 0, 0xD5, 0, 0x08, 0, 0x04, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0}},
      {"SMART RETURN STATUS, non-data with CK_COND",
       TF(0xDA, 0, 0xC24F00, 0, 0xB0), false, true,
       {0x85, 0x06, 0x20, 0, 0xDA, 0, 0, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0}},
      {"SMART EXECUTE OFF-LINE IMMEDIATE, extended test",
       TF(0xD4, 0, 0xC24F02, 0, 0xB0), false, false,
       {0x85, 0x06, 0x00, 0, 0xD4, 0, 0, 0, 0x02, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0}},
      {"48-bit registers set EXTEND and fill the upper bytes",
       TF(0x0102, 0x0100, 0x123456789ABC, 0x40, 0x25),
       true, false,
       {0x85, 0x09, 0x0E, 0x01, 0x02, 0x01, 0x00, 0x56, 0xBC, 0x34, 0x9A, 0x12, 0x78, 0x40, 0x25, 0}},
      {"28-bit LBA (27:24) goes into DEVICE",
       TF(0, 1, 0x0ABCDEF1, 0x40, 0xC8), true, false,
       {0x85, 0x08, 0x0E, 0, 0, 0, 0x01, 0, 0xF1, 0, 0xDE, 0, 0xBC, 0x4A, 0xC8, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildATAPassThrough16(c.in, c.data_in, c.ck_cond), c.want) << c.what;
  }
}

// Descriptor-format sense with an ATA Status Return descriptor.
Bytes StatusReturnSense(std::uint8_t key, std::uint8_t error, std::uint8_t status, std::uint8_t mid,
                        std::uint8_t high) {
  // The 8-byte header announces 14 more bytes, which are the descriptor's own 2-byte head plus the
  // 12 (0Ch) it declares. COUNT is fixed at 1 and DEVICE at 40h; STATUS is the very last byte,
  // which the cut-short case below relies on.
  return {0x72, key, 0x00, 0x1D, 0, 0, 0, 14,
          0x09, 0x0C, 0x00, error, 0x00, 0x01, 0x00, 0x00, 0x00, mid, 0x00, high, 0x40, status};
}

TEST(ATAOutputsFromSense, Formats) {
  // Descriptor 09h after an information descriptor, 48-bit values.
  Bytes two = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 26,
               0x00, 0x0A, 0x80, 0, 1, 2, 3, 4, 5, 6, 7, 8,
               0x09, 0x0C, 0x01, 0x04, 0x12, 0x34, 0xA4, 0xA1, 0xA5, 0xA2, 0xA6, 0xA3, 0xE0, 0x51};
  // To reach the registers the parser must step over the first descriptor, 2 + 0Ah = 12 bytes;
  // with the 14 of the second that makes the 26 in the header.
  auto o = ATAOutputsFromSense(two);
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->error, 0x04);
  EXPECT_EQ(o->count, 0x1234);
  // The bytes arrive as A4 A1 A5 A2 A6 A3, upper and lower halves interleaved. Six different
  // values show up any pair that is swapped.
  EXPECT_EQ(o->lba, 0xA6A5A4A3A2A1u);
  EXPECT_EQ(o->device, 0xE0);
  EXPECT_EQ(o->status, 0x51);

  o = ATAOutputsFromSense(StatusReturnSense(0x00, 0, 0x50, 0xF4, 0x2C));
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->LBAMid(), 0xF4);
  EXPECT_EQ(o->LBAHigh(), 0x2C);

  // Fixed format with "ATA PASS THROUGH INFORMATION AVAILABLE".
  Bytes fixed(18, 0);
  fixed[0] = 0x70;
  fixed[2] = 0x01;
  fixed[3] = 0x00;  // ERROR
  fixed[4] = 0x50;  // STATUS
  fixed[5] = 0x40;  // DEVICE
  fixed[6] = 0x01;  // COUNT
  fixed[9] = 0x00;
  fixed[10] = 0x4F;
  fixed[11] = 0xC2;
  // Bytes 12 and 13, 00h and 1Dh, mark the fixed format as carrying registers. Without them the
  // same fields mean something else and must not be read as ATA output.
  fixed[12] = 0x00;
  fixed[13] = 0x1D;
  o = ATAOutputsFromSense(fixed);
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->status, 0x50);
  EXPECT_EQ(o->LBAMid(), 0x4F);
  EXPECT_EQ(o->LBAHigh(), 0xC2);

  struct Bad {
    const char* what;
    Bytes sense;
  };
  Bytes fixed_other = fixed;
  fixed_other[12] = 0x20;  // INVALID COMMAND OPERATION CODE: no registers
  Bytes cut = StatusReturnSense(0, 0, 0x50, 0x4F, 0xC2);
  // Drops STATUS while the header still announces 14 bytes, so 13 are left for a descriptor that
  // needs 14.
  cut.resize(cut.size() - 1);
  Bytes overlong = StatusReturnSense(0, 0, 0x50, 0x4F, 0xC2);
  overlong[7] = 0xFF;
  overlong[9] = 0xF0;  // descriptor claims more than there is
  // Each entry must yield nothing and stay inside its bytes. The zero-length descriptors are there
  // for the walk: each still takes its 2-byte head, so a step by the declared length alone would
  // never advance.
  const Bad bad[] = {
      {"empty", {}},
      {"unknown response code", {0x7F, 0, 0, 0, 0, 0, 0, 0}},
      {"fixed format without pass-through information", fixed_other},
      {"descriptor format cut short", cut},
      {"descriptor longer than the data", overlong},
      {"zero-length descriptors only", {0x72, 0, 0, 0, 0, 0, 0, 6, 0x05, 0x00, 0x06, 0x00, 0x07, 0x00}},
      {"descriptor header only", {0x72, 0, 0, 0}},
  };
  for (const Bad& b : bad) EXPECT_FALSE(ATAOutputsFromSense(b.sense).has_value()) << b.what;
}

TEST(JudgeATAPassThrough, ResultsToCodes) {
  const Bytes ok_regs = StatusReturnSense(0x00, 0x00, 0x50, 0x4F, 0xC2);
  const Bytes recovered_regs = StatusReturnSense(0x01, 0x00, 0x50, 0xF4, 0x2C);
  // Status 51h has ERR (bit 0) set in both this and the next sense. The error register alone
  // decides between them: 04h is ABRT and gives unsupported, 40h gives EIO.
  const Bytes aborted = StatusReturnSense(0x0B, 0x04, 0x51, 0, 0);
  const Bytes err_no_abrt = StatusReturnSense(0x0B, 0x40, 0x51, 0, 0);  // UNC
  Bytes illegal(18, 0);
  illegal[0] = 0x70;
  illegal[2] = 0x05;
  illegal[12] = 0x20;  // what qemu's usb-storage answers: 5/20/00
  Bytes medium(18, 0);
  medium[0] = 0x70;
  medium[2] = 0x03;
  medium[12] = 0x11;

  struct Case {
    const char* what;
    SgioResult r;
    bool want_outputs;
    Code code;
    std::uint8_t mid;  // LBA mid returned, when code is success and outputs wanted
  };
  // Driver status 08h comes with valid sense data and must not count as a failure, unlike 06h. A
  // GOOD answer without registers is a success or unsupported depending on whether outputs were
  // asked for.
  const Case cases[] = {
      {"no permission for SG_IO", R(EPERM), false, kReturnNotPermitted, 0},
      {"open for exclusive use elsewhere", R(EBUSY), false, kReturnExclusiveAccess, 0},
      {"driver without SG_IO", R(ENOTTY), false, kReturnUnsupported, 0},
      {"other errno stays itself", R(ENODEV), false, static_cast<Code>(ENODEV), 0},
      {"host timeout", R(0, 0, 0x03), false, kReturnTimeout, 0},
      {"driver timeout", R(0, 0, 0, 0x06), false, kReturnTimeout, 0},
      {"host error", R(0, 0, 0x01), false, static_cast<Code>(EIO), 0},
      {"reservation conflict", R(0, 0x18), false, kReturnExclusiveAccess, 0},
      {"good, nothing asked", R(0), false, kReturnSuccess, 0},
      {"good, registers asked but none given", R(0), true, kReturnUnsupported, 0},
      {"CK_COND registers with NO SENSE", R(0, 2, 0, 0x08, ok_regs), true,
       kReturnSuccess, 0x4F},
      {"CK_COND registers with RECOVERED ERROR", R(0, 2, 0, 0, recovered_regs), true, kReturnSuccess,
       0xF4},
      {"bridge refuses the pass-through", R(0, 2, 0, 0, illegal), false, kReturnUnsupported, 0},
      {"drive aborts the command", R(0, 2, 0, 0, aborted), false, kReturnUnsupported, 0},
      {"drive reports another error", R(0, 2, 0, 0, err_no_abrt), false, static_cast<Code>(EIO), 0},
      {"medium error without registers", R(0, 2, 0, 0, medium), false, static_cast<Code>(EIO), 0},
      {"check condition without sense", R(0, 2), false, static_cast<Code>(EIO), 0},
      {"busy", R(0, 0x08), false, static_cast<Code>(EIO), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ATAOutputs out;
    // A null outputs pointer goes with want_outputs false, so the judge must not write through it
    // in those cases.
    EXPECT_EQ(JudgeATAPassThrough(c.r, c.want_outputs, c.want_outputs ? &out : nullptr), c.code);
    if (c.want_outputs && c.code == kReturnSuccess) {
      EXPECT_EQ(out.LBAMid(), c.mid);
    }
  }
}

TEST(NVMeAdmin, CommandsAndAnswers) {
  NVMeAdminCommand id = IdentifyControllerCommand();
  EXPECT_EQ(id.opcode, 0x06);
  EXPECT_EQ(id.nsid, 0u);
  EXPECT_EQ(id.cdw10, 0x01u);
  NVMeAdminCommand log = HealthLogCommand();
  EXPECT_EQ(log.opcode, 0x02);
  EXPECT_EQ(log.nsid, 0xFFFFFFFFu);
  // The upper half is 512 / 4 − 1 = 127 = 7Fh, a dword count that starts from zero; the low byte
  // is the log identifier 02h.
  EXPECT_EQ(log.cdw10, 0x007F0002u);

  EXPECT_EQ(JudgeNVMeAdmin(0, 0), kReturnSuccess);
  EXPECT_EQ(JudgeNVMeAdmin(-1, EACCES), kReturnNotPermitted);
  EXPECT_EQ(JudgeNVMeAdmin(-1, ETIMEDOUT), kReturnTimeout);
  // QEMU's controller answers DEVICE SELF-TEST with 0x4001: DNR, Invalid
  // Command Opcode.
  EXPECT_EQ(JudgeNVMeAdmin(0x4001, 0), kReturnUnsupported);
  EXPECT_EQ(JudgeNVMeAdmin(0x0002, 0), kReturnUnsupported);
  // Bits 10:8 of 0281h hold 2, so this is not a generic status, and code 81h must not be looked up
  // among the generic ones. In 4001h above, bit 14 lies outside both fields and has to be masked
  // off.
  EXPECT_EQ(JudgeNVMeAdmin(0x0281, 0), static_cast<Code>(EIO));  // media error type
}

// The real ioctls on devices this machine has: none of them is a SATA or NVMe
// drive, so each must fail at the right stage with the right reason.
TEST(OpenDevices, RealDeviceNodes) {
  auto missing = OpenSgioATA("/dev/platterly-no-such-disk");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().stage, 1);
  EXPECT_EQ(missing.error().code, static_cast<Code>(ENOENT));

  // A character device that opens but knows no SG_IO or NVMe ioctl.
  auto null_ata = OpenSgioATA("/dev/null");
  // The open itself succeeds here, so the failure must come from the SG_IO version check.
  ASSERT_FALSE(null_ata.has_value());
  EXPECT_EQ(null_ata.error().stage, 2);
  EXPECT_EQ(null_ata.error().code, kReturnUnsupported);
  auto null_nvme = OpenLinuxNVMe("/dev/null");
  ASSERT_FALSE(null_nvme.has_value());
  EXPECT_EQ(null_nvme.error().stage, 2);

  // The system disk: whatever open(2) says (on the CI machines the device
  // cgroup refuses it: "not permitted") must come back as that reason.
  struct stat st;
  if (::stat("/dev/vda", &st) == 0) {
    errno = 0;
    const int fd = ::open("/dev/vda", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Saved at once, because the calls that follow may overwrite errno.
    const int open_errno = errno;
    auto vda = OpenSgioATA("/dev/vda");
    ASSERT_FALSE(vda.has_value()) << "a virtio disk takes no ATA pass-through";
    // The probe's own open predicts the stage: if it worked, the refusal must come from the
    // command interface; if not, from the open, with the same errno translated.
    if (fd >= 0) {
      ::close(fd);
      EXPECT_EQ(vda.error().stage, 2);
    } else {
      EXPECT_EQ(vda.error().stage, 1);
      EXPECT_EQ(vda.error().code, CodeFromErrno(open_errno));
    }
  }
}

TEST(AlignedBuffer, ZeroedAndAligned) {
  AlignedBuffer b(4096);
  ASSERT_EQ(b.span().size(), 4096u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.span().data()) % 4096, 0u);
  for (std::uint8_t x : b.span()) ASSERT_EQ(x, 0);
  // Size zero must be accepted and give an empty span.
  AlignedBuffer none(0);
  EXPECT_TRUE(none.span().empty());
}

}  // namespace
}  // namespace platterly::linux
