/*
 * Compresses 16-bit array audio to FLAC, one encoded block for each input block. Initialize picks
 * a frame size that divides the input block evenly, EncodeBlock widens the samples and submits
 * them, and the encoder hands finished frames to the stream object, which gathers them until a
 * whole block is there. Output lags behind input: EncodeBlock returns an earlier block if one is
 * ready, and Finish or Close delivers what remains.
 */
#include <core/stream/flac/ZqFlacAudioArrayEncoder.h>

#include <core/stream/flac/ZqFlacEncoder.h>

#include "ZqArrayAudioLayoutOf.h"

#include <core/array/ArrayConfiguration.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <list>
#include <stdexcept>

namespace {

constexpr int kLargestBlockSize = 4608;
constexpr const char* kEncodeBlockSignature =
    "virtual std::optional<ZqBlockStreamEncoder::EncodedBlock> ZqFlacAudioArrayEncoder::EncodeBlock(const "
    "ZqTimestamp &, std::shared_ptr<const ZqDataBlock>)";

}  // namespace

// Collects libFLAC's frames into encoded blocks of exactly one input block's samples each.
class ZqFlacAudioArrayEncoder::EncoderStream : public ZqFlacEncoderStream {
 public:
  int WriteCallback(const unsigned char* bytes, size_t byteCount, uint32_t samples, uint32_t /*frameNumber*/) override {
    // The stream marker and the metadata.
    if (samples == 0 || byteCount == 0) {
      return 0;
    }
    mBuffer.insert(mBuffer.end(), bytes, bytes + byteCount);
    // Frames are counted in samples until a whole input block is reached. With 16384 samples per
    // block and frames of 4096, the first three calls only collect bytes and the fourth emits the
    // block.
    mSamplesWritten += static_cast<int>(samples);
    if (mSamplesWritten < mExpectedSamples) {
      return 0;
    }
    EmitBuffer();
    return 0;
  }

  // The samples of a block cut short by the end of the stream, as a block of their own.
  void EmitRest() {
    // Has work only if the encoder stopped partway through a block; a complete last block has
    // already emptied the buffer in WriteCallback.
    if (!mBuffer.empty()) EmitBuffer();
  }

 private:
  void EmitBuffer() {
    // Every block's timestamp is queued before its last frame is written; the fallback to the
    // previous one only guards the queue.
    if (!mPendingTimestamps.empty()) {
      mLastTimestamp = mPendingTimestamps.front();
      mPendingTimestamps.pop_front();
    }
    // The bytes are copied out, so the buffer can be cleared and refilled for the next block.
    mFinished.push_back({mLastTimestamp, ZqHeapDataBlock::CreateByCopyingData(mBuffer.data(), mBuffer.size())});
    mBuffer.clear();
    mSamplesWritten = 0;
  }

 public:
  void QueueTimestamp(const ZqTimestamp& timestamp) { mPendingTimestamps.push_back(timestamp); }

  std::optional<EncodedBlock> TakeFinished() {
    if (mFinished.empty()) {
      return std::nullopt;
    }
    EncodedBlock block = std::move(mFinished.front());
    mFinished.pop_front();
    return block;
  }

  void SetExpectedSamples(int samples) { mExpectedSamples = samples; }

 private:
  std::vector<unsigned char> mBuffer;
  // Timestamps of submitted blocks whose encoded form is not complete yet, in submission order;
  // the front one belongs to the next block emitted.
  std::list<ZqTimestamp> mPendingTimestamps;
  std::deque<EncodedBlock> mFinished;
  int mExpectedSamples = 0;
  int mSamplesWritten = 0;
  ZqTimestamp mLastTimestamp;
};

ZqFlacAudioArrayEncoder::ZqFlacAudioArrayEncoder()
    : mEncoder(ZqFlacEncoder::Create(1, 0, 16)), mStream(std::make_shared<EncoderStream>()) {}

ZqFlacAudioArrayEncoder::~ZqFlacAudioArrayEncoder() = default;

int ZqFlacAudioArrayEncoder::GetEncoderBlockSizeForArray(const ZqArrayAudioLayout& layout) {
  const int samples = layout.SamplesPerBlock();
  if (samples == 0) {
    return kLargestBlockSize;
  }
  int blockSize = kLargestBlockSize;
  // Finds the largest divisor of the block's sample count that is within the limit, so that frame
  // ends and block ends coincide. 16384 samples give 4096, and 5000 give 2500. The search stops at
  // 1 at the latest, which divides everything.
  while (samples % blockSize != 0) {
    --blockSize;
  }
  return blockSize;
}

int ZqFlacAudioArrayEncoder::GetArrayReadSize(const ZqArrayAudioLayout& layout) { return layout.SamplesPerBlock(); }

