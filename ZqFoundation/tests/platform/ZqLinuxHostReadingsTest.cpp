/*
 * Writes small kernel and system files below a temporary root, builds a ZqLinuxPlatform on that
 * root and compares its readings with values worked out from the files. The fixtures are written
 * before the platform is built. The tests of the running machine take ZqPlatform::GetInstance()
 * instead, and one of them compares it with the output of command line tools. The last test
 * installs a fake platform to check the override and the answers of the base class.
 */
#include <zqf/geopos/ZqGnssDevice.h>
#include <zqf/image/ZqAvatar.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/platform/ZqPlatformTest.h>
#include <zqf/platform/ZqStorageManager.h>
#include <zqf/platform/ZqUnitController.h>
#include <zqf/value/ZqKeyValueList.h>

#include "zqf/platform/linux/ZqLinuxPlatform.h"
#include "zqf/platform/linux/ZqLinuxStorageManager.h"

#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "usb/access/ZqSimulatedUsbDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace zq_linux_host_readings_test {

namespace fs = std::filesystem;

namespace {

using Readings = std::vector<std::pair<std::string, double>>;

// A host whose kernel and system files are fixtures below a folder.
class ZqLinuxHostReadingsTest : public ::testing::Test {
 protected:
  // Makes the missing parent folders, so a test names just the file. The tests that loop over
  // etc/os-release rely on a second write replacing the first.
  void Write(const std::string& relative, const std::string& content) {
    const fs::path path = mRoot.Path() / relative;
    fs::create_directories(path.parent_path());
    ZqTestTempFolder::WriteFile(path, content);
  }

