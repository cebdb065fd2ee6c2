// Media files streamed into parts on disk, against loopback servers: whole
// downloads, resumes, answers that do not fit the part, bodies cut short,
// stalls, a full disk and two downloads of one file at once.
#include "web/media_download.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/temp_dir.h"
#include "support/loopback_server.h"
#include "web/part_file.h"
#include "web_test_util.h"

namespace kelvora::web {
namespace {

using kelvora::testing::fileBytes;
using kelvora::testing::LoopbackServer;
using kelvora::testing::readFileBytes;
using kelvora::testing::RecordedRequest;
using kelvora::testing::Reply;
using kelvora::testing::ScratchDir;
using kelvora::testing::writeFileBytes;
using testing::ScopedTransportSettings;
using testing::WebTest;

// v1 is the 100000-byte content most cases serve; v2 is 90000 bytes, so a run against it after a
// v1 part shows whether the downloader restarts rather than appends.
const std::string v1 = fileBytes(100000, 1);
const std::string v2 = fileBytes(90000, 2);

// How the server answers a GET of the file.
struct Serve {
  // The defaults describe a well-behaved server: all of v1 under the validator "v1", with Range
  // honoured; each case changes one or two fields through designated initializers.
  std::string content = v1;
  std::string etag = "\"v1\"";
  // False makes answer skip the Range header entirely and send a 200 with the whole content, which
  // is how a server that ignores Range is modelled.
  bool honourRange = true;
  std::optional<std::size_t> cutAt = std::nullopt;  // the connection closes after this many body bytes
  bool noLength = false;                            // no Content-Length: the close ends the body
  std::optional<std::size_t> stallAt =
      std::nullopt;                               // the body stops here; the connection stays open, silent
  std::optional<std::string> raw = std::nullopt;  // these bytes instead
  std::optional<std::string> rawToRange = std::nullopt;  // and these to a request with Range
};

// Builds the raw bytes of one reply. The raw overrides come first, then the range is parsed, the
// headers are built, and last the bytes are truncated for a cut or a stall.
Reply answer(const Serve& serve, const RecordedRequest& request) {
  // rawToRange is checked first so a case can give one reply to the plain GET and another to the
  // Range probe that follows it; with only raw set, every request gets the same bytes.
  if (serve.rawToRange && request.header("Range")) return Reply{*serve.rawToRange};
  if (serve.raw) return Reply{*serve.raw};
  const std::string& content = serve.content;
  std::size_t first = 0;
  bool partial = false;
  const auto range = request.header("Range");
  const auto ifRange = request.header("If-Range");
  // The range is honoured only when If-Range is absent or equals the current ETag. A stale
  // validator falls through to a 200 of the whole content: after v1 changes to v2, If-Range "v1"
  // meets ETag "v2" and gets all 90000 bytes.
  if (serve.honourRange && range && range->starts_with("bytes=") && (!ifRange || *ifRange == serve.etag)) {
    // stoul reads the digits after "bytes=" and stops at the dash, so "bytes=40000-" gives 40000;
    // any end of the range is ignored.
    first = std::stoul(range->substr(6));
    // A start at or past the end, such as bytes=100000- against 100000 bytes, gets a 416 carrying
    // the total, which the complete-part case expects to end as downloaded.
    if (first >= content.size()) {
      return Reply{LoopbackServer::response("HTTP/1.1 416 Range Not Satisfiable",
                                            {"Content-Range: bytes */" + std::to_string(content.size())},
                                            "")};
    }
    partial = true;
  }
  std::string body = content.substr(first);
  std::vector<std::string> headers{"ETag: " + serve.etag};
  if (partial) {
    // The range always runs to the last byte, e.g. bytes 40000-99999/100000.
    headers.push_back("Content-Range: bytes " + std::to_string(first) + "-" +
                      std::to_string(content.size() - 1) + "/" + std::to_string(content.size()));
  }
  std::string bytes;
  // Built by hand without Content-Length and with Connection: close, so only the close marks the
  // end; the test expects such a body to be left as a part, not completed.
  if (serve.noLength) {
    bytes = std::string(partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n") +
            "ETag: " + serve.etag + "\r\nConnection: close\r\n\r\n" + body;
  } else {
    bytes =
        LoopbackServer::response(partial ? "HTTP/1.1 206 Partial Content" : "HTTP/1.1 200 OK", headers, body);
  }
  // Measured before any truncation, so cutAt and stallAt count body bytes only; cutAt 40000 keeps
  // the head plus the first 40000 body bytes.
  const std::size_t headSize = bytes.size() - body.size();
  Reply reply;
  if (serve.cutAt) bytes.resize(headSize + *serve.cutAt);
  // Truncates like cutAt but holds the connection open for 3000 ms, longer than the 400 ms stall
  // timeout, so the run must end on silence rather than on a close.
  if (serve.stallAt) {
    bytes.resize(headSize + *serve.stallAt);
    reply.holdOpenMs = 3000;
  }
  reply.bytes = bytes;
  return reply;
}

// Narrows the transport limits for every test and drops them again on teardown.
class MediaDownloadTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    // Starts from the current settings so only the two limits below change.
    TransportSettings limits = transportSettings();
    // Short enough to keep the stall case quick, and well under the 3000 ms the stalled server
    // stays open.
    limits.stallTimeoutMs = 400;
    // The whole-fetch deadline of page fetches does not apply to media.
    limits.deadlineMs = 200;
    // Held by pointer so TearDown can end its scope before the base teardown, the reverse of the
    // order in SetUp.
    limits_ = std::make_unique<ScopedTransportSettings>(limits);
  }
  void TearDown() override {
    limits_.reset();
    WebTest::TearDown();
  }

