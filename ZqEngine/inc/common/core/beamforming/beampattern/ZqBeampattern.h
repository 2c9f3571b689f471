#pragma once

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/numeric/FrequencyRange.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <vector>

class ArrayGroup;
class BeamformingConfiguration;
class StreamGroupSource;

// The spatial response of a beamforming configuration at one frequency, and the edges of its
// main lobe along a sweep. The model is the delay-and-sum beam of the configuration's subarrays:
// each microphone contributes with its subarray weight, scaled by its subarray filter's magnitude
// at the frequency, with the phase of the spherical-wave path difference between the evaluated
// point and the steering point. Points are in the group frame (metres), frequencies in hertz,
// speeds of sound in metres per second. Nothing keeps state between calls; the functions may run
// concurrently on one shared array data.
namespace ZqDsp {

// A configuration prepared for one frequency: immutable, shared read-only.
class BeampatternCalculationArrayData {
 public:
  // elementVectors: one per group element, in group order, positions in each array's frame.
  // filterResponses: per subarray, the linear magnitude of its filter at the frequency.
  // elementWeights: per subarray, one weight per microphone of the group, arrays concatenated.
  BeampatternCalculationArrayData(std::shared_ptr<const ArrayGroup> group,
                                  std::vector<ArrayDescription::MicrophoneElementVector> elementVectors,
                                  std::vector<float> filterResponses, std::vector<std::vector<float>> elementWeights);

  // Prepares the configuration for the source's arrays at their beamformer sample rate (that of
  // the first array). Throws std::runtime_error "<signature>: No array configs provided." for a
  // source without arrays; the errors of the source and the configuration pass through.
  static std::shared_ptr<const BeampatternCalculationArrayData> Create(
      std::shared_ptr<StreamGroupSource> source, std::shared_ptr<const BeamformingConfiguration> configuration,
      FrequencyType<double> frequency);

  const std::vector<ArrayDescription::MicrophoneElementVector>& GetElementVectors() const { return mElementVectors; }
  const std::vector<float>& GetFilterResponses() const { return mFilterResponses; }
  const std::vector<std::vector<float>>& GetElementWeights() const { return mElementWeights; }
  const std::shared_ptr<const ArrayGroup>& GetArrayGroup() const { return mArrayGroup; }

 private:
  std::vector<ArrayDescription::MicrophoneElementVector> mElementVectors;
  std::vector<float> mFilterResponses;
  std::vector<std::vector<float>> mElementWeights;
  std::shared_ptr<const ArrayGroup> mArrayGroup;
};

// The axis of the group frame a sweep runs along.
enum EvaluatedDirection : int { Horizontal = 0, Vertical = 1 };

// The main-lobe edges of one sweep. Offsets are edge angle minus steering angle.
struct DbLevelInfo {
  ZqAngle<float> upperAngleOffset;
  ZqAngle<float> lowerAngleOffset;
  // Signed angle of the steering point in the sweep plane.
  ZqAngle<float> steeringAngle;
  ZqPoint3<float> upperPoint;
  ZqPoint3<float> lowerPoint;
};

// Microphones left out, by name, one set per array in group order.
using DisabledMicrophones = std::vector<std::set<ArrayDescription::MicrophoneName>>;

// The power a beam steered at steeringPoint collects from a unit source at each evaluation point:
// |sum of response x weight x e^(i k (|p - y| - |s - y|))|^2, neither normalised nor in dB.
// Subarrays whose filter passes 1 % or less and microphones of weight 0 are skipped; an empty
// list of disabled sets disables nothing. Throws std::out_of_range "vector" for fewer element
// vectors or disabled sets than group elements, or for data without weight vectors.
std::vector<float> CalculateBeampattern(const std::shared_ptr<const BeampatternCalculationArrayData>& data,
                                        std::vector<ZqPoint3<float>> points, FrequencyType<double> frequency,
                                        ZqPoint3<float> steeringPoint, double soundSpeedMps,
                                        const DisabledMicrophones& disabled);

// CalculateDbLevelInfo over the beampattern of the data at one frequency.
DbLevelInfo CalculateDbLevelInfoSingleFrequency(const std::shared_ptr<const BeampatternCalculationArrayData>& data,
                                                EvaluatedDirection direction, FrequencyType<double> frequency,
                                                ZqPoint3<float> steeringPoint, double soundSpeedMps, float levelDropDb,
                                                size_t sweepPoints, ZqAngle<float> sweepHalfRange,
                                                DisabledMicrophones disabled);

// Sweeps sweepPoints angles evenly from -sweepHalfRange to +sweepHalfRange on the line at the
// steering point's depth (through its cross-axis offset) and finds, on each side of the peak
// next to the steering angle, the last point whose level still came closer to levelDropDb below
// the peak. Edge angles are clamped to +-89 degrees, the edge points are not. power is called
// only for the points the search visits, never beyond the sweep: a steering angle at or beyond
// the end of the sweep takes the last point as its peak. Throws std::invalid_argument for fewer
// than two sweep points and std::runtime_error "<signature>: Unknown enum value." for a
// direction other than Horizontal and Vertical.
DbLevelInfo CalculateDbLevelInfo(std::function<float(const ZqPoint3<float>)> power, EvaluatedDirection direction,
                                 ZqPoint3<float> steeringPoint, float levelDropDb, size_t sweepPoints,
                                 ZqAngle<float> sweepHalfRange);

}  // namespace ZqDsp
