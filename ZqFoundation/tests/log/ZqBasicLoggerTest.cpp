/*
 * Drives BasicLogger with a settable clock, a temporary file as console and a temporary folder, so
 * lines and file names can be compared exactly. A line given to Print goes to the console, the log
 * file and a custom handler, and the tests look at each of these on its own, often with the
 * console switched off by level 0. SetLogFileLevel sets up a new file handler, but the file is
 * opened by the first line that handler takes. That is also when the folder is made private,
 * trimmed, and an older file of the same name moved aside.
 */
#include <zqf/log/ZqBasicLogger.h>

#include "ZqLogTestSupport.h"
#include "support/ZqFileSyncCounter.h"
#include "support/ZqWaitUntil.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <thread>

namespace zq_basic_logger_test {

using zqf::Logging::BasicLogger;
using zqf::Logging::Error;
using zqf::Logging::Level;
using zqf::Logging::Message;
using zqf::Logging::Warning;

namespace fs = std::filesystem;

namespace {

// The fixture's clock stands at this moment until a test moves it, so lines printed without moving
// it share this prefix.
constexpr const char* kTime = "2024/05/17 08:09:10.123-UTC";
// The name is built from the second of the clock, then the number and the name given to
// SetLogFileLevel, here 4242 and "app". Tests that expect this file must pass those two values.
constexpr const char* kFileName = "2024-05-17T08.09.10UTC-4242-app.log";

// A logger of its own whose console writes into a temporary file.
class BasicLoggerTest : public LogTestBase {
 protected:
  // The base class has to be set up first. The console is replaced before a test prints, so no
  // line reaches the real one.
  void SetUp() override {
    LogTestBase::SetUp();
    console_ = std::tmpfile();
    ASSERT_NE(console_, nullptr);
    logger_.SetConsoleStream(console_);
  }
  void TearDown() override {
    // Closing a file made by tmpfile also deletes it.
    std::fclose(console_);
    LogTestBase::TearDown();
  }

  // Returns the lines since the start of the test, not just the new ones, because it rewinds each
  // time. Reading to the end of the file puts the position back where the logger goes on writing,
  // and C allows output to follow input on such a stream just when the read has hit the end.
  std::vector<std::string> ConsoleLines() {
    std::fflush(console_);
    std::rewind(console_);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), console_)) > 0;) {
      text.append(buffer, n);
    }
    return Lines(text);
  }

  // The order of directory_iterator is unspecified, so the names are sorted to make them
  // comparable. Hidden files and folders are listed too.
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::FILE* console_ = nullptr;
  BasicLogger logger_;
};

std::string At(const std::string& rest) { return std::string(kTime) + rest; }

TEST_F(BasicLoggerTest, WritesEachLevelInTheLineForm) {
  logger_.Print(Message, "hello %d", 42);
  logger_.Print(Warning, "disk %s", "full");
  logger_.Print(Error, "failed: %s (%d)", "open", -2);
  EXPECT_EQ(ConsoleLines(), (std::vector<std::string>{At(" : hello 42"), At(" - WARNING: disk full"),
                                                      At(" - ERROR: failed: open (-2)")}));
}

TEST_F(BasicLoggerTest, TruncatesTheTimeToMilliseconds) {
  struct Case {
    int64_t seconds;
    int64_t microseconds;
    std::string time;
  };
  // The microseconds are cut and not rounded: 999999 stays .999 instead of moving to the next
  // second, and 40999 becomes .040 with its leading zero.
  const std::vector<Case> cases = {
      {kTestSeconds, 999999, "2024/05/17 08:09:10.999"},
      {kTestSeconds, 5000, "2024/05/17 08:09:10.005"},
      {kTestSeconds + 1, 0, "2024/05/17 08:09:11.000"},
      {kTestSeconds + 86400, 40999, "2024/05/18 08:09:10.040"},
      {0, 1000, "1970/01/01 00:00:00.001"},
  };
  for (const Case& c : cases) {
    clock_.Set(c.seconds, c.microseconds);
    // The text goes through "%s" because a repeated constant format would be suppressed, and the
    // five equal texts would then leave one line.
    logger_.Print(Message, "%s", "t");
  }
  const std::vector<std::string> lines = ConsoleLines();
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lines[i], cases[i].time + "-UTC : t");
  }
}

