// With the thread sanitizer's instrumentation gcc reports a false maybe-uninitialized inside
// Boost.Signals2's slot grouping; the warning is placed in the standard headers, so it is turned
// off before the first include.
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <core/listening/buffer/StreamDataSynchronizer.h>

#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/signal/ZqSignal.h>
#include <zqf/text/ZqStringUtils.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// Gaps of more whole microseconds than this, either way, are discontinuities.
constexpr long long kToleratedGapMicroseconds = 10;
constexpr std::size_t kSubscriptionNameLength = 16;

// The key of a stream's buffer: its source's unique identifier and its stream identifier. A
// structured key rather than the identifier followed by the two numbers as text, which would give
// "src" group 1 stream 23 and "src" group 12 stream 3 (or source "src1" group 2 stream 3) the
// same key and so the same buffer. Ordered by identifier text, then group, then stream index.
using BufferKey = std::pair<StreamGroupSourceIdentifier, StreamIdentifier>;

struct BufferEntry {
  std::shared_ptr<BeamformerBuffer> buffer;
  std::weak_ptr<BlockInputStream> stream;
  std::string subscriptionName;
};

using BufferMap = std::map<BufferKey, BufferEntry>;

void Unsubscribe(const BufferEntry& entry) {
  if (auto stream = entry.stream.lock()) {
    stream->UnSubscribe(entry.subscriptionName);
  }
}

// The gap from last to range when it is a discontinuity, else nothing.
std::optional<ZqTimeInterval> Discontinuity(const ZqTimeRange& last, const ZqTimeRange& range) {
  if (last.GetDuration().GetNanoSeconds() == 0) {
    return std::nullopt;
  }
  const ZqTimeInterval gap = last.TimeUntil(range);
  const long long wholeMicroseconds = gap.GetNanoSeconds() / 1000;  // truncates toward zero
  if (std::llabs(wholeMicroseconds) > kToleratedGapMicroseconds) {
    return gap;
  }
  return std::nullopt;
}

}  // namespace

class StreamDataSynchronizerImpl {
 public:
  // Guards sources and syncedSources.
  mutable std::mutex sourcesMutex;
  std::vector<std::shared_ptr<StreamGroupSource>> sources;
  std::vector<SyncedSource> syncedSources;

  // Guards buffers and lastTriggeredRange. Held only for the synchroniser's own work, a buffer's
  // TriggerData and a stream's Subscribe; never while a handler, a source or UnSubscribe runs.
  mutable std::mutex buffersMutex;
  BufferMap buffers;
  ZqTimeRange lastTriggeredRange;

  std::weak_ptr<StreamDataSynchronizer> self;

  // Safe to fire and connect to from any thread; fired with no lock of the synchroniser held.
  ZqSignal<void(ZqTimeInterval)> discontinuitySignal;

  void SetSources(std::vector<std::shared_ptr<StreamGroupSource>> newSources) {
    std::vector<SyncedSource> newSynced;
    newSynced.reserve(newSources.size());
    for (const auto& source : newSources) {
      newSynced.push_back(SyncedSource{source, self});
    }
    std::lock_guard<std::mutex> lock(sourcesMutex);
    sources.swap(newSources);
    syncedSources.swap(newSynced);
    // The old lists go when this returns, after the lock: a source's destructor runs unlocked.
  }
};

std::shared_ptr<StreamDataSynchronizer> StreamDataSynchronizer::Create(
    std::vector<std::shared_ptr<StreamGroupSource>> sources) {
  auto synchronizer = std::make_shared<StreamDataSynchronizer>(sources);
  synchronizer->mImpl->self = synchronizer;
  synchronizer->mImpl->SetSources(std::move(sources));
  return synchronizer;
}

StreamDataSynchronizer::StreamDataSynchronizer(std::vector<std::shared_ptr<StreamGroupSource>> sources)
    : mImpl(std::make_shared<StreamDataSynchronizerImpl>()) {
  mImpl->sources = std::move(sources);
}

StreamDataSynchronizer::~StreamDataSynchronizer() {
  BufferMap buffers;
  {
    std::lock_guard<std::mutex> lock(mImpl->buffersMutex);
    buffers.swap(mImpl->buffers);
  }
  for (const auto& [key, entry] : buffers) {
    Unsubscribe(entry);
  }
}

