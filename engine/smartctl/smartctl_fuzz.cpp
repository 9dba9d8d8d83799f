// libFuzzer entry over smartctl's JSON (`smartctl --json -x`, also stored in
// saved reports): any bytes as its output, decoded and judged as the
// smartctl fallback does. Built only with -DPLATTERLY_FUZZ=ON (clang). A
// broken invariant traps.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "smart/smartctl_json.h"
#include "smartctl/smartctl.h"
#include "testing/fuzz/check.h"

using platterly::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace smartctl = platterly::smartctl;
  const std::string_view out(reinterpret_cast<const char*>(data), size);
  const smartctl::Parsed p = smartctl::ParseSmartctl(out);
  // Nothing to decode always says why.
  Check(p.Data.has_value() || p.Err.has_value());
  if (p.Data) {
    Check(p.Data->Source == "smartctl");
    Check(p.Data->SmartctlJSON == out);
    (void)p.Data->HasSMART();
    (void)p.Data->SelfTests();
  }
  // The decoder alone agrees with the judge on what decodes.
  Check(platterly::smart::DecodeSmartctlJSON(out).has_value() == p.Data.has_value());
  return 0;
}
