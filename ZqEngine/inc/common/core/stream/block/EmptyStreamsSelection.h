#pragma once

#include <core/stream/block/StreamsSelection.h>

// The selection of a window that holds no data: processing delivers nothing and returns at
// once; the asynchronous form calls its completion function at once on the caller's thread
// (an empty completion function fails with std::bad_function_call). Not guarded: one thread
// at a time.
class EmptyStreamsSelection : public StreamsSelection {
 public:
  void ProcessBlocks(BlockFunction blockFunction) override;
  void ProcessBlocks(BlockInputStream::StreamBlockConsumer& consumer) override;
  void ProcessBlocksAsync(BlockFunction blockFunction, std::function<void()> completion) override;
  void SetMaxBlockCount(int64_t maxBlockCount) override;
  void SetCallback(Callback callback) override;
  Callback& GetCallback() override;
  void Cancel() override;

 private:
  Callback mCallback;
};
