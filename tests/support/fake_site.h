// A stand-in for the tutorial site on a loopback server: serves scripted
// responses by request target and 404 for everything else.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/loopback_server.h"
#include "text/code_page.h"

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

inline std::string gbkOf(std::string_view utf8) {
  return text::utf8ToGbkString(utf8);
}

class FakeSite {
 public:
  FakeSite() { install(); }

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

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::size_t requestCount() const { return server_.requestCount(); }
  std::vector<std::string> targets() const {
    std::vector<std::string> result;
    for (const RecordedRequest& request : server_.requests()) result.push_back(request.target);
    return result;
  }

 private:
  void install() {
    server_.setHandler([responses = responses_](const RecordedRequest& request) {
      const auto found = responses.find(request.target);
      if (found == responses.end()) return Reply{LoopbackServer::response("HTTP/1.1 404 Not Found", {}, "")};
      return Reply{found->second};
    });
  }

  std::map<std::string, std::string> responses_;
  LoopbackServer server_;
};

}  // namespace kelvora::testing
