// The recording-storage commands and streams of the API host program, used by a websocket client
// (python3-websockets) in a private network on the default port 8888; python3-jsonschema judges
// the schemas and messages, jq reads the stream messages the client captured.
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StorageApiHostTest, AClientFollowsSchedulesSlicingAndPurgeOptionsAsTheSchemasSay) {
  if (zqtest::Run("unshare -rn true").exitCode != 0) GTEST_SKIP() << "no private network namespace here";
  if (zqtest::Run("/usr/bin/python3 -c 'import websockets, jsonschema'").exitCode != 0) {
    GTEST_SKIP() << "python3-websockets or python3-jsonschema is not installed";
  }
  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  const std::string host = ZQ_API_HOST_PATH;
  const std::string token = zqtest::RunForOutput(host + " --create-token extended").output.substr(0, 64);
  const auto session = zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                                            "/api/storage_session.py " + host + " " + token + " " +
                                            zqtest::Quoted(folder.Path().string()));
  EXPECT_NE(session.output.find("HOST SERVING 8888 ws\n"), std::string::npos) << session.output;
  EXPECT_EQ(session.output.find("FAIL"), std::string::npos) << session.output;
  EXPECT_NE(session.output.find("MESSAGES 8\nDONE\n"), std::string::npos) << session.output;
  EXPECT_NE(session.output.find("HOST_EXIT 0"), std::string::npos) << session.output;
  if (zqtest::HasTool("jq")) {
    const std::string streams = zqtest::Quoted((folder / "streams.jsonl").string());
    EXPECT_EQ(zqtest::Run("jq -e -s 'map(.stream) | length == 8' " + streams).exitCode, 0);
    EXPECT_EQ(
        zqtest::RunForOutput("jq -c 'select(.stream == \"PurgeStorageOptionsChanged\") | .data' " + streams).output,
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
  }
}

}  // namespace
