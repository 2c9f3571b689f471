/*
 * Tests what generation 1.1.3 adds on a simulated controller: finding and reading a part
 * configuration in flash, and asking the vendor status whether an internal operation is done. The
 * part configuration is located through the dynamic data map, so most flash tests first write a
 * map that gives its sector and size, then call HasPartConfig or GetPartConfig. The status tests
 * set or queue the values that request 0xE4 returns and follow them through the single wait, the
 * retry loop and SetDmaBufferConfig, which relies on that loop. A last test shows that generation
 * 1.1.2 does neither.
 */
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_3.h>

#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>
#include <zqf/memory/ZqDataBlock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "array/usb/protocol/ZqFakeMorvaneStorage.h"
#include "support/ZqBlockBytes.h"

namespace zq_morvane_device_gen1_1_3_test {

// Generation 1.1.3 against the simulated controller: the part configuration in flash and the
// vendor status that tells when an internal operation of the device is done.

namespace {

using VendorRequest = ZqSimulatedArrayController::VendorRequest;
using FaultKind = ZqSimulatedUsbDevice::FaultKind;

constexpr uint32_t kPartConfigSector = 0x600;
// Equal to 127 chunks of 4096 bytes, the largest size GetPartConfig accepts.
constexpr uint32_t kLargestPartConfig = 520192;
// The flash requests of one read of the dynamic map in its 64-byte form.
constexpr size_t kMapReads = 3;

class Gen113 : public testing::Test {
 protected:
  // Writes into the simulated flash directly, without any request. The range must fit into the
  // flash, because std::copy does not check it.
  void PutFlash(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), array->requests.flash.begin() + address);
  }
  // The 64-byte form of the dynamic data map, which names a part configuration.
  void PutDynamicMap(uint32_t partConfigSector, uint32_t partConfigSize, uint16_t version = 0x0101) {
    // Offset 0 holds the map length, 2 the version, 52 the sector and 56 the size in bytes.
    // Version 0x0101 is the form with the last two fields.
    PutFlash(ZqMorvaneDataMaps::kDynamicMapFlashAddress,
             ZqLittleEndianBytes(64).U16(0, 64).U16(2, version).U32(52, partConfigSector).U32(56, partConfigSize));
  }

  std::shared_ptr<ZqSimulatedArrayController> array = MakeSimulatedArray();
  ZqMorvaneDeviceGen1_1_3 device{array};
};

TEST_F(Gen113, HasAPartConfigWhenTheDynamicMapNamesOne) {
  // Only version and size decide the answer. Size 0 and 0xFFFFFFFF, the value of erased flash,
  // mean no configuration, while a size over the limit still counts as having one even though
  // GetPartConfig refuses to read it.
  struct Case {
    const char* name;
    uint16_t version;
    uint32_t size;
    bool has;
  } cases[] = {
      {"size 0", 0x0101, 0, false},
      {"size 0xFFFFFFFF", 0x0101, 0xFFFFFFFF, false},
      {"one byte", 0x0101, 1, true},
      {"the largest", 0x0101, kLargestPartConfig, true},
      {"too large to read", 0x0101, kLargestPartConfig + 1, true},
      {"the short map form carries none", 0x0100, 4096, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutDynamicMap(kPartConfigSector, c.size, c.version);
    EXPECT_EQ(device.HasPartConfig(), c.has);
  }
}

TEST_F(Gen113, HasNoPartConfigWhenTheMapCannotBeRead) {
  // Erased flash: the map's version is unknown.
  EXPECT_FALSE(device.HasPartConfig());
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.GetPartConfig(); }),
            (ZqMorvaneThrown{"MvException", "Stored dynamic data map version is new and unknown.", -2}));
}

TEST_F(Gen113, PassesOtherFailuresOfTheMapRead) {
  array->InjectFault({FaultKind::Stall, 0x80});
  // A USB failure says nothing about the map, so it is passed on and not answered with false.
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.HasPartConfig(); }).kind, "UsbException");
}

