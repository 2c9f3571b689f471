/*
 * Computes a delay-and-sum map, the dirty map, at one DFT bin and sharpens it by deconvolution
 * with DAMAS, CLEAN or CLEAN-SC. The base's CalculatePlot rebuilds the steering data when settings
 * change, forms the dirty map from the block spectra of the window and calls the method's
 * CalculateDeconvolutionPlot; if that returns false, the dirty map is handed out instead. Points
 * are numbered column by column, and microphones in the order of mActiveRows. DAMAS and CLEAN work
 * with the point spread function, while CLEAN-SC works with the beam spectra left behind by
 * CalculateDelayAndSum, which therefore has to run first.
 */
#include <core/visualization/plotter/NarrowbandDeconvolutionPlotter.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/dsp/array/ZqSteeringMatrix.h>

#include "NarrowbandMapSupport.h"
#include "ZqBeamSpectraKernels.h"
#include "ZqCleanScKernels.h"

#include <zqf/math/linear/ZqMatrixArithmetic.h>
#include <zqf/math/linear/ZqMatrixProducts.h>
#include <zqf/memory/ZqDataBlock.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <stdexcept>

namespace {

// The methods below use a base of 15 by 10, which becomes 20 by 15: 150 points grow to 300, and a
// point spread function from 22500 to 90000 entries.
int SideOf(bool highResolution, int base) { return base + (highResolution ? 5 : 0); }

// The first point whose value exceeds both limit and every earlier candidate; -1 for none.
int FindPeak(const std::vector<float>& values, float limit) {
  int peak = -1;
  // Starting at 0 keeps zero and negative values out even when the limit is not positive; a NaN
  // fails both comparisons.
  float best = 0.0f;
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] > limit && values[i] > best) {
      best = values[i];
      peak = static_cast<int>(i);
    }
  }
  return peak;
}

}  // namespace

NarrowbandDeconvolutionPlotter::NarrowbandDeconvolutionPlotter(ZqTimeInterval interval, bool, int blockLength,
                                                               int width, int height)
    : IntensityPlotter(interval, width, height), mBlockLength(blockLength) {}

double NarrowbandDeconvolutionPlotter::GetMinimumTimeRequiredForOnePlotFrameInSeconds() {
  return static_cast<double>(mBlockCount * mBlockLength) / mSampleRateHz;
}

std::set<BeamformingConfiguration::ConfigMainUsage> NarrowbandDeconvolutionPlotter::GetSupportedConfigMainUsageTypes()
    const {
  return {BeamformingConfiguration::Unknown};
}

int NarrowbandDeconvolutionPlotter::GetNumberOfSamplesToAccumulate() { return mBlockCount * mBlockLength; }

int NarrowbandDeconvolutionPlotter::GetNumberOfSamplesToOverlap() { return 0; }

void NarrowbandDeconvolutionPlotter::MethodSpecificSetup(ZqSize2<int>) {
  mSampleRateHz = mArrayConfigurations.front()->GetArraySampleRate();
  // Samples that do not fill a whole block are left out: 1000 samples with blocks of 256 give 3
  // blocks, so 768 samples. A block length of 0 gives no blocks instead of a division by zero.
  mBlockCount = mBlockLength > 0 ? mSamplesPerInterval / mBlockLength : 0;
}

void NarrowbandDeconvolutionPlotter::MethodSpecificClean() {
  std::lock_guard lock(mMutex);
  mDirtyMap.reset();
}

// As long as mResultMap is empty, the next CalculatePlot still creates both maps, sets mPlotHeight
// and rebuilds the steering data.
void NarrowbandDeconvolutionPlotter::InitPlotter(ZqSize2<int> size, ZqQuad3<float> quad) {
  mDirtyMap = std::make_shared<IntensityPlot>(size, quad);
}

void NarrowbandDeconvolutionPlotter::DestroyPlotter() { mDirtyMap.reset(); }

