#include "rescue/map.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/text.h"
#include "driveid/driveid.h"

namespace platterly::rescue {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Go's bufio.Scanner limit: a line and its line feed must fit in 64 KiB.
constexpr std::size_t kMaxLine = 64 * 1024;

// The write buffer of Write (bufio.Writer's default size).
constexpr std::size_t kWriteBuffer = 4096;

// Phase to the current_status character of ddrescue's status line, built
// once: copy and reverse are both "copying non-tried blocks".
constexpr std::array<char, 5> kPhaseStatus = {'?', '?', '/', '-', '+'};

// a + b without overflow (both not negative in every use).
std::int64_t SatAdd(std::int64_t a, std::int64_t b) { return b > kMax - a ? kMax : a + b; }

// Go's %#x of a signed value: "-0x5" for negatives.
std::string SignedHex(std::int64_t v) {
  if (v >= 0) return base::HexValue(static_cast<std::uint64_t>(v));
  return "-" + base::HexValue(0 - static_cast<std::uint64_t>(v));
}

// strings.Fields over ASCII white space.
std::vector<std::string_view> Fields(std::string_view line) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && space(line[i])) ++i;
    std::size_t j = i;
    while (j < line.size() && !space(line[j])) ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// Appends a, merged into the last area when that has the same status and
// ends where a starts.
void Append(std::vector<Area>& out, const Area& a) {
  if (!out.empty() && char(out.back().Status) == char(a.Status) && out.back().End() == a.Pos) {
    out.back().Size += a.Size;
    return;
  }
  out.push_back(a);
}

base::Error LineError(int line, std::string_view what) {
  return base::Error(fmt::format("mapfile line {}: {}", line, what));
}

// The longest text of a Drive field: a SCSI unit serial number has at most
// 252 bytes, a model or serial that a drive reports 40 and 20.
constexpr std::size_t kMaxIdentity = 128;

// The Source lines: each key as written (padded so that the values line
// up, as ddrescue lines up its own "# Start time:" lines).
constexpr std::string_view kSizeKey = "# Source size:   ";
constexpr std::string_view kModelKey = "# Source model:  ";
constexpr std::string_view kSerialKey = "# Source serial: ";
constexpr std::string_view kUSBKey = "# Source USB:    ";

// The line each Source key was first read on (0: not yet), in the order
// size, model, serial, USB.
using SourceLines = std::array<int, 4>;

// A "#" line before the status line that names the source: the field it
// sets in d. Other comments change nothing. A key read before is refused:
// our maps name each once, so a second line (empty or not) comes from an
// edit or from two maps joined, and taking either value would continue a
// drive that one of them says is another.
base::Result<void> ReadSourceLine(std::string_view text, int line_no, SourceLines& seen, Drive& d) {
  static constexpr std::array<std::string_view, 4> kKeys = {kSizeKey, kModelKey, kSerialKey,
                                                            kUSBKey};
  for (std::size_t k = 0; k < kKeys.size(); ++k) {
    // The key without its padding: any white space may follow its colon.
    const std::string_view key = base::TrimSpace(kKeys[k]);
    if (!text.starts_with(key)) continue;
    if (seen[k] != 0) {
      return base::Fail(LineError(
          line_no, fmt::format("a second \"{}\" line (the first is line {})", key, seen[k])));
    }
    seen[k] = line_no;
    const std::string_view v = text.substr(key.size());
    switch (k) {
      case 0:
        if (auto n = base::ParseInt(base::TrimSpace(v)); n && *n > 0) d.Size = *n;
        break;
      case 1: d.Model = IdentityText(v); break;
      case 2: d.Serial = IdentityText(v); break;
      default: d.USB = IdentityText(v); break;
    }
    return base::Ok();
  }
  return base::Ok();
}

// The product field of a SCSI INQUIRY: libata and USB bridges put the first
// 16 characters of an ATA drive's model there, and Linux lists that as the
// drive's model.
constexpr std::size_t kInquiryProduct = 16;

// One drive's model as two listings may show it: the same after
// NormalizeKey, or one the other's first 16 characters.
bool SameModel(std::string_view a, std::string_view b) {
  if (driveid::NormalizeKey(a) == driveid::NormalizeKey(b)) return true;
  const std::string_view longer = a.size() >= b.size() ? a : b;
  const std::string_view shorter = a.size() >= b.size() ? b : a;
  return longer.size() > kInquiryProduct &&
         driveid::NormalizeKey(longer.substr(0, kInquiryProduct)) == driveid::NormalizeKey(shorter);
}

}  // namespace

