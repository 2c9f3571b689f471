#pragma once

#include <core/spatialscanner/ScanGrid.h>
#include <core/spatialscanner/ScanGridBeamformedData.h>
#include <core/stream/block/StreamIdentifier.h>

#include <zqf/numeric/FrequencyRange.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimeInterval.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ArrayConfiguration;
class ArrayGroup;
class BeamformingConfiguration;
class DataDropMetricsLogger;
class SpatialAudioScannerBeamformingFlopLogger;
class StreamDataBlock;
class StreamGroupSource;
class ZqDataBlock;
class ZqDataTransformer;
class ZqMetricsLoggerTimerConnectionScope;
class ZqTimestamp;
struct DelayAndProcessingData;
struct ScanRecordPool;

// Scans the directions in front of the arrays of one stream-group source: for every point of a
// fixed scan grid and every segment of the audio, a time-domain delay-and-sum beam with whole
// sample delays (weights from the beamforming configuration of the element set), its mean power
// and its power spectrum, published together as one shared ScanGridBeamformedData per segment.
//
// The grid's step is the beam spacing of the arrays at a frequency (default 4374.99981941745 Hz)
// and 1.5 dB; its bounds default to +-60 degrees both ways and its radius to 50 m. The data
// transformer "Grid BF" turns the array blocks into float buffers of L + 2M beamformer samples
// per channel (L the segment, M the longest steering delay), consecutive buffers advancing by L.
// Each buffer is cut into one work block per hardware thread on the "Processing" pool (batch
// "Grid BF Calc"); the record is published on the thread that handed the buffer over. With
// `blocking` that is the thread that calls DataReady, otherwise the transformer's own thread,
// which drops the waiting buffers when more than 3 queue up (the drops reach the data-drop
// metrics logger "SpatialAudioScannerDataDropMonitor").
//
// Metrics: when the product keeps a metrics log, the achieved rate in GFLOP/s goes to
// "Coverage area beamforming" of the environment "SpatialAudioScanner" once a second; without one
// no timings are collected. Set-up logs the system event "SpatialAudioScanner" / "Setup".
//
// Errors: construction throws (unknown element set, no arrays, a source whose arrays and group
// disagree, the transformer's refusals). A delay update that fails publishes nothing for that
// buffer, is logged once and is retried with the next buffer. Errors of the buffer handler
// (subscribers' included) are logged and the next buffer is processed.
//
// Threads: DataReady from the delivering thread(s); the handler and the subscribers on the
// buffer thread described above, one buffer at a time; Terminate from any thread but the
// buffer thread itself. Needs the process's engine (its main module) from construction on.
class SpatialAudioScanner {
 public:
  using ScanDataSlot = ZqSlot<void(const std::shared_ptr<ScanGridBeamformedData>&)>;

  static constexpr const char* kLowResolutionElementSet = "broadbandPlottingLowResolution";
  static constexpr const char* kHighResolutionElementSet = "broadbandPlottingHighResolution";
  static constexpr double kDefaultGridRadiusMetres = 50.0;
  static constexpr double kDefaultFrequencyHz = 4374.99981941745;
  static constexpr double kDefaultBoundsDegrees = 60.0;
  static constexpr float kOpeningAngleLevelDb = 1.5f;
  static constexpr const char* kTransformerName = "Grid BF";
  static constexpr const char* kCalculationName = "Grid BF Calc";
  static constexpr uint32_t kQueueLimit = 3;
  static constexpr const char* kSystemEventCategory = "SpatialAudioScanner";
  static constexpr const char* kSetupEventName = "Setup";
  static constexpr const char* kMetricsEnvironment = "SpatialAudioScanner";
  static constexpr const char* kBeamformingMetric = "Coverage area beamforming";
  static constexpr const char* kDataDropMonitorName = "SpatialAudioScannerDataDropMonitor";

  // elementSet: one of the two names above (default low resolution) or the path of a
  // beamforming configuration file. frequency: of the beam spacing, in hertz.
  SpatialAudioScanner(std::shared_ptr<StreamGroupSource> source, ZqTimeInterval dataSegmentLength, bool blocking,
                      std::optional<std::string> elementSet = std::nullopt,
                      std::optional<ScanGrid::GridRadius> radius = std::nullopt,
                      std::optional<FrequencyType<double>> frequency = std::nullopt,
                      std::optional<ScanGrid::GridBounds> bounds = std::nullopt);
  // Stops the transformer (and with it the buffer thread) first.
  ~SpatialAudioScanner();

  SpatialAudioScanner(const SpatialAudioScanner&) = delete;
  SpatialAudioScanner& operator=(const SpatialAudioScanner&) = delete;

  // The set-up part of the constructor: the source's arrays, the segment and margin lengths, the
  // metrics, the data transformer and its connections. Throws std::runtime_error "void
  // SpatialAudioScanner::SetupSpatialAudioScanner(std::shared_ptr<StreamGroupSource>,
  // ZqTimeInterval, bool): no ArrayConfig found." for a source without arrays.
  void SetupSpatialAudioScanner(std::shared_ptr<StreamGroupSource> source, ZqTimeInterval dataSegmentLength,
                                bool blocking);

  // Hands one "ArrayAudio" block of one of the source's arrays to the scanner; a block whose
  // array elements changed makes the next buffer rebuild the delay data. Throws
  // std::invalid_argument for a block of another stream type.
  void DataReady(std::shared_ptr<StreamDataBlock> block);

  ZqConnection SubscribeToSpatialAudioScanData(const ScanDataSlot& slot);

  // Drops the samples gathered for the buffer being filled (and the overlap carried into it).
  void Reset();
  // Publishes nothing from now on, the record being computed included, and stops the
  // transformer. Reset and DataReady must not follow. A second call changes nothing.
  void Terminate();

