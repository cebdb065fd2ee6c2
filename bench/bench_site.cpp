#include "bench/bench_site.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "bench/bench_inputs.h"

namespace kelvora::bench {

namespace {

constexpr std::size_t kMaxRequestHead = 16 * 1024;
constexpr int kPollMs = 100;

// send may take only part of the bytes, so it loops on the rest. MSG_NOSIGNAL turns a closed peer
// into an EPIPE error rather than SIGPIPE. EINTR is retried and any other error returns false.
bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Every answer built here carries a length and closes the connection; only sendEndless writes a
// head of its own without a length.
std::string head(std::string_view status, std::string_view contentType, std::size_t length) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nServer: bench-site\r\nContent-Type: ";
  out += contentType;
  out += "\r\nContent-Length: ";
  out += std::to_string(length);
  out += "\r\nConnection: close\r\n\r\n";
  return out;
}

bool answer(int fd, std::string_view status, std::string_view contentType, std::string_view body) {
  return sendAll(fd, head(status, contentType, body.size())) && sendAll(fd, body);
}

// Accepts only ASCII letters, digits, '.', '_' and '-', and rejects "", "." and "..". A name
// therefore holds no slash and cannot name the parent when joined to a path. "a/b" fails, while
// "..x" passes as an ordinary name.
bool isPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

constexpr std::string_view kHtml = "text/html; charset=gb2312";
constexpr std::string_view kOctets = "application/octet-stream";

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// The self check keeps a self-move from closing the descriptor it would then keep.
Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

// Port 0 lets the kernel choose, and getsockname reads the choice back. The socket is moved into
// listener_ only after every step succeeds. On any failure the local Descriptor closes it,
// listening() stays false and run returns at once.
BenchSite::BenchSite(std::filesystem::path root, int delayMs) : root_(std::move(root)), delayMs_(delayMs) {
  Descriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return;
  const int one = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 64) != 0) {
    return;
  }
  socklen_t size = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) return;
  port_ = ntohs(address.sin_port);
  listener_ = std::move(listener);
}

