/*
 * Designs complex per-frequency weights that steer one array of a group, and can compute the beam
 * pattern they give. The constructor sorts the microphones into ring and non-ring sets and
 * prepares frequencies and broadside weights. SetMutableParameters stores a new direction, delays
 * or sound speed and triggers RunFilterUpdate, inline or on a work queue; that refreshes the
 * Bessel tensors if stale, designs the filters and publishes them for GetBeamformingFilters.
 * mParameterMutex guards parameters and tensors, mFiltersMutex the published result; where both
 * are held, the parameter mutex is taken first.
 */
#include <core/beamforming/filterandsum/FilterAndSumCalculator.h>

#include <core/array/ArrayGroup.h>
#include <core/beamforming/config/MicrophonePositionId.h>
#include <core/dsp/kernels/ZqDsp.h>
#include <zqf/log/ZqLog.h>
#include <zqf/math/linear/ZqMatrixProducts.h>
#include <zqf/memory/ZqPowerOf2.h>
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/thread/ZqThreadPoolType.h>

#include <boost/math/special_functions/bessel.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;

using Complex = std::complex<float>;
using ComplexMatrix = ZqMatrix<Complex>;

// scale x e^(+j w tau) (positive) or scale x e^(-j w tau), rows of angular frequencies, columns of
// delays, rows aligned to 32 bytes.
ComplexMatrix CalculateDelayPhasorMatrix(std::span<const float> timeDelays, std::span<const float> angularFrequencies,
                                         bool positive, float scale) {
  // phi(b, e) is rad/s times seconds, an angle in radians. At 1000 Hz a delay of 0.25 ms gives
  // pi/2, so the phasor is about +j times scale if positive and -j times scale if not.
  const ZqMatrix<float> phi = OuterProduct<float>(angularFrequencies, timeDelays);
  ComplexMatrix result(phi.GetNumberOfRows(), phi.GetNumberOfColumns(), -1, ZqPowerOf2(5));
  const float imaginaryScale = positive ? scale : -scale;
  for (int b = 0; b < phi.GetNumberOfRows(); ++b) {
    for (int e = 0; e < phi.GetNumberOfColumns(); ++e) {
      const float angle = phi.At(b, e);
      result.At(b, e) = Complex(std::cos(angle) * scale, std::sin(angle) * imaginaryScale);
    }
  }
  return result;
}

// (cos a, sin a), exactly (1, 0) for a zero angle.
Complex UnitPhasor(float angle) {
  if (angle == 0.0f) {
    return {1.0f, 0.0f};
  }
  return {std::cos(angle), std::sin(angle)};
}

long RoundedMillimetres(float metres) { return std::lround(static_cast<double>(metres) * 1000.0); }

// Positions are compared after rounding to whole millimetres, so 0.0421 m and 0.0424 m count as
// the same place; the other fields must match exactly.
bool SameElement(const ArrayDescription::MicrophoneElement& a, const ArrayDescription::MicrophoneElement& b) {
  return a.name == b.name && a.index == b.index && a.enabled == b.enabled && a.sampleDelay == b.sampleDelay &&
         RoundedMillimetres(a.position.x) == RoundedMillimetres(b.position.x) &&
         RoundedMillimetres(a.position.y) == RoundedMillimetres(b.position.y) &&
         RoundedMillimetres(a.position.z) == RoundedMillimetres(b.position.z);
}

void RemoveDisabled(std::vector<ArrayDescription::MicrophoneElement>& elements, const std::set<std::string>& disabled) {
  std::erase_if(elements, [&](const ArrayDescription::MicrophoneElement& element) {
    return disabled.count(element.name.GetText()) != 0;
  });
}

// A null pointer means the work can't be cancelled, as when CalculateBeampattern asks for a
// design.
bool IsCancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(); }

}  // namespace

