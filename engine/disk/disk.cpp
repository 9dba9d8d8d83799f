#include "disk/disk.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "base/text.h"
#include "base/utf8.h"

namespace platterly::disk {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsAsciiLetter(char c) { return IsLower(c) || (c >= 'A' && c <= 'Z'); }

// A tiny cursor over an identifier. Every matcher below consumes from the
// front and reports whether the expected piece was there; the identifier
// rules are simple enough that hand-written matching is clearer (and cannot
// be fooled by locale-dependent \d classes) than a pattern engine.
struct Cursor {
  std::string_view rest;

  bool Literal(std::string_view word) {
    if (!rest.starts_with(word)) return false;
    rest.remove_prefix(word.size());
    return true;
  }
  // One or more digits 0-9.
  bool Digits() {
    std::size_t n = 0;
    while (n < rest.size() && IsDigit(rest[n])) ++n;
    rest.remove_prefix(n);
    return n > 0;
  }
  // One or more letters a-z.
  bool LowerLetters() {
    std::size_t n = 0;
    while (n < rest.size() && IsLower(rest[n])) ++n;
    rest.remove_prefix(n);
    return n > 0;
  }
  bool Done() const { return rest.empty(); }
};

// disk\d+(s\d+)*
bool MatchApple(std::string_view s) {
  Cursor c{s};
  if (!c.Literal("disk") || !c.Digits()) return false;
  while (!c.Done()) {
    if (!c.Literal("s") || !c.Digits()) return false;
  }
  return true;
}

// (sd|vd|xvd|hd)[a-z]+\d*  — on success, device is the part before the
// number and has_number tells whether a number followed.
bool MatchLetterDisk(std::string_view s, std::string_view* device = nullptr,
                     bool* has_number = nullptr) {
  Cursor c{s};
  if (!(c.Literal("sd") || c.Literal("vd") || c.Literal("xvd") ||
        c.Literal("hd"))) {
    return false;
  }
  if (!c.LowerLetters()) return false;
  std::size_t device_len = s.size() - c.rest.size();
  bool number = c.Digits();
  if (!c.Done()) return false;
  if (device) *device = s.substr(0, device_len);
  if (has_number) *has_number = number;
  return true;
}

// (nvme\d+n\d+|mmcblk\d+)(p\d+)? — device and has_partition as above.
bool MatchNumberedDisk(std::string_view s, std::string_view* device = nullptr,
                       bool* has_partition = nullptr) {
  Cursor c{s};
  if (c.Literal("nvme")) {
    if (!c.Digits() || !c.Literal("n") || !c.Digits()) return false;
  } else if (c.Literal("mmcblk")) {
    if (!c.Digits()) return false;
  } else {
    return false;
  }
  std::size_t device_len = s.size() - c.rest.size();
  bool partition = false;
  if (!c.Done()) {
    if (!c.Literal("p") || !c.Digits() || !c.Done()) return false;
    partition = true;
  }
  if (device) *device = s.substr(0, device_len);
  if (has_partition) *has_partition = partition;
  return true;
}

bool MatchID(std::string_view s) {
  return MatchApple(s) || MatchLetterDisk(s) || MatchNumberedDisk(s);
}

std::vector<char32_t> Runes(std::string_view s) {
  std::vector<char32_t> out;
  // Go's decoding: an invalid byte is one U+FFFD character.
  while (!s.empty()) {
    auto d = base::utf8::Decode(s);
    out.push_back(d.rune);
    s.remove_prefix(d.width);
  }
  return out;
}

// Unicode white space as Go's unicode.IsSpace knows it.
bool IsSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Simple case folding of one character for the file-system names, which are
// ASCII: besides ASCII case, U+017F (long s) folds to "s" and U+212A
// (Kelvin sign) to "k", as Unicode's simple folding has it.
char32_t FoldRune(char32_t r) {
  if (r >= 'A' && r <= 'Z') return r - 'A' + 'a';
  if (r == 0x17F) return 's';
  if (r == 0x212A) return 'k';
  return r;
}

struct FileSystemRow {
  std::string_view value;
  std::string_view label;
  std::string_view diskutil;
  int max_name;
};

// In the order ParseFileSystem tries the names.
constexpr std::array<FileSystemRow, 4> kFileSystems{{
    // exFAT keeps a label of at most 11 UTF-16 units (mkfs.exfat refuses a
    // longer one after the partition table has been written).
    {"exfat", "exFAT", "ExFAT", 11},
    {"apfs", "APFS", "APFS", 63},
    {"hfs", "Mac OS Extended (Journaled)", "JHFS+", 63},
    {"fat32", "MS-DOS (FAT32)", "FAT32", 11},
}};

const FileSystemRow* FindFileSystem(std::string_view value) {
  for (const auto& row : kFileSystems) {
    if (row.value == value) return &row;
  }
  return nullptr;
}

// text equals the lower-case ASCII name under simple case folding.
bool EqualFold(std::string_view text, std::string_view name) {
  std::vector<char32_t> runes = Runes(text);
  if (runes.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (FoldRune(runes[i]) != static_cast<char32_t>(name[i])) return false;
  }
  return true;
}

int HexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string USB::SpeedString() const {
  static constexpr std::array<std::string_view, 6> kSpeeds{
      "USB 1 (1.5 Mbit/s)", "USB 1 (12 Mbit/s)", "USB 2 (480 Mbit/s)",
      "USB 3 (5 Gbit/s)",   "USB 3 (10 Gbit/s)", "USB 3 (20 Gbit/s)",
  };
  if (Speed >= 0 && Speed < static_cast<int>(kSpeeds.size())) {
    return std::string(kSpeeds[static_cast<std::size_t>(Speed)]);
  }
  return fmt::format("USB (speed code {})", Speed);
}

std::optional<std::string> decodeHexSerial(std::string_view serial) {
  if (serial.size() < 8 || serial.size() % 2 != 0) return std::nullopt;
  std::string decoded;
  decoded.reserve(serial.size() / 2);
  for (std::size_t i = 0; i < serial.size(); i += 2) {
    int hi = HexNibble(serial[i]);
    int lo = HexNibble(serial[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char c = static_cast<char>(hi * 16 + lo);
    if (!(IsAsciiLetter(c) || IsDigit(c) || c == ' ' || c == '-')) {
      return std::nullopt;
    }
    decoded.push_back(c);
  }
  return std::string(base::TrimSpace(decoded));
}

bool LooksLikeDriveSerial(std::string_view s) {
  if (s.size() < 6) return false;
  bool letter = false;
  bool digit = false;
  for (char c : s) {
    letter = letter || IsAsciiLetter(c);
    digit = digit || IsDigit(c);
  }
  return letter && digit;
}

std::string USB::DriveSerial() const {
  std::string candidate = Serial;
  if (auto decoded = decodeHexSerial(Serial); decoded && !decoded->empty()) {
    candidate = *decoded;
  }
  return LooksLikeDriveSerial(candidate) ? candidate : "";
}

std::string Disk::Kind() const {
  if (!SolidState) return "\u2013";
  return *SolidState ? "SSD" : "HDD";
}

std::string Disk::Location() const { return Internal ? "internal" : "external"; }

bool Volume::System() const {
  for (const auto& role : Roles) {
    if (role == "System") return true;
  }
  return false;
}

bool Volume::Visible() const {
  // Built once: the roles of helper volumes that a user never sees.
  static const std::array<std::string_view, 6> kHidden{
      "Preboot", "Recovery", "VM", "Update", "xART", "Hardware"};
  if (Name.empty()) return false;
  for (const auto& role : Roles) {
    for (auto hidden : kHidden) {
      if (role == hidden) return false;
    }
  }
  return true;
}

std::string FileSystem::Label() const {
  const auto* row = FindFileSystem(value_);
  return row ? std::string(row->label) : "";
}

std::string FileSystem::Scheme() const {
  return value_ == "apfs" || value_ == "hfs" ? "GPT" : "MBR";
}

std::string FileSystem::Diskutil() const {
  const auto* row = FindFileSystem(value_);
  return row ? std::string(row->diskutil) : "";
}

int FileSystem::maxName() const {
  const auto* row = FindFileSystem(value_);
  return row ? row->max_name : 0;
}

base::Result<void> FileSystem::CheckName(std::string_view name) const {
  std::vector<char32_t> runes = Runes(name);
  bool blank = true;
  for (char32_t r : runes) blank = blank && IsSpaceRune(r);
  if (blank) return base::Fail(base::Error("the volume needs a name"));
  // exFAT counts its label in UTF-16 units: a character outside the Basic
  // Multilingual Plane (an emoji, say) takes two.
  std::size_t length = runes.size();
  if (value_ == "exfat")
    length += static_cast<std::size_t>(
        std::count_if(runes.begin(), runes.end(), [](char32_t r) { return r > 0xFFFF; }));
  if (length > static_cast<std::size_t>(maxName())) {
    return base::Fail(base::Error(fmt::format(
        "{} names have at most {} characters", Label(), maxName())));
  }
  bool bad = name.starts_with("-");
  // A bidirectional control counts as a control character: in a label it
  // would turn around the words that every program prints after it. Bytes
  // that are no UTF-8 name no character at all, and the disk tools, which
  // take names as UTF-8, refuse them.
  for (std::string_view rest = name; !rest.empty();) {
    auto [r, width] = base::utf8::Decode(rest);
    rest.remove_prefix(width);
    if (r == '/' || r == ':' || r == '\\' || r <= 0x1F || (r >= 0x7F && r <= 0x9F) ||
        base::IsBidiControl(r) || (r == base::utf8::kRuneError && width == 1)) {
      bad = true;
    }
  }
  if (bad) {
    return base::Fail(base::Error(fmt::format(
        "the name {} contains a character that is not allowed",
        base::Quote(name))));
  }
  if (value_ == "fat32") {
    constexpr std::u32string_view kFatForbidden = U"\"*+,.;<=>?[]|";
    for (char32_t r : runes) {
      if (r > 0x7F || kFatForbidden.find(r) != std::u32string_view::npos) {
        return base::Fail(base::Error(
            "MS-DOS (FAT32) names may only use letters, digits, spaces and "
            "_ - ! # $ % & ' ( ) @ ^ { } ~"));
      }
    }
    // A FAT name may not begin with a blank (the rule of the directory
    // entries, where the label is kept too); mkfs.fat refuses it.
    if (name.starts_with(' '))
      return base::Fail(base::Error("MS-DOS (FAT32) names cannot begin with a space"));
  }
  return base::Ok();
}

namespace {
base::Error NotAnID(std::string_view s, std::string_view example) {
  return base::Error(
      fmt::format("{} is not a valid disk identifier (example: {})", base::Quote(s), example));
}
}  // namespace

base::Result<std::string> NormalizeID(std::string_view text, std::string_view example) {
  std::string_view s = text;
  if (s.starts_with("/dev/")) s.remove_prefix(5);
  if (s.starts_with("rdisk")) s.remove_prefix(1);
  if (!MatchID(s)) return base::Fail(NotAnID(s, example));
  return std::string(s);
}

base::Result<std::string> NormalizeLinuxID(std::string_view text, std::string_view example) {
  std::string_view s = text;
  if (s.starts_with("/dev/")) s.remove_prefix(5);
  // "disk2" passed the shared pattern and was then looked up as a kernel
  // name: "disk disk2 not found" hid that the name has the wrong form here.
  if (!MatchLetterDisk(s) && !MatchNumberedDisk(s)) return base::Fail(NotAnID(s, example));
  return std::string(s);
}

bool IsID(std::string_view text) { return NormalizeID(text).has_value(); }

std::string WholeDisk(std::string_view id) {
  std::string_view device;
  bool numbered = false;
  if (MatchLetterDisk(id, &device, &numbered) && numbered) {
    return std::string(device);
  }
  if (MatchNumberedDisk(id, &device, &numbered) && numbered) {
    return std::string(device);
  }
  if (id.starts_with("disk")) {
    std::size_t s = id.find('s', 4);
    if (s != std::string_view::npos) return std::string(id.substr(0, s));
  }
  return std::string(id);
}

base::Result<FileSystem> ParseFileSystem(std::string_view text) {
  for (const auto& row : kFileSystems) {
    if (EqualFold(text, row.value)) {
      return FileSystem(std::string(row.value));
    }
  }
  return base::Fail(base::Error(
      fmt::format("unknown file system {} \u2013 use exfat, apfs, hfs or fat32",
                  base::Quote(text))));
}

ImportantFlags Important(const std::vector<Volume>& volumes) {
  ImportantFlags flags;
  for (const auto& v : volumes) {
    flags.System = flags.System || v.System();
    flags.Backup = flags.Backup || v.Backup;
  }
  return flags;
}

}  // namespace platterly::disk
