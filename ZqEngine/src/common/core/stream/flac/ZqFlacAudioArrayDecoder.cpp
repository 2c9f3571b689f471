#include <core/stream/flac/ZqFlacAudioArrayDecoder.h>

#include <core/stream/flac/ZqFlacDecoder.h>

#include "ZqArrayAudioLayoutOf.h"

#include <core/array/ArrayConfiguration.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

// Feeds one encoded block to libFLAC and gathers the decoded samples into array blocks.
class ZqFlacAudioArrayDecoder::DecodingHandler : public ZqFlacDecoderStream {
 public:
  void SetExpectedSamples(int samples) { mExpectedSamples = samples; }
  void SetOutputHandler(OutputHandler handler) { mOutputHandler = std::move(handler); }

  // A new encoded block; samples left over from the block before are dropped, so that a
  // damaged block cannot shift the blocks after it.
  void BeginBlock(const ZqTimestamp& timestamp, std::shared_ptr<const ZqDataBlock> block) {
    mTimestamp = timestamp;
    mInput = std::move(block);
    mInputPosition = 0;
    mSamplesInBlock = 0;
  }

  void EndBlock() {
    if (mSamplesInBlock > 0) {
      ZqPrintWarning("Dropped incomplete block after flac decoding: %d of %d samples", mSamplesInBlock,
                     mExpectedSamples);
    }
    mSamplesInBlock = 0;
    mInput.reset();
  }

  int ReadCallback(unsigned char* buffer, size_t* byteCount) override {
    const uint64_t size = mInput ? mInput->Size() : 0;
    if (mInputPosition >= size) {
      *byteCount = 0;
      return EndOfStream;
    }
    const size_t count = static_cast<size_t>(std::min<uint64_t>(*byteCount, size - mInputPosition));
    std::memcpy(buffer, static_cast<const unsigned char*>(mInput->Data()) + mInputPosition, count);
    mInputPosition += count;
    *byteCount = count;
    return Continue;
  }

  int WriteCallback(const ZqFlacFrameInfo& frame, const int32_t* const* channels) override {
    if (mExpectedSamples <= 0 || frame.channels == 0) {
      return WriteContinue;
    }
    const int32_t* samples = channels[0];
    uint32_t done = 0;
    while (done < frame.samplesPerChannel) {
      if (!mOutput) {
        mOutput = ZqHeapDataBlock::Create(static_cast<unsigned long>(mExpectedSamples) * 2);
      }
      auto* target = static_cast<unsigned char*>(mOutput->Data());
      const uint32_t count =
          std::min<uint32_t>(frame.samplesPerChannel - done, static_cast<uint32_t>(mExpectedSamples - mSamplesInBlock));
      for (uint32_t i = 0; i < count; ++i) {
        // The low 16 bits, as the encoder was given them.
        const auto sample = static_cast<int16_t>(static_cast<uint16_t>(samples[done + i]));
        std::memcpy(target + 2 * static_cast<size_t>(mSamplesInBlock + static_cast<int>(i)), &sample, sizeof(sample));
      }
      done += count;
      mSamplesInBlock += static_cast<int>(count);
      if (mSamplesInBlock == mExpectedSamples) {
        std::shared_ptr<const ZqDataBlock> complete = std::move(mOutput);
        mOutput.reset();
        mSamplesInBlock = 0;
        if (mOutputHandler) {
          mOutputHandler(mTimestamp, std::move(complete));
        }
      }
    }
    return WriteContinue;
  }

  void ErrorCallback(int status) override { ZqPrintWarning("Got error flac decoding block, errorCode: %d", status); }

 private:
  int mSamplesInBlock = 0;
  int mExpectedSamples = 0;
  ZqTimestamp mTimestamp;
  std::shared_ptr<const ZqDataBlock> mInput;
  uint64_t mInputPosition = 0;
  // The block being filled; handed on whole, a new one is made for the next.
  std::shared_ptr<ZqHeapDataBlock> mOutput;
  OutputHandler mOutputHandler;
};

ZqFlacAudioArrayDecoder::ZqFlacAudioArrayDecoder()
    : mHandler(std::make_shared<DecodingHandler>()), mDecoder(ZqFlacDecoder::Create()) {}

ZqFlacAudioArrayDecoder::~ZqFlacAudioArrayDecoder() = default;

void ZqFlacAudioArrayDecoder::Initialize(const ZqArrayAudioLayout& layout) {
  if (mDecoder->GetState() != ZqFlacDecoder::Uninitialized) {
    mDecoder->FinishDecoding();
  }
  mDecoder->Initialize(mHandler);
  // Encoded blocks hold bare frames. Starting on a frame search keeps libFLAC from ever reading
  // a stream header: one in a damaged block would otherwise stay with the decoder (its fixed
  // block size, for one) and change how every later block decodes.
  mDecoder->Flush();
  mHandler->SetExpectedSamples(layout.SamplesPerBlock());
}

void ZqFlacAudioArrayDecoder::Initialize(std::shared_ptr<const ArrayConfiguration> configuration) {
  Initialize(ZqArrayAudioLayoutOf(configuration.get()));
}

void ZqFlacAudioArrayDecoder::SetOutputHandler(OutputHandler handler) {
  mHandler->SetOutputHandler(std::move(handler));
}

void ZqFlacAudioArrayDecoder::DecodeBlock(const ZqTimestamp& timestamp, std::shared_ptr<const ZqDataBlock> block) {
  if (!block) {
    throw std::runtime_error(
        "virtual void ZqFlacAudioArrayDecoder::DecodeBlock(const ZqTimestamp &, std::shared_ptr<const ZqDataBlock>) "
        "block cannot be null");
  }
  mHandler->BeginBlock(timestamp, std::move(block));
  // Whatever happens, the next block starts on a frame search with nothing carried over.
  struct EndOfBlock {
    ZqFlacAudioArrayDecoder& decoder;
    ~EndOfBlock() {
      decoder.mDecoder->Flush();
      decoder.mHandler->EndBlock();
    }
  } endOfBlock{*this};
  mDecoder->ProcessUntilEndOfStream();
}

bool ZqFlacAudioArrayDecoder::Finish() { return mDecoder->FinishDecoding(); }
