/*
 * Builds the header of a WAV file in mBytes and later corrects its two size fields in the file.
 * The constructor lays down the RIFF, fmt and data parts; InitiateBWFHeader puts a bext chunk in
 * front of the data part. WriteHeader stores the bytes with both sizes zero, and Finalize
 * overwrites them once the amount of data is known. Numbers go in lowest byte first, as WAV
 * demands, whatever the machine's own order.
 */
#include <core/audio/effects/WaveHeader.h>

#include <zqf/io/ZqIoStream.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

constexpr uint32_t kRiffLimit = 0xFFFFFFFFu;

// Offsets in the header (the bext chunk's fields from its chunk start at 36).
constexpr uint32_t kBextStart = 36;
constexpr uint32_t kDescription = kBextStart + 8;
// The 256, 32 and 32 bytes are the description, originator and originator reference fields; the
// last two stay zero. This puts the date at 364 and the time at 374.
constexpr uint32_t kOriginationDate = kDescription + 256 + 32 + 32;
constexpr uint32_t kOriginationTime = kOriginationDate + 10;
constexpr uint32_t kTimeReference = kOriginationTime + 8;
constexpr uint32_t kVersion = kTimeReference + 8;

// 1 is the WAVE code for integer PCM, 3 the one for IEEE float.
uint16_t FormatTag(WaveHeader::WavFormat format) {
  switch (format) {
    case WaveHeader::PCM16:
      return 1;
    case WaveHeader::Float32:
      return 3;
  }
  throw std::runtime_error("WAV Header: Unsupported format");
}

std::string Replaced(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

}  // namespace

uint32_t WaveHeader::BytesPerSample(WavFormat format) {
  switch (format) {
    case PCM16:
      return 2;
    case Float32:
      return 4;
  }
  throw std::runtime_error("WAV Header: Unsupported format");
}

WaveHeader::WaveHeader(uint16_t channels, uint32_t sampleRateHz, WavFormat format) {
  InitiateRiffHeader();
  InitiateFMTHeader(channels, sampleRateHz, format);
  InitiateDataHeader();
}

void WaveHeader::Put(uint32_t offset, const void* bytes, uint32_t count) {
  std::memcpy(mBytes.data() + offset, bytes, count);
}

void WaveHeader::Put16(uint32_t offset, uint16_t value) {
  const uint8_t bytes[] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  Put(offset, bytes, 2);
}

void WaveHeader::Put32(uint32_t offset, uint32_t value) {
  Put16(offset, static_cast<uint16_t>(value));
  Put16(offset + 2, static_cast<uint16_t>(value >> 16));
}

void WaveHeader::Put64(uint32_t offset, uint64_t value) {
  Put32(offset, static_cast<uint32_t>(value));
  Put32(offset + 4, static_cast<uint32_t>(value >> 32));
}

void WaveHeader::InitiateRiffHeader() {
  Put(0, "RIFF", 4);
  Put32(4, 0);
  Put(8, "WAVE", 4);
  mRiffSizePosition = 4;
}

void WaveHeader::InitiateFMTHeader(uint16_t channels, uint32_t sampleRateHz, WavFormat format) {
  const uint16_t tag = FormatTag(format);
  const uint16_t bits = static_cast<uint16_t>(BytesPerSample(format) * 8);
  Put(12, "fmt ", 4);
  Put32(16, kFmtChunkSize);
  Put16(20, tag);
  Put16(22, channels);
  Put32(24, sampleRateHz);
  // Bytes per second: 48000 Hz, 2 channels and 16 bits give 192000, and the field at 32 then holds
  // 4 bytes per frame.
  Put32(28, sampleRateHz * channels * bits / 8);
  Put16(32, static_cast<uint16_t>(channels * bits / 8));
  Put16(34, bits);
  mSampleRateHz = sampleRateHz;
}

void WaveHeader::InitiateDataHeader() {
  const uint32_t at = GetLength() - 8;
  Put(at, "data", 4);
  Put32(at + 4, 0);
}

void WaveHeader::AddBroadcastWaveExtension(ZqTimestamp start) { InitiateBWFHeader(start); }

void WaveHeader::InitiateBWFHeader(ZqTimestamp start) {
  mBextPresent = true;
  // The fill also wipes the data part written by the constructor, so InitiateDataHeader has to run
  // again at the end.
  std::fill(mBytes.begin() + kBextStart, mBytes.end(), uint8_t(0));
  Put(kBextStart, "bext", 4);
  Put32(kBextStart + 4, kBextChunkSize);
  const std::string description = start.ToIso8601(9);
  // One byte less than the field leaves a closing zero; the date and time may fill their fields
  // completely.
  Put(kDescription, description.data(), static_cast<uint32_t>(std::min<size_t>(description.size(), 255)));
  // "YYYY/MM/DD HH:MM:SS" in local time.
  const std::string local = start.GetFormattedString(0, true, false);
  const size_t space = local.find(' ');
  const std::string date = Replaced(local.substr(0, space), '/', '-');
  const std::string time = space == std::string::npos ? std::string() : Replaced(local.substr(space + 1), ':', '-');
  Put(kOriginationDate, date.data(), static_cast<uint32_t>(std::min<size_t>(date.size(), 10)));
  Put(kOriginationTime, time.data(), static_cast<uint32_t>(std::min<size_t>(time.size(), 8)));
  // Counted in samples since midnight: one hour at 48000 Hz is 172800000.
  const double reference = std::round(start.GetSecondsSinceMidnight(true) * mSampleRateHz);
  Put64(kTimeReference, static_cast<uint64_t>(reference));
  Put16(kVersion, 2);
  InitiateDataHeader();
}

void WaveHeader::WriteHeader(const std::shared_ptr<ZqIoStream>& stream) {
  const uint32_t length = GetLength();
  stream->Write(mBytes.data(), length);
  // Holds only if the header starts at byte 0 of the stream.
  mDataSizePosition = length - 4;
}

// The RIFF size also counts the header less its first 8 bytes, so with a 44-byte header 4294967259
// data bytes are the most that fit.
uint64_t WaveHeader::GetMaximumDataBytes() const { return kRiffLimit - (GetLength() - 8); }

void WaveHeader::Finalize(const std::shared_ptr<ZqIoStream>& stream, uint64_t dataBytes) {
  if (dataBytes > GetMaximumDataBytes()) {
    throw std::runtime_error("WAV Header: the sizes do not fit the 32-bit fields of a WAV file");
  }
  // RIFF size: everything after its own field, that is the file length less 8.
  const uint32_t riffSize = static_cast<uint32_t>(dataBytes + GetLength() - 8);
  const uint32_t dataSize = static_cast<uint32_t>(dataBytes);
  // Remembered because write32 moves the write position; it is put back after both sizes are
  // written.
  const int64_t position = stream->GetWritePosition();
  uint8_t bytes[4];
  const auto write32 = [&](uint64_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    stream->SetWritePosition(static_cast<int64_t>(at));
    stream->Write(bytes, 4);
  };
  write32(mRiffSizePosition, riffSize);
  // All bits set means WriteHeader has not run on this object; the position is then worked out
  // from the header length.
  write32(mDataSizePosition == ~uint64_t(0) ? GetLength() - 4 : mDataSizePosition, dataSize);
  stream->SetWritePosition(position);
}
