// HelperCommand: the allow-list every engine command line passes before the
// helper runs anything as root. validate() refuses whatever the list does
// not name and rebuilds the rest in one canonical order; checkImageFolder()
// checks a rescue image's folder, the image and its map file against the
// caller and hands back the folder it checked, held open. Every refusal is a
// Rejected with a short reason, which the session sends back as "Rejected: "
// followed by the reason.
//
// Besides the ten disk jobs, `info --json <disk>…` (one or more disks, no
// options) is allowed: SMART needs root on Linux, so the app reads reports
// through the helper. Its canonical form is "info", "--json", the disks.
//
// Disk identifiers are the kernel's names of whole disks, kept strict:
//   sd, vd, xvd or hd followed by 1 to 3 letters a-z   (sda, sdaa, vdb, xvdc, hda)
//   nvme N n M, N and M of 1 to 3 digits               (nvme0n1)
//   mmcblk N, N of 1 to 3 digits                       (mmcblk0)
// Partitions (sda1, nvme0n1p2), paths and every other name are refused.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helper/protocol.h"

namespace platterly::helper {

// The reason of a refusal; its text form is the description itself.
struct Rejected {
  std::string description;
  bool operator==(const Rejected&) const = default;
};

template <typename T>
using Checked = std::expected<T, Rejected>;

namespace HelperCommand {

// One command of the allow-list.
struct CommandRule {
  std::string_view name;
  std::vector<std::string_view> boolOptions;
  std::vector<std::string_view> intOptions;
};

// The ten commands and info with their plain boolean and integer options
// (the options with values of their own, -range, -fs, -name and -verify, and
// -confirm are handled by the walk itself).
const std::vector<CommandRule>& commands();

// The commands that take one or more disks (and nothing else).
inline constexpr std::array<std::string_view, 1> multiDiskCommands = {"info"};
// The commands that copy a disk into a file.
inline constexpr std::array<std::string_view, 1> copyCommands = {"rescue"};
// The commands that change a disk; bench joins them unless it runs with
// -no-write.
inline constexpr std::array<std::string_view, 4> changeCommands = {"repair", "format", "capacity",
                                                                   "wipe"};

// The closed range of each integer option.
struct IntRange {
  std::string_view name;
  std::int64_t lowest;
  std::int64_t highest;
};
inline constexpr std::array<IntRange, 6> intRanges = {{
    {"samples", 2, 10000},
    {"chunk", 1, 4096},
    {"seq", 0, 64},
    {"slow", 1, 60000},
    {"retries", 0, 100},
    {"seconds", 1, 60},
}};

inline constexpr std::array<std::string_view, 4> fileSystems = {"exfat", "apfs", "hfs", "fat32"};
inline constexpr std::array<std::string_view, 2> verifyModes = {"sample", "full"};
inline constexpr std::array<std::string_view, 4> confirmCommands = {"repair", "capacity", "format",
                                                                    "wipe"};
inline constexpr std::array<std::string_view, 1> imageCommands = {"rescue"};
// At most this many -range options for repair.
inline constexpr std::size_t kMaxRanges = 1000;
// At most this many disks for info.
inline constexpr std::size_t kMaxInfoDisks = 256;

// The canonical command line of an allowed one: the command, "--json", the
// disk, then for rescue the image, for the commands of confirmCommands
// "-confirm" and the disk again, then the options in the order given
// (one dash, integers in plain decimal) and for repair the ranges.
Checked<std::vector<std::string>> validate(const std::vector<std::string>& arguments);

// The polkit action a canonical command line needs (see protocol.h):
// kCopy for copyCommands, kChange for changeCommands and bench without
// -no-write, kRead for the other commands of the allow-list. An empty line
// or a command outside the list gets kChange, the strictest.
Action actionOf(const std::vector<std::string>& canonical);

// Whether a file system ignores file ownership (the folder of the image is
// then acceptable to anyone); given the folder held open. Linux has no such
// mount flag: the default answers no for every folder, and a file system
// that maps ownership (vfat or exFAT mounted with uid=) reports the mapped
// owner, which the checks use.
using OwnershipIgnored = std::function<bool(int folder_fd)>;

// A folder held open (O_PATH) from its check to the engine's use of it;
// movable, closes itself.
class HeldFolder {
 public:
  HeldFolder() = default;
  explicit HeldFolder(int fd) : fd_(fd) {}
  HeldFolder(HeldFolder&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  HeldFolder& operator=(HeldFolder&& o) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Checks the image path of a validated rescue (the fourth element of the
// canonical list) against the caller's effective user ID: the folder must
// exist as given (no symbolic links), belong to uid and be writable by it,
// and an existing image or map file must be a regular file of uid with one
// link. The folder is opened component by component from "/", never
// following a link, and every check is made on the open folder, which is
// returned: the engine then makes its files relative to that very folder,
// so swapping the path for a link to another folder after the check
// changes nothing.
Checked<HeldFolder> checkImageFolder(const std::string& path, std::uint32_t uid,
                                     const OwnershipIgnored& ignored = {});

// The canonical "START:END" text of a range value (two runs of 1 to 18
// ASCII digits, START below END), or none.
std::optional<std::string> normalizedRange(std::string_view value);
// A volume name for format: 1 to 63 user-perceived characters, not starting
// with "-", not blank (spaces and tabs), no forbidden character.
bool isValidOptionValue(std::string_view value);
// A whole-disk identifier (see the top of this file).
bool isDiskID(std::string_view value);
// An absolute path of a ".img" file without empty, "." or ".." components
// or components starting with "-", at most 1024 bytes, no control
// characters, and a file name longer than ".img".
bool isValidImagePath(std::string_view path);
// Whether any character is "/", ":", "\" or a control character (Cc).
// Bytes that are not valid UTF-8 count as forbidden too.
bool hasForbiddenCharacter(std::string_view value);
// Whether any character is a control character (Cc); invalid UTF-8 bytes
// count as control characters.
bool hasControlCharacter(std::string_view value);

}  // namespace HelperCommand
}  // namespace platterly::helper
