#include "cli/companion.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <istream>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/built_in_settings.h"
#include "app/download_list.h"
#include "app/lesson_lookup.h"
#include "cli/batch_input.h"
#include "cli/files.h"
#include "cli/json_text.h"
#include "cli/media_download.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/terminal_text.h"
#include "text/code_page.h"

namespace kelvora::cli {

std::string versionLine() {
  return std::string("kelvora-cli ") + app::configured::version;
}

namespace {

constexpr std::string_view programName = "kelvora-cli";
// How long an interrupted run waits for its cancelled lookups to end before
// it leaves them behind.
constexpr auto cancelGrace = std::chrono::seconds(2);

void printHelp(std::ostream& out, const app::Settings& builtIn) {
  out << "Usage: kelvora-cli [OPTION]... [ADDRESS]...\n"
         "Look up lessons of the tutorial site from the addresses of their pages.\n"
         "\n"
         "An ADDRESS is any text holding \"id=\" followed by the lesson id, which runs to the\n"
         "end of the text. The host in the address is not used: every lookup asks the\n"
         "site's host (built in: "
      << terminalSafe(text::gbkToUtf8(builtIn.siteHost.view()))
      << ").\n"
         "\n"
         "Options:\n";
  printOptionHelp(out, optionTable());
  out << "\n"
         "Output:\n"
         "  Text mode prints five lines per lesson, \"主题：\", \"主讲：\", \"描述：\", \"视频地址：\"\n"
         "  and \"VGA地址：\" with their values, then a blank line; control characters from\n"
         "  the site or the input are shown as U+FFFD. A failed lookup is reported on\n"
         "  standard error. With --json each lookup gives one object per line, with the\n"
         "  keys address, id, topic, lecturer, description, video, vga; a failed lookup\n"
         "  gives address, id (when the address held one), error (the window's text),\n"
         "  error_kind and, for http_status, status (a number).\n"
         "\n"
         "Downloads (-d):\n"
         "  Each lesson found gets a folder DIR/<topic> [<id>]/ holding 000.asf and\n"
         "  Screen.vga; the name is made safe for Linux and Windows alike (controls and\n"
         "  / \\ < > : \" | ? * become _, at most 150 bytes, the id never cut). A file is\n"
         "  written as NAME.part, with NAME.part.meta beside it, and renamed to NAME only\n"
         "  when complete; a file already there is not fetched again. The next run\n"
         "  resumes a part with Range and If-Range, and starts it over when the file\n"
         "  changed on the server. With --json each lesson found gains \"files\": [{name,\n"
         "  path, bytes, result, status}], result being downloaded, already, cancelled or\n"
         "  an error kind. A file has the connect and stall limits of every fetch but no\n"
         "  deadline: --timeout does not apply to it.\n"
         "\n"
         "Error kinds:\n";
  for (const app::FailureKind& kind : app::failureKinds) {
    out << helpLine("  " + std::string(kind.name), kind.help, 16);
  }
  out << "\n"
         "Exit status:\n"
         "  0    every lookup succeeded\n"
         "  1    a lookup or a download failed, or the output or the download list could\n"
         "       not be written\n"
         "  2    usage error\n"
         "  129  hung up (SIGHUP, the terminal closed); the lessons found so far are in the\n"
         "       list, and unfinished downloads keep their parts\n"
         "  130  interrupted (SIGINT, Ctrl-C); likewise\n"
         "  143  terminated (SIGTERM, Ctrl-Break, console closed); likewise\n";
}

struct Parsed {
  Options options;
  std::optional<int> exitNow;
};

int usageError(std::ostream& errors, std::string_view message) {
  errors << programName << ": " << terminalSafe(message) << "\nTry 'kelvora-cli --help'.\n";
  return exitUsage;
}

Parsed parseArguments(std::span<const std::string> arguments, const app::Settings& builtIn,
                      std::ostream& output, std::ostream& errors) {
  Parsed parsed;
  std::string problem;
  switch (parseOptions(optionTable(), arguments, parsed.options, problem)) {
    case ParseEnd::run:
      break;
    case ParseEnd::help:
      printHelp(output, builtIn);
      parsed.exitNow = exitAllFound;
      return parsed;
    case ParseEnd::usageError:
      parsed.exitNow = usageError(errors, problem);
      return parsed;
  }
  if (parsed.options.version) {
    output << versionLine() << "\n";
    parsed.exitNow = exitAllFound;
  }
  return parsed;
}

// Where a run's addresses come from: those of the command line, then the
// lines of the batch file, read as the lookups go.
class AddressSource {
 public:
  AddressSource(const std::vector<std::string>& addresses, std::istream& input)
      : addresses_(addresses), input_(input) {}
  AddressSource(const AddressSource&) = delete;
  AddressSource& operator=(const AddressSource&) = delete;

