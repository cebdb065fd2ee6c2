/*
 * Downloads the two media files of a found lesson and reports how each ended. downloadLesson
 * builds one request per file, with a path under the lesson's folder, and hands it to the web
 * downloader. It relays the downloader's progress callbacks to the progress board. Each outcome
 * becomes a FileResult, which filesJson writes as JSON using resultName. Each failure except an
 * interrupt gets one line on the board, worded by reasonOf. The cancellation in the settings is
 * checked before each file starts.
 */
#include "cli/media_download.h"

#include "cli/files.h"
#include "cli/json_text.h"
#include "cli/safe_names.h"
#include "cli/terminal_text.h"
#include "text/code_page.h"

namespace kelvora::cli {

namespace {

std::string utf8Of(const text::Text& gbkText) {
  return text::gbkToUtf8(gbkText.view());
}

// The kind in the one table of failure kinds that a file's failure is.
app::LookupResult kindOf(web::MediaResult result) {
  // Both successful results map to found. The return after the switch covers a value outside the
  // listed enumerators.
  switch (result) {
    case web::MediaResult::unreachable:
      return app::LookupResult::unreachable;
    case web::MediaResult::timeout:
      return app::LookupResult::timeout;
    case web::MediaResult::tooLarge:
      return app::LookupResult::tooLarge;
    case web::MediaResult::refused:
      return app::LookupResult::refused;
    case web::MediaResult::httpStatus:
      return app::LookupResult::httpStatus;
    case web::MediaResult::writeFailed:
      return app::LookupResult::writeFailed;
    case web::MediaResult::busy:
      return app::LookupResult::busy;
    case web::MediaResult::downloaded:
    case web::MediaResult::already:
      return app::LookupResult::found;
    case web::MediaResult::cancelled:
      return app::LookupResult::cancelled;
  }
  return app::LookupResult::cancelled;
}

// Why a file failed, in a few words for its line on standard error.
std::string reasonOf(const FileResult& file) {
  switch (file.result) {
    case web::MediaResult::unreachable:
      return "no connection to the server, or the file was cut short";
    case web::MediaResult::timeout:
      return "the server sent nothing for too long";
    case web::MediaResult::tooLarge:
      return "larger than --max-filesize";
    case web::MediaResult::refused:
      return "the address or the server's answer does not fit the part on disk";
    case web::MediaResult::httpStatus:
      return "the server answered " + std::to_string(file.status);
    case web::MediaResult::writeFailed:
      return "cannot write the file (disk full, or the folder cannot be written)";
    case web::MediaResult::busy:
      return "another download is writing it";
    case web::MediaResult::cancelled:
      return "interrupted; the part is kept for the next run";
    case web::MediaResult::downloaded:
    case web::MediaResult::already:
      break;
  }
  // Successful results have no reason. downloadLesson calls this only for failures other than
  // cancelled.
  return {};
}

}  // namespace

std::string_view resultName(web::MediaResult result) {
  // The three results with a name of their own return here. Every failure falls through to the
  // shared failure-kind table, so the JSON and the error lines use that table's name for the kind.
  switch (result) {
    case web::MediaResult::downloaded:
      return "downloaded";
    case web::MediaResult::already:
      return "already";
    case web::MediaResult::cancelled:
      return "cancelled";
    case web::MediaResult::unreachable:
    case web::MediaResult::timeout:
    case web::MediaResult::tooLarge:
    case web::MediaResult::refused:
    case web::MediaResult::httpStatus:
    case web::MediaResult::writeFailed:
    case web::MediaResult::busy:
      break;
  }
  const app::FailureKind* kind = app::failureKindOf(kindOf(result));
  // If the table has no entry for the kind, the name falls back to "cancelled".
  return kind != nullptr ? kind->name : std::string_view("cancelled");
}

bool isFailure(web::MediaResult result) {
  return result != web::MediaResult::downloaded && result != web::MediaResult::already;
}

std::string filesJson(const std::vector<FileResult>& files) {
  std::string out = "[";
  for (const FileResult& file : files) {
    // A comma goes before every object but the first: out holds just "[" until one object is
    // written.
    if (out.size() > 1) out += ",";
    out += "{\"name\":" + jsonString(file.name) + ",\"path\":" + jsonString(file.path) +
           ",\"bytes\":" + std::to_string(file.bytes) + ",\"result\":\"" +
           std::string(resultName(file.result)) + "\"";
    // The status field appears only for an httpStatus result.
    if (file.result == web::MediaResult::httpStatus) out += ",\"status\":" + std::to_string(file.status);
    out += "}";
  }
  return out + "]";
}

std::vector<FileResult> downloadLesson(const app::LookupOutcome& outcome, const std::string& address,
                                       const DownloadSettings& settings, ProgressBoard& board) {
  const app::Lesson& lesson = outcome.lesson;
  const std::string folder = lessonFolderName(utf8Of(lesson.topic), utf8Of(lesson.lessonId));
  // An empty directory means the current folder. Trailing slashes and backslashes are trimmed so
  // that joining with "/" gives no doubled separator, but a lone "/" is kept.
  std::string directory = settings.directory.empty() ? std::string(".") : settings.directory;
  while (directory.size() > 1 && (directory.back() == '/' || directory.back() == '\\')) directory.pop_back();
  struct Wanted {
    const text::Text& address;
    std::string_view fallback;
  };
  // The video comes first, then the screen recording. Each pairs the lesson's GBK address with the
  // fallback name handed to mediaFileName.
  const Wanted wanted[] = {{lesson.video, app::videoFileName}, {lesson.vga, app::screenFileName}};
  std::vector<FileResult> files;
  for (const Wanted& want : wanted) {
    FileResult file;
    const std::string mediaAddress = utf8Of(want.address);
    file.name = mediaFileName(mediaAddress, want.fallback);
    file.path = directory + "/" + folder + "/" + file.name;
    // The label shown on the board is passed through terminalSafe, because the folder and file
    // names come from the lesson's data.
    const std::string label = terminalSafe(folder + "/" + file.name);
    // Once an interrupt is requested, each remaining file is recorded as cancelled, with no
    // request and no board line.
    if (settings.cancel != nullptr && settings.cancel->requested()) {
      file.result = web::MediaResult::cancelled;
      files.push_back(std::move(file));
      continue;
    }

    web::MediaRequest request;
    request.address = text::gbkToUtf8(want.address.view());
    // The on-disk path is joined from path objects, so each name is converted for the platform.
    // file.path keeps the UTF-8 form that the JSON shows.
    request.finalPath = pathFromUtf8(directory) / pathFromUtf8(folder) / pathFromUtf8(file.name);
    request.cookies = outcome.cookies;
    request.httpProxy = settings.httpProxy;
    request.maxBytes = settings.maxBytes;
    request.cancel = settings.cancel;
    int transfer = 0;
    bool started = false;
    // The first progress callback opens the file's line on the board with that callback's counts;
    // each later callback updates the same line.
    request.progress = [&](std::uint64_t done, std::optional<std::uint64_t> total) {
      if (!started) {
        started = true;
        transfer = board.start(label, done, total);
      } else {
        board.update(transfer, done, total);
      }
    };
    const web::MediaOutcome ended = web::downloadMedia(request);
    file.result = ended.result;
    file.status = ended.status;
    file.bytes = ended.bytes;
    // A download that never reported progress still gets a line, opened here at zero with an
    // unknown total, so that finish always has a transfer to close.
    if (!started) transfer = board.start(label, 0, std::nullopt);
    if (isFailure(file.result)) {
      // A failed line is finished with no text. An interrupted file gets no error line, since the
      // interrupt is already the reason.
      board.finish(transfer, "");
      if (file.result != web::MediaResult::cancelled) {
        board.message("kelvora-cli: " + terminalSafe(address) + ": " + terminalSafe(file.path) + ": " +
                      std::string(resultName(file.result)) + ": " + reasonOf(file));
      }
    } else {
      // A success closes its line with a summary, e.g. "downloaded, " and the size, or "already
      // downloaded" when nothing had to be fetched.
      board.finish(transfer,
                   label + ": " +
                       (file.result == web::MediaResult::already ? "already downloaded"
                                                                 : "downloaded, " + formatBytes(file.bytes)));
    }
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace kelvora::cli
