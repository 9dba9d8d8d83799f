// The release feed and verified self-replacement. The release server
// publishes version.json (the newest version and the download addresses of
// the programs, of checksums.txt and of its detached signature). Nothing
// downloaded is trusted until, in order: every address lies in the
// release's own folder on the release server, checksums.txt carries a valid
// Ed25519 signature by the release key built into the engine, the program's
// SHA-256 is the one listed, and the program, when run, names itself and the
// expected version. Only then may the running program's file be replaced —
// by a rename within its folder, so the old engine stays whole on any
// failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "update/http.h"
#include "update/rfc3339.h"

namespace platterly::update {

// Byte limits of the downloads.
inline constexpr std::int64_t kManifestLimit = 65536;
inline constexpr std::int64_t kChecksumsLimit = 65536;
inline constexpr std::int64_t kSignatureLimit = 4096;
inline constexpr std::int64_t kProgramLimit = 209715200;  // 200 MiB
// How long the downloaded program may take to print its version.
inline constexpr std::chrono::seconds kVersionTimeout{15};

// The release server's address and the release public key built into the
// engine (build settings PLATTERLY_RELEASE_URL, PLATTERLY_RELEASE_PUBLIC_KEY).
std::string BuiltInBaseURL();
std::string BuiltInPublicKey();

// The content of version.json (unknown keys ignored; keys matched like Go's
// encoding/json: exact first, then ignoring case).
struct Manifest {
  std::string Name;                             // name: "platterly"
  std::string Version;                          // version: "v" + a version
  Time ReleasedAt;                              // released_at; zero when missing
  std::map<std::string, std::string> Platforms;  // platforms: "linux/amd64" -> address
  std::string Checksums;                        // checksums: address of checksums.txt
  std::string Signature;                        // signature: address of its signature
  // The base address the manifest was read from; download addresses are
  // checked against it. Not part of the JSON.
  std::string base;
};

// The manifest in version.json's text, without the release checks of
// Latest. Errors: the JSON parser's message, a member of the wrong type
// ("\"version\" must be a string, not a number"), a bad release date.
base::Result<Manifest> DecodeManifest(std::string_view text);

// Runs a program with the single argument "--version"; its standard output.
using VersionRunner =
    std::function<base::Result<std::string>(const base::Context&, const std::string& path)>;

// Copies a file where the engine may not write: (temporary file, target).
using PrivilegedInstall =
    std::function<std::optional<base::Error>(const std::string& temp, const std::string& target)>;

struct Updater {
  std::string BaseURL;    // without a trailing "/"
  std::string PublicKey;  // Base64 of the 32-byte Ed25519 key; white space around ignored
  std::string UserAgent;  // "platterly/v0.6.1"
  std::string Platform;   // "linux/amd64"
  std::shared_ptr<http::Client> HTTP;  // 60 s per request; redirects by sameHostRedirects
  VersionRunner RunVersion;

  // The checked manifest. Errors: the base address's (checkOrigin), the
  // download's, "version.json: <decoder error>", "version.json does not
  // describe a platterly release", "version.json has an invalid version %q".
  base::Result<Manifest> Latest(const base::Context& ctx) const;

  // The verified program bytes of a manifest from Latest. Errors: "release
  // %s has no binary for %s", the address checks, the downloads', the
  // signature check's, "%s is not listed in checksums.txt", "checksum
  // mismatch for %s – refusing to update".
  base::Result<std::string> Download(const base::Context& ctx, const Manifest& m) const;

  // Runs the program (from a temporary file, removed afterwards) with
  // "--version" under a 15 s limit; its first line must read "platterly
  // <version> ...". Errors: "the downloaded binary does not run: ..." and
  // "the downloaded binary reports %q instead of platterly %s – refusing to
  // update".
  base::Result<void> CheckVersion(const base::Context& ctx, std::string_view program,
                                  const std::string& version) const;

  // What the program at path prints for "--version", run by RunVersion
  // under the 15 s limit, as CheckVersion runs a downloaded one (with
  // execVersion nothing the program starts outlives the run, and output a
  // child of it keeps open does not hold the run up). Errors: RunVersion's.
  base::Result<std::string> AskVersion(const base::Context& ctx, const std::string& path) const;

  // The newer release's version text to mention after a command, or "".
  // Asks the release server (Latest, 2 s limit) only when the state file's
  // check is older than interval, and then saves the state, also after a
  // failed request. Nothing for development builds or an empty state path.
  // The text comes from the server: strip control characters before
  // printing it.
  std::string Hint(const base::Context& ctx, std::string_view current, const std::string& state_path,
                   std::chrono::nanoseconds interval, std::chrono::system_clock::time_point now) const;

  // One download of at most limit bytes: "%s: HTTP %d" for any status but
  // 200, "%s: response too large" beyond the limit, transport errors as the
  // client gives them.
  base::Result<std::string> get(const base::Context& ctx, const std::string& url,
                                std::int64_t limit) const;
};

// An Updater for the base address (trailing "/" removed; empty: the
// built-in address), user agent and platform, with the built-in key, the
// libcurl client (60 s) and execVersion.
Updater New(std::string_view base_url, std::string user_agent, std::string platform);

// Replaces the file at target (the running program's path, links resolved):
// first a temporary ".platterly-update-*" in the same folder, written,
// flushed, made 0755 and renamed over the target; if that fails, a
// temporary "platterly-update-*" in the system's temporary folder handed to
// install (or "%s is not writable" with the folder when there is none).
// After the install the target must be a regular file of mode 0755 holding
// exactly program ("%s is not the verified program after the install").
// The target is never touched before the rename or the install, and no
// temporary file stays behind.
base::Result<void> Replace(const std::string& target, std::string_view program,
                           const PrivilegedInstall& install);

// The base address is acceptable: https, or http to a loopback host.
// "invalid release URL %q", "release URL must use HTTPS: %s".
std::optional<base::Error> checkOrigin(const std::string& base_url);
// A download address lies directly in the folder <base path>/<version>/ on
// the base's scheme and host, without query or fragment. Errors: the
// base's, "invalid download URL %q", "download URL %s is not on %s://%s –
// refusing to update", "download URL %s is outside %s – refusing to update".
std::optional<base::Error> checkAssetURL(const std::string& base_url, const std::string& version,
                                         const std::string& address);
// The checksums bytes carry a valid signature under the key. Errors:
// "embedded release key is invalid", "signature of checksums.txt is INVALID
// – refusing to update".
std::optional<base::Error> VerifyChecksums(std::string_view public_key, std::string_view checksums,
                                           std::string_view signature);
// The lower-case checksum listed for name (first line "<hex> <name>" with
// exactly two fields); "%s is not listed in checksums.txt".
base::Result<std::string> ChecksumFor(std::string_view checksums, std::string_view name);
// Runs path --version under the context (base::ExecContained: nothing the
// program starts outlives the run); its standard output.
base::Result<std::string> execVersion(const base::Context& ctx, const std::string& path);

// The system's folder for temporary files: $TMPDIR when set, else "/tmp".
std::string TempDir();

// The app folder the engine belongs to, from the engine's path with links
// resolved: the folder holding it is "Helpers", its parent "Contents", and
// that one's parent ends in ".app" (on Linux as on macOS:
// /opt/Platterly.app/Contents/Helpers/platterly); "" otherwise.
std::string AppBundle(std::string_view engine_path);

}  // namespace platterly::update