  // Opens the batch file ("-": the console's input). False when it cannot be
  // read. A regular file is read once here to count its lines, keeping none.
  bool openBatch(const std::string& fileName) {
    if (fileName == "-") {
      reader_.emplace(input_);
      counted_ = false;
      return true;
    }
    const std::filesystem::path path = pathFromUtf8(fileName);
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return false;
    file_.open(path, std::ios::binary);
    if (!file_) return false;
    if (std::filesystem::is_regular_file(path, error)) {
      const std::optional<std::size_t> lines = countBatchLines(file_);
      if (!lines) return false;
      batchLines_ = *lines;
      file_.clear();
      file_.seekg(0);
      if (!file_) return false;
    } else {
      counted_ = false;
    }
    reader_.emplace(file_);
    return true;
  }

  // How many addresses the run has, when that is known before they are read.
  std::optional<std::size_t> count() const {
    if (!counted_) return std::nullopt;
    return addresses_.size() + batchLines_;
  }

  // The next address; nothing once all were given.
  std::optional<AddressLine> next() {
    if (peeked_) return std::exchange(peeked_, std::nullopt);
    if (nextAddress_ < addresses_.size()) return AddressLine{addresses_[nextAddress_++], false};
    if (reader_) return reader_->next();
    return std::nullopt;
  }

  // True when there is at least one address; reads up to the first.
  bool any() {
    if (!peeked_) peeked_ = next();
    return peeked_.has_value();
  }

  bool readFailed() const { return reader_ && reader_->failed(); }

 private:
  const std::vector<std::string>& addresses_;
  std::istream& input_;
  std::ifstream file_;
  std::optional<BatchReader> reader_;
  std::size_t nextAddress_ = 0;
  std::size_t batchLines_ = 0;
  bool counted_ = true;
  std::optional<AddressLine> peeked_;
};

std::string utf8Of(const text::Text& gbkText) {
  return text::gbkToUtf8(gbkText.view());
}

std::string shownUtf8Of(const text::Text& gbkText) {
  return terminalSafe(utf8Of(gbkText));
}

std::string_view errorKindOf(app::LookupResult result) {
  const app::FailureKind* kind = app::failureKindOf(result);
  return kind != nullptr ? kind->name : std::string_view();
}

// Every lookup of the run, done by `jobs` worker threads that take the
// addresses from the source in input order; the caller takes the outcomes
// in input order, and each is dropped once taken.
class LookupBatch {
 public:
  using StartHook = std::function<void(std::size_t, const std::string&)>;
  // Runs on the worker once a lookup has ended (the downloads of a lesson
  // found); what it gives goes with the outcome.
  using EndHook = std::function<std::vector<FileResult>(const AddressLine&, const app::LookupOutcome&)>;

  struct Ended {
    AddressLine line;
    app::LookupOutcome outcome;
    std::vector<FileResult> files;
  };

  LookupBatch(AddressSource& source, const app::Settings& settings, int jobs, const web::Cancellation& cancel,
              StartHook onStart, EndHook onEnd = {})
      : source_(source),
        settings_(settings),
        cancel_(cancel),
        onStart_(std::move(onStart)),
        onEnd_(std::move(onEnd)) {
    std::size_t workers = static_cast<std::size_t>(jobs);
    if (const std::optional<std::size_t> count = source.count()) workers = std::min(workers, *count);
    running_ = workers;
    for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
  }
  ~LookupBatch() {
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }
  LookupBatch(const LookupBatch&) = delete;
  LookupBatch& operator=(const LookupBatch&) = delete;

  // Waits until lookup `index` has ended, and hands it over; nothing when
  // the batch has no lookup `index` or `stop` turned true first (checked at
  // least every 50 ms).
  std::optional<Ended> take(std::size_t index, const std::function<bool()>& stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
      const auto slot = slots_.find(index);
      if (slot != slots_.end() && slot->second.outcome) {
        Ended ended{std::move(slot->second.line), std::move(*slot->second.outcome),
                    std::move(slot->second.files)};
        slots_.erase(slot);
        taken_ = index + 1;
        changed_.notify_all();
        return ended;
      }
      if (slot == slots_.end() && sourceEnded_ && index >= started_) return std::nullopt;
      if (stop()) return std::nullopt;
      changed_.wait_for(lock, std::chrono::milliseconds(50));
    }
  }

