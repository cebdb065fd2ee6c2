#include "cli/companion.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string_view>
#include <thread>
#include <vector>

#include "app/built_in_settings.h"
#include "app/download_list.h"
#include "app/lesson_lookup.h"
#include "cli/batch_input.h"
#include "cli/files.h"
#include "cli/json_text.h"
#include "cli/terminal_text.h"
#include "text/code_page.h"
#include "web/transport.h"

namespace kelvora::cli {

std::string versionLine() {
  return std::string("kelvora-cli ") + app::configured::version;
}

namespace {

constexpr std::string_view programName = "kelvora-cli";
constexpr int maxJobs = 16;
constexpr int defaultJobs = 4;
constexpr int maxTimeoutSeconds = 24 * 60 * 60;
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
         "Options:\n"
         "  -h, --help                 show this help and exit\n"
         "  -V, --version              show the version and exit\n"
         "  -j, --json                 one JSON object per line instead of text\n"
         "  -g, --get-url              print only the media addresses of each lesson, the\n"
         "                             video then the screen recording, one per line\n"
         "  -q, --quiet                no progress lines on standard error\n"
         "  -a, --batch-file FILE      also look up every line of FILE ('-' reads standard\n"
         "                             input); blank lines and lines whose first non-blank\n"
         "                             character is '#' or ';' are skipped, a line longer\n"
         "                             than 64 KiB is a bad address\n"
         "      --downlist FILE        write the lessons found to FILE as a download list\n"
         "                             (the window's export format: GBK, CR LF); the file is\n"
         "                             replaced only when complete, and not at all when no\n"
         "                             lesson was found\n"
         "      --site-host HOST[:PORT]\n"
         "                             the site's host instead of the built-in one\n"
         "      --jobs N               lookups in flight at once, 1 to 16 (default 4); the\n"
         "                             output is that of one lookup after the other\n"
         "      --timeout SECONDS      the longest one fetch may take (default 60)\n"
         "      --proxy HOST:PORT      send both fetches of a lookup through this HTTP proxy\n"
         "                             (plain http only: https addresses go direct)\n"
         "\n"
         "Output:\n"
         "  Text mode prints five lines per lesson, \"主题：\", \"主讲：\", \"描述：\", \"视频地址：\"\n"
         "  and \"VGA地址：\" with their values, then a blank line; control characters from\n"
         "  the site or the input are shown as U+FFFD. A failed lookup is reported on\n"
         "  standard error. With --json each lookup gives one object per line, with the\n"
         "  keys address, id, topic, lecturer, description, video, vga; a failed lookup\n"
         "  gives address, id (when the address held one), error (the window's text),\n"
         "  error_kind and, for http_status, status (a number).\n"
         "\n"
         "Error kinds:\n";
  for (const app::FailureKind& kind : app::failureKinds) {
    out << "  " << kind.name << std::string(kind.name.size() < 14 ? 14 - kind.name.size() : 1, ' ')
        << kind.help << "\n";
  }
  out << "\n"
         "Exit status:\n"
         "  0    every lookup succeeded\n"
         "  1    a lookup failed, or the output or the download list could not be written\n"
         "  2    usage error\n"
         "  130  interrupted (SIGINT, Ctrl-C); the lessons found so far are in the list\n"
         "  143  terminated (SIGTERM, Ctrl-Break, console closed); likewise\n";
}

struct Options {
  std::optional<std::string> siteHost;
  bool json = false;
  bool getUrl = false;
  bool quiet = false;
  std::optional<std::string> downlist;
  std::optional<std::string> batchFile;
  int jobs = defaultJobs;
  std::optional<int> timeoutSeconds;
  std::optional<std::string> proxy;
  std::vector<std::string> addresses;
};

struct Parsed {
  Options options;
  std::optional<int> exitNow;
};

int usageError(std::ostream& errors, std::string_view message) {
  errors << programName << ": " << terminalSafe(message) << "\nTry 'kelvora-cli --help'.\n";
  return exitUsage;
}

// A whole number from `minimum` to `maximum`, all digits.
std::optional<int> numberIn(const std::string& text, int minimum, int maximum) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return {};
  const int value = std::stoi(text);
  if (value < minimum || value > maximum) return {};
  return value;
}

