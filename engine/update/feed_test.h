// A release feed on the loopback HTTP server for the updater's tests: its
// own Ed25519 key pair (the public half is given to the Updater the way the
// build gives the real one), a signed checksums file and a manifest that a
// test can spoil piece by piece before the updater reads it.
#pragma once

#include <openssl/evp.h>
#include <sys/types.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "httpserver/http_server.h"
#include "update/crypto.h"
#include "update/updater.h"

namespace platterly::update::testfeed {

inline std::string EncodeBase64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Base64 as `openssl base64` writes it (OpenSSL's EVP_Encode*, which that
// command uses): lines of 64 characters, each ended by a line break.
inline std::string WrappedBase64(std::string_view bytes) {
  EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
  EVP_EncodeInit(ctx);
  std::string out(2 * bytes.size() + 80, '\0');
  int n = 0, total = 0;
  EVP_EncodeUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                   reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  total += n;
  EVP_EncodeFinal(ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &n);
  total += n;
  EVP_ENCODE_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(total));
  return out;
}

// An Ed25519 key pair made for one test run.
class KeyPair {
 public:
  KeyPair() {
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(kctx);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_keygen(kctx, &key);
    EVP_PKEY_CTX_free(kctx);
    key_.reset(key);
    unsigned char pub[32];
    size_t len = sizeof pub;
    EVP_PKEY_get_raw_public_key(key_.get(), pub, &len);
    public_b64_ = EncodeBase64(std::string_view(reinterpret_cast<char*>(pub), len));
  }
  const std::string& PublicBase64() const { return public_b64_; }
  // The raw 64-byte signature of message.
  std::string Sign(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get());
    unsigned char sig[64];
    size_t len = sizeof sig;
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(sig), len);
  }

 private:
  struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  std::unique_ptr<EVP_PKEY, Free> key_;
  std::string public_b64_;
};

// The process still runs: a child that was killed but not yet reaped is a
// zombie and counts as ended.
inline bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string id, comm, state;
  return stat >> id >> comm >> state && state != "Z";
}

// A program for CheckVersion: a shell script printing line as its version.
inline std::string VersionScript(std::string_view line, int status = 0) {
  return fmt::format("#!/bin/sh\nprintf '%s\\n' '{}'\nexit {}\n", line, status);
}

inline constexpr std::string_view kPlatform = "linux/amd64";
inline constexpr std::string_view kProgramName = "platterly_linux_amd64";

// The files of one release under /releases on the loopback server. Paths
// are served from a table that tests may change at any time.
class Feed {
 public:
  explicit Feed(std::string version = "v1.5.0")
      : server_([this](const testing::HttpRequest& r) { return Serve(r); }) {
    std::string program = VersionScript("platterly " + version + " (abc1234, 2026-03-05)");
    Publish(std::move(version), std::move(program));
  }

  // Replaces the release with a correctly signed one of version/program.
  void Publish(std::string version, std::string program) {
    version_ = std::move(version);
    program_ = std::move(program);
    checksums_ = fmt::format("{}  platterly_darwin_arm64\n{}  {}\n", std::string(64, 'a'),
                             SHA256Hex(program_), kProgramName);
    Set("/releases/version.json", testing::HttpResponse::Text(200, ManifestText()));
    Set(Folder() + "checksums.txt", testing::HttpResponse::Text(200, checksums_));
    Set(Folder() + "checksums.txt.sig",
        testing::HttpResponse::Text(200, EncodeBase64(keys_.Sign(checksums_)) + "\n"));
    Set(Folder() + std::string(kProgramName), testing::HttpResponse::Text(200, program_));
  }

  // version.json for this release, with fields overridden.
  std::string ManifestText(std::string program_url = "", std::string checksums_url = "",
                           std::string signature_url = "") const {
    if (program_url.empty()) program_url = URL(Folder() + std::string(kProgramName));
    if (checksums_url.empty()) checksums_url = URL(Folder() + "checksums.txt");
    if (signature_url.empty()) signature_url = URL(Folder() + "checksums.txt.sig");
    return fmt::format(
        R"({{"name":"platterly","version":"{}","released_at":"2026-03-04T23:30:00-05:00",)"
        R"("platforms":{{"{}":"{}","darwin/arm64":"{}"}},"checksums":"{}","signature":"{}","notes":"ignored"}})",
        version_, kPlatform, program_url, URL(Folder() + "platterly_darwin_arm64"), checksums_url,
        signature_url);
  }

  void Set(const std::string& path, testing::HttpResponse r) {
    std::lock_guard lock(mu_);
    files_[path] = std::move(r);
  }

  // An Updater aimed at this feed with the test key.
  Updater MakeUpdater() const {
    Updater u = New(Base() + "/", "platterly/v1.4.2", std::string(kPlatform));
    u.PublicKey = keys_.PublicBase64() + "\n";
    return u;
  }

  std::string Base() const { return server_.URL() + "/releases"; }
  std::string URL(const std::string& path) const { return server_.URL() + path; }
  std::string Folder() const { return "/releases/" + version_ + "/"; }
  const std::string& Program() const { return program_; }
  const std::string& Checksums() const { return checksums_; }
  const KeyPair& Keys() const { return keys_; }
  testing::HttpServer& Server() { return server_; }
  // The paths requested so far, in order.
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    for (const auto& r : server_.Requests()) out.push_back(r.path);
    return out;
  }

 private:
  testing::HttpResponse Serve(const testing::HttpRequest& r) {
    std::lock_guard lock(mu_);
    auto it = files_.find(r.path);
    if (it == files_.end()) return testing::HttpResponse::Text(404, "not found\n");
    return it->second;
  }

  KeyPair keys_;
  std::string version_;
  std::string program_;
  std::string checksums_;
  std::mutex mu_;
  std::map<std::string, testing::HttpResponse> files_;
  testing::HttpServer server_;  // last: stopped first, before the table goes
};

}  // namespace platterly::update::testfeed