  // Hands over every lookup that has ended so far, in input order.
  std::vector<Ended> takeEnded() {
    std::lock_guard lock(mutex_);
    std::vector<Ended> ended;
    for (auto slot = slots_.begin(); slot != slots_.end();) {
      if (slot->second.outcome) {
        ended.push_back(
            {std::move(slot->second.line), std::move(*slot->second.outcome), std::move(slot->second.files)});
        slot = slots_.erase(slot);
      } else {
        ++slot;
      }
    }
    return ended;
  }

  // After the cancellation: waits up to `grace` for the workers to end. False
  // when some are still in a fetch (or a read of the batch) that cannot be
  // interrupted; they are then left running, and the process must end
  // without waiting for them.
  bool settle(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, grace, [this] { return running_ == 0; })) {
      for (std::thread& worker : workers_) worker.detach();
      return false;
    }
    return true;
  }

 private:
  // How far the lookups may run ahead of the first outcome not yet taken:
  // outcomes waiting for an earlier one stay few.
  static constexpr std::size_t window = 256;

  struct Slot {
    AddressLine line;
    std::optional<app::LookupOutcome> outcome;
    std::vector<FileResult> files;
  };

  void work() {
    for (;;) {
      std::size_t index = 0;
      AddressLine line;
      {
        // One worker reads the source at a time, and numbers what it read;
        // the caller never waits for this lock.
        std::lock_guard reading(sourceMutex_);
        {
          std::unique_lock lock(mutex_);
          while (!sourceEnded_ && !cancel_.requested() && started_ >= taken_ + window) {
            changed_.wait_for(lock, std::chrono::milliseconds(50));
          }
          if (sourceEnded_ || cancel_.requested()) break;
        }
        std::optional<AddressLine> next = source_.next();
        std::lock_guard lock(mutex_);
        if (!next || cancel_.requested()) {
          sourceEnded_ = sourceEnded_ || !next;
          changed_.notify_all();
          break;
        }
        index = started_++;
        line = *next;
        slots_[index].line = std::move(*next);
      }
      if (onStart_) onStart_(index, line.address);
      app::LookupOutcome outcome;
      if (!line.overLong) {
        outcome = app::lookUpLesson(text::Text(text::utf8ToGbkString(line.address)), settings_, {}, &cancel_);
      }
      std::vector<FileResult> files;
      if (onEnd_) files = onEnd_(line, outcome);
      std::lock_guard lock(mutex_);
      slots_[index].files = std::move(files);
      slots_[index].outcome = std::move(outcome);
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    --running_;
    changed_.notify_all();
  }

  AddressSource& source_;
  const app::Settings& settings_;
  const web::Cancellation& cancel_;
  StartHook onStart_;
  EndHook onEnd_;
  std::mutex sourceMutex_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::size_t, Slot> slots_;  // started and not yet taken
  std::size_t started_ = 0;
  std::size_t taken_ = 0;
  bool sourceEnded_ = false;
  std::size_t running_ = 0;
  std::vector<std::thread> workers_;
};

class Run {
 public:
  Run(const Options& options, Console& console, ProgressBoard& board)
      : options_(options), console_(console), board_(board) {}

