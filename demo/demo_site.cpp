// The bundled demo site: a small single-threaded HTTP server on 127.0.0.1
// that serves the tutorial site's page shapes from the pages in its root
// folder. It answers
//   GET /iframe.aspx?url=<id>           the frame page of that lesson, whose
//                                       redirect script names the lesson's folder
//   GET /<lesson folder>/<file name>    a file of that folder
//   GET /<lesson folder>/000.asf        the lesson's media (also Screen.vga):
//                                       a few MiB of bytes made up from the
//                                       folder and the name, with Range and
//                                       If-Range, sent at a pace that lets a
//                                       progress display be seen
// and 404 for everything else. Each connection is served on a thread of its
// own, so that a download in progress holds up no lookup. Lessons are listed in <root>/lessons.txt, one
// "<id> <folder>" per line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#ifndef KELVORA_DEMO_SITE_ROOT
#define KELVORA_DEMO_SITE_ROOT "site"
#endif

namespace {

constexpr int defaultPort = 8931;
constexpr std::size_t maxRequestHead = 16 * 1024;
constexpr std::string_view folderMarker = "{{folder}}";

// Owns one socket descriptor.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct Options {
  int port = defaultPort;
  std::filesystem::path root = KELVORA_DEMO_SITE_ROOT;
};

// False when the peer has gone.
bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The made-up media of the demo lessons: their sizes, and the bytes of one
// file from any offset, the same on every run.
struct MediaFile {
  std::string_view name;
  std::uint64_t size;
};
constexpr MediaFile mediaFiles[] = {{"000.asf", std::uint64_t{6} << 20},
                                    {"Screen.vga", std::uint64_t{2} << 20}};
// Bytes sent per pause, and the pause: about 1.6 MiB a second.
constexpr std::size_t mediaSlice = 64 * 1024;
constexpr auto mediaPause = std::chrono::milliseconds(40);

std::uint64_t mediaSeed(std::string_view folder, std::string_view name) {
  std::uint64_t hash = 1469598103934665603u;
  for (const char c : std::string(folder) + "/" + std::string(name)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211u;
  }
  return hash;
}

// Byte `offset` onwards of the file with `seed`: each 8-byte word is a mix
// of the seed and the word's index, so any range can be made on its own.
std::string mediaBytes(std::uint64_t seed, std::uint64_t offset, std::size_t count) {
  std::string out;
  out.reserve(count);
  for (std::uint64_t at = offset; at < offset + count; ++at) {
    std::uint64_t word = seed ^ ((at / 8) * 0x9E3779B97F4A7C15u);
    word ^= word >> 31;
    word *= 0xBF58476D1CE4E5B9u;
    word ^= word >> 29;
    out += static_cast<char>(word >> ((at % 8) * 8));
  }
  return out;
}

// The value of a header of the request head, or nothing.
std::optional<std::string> headerOf(std::string_view head, std::string_view name) {
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos) {
    const std::size_t begin = at + 2;
    const std::size_t end = head.find("\r\n", begin);
    if (end == std::string_view::npos || end == begin) break;
    const std::string_view line = head.substr(begin, end - begin);
    if (line.size() > name.size() && line[name.size()] == ':') {
      bool same = true;
      for (std::size_t i = 0; i < name.size(); ++i)
        same = same && (std::tolower(line[i]) == std::tolower(name[i]));
      if (same) {
        std::string_view value = line.substr(name.size() + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        return std::string(value);
      }
    }
    at = end;
  }
  return std::nullopt;
}

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

bool isPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (!isNameChar(c)) return false;
  }
  return true;
}

class DemoSite {
 public:
  DemoSite(std::filesystem::path root, int port) : root_(std::move(root)), port_(port) {}

