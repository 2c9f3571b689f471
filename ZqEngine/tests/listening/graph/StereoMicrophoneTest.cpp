/*
 * Checks the two-channel microphone beam from its stream search through set-up, playing and
 * teardown, with fake stream groups on one end and a test output node on the other. ArraySource
 * supplies the synced source that SetupGraph takes, and set-up also joins the beam's sides to the
 * output node's sinks. A block published on the fake stream reaches the beam when the synchroniser
 * is triggered, and comes out when a side is pulled. Set-up has to come before triggering and
 * pulling, and after TerminateGraph both sides give null again.
 */
#include <core/listening/graph/StereoMicrophone.h>

#include "listening/graph/ListeningTestNodes.h"
#include "stream/block/StreamGroupTestFakes.h"

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/graph/node/ZqProcessingSource.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <memory>
#include <string>
#include <vector>

namespace stereo_microphone_test {

namespace {

// The stream search reports its errors under the set-up signature too, so both groups of tests
// share this prefix.
const std::string kSetup = std::string("runtime_error: ") + StereoMicrophone::kSetupSignature + ": ";

// Stream parameters that hold the rate alone. A plain Audio stream needs them, because the search
// takes its rate from there.
ZqKeyValueList SampleRate(double rate) { return ZqKeyValueList().Add(ZqKeyValuePair("SampleRate", ZqValue(rate))); }

// A source with one array of two microphones at 44.1 kHz and one "ArrayAudio" stream, and the
// synchroniser that lists it.
struct ArraySource {
  std::shared_ptr<FakeStreamGroupSource> source = std::make_shared<FakeStreamGroupSource>("S");
  std::shared_ptr<FakeArrayStreamGroup> group = std::make_shared<FakeArrayStreamGroup>(
      "A", MakeConfigurationWithMicrophones({{0.0f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f}}));
  std::shared_ptr<StreamDataSynchronizer> synchronizer;