  // Writes what one lookup gave (with the files downloaded for it); false
  // when standard output failed.
  bool report(const AddressLine& line, const app::LookupOutcome& outcome,
              const std::vector<FileResult>& files = {}) {
    // What goes to standard output is written in one piece, above the live
    // lines of the downloads, which share the terminal with it.
    std::ostringstream out;
    std::vector<std::string> errorLines;  // for standard error, after it
    for (const FileResult& file : files) anyFailed_ = anyFailed_ || isFailure(file.result);
    if (outcome.result == app::LookupResult::found) {
      const app::Lesson& lesson = outcome.lesson;
      if (options_.json) {
        out << "{\"address\":" << jsonString(line.address)
            << ",\"id\":" << jsonString(utf8Of(lesson.lessonId))
            << ",\"topic\":" << jsonString(utf8Of(lesson.topic))
            << ",\"lecturer\":" << jsonString(utf8Of(lesson.lecturer))
            << ",\"description\":" << jsonString(utf8Of(lesson.description))
            << ",\"video\":" << jsonString(utf8Of(lesson.video))
            << ",\"vga\":" << jsonString(utf8Of(lesson.vga));
        if (options_.download) out << ",\"files\":" << filesJson(files);
        out << "}\n";
      } else if (options_.getUrl) {
        out << shownUtf8Of(lesson.video) << "\n" << shownUtf8Of(lesson.vga) << "\n";
      } else {
        out << "主题：" << shownUtf8Of(lesson.topic) << "\n"
            << "主讲：" << shownUtf8Of(lesson.lecturer) << "\n"
            << "描述：" << shownUtf8Of(lesson.description) << "\n"
            << "视频地址：" << shownUtf8Of(lesson.video) << "\n"
            << "VGA地址：" << shownUtf8Of(lesson.vga) << "\n"
            << "\n";
      }
      found_.push_back({lesson.topic, lesson.video, lesson.vga});
      if (app::indexPageMissing(outcome)) {
        errorLines.push_back(line.address + ": warning: the lesson's index page could not be read (" +
                             utf8Of(app::reasonText(outcome.indexPage)) +
                             "); its topic, lecturer and description are empty");
      } else if (outcome.indexCells < app::lessonCells) {
        errorLines.push_back(line.address + ": warning: the lesson's index page has " +
                             std::to_string(outcome.indexCells) + " of " + std::to_string(app::lessonCells) +
                             " cells" + (outcome.indexPageCut ? " (its text ends at a zero byte)" : "") +
                             "; the texts of the missing cells are empty");
      }
    } else if (outcome.result != app::LookupResult::cancelled) {
      anyFailed_ = true;
      const std::string reason = utf8Of(app::failureText(outcome));
      if (options_.json) {
        out << "{\"address\":" << jsonString(line.address);
        if (!outcome.lesson.lessonId.empty())
          out << ",\"id\":" << jsonString(utf8Of(outcome.lesson.lessonId));
        out << ",\"error\":" << jsonString(reason) << ",\"error_kind\":\"" << errorKindOf(outcome.result)
            << "\"";
        if (outcome.result == app::LookupResult::httpStatus) out << ",\"status\":" << outcome.httpStatus;
        out << "}\n";
      } else {
        errorLines.push_back(line.address + (line.overLong ? " (a line longer than 64 KiB)" : "") + ": " +
                             reason);
      }
    }
    std::ostream& output = console_.output;
    const std::string text = std::move(out).str();
    if (!text.empty()) {
      board_.above([&output, &text] {
        output << text;
        output.flush();
      });
    }
    for (const std::string& errorLine : errorLines) error(errorLine);
    if (output.fail()) {
      outputFailed_ = true;
      if (!console_.outputClosed || !console_.outputClosed()) error("cannot write to standard output");
      return false;
    }
    return true;
  }

  // Writes the download list, when one was asked for; false when it was not
  // written.
  bool writeList() {
    if (!options_.downlist) return true;
    const std::string& name = *options_.downlist;
    if (found_.empty()) {
      error("no lesson was found; the download list " + name + " was not written");
      return false;
    }
    std::string why;
    const text::Bytes bytes = app::downloadListBytes(found_);
    if (!replaceFile(name, bytes.view(), why)) {
      error("cannot write the download list " + name + ": " + why);
      return false;
    }
    return true;
  }

  // One line on standard error, prefixed with the program's name (above
  // the live lines of the downloads, when there are any).
  void error(const std::string& message) {
    board_.message(std::string(programName) + ": " + terminalSafe(message));
  }

  // "[i/n] ADDRESS", or "[i] ADDRESS" when the count is not known.
  void progress(std::size_t index, std::optional<std::size_t> count, const std::string& address) {
    board_.message("[" + std::to_string(index + 1) + (count ? "/" + std::to_string(*count) : "") + "] " +
                   terminalSafe(address));
  }

  bool anyFailed() const { return anyFailed_; }
  bool outputFailed() const { return outputFailed_; }

 private:
  const Options& options_;
  Console& console_;
  ProgressBoard& board_;
  std::vector<app::DownloadRow> found_;
  bool anyFailed_ = false;
  bool outputFailed_ = false;
};

const char* signalNameOf(int exitStatus) {
  return exitStatus == exitInterrupted ? "interrupted" : exitStatus == exitHungUp ? "hung up" : "terminated";
}

}  // namespace

