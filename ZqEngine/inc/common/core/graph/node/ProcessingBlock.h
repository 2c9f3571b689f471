#pragma once

#include <core/stream/block/StreamEvent.h>

#include <zqf/time/ZqTimestamp.h>

#include <memory>
#include <stdexcept>
#include <string>

class ZqDataBlock;

// The shared, read-only unit that travels through a processing graph: the block of one frame,
// with the time of its first sample and the stream event carried along. A block never changes
// after construction (apart from caches of derived kinds), so it is shared between threads
// without locks.
class ProcessingBlock {
 public:
  virtual ~ProcessingBlock();

  // The name of the concrete kind, e.g. "AudioProcessingBlock".
  virtual std::string GetBlockType() const = 0;
  // The sample format text of the kind.
  virtual const std::string& GetDataType() const = 0;
  virtual std::shared_ptr<const ZqDataBlock> GetData() const;
  // The same data for callers that process a block they own in place.
  virtual std::shared_ptr<ZqDataBlock> GetData();

  const ZqTimestamp& GetTimestamp() const { return mTimestamp; }
  const StreamEvent& GetStreamEvent() const { return mStreamEvent; }

  // The block as kind T, sharing ownership with the argument, which must not be empty. Throws
  // std::runtime_error "<T's signature>: Can not cast <type> to <T>." for a block of another kind.
  template <typename T>
  static std::shared_ptr<const T> As(std::shared_ptr<const ProcessingBlock> block) {
    if (block->GetBlockType() != T::kBlockType) {
      throw std::runtime_error(std::string(T::kAsConstSignature) + ": Can not cast " + block->GetBlockType() + " to " +
                               T::kBlockType + ".");
    }
    return std::dynamic_pointer_cast<const T>(block);
  }
  template <typename T>
  static std::shared_ptr<T> As(std::shared_ptr<ProcessingBlock> block) {
    if (block->GetBlockType() != T::kBlockType) {
      throw std::runtime_error(std::string(T::kAsSignature) + ": Can not cast " + block->GetBlockType() + " to " +
                               T::kBlockType + ".");
    }
    return std::dynamic_pointer_cast<T>(block);
  }

 protected:
  ProcessingBlock(const ZqTimestamp& timestamp, const StreamEvent& event, std::shared_ptr<ZqDataBlock> data);

  std::shared_ptr<ZqDataBlock> mData;  // empty for blocks built from stream data blocks
  ZqTimestamp mTimestamp;
  StreamEvent mStreamEvent;
};
