// The recording-storage commands and streams of the API host program, used by a websocket client
// (python3-websockets) in a private network on the default port 8888; python3-jsonschema judges
// the schemas and messages, jq reads the stream messages the client captured. The schedules are
// those of the demo simulation's source.
#include "support/ZqProgramFftPlans.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// A websocket session of the host in a private network: its folders hold the demo array's
// description and the build's FFT plans (kept for the next tests), and an Extended token waits.
class StorageApiHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_TOOL("jq");
    ZQ_REQUIRE_NAMESPACES("-rn");
    ZQ_REQUIRE_PYTHON_MODULE("websockets");
    ZQ_REQUIRE_PYTHON_MODULE("jsonschema");
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
    settings = xdg.Path() / "data" / "Brellix" / std::filesystem::path(host).filename();
    ZqProgramFftPlans::Seed(settings);
    token = zqtest::RunForOutput(host + " --create-token extended").output.substr(0, 64);
  }

  // The session script's output; it gets the host, the token and the folder.
  std::string RunSession(const std::string& script) {
    const auto session =
        zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) + "/api/" + script + " " +
                             host + " " + token + " " + zqtest::Quoted(folder.Path().string()));
    ZqProgramFftPlans::Keep(settings);
    return session.output;
  }

  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  const std::string host = ZQ_API_HOST_PATH;
  std::filesystem::path settings;
  std::string token;
};