FilterAndSumCalculator::FilterAndSumCalculator(const ArrayGroup& arrayGroup, unsigned long arrayGroupElementIndex,
                                               float soundSpeed, FilterAndSumConfig config,
                                               std::vector<ArrayDescription::MicrophoneElement> elements,
                                               float sampleRate)
    : mConfig(std::move(config)) {
  // Has to come before elements is moved into mElements further down.
  mMassCenter = arrayGroup.GetArrayGroupMassCenter({elements});
  mArrayTransform = arrayGroup.GetArrayGroupElementWithIndex(arrayGroupElementIndex).GetTransform();
  mRings = mConfig.ringParameters;
  for (const auto& ring : mRings) {
    // Counts every configured ring position, including disabled ones and names that match no
    // element, because the angular spacing of the ring depends on all of them.
    mRingElementCounts.push_back(static_cast<int>(ring.elements.size()));
  }
  mElements = std::move(elements);
  for (const auto& element : mElements) {
    mElementIndexByName[element.name.GetText()] = static_cast<uint64_t>(element.index);
  }
  mDisabledChannels = mConfig.staticallyDisabledChannels;
  for (const auto& ring : mRings) {
    for (const auto& entry : ring.elements) {
      const auto found = std::find_if(mElements.begin(), mElements.end(),
                                      [&](const auto& element) { return element.name.GetText() == entry.first; });
      if (found != mElements.end()) {
        mRingElements.push_back(*found);
      }
    }
  }
  // Disabled ring elements leave this list first, so the loop below finds them on no ring and puts
  // them among the non-ring ones. The second RemoveDisabled call then takes them out there too,
  // and they end up in neither list.
  RemoveDisabled(mRingElements, mDisabledChannels);
  for (const auto& element : mElements) {
    const bool onRing = std::any_of(mRingElements.begin(), mRingElements.end(),
                                    [&](const auto& ringElement) { return SameElement(element, ringElement); });
    if (!onRing) {
      mNonRingElements.push_back(element);
    }
  }
  RemoveDisabled(mNonRingElements, mDisabledChannels);
  mSampleRate = sampleRate;
  // The mapping must hold one wavenumber entry per frequency bin; the check against the filter
  // length below relies on that.
  mNumberOfFrequencyBins = mConfig.phasemodeOrderMapping.size();
  mFilterLength = static_cast<uint64_t>(mConfig.filterSize);
  mMutableParameters.steeringDirection = ZqPoint3<float>(0.0f, 0.0f, 0.0f);
  mMutableParameters.soundSpeed = static_cast<double>(soundSpeed);
  mMutableParameters.timeDelays.clear();
  mWorkQueue = ZqThreadPoolSingleton::GetInstance()
                   .GetThreadPool(ZqThreadPoolType::Internal)
                   .CreateQueue("FilterAndSumCalculator", 1);

  const int bins = static_cast<int>(mNumberOfFrequencyBins);
  mFrequencies = ZqMatrix<float>(bins, 1);
  mAngularFrequencies = ZqMatrix<float>(bins, 1);
  for (int b = 0; b < bins; ++b) {
    // Bin b lies at b * sampleRate / filterLength. With 16000 Hz and a length of 512, bin 1 is
    // 31.25 Hz and the last bin, 256, is 8000 Hz, half the sample rate.
    mFrequencies.At(b, 0) = static_cast<float>(b) * sampleRate / static_cast<float>(mFilterLength);
    mAngularFrequencies.At(b, 0) = kTwoPi * mFrequencies.At(b, 0);
  }

  // A real signal of 512 samples has 512 / 2 + 1 = 257 distinct bins, so the mapping must then
  // have 257 entries.
  if (mFilterLength / 2 + 1 != mNumberOfFrequencyBins) {
    throw std::runtime_error("(Filter length / 2 + 1) != frequency bins");
  }
  // n & (n - 1) clears the lowest set bit: 512 & 511 is 0, while 384 & 383 leaves 256. Zero would
  // pass that test and is ruled out separately.
  const bool powerOfTwo = mFilterLength != 0 && (mFilterLength & (mFilterLength - 1)) == 0;
  if (!powerOfTwo) {
    throw std::runtime_error("Filter length must be a power of 2");
  }
  // The highest order M fixes the 2M + 1 order slots of the tensors, with order m stored at m + M,
  // so it must be known before UpdateBesselTensors runs.
  for (const auto& [wavenumber, orders] : mConfig.phasemodeOrderMapping) {
    for (const auto& [order, weight] : orders) {
      mMaxPhasemodeOrder = std::max(mMaxPhasemodeOrder, static_cast<int>(order));
    }
  }
  UpdateBroadsideElementWeighting();
}

// Asks a running design to stop at its next check, then releases the queue while the members its
// work uses through this still exist.
FilterAndSumCalculator::~FilterAndSumCalculator() {
  mCancelUpdate.store(true);
  mWorkQueue.reset();
}

