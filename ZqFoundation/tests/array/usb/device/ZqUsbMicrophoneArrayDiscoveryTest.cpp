/*
 * Runs ZqUsbMicrophoneArrayDiscovery against a simulated bus, fake arrays and a simulated clock,
 * from booting bare controllers through arrivals, failures, removals, status snapshots and time
 * regulation to stop and restart. A device attached to the bus reaches the discovery by its
 * hot-plug source, the factory makes a FakeUsbArray for it, and the Recorder notes what the
 * subscriber is told. The answers of a fake array live in a FakeBehaviour shared with the test,
 * which can change them or plant a fault while the array is present. Tests move the time
 * themselves in steps, and the fixture waits after each until the discovery's threads and the
 * running deliveries sleep again, so the counts checked next are settled.
 */
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayDiscovery.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/description/ZqMicrophoneArrayDiscovery.h>
#include <zqf/array/description/ZqMicrophoneArrayDriver.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArray.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayDriver.h>
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/usb/access/ZqUsbDeviceException.h>
#include <zqf/usb/boot/ZqCypressBootImage.h>

#include "array/usb/device/ZqControllerImageResource.h"
#include "array/usb/device/ZqSimulatedDiscoveryClock.h"
#include "array/usb/device/ZqSimulatedUsbBus.h"
#include "array/usb/device/ZqUsbStaticConfigResources.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedWallClock.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_usb_microphone_array_discovery_test {

namespace {

namespace fs = std::filesystem;

using ArrayPointer = std::shared_ptr<ZqMicrophoneArray>;
using Fault = std::function<void()>;

// The signature that starts the log lines of that method. The expected texts are built on it, so a
// change of the method's parameters has to be repeated here.
constexpr const char* kTryToAddDevice =
    "void ZqUsbMicrophoneArrayDiscovery::TryToAddDevice(std::shared_ptr<ZqUsbDevice>)";

// What a fake array answers; shared by every array made for one device, so that a test can
// change the answers of an array already present. Faults run inside the call they stand for.
struct FakeBehaviour {
  explicit FakeBehaviour(std::string serialNumber) : serial(std::move(serialNumber)) {}

  const std::string serial;
  // The flags and counters are atomic because the discovery's threads read and raise them while
  // the test's thread sets and checks them.
  std::atomic<bool> verified{true};
  std::atomic<bool> statusAndHealth{false};
  std::atomic<bool> upgrading{false};
  std::atomic<int> created{0};
  std::atomic<int> reboots{0};
  std::atomic<int> regulations{0};
  std::atomic<int> statusQueries{0};
  std::atomic<int> healthChecks{0};

  void SetCreationFault(Fault fault) { Set(creationFault, std::move(fault)); }
  void SetUpgradeCheckFault(Fault fault) { Set(upgradeCheckFault, std::move(fault)); }
  void RunCreationFault() { Run(creationFault); }
  void RunUpgradeCheckFault() { Run(upgradeCheckFault); }

 private:
  void Set(Fault& slot, Fault fault) {
    std::lock_guard<std::mutex> lock(mutex);
    slot = std::move(fault);
  }
  void Run(const Fault& slot) {
    // The fault is copied under the lock and called without it. A fault can then throw, or set
    // another fault, without the mutex being held.
    Fault fault;
    {
      std::lock_guard<std::mutex> lock(mutex);
      fault = slot;
    }
    // An empty function means no fault, which is also how a test takes a fault away again.
    if (fault) fault();
  }

  // Guards the two faults only, as a std::function cannot be replaced while another thread copies
  // it.
  std::mutex mutex;
  Fault creationFault;
  Fault upgradeCheckFault;
};

// A USB array whose answers come from its behaviour, over a protocol driver or none.
class FakeUsbArray : public ZqUsbMicrophoneArray {
 public:
  explicit FakeUsbArray(std::shared_ptr<FakeBehaviour> behaviour, std::shared_ptr<ZqMorvaneDevice> driver = nullptr)
      : ZqUsbMicrophoneArray(std::move(driver)), mBehaviour(std::move(behaviour)) {}

  ArrayInformation GetArrayInformation() const override {
    ArrayInformation information;
    information.serialNumber = mBehaviour->serial;
    return information;
  }
  bool VerifyUSBControllerBoot() const override { return mBehaviour->verified; }
  void Reboot() override { ++mBehaviour->reboots; }
  bool SupportsFirmwareUpgrade() const override { return true; }
  bool FirmwareUpgradeInProgress() const override {
    // The fault runs before the answer is given, so whatever it throws leaves this call as an
    // error of the upgrade check.
    mBehaviour->RunUpgradeCheckFault();
    return mBehaviour->upgrading;
  }
  bool TimingSupported() const override { return true; }
  bool RegulationEnabled() const override { return true; }
  void RegulateTime() override { ++mBehaviour->regulations; }
  bool HasDeviceStatusAndHealth() const override { return mBehaviour->statusAndHealth; }
  std::string GetDeviceStatusAsJson() const override {
    ++mBehaviour->statusQueries;
    return "{\"serial\": \"" + mBehaviour->serial + "\"}";
  }
  void CheckArrayHealth() const override { ++mBehaviour->healthChecks; }

 private:
  // Reached through a pointer, which lets the const queries above count their calls. All arrays
  // made for one device add to the same counters.
  std::shared_ptr<FakeBehaviour> mBehaviour;
};

// The array factory of the tests: one behaviour per device (serial "SN-<address>" unless set).
// It keeps the devices it knows, so that no later device takes over a behaviour by address.
class FakeArrays {
 public:
  using Device = std::shared_ptr<ZqUsbDevice>;

  std::shared_ptr<FakeBehaviour> Of(const Device& device) {
    std::lock_guard<std::mutex> lock(mMutex);
    // The first call for a device creates its behaviour and later ones return the same, so a test
    // can prepare the answers before the device is attached. The device at address 4 gets the
    // serial number "SN-4".
    auto& entry = mBehaviours[device];
    if (!entry) entry = std::make_shared<FakeBehaviour>("SN-" + std::to_string(device->GetDeviceAddress()));
    return entry;
  }
  // The device's arrays answer with `behaviour` (another device's: the same array again).
  std::shared_ptr<FakeBehaviour> Use(const Device& device, std::shared_ptr<FakeBehaviour> behaviour) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Takes effect for arrays made from now on. An array that already exists keeps the behaviour
    // it was built with.
    return mBehaviours[device] = std::move(behaviour);
  }
  std::shared_ptr<FakeBehaviour> Set(const Device& device, std::string serial) {
    return Use(device, std::make_shared<FakeBehaviour>(std::move(serial)));
  }
  ZqUsbMicrophoneArrayDiscovery::ArrayFactory Factory() {
    // Holds `this`, so the FakeArrays object has to outlive each discovery that uses the factory.
    // The fixture ensures it by the order of its members.
    return [this](Device device, ZqMipiVideoCameraDiscovery&) -> std::unique_ptr<ZqUsbMicrophoneArray> {
      auto behaviour = Of(device);
      // Counted before the fault runs, so attempts that fail in the factory are counted too.
      ++behaviour->created;
      behaviour->RunCreationFault();
      return std::make_unique<FakeUsbArray>(behaviour);
    };
  }

