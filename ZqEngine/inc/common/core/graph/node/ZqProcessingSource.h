#pragma once

#include <zqf/signal/ZqSignal.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class ProcessingBlock;
class ZqProcessingNode;

// A named output of a processing node. Pulling it for a frame calls the node's pull function
// once per frame id and hands the same block to every later pull of that id; frame ids may only
// stay or grow. Every freshly computed block is also offered to the tap signal.
//
// Thread-safe: pulls are serialised by the source's mutex, which is held through the pull
// function (which pulls further upstream) and the tap slots. A pull function or tap slot must
// therefore not wire or pull this source.
class ZqProcessingSource {
 public:
  using PullFunction = std::function<std::shared_ptr<const ProcessingBlock>(unsigned long long frame)>;
  using TapSignature = void(std::shared_ptr<const ProcessingBlock>);

  static constexpr const char* kPullDataSignature =
      "std::shared_ptr<const ProcessingBlock> ZqProcessingSource::PullData(const uint64_t)";

  ZqProcessingSource(const std::string& identifier, ZqProcessingNode& node, PullFunction pullFunction);
  ~ZqProcessingSource();

  ZqProcessingSource(const ZqProcessingSource&) = delete;
  ZqProcessingSource& operator=(const ZqProcessingSource&) = delete;

  const std::string& GetSourceIdentifier() const { return mIdentifier; }
  ZqProcessingNode& GetProcessingNode() const { return mProcessingNode; }

  // The block of the frame, possibly empty. The last computed frame's block is answered from
  // the cache when it is not empty; an empty result is computed again on the next pull.
  // Throws std::runtime_error "<kPullDataSignature> pullId should be (non-strictly) increasing.
  // (current)<frame>, (last)<last frame>" for a frame id below the last one; exceptions of the
  // pull function pass unchanged and leave the cache as it was.
  std::shared_ptr<const ProcessingBlock> PullData(unsigned long long frame);

  // Connects a slot that receives every block this source computes from now on (also empty
  // ones), on the pulling thread while the source's mutex is held.
  ZqConnection ConnectTapSignal(const ZqSlot<TapSignature>& slot);

 private:
  const std::string mIdentifier;
  ZqProcessingNode& mProcessingNode;
  const PullFunction mPullFunction;
  std::atomic<bool> mTapConnected{false};  // set by the first tap, never reset
  ZqSignal<TapSignature> mTapSignal;
  std::mutex mMutex;
  std::shared_ptr<const ProcessingBlock> mLastBlock;  // guarded by mMutex
  std::atomic<unsigned long long> mLastFrame{0};
};
