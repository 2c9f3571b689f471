#include <core/rpm/RpmProcessing.h>

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/sensor/RpmAverager.h>
#include <core/session/FileSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/SourceSelection.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>
#include <core/signalpath/SignalPath.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/block/SensorDataBlock.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamsSelection.h>

#include <zqf/log/ZqLog.h>
#include <zqf/math/linear/ZqMatrixProducts.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

constexpr float kLargestFloat = std::numeric_limits<float>::max();
constexpr float kSmallestNormalFloat = std::numeric_limits<float>::min();
constexpr int kMaxFramesPerBin = 20;
constexpr const char* kNoNeighbour = "RpmProcessing::CalculateRpmSpectrogram - No nearest neighbour to %f found.";

RpmProcessing::Sizes CheckedSizes(RpmProcessing::Sizes sizes) {
  if (sizes.speedBinCount < 2 || sizes.dftFrequencyCount < 2 || sizes.blockLength < 2) {
    throw std::invalid_argument("RpmProcessing: every dimension must be at least 2");
  }
  return sizes;
}

// floor(x) as an index into count entries, clamped; 0 for a value that is no number.
int ClampedIndex(double x, int count) {
  if (std::isnan(x)) {
    return 0;
  }
  const double floored = std::floor(x);
  if (floored <= 0.0) {
    return 0;
  }
  if (floored >= static_cast<double>(count - 1)) {
    return count - 1;
  }
  return static_cast<int>(floored);
}

}  // namespace

RpmProcessing::RpmProcessing(std::shared_ptr<SeekableStreamGroupSource> source, AudioEndpoint* endpoint,
                             Session* session, ZqTimestamp start, ZqTimestamp end,
                             std::shared_ptr<SensorDescription::SensorInstance> sensor, std::string arraySerial,
                             float dftMin, float dftMax, float spectrogramRange)
    : RpmProcessing(std::move(source), endpoint, session, start, end, std::move(sensor), std::move(arraySerial), dftMin,
                    dftMax, spectrogramRange, Sizes{}, nullptr) {}

RpmProcessing::RpmProcessing(std::shared_ptr<SeekableStreamGroupSource> source, AudioEndpoint* endpoint,
                             Session* session, ZqTimestamp start, ZqTimestamp end,
                             std::shared_ptr<SensorDescription::SensorInstance> sensor, std::string arraySerial,
                             float dftMin, float dftMax, float spectrogramRange, Sizes sizes,
                             BeamAudioRenderer renderer)
    : mThread([this] { Process(); }, kThreadName, ZqThreadPoolType::Internal),
      mSource(std::move(source)),
      mRequestedStart(start),
      mRequestedEnd(end),
      mCurrentStart(start),
      mLastSpeedTime(start),
      mCurrentEnd(end),
      mSensor(std::move(sensor)),
      mArraySerial(std::move(arraySerial)),
      mBlockLength(CheckedSizes(sizes).blockLength),
      mDftFrequencyCount(sizes.dftFrequencyCount),
      mDftMin(dftMin),
      mDftMax(dftMax),
      mSampleRate(endpoint ? endpoint->GetSampleRate() : 0.0),
      mRpmLowerBound(0.0f),
      mRpmUpperBound(kLargestFloat),
      mSpeedBinCount(sizes.speedBinCount),
      mValidStart(start),
      mValidEnd(end),
      mSpectrogram(static_cast<size_t>(sizes.speedBinCount) * static_cast<size_t>(sizes.dftFrequencyCount), 0.0f),
      mFramesPerSpeedBin(static_cast<size_t>(sizes.speedBinCount), 0.0f),
      mEndpoint(endpoint),
      mSession(session),
      mSpectrogramRange(spectrogramRange),
      mRenderer(std::move(renderer)) {
  if (endpoint == nullptr) {
    throw std::invalid_argument("RpmProcessing: no audio endpoint");
  }
  if (!mRenderer) {
    mRenderer = [this](ZqTimestamp from, ZqTimestamp to, const BeamSampleFunction& deliver,
                       ZqSignal<void()>& cancelSignal) {
      return RenderThroughSessionBeams(from, to, deliver, cancelSignal);
    };
  }
}

RpmProcessing::~RpmProcessing() {
  // The run reaches into this object: it must have ended before the members go.
  mRunning = false;
  {
    std::lock_guard<std::mutex> lock(mSelectionMutex);
    if (mSensorSelection) {
      mSensorSelection->Cancel();
    }
    mCancelRequested = true;
    mCancelSignal();
  }
  mThread.Join();
}

