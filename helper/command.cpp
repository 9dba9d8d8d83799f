/*
 * Checks a disk command given as a list of arguments and rebuilds it in one canonical form, or
 * refuses it with a reason. validate reads the arguments in a single pass against the table from
 * commands() and writes a new list in fixed order. actionOf expects that list, since it looks for
 * options in the spelling validate writes. checkImageFolder does the file system part for an image
 * path: it walks to the folder and returns it as an open descriptor owned by a HeldFolder. The
 * small parsers below work on string views and consume them from the front.
 */
#include "helper/command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <fmt/format.h>

#include "base/text.h"
#include "base/utf8.h"

namespace platterly::helper::HelperCommand {
namespace {

Checked<std::vector<std::string>> Refuse(std::string reason) {
  return std::unexpected(Rejected{std::move(reason)});
}

template <typename List>
bool Contains(const List& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

// Consumes min..max characters that satisfy pred from the front of s.
template <typename Pred>
bool Take(std::string_view& s, std::size_t min, std::size_t max, Pred pred) {
  // A run longer than max fails instead of being cut: with max 3, "1234" gives false, not "123"
  // with a "4" left over. On failure s is unchanged.
  std::size_t n = 0;
  while (n < s.size() && n < max && pred(s[n])) ++n;
  if (n < min || (n < s.size() && n == max && pred(s[n]))) return false;
  s.remove_prefix(n);
  return true;
}

bool TakeLiteral(std::string_view& s, std::string_view word) {
  if (!s.starts_with(word)) return false;
  s.remove_prefix(word.size());
  return true;
}

bool IsControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r <= 0x9F); }

// Calls f for every character; an invalid UTF-8 byte is reported as
// invalid (true) instead of a character.
template <typename F>
bool AnyRune(std::string_view s, F f) {
  while (!s.empty()) {
    auto d = base::utf8::Decode(s);
    // The width tells an invalid byte from a genuine U+FFFD in the text, which decodes to the same
    // rune but is three bytes wide.
    bool invalid = d.rune == base::utf8::kRuneError && d.width == 1;
    if (invalid || f(d.rune)) return true;
    s.remove_prefix(d.width);
  }
  return false;
}

// The number of user-perceived characters (extended grapheme clusters), or
// more than limit when there are more than limit of them.
std::size_t GraphemeCount(std::string_view s, std::size_t limit) {
  UErrorCode status = U_ZERO_ERROR;
  // The UText refers to the bytes of s without copying them, so s has to stay alive until the
  // count is done.
  UText* text = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
  std::unique_ptr<UText, decltype(&utext_close)> text_owner(text, &utext_close);
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
  // Declared after text_owner and therefore destroyed first: the iterator is closed before its
  // text.
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> it_owner(it, &ubrk_close);
  if (U_FAILURE(status)) return limit + 1;  // refused: no verdict without ICU
  ubrk_setUText(it, text, &status);
  if (U_FAILURE(status)) return limit + 1;
  std::size_t count = 0;
  ubrk_first(it);
  while (ubrk_next(it) != UBRK_DONE) {
    // Stops at limit + 1, which is enough for the caller to refuse and spares walking the rest of
    // a long value.
    if (++count > limit) break;
  }
  return count;
}

// Reads an integer option's value: an optional sign, then one or more ASCII
// digits, within the signed 64-bit range.
std::optional<std::int64_t> ParseDecimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate as a negative number so that INT64_MIN fits.
  std::int64_t v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return std::nullopt;
    int digit = c - '0';
    // Tests before multiplying, as signed overflow is undefined. With v = -922337203685477580,
    // digit 8 passes and gives exactly INT64_MIN; for digit 9 the bound is -922337203685477579, v
    // lies below it and the number is refused.
    if (v < (INT64_MIN + digit) / 10) return std::nullopt;
    v = v * 10 - digit;
  }
  if (!negative) {
    // The positive counterpart of INT64_MIN does not fit, so 9223372036854775808 is accepted only
    // with a minus sign.
    if (v == INT64_MIN) return std::nullopt;
    v = -v;
  }
  return v;
}

