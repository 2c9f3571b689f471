#pragma once

#include <zqf/array/usb/device/ZqUsbDataReadException.h>

#include <zqf/time/ZqTimestamp.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

class SensorDescription;
class ZqDataBlock;
class ZqHeapDataBlock;
template <typename T>
class ZqMatrix;

// Turns the byte stream of a generation-1 USB array's sensor endpoint into sensor blocks: finds
// the packets (sync word 71 53 FF FF), checks their headers, tails and CRC-32s, decodes their
// records (content versions 4 and 5) into the current raw value of each sensor, and publishes a
// snapshot of all values, scaled as raw x AValue + BValue, at most once per 10 ms of record time.
//
// Every check that fails is reported as "SENSOR Packet loss: <label>->EP:<n> : <reason>" (the
// first failure of the decoder's life silently) and the decoder resynchronises; so does a
// ByteSource read that fails with ZqUsbDataReadException, without a report.
//
// Prepared once from the sensor description; decoding allocates only the blocks it publishes and
// the texts of its reports (and the searches of a resynchronisation). Not for concurrent use: one
// thread calls DecodeNextPacket, and publishing runs on that thread.
class ZqUsbSensorPacketDecoder {
 public:
  // Raised by a ByteSource whose bytes do not arrive: "Timeout" or "Cancel". The decoder catches
  // it; it never leaves DecodeNextPacket.
  using ZqUsbDataReadException = ::ZqUsbDataReadException;

  // The byte stream the decoder reads: the sensor stream's ring buffer.
  class ByteSource {
   public:
    virtual ~ByteSource() = default;
    // Copies the next `length` bytes (0 to kLargestRead) and returns the read position before
    // the copy. Throws ZqUsbDataReadException when the bytes do not arrive, and ZqException when
    // `length` is above kLargestRead (then nothing is read).
    virtual int64_t ReadBytesFromEndpoint(uint8_t* destination, int64_t length) = 0;
    // Puts the read position back to a value that ReadBytesFromEndpoint returned.
    virtual void RestoreReadPosition(int64_t position) = 0;
    // False once the stream has been taken down.
    virtual bool IsRunning() const = 0;
  };

  using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
  using PublishFunction = std::function<void(ZqTimestamp, std::shared_ptr<ZqDataBlock>)>;

  static constexpr int64_t kLargestRead = 2048;
  static constexpr int64_t kHeaderSize = 36;
  static constexpr int64_t kTailSize = 6;
  static constexpr int64_t kPacketBufferSize = 4096;

  // Builds the tables from the description's sensor indexes (block position i is the i-th index
  // in set order). Throws std::runtime_error "AValue: Live use only api" when an index carries no
  // live decoding data. `deviceLabel` and `endpointNumber` name the endpoint in the loss reports;
  // `clock` (steady_clock::now when empty) times the synchronisation limit of 250 ms.
  ZqUsbSensorPacketDecoder(const SensorDescription& description, std::string deviceLabel, int endpointNumber,
                           SteadyClock clock = {});
  ~ZqUsbSensorPacketDecoder();
  ZqUsbSensorPacketDecoder(const ZqUsbSensorPacketDecoder&) = delete;
  ZqUsbSensorPacketDecoder& operator=(const ZqUsbSensorPacketDecoder&) = delete;

  // Reads and checks packets until one has passed every check and its records are decoded;
  // every block due meanwhile goes to `publish` with its record time and N doubles. True when
  // that packet published at least one block. Throws ZqException "Stream taken down" when the
  // source stops running before that, and passes on the source's read-size refusal (a payload
  // longer than 2042 bytes), after which the decoder stays synchronised.
  bool DecodeNextPacket(ByteSource& source, const PublishFunction& publish);

  // For a new run of the source's bytes: forgets the packet boundary, the carried bytes, the last
  // record time and the publish reference time; keeps the current values.
  void Restart();
  // Only the publish reference time, so that the next record starts a new 10 ms period.
  void ClearPublishReference() { mPublishReferenceTime = ZqTimestamp(); }

  // N, the number of doubles in each published block.
  std::size_t GetValueCount() const { return mValueCount; }

 private:
  struct ContentFormat {
    bool bigEndian = false;
    uint64_t dataSize = 0;
  };
  // A check that failed: the text of its loss report.
  struct VerificationFailure {
    const char* reason;
    std::string detail;
    bool timestamp = false;
  };

  std::array<uint8_t, kHeaderSize> SyncStream(ByteSource& source);
  bool DecodeRecords(const PublishFunction& publish, int64_t firstRecord, int64_t payloadLength, uint8_t version);
  void CheckRecordTime(ZqTimestamp recordTime);
  void StoreValue(int64_t record, uint8_t version, uint8_t contentId, uint32_t recordKey);
  void Publish(ZqTimestamp recordTime, const PublishFunction& publish);
  void ReportLoss(const VerificationFailure& failure);
  void Unsynchronise();

  std::string mDeviceLabel;
  int mEndpointNumber = 0;
  SteadyClock mClock;

  // Tables.
  std::size_t mValueCount = 0;
  std::shared_ptr<ZqHeapDataBlock> mCurrentValues;  // N raw values
  std::unique_ptr<ZqMatrix<double>> mScaleRow;      // 1 x N AValue
  std::unique_ptr<ZqMatrix<double>> mOffsetRow;     // 1 x N BValue
  std::map<uint8_t, ContentFormat> mContentFormats;
  std::unordered_map<uint32_t, int64_t> mRecordKeys;  // record key -> block position

  // State.
  bool mSynchronised = false;
  bool mHasCarriedBytes = false;
  std::array<uint8_t, kHeaderSize> mCarriedBytes{};  // the first mCarriedCount of them
  int64_t mCarriedCount = 0;
  ZqTimestamp mLastRecordTime;
  ZqTimestamp mPublishReferenceTime;
  bool mSuppressNextLossReport = true;
  std::array<uint8_t, kPacketBufferSize> mPacket{};
  std::array<uint8_t, kHeaderSize> mNextHeader{};
};
