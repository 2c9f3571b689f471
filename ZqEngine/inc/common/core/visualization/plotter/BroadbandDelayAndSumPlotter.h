#pragma once

#include <core/dsp/fft/ZqRealFourierTransform.h>
#include <core/visualization/plotter/IntensityPlotter.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/geometry/ZqPoint2.h>
#include <zqf/memory/ZqPowerOf2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace ZqBeamSum {
struct Kernels;
struct PairRows;
}  // namespace ZqBeamSum

// The broadband sound map. For every plot point a time-domain delay-and-sum beam over the
// weighted microphones of all arrays (whole-sample delays, weights from the beamforming
// configuration's subarray for the centre frequency), its power spectrum weighted per bin by the
// sound weighting and the squared frequency envelope, summed into the point's linear value. The
// points are computed in chunks of 8 to 32, each taken by whichever is free of the calling thread
// and the process's long-lived "DAS Plot Calc." workers (jobs "DAS Plot Calc." on the Internal
// pool while another plotter's map holds the workers); an optional eraser point removes that
// point's beam (-30 dB) from the microphone signals first.
//
// Window: float rows of A = samples per interval + 2 D samples, one per channel, the arrays'
// rows one after the other. A point's beam reads N = samples per interval samples of each row
// from offset d + D, d its whole-sample delay clamped to -D..D.
//
// Threads: CalculatePlot on the plotter's window thread, at most one at a time (a busy
// calculation gives no plot for the window); MethodSpecificClean waits for a running one.
class BroadbandDelayAndSumPlotter : public IntensityPlotter {
 public:
  // 0: 14 x 10, low-resolution element set; 1: 14 x 10 and 2: 28 x 20, high-resolution set.
  enum PlottingMode : int32_t { LowResolution = 0, HighResolution = 1, HighResolutionLarge = 2 };
  enum ElementSetSize : int32_t { LowResolutionElements = 0, HighResolutionElements = 1 };

  struct PlotPoint {
    BroadbandDelayAndSumPlotter* owner = nullptr;
    int index = 0;
    std::shared_ptr<ZqDataBlock> window;
    // Per array, one window offset (in samples) per weighted microphone of that array.
    std::vector<std::vector<int>> offsets;
    bool calculated = false;
    // The worker that calculated the point last (its FFT also serves CalculatePlotPointValue).
    uint64_t listIndex = 0;
  };
  // (element index, weight) of the microphones that take part, per array.
  using WeightedMicrophones = std::vector<std::vector<std::pair<int, float>>>;

  BroadbandDelayAndSumPlotter(ZqTimeInterval interval, PlottingMode mode);
  ~BroadbandDelayAndSumPlotter() override;

  // Keeps one eraser point: a point not yet stored replaces the stored one.
  void SetEraserPointInNormalizedXY(float x, float y);
  void ResetEraser();
  // The linear plot index of a normalised point (clamped to the border).
  static int CalculateEraserPointIndex(ZqPoint2<float> point, ZqSize2<int> size);

  // 2 A / sample rate.
  double GetMinimumTimeRequiredForOnePlotFrameInSeconds() override;
  // {2, 3}.
  std::set<BeamformingConfiguration::ConfigMainUsage> GetSupportedConfigMainUsageTypes() const override;
  std::shared_ptr<IntensityPlot> CalculatePlot(
      std::shared_ptr<ZqDataBlock> window,
      std::shared_ptr<const IntensityPlotterCalculationParameters> parameters) override;
  int GetNumberOfSamplesToAccumulate() override;
  int GetNumberOfSamplesToOverlap() override;
  // Configuration, D, FFT size and objects, unit envelope. Throws std::runtime_error "SoundSpeed
  // is wrong" while the sound speed is unset.
  void MethodSpecificSetup(ZqSize2<int> plotSize) override;
  void MethodSpecificClean() override;

  // Steps of the calculation (on the window thread, under the calculation mutex).
  void AllocatePlot(ZqSize2<int> size, ZqQuad3<float> quad);
  void CalculatePhaseOffets(std::shared_ptr<const IntensityPlotterCalculationParameters> parameters);
  // Accepts A-weighting, C-weighting, 3 and 4; else throws std::runtime_error "void
  // BroadbandDelayAndSumPlotter::UpdateSoundWeighting(ZqWeightings::SoundWeighting): Invalid or
  // unsupported sound weighting.".
  void UpdateSoundWeighting(ZqWeightings::SoundWeighting weighting);
  // Squared envelope per bin and the centre frequency. Throws std::bad_function_call when empty.
  void UpdateEnvelopeWeighting(std::function<float(float)> envelope);
  // The point's delay-and-sum beam over N samples of its window.
  std::vector<float> CalculateEraserData(std::shared_ptr<PlotPoint> point);
  void LaunchPlotCalculationThreads(std::shared_ptr<const IntensityPlotterCalculationParameters> parameters);
  // The point's value by the plain formula: one weighted add per microphone, one FFT.
  void CalculatePlotPointValue(PlotPoint* point);
  void StorePointValue(PlotPoint* point, float value);

