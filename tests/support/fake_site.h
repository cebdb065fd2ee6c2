// A stand-in for the tutorial site on a loopback server: serves scripted
// responses by request target and 404 for everything else, and can hold the
// answers of chosen targets until the test lets them go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/gbk.h"
#include "support/loopback_server.h"

namespace kelvora::testing {

// A frame page whose redirect script sends the browser to `folder` + "/index.htm".
// `lineEnd` follows the script (the site writes CR LF).
inline std::string framePageBody(std::string_view folder, std::string_view lineEnd = "\r\n") {
  return "<html>" + std::string(lineEnd) + "<body>" + std::string(lineEnd) +
         "<script>window.location.href='" + std::string(folder) + "/index.htm';</script>" +
         std::string(lineEnd) + "</body></html>" + std::string(lineEnd);
}

// An index page with one table line per entry, each "<td >" + entry + "</td>".
inline std::string indexPageBody(const std::vector<std::string>& cellLines) {
  std::string body = "<html><body><table>\r\n<tr><td>header</td></tr>\r\n";
  for (const std::string& cell : cellLines) body += "<tr><td >" + cell + "</td></tr>\r\n";
  body += "</table></body></html>\r\n";
  return body;
}

class FakeSite {
 public:
  FakeSite() { install(); }
  // Held requests are let go first, so that the server can stop.
  ~FakeSite() { release(); }
  FakeSite(const FakeSite&) = delete;
  FakeSite& operator=(const FakeSite&) = delete;

  // "127.0.0.1:<port>", the site host to configure.
  std::string host() const { return server_.hostPort(); }
  // "http://127.0.0.1:<port>" + path.
  std::string address(std::string_view path) const { return server_.address(path); }

  // Answers `target` (path and query, as the request line carries it) with raw response bytes.
  void serve(const std::string& target, std::string response) {
    responses_[target] = std::move(response);
    install();
  }
  void serveOk(const std::string& target, std::string_view body) {
    serve(target, LoopbackServer::okResponse(body));
  }
  // A lesson: the frame page for `id` redirecting to `folderPath`, and that
  // folder's index page with the given cell lines.
  void serveLesson(const std::string& id, const std::string& folderPath,
                   const std::vector<std::string>& cells) {
    serveOk("/iframe.aspx?url=" + id, framePageBody(address(folderPath)));
    serveOk(folderPath + "/frmleftdown.htm", indexPageBody(cells));
  }

  // Requests for `target` get no answer until release() (or the site's end):
  // a slow site that keeps a lookup waiting.
  void hold(const std::string& target) {
    {
      std::lock_guard lock(gate_->mutex);
      gate_->held.insert(target);
      gate_->open = false;
    }
    install();
  }
  // Answers every held request, and from now on every request at once.
  void release() {
    {
      std::lock_guard lock(gate_->mutex);
      gate_->open = true;
    }
    gate_->changed.notify_all();
  }
  // Waits up to `timeout` until `count` requests are being held.
  bool waitUntilHolding(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(gate_->mutex);
    return gate_->changed.wait_for(lock, timeout, [&] { return gate_->waiting >= count; });
  }

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::size_t requestCount() const { return server_.requestCount(); }
  std::vector<std::string> targets() const {
    std::vector<std::string> result;
    for (const RecordedRequest& request : server_.requests()) result.push_back(request.target);
    return result;
  }

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> held;
    bool open = true;
    std::size_t waiting = 0;
  };

  void install() {
    server_.setHandler([responses = responses_, gate = gate_](const RecordedRequest& request) {
      {
        std::unique_lock lock(gate->mutex);
        if (!gate->open && gate->held.count(request.target) != 0) {
          ++gate->waiting;
          gate->changed.notify_all();
          gate->changed.wait(lock, [&] { return gate->open; });
          --gate->waiting;
        }
      }
      const auto found = responses.find(request.target);
      if (found == responses.end()) return Reply{LoopbackServer::response("HTTP/1.1 404 Not Found", {}, "")};
      return Reply{found->second};
    });
  }

  std::map<std::string, std::string> responses_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  LoopbackServer server_;
};

}  // namespace kelvora::testing
