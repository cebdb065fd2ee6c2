// A hostile site, end to end: whatever its pages hold or announce, one
// lookup does work in proportion to the bytes that arrived, holds memory in
// proportion to them, lets the frame page go before it asks for the index
// page, and sees a cancel at the next bound check of its matching.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <psapi.h>
#else
#include <unistd.h>
#endif

#include "app/lesson_lookup.h"
#include "support/fake_site.h"
#include "support/loopback_server.h"
#include "support/sanitizers.h"
#include "text/text.h"
#include "web/fetch.h"
#include "web/transport.h"

namespace kelvora {
namespace {

using app::LookupResult;
using testing::LoopbackServer;
using testing::RecordedRequest;
using testing::Reply;
using text::Text;

constexpr std::size_t kMiB = std::size_t{1} << 20;

using kelvora::testing::kSanitized;

// Resident memory of this process now, in bytes; 0 when it cannot be read.
std::size_t residentBytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.WorkingSetSize;
#else
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return 0;
  unsigned long size = 0;
  unsigned long resident = 0;
  const int read = std::fscanf(file, "%lu %lu", &size, &resident);
  std::fclose(file);
  return read == 2 ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
#endif
}

// The largest resident memory seen above what the process held when it was
// made, sampled every millisecond or so until peak() is read.
class ResidentPeak {
 public:
  ResidentPeak() : start_(residentBytes()), largest_(start_) {
    sampler_ = std::thread([this] {
      while (!done_) {
        largest_ = std::max<std::size_t>(largest_, residentBytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~ResidentPeak() { stop(); }
  ResidentPeak(const ResidentPeak&) = delete;
  ResidentPeak& operator=(const ResidentPeak&) = delete;

  std::size_t start() const { return start_; }
  std::size_t peakGrowth() {
    stop();
    largest_ = std::max<std::size_t>(largest_, residentBytes());
    return largest_ - start_;
  }

 private:
  void stop() {
    done_ = true;
    if (sampler_.joinable()) sampler_.join();
  }

  std::size_t start_;
  std::size_t largest_;
  std::atomic<bool> done_{false};
  std::thread sampler_;
};

// A raw answer announcing `announced` body bytes, sending `body` and then
// keeping the connection open and silent for a while before closing it: the
// room for the announced body is held for that long.
Reply announcing(std::size_t announced, std::string body) {
  body.resize(300, ' ');
  Reply reply{LoopbackServer::response(
      "HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(announced), "Connection: close"}, body)};
  reply.holdOpenMs = 300;
  return reply;
}

const std::string kOpening = "<script>window.location.href='";

// A frame page of one script line: the opening, then slashes up to `bytes` in all.
std::string slashLine(std::size_t bytes) {
  return kOpening + std::string(bytes - kOpening.size() - 2, '/') + "\r\n";
}

struct BoundsCase {
  const char* name;
  // The frame page's and the index page's answers; `folder` is the lesson
  // folder the site would name ("http://127.0.0.1:<port>/l").
  std::function<Reply(const std::string& folder)> frame;
  std::function<Reply()> index;
  bool cancelAtFirstScanCheck;
  LookupResult result;
  bool indexRequested;
  // Bytes the redirect scan must look at. Its bound checks, one per step of
  // work, number at least that over the step and at most three times as many.
  std::size_t scanned;
  // Resident memory above the start: at most this at its largest during the
  // lookup (0: not looked at); at least this at its largest, which shows that
  // the measure sees the pages (0: not looked at); at most this while the
  // index page is asked for (0: not looked at).
  std::size_t peakBelow = 0;
  std::size_t peakAbove = 0;
  std::size_t atIndexBelow = 0;
  // With found: the index page's cells, and the topic's length.
  int cells = 4;
  std::size_t topicLength = 1;
};

void PrintTo(const BoundsCase& c, std::ostream* os) {
  *os << c.name;
}

Reply frameNaming(const std::string& folder) {
  return Reply{LoopbackServer::okResponse(testing::framePageBody(folder))};
}

Reply fourCells() {
  return Reply{LoopbackServer::okResponse(testing::indexPageBody({"T", "L", "-", "D"}))};
}

const BoundsCase kBoundsCases[] = {
    {"SlashLineAt240KB",
     [](const std::string&) { return Reply{LoopbackServer::okResponse(slashLine(240 << 10))}; }, fourCells,
     false, LookupResult::noFolder, false, 240 << 10},
    {"SlashLineAtTheBodyCap",
     [](const std::string&) { return Reply{LoopbackServer::okResponse(slashLine(web::kMaxBody))}; },
     fourCells, false, LookupResult::noFolder, false, web::kMaxBody},
    {"SlashLineAtTheBodyCapCancelledAtTheFirstCheck",
     [](const std::string&) { return Reply{LoopbackServer::okResponse(slashLine(web::kMaxBody))}; },
     fourCells, true, LookupResult::cancelled, false, 0},
    {"BothPagesAnnounceTheBodyCapAndSend300Bytes",
     [](const std::string& folder) { return announcing(web::kMaxBody, testing::framePageBody(folder)); },
     [] {
       return announcing(web::kMaxBody, testing::indexPageBody({"T", "L", "-", "D"}));
     },
     false, LookupResult::found, true, 300, 16 * kMiB},
    {"AFramePageOf48MiBIsLetGoBeforeTheIndexPage",
     [](const std::string& folder) {
       std::string page;
       page.reserve(48 * kMiB + 256);
       while (page.size() < 48 * kMiB) page += "<p>filler filler filler filler filler filler</p>\r\n";
       return Reply{LoopbackServer::okResponse(page + testing::framePageBody(folder))};
     },
     fourCells, false, LookupResult::found, true, 48 * kMiB, 0, 40 * kMiB, 16 * kMiB},
    // The cell pattern over a page at the cap: a cell closed on its own line
    // is read whole; one that is never closed on its line ends the engine's
    // run at its work limit, a failure of its own rather than empty texts.
    {"IndexPageAtTheBodyCapOfOneCell", frameNaming,
     [] {
       return Reply{LoopbackServer::okResponse("<td >" + std::string(web::kMaxBody - 12, 'a') + "</td>\r\n")};
     },
     false, LookupResult::found, true, 0, 0, 0, 0, 1, web::kMaxBody - 12},
    {"IndexPageAtTheBodyCapWithACellNeverClosedOnItsLine", frameNaming,
     [] {
       return Reply{
           LoopbackServer::okResponse("<td >" + std::string(web::kMaxBody - 14, 'a') + "\r\n</td>\r\n")};
     },
     false, LookupResult::tooLarge, true, 0},
};

class HostileLookup : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(HostileLookup, WorkAndMemoryFollowTheBytesThatArrived) {
  const BoundsCase& c = GetParam();
  LoopbackServer server;
  const std::string folder = server.address("/l");
  // Resident memory above `peak`'s start while the index page is asked for:
  // the least seen within a second, as the server's own copy of the frame
  // page may still be going away.
  std::atomic<std::size_t> atIndex{0};
  ResidentPeak* peak = nullptr;
  server.setHandler([&](const RecordedRequest& request) {
    if (request.target == "/iframe.aspx?url=7") return c.frame(folder);
    if (request.target != "/l/frmleftdown.htm")
      return Reply{LoopbackServer::response("HTTP/1.1 404 Not Found", {}, "")};
    std::size_t least = static_cast<std::size_t>(-1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    do {
      const std::size_t now = residentBytes();
      least = std::min(least, now - std::min(now, peak->start()));
      if (c.atIndexBelow != 0 && least < c.atIndexBelow) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    atIndex = least;
    return c.index();
  });
  const app::Settings settings{Text(server.hostPort()), "http://127.0.0.1:1/contact", std::nullopt};
  // A first lookup settles what every lookup sets up once (the transport,
  // the compiled patterns), so that the measure sees only this one.
  app::lookUpLesson(Text("http://www.site.test/?id=0"), settings);

  web::Cancellation cancel;
  int scanChecks = 0;
  int checksAfterCancel = 0;
  app::LookupHooks hooks;
  hooks.cancel = &cancel;
  hooks.atBoundCheck = [&] {
    if (cancel.requested()) ++checksAfterCancel;
    // Once the frame page has been asked for and until the index page is,
    // the checks are the redirect scan's.
    if (server.requestCount() != 2) return;
    ++scanChecks;
    if (c.cancelAtFirstScanCheck && scanChecks == 1) cancel.cancel();
  };
  ResidentPeak measure;
  peak = &measure;
  const app::LookupOutcome outcome =
      app::lookUpLessonWith(Text("http://www.site.test/?id=7"), settings, hooks);
  const std::size_t peakGrowth = measure.peakGrowth();

  EXPECT_EQ(outcome.result, c.result) << app::failureText(outcome).str();
  std::vector<std::string> targets = {"/iframe.aspx?url=0", "/iframe.aspx?url=7"};
  if (c.indexRequested) targets.push_back("/l/frmleftdown.htm");
  std::vector<std::string> seen;
  for (const RecordedRequest& request : server.requests()) seen.push_back(request.target);
  EXPECT_EQ(seen, targets);
  if (c.result == LookupResult::found) {
    EXPECT_EQ(outcome.lesson.video, Text(folder + "/000.asf"));
    EXPECT_EQ(outcome.indexCells, c.cells);
    EXPECT_EQ(outcome.lesson.topic.size(), c.topicLength);
  }
  if (c.cancelAtFirstScanCheck) {
    EXPECT_EQ(scanChecks, 1);
    EXPECT_EQ(checksAfterCancel, 0);  // seen at the check that raised it
  } else {
    EXPECT_GE(static_cast<std::size_t>(scanChecks), c.scanned / app::redirectScanStep);
    EXPECT_LE(static_cast<std::size_t>(scanChecks), 3 * c.scanned / app::redirectScanStep + 1);
  }
  if (kSanitized) return;
  if (c.peakBelow != 0) {
    EXPECT_LT(peakGrowth, c.peakBelow);
  }
  if (c.peakAbove != 0) {
    EXPECT_GT(peakGrowth, c.peakAbove);
  }
  if (c.atIndexBelow != 0) {
    EXPECT_LT(atIndex.load(), c.atIndexBelow);
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, HostileLookup, ::testing::ValuesIn(kBoundsCases),
                         [](const ::testing::TestParamInfo<BoundsCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kelvora
