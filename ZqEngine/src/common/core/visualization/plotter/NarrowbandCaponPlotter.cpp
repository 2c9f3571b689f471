/*
 * Turns a window of microphone samples into a sound map at one frequency bin with the Capon
 * (minimum variance) beamformer. CalculatePlot drives it: it takes over changed settings, rebuilds
 * the DFT coefficients, the active elements and the steering matrix where needed, and hands the
 * window to CalculatePlotInternal. There the spectra of overlapping segments give an averaged
 * cross-spectral matrix, whose loaded inverse yields the power at each map point.
 * MethodSpecificSetup has to run first, because it supplies the sample rate, the overlap and the
 * DFT length. CalculatePlot holds mMutex while it works on the kept plot, and its caller gets a
 * copy.
 */
#include <core/visualization/plotter/NarrowbandCaponPlotter.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/beamforming/config/SubarrayConfiguration.h>
#include <core/dsp/array/ZqSteeringMatrix.h>

#include "NarrowbandMapSupport.h"

#include <zqf/log/ZqLog.h>
#include <zqf/math/linear/ZqMatrixArithmetic.h>
#include <zqf/math/linear/ZqMatrixOperationsBlas.h>
#include <zqf/math/linear/ZqMatrixProducts.h>
#include <zqf/memory/ZqDataBlock.h>

#include <cmath>
#include <stdexcept>

NarrowbandCaponPlotter::NarrowbandCaponPlotter(ZqTimeInterval interval, bool highResolution)
    : IntensityPlotter(interval, highResolution ? 80 : 40, highResolution ? 60 : 30) {}

NarrowbandCaponPlotter::~NarrowbandCaponPlotter() {
  std::lock_guard lock(mMutex);
  mPlot.reset();
}

// The sample count equals that of GetNumberOfSamplesToAccumulate, and the factor 1.5 asks for half
// as much again. With 1024 samples, 8 segments and an overlap of 896 it is 128 * 8 + 896 = 1920
// samples, so 2880 / 48000 = 0.06 s at 48 kHz.
double NarrowbandCaponPlotter::GetMinimumTimeRequiredForOnePlotFrameInSeconds() {
  const int hop = mSamplesPerInterval - mOverlap;
  const int samples = hop * mNumberOfSegments + mOverlap;
  return static_cast<double>(samples) * 1.5 / mSampleRateHz;
}

std::set<BeamformingConfiguration::ConfigMainUsage> NarrowbandCaponPlotter::GetSupportedConfigMainUsageTypes() const {
  return {BeamformingConfiguration::NarrowbandPlotting};
}

int NarrowbandCaponPlotter::GetNumberOfSamplesToAccumulate() {
  return (mNumberOfSegments - 1) * (mSamplesPerInterval - mOverlap) + mSamplesPerInterval;
}

int NarrowbandCaponPlotter::GetNumberOfSamplesToOverlap() { return mOverlap; }

std::shared_ptr<const BeamformingConfiguration> NarrowbandCaponPlotter::CreateBeamformingConfiguration(
    BeamformingConfiguration::ConfigMainUsage usage,
    const std::vector<ArrayDescription::MicrophoneElementVector>& elements) {
  return BeamformingConfiguration::Create(usage, elements, mArrayGroup, nullptr);
}

void NarrowbandCaponPlotter::MethodSpecificSetup(ZqSize2<int>) {
  // An empty mPlot makes CalculatePlot take its creation branch, which renews the DFT coefficients
  // and the steering data that depend on the arrays and the sample rate read here.
  mPlot.reset();
  mElementVectors = ArrayConfiguration::ExtractMicrophoneElementVectors(mArrayConfigurations);
  SetBeamformingConfiguration(
      CreateBeamformingConfiguration(BeamformingConfiguration::NarrowbandPlotting, mElementVectors));
  mFirstRows = narrowband_map::FirstRows(mChannelsPerStream);
  mSampleRateHz = mArrayConfigurations.front()->GetArraySampleRate();
  // The hop becomes mSamplesPerInterval / mNumberOfSegments in whole samples: 1024 samples and 8
  // segments give a hop of 128 and an overlap of 896.
  mOverlap = mSamplesPerInterval - mSamplesPerInterval / mNumberOfSegments;
  mDftLength = mSamplesPerInterval;
}

void NarrowbandCaponPlotter::MethodSpecificClean() {
  std::lock_guard lock(mMutex);
  mPlot.reset();
}

