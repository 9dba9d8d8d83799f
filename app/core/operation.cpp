/*
 * Describes one engine operation on a disk: its identifier, its title, the command line that
 * starts it, and how two operations compare. The factories store the payload of their case, a
 * table indexed by the case supplies the fixed texts, and arguments() combines the two into what
 * the engine is given.
 */
#include "core/operation.h"

namespace platterly::app {

namespace {

struct CaseInfo {
  const char* prefix;
  const char* title;
  const char* command;
};

// In the order of Operation::Case.
constexpr CaseInfo kCases[] = {
    {"usb-", "Reading SMART over USB", "usb"},
    {"test-", "Read test", "test"},
    {"full-", "Full surface scan", "test"},
    {"rescue-", "Rescue copy", "rescue"},
    {"repair-", "Repair unreadable sectors", "repair"},
    {"capacity-", "Capacity test", "capacity"},
    {"format-", "Erase", "format"},
    {"wipe-", "Erase securely", "wipe"},
    {"inspect-", "Used-drive check", "inspect"},
    {"bench-", "Benchmark", "bench"},
};

// The case's number is the row index, with no range check. A new case needs its row at the same
// position, or later cases take the wrong texts.
const CaseInfo& Info(Operation::Case c) { return kCases[static_cast<std::size_t>(c)]; }

}  // namespace

Operation Operation::rescue(Disk disk, QString image) {
  Operation op(Case::rescue, std::move(disk));
  op.image_ = std::move(image);
  return op;
}

// Absent ranges and an empty list give the same command line, without -range, yet the two
// operations do not compare equal.
Operation Operation::repair(Disk disk, std::optional<std::vector<RepairRange>> ranges) {
  Operation op(Case::repair, std::move(disk));
  op.ranges_ = std::move(ranges);
  return op;
}

Operation Operation::format(Disk disk, FormatOptions options) {
  Operation op(Case::format, std::move(disk));
  op.options_ = std::move(options);
  return op;
}

Operation Operation::wipe(Disk disk, bool full) {
  Operation op(Case::wipe, std::move(disk));
  op.full_ = full;
  return op;
}

// The prefix keeps operations on one disk apart: a read test of sdb is "test-sdb", a full scan
// "full-sdb".
QString Operation::id() const { return QLatin1String(Info(case_).prefix) + disk_.id; }

QString Operation::title() const { return QLatin1String(Info(case_).title); }

QStringList Operation::arguments() const {
  const QString& id = disk_.id;
  QStringList args{QLatin1String(Info(case_).command), QStringLiteral("--json"), id};
  if (case_ == Case::fullScan) args.push_back(QStringLiteral("-full"));
  if (case_ == Case::rescue) args.push_back(image_);
  const bool changes_disk = case_ == Case::repair || case_ == Case::capacity ||
                            case_ == Case::format || case_ == Case::wipe;
  // The confirmation repeats the disk identifier given as the target.
  if (changes_disk) args << QStringLiteral("-confirm") << id;
  if (case_ == Case::repair && ranges_) {
    for (const RepairRange& r : *ranges_) {
      // Each range gets its own flag: 100 to 200 becomes "-range" "100:200".
      args << QStringLiteral("-range")
           << QString::number(r.start) + u':' + QString::number(r.end);
    }
  }
  if (case_ == Case::format) {
    args << QStringLiteral("-fs") << options_.fileSystem.rawValue() << QStringLiteral("-name")
         << options_.name;
  }
  if (case_ == Case::wipe) {
    args << QStringLiteral("-verify") << (full_ ? QStringLiteral("full") : QStringLiteral("sample"));
  }
  // The engine refuses to destroy an important disk without this flag; the
  // app has asked the user first. A repair keeps the data and never gets it.
  const bool destroys = case_ == Case::capacity || case_ == Case::format || case_ == Case::wipe;
  if (destroys && disk_.importance()) args.push_back(QStringLiteral("-important"));
  return args;
}

bool Operation::operator==(const Operation& other) const {
  // Payloads of other cases keep their defaults, so comparing them all is
  // comparing the case's own.
  return case_ == other.case_ && disk_ == other.disk_ && image_ == other.image_ &&
         ranges_ == other.ranges_ && options_ == other.options_ && full_ == other.full_;
}

// Only the disk's identifier is hashed although equality compares the whole disk. Equal operations
// still hash alike; others may collide.
size_t qHash(const Operation& operation, size_t seed) {
  size_t h = qHashMulti(seed, static_cast<int>(operation.kind()), operation.disk().id,
                        operation.image(), operation.options(), operation.full());
  if (const auto& ranges = operation.ranges()) {
    for (const RepairRange& r : *ranges) h = qHashMulti(h, r.start, r.end);
  }
  return h;
}

// Keep these cases in step with changes_disk in arguments(), which decides on -confirm.
bool Operation::changesDisk() const {
  switch (case_) {
    case Case::repair:
    case Case::capacity:
    case Case::format:
    case Case::wipe:
      return true;
    case Case::readUSB:
    case Case::readTest:
    case Case::fullScan:
    case Case::rescue:
    case Case::inspect:
    case Case::bench:
      return false;
  }
  return false;
}

// Adds the rescue copy, which changesDisk() leaves out.
bool Operation::runsAgainOnSameDriveOnly() const {
  return changesDisk() || case_ == Case::rescue;
}

}  // namespace platterly::app
