// A scripted HTTP server on 127.0.0.1 for tests: it records the raw bytes of
// every request and answers each with the bytes a test chooses, optionally
// slowly, stalled, or not at all.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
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
  std::string bytes;        // sent as they are
  int delayMs = 0;          // send nothing for this long first
  int byteIntervalMs = 0;   // above 0: send one byte at a time, pausing this long before each
  bool closeEarly = false;  // close the connection at once, sending nothing
  bool keepAlive = false;   // read another request on the same connection afterwards
  int holdOpenMs = 0;       // after sending, keep the connection open (silent) this long
};

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // Starts listening at once; the default handler answers an empty 200.
  explicit LoopbackServer(Handler handler = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port><path>"
  std::string address(std::string_view path = "/") const;
  // "127.0.0.1:<port>"
  std::string hostPort() const;

  void setHandler(Handler handler);
  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  int connectionCount() const { return connections_.load(); }

  // "<statusLine>\r\n" + each header + "\r\n", then Content-Length (unless a
  // header already gives one), the empty line and the body.
  static std::string response(std::string_view statusLine, const std::vector<std::string>& headers,
                              std::string_view body);
  // response("HTTP/1.1 200 OK", headers, body)
  static std::string okResponse(const std::vector<std::string>& headers, std::string_view body);
  static std::string okResponse(std::string_view body = "") { return okResponse({}, body); }

 private:
  void acceptLoop();
  void serve(int fd, int connection);
  // Waits until the socket is readable/writable or the server stops; false on stop.
  bool waitFor(int fd, short events) const;
  // Sleeps up to `ms`, returning early (false) when the server stops.
  bool pause(int ms) const;
  bool sendAll(int fd, std::string_view bytes) const;

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace kelvora::testing