  // The stream goes into the group and the group into the source before the synchroniser is
  // created, so the source is complete when the synchroniser receives it.
  ArraySource() {
    group->AddStream("ArrayAudio");
    source->AddInputStreamGroup(group);
    synchronizer = StreamDataSynchronizer::Create({source});
  }
  // Create was given a single source, so the first entry is the one wanted; front() needs the list
  // not to be empty.
  SyncedSource Synced() const { return synchronizer->GetSyncedSources().front(); }
};

}  // namespace

TEST(StereoMicrophoneTest, HasLeftAndRightSourcesAndSinks) {
  AudioEndpoint endpoint(44100.0);
  StereoMicrophone beam(&endpoint, nullptr);
  EXPECT_EQ(beam.GetProcessingNodeName(), "StereoMicrophone");
  EXPECT_EQ(beam.ListProcessingSources(),
            std::vector<std::string>({"Stereo Microphone source left", "Stereo Microphone source right"}));
  EXPECT_EQ(beam.ListProcessingSinks(),
            std::vector<std::string>({"Stereo Microphone sink left", "Stereo Microphone sink right"}));
  for (const auto& sink : beam.ListProcessingSinks()) {
    EXPECT_FALSE(beam.GetProcessingSink(sink)->SupportsMultipleSources()) << sink;
  }
  EXPECT_EQ(beam.GetInterpolationFactor(), 1);
  EXPECT_EQ(beam.GetInitialBeamformingConfiguration(), nullptr);
  // Down, both sides give nothing.
  EXPECT_EQ(beam.GetProcessingSource("Stereo Microphone source left")->PullData(1), nullptr);
  EXPECT_EQ(beam.GetProcessingSource("Stereo Microphone source right")->PullData(1), nullptr);
  // Factor 1 with no filter sections stands for an unchanged rate, and a beam that is down reports
  // the same.
  EXPECT_EQ(beam.GetUpsamplingFactor(), 1);
  EXPECT_EQ(beam.GetFilterSectionCount(), 0u);
}

// The result is a group index and a stream index together with the rate the stream runs at. An
// ArrayAudio stream takes its rate from the array's configuration and an Audio stream from its own
// SampleRate parameter, and a stream whose rate cannot be found this way is an error.
TEST(StereoMicrophoneTest, FindsTheFirstAudioStreamOfTheFirstGroup) {
  struct Case {
    const char* name;
    std::function<void(FakeStreamGroupSource&)> build;
    StreamIdentifier stream;
    double rate;
    std::string error;
  };
  const auto config = MakeConfigurationWithMicrophones({{0.0f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f}});
  const std::vector<Case> cases = {
      {"array audio at the array rate",
       [&](FakeStreamGroupSource& s) {
         // The Audio stream comes first, yet the ArrayAudio stream at index 1 is chosen. The
         // expected 44100 comes from the array's configuration, not from the 8000 given to the
         // other stream.
         auto g = std::make_shared<FakeArrayStreamGroup>("A", config);
         g->AddStream("Audio", SampleRate(8000.0));
         g->AddStream("ArrayAudio");
         s.AddInputStreamGroup(g);
       },
       {0, 1},
       44100.0,
       ""},
      {"audio at its own rate",
       [&](FakeStreamGroupSource& s) {
         auto g = std::make_shared<FakeInputStreamGroup>(GroupOfType("Audio"));
         // The video stream takes index 0, which makes the audio stream 0, 1 and shows that other
         // types are stepped over without shifting the index.
         g->AddStream("VideoStream");
         g->AddStream("Audio", SampleRate(48000.0));
         s.AddInputStreamGroup(g);
       },
       {0, 1},
       48000.0,
       ""},
      {"only the first group counts",
       [&](FakeStreamGroupSource& s) {
         // The second group holds a usable ArrayAudio stream, but the search does not go on to it
         // when the first group has no audio.
         auto first = std::make_shared<FakeInputStreamGroup>(GroupOfType("Audio"));
         first->AddStream("VideoStream");
         s.AddInputStreamGroup(first);
         auto second = std::make_shared<FakeArrayStreamGroup>("A", config);
         second->AddStream("ArrayAudio");
         s.AddInputStreamGroup(second);
       },
       {},
       0.0,
       kSetup + "No audio stream in the input stream group"},
      {"no groups", [](FakeStreamGroupSource&) {}, {}, 0.0, "runtime_error: No isgs"},
      {"array audio outside an array group",
       [](FakeStreamGroupSource& s) {
         // The stream type alone is not enough: ArrayAudio in a plain input stream group is
         // refused.
         auto g = std::make_shared<FakeInputStreamGroup>(GroupOfType("Audio"));
         g->AddStream("ArrayAudio");
         s.AddInputStreamGroup(g);
       },
       {},
       0.0,
       kSetup + "Array audio stream outside an array input stream group"},
      {"array without configuration",
       [](FakeStreamGroupSource& s) {
         // No configuration is passed here, so there is nothing to take the array rate from.
         auto g = std::make_shared<FakeArrayStreamGroup>("A");
         g->AddStream("ArrayAudio");
         s.AddInputStreamGroup(g);
       },
       {},
       0.0,
       kSetup + "Array has no configuration"},
      {"audio without rate",
       [](FakeStreamGroupSource& s) {
         auto g = std::make_shared<FakeInputStreamGroup>(GroupOfType("Audio"));
         // Without the SampleRate parameter the key lookup itself throws, which is why this error
         // lacks the set-up prefix.
         g->AddStream("Audio");
         s.AddInputStreamGroup(g);
       },
       {},
       0.0,
       "invalid_argument: ZqKeyValueList::Get() Invalid key: SampleRate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStreamGroupSource source;
    c.build(source);
    // An empty error text marks a case that must succeed. In the other cases the stream and rate
    // are only fillers and are not looked at.
    if (c.error.empty()) {
      const auto found = StereoMicrophone::FindListeningStream(source);
      EXPECT_EQ(found.stream, c.stream);
      EXPECT_EQ(found.sampleRateHz, c.rate);
    } else {
      EXPECT_EQ(ZqThrownText([&] { StereoMicrophone::FindListeningStream(source); }), c.error);
    }
  }
}

// The factor is the endpoint rate over the stream rate of 44100. At 22050 it comes out as 0 and at
// five times the rate as 5, and the filter design has sections for neither. At 48000 the rates do
// not divide evenly.
TEST(StereoMicrophoneTest, SetupFailuresLeaveTheBeamDownAndTakeNoBuffer) {
  struct Case {
    const char* name;
    double endpointRate;
    bool synchronizerGone;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"endpoint below the stream rate", 22050.0, false,
       "runtime_error: std::array<std::pair<ZqVector<float>, ZqVector<float>>, 5> "
       "ZqDsp::GenerateAntialiasingIirFilter(size_t): Unsupported upsampling factor 0. Supported values are 2, 4, 6, "
       "and 8."},
      {"factor without sections", 44100.0 * 5, false, "Unsupported upsampling factor 5"},
      {"rates not a whole multiple", 48000.0, false,
       kSetup + "Endpoint rate 48000 is not a whole multiple of stream rate 44100"},
      {"synchroniser gone", 44100.0, true, kSetup + "Synchronizer object is not good."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArraySource array;
    AudioEndpoint endpoint(c.endpointRate);
    StereoMicrophone beam(&endpoint, nullptr);
    OutputTestNode output({"left", "right"});
    SyncedSource synced = array.Synced();
    if (c.synchronizerGone) {
      // Clears the handle in the local copy only. The array keeps its own, so the buffer count can
      // still be read from the synchroniser below.
      synced.synchronizer.reset();
    }
    const std::string thrown = ZqThrownText([&] { beam.SetupGraph(synced, output, BeamformingComplexity::Full); });
    // Searched for and not compared, because the case with factor 5 gives just a part of the
    // message.
    EXPECT_NE(thrown.find(c.error), std::string::npos) << thrown;
    EXPECT_FALSE(beam.IsGraphUp());
    // A failed set-up must not leave a buffer registered with the synchroniser.
    EXPECT_EQ(array.synchronizer->GetBeamformerBufferCount(), 0u);
    EXPECT_EQ(beam.GetUpsamplingFactor(), 1);
    EXPECT_TRUE(output.Pull("left", 1).empty());
    EXPECT_EQ(beam.GetProcessingSource("Stereo Microphone source left")->PullData(1), nullptr);
  }
}

// Reading the configuration gives null while setting it throws. SetSoundSpeed is accepted even
// though the graph is down, whereas connecting to configuration changes is refused until there is
// a graph.
TEST(StereoMicrophoneTest, HasNoConfigurationAndNoStates) {
  AudioEndpoint endpoint(44100.0);
  StereoMicrophone beam(&endpoint, nullptr);
  EXPECT_EQ(beam.GetCurrentBeamformingConfiguration(), nullptr);
  EXPECT_EQ(ZqThrownText([&] { beam.SetBeamformingConfiguration(nullptr); }),
            "runtime_error: virtual void StereoMicrophone::SetBeamformingConfiguration(std::shared_ptr<const "
            "BeamformingConfiguration>): Operation is not supported.");
  EXPECT_EQ(ZqThrownText([&] { beam.ConnectToBeamformerConfigurationChanged([] {}); }),
            "runtime_error: virtual ZqScopedConnection StereoMicrophone::ConnectToBeamformerConfigurationChanged("
            "std::function<void ()>) const The beamformerGraph is not setup");
  EXPECT_EQ(ZqThrownText([&] { beam.SetSoundSpeed(343.0); }), "(nothing thrown)");
  EXPECT_TRUE(beam.GetStateTypes().empty());
  EXPECT_EQ(ZqThrownText([&] { beam.GetState("SpatialControllerState"); }),
            std::string("runtime_error: ") + ZqProcessingBeam::kGetStateSignature +
                " Unknown state type SpatialControllerState");
}

// With a stream at 44100 Hz an endpoint at 88200 gives factor 2 and one at 132300 gives factor 3.
// Both use five filter sections, while equal rates use none.
TEST(StereoMicrophoneTest, SetsUpOnTheStreamBufferAndRaisesToTheEndpointRate) {
  struct Case {
    const char* name;
    double endpointRate;
    int factor;
    std::size_t sections;
  };
  const std::vector<Case> cases = {
      {"same rate", 44100.0, 1, 0},
      {"twice the rate", 88200.0, 2, 5},
      {"three times the rate", 132300.0, 3, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArraySource array;
    AudioEndpoint endpoint(c.endpointRate);
    StereoMicrophone beam(&endpoint, nullptr);
    OutputTestNode output({"left", "right"});
    beam.SetupGraph(array.Synced(), output, BeamformingComplexity::Full);
    EXPECT_TRUE(beam.IsGraphUp());
    // The two sides share one buffer on the synchroniser.
    EXPECT_EQ(array.synchronizer->GetBeamformerBufferCount(), 1u);
    EXPECT_EQ(beam.GetUpsamplingFactor(), c.factor);
    EXPECT_EQ(beam.GetFilterSectionCount(), c.sections);
    // Connecting is allowed now that the graph is up, but nothing here may raise the signal: the
    // count must still be 0 after a teardown and a second set-up.
    int fired = 0;
    const ZqScopedConnection connection = beam.ConnectToBeamformerConfigurationChanged([&] { ++fired; });
    EXPECT_EQ(beam.GetCurrentBeamformingConfiguration(), nullptr);

    beam.TerminateGraph();
    EXPECT_FALSE(beam.IsGraphUp());
    // Teardown also puts the factor back to 1, so no trace of the earlier endpoint rate remains.
    EXPECT_EQ(beam.GetUpsamplingFactor(), 1);
    EXPECT_EQ(beam.GetProcessingSource("Stereo Microphone source left")->PullData(1), nullptr);
    EXPECT_EQ(beam.GetProcessingSource("Stereo Microphone source right")->PullData(1), nullptr);
    EXPECT_EQ(beam.GetCurrentBeamformingConfiguration(), nullptr);
    // A second set-up wires the sinks afresh.
    beam.SetupGraph(array.Synced(), output, BeamformingComplexity::Full);
    EXPECT_TRUE(beam.IsGraphUp());
    beam.TerminateGraph();
    EXPECT_EQ(fired, 0);
  }
}

TEST(StereoMicrophoneTest, PlaysChannelZeroLeftAndChannelOneRight) {
  ArraySource array;
  AudioEndpoint endpoint(44100.0);
  StereoMicrophone beam(&endpoint, nullptr);
  OutputTestNode output({"left", "right"});
  beam.SetupGraph(array.Synced(), output, BeamformingComplexity::Full);
  // The cast is unchecked and relies on the fake array group handing out FakeBlockSource streams;
  // another type would be undefined behaviour.
  auto& stream = static_cast<FakeBlockSource&>(*array.group->GetBlockInputStreams().front());
  // Each published block holds one frame: 1 on channel 0, 2 on channel 1. After three triggers
  // the window's middle period is a real block.
  for (int t = 0; t < 3; ++t) {
    // The block is published before the trigger for its own time, so it is there when the
    // synchroniser looks for it. The times run 0, 1000 and 2000.
    stream.Publish(t * 1000);
    array.synchronizer->TriggerTimerange(ZqTimeRange(ZqTimestamp(t * 1000), ZqTimestamp(t * 1000)),
                                         BeamformerBuffer::Sequential);
  }
  // Integer samples are scaled by 1/32768 on the way to float, so 1 on channel 0 and 2 on channel
  // 1 give these two values and also tell the sides apart.
  EXPECT_EQ(output.Pull("left", 1), std::vector<float>({1.0f / 32768.0f}));
  EXPECT_EQ(output.Pull("right", 1), std::vector<float>({2.0f / 32768.0f}));
  // The beam hands out copies: the node's block stays as the node made it.
  const auto left = beam.GetProcessingSource("Stereo Microphone source left")->PullData(1);
  const auto again = beam.GetProcessingSource("Stereo Microphone source left")->PullData(2);
  ASSERT_NE(left, nullptr);
  ASSERT_NE(again, nullptr);
  // This compares the data objects that GetData returns, not the samples in them.
  EXPECT_NE(left->GetData(), again->GetData());
  beam.TerminateGraph();
}

TEST(StereoMicrophoneTest, UpsampledSidesCarryTheFactorTimesTheSamples) {
  ArraySource array;
  // Twice the stream rate gives factor 2, so one published frame becomes two samples on each side.
  AudioEndpoint endpoint(88200.0);
  StereoMicrophone beam(&endpoint, nullptr);
  OutputTestNode output({"only"});
  beam.SetupGraph(array.Synced(), output, BeamformingComplexity::Full);
  auto& stream = static_cast<FakeBlockSource&>(*array.group->GetBlockInputStreams().front());
  for (int t = 0; t < 3; ++t) {
    stream.Publish(t * 1000);
    array.synchronizer->TriggerTimerange(ZqTimeRange(ZqTimestamp(t * 1000), ZqTimestamp(t * 1000)),
                                         BeamformerBuffer::Sequential);
  }
  // An output node with one sink takes only the left side.
  EXPECT_EQ(output.Pull("only", 1).size(), 1u);
  const auto left = beam.GetProcessingSource("Stereo Microphone source left")->PullData(2);
  ASSERT_NE(left, nullptr);
  const auto audio = ProcessingBlock::As<AudioProcessingBlock>(left);
  // The size is in bytes: two float samples of a single channel.
  EXPECT_EQ(audio->GetData()->Size(), 2 * sizeof(float));
  EXPECT_EQ(audio->GetNumberOfChannels(), 1);
  beam.TerminateGraph();
}

}  // namespace stereo_microphone_test