// Fills a bins by elements table from weights keyed by position. The frame is built with the same
// steps as MassCentredTransform, so ids made here can equal the configured ones. An id that
// matches no element is skipped.
void FilterAndSumCalculator::UpdateBroadsideElementWeighting() {
  const int bins = static_cast<int>(mNumberOfFrequencyBins);
  mBroadsideElementWeights = ZqMatrix<float>(bins, static_cast<int>(mElements.size()));
  ZqAffineTransform<float> transform = mArrayTransform;
  transform.Translate(mMassCenter * -1.0f);
  for (const auto& [positionId, weights] : mConfig.broadsideElementWeighting) {
    const auto found =
        std::find_if(mElements.begin(), mElements.end(), [&, &positionId = positionId](const auto& element) {
          return BeamformingConfig::MicrophonePositionId(element, transform) == positionId;
        });
    if (found == mElements.end()) {
      continue;
    }
    // A list shorter than the bins leaves the missing bins at 0.
    const int count = std::min(bins, static_cast<int>(weights.size()));
    for (int b = 0; b < count; ++b) {
      // The column is the element's index, which therefore must be below mElements.size().
      mBroadsideElementWeights.At(b, static_cast<int>(found->index)) = weights[static_cast<size_t>(b)];
    }
  }
}

// Builds, per ring, the factors for each bin, ring position and order m from -M to M that depend
// on geometry and sound speed but not on direction, so steering alone needs no rebuild. The mutex
// is recursive because callers already hold it.
void FilterAndSumCalculator::UpdateBesselTensors() {
  std::lock_guard<std::recursive_mutex> lock(mParameterMutex);
  const std::size_t bins = mNumberOfFrequencyBins;
  const std::size_t rings = mRings.size();
  const int maxOrder = mMaxPhasemodeOrder;
  const std::size_t orders = static_cast<std::size_t>(2 * maxOrder + 1);
  const float soundSpeed = static_cast<float>(mMutableParameters.soundSpeed);

  // A[b][r][m + M]: the usable Bessel values.
  std::vector<float> bessel(bins * rings * orders, 0.0f);
  auto besselAt = [&](std::size_t b, std::size_t r, std::size_t mIndex) -> float& {
    return bessel[(b * rings + r) * orders + mIndex];
  };
  for (std::size_t r = 0; r < rings; ++r) {
    const int count = mRingElementCounts[r];
    for (int m = -maxOrder; m <= maxOrder; ++m) {
      for (std::size_t b = 0; b < bins; ++b) {
        // The argument of the Bessel function is radius times wavenumber, r * w / c, which is why
        // a new sound speed makes the tensors stale.
        const float x = (mRings[r].radius * mAngularFrequencies.At(static_cast<int>(b), 0)) / soundSpeed;
        // At bin 0 the argument is 0, where J0 is 1 and the other orders are 0, so their slots
        // keep the initial 0.
        if (m != 0 && b == 0) {
          continue;
        }
        // A ring of count microphones can't tell order m from m plus or minus count. Eight of them
        // give 7 / 2 = 3, so orders beyond 3 stay 0.
        if (std::abs(m) > (count - 1) / 2) {
          continue;
        }
        // Past this argument the aliased order count - |m| grows too strong. With eight
        // microphones and m = 3, values of x above 5 are dropped.
        if (x > static_cast<float>(count - std::abs(m))) {
          continue;
        }
        const double value = boost::math::cyl_bessel_j(static_cast<double>(m), static_cast<double>(x));
        if (std::abs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
          throw std::overflow_error("Bessel function value overflows the float range");
        }
        besselAt(b, r, static_cast<std::size_t>(m + maxOrder)) = static_cast<float>(value);
      }
    }
  }

  // Equalisation over the rings.
  std::vector<float> equalised(bessel.size(), 0.0f);
  for (std::size_t b = 0; b < bins && rings > 0; ++b) {
    for (std::size_t mIndex = 0; mIndex < orders; ++mIndex) {
      // Dividing by the summed count * a * a makes the rings together give unit gain for an order.
      // One ring of 8 with a = 0.5 has power 2 and an equalised value of 0.25, and 8 * 0.5 * 0.25
      // = 1.
      float power = 0.0f;
      for (std::size_t r = 0; r < rings; ++r) {
        const float a = besselAt(b, r, mIndex);
        power += static_cast<float>(mRingElementCounts[r]) * (a * a);
      }
      // Power is 0 when no ring can use this order at this bin; the order then stays 0 instead of
      // dividing by zero.
      if (power > 0.0f) {
        for (std::size_t r = 0; r < rings; ++r) {
          equalised[(b * rings + r) * orders + mIndex] = besselAt(b, r, mIndex) / power;
        }
      }
    }
  }

  std::deque<PhasemodeTensor> tensors;
  for (std::size_t r = 0; r < rings; ++r) {
    const std::size_t entries = static_cast<std::size_t>(mRingElementCounts[r]);
    PhasemodeTensor tensor;
    tensor.bins = bins;
    tensor.entries = entries;
    tensor.orders = orders;
    tensor.values.assign(bins * entries * orders, Complex(0.0f, 0.0f));
    for (int m = -maxOrder; m <= maxOrder; ++m) {
      const std::size_t mIndex = static_cast<std::size_t>(m + maxOrder);
      // The quarter turn per order cancels the j^m factor of a plane wave's expansion in Bessel
      // functions: with no start offset, m = 1 gives -j and m = 2 gives -1.
      const Complex rotation = UnitPhasor((mRings[r].start_offset - kHalfPi) * static_cast<float>(m));
      for (std::size_t e = 0; e < entries; ++e) {
        // Position e is taken to lie at e / entries of a full turn from the start offset, so a
        // ring must list its microphones evenly spaced and in angular order.
        const float angle =
            static_cast<float>(m) * (static_cast<float>(e) * kTwoPi) * (1.0f / static_cast<float>(entries));
        const Complex phase = UnitPhasor(angle);
        for (std::size_t b = 0; b < bins; ++b) {
          tensor.At(b, e, mIndex) = equalised[(b * rings + r) * orders + mIndex] * rotation * phase;
        }
      }
    }
    tensors.push_back(std::move(tensor));
  }
  // Replaced once everything is computed, so an exception above leaves the old tensors in place
  // and the stale flag set.
  mPhasemodeTensors = std::move(tensors);
  mBesselTensorsNeedUpdate = false;
}