// --- control --------------------------------------------------------------------------------------

void RpmProcessing::Start() {
  if (mRunning) {
    return;
  }
  mSession->GetSessionResource<FileSessionResource>()->CancelPlaySelection();
  mRunning = true;
  mThread.Start();
}

void RpmProcessing::Stop() {
  if (!mRunning) {
    return;
  }
  mRunning = false;
  {
    std::lock_guard<std::mutex> lock(mSelectionMutex);
    if (mSensorSelection) {
      ZqPrintMessage("Stopping processing.");
      mSensorSelection->Cancel();
    }
    if (mState == CalculatingSpectrogram) {
      ZqPrintMessage("Stopping beamformer...");
      // Set before the signal: a rendering about to begin sees it and does not start.
      mCancelRequested = true;
      mCancelSignal();
      ZqPrintMessage("Cancel sent...");
    }
    mProcessingStep = 0;
  }
  // After the lock: the thread may be waiting for it to create the selection.
  mThread.Join();
}

void RpmProcessing::Restart(float dftMin, float dftMax, float rpmMin, float rpmMax) {
  dftMin = std::max(dftMin, 0.0f);
  rpmMin = std::max(rpmMin, 0.0f);
  ZqPrintMessage("Restarting RpmProcessing: (%f %f, %f, %f)", dftMin, dftMax, rpmMin, rpmMax);
  Stop();
  mCancelRequested = false;
  mRunning = false;
  mSpeedPassNeeded = false;
  if (dftMin < dftMax) {
    mDftMin = dftMin;
    mDftMax = dftMax;
  }
  if (rpmMin < rpmMax) {
    mRpmLowerBound = rpmMin;
    mRpmUpperBound = rpmMax;
  }
  ZeroSpectrogram();
  mCurrentStart = mRequestedStart;
  mCurrentEnd = mRequestedEnd;
  mValidStart = mRequestedStart;
  mValidEnd = mRequestedEnd;
  FindLimits();
  mRunning = true;
  mThread.Start();
}

void RpmProcessing::Restart() {
  mSession->GetSessionResource<FileSessionResource>()->CancelPlaySelection();
  Restart(GetDftMin(), GetDftMax(), GetRpmMin(), GetRpmMax());
}

// --- accessors ------------------------------------------------------------------------------------

std::string RpmProcessing::GetErrorDescription() const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  return mErrorDescription;
}

std::vector<float> RpmProcessing::CopySpectrogram() const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  return mSpectrogram;
}

void RpmProcessing::SetSpectrogramRange(float rangeDb) {
  mSpectrogramRange = rangeDb;
  mSpectrogramRangeSignal(this);
}

std::map<ZqTimestamp, float> RpmProcessing::GetRpmDataMap() const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  return mSpeedTable;
}

std::map<int, float> RpmProcessing::GetOrderDataMap() const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  return mOrderData;
}

std::map<int, float> RpmProcessing::GetOrderFrequencyMap() const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  return mOrderAxis;
}

std::vector<float> RpmProcessing::GetFramesPerSpeedBin() const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  return mFramesPerSpeedBin;
}

std::vector<ZqTimestamp> RpmProcessing::GetSpeedBinTimes() const {
  std::lock_guard<std::mutex> lock(mDataMutex);
  return mSpeedBinTimes;
}

bool RpmProcessing::SetMaxCrossSection(bool on) {
  if (mRunning) {
    return false;
  }
  mMaxCrossSection = on;
  return true;
}

bool RpmProcessing::SetLinearFrequencies(bool on) {
  if (mRunning) {
    return false;
  }
  mLinearFrequencies = on;
  return true;
}

bool RpmProcessing::SetSwitchAxes(bool on) {
  if (mRunning) {
    return false;
  }
  mSwitchAxes = on;
  return true;
}

// --- the run --------------------------------------------------------------------------------------

void RpmProcessing::ChangeState(OrderAnalysisState state) {
  mPreviousState = mState.load();
  mState = state;
  mStateChangedSignal(state);
}

void RpmProcessing::UpdateProgress(int phase, float fraction) {
  mProgressSignal((static_cast<float>(phase) + fraction) / static_cast<float>(mPhaseCount));
}

