#pragma once

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ArrayConfiguration;
class OfflineAudioEndpoint;
class ProcessingBlock;
class SeekableStreamGroupSource;
class ZqBeam;

// Chosen by whoever creates a sweeper; every signal carries it.
using DetachedSweeperId = uint64_t;

// The directional response of an array: a row of delay-and-sum beams in one plane in front of
// the array, fed offline from a seekable source over [start, end] on a thread of its own
// ("Detached sweeper thread", Internal pool). Per sweep angle the result is the mean power of
// the beam's output (energy of a block's samples over their number, averaged over the blocks).
//
// The sweep angles run from startAngle to endAngle evenly in the sine of the angle; a sweep of
// one point steers to startAngle. The beams' focal points lie at z = distance (1000, or the z of
// the template beam's focal point), x (Horizontal) or y (Vertical) = distance * tan(angle), moved
// aside by distance * tan of the other offset angle. The run pulls the graph on the sweeper
// thread alone (ZqProcessingSink::ScopedInlinePulls): its owner runs sweeps side by side.
//
// Calling order: construct, connect, RunSweep once; CancelSweep at any time, also before the run
// or not at all. All signals fire on the sweeper thread: progress per processed block with
// "processing...", the result (angles, levels) of a run that was not cancelled, then finished
// after every run, also a cancelled or failed one (a failure is logged and gives no result).
// CancelSweep waits for the sweeper thread and must not be called from one of these slots.
// Destruction waits for the end of a run that is still going. Held by shared pointer.
class DetachedSweeper {
 public:
  enum EvaluatedDirection : int32_t { Horizontal = 0, Vertical = 1 };

  using ResultSlot = std::function<void(std::vector<ZqAngle<float>>, std::vector<float>, DetachedSweeperId)>;
  using FinishedSlot = std::function<void(DetachedSweeperId)>;
  using ProgressSlot = std::function<void(double, std::string, DetachedSweeperId)>;

  static constexpr const char* kInitSignature = "void DetachedSweeper::Init()";
  static constexpr const char* kRunThreadSignature = "void DetachedSweeper::RunThread()";
  static constexpr const char* kNoPoints = ": Sweeper needs 1 or more points. (was <= 0)";
  static constexpr const char* kGroupCountMismatch = ": streamGroups.size() != arrayConfigsList.size()";
  static constexpr const char* kProgressText = "processing...";

  // Throws std::runtime_error kInitSignature kNoPoints for numberOfPoints < 1.
  DetachedSweeper(DetachedSweeperId id, std::shared_ptr<SeekableStreamGroupSource> source, ZqTimestamp start,
                  ZqTimestamp end, int interpolationFactor, EvaluatedDirection direction, ZqAngle<float> offsetAngleX,
                  ZqAngle<float> offsetAngleY, int numberOfPoints, ZqAngle<float> startAngle, ZqAngle<float> endAngle);
  // The sweep beams copy the template's beamforming configuration and states, and its focal
  // distance when it has a spatial controller.
  DetachedSweeper(DetachedSweeperId id, std::shared_ptr<ZqBeam> templateBeam,
                  std::shared_ptr<SeekableStreamGroupSource> source, ZqTimestamp start, ZqTimestamp end,
                  int interpolationFactor, EvaluatedDirection direction, ZqAngle<float> offsetAngleX,
                  ZqAngle<float> offsetAngleY, int numberOfPoints, ZqAngle<float> startAngle, ZqAngle<float> endAngle);
  ~DetachedSweeper();

  DetachedSweeper(const DetachedSweeper&) = delete;
  DetachedSweeper& operator=(const DetachedSweeper&) = delete;

  // Starts the run and returns at once. A non-empty list gives, per array input stream group of
  // the source in sorted order, the configuration whose auto-disabled microphones the group takes
  // over for the run; a list of another size fails the run (kRunThreadSignature
  // kGroupCountMismatch, logged). The thread's start error passes out for a second run that was
  // not joined first.
  void RunSweep(std::vector<std::shared_ptr<ArrayConfiguration>> arrayConfigsList);
  // Stops the run and waits for the sweeper thread; returns at once when none was started.
  void CancelSweep();

  ZqScopedConnection ConnectToSweeperResultSignal(ResultSlot slot);
  ZqScopedConnection ConnectToSweeperFinishedSignal(FinishedSlot slot);
  ZqScopedConnection ConnectToSweeperProgressSignal(ProgressSlot slot);

  // Counts one processed block and emits progress (processed / expected blocks).
  void UpdateProgress();

  // The focal point of a sweep angle, and the sweep angle of point i of n.
  ZqPoint3<float> FocalPointFor(ZqAngle<float> angle) const;
  ZqAngle<float> SweepAngle(int index) const;
  float GetDistance() const { return mDistance; }
  // Blocks of all beams over the range as estimated from the first audio block; 0 before.
  int32_t GetExpectedBlocks() const;
  // Beams per run, blocks of samplesPerBlock at sampleRateHz over [start, end]: the estimate.
  static int32_t EstimateBlocks(double sampleRateHz, int numberOfBeams, ZqTimestamp start, ZqTimestamp end,
                                long long samplesPerBlock);

 private:
  void Init();
  void RunThread();
  void Run();
  void Tap(size_t index, const std::shared_ptr<const ProcessingBlock>& block);

  ZqTimestamp mStart;
  ZqTimestamp mEnd;
  ZqAngle<float> mStartAngle;
  ZqAngle<float> mEndAngle;
  float mDistance = 1000.0f;
  int32_t mNumberOfPoints;
  mutable std::mutex mProgressMutex;
  int32_t mExpectedBlocks = 0;
  int32_t mProcessedBlocks = 0;
  ZqAngle<float> mOffsetAngleX;
  ZqAngle<float> mOffsetAngleY;
  std::vector<ZqAngle<float>> mAngles;
  std::vector<float> mLevels;
  std::vector<float> mBlockCounts;
  EvaluatedDirection mDirection;
  ZqSignal<void(std::vector<ZqAngle<float>>, std::vector<float>, DetachedSweeperId)> mResultSignal;
  ZqSignal<void(double, std::string, DetachedSweeperId)> mProgressSignal;
  ZqSignal<void(DetachedSweeperId)> mFinishedSignal;
  ZqThread mThread;
  std::atomic<bool> mRunning{false};
  std::shared_ptr<SeekableStreamGroupSource> mSource;
  std::shared_ptr<ZqBeam> mTemplateBeam;
  // Made, cancelled and released under mEndpointMutex, so that a cancel from another thread
  // meets either no endpoint or one that has not been released.
  std::mutex mEndpointMutex;
  std::shared_ptr<OfflineAudioEndpoint> mEndpoint;
  DetachedSweeperId mId;
  // Only the sweeper thread touches the taps.
  std::list<ZqScopedConnection> mTapConnections;
  std::mutex mRunMutex;
  int32_t mInterpolationFactor;
  std::vector<std::shared_ptr<ArrayConfiguration>> mArrayConfigsList;
};
