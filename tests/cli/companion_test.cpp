// kelvora-cli run as a process against a loopback stand-in for the site.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/built_in_settings.h"
#include "app/temp_dir.h"
#include "support/fake_site.h"
#include "support/sanitizers.h"

// Declared here so the child can hand the test's own environment to execve.
extern char** environ;

namespace kelvora::cli {
namespace {

using kelvora::testing::FakeSite;
using kelvora::testing::framePageBody;
using kelvora::testing::gbkOf;
using kelvora::testing::indexPageBody;
using kelvora::testing::readFileBytes;
using kelvora::testing::ScratchDir;
using kelvora::testing::writeFileBytes;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

struct CliRun {
  int status = -1;  // exit status, -1 when the process did not exit normally
  std::string out;
  std::string err;
  long maxResidentKb = 0;  // the process's peak resident memory
};

// How the program's surroundings are set up for one run.
struct CliSetup {
  std::string input;                // standard input
  std::string outputPath;           // standard output goes here instead of a captured file
  bool outputIsClosedPipe = false;  // standard output is a pipe nobody reads
  bool outputIsClosed = false;      // the program starts without standard output
  // The limits below are set in the child only, as soft and hard limit alike; RLIM_INFINITY leaves
  // the child's inherited limit untouched.
  rlim_t fileSizeLimit = RLIM_INFINITY;
  rlim_t dataLimit = RLIM_INFINITY;  // the data segment and private memory (ulimit -d)
};

// kelvora-cli started in the background; wait() collects it.
class CliProcess {
 public:
  // The input is always written to a file in a private scratch folder and becomes the child's
  // standard input. Standard output and error also go to files there, which wait() reads back.
  CliProcess(const std::vector<std::string>& arguments, const CliSetup& setup = {}) {
    const std::string in = (io_ / "in").string();
    out_ = (io_ / "out").string();
    err_ = (io_ / "err").string();
    writeFileBytes(in, setup.input);
    // An explicit outputPath sends standard output elsewhere, and out_ is then never created.
    const std::string outPath = setup.outputPath.empty() ? out_ : setup.outputPath;

    std::vector<std::string> words = {KELVORA_CLI_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of words, which stay unchanged until execve.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int pipeEnds[2] = {-1, -1};
    // The pipe is made before fork so the child inherits both ends.
    if (setup.outputIsClosedPipe && ::pipe(pipeEnds) != 0) ADD_FAILURE() << "no pipe";

    // Only async-signal-safe calls between fork and exec: the test runs threads.
    pid_ = ::fork();
    // In the child, a file that cannot be opened ends it with 126 and a failed execve ends it with
    // 127, both before the program runs.
    if (pid_ == 0) {
      const int inFd = ::open(in.c_str(), O_RDONLY);
      // With outputIsClosedPipe the child's standard output is the pipe's write end. The read end
      // is closed in the child after dup2 and both ends in the parent, so no reader remains when
      // the program writes.
      const int outFd = setup.outputIsClosedPipe
                            ? pipeEnds[1]
                            : ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int errFd = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (inFd < 0 || outFd < 0 || errFd < 0) ::_exit(126);
      ::dup2(inFd, 0);
      ::dup2(outFd, 1);
      ::dup2(errFd, 2);
      if (setup.outputIsClosedPipe) ::close(pipeEnds[0]);
      // Closing descriptor 1 after dup2 leaves the program with no standard output at all.
      if (setup.outputIsClosed) ::close(1);
      const rlimit limit{setup.fileSizeLimit, setup.fileSizeLimit};
      // RLIMIT_FSIZE caps the size of any file the program writes.
      if (setup.fileSizeLimit != RLIM_INFINITY) ::setrlimit(RLIMIT_FSIZE, &limit);
      if (setup.dataLimit != RLIM_INFINITY) {
        // Thread stacks count as data: give them their usual size whatever the caller's is.
        const rlimit stack{8u << 20, 8u << 20};
        const rlimit data{setup.dataLimit, setup.dataLimit};
        ::setrlimit(RLIMIT_STACK, &stack);
        ::setrlimit(RLIMIT_DATA, &data);
      }
      ::execve(KELVORA_CLI_PATH, argv.data(), environ);
      ::_exit(127);
    }
    // The parent keeps no pipe end, so only the child ever holds the write end.
    if (setup.outputIsClosedPipe) {
      ::close(pipeEnds[0]);
      ::close(pipeEnds[1]);
    }
    // fork returned -1: nothing was started, and wait() then returns a run with status -1.
    if (pid_ < 0) ADD_FAILURE() << "cannot start " << KELVORA_CLI_PATH;
  }
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;
  // A process not yet collected is killed and reaped here, so none outlives its CliProcess.
  ~CliProcess() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
  }