// stop_ is set first, so run leaves within one poll interval and sendEndless stops between copies.
// Then the serving thread is joined. The detached threads still use this object, so the destructor
// waits until they have all finished.
BenchSite::~BenchSite() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  while (serving_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string BenchSite::address(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void BenchSite::addBody(const std::string& name, std::string bytes) {
  const std::lock_guard lock(mutex_);
  bodies_[name] = std::move(bytes);
}

void BenchSite::start() {
  // Only the destructor sets this member flag, so the thread serves until the object goes.
  thread_ = std::thread([this] { run(stop_); });
}

void BenchSite::run(const std::atomic<bool>& stop) {
  if (!listening()) return;
  while (!stop) {
    pollfd waiting{listener_.get(), POLLIN, 0};
    // Timeouts and poll errors both go back to test the stop flag.
    if (::poll(&waiting, 1, kPollMs) <= 0) continue;
    Descriptor client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.valid()) continue;
    if (delayMs_ <= 0) {
      serve(client.get());
      ::shutdown(client.get(), SHUT_WR);
      continue;
    }
    // Counted before the thread starts, so the destructor cannot see zero while a connection is
    // still being handed over. The descriptor is released here, and the thread's own Descriptor
    // closes it.
    ++serving_;
    std::thread([this, fd = client.release()] {
      const Descriptor connection(fd);
      serve(connection.get());
      ::shutdown(connection.get(), SHUT_WR);
      --serving_;
    }).detach();
  }
}

// Returns false only when the file cannot be opened, stat'd or is not a regular file, so the
// caller can fall back. Once the head is under way it returns true even if sending fails, so no
// second answer goes out on the connection. sendfile advances `offset` itself.
bool BenchSite::sendFile(int client, const std::filesystem::path& path, std::string_view contentType) {
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const auto size = static_cast<std::size_t>(info.st_size);
  if (!sendAll(client, head("200 OK", contentType, size))) return true;
  off_t offset = 0;
  while (static_cast<std::size_t>(offset) < size) {
    const ssize_t sent = ::sendfile(client, file.get(), &offset, size - static_cast<std::size_t>(offset));
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
  }
  return true;
}

// Sends no length, so the client reads until the close. The limit is checked between whole copies
// of index.htm, so it can be passed by up to one copy. A 32 MiB file sends 8 copies, 256 MiB in
// all.
void BenchSite::sendEndless(int client) {
  const Descriptor file(::open((root_ / "index.htm").c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (root_.empty() || !file.valid() || ::fstat(file.get(), &info) != 0 || info.st_size <= 0) {
    answer(client, "404 Not Found", kHtml, "");
    return;
  }
  if (!sendAll(client,
               "HTTP/1.1 200 OK\r\nServer: bench-site\r\nContent-Type: text/html; charset=gb2312\r\n"
               "Connection: close\r\n\r\n")) {
    return;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  std::size_t sent = 0;
  while (sent < kEndlessLimit && !stop_) {
    off_t offset = 0;
    while (static_cast<std::size_t>(offset) < size) {
      const ssize_t n = ::sendfile(client, file.get(), &offset, size - static_cast<std::size_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the client closed: what an endless body ends with
    }
    sent += size;
  }
}

// Reads until the blank line that ends the head. A head past 16 KiB, or a client that closes
// first, is dropped without an answer. The size is checked before each read, so up to 4095 more
// bytes can arrive. The delay covers every answer, error answers included.
void BenchSite::serve(int client) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (request.size() > kMaxRequestHead) return;
    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  if (delayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
  // "GET <target> HTTP/1.x"
  const std::size_t firstSpace = request.find(' ');
  const std::size_t secondSpace = request.find(' ', firstSpace + 1);
  if (firstSpace == std::string::npos || secondSpace == std::string::npos ||
      request.compare(0, firstSpace, "GET") != 0) {
    answer(client, "405 Method Not Allowed", kHtml, "");
    return;
  }
  // The bytes between the two spaces, query string included.
  const std::string_view target(request.data() + firstSpace + 1, secondSpace - firstSpace - 1);

  constexpr std::string_view frame = "/iframe.aspx?url=";
  constexpr std::string_view lessons = "/lessons/";
  constexpr std::string_view indexName = "/frmleftdown.htm";
  constexpr std::string_view files = "/files/";
  constexpr std::string_view memory = "/mem/";

  if (target.starts_with(frame)) {
    const std::string id(target.substr(frame.size()));
    answer(client, "200 OK", kHtml, framePage(address("/lessons/") + id));
    return;
  }
  // Tested before the general lesson route, which would otherwise answer "endless" with a plain
  // page.
  if (target == "/lessons/endless/frmleftdown.htm") {
    sendEndless(client);
    return;
  }
  // The size test requires a non-empty id: "/lessons/42/frmleftdown.htm" gives id "42".
  if (target.starts_with(lessons) && target.ends_with(indexName) &&
      target.size() > lessons.size() + indexName.size()) {
    const std::string id(target.substr(lessons.size(), target.size() - lessons.size() - indexName.size()));
    if (isPlainName(id)) {
      // Falls back to a generated page when there is no root or no such file.
      if (!root_.empty() && sendFile(client, root_ / "lessons" / id / "frmleftdown.htm", kHtml)) return;
      answer(client, "200 OK", kHtml, lessonPageGbk(id));
      return;
    }
  }
  // A lesson's media file, when the inputs hold one: <root>/lessons/<id>/<name>.
  if (target.starts_with(lessons) && !root_.empty()) {
    const std::string_view rest = target.substr(lessons.size());
    // Splits at the first slash. "/lessons/a/b/frmleftdown.htm" gives id "a" and name
    // "b/frmleftdown.htm", which isPlainName rejects, so it ends as 404.
    const std::size_t slash = rest.find('/');
    if (slash != std::string_view::npos) {
      const std::string_view id = rest.substr(0, slash);
      const std::string_view name = rest.substr(slash + 1);
      if (isPlainName(id) && isPlainName(name) &&
          sendFile(client, root_ / "lessons" / std::string(id) / std::string(name), kOctets)) {
        return;
      }
    }
  }
  if (target.starts_with(files)) {
    const std::string_view name = target.substr(files.size());
    if (isPlainName(name) && !root_.empty() && sendFile(client, root_ / std::string(name), kOctets)) return;
  }
  if (target.starts_with(memory)) {
    // The lock is held while the body is sent, so addBody waits for the answer. The transparent
    // comparator lets find take the string_view directly.
    const std::lock_guard lock(mutex_);
    const auto found = bodies_.find(target.substr(memory.size()));
    if (found != bodies_.end()) {
      answer(client, "200 OK", kOctets, found->second);
      return;
    }
  }
  answer(client, "404 Not Found", kHtml, "<html><body>not found</body></html>\r\n");
}

}  // namespace kelvora::bench
