// Disk selection: disk names from the command line, or the numbered picker
// when a person sits at the terminal, or every disk for scripts.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "cli/app.h"
#include "disk/disk.h"
#include "report/report.h"

namespace platterly::cli {

// Marks a picker that was left on purpose. Callers test for it with Is, as cmdPDF does to end with
// status 0 instead of printing an error.
const base::Error errCanceled = base::Error::Sentinel("canceled");

namespace {

bool IsSeparator(char c) { return c == ' ' || c == ',' || c == ';'; }

// Splits at blanks, commas and semicolons, where a run counts as one: "1, 3;;sda" gives "1", "3"
// and "sda". The views point into the answer, which must outlive them.
std::vector<std::string_view> Words(std::string_view answer) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < answer.size()) {
    while (i < answer.size() && IsSeparator(answer[i])) ++i;
    std::size_t start = i;
    while (i < answer.size() && !IsSeparator(answer[i])) ++i;
    // After trailing separators start is already at the end, so no empty word is added.
    if (i > start) words.push_back(answer.substr(start, i - start));
  }
  return words;
}

// A decimal integer as strconv.Atoi reads it: an optional sign and digits,
// within the 64-bit range. A word too large is not a number.
std::optional<std::int64_t> DecimalNumber(std::string_view word) {
  std::string_view digits = word;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // Checking the digits first keeps a second sign or a mixed word such as "12a" from counting as a
  // number; ParseChoice then tries it as a disk name.
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // Parse the magnitude as unsigned so that the most negative value fits.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // The magnitude of INT64_MIN is one above INT64_MAX, so it cannot be cast and then negated; it
    // is returned directly.
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

// Each word is read as a number first and as a disk name second. Disks come back in the order
// typed, without repeats: "2 1 2" gives the second and then the first. One bad word fails the
// whole answer.
base::Result<std::vector<disk::Disk>> ParseChoice(std::string_view answer,
                                                  const std::vector<disk::Disk>& listed) {
  std::vector<std::string_view> words = Words(answer);
  if (words.empty()) return base::Fail(base::Error("please enter a number from the list"));

  std::vector<disk::Disk> chosen;
  auto choose = [&chosen](const disk::Disk& d) {
    // Compares by ID, so a disk named once by number and once by name is still chosen once.
    for (const disk::Disk& c : chosen)
      if (c.ID == d.ID) return;
    chosen.push_back(d);
  };
  const auto count = static_cast<std::int64_t>(listed.size());
  for (std::string_view word : words) {
    if (auto n = DecimalNumber(word)) {
      // The range is checked while the number is still signed, so 0 and -1 are refused before the
      // cast to an index.
      if (*n < 1 || *n > count)
        return base::Fail(base::Error(
            fmt::format("there is no {} – please enter 1 to {}", *n, count)));
      choose(listed[static_cast<std::size_t>(*n - 1)]);
      continue;
    }
    auto id = disk::NormalizeID(word);
    if (!id)
      return base::Fail(base::Error(
          fmt::format("{} is not valid – please enter a number from the list", base::Quote(word))));
    // The search uses the whole disk's ID, while the error below shows the ID as it was entered.
    const std::string whole = disk::WholeDisk(*id);
    const disk::Disk* found = nullptr;
    for (const disk::Disk& d : listed)
      if (d.ID == whole) found = &d;
    if (found == nullptr) return base::Fail(base::Error(fmt::format("{} is not in the list", *id)));
    choose(*found);
  }
  return chosen;
}

// Names on the command line win over the picker, and the first one that cannot be found fails the
// call. With no names and no terminal session, the whole list is returned without a question.
base::Result<std::vector<disk::Disk>> App::selectDisks(const base::Context& ctx,
                                                       const std::vector<std::string>& names,
                                                       bool several) {
  if (!names.empty()) {
    std::vector<disk::Disk> disks;
    for (const std::string& name : names) {
      auto d = Sys->GetDisk(ctx, name);
      if (!d) return base::Fail(d.error());
      disks.push_back(std::move(*d));
    }
    return disks;
  }
  if (Interactive) return pickDisks(ctx, several);
  return Sys->ListDisks(ctx);
}

base::Result<disk::Disk> App::pickOne(const base::Context& ctx,
                                      const std::vector<std::string>& args) {
  if (!args.empty()) return Sys->GetDisk(ctx, args.front());
  auto disks = pickDisks(ctx, false);
  if (!disks) return base::Fail(disks.error());
  // front() is valid because pickDisks, called with several false, succeeds only with exactly one
  // disk.
  return disks->front();
}

base::Result<std::vector<disk::Disk>> App::pickDisks(const base::Context& ctx, bool several) {
  auto listed = Sys->ListDisks(ctx);
  if (!listed) return base::Fail(listed.error());
  // Refusing an empty list here keeps the prompt's range valid and means that Enter for all never
  // returns zero disks.
  if (listed->empty()) return base::Fail(base::Error("no physical disks found"));

  println("");
  report::Printer printer(out(), Style.Color);
  printer.DiskList(*listed, true);
  println("");

  std::string prompt = fmt::format("Choose a disk [1-{}]", listed->size());
  if (several) prompt += ", several separated by spaces, Enter = all";
  prompt += ", q = quit: ";
  prompt = paint(term::Bold, prompt);

  for (;;) {
    // The prompt has no line break, so it is flushed to be visible before the read waits.
    out() << prompt << std::flush;
    auto answer = readLine();
    // No further input counts as quitting; otherwise the loop would ask forever. The empty line
    // ends the prompt's row.
    if (!answer) {
      println("");
      return base::Fail(errCanceled);
    }
    if (*answer == "q" || *answer == "Q") return base::Fail(errCanceled);
    // Enter takes the whole list only where several disks are allowed; otherwise the question is
    // asked again. A line of blanks is not empty and gets ParseChoice's message instead.
    if (answer->empty()) {
      if (!several) continue;
      println("");
      return std::move(*listed);
    }
    auto chosen = ParseChoice(*answer, *listed);
    if (!chosen) {
      println(paint(term::Yellow, "  " + chosen.error().Message()));
      continue;
    }
    // Repeats are already dropped, so "1 1" passes as a single disk, while "1 2" is asked again
    // when only one is wanted.
    if (several || chosen->size() == 1) {
      println("");
      return std::move(*chosen);
    }
    println(paint(term::Yellow, "  Please choose a single disk."));
  }
}

}  // namespace platterly::cli
