/*
 * Keeps an exponentially fading average of the beamformed powers and spectra of a grid's points,
 * and derives band powers and level profiles from it. The first block is stored whole and later
 * ones are blended in, until a restart or a block with another number of points begins the average
 * anew. One mutex guards the average, its blend factor and the ranges that limit the blending.
 * Band powers are summed under that lock, while the other results are worked out on a copy. Large
 * grids are split by points over the processing pool, so sizes are checked before the split.
 */
#include <core/spatialscanner/ScanGridBeamformedDataMovingAverage.h>

#include <zqf/debug/ZqThreadSanitizer.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/WorkBlockGroup.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr const char* kConstructorSignature =
    "ScanGridBeamformedDataMovingAverage::ScanGridBeamformedDataMovingAverage(ZqTimeInterval, float)";
// Also heads the errors of BinsOf and BandPower, so this name can appear when the call came
// through GetBandPowers or Blend.
constexpr const char* kUpdatePowerSignature =
    "void (anonymous namespace)::UpdatePowerValueForFrequencyRange(ScanGridBeamformedData &, FrequencyRange<double>)";
constexpr const char* kCreateProfileSignature =
    "SplFrequencyProfile (anonymous namespace)::CreateSplFrequencyProfile(const ScanGridPointBeamformedData &, int, "
    "double)";

// Below this many values per part the pool's hand-over costs more than it saves: blending is
// bound by memory, a band sum (one chain of additions per point) by the adder's latency.
constexpr size_t kBlendedValuesPerPart = 1 << 17;
constexpr size_t kSummedValuesPerPart = 1 << 15;
// Read once at program start; a later change in the usable processors is not noticed.
const size_t kMaxParts = static_cast<size_t>(ZqThisThread::UsableProcessorCount());
constexpr const char* kPartsName = "Grid Average";

float CheckedResidualWeight(float residualWeight) {
  // Written as a negated comparison so that NaN is refused too. BlendFactor takes the logarithm of
  // this weight, which needs a value above 0.
  if (!(residualWeight > 0.0f)) {
    throw std::invalid_argument(std::string(kConstructorSignature) + ": residual weight must be above 0 (" +
                                std::to_string(residualWeight) + ")");
  }
  return residualWeight;
}

[[noreturn]] void ThrowSpectrumTooShort() {
  throw std::invalid_argument(std::string(kUpdatePowerSignature) + ": Power spectrum is shorter than expected.");
}

// The first and last bin of a range in the data's spectra.
std::pair<unsigned long, unsigned long> BinsOf(const ScanGridBeamformedData& data, FrequencyRange<double> range) {
  // Keeps the division below from running with a zero length.
  if (data.fftLength <= 0) {
    throw std::invalid_argument(std::string(kUpdatePowerSignature) + ": FFT length must be above 0.");
  }
  const double binWidth = data.sampleRate / static_cast<double>(data.fftLength);
  const double inverse = 1.0 / binWidth;
  // Both ends are cut down to a whole bin and the end bin belongs to the range. At 48000 Hz and a
  // length of 1024 a bin is 46.875 Hz wide, so 1000 to 2000 Hz gives bins 21 to 42.
  return {static_cast<unsigned long>(range.GetStart() * inverse), static_cast<unsigned long>(range.GetEnd() * inverse)};
}

// The bins from first to last, added in order. Unchecked by the thread sanitizer but for the one
// range it reads.
ZQ_NO_THREAD_SANITIZE float SumOfBins(const float* bins, unsigned long first, unsigned long last) {
  // When last lies below first nothing is read and the sum is 0; the test also keeps the unsigned
  // length from wrapping.
  if (last >= first) ZqThreadSanitizer::Read(bins + first, (last - first + 1) * sizeof(float));
  float sum = 0.0f;
  for (unsigned long bin = first; bin <= last; ++bin) {
    sum += bins[bin];
  }
  return sum;
}

float BandPower(const ScanGridPointBeamformedData& point, std::pair<unsigned long, unsigned long> bins) {
  // The last bin is read as well, so a range ending at bin 42 needs 43 values.
  if (point.powerSpectrum.size() < bins.second + 1) {
    ThrowSpectrumTooShort();
  }
  return SumOfBins(point.powerSpectrum.data(), bins.first, bins.second);
}