// Points run down a column first: with a height of 10, point 23 goes to column 2, row 3.
// mPlotHeight has to match the grid the values were computed on.
void NarrowbandDeconvolutionPlotter::WritePointValues(const std::vector<float>& values, IntensityPlot& map) const {
  for (size_t i = 0; i < values.size(); ++i) {
    const int index = static_cast<int>(i);
    map.At(index / mPlotHeight, index % mPlotHeight) = values[i];
  }
}

// Builds what depends on geometry and frequency but not on samples: the active rows, the DFT
// coefficients and the steering vectors in two layouts. The room points come from mDirtyMap, which
// must exist by now. The negated rate check also throws for NaN.
void NarrowbandDeconvolutionPlotter::CalculatePropagationMatrix(
    const IntensityPlotterCalculationParameters& parameters) {
  const narrowband_map::Settings settings(parameters);
  if (!(mSampleRateHz > 0.0)) {
    throw std::runtime_error(
        "void NarrowbandDeconvolutionPlotter::CalculatePropagationMatrix(const IntensityPlotterCalculationParameters "
        "&): "
        "Samplerate not initialized");
  }
  const std::vector<int64_t> firstRows = narrowband_map::FirstRows(mChannelsPerStream);
  std::vector<ArrayDescription::MicrophoneElementVector> active;
  mActiveRows.clear();
  for (size_t a = 0; a < mArrayConfigurations.size(); ++a) {
    const auto disabled = mArrayConfigurations[a]->GetDisabledMicrophones();
    ArrayDescription::MicrophoneElementVector list;
    for (const auto& element : mArrayConfigurations[a]->GetMicrophoneElements()) {
      if (disabled.count(element.name) == 0) {
        list.push_back(element);
        mActiveRows.push_back(firstRows.at(a) + element.index);
      }
    }
    active.push_back(std::move(list));
  }
  mActiveElementCount = static_cast<int32_t>(mActiveRows.size());

  // The wanted frequency is moved to its nearest bin and overwritten, so that steering and DFT use
  // the same one. 1000 Hz with blocks of 256 at 48 kHz is 5.33, so bin 5 and 937.5 Hz; a further
  // rebuild finds bin 5 again.
  mFrequencyIndex = static_cast<int32_t>(std::round(static_cast<double>(mFrequencyHz) * mBlockLength / mSampleRateHz));
  mFrequencyHz = static_cast<float>(mSampleRateHz * mFrequencyIndex / mBlockLength);
  mDftCoefficients = std::make_shared<const ZqDsp::DftCoefficients>(ZqVector<int>{mFrequencyIndex}, mBlockLength, 0);

  // Room points in point order: column x, row y is point x * height + y.
  const auto coordinates = mDirtyMap->PlotRoomCoordinates();
  const int width = coordinates->GetNumberOfColumns();
  const int height = coordinates->GetNumberOfRows();
  ZqVector<ZqPoint3<float>> points(width * height);
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      points[x * height + y] = coordinates->At(y, x);
    }
  }
  mSteeringGroups.clear();
  if (mActiveElementCount == 0) {
    mPropagationMatrix = ZqMatrix<std::complex<float>>(width * height, 0);
    return;
  }
  mPropagationMatrix = ZqDsp::CalculateSteeringMatrix<float>(points, active, mArrayGroup, mFrequencyHz,
                                                             static_cast<float>(settings.soundSpeedMps),
                                                             static_cast<float>(mSampleRateHz));
  // The layout of the beam spectra kernels: groups of points, microphone after microphone.
  constexpr size_t lanes = ZqBeamSpectra::kGroupPoints;
  const size_t pointCount = static_cast<size_t>(width * height);
  const size_t microphones = static_cast<size_t>(mActiveElementCount);
  // Rounded up to whole groups, with the unused lanes of the last one left at zero. If a group
  // held 8 points, 150 points would need 19 groups with 152 lanes.
  const size_t groups = (pointCount + lanes - 1) / lanes;
  mSteeringGroups.assign(groups * microphones * 2 * lanes, 0.0f);
  for (size_t i = 0; i < pointCount; ++i) {
    const std::complex<float>* row = &mPropagationMatrix.At(static_cast<int>(i), 0);
    // Within a group each microphone has the real parts of its lanes first, then the imaginary
    // parts. With 8 lanes, point 10 is lane 2 of group 1, and its values for microphone 3 (counted
    // from 0) lie at 3 * 16 + 2 = 50 and at 58 from the group's start.
    float* group = mSteeringGroups.data() + (i / lanes) * microphones * 2 * lanes + i % lanes;
    for (size_t m = 0; m < microphones; ++m) {
      group[m * 2 * lanes] = row[m].real();
      group[m * 2 * lanes + lanes] = row[m].imag();
    }
  }
}

