#pragma once

// A generation-2 network array for tests on the array side of a ZqPrivateNetwork: it answers
// the requests "ZQLf" sent to its own address on port 2051, flash requests over a flash of erased
// (0xFF) blocks and register requests (register access 1 at offset 18) over a register file of
// one block, and records every request; on request it answers the discovery's status requests
// too. Faults are injected per reply through Faults: each counter spoils that many of the next
// replies. Its threads enter the array side; all members may be used from any thread.

#include "array/net/protocol/ZqSimulatedNetPeer.h"
#include "support/ZqPrivateNetwork.h"

#include <zqf/array/net/protocol/ZqArrayFlashExchange.h>
#include <zqf/array/net/protocol/ZqArrayRegisterPacket.h>
#include <zqf/array/net/protocol/ZqNetArrayStatusPacket.h>
#include <zqf/network/socket/ZqUdpSocket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZqSimulatedNetArrayGen2 {
 public:
  struct Faults {
    int dropReplies = 0;             // requests left unanswered
    int busyReplies = 0;             // replies with status 1
    int tinyReplies = 0;             // replies of 31 bytes
    int longReplies = 0;             // replies one byte too long
    int wrongNameReplies = 0;        // a reply named "ZQLf" first, then the proper one
    int wrongIdentifierReplies = 0;  // a reply with another identifier first, then the proper one
    int otherOperationReplies = 0;   // replies echoing another operation
    int wrongSenderBusyFirst = 0;    // a busy reply from the other address first, then the proper one
    int spoiltEchoReplies = 0;       // register writes whose image has byteAddr + spoiltEchoOffset changed
    unsigned spoiltEchoOffset = 0;
    int wrongChecksumReads = 0;  // flash reads whose last byte is spoilt
  };

  // `information.address` must be one of the network's array addresses; `otherAddress`, when
  // not empty, another one (the sender of wrong-sender replies).
  ZqSimulatedNetArrayGen2(const ZqPrivateNetwork& network, ZqNetworkArrayInformation information,
                          std::string otherAddress = "")
      : mInformation(std::move(information)), mOtherAddress(std::move(otherAddress)), mPeer(network) {
    const size_t size = static_cast<size_t>(mInformation.flashSectorCount) * mInformation.flashPagesPerSector *
                        mInformation.flashPageLength;
    mFlash.assign(size, 0xFF);
    mRegisters.assign(mInformation.flashPageLength, 0);
  }
  ~ZqSimulatedNetArrayGen2() { Stop(); }
  ZqSimulatedNetArrayGen2(const ZqSimulatedNetArrayGen2&) = delete;
  ZqSimulatedNetArrayGen2& operator=(const ZqSimulatedNetArrayGen2&) = delete;

  // Starts answering; returns once the port is bound.
  void Start() {
    // Requests come to the array's own address (the socket bound to it gets them, not one bound
    // to all addresses); replies leave from it.
    mPeer.Listen(mInformation.address, ZqArrayFlashPacket::kPort, [this](ZqUdpSocket& receiver) {
      std::shared_ptr<ZqUdpSocket> otherSender;
      if (!mOtherAddress.empty())
        otherSender = ZqSimulatedNetPeer::BindSender(mOtherAddress, ZqArrayFlashPacket::kPort);
      return [this, &receiver, otherSender](const uint8_t* request, size_t length, const std::string& to, int toPort) {
        Answer(request, length, receiver, otherSender.get(), to, toPort);
      };
    });
  }

  // Also answers the discovery's status requests "ZQLc" on port 2054 with its record, as the
  // array does; returns once the port is bound. Call after Start.
  void StartStatusReplies() {
    mPeer.Listen("", ZqNetArrayStatusPacket::kPort, [this](ZqUdpSocket&) {
      std::shared_ptr<ZqUdpSocket> sender =
          ZqSimulatedNetPeer::BindSender(mInformation.address, ZqNetArrayStatusPacket::kPort);
      return [this, sender](const uint8_t* request, size_t length, const std::string& to, int toPort) {
        if (length != ZqNetArrayStatusPacket::kRequestSize || std::memcmp(request, "ZQLc", 4) != 0) return;
        {
          std::lock_guard<std::mutex> lock(mMutex);
          ++mStatusRequests;
        }
        const auto reply = ZqNetArrayStatusPacket::BuildReply(mInformation, ZqArrayFlashPacket::Read16(&request[6]));
        sender->SendTo(reply.data(), reply.size(), to, toPort);
      };
    });
  }
  size_t StatusRequests() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStatusRequests;
  }

  void Stop() { mPeer.Stop(); }

  void SetFaults(const Faults& faults) {
    std::lock_guard<std::mutex> lock(mMutex);
    mFaults = faults;
  }
  // Every request datagram seen, in order.
  std::vector<std::vector<uint8_t>> Requests() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequests;
  }
  std::vector<uint8_t> Registers() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRegisters;
  }
  void SetRegisters(const std::vector<uint8_t>& image) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::copy(image.begin(), image.end(), mRegisters.begin());
  }
  // Called under the simulator's lock after every register write, with the register file and
  // the written range: a behaviour of the array behind its registers (clock, camera mailbox...).
  using RegisterWriteHook = std::function<void(std::vector<uint8_t>& registers, size_t byteAddr, size_t numBytes)>;
  void AddRegisterWriteHook(RegisterWriteHook hook) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRegisterWriteHooks.push_back(std::move(hook));
  }
  // Called under the simulator's lock before every register read or write is answered (the
  // reply carries the register file as it is then): registers that change by themselves.
  using RegisterReadHook = std::function<void(std::vector<uint8_t>& registers)>;
  void AddRegisterReadHook(RegisterReadHook hook) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRegisterReadHooks.push_back(std::move(hook));
  }
  // Runs `change` on the flash image under the simulator's lock.
  void ChangeFlash(const std::function<void(std::vector<uint8_t>& flash)>& change) {
    std::lock_guard<std::mutex> lock(mMutex);
    change(mFlash);
  }
  const ZqNetworkArrayInformation& Information() const { return mInformation; }
  std::vector<uint8_t> Block(int sector, int block) const {
    std::lock_guard<std::mutex> lock(mMutex);
    const size_t offset = Offset(sector, block);
    return std::vector<uint8_t>(mFlash.begin() + offset, mFlash.begin() + offset + mInformation.flashPageLength);
  }
  void SetBlock(int sector, int block, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::copy(bytes.begin(), bytes.end(), mFlash.begin() + Offset(sector, block));
  }

 private:
  size_t Offset(int sector, int block) const {
    return (static_cast<size_t>(sector) * mInformation.flashPagesPerSector + block) * mInformation.flashPageLength;
  }

  static bool Take(int& counter) {
    if (counter <= 0) return false;
    --counter;
    return true;
  }

  // Fills the reply payload from the request; under mMutex.
  void Apply(const uint8_t* request, uint8_t* payload) {
    using namespace ZqArrayFlashPacket;
    const size_t blockSize = mInformation.flashPageLength;
    const int operation = Read16(&request[22]);
    if (Read16(&request[18]) == ZqArrayRegisterPacket::kRegisterAccess) {
      const size_t byteAddr = Read16(&request[28]);
      const size_t numBytes = Read16(&request[30]);
      if (operation == ZqArrayRegisterPacket::kWrite && byteAddr + numBytes <= blockSize) {
        std::memcpy(&mRegisters[byteAddr], request + kHeaderSize, numBytes);
        for (const auto& hook : mRegisterWriteHooks) hook(mRegisters, byteAddr, numBytes);
      }
      for (const auto& hook : mRegisterReadHooks) hook(mRegisters);
      std::memcpy(payload, mRegisters.data(), blockSize);
      if (operation == ZqArrayRegisterPacket::kWrite && Take(mFaults.spoiltEchoReplies)) {
        payload[(byteAddr + mFaults.spoiltEchoOffset) % blockSize] ^= 0x01;
      }
      return;
    }
    const int sector = Read16(&request[24]);
    const int block = Read16(&request[26]);
    if (sector >= mInformation.flashSectorCount || block >= mInformation.flashPagesPerSector) return;
    if (operation == kRead) {
      std::memcpy(payload, &mFlash[Offset(sector, block)], blockSize);
      if (Take(mFaults.wrongChecksumReads) && blockSize > 0) payload[blockSize - 1] ^= 0x5A;
    } else if (operation == kWrite) {
      std::memcpy(&mFlash[Offset(sector, block)], payload, blockSize);
    } else if (operation == kErase) {
      std::fill_n(mFlash.begin() + Offset(sector, 0), blockSize * mInformation.flashPagesPerSector, 0xFF);
      std::fill_n(payload, blockSize, 0xFF);
    }
  }

  void Answer(const uint8_t* request, size_t length, ZqUdpSocket& sender, ZqUdpSocket* otherSender,
              const std::string& to, int toPort) {
    using namespace ZqArrayFlashPacket;
    if (length != kHeaderSize + mInformation.flashPageLength || std::memcmp(request, "ZQLf", 4) != 0) return;
    std::vector<uint8_t> reply(request, request + length);
    std::memcpy(reply.data(), "ZQLF", 4);
    bool drop = false, busy = false, tiny = false, longer = false, wrongName = false, wrongIdentifier = false,
         otherOperation = false, wrongSender = false;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mRequests.emplace_back(request, request + length);
      Apply(request, reply.data() + kHeaderSize);
      drop = Take(mFaults.dropReplies);
      busy = Take(mFaults.busyReplies);
      tiny = Take(mFaults.tinyReplies);
      longer = Take(mFaults.longReplies);
      wrongName = Take(mFaults.wrongNameReplies);
      wrongIdentifier = Take(mFaults.wrongIdentifierReplies);
      otherOperation = Take(mFaults.otherOperationReplies);
      wrongSender = Take(mFaults.wrongSenderBusyFirst);
    }
    if (busy) Write16(&reply[20], 1);
    if (otherOperation) Write16(&reply[22], static_cast<uint16_t>(Read16(&reply[22]) + 1));
    if (wrongSender && otherSender != nullptr) {
      std::vector<uint8_t> spoilt = reply;
      Write16(&spoilt[20], 1);
      otherSender->SendTo(spoilt.data(), spoilt.size(), to, toPort);
    }
    if (wrongName) {
      std::vector<uint8_t> spoilt = reply;
      std::memcpy(spoilt.data(), "ZQLf", 4);
      sender.SendTo(spoilt.data(), spoilt.size(), to, toPort);
    }
    if (wrongIdentifier) {
      std::vector<uint8_t> spoilt = reply;
      Write16(&spoilt[6], static_cast<uint16_t>(Read16(&reply[6]) + 1));
      sender.SendTo(spoilt.data(), spoilt.size(), to, toPort);
    }
    if (drop) return;
    if (longer) reply.push_back(0);
    sender.SendTo(reply.data(), tiny ? 31 : reply.size(), to, toPort);
  }

  ZqNetworkArrayInformation mInformation;
  std::string mOtherAddress;
  mutable std::mutex mMutex;
  Faults mFaults;
  std::vector<uint8_t> mFlash;
  std::vector<uint8_t> mRegisters;
  std::vector<std::vector<uint8_t>> mRequests;
  size_t mStatusRequests = 0;
  std::vector<RegisterWriteHook> mRegisterWriteHooks;
  std::vector<RegisterReadHook> mRegisterReadHooks;
  ZqSimulatedNetPeer mPeer;  // last: its threads stop before the state they answer from
};
