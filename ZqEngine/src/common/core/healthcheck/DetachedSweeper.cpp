/*
 * Measures how strongly a recorded time range comes in from a row of directions. RunSweep starts a
 * thread whose Run builds an offline signal path with one beam per point, steers each beam to its
 * own angle and plays the range once through all of them. Tap adds up block energies per beam
 * while the range plays, and the averages go out through the result signal, followed by the
 * finished signal. Slots should be connected before RunSweep, as the signals come from the running
 * sweep. CancelSweep stops the run through mRunning and the shared endpoint, then waits for the
 * thread.
 */
#include <core/healthcheck/DetachedSweeper.h>

#include <core/array/ArrayConfiguration.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/graph/node/ProcessingBlock.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/health/MicrophoneMonitor.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/beamformer/BeamformingComplexity.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/SeekableStreamGroupSource.h>

#include <zqf/log/ZqLog.h>
#include <zqf/math/linear/ZqMatrixProducts.h>
#include <zqf/memory/ZqDataBlock.h>

#include <exception>
#include <set>
#include <span>
#include <stdexcept>
#include <utility>

// Without a template beam the sweep uses the default distance from Init, and its beams get a null
// configuration and no scene states.
DetachedSweeper::DetachedSweeper(DetachedSweeperId id, std::shared_ptr<SeekableStreamGroupSource> source,
                                 ZqTimestamp start, ZqTimestamp end, int interpolationFactor,
                                 EvaluatedDirection direction, ZqAngle<float> offsetAngleX, ZqAngle<float> offsetAngleY,
                                 int numberOfPoints, ZqAngle<float> startAngle, ZqAngle<float> endAngle)
    : DetachedSweeper(id, nullptr, std::move(source), start, end, interpolationFactor, direction, offsetAngleX,
                      offsetAngleY, numberOfPoints, startAngle, endAngle) {}

DetachedSweeper::DetachedSweeper(DetachedSweeperId id, std::shared_ptr<ZqBeam> templateBeam,
                                 std::shared_ptr<SeekableStreamGroupSource> source, ZqTimestamp start, ZqTimestamp end,
                                 int interpolationFactor, EvaluatedDirection direction, ZqAngle<float> offsetAngleX,
                                 ZqAngle<float> offsetAngleY, int numberOfPoints, ZqAngle<float> startAngle,
                                 ZqAngle<float> endAngle)
    : mStart(start),
      mEnd(end),
      mStartAngle(startAngle),
      mEndAngle(endAngle),
      mNumberOfPoints(numberOfPoints),
      mOffsetAngleX(offsetAngleX),
      mOffsetAngleY(offsetAngleY),
      mDirection(direction),
      mThread([this] { RunThread(); }, "Detached sweeper thread", ZqThreadPoolType::Internal),
      mSource(std::move(source)),
      mTemplateBeam(std::move(templateBeam)),
      mId(id),
      mInterpolationFactor(interpolationFactor) {
  // A throw from Init leaves the constructor, so a sweeper without points never exists. The thread
  // object has been created by then but not started.
  Init();
}

DetachedSweeper::~DetachedSweeper() {
  // The thread still runs a few statements after its last signal; its owner may let go of the
  // sweeper from that signal's slot on another thread.
  if (!mThread.IsThisThread()) mThread.Join();
}

void DetachedSweeper::Init() {
  if (mNumberOfPoints < 1) {
    throw std::runtime_error(std::string(kInitSignature) + kNoPoints);
  }
  // Zero marks the estimate as not made yet; Tap fills it in from the first audio block.
  mExpectedBlocks = 0;
  mProcessedBlocks = 0;
  mAngles.resize(static_cast<size_t>(mNumberOfPoints), ZqAngle<float>::Deg(0.0f));
  // This distance stands unless the template beam has a main controllable, whose focal depth then
  // replaces it, so that the sweep looks at the same plane as that beam.
  mDistance = 1000.0f;
  if (mTemplateBeam) {
    if (const std::shared_ptr<SpatialController> controller = mTemplateBeam->GetSpatialController()) {
      if (const std::shared_ptr<SpatialControllable> main = controller->GetMainControllable()) {
        mDistance = main->GetFocalPoint().z;
      }
    }
  }
}

