/*
 * Turns the text of a smartmontools drive database into a DB and answers drive and USB bridge
 * lookups on it. Load and LoadFile read a file through ReadLimited and pass its text to New, which
 * has Parse cut it into entries and sorts them by how the family text begins. Lookup applies the
 * presets of the first matching entry to a copy of the defaults; LookupUSB asks the file's entries
 * before the built-in table. Copies of a Pattern share one Lazy, which puts off compiling until a
 * match or Ok needs it.
 */
#include "drivedb/drivedb.h"

#include "drivedb/first_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <fmt/format.h>
#include <re2/re2.h>

namespace platterly::drivedb {

// ---------------------------------------------------------------------------
// Built-in tables

const AttrDefs& defaultAttrs() {
  // Built on the first call, which C++ makes thread-safe, and handed out by reference from then
  // on. New copies the table before any preset changes it.
  static const AttrDefs defs = {
      {1, {"raw48", "Raw_Read_Error_Rate"}},
      {2, {"raw48", "Throughput_Performance"}},
      {3, {"raw16(avg16)", "Spin_Up_Time"}},
      {4, {"raw48", "Start_Stop_Count"}},
      {5, {"raw16(raw16)", "Reallocated_Sector_Ct"}},
      {7, {"raw48", "Seek_Error_Rate"}},
      {8, {"raw48", "Seek_Time_Performance"}},
      {9, {"raw24(raw8)", "Power_On_Hours"}},
      {10, {"raw48", "Spin_Retry_Count"}},
      {11, {"raw48", "Calibration_Retry_Count"}},
      {12, {"raw48", "Power_Cycle_Count"}},
      {13, {"raw48", "Read_Soft_Error_Rate"}},
      {22, {"raw48", "Helium_Level"}},
      {177, {"raw48", "Wear_Leveling_Count"}},
      {179, {"raw48", "Used_Rsvd_Blk_Cnt_Tot"}},
      {181, {"raw48", "Program_Fail_Cnt_Total"}},
      {182, {"raw48", "Erase_Fail_Count_Total"}},
      {183, {"raw48", "Runtime_Bad_Block"}},
      {184, {"raw48", "End-to-End_Error"}},
      {187, {"raw48", "Reported_Uncorrect"}},
      {188, {"raw48", "Command_Timeout"}},
      {189, {"raw48", "High_Fly_Writes"}},
      {190, {"tempminmax", "Airflow_Temperature_Cel"}},
      {191, {"raw48", "G-Sense_Error_Rate"}},
      {192, {"raw48", "Power-Off_Retract_Count"}},
      {193, {"raw48", "Load_Cycle_Count"}},
      {194, {"tempminmax", "Temperature_Celsius"}},
      {195, {"raw48", "Hardware_ECC_Recovered"}},
      {196, {"raw16(raw16)", "Reallocated_Event_Count"}},
      {197, {"raw48", "Current_Pending_Sector"}},
      {198, {"raw48", "Offline_Uncorrectable"}},
      {199, {"raw48", "UDMA_CRC_Error_Count"}},
      {200, {"raw48", "Multi_Zone_Error_Rate"}},
      {220, {"raw48", "Disk_Shift"}},
      {222, {"raw48", "Loaded_Hours"}},
      {223, {"raw48", "Load_Retry_Count"}},
      {225, {"raw48", "Load_Cycle_Count"}},
      {226, {"raw48", "Load-in_Time"}},
      {240, {"raw48", "Head_Flying_Hours"}},
      {241, {"raw48", "Total_LBAs_Written"}},
      {242, {"raw48", "Total_LBAs_Read"}},
      {254, {"raw48", "Free_Fall_Sensor"}},
  };
  return defs;
}

namespace {
// No vendor and product pair occurs twice, so row order does not affect LookupUSB. Every device
// type here begins with "snt", which NVMe() tests for and a unit test demands of each row.
constexpr BuiltinBridge kBridges[] = {
    {0x0bda, 0x9210, "Realtek RTL9210", "sntrealtek"},
    {0x0bda, 0x9211, "Realtek RTL9211", "snt"},
    {0x2eb9, 0x9211, "Realtek RTL9211", "snt"},
    {0x0bda, 0x9220, "Realtek RTL9220", "sntrealtek"},
    {0x152d, 0x0583, "JMicron JMS583", "sntjmicron"},
    {0x152d, 0xa583, "JMicron JMS583", "sntjmicron"},
    {0x174c, 0x2362, "ASMedia ASM2362", "sntasmedia"},
    {0x174c, 0x2364, "ASMedia ASM2364", "sntasmedia"},
    {0x04e8, 0x4001, "Samsung Portable SSD T7", "snt"},
    {0x04e8, 0x61fb, "Samsung Portable SSD T7", "snt"},
    {0x04e8, 0x61fd, "Samsung Portable SSD T9", "snt"},
    {0x0781, 0x55ae, "SanDisk Extreme", "snt"},
};
}  // namespace

std::span<const BuiltinBridge> usbBridges() { return kBridges; }

bool USBBridge::NVMe() const { return DevType.starts_with("snt"); }
bool USBBridge::Realtek() const { return DevType == "sntrealtek"; }

// ---------------------------------------------------------------------------
// Patterns

struct Pattern::Lazy {
  // The constructor sets text and case_insensitive before the object is shared; later they are
  // only read, so they need no lock.
  std::string text;
  bool case_insensitive = false;
  std::once_flag once;
  std::unique_ptr<RE2> re;
  // Separate from `once`, so the first-byte test can run without compiling the pattern. An empty
  // `first` rules nothing out.
  std::once_flag first_once;
  std::optional<std::bitset<256>> first;