  // False when the lesson list or the frame page template cannot be read.
  bool load() {
    const auto list = readFile(root_ / "lessons.txt");
    const auto frame = readFile(root_ / "frame.htm");
    if (!list || !frame) return false;
    frameTemplate_ = *frame;
    std::istringstream lines(*list);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line.front() == '#') continue;
      std::istringstream fields(line);
      std::string id;
      std::string folder;
      if (fields >> id >> folder) lessons_[id] = folder;
    }
    return !lessons_.empty();
  }

  const std::map<std::string, std::string>& lessons() const { return lessons_; }

  // When the request names a lesson's media file: sends its answer on `fd`
  // (206 for a range it can serve, 416 for one past the end, 200 otherwise)
  // and returns true.
  bool serveMedia(int fd, std::string_view head) const {
    const std::string_view requestLine = head.substr(0, head.find("\r\n"));
    if (!requestLine.starts_with("GET /")) return false;
    std::string_view target = requestLine.substr(4);
    target = target.substr(0, target.find(' '));
    target = target.substr(0, target.find('?'));
    const std::size_t slash = target.rfind('/');
    const std::string folder(target.substr(1, slash == std::string_view::npos ? 0 : slash - 1));
    const std::string_view name = target.substr(slash + 1);
    const MediaFile* file = nullptr;
    for (const MediaFile& m : mediaFiles) file = m.name == name ? &m : file;
    bool known = false;
    for (const auto& [id, lessonFolder] : lessons_) known = known || lessonFolder == folder;
    if (file == nullptr || !known) return false;

    const std::string etag = "\"demo-" + std::to_string(mediaSeed(folder, name) % 1000000007u) + "\"";
    std::uint64_t first = 0;
    std::uint64_t last = file->size - 1;
    bool partial = false;
    const auto range = headerOf(head, "Range");
    const auto ifRange = headerOf(head, "If-Range");
    if (range && range->starts_with("bytes=") && (!ifRange || *ifRange == etag)) {
      const std::string spec = range->substr(6);
      const std::size_t dash = spec.find('-');
      char* end = nullptr;
      const unsigned long long from = std::strtoull(spec.c_str(), &end, 10);
      if (dash != std::string::npos && end == spec.c_str() + dash && dash > 0) {
        if (from >= file->size) {
          sendAll(
              fd,
              "HTTP/1.1 416 Range Not Satisfiable\r\nServer: kelvora-demo-site\r\nContent-Range: bytes */" +
                  std::to_string(file->size) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          return true;
        }
        first = from;
        if (dash + 1 < spec.size())
          last = std::min<std::uint64_t>(last, std::strtoull(spec.c_str() + dash + 1, nullptr, 10));
        partial = last >= first;
        if (!partial) first = 0, last = file->size - 1;
      }
    }
    std::string out = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    out +=
        "Server: kelvora-demo-site\r\nContent-Type: application/octet-stream\r\nAccept-Ranges: "
        "bytes\r\nETag: " +
        etag + "\r\nContent-Length: " + std::to_string(last - first + 1) + "\r\n";
    if (partial) {
      out += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
             std::to_string(file->size) + "\r\n";
    }
    out += "Connection: close\r\n\r\n";
    if (!sendAll(fd, out)) return true;
    const std::uint64_t seed = mediaSeed(folder, name);
    for (std::uint64_t at = first; at <= last; at += mediaSlice) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(mediaSlice, last + 1 - at));
      if (!sendAll(fd, mediaBytes(seed, at, count))) break;
      std::this_thread::sleep_for(mediaPause);
    }
    return true;
  }

  // The whole response for one request head.
  std::string respond(std::string_view head) const {
    const std::size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos) {
      return response("400 Bad Request", "text/plain", "bad request\n");
    }
    const std::string_view method = requestLine.substr(0, firstSpace);
    const std::string_view target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    if (method != "GET") return response("405 Method Not Allowed", "text/plain", "GET only\n");

    constexpr std::string_view framePrefix = "/iframe.aspx?url=";
    if (target.starts_with(framePrefix)) {
      const auto lesson = lessons_.find(std::string(target.substr(framePrefix.size())));
      if (lesson == lessons_.end()) return notFound();
      std::string page = frameTemplate_;
      const std::string folder = "http://127.0.0.1:" + std::to_string(port_) + "/" + lesson->second;
      for (std::size_t at = page.find(folderMarker); at != std::string::npos;
           at = page.find(folderMarker, at + folder.size())) {
        page.replace(at, folderMarker.size(), folder);
      }
      return response("200 OK", "text/html; charset=gb2312", page);
    }

    // A file directly inside one of the lesson folders.
    const std::string_view path = target.substr(0, target.find('?'));
    const std::size_t lastSlash = path.rfind('/');
    if (!path.starts_with('/') || lastSlash == 0 || lastSlash == std::string_view::npos) return notFound();
    const std::string folder(path.substr(1, lastSlash - 1));
    const std::string_view name = path.substr(lastSlash + 1);
    bool known = false;
    for (const auto& [id, lessonFolder] : lessons_) known = known || lessonFolder == folder;
    if (!known || !isPlainName(name)) return notFound();
    const auto body = readFile(root_ / folder / std::string(name));
    if (!body) return notFound();
    const bool page = name.ends_with(".htm") || name.ends_with(".html");
    return response("200 OK", page ? "text/html; charset=gb2312" : "application/octet-stream", *body);
  }

 private:
  static std::string notFound() { return response("404 Not Found", "text/plain", "not found\n"); }

  static std::string response(std::string_view status, std::string_view type, std::string_view body) {
    std::string out = "HTTP/1.1 " + std::string(status) +
                      "\r\nServer: kelvora-demo-site\r\nContent-Type: " + std::string(type) +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
  }

  std::filesystem::path root_;
  int port_;
  std::string frameTemplate_;
  std::map<std::string, std::string> lessons_;
};