ZqScopedConnection DetachedSweeper::ConnectToSweeperResultSignal(ResultSlot slot) {
  return ZqScopedConnection::Create(mResultSignal.connect(std::move(slot)));
}

ZqScopedConnection DetachedSweeper::ConnectToSweeperFinishedSignal(FinishedSlot slot) {
  return ZqScopedConnection::Create(mFinishedSignal.connect(std::move(slot)));
}

ZqScopedConnection DetachedSweeper::ConnectToSweeperProgressSignal(ProgressSlot slot) {
  return ZqScopedConnection::Create(mProgressSignal.connect(std::move(slot)));
}

// Spaces the points evenly in the sine of the angle, not in the angle itself. From -90 to 90
// degrees with 5 points the sines are -1, -0.5, 0, 0.5 and 1, which gives -90, -30, 0, 30 and 90
// degrees.
ZqAngle<float> DetachedSweeper::SweepAngle(int index) const {
  const float sinS = ZqAngle<float>::sin(mStartAngle);
  const float sinE = ZqAngle<float>::sin(mEndAngle);
  // A single point has no spacing, and the step below would divide by zero.
  if (mNumberOfPoints == 1) {
    return mStartAngle;
  }
  const float step = 1.0f / static_cast<float>(mNumberOfPoints - 1);
  const float s = static_cast<float>(index) * (sinE - sinS) * step + sinS;
  return ZqAngle<float>::asin(s);
}

// Puts the focus on the plane at depth mDistance. The swept axis follows the angle and the other
// axis stays at its offset angle; the offset along the swept axis is not used. With distance 1000,
// a horizontal sweep at 45 degrees and a Y offset of 0, the point is (1000, 0, 1000).
ZqPoint3<float> DetachedSweeper::FocalPointFor(ZqAngle<float> angle) const {
  const ZqPoint3<float> base(mDistance * ZqAngle<float>::tan(mOffsetAngleX),
                             mDistance * ZqAngle<float>::tan(mOffsetAngleY), mDistance);
  const bool vertical = mDirection == Vertical;
  const ZqPoint3<float> axis = vertical ? ZqPoint3<float>(0.0f, 1.0f, 0.0f) : ZqPoint3<float>(1.0f, 0.0f, 0.0f);
  const ZqPoint3<float> offset = vertical ? ZqPoint3<float>(base.x, 0.0f, 0.0f) : ZqPoint3<float>(0.0f, base.y, 0.0f);
  return axis * (mDistance * ZqAngle<float>::tan(angle)) + offset + ZqPoint3<float>(0.0f, 0.0f, mDistance);
}

// Counts the blocks of all beams together, rounded down. At 48000 Hz, 10 beams over 2 seconds with
// 480 samples per block make about 2000 blocks.
int32_t DetachedSweeper::EstimateBlocks(double sampleRateHz, int numberOfBeams, ZqTimestamp start, ZqTimestamp end,
                                        long long samplesPerBlock) {
  if (samplesPerBlock <= 0) return 0;
  const double nanoseconds = static_cast<double>(numberOfBeams) * static_cast<double>((end - start).GetNanoSeconds());
  return static_cast<int32_t>(sampleRateHz * 1e-9 * nanoseconds / static_cast<double>(samplesPerBlock));
}

// Returns 0 until the first audio block has been tapped.
int32_t DetachedSweeper::GetExpectedBlocks() const {
  std::lock_guard<std::mutex> lock(mProgressMutex);
  return mExpectedBlocks;
}

void DetachedSweeper::RunSweep(std::vector<std::shared_ptr<ArrayConfiguration>> arrayConfigsList) {
  mArrayConfigsList = std::move(arrayConfigsList);
  std::lock_guard<std::mutex> lock(mRunMutex);
  // Set before the thread starts, because Run gives up at once when it finds the flag cleared.
  mRunning.store(true);
  mThread.Start();
}

