/*
 * Computes a sound map by delay and sum: for each plot point the microphone rows of a sample
 * window are shifted, weighted and added to one beam, and the beam's weighted spectrum gives the
 * point's value. MethodSpecificSetup fixes the delay limit, the FFT size and one workspace per
 * worker. CalculatePlot then brings plot, offsets and weights up to date in that order, subtracts
 * an erased point's beam from the window, and lets the workers take chunks of points. Points are
 * summed in pairs, from tables that BuildPointPairs derives from the offsets. mCalculationMutex
 * keeps maps and MethodSpecificClean apart.
 */
#include <core/visualization/plotter/BroadbandDelayAndSumPlotter.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/beamforming/config/SubarrayConfiguration.h>
#include <core/dsp/array/ZqArrayGeometry.h>
#include <core/dsp/fft/ZqSoundWeighting.h>
#include <core/dsp/kernels/ZqDsp.h>

#include "ZqBeamSumKernels.h"

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/thread/WorkBlockGroup.h>
#include <zqf/thread/ZqForkJoinWorkers.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <stdexcept>
#include <thread>

namespace {

// Calculation workers (the calling thread and pool threads), one per processor the program may
// run on, read once when the library loads.
const unsigned kCalculationLists = static_cast<unsigned>(ZqThisThread::UsableProcessorCount());

// Points of one chunk, an even number between these: the workers take chunks as they free up,
// so a map ends with its work however the machine's other load delays single threads (about
// four chunks per worker), and each stretch of the window's rows fetched into the cache serves
// as many points as that leaves.
constexpr size_t kMinimumPointsPerBlock = 8;
constexpr size_t kMaximumPointsPerBlock = 48;
static_assert(kMinimumPointsPerBlock % 2 == 0 && kMaximumPointsPerBlock % 2 == 0, "chunks hold whole pairs of points");

// Microphone rows per group and samples per pass: a group's stretch of rows (about 30 KiB with
// the spread of the block's delays) stays in the first-level cache while it serves every point
// of the chunk, and the group's rows stay in the second-level one for the passes. The more rows
// a group has, the more rows each run of equal shift holds, whose sums the pair kernel keeps in
// registers (64 rows of 96 samples beat 32 of 144 by a few per cent). Multiples of 4 and 48, the
// pair kernel's stretch; each beam sample is summed in the order of its rows.
constexpr size_t kRowsPerGroup = 64;
constexpr int kSamplesPerPass = 96;

// Floats per cache line, and cache lines per span of first-level cache sets (4 KiB): beams start
// on lines, so that the kernels' sums of the first beams are read and written whole lines, and
// one beam's lines lie a pass's lines past the previous beam's in the cache sets, so that the
// pass's stretches of all beams of a chunk do not evict each other.
constexpr size_t kLineFloats = 16;
constexpr size_t kLinesPerSetSpan = 64;
static_assert(kSamplesPerPass % kLineFloats == 0, "passes start on cache lines");

// Aims at four chunks per worker, rounded down to an even size. 1200 points and 8 workers: 1200 /
// 32 = 37, made even 36. 100 points give 3, then 2, raised to 8; 10000 points give 312, cut to 48.
// A worker count of 0 counts as 1.
size_t PointsPerBlock(size_t points, size_t workers) {
  const size_t even = points / (4 * std::max<size_t>(workers, 1)) / 2 * 2;
  return std::clamp(even, kMinimumPointsPerBlock, kMaximumPointsPerBlock);
}

// Float nearest to 1 - 10^-1.5: the erased beam keeps 10^-1.5 of its amplitude (-30 dB).
constexpr float kEraserAttenuation = 0.96837723f;

constexpr const char* kCalculationName = "DAS Plot Calc.";

// The workers of the maps, started with the first map and kept to the end of the process.
ZqForkJoinWorkers& MapWorkers() {
  // The object is never deleted, so no destructor has to stop its threads while the process ends.
  // One thread fewer than there are lists, as the calling thread works too.
  static ZqForkJoinWorkers& workers =
      *new ZqForkJoinWorkers(kCalculationName, static_cast<int>(kCalculationLists) - 1, false);
  return workers;
}

// Keeps delay + mMaximumDelay within 0..2 * mMaximumDelay, so that reading mSamplesPerInterval
// samples from there stays inside the microphone's own row.
int ClampDelay(int delay, int maximum) { return std::clamp(delay, -maximum, maximum); }

}  // namespace

// Scratch memory of one worker, so that workers summing at the same time share no buffer. It is
// kept between maps to spare allocations.
struct BroadbandDelayAndSumPlotter::ListWorkspace {
  // The beams of a chunk, each of FFT size behind a margin (see CalculatePointBlock).
  std::vector<float> beams;
  // One value per bin of the single-sided spectrum, FFT size / 2 + 1 of them.
  std::vector<std::complex<float>> spectrum;
};

// HighResolutionLarge doubles both grid arguments, 28 and 20 instead of 14 and 10. The element set
// depends only on whether the mode is LowResolution.
BroadbandDelayAndSumPlotter::BroadbandDelayAndSumPlotter(ZqTimeInterval interval, PlottingMode mode)
    : IntensityPlotter(interval, mode == HighResolutionLarge ? 28 : 14, mode == HighResolutionLarge ? 20 : 10),
      mElementSetSize(mode == LowResolution ? LowResolutionElements : HighResolutionElements) {}