// Entry (i, j) is what a source of strength 1 at point j adds to the dirty map at point i. Where
// the steering entries have magnitude 1, g_i^H g_i is M and the diagonal is M^2 / M^2 = 1. The
// matrix depends on the steering alone, so it is renewed only together with it.
void NarrowbandDeconvolutionPlotter::CalculatePointSpreadFunction(const IntensityPlotterCalculationParameters&) {
  const int points = mPropagationMatrix.GetNumberOfRows();
  mPointSpreadFunction = ZqMatrix<float>(points, points);
  if (mActiveElementCount == 0) {
    return;
  }
  // All g_i^H g_j in one product.
  const ZqMatrix<std::complex<float>> gram =
      MatrixMultiply(Conjugate(mPropagationMatrix), mPropagationMatrix, ZqMatrixTransposeAction::None,
                     ZqMatrixTransposeAction::Transpose);
  const float m = static_cast<float>(mActiveElementCount);
  const float inverseSquare = 1.0f / (m * m);
  for (int i = 0; i < points; ++i) {
    for (int j = 0; j < points; ++j) {
      mPointSpreadFunction.At(i, j) = std::norm(gram.At(i, j)) * inverseSquare;
    }
  }
}

// Besides the dirty map this leaves behind the beam spectra and mCrossSpectralScale, which
// CLEAN-SC reads for the same window, and the block spectra used by GetCrossSpectralMatrix. R
// itself is not formed here, as the power at a point comes directly from its beam spectra.
void NarrowbandDeconvolutionPlotter::CalculateDelayAndSum(const ZqDataBlock& window,
                                                          const IntensityPlotterCalculationParameters&) {
  const int m = mActiveElementCount;
  const int k = mBlockCount;
  const narrowband_map::WindowRows rows(window, mChannelsPerStream, GetNumberOfSamplesToAccumulate(),
                                        "NarrowbandDeconvolutionPlotter::CalculateDelayAndSum()");
  mBlockSpectra = ZqMatrix<std::complex<float>>(k, m);
  for (int j = 0; j < m; ++j) {
    const float* rowSamples = rows.Row(mActiveRows[static_cast<size_t>(j)]);
    for (int v = 0; v < k; ++v) {
      ZqDsp::CalculateDft<float>(*mDftCoefficients, rowSamples + v * mBlockLength, &mBlockSpectra.At(v, j));
    }
  }
  const float n = static_cast<float>(mBlockLength);
  mCrossSpectralScale = 2.0f / (n * n * static_cast<float>(k));

  // Re(g^H R g) = scale * sum over blocks of |g^H x_v|^2, for all points in one pass.
  const size_t microphones = static_cast<size_t>(m);
  const size_t blocks = static_cast<size_t>(k);
  mBlockReal.resize(microphones * blocks);
  mBlockImaginary.resize(microphones * blocks);
  for (size_t v = 0; v < blocks; ++v) {
    for (size_t j = 0; j < microphones; ++j) {
      const std::complex<float> x = mBlockSpectra.At(static_cast<int>(v), static_cast<int>(j));
      mBlockReal[j * blocks + v] = x.real();
      mBlockImaginary[j * blocks + v] = x.imag();
    }
  }
  const size_t points = static_cast<size_t>(mPropagationMatrix.GetNumberOfRows());
  const size_t groups = (points + ZqBeamSpectra::kGroupPoints - 1) / ZqBeamSpectra::kGroupPoints;
  // The stride includes the padding lanes of the last group, while mDirtyValues has room for the
  // real points alone; the kernel is given both counts.
  mBeamSpectraStride = groups * ZqBeamSpectra::kGroupPoints;
  mBeamSpectraReal.resize(blocks * mBeamSpectraStride);
  mBeamSpectraImaginary.resize(blocks * mBeamSpectraStride);
  mDirtyValues.resize(points);
  const float mf = static_cast<float>(m);
  ZqBeamSpectra::Product product{};
  product.steering = mSteeringGroups.data();
  product.microphones = microphones;
  product.blockReal = mBlockReal.data();
  product.blockImaginary = mBlockImaginary.data();
  product.blocks = blocks;
  product.spectraReal = mBeamSpectraReal.data();
  product.spectraImaginary = mBeamSpectraImaginary.data();
  product.stride = mBeamSpectraStride;
  // The same division by M^2 as in the point spread function, so that both share one scale and
  // DAMAS and CLEAN can subtract one from the other.
  product.factor = mCrossSpectralScale / (mf * mf);
  product.power = mDirtyValues.data();
  product.points = points;
  ZqBeamSpectra::SelectKernel()(product, 0, groups);
  WritePointValues(mDirtyValues, *mDirtyMap);
}

