/*
 * Turns multichannel array audio into one beam, mean power and power spectrum for each point of a
 * scan grid, and publishes them together as a record. DataReady feeds blocks to a transformer,
 * which calls back with overlapping buffers; ProcessBuffer then refreshes the steering delays if
 * asked, spreads the grid points over work blocks and signals the finished record. Two atomic
 * flags link the feeding side to the buffer side: one requests new delays, the other stops the
 * work. The transformer's callbacks use most of the members, so they are disconnected before
 * set-up or destruction touches those.
 */
#include <core/spatialscanner/SpatialAudioScanner.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/beamforming/beampattern/ZqArrayOpeningAngleCalculator.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/beamforming/config/SubarrayConfiguration.h>
#include <core/dsp/array/ZqArrayGeometry.h>
#include <core/dsp/fft/ZqRealFourierTransform.h>
#include <core/dsp/fft/ZqSpectrum.h>
#include <core/dsp/kernels/ZqDsp.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/spatialscanner/DataDropMetricsLogger.h>
#include <core/spatialscanner/DelayAndProcessingData.h>
#include <core/spatialscanner/SpatialAudioScannerBeamformingFlopLogger.h>
#include <core/store/events/SystemEventSeverity.h>
#include <core/store/metrics/LmdbMetricsLogger.h>
#include <core/store/metrics/MetricsLoggerDatabase.h>
#include <core/store/metrics/ZqMetric.h>
#include <core/store/metrics/ZqMetricsLoggerTimer.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/visualization/transform/ZqDataTransformer.h>

#include <zqf/debug/ZqThreadSanitizer.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/thread/WorkBlockGroup.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include "ScanGridBeamSum.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>

// The points of spent records: a record's beams and spectra are the scanner's largest
// allocations, and taking them back saves allocating, clearing and freeing them for every scan
// (under the thread sanitizer each of those also resets the memory's shadow, page by page).
struct ScanRecordPool {
  // Two records: the one being filled and one a subscriber still holds.
  static constexpr size_t kKept = 2;
  // Guards spare: a record is given back by whichever thread lets go of it last, possibly while a
  // new scan is taking one.
  std::mutex mutex;
  std::vector<std::vector<ScanGridPointBeamformedData>> spare;
};

