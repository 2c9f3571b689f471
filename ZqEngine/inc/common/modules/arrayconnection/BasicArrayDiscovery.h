#pragma once

#include <core/source/discovery/ArrayDiscovery.h>

#include <modules/arrayconnection/ArrayConnectionsManager.h>
#include <modules/arrayconnection/ArrayTimeSynchronization.h>
#include <modules/arrayconnection/ClockMonitor.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/description/ZqMicrophoneArrayDiscovery.h>
#include <zqf/log/ZqLog.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class InputStreamGroup;
class SystemEventHandler;

namespace ArrayConnections {

// The engine's discoverer of live microphone arrays, over the types that Traits names:
// Connection (an InputStreamGroup the connection manager can drive), Logger (the manager's
// logger), TimeSynchronization (ArrayTimeSynchronization or a stand-in with its operations),
// WallClock, SteadyClock and kClockMonitorPeriodMilliseconds (the clock monitor's).
// ArrayDiscovery is the one the system uses; tests use their own connections and clocks.
//
// While discovering, every array that the process-wide ZqMicrophoneArrayDiscovery reports as added
// gets a connection in the connection manager (up to 1000 active, blacklisted arrays never), and a
// reported removal drops it. Connections active when they are made are announced through
// ConnectionAdded, removed connections through ConnectionRemoved; connections that become active
// or inactive later (a freed slot, the blacklist) show only in GetConnections. The inter-array
// time synchronisation runs while discovering (unless disabled); a clock monitor that runs from
// construction to destruction resets it when the wall clock jumps.
//
// Threads: every change of the connections, each activation, deactivation and reboot, and the
// firing of both signals happen on the connection manager's serial queue (a thread of the
// Internal pool), one task at a time in queuing order. The discovery callbacks and the blacklist
// operations only queue work and return; GetConnections and GetActiveConnections wait for the
// queue (and run at once when called from one of its tasks). StartDiscovering, StopDiscovering
// and the destructor must not run at the same time as one another.
template <typename Traits>
class BasicArrayDiscovery : public ::ArrayDiscovery {
 public:
  using Connection = typename Traits::Connection;
  using Manager = detail::BasicManager<Connection, typename Traits::Logger>;
  using Factory = typename Manager::Factory;
  using TimeSynchronization = typename Traits::TimeSynchronization;
  using State = typename TimeSynchronization::State;
  using Monitor =
      ClockMonitor<typename Traits::WallClock, typename Traits::SteadyClock, Traits::kClockMonitorPeriodMilliseconds>;

  static constexpr uint64_t kActivationLimit = 1000;

  // Not discovering, no connections, time synchronisation idle, the clock monitor running. The
  // handler takes the connections' system errors and must outlive this object. Throws
  // std::invalid_argument "Connection factory is not set" for an empty factory.
  BasicArrayDiscovery(DiscoveryMode discoveryMode, TimeSyncMode timeSyncMode, Factory factory,
                      SystemEventHandler& handler)
      : ::ArrayDiscovery(discoveryMode, timeSyncMode),
        mManager(std::make_unique<Manager>(kActivationLimit, std::move(factory), handler)),
        mTimeSynchronization(timeSyncMode != TimeSyncMode::Disabled, [this] { return ActiveArrays(); }),
        mGate(std::make_shared<Gate>()),
        mClockMonitor(std::make_unique<Monitor>([this](int64_t drift) { ClockChanged(drift); })) {}

  // Stops discovering first; every failure is logged.
  ~BasicArrayDiscovery() override {
    try {
      if (mDiscovering) {
        StopDiscovering();
      }
      if (!GetConnections().empty()) {
        ZqPrintError("ArrayDiscovery::~ArrayDiscovery: Not all connections removed before dtor.");
      }
    } catch (const std::exception& error) {
      ZqPrintError("%s caught error in dtor: %s", "virtual ArrayDiscovery::~ArrayDiscovery()", error.what());
    }
    // The monitor goes before the manager: its callback queues work on the manager.
    mClockMonitor.reset();
    try {
      mTimeSynchronization.Stop();
      mManager.reset();
    } catch (const std::exception& error) {
      ZqPrintError("%s caught error in dtor: %s", "virtual ArrayDiscovery::~ArrayDiscovery()", error.what());
    }
  }

  BasicArrayDiscovery(const BasicArrayDiscovery&) = delete;
  BasicArrayDiscovery& operator=(const BasicArrayDiscovery&) = delete;

  bool IsDiscovering() const override { return mDiscovering; }

