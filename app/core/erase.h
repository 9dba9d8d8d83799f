// Models of the two operations that erase a whole disk: the file-system
// choice with its display names, partition scheme and name-length limit; the
// format options with the validation the erase sheet shows under the name
// field; and the plan of a secure erase with its explanation text.
#pragma once

#include <QHashFunctions>
#include <QString>

#include <array>
#include <optional>

#include "core/records.h"

namespace platterly::app {

// The new file system of a format; raw values are the engine's `-fs` values.
// Converts to and from its case, so `FileSystemChoice::exfat` and a switch
// over it work as for a plain enumeration.
class FileSystemChoice {
 public:
  enum Value { exfat, apfs, hfs, fat32 };

  constexpr FileSystemChoice(Value value) : value_(value) {}  // NOLINT: implicit by design
  constexpr operator Value() const { return value_; }         // NOLINT

  // Every case, in the order they are offered.
  static constexpr std::array<Value, 4> kAllCases = {exfat, apfs, hfs, fat32};
  // The case with this raw value; nothing for any other text.
  static std::optional<FileSystemChoice> FromRawValue(const QString& raw);

  // "exfat", "apfs", "hfs", "fat32".
  QString rawValue() const;
  // The name shown to the user: "exFAT", "APFS", "Mac OS Extended (Journaled)",
  // "MS-DOS (FAT32)".
  QString title() const;
  // The partition scheme named for the choice: "Master Boot Record" or "GUID".
  QString scheme() const;
  // The longest volume name in user-perceived characters: 15, 63, 63, 11.
  int LongestName() const;

 private:
  Value value_;
};

// What a format makes: the file system and the new volume's name, passed to
// the engine unchanged.
struct FormatOptions {
  FileSystemChoice fileSystem = FileSystemChoice::exfat;
  QString name;

  // Absent when the options may be used, else the one sentence to show; the
  // erase sheet offers its confirm button only while it is absent.
  std::optional<QString> validationMessage() const;

  bool operator==(const FormatOptions& other) const {
    return fileSystem == other.fileSystem && name == other.name;
  }
};
size_t qHash(const FormatOptions& options, size_t seed = 0);

// A secure erase the user is about to confirm.
struct WipePlan {
  Disk disk;

  // The explanation of the secure-erase confirmation: what is overwritten and
  // lost, about how long it takes, and for anything but a hard disk that
  // spare cells stay out of reach.
  QString summary() const;
  // The estimated time in seconds: 150 MB/s for a hard disk, 30 MB/s else.
  double EstimatedSeconds() const;
};

}  // namespace platterly::app