  // Polls wait4 every 5 ms without blocking; the same call gives the child's resource use for
  // maxResidentKb.
  CliRun wait() {
    CliRun run;
    int wstatus = 0;
    rusage usage{};
    // A run that hangs is ended and fails the test rather than the whole suite.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    pid_t ended = 0;
    while (pid_ > 0 && (ended = ::wait4(pid_, &wstatus, WNOHANG, &usage)) == 0) {
      // After 120 s the child is killed, and the loop goes on until wait4 reaps it.
      if (std::chrono::steady_clock::now() > giveUp) {
        ADD_FAILURE() << "kelvora-cli did not end";
        ::kill(pid_, SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by a signal, including the kill above, leaves status at -1.
    if (ended == pid_ && WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
    // Linux reports ru_maxrss in kilobytes.
    run.maxResidentKb = usage.ru_maxrss;
    waited_ = true;
    // A file that was never created reads back as empty text.
    run.out = readFileBytes(out_);
    run.err = readFileBytes(err_);
    return run;
  }

 private:
  ScratchDir io_;
  std::string out_, err_;
  pid_t pid_ = -1;
  bool waited_ = false;
};

// Both runCli forms start a process and collect it at once; this one sets only standard input.
CliRun runCli(const std::vector<std::string>& arguments, std::string_view input = "") {
  CliSetup setup;
  setup.input = input;
  return CliProcess(arguments, setup).wait();
}

CliRun runCli(const std::vector<std::string>& arguments, const CliSetup& setup) {
  return CliProcess(arguments, setup).wait();
}

// Each helper builds a setup with one field changed and the rest left at their defaults.
CliSetup inputOf(std::string input) {
  CliSetup setup;
  setup.input = std::move(input);
  return setup;
}
CliSetup outputTo(std::string path) {
  CliSetup setup;
  setup.outputPath = std::move(path);
  return setup;
}
CliSetup closedPipe() {
  CliSetup setup;
  setup.outputIsClosedPipe = true;
  return setup;
}
CliSetup fileSizeLimit(rlim_t bytes) {
  CliSetup setup;
  setup.fileSizeLimit = bytes;
  return setup;
}

// Splits at each newline. A final newline adds no empty line, while empty lines in between keep
// their place: "x\n\ny\n" gives "x", "", "y".
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A site with lessons 1 and 2 and a lesson 3 whose frame page holds no redirect.
struct Site {
  // Lessons 1 and 2 are complete. Lesson 3's frame page is served, but the lookup finds no folder
  // in it and fails with no_folder.
  Site() {
    site.serveLesson("1", "/one", {gbkOf("第一课"), gbkOf("张老师"), "-", gbkOf("入门")});
    site.serveLesson("2", "/two", {gbkOf("第二课"), gbkOf("李老师"), "-", gbkOf("进阶")});
    site.serveOk("/iframe.aspx?url=3", "<html>no script</html>\r\n");
  }
  // An address on the loopback site, used to build the expected folder and media addresses.
  std::string folder(std::string_view path) const { return site.address(path); }
  FakeSite site;
};

TEST(Companion, PrintsFiveLabelledLinesAndABlankLinePerLesson) {
  Site s;
  const CliRun run = runCli({"--site-host", s.site.host(), "http://www.site.test/show.aspx?id=1"});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "主题：第一课\n主讲：张老师\n描述：入门\n视频地址：" + s.folder("/one/000.asf") +
                         "\nVGA地址：" + s.folder("/one/Screen.vga") + "\n\n");
  EXPECT_EQ(run.err, "");  // no progress for a single address
}

TEST(Companion, TextModeReportsAFailureOnStandardErrorAndGoesOn) {
  Site s;
  // The site host is given here as one word with "=", where other tests pass it as two words.
  const CliRun run = runCli({"--site-host=" + s.site.host(), "http://www.site.test/?id=3",
                             "http://www.site.test/?p=1", "http://www.site.test/?id=2"});

  // One failure anywhere makes the exit status 1, while the found lesson is still printed.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "主题：第二课\n主讲：李老师\n描述：进阶\n视频地址：" + s.folder("/two/000.asf") +
                         "\nVGA地址：" + s.folder("/two/Screen.vga") + "\n\n");
  // Each failure goes to standard error as the address, a colon, a space and the message.
  EXPECT_THAT(run.err, HasSubstr("http://www.site.test/?id=3: 获取失败：页面中没有找到课程地址\n"));
  EXPECT_THAT(run.err, HasSubstr("http://www.site.test/?p=1: 网址似乎有误\n"));
  // Progress lines on standard error count each address against the total, from [1/3] to [3/3].
  EXPECT_THAT(run.err, HasSubstr("[1/3] http://www.site.test/?id=3\n"));
  EXPECT_THAT(run.err, HasSubstr("[3/3] http://www.site.test/?id=2\n"));
  // Lookups run side by side: the site sees them in any order.
  EXPECT_THAT(s.site.targets(),
              UnorderedElementsAre("/iframe.aspx?url=3", "/iframe.aspx?url=2", "/two/frmleftdown.htm"));
}

TEST(Companion, JsonGivesOneObjectPerLookupInOrder) {
  Site s;
  const CliRun run = runCli({"--json", "--site-host", s.site.host(), "http://www.site.test/?id=1",
                             "http://www.site.test/?id=3", "no lesson here"});

  // JSON output follows the order of the addresses given. A failed lookup still gets its own
  // object, with error and error_kind in place of the lesson texts, and a bad address has no id.
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(
      linesOf(run.out),
      ElementsAre(
          "{\"address\":\"http://www.site.test/?id=1\",\"id\":\"1\",\"topic\":\"第一课\","
          "\"lecturer\":\"张老师\",\"description\":\"入门\",\"video\":\"" +
              s.folder("/one/000.asf") + "\",\"vga\":\"" + s.folder("/one/Screen.vga") + "\"}",
          "{\"address\":\"http://www.site.test/"
          "?id=3\",\"id\":\"3\",\"error\":\"获取失败：页面中没有找到课程地址\",\"error_kind\":\"no_folder\"}",
          "{\"address\":\"no lesson here\",\"error\":\"网址似乎有误\",\"error_kind\":\"bad_address\"}"));
  // Progress is written in JSON mode too.
  EXPECT_THAT(run.err, HasSubstr("[2/3] http://www.site.test/?id=3\n"));
}

TEST(Companion, JsonFailureOfAnHttpErrorCarriesTheStatus) {
  FakeSite site;  // answers 404 to every frame page
  const CliRun run = runCli({"-j", "--site-host", site.host(), "http://www.site.test/?id=9"});
  EXPECT_EQ(run.status, 1);
  // For this failure, the HTTP status also appears as a number in the object.
  EXPECT_EQ(run.out,
            "{\"address\":\"http://www.site.test/?id=9\",\"id\":\"9\",\"error\":\"获取失败：服务器返回 404\","
            "\"error_kind\":\"http_status\",\"status\":404}\n");
}

TEST(Companion, JsonEscapesQuotesBackslashesAndControlCharacters) {
  FakeSite site;
  // The cells hold a quote, a backslash, a tab and the byte 0x01.
  site.serveLesson("9", "/q", {"say \"hi\"", "back\\slash", "-", "tab\there\x01"});
  const CliRun run = runCli({"--json", "--site-host", site.host(), "http://www.site.test/?id=9"});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "{\"address\":\"http://www.site.test/?id=9\",\"id\":\"9\",\"topic\":\"say \\\"hi\\\"\","
            "\"lecturer\":\"back\\\\slash\",\"description\":\"tab\\there\\u0001\",\"video\":\"" +
                site.address("/q/000.asf") + "\",\"vga\":\"" + site.address("/q/Screen.vga") + "\"}\n");
}

TEST(Companion, AddressesAreConvertedFromUtf8ToGbkForTheSite) {
  FakeSite site;
  // The site serves the lesson under the GBK bytes of the id's Chinese part, followed by "7".
  const std::string id = gbkOf("课程") + "7";
  site.serveLesson(id, "/cn", {"T"});
  const CliRun run = runCli({"--json", "--site-host", site.host(), "http://www.site.test/?id=课程7"});

  EXPECT_EQ(run.status, 0);
  ASSERT_FALSE(site.requests().empty());
  // The request target carries the id in GBK, while the JSON output keeps the address and id in
  // UTF-8.
  EXPECT_EQ(site.requests().front().target, "/iframe.aspx?url=" + id);
  EXPECT_THAT(run.out,
              StartsWith("{\"address\":\"http://www.site.test/?id=课程7\",\"id\":\"课程7\",\"topic\":\"T\""));
}

TEST(Companion, BatchFileLinesFollowTheCommandLineAddresses) {
  Site s;
  ScratchDir dir;
  writeFileBytes(dir / "batch.txt",
                 "\xEF\xBB\xBFhttp://www.site.test/?id=2\r\n\r\n   \n  http://www.site.test/?id=3 \n");

  struct Case {
    std::string name;
    std::vector<std::string> batchArguments;
    std::string input;
    std::string lastProgress;  // a file is counted before it is read, standard input is not
  };
  const Case cases[] = {
      {"file", {"--batch-file", (dir / "batch.txt").string()}, "", "[3/3] http://www.site.test/?id=3\n"},
      {"standard input",
       {"--batch-file", "-"},
       readFileBytes(dir / "batch.txt"),
       "[3] http://www.site.test/?id=3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"--json", "--site-host", s.site.host()};
    arguments.insert(arguments.end(), c.batchArguments.begin(), c.batchArguments.end());
    // The command-line address is pushed after the batch option but still comes first in the
    // output.
    arguments.push_back("http://www.site.test/?id=1");
    // Only the standard-input case uses the input; the file case passes an empty one.
    const CliRun run = runCli(arguments, c.input);

    // Lesson 3 fails with no_folder, so the status is 1.
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_THAT(lines[0], StartsWith("{\"address\":\"http://www.site.test/?id=1\",\"id\":\"1\""));
    EXPECT_THAT(lines[1], StartsWith("{\"address\":\"http://www.site.test/?id=2\",\"id\":\"2\""));
    EXPECT_EQ(
        lines[2],
        "{\"address\":\"http://www.site.test/"
        "?id=3\",\"id\":\"3\",\"error\":\"获取失败：页面中没有找到课程地址\",\"error_kind\":\"no_folder\"}");
    EXPECT_THAT(run.err, HasSubstr(c.lastProgress));
  }
}

TEST(Companion, DownlistHoldsTheLessonsFoundInTheExportFormat) {
  Site s;
  ScratchDir dir;
  const std::filesystem::path list = dir / "list.txt";
  // 400 bytes that the written list must replace entirely.
  writeFileBytes(list, std::string(400, 'z'));

  const CliRun run =
      runCli({"--site-host", s.site.host(), "--downlist", list.string(), "http://www.site.test/?id=1",
              "http://www.site.test/?id=3", "http://www.site.test/?id=2"});

  EXPECT_EQ(run.status, 1);  // lesson 3 failed; it is left out of the list
  // The list puts the last lesson found first, as the window's export orders rows, and lesson 3
  // has no lines.
  EXPECT_EQ(readFileBytes(list),
            "filename=" + gbkOf("第二课") + "&fileurl=" + s.folder("/two/000.asf") +
                "\r\nfilename=" + gbkOf("第二课") + "&fileurl=" + s.folder("/two/Screen.vga") +
                "\r\nfilename=" + gbkOf("第一课") + "&fileurl=" + s.folder("/one/000.asf") +
                "\r\nfilename=" + gbkOf("第一课") + "&fileurl=" + s.folder("/one/Screen.vga") + "\r\n");
}

TEST(Companion, DownlistThatCannotBeWrittenFailsTheRun) {
  Site s;
  ScratchDir dir;
  // The downlist name is the scratch folder itself, so no file can be written there.
  const CliRun run =
      runCli({"--site-host", s.site.host(), "--downlist", dir.path().string(), "http://www.site.test/?id=1"});
  EXPECT_EQ(run.status, 1);
  // The lookup's output is still printed even though the list fails.
  EXPECT_THAT(run.out, StartsWith("主题：第一课\n"));
  // The error names the path that could not be written.
  EXPECT_THAT(run.err, HasSubstr(dir.path().string()));
}

TEST(Companion, UsageErrorsExitWithTwoBeforeAnyLookup) {
  Site s;
  ScratchDir dir;
  writeFileBytes(dir / "empty.txt", "\n  \r\n");
  const std::string address = "http://www.site.test/?id=1";
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
  };
  // The cases cover unknown options, missing or misplaced values, bad ports and host forms,
  // clashing options, and job and timeout values that are refused. Other tests run with 1 and 16
  // jobs, while 0 and 17 are refused here.
  const Case cases[] = {
      {"unknown option", {"--fast", address}},
      {"unknown short option", {"-x", address}},
      {"missing option argument", {address, "--site-host"}},
      {"missing batch file argument", {address, "--batch-file"}},
      {"argument to a flag", {"--json=yes", address}},
      {"no addresses", {}},
      {"no addresses in the batch file", {"--batch-file", (dir / "empty.txt").string()}},
      {"unreadable batch file", {"--batch-file", (dir / "absent.txt").string(), address}},
      {"batch file is a directory", {"--batch-file", dir.path().string(), address}},
      {"an option as the value of another", {"--site-host", "--json", address}},
      {"a value starting with a dash", {"--downlist=-list.txt", address}},
      {"a dash alone for anything but the batch file", {"--downlist", "-", address}},
      {"port above 65535", {"--site-host", "127.0.0.1:99999", address}},
      {"port zero", {"--site-host", "127.0.0.1:0", address}},
      {"empty port", {"--site-host", "127.0.0.1:", address}},
      {"site host with a path", {"--site-host", "127.0.0.1/x", address}},
      {"get-url with json", {"-g", "-j", address}},
      {"no jobs", {"--jobs", "0", address}},
      {"too many jobs", {"--jobs", "17", address}},
      {"jobs not a number", {"--jobs", "four", address}},
      {"negative timeout", {"--timeout", "-5", address}},
      {"timeout not a number", {"--timeout", "1s", address}},
      {"proxy without a port", {"--proxy", "127.0.0.1", address}},
      {"unknown short option among known ones", {"-jx", address}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The loopback site comes first, so that a wrongly accepted command line asks no other host.
    std::vector<std::string> arguments = {"--site-host", s.site.host()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CliRun run = runCli(arguments);
    // Every usage error exits with 2 and prints nothing on standard output.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, StartsWith("kelvora-cli: "));
    EXPECT_THAT(run.err, EndsWith("\nTry 'kelvora-cli --help'.\n"));
    // Exactly two lines: the message after the program's name, then the hint to run --help.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
  }
  // Across all cases the site never saw a request, so each error was caught before any lookup.
  EXPECT_EQ(s.site.requestCount(), 0u);
}

TEST(Companion, HelpAndVersion) {
  for (const char* flag : {"--version", "-V"}) {
    const CliRun version = runCli({flag});
    EXPECT_EQ(version.status, 0);
    // The project's version in full: major, minor and patch.
    EXPECT_EQ(version.out, std::string("kelvora-cli ") + app::configured::version + "\n");
    EXPECT_THAT(version.out, ::testing::MatchesRegex("kelvora-cli [0-9]+\\.[0-9]+\\.[0-9]+\n"));
  }

  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    // An unknown option after --help still gives the help, with status 0 and nothing on standard
    // error.
    const CliRun help = runCli({flag, "--fast"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // The first line and the option lines are what a man page is made from.
    EXPECT_THAT(help.out, StartsWith("Usage: kelvora-cli [OPTION]... [ADDRESS]...\n"));
    // Each option line starts on a new line with two spaces; long options without a short form are
    // indented to the same column.
    for (const char* option :
         {"\n  -h, --help ", "\n  -V, --version ", "\n  -j, --json ", "\n  -g, --get-url ",
          "\n  -q, --quiet ", "\n  -a, --batch-file FILE ", "\n      --downlist FILE ",
          "\n      --site-host HOST[:PORT]\n", "\n      --jobs N ", "\n      --timeout SECONDS ",
          "\n      --proxy HOST:PORT "}) {
      EXPECT_THAT(help.out, HasSubstr(option));
    }
    // Every error_kind the JSON output can carry is listed in the help, each on its own line
    // indented by two spaces.
    for (const char* kind :
         {"bad_address", "unreachable", "timeout", "too_large", "refused", "http_status", "no_folder"}) {
      EXPECT_THAT(help.out, HasSubstr(std::string("\n  ") + kind + " "));
    }
    EXPECT_THAT(help.out, HasSubstr("\nExit status:\n"));
  }
}

TEST(Companion, AnAddressAfterDoubleDashIsNotAnOption) {
  Site s;
  // After "--", "--id=1" is taken as an address, and its id is 1.
  const CliRun run = runCli({"--json", "--site-host", s.site.host(), "--", "--id=1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, StartsWith("{\"address\":\"--id=1\",\"id\":\"1\",\"topic\":\"第一课\""));
}

// A stand-in for the site whose answers may come late: replies by target,
// 404 for the rest.
class SlowSite {
 public:
  // Replies are looked up under the mutex by the request's exact target; an unknown target gets
  // 404 with an empty body.
  SlowSite() {
    server_.setHandler([this](const kelvora::testing::RecordedRequest& request) {
      std::lock_guard lock(mutex_);
      const auto found = replies_.find(request.target);
      if (found == replies_.end()) {
        return kelvora::testing::Reply{
            kelvora::testing::LoopbackServer::response("HTTP/1.1 404 Not Found", {}, "")};
      }
      // The stored reply is returned by value, so the handler keeps no reference into the map
      // after unlocking.
      return found->second;
    });
  }
  // A lesson whose frame page comes after `delayMs`.
  void serveLesson(const std::string& id, const std::string& folderPath,
                   const std::vector<std::string>& cells, int delayMs = 0) {
    std::lock_guard lock(mutex_);
    kelvora::testing::Reply frame{
        kelvora::testing::LoopbackServer::okResponse(framePageBody(address(folderPath)))};
    frame.delayMs = delayMs;
    // Serving the same id again overwrites the earlier replies for its targets.
    replies_["/iframe.aspx?url=" + id] = frame;
    replies_[folderPath + "/frmleftdown.htm"] = {
        kelvora::testing::LoopbackServer::okResponse(indexPageBody(cells))};
  }
  std::string host() const { return server_.hostPort(); }
  std::string address(std::string_view path) const { return server_.address(path); }
  // Scans every request the server has recorded so far.
  bool saw(const std::string& target) const {
    for (const auto& request : server_.requests()) {
      if (request.target == target) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, kelvora::testing::Reply> replies_;
  kelvora::testing::LoopbackServer server_;  // last: stops before the replies go
};

// The download list of lessons (GBK topic, folder address), first lesson first.
std::string listOf(const std::vector<std::pair<std::string, std::string>>& lessons) {
  std::string list;
  for (const auto& [topic, folder] : lessons) {
    list = "filename=" + topic + "&fileurl=" + folder + "/000.asf\r\nfilename=" + topic +
           "&fileurl=" + folder + "/Screen.vga\r\n" + list;
  }
  return list;
}

// The text-mode block for one lesson: five labelled lines and a blank line, with the media
// addresses built from folder.
std::string textBlock(const std::string& topic, const std::string& lecturer, const std::string& description,
                      const std::string& folder) {
  return "主题：" + topic + "\n主讲：" + lecturer + "\n描述：" + description + "\n视频地址：" + folder +
         "/000.asf\nVGA地址：" + folder + "/Screen.vga\n\n";
}

TEST(Companion, Table) {
  Site s;
  const std::string hostile = "a\x1b[2Jb";             // clears the screen
  const std::string clipboard = "\x1b]52;c;aGk=\x07";  // writes the clipboard
  const std::string report = "\x1b[6n\x08\rx";         // makes the terminal type, backspace, lone CR
  s.site.serveLesson("5", "/five", {hostile, clipboard, "-", report});
  // Each of this lesson's two list lines is longer than 3000 bytes, so the list cannot fit under
  // the 4096-byte file size limit used below.
  const std::string longTopic(3000, 't');
  s.site.serveLesson("7", "/seven", {longTopic, "L", "-", "D"});
  const std::string one = s.folder("/one"), two = s.folder("/two"), five = s.folder("/five");
  // The UTF-8 bytes of U+FFFD, the replacement character that text mode puts in place of control
  // bytes.
  const std::string fffd = "\xEF\xBF\xBD";
  // The literal is split before "31m" because a hex escape takes every hex digit that follows, so
  // "\x9B31" would be read as a single escape.
  const std::string oddAddress =
      "http://www.site.test/\x1b]0;t\x07\xC2\x9B"
      "31m?id=5";
  // Only the first 60 bytes of this line, followed by the three bytes E2 80 A6, appear in the
  // output; no run of 200 A's appears on standard error.
  const std::string overLongLine = "http://www.site.test/?id=" + std::string(70000, 'A');

  struct Row {
    std::string name;
    std::vector<std::string> arguments = {};  // "@" at the start stands for the row's scratch folder
    CliSetup setup = {};
    // In the scratch folder; a name ending in '/' is a folder.
    std::map<std::string, std::string> filesBefore = {};
    int status = 0;
    std::string out = {};
    std::vector<std::string> errHas = {};
    std::vector<std::string> errLacks = {};
    std::map<std::string, std::string> filesAfter = {};  // the whole scratch folder afterwards
  };
  const Row rows[] = {
      {.name = "escape bytes in text mode",
       .arguments = {oddAddress, "\x1b[2Jnowhere"},
       .status = 1,
       .out =
           textBlock("a" + fffd + "[2Jb", fffd + "]52;c;aGk=" + fffd, fffd + "[6n" + fffd + fffd + "x", five),
       .errHas = {"[1/2] http://www.site.test/" + fffd + "]0;t" + fffd + fffd + "31m?id=5\n",
                  "kelvora-cli: " + fffd + "[2Jnowhere: 网址似乎有误\n"},
       .errLacks = {"\x1b", "\x07", "\xC2\x9B"}},
      {.name = "escape bytes in JSON mode are escaped exactly",
       .arguments = {"-j", oddAddress, "\x1b[2Jnowhere"},
       .status = 1,
       .out =
           "{\"address\":\"http://www.site.test/\\u001b]0;t\\u0007\xC2\x9B"
           "31m?id=5\",\"id\":\"5\","
           "\"topic\":\"a\\u001b[2Jb\",\"lecturer\":\"\\u001b]52;c;aGk=\\u0007\",\"description\":\"\\u001b["
           "6n\\b\\rx\","
           "\"video\":\"" +
           five + "/000.asf\",\"vga\":\"" + five +
           "/Screen.vga\"}\n"
           "{\"address\":\"\\u001b[2Jnowhere\",\"error\":\"网址似乎有误\",\"error_kind\":\"bad_address\"}\n",
       .errLacks = {"\x1b", "\x07"}},
      {.name = "a list with a UTF-8 name",
       .arguments = {"-q", "--downlist", "@/列表.txt", "http://www.site.test/?id=1"},
       .status = 0,
       .out = textBlock("第一课", "张老师", "入门", one),
       .filesAfter = {{"列表.txt", listOf({{gbkOf("第一课"), one}})}}},
      {.name = "a list in a folder with a Chinese name",
       .arguments = {"--downlist", "@/下载/list.txt", "http://www.site.test/?id=2"},
       .filesBefore = {{"下载/", ""}},
       .status = 0,
       .out = textBlock("第二课", "李老师", "进阶", two),
       .filesAfter = {{"下载/", ""}, {"下载/list.txt", listOf({{gbkOf("第二课"), two}})}}},
      {.name = "an existing list stays when every lookup fails",
       .arguments = {"--downlist", "@/list.txt", "http://www.site.test/?id=3", "no id"},
       .filesBefore = {{"list.txt", "keep me"}},
       .status = 1,
       .out = "",
       .errHas = {"no lesson was found; the download list "},
       .filesAfter = {{"list.txt", "keep me"}}},
      {.name = "a list that cannot be written whole leaves the old one and no temporary file",
       .arguments = {"-j", "--downlist", "@/list.txt", "http://www.site.test/?id=7"},
       .setup = fileSizeLimit(4096),
       .filesBefore = {{"list.txt", "keep me"}},
       .status = 1,
       .out = "{\"address\":\"http://www.site.test/?id=7\",\"id\":\"7\",\"topic\":\"" + longTopic +
              "\",\"lecturer\":\"L\",\"description\":\"D\",\"video\":\"" + s.folder("/seven/000.asf") +
              "\",\"vga\":\"" + s.folder("/seven/Screen.vga") + "\"}\n",
       .errHas = {"cannot write the download list "},
       .filesAfter = {{"list.txt", "keep me"}}},
      {.name = "a list named by a folder is an error and nothing is written",
       .arguments = {"-q", "--downlist", "@/list.txt", "http://www.site.test/?id=1"},
       .filesBefore = {{"list.txt/", ""}},
       .status = 1,
       .out = textBlock("第一课", "张老师", "入门", one),
       .errHas = {"cannot write the download list ", "/list.txt: Is a directory\n"},
       .filesAfter = {{"list.txt/", ""}}},
      {.name = "a list with a name of 250 bytes",
       .arguments = {"-q", "--downlist", "@/" + std::string(246, 'n') + ".txt", "http://www.site.test/?id=1"},
       .status = 0,
       .out = textBlock("第一课", "张老师", "入门", one),
       .filesAfter = {{std::string(246, 'n') + ".txt", listOf({{gbkOf("第一课"), one}})}}},
      {.name = "a full device on standard output",
       .arguments = {"--jobs", "1", "--downlist", "@/list.txt", "http://www.site.test/?id=1",
                     "http://www.site.test/?id=2"},
       .setup = outputTo("/dev/full"),
       .status = 1,
       .out = "",
       .errHas = {"kelvora-cli: cannot write to standard output\n"},
       .filesAfter = {{"list.txt", listOf({{gbkOf("第一课"), one}})}}},
      {.name = "comment lines in a batch file",
       .arguments = {"-a", "-"},
       .setup = inputOf(
           "# http://www.site.test/?id=2\n   ;http://www.site.test/?id=2\r\n\thttp://www.site.test/?id=1\n"),
       .status = 0,
       .out = textBlock("第一课", "张老师", "入门", one),
       .errLacks = {"id=2"}},
      {.name = "an over-long batch line is a bad address, not kept whole",
       .arguments = {"-j", "-a", "-"},
       .setup = inputOf(overLongLine + "\nhttp://www.site.test/?id=1\n"),
       .status = 1,
       .out = "{\"address\":\"" + overLongLine.substr(0, 60) +
              "\xE2\x80\xA6\",\"error\":\"网址似乎有误\",\"error_kind\":\"bad_address\"}\n"
              "{\"address\":\"http://www.site.test/"
              "?id=1\",\"id\":\"1\",\"topic\":\"第一课\",\"lecturer\":\"张老师\","
              "\"description\":\"入门\",\"video\":\"" +
              one + "/000.asf\",\"vga\":\"" + one + "/Screen.vga\"}\n",
       // Standard input is not counted ahead: progress shows no count.
       .errHas = {"[1] " + overLongLine.substr(0, 60) + "\xE2\x80\xA6\n", "[2] http://www.site.test/?id=1\n"},
       .errLacks = {std::string(200, 'A')}},
      {.name = "get-url prints the media addresses only",
       .arguments = {"-g", "-q", "http://www.site.test/?id=1", "http://www.site.test/?id=3",
                     "http://www.site.test/?id=2"},
       .status = 1,
       .out = one + "/000.asf\n" + one + "/Screen.vga\n" + two + "/000.asf\n" + two + "/Screen.vga\n",
       .errHas = {"kelvora-cli: http://www.site.test/?id=3: 获取失败："},
       .errLacks = {"[1/3]"}},
  };
  // Each row gets a fresh scratch folder, so filesAfter lists only what that row's run left.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScratchDir dir;
    for (const auto& [name, content] : row.filesBefore) {
      // A trailing slash makes a folder instead of a file.
      if (name.ends_with('/')) {
        std::filesystem::create_directory(dir / name);
      } else {
        writeFileBytes(dir / name, content);
      }
    }
    std::vector<std::string> arguments = {"--site-host", s.site.host()};
    for (const std::string& argument : row.arguments) {
      // "@/list.txt" becomes the scratch folder's path followed by "/list.txt".
      arguments.push_back(argument.starts_with("@") ? dir.path().string() + argument.substr(1) : argument);
    }
    const CliRun run = runCli(arguments, row.setup);

    EXPECT_EQ(run.status, row.status) << run.err;
    EXPECT_EQ(run.out, row.out);
    for (const std::string& part : row.errHas) EXPECT_THAT(run.err, HasSubstr(part));
    for (const std::string& part : row.errLacks) EXPECT_THAT(run.err, Not(HasSubstr(part)));
    std::map<std::string, std::string> after;
    // Every entry in the folder is collected, nested ones included, so a leftover temporary file
    // or a file in the wrong place makes the maps differ.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      const std::string name = std::filesystem::relative(entry.path(), dir.path()).string();
      if (entry.is_directory()) {
        after[name + "/"] = "";
      } else {
        after[name] = readFileBytes(entry.path());
      }
    }
    EXPECT_EQ(after, row.filesAfter);
  }
}

// What stands at the list's name decides how it is written: a link is
// followed and the file it points to replaced in its own folder, a FIFO is
// written into.
TEST(Companion, DownlistGoesWhereTheNamePoints) {
  namespace fs = std::filesystem;
  Site s;
  const std::string list = listOf({{gbkOf("第一课"), s.folder("/one")}});
  // Sorted, so the checks do not depend on the order in which the folder is read.
  const auto entriesOf = [](const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  struct Case {
    std::string name;
    // Puts something at dir/"list" before the run.
    std::function<void(const fs::path& dir)> before;
    // Checks the scratch folder after the run.
    std::function<void(const fs::path& dir)> after;
  };
  // Declared outside the cases so that the FIFO case's before and after functions share it by
  // reference.
  std::future<std::string> reader;
  const Case cases[] = {
      {.name = "a link to a file in another folder",
       .before =
           [](const fs::path& dir) {
             fs::create_directory(dir / "real");
             writeFileBytes(dir / "real" / "list.txt", "old");
             // After the run, the replaced file must still have these permissions.
             fs::permissions(dir / "real" / "list.txt", fs::perms(0640));
             // The link's target is relative, resolved from the link's own folder.
             fs::create_symlink("real/list.txt", dir / "list");
           },
       .after =
           [&](const fs::path& dir) {
             EXPECT_TRUE(fs::is_symlink(dir / "list"));
             std::error_code error;
             // The link itself stays, with its target unchanged; only the file it points to is
             // rewritten.
             EXPECT_EQ(fs::read_symlink(dir / "list", error), "real/list.txt");
             EXPECT_EQ(readFileBytes(dir / "real" / "list.txt"), list);
             EXPECT_EQ(fs::status(dir / "real" / "list.txt").permissions(), fs::perms(0640));
             // No temporary file is left in either folder.
             EXPECT_THAT(entriesOf(dir), ElementsAre("list", "real"));
             EXPECT_THAT(entriesOf(dir / "real"), ElementsAre("list.txt"));
           }},
      {.name = "a link to a file not there yet",
       .before =
           [](const fs::path& dir) {
             fs::create_directory(dir / "real");
             // This link is absolute and points to a file that does not exist yet; the run creates
             // it.
             fs::create_symlink(dir / "real" / "new.txt", dir / "list");
           },
       .after =
           [&](const fs::path& dir) {
             EXPECT_TRUE(fs::is_symlink(dir / "list"));
             EXPECT_EQ(readFileBytes(dir / "real" / "new.txt"), list);
             EXPECT_THAT(entriesOf(dir / "real"), ElementsAre("new.txt"));
           }},
      {.name = "a FIFO with a reader",
       .before =
           [&](const fs::path& dir) {
             ASSERT_EQ(::mkfifo((dir / "list").c_str(), 0600), 0);
             // Opened before the run, without waiting for a writer: a reader
             // that waited in open would wait forever if the FIFO were replaced.
             const int fd = ::open((dir / "list").c_str(), O_RDONLY | O_NONBLOCK);
             ASSERT_GE(fd, 0);
             // With O_NONBLOCK, a read returns 0 while no writer has the FIFO open, or -1 when
             // there is no data. A 0 before any data means the writer has not come yet, so the
             // reader keeps polling; a 0 after data, or 20 s, ends it.
             reader = std::async(std::launch::async, [fd] {
               std::string got;
               const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
               while (std::chrono::steady_clock::now() < giveUp) {
                 char buffer[4096];
                 const ssize_t n = ::read(fd, buffer, sizeof buffer);
                 if (n > 0) {
                   got.append(buffer, static_cast<std::size_t>(n));
                 } else if (n == 0 && !got.empty()) {
                   break;  // the writer is done
                 } else {
                   std::this_thread::sleep_for(std::chrono::milliseconds(5));
                 }
               }
               ::close(fd);
               return got;
             });
           },
       .after =
           [&](const fs::path& dir) {
             // get waits for the reader thread to finish.
             EXPECT_EQ(reader.get(), list);
             // Still a FIFO: it was written into, not replaced by a regular file.
             EXPECT_EQ(fs::status(dir / "list").type(), fs::file_type::fifo);
             EXPECT_THAT(entriesOf(dir), ElementsAre("list"));
           }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    c.before(dir.path());
    // -q keeps progress off standard error, which must stay empty.
    const CliRun run = runCli({"-q", "--site-host", s.site.host(), "--downlist", (dir / "list").string(),
                               "http://www.site.test/?id=1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    c.after(dir.path());
  }
}

TEST(Companion, AFoundLessonWithoutItsIndexPageGivesOneWarningLine) {
  FakeSite site;
  // The frame page leads to a folder whose index page is not there (404).
  site.serveOk("/iframe.aspx?url=4", framePageBody(site.address("/four")));
  const CliRun run = runCli({"--site-host", site.host(), "http://www.site.test/?id=4"});

  EXPECT_EQ(run.status, 0);
  // The texts are empty, but the media addresses still come from the folder.
  EXPECT_EQ(run.out, textBlock("", "", "", site.address("/four")));
  // The exit status stays 0, and the warning takes exactly one line on standard error.
  EXPECT_EQ(run.err,
            "kelvora-cli: http://www.site.test/?id=4: warning: the lesson's index page could not be read "
            "(服务器返回 "
            "404); its topic, lecturer and description are empty\n");
}

TEST(Companion, AFoundLessonWithFewerThanFourCellsGivesOneWarningNamingThem) {
  struct Case {
    std::string name;
    std::string index;
    std::string warning;  // empty: none
  };
  const Case cases[] = {
      {"four cells", indexPageBody({"T", "L", "-", "D"}), ""},
      {"one cell", indexPageBody({"T"}), "the lesson's index page has 1 of 4 cells; "},
      {"no cell", "<html></html>\r\n", "the lesson's index page has 0 of 4 cells; "},
      {"a page cut at a zero byte", std::string("<td >T</td>\r\n\0", 14) + indexPageBody({"L", "-", "D"}),
       "the lesson's index page has 1 of 4 cells (its text ends at a zero byte); "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSite site;
    site.serveOk("/iframe.aspx?url=4", framePageBody(site.address("/four")));
    site.serveOk("/four/frmleftdown.htm", c.index);
    // -g prints only the two media addresses, so standard output is the same in every case and
    // only the warning varies.
    const CliRun run = runCli({"-g", "--site-host", site.host(), "http://www.site.test/?id=4"});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, site.address("/four/000.asf") + "\n" + site.address("/four/Screen.vga") + "\n");
    EXPECT_EQ(run.err, c.warning.empty() ? ""
                                         : "kelvora-cli: http://www.site.test/?id=4: warning: " + c.warning +
                                               "the texts of the missing cells are empty\n");
  }
}

using kelvora::testing::kSanitized;

// Sixteen lessons at once whose pages announce the body cap and send a few
// hundred bytes: memory follows what arrived, not what was announced.
TEST(Companion, AnswersAnnouncingTheBodyCapCostOnlyWhatTheySend) {
  kelvora::testing::LoopbackServer server;
  server.setHandler([&](const kelvora::testing::RecordedRequest& request) {
    // substr(17) drops "/iframe.aspx?url=", which is 17 bytes, leaving the id; each lesson's
    // folder is /l followed by its id.
    std::string body = request.target.starts_with("/iframe.aspx")
                           ? framePageBody(server.address("/l" + request.target.substr(17)))
                           : indexPageBody({"T", "L", "-", "D"});
    // Every body is padded or cut to exactly 300 bytes.
    body.resize(300, ' ');
    // The announced length is 64 << 20 = 67,108,864 bytes, while only 300 are sent before the
    // connection closes.
    return kelvora::testing::Reply{kelvora::testing::LoopbackServer::response(
        "HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(64 << 20), "Connection: close"}, body)};
  });
  // Sixteen jobs let all sixteen lookups run at once.
  std::vector<std::string> arguments = {"-g", "-q", "--jobs", "16", "--site-host", server.hostPort()};
  for (int i = 1; i <= 16; ++i) arguments.push_back("http://www.site.test/?id=" + std::to_string(i));
  const CliRun run = runCli(arguments);

  EXPECT_EQ(run.status, 0) << run.err;
  // Two media addresses per lesson make 16 × 2 = 32 lines, and the frame page plus index page per
  // lesson make 32 requests.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 32) << run.out;
  EXPECT_EQ(server.requestCount(), 32u);
  // Sixteen lessons holding what was announced would need 2 GiB at least; a
  // sanitizer's own memory takes some 100 MB more.
  EXPECT_LT(run.maxResidentKb, (kSanitized ? 300 : 100) * 1024) << run.err;
}

// A site that sets a store's worth of cookies with every frame page: each
// lookup starts from a store of its own, so the work per lesson (cookies
// sent) stays the same however long the batch.
TEST(Companion, ACookieFloodCostsEveryLookupTheSame) {
  using kelvora::testing::LoopbackServer;
  constexpr int lessons = 30;
  constexpr int cookiesPerAnswer = 50;
  LoopbackServer server;
  server.setHandler([&](const kelvora::testing::RecordedRequest& request) {
    if (!request.target.starts_with("/iframe.aspx?url=")) {
      // Anything but a frame page gets the same four-cell index page.
      return kelvora::testing::Reply{LoopbackServer::okResponse(indexPageBody({"T", "L", "-", "D"}))};
    }
    const std::string id = request.target.substr(17);
    std::vector<std::string> headers;
    for (int i = 0; i < cookiesPerAnswer; ++i) {
      // Each cookie name is c, the id, an underscore and the counter, so each lookup's cookies can
      // be told apart; each value is 200 bytes of 'v'.
      headers.push_back("Set-Cookie: c" + id + "_" + std::to_string(i) + "=" + std::string(200, 'v') +
                        "; path=/");
    }
    return kelvora::testing::Reply{
        LoopbackServer::okResponse(headers, framePageBody(server.address("/l" + id)))};
  });
  // One job makes the lookups run one after another, so a store shared between them would carry
  // earlier cookies into later requests.
  std::vector<std::string> arguments = {"-g", "-q", "--jobs", "1", "--site-host", server.hostPort()};
  for (int i = 1; i <= lessons; ++i) arguments.push_back("http://www.site.test/?id=" + std::to_string(i));
  const CliRun run = runCli(arguments);

  EXPECT_EQ(run.status, 0) << run.err;
  const auto requests = server.requests();
  // 2 × 30 = 60 requests: a frame page and an index page per lesson.
  ASSERT_EQ(requests.size(), 2u * lessons);
  for (const auto& request : requests) {
    SCOPED_TRACE(request.target);
    const std::optional<std::string> cookie = request.header("Cookie");
    if (request.target.starts_with("/iframe.aspx?url=")) {
      // A lookup's first request carries nothing from the lookups before it.
      EXPECT_FALSE(cookie.has_value()) << cookie->substr(0, 40);
    } else {
      // Its second one carries exactly what its own frame page set.
      ASSERT_TRUE(cookie.has_value());
      // For "/l12/frmleftdown.htm", the next '/' after index 1 is at 4, so substr(2, 2) gives
      // "12".
      const std::string id = request.target.substr(2, request.target.find('/', 1) - 2);
      // The values hold no '=', so 50 '=' signs mean exactly 50 cookies.
      EXPECT_EQ(std::count(cookie->begin(), cookie->end(), '='), cookiesPerAnswer);
      std::size_t own = 0;
      // 50 names with this lesson's prefix, out of 50 in all, show that every cookie sent came
      // from its own frame page.
      for (std::size_t at = cookie->find("c" + id + "_"); at != std::string::npos;
           at = cookie->find("c" + id + "_", at + 1)) {
        ++own;
      }
      EXPECT_EQ(own, static_cast<std::size_t>(cookiesPerAnswer));
    }
  }
}

TEST(Companion, ALessonThatExhaustsMemoryFailsAloneAndTheListIsWritten) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory does not fit under a data limit";
  Site s;
  // A 60 MiB frame page, more than the limit below leaves, between two small lessons.
  s.site.serveOk("/iframe.aspx?url=big", "<html>" + std::string(60u << 20, ' ') + "</html>\r\n");
  ScratchDir dir;
  CliSetup setup;
  // The limit is 40u << 20 = 41,943,040 bytes, against a page of 60u << 20 = 62,914,560 bytes.
  setup.dataLimit = 40u << 20;
  const CliRun run =
      runCli({"-j", "--jobs", "1", "--site-host", s.site.host(), "--downlist", (dir / "list.txt").string(),
              "http://www.site.test/?id=1", "http://www.site.test/?id=big", "http://www.site.test/?id=2"},
             setup);

  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<std::string> lines = linesOf(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out << run.err;
  EXPECT_THAT(lines[0], StartsWith("{\"address\":\"http://www.site.test/?id=1\",\"id\":\"1\",\"topic\""));
  // The memory failure is reported as too_large for that lesson only, and the lessons on either
  // side still succeed.
  EXPECT_EQ(lines[1],
            "{\"address\":\"http://www.site.test/?id=big\",\"id\":\"big\",\"error\":\"获取失败：页面过大\","
            "\"error_kind\":\"too_large\"}");
  EXPECT_THAT(lines[2], StartsWith("{\"address\":\"http://www.site.test/?id=2\",\"id\":\"2\",\"topic\""));
  // The list holds both found lessons, lesson 2 first.
  EXPECT_EQ(readFileBytes(dir / "list.txt"),
            listOf({{gbkOf("第一课"), s.folder("/one")}, {gbkOf("第二课"), s.folder("/two")}}));
}

// Each outcome is dropped once written and the batch file is read as the
// lookups go: a long batch costs no more memory than a short one.
TEST(Companion, ALongBatchIsLookedUpInFlatMemory) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's own memory would swamp what is measured";
  Site s;
  ScratchDir dir;
  constexpr int lines = 300000;
  std::string batch;
  // 300,000 lines of "x", each a bad address that asks the site nothing.
  for (int i = 0; i < lines; ++i) batch += "x\n";
  writeFileBytes(dir / "batch.txt", batch);
  // Frees the test's own copy; the limit below measures the child only.
  batch = {};
  const CliRun run = runCli({"-q", "--site-host", s.site.host(), "-a", (dir / "batch.txt").string()});

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // One error line per batch line and no progress lines, since -q is given.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), lines);
  EXPECT_THAT(run.err, EndsWith("kelvora-cli: x: 网址似乎有误\n"));
  EXPECT_EQ(s.site.requestCount(), 0u);
  // Every outcome held to the end would take about 75 MB more.
  EXPECT_LT(run.maxResidentKb, 40 * 1024);
}

TEST(Companion, AClosedStandardOutputFailsTheRunAndLeavesTheListClean) {
  Site s;
  ScratchDir dir;
  CliSetup setup;
  // Descriptor 1 is closed before the program starts.
  setup.outputIsClosed = true;
  const CliRun run = runCli(
      {"--site-host", s.site.host(), "--downlist", (dir / "list.txt").string(), "http://www.site.test/?id=1"},
      setup);
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("kelvora-cli: cannot write to standard output\n"));
  // The list is still written with the lesson found.
  EXPECT_EQ(readFileBytes(dir / "list.txt"), listOf({{gbkOf("第一课"), s.folder("/one")}}));
}

TEST(Companion, AClosedPipeEndsTheRunQuietly) {
  Site s;
  // A pipe with no reader: the run ends with status 1 and says nothing on standard error.
  const CliRun run = runCli({"--site-host", s.site.host(), "http://www.site.test/?id=1"}, closedPipe());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
}

TEST(Companion, AnInterruptWritesTheLessonsCompletedAndEndsWithTheSignalsStatus) {
  struct Case {
    int signal;
    int status;
    std::string note;
    bool fromStandardInput = false;  // the addresses come as a batch on standard input, not counted
  };
  // Each status is 128 plus the signal number: 2 for SIGINT gives 130, 15 for SIGTERM gives 143,
  // and 1 for SIGHUP gives 129.
  const Case cases[] = {
      {.signal = SIGINT, .status = 130, .note = "kelvora-cli: interrupted; 1 of 3 lookups completed"},
      {.signal = SIGTERM, .status = 143, .note = "kelvora-cli: terminated; 1 of 3 lookups completed"},
      {.signal = SIGHUP, .status = 129, .note = "kelvora-cli: hung up; 1 of 3 lookups completed"},
      {.signal = SIGHUP,
       .status = 129,
       .note = "kelvora-cli: hung up; 1 lookup completed",
       .fromStandardInput = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    SlowSite site;
    site.serveLesson("1", "/one", {gbkOf("第一课"), "A", "-", "B"});
    // The second lesson's frame page is held back far longer than the test waits.
    site.serveLesson("2", "/two", {"T2"}, 120000);
    site.serveLesson("3", "/three", {"T3"});
    ScratchDir dir;
    writeFileBytes(dir / "list.txt", "old");
    const std::vector<std::string> addresses = {"http://www.site.test/?id=1", "http://www.site.test/?id=2",
                                                "http://www.site.test/?id=3"};
    std::vector<std::string> arguments = {"--site-host", site.host(),  "--jobs",
                                          "1",           "--downlist", (dir / "list.txt").string()};
    CliSetup setup;
    if (c.fromStandardInput) {
      // Addresses read from standard input are not counted ahead, so the note gives no total.
      arguments.insert(arguments.end(), {"-a", "-"});
      for (const std::string& address : addresses) setup.input += address + "\n";
    } else {
      arguments.insert(arguments.end(), addresses.begin(), addresses.end());
    }
    CliProcess cli(arguments, setup);
    // Lesson 1 is done once lesson 2 is asked for.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 10 ms for up to 30 s.
    while (!site.saw("/iframe.aspx?url=2") && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(site.saw("/iframe.aspx?url=2"));
    cli.signal(c.signal);
    // Ends after its grace period even while the held fetch cannot be interrupted.
    const CliRun run = cli.wait();

    EXPECT_EQ(run.status, c.status) << run.err;
    // Only lesson 1 is printed, and only lesson 1 replaces "old" in the list.
    EXPECT_EQ(run.out, textBlock("第一课", "A", "B", site.address("/one")));
    EXPECT_EQ(readFileBytes(dir / "list.txt"), listOf({{gbkOf("第一课"), site.address("/one")}}));
    EXPECT_THAT(run.err, HasSubstr(c.note));
    // Lesson 3 was never requested.
    EXPECT_FALSE(site.saw("/iframe.aspx?url=3"));
  }
}

// Writing the list into a FIFO nobody reads waits for a reader, as any
// writer of a FIFO does; a second signal ends that wait and the process.
TEST(Companion, ASecondSignalEndsARunWaitingToWriteItsList) {
  Site s;
  ScratchDir dir;
  // A FIFO at the list's name, with no reader.
  ASSERT_EQ(::mkfifo((dir / "list").c_str(), 0600), 0);
  CliProcess cli(
      {"--site-host", s.site.host(), "--downlist", (dir / "list").string(), "http://www.site.test/?id=1"});
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Two requests mean lesson 1's frame page and index page were both fetched.
  while (s.site.requestCount() < 2 && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(s.site.requestCount(), 2u);
  // The pauses give the program time to reach the list, and to handle the first interrupt before
  // the second arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cli.signal(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cli.signal(SIGINT);
  const CliRun run = cli.wait();

  // 130 is the status for SIGINT, 128 + 2.
  EXPECT_EQ(run.status, 130);
  EXPECT_EQ(run.out, textBlock("第一课", "张老师", "入门", s.folder("/one")));
  // The FIFO is left in place, not replaced by a file.
  EXPECT_EQ(std::filesystem::status(dir / "list").type(), std::filesystem::file_type::fifo);
}

TEST(Companion, AnEndlessBatchLineIsReadInBoundedMemoryAndAnInterruptEndsIt) {
  Site s;
  // /dev/zero gives zero bytes without end and never a newline, so the first batch line never
  // ends.
  CliProcess cli({"--site-host", s.site.host(), "--batch-file", "/dev/zero"});
  // Long enough for an unbounded reader to hold hundreds of megabytes.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  cli.signal(SIGINT);
  const CliRun run = cli.wait();
  EXPECT_EQ(run.status, 130);
  EXPECT_EQ(run.out, "");
  // Peak memory stays under 100 MiB after 3 s of reading, and no lookup was started.
  EXPECT_LT(run.maxResidentKb, 100 * 1024) << run.err;
  EXPECT_EQ(s.site.requestCount(), 0u);
}

TEST(Companion, JobsGiveTheOutputListAndStatusOfTheSequentialRun) {
  SlowSite site;
  // Earlier lessons answer later, so that lookups in parallel end out of order.
  std::vector<std::string> addresses;
  for (int i = 1; i <= 8; ++i) {
    const std::string id = std::to_string(i);
    // Lesson 5 is not served, so its frame page gets the site's 404.
    if (i != 5)
      site.serveLesson(id, "/l" + id, {gbkOf("第" + id + "课"), "L" + id, "-", "D" + id}, (9 - i) * 40);
    addresses.push_back("http://www.site.test/?id=" + id);
  }
  // The bad address goes in at index 3, between lessons 3 and 4.
  addresses.insert(addresses.begin() + 3, "no id here");

  for (const char* mode : {"--quiet", "--json", "--get-url"}) {
    SCOPED_TRACE(mode);
    std::vector<CliRun> runs;
    std::vector<std::string> lists;
    // The same command runs with 1, 4 and 16 jobs; the run with one job is the reference.
    for (const char* jobs : {"1", "4", "16"}) {
      ScratchDir dir;
      std::vector<std::string> arguments = {
          mode, "--site-host", site.host(), "--downlist", (dir / "list.txt").string(), "--jobs", jobs};
      arguments.insert(arguments.end(), addresses.begin(), addresses.end());
      runs.push_back(runCli(arguments));
      lists.push_back(readFileBytes(dir / "list.txt"));
    }
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].status, 1);  // the address without an id, and lesson 5 (not served)
    std::vector<std::pair<std::string, std::string>> expected;
    for (int i = 1; i <= 8; ++i) {
      if (i != 5)
        expected.push_back({gbkOf("第" + std::to_string(i) + "课"), site.address("/l" + std::to_string(i))});
    }
    // The sequential list holds the seven served lessons, lesson 8 first.
    EXPECT_EQ(lists[0], listOf(expected));
    // Each parallel run must match the sequential one byte for byte in status, output and list.
    for (std::size_t i = 1; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].status, runs[0].status);
      EXPECT_EQ(runs[i].out, runs[0].out);
      EXPECT_EQ(lists[i], lists[0]);
    }
  }
}

}  // namespace
}  // namespace kelvora::cli
