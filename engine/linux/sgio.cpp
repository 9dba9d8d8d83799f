#include "linux/sgio.h"

#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platterly::linux {

namespace {

constexpr unsigned kTimeoutMs = 30000;

// SCSI status codes (SAM-5 "Status codes").
constexpr std::uint8_t kStatusGood = 0x00;
constexpr std::uint8_t kStatusCheckCondition = 0x02;
constexpr std::uint8_t kStatusReservationConflict = 0x18;
// Host and driver bytes of the SCSI midlayer (include/scsi/scsi_status.h).
constexpr std::uint16_t kDidTimeOut = 0x03;
constexpr std::uint16_t kDriverTimeout = 0x06;
constexpr std::uint16_t kDriverSense = 0x08;
// Sense keys (SPC-5 "Sense key descriptions").
constexpr int kNoSense = 0x0;
constexpr int kRecoveredError = 0x1;
constexpr int kIllegalRequest = 0x5;
// ATA status and error bits (ACS-4 "Status field", "Error field").
constexpr std::uint8_t kStatusERR = 0x01;
constexpr std::uint8_t kErrorABRT = 0x04;

std::optional<int> SenseKey(std::span<const std::uint8_t> s) {
  if (s.empty()) return std::nullopt;
  const int response = s[0] & 0x7F;
  if ((response == 0x72 || response == 0x73) && s.size() >= 2) return s[1] & 0x0F;
  if ((response == 0x70 || response == 0x71) && s.size() >= 3) return s[2] & 0x0F;
  return std::nullopt;
}

}  // namespace

Code CodeFromErrno(int errnum) {
  switch (errnum) {
    case 0: return kReturnError;
    case EPERM:
    case EACCES: return kReturnNotPermitted;
    case EBUSY: return kReturnExclusiveAccess;
    case ENOTTY:
    case EINVAL:
    case EOPNOTSUPP: return kReturnUnsupported;
    case ETIMEDOUT: return kReturnTimeout;
    default: return static_cast<Code>(errnum);
  }
}

std::array<std::uint8_t, 16> BuildATAPassThrough16(const ATATaskFile& in, bool data_in, bool ck_cond) {
  constexpr std::uint8_t kOpcode = 0x85;
  constexpr std::uint8_t kProtocolNonData = 3;
  constexpr std::uint8_t kProtocolPIODataIn = 4;
  const bool extend = in.features > 0xFF || in.count > 0xFF || in.lba > 0x0FFFFFFF;
  std::array<std::uint8_t, 16> cdb{};
  cdb[0] = kOpcode;
  cdb[1] = static_cast<std::uint8_t>(((data_in ? kProtocolPIODataIn : kProtocolNonData) << 1) |
                                     (extend ? 1 : 0));
  std::uint8_t flags = 0;
  if (ck_cond) flags |= 0x20;
  // T_DIR from device, BYTE_BLOCK in blocks, T_LENGTH in COUNT.
  if (data_in) flags |= 0x08 | 0x04 | 0x02;
  cdb[2] = flags;
  // The upper bytes are meaningful only with EXTEND; a 28-bit command
  // leaves them zero.
  if (extend) {
    cdb[3] = static_cast<std::uint8_t>(in.features >> 8);
    cdb[5] = static_cast<std::uint8_t>(in.count >> 8);
    cdb[7] = static_cast<std::uint8_t>(in.lba >> 24);
    cdb[9] = static_cast<std::uint8_t>(in.lba >> 32);
    cdb[11] = static_cast<std::uint8_t>(in.lba >> 40);
  }
  cdb[4] = static_cast<std::uint8_t>(in.features);
  cdb[6] = static_cast<std::uint8_t>(in.count);
  cdb[8] = static_cast<std::uint8_t>(in.lba);
  cdb[10] = static_cast<std::uint8_t>(in.lba >> 8);
  cdb[12] = static_cast<std::uint8_t>(in.lba >> 16);
  // A 28-bit command keeps LBA (27:24) in the low nibble of DEVICE.
  cdb[13] = extend ? in.device : static_cast<std::uint8_t>(in.device | ((in.lba >> 24) & 0x0F));
  cdb[14] = in.command;
  cdb[15] = 0;
  return cdb;
}

