// libFuzzer entry over the terminal report: any bytes as smartctl's JSON,
// decoded into the SMART record and printed as the disk report (without
// colour) for a SATA disk and a USB disk named by the record's model. The
// report is valid UTF-8 without control characters other than line feeds,
// whatever the drive said. Built only with -DPLATTERLY_FUZZ=ON (clang). A
// broken invariant traps.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "disk/disk.h"
#include "report/report.h"
#include "smart/smartctl_json.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Valid UTF-8 whose only control character is the line feed.
bool Printable(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    char32_t r = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      r = r << 6 | (cc & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (r < least[n] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return false;
    if ((r < 0x20 && r != '\n') || (r >= 0x7F && r <= 0x9F)) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace disk = platterly::disk;
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  auto record = platterly::smart::DecodeSmartctlJSON(json);
  if (!record) return 0;
  record->Source = "smartctl";

  disk::Disk sata;
  sata.ID = "sda";
  sata.Model = record->ModelName;
  sata.Size = record->UserCapacity.Bytes;
  sata.BlockSize = 512;
  sata.Protocol = "SATA";
  sata.Internal = true;
  disk::Disk usb = sata;
  usb.ID = "sdb";
  usb.Protocol = "USB";
  usb.Internal = false;
  usb.USB = disk::USB{.Vendor = record->SerialNumber, .Product = record->FirmwareVersion};

  for (const disk::Disk* d : {&sata, &usb}) {
    std::ostringstream out;
    platterly::report::Printer p(out, false);
    (void)p.Report(*d, &*record, std::nullopt, "");
    Check(Printable(out.str()));
  }
  // A disk whose read failed with the drive's own words.
  std::ostringstream out;
  platterly::report::Printer(out, false).Report(usb, nullptr, platterly::base::Error(record->ModelName), "");
  Check(Printable(out.str()));
  return 0;
}
