/*
 * Finds the newest release, fetches its program and puts it in place of the installed one. Latest
 * turns version.json into a Manifest and records the base URL it came from; Download holds the
 * manifest's addresses to that base, verifies the signature of the checksum listing and only then
 * trusts the listing for the program's hash. The program travels as bytes in memory: CheckVersion
 * runs a temporary copy of them, and Replace writes them to the target directly or through a
 * privileged install. These are separate calls, so their order is up to the caller; a failing step
 * returns its error and goes no further.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/exec.h"
#include "base/text.h"
#include "update/crypto.h"
#include "update/http.h"
#include "update/version.h"

#ifndef PLATTERLY_RELEASE_URL
// The top-level domain .invalid is reserved and resolves nowhere, so a build that defines no URL
// reaches a server only when New is given one.
#define PLATTERLY_RELEASE_URL "https://releases.platterly.invalid"
#endif
#ifndef PLATTERLY_RELEASE_PUBLIC_KEY
#define PLATTERLY_RELEASE_PUBLIC_KEY ""
#endif

namespace platterly::update {
namespace {

using nlohmann::json;

std::string_view TrimRight(std::string_view s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// Splits at runs of ASCII white space, so "ab  x" gives "ab" and "x" and a blank text gives
// nothing. The pieces are views into s, which has to outlive them.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::size_t i = 0;
  while ((i = s.find_first_not_of(kSpace, i)) != std::string_view::npos) {
    std::size_t end = s.find_first_of(kSpace, i);
    out.push_back(s.substr(i, end == std::string_view::npos ? s.npos : end - i));
    if (end == std::string_view::npos) break;
    i = end;
  }
  return out;
}

// ---- version.json ----

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are folded; bytes of other characters must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The member for key as Go's decoder finds it: the exact name, else the
// first that matches ignoring case.
const json* Member(const json& obj, std::string_view key) {
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  // nlohmann::json keeps members sorted by key, so among several spellings the first in byte order
  // wins, not the first in the document: "VERSION" before "Version".
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (EqualFold(it.key(), key)) return &*it;
  return nullptr;
}

std::string KindName(const json& v) {
  switch (v.type()) {
    case json::value_t::boolean: return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "a number";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    default: return "null";
  }
}

std::optional<base::Error> WrongType(std::string_view key, std::string_view want, const json& v) {
  return base::Error(fmt::format("{} must be {}, not {}", base::Quote(key), want, KindName(v)));
}

// The returned value is the error, so nullopt means success. A missing or null member is a success
// too and leaves out as it was, which for a new Manifest is empty; Latest is where needed members
// are insisted on.
std::optional<base::Error> ReadString(const json& obj, std::string_view key, std::string& out) {
  const json* v = Member(obj, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) return WrongType(key, "a string", *v);
  out = v->get<std::string>();
  return std::nullopt;
}

}  // namespace

base::Result<Manifest> DecodeManifest(std::string_view text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    // "[json.exception.parse_error.101] parse error at ..." without the tag.
    std::string_view what = e.what();
    if (what.starts_with('[')) {
      if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return base::Fail(base::Error(std::string(what)));
  }
  Manifest m;
  // A null document decodes to an empty manifest without an error; Latest turns it down because
  // its name is not "platterly".
  if (doc.is_null()) return m;
  if (!doc.is_object())
    return base::Fail(base::Error(fmt::format("the document is {}, not an object", KindName(doc))));
  // Each key is paired with a pointer to its field in m, so one loop fills all four; the first
  // wrong type ends the decoding.
  for (auto [key, field] : {std::pair<std::string_view, std::string*>{"name", &m.Name},
                            {"version", &m.Version},
                            {"checksums", &m.Checksums},
                            {"signature", &m.Signature}}) {
    if (auto err = ReadString(doc, key, *field)) return base::Fail(*err);
  }
  if (const json* v = Member(doc, "released_at"); v && !v->is_null()) {
    if (!v->is_string()) return base::Fail(*WrongType("released_at", "a string", *v));
    auto t = ParseRFC3339(v->get<std::string>());
    if (!t) return base::Fail(t.error());
    m.ReleasedAt = *t;
  }
  if (const json* v = Member(doc, "platforms"); v && !v->is_null()) {
    if (!v->is_object()) return base::Fail(*WrongType("platforms", "an object", *v));
    for (auto it = v->begin(); it != v->end(); ++it) {
      if (it->is_null()) {
        // A null address is kept as an empty one, which Download treats like a platform that is
        // not listed.
        m.Platforms[it.key()] = "";
      } else if (it->is_string()) {
        m.Platforms[it.key()] = it->get<std::string>();
      } else {
        return base::Fail(*WrongType("platforms." + it.key(), "a string", *it));
      }
    }
  }
  return m;
}

namespace {

// ---- files ----

// write(2) until done.
std::optional<base::Error> WriteAll(int fd, const std::string& path, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // An interrupted write has taken nothing, so the same bytes are offered again.
      if (errno == EINTR) continue;
      return base::PathError("write", path, errno);
    }
    // write may take only a part: of 10 bytes with 4 written, the last 6 remain for the next
    // round.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// A plain holder without a destructor. Finish closes fd and sets it to -1; removing the file at
// path is left to whoever called CreateTemp.
struct TempFile {
  std::string path;
  int fd = -1;
};

// A new file <dir>/<prefix><random>, mode 0600, not inherited by children.
base::Result<TempFile> CreateTemp(const std::string& dir, const std::string& prefix) {
  std::string pattern = (dir.empty() ? std::string(".") : dir) + "/" + prefix + "XXXXXX";
  // mkostemp writes the chosen name over the X's, so it needs a writable copy that ends in a NUL.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd = mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", dir + "/" + prefix + "*", errno));
  return TempFile{buf.data(), fd};
}

// Write, optionally set the mode, optionally flush to the disk, and close;
// every error joined (each step runs even after an earlier one failed, so
// the descriptor is always closed). The mode is set on the open descriptor:
// a chmod by name after the close would act on whatever the name means by
// then.
std::optional<base::Error> Finish(TempFile& f, std::string_view data, bool sync,
                                  std::optional<mode_t> mode) {
  std::vector<base::Error> errs;
  if (auto e = WriteAll(f.fd, f.path, data)) errs.push_back(*e);
  // fchmod is not subject to the umask, so 0755 comes out as exactly 0755, the mode CheckInstalled
  // asks for.
  if (mode && ::fchmod(f.fd, *mode) != 0) errs.push_back(base::PathError("chmod", f.path, errno));
  // The flush is the one step left out after an error: the data is already known to be unusable.
  if (sync && errs.empty() && ::fsync(f.fd) != 0) errs.push_back(base::PathError("sync", f.path, errno));
  // close can be the first to report a failed write on some file systems, so its result counts as
  // well.
  if (::close(f.fd) != 0) errs.push_back(base::PathError("close", f.path, errno));
  f.fd = -1;
  if (errs.empty()) return std::nullopt;
  if (errs.size() == 1) return errs.front();
  return base::Join(std::move(errs));
}

// Go's filepath.Dir and filepath.Base for the absolute, clean paths used here.
std::string Dir(std::string_view path) {
  // "/usr/bin/x" gives "/usr/bin", "/x" gives "/" and a bare "x" gives ".".
  path = TrimRight(path, '/');
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = TrimRight(path.substr(0, slash), '/');
  return dir.empty() ? "/" : std::string(dir);
}

// "/a/b/" gives "b", a path of slashes only gives "/" and an empty one ".". The result is mostly a
// view into path, so the text behind it has to stay alive while it is used.
std::string_view Base(std::string_view path) {
  std::string_view trimmed = TrimRight(path, '/');
  if (trimmed.empty()) return path.empty() ? "." : "/";
  auto slash = trimmed.rfind('/');
  return slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
}

// The file at target is a regular file with mode 0755 that holds exactly
// program.
std::optional<base::Error> CheckInstalled(const std::string& target, std::string_view program) {
  const std::string wrong = fmt::format("{} is not the verified program after the install", target);
  // The target's path has its links resolved already: a link there now is
  // none that install would have made.
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return base::Errorf("{}: {}", wrong, base::PathError("open", target, errno));
  // Closes the descriptor on every return below.
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_fd{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::Errorf("{}: {}", wrong, base::PathError("stat", target, errno));
  // Comparing the size first spares reading a file that cannot match. The mask includes setuid,
  // setgid and sticky, so a program with one of those bits set is refused too.
  if (!S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0755 ||
      st.st_size != static_cast<off_t>(program.size()))
    return base::Error(wrong);
  std::string got;
  got.reserve(program.size());
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Errorf("{}: {}", wrong, base::PathError("read", target, errno));
    if (n == 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    // A file that grows after the fstat ends the loop as soon as it has more bytes than program,
    // so memory use stays bounded.
    if (got.size() > program.size()) break;
  }
  if (got != program) return base::Error(wrong);
  return std::nullopt;
}

}  // namespace

std::string BuiltInBaseURL() { return PLATTERLY_RELEASE_URL; }
std::string BuiltInPublicKey() { return PLATTERLY_RELEASE_PUBLIC_KEY; }

std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return t && *t ? std::string(t) : std::string("/tmp");
}

Updater New(std::string_view base_url, std::string user_agent, std::string platform) {
  Updater u;
  // Without trailing slashes, appending "/version.json" gives exactly one slash. A base of slashes
  // only becomes empty here and falls back to the built-in URL.
  u.BaseURL = std::string(TrimRight(base_url, '/'));
  if (u.BaseURL.empty()) u.BaseURL = BuiltInBaseURL();
  u.PublicKey = BuiltInPublicKey();
  u.UserAgent = std::move(user_agent);
  u.Platform = std::move(platform);
  u.HTTP = NewHTTPClient();
  u.RunVersion = execVersion;
  return u;
}

// Returns nullopt for an acceptable address: https to any host, or plain http when the host is
// loopback, which is how a local test server can be used. A URL without a host is refused in
// either case.
std::optional<base::Error> checkOrigin(const std::string& base_url) {
  auto u = ParseURL(base_url);
  if (!u || u->host.empty())
    return base::Error(fmt::format("invalid release URL {}", base::Quote(http::RedactURL(base_url))));
  if (u->scheme == "https") return std::nullopt;
  if (u->scheme == "http" && isLoopback(u->Hostname())) return std::nullopt;
  return base::Error(fmt::format("release URL must use HTTPS: {}", http::RedactURL(base_url)));
}

// Returns nullopt when address names a file directly in the version's folder on the base's scheme
// and host. With base path "/rel" and version "v1.0.0" the folder is "/rel/v1.0.0/":
// "/rel/v1.0.0/tool" passes, while "/rel/v1.0.1/tool" and "/rel/v1.0.0/sub/tool" do not.
std::optional<base::Error> checkAssetURL(const std::string& base_url, const std::string& version,
                                         const std::string& address) {
  if (auto err = checkOrigin(base_url)) return err;
  // Used without a test below: checkOrigin has just parsed the same text successfully.
  auto b = ParseURL(base_url);
  auto a = ParseURL(address);
  if (!a)
    return base::Error(fmt::format("invalid download URL {}", base::Quote(http::RedactURL(address))));
  if (a->scheme != b->scheme || a->host != b->host)
    return base::Error(fmt::format("download URL {} is not on {}://{} – refusing to update",
                                   http::RedactURL(address), b->scheme, b->host));
  // The closing slash matters for the prefix test: without it "/rel/v1.0.0-rc.1/tool" would pass
  // for v1.0.0.
  const std::string folder = std::string(TrimRight(b->path, '/')) + "/" + version + "/";
  std::string_view path = a->path;
  // Download takes the file name from the end of the address text, so a query or fragment would
  // become part of the name looked up in the listing.
  bool inside = path.starts_with(folder) && !a->has_query && !a->has_fragment;
  if (inside) {
    std::string_view rest = path.substr(folder.size());
    // "." and ".." would name the folder or its parent once the client
    // removes dot segments.
    inside = !rest.empty() && rest.find_first_of("/\\") == std::string_view::npos && rest != "." &&
             rest != "..";
  }
  if (!inside)
    return base::Error(fmt::format("download URL {} is outside {} – refusing to update",
                                   http::RedactURL(address), folder));
  return std::nullopt;
}

base::Result<std::string> Updater::get(const base::Context& ctx, const std::string& url,
                                       std::int64_t limit) const {
  http::Request req;
  req.method = "GET";
  req.url = url;
  req.headers.emplace_back("User-Agent", UserAgent);
  // The client may take one byte more than the limit, so that a body of exactly limit bytes passes
  // and a longer one shows by its size below.
  req.max_body_bytes = static_cast<std::size_t>(limit) + 1;
  req.redirects = sameHostRedirects;
  if (!HTTP) return base::Fail(base::Error(fmt::format("Get {}: no HTTP client", base::Quote(http::RedactURL(url)))));
  auto resp = HTTP->Do(ctx, req);
  if (!resp) return base::Fail(resp.error());
  // Any other status is an error, including other 2xx ones, so an error page is not taken for a
  // manifest or a program.
  if (resp->status != 200)
    return base::Fail(base::Error(fmt::format("{}: HTTP {}", http::RedactURL(url), resp->status)));
  if (static_cast<std::int64_t>(resp->body.size()) > limit)
    return base::Fail(base::Error(fmt::format("{}: response too large", http::RedactURL(url))));
  return std::move(resp->body);
}

base::Result<Manifest> Updater::Latest(const base::Context& ctx) const {
  if (auto err = checkOrigin(BaseURL)) return base::Fail(*err);
  auto body = get(ctx, BaseURL + "/version.json", kManifestLimit);
  if (!body) return base::Fail(body.error());
  auto m = DecodeManifest(*body);
  if (!m) return base::Fail(base::Errorf("version.json: {}", m.error()));
  // DecodeManifest lets missing members through as empty strings, so the needed ones are checked
  // here.
  if (m->Name != "platterly" || m->Version.empty())
    return base::Fail(base::Error("version.json does not describe a platterly release"));
  // The version later becomes a folder name in checkAssetURL and the text CheckVersion expects
  // from the program, so nothing but a release version may get past this point.
  if (!m->Version.starts_with('v') || !IsRelease(m->Version))
    return base::Fail(
        base::Error(fmt::format("version.json has an invalid version {}", base::Quote(m->Version))));
  // Download checks addresses against this copy, so they are held to the server the manifest came
  // from even if BaseURL changes in between.
  m->base = BaseURL;
  return m;
}

std::optional<base::Error> VerifyChecksums(std::string_view public_key, std::string_view checksums,
                                           std::string_view signature) {
  // Line breaks and blanks anywhere are layout, not data: `openssl base64`
  // writes lines of 64 characters. Everything else is decoded strictly.
  auto key = DecodeBase64(WithoutASCIISpace(public_key));
  // An Ed25519 public key is 32 bytes. A bad key gets its own message, because the fault then lies
  // in this build and not in the release.
  if (!key || key->size() != 32) return base::Error("embedded release key is invalid");
  auto sig = DecodeBase64(WithoutASCIISpace(signature));
  // Only the key and the signature have blanks removed; checksums is verified byte for byte, so
  // even a changed line ending makes it fail.
  if (!sig || !VerifyEd25519(*key, checksums, *sig))
    return base::Error("signature of checksums.txt is INVALID – refusing to update");
  return std::nullopt;
}

// Returns the hash from the first line that has exactly two fields and name as the second. The
// hash is not checked for its form: one that is malformed just fails the comparison in Download.
base::Result<std::string> ChecksumFor(std::string_view checksums, std::string_view name) {
  constexpr std::size_t kMaxLine = 64 * 1024;
  while (!checksums.empty()) {
    auto nl = checksums.find('\n');
    std::string_view line = checksums.substr(0, nl);
    // A last line without a line feed is still read; the rest is then empty and ends the loop.
    checksums = nl == std::string_view::npos ? std::string_view() : checksums.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kMaxLine) break;  // a line this long ends the reading
    auto fields = Fields(line);
    if (fields.size() == 2 && fields[1] == name) {
      std::string sum(fields[0]);
      // Lower case, because Download compares the hash as text with what SHA256Hex returns.
      for (char& c : sum)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      return sum;
    }
  }
  return base::Fail(base::Error(fmt::format("{} is not listed in checksums.txt", name)));
}

// The order carries the proof: all three addresses are checked before the first request, the
// signature before the listing is read, and the program is fetched last, once its expected hash is
// known. The bytes are returned only when their hash matches.
base::Result<std::string> Updater::Download(const base::Context& ctx, const Manifest& m) const {
  auto it = m.Platforms.find(Platform);
  if (it == m.Platforms.end() || it->second.empty())
    return base::Fail(base::Error(fmt::format("release {} has no binary for {}", m.Version, Platform)));
  const std::string& program = it->second;
  for (const std::string* address : {&program, &m.Checksums, &m.Signature})
    if (auto err = checkAssetURL(m.base, m.Version, *address)) return base::Fail(*err);
  // An accepted address lies in a folder, so there is a slash to find; what follows it, such as
  // platterly-linux-amd64, is the name in the listing.
  const std::string name = program.substr(program.rfind('/') + 1);

  auto sums = get(ctx, m.Checksums, kChecksumsLimit);
  if (!sums) return base::Fail(sums.error());
  auto sig = get(ctx, m.Signature, kSignatureLimit);
  if (!sig) return base::Fail(sig.error());
  if (auto err = VerifyChecksums(PublicKey, *sums, *sig)) return base::Fail(*err);
  auto want = ChecksumFor(*sums, name);
  if (!want) return base::Fail(want.error());

  auto bytes = get(ctx, program, kProgramLimit);
  if (!bytes) return base::Fail(bytes.error());
  if (SHA256Hex(*bytes) != *want)
    return base::Fail(base::Error(fmt::format("checksum mismatch for {} – refusing to update", name)));
  return bytes;
}

base::Result<std::string> execVersion(const base::Context& ctx, const std::string& path) {
  // A downloaded program: whatever it starts must not outlive the check.
  auto r = base::ExecContained(ctx, path, {"--version"});
  if (r.err) return base::Fail(*r.err);
  return std::move(r.out);
}

base::Result<std::string> Updater::AskVersion(const base::Context& ctx, const std::string& path) const {
  // RunVersion can be exchanged, New sets it to execVersion; the timeout keeps a program that
  // hangs from blocking the update.
  return RunVersion(ctx.WithTimeout(kVersionTimeout), path);
}

// Download matches only a file name and its hash, so a correctly signed listing of another release
// would pass there. Running the program and comparing the version it reports tells the two apart.
base::Result<void> Updater::CheckVersion(const base::Context& ctx, std::string_view program,
                                         const std::string& version) const {
  auto tmp = CreateTemp(TempDir(), "platterly-verify-");
  if (!tmp) return base::Fail(tmp.error());
  // Set up before Finish, so the temporary file is removed on every return from here on, also when
  // writing it fails.
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{tmp->path};
  // Finish closes the descriptor before the program is run: Linux refuses to execute a file that
  // is open for writing. No flush is needed for a copy that is thrown away.
  if (auto err = Finish(*tmp, program, false, 0755)) return base::Fail(*err);

  auto out = AskVersion(ctx, tmp->path);
  if (!out) return base::Fail(base::Errorf("the downloaded binary does not run: {}", out.error()));
  std::string_view first = *out;
  // Only the first line counts, and more fields may follow the version: "platterly v1.5.0 linux"
  // passes for v1.5.0.
  first = first.substr(0, first.find('\n'));
  first = base::TrimSpace(first);
  auto fields = Fields(first);
  if (fields.size() < 2 || fields[0] != "platterly" || fields[1] != version)
    return base::Fail(base::Error(fmt::format(
        "the downloaded binary reports {} instead of platterly {} – refusing to update",
        base::Quote(first), version)));
  return base::Ok();
}

// Tries a rename within the target's folder first. If creating, writing or renaming fails there,
// for whatever reason, the program goes to a file in the temporary folder and install is asked to
// put it in place. target must have its links resolved, since a rename replaces a link and not the
// file behind it.
base::Result<void> Replace(const std::string& target, std::string_view program,
                           const PrivilegedInstall& install) {
  const std::string dir = Dir(target);

  // In the target's folder, so that the rename is atomic: the target is
  // either the old program or the complete new one, never a part.
  if (auto tmp = CreateTemp(dir, ".platterly-update-")) {
    // Finish returns an error or nothing, so the negation means success. Its flush comes before
    // the rename, so that after a crash the target's name does not stand for data that never
    // reached the disk.
    bool done = !Finish(*tmp, program, true, 0755) && ::rename(tmp->path.c_str(), target.c_str()) == 0;
    if (done) {
      // The rename itself reaches the disk with the folder.
      int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      // Failing to open or flush the folder is no error: the new program is already in place.
      if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
      }
      return base::Ok();
    }
    ::unlink(tmp->path.c_str());
  }

  auto tmp = CreateTemp(TempDir(), "platterly-update-");
  if (!tmp) return base::Fail(tmp.error());
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{tmp->path};
  // Without a mode the file stays at the 0600 it was created with, so install has to give the
  // target 0755 itself or CheckInstalled refuses the result.
  if (auto err = Finish(*tmp, program, false, std::nullopt)) return base::Fail(*err);
  if (!install) return base::Fail(base::Error(fmt::format("{} is not writable", dir)));
  if (auto err = install(tmp->path, target)) return base::Fail(*err);
  // The install ran elsewhere (sudo, with the person's password): its
  // success says nothing about the file. Only the verified bytes, as a
  // program, count as installed.
  if (auto err = CheckInstalled(target, program)) return base::Fail(*err);
  return base::Ok();
}

// Goes by the text of the path alone, upwards and case-sensitively, without looking at the disk:
// "/Applications/X.app/Contents/Helpers/engine" gives "/Applications/X.app", while
// "/usr/local/bin/engine" gives "".
std::string AppBundle(std::string_view engine_path) {
  if (engine_path.empty()) return "";
  std::string helpers = Dir(engine_path);
  if (Base(helpers) != "Helpers") return "";
  std::string contents = Dir(helpers);
  if (Base(contents) != "Contents") return "";
  std::string bundle = Dir(contents);
  if (!Base(bundle).ends_with(".app")) return "";
  return bundle;
}

}  // namespace platterly::update