namespace {

constexpr const char* kSetupSignature =
    "void SpatialAudioScanner::SetupSpatialAudioScanner(std::shared_ptr<StreamGroupSource>, ZqTimeInterval, bool)";
constexpr const char* kBufferReadySignature =
    "void SpatialAudioScanner::BufferReady(std::shared_ptr<ZqDataBlock>, ZqTimestamp)";

// Read once when the library is loaded.
const unsigned kWorkBlocks =
    SpatialAudioScanner::WorkBlocksFor(static_cast<unsigned>(ZqThisThread::UsableProcessorCount()));

// The two built-in names are tested before the file system, so a file that bears one of them is
// not read. Other names must be the path of an existing file. The result is never empty, since
// both an unknown name and an empty selection throw.
std::shared_ptr<const BeamformingConfiguration> GetBeamformingConfig(const std::string_view elementSet,
                                                                     std::shared_ptr<StreamGroupSource> source) {
  const std::vector<ArrayDescription::MicrophoneElementVector> elementVectors =
      ArrayConfiguration::ExtractMicrophoneElementVectors(source->GetArrayConfigurations());
  std::shared_ptr<const BeamformingConfiguration> configuration;
  if (elementSet == SpatialAudioScanner::kLowResolutionElementSet) {
    configuration = BeamformingConfiguration::Create(BeamformingConfiguration::BroadbandPlottingLowResolution,
                                                     elementVectors, source->GetArrayGroup(), nullptr);
  } else if (elementSet == SpatialAudioScanner::kHighResolutionElementSet) {
    configuration = BeamformingConfiguration::Create(BeamformingConfiguration::BroadbandPlottingHighResolution,
                                                     elementVectors, source->GetArrayGroup(), nullptr);
  } else if (ZqFileSystemUtils::FileExists(std::string(elementSet))) {
    configuration = BeamformingConfiguration::CreateConfigFromFile(std::string(elementSet), false);
  } else {
    throw std::runtime_error(
        "std::shared_ptr<const BeamformingConfiguration> (anonymous namespace)::GetBeamformingConfig(const "
        "std::string_view, std::shared_ptr<StreamGroupSource>): unknown element set (" +
        std::string(elementSet) + ")");
  }
  // The selection answers "none" with an empty pointer, which nothing below could use.
  if (!configuration) {
    throw std::runtime_error(
        "std::shared_ptr<const BeamformingConfiguration> (anonymous namespace)::GetBeamformingConfig(const "
        "std::string_view, std::shared_ptr<StreamGroupSource>): no beamforming configuration for element set (" +
        std::string(elementSet) + ")");
  }
  return configuration;
}

std::shared_ptr<const ScanGrid> CreateScanGrid(std::shared_ptr<StreamGroupSource> source,
                                               std::shared_ptr<const BeamformingConfiguration> configuration,
                                               std::optional<ScanGrid::GridRadius> radius,
                                               std::optional<FrequencyType<double>> frequency,
                                               std::optional<ScanGrid::GridBounds> bounds) {
  // The grid's spacing follows from the beam width: the calculator is given its level and
  // frequency first, and the spacing read afterwards becomes the azimuth and elevation step. The
  // frequency argument therefore changes how dense the grid is, not which frequencies are scanned.
  ZqArrayOpeningAngleCalculator calculator(source, configuration);
  calculator.SetAndLockDbLevel(SpatialAudioScanner::kOpeningAngleLevelDb);
  calculator.SetAndLockFrequency(frequency.value_or(SpatialAudioScanner::kDefaultFrequencyHz));
  const auto [azimuthStep, elevationStep] = calculator.GetBeamSpacing();
  const ZqAngle<double> limit = ZqAngle<double>::Deg(SpatialAudioScanner::kDefaultBoundsDegrees);
  return std::make_shared<const ScanGrid>(
      ZqAzimuthElevation<float>(azimuthStep, elevationStep),
      radius.value_or(ScanGrid::GridRadius{SpatialAudioScanner::kDefaultGridRadiusMetres}),
      bounds.value_or(ScanGrid::GridBounds{-limit, -limit, limit, limit}));
}

// Floats on 64-byte boundaries, as the FFT's vector code reads and writes them without copies.
struct AlignedFree {
  // Matches std::aligned_alloc, whose memory must go to free and not to delete. No destructors
  // run, so the arrays may hold only types that need none.
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using AlignedArray = std::unique_ptr<T[], AlignedFree>;

// The elements are value-initialised, so a new float array is all zeros; the padding of the FFT
// input relies on that.
template <typename T>
AlignedArray<T> AllocateAligned(size_t count) {
  constexpr size_t kAlignment = 64;
  // aligned_alloc wants a size that is a multiple of the alignment: 17 floats are 68 bytes, (68 +
  // 63) / 64 = 2 in whole numbers, so 128 bytes are asked for. A count of zero still gets one unit
  // of 64.
  const size_t bytes = (count * sizeof(T) + kAlignment - 1) / kAlignment * kAlignment;
  void* memory = std::aligned_alloc(kAlignment, std::max(bytes, kAlignment));
  if (memory == nullptr) throw std::bad_alloc();
  return AlignedArray<T>(new (memory) T[count]());
}

// The one-sided power spectrum scratch of a calculation thread, sized on first use per length.
// The padding after the segment stays zero: only the segment's samples are written.
struct SpectrumScratch {
  size_t length = 0;
  // How many samples at the front of padded the last beam filled. A shorter beam has to clear the
  // rest of them.
  size_t written = 0;
  AlignedArray<float> padded;
  AlignedArray<ZqComplexFloat> spectrum;
};

// The scratch belongs to the thread, not to a scanner: scanners that share a pool thread share it
// too, and a change of FFT length reallocates it. The reference must stay on the calling thread.
SpectrumScratch& ThreadScratch(size_t fftLength) {
  thread_local SpectrumScratch scratch;
  if (scratch.length != fftLength) {
    scratch.padded = AllocateAligned<float>(fftLength);
    // A real input of N samples has N / 2 + 1 distinct bins, for example 513 for 1024.
    scratch.spectrum = AllocateAligned<ZqComplexFloat>(fftLength / 2 + 1);
    scratch.length = fftLength;
    // The new array is zeroed, so there are no earlier samples left to clear.
    scratch.written = 0;
  }
  return scratch;
}

// A record whose points go back to the pool when its last holder lets go of it; points of
// another count than the grid's are not reused.
std::shared_ptr<ScanGridBeamformedData> MakeRecord(const std::shared_ptr<ScanRecordPool>& pool, size_t points) {
  auto* record = new ScanGridBeamformedData();
  // The deleter holds the pool weakly because a subscriber may keep a record longer than the
  // scanner lives. In that case the lock yields nothing and the points are freed with the record.
  std::shared_ptr<ScanGridBeamformedData> held(
      record, [weak = std::weak_ptr<ScanRecordPool>(pool)](ScanGridBeamformedData* spent) {
        if (const std::shared_ptr<ScanRecordPool> kept = weak.lock()) {
          std::lock_guard<std::mutex> lock(kept->mutex);
          // Only the points move to the pool; the record object itself is deleted either way. When
          // the pool is full the points stay in the record and go with it.
          if (kept->spare.size() < ScanRecordPool::kKept) kept->spare.push_back(std::move(spent->points));
        }
        delete spent;
      });
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    // Entries of another size are taken out and dropped until one fits or the pool is empty, so
    // they do not occupy its few places.
    while (!pool->spare.empty()) {
      std::vector<ScanGridPointBeamformedData> reused = std::move(pool->spare.back());
      pool->spare.pop_back();
      if (reused.size() == points) {
        record->points = std::move(reused);
        break;
      }
    }
  }
  // Leaves reused points as they are and creates empty ones otherwise. Reused points still hold
  // the values of an earlier scan, so each must be overwritten before the record is published.
  record->points.resize(points);
  return held;
}

// A beam into the thread's FFT input. Unchecked by the thread sanitizer and not reported: the
// scratch is the thread's own, and the beam was reported written by this thread just before.
ZQ_NO_THREAD_SANITIZE void CopyToScratch(const float* beam, float* scratch, size_t samples) {
  for (size_t t = 0; t < samples; ++t) scratch[t] = beam[t];
}

// Both kernels are selected once during static initialisation, so the inner loops call them
// without choosing again.
const ScanGridBeamSum::Kernel kSumKernel = ScanGridBeamSum::SelectKernel();
const ScanGridBeamSum::SquaresKernel kSquaresKernel = ScanGridBeamSum::SelectSquaresKernel();

}  // namespace

// At least one block is needed even when the processor count is reported as zero, because
// ProcessBuffer takes the point number modulo this value.
unsigned SpatialAudioScanner::WorkBlocksFor(unsigned hardwareThreads) { return std::max(1u, hardwareThreads); }

unsigned SpatialAudioScanner::GetNumberOfWorkBlocks() { return kWorkBlocks; }

