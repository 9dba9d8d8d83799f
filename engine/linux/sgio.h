// Talking to drives through the Linux kernel: ATA commands wrapped in SCSI
// ATA PASS-THROUGH (16) over the SG_IO ioctl (SATA drives behind libata), and
// NVMe admin commands over NVME_IOCTL_ADMIN_CMD. The SMART protocol code
// (native_smart.h) sees only the two seams below, ATACommands and NVMeAdmin,
// so it runs the same over these and over fakes.
//
// Result codes: 0 is success; the named failures carry the values of the
// IOKit codes the product was drawn with, so that stage and reason texts are
// the same on every platform; a system error number (errno, below 4096) is a
// code of its own whose text is the system's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace platterly::linux {

using Code = std::uint32_t;
inline constexpr Code kReturnSuccess = 0;
inline constexpr Code kReturnError = 0xe00002bc;            // kIOReturnError
inline constexpr Code kReturnNotPermitted = 0xe00002c1;     // kIOReturnNotPermitted
inline constexpr Code kReturnExclusiveAccess = 0xe00002c5;  // kIOReturnExclusiveAccess
inline constexpr Code kReturnUnsupported = 0xe00002c7;      // kIOReturnUnsupported
inline constexpr Code kReturnTimeout = 0xe00002d6;          // kIOReturnTimeout

// The code for a failed system call: EPERM and EACCES "not permitted", EBUSY
// "exclusive access" (the device is held with O_EXCL, e.g. mounted or in a
// RAID), ENOTTY/EINVAL/EOPNOTSUPP "unsupported" (the driver has no such
// ioctl), ETIMEDOUT "timeout", anything else the errno itself.
Code CodeFromErrno(int errnum);

// ---- ATA ------------------------------------------------------------------

// ATA registers of a command (ACS-4 "Inputs" tables; 28-bit commands use the
// low bits only).
struct ATATaskFile {
  std::uint16_t features = 0;
  std::uint16_t count = 0;
  std::uint64_t lba = 0;  // 48 bits
  std::uint8_t device = 0;
  std::uint8_t command = 0;
};

// ATA registers a drive returned (ACS-4 "Normal Outputs").
struct ATAOutputs {
  std::uint8_t error = 0;
  std::uint8_t status = 0;
  std::uint16_t count = 0;
  std::uint64_t lba = 0;
  std::uint8_t device = 0;
  std::uint8_t LBAMid() const { return static_cast<std::uint8_t>(lba >> 8); }
  std::uint8_t LBAHigh() const { return static_cast<std::uint8_t>(lba >> 16); }
};

// The seam: one open ATA device that executes PIO data-in and non-data
// commands.
class ATACommands {
 public:
  virtual ~ATACommands() = default;
  // Executes in. A non-empty data (a multiple of 512 bytes) receives the
  // command's PIO data-in; empty means a non-data command. With outputs the
  // device's output registers are asked for (CK_COND) and written there;
  // a success without them is kReturnUnsupported.
  virtual Code Execute(const ATATaskFile& in, std::span<std::uint8_t> data,
                       ATAOutputs* outputs) = 0;
};

// ATA PASS-THROUGH (16) command descriptor block for in (SAT-4, table
// "ATA PASS-THROUGH (16) command"):
//
//   byte  0  85h (operation code)
//   byte  1  bits 4-1 PROTOCOL (3 non-data, 4 PIO data-in), bit 0 EXTEND
//   byte  2  bit 5 CK_COND, bit 3 T_DIR (1 from device), bit 2 BYTE_BLOCK
//            (1 blocks), bits 1-0 T_LENGTH (2 = length in COUNT)
//   byte  3  FEATURES (15:8)      byte  4  FEATURES (7:0)
//   byte  5  COUNT (15:8)         byte  6  COUNT (7:0)
//   byte  7  LBA (31:24)          byte  8  LBA (7:0)
//   byte  9  LBA (39:32)          byte 10  LBA (15:8)
//   byte 11  LBA (47:40)          byte 12  LBA (23:16)
//   byte 13  DEVICE               byte 14  COMMAND
//   byte 15  CONTROL (0)
//
// data_in: PIO data-in of COUNT 512-byte blocks, else non-data. EXTEND is set
// when any register needs more than its 28-bit form.
std::array<std::uint8_t, 16> BuildATAPassThrough16(const ATATaskFile& in, bool data_in, bool ck_cond);

// The ATA registers in sense data (SAT-4): descriptor format (response codes
// 72h/73h) from the ATA Status Return descriptor (code 09h, SAT-4 table
// "ATA Status Return sense data descriptor": byte 3 ERROR, bytes 4-5 COUNT,
// bytes 6-11 LBA in the order 31:24, 7:0, 39:32, 15:8, 47:40, 23:16, byte 12
// DEVICE, byte 13 STATUS); fixed format (70h/71h) from the INFORMATION and
// COMMAND-SPECIFIC INFORMATION fields (bytes 3-6 ERROR, STATUS, DEVICE,
// COUNT(7:0); bytes 9-11 LBA(7:0), LBA(15:8), LBA(23:16)). Nothing when the
// sense data holds no such registers or is cut short.
std::optional<ATAOutputs> ATAOutputsFromSense(std::span<const std::uint8_t> sense);

