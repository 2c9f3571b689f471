#pragma once

#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/stream/block/StreamIdentifier.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SeekableStreamGroupSource;

// A recording reader that reads its blocks from a seekable stream group source instead of a
// file, so that a playback group can play another source from a read position of its own.
// Made through a shared pointer; Open is called once, before the reader is handed on.
class RemoteInputStreamsAdapter : public MultiplexedInputStreams {
 public:
  static constexpr const char* kNullSource = "RemoteInputStreamsAdapter::Open: the source is null";

  // One stream of the source as the reader lists it.
  struct StreamEntry {
    StreamIdentifier identifier;
    std::string type;  // BlockInputStream::GetType()
  };
  // One input stream group of the source and its streams, in the group's order.
  struct GroupEntry {
    uint64_t groupIndex = 0;
    std::string type;  // InputStreamGroup::GetType()
    std::vector<StreamEntry> streams;
  };

  RemoteInputStreamsAdapter() = default;
  ~RemoteInputStreamsAdapter() override;

  // Keeps the source and builds the stream tables from its input stream groups, in the
  // source's order. Throws std::invalid_argument kNullSource for a null source; the adapter is
  // unchanged then.
  void Open(std::shared_ptr<SeekableStreamGroupSource> source);

  // Null before Open.
  std::shared_ptr<SeekableStreamGroupSource> GetSource() const { return mSource; }
  const std::vector<GroupEntry>& GetGroups() const { return mGroups; }

 private:
  std::shared_ptr<SeekableStreamGroupSource> mSource;
  std::vector<GroupEntry> mGroups;
};