Parsed parseArguments(std::span<const std::string> arguments, const app::Settings& builtIn,
                      std::ostream& output, std::ostream& errors) {
  Parsed parsed;
  Options& options = parsed.options;
  std::string siteHost, downlist, batchFile, jobs, timeout, proxy;

  CLI::App app("", std::string(programName));
  app.set_help_flag("-h,--help");
  bool version = false;
  app.add_flag("-V,--version", version)->disable_flag_override();
  app.add_flag("-j,--json", options.json)->disable_flag_override();
  app.add_flag("-g,--get-url", options.getUrl)->disable_flag_override();
  app.add_flag("-q,--quiet", options.quiet)->disable_flag_override();
  CLI::Option* siteHostOption = app.add_option("--site-host", siteHost);
  CLI::Option* downlistOption = app.add_option("--downlist", downlist);
  CLI::Option* batchOption = app.add_option("-a,--batch-file", batchFile);
  CLI::Option* jobsOption = app.add_option("--jobs", jobs);
  CLI::Option* timeoutOption = app.add_option("--timeout", timeout);
  CLI::Option* proxyOption = app.add_option("--proxy", proxy);
  app.add_option("addresses", options.addresses);
  // A value option given twice counts with its last value, as is usual.
  for (CLI::Option* option :
       {siteHostOption, downlistOption, batchOption, jobsOption, timeoutOption, proxyOption}) {
    option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  }

  // CLI11 takes the words in the opposite order.
  std::vector<std::string> words(arguments.rbegin(), arguments.rend());
  try {
    app.parse(words);
  } catch (const CLI::CallForHelp&) {
    printHelp(output, builtIn);
    parsed.exitNow = exitAllFound;
    return parsed;
  } catch (const CLI::ParseError& error) {
    parsed.exitNow = usageError(errors, error.what());
    return parsed;
  }
  if (version) {
    output << versionLine() << "\n";
    parsed.exitNow = exitAllFound;
    return parsed;
  }

  struct Valued {
    CLI::Option* option;
    const std::string& value;
    bool loneDashAllowed;
  };
  const Valued valued[] = {{siteHostOption, siteHost, false}, {downlistOption, downlist, false},
                           {batchOption, batchFile, true},    {jobsOption, jobs, false},
                           {timeoutOption, timeout, false},   {proxyOption, proxy, false}};
  for (const Valued& v : valued) {
    if (v.option->count() == 0) continue;
    if (v.value.starts_with("-") && !(v.loneDashAllowed && v.value == "-")) {
      parsed.exitNow =
          usageError(errors, "option " + v.option->get_name() + " needs a value, not '" + v.value + "'");
      return parsed;
    }
    if (v.value.empty()) {
      parsed.exitNow =
          usageError(errors, "option " + v.option->get_name() + " needs a value that is not empty");
      return parsed;
    }
  }
  if (options.getUrl && options.json) {
    parsed.exitNow = usageError(errors, "--get-url and --json cannot be used together");
    return parsed;
  }
  if (siteHostOption->count() > 0) {
    if (!web::isHostAndPort(siteHost, false)) {
      parsed.exitNow = usageError(
          errors, "--site-host needs HOST[:PORT] with a port from 1 to 65535, not '" + siteHost + "'");
      return parsed;
    }
    options.siteHost = siteHost;
  }
  if (proxyOption->count() > 0) {
    if (!web::isHostAndPort(proxy, true)) {
      parsed.exitNow =
          usageError(errors, "--proxy needs HOST:PORT with a port from 1 to 65535, not '" + proxy + "'");
      return parsed;
    }
    options.proxy = proxy;
  }
  if (jobsOption->count() > 0) {
    const std::optional<int> value = numberIn(jobs, 1, maxJobs);
    if (!value) {
      parsed.exitNow = usageError(errors, "--jobs needs a number from 1 to 16, not '" + jobs + "'");
      return parsed;
    }
    options.jobs = *value;
  }
  if (timeoutOption->count() > 0) {
    options.timeoutSeconds = numberIn(timeout, 1, maxTimeoutSeconds);
    if (!options.timeoutSeconds) {
      parsed.exitNow = usageError(
          errors, "--timeout needs a whole number of seconds from 1 to 86400, not '" + timeout + "'");
      return parsed;
    }
  }
  if (downlistOption->count() > 0) options.downlist = downlist;
  if (batchOption->count() > 0) options.batchFile = batchFile;
  return parsed;
}

