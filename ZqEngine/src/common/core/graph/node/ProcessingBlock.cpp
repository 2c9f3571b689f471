#include <core/graph/node/ProcessingBlock.h>

#include <zqf/memory/ZqDataBlock.h>

ProcessingBlock::ProcessingBlock(const ZqTimestamp& timestamp, const StreamEvent& event,
                                 std::shared_ptr<ZqDataBlock> data)
    : mData(std::move(data)), mTimestamp(timestamp), mStreamEvent(event) {}

ProcessingBlock::~ProcessingBlock() = default;

std::shared_ptr<const ZqDataBlock> ProcessingBlock::GetData() const { return mData; }

std::shared_ptr<ZqDataBlock> ProcessingBlock::GetData() { return mData; }
