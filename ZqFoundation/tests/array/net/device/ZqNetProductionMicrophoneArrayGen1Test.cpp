#include <zqf/array/net/device/ZqNetProductionMicrophoneArrayGen1.h>

#include <zqf/array/net/device/ZqNetFactorySettings.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen1_Impl.h>
#include <zqf/array/net/protocol/ZqArrayFlashExchange.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqKeyValueList.h>

#include "array/net/protocol/ZqSimulatedNetArray.h"
#include "camera/lens/ZqLensLists.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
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

namespace zq_net_production_microphone_array_gen1_test {

namespace {

namespace fs = ZqNetFactorySettings;
using Settings = fs::Settings;
using Production = ZqNetProductionMicrophoneArrayGen1;

constexpr int kBlocksPerSector = 4;

ZqNetworkArrayInformation C1Array(int blockSize) {
  ZqNetworkArrayInformation information;
  information.address = "10.0.0.201";
  information.arrayType = "C1";
  information.firmwareMajor = 7;
  information.firmwareMinor = 206;
  information.flashPageLength = static_cast<uint16_t>(blockSize);
  information.flashPagesPerSector = kBlocksPerSector;
  information.flashSectorCount = 8;
  return information;
}

// Generation-1 arrays live on the narrow array network, where 10.0.0.255 is the broadcast.
ZqPrivateNetworkOptions NarrowNetwork() {
  ZqPrivateNetworkOptions options;
  options.prefixLength = 24;
  return options;
}

std::shared_ptr<ZqNetMicrophoneArrayGen1_Impl> RecordOf(const ZqNetworkArrayInformation& information) {
  auto record = std::make_shared<ZqNetMicrophoneArrayGen1_Impl>(information);
  record->mInformationCache.identifier = "10.0.0.201";
  record->mInformationCache.family = "C1";
  record->mInformationCache.serialNumber = "QRA00001";
  return record;
}

// An article longer than either layout's field.
const std::string kLongArticle = "QRA-620-S-" + std::string(300, 'A');

Settings C1Settings() {
  return {
      {fs::kSerialNumber, "QRA00042"}, {fs::kArticleNumber, kLongArticle}, {fs::kRevisionNumber, "A10-2.3-2.4-0.0*"}};
}

std::vector<std::string> FlashOperations(const ZqSimulatedNetArray& array) {
  std::vector<std::string> operations;
  for (const auto& request : array.FlashRequests()) {
    const std::string where = std::to_string(request.sector);
    if (request.operation == ZqArrayFlashPacket::kErase)
      operations.push_back("e" + where);
    else
      operations.push_back((request.operation == ZqArrayFlashPacket::kRead ? "r" : "w") + where + "/" +
                           std::to_string(request.block));
  }
  return operations;
}

std::optional<std::string> WithArray(int blockSize, const std::function<void(ZqSimulatedNetArray&)>& body) {
  return ZqRunInPrivateNetwork(NarrowNetwork(), [&](ZqPrivateNetwork& network) {
    ZqSimulatedNetArray array(network, C1Array(blockSize));
    for (int sector : {0, 4}) {
      for (int block = 0; block < kBlocksPerSector; ++block) {
        array.SetBlock(sector, block, std::vector<uint8_t>(blockSize, 0x5A));
      }
    }
    array.Start();
    body(array);
  });
}

struct IdentityLayout {
  int blockSize;
  size_t articleAt, articleLimit, revisionAt;
};

// One layout per test: a test makes one private network, since a process that already runs
// threads cannot enter a new one.
void ExpectIdentityWrittenInLayout(const IdentityLayout& c) {
  const auto skipped = WithArray(c.blockSize, [&c](ZqSimulatedNetArray& array) {
    const auto record = RecordOf(array.Information());
    EXPECT_EQ(Production::WriteFactorySettingsTo(*record, "C1", C1Settings()), "QRA00042");

    std::vector<uint8_t> identity(c.blockSize - 4, 0);
    std::memcpy(&identity[2], "QRA00042", 8);
    std::memcpy(&identity[c.articleAt], kLongArticle.data(), c.articleLimit);
    std::memcpy(&identity[c.revisionAt], "A10-2.3-2.4-0.0*", 16);
    EXPECT_EQ(array.Block(0, 0), array.HashedBlock(identity));
    EXPECT_EQ(array.Block(0, 1), std::vector<uint8_t>(c.blockSize, 0xFF));
    EXPECT_EQ(array.Block(4, 0), std::vector<uint8_t>(c.blockSize, 0x5A));
    // No network settings, no reboot: the identity sector only.
    EXPECT_EQ(FlashOperations(array), (std::vector<std::string>{"e0", "w0/0"}));

    std::lock_guard<std::mutex> lock(record->mCacheMutex);
    EXPECT_EQ(record->mInformationCache.serialNumber, "QRA00042");
    EXPECT_EQ(record->mInformationCache.articleNumber, kLongArticle);
    EXPECT_EQ(record->mInformationCache.revisionNumber, "A10-2.3-2.4-0.0*");
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

// 1024-byte blocks hold the wide layout; the array reads every other size at 66 and 130.
TEST(ZqNetProductionMicrophoneArrayGen1, WritesTheIdentityInTheLayoutOfTheBlockSize) {
  ExpectIdentityWrittenInLayout(IdentityLayout{1024, 258, 255, 514});
}

TEST(ZqNetProductionMicrophoneArrayGen1, WritesTheIdentityInTheNarrowLayoutOfSmallerBlocks) {
  ExpectIdentityWrittenInLayout(IdentityLayout{512, 66, 63, 130});
}

TEST(ZqNetProductionMicrophoneArrayGen1, RefusesBadSettingsBeforeTouchingTheFlash) {
  const auto skipped = WithArray(1024, [](ZqSimulatedNetArray& array) {
    const auto record = RecordOf(array.Information());
    struct Case {
      const char* name;
      Settings settings;
      const char* type;
      std::string expected;
    };
    const std::string schema = "Factory settings do not match their schema: ";
    const std::string missing = "map::at:  key not found";
    Settings badSerial = C1Settings();
    badSerial[fs::kSerialNumber] = "QRA0042";
    Settings otherArticle = C1Settings();
    otherArticle[fs::kArticleNumber] = "QRA-610-S-ODFAI";
    Settings noRevision = C1Settings();
    noRevision.erase(fs::kRevisionNumber);
    const Case cases[] = {
        {"serial digits", badSerial, "C1", schema},
        {"article of another type", otherArticle, "C1", schema},
        {"type without formats", C1Settings(), "B1", missing},
        {"no revision", noRevision, "C1", missing},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string text = ZqErrorText([&] { Production::WriteFactorySettingsTo(*record, c.type, c.settings); });
      EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << text;
    }
    EXPECT_TRUE(array.FlashRequests().empty());
    EXPECT_EQ(record->mInformationCache.serialNumber, "QRA00001");
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetProductionMicrophoneArrayGen1, RefusesBlocksTooSmallForTheIdentity) {
  ZqNetMicrophoneArrayGen1_Impl record(C1Array(128));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { Production::WriteFactorySettingsTo(record, "C1", C1Settings()); }),
            "Flash block of 124 bytes cannot hold the identity (needs 194)");
}

TEST(ZqNetProductionMicrophoneArrayGen1, StoresTheCameraLensInSectorFour) {
  const auto skipped = WithArray(1024, [](ZqSimulatedNetArray& array) {
    const auto record = RecordOf(array.Information());
    const ZqKeyValueList calibration =
        ZqWholeLensList({{"Camera position (x,y,z)", "0.0, 0.1, 0.0"},
                         {"LensProjetionKeyValueList", ZqKeyValueList{{"Horizontal opening angle", 48.0}}}});
    const auto lens = std::make_shared<const CameraLens>(calibration, "QRA00001");

    for (const auto& lenses :
         std::vector<std::vector<std::shared_ptr<const CameraLens>>>{{}, {lens, lens}, {nullptr}}) {
      EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { Production::WriteCameraLensTo(record, lenses); }),
                "Need to have only one lens for this array");
    }
    EXPECT_TRUE(array.FlashRequests().empty());

    Production::WriteCameraLensTo(record, {lens});
    const ZqHeapDataBlock body = ZqBinaryWriter::WriteKeyValueList(lens->AsList());
    ASSERT_LT(body.Size(), 1000u);
    std::vector<uint8_t> content(4);
    ZqArrayFlashPacket::Write32(content.data(), static_cast<uint32_t>(body.Size()));
    const auto* bytes = static_cast<const uint8_t*>(body.Data());
    content.insert(content.end(), bytes, bytes + body.Size());
    EXPECT_EQ(array.Block(4, 0), array.HashedBlock(content));
    EXPECT_EQ(FlashOperations(array), (std::vector<std::string>{"e4", "w4/0"}));
    EXPECT_EQ(array.Block(0, 0), std::vector<uint8_t>(1024, 0x5A));
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetProductionMicrophoneArrayGen1, OnlyWarnsWhenAskedToVitalize) {
  ZqLogCapture log;
  // The view does not reach its array for this.
  Production production(nullptr);
  EXPECT_NO_THROW(production.VitalizeArray());
  EXPECT_EQ(log.CountAt(2, "Generation 1 network array does not support vitalizing"), 1u);
}

}  // namespace zq_net_production_microphone_array_gen1_test
