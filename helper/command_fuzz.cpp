// libFuzzer entry over the command allow-list, the helper's boundary
// between any caller and a root engine: the input cut at NUL bytes is a
// command line. Whatever validate accepts validates to itself, carries
// --json second and whole-disk identifiers, holds no control character and
// never the helper's own options (-owner, -folder-fd) nor "--"; a command
// that changes or copies a disk maps to the changing action. Whatever it
// refuses, it refuses with a short reason free of control characters.
// Built only with -DPLATTERLY_FUZZ=ON (clang). A broken invariant traps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "helper/command.h"
#include "testing/fuzz/check.h"

namespace {

namespace helper = platterly::helper;
namespace HC = platterly::helper::HelperCommand;
using platterly::fuzz::Check;
using platterly::fuzz::CleanText;

// The action a canonical command line must need, said here apart from the
// helper's own table: rescue copies a disk into a file; repair, format, capacity and
// wipe change one, and bench does unless it runs without its write tests.
helper::Action ExpectedAction(const std::vector<std::string>& canonical) {
  const std::string& command = canonical[0];
  if (command == "rescue") return helper::Action::kCopy;
  bool changes = command == "repair" || command == "format" || command == "capacity" ||
                 command == "wipe" ||
                 (command == "bench" &&
                  std::find(canonical.begin(), canonical.end(), "-no-write") == canonical.end());
  return changes ? helper::Action::kChange : helper::Action::kRead;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (true) {
    std::size_t nul = rest.find('\0');
    arguments.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  if (arguments.size() == 1 && arguments[0].empty()) arguments.clear();

  auto canonical = HC::validate(arguments);
  if (!canonical) {
    const std::string& reason = canonical.error().description;
    // A shown argument is 64 characters at most, each escaped in at most
    // ten bytes (\UXXXXXXXX).
    Check(!reason.empty() && reason.size() <= 700 && CleanText(reason));
    return 0;
  }
  const std::vector<std::string>& c = *canonical;
  auto again = HC::validate(c);
  Check(again.has_value() && *again == c);
  Check(c.size() >= 3 && c[1] == "--json" && HC::isDiskID(c[2]));
  const bool is_info = c[0] == "info";
  for (std::size_t i = 0; i < c.size(); ++i) {
    Check(CleanText(c[i]));
    Check(c[i] != "-owner" && c[i] != "-folder-fd" && c[i] != "--");
    Check(i == 1 || !c[i].starts_with("--"));
    if (is_info && i >= 2) Check(HC::isDiskID(c[i]));
  }
  if (c[0] == "rescue") Check(HC::isValidImagePath(c[3]));
  if (std::find(HC::confirmCommands.begin(), HC::confirmCommands.end(), c[0]) !=
      HC::confirmCommands.end()) {
    Check(c[3] == "-confirm" && c[4] == c[2]);
  }
  Check(HC::actionOf(c) == ExpectedAction(c));
  return 0;
}