void RpmProcessing::ZeroSpectrogram() {
  std::lock_guard<std::mutex> lock(mDataMutex);
  std::fill(mSpectrogram.begin(), mSpectrogram.end(), 0.0f);
  std::fill(mFramesPerSpeedBin.begin(), mFramesPerSpeedBin.end(), 0.0f);
}

void RpmProcessing::Process() {
  try {
    RunProcess();
  } catch (const std::exception& e) {
    {
      std::lock_guard<std::mutex> lock(mDataMutex);
      mErrorDescription = e.what();
    }
    ChangeState(Error);
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mDataMutex);
      mErrorDescription = "RpmProcessing::Process() unknown exception";
    }
    ChangeState(Error);
  }
  std::lock_guard<std::mutex> lock(mSelectionMutex);
  mSensorSelection.reset();
  mAverager.reset();
}

void RpmProcessing::RunProcess() {
  if (!mSource || !mSource->HasInputStreamGroupOfType("MicrophoneArray")) {
    throw std::invalid_argument("RpmProcessing::Process() Must have an InputStreamGroup");
  }
  ZeroSpectrogram();

  if (mSpeedPassNeeded) {
    ChangeState(CalculatingSpeed);

    std::shared_ptr<BlockInputStream> sensorStream;
    for (const auto& group : mSource->GetInputStreamGroups()) {
      auto stream = group->GetFirstBlockInputStreamOfType("ArraySensor");
      if (!stream) {
        continue;
      }
      const auto attributes = group->GetInputStreamGroupAttributes();
      if (attributes.GetDefault("ArraySerial", ZqValue(std::string())).GetString() == mArraySerial) {
        sensorStream = std::move(stream);
        break;
      }
    }
    if (!sensorStream) {
      throw std::runtime_error(std::string("void RpmProcessing::Process()") +
                               " at least one InputStreamGroup is required");
    }

    const auto attributes = sensorStream->GetBlockInputStreamAttributes();
    if (!attributes.HasKey("SensorKeys")) {
      throw std::runtime_error("Missing essential parameters in the recorded file. ");
    }
    for (const auto& entry : attributes.Get("SensorKeys").GetValueList()) {
      const auto& keys = entry.GetKeyValueList();
      if (mSensor && keys.Get("SensorId").GetInt() == static_cast<long long>(mSensor->sensorStream.instanceId)) {
        mAverager =
            RpmAverager::Create(keys.Get("SensorPulsesPerRound").GetDouble(),
                                keys.Get("SensorPulsesAverageTime").GetDouble(), keys.Get("SensorType").GetString());
        break;
      }
    }
    if (!mAverager) {
      throw std::runtime_error(
          "Missing essential parameters in the recorded file. Could not find a matching sensor instance.");
    }

    std::shared_ptr<StreamsSelection> selection;
    {
      std::lock_guard<std::mutex> lock(mSelectionMutex);
      const ZqTimestamp from =
          std::max(mSource->GetStartPosition(), mRequestedStart - mAverager->GetSecondsToAverage());
      selection = mSource->NewSelection({sensorStream->GetStreamIdentifier()}, from, mRequestedEnd);
      mSensorSelection = selection;
      mProcessingStep = 0;
      // A Stop that came before the selection existed could not cancel it.
      if (!mRunning && selection) {
        selection->Cancel();
      }
    }
    mLastSpeedTime = std::max(mSource->GetStartPosition(), mRequestedStart - ZqTimeInterval(10));
    mEndOfSensorDataSeen = false;
    if (selection) {
      selection->ProcessBlocks([this](std::shared_ptr<StreamDataBlock> block) { CalculateRpmOnly(std::move(block)); });
    }

    if (!mEndOfSensorDataSeen || !mRunning) {
      throw std::runtime_error("Data could not be read, rpm data is missing in the file");
    }
    const double value = mAverager->GetValue();
    if (value == 0.0 || std::isnan(value)) {
      throw std::runtime_error(
          "All data is 0, there have probably not been connected a real source to the input during the recording");
    }
    FindLimits();
    std::lock_guard<std::mutex> lock(mSelectionMutex);
    mAverager.reset();
  }

  ChangeState(CalculatingSpectrogram);
  mSpectrogramMin = kLargestFloat;
  mSpectrogramMax = 0.0f;
  InitDftLookupTable();
  if (CancelRequested()) {
    return;
  }
  MapRpmIndices2();
  UpdateProgress(1, 0.0f);

  if (CancelRequested()) {
    return;
  }
  // Samples rendered from another start lie on another time grid; mixed with these they would
  // corrupt every frame. Only a rendering of the same interval reuses them.
  if (mCurrentStart != mRenderedStart || mCurrentEnd != mRenderedEnd) {
    mBeamSamples.clear();
    mRenderedStart = mCurrentStart;
    mRenderedEnd = mCurrentEnd;
  }
  const bool incomplete = mRenderer(
      mCurrentStart, mCurrentEnd,
      [this](const float* samples, long long count, ZqTimestamp blockTime) {
        detbftsreceiver2(samples, count, blockTime);
      },
      mCancelSignal);
  mCancelSignal.disconnect_all_slots();
  if (incomplete) {
    return;
  }

  mProcessingStep = 1;
  if (!CalculateRpmSpectrogram()) {
    return;
  }
  mProcessingStep = 2;
  ChangeState(Finished);
  std::lock_guard<std::mutex> lock(mSelectionMutex);
  mSensorSelection.reset();
}