  // Compiles at most once, also when threads race. A refused pattern keeps its failed RE2 object
  // and yields null each time without another attempt. The pointer belongs to this Lazy.
  const RE2* Get() {
    std::call_once(once, [this] {
      RE2::Options opts;
      // Device models may carry any byte; Latin-1 lets every byte be one
      // character instead of failing UTF-8 decoding.
      opts.set_encoding(RE2::Options::EncodingLatin1);
      opts.set_log_errors(false);
      // Only whole-text matching is asked: no submatches to record.
      opts.set_never_capture(true);
      opts.set_case_sensitive(!case_insensitive);
      // The group keeps alternatives together: "A|B" becomes "^(?:A|B)$", whereas "^A|B$" would
      // anchor each branch at one end only.
      std::string wrapped =
          (case_insensitive ? "^(?i:" : "^(?:") + text + ")$";
      re = std::make_unique<RE2>(wrapped, opts);
    });
    return re->ok() ? re.get() : nullptr;
  }

  // False when s cannot match, known without compiling (see first_bytes.h).
  bool MayMatch(std::string_view s) {
    // FirstBytes gets the text but not the case flag, so its answer is not used for patterns that
    // ignore case. An empty s has no front() to test.
    if (case_insensitive || s.empty()) return true;
    std::call_once(first_once, [this] { first = FirstBytes(text); });
    // Where char is signed, byte 0xE9 is -23 and would turn into a huge index, for which
    // bitset::test throws; the cast makes it 233.
    return !first || first->test(static_cast<unsigned char>(s.front()));
  }
};

// Only stores the text. A malformed pattern shows up later, as Ok() or Matches() returning false.
Pattern::Pattern(std::string text, bool case_insensitive)
    : lazy_(std::make_shared<Lazy>()) {
  lazy_->text = std::move(text);
  lazy_->case_insensitive = case_insensitive;
}

// A declared destructor leaves the class without implicit move operations, so moving an Entry
// copies the shared pointer and the source's Pattern stays usable.
Pattern::~Pattern() = default;

bool Pattern::Ok() const { return lazy_->Get() != nullptr; }

bool Pattern::Matches(std::string_view s) const {
  // The cheap test comes first: a pattern ruled out by the first byte of s is not compiled for
  // this call.
  if (!lazy_->MayMatch(s)) return false;
  const RE2* re = lazy_->Get();
  // FullMatch keeps the anchoring even for a pattern such as "a)|(b" that
  // would otherwise escape the wrapping group.
  return re != nullptr && RE2::FullMatch(s, *re);
}

// ---------------------------------------------------------------------------
// Small text helpers (RE2's \s is [\t\n\f\r ], \d is [0-9]).

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view s) {
  // Vertical tab is added here because IsSpace leaves it out to agree with RE2's \s. The result is
  // a view into s, empty when s is all blank.
  auto blank = [](char c) { return IsSpace(c) || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Finds "\$Id: drivedb\.h (\d+) (\S+)" and returns "r<1>, <2>".
std::optional<std::string> VersionOf(std::string_view family) {
  static constexpr std::string_view kTag = "$Id: drivedb.h ";
  // A tag not followed by a number and a word is passed over, and the search resumes one character
  // after its start, so a later tag can still supply the version.
  for (std::size_t at = family.find(kTag); at != std::string_view::npos;
       at = family.find(kTag, at + 1)) {
    std::size_t i = at + kTag.size();
    std::size_t digits = i;
    while (i < family.size() && IsDigit(family[i])) ++i;
    if (i == digits || i >= family.size() || family[i] != ' ') continue;
    std::size_t word = ++i;
    while (i < family.size() && !IsSpace(family[i])) ++i;
    if (i == word) continue;
    // For "$Id: drivedb.h 5319 2022-02-19 ..." the digits start at 15 and the word at 20, so the
    // number is 20 - 1 - 15 = 4 characters long.
    return fmt::format("r{}, {}", family.substr(digits, word - 1 - digits),
                       family.substr(word, i - word));
  }
  return std::nullopt;
}

// Finds "-d\s+(\S+)" and returns the group.
std::optional<std::string> DeviceTypeOf(std::string_view presets) {
  for (std::size_t at = presets.find("-d"); at != std::string_view::npos;
       at = presets.find("-d", at + 1)) {
    std::size_t i = at + 2;
    std::size_t spaces = i;
    while (i < presets.size() && IsSpace(presets[i])) ++i;
    // At least one space must follow, so the "-d" inside "-data" is skipped and the search goes
    // on.
    if (i == spaces) continue;
    std::size_t word = i;
    while (i < presets.size() && !IsSpace(presets[i])) ++i;
    if (i == word) continue;
    return std::string(presets.substr(word, i - word));
  }
  return std::nullopt;
}

}  // namespace

std::string usbName(std::string_view family) {
  if (family.starts_with("USB:")) family.remove_prefix(4);
  std::string out;
  // Trimming before the emptiness test keeps a blank half from leaving a stray ", " in the name.
  auto add = [&](std::string_view part) {
    part = Trim(part);
    if (part.empty()) return;
    if (!out.empty()) out += ", ";
    out += part;
  };
  // Only the first semicolon splits; later ones stay in the second half as text.
  std::size_t semi = family.find(';');
  if (semi == std::string_view::npos) {
    add(family);
  } else {
    add(family.substr(0, semi));
    add(family.substr(semi + 1));
  }
  return out;
}

// Hand-written form of the search "-v\s+(\d+),([^\s,]+)(?:,([^\s,]+))?",
// matches taken left to right without overlap: the presets of every load run
// through it, and a scanner is much cheaper than compiling a pattern.
void applyPresets(AttrDefs& defs, std::string_view p) {
  auto field_char = [](char c) { return !IsSpace(c) && c != ','; };
  std::size_t i = 0;
  // Written as i + 1 < size because size - 1 would wrap round for an empty text.
  while (i + 1 < p.size()) {
    if (p[i] != '-' || p[i + 1] != 'v') {
      ++i;
      continue;
    }
    std::size_t j = i + 2;
    while (j < p.size() && IsSpace(p[j])) ++j;
    const bool had_space = j > i + 2;
    std::size_t digits = j;
    while (j < p.size() && IsDigit(p[j])) ++j;
    std::size_t digits_end = j;
    // A failed attempt moves on by one character, not past what was scanned, so a "-v" inside the
    // rejected stretch is still found.
    if (!had_space || digits == digits_end || j >= p.size() || p[j] != ',') {
      ++i;
      continue;
    }
    ++j;
    std::size_t fmt_start = j;
    while (j < p.size() && field_char(p[j])) ++j;
    if (j == fmt_start) {
      ++i;
      continue;
    }
    std::string_view format = p.substr(fmt_start, j - fmt_start);
    std::optional<std::string_view> name;
    // The name is optional: with "-v 9,raw48," the match ends before the last comma and the
    // definition counts as unnamed.
    if (j + 1 < p.size() && p[j] == ',' && field_char(p[j + 1])) {
      std::size_t name_start = ++j;
      while (j < p.size() && field_char(p[j])) ++j;
      name = p.substr(name_start, j - name_start);
    }
    i = j;  // the next search starts after this match

    // The ID: decimal 1-255; longer digit runs are out of range.
    std::string_view id_text = p.substr(digits, digits_end - digits);
    while (id_text.size() > 1 && id_text.front() == '0') id_text.remove_prefix(1);
    // With leading zeros gone, four or more digits mean a value above 255. Stopping here also
    // keeps the sum below within 999, so it cannot overflow.
    if (id_text.size() > 3) continue;
    int id = 0;
    for (char c : id_text) id = id * 10 + (c - '0');
    if (id < 1 || id > 255) continue;

    // A byte-order suffix after ":" is not used.
    format = format.substr(0, format.find(':'));
    std::string new_name;
    // "HDD" and "SSD" in the name position count as no name: the name already in defs stays, or is
    // empty if the ID is new.
    if (!name || *name == "HDD" || *name == "SSD") {
      auto it = defs.find(id);
      if (it != defs.end()) new_name = it->second.Name;
    } else {
      new_name = std::string(*name);
    }
    defs[id] = AttrDef{std::string(format), std::move(new_name)};
  }
}

// ---------------------------------------------------------------------------
// Parse

std::vector<Entry> Parse(std::string_view text,
                         std::vector<ParseProblem>* problems) {
  // One pass with two states. Outside an entry only '{' has an effect besides comments and
  // literals; inside, literals pile up in `current` until ',' or '}' ends the field.
  std::vector<Entry> entries;
  // Debian's file has an entry per 300 bytes or so; reserving avoids moving
  // the list as it grows (capped: a hostile text may be all braces).
  entries.reserve(std::min<std::size_t>(text.size() / 256 + 1, 4096));
  std::vector<std::string> fields;
  std::string current;
  bool in_entry = false;
  bool have_literal = false;  // a literal was read since the last field break
  int line = 1;

  auto problem = [&](int at, const char* msg) {
    if (problems != nullptr) problems->push_back({at, msg});
  };
  // A field counts only if a literal was read, so numbers, NULL and a trailing comma before '}'
  // add none.
  auto end_field = [&] {
    if (have_literal) {
      // An entry with more than five fields is dropped anyway: a sixth one
      // marks it, further ones are not kept.
      if (fields.size() < 6) fields.push_back(std::move(current));
    }
    // A moved-from string has an unspecified value, so it is cleared before the next literal is
    // appended.
    current.clear();
    have_literal = false;
  };

  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      std::size_t eol = text.find('\n', i + 2);
      // Stops on the newline itself, leaving it to the branch above that counts lines.
      i = eol == std::string_view::npos ? n : eol;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      std::size_t close = text.find("*/", i + 2);
      if (close == std::string_view::npos) {
        problem(line, "unterminated comment");
        break;
      }
      line += static_cast<int>(std::count(text.begin() + i, text.begin() + close, '\n'));
      i = close + 2;
      continue;
    }
    // Literals outside an entry are scanned too, without keeping their text, so that a brace or
    // comment mark inside them is not taken for syntax.
    if (c == '"') {
      int start_line = line;
      bool newline_reported = false;
      ++i;
      // Copy runs without escapes in one go: the common case.
      while (i < n) {
        std::size_t stop = i;
        while (stop < n && text[stop] != '"' && text[stop] != '\\' &&
               text[stop] != '\n') {
          ++stop;
        }
        if (in_entry) current.append(text.substr(i, stop - i));
        i = stop;
        if (i >= n || text[i] == '"') break;
        if (text[i] == '\n') {
          // C forbids this; the scan keeps the newline as text, but a
          // diagnostic points at the literal, usually a missing quote.
          if (!newline_reported) problem(start_line, "newline in string literal");
          newline_reported = true;
          ++line;
          if (in_entry) current.push_back('\n');
          ++i;
          continue;
        }
        // Backslash escape.
        if (i + 1 >= n) {
          i = n;
          break;
        }
        char e = text[i + 1];
        if (e == '\n') ++line;
        // Apart from n and t, an escaped character stands for itself, so a regular expression
        // written "\\." in the file arrives as "\." here.
        if (in_entry) current.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
        i += 2;
      }
      // The loop stops either on the closing quote or at the end of the text. In the second case
      // the open entry is lost, since entries are stored only at '}'.
      if (i >= n) {
        problem(start_line, "unterminated string literal");
        break;
      }
      ++i;  // closing quote
      // Set even for "", which makes an empty literal a field of its own.
      if (in_entry) have_literal = true;
      continue;
    }
    if (!in_entry) {
      if (c == '{') {
        in_entry = true;
        fields.clear();
        current.clear();
        have_literal = false;
      }
      ++i;
      continue;
    }
    if (c == ',') {
      end_field();
    } else if (c == '}') {
      end_field();
      if (fields.size() == 5) {
        Entry e;
        e.Family = std::move(fields[0]);
        e.Model = std::move(fields[1]);
        e.Firmware = std::move(fields[2]);
        e.Warning = std::move(fields[3]);
        e.Presets = std::move(fields[4]);
        entries.push_back(std::move(e));
      }
      fields.clear();
      in_entry = false;
    }
    ++i;
  }
  return entries;
}

