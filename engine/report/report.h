// The human-readable disk report and the building blocks every terminal
// command writes its output with: section headers, label/value rows,
// continuation lines and the disk table. Decoding happened before; this
// package only reads the disk, the SMART record and the health verdict.
//
// Text that came from a device or the system (models, serial numbers, USB
// strings, attribute names, raw texts, self-test texts, error messages) is
// stripped of control characters before it is written, so a hostile drive
// cannot move the cursor or change colours. Texts that callers hand to
// Header, Row and Continue are written as given (callers paint them).
#pragma once

#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "disk/disk.h"
#include "health/health.h"
#include "smart/data.h"
#include "system/texts.h"

namespace platterly::report {

// The colour sequence of a health level: GOOD green, CAUTION yellow, BAD
// red, UNKNOWN (and anything else) dim.
std::string_view LevelCode(health::Level level);

// The title of a header or a disk line: the parts, stripped of control
// characters, joined by " · ", leaving out empty ones, so that a disk
// without a model name (virtio disks have none) reads "Repair vda · 274.9 GB"
// and not "Repair vda ·  · 274.9 GB". Every command names its disk this way.
std::string Title(std::initializer_list<std::string_view> parts);

// The feature names joined by ", "; a feature whose enabled flag is present
// and false reads "<name> (off)".
std::string FeatureList(const std::vector<smart::Feature>& features);

// Where Row's values and Continue's lines start: two blanks and the label
// padded to 24 characters.
inline constexpr int kValueColumn = 26;

// Writes to one output, with or without colour. A small value: copy it.
struct Printer {
  std::ostream* W = nullptr;  // the output; never null when writing
  bool Color = false;         // write colour sequences
  // First line of the USB hint under a report without SMART data: a fact
  // of the platform, from the platform text table.
  std::string_view NoUSBPassThrough = system::LinuxTexts.NoUSBPassThrough;

  Printer() = default;
  Printer(std::ostream& w, bool color) : W(&w), Color(color) {}

  // "━━ title " and "━" up to 72 characters (at least three); bold cyan.
  void Header(std::string_view title) const;
  // "  " + label padded to 24 (dim) + value; nothing when value is empty.
  void Row(std::string_view label, std::string_view value) const;
  // text indented under the value column (column 27), unchanged.
  void Continue(std::string_view text) const;
  // An empty line.
  void Blank() const;
  // sequence + text + reset when colour is on and the sequence is not
  // empty; otherwise the text unchanged. Writes nothing.
  std::string Paint(std::string_view sequence, std::string_view text) const;

  // The disk table: a header line and one line per disk; numbered adds a
  // "1)" column in front.
  void DiskList(const std::vector<disk::Disk>& disks, bool numbered) const;

  // The full report of one disk. record may be null, read_error absent;
  // usb_note says why the disk's USB bridge cannot pass SMART commands
  // (empty when it can or when the disk is not on USB). Returns the
  // evaluation of the record by the health rules.
  health::Result Report(const disk::Disk& d, const smart::Data* record,
                        const std::optional<base::Error>& read_error, std::string_view usb_note) const;

  // Sections of Report.
  void identity(const disk::Disk& d, const smart::Data* record) const;
  void values(const disk::Disk& d, const smart::Data& record, const health::Result& eval) const;
  void crossCheck(const smart::Data& record) const;
  void AttrTable(const smart::Data& record) const;
  void noSMART(const disk::Disk& d, const std::optional<base::Error>& read_error,
               std::string_view usb_note) const;
};

}  // namespace platterly::report