const CommandRule* FindCommand(std::string_view name) {
  for (const auto& rule : commands()) {
    if (rule.name == name) return &rule;
  }
  return nullptr;
}

const IntRange* FindRange(std::string_view name) {
  for (const auto& r : intRanges) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// What a reason shows of an argument the caller sent: the argument itself
// when it is printable and at most kShownCharacters long; otherwise its
// first kShownCharacters characters quoted as Go's %q does (control
// characters and invalid bytes escaped), followed by "…" when it was cut.
// The caller's text thus never comes back whole, nor with a control
// character in it.
constexpr std::size_t kShownCharacters = 64;

std::string Shown(std::string_view arg) {
  std::size_t end = 0, characters = 0;
  while (end < arg.size() && characters < kShownCharacters) {
    // Advances by whole decoded characters, so the cut never falls inside a multi-byte one.
    end += base::utf8::Decode(arg.substr(end)).width;
    ++characters;
  }
  std::string quoted = base::Quote(arg.substr(0, end));
  // Two bytes more than the argument means that quoting added just the quotes and escaped nothing,
  // so the plain text can be shown.
  if (end == arg.size() && quoted.size() == arg.size() + 2) return std::string(arg);
  return end < arg.size() ? quoted + "…" : quoted;
}

}  // namespace

// Options missing here are refused by validate unless it handles them itself, as it does for
// --json, -range, -fs, -name, -verify and -confirm. The table is built once and never changes, so
// the pointers FindCommand hands out stay valid.
const std::vector<CommandRule>& commands() {
  static const std::vector<CommandRule> table = {
      {"usb", {}, {}},
      {"test", {"full"}, {"samples", "chunk", "seq", "slow"}},
      {"selftest", {"extended", "wait", "status", "abort"}, {}},
      {"rescue", {}, {"retries"}},
      {"repair", {}, {}},
      {"capacity", {"no-format", "important"}, {}},
      {"format", {"important"}, {}},
      {"wipe", {"no-format", "important"}, {}},
      {"inspect", {"no-selftest", "no-cloud"}, {}},
      {"bench", {"no-write"}, {"seconds"}},
      {"info", {}, {}},
  };
  return table;
}

