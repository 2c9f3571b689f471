#pragma once

#include <core/listening/buffer/BeamformerBuffer.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/stream/block/StreamIdentifier.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimeRange.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class StreamDataSynchronizer;
class StreamDataSynchronizerImpl;

// One source of a synchroniser as handed to beams and views: the source, and the synchroniser
// that lists it (weakly; a beam locks it and asks it for buffers).
struct SyncedSource {
  std::shared_ptr<StreamGroupSource> source;
  std::weak_ptr<StreamDataSynchronizer> synchronizer;
};

// Binds the listening path to the stream pipeline. It holds an ordered list of stream group
// sources; for any stream of them it hands out one BeamformerBuffer, subscribed at priority 0
// (direct) to that stream so that it receives every block on the publisher's thread, and shared
// by every beam that listens to the stream. On each trigger (a time range asked for by the audio
// output or an offline renderer) every buffer loads that same range, and a gap of more than 10
// whole microseconds between consecutive triggered ranges is reported as a discontinuity.
//
// Threads: TriggerTimerange is called from one thread at a time (the audio processing thread or
// an offline renderer's); UpdateSources, GetBeamformerBuffer and the queries from any thread.
// Two mutexes, never held together: the sources mutex (sources and synced sources) and the
// buffers mutex (buffer map and last triggered range). Nothing outside the synchroniser is called
// with either held except a buffer's TriggerData (a leaf lock) and a stream's Subscribe (its
// subscriptions mutex): the discontinuity handlers, the sources' queries and the streams'
// UnSubscribe (which waits for running deliveries) all run with no lock of the synchroniser
// held, so a handler may call back into the synchroniser (ask for a buffer, update the sources,
// even drop the last reference to it).
class StreamDataSynchronizer {
 public:
  // The way synchronisers are made: the synchroniser, its synced sources and its self reference.
  static std::shared_ptr<StreamDataSynchronizer> Create(std::vector<std::shared_ptr<StreamGroupSource>> sources);

  // Stores the sources; leaves the synced sources and the self reference empty (Create fills
  // them).
  explicit StreamDataSynchronizer(std::vector<std::shared_ptr<StreamGroupSource>> sources);
  // Unsubscribes every buffer from its stream (streams that no longer exist are skipped). Buffers
  // that beams still hold live on but receive no more blocks.
  ~StreamDataSynchronizer();

  StreamDataSynchronizer(const StreamDataSynchronizer&) = delete;
  StreamDataSynchronizer& operator=(const StreamDataSynchronizer&) = delete;

  // Replaces the list of sources. The buffers of streams that no source of the new list offers
  // any more are unsubscribed and forgotten; the others keep their queued blocks and their
  // subscription. Buffers for new streams are made only when asked for.
  void UpdateSources(std::vector<std::shared_ptr<StreamGroupSource>> sources);

  // Loads the range into every buffer, in buffer key order (source identifier, then stream
  // identifier), with the timing handed on unchanged. When the last triggered range has a
  // non-zero duration and the gap from it to this range (ZqTimeRange::TimeUntil), truncated to
  // whole microseconds, is more than 10 either way, first fires the discontinuity signal with the
  // gap in nanoseconds, on this thread and with no lock held; the range is stored as the last
  // triggered range before that. An exception of a handler or of a buffer's TriggerData (an
  // unknown timing) leaves here; the buffers not yet loaded are not loaded for this range.
  void TriggerTimerange(ZqTimeRange range, BeamformerBuffer::TimingType timing);

  // Connects a handler of discontinuities; the returned connection disconnects it when its last
  // copy goes.
  ZqScopedConnection ConnectToStreamDiscontinuitySignal(std::function<void(ZqTimeInterval)> handler);

  // A copy of the synced sources, one per source, in list order.
  std::vector<SyncedSource> GetSyncedSources() const;
  // The first synced source whose source's GetUniqueIdentifier() equals the identifier. Throws
  // std::runtime_error "No source with uniqueIdentifier <identifier>" when there is none.
  SyncedSource GetSyncedSourceWithUniqueIdentifier(StreamGroupSourceIdentifier identifier) const;

  // The buffer of that stream of that source, made and subscribed on the first request, the same
  // one afterwards. Throws the error of GetSyncedSourceWithUniqueIdentifier and that of
  // StreamGroupSource::GetBlockInputStreamWithIdentifier; nothing is made or subscribed then.
  std::shared_ptr<BeamformerBuffer> GetBeamformerBuffer(StreamGroupSourceIdentifier identifier,
                                                        StreamIdentifier stream);

  // The range of the last trigger; the empty range at 0 before the first.
  ZqTimeRange GetLastTriggeredRange() const;
  // The number of buffers made and not yet forgotten.
  std::size_t GetBeamformerBufferCount() const;

 private:
  std::shared_ptr<StreamDataSynchronizerImpl> mImpl;
};
