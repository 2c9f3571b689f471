#include <zqf/array/net/protocol/ZqArrayFlashExchange.h>

#include <zqf/array/net/protocol/ZqArrayFlashException.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataSubBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/socket/ZqUdpSocket.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace ZqArrayFlashPacket {

uint16_t Read16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

void Write16(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value & 0xFF);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

uint32_t Read32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void Write32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Checksum(const uint8_t* bytes, size_t length) {
  return ZqCryptoUtils::CalculateAdler32(const_cast<unsigned char*>(bytes), length);
}

std::vector<uint8_t> BuildRequest(const char* name, int operation, int sector, int block, size_t blockSize) {
  std::vector<uint8_t> request(kHeaderSize + blockSize, 0);
  std::memcpy(request.data(), name, 4);
  Write16(&request[22], static_cast<uint16_t>(operation));
  Write16(&request[24], static_cast<uint16_t>(sector));
  Write16(&request[26], static_cast<uint16_t>(block));
  return request;
}

std::optional<int> EvaluateReply(const std::vector<uint8_t>& request, const uint8_t* reply, size_t received,
                                 bool hashed, uint8_t* data, size_t blockSize) {
  const size_t expected = kHeaderSize + blockSize;
  if (received != expected) {
    ZqPrintError("PerformFlashOperation() Malformed array status packet: Packet size does not match");
    ZqPrintError("PerformFlashOperation() \tExpected %lu bytes, got %lu bytes.", static_cast<unsigned long>(expected),
                 static_cast<unsigned long>(received));
    return kFailed;
  }
  if (std::memcmp(reply, "ZQLF", 4) != 0 || Read16(&reply[6]) != Read16(&request[6])) return std::nullopt;
  if (Read16(&reply[20]) == 1) {
    ZqPrintWarning("PerformFlashOperation() Flash is busy");
    return kFailed;
  }
  const int operation = Read16(&request[22]);
  if (Read16(&reply[22]) != operation || Read16(&reply[24]) != Read16(&request[24]) ||
      Read16(&reply[26]) != Read16(&request[26])) {
    ZqPrintError(
        "PerformFlashOperation() reply for operation %u, sector %u, block %u does not answer operation %d, "
        "sector %u, block %u",
        Read16(&reply[22]), Read16(&reply[24]), Read16(&reply[26]), operation, Read16(&request[24]),
        Read16(&request[26]));
    return kFailed;
  }
  const uint8_t* payload = reply + kHeaderSize;
  switch (operation) {
    case kWrite:
      if (blockSize > 0 && std::memcmp(payload, request.data() + kHeaderSize, blockSize) != 0) {
        ZqPrintWarning("PerformFlashOperation() The returned data does not match the data sent.");
        return kFailed;
      }
      return kDone;
    case kRead:
      if (hashed) {
        if (blockSize < 4) return kNoValidData;
        const size_t length = blockSize - 4;
        if (Checksum(payload, length) != Read32(payload + length)) return kNoValidData;
        if (length > 0) std::memcpy(data, payload, length);
        return kDone;
      }
      // An array with empty blocks copies nothing (the caller's buffer may then be null).
      if (blockSize > 0) std::memcpy(data, payload, blockSize);
      return kDone;
    default:
      for (size_t i = 0; i < blockSize; ++i) {
        if (payload[i] != 0xFF) {
          ZqPrintWarning(
              "PerformFlashOperation() Erase returned content without all ones, indicating that the erase failed.");
          return kFailed;
        }
      }
      return kDone;
  }
}

std::mutex& PortMutex() {
  static std::mutex port;
  return port;
}

size_t ReceiveBefore(ZqUdpSocket& socket, uint8_t* buffer, size_t length,
                     std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) throw ZqUdpSocketTimeoutException();
  // Rounded up: a time-out of 0 would wait without limit.
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  socket.SetTimeoutRecieve(static_cast<int>(milliseconds));
  return socket.Receive(buffer, length);
}

}  // namespace ZqArrayFlashPacket

namespace {

using namespace ZqArrayFlashPacket;

constexpr int kSendAttempts = 10;

std::string Describe(const char* what, int sector, int block, bool hashed) {
  std::string text = std::string(what) + " sector: " + std::to_string(sector);
  if (block >= 0) text += ", block: " + std::to_string(block);
  if (hashed) text += ", hashed";
  return text;
}

[[noreturn]] void ThrowFor(int result, const std::string& description) {
  if (result == kTimedOut) throw ZqArrayFlashTimeoutException(description);
  throw ZqArrayFlashUnknownError(description);
}

}  // namespace

ZqArrayFlashExchange::ZqArrayFlashExchange(ZqArrayFlashExchangeSettings settings) : mSettings(std::move(settings)) {}

uint16_t ZqArrayFlashExchange::NextIdentifier() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return Identifier(mSettings.hostOctet, mCounter);
}

uint16_t ZqArrayFlashExchange::StampIdentifier(std::vector<uint8_t>& request) {
  const uint16_t identifier = Identifier(mSettings.hostOctet, mCounter);
  ++mCounter;
  Write16(&request[6], identifier);
  return identifier;
}

