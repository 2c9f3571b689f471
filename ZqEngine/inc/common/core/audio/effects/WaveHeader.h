#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <array>
#include <cstdint>
#include <memory>

class ZqIoStream;

// The header chunks of a WAV file (little-endian throughout): "RIFF" size "WAVE", a 16-byte
// "fmt " chunk, an optional broadcast-wave "bext" chunk of version 2 (602 bytes) holding a start
// time, and the "data" chunk header. Its length is 44 bytes without the bext chunk, 654 with it.
// The RIFF and data sizes stay 0 until Finalize writes them.
class WaveHeader {
 public:
  // 0: 16-bit integer PCM (format tag 1); 1: 32-bit IEEE float (format tag 3).
  enum WavFormat : int32_t { PCM16 = 0, Float32 = 1 };

  static constexpr uint32_t kFmtChunkSize = 16;
  static constexpr uint32_t kBextChunkSize = 602;

  // Throws std::runtime_error "WAV Header: Unsupported format" for another format.
  WaveHeader(uint16_t channels, uint32_t sampleRateHz, WavFormat format);

  // Adds the bext chunk for the start time (the same as InitiateBWFHeader).
  void AddBroadcastWaveExtension(ZqTimestamp start);
  void InitiateRiffHeader();
  void InitiateFMTHeader(uint16_t channels, uint32_t sampleRateHz, WavFormat format);
  void InitiateDataHeader();
  // The bext chunk: the start time as ISO 8601 text with nine fractional digits in the
  // description, its local date (YYYY-MM-DD) and time (HH-MM-SS) as origination date and time,
  // and the local seconds since midnight times the sample rate, rounded half away from zero, as
  // time reference.
  void InitiateBWFHeader(ZqTimestamp start);

  // Writes the chunks at the stream's write position (the start of the file) and records where
  // the data size field lies.
  void WriteHeader(const std::shared_ptr<ZqIoStream>& stream);
  // Patches the RIFF size and the data size for dataBytes bytes of samples and moves the write
  // position back to where it was. Throws std::runtime_error "WAV Header: the sizes do not fit
  // the 32-bit fields of a WAV file" when the RIFF size would pass 2^32 - 1 (nothing is
  // written then), and the stream's errors.
  void Finalize(const std::shared_ptr<ZqIoStream>& stream, uint64_t dataBytes);

  // The largest number of sample bytes the 32-bit RIFF size can describe with this header.
  uint64_t GetMaximumDataBytes() const;
  // The header's length in bytes.
  uint32_t GetLength() const { return mBextPresent ? 654u : 44u; }
  bool HasBroadcastWaveExtension() const { return mBextPresent; }
  // 2 for PCM16, 4 for Float32. Throws std::runtime_error "WAV Header: Unsupported format".
  static uint32_t BytesPerSample(WavFormat format);

 private:
  void Put(uint32_t offset, const void* bytes, uint32_t count);
  void Put16(uint32_t offset, uint16_t value);
  void Put32(uint32_t offset, uint32_t value);
  void Put64(uint32_t offset, uint64_t value);

  std::array<uint8_t, 654> mBytes{};
  uint64_t mRiffSizePosition = 4;
  uint64_t mDataSizePosition = ~uint64_t(0);
  bool mBextPresent = false;
  uint32_t mSampleRateHz = 0;
};
