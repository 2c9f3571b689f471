#pragma once

#include <core/engine/SystemEventHandler.h>
#include <core/stream/block/InputStreamGroup.h>

#include <modules/arrayconnection/ArrayConnectionsManager.h>
#include <modules/arrayconnection/ArrayTimeSynchronizer.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// An array that records what the connection manager and the discovery do to its clock:
// timing support and single-consumer use are chosen at construction, SetTime and the
// regulation switches are recorded, and Reboot counts (or throws rebootError).
class FakeTimingArray : public ZqMicrophoneArray {
 public:
  FakeTimingArray(std::string identifier, bool timing, bool singleConsumer = false)
      : mIdentifier(std::move(identifier)), mTiming(timing), mSingleConsumer(singleConsumer) {}

  std::string GetArrayIdentifier() const override { return mIdentifier; }
  bool TimingSupported() const override { return mTiming; }
  bool IsSingleConsumerArray() const override { return mSingleConsumer; }
  void SetTime(ZqTimestamp time) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mTimes.push_back(time.GetNanoSeconds());
  }
  void SetRegulationEnabled(bool enabled) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mRegulationSwitches.push_back(enabled);
  }
  bool RegulationEnabled() const override {
    std::lock_guard<std::mutex> lock(mMutex);
    return !mRegulationSwitches.empty() && mRegulationSwitches.back();
  }
  void Reboot() override {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mReboots;
    if (!rebootError.empty()) {
      throw std::runtime_error(rebootError);
    }
  }

  std::vector<int64_t> Times() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTimes;
  }
  std::vector<bool> RegulationSwitches() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRegulationSwitches;
  }
  int Reboots() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReboots;
  }

  std::string rebootError;  // set before the reboot is queued

 private:
  const std::string mIdentifier;
  const bool mTiming;
  const bool mSingleConsumer;
  mutable std::mutex mMutex;
  std::vector<int64_t> mTimes;
  std::vector<bool> mRegulationSwitches;
  int mReboots = 0;
};

// A time synchronisation that sends nothing and takes the master role as soon as it is started,
// as the only computer on the array network does after its first unanswered request.
class ImmediateMasterTimeSynchronization {
 public:
  using State = ArrayTimeSynchronizer::State;
  using ArraysFunction = std::function<std::vector<std::shared_ptr<ZqMicrophoneArray>>()>;

  ImmediateMasterTimeSynchronization(bool serverAutoSelect, ArraysFunction activeArrays)
      : mServerAutoSelect(serverAutoSelect), mActiveArrays(std::move(activeArrays)) {}

  void Start() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (!mServerAutoSelect || mState != State::Idle) return;
      mState = State::SyncingAndResponding;
    }
    for (const auto& array : mActiveArrays()) {
      if (array && array->TimingSupported() && !array->IsSingleConsumerArray()) array->SetRegulationEnabled(true);
    }
  }
  void Stop() {
    std::lock_guard<std::mutex> lock(mMutex);
    mState = State::Idle;
  }
  void Reset() {}
  State GetState() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mState;
  }
  bool RegulatesArray(const ZqMicrophoneArray& array) const {
    if (!array.TimingSupported()) return false;
    return array.IsSingleConsumerArray() || GetState() == State::SyncingAndResponding;
  }
  ArrayTimeSynchronizationData GetArrayTimeSynchronizationData() const {
    ArrayTimeSynchronizationData data;
    data.mode = mServerAutoSelect ? "ServerAutoSelect" : "Disabled";
    data.state = ArrayTimeSynchronizer::StateName(GetState());
    return data;
  }

 private:
  const bool mServerAutoSelect;
  const ArraysFunction mActiveArrays;
  mutable std::mutex mMutex;
  State mState = State::Idle;
};

// How a fake connection behaves when it is switched; set by the test before the switch.
struct FakeConnectionScript {
  int failingActivations = 0;      // the next n SetActive(true) throw "activation failed"
  bool activeWhenFailing = false;  // a failing activation leaves the session running (half open)
  bool failDeactivation = false;   // SetActive(false) throws "deactivation failed" after going down
};

// A connection as the connection manager sees it, recording its switches. Its session is
// "open" from a SetActive(true) until the next SetActive(false).
class FakeConnection : public InputStreamGroup {
 public:
  explicit FakeConnection(std::shared_ptr<ZqMicrophoneArray> array, FakeConnectionScript script = {})
      : mArray(std::move(array)), mScript(script) {}

  ZqKeyValueList GetInputStreamGroupAttributes() const override {
    return ZqKeyValueList().Add(ZqKeyValuePair("Type", ZqValue(std::string("MicrophoneArray"))));
  }
  std::vector<std::shared_ptr<BlockInputStream>> GetBlockInputStreams() const override { return {}; }

  std::string GetArrayIdentifier() const { return mArray->GetArrayIdentifier(); }
  std::shared_ptr<ZqMicrophoneArray> GetMicrophoneArray() const { return mArray; }