int ZqArrayFlashExchange::PerformFlashOperation(int sector, int block, uint8_t* data, int operation, bool hashed) {
  if (sector < 0 || sector >= mSettings.sectorCount) {
    throw std::range_error("PerformFlashOperation() invalid sector address");
  }
  if (block < 0 || block >= mSettings.blocksPerSector) {
    throw std::range_error("PerformFlashOperation() invalid block address");
  }
  if (operation == kErase && block != 0) {
    throw std::range_error("PerformFlashOperation() invalid block address: should be 0 for sector erase operations.");
  }
  if (operation != kRead && operation != kWrite && operation != kErase) {
    throw std::invalid_argument("PerformFlashOperation() unknown command");
  }
  if (operation != kErase && data == nullptr)
    throw std::invalid_argument("PerformFlashOperation() data pointer is NULL");

  std::lock_guard<std::mutex> lock(mMutex);
  const std::lock_guard<std::mutex> port(PortMutex());
  ZqUdpSocket socket(false);
  const size_t blockSize = static_cast<size_t>(mSettings.blockSize);
  try {
    const int timeoutMilliseconds = operation == kErase ? 5000 : 500;
    socket.SetBroadcast(true);
    socket.SetReuseAddress(true);
    socket.SetTimeoutRecieve(timeoutMilliseconds);
    socket.SetTimeoutSend(timeoutMilliseconds);
    socket.Bind(kPort);

    std::vector<uint8_t> request = BuildRequest(mSettings.requestName, operation, sector, block, blockSize);
    if (operation == kWrite) {
      if (hashed && blockSize >= 4) {
        std::memcpy(&request[kHeaderSize], data, blockSize - 4);
        Write32(&request[kHeaderSize + blockSize - 4], Checksum(data, blockSize - 4));
      } else if (!hashed) {
        std::memcpy(&request[kHeaderSize], data, blockSize);
      }
    }
    StampIdentifier(request);
    for (int attempt = 1; attempt <= kSendAttempts; ++attempt) {
      try {
        socket.SendTo(request.data(), request.size(), mSettings.destination, kPort);
        break;
      } catch (const std::exception& error) {
        ZqPrintWarning("PerformFlashOperation() could not send: %s", error.what());
        if (attempt < kSendAttempts) StampIdentifier(request);
      }
    }

    // One byte more than a reply, so that a longer datagram shows as malformed.
    std::vector<uint8_t> reply(kHeaderSize + blockSize + 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    for (;;) {
      std::fill(reply.begin(), reply.end(), 0);
      const size_t received = ReceiveBefore(socket, reply.data(), reply.size(), deadline);
      // A reply is matched by its sender too: another host's datagram is not ours.
      if (socket.GetRemoteAddress() != mSettings.arrayAddress) continue;
      const std::optional<int> result = EvaluateReply(request, reply.data(), received, hashed, data, blockSize);
      if (result) return *result;
    }
  } catch (const ZqUdpSocketTimeoutException&) {
    ZqPrintWarning("PerformFlashOperation timed out");
    return kTimedOut;
  } catch (const std::exception& error) {
    ZqPrintError("PerformFlashOperation caught exception: %s", error.what());
    return kFailed;
  }
}

std::shared_ptr<ZqDataBlock> ZqArrayFlashExchange::ReadFlashWithRetry(int retryCount, int sector, int block,
                                                                      bool hashed) {
  if (retryCount <= 0) throw std::runtime_error("ReadFlashWithRetry need at least one retryCount");
  const std::string description = Describe("read", sector, block, hashed);
  const size_t blockSize = static_cast<size_t>(mSettings.blockSize);
  std::shared_ptr<ZqHeapDataBlock> buffer = ZqHeapDataBlock::Create(blockSize);
  buffer->Zero();
  int result = kFailed;
  for (int attempt = 0; attempt < retryCount; ++attempt) {
    result = PerformFlashOperation(sector, block, static_cast<uint8_t*>(buffer->Data()), kRead, hashed);
    if (result == kDone) return ZqDataSubBlock::GetSubBlockOf(buffer, 0, hashed ? blockSize - 4 : blockSize);
    if (result == kNoValidData) throw ZqArrayFlashNoValidDataException(description);
  }
  ThrowFor(result, description);
}

void ZqArrayFlashExchange::WriteFlashWithRetry(int retryCount, int sector, int block, std::shared_ptr<ZqDataBlock> data,
                                               bool hashed) {
  if (retryCount < 1) throw std::runtime_error("WriteFlashWithRetry need at least one retryCount");
  const std::string description = Describe("write", sector, block, hashed);
  const uint64_t needed = static_cast<uint64_t>(mSettings.blockSize) - (hashed ? 4 : 0);
  // A shorter block would have the request read past its end.
  if (data == nullptr || data->Size() < needed) {
    throw std::invalid_argument("WriteFlashWithRetry data block shorter than " + std::to_string(needed) + " bytes");
  }
  int result = kFailed;
  for (int attempt = 0; attempt < retryCount; ++attempt) {
    result = PerformFlashOperation(sector, block, static_cast<uint8_t*>(data->Data()), kWrite, hashed);
    if (result == kDone) return;
  }
  ThrowFor(result, description);
}

void ZqArrayFlashExchange::EraseFlashWithRetry(int retryCount, int sector) {
  if (retryCount <= 0) throw std::runtime_error("EraseFlashWithRetry need at least one retryCount");
  const std::string description = Describe("erase", sector, -1, false);
  int result = kFailed;
  for (int attempt = 0; attempt < retryCount; ++attempt) {
    result = PerformFlashOperation(sector, 0, nullptr, kErase, false);
    if (result == kDone) return;
  }
  ThrowFor(result, description);
}

std::shared_ptr<ZqDataBlock> ZqArrayFlashExchange::CreateDataBlockForFlashWritingOperations(bool hashed) const {
  std::shared_ptr<ZqHeapDataBlock> block =
      ZqHeapDataBlock::Create(static_cast<unsigned long>(mSettings.blockSize - (hashed ? 4 : 0)));
  block->Zero();
  return block;
}