void usage(std::ostream& out) {
  out << "usage: kelvora-demo-site [--port N] [--root DIR]\n"
         "Serves the bundled demo site on 127.0.0.1 (port "
      << defaultPort << " unless given; 0 picks a free one).\n";
}

// Reads the request head (up to the empty line), with a time limit so that
// a silent client cannot hold the single thread for long.
std::string readHead(int fd) {
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < maxRequestHead) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(std::cout);
      return 0;
    }
    if ((arg == "--port" || arg == "--root") && i + 1 < argc) {
      const char* value = argv[++i];
      if (arg == "--root") {
        options.root = value;
        continue;
      }
      char* end = nullptr;
      const long port = std::strtol(value, &end, 10);
      if (end == value || *end != '\0' || port < 0 || port > 65535) {
        std::cerr << "kelvora-demo-site: bad port " << value << "\n";
        return 2;
      }
      options.port = static_cast<int>(port);
      continue;
    }
    usage(std::cerr);
    return 2;
  }

  ::signal(SIGPIPE, SIG_IGN);
  Socket listener(::socket(AF_INET, SOCK_STREAM, 0));
  if (listener.fd() < 0) {
    std::perror("kelvora-demo-site: socket");
    return 1;
  }
  const int on = 1;
  ::setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only
  address.sin_port = htons(static_cast<std::uint16_t>(options.port));
  if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.fd(), 16) != 0) {
    std::cerr << "kelvora-demo-site: cannot listen on 127.0.0.1:" << options.port << ": "
              << std::strerror(errno) << "\n";
    return 1;
  }
  socklen_t length = sizeof address;
  ::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);

  DemoSite site(options.root, port);
  if (!site.load()) {
    std::cerr << "kelvora-demo-site: no lessons.txt or frame.htm in " << options.root << "\n";
    return 1;
  }
  // The first line of standard output names the address, for scripts that
  // start the site on a free port.
  std::cout << "http://127.0.0.1:" << port << "/" << std::endl;
  std::cerr << "kelvora-demo-site: serving " << site.lessons().size() << " lessons from "
            << options.root.string() << "\n";

  for (;;) {
    const int client = ::accept(listener.fd(), nullptr, nullptr);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::perror("kelvora-demo-site: accept");
      return 1;
    }
    std::thread([&site, client] {
      const Socket connection(client);
      const std::string head = readHead(connection.fd());
      if (head.find("\r\n\r\n") == std::string::npos) return;
      if (!site.serveMedia(connection.fd(), head)) sendAll(connection.fd(), site.respond(head));
      ::shutdown(connection.fd(), SHUT_WR);
    }).detach();
  }
}