int ZqFlacAudioArrayEncoder::GetEncoderBlockSizeForArray(std::shared_ptr<ArrayConfiguration> configuration) {
  return GetEncoderBlockSizeForArray(ZqArrayAudioLayoutOf(configuration.get()));
}

int ZqFlacAudioArrayEncoder::GetArrayReadSize(std::shared_ptr<ArrayConfiguration> configuration) {
  return GetArrayReadSize(ZqArrayAudioLayoutOf(configuration.get()));
}

bool ZqFlacAudioArrayEncoder::Initialize(std::shared_ptr<ArrayConfiguration> configuration) {
  return Initialize(ZqArrayAudioLayoutOf(configuration.get()));
}

bool ZqFlacAudioArrayEncoder::Initialize(const ZqArrayAudioLayout& layout) {
  if (layout.sampleSizeBytes != 2) {
    throw std::invalid_argument(
        "ZqFlacAudioArrayEncoder::Initialize: FLAC encodes 16-bit arrays only, not samples of " +
        std::to_string(layout.sampleSizeBytes) + " bytes");
  }
  // Encoder and stream are replaced together, so bytes, timestamps and finished blocks of the
  // previous run cannot leak into the new one.
  if (mEncoder->GetState() != ZqFlacEncoder::Uninitialized) {
    mEncoder = ZqFlacEncoder::Create(1, 0, 16);
    mStream = std::make_shared<EncoderStream>();
  }
  mSamplesPerBlock = layout.SamplesPerBlock();
  mStream->SetExpectedSamples(mSamplesPerBlock);
  mWideSamples.assign(mSamplesPerBlock > 0 ? static_cast<size_t>(mSamplesPerBlock) : 0, 0);

  // The settings must be in place before the encoder's Initialize call, since libFLAC accepts them
  // only on an uninitialized encoder.
  mEncoder->SetSampleRate(static_cast<int>(layout.sampleRateHz));
  mEncoder->SetCompressionLevel(0);
  mBlockSize = GetEncoderBlockSizeForArray(layout);
  mEncoder->SetBlockSize(mBlockSize);
  mInitialized = mEncoder->Initialize(mStream);
  return mInitialized;
}

std::optional<ZqBlockStreamEncoder::EncodedBlock> ZqFlacAudioArrayEncoder::EncodeBlock(
    const ZqTimestamp& timestamp, std::shared_ptr<const ZqDataBlock> block) {
  const uint64_t samples = block ? block->Size() / 2 : 0;
  if (!block || samples != static_cast<uint64_t>(static_cast<int64_t>(mSamplesPerBlock))) {
    throw std::runtime_error(std::string(kEncodeBlockSignature) +
                             " data block is not the expected size, does this come from another array?");
  }
  const auto* source = static_cast<const unsigned char*>(block->Data());
  // The encoder takes 32-bit integers, so each 16-bit sample is widened with its sign: the bytes
  // FF FF become -1, not 65535. Copying with memcpy avoids relying on the alignment of the block's
  // data.
  for (size_t i = 0; i < mWideSamples.size(); ++i) {
    int16_t sample;
    std::memcpy(&sample, source + 2 * i, sizeof(sample));
    mWideSamples[i] = sample;
  }
  // All array channels go in as one long FLAC channel, in the order the block stores them.
  const int* channels[1] = {mWideSamples.data()};
  if (!mEncoder->Submit(channels, static_cast<unsigned>(mWideSamples.size()))) {
    throw std::runtime_error(std::string(kEncodeBlockSignature) + " failed to submit samples for FLAC encoding");
  }
  // Queued only once the block is taken: a refused block leaves no timestamp behind, and each
  // block, equal timestamps included, is labelled with its own. The block's last frame is
  // written only with the next block's samples, so this submission cannot have completed it.
  mStream->QueueTimestamp(timestamp);
  // Usually the block before this one; the first call after Initialize has nothing to return yet.
  return mStream->TakeFinished();
}

// Passes on the last block only; a caller that also needs to know whether the encoder finished
// successfully calls Finish.
std::optional<ZqBlockStreamEncoder::EncodedBlock> ZqFlacAudioArrayEncoder::Close() { return Finish().second; }

std::pair<bool, std::optional<ZqBlockStreamEncoder::EncodedBlock>> ZqFlacAudioArrayEncoder::Finish() {
  mInitialized = false;
  // Finishing makes the encoder write its held-back frames through WriteCallback, which normally
  // completes the last block. EmitRest has to come after it, or those frames would miss the block
  // they belong to.
  const bool finished = mEncoder->FinishEncoding();
  mStream->EmitRest();
  return {finished, mStream->TakeFinished()};
}

std::string ZqFlacAudioArrayEncoder::GetEncoderStateString() const { return mEncoder->GetStateString(); }
