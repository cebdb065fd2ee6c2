#include "support/loopback_server.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace kelvora::testing {

namespace {

// The few socket calls that differ between POSIX and Winsock. Sockets are
// kept in an int, as the header declares; Winsock's handles fit in one.
#ifdef _WIN32
using Length = int;
using Count = int;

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
  return ::send(handleOf(fd), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)),
                0);
}

Count receiveSome(int fd, char* buffer, std::size_t size) {
  return ::recv(handleOf(fd), buffer, static_cast<int>(size), 0);
}

bool retryable() {
  const int error = ::WSAGetLastError();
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
#else
using Count = ssize_t;

int openStreamSocket() {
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
#endif

// Every wait is cut into slices this long so that a stop is noticed promptly.
constexpr int kSliceMs = 20;
// A request head larger than this is not read further.
constexpr std::size_t kMaxHead = 1 << 20;

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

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
  const auto sp2 = line.rfind(' ');
  if (sp1 != std::string_view::npos && sp2 != sp1) {
    request.method = std::string(line.substr(0, sp1));
    request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    request.version = std::string(line.substr(sp2 + 1));
  }
}

}  // namespace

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

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  if (!handler_) handler_ = [](const RecordedRequest&) { return Reply{okResponse()}; };
  listenFd_ = openStreamSocket();
  if (listenFd_ < 0) throw std::runtime_error("loopback server: socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bindAndListen(listenFd_, addr) != 0 || socketAddress(listenFd_, addr) != 0) {
    closeSocket(listenFd_);
    throw std::runtime_error("loopback server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  stop_ = true;
  acceptor_.join();
  // The acceptor has ended, so no worker is added any more.
  for (auto& worker : workers_) worker.join();
  closeSocket(listenFd_);
}

std::string LoopbackServer::address(std::string_view path) const {
  return "http://" + hostPort() + std::string(path);
}

std::string LoopbackServer::hostPort() const {
  return "127.0.0.1:" + std::to_string(port_);
}

void LoopbackServer::setHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t LoopbackServer::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

std::string LoopbackServer::response(std::string_view statusLine, const std::vector<std::string>& headers,
                                     std::string_view body) {
  std::string out(statusLine);
  out += "\r\n";
  bool hasLength = false;
  for (const auto& h : headers) {
    std::string_view n, v;
    if (splitHeader(h, n, v) && equalsIgnoreCase(n, "Content-Length")) hasLength = true;
    out += h;
    out += "\r\n";
  }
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
    const int r = pollOne(fd, events, kSliceMs);
    if (r > 0) return true;
    if (r < 0 && !retryable()) return false;
  }
  return false;
}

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

bool LoopbackServer::sendAll(int fd, std::string_view bytes) const {
  while (!bytes.empty()) {
    if (!waitFor(fd, POLLOUT)) return false;
    const Count n = sendSome(fd, bytes);
    if (n < 0) {
      if (retryable()) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void LoopbackServer::acceptLoop() {
  while (waitFor(listenFd_, POLLIN)) {
    const int fd = acceptConnection(listenFd_);
    if (fd < 0) continue;
    const int connection = ++connections_;
    workers_.emplace_back([this, fd, connection] { serve(fd, connection); });
  }
}

void LoopbackServer::serve(int fd, int connection) {
  std::string pending;  // bytes read but not yet part of a recorded request
  char chunk[4096];
  // Reads more into `pending`; false when the peer closed, failed or the server
  // stops.
  auto readMore = [&] {
    if (!waitFor(fd, POLLIN)) return false;
    const Count n = receiveSome(fd, chunk, sizeof chunk);
    if (n < 0) return retryable();
    if (n == 0) return false;
    pending.append(chunk, static_cast<std::size_t>(n));
    return true;
  };

  bool open = true;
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
    pending.erase(0, total);

    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      handler = handler_;
    }
    const Reply reply = handler(request);
    if (reply.closeEarly) break;
    if (reply.delayMs > 0 && !pause(reply.delayMs)) break;
    if (reply.byteIntervalMs > 0) {
      for (char c : reply.bytes) {
        if (!pause(reply.byteIntervalMs) || !sendAll(fd, std::string_view(&c, 1))) {
          open = false;
          break;
        }
      }
    } else if (!sendAll(fd, reply.bytes)) {
      open = false;
    }
    if (open && reply.holdOpenMs > 0 && !pause(reply.holdOpenMs)) break;
    if (!reply.keepAlive) open = false;
  }
  // Half-close, then drain what the client still sends until it closes (or a
  // second passes): closing with unread input would reset the connection and
  // could destroy answer bytes the client has not read yet.
  shutdownSending(fd);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!stop_ && std::chrono::steady_clock::now() < until) {
    if (pollOne(fd, POLLIN, kSliceMs) <= 0) continue;
    if (receiveSome(fd, chunk, sizeof chunk) <= 0) break;
  }
  closeSocket(fd);
}

}  // namespace kelvora::testing