// Blocks until the thread has ended, so it must be called from another thread, not from a slot
// that the sweeper thread is running.
void DetachedSweeper::CancelSweep() {
  // Cleared before the endpoint is looked up. Run publishes its endpoint first and tests the flag
  // second, so either the endpoint is found here or Run sees the cancel.
  mRunning.store(false);
  {
    // The sweeper thread releases the endpoint only after its run has returned, and Cancel
    // returns once that run has stopped: holding the lock here cannot block the run.
    std::lock_guard<std::mutex> lock(mEndpointMutex);
    if (mEndpoint) mEndpoint->Cancel();
  }
  mThread.Join();
}

// The signal is sent with mProgressMutex held, so a progress slot must not call GetExpectedBlocks,
// which takes the same mutex. With 2000 blocks expected, the 500th reports 0.25. The expected
// count is an estimate, so the last value need not be exactly 1.
void DetachedSweeper::UpdateProgress() {
  std::lock_guard<std::mutex> lock(mProgressMutex);
  ++mProcessedBlocks;
  const float progress = static_cast<float>(mProcessedBlocks) / static_cast<float>(mExpectedBlocks);
  mProgressSignal(static_cast<double>(progress), kProgressText, mId);
}

// Adds the mean square of one block to the level of one beam. Blocks without data are skipped and
// do not count towards the average or the progress.
void DetachedSweeper::Tap(size_t index, const std::shared_ptr<const ProcessingBlock>& block) {
  const std::shared_ptr<const ZqDataBlock> data = block->GetData();
  if (!data) return;
  const size_t count = data->Size() / sizeof(float);
  if (block->GetBlockType() == AudioProcessingBlock::kBlockType) {
    // Held only for the estimate and released before UpdateProgress, which locks the same mutex.
    std::lock_guard<std::mutex> lock(mProgressMutex);
    if (mExpectedBlocks == 0) {
      const auto audio = ProcessingBlock::As<AudioProcessingBlock>(block);
      mExpectedBlocks =
          EstimateBlocks(audio->GetSampleRate(), mNumberOfPoints, mStart, mEnd, static_cast<long long>(count));
    }
  }
  const auto* samples = static_cast<const float*>(data->Data());
  const std::span<const float> view(samples, count);
  // The dot product of the block with itself is the sum of its squares. Samples 1, -1, 2 and 0
  // give 6, and divided by 4 samples the block adds 1.5.
  const float energy = Dot(view, view);
  mLevels.at(index) += energy / static_cast<float>(count);
  mBlockCounts.at(index) += 1.0f;
  UpdateProgress();
}

void DetachedSweeper::RunThread() {
  try {
    Run();
  } catch (const std::exception& error) {
    // The run ends: no result, but the finished signal, so that waiters do not hang.
    ZqPrintError("DetachedSweeper %llu: %s", static_cast<unsigned long long>(mId), error.what());
    // The locals of Run, the path among them, are already destroyed when this handler starts, so
    // only the members are left to release.
    mTapConnections.clear();
    {
      std::lock_guard<std::mutex> lock(mEndpointMutex);
      mEndpoint.reset();
    }
    mFinishedSignal(mId);
    mRunning.store(false);
    mArrayConfigsList.clear();
  }
}

