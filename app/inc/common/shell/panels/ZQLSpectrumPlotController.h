#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class AudioEndpoint;
class ParametricEqualizerConfig;

// The spectrum plot of the listening beam. This form keeps the latest value set and its modes;
// it draws no plot yet. Any thread.
class ZQLSpectrumPlotController {
 public:
  // The transformer's thread.
  template <typename ValueSet>
  void frequencyPlotDataUpdated(std::shared_ptr<ValueSet> set) {
    std::lock_guard<std::mutex> lock(mMutex);
    mLatest = std::move(set);
    ++mUpdates;
  }
  // Narrowband band display.
  void setFrequencyMode(bool narrowband) { mNarrowband = narrowband; }
  // 0 none in dB, 1 A, 2 C, 3 pascal.
  void setWeightingMode(int mode) { mWeightingMode = mode; }
  // 0 narrowband FFT lines, 2 third-octave bands, 3 octave bands.
  void setRenderingMode(int mode) { mRenderingMode = mode; }
  // The equaliser whose curve the plot shows, and the endpoint whose rate it is drawn at.
  void setEqConfigToTrack(std::shared_ptr<ParametricEqualizerConfig> config, AudioEndpoint* endpoint) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEqConfig = std::move(config);
    mEndpoint = endpoint;
  }
  std::shared_ptr<ParametricEqualizerConfig> eqConfig() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEqConfig;
  }
  // Forgets the value set and the equaliser.
  void reset();
  // The rows of the spectrum as plotted (frequency in Hz, level), copied under the lock.
  std::vector<std::pair<float, float>> getCurrentPlotData() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRows;
  }
  void setCurrentPlotData(std::vector<std::pair<float, float>> rows) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRows = std::move(rows);
  }
  // The progress of a post-processing pass: dimmed with the text until the fraction reaches 1.
  void progressUpdatedOnCalculatingPostProcessingFFT(double fraction, const std::string& message) {
    std::lock_guard<std::mutex> lock(mMutex);
    mProgress = fraction;
    mProgressMessage = message;
  }
  std::pair<double, std::string> postProcessingProgress() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return {mProgress, mProgressMessage};
  }
  int renderingMode() const { return mRenderingMode; }

  int updates() const { return mUpdates; }
  bool narrowband() const { return mNarrowband; }
  int weightingMode() const { return mWeightingMode; }

 private:
  mutable std::mutex mMutex;
  std::shared_ptr<void> mLatest;
  std::vector<std::pair<float, float>> mRows;
  double mProgress = 1.0;
  std::string mProgressMessage;
  std::shared_ptr<ParametricEqualizerConfig> mEqConfig;
  AudioEndpoint* mEndpoint = nullptr;
  std::atomic<int> mUpdates{0};
  std::atomic<bool> mNarrowband{false};
  std::atomic<int> mWeightingMode{0};
  std::atomic<int> mRenderingMode{0};
};
