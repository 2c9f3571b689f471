/*
 * Keeps a table of scripted devices in one shared state and lets sessions list that table or
 * receive its changes. Plugging and unplugging update the table and, under the same mutex, queue
 * an event for each session that is monitoring and whose filter matches. The opener's sessions
 * share ownership of the state, so they stay usable after the fake is gone, while the state refers
 * to them weakly and leaves their lifetime to whoever opened them.
 */
#pragma once

// Scripted devices of the device database: the test plugs and unplugs them, and the generic
// device monitors (with ZqScopedUdevAccess(fake.Opener())) see them as udev's.

#include <zqf/platform/ZqGenericDeviceMonitor.h>
#include <zqf/platform/ZqUdevAccess.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// One device as the database would describe it.
struct ZqScriptedDevice {
  using DeviceType = ZqGenericDeviceMonitor::DeviceType;
  using Subsystem = ZqGenericDeviceMonitor::Subsystem;
  struct Parent {
    Subsystem subsystem;
    DeviceType type;
    std::map<std::string, std::string> attributes;
  };

  std::filesystem::path path;
  Subsystem subsystem = Subsystem::Block;
  DeviceType type = DeviceType::Whole;
  std::set<Subsystem> hangsFrom;  // the subsystems of the devices it hangs from
  std::map<std::string, std::string> properties;
  std::map<std::string, std::string> attributes;
  std::vector<Parent> parents;  // nearest first
  std::string fileSystemType;
  std::string fileSystemLabel;
};

// Answers from its own copy of the device, so a context already handed out doesn't change when the
// device is unplugged or plugged in again with other values.
class ZqScriptedDeviceContext : public ZqGenericDeviceMonitor::DeviceContext {
 public:
  using DeviceType = ZqGenericDeviceMonitor::DeviceType;
  using Subsystem = ZqGenericDeviceMonitor::Subsystem;

  explicit ZqScriptedDeviceContext(ZqScriptedDevice device) : mDevice(std::move(device)) {}

  DeviceType GetDeviceType() const override { return mDevice.type; }
  std::filesystem::path GetPath() const override { return mDevice.path; }
  std::string GetFileSystemType() const override { return mDevice.fileSystemType; }
  std::string GetFileSystemLabel() const override { return mDevice.fileSystemLabel; }
  std::optional<std::string> GetProperty(const std::string& name) const override {
    return Find(mDevice.properties, name);
  }
  std::optional<std::string> GetAttribute(const std::string& name, Subsystem subsystem,
                                          std::optional<DeviceType> type) const override {
    // Covers the device itself, not its parents: another subsystem gives no value even if a parent
    // belongs to it. Without a type the subsystem alone decides.
    if (subsystem != mDevice.subsystem || (type && !SameType(*type, mDevice.type))) return std::nullopt;
    return Find(mDevice.attributes, name);
  }
  std::optional<std::string> GetParentAttribute(const std::string& name, Subsystem subsystem,
                                                std::optional<DeviceType> type) const override {
    for (const auto& parent : mDevice.parents) {
      // The nearest parent that fits decides. If it lacks the attribute the answer is empty, even
      // when a parent farther away has it.
      if (parent.subsystem == subsystem && (!type || SameType(*type, parent.type))) {
        return Find(parent.attributes, name);
      }
    }
    return std::nullopt;
  }
  bool HasSubsystem(Subsystem subsystem) const override {
    // hangsFrom lets a test state an ancestry without describing the parents; the described
    // parents count as well.
    if (subsystem == mDevice.subsystem || mDevice.hangsFrom.count(subsystem) != 0) return true;
    for (const auto& parent : mDevice.parents) {
      if (parent.subsystem == subsystem) return true;
    }
    return false;
  }

 private:
  // A USB device is the whole device of its subsystem.
  static bool SameType(DeviceType wanted, DeviceType actual) {
    // The rule goes one way: a wanted UsbDevice accepts an actual Whole, but a wanted Whole
    // refuses an actual UsbDevice. Session::Matches doesn't use it and compares types exactly.
    return wanted == actual || (wanted == DeviceType::UsbDevice && actual == DeviceType::Whole);
  }
  static std::optional<std::string> Find(const std::map<std::string, std::string>& map, const std::string& name) {
    const auto found = map.find(name);
    if (found == map.end()) return std::nullopt;
    return found->second;
  }

  const ZqScriptedDevice mDevice;
};

