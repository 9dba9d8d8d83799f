// The platform interface that the command layer is written against: the
// operations every command uses to find disks, open them raw, change their
// volumes and learn about the machine, with the records they return. The
// engine's entry hands in one implementation (linux::System on Linux,
// macos::System for the product's original platform); tests hand in fakes.
// The long disk jobs never see a System, only RawDevice / RawWritable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "disk/disk.h"
#include "drivedb/drivedb.h"
#include "sat/session.h"
#include "sat/transport.h"
#include "smart/data.h"

namespace platterly::system {

// End of a device or file: ReadAt returns it together with the bytes that
// were read before the end (possibly all that were asked for). Text "EOF".
extern const base::Error ErrEOF;

// The disk left the system while a job read it (unplugged, deleted, set
// offline): what the jobs that count unreadable sectors stop with, in place
// of recording the rest of the disk as unreadable. Text "the disk went
// away"; the commands say which disk and what to do.
extern const base::Error ErrGone;

// The device under a disk's name is no longer the disk that was looked up:
// it went away, and another disk (or the same one, attached anew) may have
// been given its name since. What Hold and OpenRawWrite refuse with, before
// anything was changed. Text "the device is no longer the disk that was
// looked up"; the commands say which disk and what to do.
extern const base::Error ErrReplaced;

// Outcome of one positioned transfer: the byte count is valid also when err
// is set (a transfer can stop part-way, for instance at a bad sector).
struct IOResult {
  std::int64_t n = 0;
  std::optional<base::Error> err;
  bool ok() const { return !err; }
};

// A disk (or file) opened for reading at byte offsets.
class RawDevice {
 public:
  virtual ~RawDevice() = default;
  // Releases the device; a second call fails.
  virtual base::Result<void> Close() = 0;
  // Reads up to buf.size() bytes at offset. Fewer bytes come with an error:
  // ErrEOF at the end of the device, else the system's error naming the
  // device ("read /dev/sdb: input/output error", errno code kept).
  virtual IOResult ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) = 0;
  // Whether the device has left the system since it was opened: unplugged,
  // deleted, or taken offline by the kernel. Such a device fails every read
  // the way a bad sector fails one, and only the system can tell the two
  // apart; the jobs ask here after failed reads (Presence, presence.h).
  // False while the device is there and whenever the system cannot tell,
  // which is the default.
  virtual bool Gone() { return false; }
};

// A disk (or file) opened for reading and writing.
class RawWritable : public RawDevice {
 public:
  // Writes buf at offset; fewer bytes than buf.size() always come with an
  // error.
  virtual IOResult WriteAt(std::span<const std::uint8_t> buf, std::int64_t offset) = 0;
  // Makes everything written so far durable on the medium (the disk's own
  // cache included) before a verification or certificate relies on it. The
  // default does nothing, for writers without a cache of their own.
  virtual base::Result<void> Sync() { return base::Ok(); }
};

// A disk held by Hold: while this value lives, the system gives the disk's
// name to no other disk, so that the tools that take the disk by its name
// (unmounting, partitioning, making a file system) reach that disk or none.
// Destroying it lets go.
class Held {
 public:
  virtual ~Held() = default;
};

// Where a path lives.
struct Location {
  // Whole-disk identifiers of the physical disks that hold the path, in the
  // order found; empty for network and memory file systems.
  std::vector<std::string> Disks;
  // Bytes available to the user at the path (saturates at INT64_MAX).
  std::int64_t Free = 0;
};

// Facts about the machine for reports.
struct SystemInfo {
  std::string OS;
  std::string Kernel;
  std::string Hardware;
  std::string Hostname;
};

// One optional-component row of `about`.
struct Component {
  std::string Name;
  std::string Status;
  std::string Detail;
  bool OK = false;
};

// Unmounting and mounting all volumes of a disk, for the jobs that need the
// disk to themselves (rescue, repair, capacity, wipe, SMART over USB); the
// USB session protocol declares it.
using Volumes = sat::Volumes;

// The platform operations. The SMART and USB operations have defaults that
// refuse with ErrNoSMART (and list no components), for a platform layer that
// has no such access: the macOS layer built here has no IOKit.
class System {
 public:
  virtual ~System() = default;

