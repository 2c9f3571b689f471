// The crash reports of fatal signals: their names, and the report an aborting child process
// leaves, as python's JSON reader takes it.
#include <zqf/debug/ZqCrashReportWriter.h>

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

// The offset in seconds is added to the UTC time before the date is taken: 951868800 is midnight
// UTC on 1 March 2000, and with -3600 the name says 23:00 on 29 February.
TEST(ZqCrashReportWriterTest, NamesTheReportAfterTheProductLocalTimeAndProcess) {
  struct Case {
    long long seconds;
    long offset;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {1709284272, 3600, "P-2024-03-01-101112-4711.json"},  // 09:11:12 UTC, one hour east
      {951782399, 0, "P-2000-02-28-235959-4711.json"},
      {951868800, -3600, "P-2000-02-29-230000-4711.json"},  // a leap day, west of UTC
      {0, 0, "P-1970-01-01-000000-4711.json"},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(ZqCrashReportWriter::ReportFileName("P", row.seconds, row.offset, 4711), row.expected);
  }
}

TEST(ZqCrashReportWriterTest, AnAbortingProgramLeavesAJsonReportAndStillEndsBySignal) {
  // The variable is set only for the child, so a run that sees it must not spawn another.
  if (std::getenv("ZQ_ABORT_CHILD_FOLDER") != nullptr) GTEST_SKIP() << "the child's own run";
  ZqTestTempFolder temp;
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> texts = {program, "--gtest_filter=ZqCrashReportWriterChild.Aborts"};
  std::vector<char*> argv;
  // The pointers refer to the strings' own storage, so the vector of strings must be complete
  // before they are taken and must stay unchanged until the spawn. The same holds for the
  // environment below. Both arrays end with a null pointer, as posix_spawn expects.
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = {"ZQ_ABORT_CHILD_FOLDER=" + (temp / "reports").string()};
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  std::vector<char*> envp;
  for (std::string& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WTERMSIG means something only for a process that a signal ended. A writer that handled SIGABRT
  // and then exited normally would fail here.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);

  std::vector<std::filesystem::path> reports;
  // The parent never makes this folder, and the iterator throws if it is absent, so it has to come
  // from the child.
  for (const auto& entry : std::filesystem::directory_iterator(temp / "reports")) reports.push_back(entry.path());
  ASSERT_EQ(reports.size(), 1u);
  const std::string name = reports[0].filename().string();
  EXPECT_EQ(name.rfind("Aborter \"quoted\"-", 0), 0u) << name;
  EXPECT_NE(name.find("-" + std::to_string(child) + ".json"), std::string::npos) << name;
  std::ifstream in(reports[0]);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\n  \"pid\" : " + std::to_string(child) + ",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"signalName\" : \"SIGABRT\""), std::string::npos) << text;
  // The quotes stand unchanged in the file name but must be escaped in the JSON text.
  EXPECT_NE(text.find("\"product\" : \"Aborter \\\"quoted\\\"\""), std::string::npos) << text;
  ZQ_REQUIRE_TOOL("python3");
  const zqtest::CommandResult checked =
      zqtest::Run("/usr/bin/python3 -m json.tool " + zqtest::Quoted(reports[0].string()));
  EXPECT_EQ(checked.exitCode, 0) << checked.output;
}

TEST(ZqCrashReportWriterChild, Aborts) {
  const char* folder = std::getenv("ZQ_ABORT_CHILD_FOLDER");
  if (folder == nullptr)
    GTEST_SKIP()
        << "runs as the child of ZqCrashReportWriterTest.AnAbortingProgramLeavesAJsonReportAndStillEndsBySignal";
  // Must precede the abort. If it fails, the assertion returns from the test, the child exits
  // without a signal and the parent reports it.
  ASSERT_TRUE(ZqCrashReportWriter::Install(folder, "Aborter \"quoted\""));
  std::abort();
}

}  // namespace