// Gives the smallest power of two that holds the segment. Taking one off first keeps exact powers
// at their own size: 1000 gives log2(999) = 9.96, so exponent 10 and 1024; 1024 gives 9.99, so
// again 10; 1025 gives 10 + 1 = 11 and 2048. Segments below 2 skip the logarithm, which has no
// value for zero, and use exponent 0.
uint64_t SpatialAudioScanner::FftLengthForSegment(int64_t segmentSamples) {
  const size_t exponent =
      segmentSamples >= 2 ? static_cast<size_t>(std::log2(static_cast<double>(segmentSamples - 1))) + 1 : 0;
  return ZqPowerOf2::CalculateSize(exponent);
}

// The steps build on each other: the configuration shapes the grid, and the grid's point count
// sizes the flop logger. The set-up comes last because it connects the callbacks, after which
// buffers may arrive and use all of this.
SpatialAudioScanner::SpatialAudioScanner(std::shared_ptr<StreamGroupSource> source, ZqTimeInterval dataSegmentLength,
                                         bool blocking, std::optional<std::string> elementSet,
                                         std::optional<ScanGrid::GridRadius> radius,
                                         std::optional<FrequencyType<double>> frequency,
                                         std::optional<ScanGrid::GridBounds> bounds) {
  if (!source) {
    throw std::invalid_argument(std::string(kSetupSignature) + ": no source given.");
  }
  // Before the configuration is chosen: choosing one for no arrays fails less clearly.
  if (source->GetArrayConfigurations().empty()) {
    throw std::runtime_error(std::string(kSetupSignature) + ": no ArrayConfig found.");
  }
  mRecordPool = std::make_shared<ScanRecordPool>();
  mBeamformingConfiguration = GetBeamformingConfig(elementSet.value_or(kLowResolutionElementSet), source);
  mScanGrid = CreateScanGrid(source, mBeamformingConfiguration, radius, frequency, bounds);
  mFlopLogger = std::make_shared<SpatialAudioScannerBeamformingFlopLogger>(mScanGrid->GetNumberOfGridPoints(),
                                                                           GetNumberOfWorkBlocks());
  // Makes the first buffer calculate the delays, as no delay data exists yet.
  mUpdateDelays = true;
  mTerminated = false;
  mUpsamplingFactor = 1;
  mSegmentSamples = 0;
  mDataSegmentLength = dataSegmentLength;
  SetupSpatialAudioScanner(std::move(source), dataSegmentLength, blocking);
}

SpatialAudioScanner::~SpatialAudioScanner() {
  // The buffer thread uses everything below; it ends with the transformer.
  mTerminated = true;
  mBufferReadyConnection = ZqScopedConnection();
  mDataDroppingConnection = ZqScopedConnection();
  mDataTransformer.reset();
  mMetricsConnection.reset();
  // Goes after the transformer, whose dropping signal reaches this monitor through DataDropped.
  mDataDropMonitor.reset();
}