  bool IsActive() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mActive;
  }
  void SetActive(bool active) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (active == mActive) {
      return;
    }
    mSwitches.push_back(active);
    if (active && mScript.failingActivations > 0) {
      --mScript.failingActivations;
      mActive = mScript.activeWhenFailing;
      throw std::runtime_error("activation failed");
    }
    mActive = active;
    if (!active && mScript.failDeactivation) {
      throw std::runtime_error("deactivation failed");
    }
  }

  // Every SetActive that changed or tried to change the state, in order.
  std::vector<bool> Switches() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSwitches;
  }
  void SetScript(FakeConnectionScript script) {
    std::lock_guard<std::mutex> lock(mMutex);
    mScript = script;
  }

 private:
  const std::shared_ptr<ZqMicrophoneArray> mArray;
  std::mutex mMutex;
  FakeConnectionScript mScript;
  bool mActive = false;
  std::vector<bool> mSwitches;
};

// A system-event handler that keeps what a FakeLogger writes to it: one line per logger call,
// such as "Detected A", "FailedToActivate A: activation failed" or "Cleared A".
class FakeEventLog : public SystemEventHandler {
 public:
  void LogSystemEvent(const std::string&, const std::string&, SystemEventSeverity, const std::string&,
                      const ZqKeyValueList&) override {}
  void AddSystemError(const SystemError&) override {}
  std::list<SystemError> GetSystemErrors() override { return {}; }
  void ClearSystemError(const std::string&) override {}

  void Add(std::string line) {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.push_back(std::move(line));
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLines;
  }
  size_t Count(const std::string& line) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<size_t>(std::count(mLines.begin(), mLines.end(), line));
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mLines.clear();
  }

 private:
  mutable std::mutex mMutex;
  std::vector<std::string> mLines;
};

// The manager's logger, writing its calls to the FakeEventLog it is made from.
class FakeLogger {
 public:
  explicit FakeLogger(SystemEventHandler& handler) : mLog(dynamic_cast<FakeEventLog&>(handler)) {}

  void LogDetected(const ZqMicrophoneArray& array) { mLog.Add("Detected " + array.GetArrayIdentifier()); }
  void LogActivated(ZqMicrophoneArray& array) { mLog.Add("Activated " + array.GetArrayIdentifier()); }
  void LogLost(const ZqMicrophoneArray& array) { mLog.Add("Lost " + array.GetArrayIdentifier()); }
  void LogDeactivated(const ZqMicrophoneArray& array) { mLog.Add("Deactivated " + array.GetArrayIdentifier()); }
  void SetSystemErrorFailedToActivate(const ZqMicrophoneArray& array, const char* reason) {
    mLog.Add("FailedToActivate " + array.GetArrayIdentifier() + ": " + reason);
  }
  void ClearSystemErrorsForArray(const ZqMicrophoneArray& array) { mLog.Add("Cleared " + array.GetArrayIdentifier()); }

 private:
  FakeEventLog& mLog;
};

using FakeManager = ArrayConnections::detail::BasicManager<FakeConnection, FakeLogger>;

// A factory that makes fake connections (keeping each one it made, by identifier), refuses the
// identifiers in `refused` and throws for the identifiers in `failing`. Tests change it only
// while no manager task runs.
struct FakeConnectionFactory {
  struct State {
    std::mutex mutex;
    std::vector<std::shared_ptr<FakeConnection>> made;
    std::vector<std::string> refused;
    std::vector<std::string> failing;
    FakeConnectionScript script;
  };

  FakeManager::Factory Function() const {
    return [state = state](std::shared_ptr<ZqMicrophoneArray> array, FakeLogger&) -> std::shared_ptr<FakeConnection> {
      std::lock_guard<std::mutex> lock(state->mutex);
      const std::string identifier = array->GetArrayIdentifier();
      if (std::count(state->failing.begin(), state->failing.end(), identifier) != 0) {
        throw std::runtime_error("factory failed for " + identifier);
      }
      if (std::count(state->refused.begin(), state->refused.end(), identifier) != 0) {
        return nullptr;
      }
      auto connection = std::make_shared<FakeConnection>(std::move(array), state->script);
      state->made.push_back(connection);
      return connection;
    };
  }

  // The last connection made for the identifier, or empty.
  std::shared_ptr<FakeConnection> Made(const std::string& identifier) const {
    std::lock_guard<std::mutex> lock(state->mutex);
    for (auto it = state->made.rbegin(); it != state->made.rend(); ++it) {
      if ((*it)->GetArrayIdentifier() == identifier) {
        return *it;
      }
    }
    return nullptr;
  }

  std::shared_ptr<State> state = std::make_shared<State>();
};

// Runs function on the manager's queue and waits for its result.
template <typename Manager, typename Function>
auto RunOnQueue(Manager& manager, Function function) {
  auto future = zqf::detail::InvokeOrDispatchOnQueue(manager, std::move(function));
  return future.get();
}
