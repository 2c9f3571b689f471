#pragma once

#include <core/graph/node/ZqProcessingNode.h>

#include <memory>

class ProcessingBlock;

// Listens to one microphone channel: each pull takes the first block of its sink, a
// three-period int16 array block of a beamformer buffer, and delivers the middle period of the
// channel as one-channel float samples (scaled by 1/32768) at the block's sample rate.
//
// Node "Subarray" with one sink "OmniMicrophoneNode sink" (one source) and one source
// "OmniMicrophoneNode source". Keeps no state between blocks; used by one pulling thread.
class OmniMicrophoneNode : public ZqProcessingNode {
 public:
  static constexpr const char* kNodeName = "Subarray";
  static constexpr const char* kSinkName = "OmniMicrophoneNode sink";
  static constexpr const char* kSourceName = "OmniMicrophoneNode source";

  explicit OmniMicrophoneNode(int channel);

  int GetChannel() const { return mChannel; }

  // The source's pull function. No block upstream gives an empty pointer. Throws
  // std::runtime_error "Only int16 allowed in beamforming" for a block that is not int16 audio
  // and "Not enough channels for listening this device" when the channel is not below the
  // block's channel count. Samples of the middle period that the block does not hold read as 0.
  std::shared_ptr<const ProcessingBlock> ProcessAudio(unsigned long long frame);

 private:
  const int mChannel;
};