// Copies what the scanner needs from the source, derives segment and margin lengths, then builds
// the transformer from them. The buffer-ready connection is made at the very end, when all members
// that ProcessBuffer reads are in place.
void SpatialAudioScanner::SetupSpatialAudioScanner(std::shared_ptr<StreamGroupSource> source,
                                                   ZqTimeInterval dataSegmentLength, bool blocking) {
  // A repeated set-up replaces the transformer; its thread must not run meanwhile.
  mBufferReadyConnection = ZqScopedConnection();
  mDataDroppingConnection = ZqScopedConnection();
  mDataTransformer.reset();

  mArrayGroup = source->GetArrayGroup();
  mSoundSpeed = source->GetSoundSpeed();
  mSourceIdentifier = source->GetUniqueIdentifier();

  mArrayName.clear();
  for (const auto& group : source->GetSortedArrayInputStreamGroups()) {
    if (!mArrayName.empty()) {
      mArrayName.push_back(' ');
    }
    mArrayName += group->GetInputStreamGroupAttributes().Get("ArraySerial").ConvertToString();
  }

  mArrayConfigurations = source->GetArrayConfigurations();
  if (mArrayConfigurations.empty()) {
    throw std::runtime_error(std::string(kSetupSignature) + ": no ArrayConfig found.");
  }
  if (!mArrayGroup) {
    throw std::runtime_error(std::string(kSetupSignature) + ": no ArrayGroup found.");
  }
  // The first array sets the upsampling factor and the sample rates for the whole group.
  mUpsamplingFactor = mArrayConfigurations.front()->GetBeamformerUpsamplingFactor();
  const int32_t u = mUpsamplingFactor;

  const float aperture =
      ZqDsp::GetApertureSize(ArrayConfiguration::ExtractMicrophoneElementVectors(mArrayConfigurations), *mArrayGroup);
  // The time sound needs to cross the aperture bounds the delays expected between microphones.
  // Each row of a buffer therefore carries this much extra audio on both sides of the segment.
  const ZqTimeInterval maximumDelay = ZqTimeInterval::Seconds(static_cast<double>(aperture) / mSoundSpeed);

  const double beamformerRate = GetBeamformerSampleRate();
  const int32_t segment = static_cast<int32_t>(dataSegmentLength.GetSeconds() * beamformerRate);
  // Lengths are cut down to a multiple of the factor so that they match whole samples at the
  // array's own rate: 1001 samples with factor 4 become 1000.
  mSegmentSamples = segment - segment % u;
  const int32_t margin = static_cast<int32_t>(maximumDelay.GetSeconds() * beamformerRate);
  // An aperture of 0.5 m at 340 m/s takes 1.47 ms, which is 70 samples at 48000 Hz; with factor 4
  // the margin becomes 68.
  mDelayMarginBefore = margin - margin % u;
  mDelayMarginAfter = mDelayMarginBefore;

  mChannelsPerStream.clear();
  for (size_t i = 0; i < mArrayGroup->GetNumberOfArrayGroupElements(); ++i) {
    // Keyed by array number. FirstRows and UpdateDelayAndProcessingData match these entries to the
    // arrays by position, so iteration has to follow the array order.
    mChannelsPerStream[StreamIdentifier{i, 0}] = mArrayConfigurations.at(i)->GetNumberOfChannels();
  }

  // Has to follow the segment length and the channel counts, which the metric copies, and to
  // precede the first buffer, which uses the flop logger.
  SetUpBeamformingMetric();

  // Both counts are in array samples, and the divisions are exact thanks to the rounding above. A
  // segment of 1000, a margin of 68 and factor 4 give 1136 / 4 = 284 samples with an overlap of
  // 136 / 4 = 34. Each buffer thus brings 250 new ones, exactly one segment, so successive
  // segments join without gap or repetition.
  const int64_t accumulate = (int64_t{mSegmentSamples} + 2 * int64_t{mDelayMarginBefore}) / u;
  const int64_t overlap = (2 * int64_t{mDelayMarginBefore}) / u;
  mDataTransformer = std::make_unique<ZqDataTransformer>(
      accumulate, overlap, GetArraySampleRate(), mChannelsPerStream, kTransformerName,
      BufferReadyThreadPriority::Normal, ZqDataTransformer::Transposed,
      blocking ? ZqDataTransformer::Blocking : ZqDataTransformer::NonBlocking, static_cast<uint64_t>(u - 1),
      ZqDataTransformer::RecyclingAllocator(kQueueLimit + 1), kQueueLimit);

  mDataDropMonitor.reset();
  // Without a metrics logger the monitor stays empty and DataDropped does nothing.
  if (const std::shared_ptr<LmdbMetricsLogger> logger = ZqEngine::GetMainModule().GetMetricsLogger()) {
    mDataDropMonitor =
        std::make_unique<DataDropMetricsLogger>(*logger, kDataDropMonitorName, ZqTimeInterval::Seconds(60.0),
                                                LmdbMetricsLog::EnvironmentOptions{50000, 0, true, 2000, 1});
  }
  // The callback captures this, so the connection is kept in a member that is released before the
  // scanner goes away.
  mDataDroppingConnection = ZqScopedConnection(mDataTransformer->SubscribeToDataDroppingMonitorSignal(
      [this](int32_t lostBuffers, int32_t, ZqTimeInterval lostTime) { DataDropped(lostBuffers, lostTime); }));

  ZqEngine::GetMainModule().LogSystemEvent(kSystemEventCategory, kSetupEventName, SystemEventSeverity::Debug,
                                           "Number of work blocks is " + std::to_string(GetNumberOfWorkBlocks()),
                                           ZqKeyValueList());

  mBufferReadyConnection = ZqScopedConnection(mDataTransformer->ConnectToBufferReadySignal(
      [this](std::shared_ptr<ZqDataBlock> buffer, ZqTimestamp timestamp) { BufferReady(buffer, timestamp); }));
}

// Metrics are optional: without a logger, or when anything here throws, both the connection and
// the flop logger end up empty and scanning goes on without timings. ProcessBuffer tests for the
// empty logger.
void SpatialAudioScanner::SetUpBeamformingMetric() {
  mMetricsConnection.reset();
  const std::shared_ptr<LmdbMetricsLogger> logger = ZqEngine::GetMainModule().GetMetricsLogger();
  if (!logger) {
    // Nobody would take the timings: none are collected.
    mFlopLogger.reset();
    return;
  }
  try {
    MetricsLoggerDatabase& database =
        logger->AddOrGetEnvironment(kMetricsEnvironment, {{kBeamformingMetric, ZqMetric::Performance::Flops}},
                                    LmdbMetricsLog::EnvironmentOptions{100000, 0, true, 10000, 1});
    // An earlier set-up without a metrics logger may have removed the one made by the constructor.
    if (!mFlopLogger) {
      mFlopLogger = std::make_shared<SpatialAudioScannerBeamformingFlopLogger>(mScanGrid->GetNumberOfGridPoints(),
                                                                               GetNumberOfWorkBlocks());
    }
    const int64_t totalChannels = TotalChannels();
    const int64_t segmentSamples = mSegmentSamples;
    // The callback shares ownership of the flop logger and copies the two numbers instead of
    // capturing this, so it does not depend on the scanner's members while a new set-up changes
    // them.
    mMetricsConnection = logger->CreatePerodicLoggingConnection(
        database, ZqTimeInterval::Seconds(1.0),
        [flopLogger = mFlopLogger, totalChannels, segmentSamples](MetricsLoggerDatabase& target) {
          const auto timings = flopLogger->PopTimings();
          // A period without scans logs no point, rather than a rate of zero.
          if (timings.empty()) {
            return;
          }
          // Two operations per sample, channel and grid point of one buffer.
          const float operations = static_cast<float>(flopLogger->GetNumberOfGridPoints()) * 2.0f *
                                   static_cast<float>(segmentSamples * totalChannels);
          // For 500 points, 1000 samples and 8 channels one buffer counts as 500 * 2 * 8000 = 8
          // million operations; the last factor turns operations per second into billions.
          const double gigaflops =
              ComputeBeamformingFlops(timings, flopLogger->GetTimingsPerGroup(), static_cast<double>(operations)) *
              1e-9;
          target.LogPoint(kBeamformingMetric, {ZqTimestamp::Now(), gigaflops});
        });
  } catch (const std::exception& error) {
    ZqPrintError("Unable to set up metrics logging in SpatialAudioScanner: %s", error.what());
    mMetricsConnection.reset();
    mFlopLogger.reset();
  }
}

