/*
 * Checks the steering matrix, which holds one complex phase factor per focus point (row) and
 * microphone (column). TwoArrays supplies the scene, and LiteralEntry computes a single entry
 * independently in double, straight from the path lengths, as the reference for both the float and
 * the double matrix. The remaining tests pin down the shape, the phase reference, the empty point
 * list and the refusal of groups that do not fit the vectors.
 */
#include <core/dsp/array/ZqSteeringMatrix.h>

#include "ArrayGroupFakes.h"

#include <support/ZqErrorText.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace zq_steering_matrix_test {

using dsptest::Group;
using dsptest::Identity;
using dsptest::Microphone;
using dsptest::Microphones;
using dsptest::Moved;

namespace {

// transforms[i] places vectors[i], so both lists need the same length and order.
struct Scene {
  std::vector<ZqAffineTransform<float>> transforms;
  std::vector<ArrayDescription::MicrophoneElementVector> vectors;
};

// Two arrays of 3 and 2 microphones; the first one's microphone 0 sits at the group origin,
// the second array is moved and turned and multiplexes its channels in groups of two.
Scene TwoArrays() {
  Scene scene;
  scene.transforms = {Identity(), Moved({0.6f, -0.2f, 0.05f}, 30.0f)};
  // Index 3 puts the last microphone into multiplexing group 3 / 2 = 1, half a sample period late,
  // while index 0 stays in group 0. With indices 0 and 1 both would fall into group 0 and the
  // multiplexing delay would go untested.
  scene.vectors = {Microphones({{0, 0, 0}, {0.25f, 0.1f, 0}, {-0.3f, 0.2f, 0.01f}}),
                   {Microphone({0.1f, 0, 0}, 0, {2.0, 0.5}), Microphone({-0.1f, 0.15f, 0}, 3, {2.0, 0.5})}};
  return scene;
}

// exp(-i 2 pi f t) in double, t the extra path over c less the multiplexing delay.
std::complex<double> LiteralEntry(const ZqPoint3<float>& point, const ZqAffineTransform<float>& transform,
                                  const ArrayDescription::MicrophoneElement& microphone, double frequencyHz,
                                  double soundSpeedMps, double arraySampleRateHz) {
  // The point is given in group coordinates, so the microphone has to be moved there before
  // distances are taken.
  const ZqPoint3<float> placed = transform.Apply(microphone.position);
  const double dx = double(point.x) - placed.x;
  const double dy = double(point.y) - placed.y;
  const double dz = double(point.z) - placed.z;
  // Path from the point to the group origin; subtracting it makes the origin the phase reference,
  // so a microphone there in multiplexing group 0 gets t = 0 and the entry 1.
  const double origin = std::sqrt(double(point.x) * point.x + double(point.y) * point.y + double(point.z) * point.z);
  // Integer division is intended: channels of one group share one sampling instant. incrementIndex
  // must be at least 1, or this divides by zero.
  const auto group = microphone.index / static_cast<int64_t>(microphone.sampleDelay.incrementIndex);
  const double t = (std::sqrt(dx * dx + dy * dy + dz * dz) - origin) / soundSpeedMps -
                   microphone.sampleDelay.incrementOverSamplerate * static_cast<double>(group) / arraySampleRateHz;
  // An extra path of 0.0343 m at 343 m/s is 0.1 ms; at 2500 Hz that is a quarter turn, so the
  // entry is -i.
  return std::exp(std::complex<double>(0.0, -2.0 * M_PI * frequencyHz * t));
}

}  // namespace

TEST(ZqSteeringMatrixTest, HasOneUnitPhaseFactorPerPointAndMicrophone) {
  const Scene scene = TwoArrays();
  const ZqVector<ZqPoint3<float>> points{{0, 0, 1.0f}, {1.0f, -0.5f, 2.0f}, {-0.4f, 0.3f, 0.7f}};
  const auto steering =
      ZqDsp::CalculateSteeringMatrix<float>(points, scene.vectors, Group(scene.transforms), 2500.0f, 343.0f, 48000.0f);
  ASSERT_EQ(steering.GetNumberOfRows(), 3);
  // The 3 + 2 microphones of both arrays stand side by side in one row.
  ASSERT_EQ(steering.GetNumberOfColumns(), 5);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 5; ++c) {
      EXPECT_NEAR(std::abs(steering.At(r, c)), 1.0f, 1e-6f) << r << ", " << c;
    }
    // The microphone at the group origin is the phase reference.
    EXPECT_NEAR(steering.At(r, 0).real(), 1.0f, 1e-7f);
    EXPECT_NEAR(steering.At(r, 0).imag(), 0.0f, 1e-7f);
  }
}

