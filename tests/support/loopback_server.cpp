#include "support/loopback_server.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#if KELVORA_TEST_TLS
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kelvora::testing {

namespace {

// The few socket calls that differ between POSIX and Winsock. Sockets are
// kept in an int, as the header declares; Winsock's handles fit in one.
#ifdef _WIN32
using Length = int;
using Count = int;

// Started by a function-local static in openStreamSocket: the first socket made starts Winsock,
// and the static's destruction at exit cleans it up.
struct Winsock {
  Winsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Winsock() { WSACleanup(); }
};

SOCKET handleOf(int fd) {
  return static_cast<SOCKET>(fd);
}

int openStreamSocket() {
  // Made on the first call only, before any Winsock call needs it.
  static const Winsock winsock;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return -1;
  // Non-blocking: every wait goes through polling, as on POSIX.
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
  return static_cast<int>(s);
}

int acceptConnection(int listenFd) {
  const SOCKET s = ::accept(handleOf(listenFd), nullptr, nullptr);
  if (s == INVALID_SOCKET) return -1;
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
  return static_cast<int>(s);
}

int pollOne(int fd, short events, int timeoutMs) {
  WSAPOLLFD p{handleOf(fd), events, 0};
  return ::WSAPoll(&p, 1, timeoutMs);
}

Count sendSome(int fd, std::string_view bytes) {
  // send takes an int length, so at most 1 MiB goes per call; sendAll loops until the rest has
  // gone.
  return ::send(handleOf(fd), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)),
                0);
}

Count receiveSome(int fd, char* buffer, std::size_t size) {
  return ::recv(handleOf(fd), buffer, static_cast<int>(size), 0);
}

