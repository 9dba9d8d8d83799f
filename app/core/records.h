// The app's models of the engine's JSON wire records: the documents of
// `list --json`, `info --json` and `upload --json`, the event lines of the
// long operations and the result records those events carry.
//
// Field names are the wire keys converted from snake case (`has_smart` →
// `hasSmart`). A field that the engine may leave out is a std::optional and
// is absent when its key is missing or its value is JSON null; every other
// field must be present with a value of its type, or the record fails to
// decode. Keys the app does not declare are ignored. The records are plain
// values, decoded by engineDecoder() and never encoded by the app, except
// HealthLevel, which the drive history stores as its wire text.
//
// "int" and "int64" of the wire are both std::int64_t here: the app runs on
// 64-bit machines, where the machine word is 64 bits.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/platform_texts.h"

namespace platterly::app {

// --- Tolerant enumerations ----------------------------------------------------
//
// Each is a string on the wire. The ordinary construction from a text
// (Parse...) accepts only the listed texts; decoding from JSON never fails on
// an unknown text but yields the catch-all case (a value that is not a string
// still fails).

// Health level of a report, read test, rescue, repair and capacity test.
// Catch-all: unknown.
enum class HealthLevel { good, caution, bad, unknown };
// The wire text: "GOOD", "CAUTION", "BAD", "UNKNOWN" (the drive history
// stores it).
QString WireText(HealthLevel level);
std::optional<HealthLevel> ParseHealthLevel(const QString& text);
// The level's name as the screens, the tray and the notifications write it:
// "Good", "Caution", "Bad", "Unknown" (defined with the display formatters).
QString LevelName(HealthLevel level);

// The one decoding routine of the three four-case enumerations: the index of
// the text in the table, or the last index when none matches.
std::size_t DecodeEnumIndex(std::span<const char* const> table, const QString& text);

// --- Disks ------------------------------------------------------------------------

struct Disk {
  // Catch-all: unknown.
  enum class Kind { ssd, hdd, unknown };

  struct USB {
    std::optional<QString> vendor;
    std::optional<QString> product;
    QString vendorId;   // four lower-case hexadecimal digits
    QString productId;  // four lower-case hexadecimal digits
    QString speed;
    bool smartOverUsb = false;
    std::optional<QString> unsupported;
    // The USB device's own serial string, when the engine writes one; what
    // tells two sticks of one make apart when neither has SMART data.
    std::optional<QString> serial;
    bool operator==(const USB&) const = default;
  };

  struct Volume {
    QString id;
    QString name;
    std::optional<QString> mountPoint;
    std::optional<std::int64_t> bytes;
    std::optional<bool> system;
    std::optional<bool> backup;

    // The volume has the system role (`system` present and true).
    bool IsSystem() const { return system.value_or(false); }
    // The volume holds Time Machine backups (`backup` present and true).
    bool IsBackup() const { return backup.value_or(false); }
    bool operator==(const Volume&) const = default;
  };

  QString id;
  QString model;
  QString protocol;
  std::optional<QString> osSmartStatus;
  std::int64_t sizeBytes = 0;
  std::int64_t blockSize = 0;
  bool internal = false;
  Kind kind = Kind::unknown;
  std::optional<USB> usb;
  std::optional<std::vector<Volume>> volumes;
  std::optional<bool> bootable;
  std::optional<bool> timeMachine;

  // Why this disk must not be erased or tested destructively without a
  // second confirmation, in the words of the platform's text table ("starts
  // a Mac (macOS on “…”)", on Linux "holds the running system (Linux on
  // “…”)"); absent for an ordinary disk. A volume whose name is nothing but
  // control characters and spaces is named by neither: "starts a Mac",
  // "holds backups". The engine fills the volumes and both flags for
  // external disks only, so internal disks never have one.
  std::optional<QString> importance(const PlatformTexts& texts = hostPlatformTexts()) const;
  // One of its volumes has the system role, or the engine flags it as
  // starting the system (`bootable`).
  bool HoldsSystem() const;
  // The name of the first system or backup volume, whichever comes first in
  // list order, without control characters and spaces at its ends: what the
  // important-disk confirmation asks the user to type. Absent when that
  // name leaves nothing that could be typed, as without such a volume.
  std::optional<QString> importantVolumeName() const;
  // The volumes in one line ("DATA (500.1 GB), EFI"), an unnamed one by its
  // identifier ("sdb1 (1 GB)"); absent without volumes.
  std::optional<QString> volumeSummary() const;

  // Display texts (formatters.cpp).
  // USB vendor and product when both are known, else the model.
  QString displayName() const;
  // Where it is attached · its size · its kind.
  QString subtitle() const;

