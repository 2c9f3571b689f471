/*
 * Reads 16-bit PCM and 32-bit float WAVE files with one or two channels, as raw bytes or as
 * vectors converted to the wanted sample type. The constructor walks the RIFF chunks once and
 * records where the samples begin and how many bytes they take. From then on mBytesRead is the
 * read position: reads seek to it, skipping just moves it, and GetTime derives the current time
 * from it. Requests for more than is left are shortened, not refused, while the read-all methods
 * first check a size limit.
 */
#include <core/stream/wav/ZqWaveFileReader.h>

#include <zqf/io/ZqFileIoStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
// The fixed part of a Broadcast Wave bext body. The parser's 610-byte buffer holds this plus the
// 8-byte chunk header.
constexpr size_t kBextBodyBytes = 602;
// The 8 steps over the chunk header, which is stored ahead of the body. 320 bytes of text (256 +
// 32 + 32) precede the date, whose 10 characters put the time at 330.
constexpr size_t kBextDateOffset = 8 + 320;
constexpr size_t kBextTimeOffset = 8 + 330;
constexpr uint64_t kReadAllLimitBytes = 524288000;  // 500 MiB
// Maps 32767 to 1.0, so -32768 comes out just below -1.0.
constexpr float kPcmToFloat = 1.0f / 32767.0f;

// Built byte by byte, so neither the host's byte order nor the buffer's alignment matters: the hex
// bytes 10 27 00 00 give 0x2710, or 10000.
uint32_t Le32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint16_t Le16(const unsigned char* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

bool IsId(const unsigned char* bytes, const char* id) { return std::memcmp(bytes, id, 4) == 0; }

// Scales, clamps and cuts towards zero: 0.5 becomes 16383 and 2.0 becomes 32767. The clamping must
// come before the cast, since converting an out-of-range float to an integer is undefined.
int16_t FloatToInt16(float sample) {
  const float scaled = sample * 32767.0f;
  // Written as a negation so that NaN, for which the comparison is false, also lands in this
  // branch.
  if (!(scaled > -32768.0f)) {
    // Also NaN, which has no 16-bit value.
    return std::isnan(scaled) ? int16_t{0} : int16_t{-32768};
  }
  if (scaled > 32767.0f) {
    return 32767;
  }
  return static_cast<int16_t>(scaled);
}

template <typename T>
std::pair<std::vector<T>, std::vector<T>> SplitStereo(const std::vector<T>& interleaved) {
  std::pair<std::vector<T>, std::vector<T>> result;
  result.first.reserve(interleaved.size() / 2);
  result.second.reserve(interleaved.size() / 2);
  // Testing i + 1 keeps both elements in range and drops an odd last one: {1, 2, 3, 4, 5} gives
  // {1, 3} and {2, 4}.
  for (size_t i = 0; i + 1 < interleaved.size(); i += 2) {
    result.first.push_back(interleaved[i]);
    result.second.push_back(interleaved[i + 1]);
  }
  return result;
}

}  // namespace

ZqWaveFileReader::ZqWaveFileReader(const std::string& path)
    : mPath(path), mFile(std::make_unique<ZqFileIoStream>(path, ZqStream::Read)) {
  if (!ParseWaveHeader()) {
    throw std::runtime_error("Failed to open file: " + path);
  }
}

ZqWaveFileReader::~ZqWaveFileReader() = default;