// Uses the same bin spacing as UpdateFrequencySelection, so the two must change together. Throws
// while the sample rate is unset (-1 or NaN), which stops CalculatePlot before it builds a
// steering matrix from it.
float NarrowbandCaponPlotter::GetFrequency() const {
  if (mSampleRateHz == -1.0 || std::isnan(mSampleRateHz)) {
    throw std::runtime_error("NarrowbandCaponPlotter::GetFrequency() Samplerate not initialized");
  }
  const double binWidthHz = (mSampleRateHz * 0.5) / static_cast<double>(mDftLength / 2 + 1);
  return static_cast<float>(binWidthHz) * static_cast<float>(mFrequencyIndex);
}

int NarrowbandCaponPlotter::GetNumberOfDftBins() const { return mDftLength / 2 + 1; }

void NarrowbandCaponPlotter::SetFrequencyIndex(int k) {
  mFrequencyIndex = k;
  CreateDftMatrix();
}

// Reduces the band to its geometric mean, the middle on a logarithmic scale: 500 to 2000 Hz gives
// 1000 Hz, not 1250.
void NarrowbandCaponPlotter::SetFrequencies(float lowerHz, float upperHz) {
  const float lowerLog = std::log10(lowerHz);
  const float upperLog = std::log10(upperHz);
  const float centreHz =
      static_cast<float>(std::pow(10.0, static_cast<double>(lowerLog + (upperLog - lowerLog) * 0.5f)));
  UpdateFrequencySelection(centreHz);
}

void NarrowbandCaponPlotter::UpdateFrequencySelection(float frequencyHz) {
  const float scaled = static_cast<float>(mDftLength / 2 + 1) * frequencyHz;
  const float x = static_cast<float>(static_cast<double>(scaled) / (mSampleRateHz * 0.5));
  int k = static_cast<int>(std::round(x));
  // A NaN or a bin below the first (including 0 Hz) becomes bin 1.
  if (!(x >= 1.0f) || k < 1) {
    k = 1;
  }
  mFrequencyIndex = k;
  CreateDftMatrix();
}

void NarrowbandCaponPlotter::CreateDftMatrix() {
  if (mDftLength <= 0) {
    return;
  }
  mDftCoefficients = std::make_shared<const ZqDsp::DftCoefficients>(ZqVector<int>{mFrequencyIndex}, mDftLength,
                                                                    mDftLength - mSamplesPerInterval);
}

// Picks the microphones that count at this frequency and keeps their columns of the steering
// matrix. The order of picking, array by array and element by element, is also the row order of
// the spectra in CalculateDft; if the two differed, phases would be matched to the wrong
// microphones. Without a beamforming configuration the lists stay empty and CalculatePlot returns
// no map.
void NarrowbandCaponPlotter::CalculateSteeringMatrix(const IntensityPlotterCalculationParameters& parameters,
                                                     float frequencyHz) {
  const narrowband_map::Settings settings(parameters);
  mActiveElements.clear();
  std::vector<int> steeringColumns;
  int firstColumn = 0;
  for (size_t a = 0; a < mArrayConfigurations.size(); ++a) {
    const ArrayConfiguration& array = *mArrayConfigurations[a];
    const auto& elements = array.GetMicrophoneElements();
    const auto disabled = array.GetDisabledMicrophones();
    const double beamformerRateHz = array.GetBeamformerSampleRate();
    std::vector<ActiveElement> list;
    if (settings.configuration) {
      const size_t subarray = settings.configuration->GetSubarrayIndexForFrequency(beamformerRateHz, frequencyHz);
      const SubarrayConfiguration& weights =
          settings.configuration->GetSubarrayConfiguration(beamformerRateHz, subarray);
      for (size_t m = 0; m < elements.size(); ++m) {
        if (disabled.count(elements[m].name) != 0) {
          continue;
        }
        // The weight serves as a selection: zero or NaN leaves the microphone out, while
        // CalculateDft reads the channel and does not scale by the weight.
        const float weight = weights.GetElementWeight(a, elements[m], *mArrayGroup, mElementVectors);
        if (weight == 0.0f || std::isnan(weight)) {
          continue;
        }
        list.push_back({static_cast<int32_t>(elements[m].index), weight});
        steeringColumns.push_back(firstColumn + static_cast<int>(m));
      }
    }
    // Counts the skipped elements too, since the full matrix is computed from mElementVectors and
    // not from the picked ones. With arrays of 4 and 3 elements, the second element of the second
    // array is column 4 + 1 = 5.
    firstColumn += static_cast<int>(elements.size());
    mActiveElements.push_back(std::move(list));
  }
  const int m = static_cast<int>(steeringColumns.size());
  mActiveElementCount = static_cast<uint32_t>(m);
  mCrossSpectralMatrix = ZqMatrix<std::complex<float>>(m, m);

  const auto coordinates = mPlot->PlotRoomCoordinates();
  const int p = coordinates->GetNumberOfElements();
  ZqVector<ZqPoint3<float>> points(p);
  for (int i = 0; i < p; ++i) {
    points[i] = coordinates->At(i);
  }
  const ZqMatrix<std::complex<float>> full = ZqDsp::CalculateSteeringMatrix<float>(
      points, mElementVectors, mArrayGroup, frequencyHz, static_cast<float>(settings.soundSpeedMps),
      static_cast<float>(mSampleRateHz));
  mSteeringMatrix = ZqMatrix<std::complex<float>>(p, m);
  for (int i = 0; i < p; ++i) {
    for (int j = 0; j < m; ++j) {
      mSteeringMatrix.At(i, j) = full.At(i, steeringColumns[static_cast<size_t>(j)]);
    }
  }
  mConjugateSteeringMatrix = Conjugate(mSteeringMatrix);
}