TEST(ZqSteeringMatrixTest, MatchesThePhaseOfTheLiteralDelays) {
  const Scene scene = TwoArrays();
  const auto group = Group(scene.transforms);
  const ZqVector<ZqPoint3<float>> points{{0, 0, 1.0f}, {1.0f, -0.5f, 2.0f}, {-0.4f, 0.3f, 0.7f}, {3.0f, 2.0f, 0.5f}};
  struct Case {
    float frequencyHz;
    float soundSpeedMps;
    float arraySampleRateHz;
  };
  for (const Case c :
       {Case{500.0f, 343.0f, 48000.0f}, Case{2500.0f, 340.0f, 44100.0f}, Case{12000.0f, 343.5f, 33075.0f}}) {
    const auto single = ZqDsp::CalculateSteeringMatrix<float>(points, scene.vectors, group, c.frequencyHz,
                                                              c.soundSpeedMps, c.arraySampleRateHz);
    const auto wide = ZqDsp::CalculateSteeringMatrix<double>(points, scene.vectors, group, c.frequencyHz,
                                                             c.soundSpeedMps, c.arraySampleRateHz);
    for (int r = 0; r < points.Size(); ++r) {
      // Runs on across the arrays without a reset, because the columns follow the arrays in order
      // and, within each, its microphones: the second array starts at column 3.
      int column = 0;
      for (size_t a = 0; a < scene.vectors.size(); ++a) {
        for (const auto& microphone : scene.vectors[a]) {
          const auto expected = LiteralEntry(points.At(r), scene.transforms[a], microphone, c.frequencyHz,
                                             c.soundSpeedMps, c.arraySampleRateHz);
          // Single-precision delays of a few milliseconds: phase errors of some 1e-4 rad at
          // 12 kHz; the double variant shares those delays.
          EXPECT_LT(std::abs(std::complex<double>(single.At(r, column)) - expected), 1e-3)
              << c.frequencyHz << " Hz, point " << r << ", column " << column;
          EXPECT_LT(std::abs(wide.At(r, column) - expected), 5e-4)
              << c.frequencyHz << " Hz, point " << r << ", column " << column;
          ++column;
        }
      }
    }
  }
}

TEST(ZqSteeringMatrixTest, NoPointsGiveNoRows) {
  const Scene scene = TwoArrays();
  const auto steering = ZqDsp::CalculateSteeringMatrix<double>(ZqVector<ZqPoint3<float>>(), scene.vectors,
                                                               Group(scene.transforms), 1000.0f, 343.0f, 48000.0f);
  EXPECT_EQ(steering.GetNumberOfRows(), 0);
  // The column count comes from the microphone vectors, so it holds even without a point.
  EXPECT_EQ(steering.GetNumberOfColumns(), 5);
}

TEST(ZqSteeringMatrixTest, RefusesVectorsThatDoNotMatchTheGroup) {
  const Scene scene = TwoArrays();
  const ZqVector<ZqPoint3<float>> points{{0, 0, 1.0f}};
  // Three arrays for two vectors end in an out_of_range, whereas one array for two vectors gets
  // the explicit size message. GetApertureSize behaves the other way round: there too few vectors
  // get the size message and too many the out_of_range.
  const auto three = Group({Identity(), Identity(), Identity()});
  EXPECT_EQ(ZqErrorText<std::out_of_range>([&] {
              ZqDsp::CalculateSteeringMatrix<float>(points, scene.vectors, three, 1000.0f, 343.0f, 48000.0f);
            }),
            "vector");
  const auto one = Group({Identity()});
  EXPECT_EQ(ZqErrorText<std::invalid_argument>(
                [&] { ZqDsp::CalculateSteeringMatrix<float>(points, scene.vectors, one, 1000.0f, 343.0f, 48000.0f); }),
            "Element vectors does not match group size");
  // A null group is reported with a message of its own instead of being dereferenced.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] {
              ZqDsp::CalculateSteeringMatrix<double>(points, scene.vectors, nullptr, 1000.0f, 343.0f, 48000.0f);
            }),
            "ZqDsp::CalculateSteeringMatrix: no array group");
}

}  // namespace zq_steering_matrix_test
