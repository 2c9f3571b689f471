#include <zqf/array/usb/device/ZqUsbSensorPacketDecoder.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/io/ZqPattern.h>
#include <zqf/io/ZqStreamPatternMatcher.h>
#include <zqf/log/ZqLog.h>
#include <zqf/math/linear/ZqMatrix.h>
#include <zqf/math/linear/ZqMatrixArithmetic.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/memory/ZqWrappedDataBlock.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

constexpr int64_t kSyncWindowSize = 22;
constexpr int64_t kSyncReadSize = 18;
constexpr auto kSyncLimit = std::chrono::milliseconds(250);
constexpr int64_t kRecordSizeV4 = 18;
constexpr int64_t kRecordSizeV5 = 22;
// A record is decoded only while it starts more than this many bytes before the payload's end;
// the rest is carried into the next packet.
constexpr int64_t kRecordBound = 22;
constexpr int64_t kLargestCarry = 36;
constexpr int64_t kNanosecondsPerMillisecond = 1000000;
constexpr int64_t kPublishPeriodNs = 10 * kNanosecondsPerMillisecond;
constexpr int64_t kPublishBackStepNs = kNanosecondsPerMillisecond;
constexpr int64_t kRecordStepLimitNs = 1000 * kNanosecondsPerMillisecond;
constexpr int64_t kFirstRecordAgeLimitNs = 10000 * kNanosecondsPerMillisecond;
constexpr const char* kTimestampFailure = "Timestamp is not strictly increasing and within 1 second margin: ";

uint16_t U16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

uint32_t U32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

int64_t I64(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
  return static_cast<int64_t>(value);
}

uint32_t Crc32(const uint8_t* bytes, int64_t size) {
  return ZqCryptoUtils::CalculateCRC32_1ByteAtOnce(bytes, static_cast<size_t>(size), 0);
}

// How far `later` lies after `earlier` when it does not lie before it; exact for every pair.
std::optional<uint64_t> NanosecondsAfter(ZqTimestamp earlier, ZqTimestamp later) {
  if (later < earlier) return std::nullopt;
  return static_cast<uint64_t>(later.GetNanoSeconds()) - static_cast<uint64_t>(earlier.GetNanoSeconds());
}

std::string TimeText(ZqTimestamp time) { return time.GetFormattedString(9, false, false); }

// Offset of the first occurrence of `bytes` in data[0, size), or none.
std::optional<int64_t> FindFirst(uint8_t* data, int64_t size, std::initializer_list<uint8_t> bytes) {
  auto window = ZqWrappedDataBlock::Create(data, static_cast<unsigned long>(size), {});
  ZqStreamPatternMatcher<unsigned int> matcher(ZqBufferIoStream::Open(std::shared_ptr<const ZqDataBlock>(window)));
  matcher.AddPattern(0, pattern::Bytes(bytes));
  std::optional<int64_t> found;
  try {
    matcher.AdvanceStreamUntilMatch([&](const unsigned int&, int64_t start, int64_t) { found = start; }, {}, nullptr);
  } catch (const ZqEndOfStreamException&) {
  }
  return found;
}

bool HeaderVerified(const uint8_t* header) {
  static constexpr uint8_t kSyncWord[] = {0x71, 0x53, 0xFF, 0xFF};
  const uint8_t version = header[22];
  return std::memcmp(header, kSyncWord, sizeof(kSyncWord)) == 0 && Crc32(header, 16) == U32(header + 16) &&
         U16(header + 24) == 0 && version >= 1 && version <= 9;
}

// The raw value of a value field: 2 bytes signed, 6 bytes unsigned, in the sensor's byte order.
double DecodeValue(const uint8_t* field, uint64_t dataSize, bool bigEndian) {
  uint64_t value = 0;
  for (uint64_t i = 0; i < dataSize; ++i) {
    const uint8_t byte = bigEndian ? field[i] : field[dataSize - 1 - i];
    value = value << 8 | byte;
  }
  if (dataSize == 2) return static_cast<double>(static_cast<int16_t>(value));
  return static_cast<double>(value);
}

}  // namespace

ZqUsbSensorPacketDecoder::ZqUsbSensorPacketDecoder(const SensorDescription& description, std::string deviceLabel,
                                                   int endpointNumber, SteadyClock clock)
    : mDeviceLabel(std::move(deviceLabel)), mEndpointNumber(endpointNumber), mClock(std::move(clock)) {
  if (!mClock) mClock = [] { return std::chrono::steady_clock::now(); };
  const auto indexes = description.GetSensorIndexes();
  mValueCount = indexes.size();
  const int columns = static_cast<int>(mValueCount);
  mCurrentValues = ZqHeapDataBlock::Create(mValueCount * sizeof(double));
  mCurrentValues->Zero();
  mScaleRow = std::make_unique<ZqMatrix<double>>(1, columns);
  mOffsetRow = std::make_unique<ZqMatrix<double>>(1, columns);
  auto* values = static_cast<double*>(mCurrentValues->Data());
  int position = 0;
  for (const ZqSensorStreamIndex& index : indexes) {
    mScaleRow->At(0, position) = index.AValue();
    mOffsetRow->At(0, position) = index.BValue();
    mContentFormats[index.contentId] = ContentFormat{index.BigEndian(), index.dataSize};
    values[position] = index.DefaultValue();
    mRecordKeys[index.CallbackId()] = position;
    ++position;
  }
}

