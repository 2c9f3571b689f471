/*
 * Computes the element weights and band filters of the subarrays for the supported sample rates,
 * running one thread pool job per subarray. GenerateElementWeights selects the enabled elements,
 * thins them to the budget and derives the crossover frequencies; the jobs then call
 * CalculateOptimalWeights or use uniform weights. Jobs write to slots of their own, while a shared
 * atomic flag tells them to give up after a failure or a stop request. The calling thread waits
 * for the subarrays in index order and reports progress. An empty map means that the run was
 * stopped.
 */
#include <core/beamforming/generator/ElementWeightGenerator.h>

#include "SteeringCorrelation.h"

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/beamforming/config/MicrophonePositionId.h>
#include <core/beamforming/config/SubarrayConfiguration.h>
#include <core/dsp/design/ZqFilterDesign.h>
#include <core/dsp/filter/ZqFilter.h>

#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/geometry/ZqAngle.h>
#include <zqf/math/linear/ZqMatrix.h>
#include <zqf/math/linear/ZqMatrixOperationsBlas.h>
#include <zqf/thread/WorkBlockGroup.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

using Complex = std::complex<float>;
using SubarrayParameters = BeamformerConfigGenerator::Parameters::SubarrayWeightParameters;
using SubarrayList = std::vector<std::pair<SubarrayConfiguration, BeamformingConfiguration::SubarrayFilter>>;

constexpr int kGridPoints = 280;  // points of each of the two direction angles
// The loading grows by the cube root of 2 per try and so doubles every third one; the 120th try
// uses 2^(119/3), about 8.7e11.
constexpr int kMaxTries = 120;    // loadings evaluated at most
constexpr int kFilterOrder = 255;
constexpr float kWavenumberPerHz = 0.018479958f;  // 2 pi / 340 m/s
constexpr float kPhaseFactor = 1.85f;
constexpr float kStartAngleDeg = 15.0f;
constexpr float kUpperEdge = 0.9f;  // of the Nyquist frequency

constexpr const char* kSignature =
    "BeamformingConfiguration::SubarrayMap ElementWeightGenerator::GenerateElementWeights("
    "BeamformingConfiguration::ReportProgress) const";

// Smallest polar angle of the direction grid: about 8.1 degrees in mode 1, 27.75 in mode 2 and 15
// otherwise. Directions closer to the axis stay out of the correlation sum, so the weights are not
// optimised to suppress them.
float StartAngleDeg(int32_t mode) {
  switch (mode) {
    case 1:
      return kStartAngleDeg / kPhaseFactor;
    case 2:
      return kStartAngleDeg * kPhaseFactor;
    default:
      return kStartAngleDeg;
  }
}

// The finished subarray at every sample rate, in the order of the rates.
struct SubarrayResult {
  std::vector<std::pair<SubarrayConfiguration, BeamformingConfiguration::SubarrayFilter>> perRate;
};

// Hands finished subarrays from the pool's jobs to the reporting thread in index order.
class Completion {
 public:
  explicit Completion(size_t count) : mDone(count, false) {}

  void Finish(size_t index) {
    {
      // std::vector<bool> packs its flags into shared words, so even writes to different indices
      // need the lock.
      const std::lock_guard<std::mutex> lock(mMutex);
      mDone[index] = true;
    }
    mChanged.notify_all();
  }
  void WaitFor(size_t index) {
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate covers spurious wake-ups and a subarray that finished before the wait began.
    mChanged.wait(lock, [&] { return mDone[index]; });
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<bool> mDone;
};

}  // namespace

ElementWeightGenerator::Selection ElementWeightGenerator::SelectElements() const {
  const std::vector<ArrayDescription::MicrophoneElementVector> corrected =
      arrayGroup->GetCorrectedArrayElementVectors(elementVectors);
  Selection selection;
  for (size_t a = 0; a < arrayGroup->GetNumberOfArrayGroupElements(); ++a) {
    // An array beyond the end of the disabled list has nothing disabled, so a short list is
    // accepted.
    const std::set<ArrayDescription::MicrophoneName>* disabled =
        a < disabledMicrophones.size() ? &disabledMicrophones[a] : nullptr;
    for (size_t e = 0; e < corrected[a].size(); ++e) {
      const ArrayDescription::MicrophoneElement& element = corrected[a][e];
      if (!element.enabled || (disabled != nullptr && disabled->count(element.name) != 0)) {
        continue;
      }
      // positions and indices grow together: entry r of both describes the same element. The
      // (array, element) pair is later used to look the element up in elementVectors.
      selection.positions.push_back(element.position);
      selection.indices.emplace_back(a, e);
    }
  }
  return selection;
}