bool RpmProcessing::RenderThroughSessionBeams(ZqTimestamp from, ZqTimestamp to, const BeamSampleFunction& deliver,
                                              ZqSignal<void()>& cancelSignal) {
  // Declared so that they go in reverse: the connections, then the path (torn down while the
  // node and the endpoint still exist), then the endpoint and the node.
  DetachedTerminatingNode terminatingNode;
  OfflineAudioEndpoint offlineEndpoint;
  if (CancelRequested()) {
    return true;
  }
  const ZqScopedConnection output = terminatingNode.ConnectToOutputSamples(deliver);
  DetachedSignalPath path(&offlineEndpoint, true, true, std::nullopt);
  const ZqScopedConnection cancel =
      ZqScopedConnection::Create(cancelSignal.connect([&offlineEndpoint] { offlineEndpoint.Cancel(); }));
  const auto signalPathResource = mSession->GetSessionResource<SignalPathSessionResource>();
  const auto selected = signalPathResource ? signalPathResource->GetSelectedResource() : nullptr;
  if (!selected) {
    throw std::runtime_error("RpmProcessing: the session has no selected source");
  }
  path.SetupGraph(selected->GetStreamDataSynchronizer(), terminatingNode);
  if (CancelRequested()) {
    return true;
  }
  const auto livePath = signalPathResource->GetSignalPath();
  if (livePath) {
    for (const auto& [key, beam] : livePath->GetBeams()) {
      path.CreateNewBeamIdenticalTo(key, beam);
    }
  }
  if (CancelRequested()) {
    return true;
  }
  return offlineEndpoint.RunEndpoint(path, terminatingNode, from, to, {});
}

void RpmProcessing::CalculateRpmOnly(std::shared_ptr<StreamDataBlock> block) {
  if (!block || !block->Is<SensorDataBlock>()) {
    return;
  }
  const auto sensorBlock = StreamDataBlock::CastDataBlockTo<SensorDataBlock>(block);
  const double value = sensorBlock->GetValue(mSensor, false);
  const ZqTimestamp blockTime = block->GetSampleTimestamp();
  // A counter that is no number or beyond 64 bits cannot be truncated to one; it is skipped.
  if (std::isfinite(value) && std::abs(value) < 9.2e18) {
    mAverager->NewDataReceived(static_cast<long long>(value), blockTime);
  }

  const int32_t event = block->GetStreamEvent().code;
  const auto& identifier = block->GetBlockIdentifier().streamIdentifier;
  if (event == StreamEvent::SelectionFirst) {
    ZqPrintMessage("CalculateRpmOnly: Start block %d,%d @ %s", static_cast<int>(identifier.groupIndex),
                   static_cast<int>(identifier.streamIndex), blockTime.GetFormattedString(9, false, false).c_str());
    mEndOfSensorDataSeen = false;
    {
      std::lock_guard<std::mutex> lock(mDataMutex);
      mSpeedTable.clear();
      mOrderData.clear();
      mOrderAxis.clear();
    }
    mRpmMin = kLargestFloat;
    mRpmMax = kSmallestNormalFloat;
  }

  const double span = (mRequestedEnd - mRequestedStart).GetSeconds();
  if (span > 0.0) {
    UpdateProgress(0, static_cast<float>((blockTime - mRequestedStart).GetSeconds() / span));
  }

  const ZqTimestamp speedTime = mAverager->GetTimestampValue();
  if (mLastSpeedTime < speedTime) {
    std::lock_guard<std::mutex> lock(mDataMutex);
    mSpeedTable[speedTime] = static_cast<float>(mAverager->GetValue());
    mLastSpeedTime = speedTime;
  }

  if (event == StreamEvent::SelectionLast) {
    ZqPrintMessage("End block %d,%d @ %s", static_cast<int>(identifier.groupIndex),
                   static_cast<int>(identifier.streamIndex), blockTime.GetFormattedString(9, false, false).c_str());
    mEndOfSensorDataSeen = true;
  }
}