int runCompanion(std::span<const std::string> arguments, const app::Settings& builtIn, Console console,
                 Interrupt* interrupt) {
  Parsed parsed = parseArguments(arguments, builtIn, console.output, console.errors);
  if (parsed.exitNow) {
    console.output.flush();
    return *parsed.exitNow;
  }
  const Options& options = parsed.options;

  AddressSource source(options.addresses, console.input);
  if (options.batchFile && !source.openBatch(*options.batchFile)) {
    return usageError(console.errors, "cannot read the batch file " + *options.batchFile);
  }
  if (!source.any()) {
    if (source.readFailed())
      return usageError(console.errors, "cannot read the batch file " + *options.batchFile);
    return usageError(console.errors, "no lesson address given");
  }

  app::Settings settings = builtIn;
  if (options.siteHost) settings.siteHost = text::Text(text::utf8ToGbkString(*options.siteHost));
  if (options.proxy) settings.httpProxy = options.proxy;
  settings.deadlineMs = options.timeoutSeconds * 1000;
  // Each lookup keeps its cookies to itself, so that a batch costs the same per lesson
  // whatever cookies the site sets.
  settings.cookieStorePerLookup = true;

  Interrupt ownInterrupt;
  Interrupt& stop = interrupt != nullptr ? *interrupt : ownInterrupt;
  stop.handleFromNowOn();
  // A stop asked for before now ends the run before any lookup.
  const auto interrupted = [&stop] { return stop.exitStatus() != 0; };

  // The live lines of the downloads, and every line of standard error.
  ProgressBoard board(console.errors,
                      options.download && console.errorsAreStandardError
                          ? progressModeForStandardError(options.quiet)
                      : options.quiet ? ProgressBoard::Mode::quiet
                                      : ProgressBoard::Mode::lines,
                      standardErrorWidth, standardErrorEraser());
  DownloadSettings downloads;
  downloads.directory = options.directory;
  downloads.httpProxy = options.proxy;
  if (options.maxFilesize) downloads.maxBytes = sizeInBytes(*options.maxFilesize);
  downloads.cancel = &stop.cancellation();
  LookupBatch::EndHook downloadFound;
  if (options.download) {
    downloadFound = [&](const AddressLine& line, const app::LookupOutcome& outcome) {
      if (outcome.result != app::LookupResult::found) return std::vector<FileResult>();
      return downloadLesson(outcome, line.address, downloads, board);
    };
  }

  Run run(options, console, board);
  const std::optional<std::size_t> count = source.count();
  // A single address shows no progress; a count not known shows it always.
  const bool showProgress = !options.quiet && (!count || *count > 1);
  LookupBatch batch(
      source, settings, options.jobs, stop.cancellation(),
      [&](std::size_t index, const std::string& address) {
        if (showProgress) run.progress(index, count, address);
      },
      downloadFound);

  std::size_t reported = 0;
  std::size_t completed = 0;
  bool outputOk = true;
  bool allTaken = false;
  while (outputOk && !interrupted()) {
    const std::optional<LookupBatch::Ended> ended = batch.take(reported, interrupted);
    if (!ended) {
      allTaken = !interrupted();
      break;
    }
    ++reported;
    outputOk = run.report(ended->line, ended->outcome, ended->files);
    if (ended->outcome.result != app::LookupResult::cancelled) ++completed;
  }

  bool settled = true;
  if (!allTaken) {
    // Stopped early: the lookups still running are cancelled; every one that
    // ended before now is reported in input order, the cancelled ones not.
    stop.cancellation().cancel();
    if (outputOk) {
      for (const LookupBatch::Ended& ended : batch.takeEnded()) {
        if (!outputOk) break;
        if (ended.outcome.result == app::LookupResult::cancelled) continue;
        outputOk = run.report(ended.line, ended.outcome, ended.files);
        ++completed;
      }
    }
    settled = batch.settle(std::chrono::duration_cast<std::chrono::milliseconds>(cancelGrace));
  } else if (source.readFailed()) {
    run.error("cannot read the batch file " + *options.batchFile + "; the lines after line " +
              std::to_string(reported) + " were not looked up");
  }

  const bool listWritten = run.writeList();
  int status = run.anyFailed() || run.outputFailed() || !listWritten || (allTaken && source.readFailed())
                   ? exitSomeFailed
                   : exitAllFound;
  if (interrupted()) {
    status = stop.exitStatus();
    run.error(std::string(signalNameOf(status)) + "; " + std::to_string(completed) +
              (count            ? " of " + std::to_string(*count) + " lookups"
               : completed == 1 ? " lookup"
                                : " lookups") +
              " completed" +
              (options.downlist && listWritten ? "; the lessons found are in " + *options.downlist : ""));
  }
  if (!settled) {
    // A fetch that cannot be interrupted still holds a worker: end without
    // waiting for it (nothing of the run is left to write).
    console.output.flush();
    console.errors.flush();
    std::_Exit(status);
  }
  return status;
}

}  // namespace kelvora::cli
