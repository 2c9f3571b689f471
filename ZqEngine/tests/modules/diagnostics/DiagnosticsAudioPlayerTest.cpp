// The chirp of the microphone test: its platform support, its length and its playing through an
// outside player (fake players first on the search path, and the real aplay into the null device).
#include <modules/diagnostics/DiagnosticsAudioPlayer.h>

#include "modules/diagnostics/DiagnosticsTestChirp.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

using OperatingSystem = ZqPlatform::OperatingSystem;

TEST(DiagnosticsAudioPlayerTest, SupportFollowsTheHostNameAndTheOperatingSystem) {
  ZqTestTempFolder folder;
  ChirpTestPlatform platform(folder.Path());
  ZqScopedPlatformOverride use(platform);
  struct Case {
    std::string hostname;
    OperatingSystem system;
    bool supported;
  };
  // On CentOs the host name must begin with "wdu-" in any case: "WDU" lacks the dash, "my-WDU-1"
  // has it too late, and an empty name fails. The same "my-WDU-1" is supported on Linux, and
  // "desk" on MacOs.
  const Case cases[] = {
      {"wdu-7", OperatingSystem::CentOs, true},     {"WDU-12", OperatingSystem::CentOs, true},
      {"Wdu-x", OperatingSystem::CentOs, true},     {"WDU", OperatingSystem::CentOs, false},
      {"my-WDU-1", OperatingSystem::CentOs, false}, {"my-WDU-1", OperatingSystem::Linux, true},
      {"desk", OperatingSystem::MacOs, true},       {"", OperatingSystem::CentOs, false},
  };
  for (const Case& c : cases) {
    // The override refers to this same platform object, so changing its fields is enough for the
    // next call to see the new host.
    platform.hostname = c.hostname;
    platform.system = c.system;
    EXPECT_EQ(DiagnosticsAudioPlayer::SupportedOnThisPlatform(), c.supported) << c.hostname;
  }
}

TEST(DiagnosticsAudioPlayerTest, DurationCountsWholeBytesPerSample) {
  struct Case {
    int channels, bits, rate;
    uint64_t bytes;
    double seconds;
  };
  // Bits are rounded up to whole bytes: 12 bits take 2, so 400 bytes at 100 Hz last 400 / (1 * 2 *
  // 100) = 2 seconds. A rate of 0 gives a duration of zero instead of a division by it.
  const Case cases[] = {
      {1, 8, 100, 250, 2.5}, {1, 12, 100, 400, 2.0}, {2, 16, 44100, 176400, 1.0}, {1, 16, 0, 100, 0.0}};
  for (const Case& c : cases) {
    EXPECT_EQ(DiagnosticsAudioPlayer::DurationOfData(c.channels, c.bits, c.rate, c.bytes).GetNanoSeconds(),
              ZqTimeInterval::Seconds(c.seconds).GetNanoSeconds())
        << c.bits << " bits";
  }
}

TEST(DiagnosticsAudioPlayerTest, TheChirpLiesInTheResourcesAndLastsAsSoxiSays) {
  ZqTestTempFolder folder;
  ChirpTestPlatform platform(folder.Path());
  ZqScopedPlatformOverride use(platform);
  ASSERT_TRUE(MakeTestChirp(folder.Path(), 20));
  const std::filesystem::path path = DiagnosticsAudioPlayer::Chirp::Path();
  EXPECT_EQ(path, folder.Path() / "diagnostics" / "lin_chirp_100to8000Hz_fs44100_20sec.wav");
  EXPECT_EQ(zqtest::Run("soxi -r '" + path.string() + "'").output, "44100\n");
  // The expected length comes from soxi, an independent reader of the file's header; stod ignores
  // the line break after the number.
  const double soxiSeconds = std::stod(zqtest::Run("soxi -D '" + path.string() + "'").output);
  EXPECT_DOUBLE_EQ(soxiSeconds, 20.0);
  EXPECT_EQ(DiagnosticsAudioPlayer::Chirp::Duration().GetNanoSeconds(),
            ZqTimeInterval::Seconds(soxiSeconds).GetNanoSeconds());
  std::filesystem::remove(path);
  // Duration succeeded just before, so the throw shows that it reads the file at each call and
  // keeps no earlier result.
  EXPECT_ANY_THROW(DiagnosticsAudioPlayer::Chirp::Duration());
}

