/*
 * Finds and loads libusb, opens the USB device that matches a disk record and runs transfers on it
 * through the Api table. OpenUSB drives the chain in a fixed order: loadLibusb, then
 * newUSBContext, then usbContext::open, which walks the device list and moves the context into the
 * handle it returns. Ownership is kept by nulling: a move or a close leaves null pointers behind,
 * so a device or context is ended once, by its last owner. Result codes meant for the caller pass
 * through usbErr, which turns negative ones into errors; transfers return their byte count along
 * with the error.
 */
#include "usb/usb.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>

#include <fmt/format.h>

#include "base/text.h"
#include "sat/transport.h"
#include "smartctl/trust.h"

namespace platterly::usb {
namespace {

// libusb's LIBUSB_ERROR_PIPE: the endpoint halted.
constexpr int kErrorPipe = LIBUSB_ERROR_PIPE;
// Stops the build if the libusb header gives the pipe error another number than the -9 that this
// binding's comments and tests state.
static_assert(kErrorPipe == -9);

// The multiarch folder name of the platform the engine was built for.
#if defined(__x86_64__)
constexpr std::string_view kMultiarch = "x86_64-linux-gnu";
#elif defined(__aarch64__)
constexpr std::string_view kMultiarch = "aarch64-linux-gnu";
#elif defined(__i386__)
constexpr std::string_view kMultiarch = "i386-linux-gnu";
#else
// Empty makes LibusbCandidates use the plain /usr/lib and /lib folders.
constexpr std::string_view kMultiarch = "";
#endif

// Folds ".." in the text alone, without asking the file system: /opt/platterly/bin/../lib becomes
// /opt/platterly/lib.
std::string Join(const std::filesystem::path& dir, std::string_view rest) {
  return (dir / rest).lexically_normal().string();
}

}  // namespace

// ---------------------------------------------------------------------------
// Finding and loading the library

std::string engineExecutable() {
  // /proc/self/exe is the absolute path of the running file with every
  // symbolic link resolved.
  std::error_code ec;
  // The error_code form reports a failure through ec instead of throwing; the "" returned then
  // drops the two engine folders from LibusbCandidates.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return p.string();
}

std::vector<std::string> LibusbCandidates(const std::string& executable) {
  std::vector<std::string> out;
  if (!executable.empty()) {
    const auto dir = std::filesystem::path(executable).parent_path();
    out.push_back(Join(dir, kLibraryFile));
    out.push_back(Join(dir / ".." / "lib", kLibraryFile));
  }
  if (!kMultiarch.empty()) {
    out.push_back(fmt::format("/usr/lib/{}/{}", kMultiarch, kLibraryFile));
    out.push_back(fmt::format("/lib/{}/{}", kMultiarch, kLibraryFile));
  } else {
    out.push_back(fmt::format("/usr/lib/{}", kLibraryFile));
    out.push_back(fmt::format("/lib/{}", kLibraryFile));
  }
  return out;
}

base::Result<void> loadLibusbFrom(const std::vector<std::string>& candidates,
                                  const LoadSteps& steps) {
  for (const auto& path : candidates) {
    if (!steps.Exists(path)) continue;
    // Only the first existing file is tried: a broken copy beside the engine
    // must be noticed, not silently replaced by another one.
    if (auto trusted = steps.Trusted(path); !trusted) {
      return base::Fail(base::Errorf("cannot load libusb from {}: {}", path, trusted.error()));
    }
    // Must come after the trust step, because opening a shared library already runs its
    // initialisation code. A set value is the failure text here; nothing means success.
    if (auto err = steps.Load(path)) {
      return base::Fail(base::Errorf("cannot load libusb from {}: {}", path, *err));
    }
    return base::Ok();
  }
  return base::Fail(base::Error("libusb not found – install it with: platterly install"));
}

base::Result<void> loadLibusb() {
  LoadSteps steps{
      .Exists =
          [](const std::string& path) {
            // stat follows symbolic links, so a dangling link counts as missing and the search
            // moves on to the next candidate.
            struct stat st {};
            return ::stat(path.c_str(), &st) == 0;
          },
      .Trusted = [](const std::string& path) -> base::Result<void> {
        // As root, a library anyone else can replace would run with root's
        // rights: the companion rule decides.
        if (::geteuid() != 0) return base::Ok();
        return smartctl::CheckTrusted(path);
      },
      .Load = usb_load,
  };
  return loadLibusbFrom(LibusbCandidates(engineExecutable()), steps);
}

// ---------------------------------------------------------------------------
// Errors and time-outs

std::string USBError::Error() const {
  if (Name.empty()) return fmt::format("{}: error {}", Op, Code);
  return fmt::format("{}: {}", Op, Name);
}

std::optional<base::Error> USBError::Unwrap() const {
  // The cause lets callers recognise a stall with base::Is instead of comparing message text.
  if (Code == kErrorPipe) return sat::ErrStalled;
  return std::nullopt;
}

base::Error USBError::Err() const {
  std::vector<base::Error> causes;
  if (auto cause = Unwrap()) causes.push_back(*cause);
  return base::Error(Error(), std::move(causes));
}

std::optional<base::Error> usbErr(const Api& api, std::string_view op, int code) {
  // Positive codes are results too: a control transfer that moved 18 bytes returns 18, which is no
  // error.
  if (code >= 0) return std::nullopt;
  const char* name = api.u_error_name != nullptr ? api.u_error_name(code) : nullptr;
  return USBError{std::string(op), code, name != nullptr ? name : ""}.Err();
}

unsigned int ms(sat::Duration d) {
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (whole < 1) return 1;
  // The cap keeps the narrowing cast from wrapping: Duration::max() is far more milliseconds than
  // UINT_MAX and becomes 4294967295, while 2500 µs is cut to 2.
  return static_cast<unsigned int>(std::min<long long>(whole, UINT_MAX));
}

// ---------------------------------------------------------------------------
// Contexts and opening

usbContext::usbContext(usbContext&& other) noexcept
    : api_(std::exchange(other.api_, nullptr)), ctx(std::exchange(other.ctx, nullptr)) {}

usbContext& usbContext::operator=(usbContext&& other) noexcept {
  if (this != &other) {
    // The context held so far must end before its pointer is overwritten, or nothing could end it
    // later.
    if (ctx != nullptr && api_ != nullptr) api_->u_exit(ctx);
    api_ = std::exchange(other.api_, nullptr);
    ctx = std::exchange(other.ctx, nullptr);
  }
  return *this;
}

usbContext::~usbContext() {
  if (ctx != nullptr && api_ != nullptr) api_->u_exit(ctx);
}

base::Result<usbContext> newUSBContext(const Api& api) {
  libusb_context* ctx = nullptr;
  // A failed init returns before a usbContext exists, so u_exit is not called for a context that
  // was never set up.
  if (auto err = usbErr(api, "libusb_init", api.u_init(&ctx))) return base::Fail(*err);
  return usbContext(&api, ctx);
}

// Usable once per context: api_ is dereferenced without a check, and the move below leaves this
// object without it. Every return path then ends the context through owned, except success, which
// hands it to the handle.
base::Result<USBHandle> usbContext::open(std::uint16_t vendor_id, std::uint16_t product_id,
                                         const std::string& serial, BusAddress where) {
  // The context ends with this object unless a handle takes it over.
  usbContext owned(std::move(*this));
  const Api& api = *owned.api_;

  libusb_device** list = nullptr;
  const ssize_t count = api.u_get_device_list(owned.ctx, &list);
  if (count < 0) {
    // The count is negative here, so usbErr surely holds an error to dereference. No list was
    // handed out, so there is none to free.
    return base::Fail(*usbErr(api, "libusb_get_device_list", static_cast<int>(count)));
  }
  // Both numbers must be known; a bus without an address is treated as no place at all.
  const bool placed = where.Bus > 0 && where.Address > 0;

  std::optional<base::Error> last_open_error;
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device* dev = u_list_at(list, i);
    libusb_device_descriptor desc{};
    if (api.u_get_device_descriptor(dev, &desc) < 0) continue;
    if (desc.idVendor != vendor_id || desc.idProduct != product_id) continue;
    if (placed && (api.u_bus_number(dev) != where.Bus ||
                   api.u_device_address(dev) != where.Address)) {
      continue;
    }
    libusb_device_handle* h = nullptr;
    if (auto err = usbErr(api, "libusb_open", api.u_open(dev, &h))) {
      // Kept while the search goes on, since a later device may still match. It is reported only
      // if none does, and then the most recent failure wins.
      last_open_error = *err;
      continue;
    }
    // The handle gets no context yet, so closing a device with the wrong serial leaves the context
    // alive for the rest of the list.
    USBHandle handle(&api, h, nullptr);
    if (!serial.empty()) {
      std::string got = handle.String(desc.iSerialNumber);
      // Linux's disk record holds the serial as sysfs shows it, trimmed by
      // the disk layer; the device at that bus address is the one asked for,
      // so its descriptor is compared trimmed too. Without a bus address the
      // serial is all that tells twins apart and is compared as it is.
      if (placed) got = std::string(base::TrimSpace(got));
      if (got != serial) {
        handle.Close();
        continue;
      }
    }
    // The 1 also drops the list's reference on each device; the opened one stays valid because
    // libusb_open took a reference of its own.
    api.u_free_device_list(list, 1);
    // Nulling owned.ctx keeps its destructor from ending the context that the handle now needs.
    handle.ctx = std::exchange(owned.ctx, nullptr);
    return handle;
  }
  api.u_free_device_list(list, 1);
  if (last_open_error) return base::Fail(*last_open_error);
  return base::Fail(base::Errorf("USB device {:04x}:{:04x} not found", vendor_id, product_id));
}

