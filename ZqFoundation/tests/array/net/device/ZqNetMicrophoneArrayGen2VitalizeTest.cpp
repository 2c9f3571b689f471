#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2FirmwareCensus.h>

#include <zqf/array/description/ZqVirtualFolderArrayStoredFiles.h>
#include <zqf/array/net/protocol/ArrayNetworkRegisterMapping.h>
#include <zqf/array/net/protocol/ZqArrayFlashException.h>
#include <zqf/array/net/protocol/ZqArrayRegisterPacket.h>
#include <zqf/array/net/protocol/ZqNetArrayGen2Record.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/version/ZqVersion.h>

#include "array/net/device/ZqSimulatedBroadcastRelay.h"
#include "array/net/protocol/ZqSimulatedNetArrayGen2.h"
#include "support/ZqErrorText.h"
#include "support/ZqInstantPauses.h"
#include "support/ZqLogCapture.h"
#include "support/ZqNetArrayResources.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zq_net_microphone_array_gen2_vitalize_test {

namespace {

using ZqArrayFlashPacket::kHeaderSize;
using ZqArrayFlashPacket::Read16;

constexpr int kBlockSize = 256;

// A zombie: whatever its status reply says, it answers on its address with a flash of 32 sectors
// of 32 blocks of 256 bytes.
ZqNetworkArrayInformation Zombie(const std::string& address) {
  ZqNetworkArrayInformation information;
  information.address = address;
  information.arrayType = "NN";
  information.firmwareMajor = 10;
  information.firmwareMinor = 9;
  information.flashPageLength = kBlockSize;
  information.flashPagesPerSector = 32;
  information.flashSectorCount = 32;
  return information;
}

struct Report {
  double fraction;
  std::string text;
  bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& report) {
  return out << report.fraction << " \"" << report.text << "\"";
}

const std::vector<Report> kAllSteps = {
    {0.0, "Erasing Info sector and camera calibration"},
    {0.25, "Writing Info sector"},
    {0.5, "Erasing network sector"},
    {0.75, "Writing network sector"},
    {0.85, "Setting firmware to fallback"},
    {0.9, "Rebooting"},
    {1.0, "Done"},
};

// One request as the tests read it: "read registers", "write registers", "erase 4", "write 2/0".
std::string Describe(const std::vector<uint8_t>& request) {
  const int operation = Read16(&request[22]);
  if (Read16(&request[18]) == ZqArrayRegisterPacket::kRegisterAccess) {
    return operation == ZqArrayRegisterPacket::kRead ? "read registers" : "write registers";
  }
  const std::string sector = std::to_string(Read16(&request[24]));
  if (operation == ZqArrayFlashPacket::kErase) return "erase " + sector;
  return (operation == ZqArrayFlashPacket::kWrite ? "write " : "read ") + sector + "/" +
         std::to_string(Read16(&request[26]));
}

// Every request but the register reads of the census.
std::vector<std::string> Changes(const ZqSimulatedNetArrayGen2& array) {
  std::vector<std::string> changes;
  for (const auto& request : array.Requests()) {
    const std::string text = Describe(request);
    if (text != "read registers") changes.push_back(text);
  }
  return changes;
}

std::vector<uint8_t> Payload(const std::vector<uint8_t>& request) {
  return std::vector<uint8_t>(request.begin() + kHeaderSize, request.end());
}

std::string TextAt(const std::vector<uint8_t>& bytes, size_t offset) {
  return std::string(reinterpret_cast<const char*>(&bytes[offset]));
}

// The progress of one vitalization.
struct Progress {
  std::vector<Report> reports;
  ZqMicrophoneArray::ProgressFunction Function() {
    return [this](double fraction, const std::string& text) { reports.push_back({fraction, text}); };
  }
};

class Gen2Vitalize : public testing::Test {
 protected:
  // The register maps of our array types in the platform's array-processing folder.
  bool WriteMaps() { return ZqNetArrayResources::WriteStore(); }

  ZqScopedXdgFolders folders;
  // The pauses between the steps pass at once.
  ZqInstantPauses pauses;
};

ArrayNetworkRegisterMapping VitalizeMap(bool legacy) {
  ArrayNetworkRegisterMapping map(std::make_shared<ZqVirtualFolderArrayStoredFiles>());
  map.LoadFile("P1", legacy ? ZqVersion(10, 9, 4, "") : ZqVersion(11, 1, 82, ""));
  return map;
}

}  // namespace