  bool operator==(const Disk&) const = default;
};
std::optional<Disk::Kind> ParseDiskKind(const QString& text);

// Whether `now`, listed under a disk's name, is still the drive that
// `before` was, as far as the two listings and the drive serials of their
// reports tell: the same model and size, the same USB device (vendor and
// product, names and numbers, and the device serial, or none on both) or
// USB on neither, and the same drive serial where both reports have one (a
// report without SMART data has none, which tells nothing). Linux gives a
// disk's name to the next disk attached once it is free.
bool SameDrive(const Disk& before, const std::optional<QString>& beforeSerial, const Disk& now,
               const std::optional<QString>& nowSerial);
// Whether a serial shows that `now` is the drive `before` was: the same
// drive serial in both reports, or the same USB device serial in both
// listings. Two sticks of one model and size without serials cannot be told
// apart, so after the name was seen free this is what tells the same drive.
bool SerialProvesSameDrive(const Disk& before, const std::optional<QString>& beforeSerial,
                           const Disk& now, const std::optional<QString>& nowSerial);

struct DiskList {
  std::int64_t schema = 0;
  std::vector<Disk> disks;
  bool operator==(const DiskList&) const = default;
};

// --- Reports ------------------------------------------------------------------------

struct Report {
  struct Drive {
    struct Feature {
      QString name;
      std::optional<bool> enabled;
      bool operator==(const Feature&) const = default;
    };
    std::optional<std::int64_t> rotationRpm;  // 0: solid state
    std::optional<QString> formFactor;
    std::optional<QString> interface;
    std::optional<QString> linkMax;
    std::optional<QString> linkCurrent;
    std::optional<QString> standard;
    std::optional<std::int64_t> logicalBlockSize;
    std::vector<Feature> features;

    // Display texts (formatters.cpp).
    // "SSD" or "HDD · 7,200 rpm", then the form factor, joined by " · ".
    std::optional<QString> summary() const;
    // The interface and its link speed, with the fastest speed when it differs.
    std::optional<QString> linkSummary() const;
    bool operator==(const Drive&) const = default;
  };

  struct Health {
    HealthLevel level = HealthLevel::unknown;
    QStringList reasons;
    QStringList notes;
    std::optional<std::int64_t> lifePercent;
    bool operator==(const Health&) const = default;
  };

  struct HourSource {
    QString name;
    std::int64_t hours = 0;
    bool operator==(const HourSource&) const = default;
  };

  struct CrossCheck {
    bool consistent = false;
    std::vector<HourSource> sources;
    bool operator==(const CrossCheck&) const = default;
  };

  struct Values {
    std::optional<std::int64_t> powerOnHours;
    std::optional<std::int64_t> powerCycles;
    std::optional<QString> usage;
    std::optional<std::int64_t> temperatureC;
    std::optional<std::int64_t> highestTemperatureC;
    std::optional<std::int64_t> lowestTemperatureC;
    std::optional<std::int64_t> ratedMaxTemperatureC;
    std::optional<std::int64_t> reallocated;
    std::optional<std::int64_t> pending;
    std::optional<std::int64_t> uncorrectable;
    std::optional<std::int64_t> crcErrors;
    std::optional<std::int64_t> mediaErrors;
    std::optional<std::int64_t> availableSpare;
    std::optional<std::int64_t> bytesRead;
    std::optional<std::int64_t> bytesWritten;
    std::optional<QString> recording;
    std::optional<QString> manufactured;
    std::optional<CrossCheck> crossCheck;
    std::optional<std::int64_t> selfTestRemainingPercent;
    bool operator==(const Values&) const = default;
  };

  struct Attribute {
    std::int64_t id = 0;
    QString name;
    std::int64_t value = 0;
    std::int64_t worst = 0;
    std::int64_t thresh = 0;
    std::int64_t raw = 0;
    QString rawText;
    bool prefailure = false;
    bool critical = false;
    std::optional<QString> whenFailed;
    bool operator==(const Attribute&) const = default;
  };

  struct SelfTest {
    QString type;
    QString status;
    std::optional<bool> passed;
    std::int64_t lifetimeHours = 0;
    bool operator==(const SelfTest&) const = default;
  };

  std::int64_t schema = 0;
  Disk disk;
  bool hasSmart = false;
  std::optional<QString> error;
  std::optional<QString> model;
  std::optional<QString> serial;
  std::optional<QString> firmware;
  std::optional<QString> family;
  std::optional<QString> driveId;
  std::optional<std::int64_t> capacityBytes;
  std::optional<QString> source;
  std::optional<Drive> drive;
  Health health;
  Values values;
  std::vector<Attribute> attributes;
  std::vector<SelfTest> selfTests;
  std::optional<QString> capture;