  ZqScopedXdgFolders mXdg;
  ZqTestTempFolder mRoot;
};

TEST_F(ZqLinuxHostReadingsTest, ReadsThermalZonesInMillidegreesInZoneOrder) {
  // Zone 10 is written first but expected last: the order is by number, while by text
  // "thermal_zone10" would come before "thermal_zone2". Values are divided by 1000, so 27800 gives
  // 27.8 and -1500 gives -1.5, and the name carries the zone's own number, not its position.
  Write("sys/class/thermal/thermal_zone10/temp", "27800\n");
  Write("sys/class/thermal/thermal_zone2/temp", "-1500\n");
  Write("sys/class/thermal/thermal_zone3/type", "acpitz\n");  // no reading: left out
  Write("sys/class/thermal/thermal_zone4/temp", "\n");        // unreadable sensor: left out
  // Lies in the same folder as the zones but is none, so it must add no reading.
  Write("sys/class/thermal/cooling_device0/cur_state", "0\n");
  const ZqLinuxPlatform platform(mRoot.Path());
  EXPECT_EQ(platform.GetThermalZoneTemperatures(), (Readings{{"host.Thermal2", -1.5}, {"host.Thermal10", 27.8}}));
}

TEST_F(ZqLinuxHostReadingsTest, CountsBusyAndAllTicksPerCore) {
  // Core 0 is busy for 60+1+30+2+1 = 94 ticks, and 400 idle, 4 iowait and 3 steal bring the total
  // to 501. The 7 after them is guest time, which the kernel already includes in user time, so
  // adding it would count it twice. The "cpu" line sums all cores and is no core itself. The
  // missing cpu2 leaves a gap in the names, and the short cpu3 line counts its absent fields as
  // zero: 15 of 115.
  Write("proc/stat",
        "cpu  100 1 50 800 9 3 2 5 0 0\n"
        "cpu0 60 1 30 400 4 2 1 3 7 0\n"
        "cpu1 40 0 20 400 5 1 1 2 0 0\n"
        "cpu3 10 0 5 100\n"
        "intr 12345 0 0\n"
        "ctxt 987\n");
  const ZqLinuxPlatform platform(mRoot.Path());
  const auto counters = platform.GetComputeUtilizationCounters();
  struct Expected {
    const char* name;
    uint64_t busy;
    uint64_t total;
  };
  // busy: user, nice, system, irq, softirq; all: busy, idle, iowait, steal.
  const std::vector<Expected> expected = {
      {"host.CPU.Core0", 94, 501}, {"host.CPU.Core1", 62, 469}, {"host.CPU.Core3", 15, 115}};
  // Stops the test on a different size, since the loop below indexes both lists.
  ASSERT_EQ(counters.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(counters[i].first, expected[i].name);
    EXPECT_EQ(counters[i].second.busy, expected[i].busy) << expected[i].name;
    EXPECT_EQ(counters[i].second.total, expected[i].total) << expected[i].name;
  }
}

TEST_F(ZqLinuxHostReadingsTest, ReadsCoreFrequenciesInMegahertz) {
  // The kernel gives kilohertz: 2400000 becomes 2400.0 and 800500 becomes 800.5, so the fraction
  // must survive the division.
  Write("sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "2400000\n");
  Write("sys/devices/system/cpu/cpu10/cpufreq/scaling_cur_freq", "800500\n");
  Write("sys/devices/system/cpu/cpu2/online", "1\n");  // no frequency scaling: left out
  // "cpufreq" and "cpuidle" begin like a core's folder but have no number after "cpu", so neither
  // may be taken for a core.
  Write("sys/devices/system/cpu/cpufreq/boost", "1\n");
  Write("sys/devices/system/cpu/cpuidle/current_driver", "none\n");
  const ZqLinuxPlatform platform(mRoot.Path());
  EXPECT_EQ(platform.GetCpuFrequencies(), (Readings{{"host.CPU.Frequency0", 2400.0}, {"host.CPU.Frequency10", 800.5}}));
}

TEST_F(ZqLinuxHostReadingsTest, AHostWithoutTheSourcesHasNoReadings) {
  const ZqLinuxPlatform platform(mRoot.Path());
  EXPECT_TRUE(platform.GetThermalZoneTemperatures().empty());
  EXPECT_TRUE(platform.GetComputeUtilizationCounters().empty());
  EXPECT_TRUE(platform.GetCpuFrequencies().empty());
  // Searching backwards from position 0 tests for a prefix. Without an os-release file the name
  // falls back to "Linux", and the kernel part still follows the comma.
  EXPECT_EQ(platform.GetHostOperatingSystemString().rfind("Linux, ", 0), 0u) << platform.GetHostOperatingSystemString();
}

TEST_F(ZqLinuxHostReadingsTest, NamesTheOperatingSystemFromOsRelease) {
  ZQ_REQUIRE_TOOL("uname");
  struct Case {
    const char* content;
    const char* name;
  };
  // The value may stand in double quotes, single quotes or none, and the quotes are not part of
  // the name. The last case has only NAME, which is not used as a substitute: the answer is the
  // plain "Linux".
  for (const Case& c : {Case{"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
                             "Debian GNU/Linux 12 (bookworm)"},
                        Case{"PRETTY_NAME='Alpine Linux v3.19'\n", "Alpine Linux v3.19"},
                        Case{"PRETTY_NAME=Plain\n", "Plain"}, Case{"NAME=Nothing pretty\n", "Linux"}}) {
    Write("etc/os-release", c.content);
    // Built anew after each write, so no answer can be left over from the case before.
    const ZqLinuxPlatform platform(mRoot.Path());
    std::string kernel = zqtest::Run("uname -sr").output;
    kernel = kernel.substr(0, kernel.find('\n'));
    EXPECT_EQ(platform.GetHostOperatingSystemString(), std::string(c.name) + ", " + kernel);
  }
}

TEST_F(ZqLinuxHostReadingsTest, GivesTheOperatingSystemsVersionFromOsRelease) {
  struct Case {
    const char* content;
    ZqVersion expected;
  };
  // Parts are read as numbers, so "22.04" gives minor version 4, and parts that are absent are
  // zero, as in "12". A word such as "rolling", or no VERSION_ID at all, gives the default version
  // instead of an error.
  const Case cases[] = {
      {"ID=debian\nVERSION_ID=\"12\"\n", ZqVersion(12, 0, 0, "")},
      {"VERSION_ID=22.04\n", ZqVersion(22, 4, 0, "")},
      {"VERSION_ID=rolling\n", ZqVersion()},
      {"ID=arch\n", ZqVersion()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Write("etc/os-release", c.content);
    const ZqLinuxPlatform platform(mRoot.Path());
    const auto [system, version] = platform.GetHostOperatingSystem();
    EXPECT_EQ(system, ZqPlatform::OperatingSystem::Linux);
    EXPECT_EQ(version, c.expected);
  }
}

// What a desktop has and has not: a unit controller without features, the process's storage
// manager, no self-tests, both array sample rates, and no shutdown (the rest is the base's).
TEST_F(ZqLinuxHostReadingsTest, ADesktopHasAUnitControllerWithoutFeaturesAndNoUnitHardware) {
  ZqLinuxPlatform platform(mRoot.Path());
  const std::shared_ptr<ZqUnitController> unit = platform.GetUnitController();
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit, platform.GetUnitController()) << "the platform's one controller";
  EXPECT_NE(std::dynamic_pointer_cast<GenericUnitController>(unit), nullptr);
  EXPECT_FALSE(unit->SupportsRecordOnBoot());
  EXPECT_FALSE(unit->SupportsHapticFeedback());
  EXPECT_FALSE(unit->SupportsRestrictedUserInterface());
  EXPECT_TRUE(unit->IsReady());
  EXPECT_EQ(unit->GetDiagnosticData(), std::nullopt);
  const std::shared_ptr<ZqStorageManager> storage = platform.GetStorageManager();
  EXPECT_NE(std::dynamic_pointer_cast<ZqLinuxStorageManager>(storage), nullptr);
  EXPECT_EQ(platform.GetStorageManager(), storage) << "the platform's one storage manager";
  {
    // While the override lives, both the platform's method and the free function return the
    // scripted manager. After the block the platform must give back the same object as before, not
    // a new one.
    const auto scripted = std::make_shared<ZqLinuxStorageManager>(ZqLinuxStorageManager::Folders{}, mRoot.Path());
    const ZqScopedStorageManagerOverride scoped(scripted);
    EXPECT_EQ(platform.GetStorageManager(), scripted);
    EXPECT_EQ(ZqGetPlatformStorageManager(), scripted);
  }
  EXPECT_EQ(platform.GetStorageManager(), storage);
  EXPECT_TRUE(platform.GetTests().empty());
  EXPECT_EQ(platform.ListSupportedSamplerates(),
            (std::vector<Features::PreferredSamplerate>{Features::PreferredSamplerate::Hz44100,
                                                        Features::PreferredSamplerate::Hz16537_5}));
  EXPECT_FALSE(platform.CanShutdownMachine());
  EXPECT_TRUE(platform.IsDeployed());
  EXPECT_FALSE(platform.IsDualRoleApplication()) << "the test program is none of the three";
}

// Among the icon themes' "computer" pictures of 32 to 1024 pixels, the one nearest the wanted size
// of the wanted format and orientation; the earlier of two equally near.
TEST_F(ZqLinuxHostReadingsTest, PicksThePictureOfTheHostNearestTheWantedSize) {
  for (const int side : {32, 64, 128, 256, 1024}) {
    const std::string size = std::to_string(side) + "x" + std::to_string(side);
    // The largest picture lies in another theme, so the search has to cover more than one. The
    // content is no real PNG, so the size can't come from an image header.
    Write("usr/share/icons/" + std::string(side == 1024 ? "Adwaita" : "hicolor") + "/" + size + "/devices/computer.png",
          "png " + size);
  }
  // Would be the nearest to 600x600, only 88 away, if pictures outside the "devices" folder
  // counted.
  Write("usr/share/icons/hicolor/512x512/apps/computer.png", "not a device picture");
  const ZqLinuxPlatform platform(mRoot.Path());
  struct Case {
    ZqSize2<int> wanted;
    int side;  // 0: none
  };
  // For 100 the distances are 28 to 128 and 36 to 64, so 128 wins. 48 is 16 away from both 32 and
  // 64, and the smaller is taken. 600 is 344 from 256 and 424 from 1024. For 200x120 the width
  // alone would favour 256 (56 against 72), but the height is 8 from 128 and 136 from 256, so both
  // sides have to count. Sizes beyond either end get the smallest or largest picture.
  const Case cases[] = {{{100, 100}, 128}, {{48, 48}, 32}, {{2000, 2000}, 1024},
                        {{600, 600}, 256}, {{1, 1}, 32},   {{200, 120}, 128}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.wanted.width) + "x" + std::to_string(c.wanted.height));
    const auto avatar = platform.GetPlatformAvatar(ZqAvatar::Png, ZqAvatar::Front, c.wanted);
    ASSERT_NE(avatar, nullptr);
    EXPECT_EQ(avatar->GetImageSize().width, c.side);
    EXPECT_EQ(avatar->GetImageSize().height, c.side);
  }
  // Front pictures in PNG exist at this size, yet another orientation or format gives null:
  // neither is replaced by what is there.
  EXPECT_EQ(platform.GetPlatformAvatar(ZqAvatar::Png, ZqAvatar::Back, {64, 64}), nullptr);
  EXPECT_EQ(platform.GetPlatformAvatar(ZqAvatar::Svg, ZqAvatar::Front, {64, 64}), nullptr);
  EXPECT_EQ(ZqLinuxPlatform(mRoot.Path() / "empty").GetPlatformAvatar(ZqAvatar::Png, ZqAvatar::Front, {64, 64}),
            nullptr);
}

