// TLS for the loopback test server: a certificate made once per test
// program, and a relay that decrypts each connection onto a socket pair on
// which the plain server (Serve) answers, so that every misbehaviour of the
// plain server works the same over TLS.
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "http_server.h"

namespace platterly::testing {
namespace {

[[noreturn]] void DieTLS(const char* what) {
  std::fprintf(stderr, "http test server: %s\n", what);
  ERR_print_errors_fp(stderr);
  std::abort();
}

void AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) DieTLS("certificate extension");
  X509_EXTENSION_free(ext);
}

// The key, the self-signed certificate and its PEM file for this program.
class Identity {
 public:
  Identity() {
    key_ = EVP_EC_gen("P-256");
    if (key_ == nullptr) DieTLS("key");
    cert_ = X509_new();
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 7 * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("platterly test server"), -1, -1, 0);
    X509_set_issuer_name(cert_, name);
    X509_set_pubkey(cert_, key_);
    AddExtension(cert_, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert_, NID_key_usage, "critical,digitalSignature,keyCertSign");
    AddExtension(cert_, NID_ext_key_usage, "serverAuth");
    AddExtension(cert_, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    if (X509_sign(cert_, key_, EVP_sha256()) == 0) DieTLS("signing");

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/platterly-test-ca-XXXXXX";
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) DieTLS("certificate file");
    FILE* f = fdopen(fd, "w");
    if (f == nullptr || PEM_write_X509(f, cert_) != 1 || std::fclose(f) != 0) DieTLS("certificate file");
    path_ = pattern;

    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr || SSL_CTX_use_certificate(ctx_, cert_) != 1 ||
        SSL_CTX_use_PrivateKey(ctx_, key_) != 1)
      DieTLS("server context");
    SSL_CTX_set_mode(ctx_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  }
  ~Identity() {
    ::unlink(path_.c_str());
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  const std::string& Path() const { return path_; }
  SSL_CTX* Context() const { return ctx_; }

 private:
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  std::string path_;
};

const Identity& TheIdentity() {
  static const Identity identity;
  return identity;
}

constexpr int kStepTimeoutMs = 30000;

// Waits for fd (or the stop pipe); false on stop, timeout or error.
bool Wait(int fd, short events, int stop_fd, int timeout_ms) {
  pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
  for (;;) {
    int n = poll(fds, 2, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && fds[1].revents == 0 && fds[0].revents != 0;
  }
}

// Repeats a non-blocking TLS step until it is done; false when it fails.
template <typename Step>
bool Drive(SSL* ssl, int fd, int stop_fd, Step step) {
  for (;;) {
    int rc = step();
    if (rc > 0) return true;
    int e = SSL_get_error(ssl, rc);
    if (e == SSL_ERROR_WANT_READ) {
      if (!Wait(fd, POLLIN, stop_fd, kStepTimeoutMs)) return false;
    } else if (e == SSL_ERROR_WANT_WRITE) {
      if (!Wait(fd, POLLOUT, stop_fd, kStepTimeoutMs)) return false;
    } else {
      return false;
    }
  }
}

bool SendPlain(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string HttpServer::CAFile() { return TheIdentity().Path(); }

void HttpServer::ServeTLS(int fd) {
  SSL* ssl = SSL_new(TheIdentity().Context());
  if (ssl == nullptr) return;
  struct Free {
    SSL* s;
    ~Free() { SSL_free(s); }
  } free_ssl{ssl};
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  SSL_set_fd(ssl, fd);
  if (!Drive(ssl, fd, wake_read_, [&] { return SSL_accept(ssl); })) return;

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  std::thread plain([this, inner = pair[1]] {
    Serve(inner);
    close(inner);
  });
  const int outer = pair[0];

  bool client_open = true, server_open = true;
  char buf[16384];
  while (server_open) {
    pollfd fds[3] = {{client_open ? fd : -1, POLLIN, 0}, {outer, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (client_open && SSL_pending(ssl) == 0) {
      int n = poll(fds, 3, kStepTimeoutMs);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || fds[2].revents != 0) break;
    } else if (!client_open) {
      int n = poll(fds + 1, 2, kStepTimeoutMs);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || fds[2].revents != 0) break;
    } else {
      fds[0].revents = POLLIN;  // decrypted bytes are waiting in OpenSSL
    }
    if (client_open && fds[0].revents != 0) {
      // Everything the client sent, decrypted, to the plain server.
      for (;;) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n > 0) {
          if (!SendPlain(outer, buf, static_cast<std::size_t>(n))) client_open = false;
          continue;
        }
        int e = SSL_get_error(ssl, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) break;
        client_open = false;  // closed, or broken: the plain server sees the end
        shutdown(outer, SHUT_WR);
        break;
      }
    }
    if (fds[1].revents != 0) {
      // The plain server's answer, encrypted, to the client.
      ssize_t n = recv(outer, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Drive(ssl, fd, wake_read_, [&] { return SSL_shutdown(ssl) >= 0 ? 1 : -1; });
        shutdown(fd, SHUT_WR);
        server_open = false;
        break;
      }
      if (!Drive(ssl, fd, wake_read_, [&] { return SSL_write(ssl, buf, static_cast<int>(n)); })) break;
    }
  }
  // Ends the plain server's wait for more of the request or for the
  // client's close.
  shutdown(outer, SHUT_RDWR);
  close(outer);
  plain.join();
}

}  // namespace platterly::testing