BroadbandDelayAndSumPlotter::~BroadbandDelayAndSumPlotter() = default;

void BroadbandDelayAndSumPlotter::SetEraserPointInNormalizedXY(float x, float y) {
  const ZqPoint2<float> point(x, y);
  ModifyParameters([&](IntensityPlotterCalculationParameters& p) {
    // A point that is already listed leaves the list untouched.
    if (std::find(p.eraserPoints.begin(), p.eraserPoints.end(), point) != p.eraserPoints.end()) {
      return;
    }
    p.eraserPoints.push_back(point);
    // Drops from the front, so the newest point is the one that remains.
    while (p.eraserPoints.size() > 1) {
      p.eraserPoints.erase(p.eraserPoints.begin());
    }
  });
}

void BroadbandDelayAndSumPlotter::ResetEraser() {
  ModifyParameters([](IntensityPlotterCalculationParameters& p) { p.eraserPoints.clear(); });
}

// Maps -1..1 in both directions to the nearest plot point, in the row-by-row numbering of
// AllocatePlot. On a plot of 28 by 20, (0, 0) gives column 13.5, rounded to 14, and row 9.5,
// rounded to 10: index 14 + 28 * 10 = 294. Points outside the range land on the edge.
int BroadbandDelayAndSumPlotter::CalculateEraserPointIndex(ZqPoint2<float> point, ZqSize2<int> size) {
  const float u = std::clamp(0.5f * point.x + 0.5f, 0.0f, 1.0f);
  const float v = std::clamp(0.5f * point.y + 0.5f, 0.0f, 1.0f);
  const int column = static_cast<int>(std::round(u * static_cast<float>(size.width - 1)));
  const int row = static_cast<int>(std::round(v * static_cast<float>(size.height - 1)));
  return column + size.width * row;
}

// Twice the length of a window, overlap included. With 1024 samples per interval, a maximum delay
// of 50 and 48000 Hz: 2 * 1124 / 48000, about 47 ms. The rate and the delay come from
// MethodSpecificSetup.
double BroadbandDelayAndSumPlotter::GetMinimumTimeRequiredForOnePlotFrameInSeconds() {
  return 2.0 * static_cast<double>(GetNumberOfSamplesToAccumulate()) / mSampleRateHz;
}

std::set<BeamformingConfiguration::ConfigMainUsage> BroadbandDelayAndSumPlotter::GetSupportedConfigMainUsageTypes()
    const {
  return {BeamformingConfiguration::BroadbandPlottingLowResolution,
          BeamformingConfiguration::BroadbandPlottingHighResolution};
}

int BroadbandDelayAndSumPlotter::GetNumberOfSamplesToAccumulate() {
  return mSamplesPerInterval + GetNumberOfSamplesToOverlap();
}

// A delay may go mMaximumDelay samples either way, so each row needs that many extra samples
// before and after the interval.
int BroadbandDelayAndSumPlotter::GetNumberOfSamplesToOverlap() { return 2 * mMaximumDelay; }

std::shared_ptr<const BeamformingConfiguration> BroadbandDelayAndSumPlotter::CreateBeamformingConfiguration(
    BeamformingConfiguration::ConfigMainUsage usage,
    const std::vector<ArrayDescription::MicrophoneElementVector>& elements) {
  return BeamformingConfiguration::Create(usage, elements, mArrayGroup, nullptr);
}