ZqMatrix<std::complex<float>> NarrowbandCaponPlotter::CalculateDft(const ZqDataBlock& window) const {
  const int hop = mSamplesPerInterval - mOverlap;
  const narrowband_map::WindowRows rows(window, mChannelsPerStream,
                                        const_cast<NarrowbandCaponPlotter*>(this)->GetNumberOfSamplesToAccumulate(),
                                        "NarrowbandCaponPlotter::CalculateDft()");
  ZqMatrix<std::complex<float>> spectra(static_cast<int>(mActiveElementCount), mNumberOfSegments);
  int j = 0;
  for (size_t a = 0; a < mActiveElements.size(); ++a) {
    for (const ActiveElement& element : mActiveElements[a]) {
      // A negative channel is passed on as -1; added to mFirstRows it could point to a row of the
      // array before.
      const float* rowSamples = rows.Row(element.channel < 0 ? -1 : mFirstRows[a] + element.channel);
      for (int s = 0; s < mNumberOfSegments; ++s) {
        ZqDsp::CalculateDft<float>(*mDftCoefficients, rowSamples + s * hop, &spectra.At(j, s));
      }
      ++j;
    }
  }
  return spectra;
}

bool NarrowbandCaponPlotter::CalculatePlotInternal(const ZqDataBlock& window) {
  const int m = static_cast<int>(mActiveElementCount);
  const ZqMatrix<std::complex<float>> spectra = CalculateDft(window);

  // R = X X^H / K into the kept storage.
  const ZqMatrix<std::complex<float>> product =
      MatrixMultiply(spectra, spectra, ZqMatrixTransposeAction::None, ZqMatrixTransposeAction::ConjugateTranspose);
  const float inverseSegments = 1.0f / static_cast<float>(mNumberOfSegments);
  std::complex<float> trace(0.0f, 0.0f);
  for (int r = 0; r < m; ++r) {
    for (int c = 0; c < m; ++c) {
      mCrossSpectralMatrix.At(r, c) = product.At(r, c) * inverseSegments;
    }
    trace += mCrossSpectralMatrix.At(r, r);
  }
  // No signal at the frequency (silence): R and R_l are zero and cannot be inverted.
  if (trace == std::complex<float>(0.0f, 0.0f)) {
    return false;
  }
  // The loading is mDiagonalLoadingFactor times the mean of the diagonal, so it follows the signal
  // level: a trace of 8 over 4 microphones and a factor of 0.01 add 0.02 to each diagonal entry.
  // It is needed because the rank of R is at most mNumberOfSegments, so R is singular when there
  // are more microphones than segments.
  const std::complex<float> loading = trace * (mDiagonalLoadingFactor / static_cast<float>(m));
  // The loading goes into a copy and shapes the weights alone; the power below comes from the
  // spectra and thus from the unloaded R.
  ZqMatrix<std::complex<float>> loaded = mCrossSpectralMatrix;
  for (int r = 0; r < m; ++r) {
    loaded.At(r, r) += loading;
  }
  mCrossSpectralMatrix.MarkAs(ZqMatrixType::Hermitian);
  loaded.MarkAs(ZqMatrixType::Hermitian);
  ZqMatrix<std::complex<float>> inverse = Invert(loaded);
  MirrorHermitianUpper(inverse);
  inverse.MarkAs(ZqMatrixType::General);

  // All points at once: row p of T is (R_l^-1 a_p)^T, and row p of W holds x_s^H t_p for every
  // segment s, so that t^H R t = sum over s of |x_s^H t| ^ 2 / K.
  const ZqMatrix<std::complex<float>> t =
      MatrixMultiply(mSteeringMatrix, inverse, ZqMatrixTransposeAction::None, ZqMatrixTransposeAction::Transpose);
  const ZqMatrix<std::complex<float>> w = MatrixMultiply(t, Conjugate(spectra));

  // If the DFT sums samples without scaling, a sine of amplitude 1 centred on the bin has |X| = N
  // / 2, and 2 / N^2 times its square is 0.5, the sine's mean square.
  const float scale = 2.0f / static_cast<float>(mDftLength * mSamplesPerInterval);
  const int points = mSteeringMatrix.GetNumberOfRows();
  for (int p = 0; p < points; ++p) {
    const std::complex<float>* a = &mConjugateSteeringMatrix.At(p, 0);
    const std::complex<float>* tp = &t.At(p, 0);
    // d is the real part of a^H R_l^-1 a, whose imaginary part vanishes for a Hermitian inverse.
    // The Capon weights are t / d, so the power t^H R t is divided by d twice.
    float d = 0.0f;
    for (int j = 0; j < m; ++j) {
      d += a[j].real() * tp[j].real() - a[j].imag() * tp[j].imag();
    }
    const std::complex<float>* wp = &w.At(p, 0);
    float v = 0.0f;
    for (int s = 0; s < mNumberOfSegments; ++s) {
      v += std::norm(wp[s]);
    }
    v *= inverseSegments;
    mPlot->At(p) = scale * v / (d * d);
  }
  return true;
}