// Nothing is passed on in the caller's order or spelling: the loop sorts the arguments into
// variables, and the list is built from those at the end. For a command that needs neither image
// nor confirmation, {"inspect", "sda", "--no-cloud", "-json"} becomes {"inspect", "--json", "sda",
// "-no-cloud"}. The first violation ends the pass with a reason.
Checked<std::vector<std::string>> validate(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return Refuse("command not allowed");
  const CommandRule* rule = FindCommand(arguments[0]);
  if (rule == nullptr) return Refuse("command not allowed");
  const std::string& command = arguments[0];
  bool is_confirm = Contains(confirmCommands, command);
  bool is_image = Contains(imageCommands, command);
  bool is_multi = Contains(multiDiskCommands, command);

  bool json = false;
  std::optional<std::string> disk, image, confirmation;
  std::vector<std::string> more_disks;  // the disks after the first, for info
  std::vector<std::string> options, ranges;
  std::set<std::string> seen;

  std::size_t i = 1;
  while (i < arguments.size()) {
    const std::string& arg = arguments[i];
    bool has_value = i + 1 < arguments.size();
    // Only a look ahead: the branches that use the value check has_value and step by two, the
    // others step by one and leave it to the next round.
    const std::string value = has_value ? arguments[i + 1] : std::string();

    if (arg == "--json" || arg == "-json") {
      json = true;
      i += 1;
      continue;
    }
    // May be repeated, up to kMaxRanges times, so it bypasses seen; the normalized text is kept,
    // not the caller's.
    if (command == "repair" && (arg == "-range" || arg == "--range")) {
      auto range = has_value ? normalizedRange(value) : std::nullopt;
      if (!range || ranges.size() >= kMaxRanges) return Refuse("invalid value for -range");
      ranges.push_back(*range);
      i += 2;
      continue;
    }
    // Only the spelling with one dash matches. "--fs" falls through to the table lookup below and
    // is refused there, because the table does not list it.
    if ((command == "format" && (arg == "-fs" || arg == "-name")) ||
        (command == "wipe" && arg == "-verify")) {
      std::string name = arg.substr(1);
      bool valid = has_value && ((name == "fs" && Contains(fileSystems, value)) ||
                                 (name == "verify" && Contains(verifyModes, value)) ||
                                 (name == "name" && isValidOptionValue(value)));
      bool first = seen.insert(name).second;
      if (!first || !valid) return Refuse("invalid value for " + arg);
      options.push_back(arg);
      options.push_back(value);
      i += 2;
      continue;
    }
    // For a command without confirmation this option falls through and is refused as unknown.
    if (is_confirm && (arg == "-confirm" || arg == "--confirm")) {
      if (confirmation || !has_value || !isDiskID(value)) {
        return Refuse("invalid value for -confirm");
      }
      confirmation = value;
      i += 2;
      continue;
    }
    if (!arg.starts_with("-")) {
      // The first bare word is the disk. A further one is another disk for a multi-disk command
      // and the image path otherwise, so the disk has to come before the image. An empty argument
      // also lands here and fails isDiskID.
      if (!disk || is_multi) {
        if (!isDiskID(arg)) return Refuse("invalid disk " + Shown(arg));
        if (disk) {
          // The 1 counts the first disk, which is held in disk, so the total never exceeds
          // kMaxInfoDisks.
          if (more_disks.size() + 1 >= kMaxInfoDisks) {
            return Refuse(fmt::format("too many disks (at most {})", kMaxInfoDisks));
          }
          more_disks.push_back(arg);
        } else {
          disk = arg;
        }
      } else {
        if (!is_image || image) return Refuse("unexpected argument");
        if (!isValidImagePath(arg)) return Refuse("invalid image path");
        image = arg;
      }
      i += 1;
      continue;
    }
    // Strips all leading dashes, so "-full" and "--full" are one option and giving both is refused
    // as a duplicate. An argument made of dashes alone yields an empty name and is refused too.
    std::string name = arg.substr(arg.find_first_not_of('-') == std::string::npos
                                      ? arg.size()
                                      : arg.find_first_not_of('-'));
    // An equals sign is refused because a value has to be an argument of its own: "--seconds 5",
    // not "--seconds=5".
    bool first = !name.empty() && name.find('=') == std::string::npos &&
                 seen.insert(name).second;
    if (!first) return Refuse("option " + Shown(arg) + " not allowed");
    if (Contains(rule->boolOptions, name)) {
      options.push_back("-" + name);
      i += 1;
      continue;
    }
    if (Contains(rule->intOptions, name)) {
      const IntRange* range = FindRange(name);
      auto number = has_value ? ParseDecimal(value) : std::nullopt;
      // An integer option without an entry in intRanges is refused, so a new one needs both a
      // table entry and a range.
      if (!number || range == nullptr || *number < range->lowest || *number > range->highest) {
        return Refuse("invalid value for -" + name);
      }
      options.push_back("-" + name);
      // Written back from the parsed number: "+05" becomes "5".
      options.push_back(std::to_string(*number));
      i += 2;
      continue;
    }
    return Refuse("option " + Shown(arg) + " not allowed");
  }

  if (!json) return Refuse("--json is required");
  if (!disk) return Refuse("a disk is required");
  if (is_image && !image) return Refuse("an image file is required");
  // Compares two optionals: a missing confirmation differs from the disk, which is known to be set
  // here, and is refused like a wrong one.
  if (is_confirm && confirmation != disk) return Refuse(command + " needs -confirm " + *disk);

  std::vector<std::string> out = {command, "--json", *disk};
  out.insert(out.end(), more_disks.begin(), more_disks.end());
  if (is_image) out.push_back(*image);
  if (is_confirm) {
    out.push_back("-confirm");
    out.push_back(*disk);
  }
  out.insert(out.end(), options.begin(), options.end());
  for (const auto& range : ranges) {
    out.push_back("-range");
    out.push_back(range);
  }
  return out;
}

