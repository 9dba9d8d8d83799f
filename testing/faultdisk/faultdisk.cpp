/*
 * Serves reads and writes from a byte vector while applying a table of faulty ranges, with a
 * simulated clock beside it. A transfer first runs its hook without the lock, then under mu_
 * passes the refusal checks (closed, EINVAL, departed), cuts its range to the claimed size, scans
 * the table for the first failing byte and moves just the bytes before that sector. Fault ranges
 * are compared in claimed addresses; Copy and Store reduce an address modulo real_size only when
 * they touch data_. Reads use up healing counts and writes cut remapped ranges out of the table,
 * so the outcome of a transfer depends on those before it.
 */
#include "testing/faultdisk/faultdisk.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/text.h"

namespace platterly::testing {

namespace {

constexpr std::int64_t kDefaultStart = 1772892300;  // 2026-03-07 14:05 UTC

// Converts from the tick of system_clock, which differs between standard libraries, to
// nanoseconds, the unit of ns_.
std::int64_t SinceEpoch(FakeClock::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Does not return, so code after a failed check can rely on the condition it tested.
[[noreturn]] void Misuse(const char* what) {
  std::fprintf(stderr, "FaultDisk: %s\n", what);
  std::abort();
}

// Splits at runs of blanks and tabs. The views point into line, so they are valid only as long as
// the text behind it.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    // Trailing blanks leave j equal to i at the end of the line; without this test they would add
    // an empty field and upset the field counts that FromMap checks.
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

// ---- FakeClock ----

FakeClock::FakeClock() : ns_(kDefaultStart * 1'000'000'000LL) {}
FakeClock::FakeClock(Clock::time_point start) : ns_(SinceEpoch(start)) {}

FakeClock::Clock::time_point FakeClock::Now() const {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(ns_.load())));
}

// The addition is one atomic step, so advances from several threads add up instead of overwriting
// each other. A negative duration moves the clock back.
void FakeClock::Advance(std::chrono::nanoseconds d) { ns_ += d.count(); }
void FakeClock::Set(Clock::time_point t) { ns_ = SinceEpoch(t); }

std::function<FakeClock::Clock::time_point()> FakeClock::Func() {
  return [this] { return Now(); };
}

base::Result<void> FakeClock::Sleep(const base::Context& ctx, std::chrono::nanoseconds d) {
  // The context is asked once, before the move. No real time passes here, so there is no wait that
  // a later cancellation could cut short.
  if (auto err = ctx.Err()) return base::Fail(*err);
  Advance(d);
  return base::Ok();
}

// ---- Fault ----

Fault Fault::Bad(std::int64_t pos, std::int64_t size, int errnum) {
  Fault f;
  f.kind = Kind::kBad;
  f.pos = pos;
  f.size = size;
  f.errnum = errnum;
  return f;
}

Fault Fault::Slow(std::int64_t pos, std::int64_t size, std::chrono::nanoseconds delay) {
  Fault f;
  f.kind = Kind::kSlow;
  f.pos = pos;
  f.size = size;
  f.delay = delay;
  return f;
}

// With fails at 0 the range reads normally from the start, because ReadAt treats a healing row as
// failing only while its count is above 0.
Fault Fault::Healing(std::int64_t pos, std::int64_t size, int fails, int errnum) {
  Fault f;
  f.kind = Kind::kHealing;
  f.pos = pos;
  f.size = size;
  f.fails = fails;
  f.errnum = errnum;
  return f;
}

Fault Fault::Limbo(std::int64_t pos, std::int64_t size) {
  Fault f;
  f.kind = Kind::kLimbo;
  f.pos = pos;
  f.size = size;
  return f;
}

// ---- FaultDisk ----

FaultDisk::FaultDisk(FaultDiskOptions opts) : opts_(std::move(opts)) {
  // Must come before the checks: a real_size left at 0 takes the claimed size here and would
  // otherwise be rejected as below 1.
  if (opts_.real_size == 0) opts_.real_size = opts_.size;
  if (opts_.size < 1 || opts_.real_size < 1 || opts_.real_size > opts_.size)
    Misuse("size and real_size must be at least 1, real_size at most size");
  if (opts_.sector < 1) Misuse("sector must be at least 1");
  for (const Fault& f : opts_.faults)
    if (f.size < 1) Misuse("a fault must cover at least one byte");
  data_.assign(static_cast<std::size_t>(opts_.real_size), 0);
}

// Reads the map line by line: blank and "#" lines are skipped, the first other line is the status
// line, and the rest are areas that must join up from offset 0. The first bad line ends the parse
// with its number, which counts skipped lines too.
base::Result<std::unique_ptr<FaultDisk>> FaultDisk::FromMap(std::string_view map_text,
                                                            FaultDiskOptions opts,
                                                            int errnum) {
  std::vector<Fault> bad;
  std::int64_t expect = 0;
  bool status_seen = false;
  int line_no = 0;
  std::size_t at = 0;
  // The "<=" gives even an empty text one pass; a text ending in a newline gets one more pass with
  // an empty line, which is skipped.
  while (at <= map_text.size()) {
    std::size_t nl = map_text.find('\n', at);
    if (nl == std::string_view::npos) nl = map_text.size();
    std::string_view line = base::TrimSpace(map_text.substr(at, nl - at));
    at = nl + 1;
    ++line_no;
    if (line.empty() || line.front() == '#') continue;
    auto f = Fields(line);
    if (!status_seen) {
      // "current_pos current_status [current_pass]": not used here.
      if (f.size() < 2 || !base::ParseInt(f[0]))
        return base::Fail(base::Error(fmt::format("mapfile line {}: invalid status line", line_no)));
      status_seen = true;
      continue;
    }
    // The -1 is only a placeholder that keeps f[0] and f[1] from being read when they may not
    // exist; the field count is tested again below and rejects such a line.
    auto pos = f.size() == 3 ? base::ParseInt(f[0]) : base::Result<std::int64_t>(-1);
    auto size = f.size() == 3 ? base::ParseInt(f[1]) : base::Result<std::int64_t>(-1);
    if (f.size() != 3 || !pos || !size || *size < 1 || f[2].size() != 1 ||
        std::string_view("?*/-+").find(f[2][0]) == std::string_view::npos)
      return base::Fail(base::Error(fmt::format("mapfile line {}: invalid area", line_no)));
    // Areas must follow each other without gap or overlap, so that expect alone tells how many
    // bytes the map covers.
    if (*pos != expect)
      return base::Fail(base::Error(fmt::format("mapfile line {}: area at {}, expected {}",
                                                line_no, base::HexValue(*pos),
                                                base::HexValue(expect))));
    // Neighbouring bad areas become one row whatever their status: "-" at 0x400 and "/" at 0x600,
    // each 0x200 long, give one fault at 0x400 of 0x400 bytes.
    if (f[2][0] != '+') {
      if (!bad.empty() && bad.back().end() == *pos)
        bad.back().size += *size;
      else
        bad.push_back(Fault::Bad(*pos, *size, errnum));
    }
    expect = *pos + *size;
  }
  // Settled before the comparison, so a size of 0 takes the map's end. A map without areas still
  // ends at 0 and is refused here as an error; the constructor would abort on it.
  if (opts.size == 0) opts.size = expect;
  if (expect == 0 || expect != opts.size)
    return base::Fail(base::Error(
        fmt::format("mapfile covers {} bytes, the disk has {}", expect, opts.size)));
  opts.faults.insert(opts.faults.end(), bad.begin(), bad.end());
  return std::make_unique<FaultDisk>(std::move(opts));
}

base::Error FaultDisk::Errno(std::string_view op, int errnum) const {
  return base::PathError(op, opts_.name, errnum);
}

// Offsets below 0 must be refused before this is called, since the cast to unsigned would turn
// them into huge positive ones. An align of 0 switches off all three checks.
bool FaultDisk::Misaligned(const void* p, std::size_t len, std::int64_t offset) const {
  const std::size_t a = opts_.align;
  if (a == 0) return false;
  const auto sector = static_cast<std::uint64_t>(opts_.sector);
  return reinterpret_cast<std::uintptr_t>(p) % a != 0 || len % sector != 0 ||
         static_cast<std::uint64_t>(offset) % sector != 0;
}

// Copies piece by piece, each ending at the real end at the latest. With real_size 16384, 8192
// bytes from offset 12288 come as 4096 bytes from 12288 and then 4096 from 0.
void FaultDisk::Copy(std::uint8_t* dst, std::int64_t offset, std::int64_t n) const {
  while (n > 0) {
    const std::int64_t at = offset % opts_.real_size;
    const std::int64_t chunk = std::min(n, opts_.real_size - at);
    std::memcpy(dst, data_.data() + at, static_cast<std::size_t>(chunk));
    dst += chunk;
    offset += chunk;
    n -= chunk;
  }
}

// Cuts the write into pieces that lie wholly inside or wholly outside limbo and stores only the
// latter. Limbo is matched on claimed addresses, so a lost range does not protect the stored bytes
// from a write to another address that wraps onto them.
void FaultDisk::Store(const std::uint8_t* src, std::int64_t offset, std::int64_t n) {
  const std::int64_t end = offset + n;
  std::int64_t pos = offset;
  while (pos < end) {
    // The next limbo range at or after pos decides how far this piece goes.
    std::int64_t stop = end;
    // With limbo at 4096-8192 and 6144-10240, a write of 0-16384 stores 0-4096, skips to 6144,
    // 8192 and 10240 in turn, and stores the rest.
    bool lost = false;
    for (const Fault& f : opts_.faults) {
      if (f.kind != Fault::Kind::kLimbo || f.end() <= pos || f.pos >= end) continue;
      if (f.pos <= pos) {
        lost = true;
        stop = std::min(stop, f.end());
      } else {
        stop = std::min(stop, f.pos);
      }
    }
    if (lost) {
      // Another limbo range may start inside this one and reach further.
      pos = stop;
      continue;
    }
    // A kept piece may still cross the real end, so it is split again where the address wraps.
    for (std::int64_t p = pos; p < stop;) {
      const std::int64_t at = p % opts_.real_size;
      const std::int64_t chunk = std::min(stop - p, opts_.real_size - at);
      std::memcpy(data_.data() + at, src + (p - offset), static_cast<std::size_t>(chunk));
      p += chunk;
    }
    pos = stop;
  }
}

// Without a clock, or with a speed of 0 or less, transfers take no time. At 1 MiB/s, 512 KiB move
// the clock by 500,000,000 ns.
void FaultDisk::Spend(std::int64_t bytes) {
  if (opts_.clock == nullptr || opts_.bytes_per_second <= 0) return;
  opts_.clock->Advance(std::chrono::nanoseconds(
      static_cast<std::int64_t>(static_cast<double>(bytes) * 1e9 / opts_.bytes_per_second)));
}

// Rebuilds the table without the written range, keeping what sticks out on either side. A fault at
// 2048-4096 written at 2560-3072 leaves 2048-2560 and 3072-4096. Both remains are copies, so a
// split healing range carries its remaining count into each part.
void FaultDisk::Remap(std::int64_t start, std::int64_t end) {
  std::vector<Fault> out;
  for (const Fault& f : opts_.faults) {
    const bool remappable = (f.kind == Fault::Kind::kBad || f.kind == Fault::Kind::kHealing) &&
                            f.on_write == WriteEffect::kRemap;
    if (!remappable || f.end() <= start || f.pos >= end) {
      out.push_back(f);
      continue;
    }
    if (f.pos < start) {
      Fault left = f;
      left.size = start - f.pos;
      out.push_back(left);
    }
    // Not an else: a write in the middle of a fault leaves a piece on both sides.
    if (f.end() > end) {
      Fault right = f;
      right.pos = end;
      right.size = f.end() - end;
      out.push_back(right);
    }
  }
  opts_.faults = std::move(out);
}

void FaultDisk::Record(const Access& a) {
  if (record_) log_.push_back(a);
}

base::Result<void> FaultDisk::Close() {
  std::lock_guard lock(mu_);
  if (closed_)
    return base::Fail(base::Error::WithCode(fmt::format("close {}: file already closed", opts_.name),
                                            std::make_error_code(std::errc::bad_file_descriptor)));
  closed_ = true;
  return base::Ok();
}

// Finds where the read stops before changing anything, then charges delays and healing counts, and
// copies last. The buffer beyond the returned count is left as it was.
system::IOResult FaultDisk::ReadAt(std::span<std::uint8_t> buf, std::int64_t offset) {
  std::function<void(std::int64_t, std::int64_t)> hook;
  {
    std::lock_guard lock(mu_);
    // Copied under the lock and called without it, so a hook may use this disk (Leave, AddFault)
    // without deadlocking on mu_. What it changes already applies to this read.
    hook = on_read_;
  }
  if (hook) hook(offset, static_cast<std::int64_t>(buf.size()));

  std::lock_guard lock(mu_);
  ++reads_;
  const std::int64_t asked = static_cast<std::int64_t>(buf.size());
  auto fail = [&](std::int64_t done, base::Error err) {
    ++failed_reads_;
    Record({false, offset, asked, done, true});
    return system::IOResult{done, std::move(err)};
  };
  if (closed_)
    return fail(0, base::Error::WithCode(fmt::format("read {}: file already closed", opts_.name),
                                         std::make_error_code(std::errc::bad_file_descriptor)));
  if (offset < 0 || Misaligned(buf.data(), buf.size(), offset)) return fail(0, Errno("read", EINVAL));
  if (gone_) {
    switch (*gone_) {
      // Goes through fail, so this end of data counts as a failed read; the one past the claimed
      // end below does not.
      case Departure::kDeleted: return fail(0, system::ErrEOF);
      case Departure::kOffline: return fail(0, Errno("read", EIO));
      case Departure::kNoDevice: return fail(0, Errno("read", ENODEV));
    }
  }
  if (offset >= opts_.size) {
    Record({false, offset, asked, 0, false});
    return {0, system::ErrEOF};
  }
  // offset is below size here, so len cannot be negative and end stays within the claimed size.
  const std::int64_t len = std::min(asked, opts_.size - offset);
  const std::int64_t end = offset + len;

  // The first failing byte, and the faults that fail there.
  std::int64_t stop = end;
  int errnum = 0;
  for (const Fault& f : opts_.faults) {
    if (f.end() <= offset || f.pos >= end) continue;
    const bool failing = (f.kind == Fault::Kind::kBad) ||
                         (f.kind == Fault::Kind::kHealing && f.fails > 0);
    // A fault that began before the read fails at the read's own first byte.
    const std::int64_t first = std::max(f.pos, offset);
    // Strictly less, so of two faults failing at the same byte the earlier row supplies the errno.
    if (failing && first < stop) {
      stop = first;
      errnum = f.errnum;
    }
  }
  // Whole sectors before the failing one come back.
  if (stop < end) stop = std::max(offset, stop - stop % opts_.sector);
  // A second pass, because stop is final only after the whole table was seen. Slow rows beyond
  // stop are not charged, and a healing row loses one count only if it overlaps the sector at
  // stop; a read halted earlier by another fault leaves it alone.
  for (Fault& f : opts_.faults) {
    if (f.end() <= offset || f.pos >= end) continue;
    const std::int64_t first = std::max(f.pos, offset);
    if (f.kind == Fault::Kind::kSlow && first <= stop && opts_.clock != nullptr)
      opts_.clock->Advance(f.delay);
    // A healing sector counts the reads that reached it.
    if (f.kind == Fault::Kind::kHealing && f.fails > 0 && stop < end &&
        std::max(f.pos, stop) < std::min(f.end(), stop + opts_.sector))
      --f.fails;
  }
  Copy(buf.data(), offset, stop - offset);
  // Time is charged for delivered bytes only; a failing sector itself adds none.
  Spend(stop - offset);
  if (stop < end) return fail(stop - offset, Errno("read", errnum));
  Record({false, offset, asked, len, false});
  if (len < asked) return {len, system::ErrEOF};
  return {len, std::nullopt};
}

// Follows the steps of ReadAt, but only kFail rows stop a write, and slow rows play no part.
system::IOResult FaultDisk::WriteAt(std::span<const std::uint8_t> buf, std::int64_t offset) {
  std::function<void(std::int64_t, std::int64_t)> hook;
  {
    std::lock_guard lock(mu_);
    hook = on_write_;
  }
  if (hook) hook(offset, static_cast<std::int64_t>(buf.size()));

  std::lock_guard lock(mu_);
  ++writes_;
  const std::int64_t asked = static_cast<std::int64_t>(buf.size());
  // Failed writes have no counter of their own; they show in the log when recording is on.
  auto fail = [&](std::int64_t done, base::Error err) {
    Record({true, offset, asked, done, true});
    return system::IOResult{done, std::move(err)};
  };
  if (closed_)
    return fail(0, base::Error::WithCode(fmt::format("write {}: file already closed", opts_.name),
                                         std::make_error_code(std::errc::bad_file_descriptor)));
  if (offset < 0 || Misaligned(buf.data(), buf.size(), offset)) return fail(0, Errno("write", EINVAL));
  if (gone_) {
    // As the guest's kernel fails writes to an open descriptor: a deleted
    // disk has no room left at any offset.
    switch (*gone_) {
      case Departure::kDeleted: return fail(0, Errno("write", ENOSPC));
      case Departure::kOffline: return fail(0, Errno("write", EIO));
      case Departure::kNoDevice: return fail(0, Errno("write", ENODEV));
    }
  }
  // Past the claimed end len is 0 rather than negative, so nothing is stored and a non-empty write
  // falls through to ENOSPC.
  const std::int64_t len = offset >= opts_.size ? 0 : std::min(asked, opts_.size - offset);
  const std::int64_t end = offset + len;

  std::int64_t stop = end;
  int errnum = 0;
  for (const Fault& f : opts_.faults) {
    if (f.end() <= offset || f.pos >= end) continue;
    const bool failing = (f.kind == Fault::Kind::kBad || f.kind == Fault::Kind::kHealing) &&
                         f.on_write == WriteEffect::kFail;
    const std::int64_t first = std::max(f.pos, offset);
    if (failing && first < stop) {
      stop = first;
      errnum = f.errnum;
    }
  }
  // Rounds down to the sector: a fault at 4100 with 512-byte sectors stops at 4096. The max keeps
  // stop from falling before an offset that lies inside the sector.
  if (stop < end) stop = std::max(offset, stop - stop % opts_.sector);
  Store(buf.data(), offset, stop - offset);
  // Limited to the bytes accepted: a remappable fault behind a kFail one stays in the table.
  Remap(offset, stop);
  Spend(stop - offset);
  if (stop < end) return fail(stop - offset, Errno("write", errnum));
  if (len < asked) return fail(len, Errno("write", ENOSPC));
  Record({true, offset, asked, len, false});
  return {len, std::nullopt};
}

base::Result<void> FaultDisk::Sync() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    hook = on_sync_;
  }
  if (hook) hook();

