#pragma once

#include <core/graph/node/ZqProcessingNode.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamEvent.h>

#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ArrayConfiguration;
struct AudioConfiguration;
class ProcessingBlock;
class StreamDataBlock;
class ZqDataBlock;

// Cuts the blocks of one stream into the periods that a beamformer buffer queues. Array blocks
// pass unchanged (one block is one period); plain audio blocks are cut into periods of the audio
// pull size (given for 48000 Hz, scaled to the stream's rate), each dispatched as a new audio
// block stamped with its first frame's time plus two period lengths.
//
// Process runs on one thread at a time (the publisher's); the format getters from any thread.
class AudioBlockRepacker {
 public:
  using Output = std::function<void(std::shared_ptr<StreamDataBlock>)>;
  // The pull size is asked for when the first plain audio block arrives.
  using PullSize = std::function<int()>;

  struct Format {
    int channels = -1;
    double outputSampleRate = -1.0;
    int framesPerPeriod = -1;
  };

  AudioBlockRepacker(Output output, PullSize pullSizeAt48000);

  // Hands the block (or its periods) to the output; blocks of other kinds are ignored.
  void Process(const std::shared_ptr<StreamDataBlock>& block);

  Format GetFormat() const;

 private:
  void Repack(const std::shared_ptr<StreamDataBlock>& block);

  const Output mOutput;
  const PullSize mPullSize;
  std::shared_ptr<ArrayConfiguration> mLastArrayConfiguration;
  std::shared_ptr<const AudioConfiguration> mLastAudioConfiguration;
  bool mRepacking = false;
  std::shared_ptr<const ZqDataBlock> mPendingData;
  uint64_t mPendingOffset = 0;  // frames
  double mInputSampleRate = -1.0;
  int mSamplesPerInputBlock = -1;

  mutable std::mutex mFormatMutex;  // leaf lock; guards mFormat
  Format mFormat;
};

// The hand-over point between one array audio stream (or plain audio stream) and the listening
// graph. As a stream consumer it queues every published block (DataReady, publisher's thread) in
// a FIFO; once per audio tick TriggerData moves at most one queued block into a window of the
// last three periods; as the processing node "Beamformer buffer" its one source
// "Beamformerbuffer source" delivers that window as one int16 AudioProcessingBlock stamped with
// the middle period's time (subarrays read the middle period with a period of look-back and one
// of look-ahead). No sample data is copied on the array path.
//
// FIFO: unbounded up to 200 blocks. An insertion that finds more than 200 queued chokes the
// buffer (one warning) and, while choked, the oldest blocks are dropped so that fewer than the
// queue limit stay (1000, or 100 once a Sequential trigger happened). The next trigger clears the
// choke and trims a FIFO longer than the queue limit to the trim target (0, or 1 after a
// Sequential trigger).
//
// Locks: the pull mutex (window, time, event, miss flag) before the FIFO mutex (FIFO, counters);
// the format of the repacker has its own leaf lock. Nothing is called out with a lock held
// except the log.
class BeamformerBuffer : public BlockInputStream::StreamBlockConsumer, public ZqProcessingNode {
 public:
  // ByTimeRange: the queued block whose sample time lies in the trigger range; Sequential: the
  // oldest queued block.
  enum TimingType : int32_t { ByTimeRange = 0, Sequential = 1 };

  static constexpr const char* kNodeName = "Beamformer buffer";
  static constexpr const char* kSourceName = "Beamformerbuffer source";
  static constexpr std::size_t kChokeThreshold = 200;
  // The event of a pulled block that has an empty period.
  static constexpr int32_t kLostDataEvent = 7;

  // Plain audio is cut into periods of the product's audio pull size at 48000 Hz, read from the
  // processing settings in force when the first plain audio block arrives.
  BeamformerBuffer();
  // The same with a given pull size at 48000 Hz.
  explicit BeamformerBuffer(int audioPullSizeAt48000);
  ~BeamformerBuffer() override;

  BeamformerBuffer(const BeamformerBuffer&) = delete;
  BeamformerBuffer& operator=(const BeamformerBuffer&) = delete;

  // "Beamformer buffer".
  const std::string& GetNodeName() const { return GetProcessingNodeName(); }

  // Queues the block (or the periods cut from it). An empty pointer is ignored.
  void DataReady(std::shared_ptr<StreamDataBlock> block) override;

  // Loads the period for the range (see LoadNextAudioDataBlock) and returns the current time.
  // Any other timing throws std::invalid_argument "void BeamformerBuffer::LoadNextAudioDataBlock
  // (ZqTimeRange, TimingType): Unknown timing type (<value>)"; nothing changes then.
  ZqTimestamp TriggerData(ZqTimeRange range, TimingType timing);

  // The window as one block, or empty before the first real block. The frame is not used.
  std::shared_ptr<const ProcessingBlock> PullAudio(unsigned long long frame);

  // One period of the output rate's frames per period, "Beamformer buffer", valid when the
  // channel count is positive. Throws the sample-period lookup's error before the first block.
  std::vector<ProcessingDelay> GetProcessingDelays() const override;
  ProcessingDelay GetProcessingDelay() const;
  // The duration of one period (throws as GetProcessingDelay).
  ZqTimeInterval GetBlockDuration() const;
  // The sample time of the newest period.
  ZqTimestamp GetCurrentTime() const;

  // The newest period of the window (empty when it is a gap or before the first trigger).
  std::shared_ptr<StreamDataBlock> GetCurrentDataBlock() const;
  std::size_t GetQueuedBlockCount() const;
  AudioBlockRepacker::Format GetFormat() const { return mRepacker.GetFormat(); }

 private:
  explicit BeamformerBuffer(AudioBlockRepacker::PullSize pullSize);

  void BlockDispatch(std::shared_ptr<StreamDataBlock> block);
  // Pull mutex held; takes the FIFO mutex.
  void LoadNextAudioDataBlock(ZqTimeRange range, TimingType timing);
  // Pull mutex held.
  void StoreMiniBuffer3Periodes(std::shared_ptr<StreamDataBlock> block);

  mutable std::mutex mPullMutex;
  std::vector<std::shared_ptr<StreamDataBlock>> mPeriods;  // oldest, middle, newest
  ZqTimestamp mCurrentTime;
  bool mHasTime = false;
  StreamEvent mLastEvent;
  bool mMissed = false;

  mutable std::mutex mFifoMutex;
  std::deque<std::shared_ptr<StreamDataBlock>> mFifo;
  bool mChoked = false;
  int32_t mQueueLimit = 1000;
  int32_t mTrimTarget = 0;

  AudioBlockRepacker mRepacker;
};
