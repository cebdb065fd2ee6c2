// kelvora-cli -d run as a process against a loopback site that serves
// lessons and their media with Range: the layout, the JSON files array,
// resuming after an interrupt, the pool shared by lookups and transfers,
// and the live progress line on a pseudo-terminal.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/temp_dir.h"
#include "support/fake_site.h"
#include "support/loopback_server.h"
#include "support/process.h"

namespace kelvora::cli {
namespace {

using kelvora::testing::fileBytes;
using kelvora::testing::framePageBody;
using kelvora::testing::gbkOf;
using kelvora::testing::indexPageBody;
using kelvora::testing::LoopbackServer;
using kelvora::testing::Process;
using kelvora::testing::ProcessOptions;
using kelvora::testing::readFileBytes;
using kelvora::testing::RecordedRequest;
using kelvora::testing::Reply;
using kelvora::testing::ScratchDir;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

// A site of lessons whose folders hold the two media files, served with
// Range; it counts the requests being answered at once.
class MediaSite {
 public:
  struct Lesson {
    std::string topic;  // UTF-8
    std::string video;
    std::string screen;
  };

  // The handler sends each request to answer(). server_ is declared last, so it is built after the
  // mutex, maps and counters that its handler reads.
  MediaSite() : server_([this](const RecordedRequest& request) { return answer(request); }) {}

  // Folders are named "/l" plus the number of lessons added so far, so the first lesson gets "/l0"
  // and the second "/l1". Adding an id a second time points it at a new folder and leaves the old
  // lesson in lessons_.
  void add(const std::string& id, Lesson lesson) {
    std::lock_guard lock(mutex_);
    const std::string folder = "/l" + std::to_string(lessons_.size());
    folders_[id] = folder;
    lessons_[folder] = std::move(lesson);
  }
  // Media bodies go out `slice` bytes at a time with a pause of `pauseMs` before each.
  void pace(std::size_t slice, int pauseMs) {
    // Both values are atomics, so a test can change the pace between runs while the server thread
    // is reading them.
    slice_ = slice;
    pauseMs_ = pauseMs;
  }
  // Each answer is held this long before it goes (the answers overlap).
  void holdAnswers(int ms) { holdMs_ = ms; }

  std::string host() const { return server_.hostPort(); }
  // This is the highest count of answers that were in progress at the same time. Every request
  // counts, not only media requests.
  int mostAtOnce() const { return mostAtOnce_.load(); }
  // The media requests, target and Range header.
  std::vector<std::pair<std::string, std::string>> mediaRequests() const {
    // The server's record covers every run made against this site. A test can therefore compare
    // counts from before and after a second run.
    std::vector<std::pair<std::string, std::string>> seen;
    for (const RecordedRequest& request : server_.requests()) {
      // A request with no Range header is listed with an empty string, so a full fetch can be told
      // apart from a resume.
      if (request.target.ends_with(".asf") || request.target.ends_with(".vga"))
        seen.emplace_back(request.target, request.header("Range").value_or(""));
    }
    return seen;
  }

 private:
  Reply answer(const RecordedRequest& request) {
    // When compare_exchange_weak fails, it reloads `most`. The loop ends once mostAtOnce_ already
    // holds a value of at least `now`, so racing threads can only raise the maximum.
    const int now = ++atOnce_;
    for (int most = mostAtOnce_.load(); now > most && !mostAtOnce_.compare_exchange_weak(most, now);) {
    }
    // The hold happens inside the counted window but outside mutex_. This lets held answers
    // overlap and be seen as concurrent.
    if (holdMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(holdMs_));
    Reply reply = reply_(request);
    --atOnce_;
    return reply;
  }