// ---------------------------------------------------------------------------
// New, Load

DB New(std::string_view text) {
  DB db;
  db.Defaults = defaultAttrs();
  std::vector<Entry> entries = Parse(text);
  db.Entries.reserve(entries.size());
  for (Entry& e : entries) {
    // DEFAULT may stand anywhere in the file, because Lookup copies Defaults only when it is
    // called.
    if (e.Family == "DEFAULT") {
      applyPresets(db.Defaults, e.Presets);
    } else if (e.Family.starts_with("VERSION")) {
      if (auto v = VersionOf(e.Family)) db.Version = std::move(*v);
    } else if (e.Family.starts_with("USB:")) {
      auto dev_type = DeviceTypeOf(e.Presets);
      // Without a device type the entry is dropped, so LookupUSB can still fall through to the
      // built-in table.
      if (!dev_type) continue;
      // Compiled on first use like the drive patterns: an entry whose
      // pattern RE2 refuses never matches, as if dropped here.
      db.USB.push_back(usbEntry{usbName(e.Family),
                                Pattern(std::move(e.Model), /*case_insensitive=*/true),
                                std::move(*dev_type)});
    } else {
      e.ModelPattern.emplace(e.Model, false);
      // No pattern means any firmware fits; compiling the empty text would instead accept only an
      // empty firmware.
      if (!e.Firmware.empty()) e.FirmwarePattern.emplace(e.Firmware, false);
      db.Entries.push_back(std::move(e));
    }
  }
  return db;
}

