/*
 * Presents a seekable source, which pushes blocks through selections, as a reader from which
 * blocks are pulled one at a time. The reading thread goes through NextEntry, which starts a
 * selection when the buffer runs low and waits for a block or the end; the source's delivery
 * enters through HandleBlock and HandleEnd. Both sides share mFifo, mSelection, mSelectionStart
 * and mEndReached under mMutex, and selections are created, started and cancelled with that mutex
 * released. Open must come first, since the metadata and position calls use mSource without a
 * check, and seeking drops the buffer and the running selection.
 */
#include <core/storage/remote/RemoteInputStreamsAdapter.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/DeprecatedStreamKeys.h>
#include <core/storage/remote/RelayedInputStreamGroup.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamsSelection.h>

#include <zqf/io/ZqIoException.h>
#include <zqf/io/ZqStream.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqValue.h>
#include <zqf/version/ZqVersion.h>

#include <stdexcept>
#include <utility>

namespace {

// The gap between the two limits keeps selections from being started and dropped for every block.
// With the oldest block at 0 s, a block at 10.1 s stops the selection; the next one starts from
// 10.1 s, once reading has moved the oldest block past 5.1 s.
constexpr double kFullSpanSeconds = 5.0;
constexpr double kStopSpanSeconds = 10.0;

// Names the adapter in its end-of-stream errors.
class DummyStream : public ZqStream {
 public:
  void Close() override {}
  std::string GetId() const override { return RemoteInputStreamsAdapter::kDummyStreamId; }
  void SetCachingDisabled(bool) override {}
  bool IsSeekable() const override { return false; }
  void SetBufferSize(int64_t) override {}
};

// The attributes of an array group, completed from its array configuration where the group keeps
// the configuration as an object rather than in its attributes (a live or in-memory array), so
// that a reader of the adapter can build the configuration again: the sample rate and serial,
// and a device configuration block with the version it ignores.
ZqKeyValueList WithArrayConfiguration(const InputStreamGroup& group, ZqKeyValueList attributes) {
  const auto* array = dynamic_cast<const ArrayInputStreamGroup*>(&group);
  // The attributes count as complete with the sample rate, serial and firmware version plus either
  // the device configuration or ArrayType; in that case the configuration object is not consulted.
  if (array == nullptr || attributes.GetDefault("Type", ZqValue("")).GetString() != "MicrophoneArray" ||
      (attributes.HasKey("ArraySampleRate") && attributes.HasKey("ArraySerial") &&
       attributes.HasKey("ArrayFirmwareVersion") &&
       (attributes.HasKey("ArrayDeviceConfiguration") || attributes.HasKey("ArrayType")))) {
    return attributes;
  }
  const std::shared_ptr<const ArrayConfiguration> configuration = array->GetArrayConfiguration();
  if (configuration == nullptr) {
    return attributes;
  }
  if (!attributes.HasKey("ArraySampleRate")) {
    attributes.Add({"ArraySampleRate", ZqValue(configuration->GetArraySampleRate())});
  }
  const std::string serial = configuration->GetArrayDescription().GetArraySerial();
  if (!attributes.HasKey("ArraySerial") && !serial.empty()) {
    attributes.Add({"ArraySerial", ZqValue(serial)});
  }
  const std::shared_ptr<const ZqDataBlock> block = configuration->GetBinaryRepresentation();
  // An existing ArrayType keeps the configuration block out. The firmware version is filled in
  // only together with the block, so an attribute list without a block gains no version either.
  if (block != nullptr && !attributes.HasKey("ArrayDeviceConfiguration") && !attributes.HasKey("ArrayType")) {
    attributes.Add({"ArrayDeviceConfiguration", ZqValue(block)});
    if (!attributes.HasKey("ArrayFirmwareVersion")) {
      attributes.Add({"ArrayFirmwareVersion", ZqValue(ZqVersion(0, 0, 0, "").ToString(ZqVersion::Full))});
    }
  }
  return attributes;
}

}  // namespace

std::string BlockIdentifierToString(const BlockIdentifier& identifier) {
  return "BlockIdentifier(group=" + std::to_string(identifier.streamIdentifier.groupIndex) +
         ", stream=" + std::to_string(identifier.streamIdentifier.streamIndex) +
         ", time=" + identifier.sampleTimestamp.GetFormattedString(9, false, false) + ")";
}