// A repeat is recognised by its format text and is not written. The notice comes with the next
// different line: of three "same" the first is printed, and "Suppressed 2" appears just before
// "sam". The notice has no time in front.
TEST_F(BasicLoggerTest, CountsRepeatsOfAConstantFormatOnly) {
  logger_.Print(Message, "same");
  logger_.Print(Message, "same");
  logger_.Print(Message, "same");
  logger_.Print(Message, "sam");  // a shorter text is another line
  logger_.Print(Message, "100%% done");
  logger_.Print(Message, "100%% done");  // formats with "%" are never counted
  logger_.Print(Message, "quiet");
  logger_.Print(Warning, "quiet");  // the level takes no part
  logger_.Print(Error, "quiet");
  logger_.Print(Message, "end");
  EXPECT_EQ(ConsoleLines(), (std::vector<std::string>{
                                At(" : same"),
                                "Suppressed 2 line(s) of the above line",
                                At(" : sam"),
                                At(" : 100% done"),
                                At(" : 100% done"),
                                At(" : quiet"),
                                "Suppressed 2 line(s) of the above line",
                                At(" : end"),
                            }));
}

// Level 1 lets errors through and hides messages and warnings. The second "note" still counts as a
// repeat of the hidden first one, so "careful" triggers the notice although neither line is shown.
TEST_F(BasicLoggerTest, ConsoleLevelHidesLinesButNotTheRepeatNotice) {
  logger_.SetConsoleLevel(1);
  logger_.Print(Message, "note");
  logger_.Print(Warning, "note");
  logger_.Print(Warning, "careful");
  logger_.Print(Error, "broken");
  EXPECT_EQ(ConsoleLines(),
            (std::vector<std::string>{"Suppressed 1 line(s) of the above line", At(" - ERROR: broken")}));
}

TEST_F(BasicLoggerTest, KeepsLevelsInRange) {
  struct Case {
    ZqPrintLevel set;
    ZqPrintLevel got;
  };
  // Values below 0 become 0. The row with 1 must stay last, because the checks after the loop
  // expect both levels to be 1 still.
  for (const Case& c : std::vector<Case>{{2, 2}, {-5, 0}, {3, 3}, {0, 0}, {1, 1}}) {
    logger_.SetConsoleLevel(c.set);
    EXPECT_EQ(logger_.GetConsoleLevel(), c.got) << c.set;
    logger_.SetLogFileLevel(c.set, folder_, "app", 1);
    EXPECT_EQ(logger_.GetLogFileLevel(), c.got) << c.set;
  }
  try {
    logger_.SetConsoleLevel(4);
    FAIL() << "level 4 accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Invalid log level");
  }
  EXPECT_THROW(logger_.SetLogFileLevel(4, folder_, "app", 1), std::invalid_argument);
  // The refused calls must leave the earlier level in place.
  EXPECT_EQ(logger_.GetConsoleLevel(), 1);
  EXPECT_EQ(logger_.GetLogFileLevel(), 1);
}

TEST_F(BasicLoggerTest, CustomHandlerGetsEveryLineCutTo511Characters) {
  std::vector<std::pair<Level, std::string>> lines;
  logger_.SetConsoleLevel(0);
  logger_.SetCustomHandler([&](Level level, const std::string& text) { lines.emplace_back(level, text); });
  logger_.Print(Message, "m");
  logger_.Print(Error, "e%d", 1);
  // The limit applies to the finished line, time included. The time and " : " take 30 characters,
  // so 481 of the 600 x remain. The log file has no such cut, as the 1024-byte lines of the
  // rolling test show.
  logger_.Print(Message, "%s", std::string(600, 'x').c_str());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::make_pair(Message, At(" : m")));
  EXPECT_EQ(lines[1], std::make_pair(Error, At(" - ERROR: e1")));
  EXPECT_EQ(lines[2].second, (At(" : ") + std::string(600, 'x')).substr(0, 511));
  // With the console at level 0 the handler still got its three lines, so it does not depend on
  // that level.
  EXPECT_TRUE(ConsoleLines().empty());
}