namespace {

// Reads a regular file of at most kMaxFileBytes. FIFOs, devices and
// directories are refused: they could block or never end.
base::Result<std::string> ReadLimited(const std::string& path) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, so the type check below
  // gets to refuse it. O_NOCTTY keeps a terminal from becoming the controlling one.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks the open descriptor, not the path, so the file checked is the one read.
  if (::fstat(fd, &st) != 0) return base::Fail(base::PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) {
    return base::Fail(base::Error(fmt::format("{}: not a regular file", path)));
  }
  auto too_large = [&] {
    return base::Error(
        fmt::format("{}: file larger than {} bytes", path, kMaxFileBytes));
  };
  if (st.st_size > kMaxFileBytes) return base::Fail(too_large());
  std::string data;
  // One spare byte lets the read that reports end of file run without growing the buffer: 100
  // bytes get a buffer of 101.
  data.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == data.size()) {
      // The file grew while being read.
      if (data.size() > static_cast<std::size_t>(kMaxFileBytes)) {
        return base::Fail(too_large());
      }
      data.resize(std::min<std::size_t>(data.size() * 2,
                                        static_cast<std::size_t>(kMaxFileBytes) + 1));
    }
    ssize_t r = ::read(fd, data.data() + got, data.size() - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::PathError("read", path, errno));
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  data.resize(got);
  return data;
}

}  // namespace