// For each ring position, sums the tensor over orders -n to n, turned by -m * azimuth and divided
// by 2n + 1. For n = 2 that is five modes of magnitude 0.2. The order must not exceed
// mMaxPhasemodeOrder, or the index m + M leaves the tensor.
std::vector<std::vector<Complex>> FilterAndSumCalculator::CalculateFrequencyInvariantPhasemodeFilters(
    float azimuth, unsigned long bin, unsigned long order) const {
  const int n = static_cast<int>(order);
  const float norm = static_cast<float>(2 * n + 1);
  std::vector<Complex> modes;
  for (int m = -n; m <= n; ++m) {
    modes.push_back(UnitPhasor(static_cast<float>(m) * -azimuth) / norm);
  }
  std::vector<std::vector<Complex>> result;
  for (const auto& tensor : mPhasemodeTensors) {
    std::vector<Complex> ring(tensor.entries, Complex(0.0f, 0.0f));
    for (std::size_t e = 0; e < tensor.entries; ++e) {
      Complex sum(0.0f, 0.0f);
      for (int m = -n; m <= n; ++m) {
        sum += tensor.At(bin, e, static_cast<std::size_t>(m + mMaxPhasemodeOrder)) *
               modes[static_cast<std::size_t>(m + n)];
      }
      ring[e] = sum;
    }
    result.push_back(std::move(ring));
  }
  return result;
}

