// One long job on one disk that the app runs through the privileged helper:
// what the user picked in the operations menu or confirmed in a dialog. It
// names its title, its identity for lists and the activity center, and the
// engine command line the helper is asked to run (the helper accepts
// exactly these command lines).
#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/erase.h"
#include "core/records.h"

namespace platterly::app {

// A byte range of the disk, end exclusive.
struct RepairRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const RepairRange&) const = default;
};

class Operation {
 public:
  enum class Case {
    readUSB,    // read SMART over USB pass-through
    readTest,   // sampled surface read test
    fullScan,   // full surface read test
    rescue,     // rescue copy into an image file
    repair,     // rewrite unreadable sectors
    capacity,   // test how much the disk really stores (destroys its data)
    format,     // erase and format
    wipe,       // overwrite with zeros, verify, certify
    inspect,    // used-drive check
    bench,      // speed benchmark
  };

  static Operation readUSB(Disk disk) { return Operation(Case::readUSB, std::move(disk)); }
  static Operation readTest(Disk disk) { return Operation(Case::readTest, std::move(disk)); }
  static Operation fullScan(Disk disk) { return Operation(Case::fullScan, std::move(disk)); }
  // image: the path of the image file to write, passed on unchanged.
  static Operation rescue(Disk disk, QString image);
  // ranges: the byte ranges to repair; none or empty repairs the whole disk.
  static Operation repair(Disk disk, std::optional<std::vector<RepairRange>> ranges);
  static Operation capacity(Disk disk) { return Operation(Case::capacity, std::move(disk)); }
  static Operation format(Disk disk, FormatOptions options);
  // full: verify every sector instead of a sample.
  static Operation wipe(Disk disk, bool full);
  static Operation inspect(Disk disk) { return Operation(Case::inspect, std::move(disk)); }
  static Operation bench(Disk disk) { return Operation(Case::bench, std::move(disk)); }

  Case kind() const { return case_; }
  const Disk& disk() const { return disk_; }
  // The payloads; meaningful only for their case.
  const QString& image() const { return image_; }
  const std::optional<std::vector<RepairRange>>& ranges() const { return ranges_; }
  const FormatOptions& options() const { return options_; }
  bool full() const { return full_; }

  // The same operation on its disk as listed anew (what it holds, and so
  // its importance, may have changed since).
  Operation withDisk(Disk disk) const {
    Operation op = *this;
    op.disk_ = std::move(disk);
    return op;
  }

  // A prefix for the case followed by the disk's identifier ("full-sdb").
  QString id() const;
  // The operation's name as the sheet's header and the activity center show it.
  QString title() const;
  // The engine command line, without the program path.
  QStringList arguments() const;
  // It writes to the disk: a repair, capacity test, format or wipe. Run
  // again, it asks the first run's questions again.
  bool changesDisk() const;
  // Run again ("Continue" and "Try again" of a rescue), it runs only on the
  // drive of the first run: the jobs that write to the disk, and the rescue,
  // whose image and map hold what it read of that drive.
  bool runsAgainOnSameDriveOnly() const;

  // Same case with equal payloads, every field compared.
  bool operator==(const Operation& other) const;

 private:
  Operation(Case c, Disk disk) : case_(c), disk_(std::move(disk)) {}

  Case case_;
  Disk disk_;
  QString image_;
  std::optional<std::vector<RepairRange>> ranges_;
  FormatOptions options_;
  bool full_ = false;
};

// Hashes the case, the disk's identifier and the payload: equal operations
// hash alike.
size_t qHash(const Operation& operation, size_t seed = 0);

}  // namespace platterly::app
