/*
 * Takes a USB disk away from the kernel, runs a work function on it and gives it back. Session
 * parses the configuration descriptor before it changes anything, then unmounts, detaches, claims
 * and selects the setting. Once the driver is detached, a scope object owns the way back: its
 * destructor undoes the steps in reverse, whichever return or exception ends the session.
 */
#include "sat/session.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace platterly::sat {
namespace {

// GET_DESCRIPTOR (USB 2.0 9.4.3) of configuration 0, device-to-host.
constexpr std::uint8_t kGetDescriptorType = 0x80;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint16_t kConfigurationDescriptor = 0x0200;
constexpr std::size_t kConfigBufferBytes = 512;

// Gives the disk back when it leaves scope, however the session ends: the
// kernel driver must never stay detached, or the disk is gone until it is
// re-plugged.
class HandBack {
 public:
  // Keeps references and a view, not copies, so the arguments must outlive the object. Build it
  // only after a successful detach, because the destructor attaches without asking.
  HandBack(Handle& handle, Volumes& volumes, const std::string& disk_id, int interface_number,
           const LogFunc& log, std::string_view handing_back)
      : handle_(handle),
        volumes_(volumes),
        disk_id_(disk_id),
        interface_number_(interface_number),
        log_(log),
        handing_back_(handing_back) {}
  HandBack(const HandBack&) = delete;
  HandBack& operator=(const HandBack&) = delete;

  // The claim has to go first, as libusb cannot attach a driver to a claimed interface, and the
  // volumes need the driver. This also runs after a failed claim, so the result of the release is
  // ignored.
  ~HandBack() {
    try {
      Log(handing_back_);
      (void)handle_.ReleaseInterface(interface_number_);
      if (auto attached = handle_.AttachKernelDriver(interface_number_); !attached) {
        Log(fmt::format(
            "Note: re-attaching the driver reported {} – re-plug the disk if it does not reappear",
            attached.error()));
      }
      // Linux mounts nothing by itself when the driver is back: put back
      // what the eject took away.
      if (auto mounted = volumes_.Mount(disk_id_); !mounted) {
        Log(fmt::format("Note: mounting the volumes of {} again reported {}", disk_id_,
                        mounted.error()));
      }
    } catch (...) {
      // A destructor must not throw; the hand-back did what it could.
    }
  }

 private:
  void Log(std::string_view message) const {
    // Calling an empty std::function throws, which in the destructor would skip the whole
    // hand-back.
    if (log_) log_(message);
  }

  Handle& handle_;
  Volumes& volumes_;
  const std::string& disk_id_;
  int interface_number_;
  const LogFunc& log_;
  std::string_view handing_back_;
};

}  // namespace

base::Result<void> Session(Handle& handle, Volumes& volumes, const std::string& disk_id,
                           const LogFunc& log, const WorkFunc& work, const Wording& wording) {
  auto say = [&](std::string_view message) {
    if (log) log(message);
  };

  std::array<std::uint8_t, kConfigBufferBytes> config{};
  auto got = handle.Control(kGetDescriptorType, kGetDescriptor, kConfigurationDescriptor, 0, config,
                            kConfigTimeout);
  if (!got.ok()) return base::Fail(base::Errorf("reading the USB configuration: {}", *got.err));
  // Keeps first() inside the buffer: a count of -1 becomes 0, one of 600 becomes 512.
  const auto received = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(got.n, 0)), 0,
                                                config.size());
  auto iface = FindBOTInterface(std::span<const std::uint8_t>(config).first(received));
  if (!iface) return base::Fail(iface.error());

  say(fmt::format("Ejecting {} …", disk_id));
  if (auto unmounted = volumes.Unmount(disk_id); !unmounted) {
    return base::Fail(base::Errorf("eject failed (is the disk in use?): {}", unmounted.error()));
  }

  say(wording.DetachingDriver);
  // The scope object does not exist yet, so a failure here has to undo the unmount by itself.
  if (auto detached = handle.DetachKernelDriver(iface->Number); !detached) {
    auto err = base::Errorf("cannot detach the driver: {}", detached.error());
    if (auto mounted = volumes.Mount(disk_id); !mounted) {
      return base::Fail(base::Join({err, mounted.error()}));
    }
    return base::Fail(err);
  }

  // Declared before the claim so that a failed claim or setting is undone too, and before the
  // device so that it is destroyed after it.
  HandBack hand_back(handle, volumes, disk_id, iface->Number, log, wording.HandingDiskBack);

  if (auto claimed = handle.ClaimInterface(iface->Number); !claimed) {
    return base::Fail(base::Errorf("cannot claim the USB interface: {}", claimed.error()));
  }
  if (iface->UAS) say("Switching the adapter from UAS to Bulk-Only …");
  if (auto switched = handle.SetAltSetting(iface->Number, 0); !switched) {
    return base::Fail(base::Errorf("cannot switch the adapter to Bulk-Only: {}", switched.error()));
  }

  Device device(&handle, *iface);
  if (!work) return base::Ok();
  // The result is built before the hand-back runs, so the hand-back cannot change it.
  return work(device);
}

}  // namespace platterly::sat