TEST_F(BasicLoggerTest, WritesTheLogFileAndFlushesWarnings) {
  logger_.SetConsoleLevel(0);
  // Level 2 takes warnings and errors and leaves out messages.
  logger_.SetLogFileLevel(2, folder_, "app", 4242);
  logger_.Print(Message, "not for the file");
  EXPECT_TRUE(FolderEntries().empty()) << "a line the handler does not take opens no file";
  logger_.Print(Warning, "low %s", "battery");
  logger_.Print(Error, "gone");
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{kFileName});
  // The file is read while the logger still has it open, so the lines must already have been
  // written out.
  EXPECT_EQ(ReadFile(folder_ / kFileName), At(" - WARNING: low battery\n") + At(" - ERROR: gone\n"));
}

// Whatever the umask and the folder's mode before, the folder ends 0700 and every file 0600: the
// lines name recordings and client addresses.
TEST_F(BasicLoggerTest, KeepsTheFolderAndItsFilesToTheUser) {
  struct Case {
    const char* name;
    mode_t umask;
    std::optional<fs::perms> before;  // nothing: the folder does not exist yet
  };
  // The umasks are chosen so that default modes would fail: 022 usually gives a new folder 0755
  // and a new file 0644, and 0 gives 0777 and 0666. The rows with an existing folder check that
  // its mode is changed, not just set on creation.
  const Case cases[] = {
      {"made by the logger", 022, std::nullopt},
      {"made with an open umask", 0, std::nullopt},
      {"left open by an older version", 022, fs::perms(0755)},
      {"open to everyone", 0, fs::perms::all},
      {"already private", 022, fs::perms(0700)},
  };
  logger_.SetConsoleLevel(0);
  for (const Case& c : cases) {
    const fs::path folder = folder_ / c.name / "Logs";
    fs::create_directories(folder.parent_path());
    if (c.before) {
      fs::create_directory(folder);
      fs::permissions(folder, *c.before);
    }
    // The umask belongs to the whole process, so the old one is kept and put back after the logger
    // calls, before other tests can see it.
    const mode_t previous = ::umask(c.umask);
    logger_.SetLogFileLevel(3, folder, "app", 4242);
    logger_.Print(Message, "first");
    // One second later the second handler gets a file name of its own, and the folder ends up with
    // two files to check.
    AdvanceClock(1);
    logger_.SetLogFileLevel(3, folder, "app", 4242);
    logger_.Print(Warning, "second");
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0) << c.name;
    // The mask removes the file type from st_mode but keeps the setuid, setgid and sticky bits, so
    // those must be clear as well.
    EXPECT_EQ(info.st_mode & 07777, 0700u) << c.name;
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      ASSERT_EQ(::stat(entry.path().c_str(), &info), 0) << c.name;
      EXPECT_EQ(info.st_mode & 07777, 0600u) << c.name << ": " << entry.path();
      ++files;
    }
    // Without this count the loop above would pass on an empty folder.
    EXPECT_EQ(files, 2u) << c.name;
  }
}

TEST_F(BasicLoggerTest, ForcesWarningsAndErrorsToDiskAfterTheirLine) {
  logger_.SetConsoleLevel(0);
  logger_.SetLogFileLevel(3, folder_, "app", 4242);
  ZqScopedFileSyncCounter syncs;
  struct Case {
    Level level;
    size_t syncs;  // of the file so far
  };
  // The counts are running totals: a message leaves the number as it was, a warning or an error
  // adds one.
  const std::vector<Case> cases = {{Message, 0}, {Warning, 1}, {Message, 1}, {Error, 2}};
  for (size_t i = 0; i < cases.size(); ++i) {
    logger_.Print(cases[i].level, "line %zu", i);
    const std::vector<int64_t> sizes = syncs.SizesAtSyncs(folder_ / kFileName);
    ASSERT_EQ(sizes.size(), cases[i].syncs) << "row " << i;
    if (cases[i].level >= Warning) {
      // The size at the latest sync must equal the size now. Syncing before the line was written
      // out would show a smaller one.
      EXPECT_EQ(sizes.back(), static_cast<int64_t>(fs::file_size(folder_ / kFileName)))
          << "row " << i << ": the sync comes after the whole line reached the file";
    }
  }
}