// Devices of product id 0x0006 stream their array endpoints with 8 transfers in flight.
TEST_F(ZqLinuxHostReadingsTest, GivesDevicesOfProduct6MoreIsochronousTransfers) {
  const ZqLinuxPlatform platform(mRoot.Path());
  // Only the product id differs between the devices, so any difference in the results at one
  // address comes from it.
  const auto device = [](uint16_t product) {
    ZqSimulatedUsbDevice::Identity identity;
    identity.ids = {0x2E33, product};
    return std::make_shared<ZqSimulatedUsbDevice>(identity);
  };
  struct Case {
    uint16_t product;
    uint8_t address;
    ZqUsbIsoEndpointConfig expected;
  };
  // For product 6, addresses 0x87 and 0x88 share one configuration and 0x89 has another; for
  // product 1 the first two differ in their last value.
  const Case cases[] = {
      {0x0006, 0x87, {8, 8, 8, 0}}, {0x0006, 0x88, {8, 8, 8, 0}}, {0x0006, 0x89, {2, 8, 2, 0}},
      {0x0001, 0x87, {8, 8, 4, 4}}, {0x0001, 0x88, {8, 8, 4, 2}},
  };
  for (const Case& c : cases) {
    // Prints decimal numbers: a failure at 0x87 reads "at 135".
    SCOPED_TRACE(std::to_string(c.product) + " at " + std::to_string(c.address));
    EXPECT_EQ(platform.GetMorvaneUsbIsoConfigurationForEndpoint(device(c.product), ZqUsbEndpoint{c.address, true}),
              c.expected);
  }
  // Without a device the answer is the one product 1 gets at 0x87, so a null pointer must be
  // accepted and not dereferenced.
  EXPECT_EQ(platform.GetMorvaneUsbIsoConfigurationForEndpoint(nullptr, ZqUsbEndpoint{0x87, true}),
            (ZqUsbIsoEndpointConfig{8, 8, 4, 4}));
}