RemoteInputStreamsAdapter::~RemoteInputStreamsAdapter() {
  std::shared_ptr<StreamsSelection> selection;
  std::shared_ptr<StreamsSelection> finished;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Both selections are moved into locals so that their release, like the Cancel below, happens
    // after mMutex is given up. The handlers hold the adapter weakly, so a delivery arriving from
    // now on finds no adapter and does nothing.
    selection = std::move(mSelection);
    finished = std::move(mFinished);
    mEndReached = true;
  }
  mCondition.notify_all();
  if (selection) {
    selection->Cancel();
  }
}

void RemoteInputStreamsAdapter::Open(std::shared_ptr<SeekableStreamGroupSource> source) {
  if (source == nullptr) {
    throw std::invalid_argument(kNullSource);
  }
  // Everything is collected into locals first, so an exception from the source leaves the
  // adapter's previous state in place.
  std::vector<GroupEntry> groups;
  std::set<StreamIdentifier> streams;
  bool relayed = false;
  for (const auto& group : source->GetInputStreamGroups()) {
    relayed = relayed || std::dynamic_pointer_cast<RelayedInputStreamGroup>(group) != nullptr;
    GroupEntry entry{group->GetGroupIndex(), group->GetType(), {}};
    for (const auto& stream : group->GetBlockInputStreams()) {
      entry.streams.push_back({stream->GetStreamIdentifier(), stream->GetType()});
      streams.insert(stream->GetStreamIdentifier());
    }
    groups.push_back(std::move(entry));
  }
  const ZqTimestamp start = source->GetStartPosition();
  mSource = std::move(source);
  mGroups = std::move(groups);
  mStreams = std::move(streams);
  mRelayed = relayed;
  std::lock_guard<std::mutex> lock(mMutex);
  mSelectionStart = start;
}

void RemoteInputStreamsAdapter::Open(const std::string&) {
  throw std::runtime_error("virtual void RemoteInputStreamsAdapter::Open(const std::string &) Not supported.");
}

void RemoteInputStreamsAdapter::Close() { mSource.reset(); }

uint64_t RemoteInputStreamsAdapter::GetStreamGroupCount() { return mSource->GetInputStreamGroups().size(); }

// The group is found through the identifiers of its streams, not by its position in the list, so a
// group without streams is reported as missing.
uint64_t RemoteInputStreamsAdapter::GetStreamCount(uint64_t groupIndex) {
  for (const auto& group : mSource->GetInputStreamGroups()) {
    const auto streams = group->GetBlockInputStreams();
    for (const auto& stream : streams) {
      if (stream->GetStreamIdentifier().groupIndex == groupIndex) {
        return streams.size();
      }
    }
  }
  throw std::runtime_error("No Streams for streamGroupIndex");
}

ZqKeyValueList RemoteInputStreamsAdapter::GetSourceAttributes() { return mSource->GetStreamGroupSourceAttributes(); }

ZqKeyValueList RemoteInputStreamsAdapter::GetGroupAttributes(uint64_t groupIndex) {
  for (const auto& group : mSource->GetInputStreamGroups()) {
    for (const auto& stream : group->GetBlockInputStreams()) {
      if (stream->GetStreamIdentifier().groupIndex == groupIndex) {
        return WithArrayConfiguration(*group, group->GetInputStreamGroupAttributes());
      }
    }
  }
  throw std::runtime_error("No attributes for streamGroupIndex");
}

ZqKeyValueList RemoteInputStreamsAdapter::GetStreamAttributes(StreamIdentifier identifier) {
  ZqKeyValueList attributes = mSource->GetBlockInputStreamWithIdentifier(identifier)->GetBlockInputStreamAttributes();
  deprecated::ReplaceStreamDeprecatedKeys(attributes);
  return attributes;
}

// Needs mMutex held, and relies on the first and last FIFO keys being the earliest and latest.
// Blocks at 1,000,000,000 ns and 3,500,000,000 ns give 2.5; a single block gives 0.
double RemoteInputStreamsAdapter::SpanSeconds() const {
  if (mFifo.empty()) {
    return 0.0;
  }
  return static_cast<double>(mFifo.rbegin()->first.sampleTimestamp.GetNanoSeconds() -
                             mFifo.begin()->first.sampleTimestamp.GetNanoSeconds()) /
         1e9;
}

