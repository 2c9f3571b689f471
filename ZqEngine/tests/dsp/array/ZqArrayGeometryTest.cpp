/*
 * Checks where ZqDsp puts the virtual omni element and how large it takes the aperture to be,
 * given microphone positions and the group that places them. The table cases build their group
 * through Group and compare within 1e-6. Two further tests pass a wrong number of vectors and
 * compare the exception's type and its whole text.
 */
#include <core/dsp/array/ZqArrayGeometry.h>

#include "ArrayGroupFakes.h"

#include <support/ZqErrorText.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace zq_array_geometry_test {

using dsptest::Group;
using dsptest::Identity;
using dsptest::Microphones;
using dsptest::Moved;

TEST(ZqArrayGeometryTest, VirtualOmniElementStandsInFrontOfTheBoundingRectangle) {
  struct Case {
    const char* name;
    std::vector<ZqAffineTransform<float>> transforms;
    std::vector<ArrayDescription::MicrophoneElementVector> vectors;
    // Centre of the x/y bounding rectangle, with half its longer side as z. The second case spans
    // x from -3 to -2 and y from 0 to 4, so it expects (-2.5, 2) and 4 / 2 = 2. Without
    // microphones the origin is expected.
    ZqPoint3<float> expected;
  };
  const std::vector<Case> cases = {
      {"centred array",
       {Identity()},
       {Microphones({{-0.5f, 0, 0}, {0.5f, 0, 0}, {0, -0.25f, 0}, {0, 0.25f, 0.3f}})},
       {0, 0, 0.5f}},
      {"all at negative x, taller than wide",
       {Identity()},
       {Microphones({{-3.0f, 0, 0}, {-2.5f, 4.0f, 0}, {-2.0f, 1.0f, 0}})},
       {-2.5f, 2.0f, 2.0f}},
      {"two placed arrays",
       {Moved({-1.0f, 0, 0}), Moved({1.0f, 0.5f, 0}, 90.0f)},
       {Microphones({{0, 0, 0}, {0.2f, 0, 0}}), Microphones({{0.5f, 0, 0}})},  // the second at (1, 1)
       {0, 0.5f, 1.0f}},
      {"no microphones", {Identity(), Identity()}, {{}, {}}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto position = ZqDsp::GetVirtualOmniElementPosition(c.vectors, *Group(c.transforms));
    EXPECT_NEAR(position.x, c.expected.x, 1e-6f) << c.name;
    EXPECT_NEAR(position.y, c.expected.y, 1e-6f) << c.name;
    EXPECT_NEAR(position.z, c.expected.z, 1e-6f) << c.name;
  }
}

TEST(ZqArrayGeometryTest, VirtualOmniElementPassesTheGroupsCountErrorOn) {
  // Two arrays but one vector: GetCorrectedArrayElementVectors refuses the count, and its message
  // with both numbers has to arrive unchanged.
  const auto group = Group({Identity(), Identity()});
  const std::vector<ArrayDescription::MicrophoneElementVector> vectors = {Microphones({{0, 0, 0}})};
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqDsp::GetVirtualOmniElementPosition(vectors, *group); }),
            "std::vector<ArrayDescription::MicrophoneElementVector> ArrayGroup::GetCorrectedArrayElementVectors(const "
            "std::vector<ArrayDescription::MicrophoneElementVector> &) const: wrong number of element vectors (1 != "
            "2)");
}

TEST(ZqArrayGeometryTest, ApertureIsTheDiameterAboutTheBoundingBoxCentre) {
  struct Case {
    const char* name;
    std::vector<ZqAffineTransform<float>> transforms;
    std::vector<ArrayDescription::MicrophoneElementVector> vectors;
    // Twice the largest distance from the box centre, not the widest microphone pair. The placed
    // arrays sit at (-1, 0), (1, 0) and (0, 0.5), so the centre is (0, 0.25) and the result about
    // 2.06, though no pair is more than 2 apart.
    float expected;
  };
  const std::vector<Case> cases = {
      {"cross", {Identity()}, {Microphones({{0.5f, 0, 0}, {-0.5f, 0, 0}, {0, 0.2f, 0}, {0, -0.2f, 0}})}, 1.0f},
      {"off-centre line", {Identity()}, {Microphones({{2.0f, 1.0f, 0}, {3.0f, 1.0f, 0}, {2.2f, 1.0f, 0}})}, 1.0f},
      {"placed arrays",
       {Moved({-1.0f, 0, 0}), Moved({1.0f, 0, 0}), Moved({0, 0.5f, 0})},
       {Microphones({{0, 0, 0}}), Microphones({{0, 0, 0}}), Microphones({{0, 0, 0}})},
       2.0f * std::sqrt(1.0f + 0.25f * 0.25f)},
      {"one microphone", {Moved({4.0f, 4.0f, 1.0f})}, {Microphones({{1.0f, 0, 0}})}, 0.0f},
      {"no microphones", {Identity()}, {{}}, 0.0f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(ZqDsp::GetApertureSize(c.vectors, *Group(c.transforms)), c.expected, 1e-6f) << c.name;
  }
}

TEST(ZqArrayGeometryTest, ApertureRefusesVectorsThatDoNotMatchTheGroup) {
  const auto group = Group({Identity(), Identity()});
  const std::vector<ArrayDescription::MicrophoneElementVector> fewer = {Microphones({{0, 0, 0}})};
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqDsp::GetApertureSize(fewer, *group); }),
            "Element vectors does not match group size");
  // One vector too many gives another exception type; "vector" is the text of libc++'s vector::at,
  // so this expectation depends on that library.
  const std::vector<ArrayDescription::MicrophoneElementVector> more(3, Microphones({{0, 0, 0}}));
  EXPECT_EQ(ZqErrorText<std::out_of_range>([&] { ZqDsp::GetApertureSize(more, *group); }), "vector");
}

}  // namespace zq_array_geometry_test
