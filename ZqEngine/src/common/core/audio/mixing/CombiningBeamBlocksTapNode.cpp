#include <core/audio/mixing/CombiningBeamBlocksTapNode.h>

#include <core/audio/mixing/ZqTappableBeam.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingNode.h>
#include <core/graph/node/ZqProcessingSource.h>

#include <zqf/math/linear/ZqMatrixProducts.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <stdexcept>

CombiningBeamBlocksTapNode::CombiningBeamBlocksTapNode() {
  mTypeConnections.max_load_factor(1.0f);
  mTapConnections.max_load_factor(1.0f);
}

CombiningBeamBlocksTapNode::~CombiningBeamBlocksTapNode() = default;

void CombiningBeamBlocksTapNode::AddTapBeam(std::shared_ptr<ZqTappableBeam> beam) {
  const std::weak_ptr<CombiningBeamBlocksTapNode> weakSelf = shared_from_this();
  // The beam is asked for its processing beam before any lock of this node is taken: a pull
  // holds the beam's lock while the tap slot takes this node's locks.
  const std::shared_ptr<ZqProcessingSource> source = beam->GetProcessingBeam()->GetProcessingSource("");
  std::lock_guard blocksLock(mBlocksMutex);
  ConnectToProcessingSource(beam->Key(), source);
  ZqScopedConnection typeConnection = beam->ConnectToBeamformerTypeChanged([weakSelf, beam]() {
    const std::shared_ptr<CombiningBeamBlocksTapNode> self = weakSelf.lock();
    if (!self) {
      return;
    }
    {
      std::lock_guard tapLock(self->mTapConnectionsMutex);
      self->mTapConnections.erase(beam->Key());
    }
    self->ConnectToProcessingBeam(beam);
  });
  std::lock_guard typeLock(mTypeConnectionsMutex);
  mTypeConnections[beam->Key()] = std::move(typeConnection);
}

void CombiningBeamBlocksTapNode::ConnectToProcessingBeam(std::shared_ptr<ZqTappableBeam> beam) {
  ConnectToProcessingSource(beam->Key(), beam->GetProcessingBeam()->GetProcessingSource(""));
}

void CombiningBeamBlocksTapNode::ConnectToProcessingSource(const std::string& key,
                                                           const std::shared_ptr<ZqProcessingSource>& source) {
  std::lock_guard tapLock(mTapConnectionsMutex);
  const std::weak_ptr<CombiningBeamBlocksTapNode> weakSelf = shared_from_this();
  ZqScopedConnection connection = source->ConnectTapSignal([weakSelf](std::shared_ptr<const ProcessingBlock> block) {
    // Keeps the node alive while the slot runs.
    if (const std::shared_ptr<CombiningBeamBlocksTapNode> self = weakSelf.lock()) {
      self->AddBlockAndEmitIfCombined(std::move(block));
    }
  });
  mTapConnections[key] = std::move(connection);
}

void CombiningBeamBlocksTapNode::RemoveTapBeam(const std::string& key) {
  {
    std::lock_guard tapLock(mTapConnectionsMutex);
    mTapConnections.erase(key);
  }
  std::lock_guard typeLock(mTypeConnectionsMutex);
  mTypeConnections.erase(key);
}

size_t CombiningBeamBlocksTapNode::GetTapBeamCount() const {
  std::lock_guard tapLock(mTapConnectionsMutex);
  return mTapConnections.size();
}

ZqConnection CombiningBeamBlocksTapNode::ConnectToCombinedBlock(std::function<CombinedSignature> slot) {
  return mCombinedBlockSignal.connect(std::move(slot));
}

void CombiningBeamBlocksTapNode::AddBlockAndEmitIfCombined(std::shared_ptr<const ProcessingBlock> block) {
  if (!block) {
    return;
  }
  const size_t tapCount = GetTapBeamCount();
  if (tapCount == 0) {
    // A slot still running after its beam was removed: no set can take the block.
    return;
  }
  const auto audio = ProcessingBlock::As<AudioProcessingBlock>(block);
  auto copy = audio->DeepCopy();

  std::shared_ptr<ProcessingBlock> combined;
  {
    std::lock_guard blocksLock(mBlocksMutex);
    mCollectedBlocks.push_back(std::move(copy));
    if (mCollectedBlocks.size() < tapCount) {
      return;
    }
    // Blocks left over from a removed beam would keep every later set from completing: a set is
    // the newest tapCount blocks, older ones are dropped.
    std::vector<std::shared_ptr<AudioProcessingBlock>> set(mCollectedBlocks.end() - static_cast<long>(tapCount),
                                                           mCollectedBlocks.end());
    // Cleared before the sizes are checked, so that a mismatched set does not block later sets.
    mCollectedBlocks.clear();
    std::shared_ptr<AudioProcessingBlock> sum = set.front();
    for (size_t i = 1; i < set.size(); ++i) {
      const std::shared_ptr<ZqDataBlock> next = set[i]->GetData();
      const std::shared_ptr<ZqDataBlock> running = sum->GetData();
      if (next->SizeAs<float>() != running->SizeAs<float>()) {
        throw std::runtime_error(kSizeMismatch);
      }
      Axpy<float>(1.0f, static_cast<const float*>(running->Data()), static_cast<float*>(next->Data()),
                  static_cast<int>(running->SizeAs<float>()), 1);
      sum = set[i];
    }
    combined = sum;
  }
  mCombinedBlockSignal(combined);
}
