/*
 * Runs whole firmware upgrades of one device object against a simulated array and checks what they
 * leave: the requests sent, the flash content, the progress reports, the log and the in-progress
 * state. UpgradeBench pairs array and device, remembers how many requests came before the upgrade,
 * and records reports through a callback that a test can extend to inject faults or a second
 * upgrade midway. Expected values come from srec_cat's reading of the plain release, turned into a
 * request list by UpgradeChanges and into flash blocks by ExpectImageInFlash. The tests cover
 * success, refusal before the first change, and failure partway.
 */
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2.h>

#include <zqf/array/net/protocol/ZqArrayFlashException.h>
#include <zqf/array/net/protocol/ZqArrayRegisterPacket.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/version/ZqVersion.h>

#include "array/net/protocol/ZqSimulatedNetArrayGen2.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqNetArrayFirmwareResources.h"
#include "support/ZqNetArrayResources.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zq_net_microphone_array_gen2_firmware_upgrade_test {

namespace {

namespace Firmware = ZqNetArrayFirmwareResources;
using ZqArrayFlashPacket::Read16;

constexpr int kBlockSize = 256;
// Image addresses give a sector 64 KiB, but this flash has 64 blocks of 256 bytes, 16 KiB, in
// each; addresses from 0x4000 up within a sector have no block here.
constexpr int kBlocksPerSector = 64;
constexpr int kSectors = 32;
constexpr const char* kReading = "Reading flash image";
constexpr const char* kUpdateMode = "Setting array in FW upgrade mode";
constexpr const char* kErasing = "Erasing old firmware image";
constexpr const char* kWriting = "Writing new firmware image";
constexpr const char* kDone = "Firmware upgrade done";

ZqNetworkArrayInformation Gen2Array(const std::string& type, uint8_t major, uint8_t minor, uint8_t build,
                                    uint16_t sectors = kSectors) {
  ZqNetworkArrayInformation information;
  information.address = "10.0.0.201";
  information.arrayType = type;
  information.firmwareMajor = major;
  information.firmwareMinor = minor;
  information.firmwareBuild = build;
  information.sampleRateCode = 1;
  information.flashPageLength = kBlockSize;
  information.flashPagesPerSector = kBlocksPerSector;
  information.flashSectorCount = sectors;
  return information;
}

struct Report {
  double fraction;
  std::string text;
};

// "erase 3", "write 1/7", "write registers"; the flash and register reads are left out.
std::vector<std::string> Changes(const std::vector<std::vector<uint8_t>>& requests, size_t from = 0) {
  std::vector<std::string> changes;
  for (size_t i = from; i < requests.size(); ++i) {
    const std::vector<uint8_t>& request = requests[i];
    // Offset 18 tells register from flash requests, 22 holds the operation, 24 the sector and 26
    // the block. A request that is sent again shows up again, so retries can be counted in the
    // result.
    const int operation = Read16(&request[22]);
    if (Read16(&request[18]) == ZqArrayRegisterPacket::kRegisterAccess) {
      if (operation == ZqArrayRegisterPacket::kWrite) changes.push_back("write registers");
    } else if (operation == ZqArrayFlashPacket::kErase) {
      changes.push_back("erase " + std::to_string(Read16(&request[24])));
    } else if (operation == ZqArrayFlashPacket::kWrite) {
      changes.push_back("write " + std::to_string(Read16(&request[24])) + "/" + std::to_string(Read16(&request[26])));
    }
  }
  return changes;
}

// The changes an upgrade with the image `binary` (srec_cat's bytes) makes: update mode, the
// erase of sectors 0 to 31, then the blocks that hold data, last first.
std::vector<std::string> UpgradeChanges(const std::vector<uint8_t>& binary) {
  std::vector<std::string> changes = {"write registers"};
  for (int sector = 0; sector < 32; ++sector) changes.push_back("erase " + std::to_string(sector));
  std::vector<std::string> writes;
  for (size_t at = 0; at < binary.size(); at += kBlockSize) {
    const auto end = binary.begin() + static_cast<long>(std::min(binary.size(), at + kBlockSize));
    // A block of zeros is a gap in the image and is not written; it stays erased.
    if (std::any_of(binary.begin() + static_cast<long>(at), end, [](uint8_t b) { return b != 0; })) {
      // Offset 0x30100 becomes sector 3, block 1.
      writes.push_back("write " + std::to_string(at >> 16) + "/" + std::to_string((at >> 8) & 0xFF));
    }
  }
  // Going backwards leaves block 0/0 for the end, so an upgrade that breaks off before its last
  // write leaves that block erased.
  changes.insert(changes.end(), writes.rbegin(), writes.rend());
  return changes;
}

// The flash sectors 0 to 31 after that upgrade: the data blocks as srec_cat reads them (the
// fixtures' pattern bytes are never 0, so a block with data has a byte other than 0), zero
// behind the image's end, every other block erased.
void ExpectImageInFlash(const ZqSimulatedNetArrayGen2& array, const std::vector<uint8_t>& binary) {
  // The bench puts blocks of its own at 0/0 and 2/0 before the upgrade, so this also shows that
  // the old content is gone.
  for (int sector = 0; sector < kSectors; ++sector) {
    for (int block = 0; block < kBlocksPerSector; ++block) {
      const size_t at = (static_cast<size_t>(sector) << 16) | (static_cast<size_t>(block) << 8);
      // A last block of 44 bytes is expected with 212 zeros behind them, not with 0xFF.
      std::vector<uint8_t> expected(kBlockSize, 0);
      if (at < binary.size()) {
        std::copy(binary.begin() + static_cast<long>(at),
                  binary.begin() + static_cast<long>(std::min(binary.size(), at + kBlockSize)), expected.begin());
      }
      // Only zeros here means a gap or an offset past the image's end, so the block keeps the 0xFF
      // of the erase.
      if (std::all_of(expected.begin(), expected.end(), [](uint8_t b) { return b == 0; })) {
        expected.assign(kBlockSize, 0xFF);
      }
      ASSERT_EQ(array.Block(sector, block), expected) << "sector " << sector << ", block " << block;
    }
  }
}

// The reports an upgrade of `chunks` chunks makes after reading, in order.
void ExpectUpgradeReports(const std::vector<Report>& reports, size_t chunks) {
  // Reading fills 0 to 0.05, erasing adds 1/64 for each of the 32 sectors up to 0.55, and writing
  // shares the remaining 0.45 among the chunks. With 20 chunks the second write reports 0.55 +
  // 0.45 * 2 / 20 = 0.595.
  size_t i = 0;
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].fraction, 0.0);
  double last = 0.0;
  // Only the reading reports may vary in number; they must not go down and must end at 0.05.
  for (; i < reports.size() && reports[i].text == kReading; ++i) {
    EXPECT_GE(reports[i].fraction, last);
    last = reports[i].fraction;
  }
  EXPECT_DOUBLE_EQ(last, 0.05);
  std::vector<std::pair<double, std::string>> expected = {{0.05, kUpdateMode}, {0.05, kErasing}};
  for (int sector = 0; sector < 32; ++sector) expected.emplace_back(0.05 + (sector + 1) / 64.0, kErasing);
  for (size_t k = 1; k <= chunks; ++k) expected.emplace_back(0.55 + 0.45 * k / chunks, kWriting);
  expected.emplace_back(1.0, kDone);
  // Without this check the loop below could run past the reports; 20 chunks give 2 + 32 + 20 + 1 =
  // 55 of them.
  ASSERT_EQ(reports.size() - i, expected.size());
  for (size_t k = 0; k < expected.size(); ++k, ++i) {
    EXPECT_NEAR(reports[i].fraction, expected[k].first, 1e-12) << k;
    EXPECT_EQ(reports[i].text, expected[k].second) << k;
  }
}

