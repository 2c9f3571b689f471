#include <core/visualization/plotter/NarrowbandDeconvolutionPlotter.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/dsp/array/ZqSteeringMatrix.h>

#include "NarrowbandMapSupport.h"
#include "ZqCleanScKernels.h"

#include <zqf/math/linear/ZqMatrixArithmetic.h>
#include <zqf/math/linear/ZqMatrixProducts.h>
#include <zqf/memory/ZqDataBlock.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <stdexcept>

namespace {

int SideOf(bool highResolution, int base) { return base + (highResolution ? 5 : 0); }

// The first point whose value exceeds both limit and every earlier candidate; -1 for none.
int FindPeak(const std::vector<float>& values, float limit) {
  int peak = -1;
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
  mBlockCount = mBlockLength > 0 ? mSamplesPerInterval / mBlockLength : 0;
}

void NarrowbandDeconvolutionPlotter::MethodSpecificClean() {
  std::lock_guard lock(mMutex);
  mDirtyMap.reset();
}

void NarrowbandDeconvolutionPlotter::InitPlotter(ZqSize2<int> size, ZqQuad3<float> quad) {
  mDirtyMap = std::make_shared<IntensityPlot>(size, quad);
}

void NarrowbandDeconvolutionPlotter::DestroyPlotter() { mDirtyMap.reset(); }

void NarrowbandDeconvolutionPlotter::WritePointValues(const std::vector<float>& values, IntensityPlot& map) const {
  for (size_t i = 0; i < values.size(); ++i) {
    const int index = static_cast<int>(i);
    map.At(index / mPlotHeight, index % mPlotHeight) = values[i];
  }
}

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
  if (mActiveElementCount == 0) {
    mPropagationMatrix = ZqMatrix<std::complex<float>>(width * height, 0);
    mConjugatePropagation = mPropagationMatrix;
    return;
  }
  mPropagationMatrix = ZqDsp::CalculateSteeringMatrix<float>(points, active, mArrayGroup, mFrequencyHz,
                                                             static_cast<float>(settings.soundSpeedMps),
                                                             static_cast<float>(mSampleRateHz));
  mConjugatePropagation = Conjugate(mPropagationMatrix);
}

void NarrowbandDeconvolutionPlotter::CalculatePointSpreadFunction(const IntensityPlotterCalculationParameters&) {
  const int points = mPropagationMatrix.GetNumberOfRows();
  mPointSpreadFunction = ZqMatrix<float>(points, points);
  if (mActiveElementCount == 0) {
    return;
  }
  // All g_i^H g_j in one product.
  const ZqMatrix<std::complex<float>> gram = MatrixMultiply(
      mConjugatePropagation, mPropagationMatrix, ZqMatrixTransposeAction::None, ZqMatrixTransposeAction::Transpose);
  const float m = static_cast<float>(mActiveElementCount);
  const float inverseSquare = 1.0f / (m * m);
  for (int i = 0; i < points; ++i) {
    for (int j = 0; j < points; ++j) {
      mPointSpreadFunction.At(i, j) = std::norm(gram.At(i, j)) * inverseSquare;
    }
  }
}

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
      mBlockSpectra.At(v, j) = narrowband_map::SingleBinDft(rowSamples + v * mBlockLength, *mDftCoefficients);
    }
  }
  const float n = static_cast<float>(mBlockLength);
  mCrossSpectralScale = 2.0f / (n * n * static_cast<float>(k));

  // Re(g^H R g) = scale * sum over blocks of |g^H x_v|^2, for all points in one product.
  const int points = mPropagationMatrix.GetNumberOfRows();
  mBeamSpectra = MatrixMultiply(mConjugatePropagation, mBlockSpectra, ZqMatrixTransposeAction::None,
                                ZqMatrixTransposeAction::Transpose);
  const float mf = static_cast<float>(m);
  const float factor = mCrossSpectralScale / (mf * mf);
  mDirtyValues.assign(static_cast<size_t>(points), 0.0f);
  for (int i = 0; i < points; ++i) {
    float sum = 0.0f;
    for (int v = 0; v < k; ++v) {
      sum += std::norm(mBeamSpectra.At(i, v));
    }
    mDirtyValues[static_cast<size_t>(i)] = factor * sum;
  }
  WritePointValues(mDirtyValues, *mDirtyMap);
}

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
    mFrequencyHz = (settings.lowerHz + settings.upperHz) * 0.5f;
  }
  if (rebuild) {
    CalculatePropagationMatrix(*parameters);
    CalculatePointSpreadFunction(*parameters);
  }
  // Without a microphone the maps have no value: no plot.
  if (mActiveElementCount == 0) {
    return nullptr;
  }
  CalculateDelayAndSum(*window, *parameters);
  const bool ok = CalculateDeconvolutionPlot(*window, *parameters);
  auto plot = std::make_shared<IntensityPlot>();
  plot->Copy(ok ? *mResultMap : *mDirtyMap);
  return plot;
}

