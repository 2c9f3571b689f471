/*
 * Estimates accelerometer and gyroscope offsets from a down run and an up run of samples, sorts
 * sample distances into a histogram around a fitted sphere, and looks up a microphone array by its
 * identifier. Both offset estimates rest on one mean helper that divides by the sample count, so
 * they need at least one sample in each run.
 */
#include <core/sensor/ZqCalibration.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/description/ZqMicrophoneArrayDiscovery.h>
#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <cmath>

namespace {

// The mean of the first n samples.
ZqPoint3<double> MeanOfFirst(const std::vector<ZqPoint3<double>>& samples, size_t n) {
  ZqPoint3<double> sum;
  for (size_t i = 0; i < n; ++i) sum = sum + samples[i];
  const double count = static_cast<double>(n);
  return {sum.x / count, sum.y / count, sum.z / count};
}

}  // namespace

namespace ZqCalibration {

ZqPoint3<double> CalculateMean(const std::vector<ZqPoint3<double>>& samples) {
  return MeanOfFirst(samples, samples.size());
}

ZqPoint3<double> EstimateAccelerometerOffset(const std::vector<ZqPoint3<double>>& down,
                                             const std::vector<ZqPoint3<double>>& up) {
  const size_t n = std::min(down.size(), up.size());
  const ZqPoint3<double> md = MeanOfFirst(down, n);
  const ZqPoint3<double> mu = MeanOfFirst(up, n);
  const double ax = std::abs(md.x);
  const double ay = std::abs(md.y);
  const double az = std::abs(md.z);
  // The axis with the largest mean in the down run is taken to carry gravity, which changes sign
  // between the runs and cancels in the half sum: 1.02 and -0.98 give 0.02. The other two axes
  // keep the down mean. A tie for the largest falls to z.
  ZqPoint3<double> offset = md;
  if (ax > ay && ax > az) {
    offset.x = (md.x + mu.x) * 0.5;
  } else if (ay > ax && ay > az) {
    offset.y = (md.y + mu.y) * 0.5;
  } else {
    offset.z = (md.z + mu.z) * 0.5;
  }
  return offset;
}

ZqPoint3<double> EstimateGyroOffset(const std::vector<ZqPoint3<double>>& down,
                                    const std::vector<ZqPoint3<double>>& up) {
  const size_t n = std::min(down.size(), up.size());
  const ZqPoint3<double> md = MeanOfFirst(down, n);
  const ZqPoint3<double> mu = MeanOfFirst(up, n);
  return {(md.x + mu.x) * 0.5, (md.y + mu.y) * 0.5, (md.z + mu.z) * 0.5};
}

std::map<int32_t, int32_t> CheckSphere(const ZqKeyValueList& fitResult, const std::vector<ZqPoint3<double>>& samples,
                                       double scale) {
  const ZqPoint3<double> gain = ZqPoint3Serializer<double>::FromValue(fitResult.Get("Gain"));
  const double radius = (gain.y + gain.x + gain.z) * 0.3333333333333333;
  std::map<int32_t, int32_t> histogram;
  for (const auto& p : samples) {
    const double distance = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    // floor keeps the bins on either side of the radius apart, where truncation would merge them:
    // with radius 0.5 and scale 100, a distance of 0.525 lands in bin 2 and 0.495 in bin -1.
    // Distances are taken from the origin, so the samples must already have their offset removed.
    ++histogram[static_cast<int32_t>(std::floor((distance - radius) * scale))];
  }
  return histogram;
}

std::shared_ptr<ZqMicrophoneArray> GetMicrophoneArrayWithIdentifier(const std::string& identifier) {
  const auto discovery = ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
  // Null stands both for a missing discovery and for an identifier that no array has.
  if (!discovery) return nullptr;
  for (const auto& array : discovery->GetMicrophoneArrays()) {
    if (array && array->GetArrayIdentifier() == identifier) return array;
  }
  return nullptr;
}

}  // namespace ZqCalibration
