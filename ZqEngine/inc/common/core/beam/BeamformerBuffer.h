#pragma once

#include <core/stream/BlockInputStream.h>

#include <zqf/time/ZqTimeRange.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

class StreamDataBlock;

// The FIFO of audio blocks between one array audio stream and the beamformers that listen to it.
// The stream fills it (DataReady, on the publisher's thread); on each trigger of the listening
// path (TriggerData) it takes the block for that trigger out of the FIFO, and every beamformer
// then pulls that same block (GetCurrentDataBlock) until the next trigger.
//
// Only audio blocks ("ArrayAudio" and "Audio") are queued; blocks of other kinds are ignored
// (one warning per buffer). At most 200 blocks stay queued: beyond that the oldest are discarded
// and the warning "BeamformerBuffer::AudioDataReceived FIFO choked (more than 200 blocks on
// queue), discarding data" is logged once per buffer.
//
// It is a processing node of the listening graph named "Beamformer buffer"; the node base of that
// graph does not exist yet, so the name is only given through GetNodeName().
//
// Threads: every operation may be called from any thread; one mutex of the buffer guards the
// FIFO and the current block and is held only for the operation itself, never while calling out.
class BeamformerBuffer : public BlockInputStream::StreamBlockConsumer {
 public:
  // 0: the block whose sample time lies in the triggered range; 1: the oldest block, whatever
  // its time.
  enum TimingType : int { SampleTime = 0, InOrder = 1 };

  static constexpr const char* kNodeName = "Beamformer buffer";
  // With more blocks queued than this, the oldest are discarded.
  static constexpr std::size_t kMaximumQueuedBlocks = 200;
  // After a trigger in order (timing 1), at most this many blocks stay queued.
  static constexpr std::size_t kMaximumQueuedBlocksInOrder = 100;

  // An empty buffer.
  BeamformerBuffer();
  ~BeamformerBuffer() override;

  BeamformerBuffer(const BeamformerBuffer&) = delete;
  BeamformerBuffer& operator=(const BeamformerBuffer&) = delete;

  // "Beamformer buffer".
  const std::string& GetNodeName() const;

  // Queues the block at the back of the FIFO on the calling thread (see the class comment for
  // the kinds kept and the limit). An empty pointer is ignored.
  void DataReady(std::shared_ptr<StreamDataBlock> block) override;

  // Takes the block for this trigger out of the FIFO as the block that the beamformers pull next,
  // or none when no queued block fits:
  // - SampleTime: the queued blocks whose sample time lies before the range's start are dropped;
  //   then the oldest block left is taken if its sample time lies within the range (both ends
  //   included, ZqTimeRange::TimestampWithinRange); a later block stays queued.
  // - InOrder: the oldest block is taken whatever its time; then the oldest of the rest are
  //   dropped until at most 100 remain.
  // With an empty FIFO the trigger leaves no block, whatever the timing. Any other timing, with
  // blocks queued, throws std::invalid_argument "void BeamformerBuffer::LoadNextAudioDataBlock
  // (ZqTimeRange, TimingType): Unknown timing type (<value>)" and changes nothing.
  void TriggerData(ZqTimeRange range, TimingType timing);

  // The block taken by the last trigger (an "ArrayAudio" or "Audio" block), or empty before the
  // first trigger and after a trigger that found none. Every beamformer reads the same one.
  std::shared_ptr<StreamDataBlock> GetCurrentDataBlock() const;

  // The number of queued blocks.
  std::size_t GetQueuedBlockCount() const;

 private:
  // TriggerData's work; the mutex is held.
  void LoadNextAudioDataBlock(ZqTimeRange range, TimingType timing);

  mutable std::mutex mMutex;
  std::deque<std::shared_ptr<StreamDataBlock>> mFifo;  // oldest first
  std::shared_ptr<StreamDataBlock> mCurrentBlock;
  bool mChokeWarned = false;
  bool mOtherKindWarned = false;
};
