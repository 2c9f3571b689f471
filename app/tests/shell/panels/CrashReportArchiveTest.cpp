// The crash report archive as unzip reads it, and the crash report panel's texts and archive
// building without its window.
#include <shell/panels/CrashReportArchive.h>
#include <shell/panels/CrashReportPanelModel.h>

#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace crash_report_archive_test {

namespace crash_archive_test {

namespace fs = std::filesystem;

// Makes the parent folders first, since an ofstream creates a file but no folders. The stream is a
// temporary, so the file is complete and closed when the function returns; a second call for the
// same path replaces the text.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class CrashReportArchiveTest : public ::testing::Test {
 protected:
  // Puts real files on disk for createReportZip to pack. Without a log, startupTime and logPath
  // stay unset, and that alone keeps the log out: in a test that calls this with true and then
  // with false, the log file of the first call is still on disk.
  CrashLog Log(bool withLog) const {
    CrashLog log;
    // The crash time is UTC, while the report's file name below carries 10:11:12, the same moment
    // one hour ahead.
    log.crashTime = ZqTimestamp::FromIso8601String("2024-03-01T09:11:12Z");
    log.diagnosticsPath = temp / "reports" / "Velmark-Ruvodezu-Camera-2024-03-01-101112.json";
    Write(log.diagnosticsPath, "{\n  \"pid\" : 4711,\n  \"signal\" : 11\n}\n");
    if (withLog) {
      log.startupTime = ZqTimestamp::FromIso8601String("2024-03-01T08:00:00Z");
      log.logPath = temp / "logs" / "2024-03-01T08.00.00UTC-4711-Velmark-Ruvodezu-Camera.log";
      Write(*log.logPath, "started\n");
    }
    return log;
  }

  // Has to stand before tmpdir, whose initialiser reads its path; it is also destroyed after
  // tmpdir, so TMPDIR does not point at a folder that is already gone.
  ZqTestTempFolder temp;
  // The archives' working folders go with the test's folder.
  ZqScopedEnvironment tmpdir{"TMPDIR", temp.Path().string()};
};

TEST_F(CrashReportArchiveTest, HoldsTheReportAndTheLogUnderTheirBaseNames) {
  for (const bool withLog : {true, false}) {
    SCOPED_TRACE(withLog ? "with a log" : "without a log");
    const CrashLog log = Log(withLog);
    // The archive lies two folders deep: a UUID folder, in it a folder with the report's name, and
    // in that the zip of the same name.
    const fs::path zip = createReportZip(log.reportName(), log);
    EXPECT_EQ(zip.filename(), "Velmark-Ruvodezu-Camera-2024-03-01-101112.zip");
    EXPECT_EQ(zip.parent_path().filename(), log.reportName());
    // A UUID as text has 32 hexadecimal digits and 4 hyphens, 36 characters.
    EXPECT_EQ(zip.parent_path().parent_path().filename().string().size(), 36u) << "a UUID folder";
    ZQ_REQUIRE_TOOL("unzip");
    const zqtest::CommandResult tested = zqtest::Run("unzip -t " + zqtest::Quoted(zip.string()));
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    // With -Z1 unzip prints the bare entry names, one to a line, so one comparison covers the
    // names, their order and the absence of any folder in front of them.
    const zqtest::CommandResult listed = zqtest::Run("unzip -Z1 " + zqtest::Quoted(zip.string()));
    const std::string expected =
        "Velmark-Ruvodezu-Camera-2024-03-01-101112.json\n" +
        (withLog ? std::string("2024-03-01T08.00.00UTC-4711-Velmark-Ruvodezu-Camera.log\n") : "");
    EXPECT_EQ(listed.output, expected);
  }
}

TEST_F(CrashReportArchiveTest, EveryBuildHasAFolderOfItsOwnAndAMissingReportFails) {
  const CrashLog log = Log(true);
  const fs::path first = createReportZip(log.reportName(), log);
  const fs::path second = createReportZip(log.reportName(), log);
  // The names are the same in both builds, so the UUID folder two levels up is what keeps the
  // second archive from replacing the first.
  EXPECT_NE(first.parent_path().parent_path(), second.parent_path().parent_path());
  // Removed only after two builds have succeeded with the same log, which leaves the missing
  // report as the one difference.
  fs::remove(log.diagnosticsPath);
  EXPECT_THROW(createReportZip(log.reportName(), log), fs::filesystem_error);
}

TEST_F(CrashReportArchiveTest, NamesCannotPlaceAnEntryOutsideTheArchivesFolder) {
  CrashLog log = Log(false);
  // Two names that mean folders, one with a separator that would add a level, and an empty one:
  // none can serve as a single file name.
  for (const std::string name : {"..", "a/b", "", "."}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(createReportZip(name, log), std::runtime_error);
  }
  // Now the report's name is good and the log's is not: the last part of this path, which would
  // become the entry's name, is "..".
  log.logPath = temp / "logs" / "..";
  EXPECT_THROW(createReportZip(log.reportName(), log), std::runtime_error);
}