// Takes the output of validate, not raw arguments: "--no-write" would not be recognised here, and
// bench would count as a change. The copy list is consulted first and wins over the change list.
Action actionOf(const std::vector<std::string>& canonical) {
  if (canonical.empty()) return Action::kChange;
  const std::string& command = canonical[0];
  if (Contains(copyCommands, command)) return Action::kCopy;
  if (Contains(changeCommands, command)) return Action::kChange;
  if (command == "bench" && !Contains(canonical, "-no-write")) return Action::kChange;
  // Anything unknown counts as changing: the stricter action.
  return FindCommand(command) != nullptr ? Action::kRead : Action::kChange;
}

HeldFolder& HeldFolder::operator=(HeldFolder&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // Leaves -1 in the source, so its destructor closes nothing and the descriptor has a single
    // owner.
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

HeldFolder::~HeldFolder() {
  if (fd_ >= 0) ::close(fd_);
}

// Returns the folder as an open descriptor, so that later work can go through it instead of
// resolving the path again. uid is the user who has to own the folder and any files already there;
// an empty ignored callback means that ownership counts.
Checked<HeldFolder> checkImageFolder(const std::string& path, std::uint32_t uid,
                                     const OwnershipIgnored& ignored) {
  auto refuse = [](std::string reason) { return std::unexpected(Rejected{std::move(reason)}); };
  if (!isValidImagePath(path)) return refuse("invalid image path");
  std::size_t slash = path.rfind('/');
  // For "/a.img" the folder is the root itself, and the walk below has no components to open.
  std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);

  // Component by component from the root, never following a link: the
  // folder held at the end is the one that was named, and no later change
  // of the path can make it another. (isValidImagePath has refused empty,
  // "." and ".." components.)
  HeldFolder held(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (held.fd() < 0) return refuse("the folder for the image does not exist");
  std::string_view rest = std::string_view(folder).substr(1);
  while (!rest.empty()) {
    std::size_t next = rest.find('/');
    std::string component(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    int fd = ::openat(held.fd(), component.c_str(),
                      O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))) {
      ::close(fd);  // O_PATH | O_NOFOLLOW may hand back the link itself
      fd = -1;
    }
    if (fd < 0) {
      // A link where the path leads somewhere is refused as a link; a path
      // that leads nowhere as missing, in the order of a real-path check.
      bool link = ::fstatat(held.fd(), component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISLNK(st.st_mode);
      // Resolves the whole folder, not just this component: a link that works but is followed by a
      // missing directory is reported as missing. The result only picks the reason, as both ways
      // refuse.
      char* resolved = link ? ::realpath(folder.c_str(), nullptr) : nullptr;
      bool leads_somewhere = resolved != nullptr;
      std::free(resolved);
      if (leads_somewhere) return refuse("the folder must be given without symbolic links");
      return refuse("the folder for the image does not exist");
    }
    // The parent stays open until its child has been opened relative to it; the assignment then
    // closes it.
    held = HeldFolder(fd);
  }

  struct stat st {};
  if (::fstat(held.fd(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return refuse("the folder for the image does not exist");
  }
  struct statfs fs {};
  if (::fstatfs(held.fd(), &fs) != 0) return refuse("the folder's volume cannot be checked");
  bool ignores = ignored ? ignored(held.fd()) : false;
  // Where the volume ignores ownership, the owner says nothing about the user, so both the owner
  // and the write bit are left out of the decision.
  if (!ignores && !(st.st_uid == uid && (st.st_mode & S_IWUSR) != 0)) {
    return refuse("choose a folder of your own for the image");
  }

  const std::string image = BaseName(path);
  // The image and its ".map" companion may be absent, but whatever exists under either name has to
  // pass.
  for (const std::string& file : {image, image + ".map"}) {
    struct stat fst {};
    if (::fstatat(held.fd(), file.c_str(), &fst, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return refuse(file + " cannot be checked");
    }
    // The status is that of the entry itself, so a symbolic link fails as not regular. A link
    // count above 1 means the same file has another name elsewhere, which writing here would
    // change as well; this holds even where ownership is ignored.
    if (!S_ISREG(fst.st_mode) || fst.st_nlink != 1 || (!ignores && fst.st_uid != uid)) {
      return refuse(file + " is not a file of yours");
    }
  }
  return held;
}

// Reads "start:end" and rewrites it without leading zeros: "007:0100" becomes "7:100".
std::optional<std::string> normalizedRange(std::string_view value) {
  std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view start = value.substr(0, colon);
  std::string_view end = value.substr(colon + 1);
  if (end.find(':') != std::string_view::npos) return std::nullopt;
  auto read = [](std::string_view piece) -> std::optional<std::uint64_t> {
    // Up to 18 digits stay below 10^18 and fit in 64 bits, so the loop needs no overflow check.
    // Leading zeros count towards the 18.
    if (piece.empty() || piece.size() > 18) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : piece) {
      if (!IsDigit(c)) return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
  };
  auto a = read(start), b = read(end);
  // The start has to be below the end: "5:5" is refused as well as "9:5".
  if (!a || !b || *a >= *b) return std::nullopt;
  return std::to_string(*a) + ":" + std::to_string(*b);
}

bool isValidOptionValue(std::string_view value) {
  // A value with a leading dash could be read as an option in the rebuilt list.
  if (value.starts_with("-")) return false;
  std::size_t first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;  // empty or blank
  if (hasForbiddenCharacter(value)) return false;
  // Counts characters as a reader sees them, not bytes. Invalid UTF-8 has been refused above, and
  // a failure in ICU returns 64, which is refused here.
  std::size_t count = GraphemeCount(value, 63);
  return count >= 1 && count <= 63;
}

// Accepts names of whole disks only, since nothing may remain after the last part: "sda" and
// "nvme0n1" pass, while "sda1" leaves "1" and "nvme0n1p2" leaves "p2". A prefix that does not
// match leaves s untouched for the next attempt.
bool isDiskID(std::string_view value) {
  std::string_view s = value;
  if (TakeLiteral(s, "nvme")) {
    return Take(s, 1, 3, IsDigit) && TakeLiteral(s, "n") && Take(s, 1, 3, IsDigit) && s.empty();
  }
  if (TakeLiteral(s, "mmcblk")) return Take(s, 1, 3, IsDigit) && s.empty();
  if (TakeLiteral(s, "sd") || TakeLiteral(s, "vd") || TakeLiteral(s, "xvd") ||
      TakeLiteral(s, "hd")) {
    return Take(s, 1, 3, IsLower) && s.empty();
  }
  return false;
}

// Looks at the text alone and never at the file system. checkImageFolder relies on its result: the
// path is absolute, so a slash exists, and no component is empty, "." or "..".
bool isValidImagePath(std::string_view path) {
  if (!path.starts_with("/") || !path.ends_with(".img")) return false;
  if (path.size() > 1024) return false;
  if (hasControlCharacter(path)) return false;
  std::string_view rest = path.substr(1);
  std::string_view last;
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    // An empty piece comes from a double slash. The dash is refused in every component, not only
    // in the file name.
    if (piece.empty() || piece == "." || piece == ".." || piece.starts_with("-")) return false;
    if (slash == std::string_view::npos) {
      last = piece;
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  // ".img" is 4 bytes, so a file name consisting of the suffix alone is refused.
  return last.size() > 4;
}

// Through AnyRune an invalid UTF-8 byte counts as forbidden too; the same goes for
// hasControlCharacter.
bool hasForbiddenCharacter(std::string_view value) {
  return AnyRune(value,
                 [](char32_t r) { return r == '/' || r == ':' || r == '\\' || IsControl(r); });
}

bool hasControlCharacter(std::string_view value) { return AnyRune(value, IsControl); }

}  // namespace platterly::helper::HelperCommand