  // A report is identified by its disk's identifier.
  const QString& id() const { return disk.id; }
  bool operator==(const Report&) const = default;
};

struct ReportList {
  std::int64_t schema = 0;
  std::vector<Report> reports;
  bool operator==(const ReportList&) const = default;
};

// --- Result records of the long operations -----------------------------------------

struct ReadTest {
  struct Offset {
    std::int64_t offset = 0;
    std::optional<std::int64_t> bytes;
    QString error;
    bool operator==(const Offset&) const = default;
  };
  struct Section {
    QString label;
    std::int64_t bytes = 0;
    double bytesPerSecond = 0;
    bool operator==(const Section&) const = default;
  };
  struct Rate {
    std::int64_t offset = 0;
    double bytesPerSecond = 0;
    std::optional<double> expectedBytesPerSecond;
    bool operator==(const Rate&) const = default;
  };

  QString mode;  // "samples" or "full"
  bool interrupted = false;
  std::int64_t bytesRead = 0;
  std::int64_t diskBytes = 0;
  double durationSeconds = 0;
  double avgBytesPerSecond = 0;
  std::vector<Offset> readErrors;
  std::vector<std::int64_t> slowReads;
  std::int64_t slowThresholdMs = 0;
  std::int64_t longestReadMs = 0;
  std::vector<Section> sections;
  std::vector<Rate> rates;
  std::vector<Rate> speedDips;
  bool speedDipsEvaluated = false;
  HealthLevel level = HealthLevel::unknown;
  QString verdict;
  bool operator==(const ReadTest&) const = default;
};

struct RescueResult {
  struct Area {
    std::int64_t offset = 0;
    std::int64_t bytes = 0;
    bool operator==(const Area&) const = default;
  };
  QString image;
  QString map;
  bool resumed = false;
  std::int64_t diskBytes = 0;
  std::int64_t rescuedBytes = 0;
  std::int64_t badBytes = 0;
  std::int64_t pendingBytes = 0;
  std::vector<Area> badAreas;
  std::int64_t badAreasTotal = 0;
  std::int64_t readErrors = 0;
  double durationSeconds = 0;
  bool interrupted = false;
  bool complete = false;
  HealthLevel level = HealthLevel::unknown;
  QString verdict;
  bool operator==(const RescueResult&) const = default;
};

struct RepairResult {
  struct Spot {
    std::int64_t offset = 0;
    std::int64_t bytes = 0;
    QString outcome;  // "repaired", "unrepaired" or "weak"
    std::int64_t zeroedSectors = 0;
    std::optional<QString> error;
    bool operator==(const Spot&) const = default;
  };
  std::int64_t checkedBytes = 0;
  std::int64_t totalBytes = 0;
  std::int64_t repaired = 0;
  std::int64_t unrepaired = 0;
  std::int64_t weak = 0;
  std::vector<Spot> spots;
  std::int64_t spotsTotal = 0;
  std::optional<std::int64_t> pendingBefore;
  std::optional<std::int64_t> pendingAfter;
  std::optional<std::int64_t> reallocatedBefore;
  std::optional<std::int64_t> reallocatedAfter;
  double durationSeconds = 0;
  bool interrupted = false;
  HealthLevel level = HealthLevel::unknown;
  QString verdict;
  std::optional<QString> error;
  bool operator==(const RepairResult&) const = default;
};

struct CapacityResult {
  std::int64_t sizeBytes = 0;
  std::int64_t goodBytes = 0;
  std::int64_t usableBytes = 0;
  std::int64_t overwrittenBytes = 0;
  std::int64_t lostBytes = 0;
  std::int64_t uncheckedBytes = 0;
  std::optional<std::int64_t> firstBad;
  std::optional<std::int64_t> wrapBytes;
  std::int64_t writeFailures = 0;
  double durationSeconds = 0;
  bool interrupted = false;
  bool formatted = false;
  // The part of the disk, from its start, that the formatted volume lies
  // in; none when nothing was formatted or an older engine did not say.
  std::optional<std::int64_t> volumeBytes;
  std::optional<QString> formatError;
  QString map;
  HealthLevel level = HealthLevel::unknown;
  QString verdict;
  bool operator==(const CapacityResult&) const = default;
};

struct FormatResult {
  QString fileSystem;  // "exfat", "apfs", "hfs" or "fat32"
  QString label;       // the file system's display name
  QString name;
  QString scheme;  // "GPT" or "MBR"
  bool operator==(const FormatResult&) const = default;
};

struct WipeResult {
  QString certificate;  // JSON text, handed back unchanged to `pdf` and `upload`
  QString result;       // "clean", "stopped" or "problems"
  QString resultText;
  QString media;
  bool formatted = false;
  std::optional<QString> formatError;
  QString map;
  bool operator==(const WipeResult&) const = default;
};

struct Inspection {
  // Catch-all: unknown.
  enum class Advice { recommended, caution, avoid, unknown };
  struct Check {
    // Catch-all: skipped.
    enum class Status { ok, warn, bad, skipped };
    QString name;
    Status status = Status::skipped;
    QString text;
    bool operator==(const Check&) const = default;
  };
  Advice advice = Advice::unknown;
  QString text;
  std::vector<Check> checks;
  bool interrupted = false;
  std::optional<Report> report;
  std::optional<ReadTest> readTest;
  std::optional<QString> cloudDriveUrl;
  std::optional<std::int64_t> cloudReports;
  bool operator==(const Inspection&) const = default;
};
std::optional<Inspection::Advice> ParseInspectionAdvice(const QString& text);
std::optional<Inspection::Check::Status> ParseCheckStatus(const QString& text);

struct BenchResult {
  struct Test {
    QString test;  // "seq-read", "rand-read", "seq-write" or "rand-write"
    QString title;
    double bytesPerSecond = 0;
    double iops = 0;
    double avgLatencyMs = 0;
    double maxLatencyMs = 0;
    std::optional<QString> error;
    bool operator==(const Test&) const = default;
  };
  std::vector<Test> tests;
  bool interrupted = false;
  std::optional<QString> writeVolume;
  std::optional<std::int64_t> writeBytes;
  std::optional<QString> writeSkipped;
  std::optional<QString> connection;
  bool operator==(const BenchResult&) const = default;
};

// --- Events and the other documents ------------------------------------------------

// One line of an engine event stream. `type` is required; every other field
// is read when present.
struct EngineEvent {
  // Catch-all: unknown.
  enum class Kind { step, progress, result, error, unknown };