  std::unique_ptr<ScopedTransportSettings> limits_;
};

// Each case may seed a part and its kept meta, then makes one or more runs, each against a fresh
// loopback server. A run checks the result, the status, and the first request's headers; the case
// then checks what is left on disk.
TEST_F(MediaDownloadTest, RunsOfOneFileAgainstServersOfEveryKind) {
  struct Step {
    Serve serve;
    MediaResult result;
    // nullopt in these two fields means the header must be absent.
    std::optional<std::string> range = std::nullopt;    // the Range header the server must see
    std::optional<std::string> ifRange = std::nullopt;  // the If-Range header it must see
    // 0 leaves the status unchecked.
    int status = 0;
    // The Range of a second request asking what follows a chunked body,
    // made where the backend cannot tell that body's end from a cut.
    std::optional<std::string> probeRange = std::nullopt;
  };
  struct Case {
    const char* name;
    std::optional<std::string> part;  // a part on disk before the first run
    PartMeta meta;                    // and what is kept beside it
    std::vector<Step> steps;
    std::optional<std::string> final;  // the final file after the last run
    std::optional<std::string> after;  // else the part after it (nullopt: none)
  };
  // What a seeded v1 part is kept with: the "v1" validator and v1's size, 100000.
  const PartMeta keptV1{"\"v1\"", "", v1.size()};
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  const std::string chunkedCut =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n wo";
  // Answers a probe at byte 11 of the 11-byte "hello world": nothing follows, so the body was
  // whole.
  const std::string nothingFollows =
      LoopbackServer::response("HTTP/1.1 416 Range Not Satisfiable", {"Content-Range: bytes */11"}, "");
  // Completes the 8-byte "hello wo" with bytes 8 to 10, "rld".
  const std::string theRest =
      LoopbackServer::response("HTTP/1.1 206 Partial Content", {"Content-Range: bytes 8-10/11"}, "rld");
  // Whether the backend tells a chunked body's last chunk from a cut; where
  // it cannot, the end is confirmed by asking for what follows.
  const bool told = transport().tellsChunkedEnd();
  // Gives the expected probe Range only when the backend cannot tell a chunked end; otherwise no
  // probe, and exactly one request is expected.
  const auto probe = [told](const char* range) {
    return told ? std::nullopt : std::optional<std::string>(range);
  };
  // Answers a resume from 30000 with bytes from 20000, which do not continue the part; the case
  // expects refused and the 30000-byte part untouched.
  const std::string wrongStart = LoopbackServer::response(
      "HTTP/1.1 206 Partial Content", {"Content-Range: bytes 20000-99999/100000"}, v1.substr(20000));
  // Starts at the right byte but claims a total of 120000 against the kept 100000; this is refused
  // as well.
  const std::string otherTotal = LoopbackServer::response(
      "HTTP/1.1 206 Partial Content", {"Content-Range: bytes 30000-119999/120000"}, std::string(90000, 'x'));
  // A resume sends the part's length as the start and the kept validator as If-Range: a 30000-byte
  // part leads to bytes=30000- and If-Range "v1". In the changed-file case, that If-Range meets
  // "v2" and gets a 200, and the final file must be all of v2, not v1's head plus v2. In the cut
  // chunked case, a backend that tells ends leaves "hello wo" as unreachable; otherwise the
  // bytes=8- probe fetches "rld" and completes the file.
  const Case cases[] = {
      {"a whole download",
       std::nullopt,
       {},
       {{Serve{}, MediaResult::downloaded, std::nullopt, std::nullopt, 200}},
       v1,
       std::nullopt},
      {"dropped mid-body, then resumed",
       std::nullopt,
       {},
       {{Serve{.cutAt = 40000}, MediaResult::unreachable},
        {Serve{}, MediaResult::downloaded, "bytes=40000-", "\"v1\"", 206}},
       v1,
       std::nullopt},
      {"a server that ignores Range",
       v1.substr(0, 30000),
       keptV1,
       {{Serve{.honourRange = false}, MediaResult::downloaded, "bytes=30000-", "\"v1\"", 200}},
       v1,
       std::nullopt},
      {"a 206 at another start",
       v1.substr(0, 30000),
       keptV1,
       {{Serve{.raw = wrongStart}, MediaResult::refused, "bytes=30000-", "\"v1\""}},
       std::nullopt,
       v1.substr(0, 30000)},
      {"a 206 of another total",
       v1.substr(0, 30000),
       keptV1,
       {{Serve{.raw = otherTotal}, MediaResult::refused, "bytes=30000-", "\"v1\""}},
       std::nullopt,
       v1.substr(0, 30000)},
      {"changed on the server between two runs",
       std::nullopt,
       {},
       {{Serve{.cutAt = 30000}, MediaResult::unreachable},
        {Serve{.content = v2, .etag = "\"v2\""}, MediaResult::downloaded, "bytes=30000-", "\"v1\"", 200}},
       v2,
       std::nullopt},
      {"a 416 for a complete part",
       v1,
       keptV1,
       {{Serve{}, MediaResult::downloaded, "bytes=100000-", "\"v1\"", 416}},
       v1,
       std::nullopt},
      {"a body shorter than announced",
       std::nullopt,
       {},
       {{Serve{.cutAt = 50000}, MediaResult::unreachable}},
       std::nullopt,
       v1.substr(0, 50000)},
      {"a body without a length, ended by a close",
       std::nullopt,
       {},
       {{Serve{.noLength = true}, MediaResult::unreachable}},
       std::nullopt,
       v1},
      {"a chunked body",
       std::nullopt,
       {},
       {{Serve{.raw = chunked, .rawToRange = nothingFollows}, MediaResult::downloaded, std::nullopt,
         std::nullopt, 0, probe("bytes=11-")}},
       "hello world",
       std::nullopt},
      {"a chunked body cut short",
       std::nullopt,
       {},
       {{Serve{.raw = chunkedCut, .rawToRange = theRest},
         told ? MediaResult::unreachable : MediaResult::downloaded, std::nullopt, std::nullopt, 0,
         probe("bytes=8-")}},
       told ? std::nullopt : std::optional<std::string>("hello world"),
       told ? std::optional<std::string>("hello wo") : std::nullopt},
      {"a chunked body cut short, from a server that ignores Range",
       std::nullopt,
       {},
       {{Serve{.raw = chunkedCut}, MediaResult::unreachable, std::nullopt, std::nullopt, 0,
         probe("bytes=8-")}},
       std::nullopt,
       "hello wo"},
      {"a stall",
       std::nullopt,
       {},
       {{Serve{.stallAt = 10000}, MediaResult::timeout}},
       std::nullopt,
       v1.substr(0, 10000)},
      {"a 404",
       std::nullopt,
       {},
       {{Serve{.raw = LoopbackServer::response("HTTP/1.1 404 Not Found", {}, "no such file")},
         MediaResult::httpStatus, std::nullopt, std::nullopt, 404}},
       std::nullopt,
       std::nullopt},
      {"a 404 to a resume",
       v1.substr(0, 30000),
       keptV1,
       {{Serve{.raw = LoopbackServer::response("HTTP/1.1 404 Not Found", {}, "gone")},
         MediaResult::httpStatus, "bytes=30000-", "\"v1\"", 404}},
       std::nullopt,
       v1.substr(0, 30000)},
  };
  // Each case gets its own scratch directory, so no part or meta carries over between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // The lesson folder exists only when a part is seeded, so in the other cases the download
    // itself must create it.
    const std::filesystem::path target = dir / "lesson" / "000.asf";
    if (c.part) {
      std::filesystem::create_directories(target.parent_path());
      // The part and meta paths come from the same helpers used for the checks below, so seeding
      // and checking agree on where they sit.
      writeFileBytes(partPathOf(target), *c.part);
      writeFileBytes(metaPathOf(target), formatPartMeta(c.meta));
    }
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("run " + std::to_string(i + 1));
      const Step& step = c.steps[i];
      // A new server for each run keeps the request counts per run; step is captured by reference
      // and outlives the server.
      LoopbackServer server([&step](const RecordedRequest& request) { return answer(step.serve, request); });
      MediaRequest request;
      request.address = server.address("/lesson/000.asf");
      request.finalPath = target;
      const MediaOutcome outcome = downloadMedia(request);
      EXPECT_EQ(outcome.result, step.result);
      if (step.status != 0) {
        EXPECT_EQ(outcome.status, step.status);
      }
      // ASSERT stops this case on a wrong count, since requests()[1] below would otherwise be read
      // out of range.
      ASSERT_EQ(server.requestCount(), step.probeRange ? 2u : 1u);
      // Only the first request's User-Agent, Range and If-Range are checked; the probe is checked
      // only for its Range.
      const RecordedRequest sent = server.requests()[0];
      EXPECT_EQ(sent.version, "HTTP/1.1");
      EXPECT_EQ(sent.header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)");
      EXPECT_EQ(sent.header("Range"), step.range);
      EXPECT_EQ(sent.header("If-Range"), step.ifRange);
      if (step.probeRange) {
        EXPECT_EQ(server.requests()[1].header("Range"), step.probeRange);
      }
    }
    // A completed file leaves nothing beside it, neither part nor meta. Otherwise there is no
    // final file, and a part exists exactly when after is set.
    if (c.final) {
      ASSERT_TRUE(std::filesystem::exists(target));
      EXPECT_TRUE(readFileBytes(target) == *c.final);
      EXPECT_FALSE(std::filesystem::exists(partPathOf(target)));
      EXPECT_FALSE(std::filesystem::exists(metaPathOf(target)));
    } else {
      EXPECT_FALSE(std::filesystem::exists(target));
      EXPECT_EQ(std::filesystem::exists(partPathOf(target)), c.after.has_value());
      if (c.after) {
        EXPECT_TRUE(readFileBytes(partPathOf(target)) == *c.after);
      }
    }
  }
}

