#include <zqf/array/net/protocol/ZqNetArrayGen2Record.h>

#include <zqf/array/net/protocol/ZqArrayFlashException.h>
#include <zqf/array/net/protocol/ZqArrayRegisterPacket.h>
#include <zqf/array/net/protocol/ZqNetArrayAddresses.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/socket/ZqUdpSocket.h>
#include <zqf/time/ZqMonotonicClock.h>

#include <chrono>
#include <stdexcept>
#include <utility>

namespace {

constexpr int kRegisterTimeoutMilliseconds = 200;
constexpr int kSendAttempts = 10;
constexpr int kFlashFieldSector = 2;
constexpr int kFlashFieldAttempts = 5;

ZqArrayFlashExchangeSettings Gen2Settings(const ZqNetworkArrayInformation& information, std::string acceptedSender) {
  ZqArrayFlashExchangeSettings settings;
  settings.requestName = "ZQLf";
  settings.destination = information.address;
  settings.arrayAddress = std::move(acceptedSender);
  settings.hostOctet = GetHostOctetOnNetwork("10.0.0.0", "255.255.0.0");
  settings.blockSize = information.flashPageLength;
  settings.blocksPerSector = information.flashPagesPerSector;
  settings.sectorCount = information.flashSectorCount;
  return settings;
}

[[noreturn]] void ThrowFor(int result, const std::string& description) {
  if (result == ZqArrayFlashPacket::kTimedOut) throw ZqArrayFlashTimeoutException(description);
  throw ZqArrayFlashUnknownError(description);
}

}  // namespace

ZqNetArrayGen2Record::ZqNetArrayGen2Record(const ZqNetworkArrayInformation& information)
    : ZqNetArrayFlashRecord(Gen2Settings(information, information.address)) {}

ZqNetArrayGen2Record::ZqNetArrayGen2Record(const ZqNetworkArrayInformation& information, std::string acceptedSender)
    : ZqNetArrayFlashRecord(Gen2Settings(information, std::move(acceptedSender))) {}

int ZqNetArrayGen2Record::PerformRegisterOperation(uint8_t* data, int operation, unsigned numBytes, unsigned byteAddr,
                                                   bool isReadReset) {
  using ZqArrayRegisterPacket::kAddressLimit;
  const size_t blockSize = static_cast<size_t>(BlockSize());
  if (numBytes >= kAddressLimit) throw std::range_error("PerformRegisterOperation() invalid numBytes");
  if (byteAddr >= kAddressLimit) throw std::range_error("PerformRegisterOperation() invalid byteAddr");
  // Both buffers are one image long: a range beyond it would be read or compared past their end.
  if (static_cast<size_t>(byteAddr) + numBytes > blockSize) {
    throw std::range_error("PerformRegisterOperation() register range outside the register image");
  }
  if (operation != ZqArrayRegisterPacket::kRead && operation != ZqArrayRegisterPacket::kWrite) {
    throw std::invalid_argument("PerformRegisterOperation() unknown command");
  }
  if (data == nullptr) throw std::invalid_argument("PerformRegisterOperation() data pointer is NULL");

  std::unique_lock<std::mutex> lock = mExchange.LockExchange();
  const std::lock_guard<std::mutex> port(ZqArrayFlashPacket::PortMutex());
  ZqUdpSocket socket(false);
  try {
    socket.SetBroadcast(true);
    socket.SetReuseAddress(true);
    socket.SetTimeoutRecieve(kRegisterTimeoutMilliseconds);
    socket.SetTimeoutSend(kRegisterTimeoutMilliseconds);
    socket.Bind(ZqArrayFlashPacket::kPort);

    std::vector<uint8_t> request = ZqArrayRegisterPacket::BuildRequest(operation, numBytes, byteAddr, data, blockSize);
    mExchange.StampIdentifier(request);
    for (int attempt = 1; attempt <= kSendAttempts; ++attempt) {
      try {
        socket.SendTo(request.data(), request.size(), ArrayAddress(), ZqArrayFlashPacket::kPort);
        break;
      } catch (const std::exception& error) {
        ZqPrintWarning("PerformRegisterOperation() could not send: %s", error.what());
        if (attempt < kSendAttempts) {
          mExchange.StampIdentifier(request);
          ZqMonotonicClock::SleepFor(std::chrono::milliseconds(10));
        }
      }
    }

    // One byte more than a reply, so that a longer datagram shows as malformed.
    std::vector<uint8_t> reply(ZqArrayFlashPacket::kHeaderSize + blockSize + 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRegisterTimeoutMilliseconds);
    for (;;) {
      std::fill(reply.begin(), reply.end(), 0);
      const size_t received = ZqArrayFlashPacket::ReceiveBefore(socket, reply.data(), reply.size(), deadline);
      // A reply is matched by its sender too: another host's or array's datagram is not ours.
      if (socket.GetRemoteAddress() != mExchange.Settings().arrayAddress) continue;
      const std::optional<int> result =
          ZqArrayRegisterPacket::EvaluateReply(request, reply.data(), received, isReadReset, data, blockSize);
      if (result) return *result;
    }
  } catch (const ZqUdpSocketTimeoutException&) {
    return ZqArrayFlashPacket::kTimedOut;
  } catch (const std::exception& error) {
    ZqPrintError("PerformRegisterOperation caught exception: %s", error.what());
    return ZqArrayFlashPacket::kFailed;
  }
}

std::shared_ptr<ZqDataBlock> ZqNetArrayGen2Record::ReadRegisterWithRetry(int retryCount) {
  if (retryCount < 1) throw std::runtime_error("ReadRegisterWithRetry need at least one retryCount");
  std::shared_ptr<ZqHeapDataBlock> image = ZqHeapDataBlock::Create(static_cast<unsigned long>(BlockSize()));
  image->Zero();
  int result = ZqArrayFlashPacket::kFailed;
  for (int attempt = 0; attempt < retryCount; ++attempt) {
    result = PerformRegisterOperation(static_cast<uint8_t*>(image->Data()), ZqArrayRegisterPacket::kRead, 0, 0, false);
    if (result == ZqArrayFlashPacket::kDone) return image;
  }
  ThrowFor(result, " read registers");
}

void ZqNetArrayGen2Record::WriteRegisterWithRetry(int retryCount, uint8_t* data, int numBytes, int byteAddr,
                                                  bool isReadReset) {
  if (retryCount <= 0) throw std::runtime_error("WriteRegisterWithRetry need at least one retryCount");
  int result = ZqArrayFlashPacket::kFailed;
  for (int attempt = 0; attempt < retryCount; ++attempt) {
    // Negative counts and addresses turn into large ones and are refused as such.
    result = PerformRegisterOperation(data, ZqArrayRegisterPacket::kWrite, static_cast<unsigned>(numBytes),
                                      static_cast<unsigned>(byteAddr), isReadReset);
    if (result == ZqArrayFlashPacket::kDone) return;
  }
  std::string description =
      " write registers, numBytes: " + std::to_string(numBytes) + ", byteAddr: " + std::to_string(byteAddr);
  if (isReadReset) description += ", read-reset";
  ThrowFor(result, description);
}

std::shared_ptr<ZqDataBlock> ZqNetArrayGen2Record::GetFlashFieldBlock() {
  std::lock_guard<std::mutex> lock(mFlashFieldMutex);
  if (!mFlashFieldBlock) mFlashFieldBlock = ReadFlashWithRetry(kFlashFieldAttempts, kFlashFieldSector, 0, false);
  return mFlashFieldBlock;
}