// mean[j] = (mean[j] - value[j]) x f + value[j] for j in [first, end). Unchecked by the thread
// sanitizer but for the two ranges it reads and writes.
ZQ_NO_THREAD_SANITIZE void BlendBins(float* mean, const float* value, size_t first, size_t end, float f) {
  // f is the share the old mean keeps: a mean of 4, a value of 8 and f = 0.25 give (4 - 8) x 0.25
  // + 8 = 7.
  if (end > first) {
    ZqThreadSanitizer::Read(value + first, (end - first) * sizeof(float));
    ZqThreadSanitizer::Write(mean + first, (end - first) * sizeof(float));
  }
  // A plain loop over both spectra, which the compiler turns into vector instructions.
  for (size_t j = first; j < end; ++j) mean[j] = (mean[j] - value[j]) * f + value[j];
}

// Runs work(first, last) over the points [0, count) in parts on the processing pool, one part on
// the calling thread, when the points carry enough values to pay for the hand-over. Every point
// is handled by one thread, so the results are those of one pass on one thread.
void ForPointsInParts(size_t count, size_t values, size_t valuesPerPart,
                      const std::function<void(size_t, size_t)>& work) {
  // The division rounds down: 100000 values at 32768 per part make three parts. The limit by count
  // means no part is without points.
  const size_t parts = std::min<size_t>({count, values / valuesPerPart, kMaxParts});
  if (parts < 2) {
    work(0, count);
    return;
  }
  std::unique_ptr<WorkBlockGroup> group =
      ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Processing).CreateGroup();
  // Part 0 is left out here, as the calling thread takes it below.
  for (size_t part = 1; part < parts; ++part) {
    // Neighbouring parts compute their common bound with the same expression, so no point is
    // missed or done twice: 10 points in 3 parts are 0 to 3, 3 to 6 and 6 to 10. work is captured
    // by reference, which holds because this function waits for the group before it returns.
    group->QueueFunction([&work, part, parts, count] { work(count * part / parts, count * (part + 1) / parts); });
  }
  group->CommitAndWait([&work, parts, count] { work(0, count / parts); }, kPartsName);
}

void UpdatePowerValueForFrequencyRange(ScanGridBeamformedData& data, FrequencyRange<double> range) {
  // Worked out once, as the sample rate and FFT length belong to the whole data set and not to a
  // point.
  const std::pair<unsigned long, unsigned long> bins = BinsOf(data, range);
  for (ScanGridPointBeamformedData& point : data.points) {
    point.meanPower = BandPower(point, bins);
  }
}

SplFrequencyProfile CreateSplFrequencyProfile(const ScanGridPointBeamformedData& point, int bands, double binWidth) {
  // Tested before the loop, which indexes the spectrum without a check.
  if (point.powerSpectrum.size() < static_cast<size_t>(bands)) {
    throw std::runtime_error(std::string(kCreateProfileSignature) + ": Power spectrum size is smaller than expected.");
  }
  SplFrequencyProfile profile;
  double lower = 0.0;
  for (int k = 0; k < bands; ++k) {
    const double upper = lower + binWidth;
    // A spectrum power of 1 stands for 20 Pa.
    profile.Append(SplFrequencyBand{
        lower, upper, 20.0 * std::sqrt(static_cast<double>(point.powerSpectrum[static_cast<size_t>(k)]))});
    // The next band starts on the very value this one ended on, so rounding opens no gap between
    // them.
    lower = upper;
  }
  return profile;
}

}  // namespace

// The weight is checked while the members are initialised, so a bad weight is reported before a
// bad length. The length must be above 0 because BlendFactor divides by it.
ScanGridBeamformedDataMovingAverage::ScanGridBeamformedDataMovingAverage(ZqTimeInterval averageLength,
                                                                         float residualWeight)
    : mAverageLength(averageLength), mResidualWeight(CheckedResidualWeight(residualWeight)) {
  if (averageLength.GetNanoSeconds() <= 0) {
    throw std::runtime_error("Data average must be longer than 0 seconds.");
  }
}

// Computes residualWeight to the power of blockDuration / averageLength, so blocks that together
// last averageLength leave the older content with a share of residualWeight. With a weight of 0.1,
// blocks of 0.1 s and an average of 1 s the factor is about 0.794, and ten such blocks bring it to
// 0.1.
float ScanGridBeamformedDataMovingAverage::BlendFactor(float residualWeight, ZqTimeInterval blockDuration,
                                                       ZqTimeInterval averageLength) {
  const double blockSeconds = static_cast<double>(blockDuration.GetNanoSeconds()) * 1e-9;
  const double averageSeconds = static_cast<double>(averageLength.GetNanoSeconds()) * 1e-9;
  return static_cast<float>(
      std::pow(10.0, static_cast<double>(std::log10(residualWeight)) * blockSeconds / averageSeconds));
}