TEST_F(MediaDownloadTest, AnExistingFinalFileIsNotFetchedAgain) {
  ScratchDir dir;
  LoopbackServer server([](const RecordedRequest& request) { return answer(Serve{}, request); });
  writeFileBytes(dir / "000.asf", "kept");
  MediaRequest request;
  request.address = server.address("/000.asf");
  request.finalPath = dir / "000.asf";
  const MediaOutcome outcome = downloadMedia(request);
  EXPECT_EQ(outcome.result, MediaResult::already);
  // bytes reports the size of the existing file, 4 for "kept".
  EXPECT_EQ(outcome.bytes, 4u);
  // Zero shows the server was not even connected to.
  EXPECT_EQ(server.settledConnectionCount(), 0);
  EXPECT_EQ(readFileBytes(dir / "000.asf"), "kept");
}

TEST_F(MediaDownloadTest, LongPathsAndChineseNamesAreWritten) {
  ScratchDir dir;
  LoopbackServer server([](const RecordedRequest& request) { return answer(Serve{}, request); });
  // Past the 260 characters that Windows' older calls stop at.
  std::filesystem::path folder = dir.path();
  for (int i = 0; i < 16; ++i)
    folder /= std::filesystem::u8path("第" + std::to_string(i) + "课 课程目录名称 [1001]");
  // Counts the code units of the platform's native path string, the length the limit applies to.
  ASSERT_GT(folder.native().size(), 300u);
  MediaRequest request;
  request.address = server.address("/000.asf");
  request.finalPath = folder / std::filesystem::u8path("视频.asf");
  EXPECT_EQ(downloadMedia(request).result, MediaResult::downloaded);
  // Read back through longPath so the check reaches a file at this length.
  EXPECT_TRUE(readFileBytes(longPath(request.finalPath)) == v1);
  EXPECT_FALSE(std::filesystem::exists(longPath(partPathOf(request.finalPath))));
}

