/*
 * Decodes FLAC array audio to 16-bit PCM and copes with streams that carry plain PCM under the
 * FLAC label. The wrapped decoder delivers its output through a handler into members, which
 * DecodeToPcmSignedInt16 picks up under the same mutex. A block that yields no output either
 * switches the stream to passthrough or is replaced by silence of the expected size.
 */
#include <core/stream/block/FlacBlockDecoder.h>

#include <core/array/ArrayConfiguration.h>
#include <core/stream/flac/ZqFlacAudioArrayDecoder.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstring>
#include <stdexcept>

namespace {

uint64_t PcmSizeOf(const ArrayConfiguration* configuration) {
  if (configuration == nullptr) {
    throw std::invalid_argument("FlacBlockDecoder: no array configuration");
  }
  // Each factor is widened before multiplying, so the product is formed in 64 bits: 64 channels x
  // 1024 samples x 2 bytes gives 131072.
  const auto channels = static_cast<uint64_t>(configuration->GetNumberOfChannels());
  const auto samples = static_cast<uint64_t>(configuration->GetSamplesPerChannel());
  const auto sampleSize = static_cast<uint64_t>(configuration->GetArrayDescription().GetSampleSize());
  return channels * samples * sampleSize;
}

}  // namespace

FlacBlockDecoder::FlacBlockDecoder(std::shared_ptr<const ArrayConfiguration> configuration)
    : ArrayAudioBlockDecoder(BlockSourceFormat::ArrayAudio::FLAC),
      mDecoder(std::make_shared<ZqFlacAudioArrayDecoder>()),
      mExpectedPcmSize(PcmSizeOf(configuration.get())) {
  // Runs inside DecodeBlock, under mMutex.
  mDecoder->SetOutputHandler([this](const ZqTimestamp& timestamp, std::shared_ptr<const ZqDataBlock> block) {
    mDecodedBlock = std::move(block);
    mDecodedTimestamp = timestamp;
  });
  mDecoder->Initialize(std::move(configuration));
}

FlacBlockDecoder::~FlacBlockDecoder() = default;

// Waits for a decode in progress. The answer can change from false to true while blocks are
// decoded, but not back.
bool FlacBlockDecoder::IsPassthrough() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mPassthrough;
}

std::shared_ptr<const ZqDataBlock> FlacBlockDecoder::DecodeToPcmSignedInt16(const ZqTimestamp& timestamp,
                                                                            std::shared_ptr<const ZqDataBlock> block,
                                                                            StreamEvent) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mPassthrough) {
    return block;
  }
  mDecoder->DecodeBlock(timestamp, block);
  // The timestamp must match so that output belonging to another block is not returned for this
  // one. Moving the pointer out leaves the member null for the next call.
  if (mDecodedBlock && mDecodedTimestamp == timestamp) {
    mHasDecoded = true;
    return std::move(mDecodedBlock);
  }
  if (!mHasDecoded && block->Size() == mExpectedPcmSize) {
    // Plain PCM stored under the FLAC format: decided by the stream's first blocks only, so
    // that one odd block of a FLAC stream cannot switch the stream for good.
    mPassthrough = true;
    ZqPrintMessage("FlacDecoder found plain PCM blocks and passes them through");
    return block;
  }
  const uint64_t failed = ++mFailedBlocks;
  ZqPrintWarning(
      "FlacDecoder failed to produce output and we insert zero instead (block at %lld ns, %llu bytes, %llu "
      "failed blocks)",
      static_cast<long long>(timestamp.GetNanoSeconds()), static_cast<unsigned long long>(block->Size()),
      static_cast<unsigned long long>(failed));
  // Silence keeps the size a consumer expects: with 131072 bytes expected, an undecodable block of
  // 4000 bytes still becomes 131072 zero bytes.
  auto silence = ZqHeapDataBlock::Create(static_cast<unsigned long>(mExpectedPcmSize));
  if (mExpectedPcmSize > 0) {
    std::memset(silence->Data(), 0, static_cast<size_t>(mExpectedPcmSize));
  }
  return silence;
}
