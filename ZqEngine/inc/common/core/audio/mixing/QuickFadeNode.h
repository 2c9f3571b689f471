#pragma once

#include <core/graph/node/ZqProcessingNode.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class ProcessingBlock;
class ZqDataBlock;

// Removes clicks in one channel: a float block that starts a stream or follows a jump (events 0
// and 3) is handed on as a copy that fades in, rising linearly in decibels from -50 dB to 0 dB
// over 1103 samples and continuing across blocks; the block after a stop (event 2) as a copy
// that falls within itself to -100 dB. Every other block passes unchanged; the pulled blocks are
// never written to. Not float blocks with the events 0, 2 and 3 are dropped.
//
// Pulled on the graph's pulling thread; Enable and Disable are called while the graph is set up.
class QuickFadeNode : public ZqProcessingNode {
 public:
  static constexpr const char* kNodeName = "Quickfadenode";
  static constexpr const char* kSource = "Quick fade node source";
  static constexpr const char* kSink = "Quick fade node sink";
  // Fade-in level rise per sample in decibels: 100 dB take 2205 samples.
  static constexpr float kLevelStepDb = 0.0453514755f;

  explicit QuickFadeNode(const std::string& identifier);
  ~QuickFadeNode() override;

  std::vector<std::pair<std::string, PullFunction>> GetSourceVector();
  static std::vector<std::pair<std::string, bool>> GetSinkVector();

  void Enable() { mDisabled = false; }
  // Blocks pass unchanged from now on.
  void Disable() { mDisabled = true; }

  // The block of the frame, faded or unchanged, or empty. Throws the cast error for a float
  // block that is not an audio block, and whatever the pull throws.
  std::shared_ptr<const ProcessingBlock> PullData(unsigned long long frame);

  // Logs every float of the data as "%f", one message each.
  void Logdata(std::shared_ptr<ZqDataBlock> data);

  const std::string& GetIdentifier() const { return mIdentifier; }
  // The fade-in level in decibels above -100 dB (50 at construction, at most 100).
  float GetFadeLevel() const { return mFadeLevel; }

 private:
  static std::vector<std::pair<std::string, PullFunction>> MakeSources(QuickFadeNode* node);
  std::shared_ptr<const ProcessingBlock> MakeFadedCopy(const std::shared_ptr<const ProcessingBlock>& block,
                                                       bool fadeIn);

  std::string mIdentifier;
  float mFadeLevel = 50.0f;
  bool mDisabled = false;
};