void RpmProcessing::FindLimits() {
  float minimum = kLargestFloat;
  float maximum = kSmallestNormalFloat;
  const float lower = mRpmLowerBound;
  const float upper = mRpmUpperBound;
  ZqTimestamp validStart = mValidStart;
  ZqTimestamp validEnd = mValidEnd;
  {
    std::lock_guard<std::mutex> lock(mDataMutex);
    for (const auto& [time, speed] : mSpeedTable) {
      if (!(lower <= speed && speed <= upper)) {
        continue;
      }
      if (speed > maximum) {
        maximum = speed;
        validEnd = time;
      }
      if (speed < minimum) {
        minimum = speed;
        validStart = time;
      }
    }
  }
  mRpmMin = minimum;
  mRpmMax = maximum;
  mValidStart = validStart;
  mValidEnd = validEnd;
  // A run-down reaches its highest speed first: the rendered interval is the span between the
  // two instants either way.
  mCurrentStart = std::min(validStart, validEnd);
  mCurrentEnd = std::max(validStart, validEnd);

  const float step = (maximum - minimum) / static_cast<float>(mSpeedBinCount - 1);
  mSpeedStep = step;
  const double highestOrder = std::trunc(mDftMax.load() * 60.0 / static_cast<double>(maximum));
  mHighestOrder = std::isfinite(highestOrder) && std::abs(highestOrder) < 2e9 ? static_cast<int32_t>(highestOrder) : 0;

  ZqPrintMessage("Valid interval for RPM analysis: [%f,%f]", (validStart - mRequestedStart).GetSeconds(),
                 (validEnd - mRequestedStart).GetSeconds());
  ZqPrintMessage("RPM value - bounds: [%f,%f] max:%f, min%f, delta@%d steps:%f", lower, upper, maximum, minimum,
                 mSpeedBinCount, step);
  if (!(std::abs(maximum - minimum) > 50000.0f)) {
    mCommandSignal(0);
  }
}

void RpmProcessing::detbftsreceiver2(const float* samples, long long count, ZqTimestamp blockTime) {
  const double span = (mCurrentEnd - mCurrentStart).GetSeconds();
  if (span > 0.0) {
    UpdateProgress(1, static_cast<float>((blockTime - mCurrentStart).GetSeconds() / span));
  }
  for (long long i = 0; i < count; ++i) {
    // emplace keeps an existing entry: a restart over the same interval reuses the samples.
    mBeamSamples.emplace(blockTime + static_cast<double>(i + 1) / mSampleRate, samples[i]);
  }
}

// --- spectral computations ------------------------------------------------------------------------

int RpmProcessing::InitDftLookupTable() {
  const int rows = mDftFrequencyCount;
  const int columns = mBlockLength;
  ZqMatrix<std::complex<float>> table(rows, columns);
  const float fmin = static_cast<float>(mDftMin.load());
  const float fmax = static_cast<float>(mDftMax.load());
  const float step = (fmax - fmin) / static_cast<float>(rows - 1);
  const float scale = 1.0f / static_cast<float>(columns);
  const float sampleRate = static_cast<float>(mSampleRate);
  for (int i = 0; i < rows; ++i) {
    const float frequency = fmin + static_cast<float>(i) * step;
    const float theta = (frequency / sampleRate) * 6.2831855f;
    std::complex<float>* row = &table.At(i, 0);
    for (int j = 0; j < columns; ++j) {
      const double phase = -static_cast<double>(j) * static_cast<double>(theta);
      row[j] =
          std::complex<float>(static_cast<float>(std::cos(phase)) * scale, static_cast<float>(std::sin(phase)) * scale);
    }
  }
  mDftTable = std::move(table);
  return rows;
}