TEST_F(Gen113, ReadsThePartConfigWhereTheMapPlacesIt) {
  const auto config = zqtest::PatternBytes(kLargestPartConfig, 9);
  PutFlash(kPartConfigSector * 4096, config);
  PutDynamicMap(kPartConfigSector, kLargestPartConfig);
  array->ClearRequests();
  EXPECT_EQ(zqtest::ByteVectorOf(device.GetPartConfig()), config);
  // Over endpoint 0 in this generation: the map (4, 4 and 64 bytes), then 127 chunks of 4096 bytes.
  const auto reads = array->Requests(0xC2);
  // 520192 / 4096 = 127, so the last chunk is a full one too.
  ASSERT_EQ(reads.size(), kMapReads + 127u);
  const auto& first = reads[kMapReads].request;
  // The start address 0x600 * 4096 = 0x600000 is split in two: the low half 0x0000 goes into the
  // value and the high half 0x0060 into the index.
  EXPECT_EQ(first, (VendorRequest{0xC0, 0xC2, 0x0000, 0x0060, 4096, 1000}));
  EXPECT_TRUE(array->runtime.Messages().empty());
}

TEST_F(Gen113, RefusesPartConfigsItCannotRead) {
  // Sector 0x7FF begins at 0x7FF000, so 4097 bytes would end one byte beyond 0x800000. Size
  // 0xFFFFFFFF, which HasPartConfig treats as absent, is reported here as too large.
  struct Case {
    const char* name;
    uint32_t sector;
    uint32_t size;
    ZqMorvaneThrown thrown;
  } cases[] = {
      {"one byte too large",
       kPartConfigSector,
       kLargestPartConfig + 1,
       {"MvException", "Stored device part config size is too large.", -3}},
      {"size 0xFFFFFFFF",
       kPartConfigSector,
       0xFFFFFFFF,
       {"MvException", "Stored device part config size is too large.", -3}},
      {"size 0", kPartConfigSector, 0, {"MvException", "Reading zero bytes.", -43}},
      {"ending past the flash", 0x7FF, 4097, {"MvException", "Flash read out of bounds.", -43}},
      // 0x100000 sectors are 4 GiB: the address must not wrap around to 0.
      {"a sector past 32-bit addresses", 0x100000, 16, {"MvException", "Flash read out of bounds.", -43}},
      {"an erased sector", 0xFFFFFFFF, 16, {"MvException", "Flash read out of bounds.", -43}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PutDynamicMap(c.sector, c.size);
    array->ClearRequests();
    EXPECT_EQ(ZqMorvaneThrownBy([&] { device.GetPartConfig(); }), c.thrown);
    EXPECT_EQ(array->Requests(0xC2).size(), kMapReads) << "only the map was read";
  }
}

TEST_F(Gen113, ReadsTheVendorStatusAsASigned32BitValue) {
  struct Case {
    // The values cover both signs and the lowest 32-bit number; 0x12345678 has four different
    // bytes, so a wrong byte order would show.
    int32_t status;
  } cases[] = {{0}, {5}, {-7}, {0x12345678}, {INT32_MIN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    array->gen1_2To1_5.SetVendorStatus(c.status);
    array->ClearRequests();
    // The single wait does not loop: it sends one request and returns the status as it is, leaving
    // the meaning of a value other than 0 to the caller.
    EXPECT_EQ(device._WaitForInternalOperationCompletion(), c.status);
    const auto requests = array->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request, (VendorRequest{0xC0, 0xE4, 0, 0, 4, 1000}));
  }
}

TEST_F(Gen113, RefusesAVendorStatusReplyOfAnotherLength) {
  for (const int32_t bytes : {3, 0}) {
    SCOPED_TRACE(bytes);
    array->InjectFault({FaultKind::ShortTransfer, 0x80, bytes});
    // Called directly, the wait throws on a short reply with the received byte count as the code.
    // The retry loop tested next catches this.
    EXPECT_EQ(ZqMorvaneThrownBy([&] { device._WaitForInternalOperationCompletion(); }),
              (ZqMorvaneThrown{"MvException", "Vendor status control request returned an unexpected number of bytes.",
                               bytes}));
  }
}

TEST_F(Gen113, WaitsWithRetriesUntilTheDeviceReportsItsOperationDone) {
  struct Case {
    const char* name;
    // Served in order, one per request, and a refused reply uses up its entry too. With {5, 99, 0}
    // and the second reply short, the loop sees 5, a refusal and 0, and so finishes at the third
    // attempt.
    std::vector<int32_t> statuses;
    int shortReplyAt;  // 0: none; else the request (from 1) whose reply comes short
    uint32_t attempts;
    ZqMorvaneThrown thrown;
    size_t requests;
  } cases[] = {
      {"done at once", {0}, 0, 3, {}, 1},
      {"done at the last attempt", {5, 7, 0}, 0, 3, {}, 3},
      {"never done", {5, 7, 9}, 0, 3, {"MvException", "Failed to wait for operation completion with retries.", 9}, 3},
      {"a short reply counts as not done", {5, 99, 0}, 2, 3, {}, 3},
      // The code is the last status the device reported, not the refused reply.
      {"a short reply last",
       {5, 99},
       2,
       2,
       {"MvException", "Failed to wait for operation completion with retries.", 5},
       2},
      {"only short replies", {1}, 1, 1, {"MvException", "Failed to wait for operation completion with retries.", 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, statuses left over from one case would be served to the next.
    array->gen1_2To1_5.comingVendorStatuses.clear();
    array->gen1_2To1_5.QueueVendorStatuses(c.statuses);
    array->gen1_2To1_5.SetVendorStatus(0);
    // The last field is the number of requests to let through first, so shortReplyAt 2 spares one
    // request and cuts the second reply to 2 bytes.
    if (c.shortReplyAt > 0) array->InjectFault({FaultKind::ShortTransfer, 0x80, 2, c.shortReplyAt - 1});
    array->ClearRequests();
    EXPECT_EQ(ZqMorvaneThrownBy([&] { device._WaitForInternalOperationCompletionWithRetries(c.attempts); }), c.thrown);
    EXPECT_EQ(array->Requests(0xE4).size(), c.requests);
  }
}

TEST_F(Gen113, AsksTheDeviceWhetherAConfigurationWriteIsDone) {
  // A zeroed structure still yields a configuration that passes the buffer count check, so the
  // write is sent. The status asked for afterwards is 0, and one question is enough.
  device.SetDmaBufferConfig(MvDmaBufferConfig(_MV_DMA_CONFIG{}));
  auto requests = array->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].request.request, 0xB3);
  EXPECT_EQ(requests[1].request, (VendorRequest{0xC0, 0xE4, 0, 0, 4, 1000}));

  array->gen1_2To1_5.SetVendorStatus(3);
  array->ClearRequests();
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.SetDmaBufferConfig(MvDmaBufferConfig(_MV_DMA_CONFIG{})); }),
            (ZqMorvaneThrown{"MvException", "Failed to wait for operation completion with retries.", 3}));
  // This 3 counts the attempts SetDmaBufferConfig allows; the 3 in the exception is the status set
  // above.
  EXPECT_EQ(array->Requests(0xE4).size(), 3u);
}

TEST(ZqMorvaneDeviceGen1_1_3, Generation1_1_2NeitherAsksTheVendorStatusNorHasAPartConfig) {
  auto array = MakeSimulatedArray();
  ZqMorvaneDeviceGen1_1_2 device(array);
  // A status other than 0 makes a difference: had generation 1.1.2 asked for it, the wait below
  // would return 3.
  array->gen1_2To1_5.SetVendorStatus(3);
  // The constant 0 means done, so a configuration write of generation 1.1.2 never has to retry.
  EXPECT_EQ(device._WaitForInternalOperationCompletion(), 0);
  EXPECT_FALSE(device.HasPartConfig());
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.GetPartConfig(); }).kind, "NotSupported");
  EXPECT_TRUE(array->Requests().empty());
}

}  // namespace

}  // namespace zq_morvane_device_gen1_1_3_test