  // This routes frame pages by lesson id, index pages by folder, and the two media files with
  // Range support. Anything else gets a 404.
  Reply reply_(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    const std::string& target = request.target;
    const std::string frame = "/iframe.aspx?url=";
    // A frame request carries the lesson id after "url=". For example, "/iframe.aspx?url=1001"
    // gives a frame page that points at that lesson's folder on this server.
    if (target.starts_with(frame)) {
      const auto folder = folders_.find(target.substr(frame.size()));
      if (folder == folders_.end()) return Reply{LoopbackServer::response("HTTP/1.1 404 Not Found", {}, "")};
      return Reply{LoopbackServer::okResponse(framePageBody(server_.address(folder->second)))};
    }
    // Targets are split at the last slash, so "/l0/000.asf" becomes the folder "/l0" and the name
    // "000.asf".
    const std::size_t slash = target.rfind('/');
    const auto lesson = lessons_.find(target.substr(0, slash));
    const std::string name = target.substr(slash + 1);
    if (lesson == lessons_.end()) return Reply{LoopbackServer::response("HTTP/1.1 404 Not Found", {}, "")};
    if (name == "frmleftdown.htm") {
      return Reply{LoopbackServer::okResponse(
          indexPageBody({gbkOf(lesson->second.topic), gbkOf("讲师"), "x", gbkOf("描述")}))};
    }
    if (name != "000.asf" && name != "Screen.vga")
      return Reply{LoopbackServer::response("HTTP/1.1 404 Not Found", {}, "")};
    const std::string& content = name == "000.asf" ? lesson->second.video : lesson->second.screen;
    std::size_t first = 0;
    const auto range = request.header("Range");
    // std::stoul stops at the '-', so "bytes=100000-" starts at 100000. Any end of the range is
    // ignored, and the rest of the file is sent.
    if (range && range->starts_with("bytes=")) first = std::stoul(range->substr(6));
    if (first >= content.size() && first > 0) {
      return Reply{LoopbackServer::response("HTTP/1.1 416 Range Not Satisfiable",
                                            {"Content-Range: bytes */" + std::to_string(content.size())},
                                            "")};
    }
    // The ETag is only the content size in quotes, so it stays the same across runs as long as the
    // content does.
    std::vector<std::string> headers{"ETag: \"" + std::to_string(content.size()) + "\""};
    if (first > 0) {
      // For example, a start of 100000 in a 2097152-byte file gives "bytes
      // 100000-2097151/2097152".
      headers.push_back("Content-Range: bytes " + std::to_string(first) + "-" +
                        std::to_string(content.size() - 1) + "/" + std::to_string(content.size()));
    }
    Reply reply{LoopbackServer::response(first > 0 ? "HTTP/1.1 206 Partial Content" : "HTTP/1.1 200 OK",
                                         headers, content.substr(first))};
    if (pauseMs_ > 0) {
      reply.byteIntervalMs = pauseMs_;
      reply.trickleSlice = slice_;
      // trickleFrom is the length of the status line and headers: the whole response minus the
      // body. The headers go out at once and only the body is paced.
      reply.trickleFrom = reply.bytes.size() - (content.size() - first);
    }
    return reply;
  }

