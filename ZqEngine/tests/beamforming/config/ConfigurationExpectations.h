/*
 * Compares two beamforming configurations through their getters, so that a test can report which
 * part differs instead of a bare inequality. Plain fields are checked first, then the subarrays
 * rate by rate and index by index.
 */
#pragma once

#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/dsp/filter/ZqFilter.h>

#include <zqf/math/linear/ZqVector.h>

#include <gtest/gtest.h>

#include <vector>

namespace ConfigurationExpectations {

// Copies the Size() elements from data() into a standard vector, which gtest can compare and print
// element by element.
inline std::vector<float> Values(const ZqVector<float>& vector) {
  return std::vector<float>(vector.data(), vector.data() + vector.Size());
}

// Every field, filters by kind and coefficients.
inline void ExpectSameConfiguration(const BeamformingConfiguration& actual, const BeamformingConfiguration& expected) {
  EXPECT_EQ(actual.GetConfigurationName(), expected.GetConfigurationName());
  EXPECT_EQ(actual.GetConfigurationDescription(), expected.GetConfigurationDescription());
  EXPECT_EQ(actual.GetArrayGeometryHash(), expected.GetArrayGeometryHash());
  EXPECT_EQ(actual.GetConfigMainUsage(), expected.GetConfigMainUsage());
  EXPECT_EQ(actual.GetBeamformerType(), expected.GetBeamformerType());
  // An ASSERT leaves only this helper, and the calling test runs on. Equal map sizes also catch
  // extra rates in actual, which the loop over expected would not visit.
  ASSERT_EQ(actual.GetSubarrayMap().size(), expected.GetSubarrayMap().size());
  for (const auto& [rate, subarrays] : expected.GetSubarrayMap()) {
    // Matching counts keep the indexed getters below within range.
    ASSERT_EQ(actual.GetNumberOfSubarrays(rate), subarrays.size()) << rate;
    for (size_t i = 0; i < subarrays.size(); ++i) {
      EXPECT_EQ(actual.GetSubarrayConfiguration(rate, i), subarrays[i].first) << rate << " " << i;
      const auto& filter = actual.GetSubarrayFilter(rate, i);
      EXPECT_EQ(filter.frequencyRange, subarrays[i].second.frequencyRange) << rate << " " << i;
      // Guards the dereferences that follow. The filters in expected are not checked, so they must
      // be set by the caller. Coefficients are compared exactly, without tolerance.
      ASSERT_TRUE(filter.filter);
      EXPECT_EQ(filter.filter->GetFilterType(), subarrays[i].second.filter->GetFilterType());
      EXPECT_EQ(Values(filter.filter->GetFeedforwardCoefficients()),
                Values(subarrays[i].second.filter->GetFeedforwardCoefficients()));
      EXPECT_EQ(Values(filter.filter->GetFeedbackCoefficients()),
                Values(subarrays[i].second.filter->GetFeedbackCoefficients()));
    }
  }
}

}  // namespace ConfigurationExpectations
