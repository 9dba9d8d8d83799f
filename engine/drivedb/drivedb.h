// The drive database: ATA attribute names and raw-value formats, drive
// families and warnings, and USB bridge names. Small built-in tables (42
// default attribute definitions, 12 USB bridges) are always there; on top of them
// smartmontools' drivedb.h is read as text (a C initialiser list: nothing in it
// is compiled or run).
//
// Patterns of the file are RE2 regular expressions, matched whole: drive
// patterns case-sensitively, USB patterns case-insensitively. They are
// compiled the first time a lookup needs them, so loading the file costs only
// the text scan; an entry whose pattern RE2 refuses (back-references, look-
// arounds) never matches and is left out of Models().
//
// A DB is built once and then only read. Lookups compile patterns on first use
// under a once-flag, so a DB may be read from several threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platterly::drivedb {

// How one attribute ID is named and its raw value rendered.
struct AttrDef {
  std::string Format;  // e.g. "raw48", "raw16(raw16)", "tempminmax"
  std::string Name;    // e.g. "Reallocated_Sector_Ct"; may be empty
  bool operator==(const AttrDef&) const = default;
};

// Attribute ID (1-255) -> definition.
using AttrDefs = std::map<int, AttrDef>;

// A regular expression of the file, compiled on first use. Copies share the
// compiled form.
class Pattern {
 public:
  // `text` is wrapped as "^(?:text)$" (or "^(?i:text)$" when
  // case_insensitive) before compiling.
  Pattern(std::string text, bool case_insensitive);
  ~Pattern();
  // False when RE2 refuses the pattern (compiles it if not done yet).
  bool Ok() const;
  // True when the pattern compiles and matches the whole of s.
  bool Matches(std::string_view s) const;

 private:
  struct Lazy;
  std::shared_ptr<Lazy> lazy_;
};

// One entry of the file, texts as written (escapes resolved, adjacent
// literals joined). Entries returned by Parse carry no patterns; the drive
// entries of a DB carry both (firmware none when Firmware is empty).
struct Entry {
  std::string Family;
  std::string Model;
  std::string Firmware;
  std::string Warning;
  std::string Presets;
  std::optional<drivedb::Pattern> ModelPattern;
  std::optional<drivedb::Pattern> FirmwarePattern;
};

// A USB entry of the file.
struct usbEntry {
  std::string name;     // display name, from usbName(Family)
  drivedb::Pattern pattern;  // matches "0x%04x:0x%04x", case-insensitive
  std::string devType;  // smartmontools device type, e.g. "sntrealtek"
};

// A USB bridge as the commands see it.
struct USBBridge {
  std::string Name;
  std::string DevType;
  // DevType begins with "snt" (a USB-to-NVMe bridge).
  bool NVMe() const;
  // DevType is "sntrealtek" (the only bridges that pass SMART commands).
  bool Realtek() const;
};

// Result of Lookup.
struct LookupResult {
  AttrDefs Defs;        // the defaults with the matching entry's presets applied
  std::string Family;   // empty when no entry matched
  std::string Warning;  // trimmed; empty when no entry matched
};

// Result of LookupUSB.
struct USBLookup {
  std::string Name;     // empty when not found (may also be empty when found)
  std::string DevType;  // empty when not found
  bool Found = false;
};

// A problem Parse met, with the 1-based line where it starts.
struct ParseProblem {
  int Line = 0;
  std::string Message;  // "unterminated string literal", "unterminated comment"
};

struct DB {
  std::string Path;     // file read; empty when built-in only
  std::string Version;  // "r5319, 2022-02-19" from the VERSION entry, or empty
  AttrDefs Defaults;    // built-in definitions with the DEFAULT entry applied
  std::vector<Entry> Entries;     // drive entries, file order
  std::vector<usbEntry> USB;      // USB entries, file order

  // Number of drive entries whose patterns compile (shown by `about`).
  // Compiles every drive pattern not compiled yet.
  int Models() const;

  // The first drive entry (file order) whose model pattern matches the whole
  // model and whose firmware pattern, if any, matches the whole firmware
  // decides family, warning and presets. The defaults are copied, so lookups
  // never change each other.
  LookupResult Lookup(std::string_view model, std::string_view firmware) const;

  // First USB entry of the file matching "0x%04x:0x%04x", then the built-in
  // bridge table, else not found.
  USBLookup LookupUSB(std::uint16_t vendor_id, std::uint16_t product_id) const;
};

// Largest drive database file that is read (Debian's is about 230 KiB).
inline constexpr std::int64_t kMaxFileBytes = 16 << 20;

// The first path whose file can be read (and is not larger than
// kMaxFileBytes) is parsed with New and recorded in Path; when none can be,
// New of an empty text. Never fails.
DB Load(const std::vector<std::string>& paths);

// Strict reading of one file for diagnostics: fails with "open PATH: ..."
// when it cannot be read, "PATH: file larger than N bytes", or
// "PATH:LINE: unterminated string literal" (or comment) for the first
// problem the scan met.
base::Result<DB> LoadFile(const std::string& path);

// The database from a file's text on top of the built-in tables.
DB New(std::string_view text);

// The entries of the initialiser list (texts only). Never fails: an
// unterminated comment or string ends the scan, keeping the entries closed
// before it; the problem is appended to *problems when given.
std::vector<Entry> Parse(std::string_view text,
                         std::vector<ParseProblem>* problems = nullptr);

// "USB: Box X; Bridge Y" -> "Box X, Bridge Y"; "USB: ; Bridge Y" -> "Bridge Y".
std::string usbName(std::string_view family);

// Applies every "-v ID,FORMAT[,NAME]" of the preset text to defs, in order.
void applyPresets(AttrDefs& defs, std::string_view presets);

// A rendered raw value.
struct Raw {
  std::int64_t Value = 0;
  std::string String;
};

// Renders the seven raw bytes (six raw bytes least significant first, then
// the entry's reserved byte) by format. Fewer than seven bytes read as zero
// padded; an unknown format renders the 48-bit value.
Raw RawValue(std::string_view format, std::span<const std::uint8_t> raw);

// The parenthesised part of a raw16/24/32 format, from byte n on.
std::string restString(int n, std::string_view part,
                        std::span<const std::uint8_t> raw);

// The built-in tables.
const AttrDefs& defaultAttrs();
struct BuiltinBridge {
  std::uint16_t Vendor;
  std::uint16_t Product;
  const char* Name;
  const char* DevType;
};
std::span<const BuiltinBridge> usbBridges();

}  // namespace platterly::drivedb
