#pragma once

// A generation-2 network array whose firmware is older than the newest release of its type, on
// the array side of a private network, answering from its construction: an "S1" array at
// 11.1.0, where the "Sx" folder of ZqNetArrayFirmwareResources has 11.2.5. It keeps its firmware
// (ZqSimulatedNetArrayGen2::KeepFirmware: an upgrade reaches it, and it reboots into the image
// written) and has room for an image; its camera was set up before, so a connection does not set
// it up again. With StartAudio it multicasts its audio as the array does, in real time. Its
// descriptions and the firmware releases go into the platform's array-processing folder first
// (WriteResources, after ZqScopedXdgFolders). With the descriptions alone
// (ZqNetArrayResources::WriteStore) no release is newer, and the array is used as it is.

#include "array/net/device/ZqNetMicrophoneArrayGen2Bench.h"
#include "array/net/protocol/ZqSimulatedNetArrayAudio.h"
#include "support/ZqNetArrayFirmwareResources.h"
#include "support/ZqNetArrayResources.h"
#include "support/ZqPrivateNetwork.h"

#include <zqf/version/ZqVersion.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class OutdatedNetworkArray {
 public:
  static constexpr const char* kSerial = "QRA670-00001";
  static constexpr const char* kFirmware = "11.1.0";
  static constexpr const char* kUpgradedFirmware = "11.2.5";
  static constexpr const char* kNotWritten =
      "the network arrays' test content or their firmware releases were not written";

  // The array types' content and the firmware releases; false when either was not written.
  static bool WriteResources() {
    return ZqNetArrayResources::WriteStore() && ZqNetArrayFirmwareResources::WriteStore();
  }

  OutdatedNetworkArray(const ZqPrivateNetwork& network, const std::string& address)
      : mArray(network, Information(address)) {
    ZqNetMicrophoneArrayGen2Bench::Prepare(mArray, Setup(address));
    mArray.KeepFirmware();
    std::vector<uint8_t> registers = mArray.Registers();
    registers[ZqNetArrayResources::Register::kCameraAccessControl] = 2;  // set up
    mArray.SetRegisters(registers);
    mArray.Start();
    mArray.StartStatusReplies();
  }
  ~OutdatedNetworkArray() {
    mStopAudio = true;
    if (mAudio.joinable()) mAudio.join();
  }
  OutdatedNetworkArray(const OutdatedNetworkArray&) = delete;
  OutdatedNetworkArray& operator=(const OutdatedNetworkArray&) = delete;

  // From now on its audio goes out to its group (225.0.0.201, the port of the "S1" type's
  // protocol "gen2-2"), 8 channels at 44.1 kHz, paced by the steady clock. Once only.
  void StartAudio(const ZqPrivateNetwork& network) {
    mAudio = std::thread([this, &network, address = mArray.Information().address] {
      network.EnterArraySide();
      constexpr ZqSimulatedNetArrayAudio::Stream kStream{2, 64, 8, 22676, 0};
      ZqSimulatedNetArrayAudio multicast(address, "225.0.0.201", 50022, kStream);
      const auto start = std::chrono::steady_clock::now();
      uint64_t sent = 0;
      while (!mStopAudio) {
        const int64_t elapsedNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
        const auto due = static_cast<uint64_t>(elapsedNs / (kStream.samplesPerPacket * kStream.periodNs));
        if (due > sent) {
          multicast.Send(sent, due - sent);
          sent = due;
        }
        // The array's pace: a packet about every 1.5 ms, sent here in small bursts.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }

  ZqSimulatedNetArrayGen2& Simulated() { return mArray; }
  // The firmware it runs.
  ZqVersion Firmware() const {
    const ZqNetworkArrayInformation information = mArray.Information();
    return ZqVersion(information.firmwareMajor, information.firmwareMinor, information.firmwareBuild, "");
  }
  size_t Reboots() const { return mArray.Reboots(); }

 private:
  static ZqNetMicrophoneArrayGen2Bench::Setup Setup(const std::string& address) {
    ZqNetMicrophoneArrayGen2Bench::Setup setup;
    setup.address = address;
    setup.serial = kSerial;
    return setup;
  }
  // Room for a firmware image: 32 sectors.
  static ZqNetworkArrayInformation Information(const std::string& address) {
    ZqNetworkArrayInformation information = ZqNetMicrophoneArrayGen2Bench::Information(Setup(address));
    information.flashPagesPerSector = 64;
    information.flashSectorCount = 32;
    return information;
  }

  ZqSimulatedNetArrayGen2 mArray;
  std::atomic<bool> mStopAudio{false};
  std::thread mAudio;
};