NarrowbandDamasPlotter::NarrowbandDamasPlotter(ZqTimeInterval interval, bool highResolution, int blockLength,
                                               int maximumSweeps, float tolerance)
    : NarrowbandDeconvolutionPlotter(interval, highResolution, blockLength, SideOf(highResolution, 15),
                                     SideOf(highResolution, 10)),
      mMaximumSweeps(maximumSweeps),
      mTolerance(tolerance) {}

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
      if (std::isnan(next)) {
        next = 0.0f;
      }
      total += q[i];
      change = std::max(change, std::fabs(next - q[i]));
      q[i] = next;
    }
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
  BeginComponents();
  mIterations = 0;
  for (int iteration = 0; iteration < mMaximumIterations; ++iteration) {
    const int peak = NextPeak(map);
    if (peak < 0) {
      return true;
    }
    ++mIterations;
    const float peakValue = map[static_cast<size_t>(peak)];
    const float component = mLoopGain * peakValue;
    mResultMap->At(peak / mPlotHeight, peak % mPlotHeight) += component;
    RemoveComponent(peak, peakValue, component, map);
  }
  return false;
}

int NarrowbandCleanBasePlotter::NextPeak(const std::vector<float>& map) { return FindPeak(map, mPeakLimit); }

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
  mNextPeakKnown = false;
  // The beam spectra block by block, real and imaginary parts apart, so that the sums over the
  // points below run on whole vectors of floats.
  const size_t points = static_cast<size_t>(mBeamSpectra.GetNumberOfRows());
  const size_t blocks = static_cast<size_t>(mBeamSpectra.GetNumberOfColumns());
  mRemoved.assign(blocks * blocks, std::complex<double>(0.0, 0.0));
  mSpectraReal.resize(points * blocks);
  mSpectraImaginary.resize(points * blocks);
  for (size_t i = 0; i < points; ++i) {
    const std::complex<float>* y = &mBeamSpectra.At(static_cast<int>(i), 0);
    for (size_t v = 0; v < blocks; ++v) {
      mSpectraReal[v * points + i] = y[v].real();
      mSpectraImaginary[v * points + i] = y[v].imag();
    }
  }
}

void NarrowbandCleanScPlotter::RemoveComponent(int peak, float peakValue, float component, std::vector<float>& map) {
  // R' = R - sum of c_n h_n h_n^H is never formed. Every h_n lies in the span of the blocks'
  // spectra, h_n = sum over v of x_v a_n(v), so with y_v(i) = g_i^H x_v and u = conj(y(peak)):
  //   b(i) = g_i^H R' g_p / (M peak) = sum over v of y_v(i) a(v),
  //   a = (scale u - Q u) / (M peak),  Q <- Q + c a a^H.
  // Each point's update reads its spectra alone, never the earlier components' products.
  const size_t points = map.size();
  const size_t blocks = static_cast<size_t>(mBeamSpectra.GetNumberOfColumns());
  const std::complex<float>* y = &mBeamSpectra.At(peak, 0);
  const double m = static_cast<double>(mActiveElementCount);
  const double norm = 1.0 / (m * static_cast<double>(peakValue));
  const double scale = static_cast<double>(mCrossSpectralScale);
  mCoefficients.resize(blocks);
  mCoefficientsReal.resize(blocks);
  mCoefficientsImaginary.resize(blocks);
  for (size_t v = 0; v < blocks; ++v) {
    const std::complex<double>* q = mRemoved.data() + v * blocks;
    std::complex<double> removed(0.0, 0.0);
    for (size_t w = 0; w < blocks; ++w) {
      removed += q[w] * std::conj(std::complex<double>(y[w]));
    }
    const std::complex<double> a = norm * (scale * std::conj(std::complex<double>(y[v])) - removed);
    mCoefficients[v] = a;
    mCoefficientsReal[v] = static_cast<float>(a.real());
    mCoefficientsImaginary[v] = static_cast<float>(a.imag());
  }
  const double c = static_cast<double>(component);
  for (size_t v = 0; v < blocks; ++v) {
    std::complex<double>* q = mRemoved.data() + v * blocks;
    const std::complex<double> ca = c * mCoefficients[v];
    for (size_t w = 0; w < blocks; ++w) {
      q[w] += ca * std::conj(mCoefficients[w]);
    }
  }
  ZqCleanSc::ComponentUpdate update{};
  update.spectraReal = mSpectraReal.data();
  update.spectraImaginary = mSpectraImaginary.data();
  update.blocks = blocks;
  update.stride = points;
  update.coefficientsReal = mCoefficientsReal.data();
  update.coefficientsImaginary = mCoefficientsImaginary.data();
  update.factor = static_cast<float>(c / (m * m));
  update.values = map.data();
  update.limit = PeakLimit();
  const ZqCleanSc::Peak next = ZqCleanSc::Update(ZqCleanSc::SelectKernel(), update, points);
  mNextPeak = next.index == ZqCleanSc::kNoPeak ? -1 : static_cast<int>(next.index);
  mNextPeakKnown = true;
}

int NarrowbandCleanScPlotter::NextPeak(const std::vector<float>& map) {
  if (mNextPeakKnown) {
    mNextPeakKnown = false;
    return mNextPeak;
  }
  return NarrowbandCleanBasePlotter::NextPeak(map);
}
