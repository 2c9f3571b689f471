#include <zqf/array/usb/device/ZqUsbMicrophoneArrayDiscovery.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/usb/device/ZqUsbControllerFirmware.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArray.h>
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/camera/video/ZqMipiVideoCameraDiscovery.h>
#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqWaitCondition.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbDeviceException.h>
#include <zqf/usb/access/ZqUsbUtils.h>
#include <zqf/usb/boot/ZqCypressDevice.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include "ZqUsbLibUsbHotPlug.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

std::string ZqUsbMicrophoneArrayDiscovery::OverridedImagePath;

namespace {

constexpr const char* kAddDevice = "void ZqUsbMicrophoneArrayDiscovery::AddDevice(std::shared_ptr<ZqUsbDevice>)";
constexpr const char* kTryToAddDevice =
    "void ZqUsbMicrophoneArrayDiscovery::TryToAddDevice(std::shared_ptr<ZqUsbDevice>)";
constexpr const char* kTryToRemoveDevice =
    "void ZqUsbMicrophoneArrayDiscovery::TryToRemoveDevice(std::shared_ptr<ZqUsbDevice>)";
constexpr const char* kThreadFunction = "void ZqUsbMicrophoneArrayDiscovery::ThreadFunction()";

constexpr size_t kHotPlugConcurrency = 4;
constexpr int kAddAttempts = 3;
constexpr long long kAddPauseMicroseconds = 1'000'000;
constexpr int64_t kCyclePeriodNanoseconds = 100'000'000;
// A cycle waits while at most this much of its period has passed.
constexpr int64_t kLatestWaitNanoseconds = 99'999'000;
constexpr long long kIdlePauseMicroseconds = 1'000'000;
constexpr long long kRegulationPeriodMicroseconds = 10'000;
constexpr int64_t kSnapshotIntervalNanoseconds = 60'000'000'000;
constexpr size_t kSnapshotsKept = 1440;
constexpr size_t kSnapshotsPruned = 144;
constexpr unsigned kTimingErrorsReported = 11;
constexpr int64_t kTimingErrorWindowNanoseconds = 60'000'000'000;

const char* SpeedText(ZqUsbDevice::Speed speed) {
  switch (static_cast<int>(speed)) {
    case 0:
      return "1.5MBit/s";
    case 1:
      return "12MBit/s";
    case 2:
      return "480MBit/s";
    case 3:
      return "5000MBit/s";
    case 4:
      return "10000MBit/s";
    default:
      return "unknown";
  }
}

// A serial number as it may appear in a file name: path separators and control characters
// (NUL included) become '_', and so does every dot next to another dot, so that the name stays
// one entry of its folder whatever the device reports.
std::string FileNameSafe(const std::string& serial) {
  std::string safe = serial;
  for (size_t i = 0; i < serial.size(); ++i) {
    const auto c = static_cast<unsigned char>(serial[i]);
    const bool dotRun =
        c == '.' && ((i > 0 && serial[i - 1] == '.') || (i + 1 < serial.size() && serial[i + 1] == '.'));
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F || dotRun) {
      safe[i] = '_';
    }
  }
  return safe;
}

// The thread's scheduling policy, or -1 when it cannot be read.
int CurrentSchedulingPolicy() {
  int policy = -1;
  sched_param parameters{};
  if (pthread_getschedparam(pthread_self(), &policy, &parameters) != 0) {
    return -1;
  }
  return policy;
}

class SystemClock : public ZqUsbMicrophoneArrayDiscovery::Clock {
 public:
  int64_t SteadyNanoseconds() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  bool Wait(ZqWaitCondition& condition, long long microseconds) override { return condition.Wait(microseconds); }
};

}  // namespace

class ZqUsbMicrophoneArrayDiscovery::Impl {
 public:
  using ArrayList = std::map<std::string, std::shared_ptr<ZqUsbMicrophoneArray>>;

  Impl(bool timingEnabled, Environment environment)
      : mTimingEnabled(timingEnabled), mEnvironment(std::move(environment)) {
    if (!mEnvironment.hotPlug) {
      mEnvironment.hotPlug = &ZqUsbLibUsbHotPlug::Start;
    }
    if (!mEnvironment.createArray) {
      mEnvironment.createArray = &ZqUsbMicrophoneArray::CreateMicrophoneArray;
    }
    if (!mEnvironment.clock) {
      mEnvironment.clock = std::make_shared<SystemClock>();
    }
    mClock = mEnvironment.clock.get();
    mTimingWindowStart = mClock->SteadyNanoseconds();
  }

