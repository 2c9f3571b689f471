#pragma once

#include <core/stream/block/StreamIdentifier.h>

#include <functional>
#include <memory>
#include <string>

class CameraLens;
class SensorDescription;
class StreamDataBlock;
class ZqKeyValueList;
struct AudioConfiguration;

// One stream of blocks of one kind. A producer derives from it and publishes every block;
// consumers subscribe under a unique name, at one of two priorities:
// - Direct (0): called on the publisher's thread, for every block, before PublishBlock returns,
//   while the direct-delivery mutex is held.
// - Lossy (1): called on the stream's delivery thread "BIS-(<group>,<stream>)" (internal pool,
//   normal priority, from construction to destruction). Its queue is cut back by sample time:
//   when the queued blocks span more than 500 ms, the oldest go until at most 100 ms remain.
// Within a priority, subscribers run in subscription order. A lossy subscriber that throws is
// logged; delivery goes on with the next block. Lock order: lossy-delivery mutex,
// direct-delivery mutex, subscriptions mutex; both delivery mutexes are recursive, so a
// subscriber may publish, subscribe or unsubscribe on the thread that delivers to it. Every
// operation may be called from any thread.
class BlockInputStream {
 public:
  enum StreamPriority : int { Direct = 0, Lossy = 1 };

  using Slot = std::function<void(std::shared_ptr<StreamDataBlock>)>;

  // A consumer receives each block shared and read-only, and may keep it.
  class StreamBlockConsumer {
   public:
    virtual ~StreamBlockConsumer() = default;
    virtual void DataReady(std::shared_ptr<StreamDataBlock> block) = 0;
  };

  // Starts the delivery thread.
  explicit BlockInputStream(StreamIdentifier identifier);
  // Stops and joins the delivery thread (a lossy delivery in progress completes; queued blocks
  // are dropped), then releases the subscriptions.
  virtual ~BlockInputStream();

  BlockInputStream(const BlockInputStream&) = delete;
  BlockInputStream& operator=(const BlockInputStream&) = delete;

  // Describes the stream; its "Type" entry holds the stream type text.
  virtual ZqKeyValueList GetBlockInputStreamAttributes() const = 0;
  // Empty unless the producer overrides them.
  virtual std::shared_ptr<const CameraLens> GetCameraLens() const;
  virtual std::shared_ptr<const SensorDescription> GetSensorDescription() const;
  virtual std::shared_ptr<const AudioConfiguration> GetAudioConfiguration() const;

  // Calls the direct subscribers with the block, then queues it for the lossy ones. An
  // exception of a direct subscriber leaves here; the block is then not queued.
  void PublishBlock(std::shared_ptr<StreamDataBlock> block);

  // Adds a named subscription. Throws std::runtime_error "already connected <name>" when the
  // name is subscribed at either priority. A priority other than Direct and Lossy connects
  // nothing. The slot may own its target; it is released when the subscription ends.
  void Subscribe(std::string name, Slot slot, StreamPriority priority);
  // Ends the named subscription, if any; no call of its slot starts after this returns, and
  // one running on another thread has finished. Called by a direct subscriber from inside its
  // delivery, it does not wait for a lossy delivery running meanwhile on the delivery thread.
  void UnSubscribe(std::string name);

  // Subscribes consumer.DataReady under the consumer's address (as "0x..."); the consumer must
  // be removed before it is destroyed. Throws as Subscribe when it is already subscribed.
  void AddConsumer(StreamBlockConsumer& consumer, StreamPriority priority);
  void RemoveConsumer(StreamBlockConsumer& consumer);

  // Drops the queued blocks and every subscription (logging a warning when there were any) and
  // moves the stream to the group. The delivery thread keeps its name.
  void SetGroupIndex(unsigned long groupIndex);

  // The "Type" of the attributes, read once and cached. Lets the errors of a missing or
  // non-text "Type" through and caches nothing then.
  std::string GetType() const;
  // Read on the threads that change the group only after they are done with it.
  const StreamIdentifier& GetStreamIdentifier() const { return mStreamIdentifier; }

 private:
  struct State;

  void LossyCallbackThread();

  StreamIdentifier mStreamIdentifier;
  std::unique_ptr<State> mState;
};