std::string IdentityText(std::string_view s) {
  std::string out(base::TrimSpace(base::StripControl(s)));
  if (out.size() > kMaxIdentity) {
    // StripControl leaves valid UTF-8: step back over continuation bytes.
    std::size_t cut = kMaxIdentity;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    out = std::string(base::TrimSpace(out));
  }
  return out;
}

bool OtherDrive(const Drive& was, const Drive& now) {
  const auto both = [](const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty();
  };
  if (was.Size > 0 && now.Size > 0 && was.Size != now.Size) return true;
  if (both(was.Serial, now.Serial))
    return driveid::NormalizeKey(was.Serial) != driveid::NormalizeKey(now.Serial);
  // The serials do not settle it. Linux gives a dropped drive's name to the
  // next one attached, and a drive whose serial cannot be read (a SCSI disk
  // without VPD page 80h, a bridge that keeps the serial to itself) must not
  // pass for the drive of the map because of that: its model still tells.
  if (both(was.Model, now.Model) && !SameModel(was.Model, now.Model)) return true;
  return was.Serial.empty() && now.Serial.empty() && both(was.USB, now.USB) &&
         driveid::NormalizeKey(was.USB) != driveid::NormalizeKey(now.USB);
}

std::string_view Phase::String() const {
  switch (value_) {
    case 0: return "copy";
    case 1: return "reverse";
    case 2: return "scrape";
    case 3: return "retry";
    default: return "finished";
  }
}

char Phase::StatusChar() const {
  return value_ >= 0 && value_ < 4 ? kPhaseStatus[static_cast<std::size_t>(value_)]
                                   : kPhaseStatus[4];
}

std::int64_t Phase::Pass() const {
  if (value_ < 1) return 1;
  return value_ == kMax ? kMax : value_ + 1;
}

Map NewMap(std::int64_t size) {
  Map m;
  m.Size = size;
  if (size > 0) m.Areas.push_back({0, size, kUntried});
  return m;
}

namespace {

// Index of a status in a tally's counts; -1 for no status.
int TallyIndex(Status s) {
  switch (char(s)) {
    case '?': return 0;
    case '*': return 1;
    case '/': return 2;
    case '-': return 3;
    case '+': return 4;
    default: return -1;
  }
}

}  // namespace

std::int64_t Tally::Of(rescue::Status s) const {
  const int i = TallyIndex(s);
  return i < 0 ? 0 : bytes_[static_cast<std::size_t>(i)];
}

void Tally::Move(rescue::Status from, rescue::Status to, std::int64_t bytes) {
  const int f = TallyIndex(from), t = TallyIndex(to);
  if (f >= 0) bytes_[static_cast<std::size_t>(f)] -= bytes;
  if (t >= 0) bytes_[static_cast<std::size_t>(t)] += bytes;
}

void Map::Set(std::int64_t pos, std::int64_t length, rescue::Status status, Tally* tally) {
  const std::int64_t start = std::max<std::int64_t>(pos, 0);
  // pos + length, saturating in both directions.
  std::int64_t end;
  if (length > 0 && pos > kMax - length) {
    end = kMax;
  } else if (length < 0 && pos < std::numeric_limits<std::int64_t>::min() - length) {
    end = std::numeric_limits<std::int64_t>::min();
  } else {
    end = pos + length;
  }
  end = std::min(end, Size);
  if (start >= end) return;

  // The areas [first, last) overlap the range; the window around them takes
  // in one neighbour on each side, the only areas a merge can reach.
  const auto first = std::partition_point(Areas.begin(), Areas.end(),
                                          [&](const Area& a) { return a.End() <= start; });
  const auto last =
      std::partition_point(first, Areas.end(), [&](const Area& a) { return a.Pos < end; });
  if (first == last) return;
  const std::size_t lo = static_cast<std::size_t>(first - Areas.begin()) - (first != Areas.begin());
  const std::size_t hi = static_cast<std::size_t>(last - Areas.begin()) + (last != Areas.end());

  // The window as it becomes: at most one unchanged area before, the part
  // of the first area before the range, the range, the part of the last
  // after it and one unchanged area after.
  std::array<Area, 5> pieces;
  std::size_t n = 0;
  auto append = [&](const Area& a) {
    if (n > 0 && char(pieces[n - 1].Status) == char(a.Status) && pieces[n - 1].End() == a.Pos) {
      pieces[n - 1].Size += a.Size;
    } else {
      pieces[n++] = a;
    }
  };
  for (std::size_t i = lo; i < hi; ++i) {
    const Area& a = Areas[i];
    if (a.End() <= start || a.Pos >= end) {
      append(a);
      continue;
    }
    if (tally) tally->Move(a.Status, status, std::min(a.End(), end) - std::max(a.Pos, start));
    if (a.Pos < start) append({a.Pos, start - a.Pos, a.Status});
    if (a.Pos <= start) append({start, end - start, status});
    if (a.End() > end) append({end, a.End() - end, a.Status});
  }

  // In place; the areas after the window move only when the count changes.
  const std::size_t old_n = hi - lo;
  std::copy_n(pieces.begin(), std::min(n, old_n), Areas.begin() + static_cast<std::ptrdiff_t>(lo));
  if (n > old_n) {
    Areas.insert(Areas.begin() + static_cast<std::ptrdiff_t>(hi),
                 pieces.begin() + static_cast<std::ptrdiff_t>(old_n),
                 pieces.begin() + static_cast<std::ptrdiff_t>(n));
  } else if (n < old_n) {
    Areas.erase(Areas.begin() + static_cast<std::ptrdiff_t>(lo + n),
                Areas.begin() + static_cast<std::ptrdiff_t>(hi));
  }
}

