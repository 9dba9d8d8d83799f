// libFuzzer entry over everything the updater reads from the release server
// or the state file: version.json, download addresses, the checksums
// listing, Base64 signatures, RFC 3339 times and version texts. Built only
// with -DPLATTERLY_FUZZ=ON (clang). A broken invariant traps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/crypto.h"
#include "update/rfc3339.h"
#include "update/updater.h"
#include "update/http.h"
#include "update/version.h"
#include "testing/fuzz/check.h"

using platterly::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace update = platterly::update;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  // The input split once at its first newline: two texts to compare.
  const auto nl = in.find('\n');
  const std::string_view a = in.substr(0, nl);
  const std::string_view b = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);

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
  (void)update::IsRelease(in);
  return 0;
}