// The first reply announces its length and can be refused before the body; the second has no
// length and ends with a close, so the limit can only be met while receiving. Either way the
// reported bytes stay within 65536 and no final file appears.
TEST_F(MediaDownloadTest, ASizeLimitRefusesALargerFileAnnouncedOrReceived) {
  const std::string noLength = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + v1;
  for (const std::string& raw : {LoopbackServer::okResponse(v1), noLength}) {
    ScratchDir dir;
    LoopbackServer server([raw](const RecordedRequest&) { return Reply{raw}; });
    MediaRequest request;
    request.address = server.address("/000.asf");
    request.finalPath = dir / "000.asf";
    request.maxBytes = 65536;
    const MediaOutcome outcome = downloadMedia(request);
    EXPECT_EQ(outcome.result, MediaResult::tooLarge);
    // LE, not EQ, since the announced case may stop before writing anything.
    EXPECT_LE(outcome.bytes, 65536u);
    EXPECT_FALSE(std::filesystem::exists(dir / "000.asf"));
  }
}

TEST_F(MediaDownloadTest, ProgressReportsTheBytesSoFarAndTheTotal) {
  // 3 << 20 is 3145728 bytes, enough for several progress reports.
  const std::string big = fileBytes(3 << 20, 3);
  ScratchDir dir;
  LoopbackServer server(
      [&big](const RecordedRequest& request) { return answer(Serve{.content = big}, request); });
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> seen;
  MediaRequest request;
  request.address = server.address("/000.asf");
  request.finalPath = dir / "000.asf";
  request.progress = [&seen](std::uint64_t done, std::optional<std::uint64_t> total) {
    seen.emplace_back(done, total);
  };
  EXPECT_EQ(downloadMedia(request).result, MediaResult::downloaded);
  ASSERT_GE(seen.size(), 3u);
  // done never goes back, and the last report carries the full size with the total known.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].first, seen[i - 1].first);
  EXPECT_EQ(seen.back().first, big.size());
  EXPECT_EQ(seen.back().second, big.size());
}

