#pragma once

// Runs a step of the current test in a child process that may end as it must (by a signal, say):
// the test program is started again for that one test, with the step's name in its environment,
// and its standard output and error go to a file. The test asks ZqTestChildStep() first and, in
// the child, runs that step alone; in the test's own process it runs the steps with
// ZqRunTestChildStep. The child is a new program, not a fork: it starts without the threads
// and pools of the test's process. It inherits the environment (the test's XDG folders).
//
//   if (const auto step = ZqTestChildStep()) { OpenTheStore(*step); return; }
//   const ZqTestChild child = ZqRunTestChildStep("open", folder / "child.log");
//   EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == SIGABRT) << child.output;

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace zq_test_child_detail {

constexpr const char* kTestVariable = "ZQ_TEST_CHILD_TEST";
constexpr const char* kStepVariable = "ZQ_TEST_CHILD_STEP";

inline std::string CurrentTestName() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// The message of a skip in a test program's output (GoogleTest writes "<file>:<line>: Skipped",
// the message and "[  SKIPPED ] <test>"), or nothing when no test skipped.
inline std::optional<std::string> SkipMessage(const std::string& output) {
  const size_t end = output.find("[  SKIPPED ] ");
  if (end == std::string::npos) return std::nullopt;
  const std::string marker = ": Skipped\n";
  const size_t begin = output.rfind(marker, end);
  if (begin == std::string::npos) return std::string("skipped in its child");
  std::string message = output.substr(begin + marker.size(), end - begin - marker.size());
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return "skipped in its child: " + message;
}

}  // namespace zq_test_child_detail

// How a child step ended: its wait status (WIFEXITED, WIFSIGNALED, ...) and what it wrote; where
// its test skipped, why (the test hands the skip on: `if (child.skipped) GTEST_SKIP() << ...`).
struct ZqTestChild {
  int status = -1;
  std::string output;
  std::optional<std::string> skipped;
};

// In a child of this test: the step it runs; elsewhere nothing.
inline std::optional<std::string> ZqTestChildStep() {
  using namespace zq_test_child_detail;
  const char* test = std::getenv(kTestVariable);
  const char* step = std::getenv(kStepVariable);
  if (test == nullptr || step == nullptr || CurrentTestName() != test) return std::nullopt;
  return std::string(step);
}

// Runs the step in a child and waits for its end; `log` takes its output.
inline ZqTestChild ZqRunTestChildStep(const std::string& step, const std::filesystem::path& log) {
  using namespace zq_test_child_detail;
  ZqTestChild child;
  const std::string test = CurrentTestName();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return child;
  }
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(126);
    setenv(kTestVariable, test.c_str(), 1);
    setenv(kStepVariable, step.c_str(), 1);
    std::string filter = "--gtest_filter=" + test;
    char self[] = "/proc/self/exe";
    char* argv[] = {self, filter.data(), nullptr};
    execv(self, argv);
    _exit(127);
  }
  while (waitpid(pid, &child.status, 0) < 0 && errno == EINTR) {
  }
  std::ifstream in(log, std::ios::binary);
  child.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  child.skipped = SkipMessage(child.output);
  return child;
}
