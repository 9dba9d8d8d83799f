// libFuzzer entry over the erasure-certificate reader: any bytes as a saved
// certificate (pdf and upload read them back from users' files). A
// certificate that is read is one IsErasure recognises and says its result
// in a sentence. Built only with -DPLATTERLY_FUZZ=ON (clang). A broken
// invariant traps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cloud/certificate.h"
#include "cloud/saved.h"
#include "testing/fuzz/check.h"

using platterly::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cloud = platterly::cloud;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool kind = cloud::IsErasure(bytes);
  auto e = cloud::ParseErasure(bytes);
  if (!e) {
    // Every refusal is "not a platterly report file", with or without a reason.
    Check(platterly::base::Is(e.error(), cloud::ErrNotReport));
    return 0;
  }
  Check(kind);
  Check(e->Schema == 1 && e->Kind == cloud::kErasureKind);
  Check(e->Disk.Model.find_first_not_of(" \t\n\r\f\v") != std::string::npos);
  Check(!e->ResultText().empty());
  return 0;
}