// One array on the private network with its device object; the array's network sector names
// its status reply's type ("NN": no type).
struct UpgradeBench {
  // The order matters: the blocks are set and the array started before the device is constructed,
  // and the requests are counted last, so Changes leaves out whatever construction sent.
  UpgradeBench(const ZqPrivateNetwork& network, const ZqNetworkArrayInformation& information)
      : array(network, information) {
    ZqNetArrayResources::NetworkSector sector;
    sector.productId = information.arrayType == "NN" ? "" : information.arrayType;
    array.SetBlock(2, 0, ZqNetArrayResources::NetworkSectorBlock(sector, kBlockSize));
    array.SetBlock(0, 0, ZqNetArrayResources::InfoSectorBlock("QRY-00001", "ART-1", "REV-1", kBlockSize));
    array.Start();
    device = std::make_unique<ZqNetMicrophoneArrayGen2>(information);
    constructed = array.Requests().size();
  }
  // The qualified name is needed because the member hides the free function.
  std::vector<std::string> Changes() const {
    return zq_net_microphone_array_gen2_firmware_upgrade_test::Changes(array.Requests(), constructed);
  }
  // The returned function holds this, so the bench must stay where it is while an upgrade runs. It
  // records the report first, then checks the state, then calls onReport, so a test's hook runs
  // with its own report already stored.
  ZqMicrophoneArray::ProgressFunction Recorder() {
    return [this](double fraction, const std::string& text) {
      reports.push_back({fraction, text});
      upgradingSeen = upgradingSeen && device->FirmwareUpgradeInProgress();
      if (onReport) onReport(fraction, text);
    };
  }

