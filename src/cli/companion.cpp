#include "cli/companion.h"

#include <filesystem>
#include <fstream>
#include <istream>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "app/built_in_settings.h"
#include "app/download_list.h"
#include "app/lesson_lookup.h"
#include "cli/json_text.h"
#include "text/code_page.h"

namespace kelvora::cli {

namespace {

constexpr std::string_view programName = "kelvora-cli";

constexpr std::string_view usageLine =
    "Usage: kelvora-cli [--site-host HOST[:PORT]] [--json] [--downlist FILE] [--batch-file FILE] "
    "[ADDRESS...]\n";

void printHelp(std::ostream& out, const app::Settings& builtIn) {
  out << usageLine
      << "Looks up lessons of the tutorial site from the addresses of their pages.\n"
         "\n"
         "  --site-host HOST[:PORT]  the site's host (built in: "
      << text::gbkToUtf8(builtIn.siteHost.view())
      << ")\n"
         "  --json                   one JSON object per line instead of text\n"
         "  --downlist FILE          also write the lessons found to FILE as a download list\n"
         "  --batch-file FILE        look up every non-empty line of FILE too; '-' reads standard input\n"
         "  --help                   show this help and exit\n"
         "  --version                show the version and exit\n"
         "\n"
         "Exit status: 0 when every lookup succeeded, 1 when any failed, 2 for a usage error.\n";
}

struct Options {
  std::optional<std::string> siteHost;
  bool json = false;
  std::optional<std::string> downlist;
  std::optional<std::string> batchFile;
  std::vector<std::string> addresses;
};

// What parsing ended in: run, or stop at once with an exit status.
struct Parsed {
  Options options;
  std::optional<int> exitNow;
};

int usageError(std::ostream& errors, std::string_view message) {
  errors << programName << ": " << message << "\n" << usageLine;
  return exitUsage;
}

Parsed parseArguments(std::span<const std::string> arguments, const app::Settings& builtIn,
                      std::ostream& output, std::ostream& errors) {
  Parsed parsed;
  Options& options = parsed.options;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || argument.size() < 2 || !argument.starts_with("-")) {
      options.addresses.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    // "--name value" or "--name=value".
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    std::optional<std::string> inlineValue;
    if (equals != std::string::npos) inlineValue = argument.substr(equals + 1);

    auto takeValue = [&]() -> std::optional<std::string> {
      if (inlineValue) return inlineValue;
      if (i + 1 < arguments.size()) return arguments[++i];
      return std::nullopt;
    };

    if (name == "--site-host" || name == "--downlist" || name == "--batch-file") {
      std::optional<std::string> value = takeValue();
      if (!value) {
        parsed.exitNow = usageError(errors, "option " + name + " needs an argument");
        return parsed;
      }
      if (name == "--site-host") {
        options.siteHost = std::move(value);
      } else if (name == "--downlist") {
        options.downlist = std::move(value);
      } else {
        options.batchFile = std::move(value);
      }
    } else if (name == "--json" || name == "--help" || name == "--version") {
      if (inlineValue) {
        parsed.exitNow = usageError(errors, "option " + name + " takes no argument");
        return parsed;
      }
      if (name == "--json") {
        options.json = true;
      } else if (name == "--help") {
        printHelp(output, builtIn);
        parsed.exitNow = exitAllFound;
        return parsed;
      } else {
        output << programName << " " << app::configured::version << "\n";
        parsed.exitNow = exitAllFound;
        return parsed;
      }
    } else {
      parsed.exitNow = usageError(errors, "unknown option " + name);
      return parsed;
    }
  }
  return parsed;
}

// Appends every non-empty line of `in`, without its line end and the spaces
// and tabs around it; a byte-order mark at the start is skipped.
void readAddressLines(std::istream& in, std::vector<std::string>& addresses) {
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (first && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    first = false;
    const std::size_t begin = line.find_first_not_of(" \t\r");
    if (begin == std::string::npos) continue;
    const std::size_t end = line.find_last_not_of(" \t\r");
    addresses.push_back(line.substr(begin, end - begin + 1));
  }
}

bool readBatchFile(const std::string& fileName, std::istream& input, std::vector<std::string>& addresses) {
  if (fileName == "-") {
    readAddressLines(input, addresses);
    return !input.bad();
  }
  std::error_code error;
  if (std::filesystem::is_directory(fileName, error)) return false;
  std::ifstream file(fileName, std::ios::binary);
  if (!file) return false;
  readAddressLines(file, addresses);
  return !file.bad();
}

std::string utf8Of(const text::Text& gbkText) {
  return text::gbkToUtf8(gbkText.view());
}

void printLesson(std::ostream& out, const app::Lesson& lesson) {
  out << "主题：" << utf8Of(lesson.topic) << "\n"
      << "主讲：" << utf8Of(lesson.lecturer) << "\n"
      << "描述：" << utf8Of(lesson.description) << "\n"
      << "视频地址：" << utf8Of(lesson.video) << "\n"
      << "VGA地址：" << utf8Of(lesson.vga) << "\n"
      << "\n";
}

void printLessonJson(std::ostream& out, const std::string& address, const app::Lesson& lesson) {
  out << "{\"address\":" << jsonString(address) << ",\"id\":" << jsonString(utf8Of(lesson.lessonId))
      << ",\"topic\":" << jsonString(utf8Of(lesson.topic))
      << ",\"lecturer\":" << jsonString(utf8Of(lesson.lecturer))
      << ",\"description\":" << jsonString(utf8Of(lesson.description))
      << ",\"video\":" << jsonString(utf8Of(lesson.video)) << ",\"vga\":" << jsonString(utf8Of(lesson.vga))
      << "}\n";
}

}  // namespace

