#pragma once

#include <zqf/signal/ZqSignal.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class AudioProcessingBlock;
class ProcessingBlock;
class ZqProcessingSource;
class ZqTappableBeam;

// Listens to the blocks that the processing sources of several beams compute and, once it holds
// one block per tapped beam, announces their element-wise float sum as one block (the fields of
// the block that arrived last). Arrivals are counted, not matched by beam or time. The blocks it
// receives are copied first and never written to.
//
// Must be owned by a std::shared_ptr. Blocks arrive on any pulling thread; the combined block is
// emitted on the thread whose block completed the set, outside the node's locks. AddTapBeam and
// RemoveTapBeam run where the graph is changed. Lock order: blocks before connections; no beam
// is called while either is held, since a pull holds the beam's lock when the blocks arrive.
class CombiningBeamBlocksTapNode : public std::enable_shared_from_this<CombiningBeamBlocksTapNode> {
 public:
  using CombinedSignature = void(std::shared_ptr<ProcessingBlock>);

  static constexpr const char* kSizeMismatch = "Left and right channel have different sizes";

  CombiningBeamBlocksTapNode();
  ~CombiningBeamBlocksTapNode();

  CombiningBeamBlocksTapNode(const CombiningBeamBlocksTapNode&) = delete;
  CombiningBeamBlocksTapNode& operator=(const CombiningBeamBlocksTapNode&) = delete;

  // Taps the beam's processing source and follows it through beamformer-type changes. Throws
  // std::bad_weak_ptr when the node is not owned by a shared pointer, std::out_of_range when the
  // beam's processing node has more than one source; nothing is stored then.
  void AddTapBeam(std::shared_ptr<ZqTappableBeam> beam);
  // Stops tapping the beam with the key; an unknown key is ignored.
  void RemoveTapBeam(const std::string& key);
  // (Re)connects the tap of the beam's current processing source; the beam is asked for it
  // before any lock of this node is taken.
  void ConnectToProcessingBeam(std::shared_ptr<ZqTappableBeam> beam);

  // Receives one tapped block (a null one is ignored). With no beam tapped the block is dropped.
  // When a set is complete it is combined and emitted. Throws std::runtime_error "Left and right
  // channel have different sizes" when the set's sample counts differ; that set is dropped.
  void AddBlockAndEmitIfCombined(std::shared_ptr<const ProcessingBlock> block);

  ZqConnection ConnectToCombinedBlock(std::function<CombinedSignature> slot);

  // The number of tapped beams.
  size_t GetTapBeamCount() const;

 private:
  // Taps the source under the key. Calls no beam: a pull holds the beam's lock when the tapped
  // blocks arrive and take this node's locks.
  void ConnectToProcessingSource(const std::string& key, const std::shared_ptr<ZqProcessingSource>& source);
  std::mutex mBlocksMutex;
  std::mutex mTypeConnectionsMutex;
  mutable std::mutex mTapConnectionsMutex;
  std::unordered_map<std::string, ZqScopedConnection> mTypeConnections;  // guarded by mTypeConnectionsMutex
  std::unordered_map<std::string, ZqScopedConnection> mTapConnections;   // guarded by mTapConnectionsMutex
  std::vector<std::shared_ptr<AudioProcessingBlock>> mCollectedBlocks;   // guarded by mBlocksMutex
  ZqSignal<CombinedSignature> mCombinedBlockSignal;
};