  bool IsStarted() const { return mDiscoveryThread != nullptr; }

  void Start() {
    std::unique_ptr<HotPlugSource> source;
    try {
      source = mEnvironment.hotPlug([this](std::shared_ptr<ZqUsbDevice> device) { AddDevice(std::move(device)); },
                                    [this](std::shared_ptr<ZqUsbDevice> device) { RemoveDevice(std::move(device)); },
                                    kHotPlugConcurrency);
    } catch (const std::exception& error) {
      ZqPrintWarning("USB arrays cannot be discovered: %s", error.what());
    }
    mHotPlug = std::move(source);
    mRunning = true;
    mWakeUp.EnableWaiting();
    mDiscoveryThread =
        std::make_unique<ZqThread>([this] { ThreadFunction(); }, "Array Usb Discovery", ZqThreadPoolType::Internal);
    mDiscoveryThread->Start();
    const std::filesystem::path marker =
        ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / "disableTimesync";
    std::error_code error;
    const bool timesyncDisabled = std::filesystem::exists(marker, error);
    if (mTimingEnabled && !timesyncDisabled) {
      mTimingThread = std::make_unique<ZqThread>([this] { TimingRegulatorThread(); }, "USB-ArrayTiming",
                                                 ZqThreadPoolType::Internal);
      mTimingThread->Start();
    }
  }

  void Stop() {
    mRunning = false;
    mWakeUp.BroadcastAndDisableWaiting();
    if (mDiscoveryThread) {
      mDiscoveryThread->Join();
      mDiscoveryThread.reset();
    }
    if (mTimingThread) {
      mTimingThread->Join();
      mTimingThread.reset();
    }
    mHotPlug.reset();
    for (const auto& [label, array] : CopyArrays()) {
      RemoveMicrophoneArray(label);
    }
  }

  std::list<ZqScopedConnection> Connect(ArrayFunction added, ArrayFunction removed, bool notifyExisting) {
    std::list<ZqScopedConnection> connections;
    ArrayList present;
    {
      std::lock_guard<std::mutex> lock(mListMutex);
      connections.push_back(ZqScopedConnection::Create(mAdded.connect(added)));
      connections.push_back(ZqScopedConnection::Create(mRemoved.connect(std::move(removed))));
      if (notifyExisting) {
        present = mArrays;
      }
    }
    for (const auto& [label, array] : present) {
      added(array);
    }
    return connections;
  }

  void RemoveMicrophoneArray(const std::string& label) {
    std::shared_ptr<ZqUsbMicrophoneArray> array;
    {
      std::lock_guard<std::mutex> lock(mListMutex);
      const auto found = mArrays.find(label);
      if (found == mArrays.end()) {
        return;
      }
      array = found->second;
      mArrays.erase(found);
    }
    mRemoved(array);
    const std::string serial = array->GetArrayInformation().serialNumber;
    std::lock_guard<std::mutex> lock(mListMutex);
    if (mRebootRecord.HasKey(serial)) {
      const bool rebooted = mRebootRecord.Get(serial).GetBoolean();
      mRebootRecord.Remove(serial);
      if (rebooted) {
        mRebootRecord.Add(ZqKeyValuePair(serial, ZqValue(false)));
      }
    }
  }

 private:
  ArrayList CopyArrays() const {
    std::lock_guard<std::mutex> lock(mListMutex);
    return mArrays;
  }

  void AddDevice(const std::shared_ptr<ZqUsbDevice>& device) {
    for (int attempt = 1; attempt <= kAddAttempts; ++attempt) {
      mClock->Wait(mPause, kAddPauseMicroseconds);
      if (device->IsDisconnected()) {
        return;
      }
      try {
        TryToAddDevice(device);
        return;
      } catch (const ZqUsbDeviceException& error) {
        if (error.IsNoDevice()) {
          return;
        }
      } catch (const std::exception& error) {
        ZqPrintError("%s: %s USB Hot plug device (%p) add error: %s", kAddDevice, MakeUsbDeviceLabel(*device).c_str(),
                     static_cast<void*>(device->GetDevice()), error.what());
      }
    }
  }

  void TryToAddDevice(const std::shared_ptr<ZqUsbDevice>& device) {
    if (ZqCypressDevice::IsCypressFx3Device(device)) {
      BootController(device);
    } else if (ZqMorvaneDevice::IsSupportedDevice(device)) {
      AddArray(device);
    }
  }

