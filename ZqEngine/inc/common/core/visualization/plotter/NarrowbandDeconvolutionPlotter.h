#pragma once

#include <core/dsp/kernels/ZqDftCoefficients.h>
#include <core/visualization/plotter/IntensityPlotter.h>

#include <zqf/math/linear/ZqMatrix.h>

#include <complex>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The base of the deconvolved narrowband maps. Per window of K blocks of N samples: the block
// spectra at the selected bin of every enabled microphone, the delay-and-sum map over the grid
// (the dirty map, Re(g^H R g) / M^2 with R = 2 / (N^2 K) sum of x x^H), then the subclass's
// deconvolution into the result map. The propagation matrix G (one steering row per point) and
// the point-spread function PSF(i, j) = |g_i^H g_j|^2 / M^2 (for the methods that read it) are
// rebuilt only when the geometry, the configuration, the sound speed, the elements or the
// frequency change.
//
// Point i is plot column i / height, row i % height. Values are linear power. A successful
// deconvolution publishes the result map, a failed one the dirty map; no microphone enabled
// publishes nothing.
//
// Threads: CalculatePlot on the plotter's window thread; a calculation that finds another one
// running returns no plot. MethodSpecificClean waits for a running one.
class NarrowbandDeconvolutionPlotter : public IntensityPlotter {
 public:
  // K N / sample rate.
  double GetMinimumTimeRequiredForOnePlotFrameInSeconds() override;
  // {Unknown}.
  std::set<BeamformingConfiguration::ConfigMainUsage> GetSupportedConfigMainUsageTypes() const override;
  std::shared_ptr<IntensityPlot> CalculatePlot(
      std::shared_ptr<ZqDataBlock> window,
      std::shared_ptr<const IntensityPlotterCalculationParameters> parameters) override;
  // K N.
  int GetNumberOfSamplesToAccumulate() override;
  // 0.
  int GetNumberOfSamplesToOverlap() override;
  // Sample rate of the first array, K = floor(L / N).
  void MethodSpecificSetup(ZqSize2<int> plotSize) override;
  void MethodSpecificClean() override;

  // Active elements, the bin of the frequency, DFT coefficients and G. Throws
  // std::runtime_error when the sample rate is not set up.
  void CalculatePropagationMatrix(const IntensityPlotterCalculationParameters& parameters);
  void CalculatePointSpreadFunction(const IntensityPlotterCalculationParameters& parameters);
  // Block spectra and the dirty map of the window.
  void CalculateDelayAndSum(const ZqDataBlock& window, const IntensityPlotterCalculationParameters& parameters);
  // Deconvolves into the result map; true when the result map is to be published.
  virtual bool CalculateDeconvolutionPlot(const ZqDataBlock& window,
                                          const IntensityPlotterCalculationParameters& parameters) = 0;
  void InitPlotter(ZqSize2<int> size, ZqQuad3<float> quad);
  void DestroyPlotter();

  // Read access for callers that check the calculation.
  float GetFrequency() const { return mFrequencyHz; }
  int GetFrequencyIndex() const { return mFrequencyIndex; }
  int GetBlockLength() const { return mBlockLength; }
  int GetBlockCount() const { return mBlockCount; }
  int GetActiveElementCount() const { return mActiveElementCount; }
  const ZqMatrix<std::complex<float>>& GetPropagationMatrix() const { return mPropagationMatrix; }
  const ZqMatrix<float>& GetPointSpreadFunction() const { return mPointSpreadFunction; }
  // K x M block spectra of the last window.
  const ZqMatrix<std::complex<float>>& GetBlockSpectra() const { return mBlockSpectra; }
  // g_i^H x_v of the last window for point i and block v (both in range).
  std::complex<float> GetBeamSpectrum(int point, int block) const {
    const size_t at = static_cast<size_t>(block) * mBeamSpectraStride + static_cast<size_t>(point);
    return {mBeamSpectraReal[at], mBeamSpectraImaginary[at]};
  }
  // R of the last window, M x M, formed from the block spectra on request.
  ZqMatrix<std::complex<float>> GetCrossSpectralMatrix() const;
  std::shared_ptr<IntensityPlot> GetDirtyMap() const { return mDirtyMap; }
  std::shared_ptr<IntensityPlot> GetResultMap() const { return mResultMap; }
  // The dirty map in point order.
  const std::vector<float>& GetDirtyValues() const { return mDirtyValues; }
  // Window rows of the active elements, in column order of G.
  const std::vector<int64_t>& GetActiveRows() const { return mActiveRows; }

