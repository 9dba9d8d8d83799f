#include "driveid/driveid.h"

#include <array>
#include <cstdint>

#include <openssl/evp.h>

#include "base/utf8.h"

namespace platterly::driveid {
namespace {

// Domain separation: a digest made for anything else never collides with a
// drive ID by construction.
constexpr std::string_view kPrefix = "platterly-drive-v1";
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
static_assert(kPrefix.size() == 18);
static_assert(kAlphabet.size() == 32);

// Unicode white space (Go's unicode.IsSpace).
bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Upper case for ASCII and the simple one-to-one ranges of Latin-1, Greek
// and Cyrillic; other characters stay as they are (they never reach a drive
// ID, which takes ASCII only).
char32_t ToUpper(char32_t r) {
  if (r >= 'a' && r <= 'z') return r - 0x20;
  if ((r >= 0xE0 && r <= 0xFE && r != 0xF7)) return r - 0x20;
  if (r == 0xFF) return 0x178;
  if (r >= 0x3B1 && r <= 0x3C9 && r != 0x3C2) return r - 0x20;
  if (r >= 0x430 && r <= 0x44F) return r - 0x20;
  if (r >= 0x450 && r <= 0x45F) return r - 0x50;
  return r;
}

// A byte above 126: DEL or part of a character above U+007F.
bool HasNonASCII(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) > 126) return true;
  }
  return false;
}

}  // namespace

std::string NormalizeKey(std::string_view text) {
  std::string out;
  bool pending_space = false;
  while (!text.empty()) {
    auto [r, len] = base::utf8::Decode(text);
    if (IsSpace(r)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      base::utf8::Append(out, ToUpper(r));  // an invalid byte becomes U+FFFD
    }
    text.remove_prefix(len);
  }
  return out;
}

std::string ID(std::string_view model, std::string_view serial) {
  const std::string m = NormalizeKey(model);
  const std::string s = NormalizeKey(serial);
  if (m.empty() || s.empty()) return "";
  // After NormalizeKey every byte above 126 is DEL or part of a multi-byte
  // character (invalid bytes became U+FFFD): a character code above 126.
  if (HasNonASCII(m) || HasNonASCII(s)) return "";

  std::string input;
  input.reserve(kPrefix.size() + m.size() + s.size() + 2);
  input.append(kPrefix);
  input.push_back('\0');
  input.append(m);
  input.push_back('\0');
  input.append(s);

  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_len = 0;
  if (EVP_Digest(input.data(), input.size(), digest.data(), &digest_len,
                 EVP_sha256(), nullptr) != 1 ||
      digest_len != 32) {
    return "";  // OpenSSL cannot compute SHA-256: no usable identity
  }

  std::string id = "DR-";
  for (std::size_t j = 0; j < 10; ++j) {
    if (j == 5) id.push_back('-');
    id.push_back(kAlphabet[digest[j] & 0x1F]);
  }
  return id;
}

}  // namespace platterly::driveid