// Adds up, bin by bin, the weighted orders configured for the nearest wavenumber. The caller must
// hold mParameterMutex and pass a zeroed matrix, since the contributions are accumulated.
void FilterAndSumCalculator::CalculateEndfirePhasemodeMultiOrderFilters(ComplexMatrix& filters, float azimuth,
                                                                        const ComplexMatrix& delayPhasors,
                                                                        float scale) const {
  const auto& mapping = mConfig.phasemodeOrderMapping;
  for (uint64_t b = 0; b < mNumberOfFrequencyBins; ++b) {
    std::span<Complex> row = filters.Row(b);
    std::span<const Complex> phasors = delayPhasors.Row(b);
    const float k = static_cast<float>(static_cast<double>(mAngularFrequencies.At(static_cast<int>(b), 0)) /
                                       mMutableParameters.soundSpeed);
    // Nearest key; the smaller one on a tie.
    auto upper = mapping.upper_bound(k);
    // Starts one key below k and stops at the first key above it. With keys 0, 10 and 20 and k =
    // 12, the search begins at 10 and keeps it, as 20 is farther away. Beyond the last key it
    // settles on that key.
    auto candidate = mapping.lower_bound(k);
    if (candidate != mapping.begin()) {
      --candidate;
    }
    auto best = candidate;
    for (auto it = candidate; it != mapping.end(); ++it) {
      if (std::abs(it->first - k) < std::abs(best->first - k)) {
        best = it;
      }
      if (it == upper) {
        break;
      }
    }
    if (best == mapping.end()) {
      continue;
    }
    for (const auto& [order, weight] : best->second) {
      // Order 0 or below means plain delay-and-sum over all elements; these phasors already
      // contain scale.
      if (order <= 0) {
        for (std::size_t e = 0; e < mElements.size(); ++e) {
          row[static_cast<std::size_t>(mElements[e].index)] += weight * phasors[e];
        }
        continue;
      }
      const auto ringFilters = CalculateFrequencyInvariantPhasemodeFilters(azimuth, static_cast<unsigned long>(b),
                                                                           static_cast<unsigned long>(order));
      // The ring filters carry no scale yet, so it is applied here. The element count lifts their
      // unit gain to the level that delay-and-sum over the same microphones would reach.
      const float u = weight * scale * static_cast<float>(mRingElements.size());
      for (std::size_t r = 0; r < mRings.size() && r < ringFilters.size(); ++r) {
        for (std::size_t e = 0; e < mRings[r].elements.size(); ++e) {
          // Throws std::out_of_range if a ring names a microphone that is not in mElements.
          row[mElementIndexByName.at(mRings[r].elements[e].first)] += u * ringFilters[r][e];
        }
      }
    }
  }
}

// Scales each bin so that its response towards the steering delays has magnitude columns * scale,
// leaving its phase alone. With 8 columns and a response of 4 * scale, r is 0.5 and the row is
// doubled. A bin with zero response is left as it is.
void FilterAndSumCalculator::InplaceNormalizeFilters(ComplexMatrix& filters, std::span<const float> timeDelays,
                                                     float scale) const {
  const ComplexMatrix steering = CalculateDelayPhasorMatrix(
      timeDelays, std::span<const float>(mAngularFrequencies.Data(), mNumberOfFrequencyBins), false, 1.0f);
  const float q = 1.0f / (static_cast<float>(filters.GetNumberOfColumns()) * scale);
  for (int b = 0; b < filters.GetNumberOfRows(); ++b) {
    std::span<Complex> row = filters.Row(static_cast<unsigned long>(b));
    const Complex d =
        Dot<Complex>(std::span<const Complex>(row.data(), row.size()), steering.Row(static_cast<unsigned long>(b)));
    const float r = std::hypot(d.real(), d.imag()) * q;
    if (r > 0.0f) {
      const float inverse = 1.0f / r;
      for (Complex& value : row) {
        value *= inverse;
      }
    }
  }
}

