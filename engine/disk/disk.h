// Plain value types for physical disks, their USB identity and their
// volumes, the four file systems a disk can be formatted with, and the pure
// rules every layer applies to disk identifiers, USB serial numbers and
// volume names. No input or output happens here; every function is total and
// returns a value or an error whose message is a complete sentence without a
// trailing full stop (callers add their context in front).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace platterly::disk {

// The USB device that carries a disk.
struct USB {
  std::string Vendor{};         // USB vendor name string, white space trimmed
  std::string Product{};        // USB product name string, white space trimmed
  std::string Serial{};         // USB serial string, trimmed, not hex-decoded
  std::uint16_t VendorID = 0;   // 0 when none or above 65535
  std::uint16_t ProductID = 0;  // 0 when none or above 65535
  int Speed = 0;                // the system's device-speed code

  // "USB 1 (1.5 Mbit/s)" ... "USB 3 (20 Gbit/s)" for codes 0-5, otherwise
  // "USB (speed code N)".
  std::string SpeedString() const;
  // The drive's own serial number when the bridge passes it on (possibly as
  // hexadecimal text), else "" (the bridge's own serial is not a drive's).
  std::string DriveSerial() const;

  bool operator==(const USB&) const = default;
};

// How the system knew a disk when it looked it up: what the platform layer
// compares, when it opens the disk's device later to write to it, to prove
// that the device is still that very disk and not another one given its
// name since (a stick pulled out while a question waited, and another
// plugged in). Filled by the platform's lookup; never shown, listed or sent.
struct Instance {
  std::uint64_t Device = 0;                 // device number (Linux: major and minor)
  std::optional<std::uint64_t> Sequence{};  // the kernel's disk sequence number: new for
                                            // every disk attached and medium inserted since
                                            // boot; absent where the kernel has none
  std::string Serial{};                     // the drive's own serial as the system took it, or ""

  bool operator==(const Instance&) const = default;
};

// One physical disk as the system lists it.
struct Disk {
  std::string ID{};              // whole-disk identifier, e.g. "disk4" or "sdb"
  std::string Model{};           // media name, surrounding white space removed
  std::string Protocol{};        // bus protocol as reported; "USB" marks a bridge
  std::string SMARTStatus{};     // the system's own SMART verdict text; may be ""
  std::int64_t Size = 0;         // capacity in bytes
  std::int64_t BlockSize = 512;  // device block size; never below 512
  bool Internal = false;
  std::optional<bool> SolidState{};  // absent when the system does not say
  std::optional<disk::USB> USB{};    // present only when the USB device was found
  std::optional<disk::Instance> Instance{};  // absent when not filled by a lookup

  // "SSD", "HDD", or "–" (en dash) when SolidState is absent.
  std::string Kind() const;
  // "internal" or "external".
  std::string Location() const;

  bool operator==(const Disk&) const = default;
};

// One volume on a disk.
struct Volume {
  std::string ID{};                  // e.g. "disk4s2"
  std::string Name{};                // may be empty
  std::string MountPoint{};          // empty when not mounted or not given
  std::int64_t Bytes = 0;            // partition size, or space in use of an APFS volume
  std::vector<std::string> Roles{};  // APFS roles in reported order
  bool Backup = false;               // holds Time Machine backups

  // One of Roles is exactly "System" (the volume starts a Mac).
  bool System() const;
  // Name is non-empty and no role is a hidden one (Preboot, Recovery, VM,
  // Update, xART, Hardware).
  bool Visible() const;

  bool operator==(const Volume&) const = default;
};

// A file-system name: exactly one of "exfat", "apfs", "hfs", "fat32" when
// made by ParseFileSystem. Other values read empty tables (Label "",
// Diskutil "", maxName 0) and the scheme "MBR".
class FileSystem {
 public:
  FileSystem() = default;
  explicit FileSystem(std::string value) : value_(std::move(value)) {}

  const std::string& String() const { return value_; }

  std::string Label() const;     // display name, e.g. "exFAT"
  std::string Scheme() const;    // "GPT" for apfs and hfs, else "MBR"
  std::string Diskutil() const;  // format name passed to diskutil, e.g. "ExFAT"
  // Longest volume name in characters; exFAT counts UTF-16 units (11), so
  // a character outside the Basic Multilingual Plane counts twice there.
  int maxName() const;

  // Checks a volume name for this file system; the first failing rule gives
  // the error. Control characters include the bidirectional ones
  // (base::IsBidiControl), and bytes that are no UTF-8 are refused like
  // them; a FAT32 name may not begin with a space. What passes, the disk
  // tools take as it is. The name is accepted unchanged (not trimmed).
  base::Result<void> CheckName(std::string_view name) const;

  bool operator==(const FileSystem&) const = default;

 private:
  std::string value_{};
};

inline const FileSystem kExFAT{"exfat"};
inline const FileSystem kAPFS{"apfs"};
inline const FileSystem kHFS{"hfs"};
inline const FileSystem kFAT32{"fat32"};

// Where a volume of a given size starts: the partition table and the usual
// alignment gap come before it.
inline constexpr std::int64_t kVolumeStart = std::int64_t{1} << 20;

// A format request. Size <= 0: one volume over the whole disk; Size > 0: a
// volume of that many bytes followed by free space, starting kVolumeStart
// bytes into the disk, so that it ends at kVolumeStart + Size.
struct FormatSpec {
  FileSystem FS{};
  std::string Name{};
  std::int64_t Size = 0;
};

// The canonical form of a disk identifier typed by a user: "/dev/" and the
// "r" of "rdisk" are removed; partition suffixes stay. Error:
// `"x" is not a valid disk identifier (example: disk4)`, with the platform's
// example identifier in place of disk4.
base::Result<std::string> NormalizeID(std::string_view text, std::string_view example = "disk4");
// NormalizeID as the Linux layer takes disk names: only the kernel's forms.
// "/dev/" is removed; the macOS forms (disk4, rdisk4, disk4s2) name no Linux
// disk and are refused like any other text, with the text after "/dev/"
// quoted: `"rdisk2" is not a valid disk identifier (example: sdb)`.
base::Result<std::string> NormalizeLinuxID(std::string_view text, std::string_view example);
// True when NormalizeID accepts the text.
bool IsID(std::string_view text);
// The whole-disk identifier of a partition identifier (disk4s2 -> disk4,
// sdb1 -> sdb, nvme0n1p2 -> nvme0n1, mmcblk0p1 -> mmcblk0); any other text is
// returned unchanged.
std::string WholeDisk(std::string_view id);

// Compares the text, ignoring case, with exfat, apfs, hfs, fat32. Error:
// `unknown file system "x" – use exfat, apfs, hfs or fat32`.
base::Result<FileSystem> ParseFileSystem(std::string_view text);

// Whether any volume is a system volume, and whether any holds backups.
struct ImportantFlags {
  bool System = false;
  bool Backup = false;
};
ImportantFlags Important(const std::vector<Volume>& volumes);

// The hex decoding step of DriveSerial: the decoded text (trimmed) when the
// raw serial is >= 8 bytes, of even length, valid hex, and every decoded byte
// is an ASCII letter, digit, space or "-"; otherwise nothing.
std::optional<std::string> decodeHexSerial(std::string_view serial);
// At least 6 bytes, at least one ASCII letter and one ASCII digit.
bool LooksLikeDriveSerial(std::string_view s);

}  // namespace platterly::disk