  // The booted controller leaves the bus and comes back as an array device, a new arrival.
  void BootController(const std::shared_ptr<ZqUsbDevice>& device) {
    ZqPrintMessage("%s: Cypress FX3 device added.", kTryToAddDevice);
    device->Open();
    const ZqCypressDevice controller(device);
    const std::string customImage = ZqUsbMicrophoneArrayDiscovery::OverridedImagePath;
    std::unique_ptr<ZqInputStream> image;
    if (customImage.empty()) {
      ZqPrintWarning("%s: USB controller not booted, booting fallback image", kTryToAddDevice);
      image = ZqUsbControllerFirmware().Open();
    } else {
      ZqPrintWarning("%s: USB controller not booted, booting custom fallback image: %s", kTryToAddDevice,
                     ZqFileSystemUtils::GetFileNameFromPath(customImage).c_str());
      image = ZqUsbControllerFirmware(customImage).Open();
    }
    controller.WriteControllerImageToRam(*image);
    image.reset();
    controller.GetUsbDevice()->Close();
  }

  void AddArray(const std::shared_ptr<ZqUsbDevice>& device) {
    const std::string label = MakeUsbDeviceLabel(*device);
    ZqPrintMessage("%s: Morvane device added (%s, speed: %s).", kTryToAddDevice, label.c_str(),
                   SpeedText(device->GetDeviceSpeed()));
    std::shared_ptr<ZqUsbMicrophoneArray> array;
    try {
      array = mEnvironment.createArray(device, mCameras);
    } catch (const std::exception& error) {
      ZqPrintError("%s: Failed to create microphone array: %s", kTryToAddDevice, error.what());
      throw;
    }
    if (!array->VerifyUSBControllerBoot()) {
      throw ZqException(std::string(kTryToAddDevice) + " Unable to verify functioning morvane device");
    }
    {
      std::lock_guard<std::mutex> lock(mListMutex);
      mArrays[label] = array;
    }
    try {
      mAdded(array);
    } catch (const std::exception& error) {
      const std::string serial = array->GetArrayInformation().serialNumber;
      bool rebootedBefore = false;
      {
        std::lock_guard<std::mutex> lock(mListMutex);
        rebootedBefore = mRebootRecord.HasKey(serial);
      }
      if (rebootedBefore) {
        ZqPrintError("%s: %s : Got error: %s, Array already attempted rebooted once. Not trying again.",
                     kTryToAddDevice, serial.c_str(), error.what());
        return;
      }
      array->Reboot();
      ZqPrintError("%s: %s : Got error: %s, Rebooting array", kTryToAddDevice, serial.c_str(), error.what());
      std::lock_guard<std::mutex> lock(mListMutex);
      mRebootRecord.AddOrOverwrite(ZqKeyValuePair(serial, ZqValue(true)));
      return;
    }
    const std::string serial = array->GetArrayInformation().serialNumber;
    std::lock_guard<std::mutex> lock(mListMutex);
    if (mRebootRecord.HasKey(serial)) {
      mRebootRecord.Remove(serial);
    }
  }

  void RemoveDevice(const std::shared_ptr<ZqUsbDevice>& device) {
    try {
      TryToRemoveDevice(device);
    } catch (const std::exception& error) {
      ZqPrintError("USB Hot plug device (%p) remove error: %s", static_cast<void*>(device->GetDevice()), error.what());
    }
  }

  void TryToRemoveDevice(const std::shared_ptr<ZqUsbDevice>& device) {
    const std::string label = MakeUsbDeviceLabel(*device);
    if (ZqCypressDevice::IsCypressFx3Device(device)) {
      ZqPrintMessage("%s: Cypress FX3 device removed.", kTryToRemoveDevice);
    } else if (ZqMorvaneDevice::IsSupportedDevice(device)) {
      ZqPrintMessage("%s: Morvane device removed.", kTryToRemoveDevice);
    }
    RemoveMicrophoneArray(label);
  }

