/*
 * Scales float audio along a decibel ramp where a stream event marks a start, a jump or a stop,
 * and passes blocks with other events on as they are. Each pull asks the sink for its blocks,
 * looks at the event code and returns either the block itself or a scaled copy. The copy keeps the
 * timestamp, event and format, so later nodes still see the start or stop.
 */
#include <core/audio/mixing/QuickFadeNode.h>

#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingSink.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <cmath>

QuickFadeNode::QuickFadeNode(const std::string& identifier)
    : ZqProcessingNode(kNodeName, MakeSources(this), GetSinkVector()), mIdentifier(identifier) {}

QuickFadeNode::~QuickFadeNode() = default;

std::vector<std::pair<std::string, ZqProcessingNode::PullFunction>> QuickFadeNode::MakeSources(QuickFadeNode* node) {
  return {{kSource, [node](unsigned long long frame) { return node->PullData(frame); }}};
}

std::vector<std::pair<std::string, ZqProcessingNode::PullFunction>> QuickFadeNode::GetSourceVector() {
  return MakeSources(this);
}

std::vector<std::pair<std::string, bool>> QuickFadeNode::GetSinkVector() { return {{kSink, false}}; }

std::shared_ptr<const ProcessingBlock> QuickFadeNode::PullData(unsigned long long frame) {
  const ZqProcessingSink::PulledVector pulled = GetProcessingSink("")->PullSources(frame, false);
  for (const auto& [source, block] : pulled) {
    // While disabled, the node hands on the first pulled block whatever its event.
    if (mDisabled) {
      return block;
    }
    const int32_t code = block->GetStreamEvent().code;
    const bool isFloat = block->GetDataType() == AudioProcessingBlock::kAudioDataTypeFloat;
    if (code == StreamEvent::PlaybackStarted || code == StreamEvent::Jumped) {
      if (isFloat) {
        return MakeFadedCopy(block, true);
      }
    } else if (code == StreamEvent::PlaybackStopped) {
      if (isFloat) {
        return MakeFadedCopy(block, false);
      }
    } else {
      return block;
    }
  }
  return nullptr;
}

std::shared_ptr<const ProcessingBlock> QuickFadeNode::MakeFadedCopy(const std::shared_ptr<const ProcessingBlock>& block,
                                                                    bool fadeIn) {
  const auto audio = ProcessingBlock::As<AudioProcessingBlock>(block);
  const std::shared_ptr<const ZqDataBlock> source = audio->GetData();
  // A block without data yields an empty copy that still carries its event.
  const uint64_t bytes = source ? source->Size() : 0;
  auto copy = ZqHeapDataBlock::Create(static_cast<unsigned long>(bytes));
  const uint64_t count = bytes / sizeof(float);
  if (count > 0) {
    const float* in = static_cast<const float*>(source->Data());
    float* out = static_cast<float*>(copy->Data());
    if (fadeIn) {
      for (uint64_t i = 0; i < count; ++i) {
        // The level counts decibels above -100 dB: level 40 gives a gain of 10^(2 - 5) = 0.001 and
        // level 100 gives 1. The cap keeps the gain from rising above 1.
        mFadeLevel = std::min(mFadeLevel + kLevelStepDb, 100.0f);
        out[i] = in[i] * static_cast<float>(std::pow(10.0, 0.05 * mFadeLevel - 5.0));
      }
    } else {
      // The fall is spread over exactly this block, whatever its length. With 1000 samples the
      // first gain is 10^-0.005, about 0.989, sample 499 gets 10^-2.5, about 0.003, and the last
      // gets 10^-5.
      const double n = static_cast<double>(count);
      for (uint64_t j = 0; j < count; ++j) {
        out[j] = in[j] * static_cast<float>(std::pow(10.0, 5.0 * (n - 1.0 - static_cast<double>(j)) / n - 5.0));
      }
    }
  }
  return std::make_shared<const AudioProcessingBlock>(audio->GetTimestamp(), audio->GetStreamEvent(), copy,
                                                      audio->GetDataType(), audio->GetSampleRate(),
                                                      audio->GetNumberOfChannels(), audio->GetSamplesPerStreamBlock());
}

void QuickFadeNode::Logdata(std::shared_ptr<ZqDataBlock> data) {
  if (!data) {
    return;
  }
  const float* samples = static_cast<const float*>(data->Data());
  const uint64_t count = data->SizeAs<float>();
  for (uint64_t i = 0; i < count; ++i) {
    // One message per sample: a block of 480 samples logs 480 messages.
    ZqPrintMessage("%f", static_cast<double>(samples[i]));
  }
}
