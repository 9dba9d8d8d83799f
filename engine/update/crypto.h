// The cryptography of the release feed: strict Base64, SHA-256 and Ed25519
// signature checks (RFC 8032) through OpenSSL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platterly::update {

// Standard Base64 with padding (RFC 4648 section 4), strictly: the length is
// a multiple of four, "=" only as the final one or two characters, no other
// characters (no white space or line breaks inside), and the unused bits of
// the last group are zero. Nothing for any text that breaks these rules.
std::optional<std::string> DecodeBase64(std::string_view text);

// text without its ASCII white space (blank, tab, line feed, vertical tab,
// form feed, carriage return), wherever it stands.
std::string WithoutASCIISpace(std::string_view text);

// The lower-case hexadecimal SHA-256 of data (64 characters).
std::string SHA256Hex(std::string_view data);

// True when signature is a valid Ed25519 signature of message under the
// 32-byte public key; false for keys or signatures of the wrong length.
bool VerifyEd25519(std::string_view public_key, std::string_view message,
                   std::string_view signature);

}  // namespace platterly::update
