#include "web/media_download.h"

#include <charconv>
#include <fstream>
#include <limits>
#include <vector>

#include "web/download.h"
#include "web/part_file.h"
#include "web/transport.h"

namespace kelvora::web {

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A whole number of ASCII digits (no sign, no spaces), or nothing.
std::optional<std::uint64_t> numberOf(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((static_cast<unsigned char>(a[i]) | 0x20) != (static_cast<unsigned char>(b[i]) | 0x20)) return false;
  }
  return true;
}

// The value of "Name: value" when the line carries that name, else nothing.
std::optional<std::string_view> valueOf(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':' ||
      !sameLetters(line.substr(0, name.size()), name))
    return std::nullopt;
  return trimmed(line.substr(name.size() + 1));
}

// A value fit to be kept on one line of the meta and sent again in a header.
std::string keepable(std::string_view value) {
  std::string out;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) out += c;
  }
  return out;
}

}  // namespace

std::string formatPartMeta(const PartMeta& meta) {
  std::string text;
  if (!meta.etag.empty()) text += "etag " + keepable(meta.etag) + "\n";
  if (!meta.lastModified.empty()) text += "last-modified " + keepable(meta.lastModified) + "\n";
  if (meta.total) text += "total " + std::to_string(*meta.total) + "\n";
  return text;
}

PartMeta parsePartMeta(std::string_view text) {
  PartMeta meta;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, space);
    const std::string_view value = line.substr(space + 1);
    if (key == "etag") {
      meta.etag = keepable(value);
    } else if (key == "last-modified") {
      meta.lastModified = keepable(value);
    } else if (key == "total") {
      meta.total = numberOf(value);
    }
  }
  return meta;
}

std::optional<std::string> ifRangeValue(const PartMeta& meta) {
  // A weak ETag may not stand in If-Range.
  if (!meta.etag.empty() && !meta.etag.starts_with("W/")) return meta.etag;
  if (!meta.lastModified.empty()) return meta.lastModified;
  return std::nullopt;
}

std::optional<ContentRange> parseContentRange(std::string_view value) {
  value = trimmed(value);
  if (value.size() < 6 || !sameLetters(value.substr(0, 6), "bytes ")) return std::nullopt;
  value = trimmed(value.substr(6));
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view range = value.substr(0, slash);
  const std::string_view total = value.substr(slash + 1);
  ContentRange result;
  if (total != "*") {
    result.total = numberOf(total);
    if (!result.total) return std::nullopt;
  }
  if (range == "*") {
    if (!result.total) return std::nullopt;
    result.unsatisfied = true;
    return result;
  }
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = numberOf(range.substr(0, dash));
  const auto last = numberOf(range.substr(dash + 1));
  if (!first || !last || *last < *first || (result.total && *last >= *result.total)) return std::nullopt;
  result.first = *first;
  result.last = *last;
  return result;
}

MediaHead parseMediaHead(std::string_view rawHeaders) {
  MediaHead head;
  while (!rawHeaders.empty()) {
    const std::size_t end = rawHeaders.find("\r\n");
    const std::string_view line = rawHeaders.substr(0, end);
    rawHeaders = end == std::string_view::npos ? std::string_view() : rawHeaders.substr(end + 2);
    if (line.starts_with("HTTP/")) {
      // A new answer: only the last one counts.
      head = MediaHead();
      const std::size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        const auto status = numberOf(line.substr(space + 1, 3));
        head.status = status && *status >= 100 && *status <= 999 ? static_cast<int>(*status) : 0;
      }
    } else if (const auto length = valueOf(line, "Content-Length")) {
      head.contentLength = numberOf(*length);
    } else if (const auto range = valueOf(line, "Content-Range")) {
      head.contentRange = parseContentRange(*range);
    } else if (const auto coding = valueOf(line, "Transfer-Encoding")) {
      const std::string_view last = trimmed(coding->substr(coding->rfind(',') + 1));
      head.chunked = sameLetters(last, "chunked");
    } else if (const auto etag = valueOf(line, "ETag")) {
      head.etag = keepable(*etag);
    } else if (const auto date = valueOf(line, "Last-Modified")) {
      head.lastModified = keepable(*date);
    }
  }
  return head;
}

