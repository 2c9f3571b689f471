/*
 * Checks the sample period in whole nanoseconds that the endpoint gives for two processing rates,
 * and the exact error text for a value outside them.
 */
#include <core/audio/AudioEndpoint.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(AudioEndpointTest, GivesTheSamplePeriodOfEachProcessingRate) {
  EXPECT_EQ(AudioEndpoint::GetAudioEndpointSamplePeriod(StreamGroupSource::ArrayRate).GetNanoSeconds(), 22676);
  EXPECT_EQ(AudioEndpoint::GetAudioEndpointSamplePeriod(StreamGroupSource::OmniAudioRate).GetNanoSeconds(), 20790);
}

TEST(AudioEndpointTest, RefusesAnUnknownRate) {
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] {
              // The cast makes an enum value for which the lookup has no period.
              AudioEndpoint::GetAudioEndpointSamplePeriod(static_cast<StreamGroupSource::EndpointProcessingRate>(2));
            }),
            "Unsopprted endpoint sample rate");
}
