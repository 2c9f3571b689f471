#pragma once

#include <zqf/array/net/protocol/ZqNetArrayFlashRecord.h>
#include <zqf/array/net/protocol/ZqNetArrayStatusPacket.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class ZqDataBlock;

// The state record of one generation-2 network array, as far as its register and flash
// exchanges need it: the array address (the destination of every request and the only sender
// whose replies count, unless the record is made with another accepted sender), the flash geometry from the status
// reply (the register image is one block long), the host octet on 10.0.0.0/255.255.0.0 (255 without one), one exchange
// mutex and request counter for flash and register exchanges, and the cached flash-field block. Requests "ZQLf" go to
// the array address, port 2051. Any thread; exchanges are serialised per record, attempts of two callers may
// interleave. The flash exchange and its retrying operations are those of ZqNetArrayFlashRecord.
class ZqNetArrayGen2Record : public ZqNetArrayFlashRecord {
 public:
  explicit ZqNetArrayGen2Record(const ZqNetworkArrayInformation& information);
  // Requests go to information.address (which may be a broadcast address) and only the replies
  // from acceptedSender count: the record of one array reached through a broadcast.
  ZqNetArrayGen2Record(const ZqNetworkArrayInformation& information, std::string acceptedSender);

  // One register exchange (ZqArrayRegisterPacket); returns a ZqArrayFlashPacket::Result (never
  // kNoValidData). `data` is the caller's register image of BlockSize() bytes: a write sends
  // bytes byteAddr to byteAddr + numBytes - 1, every done exchange overwrites the whole image with
  // the array's. isReadReset: the written registers reset when read, their echo is not compared.
  // Argument errors throw before any traffic, in this order: std::range_error
  // "PerformRegisterOperation() invalid numBytes" (256 or more), "... invalid byteAddr" (256 or
  // more), "... register range outside the register image" (byteAddr + numBytes above
  // BlockSize()); std::invalid_argument "... unknown command" (not 1 or 2), "... data pointer is
  // NULL". Only a failure to make the socket throws afterwards. The reply must come within
  // 200 ms of the request on the steady clock, however many other datagrams arrive meanwhile.
  int PerformRegisterOperation(uint8_t* data, int operation, unsigned numBytes, unsigned byteAddr, bool isReadReset);

  // Up to retryCount register exchanges; the last failure throws ZqArrayFlashTimeoutException
  // (timed out) or ZqArrayFlashUnknownError. A retryCount below 1 throws std::runtime_error
  // "ReadRegisterWithRetry need at least one retryCount" (or "WriteRegisterWithRetry ...").
  // The read returns a new block of BlockSize() bytes with the array's image; the write updates
  // `data` as PerformRegisterOperation does.
  std::shared_ptr<ZqDataBlock> ReadRegisterWithRetry(int retryCount);
  void WriteRegisterWithRetry(int retryCount, uint8_t* data, int numBytes, int byteAddr, bool isReadReset);

  // The flash-field block (sector 2, block 0, not hashed), read with 5 attempts on first use and
  // kept; a failed read throws and leaves nothing kept.
  std::shared_ptr<ZqDataBlock> GetFlashFieldBlock();

  const std::string& ArrayAddress() const { return mExchange.Settings().destination; }

 private:
  std::mutex mFlashFieldMutex;  // guards mFlashFieldBlock; taken before the exchange mutex
  std::shared_ptr<ZqDataBlock> mFlashFieldBlock;
};
