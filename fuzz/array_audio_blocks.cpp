// Feeds arbitrary bytes to the FLAC array audio block decoder as one block of an "ArrayAudioFLAC"
// stream. Byte 0 chooses the channels (1 to 64), byte 1 the samples per channel (16 to 4096),
// bit 0 of byte 2 whether a valid block is decoded first. Whatever the bytes, the decoder hands
// back a block of the array's PCM size, or the input itself only when a stream starts with a
// block of that size; after a decoded first block it never turns to pass-through, and a valid
// block decoded afterwards comes back bit-exact.
#include <core/array/ArrayConfiguration.h>
#include <core/stream/block/FlacBlockDecoder.h>
#include <core/stream/flac/ZqFlacAudioArrayEncoder.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

struct Reference {
  std::shared_ptr<const ZqDataBlock> pcm;
  std::shared_ptr<const ZqDataBlock> encoded;
};

Reference MakeReference(std::shared_ptr<ArrayConfiguration> configuration) {
  const int samples = ZqFlacAudioArrayEncoder::GetArrayReadSize(configuration);
  auto pcm = ZqHeapDataBlock::Create(static_cast<unsigned long>(samples) * 2);
  auto* values = static_cast<int16_t*>(pcm->Data());
  uint32_t state = 4711;
  for (int i = 0; i < samples; ++i) {
    state = state * 1103515245u + 12345u;
    values[i] = static_cast<int16_t>((i * 97) % 30000 - 15000 + static_cast<int>(state >> 26));
  }
  ZqFlacAudioArrayEncoder encoder;
  if (!encoder.Initialize(configuration)) return {};
  encoder.EncodeBlock(ZqTimestamp(1), pcm);
  auto last = encoder.Close();
  return {pcm, last ? last->bytes : nullptr};
}

std::shared_ptr<const ZqDataBlock> Decode(FlacBlockDecoder& decoder, long long timestampNs,
                                          std::shared_ptr<const ZqDataBlock> block) {
  try {
    return decoder.DecodeToPcmSignedInt16(ZqTimestamp(timestampNs), std::move(block), StreamEvent{});
  } catch (const std::runtime_error&) {
    // An error status that libFLAC reports beyond the known ones.
    return nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int channels = 1 + data[0] % 64;
  const int samplesPerChannel = 16 * (1 + data[1]);
  const bool decodeFirst = (data[2] & 1) != 0;

  static int cachedKey = -1;
  static std::shared_ptr<ArrayConfiguration> configuration;
  static Reference reference;
  const int key = (channels - 1) * 256 + data[1];
  if (key != cachedKey) {
    ArrayDescription description;
    description.SetElementCount(channels);
    description.SetSampleSize(2);
    description.SetGood(true);
    configuration = std::make_shared<ArrayConfiguration>(description, 48000.0, samplesPerChannel);
    reference = MakeReference(configuration);
    cachedKey = key;
  }
  if (!reference.encoded) std::abort();
  const uint64_t pcmBytes = reference.pcm->Size();

  FlacBlockDecoder decoder(configuration);
  if (decoder.GetExpectedPcmSize() != pcmBytes) std::abort();
  const auto Matches = [&](const std::shared_ptr<const ZqDataBlock>& block) {
    return block && block->Size() == pcmBytes && std::memcmp(block->Data(), reference.pcm->Data(), pcmBytes) == 0;
  };
  if (decodeFirst && !Matches(Decode(decoder, 0, reference.encoded))) std::abort();

  const std::shared_ptr<const ZqDataBlock> input = ZqHeapDataBlock::CreateByCopyingData(data + 3, size - 3);
  const auto output = Decode(decoder, 1, input);
  if (output) {
    if (output == input) {
      if (decodeFirst || input->Size() != pcmBytes || !decoder.IsPassthrough()) std::abort();
    } else if (output->Size() != pcmBytes) {
      std::abort();
    }
  }
  if (decoder.IsPassthrough()) {
    if (Decode(decoder, 2, reference.encoded) != reference.encoded) std::abort();
  } else if (!Matches(Decode(decoder, 2, reference.encoded))) {
    std::abort();
  }
  return 0;
}