  // Declared before the device so that it is destroyed after it.
  ZqSimulatedNetArrayGen2 array;
  std::unique_ptr<ZqNetMicrophoneArrayGen2> device;
  size_t constructed = 0;
  std::vector<Report> reports;
  // Starts true and stays false once a report came while the device did not claim to be upgrading;
  // without reports it says nothing.
  bool upgradingSeen = true;
  std::function<void(double, const std::string&)> onReport;
};

class Gen2FirmwareUpgrade : public testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_TOOL("srec_cat");
    ZQ_REQUIRE_PROVIDED(ZqNetArrayResources::WriteStore(), ZqNetArrayResources::kNotWritten);
    // The device takes its releases from the store, while the plain copies serve srec_cat and the
    // tests that pass an image themselves.
    ZQ_REQUIRE_PROVIDED(Firmware::WriteStore() && Firmware::WritePlain(plain.Path()), Firmware::kNotWritten);
  }
  // The expected bytes come from srec_cat and not from the project's own reader, so a mistake in
  // that reader cannot hide in both sides. If srec_cat fails, the test is marked failed and goes
  // on with no bytes.
  std::vector<uint8_t> Binary(const std::string& type, const std::string& version) {
    const std::optional<std::vector<uint8_t>> binary =
        Firmware::SrecCatBinary(plain / Firmware::ReleasePath(type, version));
    EXPECT_TRUE(binary);
    return binary.value_or(std::vector<uint8_t>());
  }
  std::shared_ptr<ZqInputStream> Stream(const std::filesystem::path& file) {
    return ZqFileIoStream::Open(file, ZqStream::Mode::Read);
  }

  ZqScopedXdgFolders folders;
  ZqTestTempFolder plain;
};

}  // namespace

