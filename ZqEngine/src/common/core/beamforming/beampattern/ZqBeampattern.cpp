/*
 * Computes the power that a steered group of microphone arrays receives from given points at one
 * frequency, and finds how far from the steering angle that power has fallen by a chosen number of
 * dB. Create gathers what follows from the configuration, the element weights and band filter
 * responses, into one constant object that can serve many evaluations. CalculateBeampattern sums
 * over arrays, subarrays and microphones from that object. The level search reaches it through a
 * function argument, one sweep point at a time, so it can also run on another source of power
 * values.
 */
#include <core/beamforming/beampattern/ZqBeampattern.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/beamforming/beampattern/ZqSubarrayWeights.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/stream/block/StreamGroupSource.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <utility>

namespace ZqDsp {

namespace {

// Checked access with the text of the standard containers' short form.
template <typename Vector>
const typename Vector::value_type& At(const Vector& vector, size_t index) {
  if (index >= vector.size()) {
    throw std::out_of_range("vector");
  }
  return vector[index];
}

// A subarray whose filter passes this little or less contributes nothing.
constexpr float kSkippedResponse = 0.01f;
constexpr float kMaximumEdgeDegrees = 89.0f;

}  // namespace

// Lengths are not compared here. The weights are indexed by subarray and then by an element index
// running through all arrays, and the responses by subarray; a vector that is too short only shows
// up as an exception in CalculateBeampattern.
BeampatternCalculationArrayData::BeampatternCalculationArrayData(
    std::shared_ptr<const ArrayGroup> group, std::vector<ArrayDescription::MicrophoneElementVector> elementVectors,
    std::vector<float> filterResponses, std::vector<std::vector<float>> elementWeights)
    : mElementVectors(std::move(elementVectors)),
      mFilterResponses(std::move(filterResponses)),
      mElementWeights(std::move(elementWeights)),
      mArrayGroup(std::move(group)) {}

std::shared_ptr<const BeampatternCalculationArrayData> BeampatternCalculationArrayData::Create(
    std::shared_ptr<StreamGroupSource> source, std::shared_ptr<const BeamformingConfiguration> configuration,
    FrequencyType<double> frequency) {
  std::shared_ptr<const ArrayGroup> group = source->GetArrayGroup();
  const auto configurations = source->GetArrayConfigurations();
  if (configurations.empty()) {
    throw std::runtime_error(
        "static std::shared_ptr<ZqDsp::BeampatternCalculationArrayData> "
        "ZqDsp::BeampatternCalculationArrayData::Create(std::shared_ptr<StreamGroupSource>, std::shared_ptr<const "
        "BeamformingConfiguration>, FrequencyType<double>): No array configs provided.");
  }
  auto elementVectors = ArrayConfiguration::ExtractMicrophoneElementVectors(configurations);
  // The rate of the first configuration is used for the whole group; it selects the set of
  // subarrays and scales the frequency for their filters.
  const double sampleRateHz = configurations.front()->GetBeamformerSampleRate();
  auto responses =
      CalculateSubarrayFiltersResponsAtFrequency(*configuration, static_cast<float>(frequency), sampleRateHz);
  // Runs before the return statement because it still reads the group and the element vectors,
  // which are moved away there.
  auto weights = ExtractElementWeights(*configuration, *group, sampleRateHz, elementVectors);
  return std::make_shared<const BeampatternCalculationArrayData>(std::move(group), std::move(elementVectors),
                                                                 std::move(responses), std::move(weights));
}

// The filter responses in data belong to the frequency given to Create, while the phases come from
// the frequency given here, so both calls need the same value. The result has one linear power per
// point, in the order of points.
std::vector<float> CalculateBeampattern(const std::shared_ptr<const BeampatternCalculationArrayData>& data,
                                        std::vector<ZqPoint3<float>> points, FrequencyType<double> frequency,
                                        ZqPoint3<float> steeringPoint, double soundSpeedMps,
                                        const DisabledMicrophones& disabled) {
  const auto& elementVectors = data->GetElementVectors();
  const auto& responses = data->GetFilterResponses();
  const auto& weights = data->GetElementWeights();
  const ArrayGroup& group = *data->GetArrayGroup();
  static const std::set<ArrayDescription::MicrophoneName> kNoneDisabled;
  // Phase in radians per unit of distance: 1000 Hz at 343 m/s gives about 18.3 rad/m, so a path
  // difference of 0.1715 m turns the phase by half a cycle.
  const float wavenumber =
      static_cast<float>(2.0 * std::numbers::pi * double(static_cast<float>(frequency)) / soundSpeedMps);

  std::vector<std::complex<float>> sums(points.size());
  // With no responses at all the loop still runs once, so the checked access throws instead of a
  // pattern of zeros being returned.
  const size_t subarrays = std::max<size_t>(responses.size(), 1);
  size_t offset = 0;
  for (size_t a = 0; a < group.GetNumberOfArrayGroupElements(); ++a) {
    const ZqAffineTransform<float>& transform = group.GetArrayGroupElementWithIndex(a).GetTransform();
    const auto& elements = At(elementVectors, a);
    // An empty container means that no microphone is disabled; otherwise it needs an entry for
    // each array of the group, or the access throws.
    const auto& disabledNames = disabled.empty() ? kNoneDisabled : At(disabled, a);
    for (size_t i = 0; i < subarrays; ++i) {
      const auto& subarrayWeights = At(weights, i);
      const float response = At(responses, i);
      if (response <= kSkippedResponse) {
        continue;
      }
      for (size_t h = 0; h < elements.size(); ++h) {
        const auto& element = elements[h];
        if (disabledNames.count(element.name) != 0) {
          continue;
        }
        // Weights of all arrays lie in one row per subarray. With 64 elements in the first array,
        // element 5 of the second is at 64 + 5 = 69.
        const float weight = At(subarrayWeights, offset + h);
        // A single NaN weight would turn the sums of all points into NaN, so such an element is
        // left out like one with weight zero.
        if (weight == 0.0f || std::isnan(weight)) {
          continue;
        }
        const ZqPoint3<float> position = transform.Apply(element.position);
        // Subtracting this distance makes the phase zero at the steering point, where all
        // contributions add up directly: four microphones with weight 0.25 and response 1 give a
        // sum of 1 and a power of 1.
        const float steeringDistance = (steeringPoint - position).Abs();
        const float amplitude = response * weight;
        for (size_t j = 0; j < points.size(); ++j) {
          const float phase = wavenumber * ((points[j] - position).Abs() - steeringDistance);
          sums[j] += std::complex<float>(amplitude * std::cos(phase), amplitude * std::sin(phase));
        }
      }
    }
    // Counts disabled and skipped elements too, since they also have a place in the weight rows.
    offset += elements.size();
  }

  std::vector<float> powers(sums.size());
  for (size_t j = 0; j < sums.size(); ++j) {
    // The squared magnitude is a power, which is why the level search converts with 10 * log10 and
    // not 20 * log10.
    powers[j] = sums[j].real() * sums[j].real() + sums[j].imag() * sums[j].imag();
  }
  return powers;
}

DbLevelInfo CalculateDbLevelInfoSingleFrequency(const std::shared_ptr<const BeampatternCalculationArrayData>& data,
                                                EvaluatedDirection direction, FrequencyType<double> frequency,
                                                ZqPoint3<float> steeringPoint, double soundSpeedMps, float levelDropDb,
                                                size_t sweepPoints, ZqAngle<float> sweepHalfRange,
                                                DisabledMicrophones disabled) {
  // The lambda owns its copies and shares data, so it does not depend on the arguments of this
  // call. Each evaluation runs the full sum for one point.
  auto power = [data, frequency, steeringPoint, soundSpeedMps,
                disabled = std::move(disabled)](const ZqPoint3<float> point) {
    return CalculateBeampattern(data, {point}, frequency, steeringPoint, soundSpeedMps, disabled).at(0);
  };
  return CalculateDbLevelInfo(power, direction, steeringPoint, levelDropDb, sweepPoints, sweepHalfRange);
}

// Walks outwards from the peak near the steering angle to the sweep points on both sides whose
// level is closest to the peak level minus levelDropDb. The resolution is that of the sweep;
// nothing is interpolated.
DbLevelInfo CalculateDbLevelInfo(std::function<float(const ZqPoint3<float>)> power, EvaluatedDirection direction,
                                 ZqPoint3<float> steeringPoint, float levelDropDb, size_t sweepPoints,
                                 ZqAngle<float> sweepHalfRange) {
  ZqPoint3<float> axis;
  ZqPoint3<float> crossOffset;
  switch (direction) {
    case Horizontal:
      axis = ZqPoint3<float>(1.0f, 0.0f, 0.0f);
      // Keeps the sweep line at the steering point's other coordinate, so that it passes through
      // the steering point and not through the centre axis.
      crossOffset = ZqPoint3<float>(0.0f, steeringPoint.y, 0.0f);
      break;
    case Vertical:
      axis = ZqPoint3<float>(0.0f, 1.0f, 0.0f);
      crossOffset = ZqPoint3<float>(steeringPoint.x, 0.0f, 0.0f);
      break;
    default:
      throw std::runtime_error(
          "ZqDsp::DbLevelInfo ZqDsp::CalculateDbLevelInfo(std::function<float (const ZqPoint3f)>, EvaluatedDirection, "
          "ZqPoint3f, float, size_t, ZqAnglef): Unknown enum value.");
  }
  // One point would make the step below divide by zero, and zero points would wrap sweepPoints - 1
  // around.
  if (sweepPoints < 2) {
    throw std::invalid_argument("ZqDsp::CalculateDbLevelInfo: a sweep needs at least two points, not " +
                                std::to_string(sweepPoints));
  }

  const ZqPoint3<float> depth(0.0f, 0.0f, steeringPoint.z);
  const float alongAxis = steeringPoint * axis;
  ZqAngle<float> steeringAngle = (axis * alongAxis + depth).Angle(depth);
  // The angle to the depth axis carries no side, so the sign is restored here: x = -1 at z = 1
  // gives 45 degrees and becomes -45.
  if (alongAxis < 0.0f) {
    steeringAngle = -steeringAngle;
  }

  // Both ends belong to the sweep: a half range of 60 degrees with 121 points gives steps of 1
  // degree from -60 to 60.
  const ZqAngle<float> step = sweepHalfRange * 2.0f / static_cast<float>(sweepPoints - 1);
  std::vector<ZqAngle<float>> angles(sweepPoints);
  std::vector<ZqPoint3<float>> sweep(sweepPoints);
  size_t peak = 0;
  for (size_t i = 0; i < sweepPoints; ++i) {
    angles[i] = step * static_cast<float>(i) - sweepHalfRange;
    // The points lie on the plane at the steering depth, evenly spaced in angle but not in
    // distance: 45 degrees at z = 2 is 2 along the axis.
    sweep[i] = axis * ZqAngle<float>::tan(angles[i]) * steeringPoint.z + depth + crossOffset;
    // Angles rise with i, so the last match is the closest one at or below the steering angle. If
    // none matches, the peak stays at index 0.
    if (angles[i] <= steeringAngle) {
      peak = i;
    }
  }

  // Levels in dB, evaluated on first use only.
  std::vector<std::optional<float>> levels(sweepPoints);
  // The stored values are linear powers; levelDb converts them. The cache matters because
  // neighbouring steps of both walks ask for the same point twice.
  auto powerAt = [&](size_t i) {
    if (!levels[i]) {
      levels[i] = power(sweep[i]);
    }
    return *levels[i];
  };

  // The point after the last sweep angle at or below the steering angle may hold the peak; a
  // steering angle at or beyond the end of the sweep has no such point.
  float peakPower = powerAt(peak);
  if (peak + 1 < sweepPoints && powerAt(peak + 1) > peakPower) {
    ++peak;
    peakPower = powerAt(peak);
  }
  const float peakDb = 10.0f * std::log10(peakPower);
  auto distanceToTarget = [&](float levelDb) { return std::fabs(peakDb - (levelDb + levelDropDb)); };
  auto levelDb = [&](size_t i) { return i == peak ? peakDb : 10.0f * std::log10(powerAt(i)); };

  size_t upper = peak;
  if (peak + 1 < sweepPoints) {
    upper = sweepPoints - 2;
    for (size_t j = peak + 1; j < sweepPoints; ++j) {
      // With a peak of 0 dB and a drop of 3, levels 0, -1, -2.5 and -4 have distances 3, 2, 0.5
      // and 1. The distance rises at -4, so the edge is the point at -2.5. The first rise ends the
      // walk, and later side lobes are not looked at.
      if (distanceToTarget(levelDb(j)) > distanceToTarget(levelDb(j - 1))) {
        upper = j - 1;
        break;
      }
    }
  }
  size_t lower = 0;
  if (peak > 0) {
    lower = 1;
    // The same walk downwards; the decrement in the condition lets j reach 0 without the unsigned
    // index wrapping below it.
    for (size_t j = peak; j-- > 0;) {
      if (distanceToTarget(levelDb(j)) > distanceToTarget(levelDb(j + 1))) {
        lower = j + 1;
        break;
      }
    }
  }

  // Limits the reported angles only; the edge points below are taken from the sweep as they are.
  const ZqAngle<float> upperAngle = ZqAngle<float>::Min(angles[upper], ZqAngle<float>::Deg(kMaximumEdgeDegrees));
  const ZqAngle<float> lowerAngle = ZqAngle<float>::Max(angles[lower], ZqAngle<float>::Deg(-kMaximumEdgeDegrees));
  DbLevelInfo info;
  // Offsets count from the steering angle, not from the peak: steering at 10 degrees with edges at
  // 6 and 14 gives -4 and +4.
  info.upperAngleOffset = upperAngle - steeringAngle;
  info.lowerAngleOffset = lowerAngle - steeringAngle;
  info.steeringAngle = steeringAngle;
  info.upperPoint = sweep[upper];
  info.lowerPoint = sweep[lower];
  return info;
}

}  // namespace ZqDsp
