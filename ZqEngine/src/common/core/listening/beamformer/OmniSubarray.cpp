/*
 * Passes a single microphone channel through in place of a beam. Steering chooses the first
 * channel whose microphone is not disabled and stores it in mSelectedChannel; Beamform loads that
 * choice for each block and copies the channel's samples to the output. The focal point plays no
 * part.
 */
#include <core/listening/beamformer/OmniSubarray.h>

#include <core/array/ArrayConfiguration.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/listening/beamformer/Beamformer.h>

#include <zqf/memory/ZqDataBlock.h>

#include <algorithm>

OmniSubarray::OmniSubarray(const Beamformer& beamformer, long long index,
                           std::shared_ptr<const ArrayConfiguration> arrayConfiguration)
    : Subarray(beamformer, index, std::move(arrayConfiguration)) {}

OmniSubarray::~OmniSubarray() = default;

void OmniSubarray::PerformArrayConfigSetup() {}

void OmniSubarray::PerformSteeringConfigSetup(ZqPoint3<float> /*point*/) {
  const auto disabled = mArrayConfiguration->GetDisabledMicrophones();
  const auto& elements = mArrayConfiguration->GetMicrophoneElements();
  const int channels = mArrayConfiguration->GetNumberOfChannels();
  int selected = 0;
  // Positions in the element list are taken as channel numbers. With microphones 0 and 1 disabled,
  // the search stops at 2.
  while (selected < channels && disabled.count(elements.at(static_cast<size_t>(selected)).name) != 0) {
    ++selected;
  }
  // If all channels are disabled, channel 0 is used, so the index stays valid for the copy.
  mSelectedChannel.store(selected < channels ? selected : 0);
}

void OmniSubarray::Beamform(std::shared_ptr<const AudioProcessingBlock> input, std::shared_ptr<ZqDataBlock> output,
                            int count) {
  const int pad =
      mArrayConfiguration->GetBeamformerUpsamplingFactor() * std::max(1, mBeamformer.GetInterpolationFactor());
  const bool parallel =
      mBeamformer.GetBeamformingConfig()->GetConfigMainUsage() == BeamformingConfiguration::SimpleLiveAudio;
  const auto converted = input->GetTransposedAndZeroPaddedFloatData(pad, parallel);
  // Only the array with group index 0 supplies sound; the others leave the output as
  // Subarray::ProcessAudio zeroed it.
  if (mBeamformer.GetArrayGroupIndex() != 0) {
    return;
  }
  CopyChannel(*converted, mSelectedChannel.load(), static_cast<float*>(output->Data()), count);
}

void OmniSubarray::CopyChannel(const AudioProcessingBlock& converted, int channel, float* output, long long count) {
  const auto data = converted.GetData();
  if (!data || count <= 0 || channel < 0 || channel >= converted.GetNumberOfChannels()) {
    return;
  }
  const long long rowLength = converted.GetNumberOfTimeSamples();
  // Copying starts one stream block into the row. With rows of 768 samples, a stream block of 256
  // and a count of 256, samples 256 to 511 are copied; a count of 600 would be cut to 512.
  const long long offset = converted.GetSamplesPerStreamBlock();
  if (offset < 0 || offset >= rowLength) {
    return;
  }
  // Never past the end of the channel's row.
  const long long available = std::min(rowLength - offset, count);
  const float* row = static_cast<const float*>(data->Data()) + static_cast<long long>(channel) * rowLength;
  std::copy(row + offset, row + offset + available, output);
}