class ZqFakeUdev {
 public:
  // Present before a monitor starts, or plugged in while it runs.
  void Plug(const ZqScriptedDevice& device) {
    std::lock_guard<std::mutex> lock(mState->mutex);
    // A path that is already present gets its entry replaced and a second "add", with no "remove"
    // in between.
    mState->devices[device.path] = device;
    mState->Announce("add", device);
  }
  void Unplug(const std::filesystem::path& path) {
    std::lock_guard<std::mutex> lock(mState->mutex);
    const auto found = mState->devices.find(path);
    if (found == mState->devices.end()) return;
    // Copied before the erase invalidates the iterator: the event carries the whole device, and
    // the sessions' filters are matched against it. An unknown path has returned above without an
    // event.
    const ZqScriptedDevice device = found->second;
    mState->devices.erase(found);
    mState->Announce("remove", device);
  }
  // Sessions that are receiving events now.
  int Monitoring() {
    std::lock_guard<std::mutex> lock(mState->mutex);
    int count = 0;
    for (const auto& weak : mState->sessions) {
      if (const auto session = weak.lock(); session && session->monitoring) ++count;
    }
    return count;
  }

  std::function<std::shared_ptr<ZqUdevAccess>()> Opener() {
    return [state = mState]() -> std::shared_ptr<ZqUdevAccess> {
      auto session = std::make_shared<Session>(state);
      std::lock_guard<std::mutex> lock(state->mutex);
      // Entries of ended sessions stay in this list; its readers skip them when the weak pointer
      // no longer locks.
      state->sessions.push_back(session);
      return session;
    };
  }

 private:
  // Only declared here because Session and State refer to each other. The inline bodies may still
  // use its members, as they are compiled once the enclosing class is complete.
  struct State;

  struct Session : ZqUdevAccess {
    explicit Session(std::shared_ptr<State> owner) : state(std::move(owner)) {}
    std::vector<std::unique_ptr<DeviceContext>> Enumerate(const DeviceFilter& wanted) override {
      std::lock_guard<std::mutex> lock(state->mutex);
      std::vector<std::unique_ptr<DeviceContext>> listed;
      // The map is ordered by path, so devices are listed in path order and not in the order they
      // were plugged in.
      for (const auto& entry : state->devices) {
        if (Matches(wanted, entry.second)) listed.push_back(std::make_unique<ZqScriptedDeviceContext>(entry.second));
      }
      return listed;
    }
    void StartMonitoring(const DeviceFilter& wanted) override {
      std::lock_guard<std::mutex> lock(state->mutex);
      filter = wanted;
      // Events are queued from here on only; devices plugged in earlier have to be fetched with
      // Enumerate.
      monitoring = true;
    }
    std::optional<Event> WaitForEvent(std::chrono::milliseconds timeout) override {
      std::unique_lock<std::mutex> lock(state->mutex);
      // The wait releases the mutex, so Plug and Unplug can go on meanwhile. An event queued
      // earlier ends it at once, and the predicate ignores wake-ups caused by events for other
      // sessions.
      state->changed.wait_for(lock, timeout, [this] { return !events.empty(); });
      if (events.empty()) return std::nullopt;
      auto [action, device] = events.front();
      events.pop_front();
      return Event{action, std::make_unique<ZqScriptedDeviceContext>(device)};
    }
    void StopMonitoring() override {
      std::lock_guard<std::mutex> lock(state->mutex);
      monitoring = false;
      // Drops events not yet taken, so a later start doesn't deliver changes from before it.
      events.clear();
    }

    static bool Matches(const DeviceFilter& filter, const ZqScriptedDevice& device) {
      // An unset field accepts every device; a set one is compared with the device's own values,
      // not with hangsFrom or the parents.
      return (!filter.subsystem || *filter.subsystem == device.subsystem) &&
             (!filter.deviceType || *filter.deviceType == device.type);
    }

    const std::shared_ptr<State> state;
    // Under the state's mutex.
    DeviceFilter filter;
    bool monitoring = false;
    std::deque<std::pair<std::string, ZqScriptedDevice>> events;
  };

  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::filesystem::path, ZqScriptedDevice> devices;
    std::vector<std::weak_ptr<Session>> sessions;

    // Under the mutex.
    void Announce(const std::string& action, const ZqScriptedDevice& device) {
      for (const auto& weak : sessions) {
        const auto session = weak.lock();
        if (session && session->monitoring && Session::Matches(session->filter, device)) {
          session->events.emplace_back(action, device);
        }
      }
      // All sessions share one condition variable, so waking a single waiter could pick one whose
      // queue is still empty.
      changed.notify_all();
    }
  };

  std::shared_ptr<State> mState = std::make_shared<State>();
};
