#pragma once

// A generation-2 network array for tests on the array side of a ZqPrivateNetwork: it answers
// the requests "ZQLf" sent to its own address on port 2051, flash requests over a flash of erased
// (0xFF) blocks and register requests (register access 1 at offset 18) over a register file of
// one block, and records every request; on request it answers the discovery's status requests
// too. Faults are injected per reply through Faults: each counter spoils that many of the next
// replies. With KeepFirmware it also keeps a firmware image as an array does, so that firmware
// upgrades reach it and it comes back from its reboot with the firmware written. Its threads
// enter the array side; all members may be used from any thread.

#include "array/net/protocol/ZqSimulatedNetPeer.h"
#include "support/ZqPrivateNetwork.h"

#include <zqf/array/net/protocol/ZqArrayFlashExchange.h>
#include <zqf/array/net/protocol/ZqArrayRegisterPacket.h>
#include <zqf/array/net/protocol/ZqNetArrayStatusPacket.h>
#include <zqf/network/socket/ZqUdpSocket.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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

  // Where its firmware operations live in its register file (the defaults are the layout of the
  // test register maps, scripts/make-net-array-fixtures.py).
  struct FirmwareRegisters {
    unsigned mainmode = 0;
    uint8_t updateMode = 2;  // the value of "Mainmode_VALUE_UPDATE"
    unsigned icapCommand = 1;
    uint8_t reboot = 15;  // the value of "IcapCommand_VALUE_STANDARDREBOOT"
  };
  // The sectors of the image flash of update mode (each of the array's sector size): those of
  // a firmware image.
  static constexpr int kImageSectors = 32;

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
        const auto reply = ZqNetArrayStatusPacket::BuildReply(Information(), ZqArrayFlashPacket::Read16(&request[6]));
        sender->SendTo(reply.data(), reply.size(), to, toPort);
      };
    });
  }
  size_t StatusRequests() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStatusRequests;
  }

  void Stop() { mPeer.Stop(); }

  // From now on it keeps its firmware as an array does: while the register `mainmode` holds
  // `updateMode`, flash requests reach an image flash of kImageSectors sectors (erased, 0xFF) in
  // place of its own flash, and a write of `reboot` to the register `icapCommand` reboots it: it
  // leaves update mode (both registers 0; the others keep their values) and runs the image
  // written, whose header names the version it reports from then on in its status replies
  // ("ZQ TEST IMAGE <type> <major>.<minor>.<build>", as scripts/make-net-array-firmware.py writes
  // it). After an image without that header it keeps its version.
  void KeepFirmware() { KeepFirmware(FirmwareRegisters{}); }
  void KeepFirmware(const FirmwareRegisters& registers) {
    std::lock_guard<std::mutex> lock(mMutex);
    mFirmware = registers;
    mKeepsFirmware = true;
    mImageFlash.assign(
        static_cast<size_t>(kImageSectors) * mInformation.flashPagesPerSector * mInformation.flashPageLength, 0xFF);
  }
  // How many times it rebooted.
  size_t Reboots() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReboots;
  }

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
  // Its status record (with the firmware version it runs).
  ZqNetworkArrayInformation Information() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mInformation;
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
      bool reboot = false;
      if (operation == ZqArrayRegisterPacket::kWrite && byteAddr + numBytes <= blockSize) {
        std::memcpy(&mRegisters[byteAddr], request + kHeaderSize, numBytes);
        for (const auto& hook : mRegisterWriteHooks) hook(mRegisters, byteAddr, numBytes);
        reboot = mKeepsFirmware && byteAddr <= mFirmware.icapCommand && mFirmware.icapCommand < byteAddr + numBytes &&
                 mRegisters[mFirmware.icapCommand] == mFirmware.reboot;
      }
      for (const auto& hook : mRegisterReadHooks) hook(mRegisters);
      std::memcpy(payload, mRegisters.data(), blockSize);
      // The reply confirms the command; the reboot follows it.
      if (reboot) Reboot();
      if (operation == ZqArrayRegisterPacket::kWrite && Take(mFaults.spoiltEchoReplies)) {
        payload[(byteAddr + mFaults.spoiltEchoOffset) % blockSize] ^= 0x01;
      }
      return;
    }
    const int sector = Read16(&request[24]);
    const int block = Read16(&request[26]);
    const bool image = InUpdateMode();
    const int sectors = image ? kImageSectors : mInformation.flashSectorCount;
    const int blocksPerSector = mInformation.flashPagesPerSector;
    if (sector >= sectors || block >= blocksPerSector) return;
    std::vector<uint8_t>& flash = image ? mImageFlash : mFlash;
    const size_t sectorStart = static_cast<size_t>(sector) * blocksPerSector * blockSize;
    const size_t offset = sectorStart + static_cast<size_t>(block) * blockSize;
    if (operation == kRead) {
      std::memcpy(payload, &flash[offset], blockSize);
      if (Take(mFaults.wrongChecksumReads) && blockSize > 0) payload[blockSize - 1] ^= 0x5A;
    } else if (operation == kWrite) {
      std::memcpy(&flash[offset], payload, blockSize);
    } else if (operation == kErase) {
      std::fill_n(flash.begin() + sectorStart, blockSize * blocksPerSector, 0xFF);
      std::fill_n(payload, blockSize, 0xFF);
    }
  }

  // Under mMutex.
  bool InUpdateMode() const {
    return mKeepsFirmware && mFirmware.mainmode < mRegisters.size() &&
           mRegisters[mFirmware.mainmode] == mFirmware.updateMode;
  }

  // Leaves update mode and runs the image written; under mMutex.
  void Reboot() {
    ++mReboots;
    if (mFirmware.mainmode < mRegisters.size()) mRegisters[mFirmware.mainmode] = 0;
    mRegisters[mFirmware.icapCommand] = 0;
    char type[16] = {};
    unsigned major = 0, minor = 0, build = 0;
    const std::string header(mImageFlash.begin(), mImageFlash.begin() + std::min<size_t>(64, mImageFlash.size()));
    if (std::sscanf(header.c_str(), "ZQ TEST IMAGE %15s %u.%u.%u", type, &major, &minor, &build) == 4) {
      mInformation.firmwareMajor = static_cast<uint8_t>(major);
      mInformation.firmwareMinor = static_cast<uint8_t>(minor);
      mInformation.firmwareBuild = static_cast<uint8_t>(build);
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
  bool mKeepsFirmware = false;
  FirmwareRegisters mFirmware;
  std::vector<uint8_t> mImageFlash;
  size_t mReboots = 0;
  std::vector<RegisterWriteHook> mRegisterWriteHooks;
  std::vector<RegisterReadHook> mRegisterReadHooks;
  ZqSimulatedNetPeer mPeer;  // last: its threads stop before the state they answer from
};