TEST_F(Gen2FirmwareUpgrade, WritesTheNewestReleaseIntoTheFlashLastBlockFirst) {
  const std::vector<uint8_t> binary = Binary("P1", "11.3.0");
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork& network) {
    UpgradeBench bench(network, Gen2Array("P1", 11, 1, 82));
    const auto [required, newest] = bench.device->RequiresFirmwareUpgrade();
    EXPECT_TRUE(required);
    EXPECT_EQ(newest.version.ToString(ZqVersion::Full), "11.3.0 - P1");
    EXPECT_TRUE(bench.device->SupportsFirmwareUpgrade());
    EXPECT_TRUE(bench.device->RequiresSingleArrayFirmwareUpgrade());
    ZqLogCapture log;

    // No image and a default version ask for the newest listed release.
    bench.device->PerformFirmwareUpgrade(bench.Recorder(), nullptr, ZqVersion());

    EXPECT_EQ(bench.Changes(), UpgradeChanges(binary));
    ExpectImageInFlash(bench.array, binary);
    ExpectUpgradeReports(bench.reports, 20);
    EXPECT_TRUE(bench.upgradingSeen);
    EXPECT_FALSE(bench.device->FirmwareUpgradeInProgress());
    EXPECT_EQ(log.Count(": Starting firmware upgrade"), 1u);
    EXPECT_EQ(log.Count(" Firmware updated"), 1u);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST_F(Gen2FirmwareUpgrade, WritesARequestedReleaseOrACallersImage) {
  const std::vector<uint8_t> fallback = Binary("P1", "10.9.4");
  const std::vector<uint8_t> release = Binary("P1", "11.1.82");
  const std::filesystem::path releaseFile = plain / Firmware::ReleasePath("P1", "11.1.82");
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork& network) {
    {
      SCOPED_TRACE("an image of three chunks, requested by its version");
      UpgradeBench bench(network, Gen2Array("P1", 11, 3, 0));
      EXPECT_FALSE(bench.device->RequiresFirmwareUpgrade().first);
      // A requested version may be older than the installed one, even though
      // RequiresFirmwareUpgrade says no upgrade is needed.
      bench.device->PerformFirmwareUpgrade(bench.Recorder(), nullptr, ZqVersion(10, 9, 4, ""));
      const std::vector<std::string> changes = bench.Changes();
      ASSERT_EQ(changes.size(), 1u + 32u + 3u);
      EXPECT_EQ(std::vector<std::string>(changes.end() - 3, changes.end()),
                (std::vector<std::string>{"write 0/2", "write 0/1", "write 0/0"}));
      ExpectImageInFlash(bench.array, fallback);
      ExpectUpgradeReports(bench.reports, 3);
      ASSERT_GE(bench.reports.size(), 4u);
      // The last four reports are the three writes and the final one: 0.55 + 0.45 / 3 = 0.7, then
      // 0.85, 1.0 and 1.0 again.
      EXPECT_NEAR(bench.reports[bench.reports.size() - 4].fraction, 0.7, 1e-12);
      EXPECT_NEAR(bench.reports[bench.reports.size() - 3].fraction, 0.85, 1e-12);
    }
    for (const ZqVersion& version : {ZqVersion(11, 1, 82, " - P1"), ZqVersion(11, 1, 82, "")}) {
      SCOPED_TRACE("the caller's image of " + version.ToString(ZqVersion::Full));
      UpgradeBench bench(network, Gen2Array("P1", 11, 3, 0));
      bench.device->PerformFirmwareUpgrade({}, Stream(releaseFile), version);
      EXPECT_EQ(bench.Changes(), UpgradeChanges(release));
      ExpectImageInFlash(bench.array, release);
      EXPECT_FALSE(bench.device->FirmwareUpgradeInProgress());
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST_F(Gen2FirmwareUpgrade, RefusesAnImageThatDoesNotFitBeforeTouchingTheArray) {
  const std::filesystem::path release = plain / Firmware::ReleasePath("P1", "11.1.82");
  const std::filesystem::path beyond = plain / "beyond.hex";
  // 0x210000 lies in sector 0x21 = 33, two past the last one that is erased, 31.
  ASSERT_TRUE(Firmware::WriteImage(beyond, "0x0+512,0x210000+256", "P1", "11.1.82"));
  // A release whose first data record carries a wrong checksum.
  std::string text = ZqTestTempFolder::ReadFile(release);
  // The search needs a line start followed by a record of 0x20 = 32 bytes; + 1 steps over the line
  // break. Behind the colon come 2 digits of length, 4 of address and 2 of type, so index 9 is the
  // first data digit. Changing it leaves the record well formed with a checksum that no longer
  // fits.
  const size_t record = text.find("\n:20") + 1;
  text[record + 9] = text[record + 9] == '0' ? '1' : '0';
  const std::filesystem::path corrupt = plain / "corrupt.hex";
  ZqTestTempFolder::WriteFile(corrupt, text);
  const std::filesystem::path empty = plain / "empty.hex";
  ZqTestTempFolder::WriteFile(empty, "");

  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork& network) {
    struct Case {
      const char* what;
      std::filesystem::path image;  // none: the listed release
      ZqVersion version;
      std::string error;
    };
    const Case cases[] = {
        {"no version", release, ZqVersion(), "Firmware version of the image not given"},
        {"a release of another type", release, ZqVersion(11, 2, 5, " - Sx"),
         "Firmware image of version 11.2.5 - Sx is not a release for this array"},
        {"the numbers of a release with another type", release, ZqVersion(11, 1, 82, " - Sx"),
         "Firmware image of version 11.1.82 - Sx is not a release for this array"},
        {"a version that is not released", release, ZqVersion(11, 1, 83, ""),
         "Firmware image of version 11.1.83 is not a release for this array"},
        {"data beyond sector 31", beyond, ZqVersion(11, 1, 82, ""),
         "Firmware image does not fit the array's flash: sector 33, block 0"},
        {"a corrupt record", corrupt, ZqVersion(11, 1, 82, ""), "ArrayFlashImage line checksum is wrong: "},
        {"an empty image", empty, ZqVersion(11, 1, 82, ""), "Firmware image holds no data"},
        {"an unknown requested version", {}, ZqVersion(12, 0, 0, ""), "Firmware version not found"},
    };
    // All cases share one bench, which works because each refusal has to leave the array unchanged
    // and the upgrading state cleared; a state left set would change the next case's error.
    UpgradeBench bench(network, Gen2Array("P1", 11, 1, 82));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string error = ZqErrorText<std::runtime_error>([&] {
        bench.device->PerformFirmwareUpgrade(bench.Recorder(), c.image.empty() ? nullptr : Stream(c.image), c.version);
      });
      EXPECT_EQ(error.substr(0, c.error.size()), c.error);
      EXPECT_TRUE(bench.Changes().empty());
      EXPECT_FALSE(bench.device->FirmwareUpgradeInProgress());
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST_F(Gen2FirmwareUpgrade, RefusesAnArrayWhoseFlashCannotHoldTheImage) {
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork& network) {
    // Sectors 0 to 15 would be erased before the erase of sector 16 failed.
    UpgradeBench bench(network, Gen2Array("P1", 11, 1, 82, 16));
    EXPECT_EQ(ZqErrorText<std::runtime_error>(
                  [&] { bench.device->PerformFirmwareUpgrade(bench.Recorder(), nullptr, ZqVersion()); }),
              "Firmware image needs 32 sectors of 256-byte blocks; the array has 16 sectors of 256-byte blocks");
    EXPECT_TRUE(bench.Changes().empty());
    EXPECT_FALSE(bench.device->FirmwareUpgradeInProgress());
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST_F(Gen2FirmwareUpgrade, FailuresEndTheUpgradeAndClearTheUpgradingState) {
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork& network) {
    using Faults = ZqSimulatedNetArrayGen2::Faults;
    struct Case {
      const char* what;
      Report at;  // the report after which the faults start
      Faults faults;
      std::string error;
      std::vector<std::string> lastChanges;
    };
    // Three busy replies are enough to end an erase, and five dropped ones to end a register or
    // block write, as the repeated entries below show.
    Faults busy;
    busy.busyReplies = 3;
    Faults silentRegisters;
    silentRegisters.dropReplies = 5;
    Faults silentWrite;
    silentWrite.dropReplies = 5;
    // Each fault starts with a report, so it hits the step after it: 0.05 + 5 / 64 follows the
    // erase of sector 4, so sector 5 is the busy one; 0.55 + 0.45 / 20 follows the first write,
    // 3/1, so 3/0 goes unanswered.
    const Case cases[] = {
        {"update mode unanswered",
         {0.05, kUpdateMode},
         silentRegisters,
         "ZqArrayFlashTimeoutException  write registers",
         std::vector<std::string>(5, "write registers")},
        {"sector 5 busy on every attempt",
         {0.05 + 5 / 64.0, kErasing},
         busy,
         "ZqArrayFlashUnknownError erase sector: 5",
         {"erase 4", "erase 5", "erase 5", "erase 5"}},
        {"the second write times out",
         {0.55 + 0.45 / 20, kWriting},
         silentWrite,
         "ZqArrayFlashTimeoutException write sector: 3, block: 0",
         {"write 3/1", "write 3/0", "write 3/0", "write 3/0", "write 3/0", "write 3/0"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      UpgradeBench bench(network, Gen2Array("P1", 11, 1, 82));
      bench.onReport = [&](double fraction, const std::string& text) {
        // Text and fraction are both needed: 0.05 is reported for reading, update mode and erasing
        // alike. The small tolerance absorbs rounding.
        if (text == c.at.text && std::abs(fraction - c.at.fraction) < 1e-12) bench.array.SetFaults(c.faults);
      };
      ZqLogCapture log;
      const std::string error = ZqErrorText<ZqArrayFlashException>(
          [&] { bench.device->PerformFirmwareUpgrade(bench.Recorder(), nullptr, ZqVersion()); });
      EXPECT_EQ(error.substr(0, c.error.size()), c.error);
      const std::vector<std::string> changes = bench.Changes();
      ASSERT_GE(changes.size(), c.lastChanges.size());
      EXPECT_EQ(std::vector<std::string>(changes.end() - static_cast<long>(c.lastChanges.size()), changes.end()),
                c.lastChanges);
      EXPECT_TRUE(bench.upgradingSeen);
      EXPECT_FALSE(bench.device->FirmwareUpgradeInProgress());
      EXPECT_EQ(log.CountAt(1, "Firmware upgrade failed: " + error), 1u);
      EXPECT_NE(bench.reports.back().text, kDone);
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST_F(Gen2FirmwareUpgrade, RefusesASecondUpgradeOfTheSameArray) {
  const std::vector<uint8_t> binary = Binary("P1", "11.3.0");
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork& network) {
    UpgradeBench bench(network, Gen2Array("P1", 11, 1, 82));
    std::string second;
    bench.onReport = [&](double, const std::string& text) {
      // Acts on the first erase report only, while the first upgrade is still running; once second
      // holds the error text, later reports return here.
      if (text != kErasing || !second.empty()) return;
      second = ZqErrorText<std::runtime_error>(
          [&] { bench.device->PerformFirmwareUpgrade({}, nullptr, ZqVersion(10, 9, 4, "")); });
    };
    bench.device->PerformFirmwareUpgrade(bench.Recorder(), nullptr, ZqVersion());
    EXPECT_EQ(second, "Firmware upgrade already in progress");
    // The refused call must leave no requests of its own among those of the first.
    EXPECT_EQ(bench.Changes(), UpgradeChanges(binary));
    EXPECT_FALSE(bench.device->FirmwareUpgradeInProgress());
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST_F(Gen2FirmwareUpgrade, AnArrayWithoutTypeOffersEveryNewestReleaseButUpgradesToNone) {
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork& network) {
    UpgradeBench bench(network, Gen2Array("NN", 11, 1, 82));
    std::vector<std::string> listed;
    for (const auto& release : bench.device->ListAvailableFirmwares()) {
      listed.push_back(release.version.ToString(ZqVersion::Full));
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"11.2.5 - Sx", "11.3.0 - P1"}));
    const auto [required, newest] = bench.device->RequiresFirmwareUpgrade();
    EXPECT_FALSE(required);
    // Listing offers the newest release of both types, but the default version here means that
    // none is picked.
    EXPECT_EQ(newest.version, ZqVersion());
    // With no newest release there is no image file to read, so the image's constructor throws
    // before the first report and the first change.
    EXPECT_EQ(ZqErrorText<std::runtime_error>(
                  [&] { bench.device->PerformFirmwareUpgrade(bench.Recorder(), nullptr, ZqVersion()); }),
              "ArrayFlashImage::ArrayFlashImage image file has wrong file format ");
    EXPECT_TRUE(bench.Changes().empty());
    EXPECT_TRUE(bench.reports.empty());
    EXPECT_FALSE(bench.device->FirmwareUpgradeInProgress());
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace zq_net_microphone_array_gen2_firmware_upgrade_test