std::optional<ATAOutputs> ATAOutputsFromSense(std::span<const std::uint8_t> s) {
  if (s.empty()) return std::nullopt;
  const int response = s[0] & 0x7F;
  if (response == 0x72 || response == 0x73) {
    if (s.size() < 8) return std::nullopt;
    const std::size_t end = std::min<std::size_t>(s.size(), 8 + static_cast<std::size_t>(s[7]));
    std::size_t at = 8;
    while (at + 2 <= end) {
      const std::uint8_t code = s[at];
      const std::size_t len = 2 + static_cast<std::size_t>(s[at + 1]);
      if (len > end - at) break;  // cut short
      if (code == 0x09 && len >= 14) {
        const auto d = s.subspan(at, len);
        ATAOutputs o;
        o.error = d[3];
        o.count = static_cast<std::uint16_t>((d[4] << 8) | d[5]);
        o.lba = (static_cast<std::uint64_t>(d[10]) << 40) | (static_cast<std::uint64_t>(d[8]) << 32) |
                (static_cast<std::uint64_t>(d[6]) << 24) | (static_cast<std::uint64_t>(d[11]) << 16) |
                (static_cast<std::uint64_t>(d[9]) << 8) | d[7];
        o.device = d[12];
        o.status = d[13];
        return o;
      }
      at += len;
    }
    return std::nullopt;
  }
  if (response == 0x70 || response == 0x71) {
    // Only "ATA PASS THROUGH INFORMATION AVAILABLE" (00h/1Dh) says that the
    // information fields hold registers.
    if (s.size() < 14 || s[12] != 0x00 || s[13] != 0x1D) return std::nullopt;
    ATAOutputs o;
    o.error = s[3];
    o.status = s[4];
    o.device = s[5];
    o.count = s[6];
    o.lba = (static_cast<std::uint64_t>(s[11]) << 16) | (static_cast<std::uint64_t>(s[10]) << 8) | s[9];
    return o;
  }
  return std::nullopt;
}

Code JudgeATAPassThrough(const SgioResult& r, bool want_outputs, ATAOutputs* outputs) {
  if (r.ioctl_errno != 0) return CodeFromErrno(r.ioctl_errno);
  if (r.host_status == kDidTimeOut) return kReturnTimeout;
  if (r.host_status != 0) return EIO;
  const std::uint16_t driver = r.driver_status & 0x0F;
  if (driver == kDriverTimeout) return kReturnTimeout;
  if (driver != 0 && driver != kDriverSense) return EIO;
  if (r.status == kStatusReservationConflict) return kReturnExclusiveAccess;
  if (r.status != kStatusGood && r.status != kStatusCheckCondition) return EIO;

  const std::optional<ATAOutputs> regs = ATAOutputsFromSense(r.sense);
  if (r.status == kStatusCheckCondition) {
    const std::optional<int> key = SenseKey(r.sense);
    // The bridge or the kernel refused the pass-through itself (a USB bridge
    // without SAT answers 5/20/00).
    if (key == kIllegalRequest) return kReturnUnsupported;
    if (!regs) return EIO;
    if ((regs->status & kStatusERR) == 0 && key != kNoSense && key != kRecoveredError) return EIO;
  }
  if (regs && (regs->status & kStatusERR) != 0) {
    return (regs->error & kErrorABRT) != 0 ? kReturnUnsupported : static_cast<Code>(EIO);
  }
  if (want_outputs) {
    if (!regs) return kReturnUnsupported;
    *outputs = *regs;
  }
  return kReturnSuccess;
}

SgioATA::~SgioATA() { ::close(fd_); }

