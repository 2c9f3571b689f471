#pragma once

// A network array for tests on the array side of a ZqPrivateNetwork: it answers the status
// request "ZQLc" on port 2054 and the flash requests on port 2051 from its own address (the
// generation-1 requests "ZQLg" to the broadcast address, and the generation-2 flash requests
// "ZQLf" to its own address that the discovery's probe sends), over a flash of erased (0xFF)
// blocks (SetIdentity and SetFlashStream store the identity block and the content of a flash
// stream the way the arrays keep them), and records what it was asked. Faults are injected per
// reply kind through Faults: each counter spoils that many of the next replies. Its threads
// enter the array side; all members may be used from any thread.

#include "array/net/protocol/ZqSimulatedNetPeer.h"
#include "support/ZqPrivateNetwork.h"

#include <zqf/array/net/protocol/ZqArrayFlashExchange.h>
#include <zqf/array/net/protocol/ZqNetArrayStatusPacket.h>
#include <zqf/network/socket/ZqUdpSocket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ZqSimulatedNetArray {
 public:
  struct Faults {
    bool silent = false;          // answers no status request
    int dropStatusReplies = 0;    // status requests left unanswered
    int dropFlashReplies = 0;     // flash requests left without their proper reply
    int delayedFlashReplies = 0;  // flash replies sent after flashDelay
    std::chrono::milliseconds flashDelay{0};
    int wrongChecksumReads = 0;      // reads whose stored checksum is spoilt
    int wrongSenderReplies = 0;      // flash replies sent from the other array address instead
    int busyReplies = 0;             // flash replies with status 1
    int shortReplies = 0;            // flash replies one byte short
    int longReplies = 0;             // flash replies one byte too long
    int wrongNameReplies = 0;        // flash replies named "ZQLf", then the proper reply
    int wrongIdentifierReplies = 0;  // flash replies with another identifier, then the proper one
    int otherBlockReplies = 0;       // flash replies naming the next block
    int spoiltEchoReplies = 0;       // write echoes and erase contents with one byte changed
  };

  struct FlashRequest {
    int operation = 0;
    int sector = 0;
    int block = 0;
    uint16_t identifier = 0;
    std::vector<uint8_t> payload;
  };

  // `information.address` must be one of the network's array addresses; `otherAddress`, when
  // not empty, another one (the sender of wrong-sender replies).
  ZqSimulatedNetArray(const ZqPrivateNetwork& network, ZqNetworkArrayInformation information,
                      std::string otherAddress = "")
      : mInformation(std::move(information)), mOtherAddress(std::move(otherAddress)), mPeer(network) {
    const size_t size = static_cast<size_t>(mInformation.flashSectorCount) * mInformation.flashPagesPerSector *
                        mInformation.flashPageLength;
    mFlash.assign(size, 0xFF);
  }
  ~ZqSimulatedNetArray() { Stop(); }
  ZqSimulatedNetArray(const ZqSimulatedNetArray&) = delete;
  ZqSimulatedNetArray& operator=(const ZqSimulatedNetArray&) = delete;

  // Starts answering; returns once its ports are bound.
  void Start() {
    // Broadcasts reach only a socket bound to all addresses; replies leave from the array's own.
    mPeer.Listen("", ZqNetArrayStatusPacket::kPort, [this](ZqUdpSocket&) {
      std::shared_ptr<ZqUdpSocket> sender =
          ZqSimulatedNetPeer::BindSender(mInformation.address, ZqNetArrayStatusPacket::kPort);
      return [this, sender](const uint8_t* request, size_t length, const std::string& from, int fromPort) {
        AnswerStatus(request, length, *sender, from, fromPort);
      };
    });
    // The senders take any port: a socket on the array's address and port 2051 would share the
    // unicast requests with the receiver below.
    mPeer.Listen("", ZqArrayFlashPacket::kPort, [this](ZqUdpSocket&) {
      std::shared_ptr<ZqUdpSocket> sender = ZqSimulatedNetPeer::BindSender(mInformation.address, 0);
      std::shared_ptr<ZqUdpSocket> otherSender;
      if (!mOtherAddress.empty()) otherSender = ZqSimulatedNetPeer::BindSender(mOtherAddress, 0);
      return [this, sender, otherSender](const uint8_t* request, size_t length, const std::string& from, int fromPort) {
        AnswerFlash(request, length, *sender, otherSender.get(), from, fromPort);
      };
    });
    // Requests to the array's own address reach the socket bound to it, not the one above.
    mPeer.Listen(mInformation.address, ZqArrayFlashPacket::kPort, [this](ZqUdpSocket& receiver) {
      std::shared_ptr<ZqUdpSocket> otherSender;
      if (!mOtherAddress.empty()) otherSender = ZqSimulatedNetPeer::BindSender(mOtherAddress, 0);
      return
          [this, &receiver, otherSender](const uint8_t* request, size_t length, const std::string& from, int fromPort) {
            AnswerFlash(request, length, receiver, otherSender.get(), from, fromPort);
          };
    });
  }

  void Stop() { mPeer.Stop(); }

  void SetFaults(const Faults& faults) {
    std::lock_guard<std::mutex> lock(mMutex);
    mFaults = faults;
  }
  // Stops or resumes answering status requests.
  void SetSilent(bool silent) {
    std::lock_guard<std::mutex> lock(mMutex);
    mFaults.silent = silent;
  }

  // Leaves the status requests from the n-th on (counting from 0) unanswered. Arrays that all
  // saw every request fall silent at the same sweep.
  void SilenceFromRequest(size_t n) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSilentFrom = n;
  }

  // The sequence ids of the status requests seen, in order.
  std::vector<uint16_t> StatusRequests() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStatusRequests;
  }
  size_t StatusRepliesSent() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStatusReplies;
  }
  std::vector<FlashRequest> FlashRequests() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFlashRequests;
  }
  // Waits (guarded by 20 s) until `count` status requests have been seen.
  bool WaitForStatusRequests(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return mStatusRequests.size() >= count; });
  }

  std::vector<uint8_t> Block(int sector, int block) const {
    std::lock_guard<std::mutex> lock(mMutex);
    const size_t offset = Offset(sector, block);
    return std::vector<uint8_t>(mFlash.begin() + offset, mFlash.begin() + offset + mInformation.flashPageLength);
  }
  void SetBlock(int sector, int block, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::copy(bytes.begin(), bytes.end(), mFlash.begin() + Offset(sector, block));
  }
  // A block whose last four bytes hold the checksum of the rest.
  std::vector<uint8_t> HashedBlock(const std::vector<uint8_t>& content) const {
    std::vector<uint8_t> block(mInformation.flashPageLength, 0);
    std::copy(content.begin(), content.end(), block.begin());
    const size_t length = block.size() - 4;
    ZqArrayFlashPacket::Write32(&block[length], ZqArrayFlashPacket::Checksum(block.data(), length));
    return block;
  }

  // Stores the identity block (sector 0, block 0, hashed): the serial number at payload offset
  // 2, the article and revision numbers at 258 and 514 for blocks of 1024 bytes, else at 66 and
  // 130; each zero-terminated and cut where the payload or the next text begins.
  void SetIdentity(const std::string& serial, const std::string& article, const std::string& revision) {
    const size_t payload = mInformation.flashPageLength > 4 ? mInformation.flashPageLength - 4u : 0u;
    const bool large = mInformation.flashPageLength == 1024;
    const size_t offsets[] = {2, large ? 258u : 66u, large ? 514u : 130u, payload};
    const std::string* texts[] = {&serial, &article, &revision};
    std::vector<uint8_t> content(payload, 0);
    for (size_t i = 0; i < 3; ++i) {
      if (offsets[i] >= payload) continue;
      const size_t room = std::min(offsets[i + 1], payload) - offsets[i] - 1;
      std::copy_n(texts[i]->begin(), std::min(texts[i]->size(), room), content.begin() + offsets[i]);
    }
    SetBlock(0, 0, HashedBlock(content));
  }

  // Stores `content` as a flash stream over `sector`: hashed blocks whose data (block size less
  // 4) begin, in block 0, with the content's 32-bit little-endian length. The rest of the sector
  // stays as it was.
  void SetFlashStream(int sector, const std::string& content) {
    const size_t data = mInformation.flashPageLength - 4u;
    std::vector<uint8_t> stream(4 + content.size());
    ZqArrayFlashPacket::Write32(stream.data(), static_cast<uint32_t>(content.size()));
    std::copy(content.begin(), content.end(), stream.begin() + 4);
    for (size_t at = 0, block = 0; at < stream.size(); at += data, ++block) {
      const size_t end = std::min(stream.size(), at + data);
      SetBlock(sector, static_cast<int>(block),
               HashedBlock(std::vector<uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                                stream.begin() + static_cast<std::ptrdiff_t>(end))));
    }
  }

  // `length` bytes of the whole flash from `offset` (sector-major, whole blocks).
  std::vector<uint8_t> FlashBytes(size_t offset, size_t length) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return std::vector<uint8_t>(mFlash.begin() + static_cast<std::ptrdiff_t>(offset),
                                mFlash.begin() + static_cast<std::ptrdiff_t>(offset + length));
  }
  // Runs `change` on the flash image under the simulator's lock.
  void ChangeFlash(const std::function<void(std::vector<uint8_t>& flash)>& change) {
    std::lock_guard<std::mutex> lock(mMutex);
    change(mFlash);
  }

  const ZqNetworkArrayInformation& Information() const { return mInformation; }

 private:
  size_t Offset(int sector, int block) const {
    return (static_cast<size_t>(sector) * mInformation.flashPagesPerSector + block) * mInformation.flashPageLength;
  }

  static bool Take(int& counter) {
    if (counter <= 0) return false;
    --counter;
    return true;
  }

  void AnswerStatus(const uint8_t* request, size_t length, ZqUdpSocket& sender, const std::string& to, int toPort) {
    if (length != ZqNetArrayStatusPacket::kRequestSize || std::memcmp(request, "ZQLc", 4) != 0) return;
    const uint16_t sequenceId = ZqArrayFlashPacket::Read16(&request[6]);
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mStatusRequests.push_back(sequenceId);
      if (mFaults.silent || mStatusRequests.size() > mSilentFrom || Take(mFaults.dropStatusReplies)) {
        mChanged.notify_all();
        return;
      }
      ++mStatusReplies;
    }
    mChanged.notify_all();
    const auto reply = ZqNetArrayStatusPacket::BuildReply(mInformation, sequenceId);
    sender.SendTo(reply.data(), reply.size(), to, toPort);
  }

  void AnswerFlash(const uint8_t* request, size_t length, ZqUdpSocket& sender, ZqUdpSocket* otherSender,
                   const std::string& to, int toPort) {
    const size_t blockSize = mInformation.flashPageLength;
    if (length != ZqArrayFlashPacket::kHeaderSize + blockSize ||
        (std::memcmp(request, "ZQLg", 4) != 0 && std::memcmp(request, "ZQLf", 4) != 0)) {
      return;
    }
    FlashRequest asked;
    asked.identifier = ZqArrayFlashPacket::Read16(&request[6]);
    asked.operation = ZqArrayFlashPacket::Read16(&request[22]);
    asked.sector = ZqArrayFlashPacket::Read16(&request[24]);
    asked.block = ZqArrayFlashPacket::Read16(&request[26]);
    asked.payload.assign(request + ZqArrayFlashPacket::kHeaderSize, request + length);

    std::vector<uint8_t> reply(request, request + length);
    std::memcpy(reply.data(), "ZQLF", 4);
    Faults faults;
    bool drop = false;
    bool delay = false;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mFlashRequests.push_back(asked);
      drop = Take(mFaults.dropFlashReplies);
      delay = Take(mFaults.delayedFlashReplies);
      uint8_t* payload = reply.data() + ZqArrayFlashPacket::kHeaderSize;
      if (asked.sector < mInformation.flashSectorCount && asked.block < mInformation.flashPagesPerSector) {
        if (asked.operation == ZqArrayFlashPacket::kRead) {
          std::memcpy(payload, &mFlash[Offset(asked.sector, asked.block)], blockSize);
          if (Take(mFaults.wrongChecksumReads) && blockSize > 0) payload[blockSize - 1] ^= 0x5A;
        } else if (asked.operation == ZqArrayFlashPacket::kWrite) {
          std::memcpy(&mFlash[Offset(asked.sector, asked.block)], payload, blockSize);
        } else if (asked.operation == ZqArrayFlashPacket::kErase) {
          std::fill_n(mFlash.begin() + Offset(asked.sector, 0), blockSize * mInformation.flashPagesPerSector, 0xFF);
          std::fill_n(payload, blockSize, 0xFF);
        }
      }
      if (asked.operation != ZqArrayFlashPacket::kRead && blockSize > 0 && Take(mFaults.spoiltEchoReplies)) {
        payload[0] ^= 0x01;
      }
      faults.wrongSenderReplies = Take(mFaults.wrongSenderReplies);
      faults.busyReplies = Take(mFaults.busyReplies);
      faults.shortReplies = Take(mFaults.shortReplies);
      faults.longReplies = Take(mFaults.longReplies);
      faults.wrongNameReplies = Take(mFaults.wrongNameReplies);
      faults.wrongIdentifierReplies = Take(mFaults.wrongIdentifierReplies);
      faults.otherBlockReplies = Take(mFaults.otherBlockReplies);
      delay = delay && mFaults.flashDelay.count() > 0;
      faults.flashDelay = mFaults.flashDelay;
    }
    if (delay) std::this_thread::sleep_for(faults.flashDelay);
    ZqUdpSocket& from = faults.wrongSenderReplies && otherSender != nullptr ? *otherSender : sender;
    if (faults.busyReplies) ZqArrayFlashPacket::Write16(&reply[20], 1);
    if (faults.otherBlockReplies) ZqArrayFlashPacket::Write16(&reply[26], static_cast<uint16_t>(asked.block + 1));
    if (faults.wrongNameReplies) {
      std::vector<uint8_t> wrong = reply;
      std::memcpy(wrong.data(), "ZQLf", 4);
      from.SendTo(wrong.data(), wrong.size(), to, toPort);
    }
    if (faults.wrongIdentifierReplies) {
      std::vector<uint8_t> wrong = reply;
      ZqArrayFlashPacket::Write16(&wrong[6], static_cast<uint16_t>(asked.identifier + 1));
      from.SendTo(wrong.data(), wrong.size(), to, toPort);
    }
    // A dropped reply still lets the spoilt datagrams above go out.
    if (drop) return;
    if (faults.longReplies) reply.push_back(0);
    from.SendTo(reply.data(), faults.shortReplies ? reply.size() - 1 : reply.size(), to, toPort);
  }

  ZqNetworkArrayInformation mInformation;
  std::string mOtherAddress;
  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  Faults mFaults;
  std::vector<uint8_t> mFlash;
  std::vector<uint16_t> mStatusRequests;
  size_t mStatusReplies = 0;
  size_t mSilentFrom = SIZE_MAX;
  std::vector<FlashRequest> mFlashRequests;
  ZqSimulatedNetPeer mPeer;  // last: its threads stop before the state they answer from
};