  Kind type = Kind::unknown;
  std::optional<QString> message;
  std::optional<QString> phase;
  std::optional<QString> label;
  std::optional<std::int64_t> done;
  std::optional<std::int64_t> total;
  std::optional<double> bytesPerSecond;
  std::optional<std::int64_t> sample;
  std::optional<std::int64_t> samples;
  std::optional<double> percent;
  std::optional<double> etaSeconds;
  std::optional<std::int64_t> readErrors;
  std::optional<std::int64_t> slowReads;
  std::optional<Report> report;
  std::optional<ReadTest> readTest;
  std::optional<QString> error;
  std::optional<std::int64_t> badBytes;
  std::optional<QString> map;
  std::optional<std::int64_t> position;
  std::optional<RescueResult> rescue;
  std::optional<std::int64_t> repaired;
  std::optional<std::int64_t> unrepaired;
  std::optional<RepairResult> repair;
  std::optional<CapacityResult> capacity;
  std::optional<FormatResult> format;
  std::optional<WipeResult> wipe;
  std::optional<Inspection> inspection;
  std::optional<BenchResult> bench;
  bool operator==(const EngineEvent&) const = default;
};
std::optional<EngineEvent::Kind> ParseEventKind(const QString& text);

// The document of `upload --json -from`.
struct UploadResult {
  std::optional<QString> kind;  // "report" or "erasure"
  QString id;
  QString url;
  std::optional<QString> driveId;
  std::optional<QString> driveUrl;
  QString sha256;
  QString state;  // "stored", "duplicate" or "limited"
  std::int64_t driveReports = 0;
  QStringList flags;
  QStringList warnings;
  bool operator==(const UploadResult&) const = default;
};

// What the engine prints instead of the expected document when a document
// command fails.
struct EngineFailure {
  QString error;
  bool operator==(const EngineFailure&) const = default;
};

// --- The shared decoder -------------------------------------------------------------

// Why a block of bytes did not decode. Callers turn it into their own
// behaviour and never show this text to the user.
struct DecodeError {
  QString message;
};

// Decodes every engine document and every event line. Keys are converted from
// snake case and matched to the records' field names.
class EngineDecoder {
 public:
  // Instantiated for every record type above.
  template <class T>
  std::expected<T, DecodeError> decode(QByteArrayView bytes) const;
};

// The one decoder, made on first use (safely from any thread) and only read
// afterwards.
const EngineDecoder& engineDecoder();

// A wire key converted from snake case: every underscore removed and the
// letter after it upper-cased ("smart_over_usb" → "smartOverUsb").
std::string ConvertFromSnakeCase(std::string_view key);

}  // namespace platterly::app