ElementWeightGenerator::Selection ElementWeightGenerator::ThinToBudget(Selection selection, size_t budget) const {
  // Removes one element of the closest remaining pair at a time until the budget is met, which
  // evens out the spacing: 300 elements with a budget of 256 take 44 rounds. The distance table
  // needs n * n floats, and each round scans it again.
  const size_t n = selection.positions.size();
  if (n <= budget) {
    return selection;
  }
  // Distances of the pairs i < j, row by row; FLT_MAX marks a pair with a removed element.
  std::vector<float> distance(n * n, FLT_MAX);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      distance[i * n + j] = (selection.positions[i] - selection.positions[j]).Abs();
    }
  }
  std::vector<bool> removed(n, false);
  // At least one element stays: with a budget of 0 no pair is left to choose from at the end.
  const size_t removals = n - std::max<size_t>(budget, 1);
  for (size_t count = 0; count < removals; ++count) {
    float smallest = FLT_MAX;
    size_t first = n;
    size_t second = n;
    for (size_t i = 0; i < n; ++i) {
      if (removed[i]) {
        continue;
      }
      const float* row = distance.data() + i * n;
      for (size_t j = i + 1; j < n; ++j) {
        if (row[j] < smallest) {
          smallest = row[j];
          first = i;
          second = j;
        }
      }
    }
    // Stops when no distance compares below FLT_MAX, as with NaN positions. Without this,
    // indices[n] would be read past the end.
    if (first == n) {
      break;
    }
    // The element farther from its own array's origin goes; on a tie the earlier row.
    const auto [firstArray, firstElement] = selection.indices[first];
    const auto [secondArray, secondElement] = selection.indices[second];
    const float firstNorm = elementVectors[firstArray][firstElement].position.Abs();
    const float secondNorm = elementVectors[secondArray][secondElement].position.Abs();
    const size_t victim = secondNorm > firstNorm ? second : first;
    removed[victim] = true;
    for (size_t k = 0; k < n; ++k) {
      // The scan skips removed rows but not removed columns, so the victim's column must be
      // overwritten or earlier rows would pick it again.
      distance[victim * n + k] = FLT_MAX;
      distance[k * n + victim] = FLT_MAX;
    }
  }
  Selection kept;
  // Copying in index order keeps the survivors in their original order, array by array.
  for (size_t i = 0; i < n; ++i) {
    if (!removed[i]) {
      kept.positions.push_back(selection.positions[i]);
      kept.indices.push_back(selection.indices[i]);
    }
  }
  return kept;
}