  void ThreadFunction() {
    EnterTimeConstraintScheduling();
    int64_t lastSnapshot = mClock->SteadyNanoseconds();
    bool firstCycle = true;
    int64_t previousCycleStart = 0;
    while (mRunning) {
      if (!firstCycle) {
        const int64_t elapsed = mClock->SteadyNanoseconds() - previousCycleStart;
        if (elapsed <= kLatestWaitNanoseconds) {
          mClock->Wait(mWakeUp, (kCyclePeriodNanoseconds - elapsed) / 1000);
        }
      }
      firstCycle = false;
      if (!mRunning) {
        break;
      }
      const ArrayList arrays = CopyArrays();
      const int64_t cycleStart = mClock->SteadyNanoseconds();
      const ZqTimestamp cycleTime = ZqTimestamp::Now();
      const int64_t sinceSnapshot = cycleStart - lastSnapshot;
      previousCycleStart = cycleStart;
      std::vector<std::string> marked;
      for (const auto& [label, array] : arrays) {
        if (array->ArrayShouldBeRemoved()) {
          marked.push_back(label);
          continue;
        }
        if (IsUpgrading(*array)) {
          continue;
        }
        if (sinceSnapshot > kSnapshotIntervalNanoseconds) {
          lastSnapshot = cycleStart;
          TakeSnapshot(*array, cycleTime);
        }
      }
      for (const std::string& label : marked) {
        // Subscribers must not throw; one that does must not end the discovery.
        try {
          RemoveMicrophoneArray(label);
        } catch (const std::exception& error) {
          ZqPrintError("%s: Failed to remove array %s: %s", kThreadFunction, label.c_str(), error.what());
        }
      }
      if (arrays.empty()) {
        mClock->Wait(mWakeUp, kIdlePauseMicroseconds);
      }
    }
    LeaveTimeConstraintScheduling();
  }

  // True when the array's firmware upgrade runs. A failing check is logged and counted (the
  // snapshot follows as if it had passed); a device that is gone resets the count and skips it.
  bool IsUpgrading(ZqUsbMicrophoneArray& array) {
    try {
      return array.SupportsFirmwareUpgrade() && array.FirmwareUpgradeInProgress();
    } catch (const ZqUsbDeviceException& error) {
      if (error.IsNoDevice()) {
        mTimingErrors = 0;
        return true;
      }
      ZqPrintError("%s: Timer regulation failed because: %s", kThreadFunction, error.what());
    } catch (const ZqException& error) {
      ZqPrintError("%s: Timer regulation failed because: %s", kThreadFunction, error.what());
    } catch (const std::exception& error) {
      ZqPrintError("%s: Uncaught exception in timer regulation thread: %s", kThreadFunction, error.what());
    }
    CountTimingError();
    return false;
  }

  void TakeSnapshot(ZqUsbMicrophoneArray& array, const ZqTimestamp& cycleTime) {
    try {
      if (!array.HasDeviceStatusAndHealth()) {
        return;
      }
      ZqPlatform* platform = ZqPlatform::GetInstance();
      const std::filesystem::path stale = platform->GetDirectory(ZqPlatform::SystemDirectory::Logs) / "device_status";
      if (ZqFileSystemUtils::IsFolder(stale)) {
        ZqFileSystemUtils::DeleteFolderRecursivly(stale);
      }
      const std::filesystem::path folder =
          platform->GetDirectory(ZqPlatform::SystemDirectory::Settings) / "device_status";
      if (!ZqFileSystemUtils::IsFolder(folder)) {
        std::filesystem::create_directories(folder);
      }
      const std::string status = array.GetDeviceStatusAsJson();
      const std::string serial = array.GetArrayInformation().serialNumber;
      const std::string name = cycleTime.ToFileNameFriendlyUtcString(3) + "-" + FileNameSafe(serial) + ".json";
      ZqIoUtils::WriteStringToFile(status, (folder / name).string());
      std::vector<std::string> names = ZqFileSystemUtils::ListFolderContents(folder, false);
      if (names.size() > kSnapshotsKept) {
        // Every name begins with its UTC time: the first ones are the oldest.
        std::sort(names.begin(), names.end());
        for (size_t i = 0; i < kSnapshotsPruned; ++i) {
          ZqFileSystemUtils::DeleteFile(folder / names[i]);
        }
      }
      array.CheckArrayHealth();
    } catch (const ZqUsbDeviceException& error) {
      if (error.IsNoDevice()) {
        mTimingErrors = 0;
        return;
      }
      ZqPrintError("%s: Device status query failed because: %s", kThreadFunction, error.what());
      CountTimingError();
    } catch (const ZqException& error) {
      ZqPrintError("%s: Device status query failed because: %s", kThreadFunction, error.what());
      CountTimingError();
    } catch (const std::exception& error) {
      ZqPrintError("%s: Uncaught exception in timer regulation thread while querying device status: %s",
                   kThreadFunction, error.what());
      CountTimingError();
    }
  }