  // Drops the old connections (without waiting), connects to the process-wide array discovery
  // (arrays already known are reported at once) and starts the time synchronisation unless it is
  // disabled. Throws std::runtime_error "ArrayDiscovery::StartDiscovering() already discovering",
  // changing nothing; the array discovery's start errors pass, leaving it not discovering.
  void StartDiscovering() override {
    if (mDiscovering) {
      throw std::runtime_error("ArrayDiscovery::StartDiscovering() already discovering");
    }
    ClearConnections();
    mDiscovering = true;
    auto gate = std::make_shared<Gate>();
    gate->target = this;
    mGate = gate;
    try {
      std::shared_ptr<ZqMicrophoneArrayDiscovery> arrayDiscovery =
          ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
      {
        std::lock_guard<std::mutex> lock(mArrayDiscoveryMutex);
        mArrayDiscovery = arrayDiscovery;
      }
      mArrayDiscoveryConnections = arrayDiscovery->ConnectToMicrophoneArraysChanged(
          [gate](std::shared_ptr<ZqMicrophoneArray> array) {
            gate->Call([&](BasicArrayDiscovery& discovery) { discovery.MicrophoneArrayAdded(std::move(array)); });
          },
          [gate](std::shared_ptr<ZqMicrophoneArray> array) {
            gate->Call([&](BasicArrayDiscovery& discovery) { discovery.MicrophoneArrayRemoved(std::move(array)); });
          },
          true);
    } catch (...) {
      // Not discovering, so that a later start tries again.
      gate->Close();
      mArrayDiscoveryConnections.clear();
      ReleaseArrayDiscovery();
      mDiscovering = false;
      throw;
    }
    if (GetTimeSyncMode() != TimeSyncMode::Disabled) {
      mTimeSynchronization.Start();
    }
  }

  // Stops the time synchronisation, lets go of the array discovery and returns once every
  // connection has been deactivated and dropped. Nothing when not discovering.
  void StopDiscovering() override {
    if (!mDiscovering) {
      return;
    }
    mTimeSynchronization.Stop();
    // No report of the array discovery may queue work after the connections are cleared; a
    // report of known arrays may still arrive from a pool thread after the disconnection.
    mGate->Close();
    mArrayDiscoveryConnections.clear();
    ReleaseArrayDiscovery();
    std::future<void> cleared = ClearConnections();
    if (cleared.valid()) {
      cleared.wait();
    }
    mDiscovering = false;
  }

  // The active connections in list order.
  std::vector<std::shared_ptr<InputStreamGroup>> GetConnections() const override {
    std::vector<std::shared_ptr<InputStreamGroup>> groups;
    for (auto& connection : GetActiveConnections()) {
      groups.push_back(std::move(connection));
    }
    return groups;
  }

  // The arrays that the process-wide array discovery finds present while this object discovers,
  // in the order they were found: also those without an active connection (refused by the
  // connection factory, such as an array that must have its firmware upgraded first,
  // blacklisted, or waiting for a free slot). Empty when not discovering. Any thread; does not
  // wait for the connection manager's queue.
  std::vector<std::shared_ptr<ZqMicrophoneArray>> GetDiscoveredArrays() const {
    std::shared_ptr<ZqMicrophoneArrayDiscovery> arrayDiscovery;
    {
      std::lock_guard<std::mutex> lock(mArrayDiscoveryMutex);
      arrayDiscovery = mArrayDiscovery;
    }
    return arrayDiscovery ? arrayDiscovery->GetMicrophoneArrays() : std::vector<std::shared_ptr<ZqMicrophoneArray>>();
  }

  // The active connections in list order; empty once the manager's queue has been stopped.
  std::vector<std::shared_ptr<Connection>> GetActiveConnections() const {
    Manager* manager = mManager.get();
    auto listed =
        zqf::detail::InvokeOrDispatchOnQueue(*manager, [manager] { return manager->ListActiveConnections(); });
    return listed.valid() ? listed.get() : std::vector<std::shared_ptr<Connection>>();
  }

  // Queues the removal of every connection; the future is ready when it has run, and not valid()
  // when the manager's queue has been stopped.
  std::future<void> ClearConnections() {
    Manager* manager = mManager.get();
    return zqf::detail::InvokeOrDispatchOnQueue(*manager, [manager] {
      try {
        manager->RemoveAllConnections();
      } catch (const std::exception& error) {
        ZqPrintError("ArrayDiscovery::ClearConnections: failed to clear connections: %s", error.what());
      }
    });
  }

  // The callbacks of the array discovery; they queue the work and return. Throws
  // std::runtime_error "ArrayDiscovery::MicrophoneArrayAdded: array is nullptr" for an empty
  // array, queuing nothing.
  void MicrophoneArrayAdded(std::shared_ptr<ZqMicrophoneArray> array) {
    if (!array) {
      throw std::runtime_error("ArrayDiscovery::MicrophoneArrayAdded: array is nullptr");
    }
    Manager* manager = mManager.get();
    zqf::detail::InvokeOrDispatchOnQueue(*manager, [this, manager, array = std::move(array)] {
      try {
        std::shared_ptr<Connection> connection = manager->AddConnection(array);
        if (!connection) {
          return;
        }
        const std::shared_ptr<ZqMicrophoneArray> connected = connection->GetMicrophoneArray();
        if (connected && mTimeSynchronization.RegulatesArray(*connected)) {
          connected->SetRegulationEnabled(true);
        }
        ConnectionAdded(connection);
      } catch (const std::exception& error) {
        ZqPrintError("ArrayDiscovery::MicrophoneArrayAdded: failed to add array: %s", error.what());
      }
    });
  }

