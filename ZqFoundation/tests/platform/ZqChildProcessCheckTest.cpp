/*
 * Runs check functions in a child process and compares what comes back to the caller. An empty
 * optional means no fault; otherwise the text is the fault, the message of an exception, or a
 * sentence on how the child ended. Crashes, hangs and changes to memory stay in the child, so the
 * test program survives them.
 */
#include <zqf/platform/ZqChildProcessCheck.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace zq_child_process_check_test {

namespace {

TEST(ZqChildProcessCheckTest, ReportsTheAnswerOrHowTheChildEnded) {
  struct Case {
    const char* name;
    std::function<std::optional<std::string>()> check;
    std::optional<std::string> expected;
  };
  // A fault with empty text must stay distinct from no fault, so the presence of an answer has to
  // travel back as well as its text. The signal numbers are those of Linux.
  const Case cases[] = {
      {"readable", [] { return std::optional<std::string>(); }, std::nullopt},
      {"fault", [] { return std::optional<std::string>("page 7 is damaged"); }, "page 7 is damaged"},
      {"empty fault", [] { return std::optional<std::string>(""); }, ""},
      {"exception", []() -> std::optional<std::string> { throw std::runtime_error("cannot open"); }, "cannot open"},
      {"crash",
       []() -> std::optional<std::string> {
         std::raise(SIGSEGV);
         return std::nullopt;
       },
       "the check ended with signal 11 (SIGSEGV)"},
      {"abort", []() -> std::optional<std::string> { std::abort(); }, "the check ended with signal 6 (SIGABRT)"},
      {"exit", []() -> std::optional<std::string> { ::_exit(3); }, "the check ended with exit status 3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqChildProcessCheck::Run(c.check), c.expected) << c.name;
  }
}

TEST(ZqChildProcessCheckTest, AHungCheckIsKilledAtTheTimeout) {
  // pause returns only after a signal handler has run, so nothing but the limit of 1 second, the
  // last argument, ends this check.
  EXPECT_EQ(ZqChildProcessCheck::Run(
                []() -> std::optional<std::string> {
                  ::pause();
                  return std::nullopt;
                },
                1),
            "the check did not finish within 1 seconds");
}

TEST(ZqChildProcessCheckTest, TheCallerKeepsItsOwnState) {
  int counter = 0;
  // The capture is by reference, but the child writes to its own copy of the memory. Its answer
  // "5" returns as text while the counter here stays 0.
  EXPECT_EQ(ZqChildProcessCheck::Run([&counter] {
              counter = 5;
              return std::optional<std::string>(std::to_string(counter));
            }),
            "5");
  EXPECT_EQ(counter, 0);
}

}  // namespace

}  // namespace zq_child_process_check_test
