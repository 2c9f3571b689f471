// The relay's limits in the API host program as a recording server, tried from outside by an
// independent client (recording_server_commands.py): the stored live policies (set by the host's
// settings commands; a damaged store counts as off) decide what a relay client gets of the live
// demo array's audio and video, before and while a recording that the External API starts; a
// client that asks for many selections at once gets the bound's error events for those beyond it
// while the host still answers the API.
#include "RecordingServerHost.h"

#include <core/recording/format/StreamsStorageWriter_5_1.h>

#include <fstream>
#include <ostream>

namespace relay_limits_host_test {

using recording_server_host::kHost;

namespace {

std::string CreateExtendedToken() {
  return zqtest::RunForOutput(kHost + " --create-token extended").output.substr(0, 64);
}

// A stored live policy and what a relay client gets under it, before a recording and in its
// running part. A damaged store counts as off.
struct PolicyCase {
  std::string policy;
  std::string idleAudio;
  std::string recordingAudio;
  std::string idleVideo;
  std::string recordingVideo;
  bool damaged = false;
};

std::ostream& operator<<(std::ostream& out, const PolicyCase& c) { return out << c.policy; }

// The host's settings with the store of the live policies.
class LivePolicyStore : public recording_server_host::RecordingServerHost {
 protected:
  std::filesystem::path Store() const { return SettingsFolder() / "ZqKeyValueAtomicStore" / "LivePolicies"; }
};

class LivePolicyTest : public LivePolicyStore, public ::testing::WithParamInterface<PolicyCase> {};

// One "PHASE <name> ..." line of the client, or "".
std::string PhaseLine(const std::string& output, const std::string& phase) {
  const size_t begin = output.find("PHASE " + phase + " ");
  if (begin == std::string::npos) return "";
  return output.substr(begin, output.find('\n', begin) - begin);
}

TEST_P(LivePolicyTest, RelaysTheLiveStreamsAsThePolicySays) {
  ZQ_REQUIRE_TOOL("jq");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  const PolicyCase& c = GetParam();
  std::string token;
  WithHost(
      [&] {
        token = CreateExtendedToken();
        ASSERT_EQ(zqtest::Run(kHost + " --live-audio-policy " + c.policy).exitCode, 0);
        ASSERT_EQ(zqtest::Run(kHost + " --live-video-policy " + c.policy).exitCode, 0);
        if (c.damaged) std::ofstream(Store()) << "{\"liveAudio\": ";
      },
      {kHost, "--recording-server"},
      [&] {
        // The video each phase should carry: the client waits for it where it should come.
        const std::string output = Client("policies " + token + " " + c.idleVideo + " " + c.recordingVideo);
        EXPECT_NE(output.find("STREAMS ArrayAudio,"), std::string::npos) << output;
        EXPECT_NE(output.find("VideoStream"), std::string::npos) << output;
        const std::string idle = PhaseLine(output, "idle");
        const std::string recording = PhaseLine(output, "recording");
        EXPECT_EQ(idle.substr(0, idle.find(" SIZES ")),
                  "PHASE idle AUDIO " + c.idleAudio + " VIDEO " + c.idleVideo + " AUDIO CHANGES 0")
            << output;
        EXPECT_EQ(recording.substr(0, recording.find(" VIDEO ")), "PHASE recording AUDIO " + c.recordingAudio)
            << output;
        EXPECT_NE(recording.find(" VIDEO " + c.recordingVideo + " "), std::string::npos) << output;
        // At most the one switch the recording's start makes.
        EXPECT_TRUE(recording.find(" AUDIO CHANGES 0 ") != std::string::npos ||
                    recording.find(" AUDIO CHANGES 1 ") != std::string::npos)
            << output;
        // Silence keeps the blocks' length: every array audio payload has the one size.
        const std::string sizes = idle.substr(idle.find(" SIZES ") + 7);
        EXPECT_EQ(sizes.find(','), std::string::npos) << output;
        EXPECT_EQ(recording.substr(recording.find(" SIZES ") + 7), sizes) << output;
        EXPECT_EQ(output.find("BAD"), std::string::npos) << output;
        // A damaged store was written again, both off.
        if (c.damaged) {
          EXPECT_EQ(zqtest::Run("jq -e '. == {\"liveAudio\": 0, \"liveVideo\": 0}' " + zqtest::Quoted(Store().string()))
                        .exitCode,
                    0);
        }
      });
}

INSTANTIATE_TEST_SUITE_P(Policies, LivePolicyTest,
                         ::testing::Values(PolicyCase{"off", "silent", "silent", "none", "none"},
                                           PolicyCase{"on", "full", "full", "frames", "frames"},
                                           PolicyCase{"while-recording", "silent", "full", "none", "frames"},
                                           PolicyCase{"while-not-recording", "full", "silent", "frames", "frames"},
                                           PolicyCase{"on", "silent", "silent", "none", "none", true}),
                         [](const ::testing::TestParamInfo<PolicyCase>& info) {
                           std::string name = info.param.damaged ? "damaged" : info.param.policy;
                           std::erase(name, '-');
                           return name;
                         });

class LivePolicySettingsTest : public LivePolicyStore {};

// The settings commands alone, without a host: each result is what the store holds after it.
TEST_F(LivePolicySettingsTest, StoresEachPolicyByNameOrNumberAndRefusesOtherValues) {
  ZQ_REQUIRE_TOOL("jq");
  struct Case {
    std::string arguments;
    int exitCode;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"--live-audio-policy while-recording", 0, R"({"liveAudio": 2, "liveVideo": 1})"},
      {"--live-video-policy 0", 0, R"({"liveAudio": 2, "liveVideo": 0})"},
      {"--live-video-policy while-not-recording", 0, R"({"liveAudio": 2, "liveVideo": 3})"},
      {"--live-audio-policy off", 0, R"({"liveAudio": 0, "liveVideo": 3})"},
      {"--live-audio-policy sometimes", 2, R"({"liveAudio": 0, "liveVideo": 3})"},
      {"--live-audio-policy 4", 2, R"({"liveAudio": 0, "liveVideo": 3})"},
      {"--live-video-policy", 2, R"({"liveAudio": 0, "liveVideo": 3})"},
      {"--live-video-policy on extra", 2, R"({"liveAudio": 0, "liveVideo": 3})"},
      {"--live-video-policy ON", 2, R"({"liveAudio": 0, "liveVideo": 3})"},
      {"--live-video-policy 1", 0, R"({"liveAudio": 0, "liveVideo": 1})"},
  };
  for (const Case& c : cases) {
    const zqtest::CommandResult result = zqtest::Run(kHost + " " + c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments << ": " << result.output;
    if (c.exitCode != 0) {
      EXPECT_NE(result.output.find("takes one policy: off, on, while-recording or while-not-recording (0 to 3)"),
                std::string::npos)
          << c.arguments << ": " << result.output;
    }
    EXPECT_EQ(
        zqtest::Run("jq -e " + zqtest::Quoted(". == " + c.stored) + " " + zqtest::Quoted(Store().string())).exitCode, 0)
        << c.arguments;
  }
}

// Selections asked at once, under the default bound or one the host was started with.
struct SelectionCase {
  int selections;
  int limit;
  std::vector<std::string> hostArguments;
};

std::ostream& operator<<(std::ostream& out, const SelectionCase& c) {
  return out << c.selections << " selections, limit " << c.limit;
}

class SelectionLimitTest : public recording_server_host::RecordingServerHost,
                           public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectionLimitTest, RefusesTheSelectionsBeyondTheBoundAndStillAnswersTheApi) {
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  const SelectionCase& c = GetParam();
  const std::filesystem::path take = Recordings() / "long-take.vel";
  std::string token;
  // The selections' frames may wait in the host while the client reads through them to the
  // refusals: a queue for all that the selections within the bound read.
  std::vector<std::string> command = {kHost, "--recording-server", "--no-simulator", "--relay-queue-limit",
                                      "268435456"};
  command.insert(command.end(), c.hostArguments.begin(), c.hostArguments.end());
  WithHost(
      [&] {
        token = CreateExtendedToken();
        // Long enough that a selection runs for many times as long as the host takes for all the
        // NewSelections.
        StreamsStorageWriter_5_1 writer;
        recording_server_host::WriteRecording(writer, take, 20000, ZqKeyValueList{{"Type", ZqValue("OmniAudio")}});
      },
      command,
      [&] {
        const std::string output = Client("selections " + zqtest::Quoted(take.string()) + " " +
                                          std::to_string(c.selections) + " " + std::to_string(c.limit) + " " + token);
        // A selection that has ended makes room, so how many beyond the bound run depends on the
        // host's pace; those within it always run, and most of the rest are refused.
        EXPECT_NE(output.find("FIRST " + std::to_string(c.limit) + " RAN\n"), std::string::npos) << output;
        const size_t counts = output.find("SELECTIONS " + std::to_string(c.selections) + " RAN ");
        ASSERT_NE(counts, std::string::npos) << output;
        const int refused = std::stoi(output.substr(output.find(" REFUSED ", counts) + 9));
        EXPECT_GE(2 * refused, c.selections - c.limit) << output;
        EXPECT_NE(output.find("REFUSALS EXACT\n"), std::string::npos) << output;
        EXPECT_NE(output.find("API ANSWERED WHILE SELECTIONS RAN\n"), std::string::npos) << output;
        EXPECT_EQ(output.find("BAD"), std::string::npos) << output;
      });
}

INSTANTIATE_TEST_SUITE_P(Bounds, SelectionLimitTest,
                         ::testing::Values(SelectionCase{100, 8, {}},
                                           SelectionCase{10, 3, {"--relay-selection-limit", "3"}}),
                         [](const ::testing::TestParamInfo<SelectionCase>& info) {
                           return "Limit" + std::to_string(info.param.limit);
                         });

}  // namespace

}  // namespace relay_limits_host_test