// A message needs no warning after it to reach the file: a reader following the file sees it
// within a tenth of a second, the first line as the lines after a quiet time.
TEST_F(BasicLoggerTest, WritesAMessageToTheFileWithinATenthOfASecond) {
  logger_.SetConsoleLevel(0);
  logger_.SetLogFileLevel(3, folder_, "app", 4242);
  std::string expected;
  for (const char* text : {"No display", "Loaded the modules"}) {
    logger_.Print(Message, "%s", text);
    expected += At(" : ") + text + "\n";
    // Polls until the content is right, so a fast logger does not cost the full 100 ms. The first
    // round includes opening the file, the second starts after the logger has been idle.
    EXPECT_TRUE(ZqWaitUntil([&] { return ReadFile(folder_ / kFileName) == expected; }, std::chrono::milliseconds(100)))
        << text << " is not in the file after 100 ms";
  }
}

// The process-wide logger in a forked child (a check run apart from the process): the child's
// line is in the file when the child ends, and the lines the parent wrote before the fork are
// there once.
TEST_F(BasicLoggerTest, AForkedChildWritesItsLinesAtOnceAndNoneOfItsParents) {
  BasicLogger& logger = BasicLogger::GetInstance();
  logger.SetLogFileLevel(3, folder_, "app", 4242);
  logger.Print(Message, "%s", "before the fork");
  // A fork copies the parent's unwritten buffers too. Had "before the fork" still been held in
  // memory, parent and child could both write it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, which runs no exit handlers and flushes no streams, so its
  // line must reach the file within Print. It also keeps the child from going on with the test
  // run.
  if (child == 0) {
    logger.Print(Message, "%s", "in the child");
    ::_exit(0);
  }
  int status = 0;
  // Waiting for the child makes sure its line has been written before the file is read.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(ReadFile(folder_ / kFileName), At(" : before the fork\n") + At(" : in the child\n"));
  // The process-wide logger outlives this test, so its file handler is switched off before the
  // temporary folder goes away.
  logger.SetLogFileLevel(0, {}, {}, 0);
}

TEST_F(BasicLoggerTest, RollsToANewFileOnlyAbove5MiB) {
  logger_.SetConsoleLevel(0);
  logger_.SetLogFileLevel(3, folder_, "app", 4242);
  // Lines of 1024 bytes: after 5120 of them the file holds exactly 5 MiB and still takes the
  // next line; only the line after that starts a new file.
  const std::string payload(1024 - At(" : ").size() - 1, 'p');
  for (int i = 0; i < 5121; ++i) {
    logger_.Print(Message, "%s", payload.c_str());
  }
  // Moving the clock gives the new file a different name; in the same second the full file would
  // be moved aside instead.
  AdvanceClock(1);
  logger_.Print(Warning, "next");
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{kFileName, "2024-05-17T08.09.11UTC-4242-app.log"}));
  EXPECT_EQ(fs::file_size(folder_ / kFileName), 5121u * 1024u);
  EXPECT_EQ(ReadFile(folder_ / "2024-05-17T08.09.11UTC-4242-app.log"), "2024/05/17 08:09:11.123-UTC - WARNING: next\n");
}

TEST_F(BasicLoggerTest, MovesAnOlderFileOfTheSameSecondAside) {
  logger_.SetConsoleLevel(0);
  for (const char* text : {"first", "second", "third"}) {
    logger_.SetLogFileLevel(3, folder_, "app", 4242);  // a new handler starts a new file
    logger_.Print(Warning, "%s", text);
  }
  // The plain name belongs to the newest file, and the older ones get rising numbers as they are
  // moved: "first" became 1 when "second" started, "second" became 2 when "third" did. They sort
  // before the plain name because "-" comes before ".".
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"2024-05-17T08.09.10UTC-4242-app-1.log",
                                                       "2024-05-17T08.09.10UTC-4242-app-2.log", kFileName}));
  EXPECT_EQ(ReadFile(folder_ / "2024-05-17T08.09.10UTC-4242-app-1.log"), At(" - WARNING: first\n"));
  EXPECT_EQ(ReadFile(folder_ / "2024-05-17T08.09.10UTC-4242-app-2.log"), At(" - WARNING: second\n"));
  EXPECT_EQ(ReadFile(folder_ / kFileName), At(" - WARNING: third\n"));
}