void DetachedSweeper::Run() {
  const size_t points = static_cast<size_t>(mNumberOfPoints);
  mLevels.assign(points, 0.0f);
  mBlockCounts.assign(points, 0.0f);

  std::shared_ptr<OfflineAudioEndpoint> endpoint;
  {
    std::lock_guard<std::mutex> lock(mEndpointMutex);
    mEndpoint = std::make_shared<OfflineAudioEndpoint>();
    // The local copy lets the run use the endpoint without holding the mutex, which CancelSweep
    // needs in order to reach it.
    endpoint = mEndpoint;
  }
  if (!mRunning.load()) {
    // Cancelled before the run began: nothing to report.
    std::lock_guard<std::mutex> lock(mEndpointMutex);
    mEndpoint.reset();
    mArrayConfigsList.clear();
    return;
  }

  // The path is declared after the endpoint it runs on, so it goes first on every way out.
  auto terminating = std::make_unique<DetachedTerminatingNode>();
  auto path = std::make_unique<DetachedSignalPath>(endpoint.get(), true, true, std::nullopt);
  path->SetupGraph(StreamDataSynchronizer::Create({mSource}), *terminating);

  std::shared_ptr<StreamGroupSource> synced;
  if (StreamDataSynchronizer* synchronizer = path->GetDataSynchronizer()) {
    const std::vector<SyncedSource> sources = synchronizer->GetSyncedSources();
    if (!sources.empty()) synced = sources.front().source;
  }
  if (synced) {
    const auto groups = synced->GetSortedArrayInputStreamGroups();
    for (size_t i = 0; i < groups.size(); ++i) {
      const auto configuration = std::const_pointer_cast<ArrayConfiguration>(groups[i]->GetArrayConfiguration());
      if (!mArrayConfigsList.empty()) {
        // The lists are matched by index, so their sizes must agree. Two groups with three
        // configurations throw, and RunThread then reports the end without a result.
        if (groups.size() != mArrayConfigsList.size()) {
          throw std::runtime_error(std::string(kRunThreadSignature) + kGroupCountMismatch);
        }
        configuration->SetAutoDisabledMicrophones(mArrayConfigsList[i]->GetAutoDisabledMicrophones());
      }
      // Applied first, then the monitor is held, so that monitoring changes nothing meanwhile.
      if (const std::shared_ptr<MicrophoneMonitor> monitor = configuration->GetManagingMicrophoneMonitor()) {
        monitor->SetActive(false);
      }
    }
  }

  std::shared_ptr<const BeamformingConfiguration> configuration;
  std::set<std::shared_ptr<const ZqSceneState>> states;
  if (mTemplateBeam) {
    configuration = mTemplateBeam->GetCurrentBeamformingConfiguration();
    for (const std::string& type : mTemplateBeam->GetStateTypes()) states.insert(mTemplateBeam->GetState(type));
  }
  const StreamGroupSourceIdentifier sourceId =
      synced ? synced->GetUniqueIdentifier() : StreamGroupSourceIdentifier("*");
  // All beams join the same path, so the range is played once whatever the number of points. A
  // cancel ends the loop early.
  for (size_t i = 0; i < points && mRunning.load(); ++i) {
    const std::shared_ptr<ZqBeam> beam =
        path->CreateNewBeam("sweepBeam" + std::to_string(i), sourceId, DefaultBeamformingComplexityForPlatform(),
                            ZqBeamTypes::DAS, mInterpolationFactor, configuration, states);
    const ZqAngle<float> angle = SweepAngle(static_cast<int>(i));
    if (const std::shared_ptr<SpatialController> controller = beam->GetSpatialController()) {
      if (const std::shared_ptr<SpatialControllable> main = controller->GetMainControllable()) {
        main->SetFocalPoint(FocalPointFor(angle));
      }
    }
    mAngles[i] = angle;
    // The index is captured by value, so each beam adds to its own level. The connections stay in
    // a member, and clearing it stops the calls to Tap.
    mTapConnections.push_back(ZqScopedConnection::Create(beam->GetOutputEffectNode()->GetLeftSource()->ConnectTapSignal(
        ZqSlot<void(std::shared_ptr<const ProcessingBlock>)>(
            [this, i](std::shared_ptr<const ProcessingBlock> block) { Tap(i, block); }))));
  }

  mSource->JumpToPosition(mStart, {});
  // Tested again because a cancel may have come while the beams were being set up.
  if (mRunning.load()) {
    // The check runs two sweeps at a time: each keeps its pulls on its own thread.
    const ZqProcessingSink::ScopedInlinePulls inlinePulls;
    endpoint->RunEndpoint(*path, *terminating, mStart, mEnd, {});
  }
  // The taps are cut before averaging, so that no late block changes the levels.
  mTapConnections.clear();
  for (size_t i = 0; i < points; ++i) mLevels[i] = mLevels[i] / mBlockCounts[i];

  // The path was given a bare pointer to the endpoint and a reference to the terminating node, so
  // it is ended and destroyed before both.
  path->TerminateGraph();
  path.reset();
  terminating.reset();
  {
    std::lock_guard<std::mutex> lock(mEndpointMutex);
    mEndpoint.reset();
  }
  endpoint.reset();

  // A cancelled sweep that got this far sends no levels, only the finished signal.
  if (mRunning.load()) {
    mResultSignal(mAngles, mLevels, mId);
  }
  mFinishedSignal(mId);
  mRunning.store(false);
  mArrayConfigsList.clear();
}
