#include <core/storage/remote/RemoteInputStreamsAdapter.h>

#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/SeekableStreamGroupSource.h>

#include <stdexcept>

RemoteInputStreamsAdapter::~RemoteInputStreamsAdapter() = default;

void RemoteInputStreamsAdapter::Open(std::shared_ptr<SeekableStreamGroupSource> source) {
  if (source == nullptr) {
    throw std::invalid_argument(kNullSource);
  }
  std::vector<GroupEntry> groups;
  for (const auto& group : source->GetInputStreamGroups()) {
    GroupEntry entry{group->GetGroupIndex(), group->GetType(), {}};
    for (const auto& stream : group->GetBlockInputStreams()) {
      entry.streams.push_back({stream->GetStreamIdentifier(), stream->GetType()});
    }
    groups.push_back(std::move(entry));
  }
  mSource = std::move(source);
  mGroups = std::move(groups);
}