// Derives what depends on the arrays, the sample rate and the interval length. The offsets are
// left to CalculatePhaseOffets, which needs the delay limit and first rows set here.
void BroadbandDelayAndSumPlotter::MethodSpecificSetup(ZqSize2<int>) {
  mElementVectors = ArrayConfiguration::ExtractMicrophoneElementVectors(mArrayConfigurations);
  BeamformingConfiguration::ConfigMainUsage usage;
  switch (mElementSetSize) {
    case LowResolutionElements:
      usage = BeamformingConfiguration::BroadbandPlottingLowResolution;
      break;
    case HighResolutionElements:
      usage = BeamformingConfiguration::BroadbandPlottingHighResolution;
      break;
    default:
      throw std::runtime_error(
          "virtual void BroadbandDelayAndSumPlotter::MethodSpecificSetup(ZqSize2i): unknown ElementSetSize enum "
          "value.");
  }
  SetBeamformingConfiguration(CreateBeamformingConfiguration(usage, mElementVectors));

  // Number of the first window row of each stream: streams of 64, 32 and 64 channels give 0, 64
  // and 96. CalculatePhaseOffets uses the same index for mFirstRows and mArrayConfigurations, so
  // streams and configurations must be in the same order.
  mFirstRows.clear();
  int64_t row = 0;
  for (const auto& [stream, channels] : mChannelsPerStream) {
    mFirstRows.push_back(row);
    row += channels;
  }
  mSampleRateHz = mArrayConfigurations.front()->GetArraySampleRate();
  mBeamformerSampleRateHz = mArrayConfigurations.front()->GetBeamformerSampleRate();

  const double soundSpeedMps =
      ModifyParameters([](const IntensityPlotterCalculationParameters& p) { return p.soundSpeedMps; });
  // A speed of exactly 1.0 is refused; CalculatePhaseOffets repeats the test with the parameters
  // it is given.
  if (soundSpeedMps == 1.0) {
    throw std::runtime_error("SoundSpeed is wrong");
  }
  const float apertureMetres = ZqDsp::GetApertureSize(mElementVectors, *mArrayGroup);
  const ZqTimeInterval apertureTime = ZqTimeInterval::Seconds(static_cast<double>(apertureMetres) / soundSpeedMps);
  // Samples that sound needs to cross the aperture, rounded down: 0.5 m at 340 m/s is 1.47 ms, at
  // 48000 Hz 70.6 samples, so 70. Window length, overlap and the clamping of delays all follow
  // from this number.
  mMaximumDelay = static_cast<int>(static_cast<double>(apertureTime.GetNanoSeconds()) * 1e-9 * mSampleRateHz);

  const int n = mSamplesPerInterval;
  // Smallest power of two not below n, from the bit width of n - 1: 1000 and 1024 both give 2^10 =
  // 1024, 1025 gives 2^11 = 2048. Subtracting 1 keeps an exact power from being doubled. Fewer
  // than two samples give size 1.
  mFftSize = n < 2 ? ZqPowerOf2(0) : ZqPowerOf2(static_cast<size_t>(std::bit_width(static_cast<unsigned>(n - 1))));
  const size_t bins = mFftSize.Value() / 2 + 1;

  mFfts.clear();
  mWorkspaces.clear();
  // The worker number indexes both lists in LaunchPlotCalculationThreads, so they need
  // kCalculationLists entries each.
  for (unsigned i = 0; i < kCalculationLists; ++i) {
    mFfts.push_back(ZqFft::ZqRealFourierTransform::Create(mFftSize, ZqFft::ZqRealFourierTransform::ForwardOnly));
    auto workspace = std::make_unique<ListWorkspace>();
    workspace->spectrum.assign(bins, {});
    mWorkspaces.push_back(std::move(workspace));
  }

  mBeamValueCorrection = ZqFft::GetBeamValueCorrectionFactor(mFftSize, static_cast<uint64_t>(mSamplesPerInterval),
                                                             ZqWeightings::Rectangular);
  // Starting value until UpdateEnvelopeWeighting derives one from an envelope;
  // CalculatePhaseOffets picks the subarray by it.
  mCentreFrequencyHz = 8000.0f;
  mFrequencyEnvelope.assign(bins, 1.0f);
  mSoundWeightingFactors.resize(bins, 1.0f);
  // The combined weights depend on the number of bins and on the interval length, so they are
  // rebuilt before the next map.
  mCombinedWeightsStale = true;
}

// Waits for a running map to finish, since its workers read these tables. The reset mWorkingPlot
// is what tells a later CalculatePlot that there is nothing to draw on.
void BroadbandDelayAndSumPlotter::MethodSpecificClean() {
  std::lock_guard lock(mCalculationMutex);
  mFfts.clear();
  mWorkspaces.clear();
  mWorkingPlot.reset();
  mPlotPoints.clear();
  mFlatOffsets.clear();
  mPairOffsets.clear();
  mPairWeights.clear();
  mPairClasses.clear();
  mPairClassStarts.clear();
}

// Returns null, without a map, if another map or a clean holds the mutex or if the plot has been
// cleaned away. The window's samples are changed in place when an eraser point is set.
std::shared_ptr<IntensityPlot> BroadbandDelayAndSumPlotter::CalculatePlot(
    std::shared_ptr<ZqDataBlock> window, std::shared_ptr<const IntensityPlotterCalculationParameters> parameters) {
  // Tried, not waited for: a caller that comes during a running map gets null at once instead of
  // queueing up.
  std::unique_lock lock(mCalculationMutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    return nullptr;
  }
  bool sizeChanged, quadChanged, geometryChanged, weightingChanged, envelopeChanged;
  ZqSize2<int> size;
  ZqQuad3<float> quad;
  int weighting;
  std::function<float(float)> envelope;
  {
    // Flags and values are copied together, and the lock is dropped before the long calculations,
    // so that setting parameters does not wait for a map.
    std::lock_guard parametersLock(parameters->mutex);
    sizeChanged = parameters->sizeChanged;
    quadChanged = parameters->quadChanged;
    geometryChanged = sizeChanged || quadChanged || parameters->configurationChanged || parameters->soundSpeedChanged ||
                      parameters->arrayConfigurationChanged;
    weightingChanged = parameters->soundWeightingChanged;
    envelopeChanged = parameters->envelopeChanged;
    size = ZqSize2<int>(parameters->plotWidth, parameters->plotHeight);
    quad = parameters->plottingQuad;
    weighting = parameters->soundWeighting;
    if (envelopeChanged) {
      envelope = parameters->frequencyEnvelope;
    }
  }
  // Comes first, because the offsets below are written into the points made here and use this
  // plot's room coordinates.
  if (sizeChanged) {
    AllocatePlot(size, quad);
  }
  // Cleaned since the window was taken.
  if (!mWorkingPlot) {
    return nullptr;
  }
  if (geometryChanged) {
    if (quadChanged) {
      // The room coordinates belong to the plot, so a new quad needs a new plot before the offsets
      // are calculated. The size and the points stay.
      mWorkingPlot = std::make_shared<IntensityPlot>(mWorkingPlot->Size(), quad);
    }
    CalculatePhaseOffets(parameters);
  }
  if (weightingChanged) {
    UpdateSoundWeighting(static_cast<ZqWeightings::SoundWeighting>(weighting));
  }
  if (envelopeChanged) {
    UpdateEnvelopeWeighting(envelope);
  }
  // The offsets are relative to the start of a window, so they outlast a map; the window pointer
  // is renewed each time.
  for (const auto& point : mPlotPoints) {
    point->window = window;
    point->calculated = false;
  }

  std::vector<ZqPoint2<float>> eraserPoints;
  {
    std::lock_guard parametersLock(parameters->mutex);
    eraserPoints = parameters->eraserPoints;
  }
  if (!eraserPoints.empty()) {
    // The beams are taken from the untouched window before anything is subtracted, so one erased
    // point does not change the beam of another.
    std::vector<std::pair<int, std::vector<float>>> erased;
    for (const auto& eraserPoint : eraserPoints) {
      const int index = CalculateEraserPointIndex(eraserPoint, mWorkingPlot->Size());
      erased.emplace_back(index, CalculateEraserData(mPlotPoints.at(index)));
    }
    const int n = mSamplesPerInterval;
    float* data = static_cast<float*>(window->Data());
    for (const auto& [index, beam] : erased) {
      const PlotPoint& point = *mPlotPoints.at(index);
      for (const auto& arrayOffsets : point.offsets) {
        // The beam is taken out of each row at the erased point's own offset. With weights that
        // sum to 1, adding the rows up for that point again leaves 1 - 0.96837723, about 0.032 of
        // the beam; points with other delays see the subtraction misaligned.
        for (int offset : arrayOffsets) {
          for (int t = 0; t < n; ++t) {
            data[offset + t] -= kEraserAttenuation * beam[t];
          }
        }
      }
    }
  }

  LaunchPlotCalculationThreads(parameters);
  // The caller gets a copy, because the next map writes into mWorkingPlot again.
  auto plot = std::make_shared<IntensityPlot>();
  plot->Copy(*mWorkingPlot);
  return plot;
}