TEST_F(ZqLinuxHostReadingsTest, AgreesWithTheSystemsOwnTools) {
  ZQ_REQUIRE_TOOL("getconf");
  ZQ_REQUIRE_TOOL("uname");
  ZQ_REQUIRE_TOOL("hostname");
  // The installed platform, not one on the fixture root: the tools describe the running machine,
  // so both sides have to look at the same one.
  const ZqPlatform& platform = *ZqPlatform::GetInstance();
  auto firstLine = [](const std::string& command) {
    const std::string output = zqtest::Run(command).output;
    // Cuts the line break off, which would spoil the text comparisons; output without one is kept
    // whole.
    return output.substr(0, output.find('\n'));
  };
  EXPECT_EQ(platform.GetHostname(), firstLine("hostname"));
  EXPECT_EQ(platform.GetHardwareName(), firstLine("uname -m"));
  // Memory in bytes is the number of physical pages times the page size; 1000 pages of 4096 bytes
  // would be 4096000.
  EXPECT_EQ(platform.GetPhysicalSystemMemory(),
            std::stoull(firstLine("getconf _PHYS_PAGES")) * std::stoull(firstLine("getconf PAGESIZE")));
  const ZqKeyValueList info = platform.GetHostDebugInfo();
  EXPECT_EQ(info.Get("cpuCount").GetInt(), std::stoll(firstLine("getconf _NPROCESSORS_ONLN")));
  const double uptime = std::stod(firstLine("cut -d' ' -f1 /proc/uptime"));
  // The two readings are taken one after the other, with a process started in between, so they
  // can't be equal; five seconds are allowed.
  EXPECT_NEAR(info.Get("uptimeInSeconds").GetDouble(), uptime, 5.0);
  // The digit in the pattern leaves out the summary line "cpu", so the count is one per core, as
  // in the counters.
  EXPECT_EQ(platform.GetComputeUtilizationCounters().size(), std::stoull(firstLine("grep -c '^cpu[0-9]' /proc/stat")));
  EXPECT_TRUE(platform.GetSystemLogSnapshots().empty());
}

