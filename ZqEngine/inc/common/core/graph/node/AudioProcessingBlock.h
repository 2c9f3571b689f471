#pragma once

#include <core/graph/node/ProcessingBlock.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ArrayDataBlock;
class StreamDataBlock;

// A stretch of multichannel audio: either one data block of samples (int16 interleaved or
// float), or the list of array stream data blocks it was cut from (int16 only). A float block
// holds Size() / 4 samples; a converted block is laid out one row per channel.
//
// The int16 form is converted to transposed, zero-padded float once per padding factor 1 to 8;
// each factor has its own slot and mutex, so concurrent callers of one factor compute it once
// and the later ones receive the first one's block. Everything else is immutable.
class AudioProcessingBlock : public ProcessingBlock {
 public:
  static constexpr const char* kAudioDataTypeInt16Interleaved = "AudioDataTypeInt16Interleaved";
  static constexpr const char* kAudioDataTypeFloat = "AudioDataTypeFloat";
  static constexpr const char* kBlockType = "AudioProcessingBlock";
  static constexpr const char* kAsConstSignature =
      "static std::shared_ptr<const AudioProcessingBlock> ProcessingBlock::As(std::shared_ptr<const ProcessingBlock>)";
  static constexpr const char* kAsSignature =
      "static std::shared_ptr<AudioProcessingBlock> ProcessingBlock::As(std::shared_ptr<ProcessingBlock>)";
  static constexpr const char* kConvertSignature =
      "std::shared_ptr<const AudioProcessingBlock> AudioProcessingBlock::GetTransposedAndZeroPaddedFloatData(int, "
      "bool) const";

  // A block over one data block. samplesPerStreamBlock counts all channels together.
  AudioProcessingBlock(const ZqTimestamp& timestamp, const StreamEvent& event, std::shared_ptr<ZqDataBlock> data,
                       std::string dataType, double sampleRate, int numberOfChannels, long long samplesPerStreamBlock);
  // A block over stream data blocks in time order, oldest first; an entry may be empty (a gap).
  // dataType must be kAudioDataTypeInt16Interleaved (checked: a violation stops the program).
  AudioProcessingBlock(const ZqTimestamp& timestamp, const StreamEvent& event,
                       std::vector<std::shared_ptr<StreamDataBlock>> blocks, std::string dataType, double sampleRate,
                       int numberOfChannels, long long samplesPerStreamBlock);
  ~AudioProcessingBlock() override;

  std::string GetBlockType() const override;
  const std::string& GetDataType() const override;

  double GetSampleRate() const { return mSampleRate; }
  int GetNumberOfChannels() const { return mNumberOfChannels; }
  long long GetSamplesPerStreamBlock() const { return mSamplesPerStreamBlock; }
  // A new block with the same fields over its own copy of the samples (no samples for a block
  // without data), so that it can be changed in place while the original stays shared.
  std::shared_ptr<AudioProcessingBlock> DeepCopy() const;
  const std::vector<std::shared_ptr<StreamDataBlock>>& GetStreamDataBlocks() const { return mStreamDataBlocks; }

  // Samples per channel, cut to 32 bits: an int16 block over data counts size / 2 / channels,
  // one over stream data blocks samplesPerStreamBlock / channels per entry (gaps included); a
  // float block size / 4 / channels; 0 when the channel count is below 1. Throws
  // std::runtime_error with an empty text for any other data type.
  int GetNumberOfTimeSamples() const;

  // The last stream data block when it is an array data block, else an empty pointer.
  std::shared_ptr<ArrayDataBlock> GetNewestArrayDataBlock() const;

  // A float block of the samples of this int16 block: one row per channel of
  // GetNumberOfTimeSamples() * factor floats, each sample times factor * 2^-15 followed by
  // factor - 1 zeros; sample rate times factor, samples per stream block
  // (samplesPerStreamBlock / channels) * factor. Computed once per factor; later calls return
  // the same object whatever `parallel` says (it only lets the conversion use the
  // "Processing" pool). Gaps and stream data blocks of other kinds read as zeros.
  // An int16 block without data converts to an empty float block.
  // Throws (kConvertSignature followed by the text):
  // - std::invalid_argument ": zeroPadFactor must be > 0" for a factor below 1;
  // - std::runtime_error ": not supported for AudioDataTypeFloat" for a block that is not int16;
  // - std::out_of_range for a factor above 8;
  // - the errors of the stream data blocks' own conversions. Nothing is cached after a failure.
  std::shared_ptr<const AudioProcessingBlock> GetTransposedAndZeroPaddedFloatData(int zeroPadFactor,
                                                                                  bool parallel) const;

  // The same conversion without joining the stream data blocks: entry k is stream data block k's
  // own converted rows (one row per channel of its own length; an empty pointer for a gap or a
  // kind that carries no audio), which GetTransposedAndZeroPaddedFloatData places at column
  // k * (GetSamplesPerStreamBlock() / channels) * factor of its rows, with zeros where an entry's
  // row is shorter. Nothing is copied; the entries are cached by the stream data blocks. Empty
  // for a block over one data block, without channels or without samples. Throws as
  // GetTransposedAndZeroPaddedFloatData (std::out_of_range for a factor above 8); entries are
  // reused as the caller's storage.
  void GetTransposedAndZeroPaddedFloatEntries(int zeroPadFactor, bool parallel,
                                              std::vector<std::shared_ptr<const ZqDataBlock>>& entries) const;

 private:
  std::shared_ptr<ZqDataBlock> ConvertToFloat(int zeroPadFactor, bool parallel) const;

  std::string mDataType;
  double mSampleRate;
  int32_t mNumberOfChannels;
  int64_t mSamplesPerStreamBlock;
  std::vector<std::shared_ptr<StreamDataBlock>> mStreamDataBlocks;

  struct CacheSlot {
    std::mutex mutex;
    std::shared_ptr<const AudioProcessingBlock> block;
  };
  mutable std::array<CacheSlot, 8> mZeroPaddedCache;  // slot index: factor - 1
};