DB Load(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    auto text = ReadLimited(path);
    // Only a failed read moves on to the next path; a file with scan problems is still used.
    if (!text) continue;
    DB db = New(*text);
    db.Path = path;
    return db;
  }
  return New("");
}

base::Result<DB> LoadFile(const std::string& path) {
  auto text = ReadLimited(path);
  if (!text) return base::Fail(text.error());
  std::vector<ParseProblem> problems;
  // This pass only collects problems, and its entries are thrown away. Any problem fails the call,
  // even a newline in a literal, which Load accepts.
  Parse(*text, &problems);
  if (!problems.empty()) {
    return base::Fail(base::Error(
        fmt::format("{}:{}: {}", path, problems.front().Line, problems.front().Message)));
  }
  DB db = New(*text);
  db.Path = path;
  return db;
}

// ---------------------------------------------------------------------------
// Lookups

int DB::Models() const {
  int count = 0;
  for (const Entry& e : Entries) {
    if (e.ModelPattern && e.ModelPattern->Ok() &&
        (!e.FirmwarePattern || e.FirmwarePattern->Ok())) {
      ++count;
    }
  }
  return count;
}

LookupResult DB::Lookup(std::string_view model, std::string_view firmware) const {
  LookupResult out;
  out.Defs = Defaults;
  for (const Entry& e : Entries) {
    // The model is tested first, so a firmware pattern is compiled only once its model has
    // matched.
    if (!e.ModelPattern || !e.ModelPattern->Matches(model)) continue;
    if (e.FirmwarePattern && !e.FirmwarePattern->Matches(firmware)) continue;
    applyPresets(out.Defs, e.Presets);
    out.Family = e.Family;
    out.Warning = std::string(Trim(e.Warning));
    // The first match settles everything; presets of later matching entries are not added.
    break;
  }
  return out;
}

USBLookup DB::LookupUSB(std::uint16_t vendor_id, std::uint16_t product_id) const {
  // The digits are zero-padded to four, so product 0x28 is matched as "0x0028".
  std::string key = fmt::format("0x{:04x}:0x{:04x}", vendor_id, product_id);
  for (const usbEntry& u : USB) {
    if (u.pattern.Matches(key)) return USBLookup{u.name, u.devType, true};
  }
  for (const BuiltinBridge& b : kBridges) {
    if (b.Vendor == vendor_id && b.Product == product_id) {
      return USBLookup{b.Name, b.DevType, true};
    }
  }
  return USBLookup{};
}

}  // namespace platterly::drivedb
