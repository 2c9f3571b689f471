/*
 * Replaces files through ZqIoUtils in a temporary folder, then checks the content, the mode and
 * the list of names in the folder. The list is what shows whether a temporary file was left behind
 * or an unrelated file was removed. The last test plants leftovers that carry the ids of ended and
 * living processes before it writes.
 */
#include <zqf/io/ZqIoUtils.h>

#include <zqf/io/ZqOutputStream.h>

#include "support/ZqTestTempFolder.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_io_utils_test {

namespace {

std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // directory_iterator gives no defined order, so the names are sorted to be comparable with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// A process id that no process holds any more: a child that has ended and been reaped.
pid_t EndedProcess() {
  const pid_t child = ::fork();
  // _exit ends the child at once, without running exit handlers or flushing stdio buffers copied
  // from the test process.
  if (child == 0) ::_exit(0);
  // Until waitpid collects the child it remains a zombie, and its id still counts as in use.
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(ZqIoUtilsTest, ReplaceFileReplacesTheContentAndKeepsTheMode) {
  ZqTestTempFolder folder;
  const std::filesystem::path file = folder / "settings.bin";
  ZqTestTempFolder::WriteFile(file, "old content that is longer");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ZqIoUtils::ReplaceFileWithString("new", file);
  EXPECT_EQ(ZqTestTempFolder::ReadFile(file), "new");
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  // The mask drops the file type bits of st_mode and keeps the permission bits.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"settings.bin"}) << "no temporary file left";
  // A file that was not there yet.
  ZqIoUtils::ReplaceFileWithString("first", folder / "fresh.json");
  EXPECT_EQ(ZqTestTempFolder::ReadFile(folder / "fresh.json"), "first");
}

TEST(ZqIoUtilsTest, AWriteThatFailsLeavesTheFileAsItWas) {
  ZqTestTempFolder folder;
  const std::filesystem::path file = folder / "preset.json";
  ZqTestTempFolder::WriteFile(file, "{\"kept\": true}");
  EXPECT_THROW(ZqIoUtils::ReplaceFile(file,
                                      [](const std::shared_ptr<ZqOutputStream>& stream) {
                                        // Five bytes go to the stream before the exception, so
                                        // this is a write that stops midway, not one that never
                                        // began.
                                        stream->Write("{\"cut", 5);
                                        throw std::runtime_error("disk full");
                                      }),
               std::runtime_error);
  EXPECT_EQ(ZqTestTempFolder::ReadFile(file), "{\"kept\": true}");
  EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"preset.json"});
}

// A write cut short by a kill leaves its hidden temporary file; the next write of the same file
// removes those of ended processes, and no other files.
TEST(ZqIoUtilsTest, TemporaryFilesThatEndedProcessesLeftAreRemoved) {
  ZqTestTempFolder folder;
  const std::filesystem::path file = folder / "a.json";
  const std::string ended = ".a.json.partial-" + std::to_string(EndedProcess()) + "-3";
  // The parent of the test process is still running, so a file with its id could belong to a write
  // in progress and has to stay.
  const std::string living = ".a.json.partial-" + std::to_string(::getppid()) + "-0";
  const std::string other = ".b.json.partial-" + std::to_string(EndedProcess()) + "-0";
  for (const std::string& name : {ended, living, other}) ZqTestTempFolder::WriteFile(folder / name, "{\"cut");
  ZqIoUtils::ReplaceFileWithString("{}", file);
  // A dot sorts before a letter, so the two hidden names that remain come ahead of a.json.
  EXPECT_EQ(Names(folder.Path()), (std::vector<std::string>{living, other, "a.json"}));
}

}  // namespace

}  // namespace zq_io_utils_test
