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
#include "testing/fuzz/check.h"

namespace {

using platterly::fuzz::Check;

// Valid UTF-8 whose only control character is the line feed.
bool Printable(std::string_view s) { return platterly::fuzz::CleanText(s, /*allow_line_feed=*/true); }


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