bool readBatchFile(const std::string& fileName, std::istream& input, std::vector<AddressLine>& lines) {
  if (fileName == "-") return readBatchLines(input, lines) && !input.bad();
  const std::filesystem::path path = pathFromUtf8(fileName);
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  return readBatchLines(file, lines) && !file.bad();
}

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

// Every lookup of the run, done by `jobs` worker threads in input order of
// start; the caller takes the outcomes in input order.
class LookupBatch {
 public:
  using StartHook = std::function<void(std::size_t)>;

  LookupBatch(const std::vector<AddressLine>& lines, const app::Settings& settings, int jobs,
              const web::Cancellation& cancel, StartHook onStart)
      : lines_(lines),
        settings_(settings),
        cancel_(cancel),
        onStart_(std::move(onStart)),
        outcomes_(lines.size()),
        done_(lines.size(), false) {
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(jobs), lines.size());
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

  // Waits until lookup `index` has ended or `stop` turns true (checked at
  // least every 50 ms); the outcome, or nothing when stopped first.
  const app::LookupOutcome* waitFor(std::size_t index, const std::function<bool()>& stop) {
    std::unique_lock lock(mutex_);
    while (!done_[index]) {
      if (stop()) return nullptr;
      changed_.wait_for(lock, std::chrono::milliseconds(50));
    }
    return &outcomes_[index];
  }

  // The outcomes of every lookup that has ended so far (null for the others).
  std::vector<const app::LookupOutcome*> endedSoFar() {
    std::lock_guard lock(mutex_);
    std::vector<const app::LookupOutcome*> ended(outcomes_.size(), nullptr);
    for (std::size_t i = 0; i < outcomes_.size(); ++i) {
      if (done_[i]) ended[i] = &outcomes_[i];
    }
    return ended;
  }

  // After the cancellation: waits up to `grace` for the workers to end. False
  // when some are still in a fetch that cannot be interrupted; they are then
  // left running, and the process must end without waiting for them.
  bool settle(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, grace, [this] { return running_ == 0; })) {
      for (std::thread& worker : workers_) worker.detach();
      return false;
    }
    return true;
  }

 private:
  void work() {
    for (;;) {
      const std::size_t index = next_.fetch_add(1);
      if (index >= lines_.size() || cancel_.requested()) break;
      if (onStart_) onStart_(index);
      app::LookupOutcome outcome;
      if (!lines_[index].overLong) {
        outcome = app::lookUpLesson(text::Text(text::utf8ToGbkString(lines_[index].address)), settings_, {},
                                    &cancel_);
      }
      std::lock_guard lock(mutex_);
      outcomes_[index] = std::move(outcome);
      done_[index] = true;
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    --running_;
    changed_.notify_all();
  }

  const std::vector<AddressLine>& lines_;
  const app::Settings& settings_;
  const web::Cancellation& cancel_;
  StartHook onStart_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<app::LookupOutcome> outcomes_;
  std::vector<bool> done_;
  std::size_t running_ = 0;
  std::vector<std::thread> workers_;
};

class Run {
 public:
  Run(const Options& options, Console& console) : options_(options), console_(console) {}

