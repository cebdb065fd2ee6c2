// A loopback web site for the benchmarks, on 127.0.0.1 only. It answers
//   GET /iframe.aspx?url=<id>             a frame page whose redirect script
//                                         names http://127.0.0.1:<port>/lessons/<id>
//   GET /lessons/<id>/frmleftdown.htm     <root>/lessons/<id>/frmleftdown.htm when
//                                         that file exists, else a small index page
//   GET /lessons/<id>/<name>              the file <root>/lessons/<id>/<name> when it
//                                         exists (a lesson's media), sent with sendfile
//   GET /files/<name>                     the file <root>/<name>, sent with sendfile
//   GET /mem/<name>                       a body added with addBody
// and 404 for anything else. The index page of the lesson "endless" is an
// endless body without a length (the rows of <root>/index.htm over and over);
// the site gives up after kEndlessLimit bytes so that a client without a cap
// still ends. Each connection is closed after the answer.
//
// By default one connection at a time: the clients it serves run one request
// after another, and a server that never waits on anything but the socket is
// not the bottleneck. With a delay, every answer waits that long, as a site
// across the internet would, and connections are served at once, each on a
// thread of its own, so that one request's wait holds up no other.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kelvora::bench {

// Owns one file descriptor.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

class BenchSite {
 public:
  // Bytes of the endless body after which the site closes the connection.
  static constexpr std::size_t kEndlessLimit = std::size_t{256} << 20;

  // Listens on 127.0.0.1 at an ephemeral port; serves nothing until start or
  // run. With `delayMs` above 0, answers wait that long and connections are
  // served concurrently.
  explicit BenchSite(std::filesystem::path root = {}, int delayMs = 0);
  ~BenchSite();
  BenchSite(const BenchSite&) = delete;
  BenchSite& operator=(const BenchSite&) = delete;

  bool listening() const { return listener_.valid(); }
  int port() const { return port_; }
  // "http://127.0.0.1:<port><path>"
  std::string address(std::string_view path) const;

  // Serves `bytes` at /mem/<name>.
  void addBody(const std::string& name, std::string bytes);

  // Serves on a thread of its own until the object is destroyed.
  void start();
  // Serves on the calling thread until `stop` turns true.
  void run(const std::atomic<bool>& stop);

 private:
  void serve(int client);
  bool sendFile(int client, const std::filesystem::path& path, std::string_view contentType);
  void sendEndless(int client);

  std::filesystem::path root_;
  Descriptor listener_;
  int port_ = 0;
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> bodies_;
  int delayMs_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> serving_{0};  // connections on threads of their own
  std::thread thread_;
};

}  // namespace kelvora::bench
