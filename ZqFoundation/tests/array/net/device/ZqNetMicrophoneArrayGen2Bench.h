#pragma once

// A generation-2 array as the device tests meet it: the status record of a simulated array
// with the fixture's geometry, its info and network sectors filled from a Setup, and the
// register writes it was sent. Used inside a ZqPrivateNetwork after the fixture content was
// written (ZqNetArrayResources).

#include "array/net/protocol/ZqSimulatedNetArrayGen2.h"
#include "support/ZqNetArrayResources.h"

#include <zqf/array/net/protocol/ZqArrayFlashExchange.h>
#include <zqf/array/net/protocol/ZqArrayRegisterPacket.h>
#include <zqf/array/net/protocol/ZqNetArrayStatusPacket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ZqNetMicrophoneArrayGen2Bench {

inline constexpr int kBlockSize = 256;
inline constexpr int kBlocksPerSector = 4;
inline constexpr int kSectorCount = 8;

struct Setup {
  std::string address = "10.0.0.201";
  std::string type = "S1";
  uint8_t major = 11, minor = 1, build = 0;
  uint16_t sampleRateCode = 1;  // 44100 Hz
  std::string serial = "QRA670-00001";
  std::string article = "QRA670-L2";
  std::string revision = "B";
  bool infoErased = false;  // the info sector reads as 0xFF
  ZqNetArrayResources::NetworkSector network;
};

inline ZqNetworkArrayInformation Information(const Setup& setup) {
  ZqNetworkArrayInformation information;
  information.address = setup.address;
  information.arrayType = setup.type;
  information.firmwareMajor = setup.major;
  information.firmwareMinor = setup.minor;
  information.firmwareBuild = setup.build;
  information.sampleRateCode = setup.sampleRateCode;
  information.flashPageLength = kBlockSize;
  information.flashPagesPerSector = kBlocksPerSector;
  information.flashSectorCount = kSectorCount;
  return information;
}

// Fills the info sector and the network sector of `array` from `setup`.
inline void Prepare(ZqSimulatedNetArrayGen2& array, const Setup& setup) {
  if (!setup.infoErased) {
    array.SetBlock(0, 0, ZqNetArrayResources::InfoSectorBlock(setup.serial, setup.article, setup.revision, kBlockSize));
  }
  array.SetBlock(ZqNetArrayResources::FlashField::kSector, 0,
                 ZqNetArrayResources::NetworkSectorBlock(setup.network, kBlockSize));
}

// One register write as the array received it.
struct RegisterWrite {
  unsigned byteAddr = 0;
  std::vector<uint8_t> bytes;  // the written range

  bool operator==(const RegisterWrite&) const = default;
};

inline std::vector<RegisterWrite> RegisterWrites(const ZqSimulatedNetArrayGen2& array) {
  using namespace ZqArrayFlashPacket;
  std::vector<RegisterWrite> writes;
  for (const auto& request : array.Requests()) {
    if (Read16(&request[18]) != ZqArrayRegisterPacket::kRegisterAccess ||
        Read16(&request[22]) != ZqArrayRegisterPacket::kWrite) {
      continue;
    }
    const unsigned byteAddr = Read16(&request[28]);
    const unsigned numBytes = Read16(&request[30]);
    writes.push_back(
        {byteAddr, std::vector<uint8_t>(request.begin() + kHeaderSize, request.begin() + kHeaderSize + numBytes)});
  }
  return writes;
}

}  // namespace ZqNetMicrophoneArrayGen2Bench