// Returns one row per bin and one column per element, or an empty matrix if cancelled. Delays
// given by the caller take precedence over those worked out from the direction and need one value
// per element, in mElements order.
ComplexMatrix FilterAndSumCalculator::CalculateBeamformingFiltersForSteeringDirection(const ZqPoint3<float>& direction,
                                                                                      std::span<const float> timeDelays,
                                                                                      std::atomic<bool>* cancel) const {
  std::lock_guard<std::recursive_mutex> lock(mParameterMutex);
  // Degrees above the xy plane: (1, 0, 0) gives 0 and (0, 0, 1) gives 90. The initial zero
  // direction also gives 90 and so takes the broadside path.
  const float elevation = std::atan2(std::hypot(direction.x, direction.y), direction.z) * -57.295776f + 90.0f;
  const float azimuth = std::atan2(direction.y, direction.x);
  // Phase modes are used within 15 degrees of the plane and just when a ring exists: (1, 0, 0.2)
  // is at about 11.3 degrees and qualifies.
  const bool endfire = std::abs(elevation) <= 15.0f && !mRingElements.empty();
  if (IsCancelled(cancel)) {
    return {};
  }
  // Eight active elements and a length of 512 give s = 1 / 4096.
  const float g = static_cast<float>((mRingElements.size() + mNonRingElements.size()) * mFilterLength);
  const float s = 1.0f / g;
  std::vector<float> delays;
  if (!timeDelays.empty()) {
    if (timeDelays.size() != mElements.size()) {
      throw std::runtime_error("Time delays size does not match number of microphone elements");
    }
    delays.assign(timeDelays.begin(), timeDelays.end());
  } else {
    delays = ZqDsp::CalculateTimeDelays(mElements, direction, mArrayTransform,
                                        static_cast<float>(mMutableParameters.soundSpeed), mSampleRate);
  }
  const std::span<const float> angular(mAngularFrequencies.Data(), mNumberOfFrequencyBins);
  const ComplexMatrix steering = CalculateDelayPhasorMatrix(delays, angular, true, s);
  if (IsCancelled(cancel)) {
    return {};
  }
  const int bins = static_cast<int>(mNumberOfFrequencyBins);
  ComplexMatrix filters(bins, static_cast<int>(mElements.size()));
  if (endfire) {
    CalculateEndfirePhasemodeMultiOrderFilters(filters, azimuth, steering, s);
    if (IsCancelled(cancel)) {
      return {};
    }
    // Assigned rather than added, which replaces any share the order 0 branch gave these elements.
    // Steering columns follow positions in mElements but are read by element.index, so the two
    // numberings must agree.
    for (int b = 0; b < bins; ++b) {
      for (const auto& element : mNonRingElements) {
        const int column = static_cast<int>(element.index);
        filters.At(b, column) = steering.At(b, column);
      }
    }
  } else {
    for (int b = 0; b < bins; ++b) {
      for (const auto& element : mElements) {
        const int column = static_cast<int>(element.index);
        filters.At(b, column) = steering.At(b, column) * mBroadsideElementWeights.At(b, column);
      }
    }
  }
  // Comes last because it measures the finished rows, with broadside weights or phase modes
  // already applied.
  InplaceNormalizeFilters(filters, delays, s);
  return filters;
}

void FilterAndSumCalculator::SetMutableParameters(const FilterAndSumMutableParameters& parameters,
                                                  MutableParameterUpdateMode mode) {
  {
    std::lock_guard<std::recursive_mutex> lock(mParameterMutex);
    // Compared before the assignment below overwrites the old speed.
    if (mMutableParameters.soundSpeed != parameters.soundSpeed) {
      mBesselTensorsNeedUpdate = true;
    }
    mMutableParameters = parameters;
  }
  if (mUpdateRunning.load()) {
    mCancelUpdate.exchange(true);
  }
  // An update that is queued but not started will read the parameters just stored, so a second one
  // isn't needed. This return applies to the inline mode as well, and the call then comes back
  // before the new filters exist.
  if (mUpdateQueued.load()) {
    return;
  }
  mUpdateQueued.exchange(true);
  if (mode != Queued) {
    // Run inline, a failed design throws to the caller; on the queue the exception is swallowed.
    RunFilterUpdate();
    return;
  }
  // The future is dropped: failures are logged by the update itself.
  (void)mWorkQueue->EmplaceWork([this] {
    try {
      RunFilterUpdate();
    } catch (...) {
    }
  });
}

// Waits for a design in progress, which holds the same mutex until its filters are published.
FilterAndSumCalculator::FilterAndSumMutableParameters FilterAndSumCalculator::GetMutableParameters() const {
  std::lock_guard<std::recursive_mutex> lock(mParameterMutex);
  return mMutableParameters;
}

void FilterAndSumCalculator::RunFilterUpdate() {
  // Cleared before the parameters are read. A call that stores newer ones after this point
  // therefore queues another update; clearing later could let that call return with its values
  // unread.
  mUpdateQueued.exchange(false);
  mUpdateRunning.exchange(true);
  // A cancellation left over from an earlier step would abandon this one, whose parameters are
  // read only now and are the newest.
  mCancelUpdate.exchange(false);
  // A destructor resets the flags on the throwing path too; otherwise mUpdateRunning would stay
  // set after a failed design.
  struct ClearFlags {
    FilterAndSumCalculator& calculator;
    ~ClearFlags() {
      calculator.mCancelUpdate.exchange(false);
      calculator.mUpdateRunning.exchange(false);
    }
  } clearFlags{*this};
  FilterAndSumMutableParameters parameters;
  {
    std::lock_guard<std::recursive_mutex> lock(mParameterMutex);
    parameters = mMutableParameters;
  }
  try {
    UpdateBeamformingFilters(std::move(parameters));
  } catch (const std::exception& error) {
    ZqPrintError("FilterAndSumCalculator: filter design failed: %s", error.what());
    throw;
  }
}

