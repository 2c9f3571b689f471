// The start-up check for a crash of an earlier run: which report is offered, with which log
// file, and how the marker keeps a crash from being offered twice; and a real crash of a child
// process whose report the check finds.
#include <shell/panels/CrashReportPanelController.h>
#include <shell/panels/ZQLPastCrashCheck.h>

#include <zqf/debug/ZqCrashReportWriter.h>

#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// Each fixture test builds its own folders of reports, logs and markers under a temporary
// directory, calls the check, and compares what reached the panel with what the marker file holds
// afterwards. A scoped presenter takes the place of the panel and collects the offers in a vector,
// so no window is needed. The last fixture test uses the environment declared here to start this
// same program again with a filter for the crashing test, waits for it to die and then searches
// the folder that the child wrote to.
extern char** environ;

namespace zqlpast_crash_check_test {

namespace past_crash_test {

namespace fs = std::filesystem;

// The hyphens matter: a report name cannot be split at its first hyphen, so the date has to be
// found behind the whole product name. The crashing child installs its writer with the same name,
// which lets the parent find the report.
const std::string kProduct = "Velmark-Ruvodezu-Camera";

// The pid line keeps the two-space indent and the blank before the colon, because the parser does
// not accept every layout; a one-space indent makes it throw.
std::string Report(int pid) {
  return "{\n  \"product\" : \"" + kProduct + "\",\n  \"pid\" : " + std::to_string(pid) + ",\n  \"signal\" : 11\n}\n";
}

// Creates missing parent folders, so writing a report also brings the reports folder into being.
// The stream is a temporary that closes at the end of the statement, so the text is on disk before
// the check runs.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, which is why a marker without a name,
// "\n", can be told from no marker at all.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the panel was asked to show.
struct Shown {
  std::string product;
  CrashLog log;
};

class PastCrashCheckTest : public ::testing::Test {
 protected:
  // Creates the log and marker folders but not the reports folder, so that a test can run without
  // one. With an offset of 0 the time in a report's name is taken as UTC unchanged.
  zqf::CrashScanFolders Folders() const {
    zqf::CrashScanFolders folders;
    folders.reports = temp / "DiagnosticReports";
    folders.logs = temp / "Logs";
    folders.markers = temp / "Settings";
    folders.product = kProduct;
    folders.localOffsetNanoseconds = 0;
    fs::create_directories(folders.logs);
    fs::create_directories(folders.markers);
    return folders;
  }