void StreamDataSynchronizer::UpdateSources(std::vector<std::shared_ptr<StreamGroupSource>> sources) {
  // The keys of every stream that the new list offers, asked of the sources before any lock of
  // the synchroniser is taken.
  std::set<BufferKey> offered;
  for (const auto& source : sources) {
    const StreamGroupSourceIdentifier identifier = source->GetUniqueIdentifier();
    for (const auto& group : source->GetInputStreamGroups()) {
      for (const auto& stream : group->GetBlockInputStreams()) {
        offered.emplace(identifier, stream->GetStreamIdentifier());
      }
    }
  }
  BufferMap dropped;
  {
    std::lock_guard<std::mutex> lock(mImpl->buffersMutex);
    for (auto entry = mImpl->buffers.begin(); entry != mImpl->buffers.end();) {
      if (offered.count(entry->first) == 0) {
        dropped.insert(mImpl->buffers.extract(entry++));
      } else {
        ++entry;
      }
    }
  }
  // UnSubscribe waits for deliveries running on other threads; it runs unlocked so that a
  // delivery that calls into the synchroniser cannot deadlock with it.
  for (const auto& [key, entry] : dropped) {
    Unsubscribe(entry);
  }
  mImpl->SetSources(std::move(sources));
}

void StreamDataSynchronizer::TriggerTimerange(ZqTimeRange range, BeamformerBuffer::TimingType timing) {
  // Kept alive for the whole trigger: a handler may drop the last reference to this synchroniser.
  const std::shared_ptr<StreamDataSynchronizerImpl> impl = mImpl;
  std::optional<ZqTimeInterval> gap;
  {
    std::lock_guard<std::mutex> lock(impl->buffersMutex);
    gap = Discontinuity(impl->lastTriggeredRange, range);
    impl->lastTriggeredRange = range;
  }
  if (gap) {
    // No lock held: a handler may ask for a buffer, update the sources or trigger again.
    impl->discontinuitySignal(*gap);
  }
  std::lock_guard<std::mutex> lock(impl->buffersMutex);
  for (const auto& [key, entry] : impl->buffers) {
    entry.buffer->TriggerData(range, timing);
  }
}

ZqScopedConnection StreamDataSynchronizer::ConnectToStreamDiscontinuitySignal(
    std::function<void(ZqTimeInterval)> handler) {
  return ZqScopedConnection::Create(mImpl->discontinuitySignal.connect(std::move(handler)));
}

std::vector<SyncedSource> StreamDataSynchronizer::GetSyncedSources() const {
  std::lock_guard<std::mutex> lock(mImpl->sourcesMutex);
  return mImpl->syncedSources;
}

SyncedSource StreamDataSynchronizer::GetSyncedSourceWithUniqueIdentifier(StreamGroupSourceIdentifier identifier) const {
  for (auto& synced : GetSyncedSources()) {
    if (synced.source && synced.source->GetUniqueIdentifier() == identifier) {
      return synced;
    }
  }
  throw std::runtime_error("No source with uniqueIdentifier " + identifier);
}

std::shared_ptr<BeamformerBuffer> StreamDataSynchronizer::GetBeamformerBuffer(StreamGroupSourceIdentifier identifier,
                                                                              StreamIdentifier stream) {
  const SyncedSource synced = GetSyncedSourceWithUniqueIdentifier(identifier);
  const std::shared_ptr<BlockInputStream> input = synced.source->GetBlockInputStreamWithIdentifier(stream);
  BufferKey key(std::move(identifier), stream);

  std::lock_guard<std::mutex> lock(mImpl->buffersMutex);
  auto found = mImpl->buffers.find(key);
  if (found != mImpl->buffers.end()) {
    return found->second.buffer;
  }
  auto buffer = std::make_shared<BeamformerBuffer>();
  std::string name = ZqStringUtils::GenerateRandomString(kSubscriptionNameLength);
  // The slot shares the buffer: it lives at least as long as its subscription.
  input->Subscribe(
      name, [buffer](std::shared_ptr<StreamDataBlock> block) { buffer->DataReady(std::move(block)); },
      BlockInputStream::Direct);
  mImpl->buffers.emplace(std::move(key), BufferEntry{buffer, input, std::move(name)});
  return buffer;
}

ZqTimeRange StreamDataSynchronizer::GetLastTriggeredRange() const {
  std::lock_guard<std::mutex> lock(mImpl->buffersMutex);
  return mImpl->lastTriggeredRange;
}

std::size_t StreamDataSynchronizer::GetBeamformerBufferCount() const {
  std::lock_guard<std::mutex> lock(mImpl->buffersMutex);
  return mImpl->buffers.size();
}
