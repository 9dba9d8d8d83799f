// libFuzzer entry over what the kernel hands back for SMART commands: SG_IO
// results of ATA PASS-THROUGH (SCSI status, host and driver status, sense
// data) and NVMe admin ioctl answers, with the data they bring. The input
// is first taken whole as sense data, then replayed as the answer to every
// command of a native read of a SATA drive and of an NVMe drive, whose
// readouts are decoded as the engine decodes them. Built only with
// -DPLATTERLY_FUZZ=ON (clang). A broken invariant traps.
//
// One ATA answer: a byte whose bit 7 says the ioctl itself failed (errno in
// the next byte); otherwise the SCSI status byte, host and driver status
// (16 bits each), the sense length (modulo 65) and sense bytes, then a
// 16-bit data length and that many data bytes. One NVMe answer: the ioctl's
// 16-bit result (negative: errno in the next byte), a 16-bit data length and
// the data.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "drivedb/drivedb.h"
#include "linux/native_smart.h"
#include "linux/sgio.h"
#include "testing/fuzz/check.h"

namespace {

namespace lx = platterly::linux;
namespace fs = std::filesystem;

using platterly::fuzz::Check;

class Input {
 public:
  explicit Input(std::span<const std::uint8_t> in) : in_(in) {}
  bool empty() const { return in_.empty(); }
  std::uint8_t Byte() {
    if (in_.empty()) return 0;
    const std::uint8_t b = in_[0];
    in_ = in_.subspan(1);
    return b;
  }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
  std::span<const std::uint8_t> Take(std::size_t n) {
    n = std::min(n, in_.size());
    auto out = in_.first(n);
    in_ = in_.subspan(n);
    return out;
  }

 private:
  std::span<const std::uint8_t> in_;
};

// Fills data with the answer's data bytes; the rest keeps what the buffer
// held, as a short transfer leaves it.
void Fill(Input& in, std::span<std::uint8_t> data) {
  const auto bytes = in.Take(in.U16());
  std::copy_n(bytes.begin(), std::min(bytes.size(), data.size()), data.begin());
}

class ReplayATA : public lx::ATACommands {
 public:
  explicit ReplayATA(Input& in) : in_(in) {}
  lx::Code Execute(const lx::ATATaskFile&, std::span<std::uint8_t> data,
                   lx::ATAOutputs* outputs) override {
    lx::SgioResult r;
    // A drive that stops answering is an I/O error, as the kernel gives it.
    if (in_.empty()) return lx::CodeFromErrno(EIO);
    const std::uint8_t head = in_.Byte();
    if (head & 0x80) {
      r.ioctl_errno = in_.Byte();
      return lx::JudgeATAPassThrough(r, outputs != nullptr, outputs);
    }
    r.status = in_.Byte();
    r.host_status = in_.U16();
    r.driver_status = in_.U16();
    r.sense = in_.Take(in_.Byte() % 65);
    Fill(in_, data);
    lx::ATAOutputs got;
    const lx::Code code = lx::JudgeATAPassThrough(r, outputs != nullptr, &got);
    // Registers are handed out only with a success, and only when asked for.
    if (code == lx::kReturnSuccess && outputs != nullptr) {
      Check(lx::ATAOutputsFromSense(r.sense).has_value());
      *outputs = got;
    }
    return code;
  }

 private:
  Input& in_;
};

class ReplayNVMe : public lx::NVMeAdmin {
 public:
  explicit ReplayNVMe(Input& in) : in_(in) {}
  lx::Code Admin(const lx::NVMeAdminCommand&, std::span<std::uint8_t> data) override {
    if (in_.empty()) return lx::JudgeNVMeAdmin(-1, EIO);
    const auto result = static_cast<std::int16_t>(in_.U16());
    const int errnum = result < 0 ? in_.Byte() : 0;
    Fill(in_, data);
    return lx::JudgeNVMeAdmin(result, errnum);
  }

 private:
  Input& in_;
};

// A sysfs tree with one SATA disk behind libata and one NVMe namespace, so
// that the native reader finds their SMART services; in the temporary
// folder (TMPDIR), and removed again when the fuzzer ends.
class Sysfs {
 public:
  Sysfs() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/platterly-sgio-fuzz.XXXXXX";
    const char* dir = mkdtemp(tmpl.data());
    if (dir == nullptr) __builtin_trap();
    root_ = dir;
    const fs::path sata = root_ / "devices/pci0000:00/0000:00:04.0/ata1/host0/target0:0:0/0:0:0:0/block/sda";
    const fs::path nvme = root_ / "devices/pci0000:00/0000:00:05.0/nvme/nvme0/nvme0n1";
    fs::create_directories(sata);
    fs::create_directories(nvme);
    fs::create_directories(root_ / "class/block");
    fs::create_symlink(sata, root_ / "class/block/sda");
    fs::create_symlink(nvme, root_ / "class/block/nvme0n1");
  }
  ~Sysfs() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Sysfs(const Sysfs&) = delete;
  Sysfs& operator=(const Sysfs&) = delete;

  std::string root() const { return root_.string(); }

 private:
  fs::path root_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Sysfs sysfs;
  static const std::string sys_root = sysfs.root();
  static const platterly::drivedb::DB db = platterly::drivedb::New(
      R"db({ { "DEFAULT", "-", "", "", "-v 9,raw48 -v 194,tempminmax" }, })db");
  const std::span<const std::uint8_t> all(data, size);

  // The whole input as sense data after a CHECK CONDITION and after GOOD.
  (void)lx::ATAOutputsFromSense(all);
  for (std::uint8_t status : {0x00, 0x02}) {
    lx::SgioResult r;
    r.status = status;
    r.driver_status = 0x08;  // DRIVER_SENSE
    r.sense = all;
    lx::ATAOutputs out;
    if (lx::JudgeATAPassThrough(r, true, &out) == lx::kReturnSuccess)
      Check(lx::ATAOutputsFromSense(all).has_value());
  }

  // Whole native reads over the replayed answers.
  for (const char* name : {"sda", "nvme0n1"}) {
    Input in(all);
    lx::NativeSMART native;
    native.SysRoot = sys_root;
    native.DevRoot = "/dev";
    native.OpenATA = [&in](const std::string&) -> std::expected<std::unique_ptr<lx::ATACommands>, lx::OpenFailure> {
      return std::make_unique<ReplayATA>(in);
    };
    native.OpenNVMe = [&in](const std::string&) -> std::expected<std::unique_ptr<lx::NVMeAdmin>, lx::OpenFailure> {
      return std::make_unique<ReplayNVMe>(in);
    };
    lx::NativeData record;
    auto read = native.ReadNative(name, record);
    if (!read) {
      Check(!read.error().Message().empty());
      continue;
    }
    auto d = lx::DecodeNative(db, record);
    if (d) Check(d->UserCapacity.Bytes >= 0);
  }
  return 0;
}