int runCompanion(std::span<const std::string> arguments, const app::Settings& builtIn, std::istream& input,
                 std::ostream& output, std::ostream& errors) {
  Parsed parsed = parseArguments(arguments, builtIn, output, errors);
  if (parsed.exitNow) return *parsed.exitNow;
  Options& options = parsed.options;

  if (options.batchFile && !readBatchFile(*options.batchFile, input, options.addresses)) {
    errors << programName << ": cannot read the batch file " << *options.batchFile << "\n";
    return exitUsage;
  }
  if (options.addresses.empty()) return usageError(errors, "no lesson address given");

  app::Settings settings = builtIn;
  if (options.siteHost) settings.siteHost = text::Text(text::utf8ToGbkString(*options.siteHost));

  std::vector<app::DownloadRow> found;
  bool anyFailed = false;
  const std::size_t count = options.addresses.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& address = options.addresses[i];
    if (count > 1) errors << "[" << i + 1 << "/" << count << "] " << address << std::endl;

    const app::LookupOutcome outcome =
        app::lookUpLesson(text::Text(text::utf8ToGbkString(address)), settings);
    if (outcome.result == app::LookupResult::found) {
      const app::Lesson& lesson = outcome.lesson;
      if (options.json) {
        printLessonJson(output, address, lesson);
      } else {
        printLesson(output, lesson);
      }
      found.push_back({lesson.topic, lesson.video, lesson.vga});
    } else {
      anyFailed = true;
      const std::string reason = utf8Of(app::failureText(outcome));
      if (options.json) {
        output << "{\"address\":" << jsonString(address) << ",\"error\":" << jsonString(reason) << "}\n";
      } else {
        errors << programName << ": " << address << ": " << reason << std::endl;
      }
    }
    output.flush();
  }

  if (options.downlist &&
      !app::writeDownloadList(text::Text(text::utf8ToGbkString(*options.downlist)), found)) {
    errors << programName << ": cannot write the download list " << *options.downlist << "\n";
    anyFailed = true;
  }
  return anyFailed ? exitSomeFailed : exitAllFound;
}

}  // namespace kelvora::cli