// Numbers the points row by row, index = column + width * row, the numbering
// CalculateEraserPointIndex relies on. The new points have no offsets; a size change also counts
// as a geometry change, so CalculatePhaseOffets fills them in the same call.
void BroadbandDelayAndSumPlotter::AllocatePlot(ZqSize2<int> size, ZqQuad3<float> quad) {
  mWorkingPlot = std::make_shared<IntensityPlot>(size, quad);
  mPlotPoints.clear();
  const int count = size.width * size.height;
  for (int k = 0; k < count; ++k) {
    auto point = std::make_shared<PlotPoint>();
    point->owner = this;
    point->index = k;
    mPlotPoints.push_back(std::move(point));
  }
}

// Works out for each plot point and each microphone in use where in the window its samples start.
// The result is kept twice: per array in the points, for the single-point sums, and flat in
// mFlatOffsets, for the chunks. Both follow the microphone order of mWeightedMicrophones.
void BroadbandDelayAndSumPlotter::CalculatePhaseOffets(
    std::shared_ptr<const IntensityPlotterCalculationParameters> parameters) {
  mWeightedMicrophones.clear();
  std::shared_ptr<const BeamformingConfiguration> configuration;
  double soundSpeedMps;
  {
    std::lock_guard lock(parameters->mutex);
    configuration = parameters->beamformingConfiguration;
    soundSpeedMps = parameters->soundSpeedMps;
  }
  if (!configuration) {
    throw std::runtime_error(
        "void BroadbandDelayAndSumPlotter::CalculatePhaseOffets(std::shared_ptr<const "
        "IntensityPlotterCalculationParameters>): No beamforming configuration.");
  }
  const size_t subarrayIndex = configuration->GetSubarrayIndexForFrequency(mBeamformerSampleRateHz, mCentreFrequencyHz);
  const SubarrayConfiguration& subarray =
      configuration->GetSubarrayConfiguration(mBeamformerSampleRateHz, subarrayIndex);

  const size_t arrays = mChannelsPerStream.size();
  mWeightedMicrophones.resize(arrays);
  mFlatWeights.clear();
  for (size_t i = 0; i < arrays; ++i) {
    const auto& elements = mArrayConfigurations.at(i)->GetMicrophoneElements();
    const auto disabled = mArrayConfigurations.at(i)->GetDisabledMicrophones();
    for (const auto& element : elements) {
      // Disabled microphones and those of weight zero get no entry, so they cost nothing in the
      // sums. The row number is still the element's index, not its place in this list.
      if (disabled.count(element.name) != 0) {
        continue;
      }
      const float weight = subarray.GetElementWeight(i, element, *mArrayGroup, mElementVectors);
      if (weight != 0.0f) {
        mWeightedMicrophones[i].emplace_back(static_cast<int>(element.index), weight);
        mFlatWeights.push_back(weight);
      }
    }
  }

  if (soundSpeedMps == 1.0) {
    throw std::runtime_error("SoundSpeed is wrong");
  }
  const auto roomPoints = mWorkingPlot->PlotRoomCoordinates();
  const int64_t rowLength = GetNumberOfSamplesToAccumulate();
  const int count = mWorkingPlot->NumberOfPlotPoints();
  const size_t microphones = mFlatWeights.size();
  // Flat layout: microphone m of point k is at k * microphones + m, with m counted over all arrays
  // in the order of mFlatWeights.
  mFlatOffsets.assign(static_cast<size_t>(count) * microphones, 0);
  for (int k = 0; k < count; ++k) {
    PlotPoint& point = *mPlotPoints.at(k);
    point.offsets.assign(arrays, {});
    size_t flat = static_cast<size_t>(k) * microphones;
    for (size_t i = 0; i < arrays; ++i) {
      const auto& transform = mArrayGroup->GetArrayGroupElementWithIndex(i).GetTransform();
      const std::vector<int> delays = ZqDsp::CalculateIndexDelays(
          mArrayConfigurations[i]->GetMicrophoneElements(), static_cast<float>(mSampleRateHz),
          static_cast<float>(mSampleRateHz), roomPoints->At(k), transform, static_cast<float>(soundSpeedMps), 1);
      for (const auto& [element, weight] : mWeightedMicrophones[i]) {
        const int delay = ClampDelay(delays.at(static_cast<size_t>(element)), mMaximumDelay);
        // Start of the row, plus the delay moved to be non-negative. With first row 64, element 3,
        // 1124 samples per row, delay -7 and limit 50: 67 * 1124 + 43 = 75351. Samples
        // offset..offset + n - 1 then lie in that row.
        const int offset = static_cast<int>((mFirstRows[i] + element) * rowLength + delay + mMaximumDelay);
        point.offsets[i].push_back(offset);
        mFlatOffsets[flat++] = offset;
      }
    }
  }
  // The pair tables are derived from mFlatOffsets and must be rebuilt whenever it changes.
  BuildPointPairs();
}