TEST_F(ZqLinuxHostReadingsTest, SupportsTheCapabilitiesOfADesktop) {
  const ZqPlatform& platform = *ZqPlatform::GetInstance();
  for (int number = 0; number < 25; ++number) {
    // Ten of the 25 numbers are expected: 1, 3, 4, 5 and 13 to 18. They are the enumerators'
    // values, so inserting or reordering enumerators changes which capability each number tests.
    const bool expected = number == 1 || number == 3 || number == 4 || number == 5 || (number >= 13 && number <= 18);
    EXPECT_EQ(platform.GetCapabilitySupported(static_cast<ZqPlatform::Capability>(number)), expected) << number;
  }
}

// Defines just the two path functions, so the other answers checked below come from ZqPlatform
// itself.
class FakePlatform : public ZqPlatform {
 public:
  std::filesystem::path GetDirectory(const SystemDirectory&) const override { return "/fake"; }
  std::filesystem::path GetProductExecutablePath(std::string) const override { return "/fake/program"; }
};

TEST_F(ZqLinuxHostReadingsTest, TestsCanReplaceThePlatform) {
  ZqPlatform* real = ZqPlatform::GetInstance();
  FakePlatform fake;
  {
    ZqScopedPlatformOverride override(fake);
    EXPECT_EQ(ZqPlatform::GetInstance(), &fake);
    // Overrides don't nest, not even for the same platform. The second one throws in its
    // constructor, so its destructor never runs and the first stays in force.
    EXPECT_THROW(ZqScopedPlatformOverride second(fake), std::logic_error);
    // The base answers with empty results.
    EXPECT_FALSE(fake.GetCapabilitySupported(ZqPlatform::Capability::MetricsLog));
    EXPECT_TRUE(fake.GetThermalZoneTemperatures().empty());
    EXPECT_TRUE(fake.GetHostDebugInfo().IsEmpty());
    EXPECT_EQ(fake.GetPhysicalSystemMemory(), 0u);
    EXPECT_EQ(fake.GetUnitController(), nullptr);
    EXPECT_EQ(fake.GetNetworkController(), nullptr);
    EXPECT_EQ(fake.GetTimeController(), nullptr);
    EXPECT_EQ(fake.GetRecoveryInterfaceController(), nullptr);
    EXPECT_EQ(fake.GetFirewallController(), nullptr);
    EXPECT_EQ(fake.CreateGnssDevice(), nullptr);
    // The controller comes as a variant, whose empty state plays the part that null has for the
    // pointers above.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(fake.GetUnitHardwareController()));
    EXPECT_TRUE(fake.GetOtherEngineProcessesIfRunning().empty());
    EXPECT_FALSE(fake.ServerProcessAlreadyPresent());
    // Unlike the calls before it, this one has no empty result to give and throws, with a message
    // the test pins word for word.
    EXPECT_EQ(ZqErrorText([&] { fake.GetFactorySetup(); }), "Trunnel factory setup is unsupported on this platform");
  }
  // The end of the block has removed the override, and the very same platform object as before is
  // installed again.
  EXPECT_EQ(ZqPlatform::GetInstance(), real);
}

}  // namespace

}  // namespace zq_linux_host_readings_test