TEST_F(MediaDownloadTest, TheSameFileTwiceAtOnceIsWrittenByOneDownloadOnly) {
  ScratchDir dir;
  // The answer waits until the second download has been tried, so the first
  // holds the part all that time.
  std::atomic<bool> go{false};
  LoopbackServer server([&go](const RecordedRequest& request) {
    while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return answer(Serve{}, request);
  });
  MediaRequest request;
  request.address = server.address("/000.asf");
  request.finalPath = dir / "000.asf";
  MediaOutcome first;
  // Both downloads share the one request, so they target the same final path.
  std::thread worker([&] { first = downloadMedia(request); });
  // Waiting for the first request means the first download is under way before the second starts.
  ASSERT_TRUE(server.waitForRequests(1));
  const MediaOutcome second = downloadMedia(request);
  go.store(true);
  worker.join();
  EXPECT_EQ(first.result, MediaResult::downloaded);
  EXPECT_EQ(second.result, MediaResult::busy);
  // One request shows the busy download never reached the server.
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_TRUE(readFileBytes(dir / "000.asf") == v1);
}

#ifndef _WIN32
// A file size limit (POSIX) stands in for a full disk.
TEST_F(MediaDownloadTest, AFullDiskFailsTheFileAndKeepsThePart) {
  ScratchDir dir;
  LoopbackServer server([](const RecordedRequest& request) { return answer(Serve{}, request); });
  MediaRequest request;
  request.address = server.address("/000.asf");
  request.finalPath = dir / "000.asf";
  // Writes past the limit fail.
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  // Only the soft limit is lowered, to 40000 bytes, below v1's 100000, so the saved limit can be
  // set back.
  limited.rlim_cur = 40000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const MediaOutcome outcome = downloadMedia(request);
  // Restored before the expectations so the rest of this test and later tests can write freely.
  setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  EXPECT_EQ(outcome.result, MediaResult::writeFailed);
  EXPECT_FALSE(std::filesystem::exists(dir / "000.asf"));
  ASSERT_TRUE(std::filesystem::exists(partPathOf(dir / "000.asf")));
  EXPECT_LE(std::filesystem::file_size(partPathOf(dir / "000.asf")), 40000u);
  // The reported bytes match what actually reached the part.
  EXPECT_EQ(outcome.bytes, std::filesystem::file_size(partPathOf(dir / "000.asf")));
}

