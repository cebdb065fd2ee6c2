// A scripted HTTP server on 127.0.0.1 for tests: it records the raw bytes of
// every request and answers each with the bytes a test chooses, optionally
// slowly, stalled, or not at all; in TLS mode it speaks https with a
// throw-away certificate.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvora::testing {

// One request as it arrived.
struct RecordedRequest {
  std::string raw;          // every byte read: head and body
  std::string head;         // request line and header lines, up to and including the empty line
  std::string body;         // the body, read by Content-Length
  std::string requestLine;  // e.g. "GET /a HTTP/1.1"
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::string> headerLines;  // in order, without CR LF
  int connection = 0;                    // 1-based number of the connection it came on

  // Value of the first header with this name (any case), trimmed.
  std::optional<std::string> header(std::string_view name) const;
  // How many header lines carry this name (any case).
  int headerCount(std::string_view name) const;
};

// What the server sends back for one request.
struct Reply {
  std::string bytes;             // sent as they are
  int delayMs = 0;               // send nothing for this long first
  int byteIntervalMs = 0;        // above 0: send one byte at a time, pausing this long before each
  std::size_t trickleFrom = 0;   // with byteIntervalMs: the bytes before this offset go at once
  std::size_t trickleSlice = 1;  // with byteIntervalMs: bytes sent after each pause
  bool closeEarly = false;       // close the connection at once, sending nothing
  bool keepAlive = false;        // read another request on the same connection afterwards
  int holdOpenMs = 0;            // after sending, keep the connection open (silent) this long
};

// A certificate and its private key, both PEM, made in memory for one test
// run. Only where the fixture has a TLS library (not in the Windows build).
struct TlsIdentity {
  std::string certificatePem;
  std::string keyPem;

  // A self-signed certificate naming `host` (an IPv4 address or a DNS name)
  // as its subject and only alternative name, valid from an hour ago for a day.
  static TlsIdentity selfSigned(std::string_view host);
  // Writes the certificate to `path` (a CA file a client can trust); false on failure.
  bool saveCertificate(const std::string& path) const;
};

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // True when this build of the fixture can speak TLS.
  static bool tlsAvailable();

  // Starts listening at once; the default handler answers an empty 200.
  explicit LoopbackServer(Handler handler = {});
  // The same in TLS mode: every connection starts with a handshake that
  // presents `identity`; requests are read only after it succeeds. Throws
  // where tlsAvailable() is false.
  LoopbackServer(Handler handler, const TlsIdentity& identity);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port><path>" ("https://" in TLS mode)
  std::string address(std::string_view path = "/") const;
  // "127.0.0.1:<port>"
  std::string hostPort() const;

  void setHandler(Handler handler);
  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  int connectionCount() const { return connections_.load(); }
  // TLS mode: handshakes that failed (the client refused the certificate or
  // hung up); connections whose handshake is still going on are not counted.
  int failedHandshakeCount() const { return failedHandshakes_.load(); }

  // The client's side may be done with a connection before the server has
  // accepted it, so a count read right after a failed request can be short.
  // These wait (up to `timeoutMs`) until the server has seen the event;
  // false when the deadline passed first.
  bool waitForRequests(std::size_t count, int timeoutMs = kWaitMs) const;
  bool waitForConnections(int count, int timeoutMs = kWaitMs) const;
  bool waitForFailedHandshakes(int count, int timeoutMs = kWaitMs) const;
  // The number of connections accepted once every connection a client
  // completed before this call has been accepted: the server connects to
  // itself and waits until its acceptor has reached that probe (which is not
  // counted). A count of "none" or "exactly one" can be checked this way.
  // -1 when the probe was not reached in time.
  int settledConnectionCount(int timeoutMs = kWaitMs);

  static constexpr int kWaitMs = 10000;

  // "<statusLine>\r\n" + each header + "\r\n", then Content-Length (unless a
  // header already gives one), the empty line and the body.
  static std::string response(std::string_view statusLine, const std::vector<std::string>& headers,
                              std::string_view body);
  // response("HTTP/1.1 200 OK", headers, body)
  static std::string okResponse(const std::vector<std::string>& headers, std::string_view body);
  static std::string okResponse(std::string_view body = "") { return okResponse({}, body); }

 private:
  struct Tls;
  class Connection;

  void start();
  void acceptLoop();
  void serve(int fd, int connection);
  // Polls `done` until it holds or `timeoutMs` passes.
  static bool waitUntil(const std::function<bool()>& done, int timeoutMs);
  // Waits until the socket is readable/writable or the server stops; false on stop.
  bool waitFor(int fd, short events) const;
  // Sleeps up to `ms`, returning early (false) when the server stops.
  bool pause(int ms) const;
  bool sendAll(Connection& connection, std::string_view bytes) const;

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> failedHandshakes_{0};
  std::atomic<int> probePort_{0};  // local port of the settling probe, 0 when none
  std::atomic<bool> probeSeen_{false};
  std::unique_ptr<Tls> tls_;
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A loopback port that refuses every connection: bound for the object's
// lifetime but never listening. Unlike the port of a server that was
// stopped, no other server on the machine can take it meanwhile.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port><path>"
  std::string address(std::string_view path = "/") const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace kelvora::testing