ZqUsbSensorPacketDecoder::~ZqUsbSensorPacketDecoder() = default;

void ZqUsbSensorPacketDecoder::Restart() {
  Unsynchronise();
  mLastRecordTime = ZqTimestamp();
  mPublishReferenceTime = ZqTimestamp();
}

void ZqUsbSensorPacketDecoder::Unsynchronise() {
  mSynchronised = false;
  mHasCarriedBytes = false;
  mCarriedCount = 0;
}

std::array<uint8_t, ZqUsbSensorPacketDecoder::kHeaderSize> ZqUsbSensorPacketDecoder::SyncStream(ByteSource& source) {
  const auto start = mClock();
  // The first four bytes keep the end of the previous read, so that a sync word cut by a read is
  // found in the next pass.
  std::array<uint8_t, kSyncWindowSize> window{};
  for (;;) {
    source.ReadBytesFromEndpoint(window.data() + 4, kSyncReadSize);
    const std::optional<int64_t> match = FindFirst(window.data(), kSyncWindowSize, {0x71, 0x53, 0xFF, 0xFF});
    if (!match) std::memmove(window.data(), window.data() + kSyncReadSize, 4);
    if (mClock() - start > kSyncLimit) throw ZqUsbDataReadException("Timeout");
    if (!match) continue;
    std::array<uint8_t, kHeaderSize> header{};
    const int64_t inWindow = kSyncWindowSize - *match;
    std::memcpy(header.data(), window.data() + *match, static_cast<size_t>(inWindow));
    source.ReadBytesFromEndpoint(header.data() + inWindow, kHeaderSize - inWindow);
    return header;
  }
}

bool ZqUsbSensorPacketDecoder::DecodeNextPacket(ByteSource& source, const PublishFunction& publish) {
  mPacket.fill(0);
  for (;;) {
    if (!source.IsRunning()) throw ZqException("Stream taken down");
    try {
      if (mSynchronised) {
        source.ReadBytesFromEndpoint(mPacket.data(), kHeaderSize);
      } else {
        const auto header = SyncStream(source);
        mSynchronised = true;
        std::memcpy(mPacket.data(), header.data(), header.size());
      }
      if (!HeaderVerified(mPacket.data())) throw VerificationFailure{"Current header not verified", {}};
      const int64_t payloadLength = U16(mPacket.data() + 26);
      // A payload above 2042 bytes is refused by the source; the decoder stays synchronised.
      source.ReadBytesFromEndpoint(mPacket.data() + kHeaderSize, payloadLength + kTailSize);
      const int64_t positionOfNextHeader = source.ReadBytesFromEndpoint(mNextHeader.data(), kHeaderSize);
      source.RestoreReadPosition(positionOfNextHeader);
      if (!HeaderVerified(mNextHeader.data())) throw VerificationFailure{"Next header not verified", {}};
      const int64_t tail = kHeaderSize + payloadLength;
      if (U16(mPacket.data() + tail) != 0) throw VerificationFailure{"Current tail not verified", {}};
      if (Crc32(mPacket.data(), tail + 2) != U32(mPacket.data() + tail + 2)) {
        throw VerificationFailure{"Data checksum failed, STATE: Filling audio buffer, resyncing.", {}};
      }
      // Carried bytes overwrite the end of the header, so the version is taken first.
      const uint8_t version = mPacket[22];
      int64_t firstRecord = kHeaderSize - mCarriedCount;
      if (mHasCarriedBytes) {
        std::memcpy(mPacket.data() + firstRecord, mCarriedBytes.data(), static_cast<size_t>(mCarriedCount));
      } else {
        // In a version-4 record the bytes after '[' are callback bytes A and B, so this finds the
        // first record whose callback bytes are 1 and 0.
        const auto start = FindFirst(mPacket.data() + kHeaderSize, payloadLength, {0x5B, 0x01, 0x00});
        // No record starts in this payload: the packet is skipped, the stream stays synchronised.
        if (!start) continue;
        firstRecord = kHeaderSize + *start;
      }
      return DecodeRecords(publish, firstRecord, payloadLength, version);
    } catch (const VerificationFailure& failure) {
      ReportLoss(failure);
      Unsynchronise();
      mPacket.fill(0);
      if (failure.timestamp) mLastRecordTime = ZqTimestamp();
    } catch (const ZqUsbDataReadException&) {
      Unsynchronise();
      mPacket.fill(0);
    }
  }
}