 protected:
  NarrowbandDeconvolutionPlotter(ZqTimeInterval interval, bool highResolution, int blockLength, int width, int height);

  // Whether the deconvolution reads the point-spread function (P x P floats, built with the
  // propagation matrix); without it the function stays empty.
  virtual bool UsesPointSpreadFunction() const { return true; }
  // Writes values (point order) into map.
  void WritePointValues(const std::vector<float>& values, IntensityPlot& map) const;

  std::shared_ptr<IntensityPlot> mDirtyMap;
  std::shared_ptr<IntensityPlot> mResultMap;
  double mSampleRateHz = 0.0;
  std::mutex mMutex;
  float mFrequencyHz = 1000.0f;
  int32_t mBlockLength;
  int32_t mBlockCount = 0;
  int32_t mActiveElementCount = 0;
  int32_t mFrequencyIndex = 0;
  std::shared_ptr<const ZqDsp::DftCoefficients> mDftCoefficients;
  ZqMatrix<std::complex<float>> mPropagationMatrix;
  // G again, for the product of every window: by groups of 16 points, microphone after
  // microphone, the group's real parts and then its imaginary parts (points past the last zero).
  std::vector<float> mSteeringGroups;
  ZqMatrix<float> mPointSpreadFunction;
  ZqMatrix<std::complex<float>> mBlockSpectra;
  // The block spectra again, microphone after microphone, real and imaginary parts apart.
  std::vector<float> mBlockReal;
  std::vector<float> mBlockImaginary;
  // g_i^H x_v for point i and block v, the dirty map's and CLEAN-SC's products: block after
  // block, each in point order from v * mBeamSpectraStride, real and imaginary parts apart.
  std::vector<float> mBeamSpectraReal;
  std::vector<float> mBeamSpectraImaginary;
  size_t mBeamSpectraStride = 0;
  // 2 / (N^2 K): R = scale times the sum of x_v x_v^H.
  float mCrossSpectralScale = 0.0f;
  std::vector<float> mDirtyValues;
  std::vector<int64_t> mActiveRows;
  int mPlotHeight = 0;
};

// DAMAS: Gauss-Seidel sweeps on PSF q = dirty map with q >= 0, starting from the dirty map, until
// max |change| P / sum(q) is below the tolerance.
class NarrowbandDamasPlotter : public NarrowbandDeconvolutionPlotter {
 public:
  // 20 x 15 points with highResolution, else 15 x 10.
  NarrowbandDamasPlotter(ZqTimeInterval interval, bool highResolution, int blockLength, int maximumSweeps,
                         float tolerance);
  // The last iterate into the result map; true when it converged.
  bool CalculateDeconvolutionPlot(const ZqDataBlock& window,
                                  const IntensityPlotterCalculationParameters& parameters) override;
  // Sweeps of the last calculation.
  int GetSweepCount() const { return mSweeps; }
  int GetMaximumSweeps() const { return mMaximumSweeps; }
  float GetTolerance() const { return mTolerance; }

 private:
  int32_t mMaximumSweeps;
  float mTolerance;
  int mSweeps = 0;
};

// What CLEAN and CLEAN-SC share: repeatedly take loop gain times the highest point of the map
// into the result and remove that component from the map (the subclass says how), until no point
// exceeds the threshold fraction of the dirty map's maximum; false when the iterations run out
// first. The result map is cleared for every window.
class NarrowbandCleanBasePlotter : public NarrowbandDeconvolutionPlotter {
 public:
  bool CalculateDeconvolutionPlot(const ZqDataBlock& window,
                                  const IntensityPlotterCalculationParameters& parameters) override;
  // Components taken in the last calculation.
  int GetIterationCount() const { return mIterations; }
  int GetMaximumIterations() const { return mMaximumIterations; }
  float GetThresholdFraction() const { return mThresholdFraction; }
  float GetLoopGain() const { return mLoopGain; }