// Minimises the summed output over the direction grid under linear constraints: w = R^-1 E (E^H
// R^-1 E)^-1 f, with R the loaded correlation matrix. Loading is raised until the white noise gain
// reaches the target. Empty weights tell the caller that the stop flag ended the work; stop may be
// null. x and y must have the same length, and modes outside 0 to 2 are rejected by
// GenerateElementWeights beforehand.
ElementWeightGenerator::OptimalWeights ElementWeightGenerator::CalculateOptimalWeights(
    const std::vector<float>& x, const std::vector<float>& y, const SubarrayParameters& subarray,
    const std::atomic<bool>* stop) {
  const int n = static_cast<int>(x.size());
  const int32_t mode = subarray.constraintMode;
  const int constraints = mode == 0 ? 1 : 2;
  const float frequency = static_cast<float>(subarray.frequency);
  const float k = frequency * kWavenumberPerHz;

  const auto theta =
      ZqAngle<float>::Linspace(ZqAngle<float>::Deg(StartAngleDeg(mode)), ZqAngle<float>::Deg(90.0f), kGridPoints);
  const auto phi = ZqAngle<float>::Linspace(ZqAngle<float>::Rad(0.0f),
                                            ZqAngle<float>::Rad(2.0f * static_cast<float>(M_PI)), kGridPoints);
  std::vector<float> scales(kGridPoints);
  std::vector<float> cosPhi(kGridPoints);
  std::vector<float> sinPhi(kGridPoints);
  for (int p = 0; p < kGridPoints; ++p) {
    scales[p] = kPhaseFactor * k * std::sin(theta[p].Rad());
    cosPhi[p] = std::cos(phi[p].Rad());
    sinPhi[p] = std::sin(phi[p].Rad());
  }
  OptimalWeights result;
  std::optional<ZqMatrix<Complex>> correlation = SteeringCorrelation(x, y, scales, cosPhi, sinPhi, stop);
  if (!correlation) {
    return result;
  }

  // Each column is one constraint E^H w = f. The first, all ones, fixes the sum of the weights at
  // 1. The second has the target 0: mode 1 puts a null on a phase that grows with the distance
  // from the origin, and mode 2 makes the responses for the x and the y phases equal.
  ZqMatrix<Complex> e(n, constraints);
  for (int j = 0; j < n; ++j) {
    e.At(j, 0) = Complex(1.0f, 0.0f);
    if (mode == 1) {
      const float phase = k * std::sqrt(x[j] * x[j] + y[j] * y[j]);
      e.At(j, 1) = Complex(std::cos(phase), std::sin(phase));
    } else if (mode == 2) {
      e.At(j, 1) = Complex(std::cos(k * x[j]), std::sin(k * x[j])) - Complex(std::cos(k * y[j]), std::sin(k * y[j]));
    }
  }
  ZqMatrix<Complex> f(constraints, 1);
  f.At(0, 0) = Complex(1.0f, 0.0f);
  if (constraints == 2) {
    f.At(1, 0) = Complex(0.0f, 0.0f);
  }

  // The parameter is an amplitude ratio but the target is a power ratio: 1.9953 becomes 6 dB and
  // then about 3.98. result.whiteNoiseGain is a power ratio as well, so the two gains must not be
  // compared directly.
  const float gainDb = static_cast<float>(20.0 * std::log10(subarray.whiteNoiseGain));
  const float target = std::pow(10.0f, gainDb * 0.1f);
  const float step = std::cbrt(2.0f);
  float mu = 1.0f;
  std::vector<Complex> w(static_cast<size_t>(n));
  for (int attempt = 1; attempt <= kMaxTries; ++attempt) {
    // Relaxed order is enough, because the flag is just a request to stop and no other data is
    // read on the strength of it.
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
      return OptimalWeights{};
    }
    // The unloaded matrix is needed again for the next mu, so the loading is added to a copy.
    ZqMatrix<Complex> loaded = correlation->Copy();
    for (int i = 0; i < n; ++i) {
      loaded.At(i, i) += Complex(mu, 0.0f);
    }
    const ZqMatrix<Complex> solved = Solve(loaded, e);
    // kMatrix is E^H R^-1 E, of size 1 x 1 or 2 x 2. Solving it against f gives the mix of the
    // solved columns that meets the constraints.
    ZqMatrix<Complex> kMatrix(constraints, constraints);
    for (int a = 0; a < constraints; ++a) {
      for (int b = 0; b < constraints; ++b) {
        Complex sum(0.0f, 0.0f);
        for (int j = 0; j < n; ++j) {
          sum += std::conj(e.At(j, a)) * solved.At(j, b);
        }
        kMatrix.At(a, b) = sum;
      }
    }
    const ZqMatrix<Complex> g = Solve(kMatrix, f);
    Complex total(0.0f, 0.0f);
    for (int j = 0; j < n; ++j) {
      Complex value(0.0f, 0.0f);
      for (int b = 0; b < constraints; ++b) {
        value += solved.At(j, b) * g.At(b, 0);
      }
      w[static_cast<size_t>(j)] = value;
      total += value;
    }
    // The first constraint already makes total 1 in exact arithmetic; dividing by it removes the
    // rounding error. Power is then the sum of squared magnitudes, so four weights of 0.25 give a
    // gain of 4.
    Complex power(0.0f, 0.0f);
    for (Complex& value : w) {
      value /= total;
      power += std::conj(value) * value;
    }
    result.whiteNoiseGain = 1.0f / std::abs(power);
    result.tries = attempt;
    // Leaving at the first success keeps the smallest loading tried that meets the target. If none
    // does, the weights of the last try are returned, with their gain in result.
    if (result.whiteNoiseGain >= target) {
      break;
    }
    mu *= step;
  }
  result.weights = std::move(w);
  return result;
}