base::Result<USBHandle> OpenUSB(const std::optional<disk::USB>& usb, BusAddress where) {
  if (!usb) return base::Fail(base::Error("not a USB disk"));
  if (auto loaded = loadLibusb(); !loaded) return base::Fail(loaded.error());
  // Loaded() is not null here, because loadLibusb succeeds only after usb_load did.
  auto ctx = newUSBContext(*Loaded());
  if (!ctx) return base::Fail(ctx.error());
  return ctx->open(usb->VendorID, usb->ProductID, usb->Serial, where);
}

// ---------------------------------------------------------------------------
// Device operations

USBHandle::USBHandle(USBHandle&& other) noexcept
    : api_(std::exchange(other.api_, nullptr)),
      h(std::exchange(other.h, nullptr)),
      ctx(std::exchange(other.ctx, nullptr)) {}

USBHandle& USBHandle::operator=(USBHandle&& other) noexcept {
  if (this != &other) {
    Close();
    api_ = std::exchange(other.api_, nullptr);
    h = std::exchange(other.h, nullptr);
    ctx = std::exchange(other.ctx, nullptr);
  }
  return *this;
}

void USBHandle::Close() {
  if (api_ == nullptr) return;
  // The device goes first, since libusb wants handles closed before their context ends.
  if (h != nullptr) api_->u_close(std::exchange(h, nullptr));
  if (ctx != nullptr) api_->u_exit(std::exchange(ctx, nullptr));
}