 private:
  std::mutex mMutex;
  std::map<Device, std::shared_ptr<FakeBehaviour>> mBehaviours;
};

// What the subscriber received; it throws on arrivals or removals while told to.
class Recorder {
 public:
  ZqUsbMicrophoneArrayDiscovery::ArrayFunction Added() {
    return [this](ArrayPointer array) {
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mAdded.push_back(array);
      }
      // Thrown after the array was noted and the lock released: an announcement that failed still
      // appears in the list, and the test can read the lists meanwhile.
      if (failArrivals) throw std::runtime_error("subscriber failed");
    };
  }
  ZqUsbMicrophoneArrayDiscovery::ArrayFunction Removed() {
    return [this](ArrayPointer array) {
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mRemoved.push_back(array);
      }
      if (failRemovals) throw std::runtime_error("subscriber failed");
    };
  }
  std::vector<ArrayPointer> AddedArrays() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAdded;
  }
  std::vector<ArrayPointer> RemovedArrays() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRemoved;
  }

  std::atomic<bool> failArrivals{false};
  std::atomic<bool> failRemovals{false};

 private:
  std::mutex mMutex;
  std::vector<ArrayPointer> mAdded;
  std::vector<ArrayPointer> mRemoved;
};

// Calls with the same address give separate devices that share one label, as when a device is
// plugged in again. The default ids are those the discovery accepts as an array controller.
std::shared_ptr<ZqSimulatedUsbDevice> DeviceAt(uint8_t address, DeviceVendorAndProductId ids = {0x2E33, 0x0001}) {
  ZqSimulatedUsbDevice::Identity identity;
  identity.bus = 1;
  identity.port = 2;
  identity.address = address;
  identity.ids = ids;
  return std::make_shared<ZqSimulatedUsbDevice>(identity);
}

// The label of a device from DeviceAt with its default ids. Address 5 gives
// "usb:001:002:005-(0x2e33,0x0001)". The padding to three digits makes the order of the texts that
// of the addresses.
std::string LabelOf(uint8_t address) {
  char label[64];
  std::snprintf(label, sizeof(label), "usb:001:002:%03d-(0x2e33,0x0001)", address);
  return label;
}

fs::path StatusFolder() {
  return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / "device_status";
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  // Before the first snapshot the folder may not exist, and iterating over it would throw. Hidden
  // files are listed as well.
  if (!fs::is_directory(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // The order of a directory iterator is unspecified, and the tests compare by position.
  std::sort(names.begin(), names.end());
  return names;
}

class ZqUsbMicrophoneArrayDiscoveryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Also runs for a test that called Stop() itself but kept the discovery, so stopping twice has
    // to be harmless.
    if (mDiscovery) Stop();
  }

  // Starts a discovery over the bus, the fake arrays (or the given factory) and simulated time,
  // subscribed by the recorder, and lets its first cycle run.
  void Start(bool timingEnabled = false, ZqUsbMicrophoneArrayDiscovery::ArrayFactory factory = {}) {
    mDiscovery = std::make_unique<ZqUsbMicrophoneArrayDiscovery>(
        timingEnabled,
        ZqUsbMicrophoneArrayDiscovery::Environment{mBus.HotPlug(), factory ? factory : mArrays.Factory(), mClock});
    // Connected before the start, so no arrival of the first cycle can be missed.
    mConnections = mDiscovery->ConnectToUsbMicrophoneArraysChanged(mRecorder.Added(), mRecorder.Removed(), false);
    const bool timesyncDisabled =
        fs::exists(ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / "disableTimesync");
    // How many threads the discovery will have: one for its cycle, and one for time regulation
    // unless that is switched off or the marker exists. It repeats the discovery's own condition.
    // Too high a number makes Settle() time out, too low a one makes it return while a thread is
    // still at work.
    mThreads = timingEnabled && !timesyncDisabled ? 2 : 1;
    mDiscovery->Start();
    Settle();
  }
  // Pauses of add attempts still due end at once.
  void Stop() {
    // Simulated time stands still while Stop() blocks this thread, so a pause still running would
    // never end by itself. Afterwards pauses hold again for a later start.
    mClock->SetReleased(true);
    mDiscovery->Stop();
    mClock->SetReleased(false);
    mThreads = 0;
  }

  // Until every delivery has run or pauses and both threads wait: all work due now is done.
  void Settle() {
    // A delivery pausing before an add attempt counts as running and as asleep. With one such
    // delivery and one discovery thread, two sleepers are needed. As an assertion in a helper, a
    // failure marks the test as failed but returns only from here.
    ASSERT_TRUE(ZqWaitUntil([&] { return mBus.Queued() == 0 && mClock->Asleep() >= mBus.Running() + mThreads; }))
        << "queued " << mBus.Queued() << ", running " << mBus.Running() << ", asleep " << mClock->Asleep();
  }
  // Moves simulated time on and lets the work due run.
  void Step(double seconds) {
    // Advances once and waits once. A pause that begins after the wake-up counts from the new
    // time, which is why tests of three attempts take three steps of 1 s and not one of 3 s.
    mClock->AdvanceSeconds(seconds);
    Settle();
  }
  // A device arrives and its first add attempt runs.
  void Arrive(const std::shared_ptr<ZqSimulatedUsbDevice>& device) {
    mBus.Attach(device);
    // The delivery has to be in its pause before time moves. If the clock advanced first, the
    // pause would begin afterwards and the attempt would not be due yet.
    Settle();
    Step(1);
  }
  // Needs no step in time, since a departure is handled without a pause.
  void Leave(const std::shared_ptr<ZqSimulatedUsbDevice>& device) {
    mBus.Detach(*device);
    Settle();
  }

  // A fresh capture of the log lines from now on.
  void FreshLog() { mLog.emplace(); }

  // The order of the members matters: the bus, the clock, the arrays and the recorder are used by
  // the discovery and are therefore declared before it. The connections come last and so are
  // released first.
  ZqScopedXdgFolders mXdg;
  std::optional<ZqLogCapture> mLog{std::in_place};
  ZqSimulatedUsbBus mBus;
  std::shared_ptr<ZqSimulatedDiscoveryClock> mClock = std::make_shared<ZqSimulatedDiscoveryClock>();
  // Makes the wall time that the code under test reads follow the simulated clock. File names with
  // a time in them can be predicted that way.
  ZqScopedWallClock mWall{[clock = mClock] { return clock->WallReading(); }};
  FakeArrays mArrays;
  Recorder mRecorder;
  size_t mThreads = 0;
  std::unique_ptr<ZqUsbMicrophoneArrayDiscovery> mDiscovery;
  std::list<ZqScopedConnection> mConnections;
};