// False becomes the constructor's general error, while formats that are recognised but unsupported
// throw a message of their own. The format and position members are set only after the checks have
// passed.
bool ZqWaveFileReader::ParseWaveHeader() {
  mFile->SetReadPosition(0);
  unsigned char riff[12];
  mFile->Read(riff, sizeof(riff));
  if (!IsId(riff, "RIFF") || !IsId(riff + 8, "WAVE")) {
    return false;
  }

  // 8 bytes of chunk header and the 16 that a fmt body has at least.
  unsigned char fmt[24];
  mFile->Read(fmt, sizeof(fmt));
  if (IsId(fmt, "JUNK")) {
    const uint32_t junkSize = Le32(fmt + 4);
    // Goes back over the 24 bytes read, then past the chunk's header, body and pad byte. A size of
    // 28 gives +12: from offset 36 to 48, where the next chunk starts.
    mFile->OffsetReadPosition(-24 + 8 + static_cast<int64_t>(junkSize) + (junkSize & 1));
    mFile->Read(fmt, sizeof(fmt));
  }
  if (!IsId(fmt, "fmt ")) {
    return false;
  }
  const uint32_t fmtSize = Le32(fmt + 4);
  if (fmtSize < 16) {
    return false;
  }
  // The rest of a longer chunk, and its pad byte (RIFF keeps chunks at even offsets).
  mFile->OffsetReadPosition(static_cast<int64_t>(fmtSize) - 16 + (fmtSize & 1));

  const uint16_t formatCode = Le16(fmt + 8);
  const uint16_t channels = Le16(fmt + 10);
  const uint32_t sampleRateHz = Le32(fmt + 12);
  const uint16_t bitsPerSample = Le16(fmt + 22);
  if (formatCode != kFormatPcm && formatCode != kFormatFloat) {
    return false;
  }
  if (channels > 2) {
    throw std::runtime_error("ZqWaveFileReader: Unsupported number of channels: " + std::to_string(channels));
  }
  const auto unsupportedDepth = [&](const char* compression) {
    return std::runtime_error("ZqWaveFileReader: Unsupported bit depth for wave file: " +
                              std::to_string(bitsPerSample) + " (Compression Type: " + compression + ")");
  };
  // The depths 8, 24 and 32 are named in an exception; one like 12 returns false and ends in the
  // general error.
  if (formatCode == kFormatPcm && bitsPerSample != 16) {
    if (bitsPerSample == 8 || bitsPerSample == 24 || bitsPerSample == 32) {
      throw unsupportedDepth("PCM");
    }
    return false;
  }
  if (formatCode == kFormatFloat && bitsPerSample != 32) {
    if (bitsPerSample == 64) {
      throw unsupportedDepth("IEEEFloat");
    }
    return false;
  }

  bool hasTime = false;
  std::array<unsigned char, 610> bext{};
  uint32_t dataSize = 0;
  // Chunks are passed over until data turns up, so a bext chunk counts only when it comes before
  // data.
  for (;;) {
    unsigned char header[8];
    mFile->Read(header, sizeof(header));
    const uint32_t size = Le32(header + 4);
    if (IsId(header, "data")) {
      dataSize = size;
      break;
    }
    // The body and its pad byte, less what a bext chunk consumes below: for a size of 605 that
    // leaves 606 - 602 = 4.
    int64_t skip = static_cast<int64_t>(size) + (size & 1);
    if (IsId(header, "bext")) {
      // A short chunk is read only as far as it goes: the bytes after it belong to the next chunk.
      bext.fill(0);
      std::memcpy(bext.data(), header, sizeof(header));
      const size_t bodyBytes = std::min<size_t>(size, kBextBodyBytes);
      mFile->Read(bext.data() + 8, static_cast<int64_t>(bodyBytes));
      skip -= static_cast<int64_t>(bodyBytes);
      hasTime = true;
    }
    mFile->OffsetReadPosition(skip);
  }
  // GetTime divides by the channel count and the sample rate, so neither may be zero.
  if (dataSize == 0 || bitsPerSample == 0 || sampleRateHz == 0 || channels == 0) {
    return false;
  }

  mFormatCode = formatCode;
  mChannels = channels;
  mSampleRateHz = static_cast<int>(std::min<uint32_t>(sampleRateHz, INT32_MAX));
  mBitsPerSample = bitsPerSample;
  mDataStart = mFile->GetReadPosition();
  // A file cut short holds fewer samples than its header says.
  const int64_t fileLength = mFile->Length();
  // If the header declares 1000 bytes and the file holds 600, mDataSize becomes 600, while
  // mDeclaredDataSize keeps 1000 for CheckReadAllSize.
  const uint64_t bytesInFile = fileLength > mDataStart ? static_cast<uint64_t>(fileLength - mDataStart) : 0;
  mDataSize = std::min<uint64_t>(dataSize, bytesInFile);
  mDeclaredDataSize = dataSize;
  mBytesRead = 0;
  mBext = bext;
  mHasTimeInformation = hasTime;
  return true;
}