bool retryable() {
  const int error = ::WSAGetLastError();
  // A would-block or an interrupted call is retried after another poll; any other error ends the
  // connection.
  return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

void shutdownSending(int fd) {
  ::shutdown(handleOf(fd), SD_SEND);
}

void closeSocket(int fd) {
  ::closesocket(handleOf(fd));
}

int socketAddress(int fd, sockaddr_in& addr) {
  Length len = sizeof addr;
  return ::getsockname(handleOf(fd), reinterpret_cast<sockaddr*>(&addr), &len);
}

int bindAndListen(int fd, const sockaddr_in& addr) {
  if (::bind(handleOf(fd), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return -1;
  return ::listen(handleOf(fd), 64);
}

int peerAddress(int fd, sockaddr_in& addr) {
  Length len = sizeof addr;
  return ::getpeername(handleOf(fd), reinterpret_cast<sockaddr*>(&addr), &len);
}

int bindOnly(int fd, const sockaddr_in& addr) {
  return ::bind(handleOf(fd), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

// 0 when connected or under way.
int startConnect(int fd, const sockaddr_in& addr) {
  if (::connect(handleOf(fd), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return 0;
  // On Winsock a non-blocking connect that is still under way reports WSAEWOULDBLOCK.
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}
#else
using Count = ssize_t;

int openStreamSocket() {
  // POSIX sockets stay blocking. Every wait polls first, and each send and recv passes
  // MSG_DONTWAIT, so no call blocks.
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int acceptConnection(int listenFd) {
  return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

int pollOne(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, timeoutMs);
}

Count sendSome(int fd, std::string_view bytes) {
  // MSG_NOSIGNAL turns a write to a peer that has closed into an error return instead of SIGPIPE.
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

Count receiveSome(int fd, char* buffer, std::size_t size) {
  return ::recv(fd, buffer, size, MSG_DONTWAIT);
}

bool retryable() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

void shutdownSending(int fd) {
  ::shutdown(fd, SHUT_WR);
}

void closeSocket(int fd) {
  ::close(fd);
}

int socketAddress(int fd, sockaddr_in& addr) {
  socklen_t len = sizeof addr;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
}

int bindAndListen(int fd, const sockaddr_in& addr) {
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return -1;
  return ::listen(fd, 64);
}

int peerAddress(int fd, sockaddr_in& addr) {
  socklen_t len = sizeof addr;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len);
}

int bindOnly(int fd, const sockaddr_in& addr) {
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

// 0 when connected or under way.
int startConnect(int fd, const sockaddr_in& addr) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return 0;
  // EINPROGRESS is the usual answer of a non-blocking connect. EINTR also leaves the connection
  // completing, so both count as under way.
  return errno == EINPROGRESS || errno == EINTR ? 0 : -1;
}
#endif

// Every wait is cut into slices this long so that a stop is noticed promptly.
constexpr int kSliceMs = 20;
// A request head larger than this is not read further.
constexpr std::size_t kMaxHead = 1 << 20;

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Each char is cast to unsigned char first, because passing a negative char to tolower
           // is undefined.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Only spaces and tabs are trimmed, which is all that header whitespace holds.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits "Name: value" into its trimmed parts; false without ':'.
bool splitHeader(std::string_view line, std::string_view& name, std::string_view& value) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  name = trim(line.substr(0, colon));
  value = trim(line.substr(colon + 1));
  return true;
}

// Fills the parsed fields from `head` (which ends in CR LF CR LF).
void parseHead(RecordedRequest& request) {
  std::string_view rest(request.head);
  // With the blank line gone, the last header has no CR LF after it, and the npos branch below
  // takes it. For example, "GET / HTTP/1.1\r\nHost: a\r\n\r\n" gives the request line "GET /
  // HTTP/1.1" and one header, "Host: a".
  rest.remove_suffix(4);  // the empty line
  bool first = true;
  while (true) {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    if (first) {
      request.requestLine = std::string(line);
      first = false;
    } else {
      request.headerLines.emplace_back(line);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  std::string_view line(request.requestLine);
  const auto sp1 = line.find(' ');
  // The target is everything between the first and last spaces, so a target that contains spaces
  // keeps them. With a single space, method, target and version all stay empty.
  const auto sp2 = line.rfind(' ');
  if (sp1 != std::string_view::npos && sp2 != sp1) {
    request.method = std::string(line.substr(0, sp1));
    request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    request.version = std::string(line.substr(sp2 + 1));
  }
}

}  // namespace

// Returns the trimmed value of the first line whose name matches without regard to case; later
// duplicates are seen only through headerCount.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& line : headerLines) {
    std::string_view n, v;
    if (splitHeader(line, n, v) && equalsIgnoreCase(n, name)) return std::string(v);
  }
  return std::nullopt;
}

int RecordedRequest::headerCount(std::string_view name) const {
  int count = 0;
  for (const auto& line : headerLines) {
    std::string_view n, v;
    if (splitHeader(line, n, v) && equalsIgnoreCase(n, name)) ++count;
  }
  return count;
}

#if KELVORA_TEST_TLS
namespace {

// Adapts an OpenSSL free function to a unique_ptr deleter, so each handle frees its object on
// every throw path.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using KeyHandle = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CertHandle = std::unique_ptr<X509, Freer<X509, X509_free>>;
using BioHandle = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using ExtensionHandle = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;

[[noreturn]] void tlsFailure(const char* what) {
  // Reports the earliest error queued by OpenSSL.
  throw std::runtime_error(std::string("loopback server: ") + what + ": " +
                           ERR_error_string(ERR_get_error(), nullptr));
}

std::string pemOf(const std::function<int(BIO*)>& write) {
  BioHandle bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) tlsFailure("cannot write PEM");
  char* data = nullptr;
  // The data belongs to the memory BIO, so it is copied into a std::string before the handle frees
  // it.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

BioHandle memoryOf(const std::string& pem) {
  // The BIO reads pem's bytes in place, so pem must outlive it.
  BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) tlsFailure("cannot read PEM");
  return bio;
}

// "IP:" for a dotted IPv4 address, else "DNS:".
bool isIpv4(std::string_view host) {
  in_addr parsed{};
  return ::inet_pton(AF_INET, std::string(host).c_str(), &parsed) == 1;
}

}  // namespace

struct LoopbackServer::Tls {
  std::unique_ptr<SSL_CTX, Freer<SSL_CTX, SSL_CTX_free>> context;
};

TlsIdentity TlsIdentity::selfSigned(std::string_view host) {
  KeyHandle key(EVP_EC_gen("P-256"));
  CertHandle cert(X509_new());
  if (!key || !cert) tlsFailure("cannot make a key");
  // The value 2 selects X.509 version 3, the version that extensions such as subjectAltName need.
  X509_set_version(cert.get(), 2);
  // A serial number of its own for each certificate: clients may cache by issuer and serial.
  static std::atomic<long> serial{std::chrono::system_clock::now().time_since_epoch().count() & 0x7fffffff};
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial);
  // Valid from an hour before now until a day after, which leaves room for small clock
  // differences.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  const std::string name(host);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  // The issuer is the subject itself, which makes the certificate self-signed.
  X509_set_issuer_name(cert.get(), subject);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  // Clients match an address against the subject alt name, so an IPv4 host needs an IP entry
  // rather than a DNS one.
  const std::string altName = (isIpv4(name) ? "IP:" : "DNS:") + name;
  for (const auto& [nid, value] : {std::pair<int, std::string>{NID_subject_alt_name, altName},
                                   {NID_basic_constraints, "critical,CA:TRUE"}}) {
    ExtensionHandle extension(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    if (!extension || X509_add_ext(cert.get(), extension.get(), -1) != 1) tlsFailure("cannot add extension");
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) tlsFailure("cannot sign");
  TlsIdentity identity;
  identity.certificatePem = pemOf([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
  identity.keyPem = pemOf([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return identity;
}

bool LoopbackServer::tlsAvailable() {
  return true;
}

LoopbackServer::LoopbackServer(Handler handler, const TlsIdentity& identity)
    : tls_(std::make_unique<Tls>()), handler_(std::move(handler)) {
  tls_->context.reset(SSL_CTX_new(TLS_server_method()));
  if (!tls_->context) tlsFailure("cannot make a TLS context");
  BioHandle certBio = memoryOf(identity.certificatePem);
  CertHandle cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  BioHandle keyBio = memoryOf(identity.keyPem);
  KeyHandle key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!cert || !key || SSL_CTX_use_certificate(tls_->context.get(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(tls_->context.get(), key.get()) != 1) {
    tlsFailure("cannot use the certificate");
  }
  // Partial writes let SSL_write return after part of the data, as writeSome expects. A moving
  // buffer is needed because sendAll retries with a view that has been advanced, at a new address.
  SSL_CTX_set_mode(tls_->context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // start runs only after the context is complete, so no worker ever sees a half-configured
  // context.
  start();
}
#else
struct LoopbackServer::Tls {};

TlsIdentity TlsIdentity::selfSigned(std::string_view) {
  throw std::runtime_error("loopback server: this build has no TLS");
}

bool LoopbackServer::tlsAvailable() {
  return false;
}

LoopbackServer::LoopbackServer(Handler, const TlsIdentity&) {
  // This build has no TLS, so the TLS constructor throws.
  throw std::runtime_error("loopback server: this build has no TLS");
}
#endif

bool TlsIdentity::saveCertificate(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << certificatePem;
  // The file is truncated first; the result is whether every byte was flushed.
  return static_cast<bool>(out.flush());
}

// One accepted connection, plain or TLS: reads and writes that wait through
// polling and give up when the server stops.
class LoopbackServer::Connection {
 public:
  // The reference to the server gives access to stop_, waitFor and the TLS context, so the server
  // must outlive the connection.
  Connection(const LoopbackServer& server, int fd) : server_(server), fd_(fd) {}
  ~Connection() {
#if KELVORA_TEST_TLS
    // Only the TLS object is freed here; serve closes the socket itself.
    if (ssl_ != nullptr) SSL_free(ssl_);
#endif
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const {
    return fd_;
  }

  // TLS mode: the handshake; false when it failed or the server stops.
  bool handshake() {
#if KELVORA_TEST_TLS
    // For a plain server the handshake is a no-op that succeeds.
    if (!server_.tls_) return true;
#ifndef _WIN32
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
#endif
    ssl_ = SSL_new(server_.tls_->context.get());
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) return false;
    while (true) {
      const int r = SSL_accept(ssl_);
      if (r == 1) return true;
      if (!waitForTls(r)) return false;
    }
#else
    return true;
#endif
  }

  // Bytes read (above 0), 0 when the peer closed, -1 on failure or stop.
  long read(char* buffer, std::size_t size) {
#if KELVORA_TEST_TLS
    if (ssl_ != nullptr) {
      while (true) {
        const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
        if (n > 0) return n;
        // A TLS close notice from the peer counts as a normal close.
        if (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN) return 0;
        if (!waitForTls(n)) return -1;
      }
    }
#endif
    while (true) {
      if (!server_.waitFor(fd_, POLLIN)) return -1;
      const Count n = receiveSome(fd_, buffer, size);
      // A return of 0 from recv means the peer closed.
      if (n >= 0) return static_cast<long>(n);
      if (!retryable()) return -1;
    }
  }

  // Sends some of `bytes`: how many went (above 0), or -1 on failure or stop.
  long writeSome(std::string_view bytes) {
#if KELVORA_TEST_TLS
    if (ssl_ != nullptr) {
      while (true) {
        const int n =
            SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
        if (n > 0) return n;
        if (!waitForTls(n)) return -1;
      }
    }
#endif
    while (true) {
      if (!server_.waitFor(fd_, POLLOUT)) return -1;
      const Count n = sendSome(fd_, bytes);
      if (n >= 0) return static_cast<long>(n);
      if (!retryable()) return -1;
    }
  }

  // Ends the sending side: a TLS close notice, then the socket's half-close.
  void shutdownSending() {
#if KELVORA_TEST_TLS
    // A close notice is sent only over a finished handshake.
    if (ssl_ != nullptr && SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
#endif
    kelvora::testing::shutdownSending(fd_);
  }

 private:
#if KELVORA_TEST_TLS
  // After a TLS call returned `r`: waits for what it needs; false when it failed.
  bool waitForTls(int r) {
    switch (SSL_get_error(ssl_, r)) {
      case SSL_ERROR_WANT_READ:
        return server_.waitFor(fd_, POLLIN);
      case SSL_ERROR_WANT_WRITE:
        return server_.waitFor(fd_, POLLOUT);
      default:
        // Any other error, including a lost connection, ends the connection.
        return false;
    }
  }
  SSL* ssl_ = nullptr;
#endif
  const LoopbackServer& server_;
  int fd_;
};

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  start();
}

void LoopbackServer::start() {
  // A server made without a handler answers every request with okResponse().
  if (!handler_) handler_ = [](const RecordedRequest&) { return Reply{okResponse()}; };
  listenFd_ = openStreamSocket();
  if (listenFd_ < 0) throw std::runtime_error("loopback server: socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (bindAndListen(listenFd_, addr) != 0 || socketAddress(listenFd_, addr) != 0) {
    // The socket is closed before throwing, because the destructor never runs for an object whose
    // constructor failed.
    closeSocket(listenFd_);
    throw std::runtime_error("loopback server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, after port_ is known.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  // stop_ makes every wait and pause return within a 20 ms slice. Joining the acceptor first
  // ensures that workers_ no longer grows while it is being walked.
  stop_ = true;
  acceptor_.join();
  // The acceptor has ended, so no worker is added any more.
  for (auto& worker : workers_) worker.join();
  closeSocket(listenFd_);
}

std::string LoopbackServer::address(std::string_view path) const {
  // The scheme follows whether TLS is set up.
  return (tls_ ? "https://" : "http://") + hostPort() + std::string(path);
}

std::string LoopbackServer::hostPort() const {
  return "127.0.0.1:" + std::to_string(port_);
}

void LoopbackServer::setHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  // Each worker copies the handler under this lock for each request, so a new handler applies from
  // the next request and never to one already being answered.
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can read it while workers keep recording.
  return requests_;
}

std::size_t LoopbackServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool LoopbackServer::waitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // done is checked before the deadline, so a condition that holds at the deadline still counts as
  // success; it is checked every 5 ms.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool LoopbackServer::waitForRequests(std::size_t count, int timeoutMs) const {
  return waitUntil([&] { return requestCount() >= count; }, timeoutMs);
}

bool LoopbackServer::waitForConnections(int count, int timeoutMs) const {
  return waitUntil([&] { return connectionCount() >= count; }, timeoutMs);
}

bool LoopbackServer::waitForFailedHandshakes(int count, int timeoutMs) const {
  return waitUntil([&] { return failedHandshakeCount() >= count; }, timeoutMs);
}

int LoopbackServer::settledConnectionCount(int timeoutMs) {
  // Bound before connecting, so that the acceptor knows the probe by its port
  // however soon it accepts it.
  const int fd = openStreamSocket();
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in server = local;
  server.sin_port = htons(static_cast<std::uint16_t>(port_));
  int result = -1;
  if (bindOnly(fd, local) == 0 && socketAddress(fd, local) == 0) {
    // probeSeen_ is cleared before probePort_ is set, so a flag left over from an earlier probe
    // cannot be mistaken for this one.
    probeSeen_ = false;
    probePort_ = ntohs(local.sin_port);
    // Connections are accepted in the order they were completed: once the
    // probe is accepted, every earlier one is counted.
    if (startConnect(fd, server) == 0 && pollOne(fd, POLLOUT, timeoutMs) > 0 &&
        waitUntil([&] { return probeSeen_.load(); }, timeoutMs)) {
      // Every connection accepted before the probe has been counted by now.
      result = connectionCount();
    }
    // Cleared so that later connections are never taken for the probe.
    probePort_ = 0;
  }
  closeSocket(fd);
  return result;
}

std::string LoopbackServer::response(std::string_view statusLine, const std::vector<std::string>& headers,
                                     std::string_view body) {
  std::string out(statusLine);
  out += "\r\n";
  bool hasLength = false;
  for (const auto& h : headers) {
    std::string_view n, v;
    // A Content-Length given by the caller is kept, so a test can announce more than it sends,
    // such as 1000 against 300 bytes.
    if (splitHeader(h, n, v) && equalsIgnoreCase(n, "Content-Length")) hasLength = true;
    out += h;
    out += "\r\n";
  }
  // For example, response("HTTP/1.1 200 OK", {}, "body") gives "HTTP/1.1 200 OK\r\nContent-Length:
  // 4\r\n\r\nbody".
  if (!hasLength) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

std::string LoopbackServer::okResponse(const std::vector<std::string>& headers, std::string_view body) {
  return response("HTTP/1.1 200 OK", headers, body);
}

bool LoopbackServer::waitFor(int fd, short events) const {
  while (!stop_) {
    // A timeout of 0 only ends one slice; the loop polls again until the fd is ready, a hard error
    // occurs, or stop_ is set.
    const int r = pollOne(fd, events, kSliceMs);
    if (r > 0) return true;
    if (r < 0 && !retryable()) return false;
  }
  return false;
}

// Sleeps in slices of at most 20 ms. Returns true once the whole time has passed and false when a
// stop cuts it short, so callers stop sending.
bool LoopbackServer::pause(int ms) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stop_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, kSliceMs)));
  }
  return false;
}

bool LoopbackServer::sendAll(Connection& connection, std::string_view bytes) const {
  while (!bytes.empty()) {
    // writeSome may send only part of the bytes; the rest are sent by the following turns of the
    // loop.
    const long n = connection.writeSome(bytes);
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void LoopbackServer::acceptLoop() {
  // The loop ends when waitFor fails, which happens when the server stops.
  while (waitFor(listenFd_, POLLIN)) {
    const int fd = acceptConnection(listenFd_);
    // A failed accept, such as a connection reset before it was taken, is skipped.
    if (fd < 0) continue;
    sockaddr_in peer{};
    // The probe from settledConnectionCount is recognised by its local port and closed without
    // being counted.
    if (probePort_ != 0 && peerAddress(fd, peer) == 0 && ntohs(peer.sin_port) == probePort_) {
      closeSocket(fd);
      probeSeen_ = true;
      continue;
    }
    // Connections are numbered from 1, in the order they are accepted; each recorded request
    // carries its connection's number.
    const int connection = ++connections_;
    // Only the acceptor thread adds workers, and the destructor joins them only after the acceptor
    // has ended.
    workers_.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

void LoopbackServer::serve(int fd, int connection) {
#ifndef _WIN32
  // A peer that hangs up mid-answer gives a failed write here, not a signal
  // for the whole test (the TLS library writes without MSG_NOSIGNAL).
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // The mask covers only this worker thread.
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
#endif
  Connection link(*this, fd);
  std::string pending;  // bytes read but not yet part of a recorded request
  char chunk[4096];
  // Reads more into `pending`; false when the peer closed, failed or the server
  // stops.
  auto readMore = [&] {
    const long n = link.read(chunk, sizeof chunk);
    if (n <= 0) return false;
    pending.append(chunk, static_cast<std::size_t>(n));
    return true;
  };

  bool open = link.handshake();
  // Failures are counted only for TLS servers, since a plain handshake always succeeds.
  if (!open && tls_) ++failedHandshakes_;
  while (open && !stop_) {
    std::size_t headEnd;
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
      if (pending.size() > kMaxHead || !readMore()) {
        open = false;
        break;
      }
    }
    if (!open) break;

    RecordedRequest request;
    request.connection = connection;
    request.head = pending.substr(0, headEnd + 4);
    parseHead(request);
    std::size_t length = 0;
    // A missing or unreadable Content-Length gives 0, so the request is taken to have no body.
    if (auto value = request.header("Content-Length")) length = std::strtoul(value->c_str(), nullptr, 10);
    const std::size_t total = headEnd + 4 + length;
    while (pending.size() < total) {
      if (!readMore()) {
        open = false;
        break;
      }
    }
    if (!open) break;
    request.raw = pending.substr(0, total);
    request.body = pending.substr(headEnd + 4, length);
    // Bytes that follow the body stay in pending and start the next request on this connection.
    pending.erase(0, total);

    Handler handler;
    {
      std::lock_guard lock(mutex_);
      // The request is recorded before the handler runs, so requestCount includes it even while
      // its answer is delayed or held. The handler is called outside the lock, so a handler that
      // blocks stops neither requests() nor setHandler.
      requests_.push_back(request);
      handler = handler_;
    }
    const Reply reply = handler(request);
    // closeEarly sends nothing at all and goes straight to closing.
    if (reply.closeEarly) break;
    if (reply.delayMs > 0 && !pause(reply.delayMs)) break;
    if (reply.byteIntervalMs > 0) {
      const std::string_view bytes(reply.bytes);
      // trickleFrom is clipped to the answer's size, and the bytes before it go out at once.
      const std::size_t atOnce = std::min(reply.trickleFrom, bytes.size());
      if (!sendAll(link, bytes.substr(0, atOnce))) open = false;
      // A slice of at least 1 keeps the loop moving. For example, 30 body bytes with a slice of 1
      // take 30 pauses.
      const std::size_t slice = std::max<std::size_t>(reply.trickleSlice, 1);
      for (std::size_t i = atOnce; open && i < bytes.size(); i += slice) {
        if (!pause(reply.byteIntervalMs) || !sendAll(link, bytes.substr(i, slice))) open = false;
      }
    } else if (!sendAll(link, reply.bytes)) {
      open = false;
    }
    // The connection is kept open and silent for holdOpenMs after the answer, unless the server
    // stops first.
    if (open && reply.holdOpenMs > 0 && !pause(reply.holdOpenMs)) break;
    // Without keepAlive, the connection ends after this answer.
    if (!reply.keepAlive) open = false;
  }
  // Half-close, then drain what the client still sends until it closes (or a
  // second passes): closing with unread input would reset the connection and
  // could destroy answer bytes the client has not read yet.
  link.shutdownSending();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!stop_ && std::chrono::steady_clock::now() < until) {
    if (pollOne(fd, POLLIN, kSliceMs) <= 0) continue;
    // A recv of 0 or less means the client has closed or the connection failed, so draining stops.
    if (receiveSome(fd, chunk, sizeof chunk) <= 0) break;
  }
  closeSocket(fd);
}

RefusingPort::RefusingPort() {
  // The socket is bound but never listens, so connections to its port are refused. Holding it
  // keeps the port from being handed to another socket.
  fd_ = openStreamSocket();
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || bindOnly(fd_, local) != 0 || socketAddress(fd_, local) != 0) {
    // The socket is closed before throwing, because no destructor runs for a failed constructor.
    if (fd_ >= 0) closeSocket(fd_);
    throw std::runtime_error("no loopback port could be bound");
  }
  port_ = ntohs(local.sin_port);
}

RefusingPort::~RefusingPort() {
  closeSocket(fd_);
}

std::string RefusingPort::address(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace kelvora::testing