ResumePlan planForAnswer(std::uint64_t partSize, const PartMeta& kept, const MediaHead& head) {
  ResumePlan plan;
  if (head.status == 200) {
    plan.action = PartAction::startOver;
    if (!head.chunked) plan.total = head.contentLength;
    return plan;
  }
  if (head.status == 206) {
    const std::optional<ContentRange>& range = head.contentRange;
    if (!range || range->unsatisfied || range->first != partSize) return plan;
    if (partSize > 0) {
      // The part may only grow from the same file: the same total, and the
      // same validators where both sides name one.
      if (kept.total && range->total != kept.total) return plan;
      if (!kept.etag.empty() && !head.etag.empty() && kept.etag != head.etag) return plan;
      if (!kept.lastModified.empty() && !head.lastModified.empty() && kept.lastModified != head.lastModified)
        return plan;
    }
    plan.action = partSize > 0 ? PartAction::append : PartAction::startOver;
    plan.total = range->total;
    return plan;
  }
  if (head.status == 416 && partSize > 0) {
    const std::optional<ContentRange>& range = head.contentRange;
    if (range && range->unsatisfied && range->total == partSize && (!kept.total || kept.total == partSize)) {
      plan.action = PartAction::complete;
      plan.total = partSize;
    }
    return plan;
  }
  plan.action = PartAction::httpStatus;
  return plan;
}

std::filesystem::path partPathOf(const std::filesystem::path& finalPath) {
  std::filesystem::path part = finalPath;
  part += ".part";
  return part;
}

std::filesystem::path metaPathOf(const std::filesystem::path& finalPath) {
  std::filesystem::path meta = finalPath;
  meta += ".part.meta";
  return meta;
}

}  // namespace kelvora::web

// --- the operation ------------------------------------------------------------