// ---- Booting bare controllers

class ZqUsbMicrophoneArrayDiscoveryBootTest : public ZqUsbMicrophoneArrayDiscoveryTest {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqControllerImageResource::WritePlainImage(mFolder / "custom.img") &&
                            ZqControllerImageResource::WriteBuiltInImage(),
                        ZqControllerImageResource::kNotWritten);
    // Reads the plain copy back and parses it, giving the tests an independent record of what a
    // boot should write.
    const std::string plain = ZqTestTempFolder::ReadFile(mFolder / "custom.img");
    ZqBufferIoStream stream(ZqHeapDataBlock::CreateByCopyingData(plain.data(), plain.size()), ZqStream::Read);
    mImage = std::make_unique<ZqCypressBootImage>(ZqCypressBootImage::ReadImage(stream));
  }

  // What the controller's RAM holds once the image's records were written.
  std::map<uint32_t, uint8_t> ImageRam() const {
    std::map<uint32_t, uint8_t> ram;
    for (const auto& record : mImage->GetRecords()) {
      const uint8_t* data = mImage->GetRecordData(record);
      // Word counts are in units of 4 bytes: a record of 2 words at address 0x100 fills 0x100 to
      // 0x107. Where records overlap the later one wins, as it would when written in order.
      for (uint32_t i = 0; i < 4 * record.wordCount; ++i) ram[record.address + i] = data[i];
    }
    return ram;
  }

  ZqTestTempFolder mFolder;
  std::unique_ptr<ZqCypressBootImage> mImage;
};

// The whole road of a bare array: the boot loader is booted with the built-in image, leaves,
// comes back as an array controller and becomes an array, which leaves with its device.
TEST_F(ZqUsbMicrophoneArrayDiscoveryBootTest, ABootedControllerComesBackAsAnArray) {
  ZqSimulatedUsbDevice::Identity identity = ZqSimulatedArrayController::ArrayIdentity();
  identity.bus = 2;
  identity.port = 1;
  identity.address = 8;
  identity.speed = ZqUsbDevice::Speed::Super;
  const std::shared_ptr<ZqSimulatedArrayController> controller = MakeSimulatedArray(identity);
  controller->Close();
  // The loader is given the controller that replaces it. Once booted it leaves the bus and the
  // controller arrives, without the test attaching anything.
  auto loader = std::make_shared<ZqSimulatedBootLoader>(mBus, controller);
  // The array is made by the factory of USB arrays; its answers come from a fake over its driver.
  auto behaviour = mArrays.Set(controller, "SN-0001");
  Start(false,
        [behaviour](std::shared_ptr<ZqUsbDevice> device,
                    ZqMipiVideoCameraDiscovery& cameras) -> std::unique_ptr<ZqUsbMicrophoneArray> {
          auto made = ZqUsbMicrophoneArray::CreateMicrophoneArray(std::move(device), cameras);
          // The real array asks the controller over its driver, and the fake takes over that
          // answer. The check of `verified` below therefore tests the boot and not a preset flag.
          behaviour->verified = made->VerifyUSBControllerBoot();
          return std::make_unique<FakeUsbArray>(behaviour, made->GetMorvaneDevice());
        });

  // Boots the loader in its first add attempt. The controller arrives within the same step, but
  // its own pause of 1 s has only begun, so no array is announced yet.
  Arrive(loader);
  EXPECT_EQ(loader->Ram(), ImageRam());
  EXPECT_EQ(loader->Entry(), mImage->GetEntryAddress());
  EXPECT_FALSE(loader->IsOpen()) << "closed after the download";
  EXPECT_EQ(mLog->Count(std::string(kTryToAddDevice) + ": Cypress FX3 device added."), 1u);
  EXPECT_EQ(mLog->Count(std::string(kTryToAddDevice) + ": USB controller not booted, booting fallback image"), 1u);
  EXPECT_EQ(
      mLog->Count("void ZqUsbMicrophoneArrayDiscovery::TryToRemoveDevice(std::shared_ptr<ZqUsbDevice>): Cypress FX3 "
                  "device removed."),
      1u);
  EXPECT_TRUE(mRecorder.AddedArrays().empty()) << "a boot loader is no array";

  Step(1);
  const auto added = mRecorder.AddedArrays();
  ASSERT_EQ(added.size(), 1u);
  auto array = std::dynamic_pointer_cast<ZqUsbMicrophoneArray>(added[0]);
  ASSERT_TRUE(array);
  // Shows that the announced array sits on a driver of the controller the loader brought, and not
  // on the loader.
  EXPECT_EQ(array->GetMorvaneDevice()->GetUsbDevice(), controller);
  EXPECT_TRUE(behaviour->verified) << "the booted controller confirms its boot";
  EXPECT_EQ(mLog->Count(std::string(kTryToAddDevice) +
                        ": Morvane device added (usb:002:001:008-(0x2e33,0x0001), speed: 5000MBit/s)."),
            1u);
  EXPECT_TRUE(mRecorder.RemovedArrays().empty());

  Leave(controller);
  ASSERT_EQ(mRecorder.RemovedArrays().size(), 1u);
  EXPECT_EQ(mRecorder.RemovedArrays()[0], added[0]);
  EXPECT_EQ(mLog->Count("void ZqUsbMicrophoneArrayDiscovery::TryToRemoveDevice(std::shared_ptr<ZqUsbDevice>): Morvane "
                        "device removed."),
            1u);
  // The array has already left, so stopping must not announce it again.
  Stop();
  EXPECT_EQ(mRecorder.AddedArrays().size(), 1u);
  EXPECT_EQ(mRecorder.RemovedArrays().size(), 1u);
}

