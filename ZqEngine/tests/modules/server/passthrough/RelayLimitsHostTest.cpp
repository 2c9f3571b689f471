// The relay's limits in the API host program as a recording server, tried from outside by an
// independent client (recording_server_commands.py): the stored live policies decide what a
// relay client gets of the live demo array's audio and video, before and while a recording that
// the External API starts; a client that asks for many selections at once gets the bound's
// error events for those beyond it while the host still answers the API.
#include "RecordingServerHost.h"

#include <core/recording/format/StreamsStorageWriter_5_1.h>

#include <ostream>

namespace relay_limits_host_test {

using recording_server_host::kHost;

namespace {

std::string CreateExtendedToken() {
  return zqtest::RunForOutput(kHost + " --create-token extended").output.substr(0, 64);
}

// A stored live policy and what a relay client gets under it, before a recording and in its
// running part.
struct PolicyCase {
  std::string policy;
  std::string idleAudio;
  std::string recordingAudio;
  std::string idleVideo;
  std::string recordingVideo;
};

std::ostream& operator<<(std::ostream& out, const PolicyCase& c) { return out << c.policy; }

class LivePolicyTest : public recording_server_host::RecordingServerHost,
                       public ::testing::WithParamInterface<PolicyCase> {};

// One "PHASE <name> ..." line of the client, or "".
std::string PhaseLine(const std::string& output, const std::string& phase) {
  const size_t begin = output.find("PHASE " + phase + " ");
  if (begin == std::string::npos) return "";
  return output.substr(begin, output.find('\n', begin) - begin);
}

TEST_P(LivePolicyTest, RelaysTheLiveStreamsAsThePolicySays) {
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  const PolicyCase& c = GetParam();
  std::string token;
  WithHost(
      [&] {
        token = CreateExtendedToken();
        ASSERT_EQ(zqtest::Run(kHost + " --live-audio-policy " + c.policy).exitCode, 0);
        ASSERT_EQ(zqtest::Run(kHost + " --live-video-policy " + c.policy).exitCode, 0);
      },
      {kHost, "--recording-server"},
      [&] {
        const std::string output = Client("policies " + token);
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
      });
}

INSTANTIATE_TEST_SUITE_P(Policies, LivePolicyTest,
                         ::testing::Values(PolicyCase{"off", "silent", "silent", "none", "none"},
                                           PolicyCase{"on", "full", "full", "frames", "frames"},
                                           PolicyCase{"while-recording", "silent", "full", "none", "frames"},
                                           PolicyCase{"while-not-recording", "full", "silent", "frames", "frames"}),
                         [](const ::testing::TestParamInfo<PolicyCase>& info) {
                           std::string name = info.param.policy;
                           std::erase(name, '-');
                           return name;
                         });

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
