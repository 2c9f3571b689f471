#include <core/audio/endpoint/AudioEndpoint.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(AudioEndpointTest, GivesTheSamplePeriodOfEachProcessingRate) {
  EXPECT_EQ(AudioEndpoint::GetAudioEndpointSamplePeriod(StreamGroupSource::ArrayRate).GetNanoSeconds(), 22676);
  EXPECT_EQ(AudioEndpoint::GetAudioEndpointSamplePeriod(StreamGroupSource::OmniAudioRate).GetNanoSeconds(), 20790);
}

TEST(AudioEndpointTest, RefusesAnUnknownRate) {
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] {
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
  endpoint.ConnectToTrigger(ZqSlot<void(ZqTimeRange)>([&calls](ZqTimeRange) { ++calls; }).track_foreign(tracked),
                            StreamGroupSource::ArrayRate);
  endpoint.FireTrigger(StreamGroupSource::ArrayRate, ZqTimeRange());
  tracked.reset();
  endpoint.FireTrigger(StreamGroupSource::ArrayRate, ZqTimeRange());
  EXPECT_EQ(calls, 1);
}