TEST_F(ZqUsbMicrophoneArrayDiscoveryBootTest, BootsTheCustomImageWhenOneIsSet) {
  // A static setting that outlives the discovery. It is cleared again further down, before the
  // checks, so that later tests do not inherit it.
  ZqUsbMicrophoneArrayDiscovery::SetCustomFallbackImagePath((mFolder / "custom.img").string());
  EXPECT_EQ(mLog->Count("ZqUsbMicrophoneArrayDiscovery, new fallback image set to: '" +
                        (mFolder / "custom.img").string() + "'"),
            1u);
  // The built-in image would boot the same records: take it away.
  fs::remove_all(ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing));
  // Without a controller to bring back, the loader simply leaves after the boot, which is all this
  // test needs.
  auto loader = std::make_shared<ZqSimulatedBootLoader>(mBus, nullptr);
  Start();
  Arrive(loader);
  ZqUsbMicrophoneArrayDiscovery::SetCustomFallbackImagePath("");
  EXPECT_TRUE(ZqUsbMicrophoneArrayDiscovery::OverridedImagePath.empty());
  EXPECT_EQ(loader->Ram(), ImageRam());
  // The line names the file without its folder, unlike the one logged when the path was set.
  EXPECT_EQ(mLog->Count(std::string(kTryToAddDevice) +
                        ": USB controller not booted, booting custom fallback image: custom.img"),
            1u);
}

// An image that cannot be read fails each of the three attempts; a loader that is gone after
// a failed attempt ends the attempts.
TEST_F(ZqUsbMicrophoneArrayDiscoveryBootTest, AnUnreadableImageFailsEachAttempt) {
  // Takes the built-in image away, so each attempt gets as far as choosing the image and fails on
  // reading it.
  fs::remove_all(ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing));
  struct Case {
    const char* name;
    bool leavesAfterFirstAttempt;
    size_t attempts;
  };
  for (const Case& c : {Case{"stays", false, 3}, Case{"leaves", true, 1}}) {
    SCOPED_TRACE(c.name);
    FreshLog();
    auto loader = std::make_shared<ZqSimulatedBootLoader>(mBus, nullptr);
    Start();
    Arrive(loader);
    if (c.leavesAfterFirstAttempt) Leave(loader);
    // Arrive() has run the first attempt. These steps give room for the second and third and one
    // more, which shows that no fourth is made.
    Step(1);
    Step(1);
    Step(1);
    EXPECT_EQ(mLog->Count("void ZqUsbMicrophoneArrayDiscovery::AddDevice(std::shared_ptr<ZqUsbDevice>): "
                          "usb:002:001:007-(0x04b4,0x00f3) USB Hot plug device ((nil)) add error: "),
              c.attempts);
    EXPECT_EQ(mLog->Count("booting fallback image"), c.attempts);
    // Nothing may have been written to the controller before the image was found unreadable.
    EXPECT_TRUE(loader->Ram().empty());
    mBus.Detach(*loader);
    Stop();
  }
}

// ---- Arrays arriving

TEST_F(ZqUsbMicrophoneArrayDiscoveryTest, LeavesOtherDevicesAlone) {
  Start();
  auto device = DeviceAt(4, {0x046D, 0xC52B});
  // Taken after the start, so that lines logged by starting do not count against the device.
  FreshLog();
  Arrive(device);
  Step(1);
  Leave(device);
  EXPECT_EQ(mLog->Count("ZqUsbMicrophoneArrayDiscovery"), 0u);
  // Asking creates the behaviour if the factory never did, so the count of 0 holds for a device
  // that was never looked at.
  EXPECT_EQ(mArrays.Of(device)->created, 0);
  EXPECT_TRUE(mRecorder.AddedArrays().empty());
  EXPECT_TRUE(mRecorder.RemovedArrays().empty());
}

TEST_F(ZqUsbMicrophoneArrayDiscoveryTest, ADeviceGoneBeforeItsFirstAttemptIsLeftAlone) {
  Start();
  auto device = DeviceAt(4);
  mBus.Attach(device);
  // Leaves the delivery in its pause of 1 s. The device then goes before the attempt is due, and
  // the steps that follow would show a late attempt or a retry.
  Settle();
  Leave(device);
  Step(1);
  Step(1);
  EXPECT_EQ(mArrays.Of(device)->created, 0);
  EXPECT_EQ(mLog->Count("Morvane device added"), 0u);
  EXPECT_TRUE(mRecorder.AddedArrays().empty());
}

// Each attempt waits 1 s; failures are retried twice, a USB failure silently, a device that is
// gone not at all.
TEST_F(ZqUsbMicrophoneArrayDiscoveryTest, MakesThreeAddAttemptsWithTheirTexts) {
  const std::string unverified = std::string(kTryToAddDevice) + " Unable to verify functioning morvane device";
  struct Case {
    const char* name;
    Fault creationFault;
    bool verified;
    int attempts;
    size_t creationErrors;  // "Failed to create microphone array: ..."
    std::string addError;   // the text of each add error, empty: none logged
  };
  // A fault in the factory is logged as a creation error at each attempt, while a failed boot
  // check comes after a successful creation and logs none. Both end as add errors unless a USB
  // exception is the cause. The missing device gives 1 attempt and 1 creation error, the stall 3
  // of each, and neither an add error.
  const std::vector<Case> cases = {
      {"creation throws", [] { throw std::runtime_error("no driver"); }, true, 3, 3, "no driver"},
      {"creation throws ZqException", [] { throw ZqException("Found no matching API for the given device"); }, true, 3,
       3, "Found no matching API for the given device"},
      {"controller not booted", {}, false, 3, 0, unverified},
      {"USB stall", [] { throw ZqLibUsbDeviceException("LIBUSB_ERROR_PIPE", LIBUSB_ERROR_PIPE); }, true, 3, 3, ""},
      {"device gone", [] { throw ZqLibUsbDeviceException("Device removed", LIBUSB_ERROR_NO_DEVICE); }, true, 1, 1, ""},
  };
  Start();
  // Each case gets an address of its own, and with it a label and a serial number that no earlier
  // case has used.
  uint8_t address = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshLog();
    auto device = DeviceAt(++address);
    auto behaviour = mArrays.Of(device);
    behaviour->SetCreationFault(c.creationFault);
    behaviour->verified = c.verified;
    Arrive(device);
    // The attempts fall due at 1, 2 and 3 s after the arrival. The fourth second proves that none
    // follows.
    Step(1);
    Step(1);
    Step(1);
    EXPECT_EQ(behaviour->created, c.attempts);
    EXPECT_EQ(mLog->Count(std::string(kTryToAddDevice) + ": Failed to create microphone array: "), c.creationErrors);
    // "(nil)" is how glibc prints a null pointer, so this text is tied to that library.
    const std::string addError =
        "void ZqUsbMicrophoneArrayDiscovery::AddDevice(std::shared_ptr<ZqUsbDevice>): " + LabelOf(address) +
        " USB Hot plug device ((nil)) add error: " + c.addError;
    // Counted without the rest of the text first, so that an add error with another message cannot
    // slip through.
    EXPECT_EQ(mLog->Count(" add error: "), c.addError.empty() ? 0u : 3u);
    if (!c.addError.empty()) {
      EXPECT_EQ(mLog->Count(addError), 3u) << addError;
    }
    EXPECT_TRUE(mRecorder.AddedArrays().empty());
  }
}