// Prepares the summing of points 2k and 2k + 1 from one load of each row. Shift is the second
// point's offset minus the first's: a sample added to the first beam at t belongs to the second at
// t - shift. Within each group, rows of equal shift are gathered into classes, which the kernel
// handles as runs.
void BroadbandDelayAndSumPlotter::BuildPointPairs() {
  const size_t microphones = mFlatWeights.size();
  // A last odd point belongs to no pair; CalculatePointBlock sums it alone from mFlatOffsets.
  const size_t pairs = mPlotPoints.size() / 2;
  const size_t groups = (microphones + kRowsPerGroup - 1) / kRowsPerGroup;
  mPairOffsets.assign(pairs * microphones, 0);
  mPairWeights.assign(pairs * microphones, 0.0f);
  mPairClasses.clear();
  // One entry more than there are groups: a group's classes end where the next group's start, and
  // the last entry closes the last group.
  mPairClassStarts.assign(pairs * groups + 1, 0);
  size_t margin = 0;
  std::vector<size_t> order;
  for (size_t pair = 0; pair < pairs; ++pair) {
    const int* firstOffsets = mFlatOffsets.data() + 2 * pair * microphones;
    const int* secondOffsets = firstOffsets + microphones;
    const auto shift = [&](size_t row) { return secondOffsets[row] - firstOffsets[row]; };
    for (size_t group = 0; group < groups; ++group) {
      const size_t classStart = mPairClasses.size();
      mPairClassStarts[pair * groups + group] = classStart;
      const size_t begin = group * kRowsPerGroup;
      const size_t end = std::min(microphones, begin + kRowsPerGroup);
      order.resize(end - begin);
      for (size_t row = begin; row < end; ++row) {
        order[row - begin] = row;
      }
      // Stable, so rows of equal shift keep their order and the rounding of the sums is
      // repeatable. Shifts 2, 0, 2, 1 give the row order 1, 3, 0, 2 and the classes 0 (one row), 1
      // (one row) and 2 (two rows).
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return shift(a) < shift(b); });
      size_t slot = pair * microphones + begin;
      for (const size_t row : order) {
        const int s = shift(row);
        // The test against classStart keeps a group from extending the last class of the group
        // before it, even if the shifts are equal.
        if (mPairClasses.size() == classStart || mPairClasses.back().shift != s) {
          mPairClasses.push_back({s, 0});
        }
        ++mPairClasses.back().rows;
        // Just the first point's offset is stored; the second's is this plus the shift of the
        // class.
        mPairOffsets[slot] = firstOffsets[row];
        mPairWeights[slot] = mFlatWeights[row];
        ++slot;
        margin = std::max(margin, static_cast<size_t>(std::abs(s)));
      }
    }
  }
  mPairClassStarts.back() = mPairClasses.size();
  // The largest shift in either direction: a second beam's sums reach at most this far before its
  // start or past its end.
  mBeamMargin = margin;
  const size_t passLines = static_cast<size_t>(kSamplesPerPass) / kLineFloats;
  size_t lines = (mFftSize.Value() + margin + kLineFloats - 1) / kLineFloats;
  // Pads until the line count leaves the remainder passLines modulo 64. FFT size 1024 and margin
  // 10 need 65 lines; 5 more make 70, and 70 % 64 = 6, the lines of a pass. The stride still
  // covers FFT size plus margin, so sums that fall before a second beam miss the samples
  // transformed for the first.
  lines += (passLines + kLinesPerSetSpan - lines % kLinesPerSetSpan) % kLinesPerSetSpan;
  mBeamStride = lines * kLineFloats;
}