// The type is checked before the termination flag, so a wrong block throws even on a terminated
// scanner. After that, the flag keeps blocks away from a transformer that Terminate has already
// removed.
void SpatialAudioScanner::DataReady(std::shared_ptr<StreamDataBlock> block) {
  if (!block || block->GetStreamType() != ArrayDataBlock::kStreamType) {
    throw std::invalid_argument(
        "void SpatialAudioScanner::DataReady(std::shared_ptr<StreamDataBlock>): not an ArrayAudio block");
  }
  if (mTerminated) {
    return;
  }
  const auto arrayBlock = StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(block);
  // Only a request is left here; the buffer side recalculates the delays. It is set before the
  // block is added, so a buffer completed by this block already sees it.
  if (arrayBlock->GetArrayConfigurationElementsUpdated()) {
    mUpdateDelays = true;
  }
  mDataTransformer->AddBlock(arrayBlock);
}

// Slots share the record rather than getting a copy. As long as one holds it, its points cannot
// return to the pool, and further scans have to allocate theirs.
ZqConnection SpatialAudioScanner::SubscribeToSpatialAudioScanData(const ScanDataSlot& slot) {
  return mScanDataSignal.connect(slot);
}

// Discards collected audio only; delays, grid and connections stay. After Terminate there is no
// transformer, and the call has no effect.
void SpatialAudioScanner::Reset() {
  if (mDataTransformer) {
    mDataTransformer->ResetData();
  }
}

// Final for this scanner, as the set-up does not clear the flag again. The metrics connection and
// the drop monitor stay until destruction.
void SpatialAudioScanner::Terminate() {
  mTerminated = true;
  mBufferReadyConnection = ZqScopedConnection();
  mDataTransformer.reset();
}

// Counts the channels of the first array alone; TotalChannels gives the sum over the group.
int32_t SpatialAudioScanner::GetSampleStride() const {
  if (mArrayConfigurations.empty()) {
    throw std::runtime_error("int SpatialAudioScanner::GetSampleStride(): no array config found");
  }
  return mArrayConfigurations.front()->GetNumberOfChannels();
}

double SpatialAudioScanner::GetBeamformerSampleRate() const {
  if (mArrayConfigurations.empty()) {
    throw std::runtime_error("double SpatialAudioScanner::GetBeamformerSampleRate(): no array config found");
  }
  return mArrayConfigurations.front()->GetBeamformerSampleRate();
}

double SpatialAudioScanner::GetArraySampleRate() const {
  if (mArrayConfigurations.empty()) {
    throw std::runtime_error("double SpatialAudioScanner::GetArraySampleRate(): no array config found");
  }
  return mArrayConfigurations.front()->GetArraySampleRate();
}

// A running sum of the channel counts gives the buffer row at which each array starts: 8, 4 and 8
// channels give 0, 8 and 12.
std::vector<int64_t> SpatialAudioScanner::FirstRows() const {
  std::vector<int64_t> rows;
  int64_t row = 0;
  for (const auto& [stream, channels] : mChannelsPerStream) {
    rows.push_back(row);
    row += channels;
  }
  return rows;
}

int64_t SpatialAudioScanner::TotalChannels() const {
  int64_t total = 0;
  for (const auto& [stream, channels] : mChannelsPerStream) {
    total += channels;
  }
  return total;
}

void SpatialAudioScanner::DataDropped(int32_t lostBuffers, ZqTimeInterval lostTime) {
  // Counts of zero or less are ignored; a negative one would turn into a huge number in the
  // unsigned cast.
  if (mDataDropMonitor && lostBuffers > 0) {
    mDataDropMonitor->RecordDrops(static_cast<uint64_t>(lostBuffers), lostTime);
  }
}

void SpatialAudioScanner::BufferReady(const std::shared_ptr<ZqDataBlock>& buffer, ZqTimestamp timestamp) {
  // The same boundary in both modes: on the transformer's own thread nothing else would log it.
  try {
    // An exception costs this buffer only: it is logged and the following buffers are still
    // processed.
    ProcessBuffer(buffer, timestamp);
  } catch (const std::exception& error) {
    ZqPrintError("%s, %s", kBufferReadySignature, error.what());
  }
}

