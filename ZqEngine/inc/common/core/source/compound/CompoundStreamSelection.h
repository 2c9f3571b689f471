#pragma once

#include <core/stream/block/StreamsSelection.h>

#include <memory>

class CompoundStreamGroupSource;
class PlaybackStreamGroup;

// A selection of a CompoundStreamGroupSource: every operation is handed to the selection of the
// underlying group. While it exists the source counts it among its live selections and so keeps
// its underlying group in place; it also holds a share of that group itself, so the group
// outlives the source if the selection does. It may be destroyed on any thread; destroyed after
// its source it changes no count.
class CompoundStreamSelection : public StreamsSelection {
 public:
  CompoundStreamSelection(std::shared_ptr<StreamsSelection> underlyingSelection,
                          std::shared_ptr<PlaybackStreamGroup> underlyingGroup,
                          std::weak_ptr<CompoundStreamGroupSource> source);
  ~CompoundStreamSelection() override;

  CompoundStreamSelection(const CompoundStreamSelection&) = delete;
  CompoundStreamSelection& operator=(const CompoundStreamSelection&) = delete;

  void ProcessBlocks(BlockFunction blockFunction) override;
  void ProcessBlocks(BlockInputStream::StreamBlockConsumer& consumer) override;
  void ProcessBlocksAsync(BlockFunction blockFunction, std::function<void()> completion) override;
  void SetMaxBlockCount(int64_t maxBlockCount) override;
  void SetBlockFilter(BlockFilter filter) override;
  void SetHandsBlocksAsRead() override;
  void SetCallback(Callback callback) override;
  Callback& GetCallback() override;
  void Cancel() override;

 private:
  std::shared_ptr<StreamsSelection> mUnderlyingSelection;
  std::shared_ptr<PlaybackStreamGroup> mUnderlyingGroup;
  std::weak_ptr<CompoundStreamGroupSource> mSource;
};