void BroadbandDelayAndSumPlotter::CompletePairEdges(size_t first, size_t count, float* beams) const {
  // A class of shift s gave the second beam its samples -s..n - s: here the rows' samples of
  // n - s..n (s > 0) or 0..-s (s < 0) are added, and what fell at n and later is cleared.
  const size_t microphones = mFlatWeights.size();
  const size_t groups = (microphones + kRowsPerGroup - 1) / kRowsPerGroup;
  const int n = mSamplesPerInterval;
  const float* data = static_cast<const float*>(mPlotPoints[first]->window->Data());
  const size_t stride = mBeamStride;
  for (size_t k = 0; k < count / 2; ++k) {
    const size_t pair = first / 2 + k;
    float* second = beams + (2 * k + 1) * stride;
    // Runs on through all classes of the pair, because BuildPointPairs filled the slots group by
    // group in this same order.
    size_t slot = pair * microphones;
    for (size_t c = mPairClassStarts[pair * groups]; c < mPairClassStarts[(pair + 1) * groups]; ++c) {
      const int s = mPairClasses[c].shift;
      // With n = 1024, shift 3 leaves samples 1021..1023 of the second beam to add and shift -2
      // leaves 0 and 1. Shift 0 gives an empty range.
      const int from = s > 0 ? std::max(0, n - s) : 0;
      const int to = s > 0 ? n : std::min(n, -s);
      for (int j = 0; j < mPairClasses[c].rows; ++j, ++slot) {
        // First offset plus shift is the second point's own offset, so t counts in the second
        // beam.
        const float* row = data + mPairOffsets[slot] + s;
        const float weight = mPairWeights[slot];
        for (int t = from; t < to; ++t) {
          second[t] += weight * row[t];
        }
      }
    }
    // The transform reads the full FFT size and expects zeros behind the n samples; sums of
    // negative shifts have spilled there.
    std::fill(second + n, second + std::min(mFftSize.Value(), static_cast<size_t>(n) + mBeamMargin), 0.0f);
  }
}

void BroadbandDelayAndSumPlotter::UpdateSoundWeighting(ZqWeightings::SoundWeighting weighting) {
  switch (weighting) {
    case ZqWeightings::AWeighting:
    case ZqWeightings::CWeighting:
    case ZqWeightings::NoWeighting:
    case ZqWeightings::NoWeightingPa:
      break;
    // B-weighting ends up here too: the enumeration has it, but this plotter does not accept it.
    default:
      throw std::runtime_error(
          "void BroadbandDelayAndSumPlotter::UpdateSoundWeighting(ZqWeightings::SoundWeighting): Invalid or "
          "unsupported sound weighting.");
  }
  mSoundWeightingFactors =
      ZqFft::GetSoundWeighting(weighting, false, mSampleRateHz, mFftSize.Value() / 2 + 1, ZqFft::SingleSided);
  mCombinedWeightsStale = true;
}

// Samples the envelope at each bin's frequency, keeps the squares as weights and derives the
// centre frequency from the unsquared values.
void BroadbandDelayAndSumPlotter::UpdateEnvelopeWeighting(std::function<float(float)> envelope) {
  // Checked before the old envelope is cleared, so an empty function leaves the weights as they
  // were.
  if (!envelope) {
    throw std::bad_function_call();
  }
  mFrequencyEnvelope.clear();
  const size_t bins = mFftSize.Value() / 2 + 1;
  const double resolutionHz = mSampleRateHz / static_cast<double>(mFftSize.Value());
  float sum = 0.0f;
  float weightedSum = 0.0f;
  for (size_t k = 0; k < bins; ++k) {
    const float e = envelope(static_cast<float>(static_cast<double>(k) * resolutionHz));
    // The envelope is an amplitude factor, while the weights apply to power, hence the square.
    mFrequencyEnvelope.push_back(e * e);
    sum += e;
    weightedSum += static_cast<float>(k) * e;
  }
  mCombinedWeightsStale = true;
  // Mean bin number, weighted by the envelope, as a fraction of half the sample rate. A flat
  // envelope over 513 bins at 48000 Hz: mean bin 256, 256 / 513 * 24000, about 11977 Hz.
  mCentreFrequencyHz = static_cast<float>(static_cast<double>(weightedSum) /
                                          (static_cast<double>(sum) * static_cast<double>(bins)) * 0.5 * mSampleRateHz);
}

// Merges weighting, envelope and normalisation into one factor per spectrum value, so that the
// loop in PointValueFromBeam has a single multiplication by a weight.
void BroadbandDelayAndSumPlotter::RebuildCombinedWeights() {
  mCombinedWeights.assign(mFrequencyEnvelope.size(), 0.0f);
  for (size_t k = 0; k < mFrequencyEnvelope.size(); ++k) {
    mCombinedWeights[k] = mSoundWeightingFactors.at(k) * mFrequencyEnvelope[k];
  }
  // The normalisation of the power spectral density (ZqFft::NormalizedPowerSpectralDensity: the
  // DC bin counted once) folded into the weights, each given to a bin's real and imaginary value.
  const int64_t n = mSamplesPerInterval;
  // n is 64 bits wide, so its square does not overflow an int. For n = 1000 the factor is 2e-6,
  // and the DC bin gets half of it, 1e-6.
  const float normalisation = 2.0f / static_cast<float>(n * n);
  mSpectrumWeights.assign(2 * mCombinedWeights.size(), 0.0f);
  for (size_t k = 0; k < mCombinedWeights.size(); ++k) {
    const float weight = (k == 0 ? 0.5f : 1.0f) * normalisation * mCombinedWeights[k];
    mSpectrumWeights[2 * k] = weight;
    mSpectrumWeights[2 * k + 1] = weight;
  }
  mCombinedWeightsStale = false;
}

