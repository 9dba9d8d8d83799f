// The libusb binding: finding and loading libusb 1.0 at run time, opening
// the USB device that carries a disk, and the device operations the USB
// pass-through (package sat) uses through its Handle interface. The engine
// runs without libusb; only the USB features fail when it is missing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "disk/disk.h"
#include "sat/transport.h"
#include "usb/native.h"

namespace platterly::usb {

// The library file looked for in each candidate folder.
inline constexpr std::string_view kLibraryFile = "libusb-1.0.so.0";

// The running engine's executable, symbolic links resolved; "" when the
// system does not say.
std::string engineExecutable();

// Where libusb is looked for, in order: beside the engine's executable, in
// the lib folder next to the executable's folder (an installation's
// bin/../lib), then the system's multiarch library folders. The two engine
// folders are left out when executable is "".
std::vector<std::string> LibusbCandidates(const std::string& executable);

// The steps of loading, injectable for tests.
struct LoadSteps {
  std::function<bool(const std::string&)> Exists;  // the file's status can be read
  // Whether the file may be loaded by this process (as root: owned by root,
  // not writable by group or others, nor its folders).
  std::function<base::Result<void>(const std::string&)> Trusted;
  std::function<std::optional<std::string>(const std::string&)> Load;  // usb_load
};

// Takes the first existing candidate (later ones are never tried, even when
// this one fails) and loads it. Errors: "cannot load libusb from %s: %s"
// with the path and the loader's (or the trust check's) text; "libusb not
// found – install it with: platterly install" when no candidate exists.
base::Result<void> loadLibusbFrom(const std::vector<std::string>& candidates,
                                  const LoadSteps& steps);
// loadLibusbFrom with LibusbCandidates(engineExecutable()), stat(2), the root
// trust rule of companion files and usb_load.
base::Result<void> loadLibusb();

// A failed library call. Its text is Op ": " Name, or Op ": error %d" when
// the library has no name for the code.
struct USBError {
  std::string Op;    // the library function, e.g. "libusb_claim_interface"
  int Code = 0;      // the library's negative error code
  std::string Name;  // the library's name for the code; may be empty

  std::string Error() const;
  // sat::ErrStalled for the pipe error (-9), else nothing.
  std::optional<base::Error> Unwrap() const;
  // The error value: Error() as message, Unwrap() as cause.
  base::Error Err() const;
};

// Nothing for a code of 0 or more; else the USBError of op as an error.
std::optional<base::Error> usbErr(const Api& api, std::string_view op, int code);

// Whole milliseconds, truncated; below 1 ms (also 0 and negative) 1 ms, so
// that the library never waits forever.
unsigned int ms(sat::Duration d);

// Where a device sits on the bus: sysfs busnum and devnum. Zero means not
// known, and then only vendor, product and serial decide.
struct BusAddress {
  int Bus = 0;
  int Address = 0;
};

class USBHandle;

// One libusb context.
class usbContext {
 public:
  usbContext() = default;
  usbContext(const Api* api, libusb_context* ctx) : api_(api), ctx(ctx) {}
  usbContext(usbContext&& other) noexcept;
  usbContext& operator=(usbContext&& other) noexcept;
  usbContext(const usbContext&) = delete;
  usbContext& operator=(const usbContext&) = delete;
  // Ends the context unless a handle took it over.
  ~usbContext();

  // Opens the first device, in list order, whose descriptor has the vendor
  // and product ID, that sits at where (when known), that opens, and whose
  // serial string equals serial (when serial is not ""). The returned handle
  // owns the context; on failure the context is ended. Either way this
  // object is empty afterwards. Errors: the last "libusb_open" failure, else
  // "USB device %04x:%04x not found"; "libusb_get_device_list: ..." when
  // listing fails.
  base::Result<USBHandle> open(std::uint16_t vendor_id, std::uint16_t product_id,
                               const std::string& serial, BusAddress where = {});

 private:
  const Api* api_ = nullptr;

 public:
  libusb_context* ctx = nullptr;
};

// A new context of the library's. Error: "libusb_init: ...".
base::Result<usbContext> newUSBContext(const Api& api);

// An open device. Owns its context: Close (or the destructor) closes the
// device and then ends the context.
class USBHandle final : public sat::Handle {
 public:
  USBHandle() = default;
  USBHandle(const Api* api, libusb_device_handle* h, libusb_context* ctx)
      : api_(api), h(h), ctx(ctx) {}
  USBHandle(USBHandle&& other) noexcept;
  USBHandle& operator=(USBHandle&& other) noexcept;
  USBHandle(const USBHandle&) = delete;
  USBHandle& operator=(const USBHandle&) = delete;
  ~USBHandle() override { Close(); }

  base::Result<void> AttachKernelDriver(int interface_number) override;
  base::Result<void> ClaimInterface(int interface_number) override;
  base::Result<void> DetachKernelDriver(int interface_number) override;
  base::Result<void> ReleaseInterface(int interface_number) override;
  base::Result<void> SetAltSetting(int interface_number, int alternate_setting) override;
  base::Result<void> ClearHalt(std::uint8_t endpoint) override;

  // An empty buffer transfers nothing and touches nothing. The count (never
  // negative, at most the buffer's length) comes also with an error
  // ("libusb_bulk_transfer: ..."), as after a time-out part-way.
  sat::Transfer Bulk(std::uint8_t endpoint, std::span<std::uint8_t> buf,
                     sat::Duration timeout) override;
  // Fails with "control transfer too large" above 65535 bytes before any
  // call; library failures read "libusb_control_transfer: ...".
  sat::Transfer Control(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index, std::span<std::uint8_t> buf,
                        sat::Duration timeout) override;

  // The device's string descriptor at index, "" for index 0 or a failed read.
  std::string String(std::uint8_t index);

  // Closes the device and ends its context; a second call does nothing.
  void Close();
  bool IsOpen() const { return h != nullptr; }

 private:
  base::Result<void> Call(std::string_view op, int code) const;

  const Api* api_ = nullptr;

 public:
  libusb_device_handle* h = nullptr;
  libusb_context* ctx = nullptr;
};

// Opens the device that carries a disk: "not a USB disk" without a USB
// record; loadLibusb's error unchanged; then a new context and open with the
// record's IDs and serial and the device's place on the bus.
base::Result<USBHandle> OpenUSB(const std::optional<disk::USB>& usb, BusAddress where = {});

}  // namespace platterly::usb