  ZqTestTempFolder temp;
  std::vector<Shown> shown;
  // Declared after the vector it fills, so it is destroyed first and cannot write to a vector that
  // is already gone.
  CrashReportPanelController::ScopedPresenter presenter{[this](const std::string& product, const CrashLog& log) {
    shown.push_back({product, log});
  }};
};

TEST_F(PastCrashCheckTest, OffersTheNewestReadableCrashOfThisProductOnce) {
  struct File {
    std::string name;
    std::string text;
  };
  struct Case {
    const char* what;
    bool reportsFolder;
    std::vector<File> reports;
    std::vector<std::string> logs;
    // No value means that no marker file is written; an empty string writes a file holding just a
    // line end. The two differ: with the empty marker the crash is offered, without a file it is
    // recorded as seen and not shown.
    std::optional<std::string> marker;
    std::string offered;  // the stem shown, empty for no panel
    std::string log;      // the log file shown with it
    std::string warning;  // a warning the check logs
    std::string markerAfter;
  };
  // The 18 characters behind the product are a hyphen, ten for the date, a hyphen and six for the
  // time. The second stem is the newer one.
  const std::string a = kProduct + "-2024-03-01-101112";
  const std::string b = kProduct + "-2024-03-02-090000";
  // Process 4711 started at 10:00:00, before the crash at 10:11:12 in the first stem, so this log
  // belongs to a report with that pid. The next one carries 4712 and must not be paired with it.
  const std::string logA = "2024-03-01T10.00.00UTC-4711-" + kProduct + ".log";
  const std::string logB = "2024-03-02T08.30.00UTC-4712-" + kProduct + ".log";
  const std::vector<Case> cases = {
      {"no folder",
       false,
       {},
       {},
       "old",
       "",
       "",
       "Could not investigate past crashes: Crash diagnostics directory does not exist: ",
       "old\n"},
      {"an empty folder", true, {}, {}, "old", "", "", "", "old\n"},
      {"a crash after a start that found none", true, {{a + ".json", Report(4711)}}, {}, "", a, "", "", a + "\n"},
      {"one report with its log", true, {{a + ".json", Report(4711)}}, {logA}, "old", a, logA, "", a + "\n"},
      {"one report without a log", true, {{a + ".json", Report(4711)}}, {logB}, "old", a, "", "", a + "\n"},
      {"another product's report",
       true,
       {{"Other-App-2024-03-02-090000.json", Report(4711)}},
       {},
       "old",
       "",
       "",
       "",
       "old\n"},
      {"this product's name with no date",
       true,
       {{kProduct + "Helper.json", Report(4711)}},
       {},
       "old",
       "",
       "",
       "Malformed crash log date: " + kProduct + "Helper",
       "old\n"},
      {"a report older than the marker's",
       true,
       {{a + ".json", Report(4711)}, {b + ".json", Report(4712)}},
       {},
       b,
       "",
       "",
       "",
       b + "\n"},
      {"no marker: recorded as seen", true, {{a + ".json", Report(4711)}}, {}, std::nullopt, "", "", "", a + "\n"},
      {"a newer report without pid",
       true,
       {{a + ".json", Report(4711)}, {b + ".ips", "Process: Other\n"}},
       {logA},
       "old",
       a,
       logA,
       "Failed to parse ips crash report",
       a + "\n"},
      {"an unreadable newer report", true, {{a + ".json", Report(4711)}}, {logA}, "old", a, logA, "", a + "\n"},
      {"two crashes",
       true,
       {{a + ".json", Report(4711)}, {b + ".json", Report(4712)}},
       {logA, logB},
       "old",
       b,
       logB,
       "",
       b + "\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    // The fixture lives through all rows, so the files of the row before have to go; this must
    // come before Folders(), which creates its folders again.
    fs::remove_all(temp.Path());
    const zqf::CrashScanFolders folders = Folders();
    if (row.reportsFolder) fs::create_directories(folders.reports);
    for (const File& file : row.reports) Write(folders.reports / file.name, file.text);
    // A folder takes the name of the newer report, so there is an entry with a valid date that
    // cannot be read as a file. The check has to fall back to the older report.
    if (std::string(row.what) == "an unreadable newer report") fs::create_directories(folders.reports / (b + ".json"));
    for (const std::string& log : row.logs) Write(folders.logs / log, "log\n");
    if (row.marker) Write(folders.markers / ".crashreport", *row.marker + "\n");
    shown.clear();
    // Made before the call and anew for each row, so that a warning from an earlier row cannot
    // satisfy this one.
    ZqLogCapture capture;

    zqf::InvestigatePastCrashes(folders);

    if (row.offered.empty()) {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].product, kProduct);
      EXPECT_EQ(shown[0].log.reportName(), row.offered);
      // A missing log path becomes an empty file name and so matches the empty string in the row.
      EXPECT_EQ(shown[0].log.logPath.value_or("").filename().string(), row.log);
      // The start time comes with the log: it is set exactly when a log was found.
      EXPECT_EQ(shown[0].log.startupTime.has_value(), !row.log.empty());
    }
    if (!row.warning.empty()) {
      EXPECT_GE(capture.CountAt(2, row.warning), 1u) << row.warning;
    }
    // The marker is compared in rows without an offer too: it moves to the newest report when
    // there was no marker, and keeps its text when nothing usable was found.
    EXPECT_EQ(Read(folders.markers / ".crashreport"), row.markerAfter);
  }
}

TEST_F(PastCrashCheckTest, TheStartBeginsAMissingMarkerWithTheNewestReport) {
  struct Case {
    const char* what;
    std::vector<std::string> reports;
    std::optional<std::string> marker;
    std::string markerAfter;
  };
  const std::string a = kProduct + "-2024-03-01-101112";
  const std::string b = kProduct + "-2024-03-02-090000";
  // Without a marker the newest stem is recorded, or an empty line when there is no report; a
  // marker that exists is left alone even if it names no report.
  const std::vector<Case> cases = {
      {"no report", {}, std::nullopt, "\n"},
      {"reports from before", {a, b}, std::nullopt, b + "\n"},
      {"a marker already", {a}, std::string("other"), "other\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    fs::remove_all(temp.Path());
    const zqf::CrashScanFolders folders = Folders();
    fs::create_directories(folders.reports);
    for (const std::string& report : row.reports) Write(folders.reports / (report + ".json"), Report(1));
    if (row.marker) Write(folders.markers / ".crashreport", *row.marker + "\n");
    zqf::StartCrashMarker(folders);
    EXPECT_EQ(Read(folders.markers / ".crashreport"), row.markerAfter);
  }
  // The first crash of a fresh installation is offered at the next start.
  fs::remove_all(temp.Path());
  const zqf::CrashScanFolders folders = Folders();
  fs::create_directories(folders.reports);
  // With no report yet this writes an empty marker. The second start finds that marker and leaves
  // it, so the report written in between still counts as new; without the first call it would be
  // recorded as seen and never offered.
  zqf::StartCrashMarker(folders);
  Write(folders.reports / (b + ".json"), Report(2));
  zqf::StartCrashMarker(folders);
  zqf::InvestigatePastCrashes(folders);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].log.reportName(), b);
}