BeamformingConfiguration::SubarrayMap ElementWeightGenerator::GenerateElementWeights(
    BeamformingConfiguration::ReportProgress reportProgress) const {
  const auto stopRequested = [&](float fraction) { return reportProgress && reportProgress(fraction); };
  if (stopRequested(0.05f)) {
    return {};
  }
  // Modes are checked before jobs are queued, so a bad value throws on the calling thread with the
  // index of its subarray.
  for (size_t i = 0; i < parameters.subarrayWeights.size(); ++i) {
    const int32_t mode = parameters.subarrayWeights[i].constraintMode;
    if (mode < 0 || mode > 2) {
      throw std::invalid_argument(std::string(kSignature) + ": constraintMode of subarray " + std::to_string(i) +
                                  " is " + std::to_string(mode) + ", not 0, 1 or 2");
    }
  }

  Selection selection = SelectElements();
  // The budget applies to the elements of all arrays together, not per array as in the 1.0
  // generator.
  if (parameters.LimitNumberOfElements()) {
    selection = ThinToBudget(std::move(selection), *parameters.maxNumberOfElements);
  }
  const size_t rows = selection.positions.size();
  std::vector<float> x(rows);
  std::vector<float> y(rows);
  for (size_t r = 0; r < rows; ++r) {
    x[r] = selection.positions[r].x;
    y[r] = selection.positions[r].y;
  }

  const int n = parameters.NumberOfSubarrays();
  std::vector<float> crossovers;
  // n subarrays have n - 1 crossovers, each midway between neighbours: 500, 800 and 1200 Hz give
  // 650 and 1000 Hz. The entries must be in ascending order for the bands to follow one another.
  for (int i = 0; i + 1 < n; ++i) {
    crossovers.push_back((static_cast<float>(parameters.subarrayWeights[i].frequency) +
                          static_cast<float>(parameters.subarrayWeights[i + 1].frequency)) /
                         2.0f);
  }

  const ZqPoint3<float> massCenter = arrayGroup->GetArrayGroupMassCenter(elementVectors);
  std::vector<ZqAffineTransform<float>> transforms;
  for (size_t a = 0; a < arrayGroup->GetNumberOfArrayGroupElements(); ++a) {
    transforms.push_back(BeamformingConfig::MassCentredTransform(*arrayGroup, a, massCenter));
  }
  const std::vector<double> sampleRates = ArrayConfiguration::GetSupportedBeamformerSampleRates();

  // The jobs capture these by reference, so they must outlive the group. The vectors have their
  // full size from the start, because growing them would move slots that other jobs are writing.
  std::atomic<bool> stop{false};
  std::vector<SubarrayResult> results(static_cast<size_t>(n));
  std::vector<std::exception_ptr> failures(static_cast<size_t>(n));
  Completion completion(static_cast<size_t>(n));

  // One subarray, complete: weights, weight map and the filter of every sample rate.
  const auto computeSubarray = [&](int i) {
    std::vector<float> weights;
    if (parameters.IsUniformWeights()) {
      weights.assign(rows, 1.0f / static_cast<float>(rows));
    } else if (rows != 0) {
      const OptimalWeights optimal =
          CalculateOptimalWeights(x, y, parameters.subarrayWeights[static_cast<size_t>(i)], &stop);
      if (optimal.weights.empty()) {
        return;  // stopped
      }
      // The complex weights sum to 1, so their real parts do too, up to rounding.
      for (const Complex& value : optimal.weights) {
        weights.push_back(value.real());
      }
    }
    DelayAndSumConfig weightMap;
    for (size_t r = 0; r < rows; ++r) {
      const auto [array, element] = selection.indices[r];
      // The key is built from the element and its array's mass-centred transform. If two elements
      // had equal keys, the later weight would replace the earlier one.
      weightMap.insert_or_assign(
          BeamformingConfig::MicrophonePositionId(elementVectors[array][element], transforms[array]),
          static_cast<double>(weights[r]));
    }
    for (double fs : sampleRates) {
      const float nyquist = static_cast<float>(fs * 0.5);
      ZqVector<float> coefficients;
      float lower = 0.0f;
      float upper = kUpperEdge;
      // A single subarray passes the signal through unchanged. Otherwise the first band is a
      // lowpass and the others are bandpasses, the last ending at 0.9 of Nyquist. For fs = 48000 a
      // crossover of 650 Hz becomes 650 / 24000, about 0.027.
      if (n == 1) {
        coefficients = ZqVector<float>{1.0f, 0.0f};
      } else if (i == 0) {
        upper = crossovers[0] / nyquist;
        coefficients =
            ZqDsp::GenerateFirFilter(kFilterOrder, ZqDsp::FilterType::lowpass, {upper}, parameters.filterParameters);
      } else {
        lower = crossovers[static_cast<size_t>(i - 1)] / nyquist;
        upper = i < n - 1 ? crossovers[static_cast<size_t>(i)] / nyquist : kUpperEdge;
        coefficients = ZqDsp::GenerateFirFilter(kFilterOrder, ZqDsp::FilterType::bandpass, {lower, upper},
                                                parameters.filterParameters);
      }
      // Back in Hz, the inner edges are the crossovers again at each rate, while the top edge
      // follows the rate: 0.9 * 24000 = 21600 Hz for fs = 48000.
      const BeamformingConfig::FrequencyRange range{static_cast<double>(lower * nyquist),
                                                    static_cast<double>(upper * nyquist)};
      BeamformingConfiguration::SubarrayFilter filter{
          range, std::shared_ptr<ZqFilter>(ZqFilter::CreateFirFilter(std::move(coefficients), 1))};
      results[static_cast<size_t>(i)].perRate.emplace_back(
          SubarrayConfiguration::CreateDelayAndSumSubarray(range, range, weightMap), std::move(filter));
    }
  };

  bool cancelled = false;
  WorkBlockGroup group(ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Processing));
  for (int i = 0; i < n; ++i) {
    group.QueueFunction([&, i] {
      if (!stop.load()) {
        // The exception is kept for the calling thread instead of escaping into the pool, and the
        // flag makes the other jobs give up early.
        try {
          computeSubarray(i);
        } catch (...) {
          failures[static_cast<size_t>(i)] = std::current_exception();
          stop.store(true);
        }
      }
      // Must run even when the job was skipped or failed, since the calling thread would otherwise
      // wait for this index forever.
      completion.Finish(static_cast<size_t>(i));
    });
  }
  // The calling thread reports each subarray once it and all before it are done.
  group.CommitAndWait(
      [&] {
        try {
          for (int i = 0; i < n; ++i) {
            completion.WaitFor(static_cast<size_t>(i));
            if (stop.load()) {
              return;  // a failure
            }
            if (stopRequested(static_cast<float>(i + 1) / static_cast<float>(n))) {
              cancelled = true;
              stop.store(true);
              return;
            }
          }
        } catch (...) {
          // If the progress callback throws, the flag lets the remaining jobs end early before the
          // exception travels on.
          stop.store(true);
          throw;
        }
      },
      "BF GenerateSubarrays");
  // Failures are looked at before the cancel flag, so an error wins over a stop request. Of
  // several, the one with the lowest subarray index is thrown.
  for (const std::exception_ptr& failure : failures) {
    if (failure) {
      std::rethrow_exception(failure);
    }
  }
  // Has to come before the regrouping below: jobs that gave up may have left perRate empty, and
  // indexing it would run past the end.
  if (cancelled) {
    return {};
  }
  // Turns results per subarray and rate into lists per rate, with the subarrays in index order.
  // perRate[r] belongs to sampleRates[r] because the jobs go through the rates in the same order.
  BeamformingConfiguration::SubarrayMap subarrays;
  for (size_t r = 0; r < sampleRates.size(); ++r) {
    SubarrayList& list = subarrays[sampleRates[r]];
    for (SubarrayResult& result : results) {
      list.push_back(std::move(result.perRate[r]));
    }
  }
  return subarrays;
}
