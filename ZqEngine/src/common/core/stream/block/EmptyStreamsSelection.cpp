/*
 * Stands in for a selection that holds no streams: processing delivers no blocks, and limits and
 * cancelling have no effect.
 */
#include <core/stream/block/EmptyStreamsSelection.h>

void EmptyStreamsSelection::ProcessBlocks(BlockFunction) {}

void EmptyStreamsSelection::ProcessBlocks(BlockInputStream::StreamBlockConsumer&) {}

// Completion runs on the calling thread before this returns, so don't hold a lock that it needs.
void EmptyStreamsSelection::ProcessBlocksAsync(BlockFunction, std::function<void()> completion) { completion(); }

void EmptyStreamsSelection::SetMaxBlockCount(int64_t) {}

void EmptyStreamsSelection::SetCallback(Callback callback) { mCallback = std::move(callback); }

EmptyStreamsSelection::Callback& EmptyStreamsSelection::GetCallback() { return mCallback; }

void EmptyStreamsSelection::Cancel() {}