TEST_F(Gen2Vitalize, RewritesTheOneArrayOnTheNetworkByBroadcast) {
  ZQ_REQUIRE_PROVIDED(WriteMaps(), ZqNetArrayResources::kNotWritten);
  const ArrayNetworkRegisterMapping map = VitalizeMap(false);
  ASSERT_TRUE(map.HasLoadedFile());
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork& network) {
    // Our zombie has no address of its own on the array network: it answers only broadcasts.
    ZqSimulatedNetArrayGen2 array(network, Zombie("10.0.0.202"));
    array.ChangeFlash([](std::vector<uint8_t>& flash) { std::fill(flash.begin(), flash.end(), 0x5A); });
    array.Start();
    ZqSimulatedBroadcastRelay relay(network, {"10.0.0.202"});
    relay.Start();
    ZqLogCapture log;

    Progress progress;
    ZqNetMicrophoneArrayGen2::ZombieVitalize(progress.Function(), false);

    EXPECT_EQ(progress.reports, kAllSteps);
    EXPECT_EQ(Changes(array), (std::vector<std::string>{"erase 0", "erase 4", "write 0/0", "erase 2", "write 2/0",
                                                        "write registers", "erase 0", "write registers"}));
    EXPECT_EQ(log.Count("Parsed new ip address:        10.0.0.201"), 1u);
    EXPECT_EQ(log.Count("Parsed new secondary MAC address: 02:5a:3c:00:00:01"), 1u);

    std::vector<std::vector<uint8_t>> writes;
    for (const auto& request : array.Requests()) {
      const std::string text = Describe(request);
      if (text == "write 0/0" || text == "write 2/0" || text == "write registers") writes.push_back(request);
    }
    ASSERT_EQ(writes.size(), 4u);
    // The info block: the three texts, hashed.
    const std::vector<uint8_t> info = Payload(writes[0]);
    for (const size_t offset : {2, 66, 130}) EXPECT_EQ(TextAt(info, offset), "NO-VIDURIVEV") << offset;
    EXPECT_EQ(info[0], 0);
    EXPECT_EQ(ZqArrayFlashPacket::Read32(&info[kBlockSize - 4]),
              ZqArrayFlashPacket::Checksum(info.data(), kBlockSize - 4));

    // The network block: the addresses at their flash fields, everything else 0.
    const std::vector<uint8_t> written = Payload(writes[1]);
    std::vector<uint8_t> expected(kBlockSize, 0);
    const auto place = [&](const char* field, std::vector<uint8_t> bytes) {
      map.CopyFlashDataAccordingToFlashField(field, expected.data() + map.GetFlashFieldDescription(field).startAddress,
                                             bytes.data());
    };
    place("MAC1", {0x02, 0x5A, 0x3C, 0x00, 0x00, 0x01});
    place("MAC0", {0, 0, 0, 0, 0, 0});
    place("IP_UNI", {10, 0, 0, 201});
    place("IP_MULTI", {225, 0, 0, 201});
    expected[map.GetFlashFieldDescription("CAMERAINFO").startAddress] = map.BuildFlashFieldValueFromFields(
        "CAMERAINFO", {"CAMERAINFO_ENUM_model_standard", "CAMERAINFO_ENUM_typeof_FPGACAMERA"});
    EXPECT_TRUE(std::equal(written.begin(), written.end() - 4, expected.begin()));
    EXPECT_EQ(array.Block(2, 0), written);
    EXPECT_EQ(array.Block(2, 1), std::vector<uint8_t>(kBlockSize, 0xFF));

    // Update mode, then the fallback start.
    const auto mainmode = map.GetRegisterDescription("Mainmode");
    EXPECT_EQ(Read16(&writes[2][28]), mainmode.byteOffset);
    EXPECT_EQ(writes[2][kHeaderSize], map.BuildRegisterValue("Mainmode", "Mainmode_VALUE_UPDATE"));
    EXPECT_EQ(writes[3][kHeaderSize], 0x42);
    EXPECT_EQ(array.Registers()[static_cast<size_t>(mainmode.byteOffset)], 0x42);
    // The first firmware sector and the camera calibration are gone.
    for (const int sector : {0, 4}) EXPECT_EQ(array.Block(sector, 0), std::vector<uint8_t>(kBlockSize, 0xFF)) << sector;
    EXPECT_EQ(array.Block(1, 0), std::vector<uint8_t>(kBlockSize, 0x5A));
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST_F(Gen2Vitalize, LegacyTakesTheRegisterMapOfTheFallbackFirmware) {
  ZQ_REQUIRE_PROVIDED(WriteMaps(), ZqNetArrayResources::kNotWritten);
  // A map of firmware 10.9.4 of its own, with "Mainmode" at address 50.
  const std::filesystem::path maps =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing) /
      ArrayNetworkRegisterMapping::kFolder;
  ASSERT_EQ(zqtest::Run("/usr/bin/python3 -c 'import json, sys; m = json.load(open(sys.argv[1])); "
                        "m[\"map\"][\"Mainmode\"][\"byteoffsets\"] = [50]; json.dump(m, open(sys.argv[2], \"w\"))' " +
                        zqtest::Quoted((maps / "registerMap-P1-10-0-0.json").string()) + " " +
                        zqtest::Quoted((maps / "registerMap-P1-10-9-4.json").string()))
                .exitCode,
            0);
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork& network) {
    ZqSimulatedNetArrayGen2 array(network, Zombie("10.0.0.202"));
    array.Start();
    ZqSimulatedBroadcastRelay relay(network, {"10.0.0.202"});
    relay.Start();
    Progress progress;
    ZqNetMicrophoneArrayGen2::ZombieVitalize(progress.Function(), true);
    EXPECT_EQ(progress.reports, kAllSteps);
    std::vector<int> addresses;
    for (const auto& request : array.Requests()) {
      if (Describe(request) == "write registers") addresses.push_back(Read16(&request[28]));
    }
    EXPECT_EQ(addresses, (std::vector<int>{50, 50}));
    EXPECT_EQ(array.Registers()[50], 0x42);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST_F(Gen2Vitalize, RefusesUnlessExactlyOneArrayAnswers) {
  ZQ_REQUIRE_PROVIDED(WriteMaps(), ZqNetArrayResources::kNotWritten);
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork& network) {
    struct Case {
      const char* what;
      std::vector<std::string> arrays;
      std::string found;
    };
    const Case cases[] = {
        {"two arrays", {"10.0.0.201", "10.0.0.202"}, "2 arrays answered (10.0.0.201, 10.0.0.202)"},
        {"a silent network", {}, "no array answered"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<std::unique_ptr<ZqSimulatedNetArrayGen2>> arrays;
      for (const std::string& address : c.arrays) {
        arrays.push_back(std::make_unique<ZqSimulatedNetArrayGen2>(network, Zombie(address)));
        arrays.back()->Start();
      }
      ZqSimulatedBroadcastRelay relay(network, c.arrays);
      relay.Start();
      Progress progress;
      const std::string error = ZqErrorText<std::runtime_error>(
          [&] { ZqNetMicrophoneArrayGen2::ZombieVitalize(progress.Function(), false); });
      EXPECT_NE(error.find("Exactly one array must be on the array network to be vitalized, but " + c.found +
                           " on 10.0.255.255; nothing was erased"),
                std::string::npos)
          << error;
      EXPECT_TRUE(progress.reports.empty());
      for (const auto& array : arrays) {
        EXPECT_FALSE(array->Requests().empty());
        EXPECT_TRUE(Changes(*array).empty());
      }
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST_F(Gen2Vitalize, FirstFailingStepEndsTheVitalizationLoudly) {
  ZQ_REQUIRE_PROVIDED(WriteMaps(), ZqNetArrayResources::kNotWritten);
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork& network) {
    struct Case {
      const char* what;
      std::string spoilt;  // the request whose replies are spoilt
      bool drop;           // dropped, else its echo changed
      std::string error;   // the exception's text
      std::string logged;
      size_t reports;
      std::vector<std::string> changes;
    };
    const Case cases[] = {
        {"the camera calibration erase times out",
         "erase 4",
         true,
         "ZqArrayFlashTimeoutException erase sector: 4",
         "Failed to erase the camera calibration sector: ZqArrayFlashTimeoutException",
         1,
         {"erase 0", "erase 4"}},
        {"the network write is not echoed",
         "write 2/0",
         false,
         "ZqArrayFlashUnknownError write sector: 2, block: 0, hashed",
         "Failed to write the network sector: ZqArrayFlashUnknownError",
         4,
         {"erase 0", "erase 4", "write 0/0", "erase 2", "write 2/0"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ZqSimulatedNetArrayGen2 array(network, Zombie("10.0.0.202"));
      array.Start();
      ZqSimulatedBroadcastRelay relay(network, {"10.0.0.202"});
      relay.SetReplyFilter([&](const std::string&, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) {
        if (Describe(request) != c.spoilt) return true;
        reply.back() ^= 0x01;
        return !c.drop;
      });
      relay.Start();
      ZqLogCapture log;
      Progress progress;
      EXPECT_EQ(ZqErrorText<ZqArrayFlashException>(
                    [&] { ZqNetMicrophoneArrayGen2::ZombieVitalize(progress.Function(), false); }),
                c.error);
      EXPECT_EQ(log.CountAt(1, c.logged), 1u);
      EXPECT_EQ(progress.reports, std::vector<Report>(kAllSteps.begin(), kAllSteps.begin() + c.reports));
      // Nothing after the failing step: above all the firmware sector stays.
      EXPECT_EQ(Changes(array), c.changes);
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST_F(Gen2Vitalize, LooksEverythingUpBeforeAnyTraffic) {
  // No register map in the store.
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork& network) {
    ZqSimulatedNetArrayGen2 array(network, Zombie("10.0.0.202"));
    array.Start();
    ZqSimulatedBroadcastRelay relay(network, {"10.0.0.202"});
    relay.Start();
    Progress progress;
    EXPECT_EQ(ZqErrorText<ArrayNetworkRegisterNotLoadedException>(
                  [&] { ZqNetMicrophoneArrayGen2::ZombieVitalize(progress.Function(), false); }),
              "ArrayNetworkRegisterMapping::GetFlashRegisterAddress registers not loaded");
    EXPECT_THROW(ZqNetMicrophoneArrayGen2::ZombieVitalize({}, false), std::bad_function_call);
    EXPECT_TRUE(progress.reports.empty());
    EXPECT_TRUE(array.Requests().empty());
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(Gen2BroadcastCensus, ListsEveryArrayThatAnswersTheBroadcast) {
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork& network) {
    EXPECT_TRUE(ZqListArraysAnsweringBroadcast("10.0.255.255", 1, 1, 300).empty());
    ZqSimulatedNetArrayGen2 first(network, Zombie("10.0.0.201"));
    ZqSimulatedNetArrayGen2 second(network, Zombie("10.0.0.202"));
    first.Start();
    second.Start();
    ZqSimulatedBroadcastRelay relay(network, {"10.0.0.201", "10.0.0.202"});
    relay.Start();
    // A reply of another request does not count.
    relay.SetReplyFilter([](const std::string& array, const std::vector<uint8_t>&, std::vector<uint8_t>& reply) {
      if (array == "10.0.0.201") reply[7] ^= 0xFF;
      return true;
    });
    EXPECT_EQ(ZqListArraysAnsweringBroadcast("10.0.255.255", 1, 2, 300), std::set<std::string>{"10.0.0.202"});
    relay.SetReplyFilter({});
    EXPECT_EQ(ZqListArraysAnsweringBroadcast("10.0.255.255", 1, 1, 300),
              (std::set<std::string>{"10.0.0.201", "10.0.0.202"}));
    // Each round asks once, with its own identifier, and only reads registers.
    const auto requests = second.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(Read16(&requests[0][6]), Read16(&requests[1][6]));
    for (const auto& request : requests) {
      EXPECT_EQ(Describe(request), "read registers");
      EXPECT_EQ(request[6], 1);  // the host octet
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(Gen2BroadcastRecord, CountsOnlyTheRepliesOfItsAcceptedSender) {
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork& network) {
    ZqSimulatedNetArrayGen2 other(network, Zombie("10.0.0.201"));
    ZqSimulatedNetArrayGen2 accepted(network, Zombie("10.0.0.202"));
    other.SetRegisters(std::vector<uint8_t>(kBlockSize, 0x11));
    accepted.SetRegisters(std::vector<uint8_t>(kBlockSize, 0x22));
    other.Start();
    accepted.Start();
    // The other array's reply comes first.
    ZqSimulatedBroadcastRelay relay(network, {"10.0.0.201", "10.0.0.202"});
    relay.Start();
    ZqNetworkArrayInformation information = Zombie("10.0.255.255");
    ZqNetArrayGen2Record record(information, "10.0.0.202");
    const std::shared_ptr<ZqDataBlock> image = record.ReadRegisterWithRetry(1);
    EXPECT_EQ(static_cast<const uint8_t*>(image->Data())[0], 0x22);
    EXPECT_EQ(relay.Replies(), 2u);
    record.EraseFlashWithRetry(1, 3);
    EXPECT_EQ(record.ArrayAddress(), "10.0.255.255");
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace zq_net_microphone_array_gen2_vitalize_test