  void CountTimingError() {
    ++mTimingErrors;
    if (mTimingErrors >= kTimingErrorsReported) {
      ZqPrintMessage("Too many timing errors : %d", static_cast<int>(mTimingErrors));
      mTimingErrors = 0;
      return;
    }
    const int64_t now = mClock->SteadyNanoseconds();
    if (now - mTimingWindowStart > kTimingErrorWindowNanoseconds) {
      mTimingErrors = 0;
      mTimingWindowStart = now;
    }
  }

  void TimingRegulatorThread() {
    while (mRunning) {
      for (const auto& [label, array] : CopyArrays()) {
        if (!mRunning) {
          break;
        }
        try {
          if (array->TimingSupported() && array->RegulationEnabled()) {
            array->RegulateTime();
          }
        } catch (const std::exception& error) {
          ZqPrintError("Failed to regulate time: %s", error.what());
        }
      }
      mClock->Wait(mWakeUp, kRegulationPeriodMicroseconds);
    }
  }

  // The real-time class of the discovery thread; turned off with ZQ_REALTIME_SCHEDULING=0.
  static void EnterTimeConstraintScheduling() {
    ZqThisThread::SetHighPriority();
    if (ZqThisThread::IsRealtimeSchedulingAllowed() && CurrentSchedulingPolicy() != SCHED_FIFO) {
      ZqPrintError("Could not set time constraint policy");
    }
  }

  static void LeaveTimeConstraintScheduling() {
    ZqThisThread::SetNormalPriority();
    if (CurrentSchedulingPolicy() != SCHED_OTHER) {
      ZqPrintError("Could not set standard constraint policy");
    }
  }

  const bool mTimingEnabled;
  ZqMipiVideoCameraDiscovery mCameras;
  Environment mEnvironment;
  Clock* mClock = nullptr;
  std::unique_ptr<HotPlugSource> mHotPlug;
  std::unique_ptr<ZqThread> mDiscoveryThread;
  std::unique_ptr<ZqThread> mTimingThread;
  std::atomic<bool> mRunning{false};
  ZqWaitCondition mWakeUp;  // every timed wait of both threads; Stop wakes them
  ZqWaitCondition mPause;   // the pauses before add attempts; nobody wakes it
  ZqSignal<void(std::shared_ptr<ZqMicrophoneArray>)> mAdded;
  ZqSignal<void(std::shared_ptr<ZqMicrophoneArray>)> mRemoved;
  mutable std::mutex mListMutex;  // the array list and the reboot record
  ArrayList mArrays;
  ZqKeyValueList mRebootRecord;  // serial number -> rebooted since (true), left since (false)
  // The timing-error counter and its window; the discovery thread's alone.
  unsigned mTimingErrors = 0;
  int64_t mTimingWindowStart = 0;
};

ZqUsbMicrophoneArrayDiscovery::ZqUsbMicrophoneArrayDiscovery(bool timingEnabled)
    : ZqUsbMicrophoneArrayDiscovery(timingEnabled, Environment()) {}

ZqUsbMicrophoneArrayDiscovery::ZqUsbMicrophoneArrayDiscovery(bool timingEnabled, Environment environment)
    : mImpl(std::make_shared<Impl>(timingEnabled, std::move(environment))) {}

ZqUsbMicrophoneArrayDiscovery::~ZqUsbMicrophoneArrayDiscovery() {
  if (!mImpl->IsStarted()) {
    return;
  }
  try {
    mImpl->Stop();
  } catch (const std::exception& error) {
    ZqPrintError("%s caught error in dtor: %s", "ZqUsbMicrophoneArrayDiscovery::~ZqUsbMicrophoneArrayDiscovery()",
                 error.what());
  }
}

void ZqUsbMicrophoneArrayDiscovery::SetCustomFallbackImagePath(std::string path) {
  OverridedImagePath = std::move(path);
  ZqPrintMessage("ZqUsbMicrophoneArrayDiscovery, new fallback image set to: '%s'", OverridedImagePath.c_str());
}

void ZqUsbMicrophoneArrayDiscovery::Start() { mImpl->Start(); }

void ZqUsbMicrophoneArrayDiscovery::Stop() { mImpl->Stop(); }

std::list<ZqScopedConnection> ZqUsbMicrophoneArrayDiscovery::ConnectToUsbMicrophoneArraysChanged(ArrayFunction added,
                                                                                                 ArrayFunction removed,
                                                                                                 bool notifyExisting) {
  return mImpl->Connect(std::move(added), std::move(removed), notifyExisting);
}

void ZqUsbMicrophoneArrayDiscovery::RemoveMicrophoneArray(std::string label) { mImpl->RemoveMicrophoneArray(label); }
