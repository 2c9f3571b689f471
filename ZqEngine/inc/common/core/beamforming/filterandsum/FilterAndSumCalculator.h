#pragma once

#include <core/beamforming/config/FilterAndSumConfig.h>
#include <zqf/array/description/ArrayDescription.h>
#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/math/linear/ZqMatrix.h>

#include <atomic>
#include <complex>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

class ArrayGroup;
class ZqSharedThreadPool;
template <typename Pool>
class BasicWorkQueue;

// Designs the frequency-domain filters of one filter-and-sum subarray for a steering point: one
// complex coefficient per frequency bin (filter length / 2 + 1 rows, row b at b x sample rate /
// filter length) and per microphone element (the column is the element's index). Points within
// 15 degrees of the array plane get a phase-mode design over the configuration's rings when some
// element lies on a ring; other points a weighted delay-and-sum design. Every bin is scaled so
// that the response towards the steering point is 1 / filter length when every element is used.
//
// The steering parameters are set with SetMutableParameters; the filters are then redesigned on
// the caller's thread or on the calculator's serial work queue, and published under a lock of
// their own for the processing thread (HasNewBeamformingFilters, GetBeamformingFilters).
class FilterAndSumCalculator {
 public:
  struct FilterAndSumMutableParameters {
    ZqPoint3<float> steeringDirection;  // metres, in the elements' coordinates
    double soundSpeed = 340.0;          // m/s
    std::vector<float> timeDelays;      // seconds, one per element; empty: from the geometry
  };

  // Queued runs the redesign on the calculator's work queue, Direct (and any other value) on the
  // caller's thread before SetMutableParameters returns.
  enum MutableParameterUpdateMode : int { Queued = 0, Direct = 1 };

  // Throws std::runtime_error "(Filter length / 2 + 1) != frequency bins" when the phase-mode
  // mapping does not have filter length / 2 + 1 entries, "Filter length must be a power of 2"
  // for any other length than 1, 2, 4, 8 ..., and the array group's std::out_of_range when it has
  // no element of that index. The elements must be indexed 0 .. n-1 in list order.
  FilterAndSumCalculator(const ArrayGroup& arrayGroup, unsigned long arrayGroupElementIndex, float soundSpeed,
                         FilterAndSumConfig config, std::vector<ArrayDescription::MicrophoneElement> elements,
                         float sampleRate);
  // Abandons a design in progress at its next check and waits for the work queue to drain.
  ~FilterAndSumCalculator();

  FilterAndSumCalculator(const FilterAndSumCalculator&) = delete;
  FilterAndSumCalculator& operator=(const FilterAndSumCalculator&) = delete;

  // Stores the parameters and redesigns the filters. A call while a design runs abandons it; calls
  // while an update waits only replace the parameters it will read. In the direct mode a design
  // failure reaches the caller; every design failure is logged.
  void SetMutableParameters(const FilterAndSumMutableParameters& parameters, MutableParameterUpdateMode mode);
  FilterAndSumMutableParameters GetMutableParameters() const;

  // Designs and publishes the filters for the parameters. A design abandoned for newer
  // parameters publishes nothing; a failed one propagates and leaves the published filters alone.
  void UpdateBeamformingFilters(FilterAndSumMutableParameters parameters);
  // A copy of the published filters (0 x 0 before the first design); clears the new-filters flag.
  ZqMatrix<std::complex<float>> GetBeamformingFilters() const;
  bool HasNewBeamformingFilters() const { return mFiltersUpdated.load(); }

  // Power response x filter length^2 of the filters steered at direction (delays from the
  // geometry), one row per point and one column per frequency (Hz, each evaluated with the
  // filters of its nearest bin, the lower one on a tie). Publishes nothing.
  ZqMatrix<float> CalculateBeampattern(const ZqPoint3<float>& direction, std::span<const float> frequencies,
                                       std::span<const ZqPoint3<float>> points);