TEST_F(ZqUsbMicrophoneArrayDiscoveryTest, ASecondArrivalWithTheSameLabelReplacesTheEntryUnannounced) {
  Start();
  auto first = DeviceAt(5);
  auto second = DeviceAt(5);
  Arrive(first);
  // Both devices carry the label of address 5, and the discovery keeps its arrays by label, so the
  // second takes the place of the first.
  Arrive(second);
  const auto added = mRecorder.AddedArrays();
  ASSERT_EQ(added.size(), 2u);
  EXPECT_TRUE(mRecorder.RemovedArrays().empty()) << "the displaced array is not announced";

  Recorder replay;
  // Asking for the arrays present shows what the discovery holds now: the second array alone.
  auto connections = mDiscovery->ConnectToUsbMicrophoneArraysChanged(replay.Added(), replay.Removed(), true);
  EXPECT_EQ(replay.AddedArrays(), std::vector<ArrayPointer>{added[1]});

  Leave(second);
  EXPECT_EQ(mRecorder.RemovedArrays(), std::vector<ArrayPointer>{added[1]});
  // Stopping announces whatever is still held. The count stays at 1, so the displaced array was
  // not kept anywhere either.
  Stop();
  EXPECT_EQ(mRecorder.RemovedArrays().size(), 1u);
}

TEST_F(ZqUsbMicrophoneArrayDiscoveryTest, ReplaysThePresentArraysInLabelOrderOnlyWhenAsked) {
  Start();
  // Arrive in an order that is neither rising nor falling, so that the sorted replay cannot come
  // from the order of arrival.
  for (uint8_t address : {9, 3, 6}) Arrive(DeviceAt(address));
  struct Case {
    bool notifyExisting;
    std::vector<std::string> serials;
  };
  for (const Case& c : {Case{true, {"SN-3", "SN-6", "SN-9"}}, Case{false, {}}}) {
    Recorder late;
    auto connections = mDiscovery->ConnectToUsbMicrophoneArraysChanged(late.Added(), late.Removed(), c.notifyExisting);
    // One connection for arrivals and one for removals.
    ASSERT_EQ(connections.size(), 2u);
    std::vector<std::string> serials;
    // Read right after connecting, without a step: the replay runs inside the connect call.
    for (const auto& array : late.AddedArrays()) serials.push_back(array->GetArrayInformation().serialNumber);
    EXPECT_EQ(serials, c.serials);
  }
}

// A failed announcement reboots an array once: the record of its serial number goes from none
// to rebooted, to left on its departure, and is forgotten on a successful announcement or a
// second departure.
TEST_F(ZqUsbMicrophoneArrayDiscoveryTest, RebootsAnArrayWhoseAnnouncementFailedOnce) {
  enum Event { ArriveFailing, ArriveOk, Depart };
  struct Case {
    const char* name;
    std::vector<Event> events;
    int reboots;
    size_t notAgain;  // "Array already attempted rebooted once. Not trying again."
  };
  // The fourth case: the failure reboots (1), the departure marks the record as left, the good
  // announcement erases it, and the last failure reboots again (2). The fifth: reboot (1), left,
  // failure not rebooted again (1), the second departure erases the record, reboot (2).
  const std::vector<Case> cases = {
      {"fails once", {ArriveFailing}, 1, 0},
      {"fails again after its reboot", {ArriveFailing, Depart, ArriveFailing}, 1, 1},
      {"fails again while still present", {ArriveFailing, ArriveFailing}, 1, 1},
      {"announced after its reboot, then fails", {ArriveFailing, Depart, ArriveOk, Depart, ArriveFailing}, 2, 0},
      {"left twice, then fails", {ArriveFailing, Depart, ArriveFailing, Depart, ArriveFailing}, 2, 1},
  };
  Start();
  uint8_t address = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshLog();
    // Every arrival is a new device of the same array: one label, one serial number.
    const auto behaviour = std::make_shared<FakeBehaviour>("SN-" + std::to_string(++address));
    std::vector<std::shared_ptr<ZqSimulatedUsbDevice>> devices;
    for (Event event : c.events) {
      if (event == Depart) {
        Leave(devices.back());
        continue;
      }
      devices.push_back(DeviceAt(address));
      // All devices of a case share one behaviour, so they report the same serial number and their
      // reboots add up in one counter.
      mArrays.Use(devices.back(), behaviour);
      // Set for this arrival only, so later events of the case are not affected.
      mRecorder.failArrivals = event == ArriveFailing;
      Arrive(devices.back());
      mRecorder.failArrivals = false;
    }
    EXPECT_EQ(behaviour->reboots, c.reboots);
    EXPECT_EQ(mLog->Count(std::string(kTryToAddDevice) + ": " + behaviour->serial +
                          " : Got error: subscriber failed, Rebooting array"),
              static_cast<size_t>(c.reboots));
    EXPECT_EQ(mLog->Count(std::string(kTryToAddDevice) + ": " + behaviour->serial +
                          " : Got error: subscriber failed, Array already attempted rebooted once. Not trying again."),
              c.notAgain);
    EXPECT_EQ(mLog->Count(" add error: "), 0u) << "a failed announcement is no failed attempt";
    // Had the failed announcement been treated as a failed attempt, the factory would have been
    // called again for the same device.
    EXPECT_EQ(behaviour->created, static_cast<int>(devices.size())) << "one attempt per arrival";
    // Empties the bus, so that no array of this case is present in the next.
    for (const auto& device : devices) Leave(device);
  }
}

// ---- The discovery cycle

TEST_F(ZqUsbMicrophoneArrayDiscoveryTest, AnArrayThatAsksToBeRemovedLeavesAtTheNextCycle) {
  Start();
  auto device = DeviceAt(7);
  Arrive(device);
  ASSERT_EQ(mRecorder.AddedArrays().size(), 1u);
  auto array = std::dynamic_pointer_cast<ZqUsbMicrophoneArray>(mRecorder.AddedArrays()[0]);
  // Only sets a mark. The removal itself happens in the discovery's cycle, hence the step before
  // the check.
  array->MarkArrayForRemoval();
  Step(1);
  EXPECT_EQ(mRecorder.RemovedArrays(), std::vector<ArrayPointer>{array});
  // The device stayed on the bus all the while. Its real departure finds no array and must not
  // announce one.
  Leave(device);
  Stop();
  EXPECT_EQ(mRecorder.RemovedArrays().size(), 1u) << "announced once";
}

