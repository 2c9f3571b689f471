/*
 * Wraps a selection of the playback group and counts itself in the compound source while it lives,
 * which keeps the source from dropping that group. The calls that read or configure pass straight
 * to the wrapped selection. It owns a share of the group but only a weak reference to the source,
 * so a selection does not keep the source alive.
 */
#include <core/source/compound/CompoundStreamSelection.h>

#include <core/source/compound/CompoundStreamGroupSource.h>
#include <core/storage/playback/PlaybackStreamGroup.h>

// NewSelection constructs this under the source's operation mutex, so the count rises before a
// presence update can drop the group.
CompoundStreamSelection::CompoundStreamSelection(std::shared_ptr<StreamsSelection> underlyingSelection,
                                                 std::shared_ptr<PlaybackStreamGroup> underlyingGroup,
                                                 std::weak_ptr<CompoundStreamGroupSource> source)
    : mUnderlyingSelection(std::move(underlyingSelection)),
      mUnderlyingGroup(std::move(underlyingGroup)),
      mSource(std::move(source)) {
  if (auto owner = mSource.lock()) {
    ++owner->mLiveSelectionCount;
  }
}

CompoundStreamSelection::~CompoundStreamSelection() {
  // An expired weak reference never becomes valid again, so the count falls only if the
  // constructor raised it. Reaching zero drops nothing by itself; the source's next presence
  // update does that.
  if (auto owner = mSource.lock()) {
    --owner->mLiveSelectionCount;
  }
  // The selection goes before the group it reads.
  mUnderlyingSelection.reset();
}

void CompoundStreamSelection::ProcessBlocks(BlockFunction blockFunction) {
  mUnderlyingSelection->ProcessBlocks(std::move(blockFunction));
}

void CompoundStreamSelection::ProcessBlocks(BlockInputStream::StreamBlockConsumer& consumer) {
  mUnderlyingSelection->ProcessBlocks(consumer);
}

void CompoundStreamSelection::ProcessBlocksAsync(BlockFunction blockFunction, std::function<void()> completion) {
  mUnderlyingSelection->ProcessBlocksAsync(std::move(blockFunction), std::move(completion));
}

void CompoundStreamSelection::SetMaxBlockCount(int64_t maxBlockCount) {
  mUnderlyingSelection->SetMaxBlockCount(maxBlockCount);
}

void CompoundStreamSelection::SetBlockFilter(BlockFilter filter) {
  mUnderlyingSelection->SetBlockFilter(std::move(filter));
}

void CompoundStreamSelection::SetHandsBlocksAsRead() { mUnderlyingSelection->SetHandsBlocksAsRead(); }

void CompoundStreamSelection::SetCallback(Callback callback) { mUnderlyingSelection->SetCallback(std::move(callback)); }

StreamsSelection::Callback& CompoundStreamSelection::GetCallback() { return mUnderlyingSelection->GetCallback(); }

void CompoundStreamSelection::Cancel() { mUnderlyingSelection->Cancel(); }