void SpatialAudioScanner::ProcessBuffer(const std::shared_ptr<ZqDataBlock>& buffer, ZqTimestamp timestamp) {
  const std::shared_ptr<const ScanGrid> grid = mScanGrid;
  // The flag is cleared before the update, not after it. A change that arrives during the
  // calculation sets it again and leads to another update with the next buffer.
  if (mUpdateDelays.exchange(false)) {
    try {
      mDelayAndProcessingData = UpdateDelayAndProcessingData(grid);
      mUpdateFailureLogged = false;
    } catch (const std::exception& error) {
      // No delay data for these arrays: nothing is published until an update succeeds.
      mDelayAndProcessingData.reset();
      // Asks for another attempt with the next buffer. The message is printed once per run of
      // failures, since the attempt may fail many times a second; a success rearms it.
      mUpdateDelays = true;
      if (!mUpdateFailureLogged) {
        mUpdateFailureLogged = true;
        ZqPrintError("%s: %s",
                     "std::shared_ptr<DelayAndProcessingData> SpatialAudioScanner::UpdateDelayAndProcessingData("
                     "std::shared_ptr<const ScanGrid>)",
                     error.what());
      }
      return;
    }
  }
  const std::shared_ptr<DelayAndProcessingData> data = mDelayAndProcessingData;
  if (!data) {
    return;
  }

  const std::shared_ptr<ScanGridBeamformedData> record = MakeRecord(mRecordPool, grid->GetNumberOfGridPoints());
  record->scanGrid = grid;
  record->sourceIdentifier = mSourceIdentifier;
  record->timestamp = timestamp;
  record->fftLength = static_cast<int32_t>(data->fftSize.Value());
  record->sampleRate = GetBeamformerSampleRate();
  // Uses the rounded segment length, so it can be slightly shorter than the length the scanner was
  // created with.
  record->segmentDuration = ZqTimeInterval::Seconds(static_cast<double>(mSegmentSamples) / record->sampleRate);

  const unsigned blocks = GetNumberOfWorkBlocks();
  std::vector<std::vector<std::shared_ptr<const ScanGridPoint>>> lists(blocks);
  const auto& points = grid->GetScanGridPoints();
  for (size_t n = 0; n < points.size(); ++n) {
    // Points are dealt out in turn: with 4 blocks, block 1 gets points 1, 5, 9 and so on. List
    // sizes differ by one at most, and with fewer points than blocks some lists stay empty.
    lists[n % blocks].push_back(points[n]);
  }

  std::atomic<bool> failed{false};
  const std::shared_ptr<SpatialAudioScannerBeamformingFlopLogger> flopLogger = mFlopLogger;
  const std::shared_ptr<const ZqDataBlock> input = buffer;
  std::unique_ptr<WorkBlockGroup> group =
      ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Processing).CreateGroup();
  for (const auto& list : lists) {
    // The captured references point to locals of this method, so it must not return before
    // CommitAndWait has seen every block finish.
    group->QueueFunction([this, &list, &input, &data, &record, &flopLogger, &failed] {
      const auto start = std::chrono::steady_clock::now();
      try {
        std::vector<ScanGridPointBeamformedData*> results(list.size());
        for (size_t p = 0; p < list.size(); ++p) {
          // Results go to the place given by the point's grid index, not by its place in the list.
          // The blocks write to separate points of the shared record and need no lock for it; at()
          // throws if an index lies outside the record.
          results[p] = &record->points.at(static_cast<size_t>(list[p]->GetIndex()));
        }
        CalculatePointsInto(list, input, data, results);
        // The calculation may have stopped halfway, so its time would distort the metric.
        if (mTerminated) {
          return;
        }
      } catch (const std::exception& error) {
        // The exception ends here, inside the pool's function. The other blocks run to their end,
        // but the record is then withheld.
        failed = true;
        ZqPrintError("%s: %s", kCalculationName, error.what());
        return;
      }
      if (flopLogger) {
        flopLogger->AddTiming({start, std::chrono::steady_clock::now()});
      }
    });
  }
  group->CommitAndWait({}, kCalculationName);

  // A record with a point left empty is never published.
  if (!failed && !mTerminated) {
    mScanDataSignal(record);
  }
}