TEST_F(BasicLoggerTest, TrimsTheFolderTo50EntriesWhenAFileStarts) {
  for (int i = 0; i < 60; ++i) {
    // The leading zero makes the order of the names agree with the order of the numbers, which the
    // checks below rely on.
    std::ofstream(folder_ / ("2023-01-01T00.00." + std::string(i < 10 ? "0" : "") + std::to_string(i) + "UTC.log"))
        << "old";
  }
  std::ofstream(folder_ / ".hidden") << "kept";
  // These folders are filled so that removing them takes a recursive delete. They are gone at the
  // end while 50 of the old files remain, so they do not use up places in the limit.
  for (const char* obsolete : {"log", "device_status", "register"}) {
    fs::create_directories(folder_ / obsolete / "inner");
    std::ofstream(folder_ / obsolete / "inner" / "f") << "x";
  }
  logger_.SetConsoleLevel(0);
  logger_.SetLogFileLevel(3, folder_, "app", 4242);
  logger_.Print(Message, "new");
  const std::vector<std::string> entries = FolderEntries();
  // Of 60 old files the first ten, 00 to 09, are removed. The new file comes on top of the 50, and
  // the hidden one is neither counted nor removed.
  ASSERT_EQ(entries.size(), 52u);  // .hidden, 50 old ones, the new file
  EXPECT_EQ(entries[0], ".hidden");
  EXPECT_EQ(entries[1], "2023-01-01T00.00.10UTC.log");
  EXPECT_EQ(entries[50], "2023-01-01T00.00.59UTC.log");
  EXPECT_EQ(entries[51], kFileName);
}

TEST_F(BasicLoggerTest, TrimsTheFolderTo50MiB) {
  for (const char* name : {"a.log", "b.log", "c.log"}) {
    std::ofstream(folder_ / name).close();
    // Sets the size without writing the content, which keeps the test quick. The three files make
    // 60 MiB, and removing a.log brings them down to 40.
    fs::resize_file(folder_ / name, 20 * 1024 * 1024);
  }
  logger_.SetConsoleLevel(0);
  logger_.SetLogFileLevel(3, folder_, "app", 4242);
  logger_.Print(Message, "new");
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{kFileName, "b.log", "c.log"}));
}

TEST_F(BasicLoggerTest, ReportsAFileThatCannotOpenAndRetriesWithEveryLine) {
  const fs::path missingParent = folder_ / "missing" / "Logs";
  // The logger creates the folder "Logs" itself but not the parent above it, so opening fails. The
  // call here does not report that; the notice comes with each line printed.
  logger_.SetLogFileLevel(3, missingParent, "app", 4242);
  logger_.Print(Message, "one");
  logger_.Print(Message, "two");
  // The console handler runs before the file handler.
  const std::string notice =
      "Could not open log file: filesystem error: cannot create directory: No such file or directory [" +
      missingParent.string() + "]";
  EXPECT_EQ(ConsoleLines(), (std::vector<std::string>{At(" : one"), notice, At(" : two"), notice}));
  fs::create_directories(folder_ / "missing");
  // The same handler recovers as soon as the parent exists. "one" and "two" are not written later,
  // so the file starts with "three".
  logger_.Print(Warning, "three");
  EXPECT_EQ(ReadFile(missingParent / kFileName), At(" - WARNING: three\n"));

  // A name of 300 characters is beyond what common file systems take for one entry, which makes
  // the opening of the file fail and not the creation of the folder.
  logger_.SetLogFileLevel(3, folder_, std::string(300, 'n'), 4242);
  logger_.Print(Message, "four");
  EXPECT_EQ(ConsoleLines().back(), "Could not open log file: Could not open logfile: File name too long");
}