  void MicrophoneArrayRemoved(std::shared_ptr<ZqMicrophoneArray> array) {
    Manager* manager = mManager.get();
    zqf::detail::InvokeOrDispatchOnQueue(*manager, [this, manager, array = std::move(array)] {
      try {
        if (!array) {
          throw std::runtime_error("array is nullptr");
        }
        if (std::shared_ptr<Connection> connection = manager->RemoveConnection(array)) {
          ConnectionRemoved(connection);
        }
      } catch (const std::exception& error) {
        ZqPrintError("ArrayDiscovery::MicrophoneArrayRemoved: failed to remove array: %s", error.what());
      }
    });
  }

  // Keep the array of that identifier (GetArrayIdentifier) out of activation, or allow it
  // again; both return before the change has taken effect.
  void BlackListArray(const std::string& arrayIdentifier) {
    Manager* manager = mManager.get();
    zqf::detail::InvokeOrDispatchOnQueue(*manager, [manager, arrayIdentifier] {
      try {
        manager->AddToBlacklist(arrayIdentifier);
      } catch (const std::exception& error) {
        ZqPrintError("ArrayDiscovery::BlackListArray: failed to add to blacklist: %s", error.what());
      }
    });
  }

  void RemoveArrayFromBlackList(const std::string& arrayIdentifier) {
    Manager* manager = mManager.get();
    zqf::detail::InvokeOrDispatchOnQueue(*manager, [manager, arrayIdentifier] {
      try {
        manager->RemoveFromBlacklist(arrayIdentifier);
      } catch (const std::exception& error) {
        ZqPrintError("ArrayDiscovery::RemoveArrayFromBlackList: failed to remove from blacklist: %s", error.what());
      }
    });
  }

  // Queues the reboot of every active array and resets the time synchronisation; returns
  // without waiting.
  void ResetTimeSynchronization() {
    Manager* manager = mManager.get();
    zqf::detail::InvokeOrDispatchOnQueue(*manager, [manager] { manager->RebootActiveArrays(); });
    mTimeSynchronization.Reset();
  }

  // The state of the time synchronisation.
  State GetState() const { return mTimeSynchronization.GetState(); }
  // The snapshot the array debug module reports; waits for the connection manager's queue.
  ArrayTimeSynchronizationData GetArrayTimeSynchronizationData() const {
    return mTimeSynchronization.GetArrayTimeSynchronizationData();
  }

 private:
  // Lets the array discovery's callbacks reach this object until it is closed; a call in
  // progress finishes before Close returns.
  struct Gate {
    std::mutex mutex;
    BasicArrayDiscovery* target = nullptr;

    template <typename Function>
    void Call(Function&& function) {
      std::lock_guard<std::mutex> lock(mutex);
      if (target) {
        function(*target);
      }
    }
    void Close() {
      std::lock_guard<std::mutex> lock(mutex);
      target = nullptr;
    }
  };

  // Lets go of the array discovery outside the lock: the last holder stops it.
  void ReleaseArrayDiscovery() {
    std::shared_ptr<ZqMicrophoneArrayDiscovery> released;
    {
      std::lock_guard<std::mutex> lock(mArrayDiscoveryMutex);
      released.swap(mArrayDiscovery);
    }
    released.reset();
  }

  std::vector<std::shared_ptr<ZqMicrophoneArray>> ActiveArrays() const {
    std::vector<std::shared_ptr<ZqMicrophoneArray>> arrays;
    for (const auto& connection : GetActiveConnections()) {
      arrays.push_back(connection->GetMicrophoneArray());
    }
    return arrays;
  }

  void ClockChanged(int64_t driftNanoseconds) {
    ZqPrintWarning("ArrayDiscovery: System clock has changed %.6f s. Resetting time synchronization.",
                   static_cast<double>(driftNanoseconds) * 1e-9);
    try {
      ResetTimeSynchronization();
    } catch (const std::exception& error) {
      ZqPrintError("ArrayDiscovery: System clock monitor: failed resetting time synchronization: %s", error.what());
    }
  }

  std::unique_ptr<Manager> mManager;
  TimeSynchronization mTimeSynchronization;
  bool mDiscovering = false;
  // While discovering; written by the start and the stop, read from any thread.
  mutable std::mutex mArrayDiscoveryMutex;
  std::shared_ptr<ZqMicrophoneArrayDiscovery> mArrayDiscovery;
  std::vector<ZqScopedConnection> mArrayDiscoveryConnections;
  std::shared_ptr<Gate> mGate;
  std::unique_ptr<Monitor> mClockMonitor;
};

}  // namespace ArrayConnections
