#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ZqDataBlock;
class ZqFileIoStream;
class ZqHeapDataBlock;

// Reads a RIFF WAVE file of 16-bit integer PCM or 32-bit IEEE float samples, mono or stereo,
// sequentially from its first sample. The recording time comes from a Broadcast Wave "bext"
// chunk when the file has one before its data. Reads never go past the data chunk; a read that
// fails leaves the position unchanged. Used by one thread at a time.
class ZqWaveFileReader {
 public:
  // Opens and parses the file. Throws the file stream's errors (ZqIoException) when it cannot
  // be opened or ends before its "data" chunk, std::runtime_error "Failed to open file: <path>"
  // for a header it does not accept, and the texts of ParseWaveHeader for unsupported channel
  // counts and bit depths.
  explicit ZqWaveFileReader(const std::string& path);
  ~ZqWaveFileReader();
  ZqWaveFileReader(const ZqWaveFileReader&) = delete;
  ZqWaveFileReader& operator=(const ZqWaveFileReader&) = delete;

  // Parses the header from the start of the file; false for a header it does not accept.
  // Throws std::runtime_error "ZqWaveFileReader: Unsupported number of channels: <n>" for more
  // than two channels and "ZqWaveFileReader: Unsupported bit depth for wave file: <bits>
  // (Compression Type: PCM|IEEEFloat)" for 8, 24 and 32-bit PCM and 64-bit float.
  bool ParseWaveHeader();

  const std::string& GetPath() const { return mPath; }
  int GetChannels() const { return mChannels; }
  int GetSampleRate() const { return mSampleRateHz; }
  int GetBitsPerSample() const { return mBitsPerSample; }
  int GetBytesPerSample() const { return mBitsPerSample / 8; }
  bool HasTimeInformation() const { return mHasTimeInformation; }

  uint64_t BytesAvailable() const { return mDataSize - mBytesRead; }
  // The time of the next sample frame to be read: the "bext" origination date and time plus the
  // frames read so far; the zero timestamp without time information. Throws the ISO 8601
  // reader's error for a malformed date or time.
  ZqTimestamp GetTime() const;

  // Single samples (of all channels together) left to read.
  uint64_t SamplesLeft() const;
  // Moves on by `samples` single samples without reading them, cut to the samples left; the
  // samples moved over.
  uint64_t SkipSamples(uint64_t samples);

  // Fills the start of `block` with up to its size of the next bytes; 0 at the end.
  uint64_t Read(ZqDataBlock& block);
  // All remaining bytes. Throws std::runtime_error "ZqWaveFileReader: Read all requested on a too
  // large file: <n> MB" and reads nothing when more than 500 MiB of the data chunk are left by
  // its size in the header (also when the file ends before), as do the other ReadAll operations.
  ZqHeapDataBlock ReadAll();

  // `samples` counts single samples (of all channels together), cut to the samples left.
  std::vector<int16_t> ReadAsIntVector(uint64_t samples);
  std::vector<float> ReadAsFloatVector(uint64_t samples);
  std::vector<int16_t> ReadAllAsIntVector();
  std::vector<float> ReadAllAsFloatVector();
  // The conversions by themselves. 16-bit PCM to float scales by 1/32767; float to 16 bits by
  // 32767, truncated toward zero and clamped to the 16-bit range.
  std::vector<int16_t> ReadPCMDataAsIntVector(uint64_t samples);
  std::vector<float> ReadPCMDataAsFloatVector(uint64_t samples);
  std::vector<float> ReadFloatDataAsFloatVector(uint64_t samples);
  std::vector<int16_t> ReadFloatDataAsIntVector(uint64_t samples);

  // `frames` counts left-right pairs, cut to the frames left; (left, right). Stereo files only.
  std::pair<std::vector<float>, std::vector<float>> ReadAsFloatStereoVector(uint64_t frames);
  std::pair<std::vector<int16_t>, std::vector<int16_t>> ReadAsIntStereoVector(uint64_t frames);
  std::pair<std::vector<float>, std::vector<float>> ReadAllAsFloatStereoVector();
  std::pair<std::vector<int16_t>, std::vector<int16_t>> ReadAllAsIntStereoVector();

 private:
  // Reads `size` bytes of the data at the current position and counts them as read.
  void ReadData(void* buffer, uint64_t size);
  void CheckReadAllSize() const;

  std::string mPath;
  std::unique_ptr<ZqFileIoStream> mFile;
  uint16_t mFormatCode = 1;
  int mChannels = 0;
  int mSampleRateHz = 0;
  int mBitsPerSample = 0;
  uint64_t mBytesRead = 0;
  // The data bytes in the file: the data chunk's size, cut to where the file ends.
  uint64_t mDataSize = 0;
  // The data chunk's size as its header gives it.
  uint64_t mDeclaredDataSize = 0;
  // The "bext" chunk header and the first 602 bytes of its body.
  std::array<unsigned char, 610> mBext{};
  bool mHasTimeInformation = false;
  int64_t mDataStart = 0;
};