TEST_F(BasicLoggerTest, KeepsConcurrentLinesWhole) {
  logger_.SetConsoleLevel(0);
  logger_.SetLogFileLevel(3, folder_, "app", 4242);
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i) {
        // Alternates the level so that lines forced to disk and lines written later mix. Thread
        // and line number make each text unique, which the count of distinct lines needs.
        logger_.Print(i % 2 == 0 ? Message : Warning, "thread %d line %d", t, i);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  // Messages may reach the file a little later than their call, so it is closed before it is read.
  logger_.SetLogFileLevel(0, {}, {}, 0);  // closes the file
  const std::vector<std::string> lines = Lines(ReadFile(folder_ / kFileName));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::set<std::string> distinct(lines.begin(), lines.end());
  // 2000 lines, all different, means none was lost, doubled or merged with another. The two
  // samples below also check complete texts; 499 is odd and therefore a warning.
  EXPECT_EQ(distinct.size(), lines.size());
  EXPECT_EQ(distinct.count(At(" - WARNING: thread 3 line 499")), 1u);
  EXPECT_EQ(distinct.count(At(" : thread 0 line 0")), 1u);
}

TEST_F(BasicLoggerTest, StopsTheProgramOnAFormatOfMaxSize) {
  // In this style the child process starts the test program anew and runs this test from its
  // beginning up to the death statement, instead of going on from a fork of a process that may
  // have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The size limits are those of the format itself: this test passes its texts as formats.
  _Pragma("GCC diagnostic push");
  _Pragma("GCC diagnostic ignored \"-Wformat-security\"");
  // One character below the limit is the longest format accepted, and it must be printed uncut.
  // The text of exactly kMaxMessageSize breaks the condition quoted at the end of the death test.
  const std::string longest(zqf::Logging::kMaxMessageSize - 1, 'a');
  logger_.Print(Message, longest.c_str());
  EXPECT_EQ(ConsoleLines(), std::vector<std::string>{At(" : ") + longest});
  const std::string tooLong(zqf::Logging::kMaxMessageSize, 'a');
  // The child process aborts before its fixture can remove its temporary folder, so it removes
  // the folder itself first.
  EXPECT_DEATH(
      {
        fs::remove_all(folder_);
        logger_.Print(Message, tooLong.c_str());
      },
      "std::strlen\\(message\\) < kMaxMessageSize");
  _Pragma("GCC diagnostic pop");
}

TEST(LogFileNamesTest, MovesAnExistingFileToTheNextNumber) {
  const ZqTestTempFolder temp;
  const fs::path& folder = temp.Path();
  struct Case {
    std::vector<std::string> existing;
    std::string expected;
  };
  // The next number is one above the highest found, not the first free one: 2 and 5 give 6. Digits
  // count up to the first other character, so "3b" is 3, and "x" counts as 0.
  const std::vector<Case> cases = {
      {{}, "t-7-app-1.log"},
      {{"t-7-app-1.log"}, "t-7-app-2.log"},
      {{"t-7-app-5.log", "t-7-app-2.log"}, "t-7-app-6.log"},
      {{"t-7-app-x.log", "t-7-app-3b.log"}, "t-7-app-4.log"},  // no leading number counts 0
      {{"t-7-app-9.txt"}, "t-7-app-10.log"},                   // any extension
  };
  for (const Case& c : cases) {
    for (const std::string& name : c.existing) {
      std::ofstream(folder / name) << "x";
    }
    // The function just works out a name. The file it is asked about does not exist in these rows,
    // and nothing is renamed.
    EXPECT_EQ(zqf::Logging::detail::createNewUniqueName(folder / "t-7-app.log"), folder / c.expected);
    // The rows share one folder, so each removes its files before the next looks for the highest
    // number.
    for (const std::string& name : c.existing) {
      fs::remove(folder / name);
    }
  }
  std::ofstream(folder / "t-7-app.log") << "old";
  zqf::Logging::detail::RenameExistingLogFileIfItExists(folder / "t-7-app.log");
  EXPECT_FALSE(fs::exists(folder / "t-7-app.log"));
  EXPECT_TRUE(fs::exists(folder / "t-7-app-1.log"));
  zqf::Logging::detail::RenameExistingLogFileIfItExists(folder / "t-7-app.log");  // nothing there
  EXPECT_FALSE(fs::exists(folder / "t-7-app-2.log"));
}

}  // namespace

}  // namespace zq_basic_logger_test