// The time of the next unread sample: the start from the bext chunk plus the length already read.
// 192000 bytes of 16-bit stereo are 48000 frames, one second at 48000 Hz. Without a bext chunk the
// result is a default timestamp.
ZqTimestamp ZqWaveFileReader::GetTime() const {
  if (!mHasTimeInformation) {
    return ZqTimestamp();
  }
  std::string date(reinterpret_cast<const char*>(mBext.data() + kBextDateOffset), 10);
  std::string time(reinterpret_cast<const char*>(mBext.data() + kBextTimeOffset), 8);
  // Turns a time such as 10-11-12 into 10:11:12 for the ISO 8601 string; the date keeps its
  // hyphens.
  std::replace(time.begin(), time.end(), '-', ':');
  ZqTimestamp timestamp = ZqTimestamp::FromIso8601String(date + "T" + time + "Z");
  const uint64_t frames = mBytesRead / static_cast<uint64_t>(mChannels) / static_cast<uint64_t>(mBitsPerSample / 8);
  timestamp += static_cast<double>(frames) / mSampleRateHz;
  return timestamp;
}

// Does not compare size with the data left, so callers must shorten it first. mBytesRead moves
// only after the read has succeeded, so after an exception the same range can be asked for again.
void ZqWaveFileReader::ReadData(void* buffer, uint64_t size) {
  if (size == 0) {
    return;
  }
  // From where the counters say, so that a failed read before leaves no trace.
  mFile->SetReadPosition(mDataStart + static_cast<int64_t>(mBytesRead));
  mFile->Read(buffer, static_cast<int64_t>(size));
  mBytesRead += size;
}

// A result below the block's size means that the data ran out; the rest of the block is not
// written.
uint64_t ZqWaveFileReader::Read(ZqDataBlock& block) {
  const uint64_t count = std::min<uint64_t>(block.Size(), BytesAvailable());
  ReadData(block.Data(), count);
  return count;
}

void ZqWaveFileReader::CheckReadAllSize() const {
  // Judged by the chunk's own size: a file cut short does not make a huge chunk acceptable.
  const uint64_t left = mDeclaredDataSize > mBytesRead ? mDeclaredDataSize - mBytesRead : 0;
  // Exactly 500 MiB still passes. A declared size of 4294967295 is refused even when the file
  // itself is small.
  if (left > kReadAllLimitBytes) {
    throw std::runtime_error(
        "ZqWaveFileReader: Read all requested on a too large file: " + std::to_string(left / 1048576) + " MB");
  }
}

ZqHeapDataBlock ZqWaveFileReader::ReadAll() {
  // Checked before the block is allocated, so a refused file costs no memory.
  CheckReadAllSize();
  ZqHeapDataBlock block(static_cast<unsigned long>(BytesAvailable()), std::nullopt);
  ReadData(block.Data(), block.Size());
  return block;
}

// Counts single values, not frames: 8 bytes of 16-bit stereo are 4 samples. A partial sample at
// the end is not counted.
uint64_t ZqWaveFileReader::SamplesLeft() const {
  const int bytesPerSample = GetBytesPerSample();
  return bytesPerSample > 0 ? BytesAvailable() / static_cast<uint64_t>(bytesPerSample) : 0;
}

// Does not touch the file. In a stereo file an odd count makes the next read start on the second
// channel.
uint64_t ZqWaveFileReader::SkipSamples(uint64_t samples) {
  samples = std::min(samples, SamplesLeft());
  // Reads start from where the counters say.
  mBytesRead += samples * static_cast<uint64_t>(GetBytesPerSample());
  return samples;
}

// Returns fewer values than asked for near the end, and an empty vector once nothing is left.
std::vector<int16_t> ZqWaveFileReader::ReadAsIntVector(uint64_t samples) {
  samples = std::min(samples, SamplesLeft());
  return mFormatCode == kFormatFloat ? ReadFloatDataAsIntVector(samples) : ReadPCMDataAsIntVector(samples);
}