void ScanGridBeamformedDataMovingAverage::InitWith(const ScanGridBeamformedData& block) {
  if (mAverageLength < block.segmentDuration) {
    ZqPrintWarning("Grid data average length < data sample length in seconds. Average will be 1 sample long only.");
  }
  // Taken from the block that starts the average and kept until the next start; the duration of
  // blocks blended later is not looked at. The caller holds mMutex.
  mBlendFactor = BlendFactor(mResidualWeight, block.segmentDuration, mAverageLength);
  mDataAverge = block;
}

// Expects mMutex to be held and an average to exist. If a check throws, the average is still as it
// was before the call.
void ScanGridBeamformedDataMovingAverage::Blend(const ScanGridBeamformedData& block) {
  ScanGridBeamformedData& average = mDataAverge.value();
  const size_t count = average.points.size();
  // The span of bins that is blended: all, or that of the ranges asked for.
  size_t spanFirst = 0;
  // The largest value means no upper limit; it is cut to the spectrum's size further down.
  size_t spanEnd = std::numeric_limits<size_t>::max();
  // Without an FFT length BinsOf would throw, so the whole spectrum is blended instead.
  if (!mBlendedRanges.empty() && average.fftLength > 0) {
    // The two limits start the wrong way round so that the first range sets both.
    spanFirst = std::numeric_limits<size_t>::max();
    spanEnd = 0;
    // The span is one run from the lowest to the highest bin: ranges over bins 21 to 42 and 60 to
    // 80 also blend bins 43 to 59. Bins outside the span keep their last averaged values.
    for (const FrequencyRange<double>& range : mBlendedRanges) {
      const std::pair<unsigned long, unsigned long> bins = BinsOf(average, range);
      spanFirst = std::min<size_t>(spanFirst, bins.first);
      spanEnd = std::max<size_t>(spanEnd, bins.second + 1);
    }
  }
  // Checked before anything is blended, so that the blend itself cannot fail half-way.
  size_t values = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t bins = average.points[i].powerSpectrum.size();
    if (i >= block.points.size()) {
      throw std::out_of_range("ScanGridBeamformedDataMovingAverage::Blend: a block with fewer points than the average");
    }
    // A longer spectrum in the block is accepted, and its extra bins are ignored.
    if (block.points[i].powerSpectrum.size() < bins) {
      throw std::out_of_range("ScanGridBeamformedDataMovingAverage::Blend: a spectrum shorter than the average's");
    }
    // Both ends are cut to the spectrum. The added one accounts for meanPower, which is blended
    // even where no bin is.
    values += std::min(bins, spanEnd) - std::min(bins, spanFirst) + 1;
  }
  const float f = mBlendFactor;
  const auto blendPoints = [&average, &block, f, spanFirst, spanEnd](size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      ScanGridPointBeamformedData& point = average.points[i];
      const ScanGridPointBeamformedData& added = block.points[i];
      // Blended whatever the ranges are, with the same factor as the bins.
      point.meanPower = (point.meanPower - added.meanPower) * f + added.meanPower;
      const size_t end = std::min(point.powerSpectrum.size(), spanEnd);
      // For a spectrum that ends before the span begins, the start is pulled back to end and no
      // bin is touched.
      BlendBins(point.powerSpectrum.data(), added.powerSpectrum.data(), std::min(spanFirst, end), end, f);
    }
  };
  // Memory-bound: a large average is blended in parts.
  ForPointsInParts(count, values, kBlendedValuesPerPart, blendPoints);
  // The sample rate, FFT length and segment duration stay those of the block that started the
  // average.
  average.scanGrid = block.scanGrid;
}

void ScanGridBeamformedDataMovingAverage::BlendOnlyBinsOf(std::vector<FrequencyRange<double>> ranges) {
  std::lock_guard<std::mutex> lock(mMutex);
  // An empty list means all bins. The ranges act from the next blend on and outlive a restart.
  mBlendedRanges = std::move(ranges);
}

void ScanGridBeamformedDataMovingAverage::UpdateAverage(const ScanGridBeamformedData& block) {
  std::lock_guard<std::mutex> lock(mMutex);
  // The number of points alone decides. A block with as many points but a shorter spectrum does
  // not start anew: Blend throws.
  if (mDataAverge && mDataAverge->points.size() == block.points.size()) {
    Blend(block);
  } else {
    InitWith(block);
  }
}

void ScanGridBeamformedDataMovingAverage::Restart() {
  std::lock_guard<std::mutex> lock(mMutex);
  // The next block is then stored whole, and the blend factor is computed again from it.
  mDataAverge.reset();
}