// Called with the lock held and returns or throws with it held, though it is released in between.
// While blocks are still buffered, the final wait returns at once, so a refill goes on in the
// background as the caller keeps reading.
void RemoteInputStreamsAdapter::FillBlockFifoIfNeeded(std::unique_lock<std::mutex>& lock) {
  const bool full = !mFifo.empty() && SpanSeconds() >= kFullSpanSeconds;
  if (!mSelection && !full && !mEndReached && mSource) {
    // Released here, on the reading thread, never on the thread that delivered its end.
    mFinished.reset();
    // A weak reference keeps a running selection from holding the adapter alive. shared_from_this
    // requires the adapter to be owned by a shared_ptr.
    std::weak_ptr<RemoteInputStreamsAdapter> self = shared_from_this();
    const ZqTimestamp from = mSelectionStart;
    std::shared_ptr<SeekableStreamGroupSource> source = mSource;
    // Asked without the lock: the source may hold a lock of its own there while its delivery
    // thread waits for ours with a block of a selection we dropped. Only this reading thread
    // changes the current selection while there is none.
    lock.unlock();
    std::shared_ptr<StreamsSelection> selection;
    try {
      selection = source->NewSelection(mStreams, from, source->GetEndPosition());
    } catch (...) {
      lock.lock();
      throw;
    }
    lock.lock();
    mSelection = selection;
    // The handlers are stored by the selection itself, so a strong pointer in them could form a
    // cycle that is never freed.
    std::weak_ptr<StreamsSelection> weakSelection = selection;
    // A selection may deliver or end inside this call; its handlers take the lock.
    lock.unlock();
    try {
      selection->ProcessBlocksAsync(
          [self, weakSelection](StreamDataBlockPtr block) {
            if (auto adapter = self.lock()) adapter->HandleBlock(weakSelection, block);
          },
          [self, weakSelection] {
            if (auto adapter = self.lock()) adapter->HandleEnd(weakSelection);
          });
    } catch (...) {
      lock.lock();
      // A handler may already have taken the selection out of mSelection during the call, so it is
      // cleared only if it is still the current one.
      if (mSelection == selection) mSelection.reset();
      throw;
    }
    lock.lock();
  }
  // The destructor, HandleBlock and HandleEnd set mEndReached, so a source that delivers nothing
  // but ends still wakes the reader.
  mCondition.wait(lock, [this] { return !mFifo.empty() || mEndReached; });
}

void RemoteInputStreamsAdapter::HandleBlock(const std::weak_ptr<StreamsSelection>& weakSelection,
                                            const std::shared_ptr<StreamDataBlock>& block) {
  std::shared_ptr<StreamsSelection> cancel;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    auto selection = weakSelection.lock();
    // A selection dropped by a seek or by the span limit may still have blocks under way.
    // Comparing it with the current one discards them, so they cannot mix with blocks from a new
    // read position.
    if (!selection || selection != mSelection || !block) {
      return;
    }
    mFifo.emplace(block->GetBlockIdentifier(), block->GetStreamBlock());
    // This is where the next selection resumes if this one is stopped by the span limit.
    mSelectionStart = block->GetSampleTimestamp();
    if (SpanSeconds() > kStopSpanSeconds) {
      // Emptying mSelection here does two jobs: the next low buffer can start a new selection, and
      // the completion that Cancel may trigger is ignored by HandleEnd instead of being taken for
      // the end of the source.
      cancel = std::move(mSelection);
    }
    // The flagged block ends the stream by itself, without waiting for HandleEnd. It is already in
    // the FIFO, so the reader still gets it before the end is reported.
    if (block->GetStreamEvent().code == StreamEvent::SelectionLast) {
      mFinished = std::move(mSelection);
      cancel.reset();
      mEndReached = true;
    }
  }
  mCondition.notify_all();
  if (cancel) {
    cancel->Cancel();
  }
}

void RemoteInputStreamsAdapter::HandleEnd(const std::weak_ptr<StreamsSelection>& weakSelection) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    auto selection = weakSelection.lock();
    if (!selection || selection != mSelection) {
      return;
    }
    mFinished = std::move(mSelection);
    mEndReached = true;
  }
  mCondition.notify_all();
}