void RpmProcessing::DestroyDftLookupTable() { mDftTable = ZqMatrix<std::complex<float>>(); }

void RpmProcessing::init_spectrogram() {
  mSpectrogramMin = kLargestFloat;
  mSpectrogramMax = 0.0f;
  InitDftLookupTable();
}

void RpmProcessing::MapRpmIndices2() {
  struct Candidate {
    float distance = kLargestFloat;
    ZqTimestamp time;
    bool found = false;
  };
  const int bins = mSpeedBinCount;
  const float minimum = mRpmMin;
  const float step = mSpeedStep;
  std::vector<Candidate> below(static_cast<size_t>(bins));
  std::vector<Candidate> above(static_cast<size_t>(bins));
  for (const auto& [time, speed] : mSpeedTable) {
    if (!(mCurrentStart < time && time < mCurrentEnd)) {
      continue;
    }
    for (int r = 0; r < bins; ++r) {
      const float e = (minimum + static_cast<float>(r) * step) - speed;
      if (e >= 0.0f) {
        if (e < below[r].distance) {
          below[r] = {e, time, true};
        }
      } else if (-e < above[r].distance) {
        above[r] = {-e, time, true};
      }
    }
  }
  std::vector<ZqTimestamp> times(static_cast<size_t>(bins));
  for (int r = 0; r < bins; ++r) {
    const Candidate& b = below[r];
    const Candidate& a = above[r];
    if (b.found && a.found) {
      const float ratio = b.distance / (b.distance + a.distance);
      times[r] = b.time + static_cast<double>(ratio) * (a.time - b.time).GetSeconds();
    } else if (b.found) {
      times[r] = b.time;
    } else if (a.found) {
      times[r] = a.time;
    }
  }
  std::lock_guard<std::mutex> lock(mDataMutex);
  mSpeedBinTimes = std::move(times);
}

void RpmProcessing::LogNoNeighbour(ZqTimestamp time) const { ZqPrintMessage(kNoNeighbour, time.GetSecondsSince1970()); }

bool RpmProcessing::CalculateRpmSpectrogram() {
  const int bins = mSpeedBinCount;
  const int frequencies = mDftFrequencyCount;
  const int length = mBlockLength;
  const float minimum = mRpmMin;
  const float step = mSpeedStep;
  {
    std::lock_guard<std::mutex> lock(mDataMutex);
    std::fill(mFramesPerSpeedBin.begin(), mFramesPerSpeedBin.end(), 0.0f);
  }
  const std::vector<ZqTimestamp> binTimes = GetSpeedBinTimes();
  ZqMatrix<std::complex<float>> frame(length, 1);
  const double halfFrameSeconds = static_cast<double>(length) * 0.5 / mSampleRate;
  const double hopSeconds = static_cast<double>(static_cast<float>(length) * (1.0f - mFrameOverlap)) / mSampleRate;

  for (int r = 0; r < bins; ++r) {
    if (CancelRequested()) {
      return false;
    }
    UpdateProgress(2, static_cast<float>(r) / static_cast<float>(bins));
    ZqTimestamp t = r < static_cast<int>(binTimes.size()) ? binTimes[r] : ZqTimestamp();
    const float target = minimum + static_cast<float>(r) * step;
    auto entry = mSpeedTable.lower_bound(t);
    if (entry == mSpeedTable.end()) {
      LogNoNeighbour(t);
    }
    float count = 0.0f;
    for (;;) {
      if (count > 0.0f && (entry == mSpeedTable.end() || std::abs(target - entry->second) >= step ||
                           count >= static_cast<float>(kMaxFramesPerBin))) {
        break;
      }
      count += 1.0f;
      {
        std::lock_guard<std::mutex> lock(mDataMutex);
        mFramesPerSpeedBin[r] = count;
      }
      if (entry == mSpeedTable.end()) {
        LogNoNeighbour(t);
      }

      const ZqTimestamp frameStart = t - halfFrameSeconds;
      auto sample = mBeamSamples.upper_bound(frameStart);
      if (sample == mBeamSamples.end()) {
        LogNoNeighbour(t);
      } else {
        int copied = 0;
        for (; copied < length && sample != mBeamSamples.end(); ++copied, ++sample) {
          frame.At(copied, 0) = std::complex<float>(sample->second, 0.0f);
        }
        if (copied < length) {
          ZqPrintError("%s came to end when iterating values time: %f", "bool RpmProcessing::CalculateRpmSpectrogram()",
                       t.GetSecondsSince1970());
          continue;  // same t; the attempt counts towards the limit
        }
        const ZqMatrix<std::complex<float>> spectrum = MatrixMultiply(mDftTable, frame);
        float low = mSpectrogramMin;
        float high = mSpectrogramMax;
        {
          std::lock_guard<std::mutex> lock(mDataMutex);
          for (int f = 0; f < frequencies; ++f) {
            float& cell = mSpectrogram[static_cast<size_t>(f) * static_cast<size_t>(bins) + static_cast<size_t>(r)];
            cell = (std::abs(spectrum.At(f, 0)) + (count - 1.0f) * cell) / count;
            low = std::min(low, cell);
            high = std::max(high, cell);
          }
        }
        mSpectrogramMin = low;
        mSpectrogramMax = high;
      }
      mSpectrogramRange = 20.0f * std::log10(mSpectrogramMax.load() / mSpectrogramMin.load());
      t += hopSeconds;
      entry = mSpeedTable.lower_bound(t);
    }
  }
  if (CancelRequested()) {
    return false;
  }
  mSpectrogramSignal(this);
  return true;
}