// Forms R on demand from the spectra of the latest window. The sum relies on the new matrix
// starting out as zero.
ZqMatrix<std::complex<float>> NarrowbandDeconvolutionPlotter::GetCrossSpectralMatrix() const {
  const int m = mBlockSpectra.GetNumberOfColumns();
  ZqMatrix<std::complex<float>> r(m, m);
  for (int v = 0; v < mBlockSpectra.GetNumberOfRows(); ++v) {
    for (int a = 0; a < m; ++a) {
      for (int b = 0; b < m; ++b) {
        r.At(a, b) += mCrossSpectralScale * mBlockSpectra.At(v, a) * std::conj(mBlockSpectra.At(v, b));
      }
    }
  }
  return r;
}

std::shared_ptr<IntensityPlot> NarrowbandDeconvolutionPlotter::CalculatePlot(
    std::shared_ptr<ZqDataBlock> window, std::shared_ptr<const IntensityPlotterCalculationParameters> parameters) {
  std::unique_lock lock(mMutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    return nullptr;
  }
  const narrowband_map::Settings settings(*parameters);
  bool rebuild = settings.SteeringChanged();
  if (settings.sizeChanged || settings.quadChanged || !mDirtyMap || !mResultMap) {
    mDirtyMap = std::make_shared<IntensityPlot>(settings.size, settings.quad);
    mResultMap = std::make_shared<IntensityPlot>(settings.size, settings.quad);
    mPlotHeight = settings.size.height;
    rebuild = true;
  }
  if (settings.frequencyChanged) {
    // The arithmetic middle of the band, 1250 Hz for 500 to 2000. It has to be set before the
    // rebuild, where CalculatePropagationMatrix moves it to a bin.
    mFrequencyHz = (settings.lowerHz + settings.upperHz) * 0.5f;
  }
  if (rebuild) {
    CalculatePropagationMatrix(*parameters);
    if (UsesPointSpreadFunction()) {
      CalculatePointSpreadFunction(*parameters);
    } else {
      mPointSpreadFunction = ZqMatrix<float>();
    }
  }
  // Without a microphone the maps have no value: no plot.
  if (mActiveElementCount == 0) {
    return nullptr;
  }
  CalculateDelayAndSum(*window, *parameters);
  const bool ok = CalculateDeconvolutionPlot(*window, *parameters);
  auto plot = std::make_shared<IntensityPlot>();
  // A method that did not finish leaves a partial result in mResultMap, so the dirty map is shown
  // instead. The copy is needed because the next window overwrites both maps.
  plot->Copy(ok ? *mResultMap : *mDirtyMap);
  return plot;
}

