// libFuzzer entry over everything the updater reads from the release server
// or the state file: version.json, download addresses, the checksums
// listing, Base64 signatures, RFC 3339 times and version texts. The input's
// first three lines are tried as addresses, times and versions (compared
// pairwise); cut at its first NUL byte it is a checksums listing and its
// signature, checked against the key that signed the seeds. Built only with
// -DPLATTERLY_FUZZ=ON (clang). A broken invariant traps.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/crypto.h"
#include "update/rfc3339.h"
#include "update/updater.h"
#include "update/http.h"
#include "update/version.h"
#include "testing/fuzz/check.h"

using platterly::fuzz::Check;

// The public half of the Ed25519 key that signed the seeds' listing (made
// from a fixed seed by testdata/fuzz/make-seeds), and that listing: the only
// text a signature can verify for.
constexpr std::string_view kSeedKey = "ieWWin1u17a0rpTLr6ada7PQHQ+yA5qRv3N80Uq/wkA=";
constexpr std::string_view kSignedChecksums =
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08  platterly-linux-amd64\n";

// The text up to the next line feed; in keeps what follows it.
std::string_view Line(std::string_view& in) {
  const auto nl = in.find('\n');
  const std::string_view line = in.substr(0, nl);
  in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  return line;
}

int Order(std::int64_t x, std::int64_t y) { return (x > y) - (x < y); }

// True when no run of digits in the text starts with a 0 that has digits
// after it, or is too long for a number. Identifiers that differ only in
// such zeros compare equal (rc1 and rc01) while byte order still tells them
// apart from a third text (rc0>1 sits between them), so the order is a
// chain only over texts written without them.
bool PlainNumbers(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if ((text[i] == '0' && j - i > 1) || j - i > 18) return false;
    i = j;
  }
  return true;
}

// The pre-release identifiers of a version text split at "."; none for a
// release or what is no version.
std::vector<std::string_view> PreIdentifiers(const platterly::update::Parsed& p) {
  std::vector<std::string_view> out;
  if (!p.ok || p.pre.empty()) return out;
  std::string_view rest = p.pre;
  for (auto dot = rest.find('.'); ; dot = rest.find('.')) {
    out.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    rest.remove_prefix(dot + 1);
  }
}

// True when, at every place, the identifiers that are not plain numbers are
// ordered one way among themselves: all with a trailing number after one
// and the same text (beta2, beta10), or none with a trailing number. Where
// the two ways meet, the order of identifiers is no chain: beta2 sorts
// before beta10 by their numbers, beta10 before beta14x by bytes, and
// beta14x before beta2 by bytes too. The order of versions is a chain only
// where that of their identifiers is.
bool OneWayAtEveryPlace(const std::vector<std::vector<std::string_view>>& texts) {
  for (std::size_t place = 0;; ++place) {
    bool any = false, with_number = false, without_number = false;
    std::optional<std::string_view> text_part;
    bool one_text = true;
    for (const auto& idents : texts) {
      if (place >= idents.size()) continue;
      any = true;
      const std::string_view id = idents[place];
      std::size_t digits = id.size();
      while (digits > 0 && id[digits - 1] >= '0' && id[digits - 1] <= '9') --digits;
      if (digits == 0 && !id.empty()) continue;  // a plain number
      if (digits == id.size()) {
        without_number = true;
        continue;
      }
      with_number = true;
      if (text_part && *text_part != id.substr(0, digits)) one_text = false;
      text_part = id.substr(0, digits);
    }
    if (!any) return true;
    if (with_number && (without_number || !one_text)) return false;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace update = platterly::update;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view lines = in;
  const std::string_view a = Line(lines);
  const std::string_view b = Line(lines);
  const std::string_view c = Line(lines);

  (void)update::DecodeManifest(in);

  const std::string addr(a);
  if (auto u = update::ParseURL(addr)) (void)update::isLoopback(u->Hostname());
  (void)update::checkOrigin(addr);
  if (!update::checkAssetURL("https://dl.example.com/rel", "v1.0.0", addr)) {
    // Accepted addresses are in the folder, on the host, without extras.
    Check(addr.find('?') == std::string::npos && addr.find('#') == std::string::npos);
  }

  if (auto sum = update::ChecksumFor(in, std::string(b.substr(0, 64)))) {
    for (char c : *sum) Check(!(c >= 'A' && c <= 'Z'));
  }

  if (auto bytes = update::DecodeBase64(a)) Check(bytes->size() == a.size() / 4 * 3 - (a.ends_with("==") ? 2 : a.ends_with('=') ? 1 : 0));

  if (auto t = update::ParseRFC3339(a)) {
    auto again = update::ParseRFC3339(t->Format());
    Check(again.has_value());
    Check(again->unix_seconds == t->unix_seconds && again->nanos == t->nanos);
    (void)t->Date();
  }

  const int ab = update::Compare(a, b);
  Check(ab == -update::Compare(b, a));
  Check(update::Compare(a, a) == 0);
  // An order: what sorts before b sorts before what b sorts before.
  const int bc = update::Compare(b, c), ac = update::Compare(a, c);
  if (PlainNumbers(a) && PlainNumbers(b) && PlainNumbers(c) &&
      OneWayAtEveryPlace({PreIdentifiers(update::Parse(a)), PreIdentifiers(update::Parse(b)),
                          PreIdentifiers(update::Parse(c))})) {
    if (ab <= 0 && bc <= 0) Check(ac <= 0);
    if (ab == 0 && bc == 0) Check(ac == 0);
  }
  // The numbers decide first; a release sorts after its pre-releases.
  const update::Parsed pa = update::Parse(a), pb = update::Parse(b);
  if (pa.ok && pb.ok) {
    int core = Order(pa.major, pb.major);
    if (core == 0) core = Order(pa.minor, pb.minor);
    if (core == 0) core = Order(pa.patch, pb.patch);
    if (core != 0) Check(ab == core);
    if (core == 0 && pa.pre.empty() != pb.pre.empty()) Check(ab == (pa.pre.empty() ? 1 : -1));
  } else {
    Check(ab == (pa.ok ? 1 : pb.ok ? -1 : 0));
  }
  (void)update::IsRelease(in);

  // The signature: blanks and line breaks anywhere in it are layout, and
  // only the listing the key signed verifies.
  const auto nul = in.find('\0');
  if (nul != std::string_view::npos) {
    const std::string_view checksums = in.substr(0, nul), signature = in.substr(nul + 1);
    const auto verdict = update::VerifyChecksums(kSeedKey, checksums, signature);
    const auto bare = update::VerifyChecksums(kSeedKey, checksums, update::WithoutASCIISpace(signature));
    Check(verdict.has_value() == bare.has_value());
    if (!verdict) Check(checksums == kSignedChecksums);
  }
  return 0;
}