TEST_F(PastCrashCheckTest, StartingAgainAfterTheOfferShowsNothing) {
  const zqf::CrashScanFolders folders = Folders();
  Write(folders.reports / (kProduct + "-2024-03-01-101112.json"), Report(7));
  // The marker has to exist for the first call to offer the crash. That call replaces its text
  // with the report's name, which keeps the second call silent.
  Write(folders.markers / ".crashreport", "older\n");
  zqf::InvestigatePastCrashes(folders);
  zqf::InvestigatePastCrashes(folders);
  EXPECT_EQ(shown.size(), 1u);
}

TEST_F(PastCrashCheckTest, WithoutAWindowTheCrashWaitsForTheNextStart) {
  const zqf::CrashScanFolders folders = Folders();
  Write(folders.reports / (kProduct + "-2024-03-01-101112.json"), Report(7));
  Write(folders.markers / ".crashreport", "older\n");
  {
    // An empty presenter stands for a missing window. It hides the fixture's presenter only inside
    // this block, so the later call can show the crash.
    const CrashReportPanelController::ScopedPresenter none{CrashReportPanelController::Presenter()};
    zqf::InvestigatePastCrashes(folders);
  }
  // The marker may move only once the crash has been shown; had it moved here, the next call would
  // pass the crash over.
  EXPECT_EQ(Read(folders.markers / ".crashreport"), "older\n");
  zqf::InvestigatePastCrashes(folders);
  EXPECT_EQ(shown.size(), 1u);
}

TEST_F(PastCrashCheckTest, ReportNamesNeedEighteenCharactersBehindTheProduct) {
  const zqf::CrashScanFolders folders = Folders();
  fs::create_directories(folders.reports);
  Write(folders.reports / (kProduct + "-2024-03-01-10111.json"), Report(1));  // 17
  ZqLogCapture capture;
  EXPECT_FALSE(zqf::FindLatestCrashReport(folders));
  // Counted before the second search, which meets the same short name again.
  EXPECT_EQ(capture.CountAt(2, "Malformed crash log date"), 1u);
  Write(folders.reports / (kProduct + "_2024-03-01-101112.json"), Report(2));  // 18, any separator
  const auto found = zqf::FindLatestCrashReport(folders);
  ASSERT_TRUE(found);
  // The pid tells the two files apart: 2 is in the name with 18 characters, whose underscore is
  // accepted in place of the hyphen.
  EXPECT_EQ(found->pid, 2);
  EXPECT_EQ(found->time.ToIso8601(0), "2024-03-01T10:11:12Z");
}

TEST_F(PastCrashCheckTest, TheLocalOffsetShiftsTheReportsTimeToUtc) {
  zqf::CrashScanFolders folders = Folders();
  Write(folders.reports / (kProduct + "-2024-03-01-101112.json"), Report(3));
  // One hour east of UTC. The offset is subtracted, so 10:11:12 in the name becomes 09:11:12Z.
  folders.localOffsetNanoseconds = 3600LL * 1000000000LL;
  const auto found = zqf::FindLatestCrashReport(folders);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->time.ToIso8601(0), "2024-03-01T09:11:12Z");
}

TEST_F(PastCrashCheckTest, TheNewestLogOfTheCrashedProcessStartedBeforeTheCrashIsAssociated) {
  struct Case {
    const char* what;
    int pid;
    std::string crashTime;
    std::string expected;  // file name, empty for none
  };
  const std::string first = "2024-03-02T08.00.00UTC-4711-" + kProduct + ".log";
  const std::string second = "2024-03-02T08.30.00UTC-4711-" + kProduct + ".log";
  // The log must have started strictly before the crash: at 08:00:00 even the first log, started
  // in that same second, is not taken. At 08:15:00 the first is the only candidate, and at
  // 08:59:59 the later start wins.
  const std::vector<Case> cases = {
      {"the newer of two", 4711, "2024-03-02T08:59:59Z", second},
      {"another process", 4712, "2024-03-02T08:59:59Z", ""},
      {"a crash before both", 4711, "2024-03-02T08:00:00Z", ""},
      {"a crash between them", 4711, "2024-03-02T08:15:00Z", first},
  };
  const fs::path logs = temp / "Logs";
  // The extra names are all later than the two real logs, so accepting one by mistake would change
  // the result of the first row.
  for (const std::string& name : {first, second, "2024-03-02T08.40.00UTC-abc-" + kProduct + ".log",
                                  std::string("2024-03-02T08.41.00UTC-4711-Other.log"), std::string("notes.txt")}) {
    Write(logs / name, "x\n");
  }
  fs::create_directories(logs / "2024-03-02T08.42.00UTC-4711-folder.log");
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    ZqLogCapture capture;
    const zqf::CrashFileInfo crash{ZqTimestamp::FromIso8601String(row.crashTime), row.pid, "x"};
    const auto log = zqf::FindAssociatedLogFile(logs, crash, kProduct);
    EXPECT_EQ(log ? log->path.filename().string() : "", row.expected);
    // The name with "abc" for a pid and the one of another product are passed over without this
    // message.
    EXPECT_EQ(capture.Count("as it is not a supported crash log file"), 2u) << "notes.txt and the folder";
  }
  // A missing log folder is an error for the caller to handle, unlike a folder without a match,
  // which gives an empty result.
  EXPECT_THROW(zqf::FindAssociatedLogFile(temp / "missing", zqf::CrashFileInfo{}, kProduct), std::runtime_error);
}