NarrowbandDamasPlotter::NarrowbandDamasPlotter(ZqTimeInterval interval, bool highResolution, int blockLength,
                                               int maximumSweeps, float tolerance)
    : NarrowbandDeconvolutionPlotter(interval, highResolution, blockLength, SideOf(highResolution, 15),
                                     SideOf(highResolution, 10)),
      mMaximumSweeps(maximumSweeps),
      mTolerance(tolerance) {}

// Solves b = A q for non-negative source powers q by Gauss-Seidel sweeps, where A is the point
// spread function. Each q[i] becomes b[i] minus what the other points contribute, with no division
// because the diagonal is taken as 1. For b = (1, 0.5) and 0.5 between the two points, the first
// sweep gives 1 - 0.25 = 0.75 and then, with that new value, 0.5 - 0.375 = 0.125; further sweeps
// approach (1, 0).
bool NarrowbandDamasPlotter::CalculateDeconvolutionPlot(const ZqDataBlock&,
                                                        const IntensityPlotterCalculationParameters&) {
  const std::vector<float>& b = mDirtyValues;
  const size_t p = b.size();
  // q holds the current iterate for points before i and the previous one from i on, which is
  // what a sweep reads; only the change of each sweep is kept aside.
  std::vector<float> q = b;
  bool converged = false;
  mSweeps = 0;
  for (int sweep = 0; sweep < mMaximumSweeps && !converged; ++sweep) {
    ++mSweeps;
    float change = 0.0f;
    float total = 0.0f;
    for (size_t i = 0; i < p; ++i) {
      const float* row = &mPointSpreadFunction.At(static_cast<int>(i), 0);
      float s = 0.0f;
      if (i > 0) {
        s += Dot<float>(std::span<const float>(row, i), std::span<const float>(q.data(), i));
      }
      if (i + 1 < p) {
        s += Dot<float>(std::span<const float>(row + i + 1, p - i - 1),
                        std::span<const float>(q.data() + i + 1, p - i - 1));
      }
      float next = std::max(b[i] - s, 0.0f);
      // std::max returns its first argument when that is NaN, so the NaN would pass the clamp and
      // spread through the products to the other points.
      if (std::isnan(next)) {
        next = 0.0f;
      }
      total += q[i];
      change = std::max(change, std::fabs(next - q[i]));
      q[i] = next;
    }
    // The largest change relative to the mean of the previous iterate: a change of 0.02 with 150
    // points totalling 30 is 0.02 / 0.2 = 0.1. A map of zeros gives 0 / 0, and the negated
    // comparison counts that NaN as converged.
    const float ratio = change * static_cast<float>(p) / total;
    converged = !(ratio >= mTolerance);
  }
  WritePointValues(q, *mResultMap);
  return converged;
}

NarrowbandCleanBasePlotter::NarrowbandCleanBasePlotter(ZqTimeInterval interval, bool highResolution, int blockLength,
                                                       int maximumIterations, float thresholdFraction, float loopGain)
    : NarrowbandDeconvolutionPlotter(interval, highResolution, blockLength, SideOf(highResolution, 15),
                                     SideOf(highResolution, 10)),
      mMaximumIterations(maximumIterations),
      mThresholdFraction(thresholdFraction),
      mLoopGain(loopGain) {}

bool NarrowbandCleanBasePlotter::CalculateDeconvolutionPlot(const ZqDataBlock&,
                                                            const IntensityPlotterCalculationParameters&) {
  // Each window's components only: the base averages successive maps over time.
  mResultMap->ZeroPlotData();
  std::vector<float> map = mDirtyValues;
  mPeakLimit = mThresholdFraction * *std::max_element(map.begin(), map.end());
  // The limit has to be set first, because BeginComponents of CLEAN-SC reads it to find the peaks
  // of its tiles.
  BeginComponents();
  mIterations = 0;
  for (int iteration = 0; iteration < mMaximumIterations; ++iteration) {
    const int peak = NextPeak(map);
    if (peak < 0) {
      return true;
    }
    ++mIterations;
    // NextPeak must leave this entry up to date, as CLEAN-SC does by lowering the winning tile
    // before returning its peak.
    const float peakValue = map[static_cast<size_t>(peak)];
    const float component = mLoopGain * peakValue;
    mResultMap->At(peak / mPlotHeight, peak % mPlotHeight) += component;
    RemoveComponent(peak, peakValue, component, map);
  }
  return false;
}