// Runs the worker's task at once and queues the UI thread's, which the test then runs.
struct Dispatches {
  // Holds the UI thread's tasks until Run, so a test can look at the model after the build but
  // before its result has arrived.
  std::vector<std::function<void()>> mainThread;
  CrashReportPanelModel::Dispatch Background() {
    return [](std::function<void()> task) { task(); };
  }
  CrashReportPanelModel::Dispatch Main() {
    // The returned function keeps a pointer to this object, which must therefore outlive the
    // models it is given to.
    return [this](std::function<void()> task) { mainThread.push_back(std::move(task)); };
  }
  void Run() {
    // The queue is emptied before the first task runs: a task that queues another would otherwise
    // change the vector under the loop. Such a task waits for the next Run.
    auto tasks = std::move(mainThread);
    mainThread.clear();
    for (auto& task : tasks) task();
  }
};

TEST_F(CrashReportArchiveTest, ThePanelsTextsAndMail) {
  // Central European time, put back when the test ends.
  struct Retz {
    // Reads TZ again once it has its old value. Members are destroyed in reverse order, so Zone
    // declares this one before the variable: first the variable is put back, then this runs.
    ~Retz() { ::tzset(); }
  };
  struct Zone {
    Retz after;
    // CET is one hour ahead of UTC, and summer time lasts from the last Sunday in March to the
    // last Sunday in October. 1 March is still winter time, so 08:00:00Z is shown as 09:00:00.
    ZqScopedEnvironment variable{"TZ", std::string("CET-1CEST,M3.5.0,M10.5.0/3")};
    // The constructor's body runs after the members are set, so tzset already sees the new TZ.
    Zone() { ::tzset(); }
  } zone;
  Dispatches dispatch;
  CrashReportPanelModel model("Velmark-Ruvodezu-Camera", Log(true), dispatch.Background(), dispatch.Main());
  EXPECT_EQ(model.startupText().value_or(""), "Startup time: 1 Mar 2024, 09:00:00");
  EXPECT_EQ(model.crashTimeText(), "Crash time: 1 Mar 2024, 10:11:12");
  EXPECT_EQ(model.messageText(),
            "Velmark-Ruvodezu-Camera has terminated unexpectedly.\nPlease consider sending the crash report to "
            "support to help fix the issue:");
  EXPECT_EQ(model.proposedFileName(), "Velmark-Ruvodezu-Camera-2024-03-01-101112.zip");
  // The mail keeps to UTC, 09:11:12, where the panel's texts above give local time, 10:11:12.
  EXPECT_EQ(model.mailSubject(), "Velmark-Ruvodezu-Camera crash report - 2024-03-01T09:11:12Z");
  EXPECT_EQ(model.mailBody(),
            "A crash of Velmark-Ruvodezu-Camera has occurred on Friday, 1 March 2024 at 09:11:12 UTC.\nPlease find "
            "attached the relevant crash report.");
  CrashReportPanelModel without("P", Log(false), dispatch.Background(), dispatch.Main());
  EXPECT_FALSE(without.startupText());
}

TEST_F(CrashReportArchiveTest, TheArchiveIsBuiltOnceAndAFailedBuildShowsItsError) {
  Dispatches dispatch;
  CrashLog log = Log(true);
  CrashReportPanelModel model("P", log, dispatch.Background(), dispatch.Main());
  int completions = 0;
  // The worker's task runs inside this call, so the archive is built on return; its result waits
  // in the queue, and the model still counts as generating.
  model.generateReport([&] { ++completions; });
  EXPECT_TRUE(model.generatingReport()) << "until the UI thread has the result";
  dispatch.Run();
  EXPECT_FALSE(model.generatingReport());
  ASSERT_TRUE(model.zipDocument());
  EXPECT_FALSE(model.zipDocument()->zipData.empty());
  // With an archive at hand the callback runs directly, with nothing queued: completions goes from
  // 1 to 2 without a Run.
  model.generateReport([&] { ++completions; });
  EXPECT_TRUE(dispatch.mainThread.empty()) << "no second build";
  EXPECT_EQ(completions, 2);

  fs::remove(log.diagnosticsPath);
  // Needs a model of its own, because the first one already has its archive and would not build
  // again.
  CrashReportPanelModel failing("P", log, dispatch.Background(), dispatch.Main());
  failing.generateReport([&] { ++completions; });
  dispatch.Run();
  // Still 2: a failed build does not run the completion callback, so a caller learns of it from
  // exportFailed.
  EXPECT_EQ(completions, 2);
  EXPECT_TRUE(failing.exportFailed());
  EXPECT_NE(failing.exportError().find("Velmark-Ruvodezu-Camera-2024-03-01-101112.json"), std::string::npos)
      << failing.exportError();
  EXPECT_FALSE(failing.generatingReport());
  failing.dismissAlert();
  EXPECT_FALSE(failing.exportFailed());
}

}  // namespace crash_archive_test

}  // namespace crash_report_archive_test
