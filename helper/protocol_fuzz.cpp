// libFuzzer entry over the helper's wire: any bytes as one line from the
// socket, read as a request (what the helper parses from callers) and as a
// message (what the app parses from the helper). A line that is read
// encodes back to a line that reads the same. Built only with
// -DPLATTERLY_FUZZ=ON (clang). A broken invariant traps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "helper/protocol.h"
#include "testing/fuzz/check.h"

using platterly::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace helper = platterly::helper;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  if (auto request = helper::ParseRequest(line)) {
    const std::string wire = helper::EncodeRequest(*request);
    Check(wire.ends_with('\n') && wire.find('\n') == wire.size() - 1);
    auto again = helper::ParseRequest(std::string_view(wire).substr(0, wire.size() - 1));
    Check(again.has_value() && *again == *request);
  } else {
    Check(request.error().Message().starts_with("malformed line: "));
  }
  if (auto message = helper::ParseMessage(line)) {
    const std::string wire = helper::EncodeMessage(*message);
    Check(wire.ends_with('\n') && wire.find('\n') == wire.size() - 1);
    auto again = helper::ParseMessage(std::string_view(wire).substr(0, wire.size() - 1));
    Check(again.has_value() && *again == *message);
  }
  return 0;
}