// A subscriber that throws on a removal is logged; the discovery goes on with its cycles.
TEST_F(ZqUsbMicrophoneArrayDiscoveryTest, ASubscriberFailingOnARemovalDoesNotEndTheDiscovery) {
  Start();
  Arrive(DeviceAt(1));
  Arrive(DeviceAt(2));
  const auto added = mRecorder.AddedArrays();
  ASSERT_EQ(added.size(), 2u);
  mRecorder.failRemovals = true;
  // The first array is removed while the subscriber throws, the second after it has recovered. The
  // second removal proves that the cycle survived the first.
  std::dynamic_pointer_cast<ZqUsbMicrophoneArray>(added[0])->MarkArrayForRemoval();
  Step(1);
  EXPECT_EQ(mLog->Count("void ZqUsbMicrophoneArrayDiscovery::ThreadFunction(): Failed to remove array " + LabelOf(1) +
                        ": subscriber failed"),
            1u);
  mRecorder.failRemovals = false;
  std::dynamic_pointer_cast<ZqUsbMicrophoneArray>(added[1])->MarkArrayForRemoval();
  Step(1);
  // The failed removal is in the list as well, because the recorder notes an array before it
  // throws.
  EXPECT_EQ(mRecorder.RemovedArrays(), added);
}

TEST_F(ZqUsbMicrophoneArrayDiscoveryTest, RemovingByLabelAnnouncesTheArrayOnce) {
  Start();
  auto device = DeviceAt(8);
  Arrive(device);
  ASSERT_EQ(mRecorder.AddedArrays().size(), 1u);
  // An unknown label is ignored without an error.
  mDiscovery->RemoveMicrophoneArray(LabelOf(9));
  EXPECT_TRUE(mRecorder.RemovedArrays().empty()) << "no array has that label";
  mDiscovery->RemoveMicrophoneArray(LabelOf(8));
  // The first call announces the removal at once, without a cycle in between. The second finds the
  // label gone and does nothing.
  mDiscovery->RemoveMicrophoneArray(LabelOf(8));
  EXPECT_EQ(mRecorder.RemovedArrays(), mRecorder.AddedArrays());
  Leave(device);
  EXPECT_EQ(mRecorder.RemovedArrays().size(), 1u);
}

TEST_F(ZqUsbMicrophoneArrayDiscoveryTest, WritesAStatusSnapshotOncePerMinute) {
  Start();
  // The wall time at which the discovery started, from which the expected file names are computed.
  const int64_t startSeconds = mClock->WallReading().seconds;
  std::vector<std::shared_ptr<FakeBehaviour>> behaviours;
  for (uint8_t address : {1, 2}) {
    auto device = DeviceAt(address);
    behaviours.push_back(mArrays.Of(device));
    behaviours.back()->statusAndHealth = true;
    Arrive(device);
  }
  // The thread began at 0 s; the arrays are present from 2 s on; one cycle per step of 1 s.
  std::vector<int> snapshotSeconds;
  size_t files = 0;
  for (int second = 3; second <= 190; ++second) {
    Step(1);
    const size_t now = Names(StatusFolder()).size();
    // Both arrays are written in one cycle, so a change in the number of files marks one snapshot.
    if (now != files) snapshotSeconds.push_back(second);
    files = now;
  }
  // A snapshot needs more than 60 s since the last one. At 60 s the difference is exactly 60 and
  // not enough, so it falls at 61, and each further one 61 s later. The loop ends before a fourth
  // would be due at 244.
  EXPECT_EQ(snapshotSeconds, (std::vector<int>{61, 122, 183}));
  const std::string first = ZqTimestamp((startSeconds + 61) * 1'000'000'000LL).ToFileNameFriendlyUtcString(3);
  const std::vector<std::string> names = Names(StatusFolder());
  // Three snapshots of two arrays. The names begin with the time, so the first two in sorted order
  // belong to the first snapshot.
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names[0], first + "-SN-1.json");
  EXPECT_EQ(names[1], first + "-SN-2.json");
  EXPECT_EQ(ZqTestTempFolder::ReadFile(StatusFolder() / names[0]), "{\"serial\": \"SN-1\"}");
  for (const auto& behaviour : behaviours) {
    EXPECT_EQ(behaviour->statusQueries, 3);
    EXPECT_EQ(behaviour->healthChecks, 3);
  }
}

TEST_F(ZqUsbMicrophoneArrayDiscoveryTest, TakesNoSnapshotOfArraysWithoutStatusOrWhileUpgrading) {
  struct Case {
    bool statusAndHealth;
    bool upgrading;
    bool snapshot;
  };
  Start();
  uint8_t address = 30;
  std::vector<std::pair<std::shared_ptr<FakeBehaviour>, bool>> expected;
  for (const Case& c : {Case{true, false, true}, Case{false, false, false}, Case{true, true, false}}) {
    auto device = DeviceAt(++address);
    auto behaviour = mArrays.Of(device);
    behaviour->statusAndHealth = c.statusAndHealth;
    behaviour->upgrading = c.upgrading;
    expected.emplace_back(behaviour, c.snapshot);
    Arrive(device);
  }
  // One long step gives one cycle after the minute has passed, hence at most one snapshot and one
  // health check per array.
  Step(61);
  const std::vector<std::string> names = Names(StatusFolder());
  for (const auto& [behaviour, snapshot] : expected) {
    SCOPED_TRACE(behaviour->serial);
    // The structured binding is captured through an initialiser, because naming one directly in a
    // capture is not allowed before C++20.
    const bool written = std::any_of(names.begin(), names.end(), [&, &behaviour = behaviour](const std::string& name) {
      return name.find("-" + behaviour->serial + ".json") != std::string::npos;
    });
    EXPECT_EQ(written, snapshot);
    // The health check goes together with the snapshot: an array that is left out of one is left
    // out of both.
    EXPECT_EQ(behaviour->healthChecks, snapshot ? 1 : 0);
  }
}

