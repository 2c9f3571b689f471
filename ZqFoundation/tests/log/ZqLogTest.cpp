/*
 * Drives the print functions and checks what reaches a custom logger, a log file and ZqLogCapture.
 * The fixture relies on the fixed clock of its base class, so expected lines can spell out their
 * time stamps. It sets the levels and the logger through free functions, and TearDown sets them
 * again before the base class finishes. The capture test runs without the fixture and restores the
 * console level itself.
 */
#include <zqf/log/ZqLog.h>

#include "ZqLogTestSupport.h"
#include "support/ZqLogCapture.h"

#include <cstdlib>

namespace zq_log_test {

namespace fs = std::filesystem;

namespace {

class ZqLogTest : public LogTestBase {
 protected:
  void SetUp() override {
    LogTestBase::SetUp();
    ZqPrintSetConsoleLevel(0);
    // The lambda holds this and appends to lines_, so TearDown must unregister it before the
    // fixture is destroyed.
    SetCustomLogger([this](ZqPrintLevel level, const std::string& text) { lines_.emplace_back(level, text); });
  }
  void TearDown() override {
    SetCustomLogger(nullptr);
    ZqPrintSetLogLevel(0);
    ZqPrintSetConsoleLevel(3);
    LogTestBase::TearDown();
  }

  std::vector<std::pair<ZqPrintLevel, std::string>> lines_;
};

TEST_F(ZqLogTest, CustomLoggerGetsPrintLevels) {
  ZqPrintMessage("m");
  ZqPrintWarning("w");
  ZqPrintError("e");
  // The level falls as severity rises: 3 for a message, 2 for a warning, 1 for an error. The
  // clock's 123456 microseconds show as .123.
  EXPECT_EQ(lines_, (std::vector<std::pair<ZqPrintLevel, std::string>>{
                        {3, "2024/05/17 08:09:10.123-UTC : m"},
                        {2, "2024/05/17 08:09:10.123-UTC - WARNING: w"},
                        {1, "2024/05/17 08:09:10.123-UTC - ERROR: e"},
                    }));
  SetCustomLogger(nullptr);
  ZqPrintMessage("after");
  EXPECT_EQ(lines_.size(), 3u);
}

TEST_F(ZqLogTest, LogLevelOpensFilesInTheToldFolderNamedAfterTheProgram) {
  ZqPrintSetLogFolder("", "");
  // With an empty folder and name, level 2 throws logic_error and level 4 invalid_argument; the
  // level is still 0 after both.
  EXPECT_THROW(ZqPrintSetLogLevel(2), std::logic_error);
  EXPECT_THROW(ZqPrintSetLogLevel(4), std::invalid_argument);
  EXPECT_EQ(ZqPrintGetLogLevel(), 0);
  ZqPrintSetLogFolder((folder_ / "Logs").string(), "ZqFoundation_log_tests");
  ZqPrintSetLogLevel(2);
  EXPECT_EQ(ZqPrintGetLogLevel(), 2);
  ZqPrintWarning("into the file");
  const fs::path file =
      folder_ / "Logs" / ("2024-05-17T08.09.10UTC-" + std::to_string(::getpid()) + "-ZqFoundation_log_tests.log");
  EXPECT_EQ(ReadFile(file), "2024/05/17 08:09:10.123-UTC - WARNING: into the file\n");
  // A negative level reads back as 0.
  ZqPrintSetLogLevel(-1);
  EXPECT_EQ(ZqPrintGetLogLevel(), 0);
}

TEST_F(ZqLogTest, DumpsBytesAsHexWithATextColumn) {
  struct Case {
    const char* title;
    std::vector<unsigned char> bytes;
    std::string dump;
  };
  std::vector<unsigned char> twenty;
  for (unsigned char c : std::string("Hello, hex dump!")) {
    twenty.push_back(c);
  }
  twenty.insert(twenty.end(), {0x00, 0x1F, 0x7F, 0x80});
  // A full row of 16 bytes gets a text column with dots for bytes such as 0 to 14; a shorter row
  // gets none. Exactly 16 bytes still end with a line break and a tab. An empty or null title adds
  // no title line.
  const std::vector<Case> cases = {
      {"Twenty", twenty,
       "Twenty\n\t48 65 6c 6c  6f 2c 20 68  65 78 20 64  75 6d 70 21  Hello, hex dump!\n\t00 1f 7f 80  "},
      {"", {0x41, 0xFF}, "\t41 ff "},
      {nullptr,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x7E},
       "\t00 01 02 03  04 05 06 07  08 09 0a 0b  0c 0d 0e 7e  ...............~\n\t"},
  };
  for (const Case& c : cases) {
    lines_.clear();
    ZqPrintBytesAsHex(c.title, c.bytes.data(), c.bytes.size());
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].second, "2024/05/17 08:09:10.123-UTC : " + c.dump);
  }
}

// A capture made right after a line sees that line logged again: the fold of equal lines starts
// afresh for it.
TEST(ZqLogCaptureTest, CountsALineLoggedOnceBeforeAndOnceAfterItWasMade) {
  const ZqPrintLevel console = ZqPrintGetConsoleLevel();
  ZqPrintSetConsoleLevel(0);
  constexpr const char* kLine = "The same line before and after the capture.";
  ZqPrintMessage(kLine);
  {
    // This capture ends with its scope, before the next is made. Of the four equal lines, it
    // counts the second and folds the third, and the later capture counts the fourth.
    ZqLogCapture before;
    ZqPrintMessage(kLine);
    EXPECT_EQ(before.Count(kLine), 1u);
    ZqPrintMessage(kLine);
    EXPECT_EQ(before.Count(kLine), 1u) << "equal lines are still folded while one handler takes them";
  }
  ZqLogCapture after;
  ZqPrintMessage(kLine);
  EXPECT_EQ(after.Count(kLine), 1u);
  ZqPrintSetConsoleLevel(console);
}

}  // namespace

}  // namespace zq_log_test