  // Read access for callers that check the geometry and the weights.
  const std::vector<std::shared_ptr<PlotPoint>>& GetPlotPoints() const { return mPlotPoints; }
  std::shared_ptr<IntensityPlot> GetWorkingPlot() const { return mWorkingPlot; }
  const WeightedMicrophones& GetWeightedMicrophones() const { return mWeightedMicrophones; }
  const std::vector<float>& GetCombinedWeights() const { return mCombinedWeights; }
  const std::vector<float>& GetSoundWeightingFactors() const { return mSoundWeightingFactors; }
  const std::vector<float>& GetFrequencyEnvelope() const { return mFrequencyEnvelope; }
  float GetCentreFrequency() const { return mCentreFrequencyHz; }
  int GetMaximumDelay() const { return mMaximumDelay; }
  ZqPowerOf2 GetFftSize() const { return mFftSize; }
  ElementSetSize GetElementSetSize() const { return mElementSetSize; }

 protected:
  // The configuration of the usage for the arrays (BeamformingConfiguration::Create).
  virtual std::shared_ptr<const BeamformingConfiguration> CreateBeamformingConfiguration(
      BeamformingConfiguration::ConfigMainUsage usage,
      const std::vector<ArrayDescription::MicrophoneElementVector>& elements);

 private:
  struct ListWorkspace;

  void RebuildCombinedWeights();
  // Points first to last (exclusive) with the workspace and FFT of worker.
  void CalculatePointBlock(size_t first, size_t last, size_t worker, ListWorkspace& workspace,
                           const ZqBeamSum::Kernels& kernels);
  // The pairs' rows and classes from mFlatOffsets and mFlatWeights, and the beams' layout.
  void BuildPointPairs();
  // The samples of the second beam of each pair of the block its shifted sums leave out.
  void CompletePairEdges(size_t first, size_t count, float* beams) const;
  float PointValueFromBeam(float* beam, ListWorkspace& workspace, ZqFft::ZqRealFourierTransform& fft) const;

  std::vector<float> mSoundWeightingFactors;
  std::shared_ptr<IntensityPlot> mWorkingPlot;
  std::vector<std::shared_ptr<PlotPoint>> mPlotPoints;
  std::vector<int64_t> mFirstRows;
  std::vector<std::shared_ptr<ZqFft::ZqRealFourierTransform>> mFfts;
  ZqPowerOf2 mFftSize{0};
  int mMaximumDelay = 0;
  double mSampleRateHz = 0.0;
  double mBeamformerSampleRateHz = 0.0;
  std::recursive_mutex mCalculationMutex;
  WeightedMicrophones mWeightedMicrophones;
  bool mCombinedWeightsStale = true;
  std::vector<float> mCombinedWeights;
  // Per bin twice (for its real and its imaginary value), its combined weight times the power
  // spectral density's normalisation; rebuilt with mCombinedWeights.
  std::vector<float> mSpectrumWeights;
  std::vector<float> mFrequencyEnvelope;
  float mCentreFrequencyHz = 0.0f;
  // GetBeamValueCorrectionFactor of the FFT size and interval, set up with them.
  double mBeamValueCorrection = 0.0;
  ElementSetSize mElementSetSize;

  std::vector<ArrayDescription::MicrophoneElementVector> mElementVectors;
  // Flat form of the weighted microphones for the block kernel: weights in array then list
  // order, and per point the absolute window offsets in the same order.
  std::vector<float> mFlatWeights;
  std::vector<int> mFlatOffsets;
  // Points 2k and 2k + 1 summed together from the same loads: per pair, each group of rows in the
  // order of the second point's offset minus the first's (the shift), with the first point's
  // offsets and the rows' weights in that order, and the group's runs of equal shift. A workspace
  // keeps a margin of mBeamMargin samples (the largest shift) before and after each beam; beams
  // lie mBeamStride floats apart.
  std::vector<int> mPairOffsets;
  std::vector<float> mPairWeights;
  std::vector<ZqBeamSum::PairRows> mPairClasses;
  // Per pair and group, its first entry in mPairClasses; one more entry at the end.
  std::vector<size_t> mPairClassStarts;
  size_t mBeamMargin = 0;
  size_t mBeamStride = 0;
  std::vector<std::unique_ptr<ListWorkspace>> mWorkspaces;
};
