#include <zqf/array/net/device/ZqNetProductionMicrophoneArrayGen2.h>

#include <zqf/array/net/device/ZqNetFactorySettings.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2_Impl.h>
#include <zqf/array/net/protocol/ZqArrayFlashException.h>
#include <zqf/array/net/protocol/ZqArrayFlashExchange.h>
#include <zqf/array/net/protocol/ZqArrayFlashIOStream.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqKeyValueList.h>

#include "array/net/device/ZqNetProductionTestMaps.h"
#include "array/net/protocol/ZqSimulatedNetArrayGen2.h"
#include "camera/lens/ZqLensLists.h"
#include "support/ZqErrorText.h"
#include "support/ZqPrivateNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_net_production_microphone_array_gen2_test {

namespace {

namespace fs = ZqNetFactorySettings;
using Settings = fs::Settings;
using Production = ZqNetProductionMicrophoneArrayGen2;
using Faults = ZqSimulatedNetArrayGen2::Faults;

constexpr int kBlockSize = 256;
constexpr int kBlocksPerSector = 4;

ZqNetworkArrayInformation P1Array() {
  ZqNetworkArrayInformation information;
  information.address = "10.0.0.201";
  information.arrayType = "P1";
  information.firmwareMajor = 11;
  information.firmwareMinor = 1;
  information.sampleRateCode = 1;
  information.flashPageLength = kBlockSize;
  information.flashPagesPerSector = kBlocksPerSector;
  information.flashSectorCount = 8;
  return information;
}

// A record of the simulated array with one of the test flash maps and a filled identity cache.
std::shared_ptr<ZqNetMicrophoneArrayGen2_Impl> RecordWith(const std::string& flashMap) {
  auto record = std::make_shared<ZqNetMicrophoneArrayGen2_Impl>(P1Array());
  record->mRegisterMap = zqproduction::LoadMaps(flashMap);
  record->mInformationCache.identifier = "10.0.0.201";
  record->mInformationCache.family = "P1";
  record->mInformationCache.serialNumber = "QRY00001";
  record->mInformationCache.articleNumber = "QRY-710-L2-F1";
  record->mInformationCache.revisionNumber = "Y13-B1.2";
  return record;
}

using zqproduction::With;
using zqproduction::Without;

Settings P1Settings() {
  return {{fs::kSerialNumber, "QRY00042"},
          {fs::kArticleNumber, "QRY-710-L2-F1"},
          {fs::kRevisionNumber, "Y14-B2.1"},
          {fs::kFallbackArrayType, "P1"},
          {fs::kInternalCameraType, fs::kBrellixCameraCard},
          {fs::kSamplerate, "33075 Hz"},
          {fs::kDcCardVariant, "DC control card revision C"},
          {fs::kMacAddress0, "02:5a:3c:12:23:02"},
          {fs::kMacAddress1, "02-5A-3C-12-23-03"},
          {fs::kIpAddress, "10.0.1.201"},
          {fs::kMulticastAddress, "225.0.1.201"}};
}

// A block of `kBlockSize` bytes with the checksum of the rest in its last four bytes.
std::vector<uint8_t> Hashed(std::vector<uint8_t> block) {
  block.resize(kBlockSize, 0);
  ZqArrayFlashPacket::Write32(&block[kBlockSize - 4], ZqArrayFlashPacket::Checksum(block.data(), kBlockSize - 4));
  return block;
}

std::vector<uint8_t> Filled(uint8_t value) { return std::vector<uint8_t>(kBlockSize, value); }

// Sector 0 and 2 hold old content, sector 4 an unrelated pattern.
void FillOldContent(ZqSimulatedNetArrayGen2& array) {
  for (int sector : {0, 2, 4}) {
    for (int block = 0; block < kBlocksPerSector; ++block) array.SetBlock(sector, block, Filled(0x5A));
  }
}

// The operations the array was asked for: "r<sector>/<block>", "w<sector>/<block>", "e<sector>".
std::vector<std::string> FlashOperations(const ZqSimulatedNetArrayGen2& array) {
  using namespace ZqArrayFlashPacket;
  std::vector<std::string> operations;
  for (const auto& request : array.Requests()) {
    const int operation = Read16(&request[22]);
    const std::string where = std::to_string(Read16(&request[24]));
    if (operation == kErase)
      operations.push_back("e" + where);
    else
      operations.push_back((operation == kRead ? "r" : "w") + where + "/" + std::to_string(Read16(&request[26])));
  }
  return operations;
}

ZqKeyValueList LensCalibration() {
  return ZqWholeLensList({{"Camera position (x,y,z)", "0.01, -0.02, 0.03"},
                          {"Camera rotation", 0},
                          {"Image sensor x offset", 0.25},
                          {"Image sensor y offset", -0.125},
                          {"LensProjetionKeyValueList", ZqKeyValueList{{"Horizontal opening angle", 62.5}}},
                          {"Factory note", "kept as written"}});
}

// Runs the body with a started simulated P1 array; the reason to skip when no private network.
std::optional<std::string> WithArray(const std::function<void(ZqSimulatedNetArrayGen2&)>& body) {
  return ZqRunInPrivateNetwork({}, [&body](ZqPrivateNetwork& network) {
    ZqSimulatedNetArrayGen2 array(network, P1Array());
    array.Start();
    body(array);
  });
}

}  // namespace