std::vector<float> ZqWaveFileReader::ReadAsFloatVector(uint64_t samples) {
  samples = std::min(samples, SamplesLeft());
  return mFormatCode == kFormatFloat ? ReadFloatDataAsFloatVector(samples) : ReadPCMDataAsFloatVector(samples);
}

std::vector<int16_t> ZqWaveFileReader::ReadAllAsIntVector() {
  CheckReadAllSize();
  return ReadAsIntVector(SamplesLeft());
}

std::vector<float> ZqWaveFileReader::ReadAllAsFloatVector() {
  CheckReadAllSize();
  return ReadAsFloatVector(SamplesLeft());
}

std::vector<int16_t> ZqWaveFileReader::ReadPCMDataAsIntVector(uint64_t samples) {
  if (mBitsPerSample != 16) {
    throw std::runtime_error("ZqWaveFileReader: Unsupported integer bit depth for wave file: " +
                             std::to_string(mBitsPerSample));
  }
  std::vector<int16_t> result(std::min(samples, BytesAvailable() / 2));
  // The file's bytes go straight into the int16_t values, which relies on a little-endian host.
  ReadData(result.data(), result.size() * 2);
  return result;
}

std::vector<float> ZqWaveFileReader::ReadPCMDataAsFloatVector(uint64_t samples) {
  std::vector<int16_t> pcm(std::min(samples, BytesAvailable() / 2));
  ReadData(pcm.data(), pcm.size() * 2);
  std::vector<float> result(pcm.size());
  for (size_t i = 0; i < pcm.size(); ++i) {
    result[i] = static_cast<float>(pcm[i]) * kPcmToFloat;
  }
  return result;
}

// Values are returned as stored, without clamping; only the conversion to integers limits them.
std::vector<float> ZqWaveFileReader::ReadFloatDataAsFloatVector(uint64_t samples) {
  std::vector<float> result(std::min(samples, BytesAvailable() / 4));
  ReadData(result.data(), result.size() * 4);
  return result;
}

std::vector<int16_t> ZqWaveFileReader::ReadFloatDataAsIntVector(uint64_t samples) {
  if (mBitsPerSample != 32) {
    throw std::runtime_error("ZqWaveFileReader: Unsupported float bit depth for wave file: " +
                             std::to_string(mBitsPerSample));
  }
  const std::vector<float> floats = ReadFloatDataAsFloatVector(samples);
  std::vector<int16_t> result(floats.size());
  std::transform(floats.begin(), floats.end(), result.begin(), FloatToInt16);
  return result;
}

std::pair<std::vector<float>, std::vector<float>> ZqWaveFileReader::ReadAsFloatStereoVector(uint64_t frames) {
  if (mChannels != 2) {
    throw std::runtime_error("ZqWaveFileReader::ReadAsFloatStereoVector: Unsupported number of channels: " +
                             std::to_string(mChannels));
  }
  // Limited before the doubling, so that a huge request cannot overflow frames * 2. With 5 samples
  // left this gives 2 frames, and the fifth sample stays unread.
  frames = std::min(frames, SamplesLeft() / 2);
  return SplitStereo(ReadAsFloatVector(frames * 2));
}

std::pair<std::vector<int16_t>, std::vector<int16_t>> ZqWaveFileReader::ReadAsIntStereoVector(uint64_t frames) {
  if (mChannels != 2) {
    throw std::runtime_error("ZqWaveFileReader::ReadAsIntStereoVector: Unsupported number of channels: " +
                             std::to_string(mChannels));
  }
  frames = std::min(frames, SamplesLeft() / 2);
  return SplitStereo(ReadAsIntVector(frames * 2));
}

std::pair<std::vector<float>, std::vector<float>> ZqWaveFileReader::ReadAllAsFloatStereoVector() {
  // Needed here as well, since ReadAsFloatStereoVector itself has no size limit.
  CheckReadAllSize();
  return ReadAsFloatStereoVector(SamplesLeft() / 2);
}

std::pair<std::vector<int16_t>, std::vector<int16_t>> ZqWaveFileReader::ReadAllAsIntStereoVector() {
  CheckReadAllSize();
  return ReadAsIntStereoVector(SamplesLeft() / 2);
}
