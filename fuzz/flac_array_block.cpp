// Feeds arbitrary bytes to the FLAC array audio decoder as one encoded block. The first two bytes
// choose the array (1 to 64 channels, 16 to 4096 samples per channel). Every delivered block
// must hold exactly one array block, and a valid block decoded afterwards must come back
// bit-exact: damage never carries over into the next block.
#include <core/stream/flac/ZqFlacAudioArrayDecoder.h>
#include <core/stream/flac/ZqFlacAudioArrayEncoder.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

struct Reference {
  std::shared_ptr<const ZqDataBlock> pcm;
  std::shared_ptr<const ZqDataBlock> encoded;
};

// One valid block of the given layout, and its encoded form.
Reference MakeReference(const ZqArrayAudioLayout& layout) {
  auto pcm = ZqHeapDataBlock::Create(static_cast<unsigned long>(layout.SamplesPerBlock()) * 2);
  auto* samples = static_cast<int16_t*>(pcm->Data());
  uint32_t state = 12345;
  for (int i = 0; i < layout.SamplesPerBlock(); ++i) {
    state = state * 1103515245u + 12345u;
    samples[i] = static_cast<int16_t>(state >> 16);
  }
  ZqFlacAudioArrayEncoder encoder;
  if (!encoder.Initialize(layout)) return {};
  encoder.EncodeBlock(ZqTimestamp(1), pcm);
  auto last = encoder.Close();
  return {pcm, last ? last->bytes : nullptr};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  ZqArrayAudioLayout layout;
  layout.channels = 1 + data[0] % 64;
  layout.samplesPerChannel = 16 * (1 + data[1]);
  layout.sampleRateHz = 48000.0;
  // Consecutive inputs often share the layout; encoding the reference is the slow part.
  static int cachedKey = -1;
  static Reference reference;
  const int key = data[0] % 64 * 256 + data[1];
  if (key != cachedKey) {
    reference = MakeReference(layout);
    cachedKey = key;
  }

  ZqFlacAudioArrayDecoder decoder;
  decoder.Initialize(layout);
  const uint64_t blockBytes = static_cast<uint64_t>(layout.SamplesPerBlock()) * 2;
  std::shared_ptr<const ZqDataBlock> last;
  decoder.SetOutputHandler([&](const ZqTimestamp&, std::shared_ptr<const ZqDataBlock> block) {
    if (!block || block->Size() != blockBytes) std::abort();
    last = std::move(block);
  });
  try {
    decoder.DecodeBlock(ZqTimestamp(0), ZqHeapDataBlock::CreateByCopyingData(data + 2, size - 2));
  } catch (const std::runtime_error&) {
    // An error status that libFLAC reports beyond the known ones.
  }
  if (reference.encoded) {
    last.reset();
    decoder.DecodeBlock(ZqTimestamp(1), reference.encoded);
    if (!last || std::memcmp(last->Data(), reference.pcm->Data(), blockBytes) != 0) std::abort();
  }
  return 0;
}