// Prepares what stays the same from buffer to buffer, in three stages: the weighted elements of
// each array, the sample offsets per grid point, and one FFT per point. The result is a new
// object, so a throw halfway leaves no partly updated data behind.
std::shared_ptr<DelayAndProcessingData> SpatialAudioScanner::UpdateDelayAndProcessingData(
    std::shared_ptr<const ScanGrid> grid) {
  constexpr const char* kSignature =
      "std::shared_ptr<DelayAndProcessingData> SpatialAudioScanner::UpdateDelayAndProcessingData(std::shared_ptr<const "
      "ScanGrid>)";
  auto data = std::make_shared<DelayAndProcessingData>();
  const std::vector<ArrayDescription::MicrophoneElementVector> elementVectors =
      ArrayConfiguration::ExtractMicrophoneElementVectors(mArrayConfigurations);
  const size_t arrays = mChannelsPerStream.size();
  std::vector<int64_t> channels;
  for (const auto& [stream, count] : mChannelsPerStream) {
    channels.push_back(count);
  }

  // Per array, the position in the element list of every kept pair (its delay's position).
  std::vector<std::vector<size_t>> keptPositions(arrays);
  for (size_t i = 0; i < arrays; ++i) {
    const ArrayConfiguration& configuration = *mArrayConfigurations.at(i);
    const ArrayDescription::MicrophoneElementVector& elements = configuration.GetMicrophoneElements();
    const ArrayConfiguration::MicrophoneNameSet disabled = configuration.GetDisabledMicrophones();
    const SubarrayConfiguration& subarray =
        mBeamformingConfiguration->GetSubarrayConfiguration(configuration.GetBeamformerSampleRate(), 0);
    std::vector<std::pair<int32_t, float>> kept;
    for (size_t k = 0; k < elements.size(); ++k) {
      const ArrayDescription::MicrophoneElement& element = elements[k];
      // Disabled and zero-weight elements are left out here, once, so the summing loop neither
      // reads their rows nor tests for them.
      if (disabled.count(element.name) != 0) {
        continue;
      }
      const float weight = subarray.GetElementWeight(i, element, *mArrayGroup, elementVectors);
      // Also drops a weight that is not a number.
      if (!(weight != 0.0f) || std::isnan(weight)) {
        continue;
      }
      // The element's row must lie among its array's rows of the buffer.
      if (element.index < 0 || element.index >= channels[i]) {
        throw std::out_of_range(std::string(kSignature) + ": element index " + std::to_string(element.index) +
                                " outside the " + std::to_string(channels[i]) + " channels of array " +
                                std::to_string(i));
      }
      // Two positions are kept because they can differ: element.index is the channel, which
      // selects the buffer row, while k is the place in the element list, which selects the delay.
      kept.emplace_back(static_cast<int32_t>(element.index), weight);
      keptPositions[i].push_back(k);
    }
    // Pushed even when no element was kept, so that entry i still belongs to array i.
    data->elementWeights.push_back(std::move(kept));
  }

  const ArrayConfiguration& first = *mArrayConfigurations.front();
  const float beamformerRate = static_cast<float>(first.GetBeamformerSampleRate());
  const float arrayRate = static_cast<float>(first.GetArraySampleRate());
  const float soundSpeed = static_cast<float>(mSoundSpeed);
  const int32_t margin = mDelayMarginBefore;
  // Must equal the row length in CalculatePointsInto, since the offsets below already contain
  // whole rows of it.
  const int64_t rowLength = int64_t{mSegmentSamples} + 2 * int64_t{margin};
  const std::vector<int64_t> firstRows = FirstRows();
  for (const std::shared_ptr<ScanGridPoint>& point : grid->GetScanGridPoints()) {
    // Keyed by the point object itself, so this data can only be used with points of the same
    // grid.
    std::vector<std::vector<int32_t>>& offsets = data->sampleOffsets[point];
    offsets.resize(arrays);
    for (size_t j = 0; j < arrays; ++j) {
      const ZqAffineTransform<float>& transform = mArrayGroup->GetArrayGroupElementWithIndex(j).GetTransform();
      const ArrayDescription::MicrophoneElementVector elements = mArrayConfigurations.at(j)->GetMicrophoneElements();
      // Whole samples of the beamformer rate, the rows' own step (factor 1: the rate given is
      // already the upsampled one).
      const std::vector<int> delays = ZqDsp::CalculateIndexDelays(elements, beamformerRate, arrayRate,
                                                                  point->GetPosition(), transform, soundSpeed, 1);
      const auto& kept = data->elementWeights[j];
      offsets[j].resize(kept.size());
      for (size_t k = 0; k < kept.size(); ++k) {
        int d = delays.at(keptPositions[j][k]);
        // The delay is held within the margins so that reading a whole segment from the offset
        // stays inside the row. With a margin of 68, a delay of 75 becomes 68 and one of -80
        // becomes -68; the steering is then less exact, but no neighbouring row is read.
        if (d > mDelayMarginAfter || d < -mDelayMarginBefore) {
          d = d > 0 ? mDelayMarginAfter : -mDelayMarginAfter;
          ZqPrintWarning("%s",
                         (std::string(kSignature) +
                          ": Had to clamp sample offsets. Buffer size does not support the current array and steering.")
                             .c_str());
        }
        // The offset leads from the start of the buffer to the element's sample for time zero.
        // With rows of 1136, margin 68, first row 8, element 3 and delay -5 it is -5 + 68 + 11 *
        // 1136 = 12559; the segment's 1000 samples end at 13558, inside row 11, which runs to
        // 13631.
        offsets[j][k] = static_cast<int32_t>(d + margin + (firstRows[j] + kept[k].first) * rowLength);
      }
    }
  }

  // For a power of two the number of trailing zero bits is its exponent: 1024 gives 10.
  data->fftSize = ZqPowerOf2(static_cast<size_t>(std::countr_zero(FftLengthForSegment(mSegmentSamples))));
  // Each point gets its own transform, so work blocks that run side by side on different points do
  // not share one.
  for (const std::shared_ptr<ScanGridPoint>& point : grid->GetScanGridPoints()) {
    std::shared_ptr<ZqFft::ZqRealFourierTransform> transform;
    // The transform serves lengths from 32 on; shorter segments get none.
    if (data->fftSize.Value() >= 32) {
      transform = ZqFft::ZqRealFourierTransform::Create(data->fftSize, ZqFft::ZqRealFourierTransform::ForwardOnly);
    }
    // An empty entry is stored on purpose: CalculatePointsInto finds it and throws. A segment of
    // 16 samples therefore yields no record, while one of 17 is padded to 32 and works.
    data->fourierTransforms[point] = std::move(transform);
  }
  return data;
}

// Runs the list version with one point, so both give the same result; the list has exactly one
// entry, which makes front() valid.
ScanGridPointBeamformedData SpatialAudioScanner::Calculate(std::shared_ptr<const ScanGridPoint> point,
                                                           std::shared_ptr<const ZqDataBlock> buffer,
                                                           std::shared_ptr<DelayAndProcessingData> data) {
  std::vector<ScanGridPointBeamformedData> results = CalculatePoints({std::move(point)}, buffer, data);
  return std::move(results.front());
}

std::vector<ScanGridPointBeamformedData> SpatialAudioScanner::CalculatePoints(
    const std::vector<std::shared_ptr<const ScanGridPoint>>& points, const std::shared_ptr<const ZqDataBlock>& buffer,
    const std::shared_ptr<DelayAndProcessingData>& data) {
  std::vector<ScanGridPointBeamformedData> results(points.size());
  std::vector<ScanGridPointBeamformedData*> targets(points.size());
  // The vector has its final size before addresses are taken; growing it later would leave these
  // pointers dangling.
  for (size_t p = 0; p < points.size(); ++p) targets[p] = &results[p];
  CalculatePointsInto(points, buffer, data, targets);
  return results;
}