TEST_F(PastCrashCheckTest, ReadsTheProcessIdOfTheFirstPidLine) {
  Write(temp / "a.json", "{\n  \"pid\" : 42,\n  \"pid\" : 43,\n}\n");
  EXPECT_EQ(zqf::ParseIpsCrashReport(temp / "a.json"), 42);
  // The one-space indent is what makes this fail; the pid line is otherwise like the one accepted
  // above.
  Write(temp / "b.json", "{\n \"pid\" : 42,\n}\n");
  EXPECT_THROW(zqf::ParseIpsCrashReport(temp / "b.json"), std::runtime_error);
  EXPECT_THROW(zqf::ParseIpsCrashReport(temp / "missing.json"), std::runtime_error);
}

// Runs this program again as the crashing child, with the report folder in its environment.
TEST_F(PastCrashCheckTest, AProgramThatCrashesLeavesAReportTheCheckFinds) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  // Keeps a run that already has the variable set from spawning a further child.
  if (std::getenv("ZQ_CRASH_CHILD_FOLDER") != nullptr) GTEST_SKIP() << "the child's own run";
  const zqf::CrashScanFolders folders = Folders();
  const std::string program = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> texts = {program, "--gtest_filter=CrashingChild.DereferencesNull"};
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  // Placed ahead of the copied entries. The pointers are collected only after the vector has
  // stopped growing, since a reallocation would move the strings and leave them dangling.
  std::vector<std::string> environment = {"ZQ_CRASH_CHILD_FOLDER=" + folders.reports.string()};
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  std::vector<char*> envp;
  for (std::string& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  // Waiting for the end of the child also ensures that its report is complete before the search
  // begins.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Writing the report must not swallow the signal: the child has to die of SIGSEGV and not exit
  // with a code.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);

  zqf::CrashScanFolders own = folders;
  // The child's report name carries local time, so the search needs the real offset here.
  // tm_gmtoff is in seconds east of UTC: 3600 becomes 3600000000000 nanoseconds.
  own.localOffsetNanoseconds = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return static_cast<long long>(local.tm_gmtoff) * 1000000000LL;
  }();
  const auto found = zqf::FindLatestCrashReport(own);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pid, child);
  // Two minutes leave room for a slow run, yet an offset that is wrong by an hour would still
  // fail.
  EXPECT_LT(std::llabs(found->time.GetNanoSeconds() - ZqTimestamp::Now().GetNanoSeconds()), 120LL * 1000000000LL);
  const std::string text = Read(found->path);
  EXPECT_NE(text.find("\"signalName\" : \"SIGSEGV\""), std::string::npos) << text;
  // The quote after the line break asks for at least one stack entry; an empty list would not
  // match.
  EXPECT_NE(text.find("\"stack\" : [\n    \""), std::string::npos) << text;
  // The module exits with a nonzero code on malformed JSON, so this checks the syntax of the whole
  // report and not just the lines searched for.
  const zqtest::CommandResult checked =
      zqtest::Run("/usr/bin/python3 -m json.tool " + zqtest::Quoted(found->path.string()));
  EXPECT_EQ(checked.exitCode, 0) << checked.output;
}

TEST(CrashingChild, DereferencesNull) {
  const char* folder = std::getenv("ZQ_CRASH_CHILD_FOLDER");
  // In an ordinary run of all tests the variable is not set, and skipping keeps the crash from
  // ending the whole program.
  if (folder == nullptr)
    GTEST_SKIP() << "runs as the child of PastCrashCheckTest.AProgramThatCrashesLeavesAReportTheCheckFinds";
  ASSERT_TRUE(ZqCrashReportWriter::Install(folder, kProduct));
  // Volatile keeps the compiler from dropping the store as one without effect.
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

}  // namespace past_crash_test

}  // namespace zqlpast_crash_check_test