void RpmProcessing::extractOrderSpectrum(float k, int n, bool second) {
  const int32_t processingStep = mProcessingStep;
  if (processingStep != 1 && processingStep != 2) {
    return;
  }
  if (!(k > 0.0f) || n < 2) {
    throw std::invalid_argument("RpmProcessing::extractOrderSpectrum: the order must be above 0 and n at least 2");
  }
  const int bins = mSpeedBinCount;
  const int frequencies = mDftFrequencyCount;
  const float vmin = mRpmMin;
  const float vmax = mRpmMax;
  const float fmin = static_cast<float>(mDftMin.load());
  const float fmax = static_cast<float>(mDftMax.load());
  const float vlo = static_cast<float>(std::max(static_cast<double>(vmin), static_cast<double>(fmin) / k));
  const float vhi = static_cast<float>(std::min(static_cast<double>(vmax), static_cast<double>(fmax) / k));
  const float flo = static_cast<float>(std::max(static_cast<double>(k) * vmin, static_cast<double>(fmin)));
  const float fhi = static_cast<float>(std::min(static_cast<double>(k) * vmax, static_cast<double>(fmax)));
  const float h = 1.0f / static_cast<float>(n - 1);
  {
    std::lock_guard<std::mutex> lock(mDataMutex);
    mOrderBuffer.assign(static_cast<size_t>(n), 0.0f);
    mOrderData.clear();
    mOrderAxis.clear();
    for (int i = 0; i < n; ++i) {
      const float fi = static_cast<float>(i);
      const float o = (vhi - vlo) * h * fi + (vlo - vmin);
      const int speedIndex = ClampedIndex(static_cast<float>(bins - 1) * o / (vmax - vmin), bins);
      const int frequencyIndex = ClampedIndex(
          static_cast<float>(frequencies - 1) * (fi * (fhi - flo) * h + (flo - fmin)) / (fmax - fmin), frequencies);
      mOrderBuffer[i] = mSpectrogram[static_cast<size_t>(frequencyIndex) * static_cast<size_t>(bins) +
                                     static_cast<size_t>(speedIndex)];
      mOrderAxis[i] = o;
      const int v = std::min(i + 1, 10);
      double sum = 0.0;
      for (int j = i - v + 1; j <= i; ++j) {
        sum += mOrderBuffer[j];
      }
      mOrderData[i] = static_cast<float>(sum / v);
    }
  }
  mRpmDataSignal(this, true, second ? 2 : 1);
}

ZqTimestamp RpmProcessing::GetTimeForRpm(float rpm) const {
  const float step = mSpeedStep;
  const float index = (rpm - mRpmMin.load()) / step;
  std::lock_guard<std::mutex> lock(mDataMutex);
  if (!std::isfinite(index) || std::abs(index) > 1e9f) {
    throw std::out_of_range("RpmProcessing::GetTimeForRpm: no speed bin for this speed");
  }
  const long rounded = std::lround(index);
  if (rounded < 0 || rounded >= static_cast<long>(mSpeedBinTimes.size())) {
    throw std::out_of_range("RpmProcessing::GetTimeForRpm: no speed bin for this speed");
  }
  return mSpeedBinTimes[static_cast<size_t>(rounded)];
}