int NarrowbandCleanBasePlotter::NextPeak(std::vector<float>& map) { return FindPeak(map, mPeakLimit); }

NarrowbandCleanPlotter::NarrowbandCleanPlotter(ZqTimeInterval interval, bool highResolution, int blockLength,
                                               int maximumIterations, float thresholdFraction, float loopGain)
    : NarrowbandCleanBasePlotter(interval, highResolution, blockLength, maximumIterations, thresholdFraction,
                                 loopGain) {}

void NarrowbandCleanPlotter::RemoveComponent(int peak, float, float component, std::vector<float>& map) {
  // R' - c g g^H lowers g_i^H R' g_i / M^2 by c |g_i^H g|^2 / M^2 = c PSF(i, peak).
  for (size_t i = 0; i < map.size(); ++i) {
    map[i] -= component * mPointSpreadFunction.At(static_cast<int>(i), peak);
  }
}

NarrowbandCleanScPlotter::NarrowbandCleanScPlotter(ZqTimeInterval interval, bool highResolution, int blockLength,
                                                   int maximumIterations, float thresholdFraction, float loopGain)
    : NarrowbandCleanBasePlotter(interval, highResolution, blockLength, maximumIterations, thresholdFraction,
                                 loopGain) {}

void NarrowbandCleanScPlotter::BeginComponents() {
  const size_t points = mDirtyValues.size();
  const size_t blocks = static_cast<size_t>(mBlockCount);
  mRemoved.assign(blocks * blocks, std::complex<double>(0.0, 0.0));
  mComponentReal.clear();
  mComponentImaginary.clear();
  mComponentFactors.clear();
  // Every tile starts with the dirty map's peak among its points.
  const float limit = PeakLimit();
  mTiles.clear();
  for (size_t first = 0; first < points; first += mPointsPerTile) {
    // A tile without a point above the limit keeps kNoPeak and is passed over for the rest of the
    // window, since its values can only fall. LowerTile derives the same bounds from the tile's
    // index, so both must cut the points alike.
    Tile tile{0, 0.0f, ZqCleanSc::kNoPeak};
    const size_t last = std::min(points, first + mPointsPerTile);
    for (size_t i = first; i < last; ++i) {
      const float value = mDirtyValues[i];
      if (value > limit && value > tile.value) {
        tile.value = value;
        tile.peak = i;
      }
    }
    mTiles.push_back(tile);
  }
}

void NarrowbandCleanScPlotter::RemoveComponent(int peak, float peakValue, float component, std::vector<float>&) {
  // R' = R - sum of c_n h_n h_n^H is never formed. Every h_n lies in the span of the blocks'
  // spectra, h_n = sum over v of x_v a_n(v), so with y_v(i) = g_i^H x_v and u = conj(y(peak)):
  //   b(i) = g_i^H R' g_p / (M peak) = sum over v of y_v(i) a(v),
  //   a = (scale u - Q u) / (M peak),  Q <- Q + c a a^H.
  // Each point's update reads its spectra alone, never the earlier components' products; the
  // points are lowered when NextPeak needs them.
  const size_t blocks = static_cast<size_t>(mBlockCount);
  std::vector<std::complex<double>>& y = mPeakSpectra;
  y.resize(blocks);
  for (size_t v = 0; v < blocks; ++v) {
    y[v] = std::complex<double>(GetBeamSpectrum(peak, static_cast<int>(v)));
  }
  const double m = static_cast<double>(mActiveElementCount);
  const double norm = 1.0 / (m * static_cast<double>(peakValue));
  const double scale = static_cast<double>(mCrossSpectralScale);
  mCoefficients.resize(blocks);
  for (size_t v = 0; v < blocks; ++v) {
    const std::complex<double>* q = mRemoved.data() + v * blocks;
    std::complex<double> removed(0.0, 0.0);
    for (size_t w = 0; w < blocks; ++w) {
      removed += q[w] * std::conj(y[w]);
    }
    // Kept in double, since this is a difference of two terms that come close to each other as the
    // signal is taken away.
    const std::complex<double> a = norm * (scale * std::conj(y[v]) - removed);
    mCoefficients[v] = a;
    mComponentReal.push_back(static_cast<float>(a.real()));
    mComponentImaginary.push_back(static_cast<float>(a.imag()));
  }
  const double c = static_cast<double>(component);
  // This needs a second loop: each coefficient reads its row of Q as it was before this component,
  // and the update of a row needs the complete set of coefficients.
  for (size_t v = 0; v < blocks; ++v) {
    std::complex<double>* q = mRemoved.data() + v * blocks;
    const std::complex<double> ca = c * mCoefficients[v];
    for (size_t w = 0; w < blocks; ++w) {
      q[w] += ca * std::conj(mCoefficients[w]);
    }
  }
  // At the peak itself b is M^2 peak / (M peak) = M, so the factor times |b|^2 is (c / M^2) * M^2
  // = c and the point falls by exactly the component. With a peak of 2 and a gain of 0.5 it falls
  // to 1.
  mComponentFactors.push_back(static_cast<float>(c / (m * m)));
}

