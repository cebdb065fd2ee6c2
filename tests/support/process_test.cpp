// The process runner shared by the suites and the benchmark runners.
#include "support/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

namespace kelvora::testing {
namespace {

using namespace std::chrono_literals;

TEST(Process, RunGivesInputAndCollectsBothOutputsAndTheExitStatus) {
  const ProcessEnd end = runProcess({"/bin/sh", "-c", "cat; echo problem >&2; exit 3"}, "line 1\nline 2");
  EXPECT_TRUE(end.started);
  EXPECT_EQ(end.exitCode, 3);
  EXPECT_EQ(end.signal, 0);
  EXPECT_EQ(end.out, "line 1\nline 2");
  EXPECT_EQ(end.err, "problem\n");
}

// Far more than a pipe holds, on both streams: neither may block the other.
TEST(Process, LargeOutputsOnBothStreamsAreReadWhole) {
  const ProcessEnd end = runProcess(
      {"/bin/sh", "-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2; head -c 100000 /dev/zero"});
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(end.out.size(), 400000u);
  EXPECT_EQ(end.err.size(), 200000u);
}

TEST(Process, ASignalThatEndsTheProcessIsReported) {
  const ProcessEnd end = runProcess({"/bin/sh", "-c", "kill -TERM $$; sleep 30"});
  EXPECT_EQ(end.exitCode, -1);
  EXPECT_EQ(end.signal, SIGTERM);
}

TEST(Process, AProgramThatDoesNotExistIsNotStarted) {
  Process process({"/nonexistent/program"});
  EXPECT_FALSE(process.started());
  EXPECT_FALSE(runProcess({"/nonexistent/program"}).started);
}

// A server-like child: its first line is read while it runs on.
TEST(Process, LinesAreReadWhileTheProcessRunsAndTheRestComesWithItsEnd) {
  ProcessOptions options;
  options.captureOutput = true;
  options.searchPath = true;
  options.input = "text\n";
  // Standard error, more than a pipe holds, is drained while the line is awaited.
  Process process(
      {"sh", "-c", "head -c 200000 /dev/zero >&2; echo ready; echo second; read line; echo \"got $line\""},
      options);
  ASSERT_TRUE(process.started());
  EXPECT_EQ(process.readLine(30s), "ready");
  const ProcessEnd end = process.wait();
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(end.out, "second\ngot text\n");
  EXPECT_EQ(end.err.size(), 200000u);
}

TEST(Process, ARunningProcessIsStoppedWhenItsObjectEnds) {
  ProcessOptions options;
  options.captureOutput = true;
  pid_t pid = -1;
  {
    Process process({"/bin/sh", "-c", "echo up; exec sleep 300"}, options);
    ASSERT_EQ(process.readLine(30s), "up");
    EXPECT_FALSE(process.readLine(10ms).has_value());
    pid = process.pid();
  }
  // Stopped and reaped: the process id names no process any more.
  ASSERT_GT(pid, 0);
  EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace kelvora::testing