#endif

TEST_F(MediaDownloadTest, CancellationStopsTheTransferAndKeepsThePart) {
  ScratchDir dir;
  LoopbackServer server([](const RecordedRequest& request) {
    Reply reply = answer(Serve{}, request);
    // After the head and the first 10000 body bytes, the remaining 90000 bytes go one every 20 ms:
    // 1800 seconds, the 30 minutes mentioned below.
    reply.byteIntervalMs = 20;
    // The full size minus 90000 is the head plus 10000 body bytes, sent at once.
    reply.trickleFrom = reply.bytes.size() - 90000;
    return reply;
  });
  Cancellation cancel;
  MediaRequest request;
  request.address = server.address("/000.asf");
  request.finalPath = dir / "000.asf";
  request.cancel = &cancel;
  std::chrono::steady_clock::time_point raised;
  // Raised once the first bytes are in the part.
  std::thread canceller([&] {
    std::error_code ignored;
    // A size error, such as the part not existing yet, counts as not ready.
    while (std::filesystem::file_size(partPathOf(request.finalPath), ignored) < 10000 ||
           static_cast<bool>(ignored)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Stamped just before cancel, so the measured interval covers all of the download's reaction.
    raised = std::chrono::steady_clock::now();
    cancel.cancel();
  });
  const MediaOutcome outcome = downloadMedia(request);
  const auto ended = std::chrono::steady_clock::now();
  canceller.join();
  // Far sooner than the 30 minutes the trickle would take.
  EXPECT_LT(ended - raised, std::chrono::seconds(10));
  EXPECT_EQ(outcome.result, MediaResult::cancelled);
  EXPECT_TRUE(std::filesystem::exists(partPathOf(dir / "000.asf")));
  EXPECT_FALSE(std::filesystem::exists(dir / "000.asf"));
}

// A backend that, as WinINet does, cannot tell a chunked body's last chunk
// from a cut: it answers each request with the next scripted answer and
// records the Range and If-Range each request carried.
class ChunkEndUntold final : public HttpTransport {
 public:
  // One scripted reply; head is given without the blank line that ends it.
  struct Answer {
    std::string head;  // status line and header lines, each ending in CR LF
    std::string body;
  };
  explicit ChunkEndUntold(std::vector<Answer> answers) : answers_(std::move(answers)) {}
  // False makes downloadMedia confirm each chunked end with a probe.
  bool tellsChunkedEnd() const override { return false; }

  // One entry per request in send order, nullopt where the header was absent.
  std::vector<std::optional<std::string>> ranges;
  std::vector<std::optional<std::string>> ifRanges;

 private:
  // Records the headers, takes the next scripted answer, and passes the body only if the sink
  // accepts the head. Once the script runs out, it returns without a head.
  WireAnswer send(const WireRequest& request, BodySink& sink, FetchBudget&) override {
    const auto header = [&request](std::string_view name) -> std::optional<std::string> {
      for (const std::string& line : request.headerLines) {
        // Skips the name, the colon and one space: "Range: bytes=8-" gives "bytes=8-".
        if (namesHeader(line, name)) return line.substr(name.size() + 2);
      }
      return std::nullopt;
    };
    ranges.push_back(header("Range"));
    ifRanges.push_back(header("If-Range"));
    WireAnswer answer{true, true, std::nullopt, 0};
    if (answers_.empty()) return answer;
    // Copied before the erase; taking from the front keeps the script's order.
    const Answer next = answers_.front();
    answers_.erase(answers_.begin());
    // The extra CR LF ends the header block.
    answer.rawHeaders = next.head + "\r\n";
    // The status is read from characters 9 to 11 of the status line, so "HTTP/1.1 206 ..." gives
    // 206.
    answer.status = std::stoi(next.head.substr(9, 3));
    if (sink.head(AnswerHead{answer.status, *answer.rawHeaders, std::nullopt}) && !next.body.empty())
      sink.write(next.body);
    return answer;
  }

  std::vector<Answer> answers_;
};

// ranges lists every request made, so a missing or extra probe fails the case. A chunked 206
// without a total is itself unconfirmed and is probed again at 8. A 200 to the probe cannot
// confirm the end, and a 206 from 5 rather than 8 is refused; both leave "hello wo" as the part.
// An empty body leaves no part.
TEST_F(MediaDownloadTest, AChunkedEndTheBackendCannotTellIsConfirmedByAskingForWhatFollows) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
  const std::string chunkedWithTag = "HTTP/1.1 200 OK\r\nETag: \"e1\"\r\nTransfer-Encoding: chunked\r\n";
  // A 416 head carrying the given total.
  const auto nothingAfter = [](int size) {
    return "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) + "\r\n";
  };
  struct Case {
    const char* name;
    std::vector<ChunkEndUntold::Answer> answers;
    MediaResult result;
    std::vector<std::optional<std::string>> ranges;     // of each request made
    std::optional<std::string> final;                   // the file, when complete
    std::optional<std::string> part;                    // else the part (nullopt: none)
    std::optional<std::string> ifRange = std::nullopt;  // of the second request
  };
  const Case cases[] = {
      {"a 416 says the part is whole",
       {{chunked, "hello world"}, {nothingAfter(11), ""}},
       MediaResult::downloaded,
       {std::nullopt, "bytes=11-"},
       "hello world",
       std::nullopt},
      {"a 206 brings the rest",
       {{chunked, "hello wo"},
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 8-10/11\r\nContent-Length: 3\r\n", "rld"}},
       MediaResult::downloaded,
       {std::nullopt, "bytes=8-"},
       "hello world",
       std::nullopt},
      {"a chunked 206 without a total is confirmed in turn",
       {{chunked, "hel"},
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 3-7/*\r\nTransfer-Encoding: chunked\r\n",
         "lo wo"},
        {nothingAfter(8), ""}},
       MediaResult::downloaded,
       {std::nullopt, "bytes=3-", "bytes=8-"},
       "hello wo",
       std::nullopt},
      {"the validator goes with the question",
       {{chunkedWithTag, "hello wo"}, {nothingAfter(8), ""}},
       MediaResult::downloaded,
       {std::nullopt, "bytes=8-"},
       "hello wo",
       std::nullopt,
       "\"e1\""},
      {"a server that ignores Range cannot confirm it",
       {{chunked, "hello wo"}, {chunked, "hello world"}},
       MediaResult::unreachable,
       {std::nullopt, "bytes=8-"},
       std::nullopt,
       "hello wo"},
      {"an answer that does not continue the part",
       {{chunked, "hello wo"},
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-10/11\r\nContent-Length: 6\r\n", " world"}},
       MediaResult::refused,
       {std::nullopt, "bytes=8-"},
       std::nullopt,
       "hello wo"},
      {"an empty chunked body leaves nothing to confirm",
       {{chunked, ""}},
       MediaResult::unreachable,
       {std::nullopt},
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The backend lives on the stack for one case; the transport is set back to nullptr right
    // after the download, so no later case or test reaches it.
    ChunkEndUntold backend(c.answers);
    setTransport(&backend);
    ScratchDir dir;
    MediaRequest request;
    // No server is reached at this address: the scripted backend answers every request, as the
    // recorded ranges show.
    request.address = "http://127.0.0.1:9/000.asf";
    request.finalPath = dir / "000.asf";
    const MediaOutcome outcome = downloadMedia(request);
    setTransport(nullptr);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(backend.ranges, c.ranges);
    if (c.ifRange) {
      // Guards the read of the second request's If-Range below.
      ASSERT_GE(backend.ifRanges.size(), 2u);
      EXPECT_EQ(backend.ifRanges[1], c.ifRange);
    }
    EXPECT_EQ(std::filesystem::exists(request.finalPath), c.final.has_value());
    if (c.final) {
      EXPECT_EQ(readFileBytes(request.finalPath), *c.final);
    }
    EXPECT_EQ(std::filesystem::exists(partPathOf(request.finalPath)), c.part.has_value());
    if (c.part) {
      EXPECT_EQ(readFileBytes(partPathOf(request.finalPath)), *c.part);
    }
  }
}

}  // namespace
}  // namespace kelvora::web
