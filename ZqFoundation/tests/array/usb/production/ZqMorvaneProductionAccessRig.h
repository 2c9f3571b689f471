#pragma once

#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_0.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_10.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_12.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_4.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_7.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_8.h>
#include <zqf/memory/ZqDataBlock.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "support/ZqBlockBytes.h"

// A production device over a simulated array of a chosen API version, made by the factory, for
// the tests of the flash, register, EEPROM and I2C access; Reach calls its protected operations.

namespace zqproduction {

using Bytes = std::vector<uint8_t>;
using VendorRequest = ZqSimulatedArrayController::VendorRequest;
using Generation1 = ZqMorvaneProductionDeviceGen1_1_0;

// Calls the protected operations of a generation object (virtually, so a later generation's
// override runs). Never instantiated.
struct Reach : Generation1 {
  static void WaitForFlashCompletion(const Generation1& d, uint32_t intervalUs, uint32_t polls) {
    (d.*&Reach::_WaitForFlashCompletion)(intervalUs, polls);
  }
  static void FlashWritableCheck(const Generation1& d, const unsigned char (*mask)[18]) {
    (d.*&Reach::_FlashWritableCheck)(mask);
  }
};

struct Rig {
  std::shared_ptr<ZqSimulatedArrayController> array;
  std::shared_ptr<ZqMorvaneDevice> device;
  std::shared_ptr<ZqMorvaneProductionDevice> production;

  ZqMorvaneProductionDevice* operator->() const { return production.get(); }
  const Generation1& Generation() const { return dynamic_cast<const Generation1&>(*production); }

  void ClaimDataInterface() const { array->ClaimInterface(array->GetInterface(0)); }
  // Drops what the array recorded so far.
  void Forget() const {
    array->ClearRequests();
    array->production.ClearEvents();
    std::lock_guard<std::mutex> lock(array->runtime.mutex);
    array->runtime.messages.clear();
  }
  std::vector<VendorRequest> Requests() const {
    std::vector<VendorRequest> requests;
    for (const auto& recorded : array->Requests()) requests.push_back(recorded.request);
    return requests;
  }
  std::vector<uint8_t> Codes() const {
    std::vector<uint8_t> codes;
    for (const auto& recorded : array->Requests()) codes.push_back(recorded.request.request);
    return codes;
  }
};

// The production device the factory makes for an array of API version 1.<apiMinor>, with the
// array's records cleared.
inline Rig MakeRig(uint8_t apiMinor) {
  Rig rig;
  rig.array = MakeSimulatedArray();
  rig.array->version.apiMinor = apiMinor;
  ZqMorvaneTestFactory factory;
  rig.device = factory.Create(rig.array);
  rig.production = ZqMorvaneProductionDevice::CreateMorvaneProductionDevice(rig.device);
  rig.Forget();
  return rig;
}

inline std::shared_ptr<ZqDataBlock> Block(const Bytes& bytes) { return zqtest::BlockOf(bytes); }

// A public operation of the production device, named for the failure messages.
using NamedCall = std::pair<const char*, std::function<void(ZqMorvaneProductionDevice&)>>;

// Marks an upgrade as running on the rig's driver, then expects every call to be refused and no
// request to reach the array.
inline void ExpectRefusedWhileUpgrading(const Rig& rig, const std::vector<NamedCall>& calls) {
  rig.device->_SetUpgradeInProgress(true);
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ZqMorvaneThrownBy([&, &call = call] { call(*rig.production); }), kZqMorvaneUpgradeRefusal);
  }
  EXPECT_TRUE(rig.Requests().empty());
}

}  // namespace zqproduction
