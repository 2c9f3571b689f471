// The QA interruption backup: written whole and private, read back, staged and erased.
#include <modules/diagnostics/TrunnelBackup.h>

#include <modules/diagnostics/ZqDiagnosticsController.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace {

namespace stdfs = std::filesystem;

// Gives a finished phase with a measurement, one marked to reboot and one not yet run, so a backup
// has to carry all three states. Each call builds equal values, which lets a test compare what it
// read with a fresh call.
RunningDiagnosticTaskInfo RunWithReboot() {
  RunningDiagnosticTaskInfo info{"QA", "unit QA", DiagnosticTaskType::Test, {}};
  ZqDiagnosticsPhaseInfo image("check_image");
  image.AddMeasurement({"frame", "640x480", "any", MeasurementResult::Passed});
  image.ResolveResult();
  ZqDiagnosticsPhaseInfo sync("time_sync_with_reboot");
  sync.SetWillReboot();
  info.phases = {image, sync, ZqDiagnosticsPhaseInfo("recording")};
  return info;
}

// One number and one string, so that both kinds of value make the round trip.
const ZqKeyValueList kUserData{{"start", 1.5}, {"state", "rebooting"}};

TEST(TrunnelBackupTest, AWrittenBackupReadsBackWithItsPhasesAndUserData) {
  ZqTestTempFolder folder;
  const stdfs::path directory = folder.Path() / "state" / "trunnel";
  // Neither "state" nor "trunnel" exists yet, so the write has to create both. The next write
  // replaces this backup entirely: "first" and the "old" entry must not show up in what is read.
  TrunnelBackup::WriteQAInterruptBackup(directory, RunWithReboot(), "first", ZqKeyValueList{{"old", true}});
  TrunnelBackup::WriteQAInterruptBackup(directory, RunWithReboot(), "time_sync_with_reboot", kUserData);
  const std::optional<QAInterruptBackup> backup = TrunnelBackup::ReadQAInterruptBackup(directory);
  ASSERT_TRUE(backup);
  EXPECT_EQ(backup->interruptedTask, "time_sync_with_reboot");
  EXPECT_EQ(backup->phases, RunWithReboot().phases);
  EXPECT_EQ(backup->userData, kUserData);
  // Only the file itself is left, readable by its owner only.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(directory), stdfs::directory_iterator()), 1);
  struct stat info {};
  ASSERT_EQ(stat((directory / "qa_interruption").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(TrunnelBackupTest, TheFileIsOneJsonObjectWithoutATrailingNewline) {
  ZqTestTempFolder folder;
  TrunnelBackup::WriteQAInterruptBackup(folder.Path(), RunWithReboot(), "time_sync_with_reboot", kUserData);
  const std::string text = ZqTestTempFolder::ReadFile(folder.Path() / "qa_interruption");
  ASSERT_FALSE(text.empty());
  // Position 0 means that the text begins with this, which also fixes the order of the keys: the
  // task first, then the phases.
  EXPECT_EQ(text.find(R"({"interrupted_task":"time_sync_with_reboot","phases":[{"phaseName":"check_image")"), 0u)
      << text;
  EXPECT_NE(text.back(), '\n');
  // The first closing brace ends the user data and the second the whole object, so user_data is
  // the last key.
  EXPECT_NE(text.find(R"("user_data":{"start":1.5,"state":"rebooting"}})"), std::string::npos) << text;
  // A parser independent of the engine's own reads the file; json.tool exits with a non-zero code
  // on invalid JSON.
  const auto check = zqtest::Run("/usr/bin/python3 -m json.tool " + (folder.Path() / "qa_interruption").string());
  EXPECT_EQ(check.exitCode, 0) << check.output;
}

TEST(TrunnelBackupTest, AWriteThatCannotHappenKeepsTheEarlierBackup) {
  ZqTestTempFolder folder;
  TrunnelBackup::WriteQAInterruptBackup(folder.Path(), RunWithReboot(), "kept", kUserData);
  // A value the JSON writer refuses fails the write after the earlier file was made.
  RunningDiagnosticTaskInfo bad = RunWithReboot();
  // JSON has no notation for NaN, so the writer throws. The earlier file must not have been
  // truncated or removed by then.
  EXPECT_ANY_THROW(
      TrunnelBackup::WriteQAInterruptBackup(folder.Path(), bad, "lost", ZqKeyValueList{{"number", std::nan("")}}));
  ASSERT_TRUE(stdfs::exists(folder.Path() / "qa_interruption"));
  EXPECT_EQ(TrunnelBackup::ReadQAInterruptBackup(folder.Path())->interruptedTask, "kept");
  // A folder that cannot be written to.
  stdfs::create_directories(folder.Path() / "locked");
  // Read and execute without write: the folder can be listed and entered, but no file can be
  // created in it.
  stdfs::permissions(folder.Path() / "locked", stdfs::perms::owner_read | stdfs::perms::owner_exec);
  // Root may write whatever the mode bits say. The error is expected only where the system really
  // denies access.
  if (access((folder.Path() / "locked").c_str(), W_OK) != 0) {
    EXPECT_EQ(ZqThrownText([&] { TrunnelBackup::WriteQAInterruptBackup(folder.Path() / "locked", bad, "x", {}); }),
              "runtime_error: Could not write trunnel running tests backup");
  }
  stdfs::permissions(folder.Path() / "locked", stdfs::perms::owner_all);
}

TEST(TrunnelBackupTest, NoFileIsNoBackupAndABrokenOneIsAnError) {
  ZqTestTempFolder folder;
  ZqLogCapture log;
  // A missing folder is treated like a missing file: an empty result, with no exception and no log
  // line.
  EXPECT_FALSE(TrunnelBackup::ReadQAInterruptBackup(folder.Path() / "nowhere"));
  EXPECT_TRUE(log.Lines().empty());
  // Valid JSON, but without phases and user data. An incomplete backup has to raise an error
  // rather than pass for an absent one.
  ZqTestTempFolder::WriteFile(folder.Path() / "qa_interruption", R"({"interrupted_task":"x"})");
  EXPECT_ANY_THROW(TrunnelBackup::ReadQAInterruptBackup(folder.Path()));
  ZqTestTempFolder::WriteFile(folder.Path() / "qa_interruption", "not json");
  EXPECT_ANY_THROW(TrunnelBackup::ReadQAInterruptBackup(folder.Path()));
}

TEST(TrunnelBackupTest, StagingMovesTheFileOverAnEarlierOneAndErasingTwiceIsFine) {
  ZqTestTempFolder folder;
  const stdfs::path state = folder.Path() / "state";
  const stdfs::path temporary = folder.Path() / "run" / "tmp";
  {
    ZqLogCapture log;
    TrunnelBackup::MoveQAInterruptBackup(state, temporary);
    EXPECT_TRUE(log.Lines().empty());
    // With nothing to move, not even the target folder is created.
    EXPECT_FALSE(stdfs::exists(temporary));
  }
  // Puts an older backup at the destination, so that the move has to replace a file and not just
  // fill an empty place.
  TrunnelBackup::WriteQAInterruptBackup(temporary, RunWithReboot(), "older", kUserData);
  TrunnelBackup::WriteQAInterruptBackup(state, RunWithReboot(), "newer", kUserData);
  ZqLogCapture log;
  TrunnelBackup::MoveQAInterruptBackup(state, temporary);
  EXPECT_EQ(log.Count("Staged QA interrupt backup for use on this boot"), 1u);
  EXPECT_FALSE(stdfs::exists(state / "qa_interruption"));
  EXPECT_EQ(TrunnelBackup::ReadQAInterruptBackup(temporary)->interruptedTask, "newer");
  TrunnelBackup::EraseQAInterruptBackup(temporary);
  // The second call finds no file and must not throw, so callers need not check first.
  TrunnelBackup::EraseQAInterruptBackup(temporary);
  EXPECT_FALSE(TrunnelBackup::ReadQAInterruptBackup(temporary));
}

}  // namespace
