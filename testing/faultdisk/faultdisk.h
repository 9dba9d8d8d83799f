// A disk in memory that misbehaves on purpose, for testing the long disk jobs
// (read test, rescue, repair, capacity test, wipe, benchmark) without root or
// real failing hardware. It is a system::RawWritable, so a job cannot tell it
// from the Linux raw device, and it fails the way that device does:
//
//   - bad sectors: a read that reaches one stops there and returns the bytes
//     before the bad sector together with the kernel's error, "read NAME:
//     input/output error" (EIO, as SATA and virtio disks report it) or "read
//     NAME: no data available" (ENODATA, as NVMe and SCSI medium errors do);
//   - slow sectors: every read that touches one moves the injected FakeClock
//     on by the fault's delay;
//   - healing sectors: fail a given number of reads, then read normally;
//   - wrapping: a fake-capacity stick that claims `size` bytes but stores only
//     `real_size`; a byte at offset o lands at o mod real_size, so writes
//     beyond the real size overwrite the start and read back from there;
//   - limbo: writes to the range are accepted and reported as done, but lost
//     (reads give what was there before);
//   - departure: the whole disk goes away (Leave), failing every transfer
//     the way the kernel fails a disk that was deleted, unplugged or set
//     offline, and Gone says so.
//
// Writing over a bad or healing sector remaps it by default (the fault is gone
// afterwards, as a drive's spare sector replaces it); a fault can instead fail
// the write or keep failing reads after it. A GNU ddrescue mapfile can stand
// for the fault table: every area not marked "+" (rescued) becomes a bad area,
// as ddrescue's own test mode treats such a map.
//
// The content starts as zeros; Fill() writes a reproducible pattern and Data()
// gives the stored bytes for comparisons. All methods may be called from any
// thread (one lock). Note for test files: inside namespace platterly, the name
// `testing` means this namespace; write GoogleTest's as `::testing`.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "system/system.h"

namespace platterly::testing {

// A clock that moves only when told to: by Advance()/Set(), by Sleep(), or by
// a FaultDisk's slow sectors and transfer speed. It reads like the engine's
// clock (std::chrono::system_clock); Func() gives the `Now` function that jobs
// and App take. Safe to read and move from any thread.
class FakeClock {
 public:
  using Clock = std::chrono::system_clock;

  // Starts at 2026-03-07 14:05:00 UTC unless told otherwise.
  FakeClock();
  explicit FakeClock(Clock::time_point start);

  Clock::time_point Now() const;
  void Advance(std::chrono::nanoseconds d);
  void Set(Clock::time_point t);
  // A function returning Now(); it refers to this clock, which must outlive it.
  std::function<Clock::time_point()> Func();
  // A pause that only moves the clock; returns the context's error (without
  // moving) when the context has ended.
  base::Result<void> Sleep(const base::Context& ctx, std::chrono::nanoseconds d);

 private:
  std::atomic<std::int64_t> ns_;  // since the epoch of Clock
};

// What a write over a bad or healing sector does.
enum class WriteEffect {
  kRemap,  // the write succeeds and the written part of the fault disappears
  kFail,   // the write stops at the sector with the fault's error
  kKeep,   // the write succeeds, but reads of the sector keep failing
};

// One row of the fault table: a byte range and how it misbehaves. Ranges are
// on the claimed address space (before wrapping) and should cover whole
// sectors; they may overlap (a slow range over a bad one, say).
struct Fault {
  enum class Kind { kBad, kSlow, kHealing, kLimbo };

  Kind kind = Kind::kBad;
  std::int64_t pos = 0;   // byte offset of the first affected byte
  std::int64_t size = 0;  // bytes affected (at least 1)
  int errnum = EIO;       // kBad, kHealing: EIO or ENODATA
  int fails = 0;          // kHealing: reads that still fail
  std::chrono::nanoseconds delay{};       // kSlow: clock time per read
  WriteEffect on_write = WriteEffect::kRemap;  // kBad, kHealing

  std::int64_t end() const { return pos + size; }

  static Fault Bad(std::int64_t pos, std::int64_t size, int errnum = EIO);
  static Fault Slow(std::int64_t pos, std::int64_t size, std::chrono::nanoseconds delay);
  static Fault Healing(std::int64_t pos, std::int64_t size, int fails, int errnum = EIO);
  static Fault Limbo(std::int64_t pos, std::int64_t size);
};

// How a disk goes away (Leave), as the Linux kernel was seen failing reads
// from an open descriptor of a SATA or USB disk in the test guest.
enum class Departure {
  kDeleted,   // deleted, unplugged or de-authorized: reads give 0 bytes and
              // the end of the data, writes fail with ENOSPC (the kernel
              // sets the size to nothing)
  kOffline,   // its SCSI device set offline: reads and writes fail with EIO
  kNoDevice,  // reads and writes fail with ENODEV, as a driver without the
              // device does
};

struct FaultDiskOptions {
  std::int64_t size = 0;       // bytes the disk claims to have
  std::int64_t real_size = 0;  // bytes it stores; 0 = size (no wrapping)
  std::int64_t sector = 512;   // failures are reported at sector boundaries
  // When above 0, reads and writes whose buffer address is not a multiple
  // of it, or whose offset or length is not a multiple of sector, fail with
  // EINVAL, as O_DIRECT transfers do without a bounce buffer; 4096 checks
  // that a job allocates page-aligned buffers.
  std::size_t align = 0;
  std::string name = "/dev/fault";  // the device path in error messages
  FakeClock* clock = nullptr;       // needed for slow sectors and speed
  // Transfer speed: each read and write moves the clock by its bytes divided
  // by this; 0 = instantaneous.
  double bytes_per_second = 0;
  std::vector<Fault> faults;
};

// One transfer as the disk saw it (recorded when SetRecord(true)).
struct Access {
  bool write = false;
  std::int64_t offset = 0;
  std::int64_t length = 0;  // bytes asked for
  std::int64_t done = 0;    // bytes transferred
  bool failed = false;      // an error other than the end of the disk
};

class FaultDisk : public system::RawWritable {
 public:
  // A disk of opts.size bytes, all zeros. A size or real_size below 1, a
  // real_size above size or a sector below 1 are programming errors: the
  // constructor aborts.
  explicit FaultDisk(FaultDiskOptions opts);

