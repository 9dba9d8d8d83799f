/*
 * Opens a shared library at run time, looks up its functions by name and publishes the table of
 * pointers to the process. usb_load does this under load_mutex and sets process_api only after a
 * successful load. Loaded reads that pointer without the lock and returns null until then.
 */
#include "usb/native.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace platterly::usb {
namespace {

template <typename F>
void Bind(void* handle, const char* name, F& slot, const char*& missing) {
  // After the first miss the remaining calls do nothing, which keeps that first name.
  if (missing != nullptr) return;
  void* sym = dlsym(handle, name);
  if (sym == nullptr) {
    missing = name;
    return;
  }
  // dlsym knows no signatures, so the slot's declared type must match the library's function.
  slot = reinterpret_cast<F>(sym);
}

std::mutex load_mutex;
Library process_library;
std::atomic<const Api*> process_api{nullptr};

}  // namespace

std::optional<std::string> Library::Load(const std::string& path) {
  // Once loaded, a further call succeeds without looking at path; the first library stays in use.
  if (loaded_) return std::nullopt;
  // Clears an older error, so the text read below belongs to this dlopen.
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = dlerror();
    return std::string(text != nullptr ? text : "cannot open " + path);
  }
  // Filled locally first, so a failed load leaves api_ as it was.
  Api api{};
  const char* missing = nullptr;
  // Same order as kSymbols: the first missing name is the error.
  Bind(handle, kSymbols[0], api.u_init, missing);
  Bind(handle, kSymbols[1], api.u_exit, missing);
  Bind(handle, kSymbols[2], api.u_get_device_list, missing);
  Bind(handle, kSymbols[3], api.u_free_device_list, missing);
  Bind(handle, kSymbols[4], api.u_get_device_descriptor, missing);
  Bind(handle, kSymbols[5], api.u_open, missing);
  Bind(handle, kSymbols[6], api.u_close, missing);
  Bind(handle, kSymbols[7], api.u_string, missing);
  Bind(handle, kSymbols[8], api.u_detach, missing);
  Bind(handle, kSymbols[9], api.u_attach, missing);
  Bind(handle, kSymbols[10], api.u_claim, missing);
  Bind(handle, kSymbols[11], api.u_release, missing);
  Bind(handle, kSymbols[12], api.u_bulk, missing);
  Bind(handle, kSymbols[13], api.u_clear_halt, missing);
  Bind(handle, kSymbols[14], api.u_control, missing);
  Bind(handle, kSymbols[15], api.u_setalt, missing);
  Bind(handle, kSymbols[16], api.u_error_name, missing);
  Bind(handle, kSymbols[17], api.u_bus_number, missing);
  Bind(handle, kSymbols[18], api.u_device_address, missing);
  static_assert(std::size(kSymbols) == 19);
  if (missing != nullptr) {
    dlclose(handle);
    return std::string(missing);
  }
  api_ = api;
  loaded_ = true;
  return std::nullopt;
}

std::optional<std::string> usb_load(const std::string& path) {
  std::lock_guard lock(load_mutex);
  auto err = process_library.Load(path);
  // Stored after the table is complete, so a thread that sees the pointer also sees the filled
  // slots.
  if (!err) process_api.store(process_library.api());
  return err;
}

const Api* Loaded() { return process_api.load(); }

}  // namespace platterly::usb