std::optional<ScanGridBeamformedData> ScanGridBeamformedDataMovingAverage::GetAverage() const {
  std::lock_guard<std::mutex> lock(mMutex);
  // The copy is made before the lock is released, so the caller's data no longer changes with
  // later updates.
  return mDataAverge;
}

std::optional<ScanGridBeamformedData> ScanGridBeamformedDataMovingAverage::GetAverage(
    FrequencyRange<double> range) const {
  // The lock is taken inside this call alone: std::mutex is not recursive, so holding it here too
  // would block. The band sums then run on the copy, without holding up UpdateAverage.
  std::optional<ScanGridBeamformedData> copy = GetAverage();
  if (copy && !copy->points.empty()) {
    UpdatePowerValueForFrequencyRange(*copy, range);
  }
  return copy;
}

std::optional<std::vector<float>> ScanGridBeamformedDataMovingAverage::GetBandPowers(
    FrequencyRange<double> range) const {
  std::optional<std::vector<std::vector<float>>> powers = GetBandPowers(std::vector<FrequencyRange<double>>{range});
  if (!powers) {
    return std::nullopt;
  }
  // One range went in, so there is exactly one vector to take out.
  return std::move(powers->front());
}

std::optional<std::vector<std::vector<float>>> ScanGridBeamformedDataMovingAverage::GetBandPowers(
    const std::vector<FrequencyRange<double>>& ranges) const {
  // Held until the sums are done, also while parts run on the pool, because they read the average
  // itself and not a copy.
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mDataAverge) {
    return std::nullopt;
  }
  const std::vector<ScanGridPointBeamformedData>& points = mDataAverge->points;
  std::vector<std::vector<float>> powers(ranges.size());
  // Without points the result still has one vector per range, each of them empty.
  if (points.empty() || ranges.empty()) {
    return powers;
  }
  std::vector<std::pair<unsigned long, unsigned long>> bins;
  bins.reserve(ranges.size());
  size_t binsPerPoint = 0;
  for (const FrequencyRange<double>& range : ranges) {
    bins.push_back(BinsOf(*mDataAverge, range));
    // A range whose end lies below its start adds no work here and later sums to 0.
    if (bins.back().second >= bins.back().first) binsPerPoint += bins.back().second - bins.back().first + 1;
  }
  // Checked here, as the parts on the pool cannot throw to the caller.
  unsigned long lastBin = 0;
  // The highest end bin over all the ranges covers each of them, so the same test in BandPower
  // cannot fail inside a part.
  for (const auto& range : bins) lastBin = std::max(lastBin, range.second);
  for (const ScanGridPointBeamformedData& point : points) {
    if (point.powerSpectrum.size() < lastBin + 1) {
      ThrowSpectrumTooShort();
    }
  }
  // Sized before the split: the parts then write separate elements, and no vector is reallocated
  // under them.
  for (std::vector<float>& band : powers) band.resize(points.size());
  ForPointsInParts(points.size(), points.size() * binsPerPoint, kSummedValuesPerPart,
                   [&points, &bins, &powers](size_t first, size_t last) {
                     for (size_t i = first; i < last; ++i) {
                       for (size_t band = 0; band < bins.size(); ++band)
                         powers[band][i] = BandPower(points[i], bins[band]);
                     }
                   });
  return powers;
}

ScanGridBeamformedDataMovingAverage::ScangridSplLevels ScanGridBeamformedDataMovingAverage::GetSplAverages() const {
  const std::optional<ScanGridBeamformedData> copy = GetAverage();
  if (!copy) {
    throw std::runtime_error(
        "ScanGridBeamformedDataMovingAverage::ScangridSplLevels ScanGridBeamformedDataMovingAverage::GetSplAverages() "
        "const mDataAverge is null");
  }
  ScangridSplLevels levels;
  levels.scanGrid = copy->scanGrid;
  // An FFT length of 1024 gives 512 bands, which at 48000 Hz end at 24000 Hz; a spectrum value at
  // index 512 would be left out.
  const int bands = copy->fftLength / 2;
  const double binWidth = bands > 0 ? copy->sampleRate / static_cast<double>(copy->fftLength) : 0.0;
  levels.profiles.reserve(copy->points.size());
  for (const ScanGridPointBeamformedData& point : copy->points) {
    // A point without bands still gets an empty profile, so profiles keep the index of their
    // points.
    levels.profiles.push_back(bands > 0 ? CreateSplFrequencyProfile(point, bands, binWidth) : SplFrequencyProfile());
  }
  return levels;
}