std::int64_t Map::Total(std::initializer_list<rescue::Status> statuses) const {
  std::int64_t sum = 0;
  for (const Area& a : Areas)
    for (rescue::Status s : statuses)
      if (char(a.Status) == char(s)) {
        sum = SatAdd(sum, a.Size);
        break;
      }
  return sum;
}

Tally Map::Count() const {
  Tally t;
  // From "no status" (0), which no count holds.
  for (const Area& a : Areas) t.Move(Status(0), a.Status, a.Size);
  return t;
}

std::vector<Area> Map::Find(rescue::Status status) const {
  std::vector<Area> out;
  for (const Area& a : Areas)
    if (char(a.Status) == char(status)) out.push_back(a);
  return out;
}

std::string Map::Overview(int cells) const {
  if (cells < 1 || Size < 1) return "";
  std::string out(static_cast<std::size_t>(cells), '?');
  // 128-bit products: Size × j does not fit 64 bits for the largest disks.
  auto bound = [&](int j) {
    return static_cast<std::int64_t>(static_cast<__int128>(Size) * j / cells);
  };
  std::size_t i = 0;
  for (int j = 0; j < cells; ++j) {
    const std::int64_t cs = bound(j), ce = bound(j + 1);
    if (cs >= ce) continue;  // covers no bytes: "?"
    while (i < Areas.size() && Areas[i].End() <= cs) ++i;
    bool bad = false, failed = false, rescued = false, untried = false;
    for (std::size_t k = i; k < Areas.size() && Areas[k].Pos < ce; ++k) {
      switch (char(Areas[k].Status)) {
        case '-': bad = true; break;
        case '*':
        case '/': failed = true; break;
        case '+': rescued = true; break;
        case '?': untried = true; break;
        default: break;
      }
    }
    char c = '?';
    if (bad) {
      c = '-';
    } else if (failed) {
      c = '*';
    } else if (rescued) {
      c = untried ? '~' : '+';
    }
    out[static_cast<std::size_t>(j)] = c;
  }
  return out;
}

base::Result<void> Map::Write(const TextSink& sink, std::string_view version) const {
  std::string buf;
  buf.reserve(2 * kWriteBuffer);
  // Hands the buffer on in full 4096-byte pieces, as a buffered writer does.
  auto drain = [&](bool all) -> base::Result<void> {
    std::size_t at = 0;
    while (buf.size() - at >= kWriteBuffer || (all && at < buf.size())) {
      const std::size_t n = std::min(kWriteBuffer, buf.size() - at);
      if (auto r = sink(std::string_view(buf).substr(at, n)); !r) return r;
      at += n;
    }
    buf.erase(0, at);
    return base::Ok();
  };
  fmt::format_to(std::back_inserter(buf), "# Mapfile. Created by platterly {}\n", version);
  // Cleaned again: a line feed in a device's text must not end the comment.
  auto source_line = [&](std::string_view key, std::string_view value) {
    const std::string text = IdentityText(value);
    if (!text.empty()) fmt::format_to(std::back_inserter(buf), "{}{}\n", key, text);
  };
  if (Source.Size > 0) fmt::format_to(std::back_inserter(buf), "{}{}\n", kSizeKey, Source.Size);
  source_line(kModelKey, Source.Model);
  source_line(kSerialKey, Source.Serial);
  source_line(kUSBKey, Source.USB);
  buf += "# current_pos  current_status  current_pass\n";
  fmt::format_to(std::back_inserter(buf), "0x{:08X}     {}               {}\n", Pos,
                 Phase.StatusChar(), Phase.Pass());
  buf += "#      pos        size  status\n";
  for (const Area& a : Areas) {
    fmt::format_to(std::back_inserter(buf), "0x{:08X}  0x{:08X}  {}\n", a.Pos, a.Size,
                   char(a.Status));
    if (buf.size() >= kWriteBuffer)
      if (auto r = drain(false); !r) return r;
  }
  return drain(true);
}