TEST_F(StorageApiHostTest, AClientFollowsSchedulesSlicingAndPurgeOptionsAsTheSchemasSay) {
  const std::string output = RunSession("storage_session.py");
  EXPECT_NE(output.find("HOST SERVING 8888 ws\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
  EXPECT_NE(output.find("MESSAGES 8\nDONE\n"), std::string::npos) << output;
  EXPECT_NE(output.find("HOST_EXIT 0"), std::string::npos) << output;
  const std::string streams = zqtest::Quoted((folder / "streams.jsonl").string());
  EXPECT_EQ(zqtest::Run("jq -e -s 'map(.stream) | length == 8' " + streams).exitCode, 0);
  EXPECT_EQ(zqtest::RunForOutput("jq -c 'select(.stream == \"PurgeStorageOptionsChanged\") | .data' " + streams).output,
            "{\"onRecordingAge\":72}\n{}\n");
  EXPECT_EQ(
      zqtest::RunForOutput("jq -c 'select(.stream == \"RecordingSlicingOptionsChanged\") | .data' " + streams).output,
      "{\"sourceIdentifier\":\"ws-test-source\",\"intervalInSeconds\":1800}\n"
      "{\"sourceIdentifier\":\"ws-test-source\"}\n");
  EXPECT_EQ(zqtest::Run("jq -e -s '[.[] | select(.stream == \"RecordingSchedulesChanged\") | .data.schedules | "
                        "length] == [1, 1, 1, 0]' " +
                        streams)
                .exitCode,
            0);
  // The host's beams start with the factory presets it installs, and its log speaks of this
  // machine's sound output.
  const std::string log = ZqTestTempFolder::ReadFile(folder / "host.log");
  EXPECT_NE(log.find("Starting product zq-api-host"), std::string::npos) << log;
  EXPECT_EQ(log.find("equaliser presets"), std::string::npos) << log;
  EXPECT_EQ(log.find("MacAudioEngine"), std::string::npos) << log;
}

// 1,000 schedules of a source that is not live (an array switched off) added at once by a client
// that does not wait for the replies: each succeeds with an identifier of its own, the host lists
// them all, and a host restarted after SIGTERM the same, as the stored document holds them.
TEST_F(StorageApiHostTest, AThousandSchedulesOfASourceThatIsNotLiveAreListedAndSurviveARestart) {
  const std::string output = RunSession("schedules_bulk_session.py");
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
  EXPECT_NE(output.find("ADDED 1000 DISTINCT 1000\n"), std::string::npos) << output;
  EXPECT_NE(output.find("LISTED 1000\n"), std::string::npos) << output;
  EXPECT_NE(output.find("RESTARTED 1000 SAME yes\n"), std::string::npos) << output;
  EXPECT_NE(output.find("DONE\n"), std::string::npos) << output;
  // Both hosts ended well.
  EXPECT_EQ(zqtest::Run("printf %s " + zqtest::Quoted(output) + " | grep -c '^HOST_EXIT 0$'").output, "2\n") << output;
  const std::string stored = zqtest::Quoted(std::string(std::getenv("XDG_DATA_HOME")) +
                                            "/Brellix/zq-api-host/ZqKeyValueAtomicStore/RecordingSchedulesConfig");
  EXPECT_EQ(zqtest::Run("jq '[.configs[].schedules[]] | length' " + stored).output, "1000\n");
  EXPECT_EQ(zqtest::Run("jq -e -n --slurpfile stored " + stored + " --slurpfile sent " +
                        zqtest::Quoted((folder / "identifiers.json").string()) +
                        " '[$stored[0].configs[].schedules[].scheduleIdentifier] | sort == $sent[0]'")
                .exitCode,
            0);
}

// A schedule of the demo array added while the host holds the simulation back: it is kept, and
// once the array appears it records for the schedule until the schedule is removed; the archive
// then lists that recording.
TEST_F(StorageApiHostTest, AScheduleAddedBeforeItsArrayAppearsRecordsOnceItDoes) {
  const std::string output = RunSession("schedule_before_array_session.py");
  EXPECT_EQ(output.find("FAIL"), std::string::npos)
      << output << "\nthe first host's log:\n"
      << ZqTestTempFolder::ReadFile(folder / "first-host.log") << "\nthe held host's log:\n"
      << ZqTestTempFolder::ReadFile(folder / "held-host.log");
  EXPECT_NE(output.find("\nSOURCE "), std::string::npos) << output;
  EXPECT_NE(output.find("\nRECORDED "), std::string::npos) << output;
  EXPECT_NE(output.find("DONE\n"), std::string::npos) << output;
  EXPECT_EQ(zqtest::Run("printf %s " + zqtest::Quoted(output) + " | grep -c '^HOST_EXIT 0$'").output, "2\n") << output;
}

// The recording commands and streams of the host: pre-buffers, a recording listed and deleted
// (and paths that are none refused), the disk status and space, and the streams of the changes
// until they are stopped; a read-only client is refused all of them.
TEST_F(StorageApiHostTest, AClientRecordsListsAndDeletesWithTheRecordingCommandsAndFollowsTheirStreams) {
  const std::string readOnly = zqtest::RunForOutput(host + " --create-token read-only").output.substr(0, 64);
  // A movie in the host's recordings folder ("Recordings" on the desktop of the XDG folders), made
  // by ffmpeg.
  ZQ_REQUIRE_TOOL("ffmpeg");
  const std::filesystem::path recordings =
      std::filesystem::path(std::getenv("XDG_DATA_HOME")).parent_path() / "desktop" / "Recordings";
  std::filesystem::create_directories(recordings);
  ASSERT_EQ(zqtest::Run("ffmpeg -loglevel error -f lavfi -i testsrc=duration=1:size=64x48:rate=5 -c:v mpeg4 " +
                        zqtest::Quoted((recordings / "clip.mp4").string()))
                .exitCode,
            0);
  const auto session = zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                                            "/api/recording_session.py " + host + " " + token + " " + readOnly + " " +
                                            zqtest::Quoted(folder.Path().string()));
  EXPECT_NE(session.output.find("HOST SERVING 8888 ws\n"), std::string::npos) << session.output;
  EXPECT_EQ(session.output.find("FAIL"), std::string::npos) << session.output;
  EXPECT_NE(session.output.find("DONE\n"), std::string::npos) << session.output;
  EXPECT_NE(session.output.find("HOST_EXIT 0"), std::string::npos) << session.output;
  const std::string streams = zqtest::Quoted((folder / "streams.jsonl").string());
  // The slicing stream saw the one change before it was stopped; connected-disks messages are empty.
  EXPECT_EQ(
      zqtest::RunForOutput("jq -c 'select(.stream == \"RecordingSlicingOptionsChanged\") | .data' " + streams).output,
      "{\"sourceIdentifier\":\"ws-test-source\",\"intervalInSeconds\":900}\n");
  EXPECT_EQ(
      zqtest::Run("jq -e -s '[.[] | select(.stream == \"OnConnectedDisksChanged\") | .data == {}] | all' " + streams)
          .exitCode,
      0);
}

}  // namespace
