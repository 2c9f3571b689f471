#include <core/listening/graph/OmniMicrophoneNode.h>

#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/listening/beamformer/OmniSubarray.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <stdexcept>
#include <string>

OmniMicrophoneNode::OmniMicrophoneNode(int channel)
    : ZqProcessingNode(kNodeName, {{kSourceName, [this](unsigned long long frame) { return ProcessAudio(frame); }}},
                       {{kSinkName, false}}),
      mChannel(channel) {}

std::shared_ptr<const ProcessingBlock> OmniMicrophoneNode::ProcessAudio(unsigned long long frame) {
  const auto pulled = GetProcessingSink(kSinkName)->PullSources(frame, false);
  if (pulled.empty() || !pulled.front().second) {
    return nullptr;
  }
  const std::shared_ptr<const ProcessingBlock>& block = pulled.front().second;
  if (block->GetBlockType() != AudioProcessingBlock::kBlockType ||
      block->GetDataType() != AudioProcessingBlock::kAudioDataTypeInt16Interleaved) {
    throw std::runtime_error("Only int16 allowed in beamforming");
  }
  const auto audio = ProcessingBlock::As<AudioProcessingBlock>(block);
  if (mChannel < 0 || mChannel >= audio->GetNumberOfChannels()) {
    throw std::runtime_error("Not enough channels for listening this device");
  }
  const auto converted = audio->GetTransposedAndZeroPaddedFloatData(1, false);

  const long long frames = audio->GetNumberOfTimeSamples();
  const long long count = frames / 3;
  auto data = ZqHeapDataBlock::Create(static_cast<unsigned long>(count) * sizeof(float));
  std::fill_n(reinterpret_cast<float*>(data->Data()), count, 0.0f);
  auto output =
      std::make_shared<AudioProcessingBlock>(audio->GetTimestamp(), audio->GetStreamEvent(), data,
                                             AudioProcessingBlock::kAudioDataTypeFloat, audio->GetSampleRate(), 1, 0);
  if (count > 0) {
    // A block whose reference offset leaves less than one period behind it gives zeros for the
    // samples it lacks.
    OmniSubarray::CopyChannel(*converted, mChannel, reinterpret_cast<float*>(data->Data()), count);
  }
  return output;
}