namespace kelvora::web {

namespace {

// Bytes between two progress reports.
constexpr std::uint64_t progressStep = 256 * 1024;

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  std::ifstream in(longPath(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buffer[1024];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > 64 * 1024) return std::nullopt;
  }
  return text;
}

bool writeMeta(const std::filesystem::path& path, const PartMeta& meta) {
  const std::string text = formatPartMeta(meta);
  std::error_code error;
  if (text.empty()) {
    std::filesystem::remove(longPath(path), error);
    return !error;
  }
  std::ofstream out(longPath(path), std::ios::binary | std::ios::trunc);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

// The shared half's side of one media transfer: it sees the answer's head
// and every chunk of its body, and owns what goes into the part.
class PartWriter final : public BodySink {
 public:
  // `confirming`: the request asks only whether the part is the whole file
  // (the bytes after it, if any, are appended; it is never started over).
  PartWriter(const MediaRequest& request, PartFile& part, std::uint64_t partSize, PartMeta kept,
             FetchBudget& budget, bool confirming)
      : request_(request),
        part_(part),
        partSize_(partSize),
        kept_(std::move(kept)),
        meta_(kept_),
        size_(partSize),
        budget_(budget),
        confirming_(confirming) {}

  // The body ended as a chunked one with no total given, where the backend
  // cannot tell its last chunk from a cut: the part is whole only once the
  // server says nothing follows it.
  bool unconfirmed() const { return unconfirmed_; }
  const PartMeta& meta() const { return meta_; }

  bool head(const AnswerHead& answer) override { return takeHead(answer.rawHeaders); }
  bool write(std::string_view bytes) override {
    budget_.activity();
    return chunk(bytes);
  }
  // The answer's head arrived; false ends the transfer.
  bool takeHead(std::string_view rawHeaders) {
    head_ = parseMediaHead(rawHeaders);
    plan_ = planForAnswer(partSize_, kept_, head_);
    switch (plan_.action) {
      case PartAction::refuse:
        return stop(MediaResult::refused);
      case PartAction::httpStatus:
        return stop(MediaResult::httpStatus);
      case PartAction::complete:
        // The part is the whole file: its body (if any) is not needed.
        return stop(MediaResult::downloaded);
      case PartAction::startOver:
        // A server that ignores Range cannot say whether the part is whole.
        if (confirming_) return stop(MediaResult::unreachable);
        break;
      case PartAction::append:
        break;
    }
    if (request_.maxBytes && plan_.total && *plan_.total > *request_.maxBytes)
      return stop(MediaResult::tooLarge);
    if (plan_.action == PartAction::startOver) {
      meta_ = PartMeta{head_.etag, head_.lastModified, plan_.total};
      if (!part_.truncate() || !writeMeta(metaPathOf(request_.finalPath), meta_))
        return stop(MediaResult::writeFailed);
      size_ = 0;
    } else if (!kept_.total && plan_.total) {
      // The part's total is known from now on.
      meta_.total = plan_.total;
      if (!writeMeta(metaPathOf(request_.finalPath), meta_)) return stop(MediaResult::writeFailed);
    }
    report(true);
    return true;
  }

  // A chunk of the body arrived; false ends the transfer.
  bool chunk(std::string_view bytes) {
    if (stopped_) return false;
    if (plan_.total && size_ + bytes.size() > *plan_.total) return stop(MediaResult::refused);
    if (request_.maxBytes && size_ + bytes.size() > *request_.maxBytes) return stop(MediaResult::tooLarge);
    if (!part_.append(bytes)) {
      // Some of the chunk may be on the disk.
      size_ = part_.size();
      return stop(MediaResult::writeFailed);
    }
    size_ += bytes.size();
    received_ += bytes.size();
    report(false);
    return true;
  }

  // The transfer ended with `fetch`. `bodyEnded`: the backend read the body
  // to its end as the answer framed it (a chunked body's last chunk).
  MediaOutcome finish(const FetchReport& fetch) {
    MediaOutcome outcome;
    outcome.status = head_.status != 0 ? head_.status : fetch.httpStatus;
    if (!stopped_) result_ = resultOf(fetch);
    if (result_ == MediaResult::downloaded && head_.chunked && !plan_.total &&
        !transport().tellsChunkedEnd()) {
      if (received_ > 0) {
        unconfirmed_ = true;
        outcome.bytes = size_;
        return outcome;
      }
      // Nothing came that a later question could confirm.
      result_ = MediaResult::unreachable;
    }
    if (result_ == MediaResult::downloaded) {
      report(true);
      // Complete: on the disk first, then under its final name.
      if (!part_.sync()) {
        result_ = MediaResult::writeFailed;
      } else {
        part_.close();
        if (!renameFile(partPathOf(request_.finalPath), request_.finalPath)) {
          result_ = MediaResult::writeFailed;
        } else {
          std::error_code ignored;
          std::filesystem::remove(longPath(metaPathOf(request_.finalPath)), ignored);
        }
      }
    }
    if (result_ != MediaResult::downloaded && size_ == 0) {
      // Nothing came of it: no empty part is left behind.
      part_.close();
      std::error_code ignored;
      std::filesystem::remove(longPath(partPathOf(request_.finalPath)), ignored);
      std::filesystem::remove(longPath(metaPathOf(request_.finalPath)), ignored);
    }
    outcome.result = result_;
    outcome.bytes = size_;
    return outcome;
  }

 private:
  bool stop(MediaResult result) {
    stopped_ = true;
    result_ = result;
    return false;
  }

  MediaResult resultOf(const FetchReport& fetch) const {
    switch (fetch.outcome) {
      case FetchOutcome::ok:
        break;
      case FetchOutcome::unreachable:
        return MediaResult::unreachable;
      case FetchOutcome::timeout:
        return MediaResult::timeout;
      case FetchOutcome::tooLarge:
        return MediaResult::tooLarge;
      case FetchOutcome::refused:
        return MediaResult::refused;
      case FetchOutcome::cancelled:
        return MediaResult::cancelled;
    }
    if (head_.status == 0) return MediaResult::unreachable;
    // Complete only when the size the answer framed was reached: the total
    // it announced, or a chunked body's end. A body delimited by the
    // connection's close alone cannot be told from one cut short.
    if (plan_.total) return size_ == *plan_.total ? MediaResult::downloaded : MediaResult::unreachable;
    return head_.chunked ? MediaResult::downloaded : MediaResult::unreachable;
  }

  void report(bool always) {
    if (!request_.progress) return;
    if (!always && size_ - reported_ < progressStep) return;
    reported_ = size_;
    request_.progress(size_, plan_.total);
  }

  const MediaRequest& request_;
  PartFile& part_;
  std::uint64_t partSize_;
  PartMeta kept_;
  PartMeta meta_;  // what is kept beside the part now
  std::uint64_t size_;
  std::uint64_t received_ = 0;  // body bytes written by this request
  FetchBudget& budget_;
  bool confirming_;
  bool unconfirmed_ = false;
  std::uint64_t reported_ = 0;
  MediaHead head_;
  ResumePlan plan_;
  bool stopped_ = false;
  MediaResult result_ = MediaResult::unreachable;
};

// Sends the GET of one media file with `headers` and gives its answer to
// `writer`: the plain download's agent, proxy rules and redirects, in
// HTTP/1.1, so that a body cut short can be told from a whole one.
FetchReport streamMedia(const MediaRequest& request, const std::string& headers, PartWriter& writer,
                        FetchBudget& budget) {
  DownloadExchange exchange;
  exchange.address = request.address.substr(0, request.address.find('#'));
  exchange.agent = kDownloadAgent;
  exchange.headers = headers;
  exchange.cookieStore = request.cookies;
  exchange.httpProxy = request.httpProxy;
  exchange.version = "HTTP/1.1";
  if (hasControlByte(exchange.address)) {
    budget.end(FetchOutcome::refused);
  } else {
    transport().download(exchange, writer, budget);
  }
  return budget.report();
}

}  // namespace

MediaOutcome downloadMedia(const MediaRequest& request) {
  MediaOutcome outcome;
  const std::filesystem::path& finalPath = request.finalPath;
  std::error_code error;
  const auto existing = [&] {
    std::error_code ignored;
    return std::filesystem::is_regular_file(longPath(finalPath), ignored);
  };
  if (existing()) {
    outcome.result = MediaResult::already;
    outcome.bytes = std::filesystem::file_size(longPath(finalPath), error);
    return outcome;
  }
  if (finalPath.has_parent_path())
    std::filesystem::create_directories(longPath(finalPath.parent_path()), error);
  if (error) return outcome;  // writeFailed

  PartFile part;
  switch (part.open(partPathOf(finalPath))) {
    case PartFile::Opened::ok:
      break;
    case PartFile::Opened::busy:
      outcome.result = MediaResult::busy;
      return outcome;
    case PartFile::Opened::failed:
      return outcome;  // writeFailed
  }
  // Another download may have completed the file meanwhile.
  if (existing()) {
    if (part.size() == 0) {
      // The part was made just now: it goes again.
      part.close();
      std::filesystem::remove(longPath(partPathOf(finalPath)), error);
    }
    outcome.result = MediaResult::already;
    outcome.bytes = std::filesystem::file_size(longPath(finalPath), error);
    return outcome;
  }
  std::uint64_t partSize = part.size();
  PartMeta kept;
  if (partSize > 0) {
    if (const auto text = readSmallFile(metaPathOf(finalPath))) kept = parsePartMeta(*text);
  }
  bool confirming = false;
  while (true) {
    std::string headers = "Accept: */*";
    if (partSize > 0) {
      headers += "\r\nRange: bytes=" + std::to_string(partSize) + "-";
      if (const auto validator = ifRangeValue(kept)) headers += "\r\nIf-Range: " + *validator;
    }
    // The connect and stall limits of every fetch, but no deadline for the
    // whole transfer and no body cap: media files are large.
    TransportSettings settings = transportSettings();
    settings.deadlineMs = std::numeric_limits<int>::max();
    FetchBudget budget(settings, request.cancel);
    PartWriter writer(request, part, partSize, kept, budget, confirming);
    const FetchReport fetch = streamMedia(request, headers, writer, budget);
    outcome = writer.finish(fetch);
    if (!writer.unconfirmed()) return outcome;
    // Ask for what follows the part: a 416 says it is whole, a 206 brings
    // the rest. Every round grows the part, so the rounds end.
    partSize = outcome.bytes;
    kept = writer.meta();
    confirming = true;
  }
}

}  // namespace kelvora::web