bool ZqUsbSensorPacketDecoder::DecodeRecords(const PublishFunction& publish, int64_t firstRecord, int64_t payloadLength,
                                             uint8_t version) {
  int64_t record = firstRecord;
  const int64_t payloadEnd = kHeaderSize + payloadLength;
  bool published = false;
  while (record < payloadEnd - kRecordBound) {
    if (version != 4 && version != 5) throw VerificationFailure{"Sensor Content version not supported", {}};
    const uint8_t* bytes = mPacket.data() + record;
    const int64_t size = version == 4 ? kRecordSizeV4 : kRecordSizeV5;
    if (bytes[0] != '[' || bytes[size - 1] != ']') {
      throw VerificationFailure{version == 4 ? "Sensor Content(4) not verified" : "Sensor Content(5) not verified", {}};
    }
    const ZqTimestamp recordTime(I64(bytes + (version == 4 ? 9 : 13)));
    CheckRecordTime(recordTime);
    mLastRecordTime = recordTime;
    const uint8_t contentId = version == 4 ? bytes[3] : bytes[4];
    const uint8_t callbackA = version == 4 ? bytes[1] : bytes[5];
    const uint8_t callbackB = version == 4 ? bytes[2] : bytes[6];
    StoreValue(record, version, contentId, contentId + 256u * callbackA + 65536u * callbackB);
    if (mPublishReferenceTime == ZqTimestamp()) mPublishReferenceTime = recordTime;
    const auto after = NanosecondsAfter(mPublishReferenceTime, recordTime);
    const auto before = NanosecondsAfter(recordTime, mPublishReferenceTime);
    if (after && *after >= static_cast<uint64_t>(kPublishPeriodNs)) {
      Publish(recordTime, publish);
      published = true;
    } else if (before && *before >= static_cast<uint64_t>(kPublishBackStepNs)) {
      mPublishReferenceTime = recordTime;
    }
    record += size;
  }
  const int64_t remaining = payloadEnd - record;
  if (remaining > kLargestCarry) throw VerificationFailure{"Data way off", {}};
  std::memcpy(mCarriedBytes.data(), mPacket.data() + record, static_cast<size_t>(remaining));
  mCarriedCount = remaining;
  mHasCarriedBytes = true;
  return published;
}

void ZqUsbSensorPacketDecoder::CheckRecordTime(ZqTimestamp recordTime) {
  if (mLastRecordTime == ZqTimestamp()) {
    const auto age = NanosecondsAfter(recordTime, ZqTimestamp::Now());
    if (!age || *age > static_cast<uint64_t>(kFirstRecordAgeLimitNs)) {
      throw VerificationFailure{kTimestampFailure, "erronous: " + TimeText(recordTime), true};
    }
    return;
  }
  const auto step = NanosecondsAfter(mLastRecordTime, recordTime);
  if (!step || *step > static_cast<uint64_t>(kRecordStepLimitNs)) {
    throw VerificationFailure{kTimestampFailure,
                              "last: " + TimeText(mLastRecordTime) + ", new: " + TimeText(recordTime), true};
  }
}

void ZqUsbSensorPacketDecoder::StoreValue(int64_t record, uint8_t version, uint8_t contentId, uint32_t recordKey) {
  const auto position = mRecordKeys.find(recordKey);
  if (position == mRecordKeys.end()) return;
  const auto found = mContentFormats.find(contentId);
  const ContentFormat format = found != mContentFormats.end() ? found->second : ContentFormat{};
  double raw = 0.0;
  if (format.dataSize == 2 || format.dataSize == 6) {
    // A version-4 value field holds 4 bytes: a 6-byte value would take two bytes of the record
    // time, so such a record changes no value.
    if (version == 4 && format.dataSize > 4) return;
    raw = DecodeValue(mPacket.data() + record + (version == 4 ? 5 : 7), format.dataSize, format.bigEndian);
  } else {
    ZqPrintWarning("Unsupported datasize");
  }
  static_cast<double*>(mCurrentValues->Data())[position->second] = raw;
}

void ZqUsbSensorPacketDecoder::Publish(ZqTimestamp recordTime, const PublishFunction& publish) {
  auto block = ZqHeapDataBlock::CreateByCopyingData(mCurrentValues->Data(), mValueCount * sizeof(double));
  if (mValueCount > 0) {
    ZqMatrix<double> values(1, static_cast<int>(mValueCount), block);
    values ^= *mScaleRow;
    values += *mOffsetRow;
  }
  mPublishReferenceTime = recordTime;
  publish(recordTime, std::move(block));
}

void ZqUsbSensorPacketDecoder::ReportLoss(const VerificationFailure& failure) {
  if (mSuppressNextLossReport) {
    mSuppressNextLossReport = false;
    return;
  }
  const std::string reason = failure.reason + failure.detail;
  ZqPrintError("SENSOR Packet loss: %s->EP:%d : %s", mDeviceLabel.c_str(), mEndpointNumber, reason.c_str());
}
