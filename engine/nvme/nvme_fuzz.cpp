// libFuzzer entry: the input split into identify data and health log, both
// decoded. Built only with -DPLATTERLY_FUZZ=ON (clang).
#include <cstddef>
#include <cstdint>
#include <span>

#include "nvme/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> all(data, size);
  std::size_t cut = size > platterly::nvme::kIdentifySize ? platterly::nvme::kIdentifySize
                                                            : size / 2;
  auto d = platterly::nvme::Decode(all.first(cut), all.subspan(cut));
  if (d) (void)d->BytesRead();
  (void)platterly::nvme::text(all);
  return 0;
}
