#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ZqDataBlock;
class ZqUdpSocket;

// The flash exchange of the network arrays on UDP port 2051: one request of a 32-byte header
// and one block of payload, answered by one reply "ZQLF" of the same length. Multi-byte fields
// little-endian:
//   0 name | 6 identifier (host octet, request counter) | 20 reply status (1: busy) |
//   22 operation | 24 sector | 26 block | 32 payload
// A hashed block carries the Adler-32 checksum of its first block size - 4 bytes in its last
// four bytes; the caller chooses per operation whether a block is hashed.
namespace ZqArrayFlashPacket {

constexpr int kPort = 2051;
constexpr size_t kHeaderSize = 32;

enum Operation : int { kRead = 1, kWrite = 2, kErase = 88 };
// The result of one exchange.
enum Result : int { kFailed = 0, kDone = 1, kTimedOut = 2, kNoValidData = 3 };

constexpr uint16_t Identifier(uint8_t hostOctet, uint8_t counter) {
  return static_cast<uint16_t>(hostOctet | (counter << 8));
}

uint16_t Read16(const uint8_t* bytes);
void Write16(uint8_t* bytes, uint16_t value);
uint32_t Read32(const uint8_t* bytes);
void Write32(uint8_t* bytes, uint32_t value);
// Adler-32 (RFC 1950).
uint32_t Checksum(const uint8_t* bytes, size_t length);

// A zeroed request of header and blockSize payload bytes with name (4 characters), operation,
// sector and block; the identifier is stamped later.
std::vector<uint8_t> BuildRequest(const char* name, int operation, int sector, int block, size_t blockSize);

// Evaluates one received datagram (`received` bytes of it in `reply`, which holds at least
// blockSize + 32 bytes) against `request`. Empty when the datagram is not the reply to it (other
// name or identifier: the caller waits for the next); otherwise the result of the exchange, with
// the log lines of a failure. A done read copies the payload (blockSize bytes, or blockSize - 4
// when hashed) to `data`.
std::optional<int> EvaluateReply(const std::vector<uint8_t>& request, const uint8_t* reply, size_t received,
                                 bool hashed, uint8_t* data, size_t blockSize);

// The host's port 2051, held by one exchange at a time for the life of its socket: every exchange
// binds it with address reuse, and the kernel hands each datagram that comes to the port to the
// socket bound last, so a second exchange (with the same array through another of its objects,
// as after a restart, or with another array) would take the first one's replies. Taken after an
// exchange's own mutex, never the other way round.
std::mutex& PortMutex();

// Receives one datagram (at most `length` bytes of it) while `deadline` has not passed: the
// socket's receive time-out becomes the time left, so datagrams that are not the reply do not
// prolong the exchange. Throws ZqUdpSocketTimeoutException once the deadline has passed, and
// the socket's exceptions.
size_t ReceiveBefore(ZqUdpSocket& socket, uint8_t* buffer, size_t length,
                     std::chrono::steady_clock::time_point deadline);

}  // namespace ZqArrayFlashPacket

// What an exchange needs to know about its array.
struct ZqArrayFlashExchangeSettings {
  const char* requestName = "ZQLg";  // "ZQLg" for generation 1, "ZQLf" for generation 2
  std::string destination;           // where requests go: an address or a broadcast address
  std::string arrayAddress;          // replies from any other sender are ignored
  uint8_t hostOctet = 255;
  int blockSize = 0;
  int blocksPerSector = 0;
  int sectorCount = 0;
};

// The single exchanges and the retrying operations of one array's flash. Exchanges of one
// object are serialised by its mutex (held for one attempt), those of all objects by the port's
// (ZqArrayFlashPacket::PortMutex); any thread. Each exchange binds local port 2051 with address
// reuse and closes its socket before it returns.
class ZqArrayFlashExchange {
 public:
  explicit ZqArrayFlashExchange(ZqArrayFlashExchangeSettings settings);

  // One exchange; returns a ZqArrayFlashPacket::Result. Argument errors throw first:
  // std::range_error "PerformFlashOperation() invalid sector address", "... invalid block
  // address", "... invalid block address: should be 0 for sector erase operations.",
  // std::invalid_argument "PerformFlashOperation() unknown command" and "... data pointer is
  // NULL". Network failures are logged and returned; only a failure to make the socket throws.
  // The reply must come within 500 ms of the request (5000 ms for an erase) on the steady
  // clock, however many other datagrams arrive meanwhile.
  int PerformFlashOperation(int sector, int block, uint8_t* data, int operation, bool hashed);

  // Up to retryCount attempts; the last failure throws ZqArrayFlashTimeoutException (timed out)
  // or ZqArrayFlashUnknownError, a checksum mismatch ZqArrayFlashNoValidDataException at once.
  // A retryCount below 1 throws std::runtime_error "<operation> need at least one retryCount".
  std::shared_ptr<ZqDataBlock> ReadFlashWithRetry(int retryCount, int sector, int block, bool hashed);
  void WriteFlashWithRetry(int retryCount, int sector, int block, std::shared_ptr<ZqDataBlock> data, bool hashed);
  void EraseFlashWithRetry(int retryCount, int sector);
  // A zero-filled block of blockSize - 4 bytes when hashed, else blockSize.
  std::shared_ptr<ZqDataBlock> CreateDataBlockForFlashWritingOperations(bool hashed) const;

  const ZqArrayFlashExchangeSettings& Settings() const { return mSettings; }
  // The identifier the next request carries.
  uint16_t NextIdentifier() const;

  // For another exchange of the same array (the generation-2 register exchange), which shares
  // the mutex and the request counter: the exchange mutex, held while the lock lives.
  std::unique_lock<std::mutex> LockExchange() const { return std::unique_lock<std::mutex>(mMutex); }
  // Writes the next identifier to request bytes 6-7 and counts it; only under LockExchange.
  uint16_t StampIdentifier(std::vector<uint8_t>& request);

 private:
  ZqArrayFlashExchangeSettings mSettings;
  mutable std::mutex mMutex;  // the exchange mutex; guards mCounter
  uint8_t mCounter = 0;
};
