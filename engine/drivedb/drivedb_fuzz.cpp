// libFuzzer entry: any text as a drive database file, then lookups and raw
// value rendering. Built only with -DPLATTERLY_FUZZ=ON (clang).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>
#include <algorithm>
#include <span>

#include "drivedb/drivedb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<platterly::drivedb::ParseProblem> problems;
  platterly::drivedb::Parse(text, &problems);
  platterly::drivedb::DB db = platterly::drivedb::New(text);
  auto r = db.Lookup("ST2000DM008-2FR102", "0001");
  db.LookupUSB(0x0bda, 0x9210);
  for (const auto& [id, def] : r.Defs) {
    platterly::drivedb::RawValue(def.Format, std::span(data, std::min<std::size_t>(size, 7)));
  }
  platterly::drivedb::restString(static_cast<int>(size % 9), text, std::span(data, std::min<std::size_t>(size, 7)));
  return 0;
}