  std::lock_guard lock(mu_);
  // Counted before the outcome is known, so failed syncs are included.
  ++syncs_;
  if (gone_) return base::Fail(Errno("sync", EIO));
  return base::Ok();
}

// Works on data_ without taking mu_, so no transfer may run meanwhile. Words are placed by stored
// position, not claimed address.
std::span<std::uint8_t> FaultDisk::Fill(std::uint64_t seed) {
  // splitmix64 of (seed, position of each 8-byte word): cheap, and no two
  // words of a disk or of two seeds are likely to be equal.
  for (std::size_t i = 0; i < data_.size(); i += 8) {
    // The + 1 keeps the first word of seed 0 from being zero: the mixing steps turn 0 into 0,
    // which would look like a disk never filled.
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ULL * (i / 8 + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // The last word is cut short when the size is not a multiple of 8.
    std::memcpy(data_.data() + i, &z, std::min<std::size_t>(8, data_.size() - i));
  }
  return data_;
}

// The row takes effect from the next transfer that locks. It goes to the end of the table, so an
// older row failing at the same byte keeps its errno.
void FaultDisk::AddFault(const Fault& f) {
  if (f.size < 1) Misuse("a fault must cover at least one byte");
  std::lock_guard lock(mu_);
  opts_.faults.push_back(f);
}

std::vector<Fault> FaultDisk::Faults() const {
  std::lock_guard lock(mu_);
  return opts_.faults;
}

std::int64_t FaultDisk::Reads() const {
  std::lock_guard lock(mu_);
  return reads_;
}
std::int64_t FaultDisk::FailedReads() const {
  std::lock_guard lock(mu_);
  return failed_reads_;
}
std::int64_t FaultDisk::Writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}
std::int64_t FaultDisk::Syncs() const {
  std::lock_guard lock(mu_);
  return syncs_;
}

