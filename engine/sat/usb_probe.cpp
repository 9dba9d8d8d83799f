// usb_probe: runs one SMART-over-USB session on a real disk, the way the
// engine does (libusb loaded at run time, the device found by its place on
// the bus, volumes unmounted, driver detached, Bulk-Only Transport, ATA
// PASS-THROUGH, hand-back), and prints what happened, so that tests on real
// kernels (the QEMU guest) can check it. Not part of the engine.
//
//   usb_probe DISK      DISK as "sdb" or "/dev/sdb"
//
// Output, one fact per line:
//   usb bus=B address=A id=VVVV:PPPP serial="S"   the device asked for
//   step TEXT                                     each session step
//   during NAME...                                USB disks present while the
//                                                 session holds the device
//   sectors identify=N data=N thresholds=N selftest=N errors=N extra=N
//   error MESSAGE                                 the session's error
//   back NAME | back none                         the disk after the hand-back
// Exit status 0 when the session succeeded, 1 when it failed, 2 when the
// disk could not be examined.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "disk/disk.h"
#include "drivedb/drivedb.h"
#include "linux/discovery.h"
#include "linux/system.h"
#include "sat/session.h"
#include "system/texts.h"
#include "usb/usb.h"

namespace {

namespace fs = std::filesystem;
namespace pl = platterly::linux;
namespace sat = platterly::sat;
using platterly::base::Quote;
using platterly::base::StripControl;

void Line(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The whole disks on USB, by kernel name, sorted.
std::vector<std::string> USBDisks(const pl::Paths& paths) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path(paths.sys) / "block", ec)) {
    const auto real = fs::canonical(e.path(), ec).string();
    if (!ec && real.find("/usb") != std::string::npos) out.push_back(e.path().filename());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The block device under the USB device's sysfs folder, waiting up to
// timeout for the kernel to bring it (back); "" when none came.
std::string WaitForDisk(const pl::Paths& paths, const std::string& usb_dir,
                        std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(paths.sys) / "block", ec)) {
      const auto real = fs::canonical(e.path(), ec).string();
      if (!ec && real.starts_with(usb_dir + "/")) return e.path().filename();
    }
    if (std::chrono::steady_clock::now() >= end) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The platform's disk changer; mounting again waits for the kernel to bring
// the disk back after the driver was re-attached.
class ReturningVolumes : public sat::Volumes {
 public:
  ReturningVolumes(platterly::system::Volumes& volumes, pl::Paths paths, std::string usb_dir)
      : volumes_(volumes), paths_(std::move(paths)), usb_dir_(std::move(usb_dir)) {}

  platterly::base::Result<void> Unmount(const std::string& id) override {
    return volumes_.Unmount(id);
  }
  platterly::base::Result<void> Mount(const std::string& id) override {
    WaitForDisk(paths_, usb_dir_, std::chrono::seconds(30));
    return volumes_.Mount(id);
  }

 private:
  platterly::system::Volumes& volumes_;
  pl::Paths paths_;
  std::string usb_dir_;
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "usb_probe: %s\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: usb_probe DISK\n");
    return 2;
  }
  std::string name = argv[1];
  if (name.starts_with("/dev/")) name = name.substr(5);

  pl::Paths paths;
  auto block = pl::FindBlock(paths, name);
  if (!block) return Fail(block.error().Message());
  auto device = pl::FindUSBDevice(paths, *block);
  if (!device) return Fail(name + " is not a USB disk");
  const auto& usb = device->usb;
  Line(fmt::format("usb bus={} address={} id={:04x}:{:04x} serial={}", device->bus, device->address,
                   usb.VendorID, usb.ProductID, Quote(usb.Serial)));

  pl::System system(paths);
  ReturningVolumes volumes(system.Volumes(), paths, device->sys_path);
  const auto& texts = platterly::system::LinuxTexts;
  const sat::Wording wording{texts.DetachingDriver, texts.HandingDiskBack};
  const auto db = platterly::drivedb::New("");

  auto handle = platterly::usb::OpenUSB(usb, {.Bus = device->bus, .Address = device->address});
  if (!handle) {
    Line("error " + StripControl(handle.error().Message()));
    return 1;
  }
  auto log = [](std::string_view text) { Line("step " + StripControl(text)); };
  auto result = sat::Session(
      *handle, volumes, name, log,
      [&](sat::Device& dev) -> platterly::base::Result<void> {
        std::string during;
        for (const auto& d : USBDisks(paths)) during += " " + d;
        Line("during" + during);
        auto [sectors, err] = dev.ReadSectors(db, log);
        Line(fmt::format("sectors identify={} data={} thresholds={} selftest={} errors={} extra={}",
                         sectors.IdentifyBytes.size(), sectors.DataBytes.size(),
                         sectors.ThresholdBytes.size(), sectors.SelfTestBytes.size(),
                         sectors.ErrorBytes.size(), sectors.Extra.size()));
        if (err) return platterly::base::Fail(*err);
        return platterly::base::Ok();
      },
      wording);
  handle->Close();
  if (!result) Line("error " + StripControl(result.error().Message()));

  const auto back = WaitForDisk(paths, device->sys_path, std::chrono::seconds(30));
  Line("back " + (back.empty() ? std::string("none") : back));
  return result ? 0 : 1;
}
