// The native side of the libusb binding: libusb 1.0 is not linked into the
// engine but opened at run time with the dynamic loader, and each library
// function the engine calls is reached through one pointer of an Api table.
// The table is the seam: the engine functions (usb.h) take it, the loaded
// library fills the process-wide one, tests hand in a fake.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include <libusb-1.0/libusb.h>

namespace platterly::usb {

// One pointer per library call, each passing its arguments through and
// returning the library's result unchanged. The names follow the wrappers:
// u_init = libusb_init, u_string = libusb_get_string_descriptor_ascii,
// u_detach/u_attach = libusb_detach/attach_kernel_driver, u_claim/u_release
// = libusb_claim/release_interface, u_setalt =
// libusb_set_interface_alt_setting, u_bulk = libusb_bulk_transfer, u_control
// = libusb_control_transfer, u_bus_number/u_device_address =
// libusb_get_bus_number/libusb_get_device_address.
struct Api {
  decltype(&::libusb_init) u_init = nullptr;
  decltype(&::libusb_exit) u_exit = nullptr;
  decltype(&::libusb_get_device_list) u_get_device_list = nullptr;
  decltype(&::libusb_free_device_list) u_free_device_list = nullptr;
  decltype(&::libusb_get_device_descriptor) u_get_device_descriptor = nullptr;
  decltype(&::libusb_open) u_open = nullptr;
  decltype(&::libusb_close) u_close = nullptr;
  decltype(&::libusb_get_string_descriptor_ascii) u_string = nullptr;
  decltype(&::libusb_detach_kernel_driver) u_detach = nullptr;
  decltype(&::libusb_attach_kernel_driver) u_attach = nullptr;
  decltype(&::libusb_claim_interface) u_claim = nullptr;
  decltype(&::libusb_release_interface) u_release = nullptr;
  decltype(&::libusb_bulk_transfer) u_bulk = nullptr;
  decltype(&::libusb_clear_halt) u_clear_halt = nullptr;
  decltype(&::libusb_control_transfer) u_control = nullptr;
  decltype(&::libusb_set_interface_alt_setting) u_setalt = nullptr;
  decltype(&::libusb_error_name) u_error_name = nullptr;
  // Linux opens the device that sits where sysfs says the disk's device is.
  decltype(&::libusb_get_bus_number) u_bus_number = nullptr;
  decltype(&::libusb_get_device_address) u_device_address = nullptr;
};

// The device at index i of a device list (no library call).
inline libusb_device* u_list_at(libusb_device** list, ssize_t i) { return list[i]; }

// The library functions looked up, in lookup order: the 17 the engine calls
// everywhere, then the two Linux needs to find a device by bus and address.
inline constexpr const char* kSymbols[] = {
    "libusb_init",
    "libusb_exit",
    "libusb_get_device_list",
    "libusb_free_device_list",
    "libusb_get_device_descriptor",
    "libusb_open",
    "libusb_close",
    "libusb_get_string_descriptor_ascii",
    "libusb_detach_kernel_driver",
    "libusb_attach_kernel_driver",
    "libusb_claim_interface",
    "libusb_release_interface",
    "libusb_bulk_transfer",
    "libusb_clear_halt",
    "libusb_control_transfer",
    "libusb_set_interface_alt_setting",
    "libusb_error_name",
    "libusb_get_bus_number",
    "libusb_get_device_address",
};

// One opened copy of the library. Load opens the file with immediate binding
// and local symbols (RTLD_NOW | RTLD_LOCAL) and resolves every symbol in
// kSymbols order; it returns nothing on success, the dynamic loader's text
// when the file does not open, or the name of the first missing symbol
// (the file is closed again then). Once loaded, Load succeeds at once,
// whatever path it is given; a failed load leaves nothing behind, so a later
// call tries anew. The library is never closed once loaded.
class Library {
 public:
  Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  std::optional<std::string> Load(const std::string& path);
  // The functions, or nullptr until loaded.
  const Api* api() const { return loaded_ ? &api_ : nullptr; }

 private:
  Api api_{};
  bool loaded_ = false;
};

// The process-wide library: Load of one shared Library, serialised.
// Returns the error text or nothing.
std::optional<std::string> usb_load(const std::string& path);
// The process-wide library's functions, or nullptr until usb_load succeeded.
const Api* Loaded();

}  // namespace platterly::usb