  // A disk whose bad areas are the non-"+" areas of a GNU ddrescue mapfile,
  // failing with errnum; opts.faults are kept too. Errors: "mapfile line N: ..." for a line that does not parse, and
  // "mapfile covers X bytes, the disk has Y" when the areas do not end at
  // opts.size (0 in opts.size: the map's own end is the size).
  static base::Result<std::unique_ptr<FaultDisk>> FromMap(std::string_view map_text,
                                                          FaultDiskOptions opts,
                                                          int errnum = EIO);

  // After Close every transfer fails ("file already closed"); a second Close
  // fails too.
  base::Result<void> Close() override;
  // Reads up to buf.size() bytes. Past the claimed end: the bytes up to it
  // with system::ErrEOF. At a failing sector: the bytes before it with the
  // fault's error. A negative offset or a misaligned transfer: EINVAL.
  system::IOResult ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) override;
  // Writes buf; past the claimed end only the bytes up to it are written,
  // with ENOSPC ("write NAME: no space left on device").
  system::IOResult WriteAt(std::span<const std::uint8_t> buf, std::int64_t offset) override;
  // Counts the call; fails (EIO) only while the disk is gone.
  base::Result<void> Sync() override;

  std::int64_t Size() const { return opts_.size; }
  std::int64_t RealSize() const { return opts_.real_size; }
  // The stored bytes (real_size of them). Not locked: use it while no
  // transfer runs.
  std::span<std::uint8_t> Data() { return data_; }
  // Replaces the content with a pattern that depends on seed and on each
  // byte's position, so misplaced data shows; returns Data().
  std::span<std::uint8_t> Fill(std::uint64_t seed);

  void AddFault(const Fault& f);
  // The current table (remapped parts removed, healing counts as they are).
  std::vector<Fault> Faults() const;

  // Counters since creation.
  std::int64_t Reads() const;
  std::int64_t FailedReads() const;
  std::int64_t Writes() const;
  std::int64_t Syncs() const;
  // Transfers are recorded in Log() while recording is on (off at first).
  void SetRecord(bool on);
  std::vector<Access> Log() const;
  // Called at the start of every ReadAt, outside the lock, with the offset
  // and length asked; a test may cancel its context from here.
  void OnRead(std::function<void(std::int64_t offset, std::int64_t length)> hook);
  // The same at the start of every WriteAt, and of every Sync.
  void OnWrite(std::function<void(std::int64_t offset, std::int64_t length)> hook);
  void OnSync(std::function<void()> hook);

  // From now on the disk is gone the given way: every read and write fails
  // (writes with ENOSPC for kDeleted, EIO for kOffline, ENODEV for
  // kNoDevice), so does Sync (EIO), and Gone is true. Come back
  // (Return) it reads again as before, as a SCSI device set back to running
  // does; Gone is then false again.
  void Leave(Departure how);
  void Return();
  bool Gone() override;
  // Calls of Gone since creation.
  std::int64_t GoneAsks() const;

 private:
  base::Error Errno(std::string_view op, int errnum) const;
  bool Misaligned(const void* p, std::size_t len, std::int64_t offset) const;
  void Copy(std::uint8_t* dst, std::int64_t offset, std::int64_t n) const;  // lock held
  void Store(const std::uint8_t* src, std::int64_t offset, std::int64_t n);  // lock held
  void Spend(std::int64_t bytes);                                            // lock held
  void Remap(std::int64_t start, std::int64_t end);                          // lock held
  void Record(const Access& a);                                              // lock held

  FaultDiskOptions opts_;  // opts_.faults is the live table
  std::vector<std::uint8_t> data_;
  mutable std::mutex mu_;
  bool closed_ = false;
  bool record_ = false;
  std::vector<Access> log_;
  std::int64_t reads_ = 0, failed_reads_ = 0, writes_ = 0, syncs_ = 0, gone_asks_ = 0;
  std::optional<Departure> gone_;  // how the disk went away, while it is away
  std::function<void(std::int64_t, std::int64_t)> on_read_;
  std::function<void(std::int64_t, std::int64_t)> on_write_;
  std::function<void()> on_sync_;
};

}  // namespace platterly::testing
