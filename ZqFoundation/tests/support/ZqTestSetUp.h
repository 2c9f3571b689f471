#pragma once

// The steps of a test's set-up and how each ends the test when it did not run.
//
// A step that ./test provides (a resource or fixture that a script of scripts/ writes, an X
// server of the test's own, the demo's installation) is required with ZQ_REQUIRE_PROVIDED (and
// ZQ_REQUIRE_DISPLAY for an X server): where it did not run, the test fails under the test
// launcher, naming what did not run, and is skipped elsewhere. A step of the program under test
// that fails (an engine that does not start, a simulated array that is not listed) fails the test
// everywhere: a set-up that runs both kinds answers a ZqSetUp, which ZQ_REQUIRE_SET_UP turns into
// the test's end.
//
//   ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
//   ZQ_REQUIRE_SET_UP(demo.Open());

#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

// How a set-up ended.
class [[nodiscard]] ZqSetUp {
 public:
  static ZqSetUp Done() { return ZqSetUp(Kind::kDone, {}); }
  // A step that ./test provides did not run; `what` names it.
  static ZqSetUp NotProvided(std::string what) {
    return ZqSetUp(Kind::kNotProvided, what.empty() ? "a step of the set-up" : std::move(what));
  }
  // A step of the program under test failed; `what` says which and how.
  static ZqSetUp Failed(std::string what) { return ZqSetUp(Kind::kFailed, std::move(what)); }

  bool IsDone() const { return mKind == Kind::kDone; }
  bool IsFailed() const { return mKind == Kind::kFailed; }
  // "" unless a provided step did not run.
  const std::string& NotProvidedWhat() const { return mKind == Kind::kNotProvided ? mWhat : Nothing(); }
  const std::string& What() const { return mWhat; }

 private:
  enum class Kind { kDone, kNotProvided, kFailed };
  ZqSetUp(Kind kind, std::string what) : mKind(kind), mWhat(std::move(what)) {}
  static const std::string& Nothing() {
    static const std::string nothing;
    return nothing;
  }

  Kind mKind;
  std::string mWhat;
};

namespace zqtest {

namespace set_up_detail {

struct Failures {
  std::mutex mutex;
  std::string last;
};

inline Failures& LastFailure() {
  static Failures failures;
  return failures;
}

inline void Note(const std::string& failure) {
  Failures& failures = LastFailure();
  const std::lock_guard<std::mutex> lock(failures.mutex);
  failures.last = failure;
}

// The last lines of a tool's output, for a failure's account.
inline std::string Tail(const std::string& output, size_t lines = 6) {
  size_t end = output.find_last_not_of("\n ");
  if (end == std::string::npos) return {};
  size_t begin = end;
  for (size_t seen = 0; begin > 0; --begin) {
    if (output[begin - 1] == '\n' && ++seen == lines) break;
  }
  return output.substr(begin, end + 1 - begin);
}

inline bool HoldsSomething(const std::filesystem::path& written) {
  std::error_code error;
  if (std::filesystem::is_directory(written, error)) {
    return std::filesystem::directory_iterator(written, error) != std::filesystem::directory_iterator();
  }
  return std::filesystem::is_regular_file(written, error) && std::filesystem::file_size(written, error) > 0 && !error;
}

}  // namespace set_up_detail

// The folder of the scripts that write the tests' resources and fixtures: the source tree's
// scripts/, or the folder that ZQ_TEST_SCRIPTS names (where a self-test plants a broken writer).
inline std::filesystem::path ScriptsFolder() {
  const char* planted = std::getenv("ZQ_TEST_SCRIPTS");
  if (planted != nullptr && *planted != '\0') return planted;
  return std::filesystem::path(ZQ_SOURCE_DIR) / "scripts";
}

// Runs a shell command that writes a resource or fixture (`what` names it in the account: "the
// enciphering of the images"). True when it exited with 0 and, where `written` is given, left
// that file or folder there and not empty; otherwise the failure, naming `what`, how it ended and
// the end of its output, is the process's LastSetUpFailure. With `output`, what it wrote goes there.
inline bool RunSetUpCommand(const std::string& what, const std::string& command,
                            const std::filesystem::path& written = {}, std::string* output = nullptr) {
  const CommandResult result = Run(command);
  if (output != nullptr) *output = result.output;
  if (result.exitCode != 0) {
    set_up_detail::Note(what + " exited with code " + std::to_string(result.exitCode) + ": " +
                        set_up_detail::Tail(result.output));
    return false;
  }
  if (!written.empty() && !set_up_detail::HoldsSomething(written)) {
    set_up_detail::Note(what + " wrote nothing to " + written.string());
    return false;
  }
  return true;
}

// Runs scripts/<script> (of ScriptsFolder) with Debian's python3 and the arguments (quoted by
// the caller) as RunSetUpCommand does.
inline bool RunSetUpScript(const std::string& script, const std::string& arguments,
                           const std::filesystem::path& written = {}, std::string* output = nullptr) {
  return RunSetUpCommand("scripts/" + script,
                         "/usr/bin/python3 " + Quoted((ScriptsFolder() / script).string()) + " " + arguments, written,
                         output);
}

// The last set-up command of this process that failed, as RunSetUpCommand tells it; "" when none did.
inline std::string LastSetUpFailure() {
  set_up_detail::Failures& failures = set_up_detail::LastFailure();
  const std::lock_guard<std::mutex> lock(failures.mutex);
  return failures.last;
}

// The messages of the running test's skips, "; " between them.
inline std::string CurrentSkipMessages() {
  std::string message;
  const testing::TestResult* result = testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result->total_part_count(); ++i) {
    const testing::TestPartResult& part = result->GetTestPartResult(i);
    if (part.skipped()) message += (message.empty() ? "" : "; ") + std::string(part.message());
  }
  return message;
}

// What did not run, with the last failed set-up script's account.
inline std::string NotProvidedReason(const std::string& what) {
  const std::string failure = LastSetUpFailure();
  return failure.empty() ? what : what + " (the last failed set-up command: " + failure + ")";
}

}  // namespace zqtest

// Requires a step that ./test provides (see the top of this file): `done` (a bool, or an optional
// or pointer that holds what the step made) says whether it ran, `what` names it. Returns from
// the calling function, which must return void.
#define ZQ_REQUIRE_PROVIDED(done, what) ZQ_REQUIRE_PRESENT_((done) ? std::string() : zqtest::NotProvidedReason(what))

// Requires the test's own X server (a ZqXvfbDisplay, ZqXvfbDisplay.h) as ZQ_REQUIRE_PROVIDED does.
#define ZQ_REQUIRE_DISPLAY(display) \
  ZQ_REQUIRE_PROVIDED((display).Started(), "no X server of the test's own: " + (display).Reason())

// Ends the test as the set-up's outcome says: a failed step of the program fails it, a provided
// step that did not run is required as ZQ_REQUIRE_PROVIDED requires it.
#define ZQ_REQUIRE_SET_UP(setUp)                                                         \
  do {                                                                                   \
    const ZqSetUp zqSetUp_ = (setUp);                                                    \
    if (zqSetUp_.IsFailed()) GTEST_FAIL() << zqSetUp_.What();                            \
    ZQ_REQUIRE_PROVIDED(zqSetUp_.NotProvidedWhat().empty(), zqSetUp_.NotProvidedWhat()); \
  } while (0)