// Once the end is reached no new selection is asked for: the remaining blocks are handed out
// first, and then each call throws until a seek clears mEndReached. The iterator is valid only
// while the caller keeps the lock.
RemoteInputStreamsAdapter::Fifo::iterator RemoteInputStreamsAdapter::NextEntry(std::unique_lock<std::mutex>& lock) {
  if (!mEndReached) {
    FillBlockFifoIfNeeded(lock);
  }
  if (mFifo.empty()) {
    throw ZqEndOfStreamException(DummyStream(), 0);
  }
  return mFifo.begin();
}

std::shared_ptr<const MultiplexedStreamBlock> RemoteInputStreamsAdapter::ReadNextBlock() {
  std::unique_lock<std::mutex> lock(mMutex);
  auto entry = NextEntry(lock);
  std::shared_ptr<const MultiplexedStreamBlock> block = std::move(entry->second);
  mFifo.erase(entry);
  return block;
}

// Peeks without consuming, yet it can start a selection and block until one delivers.
BlockIdentifier RemoteInputStreamsAdapter::GetIdentifierForNextBlock() {
  std::unique_lock<std::mutex> lock(mMutex);
  return NextEntry(lock)->first;
}

void RemoteInputStreamsAdapter::SkipNextBlock() { (void)ReadNextBlock(); }

// Blocks of other streams met on the way are consumed and lost to later reads. If the stream has
// no further block, the loop ends with the end-of-stream exception.
std::shared_ptr<const MultiplexedStreamBlock> RemoteInputStreamsAdapter::ReadNextBlockOfStream(
    StreamIdentifier identifier) {
  while (GetIdentifierForNextBlock().streamIdentifier != identifier) {
    SkipNextBlock();
  }
  return ReadNextBlock();
}

void RemoteInputStreamsAdapter::SetReadPosition(const ZqTimestamp& timestamp) {
  static constexpr const char* kSignature =
      "virtual void RemoteInputStreamsAdapter::SetReadPosition(const ZqTimestamp &)";
  // Both limits are inclusive: for a source from 10 s to 20 s, positions 10 s and 20 s are
  // accepted and 20.1 s throws. A rejected position leaves the buffer untouched.
  if (GetEndTimestamp() < timestamp) {
    throw std::range_error(std::string(kSignature) + " position after end. ");
  }
  if (timestamp < GetStartTimestamp()) {
    throw std::range_error(std::string(kSignature) + " position before start.");
  }
  std::shared_ptr<StreamsSelection> old;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mFifo.clear();
    // Taking the selection away before cancelling it makes the handlers ignore whatever it still
    // sends, so the emptied FIFO stays free of old blocks. Cancel itself runs unlocked, because
    // those handlers need mMutex.
    old = std::move(mSelection);
  }
  if (old) {
    old->Cancel();
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Clearing the end flag lets the next read start a selection from the new position, even after
    // the stream had been read to its end.
    mEndReached = false;
    mSelectionStart = timestamp;
  }
  mCondition.notify_all();
}

// Several streams can have a block at the same time, so the seek by time is followed by a scan. If
// streams 0 and 1 both have a block at the wanted time and stream 1 is asked for, the block of
// stream 0 is skipped and that of stream 1 stays next to be read. When the identifier is not
// found, the skipped blocks are gone and the position is not restored.
void RemoteInputStreamsAdapter::SetReadPositionToBlock(const BlockIdentifier& identifier) {
  SetReadPosition(identifier.sampleTimestamp);
  for (;;) {
    const BlockIdentifier next = GetIdentifierForNextBlock();
    if (next.sampleTimestamp != identifier.sampleTimestamp) {
      break;
    }
    if (next.streamIdentifier == identifier.streamIdentifier) {
      return;
    }
    SkipNextBlock();
  }
  throw std::runtime_error("RemoteInputStreamsAdapter::SetReadPositionToBlock() Invalid block identifier " +
                           BlockIdentifierToString(identifier));
}

ZqTimestamp RemoteInputStreamsAdapter::GetStartTimestamp() { return mSource->GetStartPosition(); }

ZqTimestamp RemoteInputStreamsAdapter::GetEndTimestamp() { return mSource->GetEndPosition(); }

ZqTimestamp RemoteInputStreamsAdapter::GetCurrentTimestamp() { return GetIdentifierForNextBlock().sampleTimestamp; }
