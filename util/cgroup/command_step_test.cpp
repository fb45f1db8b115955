/*
 * Runs real lines in bash through RunCommandStep and checks what comes back: an error that
 * describes how the shell ended, and the captured output, which is relayed only on failure. The
 * status here is true when it holds an error, so EXPECT_FALSE means success. Most lines therefore
 * end in a nonzero exit, because that is the only way to see their output. The tests depend on
 * Linux, on /proc above all.
 */
#include "util/cgroup/command_step.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/scratch_group.h"
#include "testing/subprocess.h"

namespace cgroup {
namespace {

struct StepResult {
  syserr::Status status;
  std::string relayed;
};

StepResult Step(const std::string& line) {
  syserr::StringOutput out;
  syserr::Status status = RunCommandStep(line, out);
  return {status, out.text};
}

TEST(RunCommandStep, SuccessDropsTheCapture) {
  StepResult r = Step("echo to-out; echo to-err >&2; exit 0");
  EXPECT_FALSE(r.status);
  EXPECT_EQ(r.relayed, "");
}

TEST(RunCommandStep, FailureRelaysBothStreamsInOrder) {
  // The order across the two streams can hold only if both write into one capture; two separate
  // pipes would lose it.
  StepResult r = Step("echo a; echo b >&2; echo c; echo d >&2; exit 3");
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.status->text, "exit status 3");
  EXPECT_EQ(r.relayed, "a\nb\nc\nd\n");
}

TEST(RunCommandStep, CaptureIsRelayedByteForByte) {
  StepResult r = Step(R"(printf '100%%s \\ %%d\000\377 no newline'; exit 1)");
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.status->text, "exit status 1");
  // The length is given because the text holds a zero byte, at which a plain literal would end: 10
  // bytes up to %d, then the bytes 0 and 0xff, then 11 more make 23.
  EXPECT_EQ(r.relayed, std::string("100%s \\ %d\0\xff no newline", 23));
}

TEST(RunCommandStep, ExitStatusTable) {
  // $$ is the shell's own id, so the shell itself dies of the signal instead of exiting with a
  // status. 127 is how the shell reports a command it cannot find, and signal 34 has no name, so
  // its number is shown.
  const std::pair<std::string, std::string> cases[] = {
      {"exit 1", "exit status 1"},
      {"exit 255", "exit status 255"},
      {"/nonexistent-command-cgroup2orvane", "exit status 127"},
      {"kill -KILL $$", "signal: killed"},
      {"kill -TERM $$", "signal: terminated"},
      {"kill -HUP $$", "signal: hangup"},
      {"kill -USR1 $$", "signal: user defined signal 1"},
      {"kill -PIPE $$", "signal: broken pipe"},
      {"kill -SYS $$", "signal: bad system call"},
      {"kill -34 $$", "signal: signal 34"},
  };
  for (const auto& [line, text] : cases) {
    StepResult r = Step(line);
    ASSERT_TRUE(r.status) << line;
    EXPECT_EQ(r.status->text, text) << line;
  }
}

TEST(RunCommandStep, CoreDumpIsNamed) {
  // The core lands in the working directory, so the shell moves to a scratch one.
  testing_support::TempDir dir;
  StepResult r = Step("cd " + dir.path() + " && ulimit -c unlimited && kill -ABRT $$");
  ASSERT_TRUE(r.status);
  // A pattern starting with "core" writes a file into the working directory, so the suffix is
  // certain. Under another pattern the host decides whether a core is made, and only the start is
  // checked.
  if (testing_support::ReadAll("/proc/sys/kernel/core_pattern").starts_with("core")) {
    EXPECT_EQ(r.status->text, "signal: aborted (core dumped)");
  } else {
    EXPECT_TRUE(r.status->text.starts_with("signal: aborted")) << r.status->text;
  }
  StepResult no_core = Step("ulimit -c 0; kill -SEGV $$");
  ASSERT_TRUE(no_core.status);
  EXPECT_EQ(no_core.status->text, "signal: segmentation fault");
}

TEST(RunCommandStep, StandardInputIsAtEndOfData) {
  // With an inherited terminal or pipe, cat could wait for input or copy it to the output; both
  // show up here, as a hang or as extra text.
  StepResult r = Step("cat; n=$(wc -c); echo \"read $n\"; exit 1");
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.relayed, "read 0\n");
}

TEST(RunCommandStep, OnlyTheStandardDescriptorsReachTheChild) {
  // A descriptor inherited without close-on-exec must not leak either.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  StepResult r = Step("ls /proc/self/fd; exit 1");
  ::close(leaked);
  ASSERT_TRUE(r.status);
  // ls itself opens one directory descriptor while listing.
  EXPECT_TRUE(r.relayed == "0\n1\n2\n" || r.relayed == "0\n1\n2\n3\n") << r.relayed;
  StepResult links = Step("readlink /proc/$$/fd/0; exit 1");
  EXPECT_EQ(links.relayed, "/dev/null\n");
}

TEST(RunCommandStep, WaitsForDescendantsThatHoldTheOutput) {
  // The shell exits at once, but its background child still holds the output. Seeing "late" proves
  // that reading goes on to the end of the output, while the status remains the shell's own.
  StepResult r = Step("(sleep 0.3; echo late) & echo early; exit 2");
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.status->text, "exit status 2");
  EXPECT_EQ(r.relayed, "early\nlate\n");
}

TEST(RunCommandStep, LargeOutputNeverStalls) {
  // This is far more than a pipe buffers, so the output has to be read while the command runs;
  // waiting for the exit first would block both sides.
  StepResult r = Step("head -c 5000000 /dev/zero; exit 1");
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.relayed.size(), 5000000u);
}

TEST(RunCommandStep, LineReachesTheShellUnchanged) {
  // printf reuses its format for $0 and $#, which shows the shell's path and no extra arguments.
  // The double space shows that the line is not split and joined again.
  StepResult r = Step(R"(printf '%s|' "$0" "$#"; printf 'x  y' ; exit 1)");
  EXPECT_EQ(r.relayed, "/bin/bash|0|x  y");
}

TEST(RunCommandStep, DuplicateEnvironmentNamesPassOnceWithTheLastValue) {
  char first[] = "ORVANE_DUP=first";
  char path[] = "PATH=/usr/bin:/bin";
  char last[] = "ORVANE_DUP=last";
  char bare[] = "ORVANE_BARE";
  char* doubled[] = {first, path, last, bare, nullptr};
  char** saved = environ;
  // The array is local, so environ has to point back to the saved one before the test returns. The
  // duplicate keeps its first position but takes the last value, and a name without "=" is passed
  // on as well.
  environ = doubled;
  // The shell's own start-up environment, exactly as it was handed over.
  StepResult r = Step("tr '\\0' '\\n' < /proc/$$/environ; exit 1");
  environ = saved;
  EXPECT_EQ(r.relayed, "ORVANE_DUP=last\nPATH=/usr/bin:/bin\nORVANE_BARE\n");
}

}  // namespace
}  // namespace cgroup
