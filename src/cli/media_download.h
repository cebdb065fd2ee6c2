// The companion's downloads: the two media files of each lesson found, into
// "<DIR>/<topic> [<id>]/", with a progress line per file and one line on
// standard error for each file that failed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/lesson_lookup.h"
#include "cli/progress.h"
#include "web/fetch.h"
#include "web/media_download.h"

namespace kelvora::cli {

// How one file of a lesson ended.
struct FileResult {
  std::string name;  // the file name, e.g. "000.asf"
  std::string path;  // where it is (or its part), UTF-8, as the JSON shows it
  std::uint64_t bytes = 0;
  web::MediaResult result = web::MediaResult::writeFailed;
  int status = 0;  // with httpStatus
};

// "downloaded", "already", or the failure's kind from the one table of
// failure kinds ("cancelled" after an interrupt).
std::string_view resultName(web::MediaResult result);
// True for the results that count as a failure of the run.
bool isFailure(web::MediaResult result);

// The "files" array of a lesson's JSON object.
std::string filesJson(const std::vector<FileResult>& files);

struct DownloadSettings {
  std::string directory = ".";  // UTF-8
  std::optional<std::string> httpProxy;
  std::optional<std::uint64_t> maxBytes;
  const web::Cancellation* cancel = nullptr;
};

// Downloads the video and the screen recording of a found lesson, one after
// the other (the worker that looked it up does it, so that the run's jobs
// bound lookups and transfers together). `address` names the lesson in the
// lines on standard error; `board` shows the progress and takes those lines.
std::vector<FileResult> downloadLesson(const app::LookupOutcome& outcome, const std::string& address,
                                       const DownloadSettings& settings, ProgressBoard& board);

}  // namespace kelvora::cli
