/*
 * Tests the sample rates and triggers of AudioEndpoint. The static lookups for periods and
 * resampling factors need no object, while the rate getters depend on the object's state: a
 * default endpoint throws until InitSamplerate has run, and one built with a rate answers from the
 * start. The trigger tests connect slots per processing rate, fire by hand and read back which
 * slots ran and with which range start.
 */
#include <core/audio/endpoint/AudioEndpoint.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

TEST(AudioEndpointTest, GivesTheSamplePeriodOfEachProcessingRate) {
  // The period is rounded to the nearest nanosecond: 1e9 / 44100 is 22675.74 and gives 22676,
  // while 1e9 / 48000 is 20833.33 and gives 20833.
  EXPECT_EQ(AudioEndpoint::GetAudioEndpointSamplePeriod(StreamGroupSource::ArrayRate).GetNanoSeconds(), 22676);
  EXPECT_EQ(AudioEndpoint::GetAudioEndpointSamplePeriod(StreamGroupSource::OmniAudioRate).GetNanoSeconds(), 20833);
}

TEST(AudioEndpointTest, AnswersItsRateOnlyOnceAGraphHasSetIt) {
  AudioEndpoint endpoint;
  const std::string after = " can only be called after ZqSpatialProcessingGraph::SetupGraph has been called.";
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { endpoint.GetSampleRate(); }), "GetSampleRate()" + after);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { endpoint.GetSamplePeriod(); }), "GetSamplePeriod()" + after);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { endpoint.GetProcessingRate(); }), "GetProcessingRate()" + after);

  struct Case {
    StreamGroupSource::EndpointProcessingRate rate;
    double sampleRateHz;
    long long periodNs;
  };
  // Both rows use the same endpoint, so the second one also shows that a later InitSamplerate
  // replaces the rate set before it.
  for (const Case c :
       {Case{StreamGroupSource::OmniAudioRate, 48000.0, 20833}, Case{StreamGroupSource::ArrayRate, 44100.0, 22676}}) {
    SCOPED_TRACE(c.sampleRateHz);
    endpoint.InitSamplerate(c.rate, true);
    EXPECT_EQ(endpoint.GetProcessingRate(), c.rate);
    EXPECT_EQ(endpoint.GetSampleRate(), c.sampleRateHz);
    EXPECT_EQ(endpoint.GetSamplePeriod().GetNanoSeconds(), c.periodNs);
  }
}

TEST(AudioEndpointTest, AFixedRateEndpointAnswersItsRateAtOnce) {
  AudioEndpoint endpoint(88200.0);
  EXPECT_EQ(endpoint.GetSampleRate(), 88200.0);
  EXPECT_EQ(endpoint.GetSamplePeriod().GetNanoSeconds(), 11338);
  // InitSamplerate sets the processing rate but leaves the fixed sample rate at 88200, so the two
  // can differ on such an endpoint.
  endpoint.InitSamplerate(StreamGroupSource::OmniAudioRate, true);
  EXPECT_EQ(endpoint.GetProcessingRate(), StreamGroupSource::OmniAudioRate);
  EXPECT_EQ(endpoint.GetSampleRate(), 88200.0);
}

TEST(AudioEndpointTest, GivesTheResamplingFactorsOfTheArrayRateOnly) {
  using Factors = std::pair<int, int>;
  // The pair is (up, down) towards 44100 Hz: 33075 * 4 / 3 = 44100 and 22050 * 2 / 1 = 44100.
  EXPECT_EQ(AudioEndpoint::GetResamplingFactors(44100.0, StreamGroupSource::ArrayRate), Factors(1, 1));
  EXPECT_EQ(AudioEndpoint::GetResamplingFactors(33075.0, StreamGroupSource::ArrayRate), Factors(4, 3));
  EXPECT_EQ(AudioEndpoint::GetResamplingFactors(22050.0, StreamGroupSource::ArrayRate), Factors(2, 1));
  for (const auto& [rateHz, rate] :
       {std::pair{44100.0, StreamGroupSource::OmniAudioRate}, std::pair{32000.0, StreamGroupSource::ArrayRate}}) {
    // The init captures copy the values because C++17 does not let a lambda capture structured
    // bindings by name.
    EXPECT_EQ(ZqErrorText<std::invalid_argument>(
                  [&, rateHz = rateHz, rate = rate] { AudioEndpoint::GetResamplingFactors(rateHz, rate); }),
              "Unsupported combination of audio endpoint sample rate and beamformer sample rate")
        << rateHz;
  }
}

TEST(AudioEndpointTest, RefusesAnUnknownRate) {
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] {
              // The period lookup has no fallback, whereas ConnectToTrigger takes an unknown value
              // as the array rate.
              AudioEndpoint::GetAudioEndpointSamplePeriod(static_cast<StreamGroupSource::EndpointProcessingRate>(2));
            }),
            "Unsopprted endpoint sample rate");
}

TEST(AudioEndpointTest, FiresTheTriggerOfEachRateToItsSlots) {
  AudioEndpoint endpoint;
  std::vector<std::pair<int, long long>> calls;  // (slot, range start)
  const auto slot = [&](int number) {
    return [&calls, number](ZqTimeRange range) { calls.emplace_back(number, range.GetStart().GetNanoSeconds()); };
  };
  // Only this connection is kept, for the disconnect further down; the other two slots stay
  // connected although their returned connections are dropped.
  ZqConnection array = endpoint.ConnectToTrigger(slot(0), StreamGroupSource::ArrayRate);
  endpoint.ConnectToTrigger(slot(1), StreamGroupSource::OmniAudioRate);
  // Any other value is the array rate.
  endpoint.ConnectToTrigger(slot(2), static_cast<StreamGroupSource::EndpointProcessingRate>(7));
  struct Case {
    StreamGroupSource::EndpointProcessingRate rate;
    long long start;
    std::vector<std::pair<int, long long>> calls;
  };
  const Case cases[] = {
      {StreamGroupSource::ArrayRate, 10, {{0, 10}, {2, 10}}},
      {StreamGroupSource::OmniAudioRate, 20, {{1, 20}}},
  };
  for (const Case& c : cases) {
    calls.clear();
    endpoint.FireTrigger(c.rate, ZqTimeRange(ZqTimestamp(c.start), ZqTimestamp(c.start + 5)));
    EXPECT_EQ(calls, c.calls) << c.start;
  }
  array.Disconnect();
  calls.clear();
  endpoint.FireTrigger(StreamGroupSource::ArrayRate, ZqTimeRange(ZqTimestamp(30LL), ZqTimestamp(35LL)));
  EXPECT_EQ(calls, (std::vector<std::pair<int, long long>>{{2, 30}}));
}

TEST(AudioEndpointTest, DropsATriggerSlotOnceWhatItTracksIsGone) {
  AudioEndpoint endpoint;
  int calls = 0;
  auto tracked = std::make_shared<int>(0);
  // The slot runs only while the tracked object lives. The local pointer is its last owner, so
  // after the reset the second fire skips the slot and the count stays at 1.
  endpoint.ConnectToTrigger(ZqSlot<void(ZqTimeRange)>([&calls](ZqTimeRange) { ++calls; }).track_foreign(tracked),
                            StreamGroupSource::ArrayRate);
  endpoint.FireTrigger(StreamGroupSource::ArrayRate, ZqTimeRange());
  tracked.reset();
  endpoint.FireTrigger(StreamGroupSource::ArrayRate, ZqTimeRange());
  EXPECT_EQ(calls, 1);
}
