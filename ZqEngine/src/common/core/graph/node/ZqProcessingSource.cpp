/*
 * Hands out one block per frame number: the first pull of a frame runs the pull function, and
 * later pulls of that frame share the kept block. The mutex stays held through the pull function
 * and the tap, so concurrent pullers wait.
 */
#include <core/graph/node/ZqProcessingSource.h>

#include <core/graph/node/ProcessingBlock.h>

#include <stdexcept>

ZqProcessingSource::ZqProcessingSource(const std::string& identifier, ZqProcessingNode& node, PullFunction pullFunction)
    : mIdentifier(identifier), mProcessingNode(node), mPullFunction(std::move(pullFunction)) {}

ZqProcessingSource::~ZqProcessingSource() = default;

std::shared_ptr<const ProcessingBlock> ZqProcessingSource::PullData(unsigned long long frame) {
  std::lock_guard lock(mMutex);
  const unsigned long long lastFrame = mLastFrame.load();
  if (frame < lastFrame) {
    throw std::runtime_error(std::string(kPullDataSignature) +
                             " pullId should be (non-strictly) increasing. (current)" + std::to_string(frame) +
                             ", (last)" + std::to_string(lastFrame));
  }
  // A null block is not kept as an answer: pulling that frame again runs the pull function again.
  if (mLastBlock && frame == lastFrame) {
    return mLastBlock;
  }
  std::shared_ptr<const ProcessingBlock> block = mPullFunction(frame);
  mLastBlock = block;
  // Reached only when the pull function has returned, so a pull that throws leaves the last frame
  // unchanged.
  mLastFrame.exchange(frame);
  if (mTapConnected.load()) {
    mTapSignal(block);
  }
  return block;
}

ZqConnection ZqProcessingSource::ConnectTapSignal(const ZqSlot<TapSignature>& slot) {
  mTapConnected.store(true);
  return mTapSignal.connect(slot);
}
