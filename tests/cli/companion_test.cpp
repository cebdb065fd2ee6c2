// kelvora-cli run as a process against a loopback stand-in for the site.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/temp_dir.h"
#include "support/fake_site.h"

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
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct CliRun {
  int status = -1;  // exit status, -1 when the process did not exit normally
  std::string out;
  std::string err;
};

CliRun runCli(const std::vector<std::string>& arguments, std::string_view input = "") {
  ScratchDir io;
  const std::string in = (io / "in").string(), out = (io / "out").string(), err = (io / "err").string();
  writeFileBytes(in, input);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> words = {KELVORA_CLI_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  CliRun run;
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, KELVORA_CLI_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << KELVORA_CLI_PATH;
    return run;
  }
  int wstatus = 0;
  if (waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  run.out = readFileBytes(out);
  run.err = readFileBytes(err);
  return run;
}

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
  Site() {
    site.serveLesson("1", "/one", {gbkOf("第一课"), gbkOf("张老师"), "-", gbkOf("入门")});
    site.serveLesson("2", "/two", {gbkOf("第二课"), gbkOf("李老师"), "-", gbkOf("进阶")});
    site.serveOk("/iframe.aspx?url=3", "<html>no script</html>\r\n");
  }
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
  const CliRun run = runCli({"--site-host=" + s.site.host(), "http://www.site.test/?id=3",
                             "http://www.site.test/?p=1", "http://www.site.test/?id=2"});

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "主题：第二课\n主讲：李老师\n描述：进阶\n视频地址：" + s.folder("/two/000.asf") +
                         "\nVGA地址：" + s.folder("/two/Screen.vga") + "\n\n");
  EXPECT_THAT(run.err, HasSubstr("http://www.site.test/?id=3: 获取失败：页面中没有找到课程地址\n"));
  EXPECT_THAT(run.err, HasSubstr("http://www.site.test/?p=1: 网址似乎有误\n"));
  EXPECT_THAT(run.err, HasSubstr("[1/3] http://www.site.test/?id=3\n"));
  EXPECT_THAT(run.err, HasSubstr("[3/3] http://www.site.test/?id=2\n"));
  EXPECT_THAT(s.site.targets(),
              ElementsAre("/iframe.aspx?url=3", "/iframe.aspx?url=2", "/two/frmleftdown.htm"));
}

TEST(Companion, JsonGivesOneObjectPerLookupInOrder) {
  Site s;
  const CliRun run = runCli({"--json", "--site-host", s.site.host(), "http://www.site.test/?id=1",
                             "http://www.site.test/?id=3", "no lesson here"});

  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(
      linesOf(run.out),
      ElementsAre("{\"address\":\"http://www.site.test/?id=1\",\"id\":\"1\",\"topic\":\"第一课\","
                  "\"lecturer\":\"张老师\",\"description\":\"入门\",\"video\":\"" +
                      s.folder("/one/000.asf") + "\",\"vga\":\"" + s.folder("/one/Screen.vga") + "\"}",
                  "{\"address\":\"http://www.site.test/?id=3\",\"error\":\"获取失败：页面中没有找到课程地址\"}",
                  "{\"address\":\"no lesson here\",\"error\":\"网址似乎有误\"}"));
  EXPECT_THAT(run.err, HasSubstr("[2/3] http://www.site.test/?id=3\n"));
}

TEST(Companion, JsonEscapesQuotesBackslashesAndControlCharacters) {
  FakeSite site;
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
  const std::string id = gbkOf("课程") + "7";
  site.serveLesson(id, "/cn", {"T"});
  const CliRun run = runCli({"--json", "--site-host", site.host(), "http://www.site.test/?id=课程7"});

  EXPECT_EQ(run.status, 0);
  ASSERT_FALSE(site.requests().empty());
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
  };
  const Case cases[] = {
      {"file", {"--batch-file", (dir / "batch.txt").string()}, ""},
      {"standard input", {"--batch-file", "-"}, readFileBytes(dir / "batch.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"--json", "--site-host", s.site.host()};
    arguments.insert(arguments.end(), c.batchArguments.begin(), c.batchArguments.end());
    arguments.push_back("http://www.site.test/?id=1");
    const CliRun run = runCli(arguments, c.input);

    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_THAT(lines[0], StartsWith("{\"address\":\"http://www.site.test/?id=1\",\"id\":\"1\""));
    EXPECT_THAT(lines[1], StartsWith("{\"address\":\"http://www.site.test/?id=2\",\"id\":\"2\""));
    EXPECT_EQ(lines[2],
              "{\"address\":\"http://www.site.test/?id=3\",\"error\":\"获取失败：页面中没有找到课程地址\"}");
  }
}

TEST(Companion, DownlistHoldsTheLessonsFoundInTheExportFormat) {
  Site s;
  ScratchDir dir;
  const std::filesystem::path list = dir / "list.txt";
  writeFileBytes(list, std::string(400, 'z'));

  const CliRun run =
      runCli({"--site-host", s.site.host(), "--downlist", list.string(), "http://www.site.test/?id=1",
              "http://www.site.test/?id=3", "http://www.site.test/?id=2"});

  EXPECT_EQ(run.status, 1);  // lesson 3 failed; it is left out of the list
  EXPECT_EQ(readFileBytes(list),
            "filename=" + gbkOf("第二课") + "&fileurl=" + s.folder("/two/000.asf") +
                "\r\nfilename=" + gbkOf("第二课") + "&fileurl=" + s.folder("/two/Screen.vga") +
                "\r\nfilename=" + gbkOf("第一课") + "&fileurl=" + s.folder("/one/000.asf") +
                "\r\nfilename=" + gbkOf("第一课") + "&fileurl=" + s.folder("/one/Screen.vga") + "\r\n");
}

TEST(Companion, DownlistThatCannotBeWrittenFailsTheRun) {
  Site s;
  ScratchDir dir;
  const CliRun run =
      runCli({"--site-host", s.site.host(), "--downlist", dir.path().string(), "http://www.site.test/?id=1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, StartsWith("主题：第一课\n"));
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The loopback site comes first, so that a wrongly accepted command line asks no other host.
    std::vector<std::string> arguments = {"--site-host", s.site.host()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CliRun run = runCli(arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
  EXPECT_EQ(s.site.requestCount(), 0u);
}

TEST(Companion, HelpAndVersion) {
  const CliRun version = runCli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kelvora-cli 2.0\n");

  const CliRun help = runCli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, StartsWith("Usage: kelvora-cli [--site-host HOST[:PORT]] [--json] [--downlist FILE] "
                                   "[--batch-file FILE] [ADDRESS...]\n"));
  for (const char* option : {"--site-host", "--json", "--downlist", "--batch-file", "--help", "--version"}) {
    EXPECT_THAT(help.out, HasSubstr(std::string("\n  ") + option));
  }
}

TEST(Companion, AnAddressAfterDoubleDashIsNotAnOption) {
  Site s;
  const CliRun run = runCli({"--json", "--site-host", s.site.host(), "--", "--id=1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, StartsWith("{\"address\":\"--id=1\",\"id\":\"1\",\"topic\":\"第一课\""));
}

}  // namespace
}  // namespace kelvora::cli