std::string Map::Text(std::string_view version) const {
  std::string out;
  (void)Write(
      [&](std::string_view chunk) -> base::Result<void> {
        out += chunk;
        return base::Ok();
      },
      version);
  return out;
}

base::Result<Map> ReadMap(const TextSource& source, std::int64_t size) {
  std::vector<Area> areas;
  std::int64_t pos = 0;
  Drive drive;
  SourceLines source_lines{};
  bool status_seen = false;
  int line_no = 0;

  // One line of the file (without its line feed); an error ends the read.
  auto line = [&](std::string_view raw) -> base::Result<void> {
    ++line_no;
    std::string_view text = base::TrimSpace(raw);
    if (!text.empty() && text.front() == '#' && !status_seen)
      if (auto r = ReadSourceLine(text, line_no, source_lines, drive); !r) return r;
    if (text.empty() || text.front() == '#') return base::Ok();
    auto f = Fields(text);
    if (!status_seen) {
      // "current_pos current_status [current_pass]": only the position is
      // kept; the status and pass belong to the other tool's own passes.
      if (f.size() < 2) return base::Fail(LineError(line_no, "invalid status line"));
      auto p = base::ParseInt(f[0]);
      if (!p || *p < 0) return base::Fail(LineError(line_no, "invalid position"));
      pos = *p;
      status_seen = true;
      return base::Ok();
    }
    if (f.size() != 3 || f[2].size() != 1)
      return base::Fail(LineError(line_no, "expected \"pos size status\""));
    auto p = base::ParseInt(f[0]);
    auto s = base::ParseInt(f[1]);
    const Status st(f[2][0]);
    // An area whose end does not fit 64 bits cannot be part of any disk.
    if (!p || !s || *s < 1 || !st.valid() || (*p > 0 && *s > kMax - *p))
      return base::Fail(LineError(line_no, "invalid area"));
    const std::int64_t expect = areas.empty() ? 0 : areas.back().End();
    if (*p != expect)
      return base::Fail(LineError(
          line_no, fmt::format("area at {}, expected {}", SignedHex(*p), SignedHex(expect))));
    areas.push_back({*p, *s, st});
    return base::Ok();
  };

  std::string pending;
  std::array<char, 32 * 1024> chunk;
  for (;;) {
    auto got = source(chunk);
    if (!got) return base::Fail(got.error());
    if (*got == 0) break;
    pending.append(chunk.data(), *got);
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (nl - start >= kMaxLine) return base::Fail(base::Error("bufio.Scanner: token too long"));
      if (auto r = line(std::string_view(pending).substr(start, nl - start)); !r)
        return base::Fail(r.error());
    }
    pending.erase(0, start);
    if (pending.size() >= kMaxLine) return base::Fail(base::Error("bufio.Scanner: token too long"));
  }
  if (!pending.empty())
    if (auto r = line(pending); !r) return base::Fail(r.error());

  if (areas.empty()) return base::Fail(base::Error("mapfile has no areas"));
  if (areas.back().End() != size)
    return base::Fail(base::Error(
        fmt::format("mapfile covers {} bytes, the disk has {} – is it the map of another disk?",
                    areas.back().End(), size)));
  Map m;
  m.Size = size;
  m.Pos = pos;
  m.Phase = kCopy;
  m.Source = std::move(drive);
  for (const Area& a : areas) Append(m.Areas, a);
  return m;
}

base::Result<Map> ReadMap(std::string_view text, std::int64_t size) {
  std::size_t at = 0;
  return ReadMap(
      [&](std::span<char> buf) -> base::Result<std::size_t> {
        const std::size_t n = std::min(buf.size(), text.size() - at);
        std::copy_n(text.data() + at, n, buf.data());
        at += n;
        return n;
      },
      size);
}

}  // namespace platterly::rescue