  std::mutex mutex_;
  std::map<std::string, std::string> folders_;  // id -> folder
  std::map<std::string, Lesson> lessons_;       // folder -> lesson
  // A pause of 0 turns pacing off, whatever the slice is.
  std::atomic<std::size_t> slice_{1};
  std::atomic<int> pauseMs_{0};
  std::atomic<int> holdMs_{0};
  std::atomic<int> atOnce_{0};
  std::atomic<int> mostAtOnce_{0};
  LoopbackServer server_;
};

// Only the id reaches MediaSite, as the url= of a frame request. cliWords adds --site-host so that
// the run talks to the loopback server.
std::string lessonAddress(const std::string& id) {
  return "http://www.example.test/lesson.aspx?id=" + id;
}

std::vector<std::string> cliWords(const MediaSite& site, const fs::path& dir, std::vector<std::string> more) {
  // -P names the folder that lesson folders are made in. The -d runs in this file write their
  // files under that folder.
  std::vector<std::string> words = {KELVORA_CLI_PATH, "-d", "-P", dir.string(), "--site-host", site.host()};
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

// This waits for the process to end and returns its exit code along with the captured standard
// output and standard error.
testing::ProcessEnd runCli(const std::vector<std::string>& words) {
  ProcessOptions options;
  options.captureOutput = true;
  Process process(words, options);
  return process.wait();
}

// 300000 bytes is 292.97 KiB, which prints as "293.0 KiB". The second run has to find both files
// complete without asking for any media at all.
TEST(Downloads, BothFilesOfALessonGoIntoItsFolderAndAreNotFetchedAgain) {
  MediaSite site;
  const std::string video = fileBytes(300000, 1);
  const std::string screen = fileBytes(70000, 2);
  site.add("1001", {"入门 课程", video, screen});
  ScratchDir dir;
  const auto first = runCli(cliWords(site, dir.path(), {"-j", lessonAddress("1001")}));
  EXPECT_EQ(first.exitCode, 0) << first.err;
  // A lesson's folder is its topic followed by its id in brackets.
  const fs::path folder = dir / "入门 课程 [1001]";
  EXPECT_TRUE(readFileBytes(folder / "000.asf") == video);
  EXPECT_TRUE(readFileBytes(folder / "Screen.vga") == screen);
  // The files array lists 000.asf before Screen.vga, each with its full path, its size and its
  // result.
  EXPECT_THAT(first.out,
              HasSubstr(",\"files\":[{\"name\":\"000.asf\",\"path\":\"" + (folder / "000.asf").string() +
                        "\",\"bytes\":300000,\"result\":\"downloaded\"},{\"name\":\"Screen.vga\""));
  // Standard error is no terminal: one line per finished file.
  EXPECT_THAT(first.err, HasSubstr("入门 课程 [1001]/000.asf: downloaded, 293.0 KiB\n"));
  // There is exactly one media request per file; lookups are not counted here.
  EXPECT_EQ(site.mediaRequests().size(), 2u);

  const auto again = runCli(cliWords(site, dir.path(), {"-j", lessonAddress("1001")}));
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("\"bytes\":70000,\"result\":\"already\"}]}"));
  EXPECT_EQ(site.mediaRequests().size(), 2u);  // nothing new was asked for
}

// ':' and '?' both become '_', so the two ids would share "a_b". Both folders must carry a further
// suffix after "a_b-" for them to stay apart.
TEST(Downloads, IdsThatDifferOnlyInCharactersMadeSafeGetTwoFolders) {
  MediaSite site;
  site.add("a:b", {"同名", fileBytes(1000, 3), fileBytes(10, 4)});
  site.add("a?b", {"同名", fileBytes(2000, 5), fileBytes(20, 6)});
  ScratchDir dir;
  const auto run = runCli(cliWords(site, dir.path(), {"-q", lessonAddress("a:b"), lessonAddress("a?b")}));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> folders;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    folders.push_back(entry.path().filename().string());
  ASSERT_EQ(folders.size(), 2u);
  for (const std::string& folder : folders) EXPECT_THAT(folder, ::testing::StartsWith("同名 [a_b-"));
}

TEST(Downloads, AFolderThatCannotBeWrittenFailsEachFileAndTheRun) {
  MediaSite site;
  site.add("7", {"t", fileBytes(1000, 7), fileBytes(10, 8)});
  ScratchDir dir;
  // The -P target is a plain file, so no lesson folder can be made under it.
  kelvora::testing::writeFileBytes((dir / "not a folder").string(), "x");
  const auto run = runCli(cliWords(site, dir / "not a folder", {"-j", lessonAddress("7")}));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.out, HasSubstr("\"bytes\":0,\"result\":\"write_failed\""));
  // The standard error line reads "address: path: write_failed: reason".
  EXPECT_THAT(run.err, HasSubstr(lessonAddress("7") + ": " + (dir / "not a folder").string() +
                                 "/t [7]/000.asf: write_failed: "));
  // The failure is found before any transfer starts, so no media is requested.
  EXPECT_TRUE(site.mediaRequests().empty());
}

TEST(Downloads, AnInterruptKeepsThePartAndTheNextRunResumesIt) {
  MediaSite site;
  // This is 2097152 bytes. Paced at 16 KiB every 10 ms, it takes over a second, which leaves time
  // to interrupt partway through.
  const std::string video = fileBytes(2 << 20, 9);
  site.add("5", {"t", video, fileBytes(100, 10)});
  site.pace(16 * 1024, 10);
  ScratchDir dir;
  const fs::path part = dir / "t [5]" / "000.asf.part";
  ProcessOptions options;
  options.captureOutput = true;
  Process cli(cliWords(site, dir.path(), {lessonAddress("5")}), options);
  std::error_code error;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // After an error, file_size returns the largest uintmax_t. Checking `error` keeps the wait going
  // until the .part file exists and reaches 100000 bytes, or until 20 seconds pass.
  while ((fs::file_size(part, error) < 100000 || error) && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(cli.signal(SIGINT));
  const auto ended = cli.wait();
  // 130 is 128 plus SIGINT's number, 2.
  EXPECT_EQ(ended.exitCode, 130);
  const std::uintmax_t kept = fs::file_size(part, error);
  ASSERT_FALSE(error);
  EXPECT_GE(kept, 100000u);
  EXPECT_LT(kept, video.size());
  EXPECT_FALSE(fs::exists(dir / "t [5]" / "000.asf"));
  // The kept part must be exactly the first `kept` bytes, so a resume can simply append to it.
  EXPECT_TRUE(readFileBytes(part) == video.substr(0, kept));

  // A pause of 0 turns pacing off, so the resumed run finishes quickly.
  site.pace(1, 0);
  const auto again = runCli(cliWords(site, dir.path(), {lessonAddress("5")}));
  EXPECT_EQ(again.exitCode, 0) << again.err;
  const auto media = site.mediaRequests();
  ASSERT_GE(media.size(), 2u);
  // The last two media requests belong to the second run. The second to last is the 000.asf
  // resume, and it must start at the kept size.
  EXPECT_EQ(media[media.size() - 2].second, "bytes=" + std::to_string(kept) + "-");
  EXPECT_TRUE(readFileBytes(dir / "t [5]" / "000.asf") == video);
  EXPECT_FALSE(fs::exists(part));
}

// Four lessons make 4 × 2 = 8 transfers. Frame and index lookups pass through the same count in
// answer(), so a maximum of 2 shows that lookups and transfers share one limit of two.
TEST(Downloads, JobsBoundLookupsAndTransfersTogether) {
  MediaSite site;
  for (int i = 0; i < 4; ++i) site.add(std::to_string(i), {"t", fileBytes(5000, i), fileBytes(500, i + 10)});
  // Every answer is held a while, so that requests would pile up if more
  // than two could be in flight.
  site.holdAnswers(40);
  ScratchDir dir;
  const auto run = runCli(cliWords(
      site, dir.path(),
      {"-q", "--jobs", "2", lessonAddress("0"), lessonAddress("1"), lessonAddress("2"), lessonAddress("3")}));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(site.mediaRequests().size(), 8u);
  EXPECT_LE(site.mostAtOnce(), 2);
  EXPECT_GE(site.mostAtOnce(), 1);
}

TEST(Downloads, TheSameLessonTwiceAtOnceWritesEachFileOnce) {
  MediaSite site;
  const std::string video = fileBytes(400000, 11);
  site.add("9", {"t", video, fileBytes(1000, 12)});
  // The 400000 bytes go out in 25 slices of 16 KiB with a 5 ms pause before each, so the two
  // entries for lesson 9 overlap.
  site.pace(16 * 1024, 5);
  ScratchDir dir;
  const auto run =
      runCli(cliWords(site, dir.path(), {"-j", "--jobs", "2", lessonAddress("9"), lessonAddress("9")}));
  // There is exactly one request per file, even though the lesson was asked for twice.
  const auto media = site.mediaRequests();
  EXPECT_EQ(
      std::count_if(media.begin(), media.end(), [](const auto& m) { return m.first.ends_with(".asf"); }), 1);
  EXPECT_EQ(
      std::count_if(media.begin(), media.end(), [](const auto& m) { return m.first.ends_with(".vga"); }), 1);
  EXPECT_TRUE(readFileBytes(dir / "t [9]" / "000.asf") == video);
  // The second of the two saw the file busy, or already there.
  EXPECT_THAT(run.out, ::testing::ContainsRegex("\"result\":\"(busy|already)\""));
}

TEST(Downloads, OnATerminalTheLineIsRedrawnAndEndsWithTheFinalLine) {
  MediaSite site;
  site.add("3", {"进度", fileBytes(600000, 13), fileBytes(100, 14)});
  site.pace(16 * 1024, 10);
  ScratchDir dir;
  // The master side of a new pseudo-terminal is opened without making it the controlling terminal.
  // grantpt and unlockpt must succeed before the slave name from ptsname can be opened.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  winsize size{};
  // A window of 100 columns is set, so the CLI has a size to read for the progress line.
  size.ws_col = 100;
  size.ws_row = 30;
  ::ioctl(master, TIOCSWINSZ, &size);
  const std::vector<std::string> words = cliWords(site, dir.path(), {lessonAddress("3")});
  std::vector<char*> argv;
  // execv takes non-const char pointers, so it is given a copy that stays alive until exec.
  std::vector<std::string> copy = words;
  for (std::string& word : copy) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Standard error on the terminal; the results into nothing.
    const int terminal = ::open(slave.c_str(), O_RDWR);
    const int null = ::open("/dev/null", O_RDWR);
    // Exit status 126 means the child could not open the terminal or /dev/null, and 127 means exec
    // failed. Either one fails the status check below.
    if (terminal < 0 || null < 0) ::_exit(126);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(terminal, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  std::string shown;
  int status = 0;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (bool running = true; running;) {
    char buffer[4096];
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      shown.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      running = false;
      // The output written just before exit is drained, so the final line is not lost.
      while (::read(master, buffer, sizeof buffer) > 0) {
      }
    } else if (std::chrono::steady_clock::now() > giveUp) {
      ::kill(pid, SIGKILL);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  // The terminal turns "\n" into "\r\n".
  EXPECT_THAT(shown, HasSubstr("\x1b[1A\r\x1b[J进度 [3]/000.asf  "));
  EXPECT_THAT(shown, ::testing::ContainsRegex("000\\.asf +[0-9]+%  [0-9.]+ KiB / 585\\.9 KiB"));
  // 600000 bytes is 585.94 KiB, which prints as "585.9 KiB". The final line is drawn over the last
  // progress line.
  EXPECT_THAT(shown, HasSubstr("\x1b[1A\r\x1b[J进度 [3]/000.asf: downloaded, 585.9 KiB\r\n"));
  // The last output is the finished line for Screen.vga, whose 100 bytes are shown in bytes, not
  // KiB.
  EXPECT_THAT(shown, ::testing::EndsWith("进度 [3]/Screen.vga: downloaded, 100 B\r\n"));
}

}  // namespace
}  // namespace kelvora::cli
