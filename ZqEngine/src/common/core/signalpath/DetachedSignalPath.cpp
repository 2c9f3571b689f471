/*
 * Runs the spatial processing graph on its own copies of a synchronizer's sources. SetupGraph
 * opens a copy of each source, groups the copies in a new synchronizer and passes that one to the
 * base class; TerminateGraph lets the base take the graph down before the copies are released.
 */
#include <core/signalpath/DetachedSignalPath.h>

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/storage/remote/RemoteInputStreamsAdapter.h>
#include <core/stream/block/SeekableStreamGroupSource.h>

#include <stdexcept>
#include <vector>

DetachedSignalPath::DetachedSignalPath(AudioEndpoint* endpoint, bool limiter, bool quickFades,
                                       std::optional<MicrophoneMonitorComplexity> complexity)
    : ZqSpatialProcessingGraph("Detached signal path", endpoint, MuteOnSpeechOn, limiter, quickFades),
      mComplexity(complexity) {}

// The base holds its own share of the synchronizer, so its destructor can still take down a graph
// that is up.
DetachedSignalPath::~DetachedSignalPath() { mOwnSynchronizer.reset(); }

void DetachedSignalPath::SetupGraph(std::shared_ptr<StreamDataSynchronizer> synchronizer,
                                    ZqProcessingNode& terminatingNode) {
  // The copies are made before the base takes the graph lock: opening may read recordings.
  std::vector<std::shared_ptr<StreamGroupSource>> copies;
  for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
    auto seekable = std::dynamic_pointer_cast<SeekableStreamGroupSource>(synced.source);
    // A single source that cannot seek rejects the whole setup, before the base has changed
    // anything.
    if (seekable == nullptr) {
      throw std::invalid_argument(kNotSeekable);
    }
    auto adapter = std::make_shared<RemoteInputStreamsAdapter>();
    adapter->Open(std::move(seekable));
    copies.push_back(PlaybackStreamGroup::Create(adapter, {}, mComplexity));
  }
  mOwnSynchronizer = StreamDataSynchronizer::Create(std::move(copies));
  ZqSpatialProcessingGraph::SetupGraph(mOwnSynchronizer, terminatingNode);
}

void DetachedSignalPath::TerminateGraph() {
  // The base disconnects its nodes and drops its share first; the reset below then gives up this
  // class's share.
  ZqSpatialProcessingGraph::TerminateGraph();
  mOwnSynchronizer.reset();
}