  std::shared_ptr<const ScanGrid> GetScanGrid() const { return mScanGrid; }
  // The "ArraySerial" of the source's arrays, joined by single blanks.
  const std::string& GetArrayName() const { return mArrayName; }
  // As given, not rounded to samples.
  ZqTimeInterval GetDataSegmentLength() const { return mDataSegmentLength; }
  // L and M in beamformer samples.
  int32_t GetSegmentSamples() const { return mSegmentSamples; }
  int32_t GetDelayMargin() const { return mDelayMarginBefore; }
  int32_t GetUpsamplingFactor() const { return mUpsamplingFactor; }
  // The channel count of the first array.
  int32_t GetSampleStride() const;
  // Of the first array; std::runtime_error "<signature>: no array config found" without arrays.
  double GetBeamformerSampleRate() const;
  double GetArraySampleRate() const;
  std::shared_ptr<const BeamformingConfiguration> GetBeamformingConfiguration() const {
    return mBeamformingConfiguration;
  }
  // Present only while the product keeps a metrics log.
  DataDropMetricsLogger* GetDataDropMonitor() const { return mDataDropMonitor.get(); }
  std::shared_ptr<SpatialAudioScannerBeamformingFlopLogger> GetFlopLogger() const { return mFlopLogger; }

  // The elements, weights, buffer positions and FFTs for every point of the grid. Steering
  // delays beyond the margin M are clamped to +-M with a warning per element and point. Throws
  // std::out_of_range when the configuration has no subarray for an array's beamformer rate.
  std::shared_ptr<DelayAndProcessingData> UpdateDelayAndProcessingData(std::shared_ptr<const ScanGrid> grid);
  // The beam of one point on one buffer (rows of L + 2M floats, one per channel of every array
  // in stream order). Throws std::invalid_argument when the buffer is shorter than that.
  ScanGridPointBeamformedData Calculate(std::shared_ptr<const ScanGridPoint> point,
                                        std::shared_ptr<const ZqDataBlock> buffer,
                                        std::shared_ptr<DelayAndProcessingData> data);
  // The beams of several points on one buffer, each as Calculate gives it, in the order given:
  // all of their sums run over one stretch of the buffer before the next, so that the stretch
  // is read from the processor's cache and not from memory for every point. Stops early, with
  // the points not done left empty, when the scanner is terminated meanwhile.
  std::vector<ScanGridPointBeamformedData> CalculatePoints(
      const std::vector<std::shared_ptr<const ScanGridPoint>>& points, const std::shared_ptr<const ZqDataBlock>& buffer,
      const std::shared_ptr<DelayAndProcessingData>& data);

  // The FFT length of a segment of L samples: the smallest power of two not below L, 1 below 2.
  static uint64_t FftLengthForSegment(int64_t segmentSamples);
  // The work blocks for a reported hardware thread count: at least one.
  static unsigned WorkBlocksFor(unsigned hardwareThreads);
  // The work blocks of this process.
  static unsigned GetNumberOfWorkBlocks();

 private:
  void BufferReady(const std::shared_ptr<ZqDataBlock>& buffer, ZqTimestamp timestamp);
  void ProcessBuffer(const std::shared_ptr<ZqDataBlock>& buffer, ZqTimestamp timestamp);
  // CalculatePoints into results[p] for points[p], whose vectors keep their storage when they
  // already have the sizes of the beams.
  void CalculatePointsInto(const std::vector<std::shared_ptr<const ScanGridPoint>>& points,
                           const std::shared_ptr<const ZqDataBlock>& buffer,
                           const std::shared_ptr<DelayAndProcessingData>& data,
                           const std::vector<ScanGridPointBeamformedData*>& results);
  void DataDropped(int32_t lostBuffers, ZqTimeInterval lostTime);
  void SetUpBeamformingMetric();
  // The first row of each array's channels in a buffer: the channel counts before it.
  std::vector<int64_t> FirstRows() const;
  int64_t TotalChannels() const;

  std::string mSourceIdentifier;
  std::shared_ptr<const ArrayGroup> mArrayGroup;
  std::vector<std::shared_ptr<const ArrayConfiguration>> mArrayConfigurations;
  std::shared_ptr<const BeamformingConfiguration> mBeamformingConfiguration;
  std::map<StreamIdentifier, int64_t> mChannelsPerStream;
  ZqSignal<void(const std::shared_ptr<ScanGridBeamformedData>&)> mScanDataSignal;
  std::shared_ptr<const ScanGrid> mScanGrid;
  std::string mArrayName;
  ZqTimeInterval mDataSegmentLength;
  int32_t mSegmentSamples = 0;
  int32_t mDelayMarginBefore = 0;
  int32_t mDelayMarginAfter = 0;
  std::unique_ptr<ZqDataTransformer> mDataTransformer;
  ZqScopedConnection mBufferReadyConnection;
  ZqScopedConnection mDataDroppingConnection;
  std::unique_ptr<DataDropMetricsLogger> mDataDropMonitor;
  int32_t mUpsamplingFactor = 1;
  std::shared_ptr<DelayAndProcessingData> mDelayAndProcessingData;
  // The points of published records that nobody holds any more, for the next records.
  std::shared_ptr<ScanRecordPool> mRecordPool;
  double mSoundSpeed = 0.0;
  std::atomic<bool> mUpdateDelays{true};
  std::atomic<bool> mTerminated{false};
  std::shared_ptr<SpatialAudioScannerBeamformingFlopLogger> mFlopLogger;
  std::unique_ptr<ZqMetricsLoggerTimerConnectionScope> mMetricsConnection;
  // A failed delay update was logged; cleared by the next one that succeeds.
  bool mUpdateFailureLogged = false;
};