// Sums the n beam samples of one point, as the map does, but stops before the spectrum:
// CalculatePlot needs the signal itself to subtract it from the rows.
std::vector<float> BroadbandDelayAndSumPlotter::CalculateEraserData(std::shared_ptr<PlotPoint> point) {
  const int n = mSamplesPerInterval;
  std::vector<float> beam(static_cast<size_t>(n), 0.0f);
  const float* data = static_cast<const float*>(point->window->Data());
  for (size_t i = 0; i < mWeightedMicrophones.size(); ++i) {
    for (size_t j = 0; j < mWeightedMicrophones[i].size(); ++j) {
      const float weight = mWeightedMicrophones[i][j].second;
      const float* row = data + point->offsets[i][j];
      for (int t = 0; t < n; ++t) {
        beam[t] += weight * row[t];
      }
    }
  }
  return beam;
}

// Shares the points out among the workers and returns when the map is complete. Uses the offsets,
// pair tables and point windows that CalculatePlot has put in place.
void BroadbandDelayAndSumPlotter::LaunchPlotCalculationThreads(
    std::shared_ptr<const IntensityPlotterCalculationParameters>) {
  // Done here, before the workers start, so that they only read the weights.
  if (mCombinedWeightsStale) {
    RebuildCombinedWeights();
  }
  const ZqBeamSum::Kernels kernels = ZqBeamSum::SelectKernels();
  const size_t points = mPlotPoints.size();
  const size_t pointsPerBlock = PointsPerBlock(points, kCalculationLists);
  const size_t chunks = (points + pointsPerBlock - 1) / pointsPerBlock;
  if (chunks == 0) {
    return;
  }
  std::atomic<size_t> nextChunk{0};
  // The shared counter hands each chunk number to one worker. Relaxed order is enough, since the
  // counter passes on no other data; a worker that draws a number past the end stops.
  auto work = [this, &nextChunk, chunks, points, pointsPerBlock, &kernels](size_t worker) {
    ListWorkspace& workspace = *mWorkspaces[worker];
    for (size_t chunk = nextChunk.fetch_add(1, std::memory_order_relaxed); chunk < chunks;
         chunk = nextChunk.fetch_add(1, std::memory_order_relaxed)) {
      const size_t first = chunk * pointsPerBlock;
      CalculatePointBlock(first, std::min(points, first + pointsPerBlock), worker, workspace, kernels);
    }
  };
  // One piece per workspace; each takes chunks until none is left. The calling thread works
  // too: the map does not wait for a worker to wake up.
  const size_t workers = std::min<size_t>(kCalculationLists, chunks);
  if (MapWorkers().TryRun(workers, work)) {
    return;
  }
  // Another plotter's map holds the workers: the Internal pool.
  auto group = ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal).CreateGroup();
  for (size_t worker = 1; worker < workers; ++worker) {
    // The function refers to work, which lives in this call's frame, so the wait below must come
    // before the return.
    group->QueueFunction([&work, worker] { work(worker); });
  }
  group->CommitAndWait([&work] { work(0); }, kCalculationName);
}

namespace {

// The __restrict pointers promise that beam and row do not overlap, which lets the loop be
// vectorised; a caller must keep to that.
inline void AddRow(float* __restrict beam, const float* __restrict row, float weight, int count) {
  for (int t = 0; t < count; ++t) {
    beam[t] += weight * row[t];
  }
}

}  // namespace

