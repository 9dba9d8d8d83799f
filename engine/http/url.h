// Web addresses as the HTTP client and the release checks see them, read
// like Go's url.Parse: the scheme in lower case, the host with its port
// exactly as written, the path with percent escapes decoded, and whether a
// query or fragment exists. Also the redaction of credentials written into
// an address ("https://user:secret@host/"), so that no message shows them.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace platterly::http {

struct URL {
  std::string scheme;     // "https"; lower case
  std::string host;       // "releases.example.com", "127.0.0.1:8080", "[::1]:9"
  std::string path;       // decoded: "%2F" reads as "/"
  bool has_query = false;     // a "?" was present (also an empty query)
  bool has_fragment = false;  // a "#" was present

  // The host without port and without the brackets of an IPv6 address.
  std::string Hostname() const;
};

// Errors: control characters, a scheme that starts wrongly or is empty
// before ":", a port that is not decimal, a host with characters outside
// RFC 3986's host set (blanks, "\\", "%"...), user information with such
// characters, a bad percent escape in the path. Addresses without "//" have
// an empty host (callers refuse them).
base::Result<URL> ParseURL(std::string_view text);

// The host part of an address (no port) names this machine: "localhost", or
// an IP address in 127.0.0.0/8, ::1 or an IPv4-mapped 127.x address.
bool isLoopback(std::string_view host);

// The address with its user information replaced by "***":
// "https://***@cloud.example/v1". The user information is everything from
// the "//" up to the last "@" of the address, whatever it holds (a password
// may hold "/", "?", "#", blanks or "@"), so an "@" in the path hides the
// host too. Text that holds no "@" after "://" comes back unchanged.
std::string RedactURL(std::string_view url);

// Every address in a free text (an error message, a server's answer) with
// its user information replaced as RedactURL does. An address opened by a
// double quote ends at its closing quote (backslash escapes skipped), any
// other at the end of its line.
std::string RedactURLs(std::string_view text);

}  // namespace platterly::http