  void UpdateBroadsideElementWeighting();
  // Rebuilds the phase-mode tensors for the stored sound speed. Call with mParameterMutex held.
  void UpdateBesselTensors();

  // Per ring, per entry of its element list: the phase-mode filter of maximum order `order`
  // steered towards azimuth (radians) in bin `bin`. The order must not exceed the largest order of
  // the mapping.
  std::vector<std::vector<std::complex<float>>> CalculateFrequencyInvariantPhasemodeFilters(float azimuth,
                                                                                            unsigned long bin,
                                                                                            unsigned long order) const;
  // Adds the phase-mode design, mixed over the mapping's orders, into filters (B x elements).
  void CalculateEndfirePhasemodeMultiOrderFilters(ZqMatrix<std::complex<float>>& filters, float azimuth,
                                                  const ZqMatrix<std::complex<float>>& delayPhasors, float scale) const;
  // Scales each row so that its response for the delays is (columns x scale); rows with a zero
  // response stay as they are.
  void InplaceNormalizeFilters(ZqMatrix<std::complex<float>>& filters, std::span<const float> timeDelays,
                               float scale) const;
  // The B x elements filters for one steering point; empty (0 x 0) when cancel is set. Throws
  // std::runtime_error "Time delays size does not match number of microphone elements" for a
  // non-empty delay list of the wrong length, std::out_of_range "map::at:  key not found" when a
  // ring names an unknown element in the phase-mode design.
  ZqMatrix<std::complex<float>> CalculateBeamformingFiltersForSteeringDirection(const ZqPoint3<float>& direction,
                                                                                std::span<const float> timeDelays,
                                                                                std::atomic<bool>* cancel) const;
  bool HasConcentricElements() const { return !mRingElements.empty(); }

 private:
  // One ring's phase-mode weights, [bin][entry][order + M], zero-filled when made.
  struct PhasemodeTensor {
    std::size_t bins = 0;
    std::size_t entries = 0;
    std::size_t orders = 0;  // 2M + 1
    std::vector<std::complex<float>> values;
    std::complex<float>& At(std::size_t b, std::size_t e, std::size_t mIndex) {
      return values[(b * entries + e) * orders + mIndex];
    }
    const std::complex<float>& At(std::size_t b, std::size_t e, std::size_t mIndex) const {
      return values[(b * entries + e) * orders + mIndex];
    }
  };

  void RunFilterUpdate();

  FilterAndSumConfig mConfig;
  ZqPoint3<float> mMassCenter;
  ZqAffineTransform<float> mArrayTransform{ZqAffineTransform<float>::Prepend};
  std::vector<FilterAndSumConfig::RingParameters> mRings;
  std::vector<int> mRingElementCounts;
  std::vector<ArrayDescription::MicrophoneElement> mElements;
  std::map<std::string, uint64_t> mElementIndexByName;
  std::set<std::string> mDisabledChannels;
  std::vector<ArrayDescription::MicrophoneElement> mRingElements;
  std::vector<ArrayDescription::MicrophoneElement> mNonRingElements;
  float mSampleRate = 0.0f;
  uint64_t mNumberOfFrequencyBins = 0;
  uint64_t mFilterLength = 0;
  mutable std::recursive_mutex mParameterMutex;
  FilterAndSumMutableParameters mMutableParameters;
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> mWorkQueue;
  std::atomic<bool> mUpdateRunning{false};
  std::atomic<bool> mUpdateQueued{false};
  std::atomic<bool> mCancelUpdate{false};
  mutable std::mutex mFiltersMutex;
  ZqMatrix<std::complex<float>> mBeamformingFilters;
  mutable std::atomic<bool> mFiltersUpdated{false};
  ZqMatrix<float> mFrequencies;
  ZqMatrix<float> mAngularFrequencies;
  ZqMatrix<float> mBroadsideElementWeights;
  int mMaxPhasemodeOrder = 0;
  bool mBesselTensorsNeedUpdate = true;
  std::deque<PhasemodeTensor> mPhasemodeTensors;
};