// Forms all beams first, stretch by stretch, then derives power and spectrum from each. Needs one
// valid target per point, in the same order, and data made for these points' grid. On termination
// it returns with unfinished results, so a caller must look at mTerminated before using them.
void SpatialAudioScanner::CalculatePointsInto(const std::vector<std::shared_ptr<const ScanGridPoint>>& points,
                                              const std::shared_ptr<const ZqDataBlock>& buffer,
                                              const std::shared_ptr<DelayAndProcessingData>& data,
                                              const std::vector<ScanGridPointBeamformedData*>& results) {
  // Samples of every point's sum per stretch: the stretch's rows (with their margins) stay in the
  // second-level cache while all points read them.
  constexpr int32_t kStretch = 512;
  const int32_t length = mSegmentSamples;
  const int64_t rowLength = int64_t{length} + 2 * int64_t{mDelayMarginBefore};
  // For 20 channels and rows of 1136 samples this is 20 * 1136 * 4 = 90880 bytes. The offsets are
  // not checked one by one later: this test is what keeps their reads inside the buffer.
  const uint64_t needed = static_cast<uint64_t>(TotalChannels() * rowLength) * sizeof(float);
  if (!buffer || buffer->Size() < needed) {
    throw std::invalid_argument("ScanGridPointBeamformedData SpatialAudioScanner::Calculate(...): buffer of " +
                                std::to_string(buffer ? buffer->Size() : 0) + " bytes, needs " +
                                std::to_string(needed));
  }
  const size_t fftLength = data->fftSize.Value();
  // Every array's kept pairs in one list per point, arrays in order: the sum runs over them as one.
  std::vector<float> weights;
  for (const auto& kept : data->elementWeights) {
    for (const auto& pair : kept) weights.push_back(pair.second);
  }
  const size_t rows = weights.size();
  // One run of rows offsets per point, so point p starts at p * rows. The weights need only one
  // run, because steering changes the offsets and not the weights.
  std::vector<int32_t> offsets(rows * points.size());
  std::vector<ZqFft::ZqRealFourierTransform*> transforms(points.size());
  for (size_t p = 0; p < points.size(); ++p) {
    const std::vector<std::vector<int32_t>>& pointOffsets = data->sampleOffsets.at(points[p]);
    size_t row = p * rows;
    // Must go through arrays and elements in the same order as the weights above; otherwise a
    // weight would be applied to another element's samples.
    for (size_t i = 0; i < data->elementWeights.size(); ++i) {
      for (size_t k = 0; k < data->elementWeights[i].size(); ++k) offsets[row++] = pointOffsets.at(i).at(k);
    }
    transforms[p] = data->fourierTransforms.at(points[p]).get();
    // Tested before the targets are touched, so this failure leaves them as they were.
    if (transforms[p] == nullptr) {
      throw std::runtime_error("ScanGridPointBeamformedData SpatialAudioScanner::Calculate(...): no FFT of length " +
                               std::to_string(fftLength));
    }
  }

  // Every sample of a beam and every bin of its spectrum is written below: reused storage of the
  // right size is not cleared first.
  for (ScanGridPointBeamformedData* result : results) result->signal.resize(static_cast<size_t>(length));
  const float* samples = static_cast<const float*>(buffer->Data());
  // Every point's sum reads the whole buffer: reported once here, not once per point.
  ZqThreadSanitizer::Read(samples, needed);
  for (ScanGridPointBeamformedData* result : results) {
    ZqThreadSanitizer::Write(result->signal.data(), result->signal.size() * sizeof(float));
  }
  // A segment of 1000 samples is done in two stretches, 512 and then 488.
  for (int32_t t = 0; t < length; t += kStretch) {
    // Asked once per stretch, which keeps the wait at shutdown short without a test for each
    // sample.
    if (mTerminated) return;
    const int32_t count = std::min(kStretch, length - t);
    for (size_t p = 0; p < points.size(); ++p) {
      // Input and output both move on by t while the offsets stay the same, because an offset
      // refers to the first sample of the segment.
      kSumKernel(results[p]->signal.data() + t, samples + t, offsets.data() + p * rows, weights.data(),
                 static_cast<int>(rows), count);
    }
  }

  // Taken once for the whole list: its points are worked on one after another in this thread and
  // can share the buffers.
  SpectrumScratch& scratch = ThreadScratch(fftLength);
  for (size_t p = 0; p < points.size(); ++p) {
    ScanGridPointBeamformedData& result = *results[p];
    // The sum of squares divided by the number of samples: 1, -1, 2, 0 gives 6 / 4 = 1.5. An empty
    // segment gives zero instead of dividing by it.
    result.meanPower = length > 0 ? kSquaresKernel(result.signal.data(), length) / static_cast<float>(length) : 0.0f;
    const size_t samples = std::min(result.signal.size(), fftLength);
    CopyToScratch(result.signal.data(), scratch.padded.get(), samples);
    // Clears what a longer beam left behind: after 1000 samples, a beam of 900 has positions 900
    // to 999 set to zero. Without this, old audio would leak into the padding and the spectrum.
    if (scratch.written > samples)
      std::fill(scratch.padded.get() + samples, scratch.padded.get() + scratch.written, 0.0f);
    scratch.written = samples;
    result.powerSpectrum.resize(fftLength / 2 + 1);
    // The transform reads the padded length, but the segment length is passed as well, since the
    // size of the span also counts the zeros.
    ZqFft::NormalizedPowerSpectralDensity(*transforms[p], std::span<const float>(scratch.padded.get(), fftLength),
                                          std::span<ZqComplexFloat>(scratch.spectrum.get(), fftLength / 2 + 1),
                                          result.powerSpectrum, length, 1.0f);
  }
}
