// Media files streamed into the file system: a body goes into "NAME.part"
// beside its final name, with the answer's validators and total kept in
// "NAME.part.meta", and becomes NAME only when complete. A later run resumes
// the part with Range and If-Range, and never splices a file that changed
// on the server onto the old part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "web/fetch.h"

namespace kelvora::web {

// --- the part's bookkeeping (pure) -------------------------------------------

// What is kept beside a part: the validators of the answer it came from and
// the whole file's length, when the answer gave them.
struct PartMeta {
  std::string etag;          // as sent, quotes and weak mark included
  std::string lastModified;  // as sent
  std::optional<std::uint64_t> total;

  bool operator==(const PartMeta&) const = default;
};

// "etag <value>\nlast-modified <value>\ntotal <n>\n", the lines present only
// for values known.
std::string formatPartMeta(const PartMeta& meta);
// The meta of that text; unknown lines and broken numbers are left out.
PartMeta parsePartMeta(std::string_view text);
// The If-Range value of a part: its ETag when strong, else its
// Last-Modified date, else nothing (then no If-Range goes out).
std::optional<std::string> ifRangeValue(const PartMeta& meta);

// A Content-Range value: "bytes FIRST-LAST/TOTAL", "bytes FIRST-LAST/*" or
// "bytes */TOTAL" (unsatisfied).
struct ContentRange {
  bool unsatisfied = false;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
};
std::optional<ContentRange> parseContentRange(std::string_view value);

// What a download reads from the head of the answer.
struct MediaHead {
  int status = 0;
  std::optional<std::uint64_t> contentLength;
  std::optional<ContentRange> contentRange;
  bool chunked = false;
  std::string etag;
  std::string lastModified;
};
// The head of the last answer in a raw header block (status line first,
// lines joined by CR LF; earlier answers of redirects or 1xx are skipped).
MediaHead parseMediaHead(std::string_view rawHeaders);

// What to do with the part when the answer's head has arrived.
enum class PartAction {
  startOver,   // write the body from byte 0 (no part, or a 200 to a range)
  append,      // a 206 that continues the part
  complete,    // a 416 that says the part already is the whole file
  refuse,      // an answer that does not fit the part: leave it as it is
  httpStatus,  // an answer that is no file (its status tells why)
};
struct ResumePlan {
  PartAction action = PartAction::refuse;
  // The final size the file must reach to be complete, when the answer
  // tells it (Content-Length, or the Content-Range total).
  std::optional<std::uint64_t> total;
};
// `partSize` is the size of the part on disk (0 when there is none: then no
// Range was asked for); `kept` what its meta holds.
ResumePlan planForAnswer(std::uint64_t partSize, const PartMeta& kept, const MediaHead& head);

// --- the operation ------------------------------------------------------------

// How one media file's download ended.
enum class MediaResult {
  downloaded,   // fetched (or completed) and renamed to its final name
  already,      // the final file existed: nothing was fetched
  unreachable,  // no connection, or the body was cut short
  timeout,      // the connect or stall limit ran out
  tooLarge,     // larger than the size limit given
  refused,      // an address the rules refuse, or an answer that does not fit the part
  httpStatus,   // an answer that is no file (`status`)
  writeFailed,  // the folder or the file could not be written
  busy,         // another download holds the part
  cancelled,    // the caller's cancellation was seen
};

struct MediaRequest {
  std::string address;                    // http or https
  std::filesystem::path finalPath;        // the part is this with ".part" added
  std::shared_ptr<CookieStore> cookies;   // the lookup's store; null: the process's
  std::optional<std::string> httpProxy;   // as for the plain download
  std::optional<std::uint64_t> maxBytes;  // a larger announced or received file is refused
  const Cancellation* cancel = nullptr;
  // Called as bytes arrive (at most every few hundred KiB and at the end)
  // with the bytes of the file so far (the part's included) and its total
  // when known.
  std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)> progress;
};

struct MediaOutcome {
  MediaResult result = MediaResult::writeFailed;
  int status = 0;           // the final answer's HTTP status, 0 without one
  std::uint64_t bytes = 0;  // bytes on disk: the file's, or the part's after a failure
};

// The part's and its meta's names beside `finalPath`.
std::filesystem::path partPathOf(const std::filesystem::path& finalPath);
std::filesystem::path metaPathOf(const std::filesystem::path& finalPath);

// Fetches `request.address` into `request.finalPath` over HTTP/1.1, with the
// plain download's agent, the transport's connect and stall limits and no
// overall deadline or body cap. Memory stays flat whatever the size.
MediaOutcome downloadMedia(const MediaRequest& request);

}  // namespace kelvora::web
