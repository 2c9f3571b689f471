// The generic device monitor on the udev access: the devices present at the start, then udev's
// add and remove events, watched on the thread "Device monitor" of the Internal pool.

#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqGenericDeviceMonitor.h>
#include <zqf/platform/ZqUdevAccess.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqThreadPoolType.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

namespace {

// The longest single wait for an event. The stop flag is looked at between waits, so EndMonitoring
// may take about this long, plus the time of a running callback.
constexpr std::chrono::milliseconds kDeviceEventWait(200);

// Owns one watch thread per start. mThread doubles as the started flag: it is set by
// StartMonitoring and cleared by EndMonitoring, which may alternate. Both callbacks run on the
// watch thread.
class UdevDeviceMonitor : public ZqGenericDeviceMonitor {
 public:
  UdevDeviceMonitor(DeviceFilter filter, AddedFunction added, RemovedFunction removed)
      : mFilter(std::move(filter)), mAdded(std::move(added)), mRemoved(std::move(removed)) {}
  ~UdevDeviceMonitor() override {
    if (mThread) EndMonitoring();
  }

  void StartMonitoring() override {
    if (mThread) throw std::runtime_error("Already started");
    mAccess = ZqUdevAccess::Open();
    // Watching starts before the thread lists devices, so nothing is missed between the two. If
    // opening or starting the access throws, mThread is still null and a start can be tried again.
    mAccess->StartMonitoring(mFilter);
    mStopping.store(false);
    mThread = std::make_unique<ZqThread>([this] { Watch(); }, "Device monitor", ZqThreadPoolType::Internal);
    mThread->Start();
  }

  bool IsMonitoring() const override { return mThread != nullptr; }

  // Waits for Watch to return, so it must be called from a thread other than the one running the
  // callbacks.
  void EndMonitoring() override {
    if (!mThread) throw std::runtime_error("Not started");
    mStopping.store(true);
    mThread->Join();
    mThread.reset();
    // Only after the join, since Watch uses the access until it returns.
    mAccess->StopMonitoring();
    mAccess.reset();
  }

 private:
  void Watch() {
    // Monitoring began before the listing, so a device that comes meanwhile is listed, announced,
    // or both: it is handed on once.
    std::set<std::filesystem::path> present;
    try {
      // A failed listing is logged and the thread goes on with events, so devices plugged in later
      // are still reported.
      for (const auto& device : mAccess->Enumerate(mFilter)) Add(*device, present);
    } catch (const std::exception& error) {
      ZqPrintError("Device monitor: cannot list the devices present: %s", error.what());
    }
    while (!mStopping.load()) {
      std::optional<ZqUdevAccess::Event> event = mAccess->WaitForEvent(kDeviceEventWait);
      // No event within the wait, or one without a device: back to the check of the stop flag.
      if (!event || !event->device) continue;
      if (event->action == "add") {
        Add(*event->device, present);
      } else if (event->action == "remove") {
        // Forgotten first, so that a device plugged in again under the same path is announced
        // again. The removal is passed on even for devices that were never accepted.
        present.erase(event->device->GetPath());
        Remove(*event->device);
      }
    }
  }

  void Add(const DeviceContext& device, std::set<std::filesystem::path>& present) {
    const std::filesystem::path path = device.GetPath();
    // A device both listed and queued as an "add" event is stopped here the second time.
    if (present.count(path) != 0) return;
    try {
      // Only an accepted path is remembered. A device that was refused, or whose callback threw,
      // is offered again at its next "add" event.
      if (mAdded(device)) present.insert(path);
    } catch (const std::exception& error) {
      ZqPrintError("Device monitor: the device %s was not taken: %s", path.c_str(), error.what());
    }
  }

  // Exceptions from the callback end here, so one failed removal does not end the watch thread.
  void Remove(const DeviceContext& device) {
    try {
      mRemoved(device.GetDeviceType(), device.GetPath());
    } catch (const std::exception& error) {
      ZqPrintError("Device monitor: the removal of %s failed: %s", device.GetPath().c_str(), error.what());
    }
  }

  const DeviceFilter mFilter;
  const AddedFunction mAdded;
  const RemovedFunction mRemoved;
  std::shared_ptr<ZqUdevAccess> mAccess;
  std::atomic<bool> mStopping{false};
  std::unique_ptr<ZqThread> mThread;
};

}  // namespace

std::unique_ptr<ZqGenericDeviceMonitor> ZqGenericDeviceMonitor::CreateDeviceMonitor(const DeviceFilter& filter,
                                                                                    const AddedFunction& added,
                                                                                    const RemovedFunction& removed) {
  return std::make_unique<UdevDeviceMonitor>(filter, added, removed);
}