// The library call has already run as the argument code; this only translates its result.
base::Result<void> USBHandle::Call(std::string_view op, int code) const {
  if (auto err = usbErr(*api_, op, code)) return base::Fail(*err);
  return base::Ok();
}

base::Result<void> USBHandle::AttachKernelDriver(int interface_number) {
  return Call("libusb_attach_kernel_driver", api_->u_attach(h, interface_number));
}

base::Result<void> USBHandle::ClaimInterface(int interface_number) {
  return Call("libusb_claim_interface", api_->u_claim(h, interface_number));
}

base::Result<void> USBHandle::DetachKernelDriver(int interface_number) {
  return Call("libusb_detach_kernel_driver", api_->u_detach(h, interface_number));
}

base::Result<void> USBHandle::ReleaseInterface(int interface_number) {
  return Call("libusb_release_interface", api_->u_release(h, interface_number));
}

base::Result<void> USBHandle::SetAltSetting(int interface_number, int alternate_setting) {
  return Call("libusb_set_interface_alt_setting",
              api_->u_setalt(h, interface_number, alternate_setting));
}

base::Result<void> USBHandle::ClearHalt(std::uint8_t endpoint) {
  return Call("libusb_clear_halt", api_->u_clear_halt(h, endpoint));
}

sat::Transfer USBHandle::Bulk(std::uint8_t endpoint, std::span<std::uint8_t> buf,
                              sat::Duration timeout) {
  if (buf.empty()) return {};
  if (buf.size() > static_cast<std::size_t>(INT_MAX)) {
    return {0, base::Error("bulk transfer too large")};
  }
  // The library reads an OUT buffer and fills an IN buffer in place; it
  // writes no more than it reports as transferred.
  int transferred = 0;
  const int rc = api_->u_bulk(h, endpoint, buf.data(), static_cast<int>(buf.size()), &transferred,
                              ms(timeout));
  // Keeps the count usable as an index into buf: a reported 9999 for 13 bytes becomes 13, and -5
  // becomes 0.
  const int n = std::clamp(transferred, 0, static_cast<int>(buf.size()));
  return {n, usbErr(*api_, "libusb_bulk_transfer", rc)};
}

sat::Transfer USBHandle::Control(std::uint8_t request_type, std::uint8_t request,
                                 std::uint16_t value, std::uint16_t index,
                                 std::span<std::uint8_t> buf, sat::Duration timeout) {
  // The length travels as 16 bits, so 65536 would be cast to 0.
  if (buf.size() > 65535) return {0, base::Error("control transfer too large")};
  const int rc = api_->u_control(h, request_type, request, value, index,
                                 buf.empty() ? nullptr : buf.data(),
                                 static_cast<std::uint16_t>(buf.size()), ms(timeout));
  // One number carries count or error: 4 gives 4 bytes and no error, -9 gives 0 bytes and the
  // stall error.
  const int n = std::clamp(rc, 0, static_cast<int>(buf.size()));
  return {n, usbErr(*api_, "libusb_control_transfer", rc)};
}

std::string USBHandle::String(std::uint8_t index) {
  if (index == 0 || h == nullptr) return "";
  // A string descriptor is at most 255 bytes, with a two-byte header and two bytes per character,
  // so its ASCII form of up to 126 characters fits.
  std::array<unsigned char, 256> buf{};
  const int n = api_->u_string(h, index, buf.data(), static_cast<int>(buf.size()));
  if (n < 0) return "";
  return std::string(reinterpret_cast<const char*>(buf.data()),
                     static_cast<std::size_t>(std::min<int>(n, static_cast<int>(buf.size()))));
}

}  // namespace platterly::usb
