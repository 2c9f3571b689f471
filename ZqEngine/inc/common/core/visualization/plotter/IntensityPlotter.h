#pragma once

#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamIdentifier.h>
#include <core/visualization/plotter/IntensityPlot.h>
#include <core/visualization/plotter/IntensityPlotterCalculationParameters.h>
#include <core/weightings/ZqWeightings.h>

#include <zqf/geometry/ZqSize2.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

class ArrayConfiguration;
class ArrayGroup;
class StreamGroupSource;
class StreamDataBlock;
class ZqDataBlock;
class ZqDataTransformer;

// The base of every sound-map plotter. It consumes the array audio of a source (priority 0),
// lets a data transformer "Intensity P." cut it into aligned windows (one row per channel, at
// most three waiting), and for every window takes a snapshot of its settings, lets the subclass
// compute a plot, stamps it, averages it over time and fires the plot-calculated signal.
//
// Threads: setters and getters on the owner's threads (parameter mutex only); the window handler,
// the calculation and the plot-calculated signal on the transformer's thread "Intensity P. DT"
// (or, when set up blocking, on the thread that delivers the completing block). The published
// plot is the running average, changed in place by the next window: slots that keep it clone it.
// The owner calls TearDownArraysForPlotter before destroying the plotter.
class IntensityPlotter : public BlockInputStream::StreamBlockConsumer {
 public:
  using PlotCalculatedSignature = void(std::shared_ptr<const IntensityPlot>, bool);

  ~IntensityPlotter() override;

  void DataReady(std::shared_ptr<StreamDataBlock> block) override;
  virtual double GetMinimumTimeRequiredForOnePlotFrameInSeconds() = 0;
  virtual std::set<BeamformingConfiguration::ConfigMainUsage> GetSupportedConfigMainUsageTypes() const = 0;
  // One plot of a window (float samples, one row per channel), or empty for none.
  virtual std::shared_ptr<IntensityPlot> CalculatePlot(
      std::shared_ptr<ZqDataBlock> window, std::shared_ptr<const IntensityPlotterCalculationParameters> parameters) = 0;
  virtual int GetNumberOfSamplesToAccumulate() = 0;
  virtual int GetNumberOfSamplesToOverlap() = 0;
  virtual void MethodSpecificSetup(ZqSize2<int> plotSize) = 0;
  virtual void MethodSpecificClean() = 0;

  // Subscribes to the source's array audio. Throws std::runtime_error "<signature>: Double setup
  // call" when already set up (nothing changes). A source without array streams leaves the
  // plotter without transformer.
  void SetupArraysForPlotter(std::shared_ptr<StreamGroupSource> source, std::shared_ptr<const ArrayGroup> arrayGroup,
                             bool blocking);
  // Unsubscribes, drops the transformer and the array configurations; settings, averager and
  // signal connections stay.
  void TearDownArraysForPlotter();

  // Each setter stores a different value and raises its changed flag; an equal value changes
  // nothing (the envelope and the configuration always count as changed).
  void SetSoundSpeed(double soundSpeedMps);
  // Throws std::runtime_error "void IntensityPlotter::SetPlotSize(int, int): 'width' and 'height'
  // must be > 1" (size unchanged).
  void SetPlotSize(int width, int height);
  void SetPlottingQuad(ZqQuad3<float> quad);
  void SetSoundWeighting(ZqWeightings::SoundWeighting weighting);
  void SetSoundPowerAverage(ZqWeightings::SoundPowerAverage average);
  void SetFrequencySelection(float lowerHz, float upperHz);
  void SetFrequencyEnvelopeFunction(std::function<float(float)> envelope);
  // Also fires the beamforming-configuration-changed signal, after unlocking.
  void SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration> configuration);

  ZqQuad3<float> GetPlottingQuad() const;
  // (width, height) of the plots.
  ZqSize2<int> GetPlotSize() const;
  std::shared_ptr<const BeamformingConfiguration> GetCurrentBeamformingConfiguration() const;

  ZqScopedConnection ConnectToBeamformingConfigurationChanged(std::function<void()> slot);
  // The bool tells whether the plot geometry changed.
  ZqScopedConnection ConnecToPlotCalculated(std::function<PlotCalculatedSignature> slot);

  // Continues or restarts the running average (see the settings that restart it) and returns it.
  // Throws std::runtime_error "Unable to return weighting time for current value" for a power
  // average outside 0..3 when restarting.
  std::shared_ptr<IntensityPlot> AveragePlot(const IntensityPlot& plot,
                                             const IntensityPlotterCalculationParameters& parameters);

  // The window handler of the transformer: snapshot, calculation, timestamp, averaging, signal.
  // Exceptions leave it (no plot is published for the window).
  void HandleWindow(std::shared_ptr<ZqDataBlock> window, ZqTimestamp timestamp);

  // The window length in samples per channel for an interval at an array sample rate: rounded
  // half away from zero, then made even.
  static int SamplesPerInterval(double sampleRateHz, ZqTimeInterval interval);

 protected:
  IntensityPlotter(ZqTimeInterval interval, int width, int height);

  // Installs a fresh copy of the current settings with every flag cleared and returns the
  // previous set (with the flags gathered since the last window). Throws std::runtime_error
  // "SoundSpeed is wrong" while the sound speed is unset (the current set stays).
  std::shared_ptr<const IntensityPlotterCalculationParameters> TakeParameterSnapshot();
  // Runs change(current settings) under the settings mutex, so that a value set while a snapshot
  // is taken reaches either that snapshot or the next set.
  template <typename Change>
  auto ModifyParameters(Change change) const {
    std::lock_guard pointerLock(mParametersPointerMutex);
    std::lock_guard lock(mParameters->mutex);
    return change(*mParameters);
  }

  std::vector<std::shared_ptr<const ArrayConfiguration>> mArrayConfigurations;
  std::shared_ptr<const ArrayGroup> mArrayGroup;
  ZqTimeInterval mInterval;
  int mSamplesPerInterval = -1;
  std::map<StreamIdentifier, int64_t> mChannelsPerStream;

 private:
  // Guards the pointer to the current set (replaced by the snapshot on the calculation thread).
  mutable std::mutex mParametersPointerMutex;
  std::shared_ptr<IntensityPlotterCalculationParameters> mParameters;
  std::shared_ptr<ZqDataTransformer> mDataTransformer;
  ZqScopedConnection mBufferReadyConnection;
  std::list<std::shared_ptr<BlockInputStream>> mSubscribedStreams;
  ZqScopedConnection mSoundSpeedConnection;
  std::optional<IntensityPlotAverager> mAverager;
  ZqSignal<void()> mBeamformingConfigurationChanged;
  ZqSignal<PlotCalculatedSignature> mPlotCalculated;
};