// Switching recording off keeps the entries made so far.
void FaultDisk::SetRecord(bool on) {
  std::lock_guard lock(mu_);
  record_ = on;
}

std::vector<Access> FaultDisk::Log() const {
  std::lock_guard lock(mu_);
  return log_;
}

// A read that has already copied the old hook still runs it. Whatever the hook captures by
// reference must live as long as reads can happen.
void FaultDisk::OnRead(std::function<void(std::int64_t, std::int64_t)> hook) {
  std::lock_guard lock(mu_);
  on_read_ = std::move(hook);
}

void FaultDisk::OnWrite(std::function<void(std::int64_t, std::int64_t)> hook) {
  std::lock_guard lock(mu_);
  on_write_ = std::move(hook);
}

void FaultDisk::OnSync(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  on_sync_ = std::move(hook);
}

// Only marks the disk; content, fault table and counters stay, which is why Return needs no more
// than a reset.
void FaultDisk::Leave(Departure how) {
  std::lock_guard lock(mu_);
  gone_ = how;
}

void FaultDisk::Return() {
  std::lock_guard lock(mu_);
  gone_.reset();
}

// Counts the question, so a test can tell through GoneAsks whether a job asked at all.
bool FaultDisk::Gone() {
  std::lock_guard lock(mu_);
  ++gone_asks_;
  return gone_.has_value();
}

std::int64_t FaultDisk::GoneAsks() const {
  std::lock_guard lock(mu_);
  return gone_asks_;
}

}  // namespace platterly::testing