  // The package manager program used by `install`, or "" when there is none.
  virtual std::string Brew() = 0;
  // A new uncached scratch file in folder ("" = the temporary folder); its
  // Close also deletes it.
  virtual base::Result<std::unique_ptr<RawWritable>> CreateScratch(const std::string& folder) = 0;
  // The volumes of a whole disk, in partition order.
  virtual base::Result<std::vector<disk::Volume>> DiskVolumes(const base::Context& ctx,
                                                              const std::string& disk_id) = 0;
  // Erases the disk into one freshly formatted volume (FormatSpec); not
  // cancellable once started.
  virtual base::Result<void> Format(const std::string& disk_id, const disk::FormatSpec& request) = 0;
  // The physical whole disk behind an identifier, device path or partition.
  virtual base::Result<disk::Disk> GetDisk(const base::Context& ctx, const std::string& id) = 0;
  // Facts about the machine; never fails (unknown facts are "").
  virtual SystemInfo Info() = 0;
  // Every physical disk.
  virtual base::Result<std::vector<disk::Disk>> ListDisks(const base::Context& ctx) = 0;
  // Free space at path and the physical disks that hold it.
  virtual base::Result<system::Location> Location(const base::Context& ctx,
                                                  const std::string& path) = 0;
  // The disk's raw device, read-only. Opening errors are the system's,
  // naming the path, so callers can recognise a permission refusal.
  virtual base::Result<std::unique_ptr<RawDevice>> OpenRaw(const disk::Disk& d) = 0;
  // The disk's raw device for reading and writing. A platform layer that
  // can tell (see Hold) opens it only once it is proved to be the disk that
  // d was looked up as; else the error wraps ErrReplaced.
  virtual base::Result<std::unique_ptr<RawWritable>> OpenRawWrite(const disk::Disk& d) = 0;
  // The disk changer for unmounting and mounting; lives as long as the
  // System.
  virtual system::Volumes& Volumes() = 0;

  // Proves that the device under d's name is still the very disk that d was
  // looked up as (d.Instance), and holds it so until the returned value is
  // destroyed. Jobs that write to a disk take it before they change
  // anything: unmount, open for writing, format. Errors wrap ErrReplaced
  // when the device is another disk, or the disk went away (and perhaps came
  // back) since the lookup; others are the system's, naming the device. The
  // default holds nothing and proves nothing, for a platform layer that
  // cannot tell.
  virtual base::Result<std::unique_ptr<Held>> Hold(const disk::Disk& d);

  // The drive's own serial number as the system took it from the drive when
  // the disk appeared (nothing is sent to the drive, which may be failing),
  // without control characters; "" when the system has none, as behind a
  // USB bridge that passes no serial on. The default has none.
  virtual std::string DriveSerial(const disk::Disk& d);

  // SMART of the disk: the kernel's native pass-through first, smartctl as
  // the fallback. The drive database is loaded anew for every read.
  virtual base::Result<smart::Data> ReadSMART(const base::Context& ctx, const disk::Disk& d);
  // Starts the drive's own self-test of the given type byte (1 short,
  // 2 extended; 127 aborts). A refusal made before anything reached the
  // drive (an NVMe drive, a disk without a SMART driver) wraps
  // ErrSelfTestNotSent.
  virtual base::Result<void> StartSelfTest(const disk::Disk& d, std::uint8_t type);
  // The optional-component rows shown by `about`, for the loaded database.
  virtual std::vector<Component> Components(const drivedb::DB& db);
  // Succeeds when libusb can be loaded.
  virtual base::Result<void> USBReady();
  // Runs a USB pass-through session on the disk: the disk is taken from the
  // system's driver, work runs on the adapter, and the disk is handed back on
  // every way out. log receives the progress messages.
  virtual base::Result<void> USBSession(const disk::Disk& d, const sat::LogFunc& log,
                                        const sat::WorkFunc& work);
};

// Returned by the default SMART operations of a System that has none.
extern const base::Error ErrNoSMART;  // "SMART is not available on this platform layer"

// Wrapped by StartSelfTest's refusals that never reached the drive, so that
// callers tell them from the drive's own answer.
extern const base::Error ErrSelfTestNotSent;  // "the self-test command was not sent"

}  // namespace platterly::system