TEST(ZqNetProductionMicrophoneArrayGen2, WritesTheFactorySettingsIntoTheFlashByteForByte) {
  const auto skipped = WithArray([](ZqSimulatedNetArrayGen2& array) {
    FillOldContent(array);
    const auto record = RecordWith(zqproduction::kFullFlashMap);
    // An article longer than its field: stored cut to 63 bytes, kept whole in the cache.
    std::string article = "QRY-710";
    for (int i = 0; i < 30; ++i) article += "-L" + std::to_string(i % 10);
    const Settings settings = With(P1Settings(), fs::kArticleNumber, article);

    EXPECT_EQ(Production::WriteFactorySettingsTo(*record, "P1", settings), "QRY00042");

    std::vector<uint8_t> identity(kBlockSize - 4, 0);
    std::memcpy(&identity[2], "QRY00042", 8);
    std::memcpy(&identity[66], article.data(), 63);
    std::memcpy(&identity[130], "Y14-B2.1", 8);
    EXPECT_EQ(array.Block(0, 0), Hashed(identity));
    std::vector<uint8_t> network(kBlockSize, 0);
    const uint8_t fields[] = {0x02, 0x5A, 0x3C, 0x12, 0x23, 0x02, 0x02, 0x5A, 0x3C, 0x12,
                              0x23, 0x03, 10,   0,    1,    201,  225,  0,    1,    201};
    std::memcpy(network.data(), fields, sizeof(fields));
    network[zqproduction::kCameraAt] = 0x11;
    network[zqproduction::kProductAt] = '1';  // little-endian field
    network[zqproduction::kProductAt + 1] = 'P';
    network[zqproduction::kSampleModeAt] = 0x83;
    network[zqproduction::kVariantAt] = 3;
    EXPECT_EQ(array.Block(2, 0), network);
    for (int block = 1; block < kBlocksPerSector; ++block) {
      EXPECT_EQ(array.Block(0, block), Filled(0xFF)) << block;
      EXPECT_EQ(array.Block(2, block), Filled(0xFF)) << block;
      EXPECT_EQ(array.Block(4, block), Filled(0x5A)) << block;
    }
    // The two sectors, nothing else: no register write, no reboot.
    EXPECT_EQ(FlashOperations(array), (std::vector<std::string>{"e0", "w0/0", "e2", "w2/0"}));
    EXPECT_TRUE(array.Registers() == std::vector<uint8_t>(kBlockSize, 0));

    std::lock_guard<std::mutex> lock(record->mCacheMutex);
    EXPECT_EQ(record->mInformationCache.serialNumber, "QRY00042");
    EXPECT_EQ(record->mInformationCache.articleNumber, article);
    EXPECT_EQ(record->mInformationCache.revisionNumber, "Y14-B2.1");
    EXPECT_EQ(record->mInformationCache.family, "P1");
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetProductionMicrophoneArrayGen2, WritesOnlyTheAddressesWithoutTheOptionalFields) {
  const auto skipped = WithArray([](ZqSimulatedNetArrayGen2& array) {
    FillOldContent(array);
    const auto record = RecordWith(zqproduction::kAddressFlashMap);
    Settings settings = P1Settings();
    for (const char* name : {fs::kFallbackArrayType, fs::kInternalCameraType, fs::kSamplerate, fs::kDcCardVariant}) {
      settings.erase(name);
    }
    EXPECT_EQ(Production::WriteFactorySettingsTo(*record, "P1", settings), "QRY00042");
    std::vector<uint8_t> network(kBlockSize, 0);
    const uint8_t fields[] = {0x02, 0x5A, 0x3C, 0x12, 0x23, 0x02, 0x02, 0x5A, 0x3C, 0x12,
                              0x23, 0x03, 10,   0,    1,    201,  225,  0,    1,    201};
    std::memcpy(network.data(), fields, sizeof(fields));
    EXPECT_EQ(array.Block(2, 0), network);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetProductionMicrophoneArrayGen2, RefusesBadSettingsBeforeTouchingTheFlash) {
  const auto skipped = WithArray([](ZqSimulatedNetArrayGen2& array) {
    FillOldContent(array);
    const auto record = RecordWith(zqproduction::kFullFlashMap);
    struct Case {
      const char* name;
      Settings settings;
      std::string family;
      std::string expected;  // the start of the error text
    };
    const std::string missing = "map::at:  key not found";
    const std::string schema = "Factory settings do not match their schema: ";
    const Case cases[] = {
        {"five MAC groups", With(P1Settings(), fs::kMacAddress0, "02:5A:3C:12:23"), "P1",
         "ZqNetworkUtils::ParseMacAddress MAC address has invalid format:02:5A:3C:12:23"},
        {"MAC digits", With(P1Settings(), fs::kMacAddress1, "02:5A:3C:12:23:0X"), "P1", schema},
        {"IP text", With(P1Settings(), fs::kIpAddress, "10.0.1"), "P1", "Invalid IPv4 address: 10.0.1"},
        {"multicast text", With(P1Settings(), fs::kMulticastAddress, "225.0.1.256"), "P1",
         "Invalid IPv4 address: 225.0.1.256"},
        {"IP outside the array network", With(P1Settings(), fs::kIpAddress, "192.168.1.201"), "P1", schema},
        {"serial of another family", With(P1Settings(), fs::kSerialNumber, "QRA650-00001"), "P1", schema},
        {"serial digits", With(P1Settings(), fs::kSerialNumber, "QRY0042"), "P1", schema},
        {"serial too long", With(P1Settings(), fs::kSerialNumber, "QRY" + std::string(67, '0')), "P1", schema},
        {"revision", With(P1Settings(), fs::kRevisionNumber, "14-B2.1"), "P1", schema},
        {"samplerate", With(P1Settings(), fs::kSamplerate, "48000 Hz"), "P1", schema},
        {"camera", With(P1Settings(), fs::kInternalCameraType, "USB camera"), "P1", schema},
        {"settings of another family", P1Settings(), "T1", schema},
        {"family without formats", P1Settings(), "NN", missing},
        {"no serial", Without(P1Settings(), fs::kSerialNumber), "P1", missing},
        {"no revision", Without(P1Settings(), fs::kRevisionNumber), "P1", missing},
        {"no MAC", Without(P1Settings(), fs::kMacAddress0), "P1", missing},
        {"no IP", Without(P1Settings(), fs::kIpAddress), "P1", missing},
        {"no DC card", Without(P1Settings(), fs::kDcCardVariant), "P1", missing},
        {"no fallback type", Without(P1Settings(), fs::kFallbackArrayType), "P1", missing},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string text = ZqErrorText([&] { Production::WriteFactorySettingsTo(*record, c.family, c.settings); });
      EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << text;
    }
    EXPECT_TRUE(array.Requests().empty());
    EXPECT_EQ(array.Block(0, 0), Filled(0x5A));
    EXPECT_EQ(array.Block(2, 0), Filled(0x5A));
    EXPECT_EQ(record->mInformationCache.serialNumber, "QRY00001");

    // A map without the address fields, or none at all.
    const auto unloaded = std::make_shared<ZqNetMicrophoneArrayGen2_Impl>(P1Array());
    EXPECT_THROW(Production::WriteFactorySettingsTo(*unloaded, "P1", P1Settings()),
                 ArrayNetworkRegisterNotLoadedException);
    EXPECT_TRUE(array.Requests().empty());
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetProductionMicrophoneArrayGen2, RefusesBlocksTooSmallForTheIdentity) {
  ZqNetworkArrayInformation information = P1Array();
  information.flashPageLength = 196;  // 192 bytes of data
  ZqNetMicrophoneArrayGen2_Impl record(information);
  record.mRegisterMap = zqproduction::LoadMaps(zqproduction::kFullFlashMap);
  // Refused before any exchange: no array answers here.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { Production::WriteFactorySettingsTo(record, "P1", P1Settings()); }),
            "Flash block of 192 bytes cannot hold the identity (needs 194)");
}

TEST(ZqNetProductionMicrophoneArrayGen2, PassesFlashFailuresOnAndKeepsTheCache) {
  const auto skipped = WithArray([](ZqSimulatedNetArrayGen2& array) {
    FillOldContent(array);
    const auto record = RecordWith(zqproduction::kFullFlashMap);
    Faults faults;
    faults.busyReplies = 4;  // every attempt of the identity erase
    array.SetFaults(faults);
    EXPECT_THROW(Production::WriteFactorySettingsTo(*record, "P1", P1Settings()), ZqArrayFlashUnknownError);
    EXPECT_EQ(FlashOperations(array), (std::vector<std::string>(4, "e0")));
    EXPECT_EQ(record->mInformationCache.serialNumber, "QRY00001");
    EXPECT_EQ(array.Block(2, 0), Filled(0x5A));
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetProductionMicrophoneArrayGen2, ReadsTheFactorySettingsOfTheNetworkSector) {
  const auto skipped = WithArray([](ZqSimulatedNetArrayGen2& array) {
    std::vector<uint8_t> network(kBlockSize, 0);
    const uint8_t fields[] = {0x0A, 0xBC, 0x00, 0xFF, 0x12, 0x9D, 1, 2, 3, 4, 5, 6, 10, 0, 0, 2, 225, 0, 0, 201};
    std::memcpy(network.data(), fields, sizeof(fields));
    network[zqproduction::kCameraAt] = 0;
    network[zqproduction::kProductAt] = '1';
    network[zqproduction::kProductAt + 1] = 'P';
    network[zqproduction::kVariantAt] = 1;
    array.SetBlock(2, 0, network);
    const auto record = RecordWith(zqproduction::kNoSampleModeFlashMap);
    const Settings identity = {{fs::kSerialNumber, "QRY00001"}, {fs::kArticleNumber, "A"}, {fs::kRevisionNumber, "R"}};
    const Settings expected = {{fs::kSerialNumber, "QRY00001"},
                               {fs::kArticleNumber, "A"},
                               {fs::kRevisionNumber, "R"},
                               {fs::kMacAddress0, "0A:BC:00:FF:12:9D"},
                               {fs::kMacAddress1, "01:02:03:04:05:06"},
                               {fs::kIpAddress, "10.0.0.2"},
                               {fs::kMulticastAddress, "225.0.0.201"},
                               {fs::kFallbackArrayType, "P1"},
                               {fs::kInternalCameraType, fs::kAxisCamera},
                               {fs::kDcCardVariant, "DC control card revision A"}};
    EXPECT_EQ(Production::ReadFactorySettingsFrom(*record, identity), expected);

    // After a write the addresses and the DC card show the new values; fallback and camera
    // type are what the array worked out before, until it is found anew.
    Settings written = P1Settings();
    written.erase(fs::kSamplerate);
    written[fs::kFallbackArrayType] = "P1";
    Production::WriteFactorySettingsTo(*record, "P1", written);
    Settings again = expected;
    again[fs::kMacAddress0] = "02:5A:3C:12:23:02";
    again[fs::kMacAddress1] = "02:5A:3C:12:23:03";
    again[fs::kIpAddress] = "10.0.1.201";
    again[fs::kMulticastAddress] = "225.0.1.201";
    again[fs::kDcCardVariant] = "DC control card revision C";
    EXPECT_EQ(Production::ReadFactorySettingsFrom(*record, identity), again);
    // A fresh record sees the written camera type.
    const auto fresh = RecordWith(zqproduction::kNoSampleModeFlashMap);
    EXPECT_EQ(Production::ReadFactorySettingsFrom(*fresh, identity).at(fs::kInternalCameraType),
              fs::kBrellixCameraCard);

    // An unknown DC card byte gives no entry.
    network[zqproduction::kVariantAt] = 0x77;
    array.SetBlock(2, 0, network);
    EXPECT_EQ(Production::ReadFactorySettingsFrom(*fresh, identity).count(fs::kDcCardVariant), 0u);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetProductionMicrophoneArrayGen2, StoresTheCameraLensInSectorFour) {
  const auto skipped = WithArray([](ZqSimulatedNetArrayGen2& array) {
    FillOldContent(array);
    const auto record = RecordWith(zqproduction::kFullFlashMap);
    const auto lens = std::make_shared<const CameraLens>(LensCalibration(), "QRY00001");
    Production::WriteCameraLensTo(record, {lens});

    // The sector holds the content length and the binary form of the lens's list, in hashed
    // blocks; the rest of the last block and the blocks after it are zero.
    const ZqHeapDataBlock body = ZqBinaryWriter::WriteKeyValueList(lens->AsList());
    std::vector<uint8_t> content(4);
    ZqArrayFlashPacket::Write32(content.data(), static_cast<uint32_t>(body.Size()));
    const auto* bytes = static_cast<const uint8_t*>(body.Data());
    content.insert(content.end(), bytes, bytes + body.Size());
    ASSERT_LT(content.size(), static_cast<size_t>(kBlockSize - 4) * kBlocksPerSector);
    size_t used = 0;
    for (int block = 0; block < kBlocksPerSector; ++block) {
      const std::vector<uint8_t> stored = array.Block(4, block);
      if (used >= content.size()) {
        EXPECT_TRUE(stored == Filled(0xFF) || stored == Hashed({})) << block;
        continue;
      }
      const size_t count = std::min<size_t>(kBlockSize - 4, content.size() - used);
      EXPECT_EQ(stored, Hashed(std::vector<uint8_t>(content.begin() + used, content.begin() + used + count))) << block;
      used += count;
    }
    // Sectors 0 and 2 untouched; no register write.
    EXPECT_EQ(array.Block(0, 0), Filled(0x5A));
    EXPECT_EQ(array.Block(2, 0), Filled(0x5A));
    EXPECT_TRUE(array.Registers() == std::vector<uint8_t>(kBlockSize, 0));

    // A new record of the array reads the same lens back.
    const auto fresh = RecordWith(zqproduction::kFullFlashMap);
    const auto read = fresh->GetCameraLens("QRY00001");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->AsList(), lens->AsList());
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetProductionMicrophoneArrayGen2, RefusesAnyButOneLens) {
  const auto skipped = WithArray([](ZqSimulatedNetArrayGen2& array) {
    const auto record = RecordWith(zqproduction::kFullFlashMap);
    const auto lens = std::make_shared<const CameraLens>(LensCalibration(), "QRY00001");
    const std::vector<std::vector<std::shared_ptr<const CameraLens>>> lists = {{}, {lens, lens}, {nullptr}};
    for (const auto& lenses : lists) {
      EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { Production::WriteCameraLensTo(record, lenses); }),
                "Only one camera lens is supported")
          << lenses.size();
    }
    EXPECT_TRUE(array.Requests().empty());
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetProductionMicrophoneArrayGen2, PassesAFailedLensWriteToTheCaller) {
  const auto skipped = WithArray([](ZqSimulatedNetArrayGen2& array) {
    FillOldContent(array);
    const auto record = RecordWith(zqproduction::kFullFlashMap);
    Faults faults;
    faults.busyReplies = 100;
    array.SetFaults(faults);
    const auto lens = std::make_shared<const CameraLens>(LensCalibration(), "QRY00001");
    // The stream's close raises it; nothing is written after the failed erase.
    EXPECT_THROW(Production::WriteCameraLensTo(record, {lens}), ZqArrayFlashException);
    EXPECT_EQ(FlashOperations(array), (std::vector<std::string>(ZqArrayFlashIOStream::kWriteRetries, "e4")));
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace zq_net_production_microphone_array_gen2_test