// What SG_IO reported for one command.
struct SgioResult {
  int ioctl_errno = 0;         // errno when the ioctl itself failed
  std::uint8_t status = 0;     // SCSI status (02h CHECK CONDITION)
  std::uint16_t host_status = 0;
  std::uint16_t driver_status = 0;
  std::span<const std::uint8_t> sense;  // the sense bytes written
};

// Judges one ATA PASS-THROUGH: the ioctl's errno (CodeFromErrno); host status
// DID_TIME_OUT or driver status DRIVER_TIMEOUT → timeout; other host/driver
// failures → EIO; SCSI status RESERVATION CONFLICT → exclusive access; CHECK
// CONDITION with sense key ILLEGAL REQUEST → unsupported (the bridge or
// driver does not pass the command); a returned ATA status with ERR set →
// unsupported when the drive aborted the command (ABRT), else EIO; sense key
// NO SENSE / RECOVERED ERROR carrying the registers → success; anything else
// → EIO. With want_outputs, the registers from the sense data go to *outputs
// and their absence is kReturnUnsupported.
Code JudgeATAPassThrough(const SgioResult& r, bool want_outputs, ATAOutputs* outputs);

// An open block device (/dev/sdX) driven with SG_IO.
class SgioATA final : public ATACommands {
 public:
  explicit SgioATA(int fd) : fd_(fd) {}
  ~SgioATA() override;
  SgioATA(const SgioATA&) = delete;
  SgioATA& operator=(const SgioATA&) = delete;
  Code Execute(const ATATaskFile& in, std::span<std::uint8_t> data, ATAOutputs* outputs) override;

 private:
  int fd_;
};

// Why an open failed: the stage it failed in (1 device, 2 command interface)
// and the code.
struct OpenFailure {
  int stage = 1;
  Code code = kReturnError;
};

// Opens path read-only and non-blocking (as smartctl does) and checks that it
// takes SG_IO (SG_GET_VERSION_NUM of 3.0 or later): stage 1 fails with the
// open's errno code, stage 2 with kReturnUnsupported.
std::expected<std::unique_ptr<ATACommands>, OpenFailure> OpenSgioATA(const std::string& path);

// ---- NVMe -----------------------------------------------------------------

// One admin command (NVMe Base 2.0, figure "Common Command Format"; only the
// fields used here).
struct NVMeAdminCommand {
  std::uint8_t opcode = 0;
  std::uint32_t nsid = 0;
  std::uint32_t cdw10 = 0;
  std::uint32_t cdw11 = 0;
};

// IDENTIFY (opcode 06h) with CNS 01h in CDW10 bits 7:0: the 4096-byte
// Identify Controller data structure; namespace 0 (NVMe Base 2.0, figures
// "Identify – Command Dword 10" and "CNS Values").
NVMeAdminCommand IdentifyControllerCommand();
// GET LOG PAGE (opcode 02h) of the SMART / Health Information log (LID 02h)
// for the whole controller (NSID FFFFFFFFh), 512 bytes: CDW10 bits 7:0 LID,
// bits 31:16 NUMDL = 512/4 − 1 = 127 (NVMe Base 2.0, figure "Get Log Page –
// Command Dword 10").
NVMeAdminCommand HealthLogCommand();

// The seam: one open NVMe device that executes admin commands with data from
// the controller.
class NVMeAdmin {
 public:
  virtual ~NVMeAdmin() = default;
  virtual Code Admin(const NVMeAdminCommand& cmd, std::span<std::uint8_t> data) = 0;
};

// The code for NVME_IOCTL_ADMIN_CMD's answer: negative → errno code; positive
// → the NVMe status (status code type in bits 10:8, status code in bits 7:0):
// Invalid Command Opcode (0/01h) and Invalid Field in Command (0/02h) are
// unsupported, every other status EIO; 0 → success.
Code JudgeNVMeAdmin(int ioctl_result, int errnum);

// An open NVMe namespace or controller (/dev/nvmeXnY) driven with the admin
// ioctl.
class LinuxNVMe final : public NVMeAdmin {
 public:
  explicit LinuxNVMe(int fd) : fd_(fd) {}
  ~LinuxNVMe() override;
  LinuxNVMe(const LinuxNVMe&) = delete;
  LinuxNVMe& operator=(const LinuxNVMe&) = delete;
  Code Admin(const NVMeAdminCommand& cmd, std::span<std::uint8_t> data) override;

 private:
  int fd_;
};

// Opens path read-only; stage 2 checks that it is an NVMe device
// (NVME_IOCTL_ID answers).
std::expected<std::unique_ptr<NVMeAdmin>, OpenFailure> OpenLinuxNVMe(const std::string& path);

// A zeroed buffer aligned to 4096 bytes outside the managed heap (the
// kernel maps it for the transfer).
class AlignedBuffer {
 public:
  explicit AlignedBuffer(std::size_t size);
  ~AlignedBuffer();
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  std::span<std::uint8_t> span() { return {data_, size_}; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace platterly::linux