// More than 1440 listed files: the 144 first by name go, hidden files are neither counted nor
// deleted. The old folder "device_status" of the log folder goes with the first snapshot.
TEST_F(ZqUsbMicrophoneArrayDiscoveryTest, PrunesTheOldestSnapshots) {
  struct Case {
    int before;
    size_t after;
  };
  const fs::path logStatus =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Logs) / "device_status";
  // The new snapshot counts: 1439 + 1 = 1440 is not above the limit and nothing goes, while 1440 +
  // 1 = 1441 is, and 1441 - 144 = 1297 stay.
  for (const Case& c : {Case{1439, 1440}, Case{1440, 1297}}) {
    SCOPED_TRACE(c.before);
    fs::remove_all(StatusFolder());
    fs::create_directories(StatusFolder());
    // Made anew in each case, with a file in a nested folder, so that removing it has to work on a
    // folder with contents.
    fs::create_directories(logStatus / "nested");
    ZqTestTempFolder::WriteFile(logStatus / "nested" / "old.json", "{}");
    for (int i = 0; i < c.before; ++i) {
      char name[64];
      // The milliseconds repeat after 1000 files, so files 0 and 1000 share a time and are
      // neighbours by name. The order by name is therefore not the order of writing, and the
      // sorted list taken below is what the result is compared with.
      std::snprintf(name, sizeof(name), "2001-01-01T00.00.00.%03dUTC-OLD%04d.json", i % 1000, i);
      ZqTestTempFolder::WriteFile(StatusFolder() / name, "{}");
    }
    // A dot sorts before the digits, so these two would be the first to go if hidden files were
    // treated like the others.
    for (const char* hidden : {".keep", ".0000-first-by-name.json"})
      ZqTestTempFolder::WriteFile(StatusFolder() / hidden, "");
    const std::vector<std::string> old = Names(StatusFolder());

    Start();
    auto device = DeviceAt(1);
    mArrays.Of(device)->statusAndHealth = true;
    Arrive(device);
    Step(61);
    mBus.Detach(*device);
    Stop();
    // Destroyed here so that the next case begins with a new discovery and its own first snapshot.
    mDiscovery.reset();

    std::vector<std::string> listed;
    const std::vector<std::string> names = Names(StatusFolder());
    std::copy_if(names.begin(), names.end(), std::back_inserter(listed),
                 [](const std::string& n) { return n[0] != '.'; });
    EXPECT_EQ(listed.size(), c.after);
    EXPECT_TRUE(fs::exists(StatusFolder() / ".keep"));
    EXPECT_TRUE(fs::exists(StatusFolder() / ".0000-first-by-name.json"));
    EXPECT_NE(listed.back().find("-SN-1.json"), std::string::npos) << "the new snapshot stays";
    // The oldest ones went: what stays is the tail of the old names.
    const size_t pruned = c.before + 1 - c.after;
    std::vector<std::string> oldListed;
    std::copy_if(old.begin(), old.end(), std::back_inserter(oldListed),
                 [](const std::string& n) { return n[0] != '.'; });
    // The last listed file is the new snapshot and is left out. The rest has to match the old
    // names from the pruned ones onwards.
    EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.end() - 1),
              std::vector<std::string>(oldListed.begin() + static_cast<long>(pruned), oldListed.end()));
    EXPECT_FALSE(fs::exists(logStatus));
  }
}

// A serial number that would reach outside the folder or break the name is written under a
// safe name: '/', '\', control characters and dots next to dots become '_'.
TEST_F(ZqUsbMicrophoneArrayDiscoveryTest, NamesSnapshotsOfUnsafeSerialNumbersSafely) {
  struct Case {
    std::string serial;
    std::string inName;
  };
  // In "../../evil" each pair of dots gives two underscores and each slash one, six in all. Single
  // dots, as in "v1.2 rev.B", are kept. The serial with a NUL is built with its length, or the
  // string would end there.
  const std::vector<Case> cases = {
      {"../../evil", "______evil"},
      {"a/b", "a_b"},
      {"c\\d", "c_d"},
      {std::string("nul\0x", 5), "nul_x"},
      {"tab\tnewline\n", "tab_newline_"},
      {"..", "__"},
      {"v1.2 rev.B", "v1.2 rev.B"},
  };
  Start();
  uint8_t address = 40;
  for (const Case& c : cases) {
    auto device = DeviceAt(++address);
    mArrays.Set(device, c.serial)->statusAndHealth = true;
    Arrive(device);
  }
  Step(61);
  // The wall clock is simulated and has not moved since the step, so this is the time the snapshot
  // was written under.
  const std::string time = ZqTimestamp::Now().ToFileNameFriendlyUtcString(3);
  const std::vector<std::string> names = Names(StatusFolder());
  EXPECT_EQ(names.size(), cases.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inName);
    EXPECT_TRUE(fs::is_regular_file(StatusFolder() / (time + "-" + c.inName + ".json")));
  }
  const fs::path settings = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings);
  // A serial number that escaped the folder would have left a file or folder here.
  EXPECT_EQ(Names(settings), std::vector<std::string>{"device_status"}) << "nothing beside the folder";
}

// Errors of the upgrade check are counted: the eleventh within the counting window is reported
// and counting starts again; a device that is gone resets the count unlogged; a window of more
// than 60 s without eleven errors starts a new one.
TEST_F(ZqUsbMicrophoneArrayDiscoveryTest, ReportsTooManyTimingErrors) {
  const Fault busy = [] { throw ZqException("busy"); };
  const Fault gone = [] { throw ZqLibUsbDeviceException("Device removed", LIBUSB_ERROR_NO_DEVICE); };
  const Fault odd = [] { throw std::runtime_error("odd"); };
  const std::string signature = "void ZqUsbMicrophoneArrayDiscovery::ThreadFunction(): ";
  struct Case {
    const char* name;
    std::vector<Fault> faults;  // one per cycle
    double stepSeconds;
    size_t reports;
    size_t logged;  // errors logged
  };
  // Ten errors, a lost device, ten more: 20 are logged, and without the reset in the middle the
  // eleventh would have caused a report.
  std::vector<Fault> interrupted(10, busy);
  interrupted.push_back(gone);
  interrupted.insert(interrupted.end(), 10, busy);
  // At 0.1 s per step eleven errors fit easily into one window. At 7 s a window is over after nine
  // steps (63 s), so 30 errors never bring eleven together.
  const std::vector<Case> cases = {
      {"ten errors", std::vector<Fault>(10, busy), 0.1, 0, 10},
      {"eleven errors", std::vector<Fault>(11, busy), 0.1, 1, 11},
      {"twenty-two errors", std::vector<Fault>(22, odd), 0.1, 2, 22},
      {"a device gone between", interrupted, 0.1, 0, 20},
      {"fewer than eleven a minute", std::vector<Fault>(30, busy), 7, 0, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshLog();
    Start();
    auto device = DeviceAt(50);
    auto behaviour = mArrays.Of(device);
    Arrive(device);
    Step(1);  // from here on one cycle per step
    for (const Fault& fault : c.faults) {
      // Set before the step, so that the one cycle it runs meets exactly this fault.
      behaviour->SetUpgradeCheckFault(fault);
      Step(c.stepSeconds);
    }
    // Taken away before stopping, so that a cycle run during the stop cannot add to the counts.
    behaviour->SetUpgradeCheckFault({});
    mBus.Detach(*device);
    Stop();
    mDiscovery.reset();
    EXPECT_EQ(mLog->Count("Too many timing errors : 11"), c.reports);
    // The shorter text is counted too: equal numbers mean that no report was made at another count
    // than 11.
    EXPECT_EQ(mLog->Count("Too many timing errors"), c.reports);
    // The two kinds of exception are logged with different texts. A case uses one of them, so the
    // sum is its number of logged errors.
    EXPECT_EQ(mLog->Count(signature + "Timer regulation failed because: busy") +
                  mLog->Count(signature + "Uncaught exception in timer regulation thread: odd"),
              c.logged);
    EXPECT_EQ(mLog->Count("Device removed"), 0u);
  }
}

// ---- Time regulation

TEST_F(ZqUsbMicrophoneArrayDiscoveryTest, RegulatesTimeUnlessTurnedOff) {
  const fs::path settings = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings);
  enum Marker { None, File, Folder };
  struct Case {
    const char* name;
    bool timingEnabled;
    Marker marker;
    bool regulates;
  };
  for (const Case& c : {Case{"enabled", true, None, true}, Case{"switched off", false, None, false},
                        Case{"marker file", true, File, false}, Case{"marker folder", true, Folder, false}}) {
    SCOPED_TRACE(c.name);
    // Clears the marker of the case before, be it a file or a folder. It is no error if there is
    // none.
    fs::remove_all(settings / "disableTimesync");
    if (c.marker == File) ZqTestTempFolder::WriteFile(settings / "disableTimesync", "");
    if (c.marker == Folder) fs::create_directories(settings / "disableTimesync");
    // The marker has to be in place by now: the fixture looks for it to know how many threads to
    // wait for.
    Start(c.timingEnabled);
    auto device = DeviceAt(60);
    auto behaviour = mArrays.Of(device);
    Arrive(device);
    // Two short steps are enough for the regulation thread to come round, while the discovery's
    // own cycle need not.
    Step(0.01);
    Step(0.01);
    mBus.Detach(*device);
    Stop();
    mDiscovery.reset();
    // Checks only whether regulation happened, since the number of calls depends on the thread's
    // interval.
    EXPECT_EQ(behaviour->regulations > 0, c.regulates) << behaviour->regulations;
  }
}

