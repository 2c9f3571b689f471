#pragma once

#include <core/dsp/kernels/ZqDftCoefficients.h>
#include <core/visualization/plotter/IntensityPlotter.h>

#include <zqf/geometry/ZqPoint3.h>
#include <zqf/math/linear/ZqMatrix.h>
#include <zqf/math/linear/ZqVector.h>

#include <complex>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The sound map at one frequency by a diagonally loaded Capon beamformer. Per window: single-bin
// DFTs of K = 15 overlapping segments of every microphone that the narrowband configuration
// weights at that frequency, their cross-spectral matrix R, loaded by (mu / M) trace(R) with
// mu = 1, inverted by Cholesky, and per plot point 2 |w^H R w| / (N L) with the loaded Capon
// weights w = R_l^-1 a / (a^H R_l^-1 a). Values are linear power in the plot's row-major order.
//
// Threads: CalculatePlot on the plotter's window thread; a calculation that finds another one
// running returns no plot. MethodSpecificClean and the destructor wait for a running one.
class NarrowbandCaponPlotter : public IntensityPlotter {
 public:
  // An element that takes part: its channel index within its array and its subarray weight.
  struct ActiveElement {
    int32_t channel;
    float weight;
  };

  // 80 x 60 points with highResolution, else 40 x 30.
  NarrowbandCaponPlotter(ZqTimeInterval interval, bool highResolution);
  ~NarrowbandCaponPlotter() override;

  // ((L - overlap) K + overlap) 1.5 / sample rate.
  double GetMinimumTimeRequiredForOnePlotFrameInSeconds() override;
  // {NarrowbandPlotting}.
  std::set<BeamformingConfiguration::ConfigMainUsage> GetSupportedConfigMainUsageTypes() const override;
  // Empty when another calculation runs, when no microphone takes part, and for a silent window
  // (no signal at the frequency), whose error is logged once for each run of silent windows.
  // Throws the errors of GetFrequency (sample rate not set up) and of Invert.
  std::shared_ptr<IntensityPlot> CalculatePlot(
      std::shared_ptr<ZqDataBlock> window,
      std::shared_ptr<const IntensityPlotterCalculationParameters> parameters) override;
  // (K - 1)(L - overlap) + L.
  int GetNumberOfSamplesToAccumulate() override;
  // The segment overlap L - floor(L / 15).
  int GetNumberOfSamplesToOverlap() override;
  // Narrowband configuration, sample rate of the first array, overlap and N = L.
  void MethodSpecificSetup(ZqSize2<int> plotSize) override;
  void MethodSpecificClean() override;

  // k (sample rate / 2) / (N / 2 + 1). Throws std::runtime_error
  // "NarrowbandCaponPlotter::GetFrequency() Samplerate not initialized" before setup.
  float GetFrequency() const;
  int GetNumberOfDftBins() const;
  void SetFrequencyIndex(int k);
  // The geometric mean of the bounds, as UpdateFrequencySelection.
  void SetFrequencies(float lowerHz, float upperHz);
  // The nearest bin of frequencyHz, at least 1.
  void UpdateFrequencySelection(float frequencyHz);
  void CreateDftMatrix();
  // Active elements, R's size and the steering matrix (plot points x active elements).
  void CalculateSteeringMatrix(const IntensityPlotterCalculationParameters& parameters, float frequencyHz);
  // M x K segment spectra of the window (one row per channel of the group).
  ZqMatrix<std::complex<float>> CalculateDft(const ZqDataBlock& window) const;
  // The Capon map of the window into the plot; false, with the plot untouched, for a window
  // without signal at the frequency, whose cross-spectral matrix is zero.
  bool CalculatePlotInternal(const ZqDataBlock& window);
  // 1 within 3 r of the origin, else 0.
  static float CalculateElementWeight(float x, float y, float r);
  void InitPlotter(ZqSize2<int> size, ZqQuad3<float> quad);
  void DestroyPlotter();

  // Read access for callers that check the calculation.
  int GetFrequencyIndex() const { return mFrequencyIndex; }
  int GetDftLength() const { return mDftLength; }
  unsigned GetActiveElementCount() const { return mActiveElementCount; }
  const std::vector<std::vector<ActiveElement>>& GetActiveElements() const { return mActiveElements; }
  const ZqMatrix<std::complex<float>>& GetSteeringMatrix() const { return mSteeringMatrix; }
  const ZqMatrix<std::complex<float>>& GetCrossSpectralMatrix() const { return mCrossSpectralMatrix; }
  const ZqDsp::DftCoefficients* GetDftCoefficients() const { return mDftCoefficients.get(); }
  std::shared_ptr<IntensityPlot> GetPlot() const { return mPlot; }
  float GetDiagonalLoadingFactor() const { return mDiagonalLoadingFactor; }

 protected:
  // The configuration of the usage for the arrays (BeamformingConfiguration::Create).
  virtual std::shared_ptr<const BeamformingConfiguration> CreateBeamformingConfiguration(
      BeamformingConfiguration::ConfigMainUsage usage,
      const std::vector<ArrayDescription::MicrophoneElementVector>& elements);

 private:
  int32_t mNumberOfSegments = 15;
  std::shared_ptr<IntensityPlot> mPlot;
  ZqMatrix<std::complex<float>> mSteeringMatrix;
  ZqMatrix<std::complex<float>> mConjugateSteeringMatrix;
  int32_t mFrequencyIndex = 0;
  uint32_t mActiveElementCount = 0;
  ZqMatrix<std::complex<float>> mCrossSpectralMatrix;
  float mDiagonalLoadingFactor = 1.0f;
  double mSampleRateHz = -1.0;
  int32_t mOverlap = -1;
  std::vector<std::vector<ActiveElement>> mActiveElements;
  std::shared_ptr<const ZqDsp::DftCoefficients> mDftCoefficients;
  int32_t mDftLength = 0;
  std::vector<int64_t> mFirstRows;
  std::vector<ArrayDescription::MicrophoneElementVector> mElementVectors;
  // The current run of silent windows has been logged.
  bool mSilenceReported = false;
  std::mutex mMutex;
};
