#include <core/array/ArrayGroup.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(ArrayGroupTest, SingleArrayGroupHasOneElementAtTheIdentity) {
  ArrayDescription::ArrayOutline outline;
  outline.radius = 0.3f;
  const auto group = ArrayGroup::CreateSingleArrayGroup("10234", outline, {CameraDescription("Gate", "dock 2")});

  ASSERT_EQ(group->GetNumberOfArrayGroupElements(), 1u);
  const auto& element = group->GetArrayGroupElementWithIndex(0);
  EXPECT_EQ(element.GetSerialNumber(), "10234");
  ASSERT_TRUE(element.GetArrayOutline().has_value());
  EXPECT_EQ(element.GetArrayOutline()->radius, 0.3f);
  const ZqPoint3<float> point(1.0f, 2.0f, 3.0f);
  EXPECT_EQ(element.GetTransform().Apply(point), point);
  EXPECT_EQ(group->GetNumberOfSecondaryVideoSources(), 1u);
  EXPECT_EQ(group->GetSecondaryCameras()[0].GetIdentifier(), "dock 2");
}

TEST(ArrayGroupTest, RefusesAnElementIndexBeyondTheGroup) {
  ArrayGroup group({}, {});
  EXPECT_EQ(group.GetNumberOfArrayGroupElements(), 0u);
  EXPECT_EQ(ZqErrorText<std::out_of_range>([&] { group.GetArrayGroupElementWithIndex(0); }),
            "ArrayGroup::GetArrayGroupElementWithIndex index out of range");
}