// Say tile A has a bound of 5 but is two components behind, and tile B has an exact 4. A is
// lowered first; if it drops to 3, B's peak is returned and the other tiles stay untouched. A tile
// is lowered at most once per call, so the loop ends.
int NarrowbandCleanScPlotter::NextPeak(std::vector<float>& map) {
  // A point only ever goes down, so a tile's peak from before its latest components bounds what
  // the tile holds now: only a tile whose bound beats every other tile's needs them, and once it
  // is lowered its peak is exact. The tile first in point order wins among equals, as its points
  // come first.
  const size_t components = mComponentFactors.size();
  for (;;) {
    Tile* best = nullptr;
    for (Tile& tile : mTiles) {
      if (tile.peak != ZqCleanSc::kNoPeak && (best == nullptr || tile.value > best->value)) {
        best = &tile;
      }
    }
    if (best == nullptr) {
      return -1;
    }
    if (best->lowered == components) {
      return static_cast<int>(best->peak);
    }
    LowerTile(static_cast<size_t>(best - mTiles.data()), map);
  }
}

// Brings one tile up to date by applying the components it has missed, in place in map. The caller
// must pass a tile that is behind: with nothing to apply, its peak would be set to kNoPeak and the
// tile would drop out of the search.
void NarrowbandCleanScPlotter::LowerTile(size_t index, std::vector<float>& map) {
  Tile& tile = mTiles[index];
  const size_t first = index * mPointsPerTile;
  const size_t last = std::min(map.size(), first + mPointsPerTile);
  const size_t blocks = static_cast<size_t>(mBlockCount);
  const ZqCleanSc::Kernel kernel = ZqCleanSc::SelectKernel();
  ZqCleanSc::ComponentUpdate update{};
  update.spectraReal = mBeamSpectraReal.data();
  update.spectraImaginary = mBeamSpectraImaginary.data();
  update.blocks = blocks;
  update.stride = mBeamSpectraStride;
  update.values = map.data();
  update.limit = PeakLimit();
  ZqCleanSc::Peak peak{0.0f, ZqCleanSc::kNoPeak};
  // The components in the order they were taken, each over the tile's points while they are near.
  for (size_t n = tile.lowered; n < mComponentFactors.size(); ++n) {
    update.coefficientsReal = mComponentReal.data() + n * blocks;
    update.coefficientsImaginary = mComponentImaginary.data() + n * blocks;
    update.factor = mComponentFactors[n];
    // Each call returns the tile's peak after that component, and a later component can move it,
    // so the last result is the one that counts.
    peak = kernel(update, first, last);
  }
  tile.lowered = mComponentFactors.size();
  tile.value = peak.value;
  tile.peak = peak.index;
}