void FilterAndSumCalculator::UpdateBeamformingFilters(FilterAndSumMutableParameters parameters) {
  {
    // Held for the whole design, so the tensors and sound speed can't change midway.
    std::lock_guard<std::recursive_mutex> lock(mParameterMutex);
    if (mBesselTensorsNeedUpdate) {
      UpdateBesselTensors();
    }
    ComplexMatrix filters = CalculateBeamformingFiltersForSteeringDirection(parameters.steeringDirection,
                                                                            parameters.timeDelays, &mCancelUpdate);
    // An abandoned design (no rows; a real one always has at least one bin) publishes nothing:
    // the update that abandoned it follows.
    if (filters.GetNumberOfRows() == 0) {
      return;
    }
    // Readers take just this mutex, so they wait for the move and not for the design.
    std::lock_guard<std::mutex> filtersLock(mFiltersMutex);
    mBeamformingFilters = std::move(filters);
  }
  // Set after publishing, so a reader that sees it finds the new filters in place. A read that
  // slips in between costs at most one repeated fetch.
  mFiltersUpdated.exchange(true);
}

ComplexMatrix FilterAndSumCalculator::GetBeamformingFilters() const {
  std::lock_guard<std::mutex> lock(mFiltersMutex);
  mFiltersUpdated.exchange(false);
  return mBeamformingFilters.Copy();
}

// Returns power with one row per point and one column per frequency. It designs fresh filters for
// the given direction and leaves the published ones untouched.
ZqMatrix<float> FilterAndSumCalculator::CalculateBeampattern(const ZqPoint3<float>& direction,
                                                             std::span<const float> frequencies,
                                                             std::span<const ZqPoint3<float>> points) {
  std::lock_guard<std::recursive_mutex> lock(mParameterMutex);
  if (mBesselTensorsNeedUpdate) {
    UpdateBesselTensors();
  }
  ZqMatrix<float> result(static_cast<int>(points.size()), static_cast<int>(frequencies.size()));
  const ComplexMatrix filters = CalculateBeamformingFiltersForSteeringDirection(direction, {}, nullptr);
  std::vector<unsigned long> bins;
  std::vector<float> angular;
  for (const float frequency : frequencies) {
    // The filter comes from the nearest bin, the lower one on a tie, while the phasors use the
    // exact frequency. With 31.25 Hz bins, 1010 Hz uses bin 32 at 1000 Hz.
    unsigned long best = 0;
    for (unsigned long b = 1; b < mNumberOfFrequencyBins; ++b) {
      if (std::abs(mFrequencies.At(static_cast<int>(b), 0) - frequency) <
          std::abs(mFrequencies.At(static_cast<int>(best), 0) - frequency)) {
        best = b;
      }
    }
    bins.push_back(best);
    angular.push_back(kTwoPi * frequency);
  }
  // Undoes the 1 / filterLength inside the design scale, squared because it applies to power. With
  // 8 elements, none disabled, and length 512, the steered response is 8 / 4096 = 1 / 512, which
  // becomes a power of 1.
  const double lengthSquared = static_cast<double>(mFilterLength) * static_cast<double>(mFilterLength);
  for (std::size_t j = 0; j < points.size(); ++j) {
    const std::vector<float> delays = ZqDsp::CalculateTimeDelays(
        mElements, points[j], mArrayTransform, static_cast<float>(mMutableParameters.soundSpeed), mSampleRate);
    const ComplexMatrix phasors = CalculateDelayPhasorMatrix(delays, angular, false, 1.0f);
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
      const Complex d = Dot<Complex>(filters.Row(bins[i]), phasors.Row(i));
      const float power = d.real() * d.real() + d.imag() * d.imag();
      result.At(static_cast<int>(j), static_cast<int>(i)) = static_cast<float>(power * lengthSquared);
    }
  }
  return result;
}
