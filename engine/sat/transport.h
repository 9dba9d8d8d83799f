// The seams package sat talks through: a USB transport (bulk and control
// transfers), the open USB device that also detaches and re-attaches the
// kernel driver (Handle, implemented over libusb by usb::USBHandle; tests use
// a fake), and the platform's volume changer (Volumes). Nothing here touches
// an operating system.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"

namespace platterly::sat {

// Time-outs are durations; the USB layer turns them into whole milliseconds.
using Duration = std::chrono::nanoseconds;

// "usb: endpoint stalled": the device halted the endpoint (libusb's pipe
// error). Handles report a stall as an error that wraps this value, so that
// Command can clear the halt and go on.
extern const base::Error ErrStalled;

// Outcome of one transfer: the byte count is valid also when err is set (a
// time-out or stall can end a transfer part-way).
struct Transfer {
  int n = 0;
  std::optional<base::Error> err;
  bool ok() const { return !err; }
};

// Bulk and control transfers on an open USB device.
class Transport {
 public:
  virtual ~Transport() = default;
  // Sends buf (OUT endpoint: bit 7 of the address clear) or fills it (IN
  // endpoint: bit 7 set).
  virtual Transfer Bulk(std::uint8_t endpoint, std::span<std::uint8_t> buf, Duration timeout) = 0;
  virtual base::Result<void> ClearHalt(std::uint8_t endpoint) = 0;
  // A control transfer; bit 7 of request_type set reads into buf.
  virtual Transfer Control(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                           std::uint16_t index, std::span<std::uint8_t> buf,
                           Duration timeout) = 0;
};

// The open USB device: a Transport that can also take the mass-storage
// interface away from the kernel's driver and give it back.
class Handle : public Transport {
 public:
  virtual base::Result<void> AttachKernelDriver(int interface_number) = 0;
  virtual base::Result<void> ClaimInterface(int interface_number) = 0;
  virtual base::Result<void> DetachKernelDriver(int interface_number) = 0;
  virtual base::Result<void> ReleaseInterface(int interface_number) = 0;
  virtual base::Result<void> SetAltSetting(int interface_number, int alternate_setting) = 0;
};

// Unmounting and mounting all volumes of a disk (the platform layer's disk
// changer). Mount puts back what Unmount took away.
class Volumes {
 public:
  virtual ~Volumes() = default;
  virtual base::Result<void> Mount(const std::string& disk_id) = 0;
  virtual base::Result<void> Unmount(const std::string& disk_id) = 0;
};

}  // namespace platterly::sat