// ---- Start and stop

TEST_F(ZqUsbMicrophoneArrayDiscoveryTest, StopAnnouncesEveryArrayRemoved) {
  Start();
  for (uint8_t address : {3, 1, 2}) Arrive(DeviceAt(address));
  const auto added = mRecorder.AddedArrays();
  ASSERT_EQ(added.size(), 3u);
  Stop();
  auto removed = mRecorder.RemovedArrays();
  // The order in which a stop announces its removals is left open, so both lists are sorted by
  // pointer before they are compared.
  std::sort(removed.begin(), removed.end());
  auto expected = added;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);

  // Started again, it follows a new hot-plug source and finds the arrays still attached.
  mThreads = 1;
  // Called directly and not through the fixture's Start(), which would make a new discovery. The
  // subscriptions of the first run stay, and the thread count, set to 0 by Stop(), has to be
  // restored by hand.
  mDiscovery->Start();
  Settle();
  Step(1);
  EXPECT_EQ(mBus.SourcesMade(), 2u);
  EXPECT_EQ(mBus.MaxConcurrency(), 4u);
  // Three arrays from the first run and three from the second: the devices never left the bus, so
  // the new source reports them again.
  EXPECT_EQ(mRecorder.AddedArrays().size(), 6u);
}

TEST_F(ZqUsbMicrophoneArrayDiscoveryTest, StopOnADiscoveryNeverStartedDoesNothing) {
  ZqUsbMicrophoneArrayDiscovery discovery(true, {mBus.HotPlug(), mArrays.Factory(), mClock});
  discovery.Stop();
  // Making a discovery does not touch the bus. A hot-plug source is created by the start.
  EXPECT_EQ(mBus.SourcesMade(), 0u);
}

// A machine without usable USB (no libusb, no /dev/bus/usb) runs on without USB arrays.
TEST_F(ZqUsbMicrophoneArrayDiscoveryTest, RunsWithoutUsb) {
  mBus.RefuseSources("LIBUSB_ERROR_OTHER");
  // The fixture still waits for two sleeping threads here, so this also shows that the cycle and
  // the regulation keep running without a bus.
  Start(true);
  // Attached directly, since no source exists that could deliver the device.
  mBus.Attach(DeviceAt(1));
  Step(1);
  Step(1);
  EXPECT_EQ(mLog->Count("USB arrays cannot be discovered: LIBUSB_ERROR_OTHER"), 1u);
  EXPECT_TRUE(mRecorder.AddedArrays().empty());
  Stop();
}

// ---- The driver family

TEST_F(ZqUsbMicrophoneArrayDiscoveryTest, TheDriverFamilyOffersItsArraysToTheArrayDiscovery) {
  const auto driver = std::make_shared<ZqUsbMicrophoneArrayDriver>(
      ZqUsbMicrophoneArrayDiscovery::Environment{mBus.HotPlug(), mArrays.Factory(), mClock});
  ASSERT_TRUE(ZqUsbStaticConfigResources::WriteInternal({"XA-64-R_BOM3.2"}));
  // The types are compared by their texts, as the two lists hold pointers that need not be equal.
  auto described = [](const auto& types) {
    std::vector<std::string> texts;
    for (const auto& type : types) texts.push_back(type->ToString());
    return texts;
  };
  EXPECT_EQ(described(driver->ListSupportedArrays()), described(ZqUsbMicrophoneArray::ListSupportedArrays()));
  EXPECT_EQ(described(driver->ListSupportedArrays()).size(), 1u);
  // The array discovery is offered this driver alone while the object lives.
  const ZqScopedMicrophoneArrayDrivers drivers({driver});
  auto device = DeviceAt(2);
  // Already on the bus when the discovery starts, so it has to be found by the start and not by a
  // later arrival.
  mBus.Attach(device);

  auto discovery = ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
  // The driver starts its discovery by itself, with time regulation on. The fixture's Start() is
  // not involved, so the number of threads is given here.
  mThreads = 2;
  Settle();
  Step(1);
  const auto arrays = discovery->GetMicrophoneArrays();
  ASSERT_EQ(arrays.size(), 1u);
  EXPECT_EQ(arrays[0]->GetArrayInformation().serialNumber, "SN-2");
  discovery->StopDiscovery();
  // The threads have ended with the discovery, so none may be expected asleep any more.
  mThreads = 0;
  EXPECT_TRUE(discovery->GetMicrophoneArrays().empty());
}

}  // namespace

}  // namespace zq_usb_microphone_array_discovery_test