// Calculates points first..last - 1 and stores their values. Worker selects the FFT and must be
// the number the workspace belongs to, so that no two threads use the same pair at once.
void BroadbandDelayAndSumPlotter::CalculatePointBlock(size_t first, size_t last, size_t worker,
                                                      ListWorkspace& workspace, const ZqBeamSum::Kernels& kernels) {
  // The sums of CalculatePlotPointValue, ordered for the cache: each stretch of a group of rows
  // serves every point of the block while it is near, two points from each load (a last odd
  // point alone).
  const size_t microphones = mFlatWeights.size();
  const size_t count = last - first;
  const int n = mSamplesPerInterval;
  const size_t groups = (microphones + kRowsPerGroup - 1) / kRowsPerGroup;
  const size_t stride = mBeamStride;
  // Each beam behind a margin that takes the second beams' sums that fall before them; the first
  // beam starts on a cache line.
  const size_t lead = (mBeamMargin + kLineFloats - 1) / kLineFloats * kLineFloats;
  // Grows but never shrinks. The extra line of floats leaves room for rounding the start address
  // up to a cache line.
  workspace.beams.resize(std::max(workspace.beams.size(), kLineFloats + lead + count * stride));
  const uintptr_t lineBytes = kLineFloats * sizeof(float);
  float* beams = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(workspace.beams.data() + lead) + lineBytes - 1) /
                                          lineBytes * lineBytes);
  // The kernels add to what is there, so the margin and all beams of the previous chunk have to be
  // cleared.
  std::fill(beams - mBeamMargin, beams + count * stride, 0.0f);
  // CalculatePlot gave all points the same window, so the first point's serves the whole chunk.
  const float* data = static_cast<const float*>(mPlotPoints[first]->window->Data());
  const int* blockOffsets = mFlatOffsets.data() + first * microphones;
  // first is even (chunks hold even numbers of points): pair k holds points 2k, 2k + 1.
  const size_t firstPair = first / 2;
  for (size_t group = 0, row = 0; row < microphones; ++group, row += kRowsPerGroup) {
    const int rows = static_cast<int>(std::min(kRowsPerGroup, microphones - row));
    for (int start = 0; start < n; start += kSamplesPerPass) {
      const int samples = std::min(kSamplesPerPass, n - start);
      for (size_t k = 0; k < count / 2; ++k) {
        const size_t pair = firstPair + k;
        const size_t slot = pair * microphones + row;
        const size_t classes = pair * groups + group;
        float* beam = beams + 2 * k * stride + start;
        // Beam and data are both moved on by start, so the stored offsets hold for every pass. The
        // second beam lies one stride behind the first, and the kernel gets the classes of this
        // pair and group.
        kernels.pair(beam, beam + stride, data + start, mPairOffsets.data() + slot, mPairWeights.data() + slot,
                     mPairClasses.data() + mPairClassStarts[classes],
                     static_cast<int>(mPairClassStarts[classes + 1] - mPairClassStarts[classes]), samples);
      }
      // Chunk sizes are even, so this happens only in the last chunk of a plot with an odd number
      // of points.
      if (count % 2 != 0) {
        const size_t p = count - 1;
        kernels.single(beams + p * stride + start, data + start, blockOffsets + p * microphones + row,
                       mFlatWeights.data() + row, rows, samples);
      }
    }
  }
  // Needs the sums of all groups, and must come before the transforms, which would otherwise see
  // second beams with samples missing at an end.
  CompletePairEdges(first, count, beams);
  for (size_t p = 0; p < count; ++p) {
    PlotPoint* point = mPlotPoints[first + p].get();
    // CalculatePlotPointValue takes its FFT by this number.
    point->listIndex = worker;
    StorePointValue(point, PointValueFromBeam(beams + p * stride, workspace, *mFfts[worker]));
    point->calculated = true;
  }
}

// Transforms one beam of full FFT size and returns its weighted power. The samples after the
// interval must be zero already.
float BroadbandDelayAndSumPlotter::PointValueFromBeam(float* beam, ListWorkspace& workspace,
                                                      ZqFft::ZqRealFourierTransform& fft) const {
  const size_t fftSize = mFftSize.Value();
  fft.ForwardTransform(std::span<const float>(beam, fftSize), workspace.spectrum, ZqFft::SingleSided, 1);
  // The weighted normalised power spectral density in one pass over the spectrum's values, in
  // eight partial sums of a fixed order: the loop vectorises, and every processor adds alike.
  constexpr size_t kLanes = 8;
  float lanes[kLanes] = {};
  const size_t parts = std::min(2 * workspace.spectrum.size(), mSpectrumWeights.size());
  // std::complex<float> is laid out as real part, then imaginary part, so the spectrum can be read
  // as plain floats; each weight is stored twice to match.
  const float* spectrum = reinterpret_cast<const float*>(workspace.spectrum.data());
  const float* weights = mSpectrumWeights.data();
  size_t k = 0;
  for (; k + kLanes <= parts; k += kLanes) {
    for (size_t i = 0; i < kLanes; ++i) {
      lanes[i] += spectrum[k + i] * spectrum[k + i] * weights[k + i];
    }
  }
  // What is left after the blocks of eight goes to the first lanes: 513 bins are 1026 floats, 128
  // blocks take 1024, and the last two go to lanes 0 and 1.
  for (size_t i = 0; k < parts; ++k, ++i) {
    lanes[i] += spectrum[k] * spectrum[k] * weights[k];
  }
  float sum = 0.0f;
  // Float addition depends on its order, so the lanes are always added from first to last.
  for (const float lane : lanes) {
    sum += lane;
  }
  return static_cast<float>(mBeamValueCorrection * static_cast<double>(sum));
}

// Calculates one point by itself, without pairs or chunks, from the offsets kept in the point. Its
// window must be set and its offsets filled.
void BroadbandDelayAndSumPlotter::CalculatePlotPointValue(PlotPoint* point) {
  if (mCombinedWeightsStale) {
    RebuildCombinedWeights();
  }
  const size_t fftSize = mFftSize.Value();
  const int n = mSamplesPerInterval;
  // The zeros behind the first n samples pad the beam to the FFT size.
  std::vector<float> beam(fftSize, 0.0f);
  const float* data = static_cast<const float*>(point->window->Data());
  for (size_t i = 0; i < mWeightedMicrophones.size(); ++i) {
    for (size_t j = 0; j < mWeightedMicrophones[i].size(); ++j) {
      AddRow(beam.data(), data + point->offsets[i][j], mWeightedMicrophones[i][j].second, n);
    }
  }
  ListWorkspace workspace;
  workspace.spectrum.assign(fftSize / 2 + 1, {});
  // Uses the FFT of the point's listIndex, so it must not run beside a worker of the same number.
  StorePointValue(point, PointValueFromBeam(beam.data(), workspace, *mFfts.at(point->listIndex)));
}

// Needs no lock among the workers: each point has its own index, so they write to different values
// of the plot.
void BroadbandDelayAndSumPlotter::StorePointValue(PlotPoint* point, float value) {
  mWorkingPlot->At(point->index) = value;
}