std::shared_ptr<IntensityPlot> NarrowbandCaponPlotter::CalculatePlot(
    std::shared_ptr<ZqDataBlock> window, std::shared_ptr<const IntensityPlotterCalculationParameters> parameters) {
  // A call that arrives while another holds the mutex gives up its frame instead of waiting.
  std::unique_lock lock(mMutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    return nullptr;
  }
  const narrowband_map::Settings settings(*parameters);
  // The steering vectors and the weighted elements belong to the frequency: a new frequency
  // selection rebuilds them too, so that they match the bin of the DFT coefficients.
  bool rebuild = settings.SteeringChanged() || settings.envelopeChanged;
  if (settings.sizeChanged || !mPlot) {
    mPlot = std::make_shared<IntensityPlot>(settings.size, settings.quad);
    CreateDftMatrix();
    rebuild = true;
  }
  // The frequency has to be set before the rebuild, as GetFrequency derives its value from
  // mFrequencyIndex.
  if (settings.frequencyChanged) {
    SetFrequencies(settings.lowerHz, settings.upperHz);
  }
  if (rebuild) {
    if (settings.quadChanged) {
      mPlot = std::make_shared<IntensityPlot>(settings.size, settings.quad);
    }
    CalculateSteeringMatrix(*parameters, GetFrequency());
  }
  // Without a microphone at this frequency the map has no value: no plot.
  if (mActiveElementCount == 0 || !mDftCoefficients) {
    return nullptr;
  }
  if (!CalculatePlotInternal(*window)) {
    // Silence lasts for many windows: one line when it starts.
    if (!mSilenceReported) {
      ZqPrintError(
          "NarrowbandCaponPlotter::CalculatePlot: silent window at %.1f Hz, matrix not invertible; no map "
          "until sound returns",
          static_cast<double>(GetFrequency()));
      mSilenceReported = true;
    }
    return nullptr;
  }
  mSilenceReported = false;
  auto plot = std::make_shared<IntensityPlot>();
  plot->Copy(*mPlot);
  return plot;
}

// Gives 1 inside a circle of radius 3r, edge included, and 0 outside. For r = 0.1 the point (0.2,
// 0.2) lies at 0.283 and counts, while (0.3, 0.1) at 0.316 does not.
float NarrowbandCaponPlotter::CalculateElementWeight(float x, float y, float r) {
  return std::sqrt(x * x + y * y) <= 3.0f * r ? 1.0f : 0.0f;
}

void NarrowbandCaponPlotter::InitPlotter(ZqSize2<int> size, ZqQuad3<float> quad) {
  mPlot = std::make_shared<IntensityPlot>(size, quad);
  CreateDftMatrix();
}

void NarrowbandCaponPlotter::DestroyPlotter() { mPlot.reset(); }