 protected:
  // 20 x 15 points with highResolution, else 15 x 10.
  NarrowbandCleanBasePlotter(ZqTimeInterval interval, bool highResolution, int blockLength, int maximumIterations,
                             float thresholdFraction, float loopGain);

  // Called once per window before the first component.
  virtual void BeginComponents() {}
  // Lowers map (point order) by what the component at point peak, of map value peakValue and
  // strength component (loop gain times peakValue), contributes to every point.
  virtual void RemoveComponent(int peak, float peakValue, float component, std::vector<float>& map) = 0;
  // The point of the next component: the first of the map's highest points above PeakLimit()
  // and above zero, -1 where there is none. A subclass may lower points of map that it still
  // owes earlier components here; the peak's value is then up to date.
  virtual int NextPeak(std::vector<float>& map);
  // This window's threshold, the threshold fraction of the dirty map's maximum.
  float PeakLimit() const { return mPeakLimit; }

 private:
  int32_t mMaximumIterations;
  float mThresholdFraction;
  float mLoopGain;
  int mIterations = 0;
  float mPeakLimit = 0.0f;
};

// CLEAN: removes the peak's point source, R' <- R' - c g g^H, which lowers every point i by
// c PSF(i, peak).
class NarrowbandCleanPlotter : public NarrowbandCleanBasePlotter {
 public:
  NarrowbandCleanPlotter(ZqTimeInterval interval, bool highResolution, int blockLength, int maximumIterations,
                         float thresholdFraction, float loopGain);

 protected:
  void RemoveComponent(int peak, float peakValue, float component, std::vector<float>& map) override;
};

// CLEAN-SC: removes the part of the cross-spectral matrix coherent with the peak,
// h = R' g / (M peak), R' <- R' - c h h^H.
class NarrowbandCleanScPlotter : public NarrowbandCleanBasePlotter {
 public:
  NarrowbandCleanScPlotter(ZqTimeInterval interval, bool highResolution, int blockLength, int maximumIterations,
                           float thresholdFraction, float loopGain);

 protected:
  // The components' products come from the window's beam spectra, never from the function.
  bool UsesPointSpreadFunction() const override { return false; }
  void BeginComponents() override;
  // Keeps the component; its points are lowered by NextPeak.
  void RemoveComponent(int peak, float peakValue, float component, std::vector<float>& map) override;
  // Lowers the points of the tiles that may hold the peak by the components they are owed; the
  // others keep them owed (their values are then too high, never too low).
  int NextPeak(std::vector<float>& map) override;
  // Points per tile (at least 1; 256 unless changed); for tests, before a calculation.
  void SetPointsPerTile(size_t points) { mPointsPerTile = points; }

 private:
  // A stretch of the map's points: how many of the components it has been lowered by, and its
  // peak after them (kNoPeak where no point exceeds the limit and zero).
  struct Tile {
    size_t lowered;
    float value;
    size_t peak;
  };

  // Lowers tile index by the components it is owed, in their order, and takes its peak.
  void LowerTile(size_t index, std::vector<float>& map);

  // Every component's products with the points b_n(i) = g_i^H h_n are sums over the window's
  // blocks, b_n(i) = sum over v of (g_i^H x_v) a_n(v); the degraded matrix seen through the
  // blocks, R' = sum over v, w of x_v (scale [v = w] - Q(v, w)) x_w^H, with
  // Q = sum of c_n a_n a_n^H (blocks x blocks, row after row), gives each new a from the peak's
  // spectra alone.
  std::vector<std::complex<double>> mRemoved;
  // The peak's spectra and the coefficients a(v) of one component.
  std::vector<std::complex<double>> mPeakSpectra;
  std::vector<std::complex<double>> mCoefficients;
  // Every component of the window as the kernels take it: a_n(v) at n * blocks + v and the
  // factor c_n / M^2.
  std::vector<float> mComponentReal;
  std::vector<float> mComponentImaginary;
  std::vector<float> mComponentFactors;
  // 256 points: a tile's spectra stay in the nearest cache while it is lowered by several
  // components at once.
  size_t mPointsPerTile = 256;
  std::vector<Tile> mTiles;
};