Code SgioATA::Execute(const ATATaskFile& in, std::span<std::uint8_t> data, ATAOutputs* outputs) {
  std::array<std::uint8_t, 16> cdb = BuildATAPassThrough16(in, !data.empty(), outputs != nullptr);
  std::array<std::uint8_t, 64> sense{};
  sg_io_hdr_t h;
  std::memset(&h, 0, sizeof h);
  h.interface_id = 'S';
  h.cmd_len = static_cast<unsigned char>(cdb.size());
  h.cmdp = cdb.data();
  h.mx_sb_len = static_cast<unsigned char>(sense.size());
  h.sbp = sense.data();
  h.dxfer_direction = data.empty() ? SG_DXFER_NONE : SG_DXFER_FROM_DEV;
  h.dxfer_len = static_cast<unsigned>(data.size());
  h.dxferp = data.empty() ? nullptr : data.data();
  h.timeout = kTimeoutMs;
  SgioResult r;
  if (::ioctl(fd_, SG_IO, &h) != 0) {
    r.ioctl_errno = errno;
  } else {
    r.status = h.status;
    r.host_status = h.host_status;
    r.driver_status = h.driver_status;
    r.sense = std::span<const std::uint8_t>(sense.data(), std::min<std::size_t>(h.sb_len_wr, sense.size()));
  }
  return JudgeATAPassThrough(r, outputs != nullptr, outputs);
}

std::expected<std::unique_ptr<ATACommands>, OpenFailure> OpenSgioATA(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(OpenFailure{1, CodeFromErrno(errno)});
  int version = 0;
  if (::ioctl(fd, SG_GET_VERSION_NUM, &version) != 0 || version < 30000) {
    ::close(fd);
    return std::unexpected(OpenFailure{2, kReturnUnsupported});
  }
  return std::make_unique<SgioATA>(fd);
}

NVMeAdminCommand IdentifyControllerCommand() {
  NVMeAdminCommand c;
  c.opcode = 0x06;
  c.nsid = 0;
  c.cdw10 = 0x01;  // CNS 01h
  return c;
}

NVMeAdminCommand HealthLogCommand() {
  NVMeAdminCommand c;
  c.opcode = 0x02;
  c.nsid = 0xFFFFFFFF;
  c.cdw10 = (127u << 16) | 0x02;  // NUMDL 127, LID 02h
  return c;
}

Code JudgeNVMeAdmin(int ioctl_result, int errnum) {
  if (ioctl_result == 0) return kReturnSuccess;
  if (ioctl_result < 0) return CodeFromErrno(errnum);
  const int sct = (ioctl_result >> 8) & 0x7;
  const int sc = ioctl_result & 0xFF;
  if (sct == 0 && (sc == 0x01 || sc == 0x02)) return kReturnUnsupported;
  return EIO;
}

LinuxNVMe::~LinuxNVMe() { ::close(fd_); }

Code LinuxNVMe::Admin(const NVMeAdminCommand& cmd, std::span<std::uint8_t> data) {
  nvme_admin_cmd c;
  std::memset(&c, 0, sizeof c);
  c.opcode = cmd.opcode;
  c.nsid = cmd.nsid;
  c.addr = reinterpret_cast<std::uintptr_t>(data.data());
  c.data_len = static_cast<std::uint32_t>(data.size());
  c.cdw10 = cmd.cdw10;
  c.cdw11 = cmd.cdw11;
  c.timeout_ms = kTimeoutMs;
  const int ret = ::ioctl(fd_, NVME_IOCTL_ADMIN_CMD, &c);
  return JudgeNVMeAdmin(ret, ret < 0 ? errno : 0);
}

std::expected<std::unique_ptr<NVMeAdmin>, OpenFailure> OpenLinuxNVMe(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(OpenFailure{1, CodeFromErrno(errno)});
  if (::ioctl(fd, NVME_IOCTL_ID) < 0) {
    ::close(fd);
    return std::unexpected(OpenFailure{2, kReturnUnsupported});
  }
  return std::make_unique<LinuxNVMe>(fd);
}

AlignedBuffer::AlignedBuffer(std::size_t size) : size_(size) {
  void* p = nullptr;
  if (size > 0 && ::posix_memalign(&p, 4096, size) == 0) {
    std::memset(p, 0, size);
    data_ = static_cast<std::uint8_t*>(p);
  } else {
    size_ = 0;
  }
}

AlignedBuffer::~AlignedBuffer() { std::free(data_); }

}  // namespace platterly::linux