TEST(DiagnosticsAudioPlayerTest, PlayPassesThePathAsOneArgumentAndReportsTheExitCode) {
  ZqTestTempFolder folder;
  // Blanks and shell characters in the folder: the player gets the path whole, nothing else runs.
  const std::filesystem::path resources = folder.Path() / "res dir;touch injected";
  ChirpTestPlatform platform(resources);
  ZqScopedPlatformOverride use(platform);
  ASSERT_TRUE(MakeTestChirp(resources, 1));
  const std::filesystem::path bin = folder.Path() / "bin";
  std::filesystem::create_directories(bin);
  const std::filesystem::path log = folder.Path() / "arguments";
  // The folder of the fake comes first, so the plain name "aplay" finds the script even where a
  // real aplay is installed; the rest of the search path stays usable.
  ZqScopedEnvironment path("PATH", bin.string() + ":" + std::getenv("PATH"));
  ZqScopedEnvironment logName("FAKE_PLAYER_LOG", log.string());
  struct Case {
    std::string body;
    std::string error;
  };
  // A player ended by a signal is reported with the bare signal number, 9, and not with the 137 a
  // shell would give.
  const Case cases[] = {
      {"exit 0", ""},
      {"exit 1", "Failed to play chirp sound (aplay returned code 1)"},
      {"kill -9 $$", "Failed to play chirp sound (aplay returned code 9)"},
  };
  for (const Case& c : cases) {
    // The script appends to the log, so a file left from the case before would add a second line
    // and fail the comparison below.
    std::filesystem::remove(log);
    // The fake writes each argument on a line of its own, so a path split at its blanks would show
    // as several lines. Its last command sets how it ends.
    ZqTestTempFolder::WriteFile(
        bin / "aplay",
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$FAKE_PLAYER_LOG\"; done\n" + c.body + "\n");
    std::filesystem::permissions(bin / "aplay", std::filesystem::perms::owner_all);
    if (c.error.empty()) {
      EXPECT_NO_THROW(DiagnosticsAudioPlayer::Chirp::Play());
    } else {
      try {
        DiagnosticsAudioPlayer::Chirp::Play();
        ADD_FAILURE() << "no error for " << c.body;
      } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), c.error);
      }
    }
    EXPECT_EQ(ZqTestTempFolder::ReadFile(log), DiagnosticsAudioPlayer::Chirp::Path().string() + "\n") << c.body;
  }
  // A relative name lands in the working directory of whatever ran the command, so that directory
  // is checked as well as the test's folder.
  EXPECT_FALSE(std::filesystem::exists("injected"));
  EXPECT_FALSE(std::filesystem::exists(folder.Path() / "injected"));
}

TEST(DiagnosticsAudioPlayerTest, AMissingPlayerCannotStart) {
  ZqTestTempFolder folder;
  ChirpTestPlatform platform(folder.Path());
  ZqScopedPlatformOverride use(platform);
  ASSERT_TRUE(MakeTestChirp(folder.Path(), 1));
  // The player program is static state that outlives this test, so "aplay" is set again at the
  // end; other tests in the same process rely on it.
  DiagnosticsAudioPlayer::SetPlayerProgram("no-such-player-here");
  // A player that cannot start gives a system_error, unlike one that ran and failed, which gives
  // the message with its code. EXPECT_THROW does not leave the test when it fails, so the name is
  // still restored.
  EXPECT_THROW(DiagnosticsAudioPlayer::Chirp::Play(), std::system_error);
  DiagnosticsAudioPlayer::SetPlayerProgram("aplay");
}

TEST(DiagnosticsAudioPlayerTest, TheRealAplayPlaysIntoTheNullDevice) {
  ZQ_REQUIRE_TOOL("aplay");
  ZqTestTempFolder folder;
  ChirpTestPlatform platform(folder.Path());
  ZqScopedPlatformOverride use(platform);
  ASSERT_TRUE(MakeTestChirp(folder.Path(), 1));
  const std::filesystem::path bin = folder.Path() / "bin";
  std::filesystem::create_directories(bin);
  // aplay itself, told to play into the null device.
  ZqTestTempFolder::WriteFile(bin / "aplay-null", "#!/bin/sh\nexec aplay -q -D null \"$@\"\n");
  // The wrapper needs the execute bit to be started. Its exec replaces the shell with aplay, so
  // the exit code that Play sees is aplay's own.
  std::filesystem::permissions(bin / "aplay-null", std::filesystem::perms::owner_all);
  // Given by its full path, the wrapper needs no change to the search path, and its different name
  // keeps the "aplay" inside it from finding the wrapper again.
  DiagnosticsAudioPlayer::SetPlayerProgram((bin / "aplay-null").string());
  EXPECT_NO_THROW(DiagnosticsAudioPlayer::Chirp::Play());
  DiagnosticsAudioPlayer::SetPlayerProgram("aplay");
}

}  // namespace