  // Writes what one lookup gave; false when standard output failed.
  bool report(const AddressLine& line, const app::LookupOutcome& outcome) {
    std::ostream& out = console_.output;
    if (outcome.result == app::LookupResult::found) {
      const app::Lesson& lesson = outcome.lesson;
      if (options_.json) {
        out << "{\"address\":" << jsonString(line.address)
            << ",\"id\":" << jsonString(utf8Of(lesson.lessonId))
            << ",\"topic\":" << jsonString(utf8Of(lesson.topic))
            << ",\"lecturer\":" << jsonString(utf8Of(lesson.lecturer))
            << ",\"description\":" << jsonString(utf8Of(lesson.description))
            << ",\"video\":" << jsonString(utf8Of(lesson.video))
            << ",\"vga\":" << jsonString(utf8Of(lesson.vga)) << "}\n";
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
        error(line.address + ": warning: the lesson's index page could not be read (" +
              utf8Of(app::reasonText(outcome.indexPage)) +
              "); its topic, lecturer and description are empty");
      } else if (outcome.indexCells < app::lessonCells) {
        error(line.address + ": warning: the lesson's index page has " + std::to_string(outcome.indexCells) +
              " of " + std::to_string(app::lessonCells) + " cells" +
              (outcome.indexPageCut ? " (its text ends at a zero byte)" : "") +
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
        error(line.address + (line.overLong ? " (a line longer than 64 KiB)" : "") + ": " + reason);
      }
    }
    out.flush();
    if (out.fail()) {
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

  // One line on standard error, prefixed with the program's name.
  void error(const std::string& message) {
    std::lock_guard lock(errorsMutex_);
    console_.errors << programName << ": " << terminalSafe(message) << std::endl;
  }

  void progress(std::size_t index, std::size_t count, const std::string& address) {
    std::lock_guard lock(errorsMutex_);
    console_.errors << "[" << index + 1 << "/" << count << "] " << terminalSafe(address) << std::endl;
  }

  bool anyFailed() const { return anyFailed_; }
  bool outputFailed() const { return outputFailed_; }

 private:
  const Options& options_;
  Console& console_;
  std::mutex errorsMutex_;
  std::vector<app::DownloadRow> found_;
  bool anyFailed_ = false;
  bool outputFailed_ = false;
};

const char* signalNameOf(int exitStatus) {
  return exitStatus == exitInterrupted ? "interrupted" : "terminated";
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

  std::vector<AddressLine> lines;
  for (const std::string& address : options.addresses) lines.push_back({address, false});
  if (options.batchFile && !readBatchFile(*options.batchFile, console.input, lines)) {
    return usageError(console.errors, "cannot read the batch file " + *options.batchFile);
  }
  if (lines.empty()) return usageError(console.errors, "no lesson address given");

  app::Settings settings = builtIn;
  if (options.siteHost) settings.siteHost = text::Text(text::utf8ToGbkString(*options.siteHost));
  if (options.proxy) settings.httpProxy = options.proxy;
  if (options.timeoutSeconds) {
    web::TransportSettings limits = web::transportSettings();
    limits.deadlineMs = *options.timeoutSeconds * 1000;
    web::setTransportSettings(limits);
  }

  Interrupt ownInterrupt;
  Interrupt& stop = interrupt != nullptr ? *interrupt : ownInterrupt;
  stop.handleFromNowOn();
  // A stop asked for before now ends the run before any lookup.
  const auto interrupted = [&stop] { return stop.exitStatus() != 0; };

  Run run(options, console);
  const std::size_t count = lines.size();
  LookupBatch batch(lines, settings, options.jobs, stop.cancellation(), [&](std::size_t index) {
    if (count > 1 && !options.quiet) run.progress(index, count, lines[index].address);
  });

  std::size_t reported = 0;
  std::size_t completed = 0;
  bool outputOk = true;
  for (; reported < count && outputOk && !interrupted(); ++reported) {
    const app::LookupOutcome* outcome = batch.waitFor(reported, interrupted);
    if (outcome == nullptr) break;
    outputOk = run.report(lines[reported], *outcome);
    if (outcome->result != app::LookupResult::cancelled) ++completed;
  }

  bool settled = true;
  if (reported < count) {
    // Stopped early: the lookups still running are cancelled; every one that
    // ended before now is reported in input order, the cancelled ones not.
    stop.cancellation().cancel();
    if (outputOk) {
      const std::vector<const app::LookupOutcome*> ended = batch.endedSoFar();
      for (std::size_t i = reported; i < count && outputOk; ++i) {
        if (ended[i] == nullptr || ended[i]->result == app::LookupResult::cancelled) continue;
        outputOk = run.report(lines[i], *ended[i]);
        ++completed;
      }
    }
    settled = batch.settle(std::chrono::duration_cast<std::chrono::milliseconds>(cancelGrace));
  }

  const bool listWritten = run.writeList();
  int status = run.anyFailed() || run.outputFailed() || !listWritten ? exitSomeFailed : exitAllFound;
  if (interrupted()) {
    status = stop.exitStatus();
    run.error(std::string(signalNameOf(status)) + "; " + std::to_string(completed) + " of " +
              std::to_string(count) + " lookups completed" +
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
