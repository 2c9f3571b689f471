#pragma once

#include <zqf/array/usb/driver/MvTypes.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// The state of a generation-1.1.0 driver object (and of the generations derived from it).
struct ZqMorvaneDeviceGen1_1_0_Impl {
  // Read by the gate on every public call, written by the firmware upgrade's thread.
  std::atomic<bool> upgradeInProgress{false};
  MvUpgradeProgressCallback progressCallback;
  // Keeps a runtime-data read request paired with its reply.
  std::mutex runtimeDataMutex;
  bool runtimeEndpointFlushed = false;
  // Keeps a task-data read set-up paired with its fetch.
  std::mutex taskMutex;
  // The first task read carries 0.
  uint16_t taskSequenceNumber = 0xFFFF;
  // Guards the available-task cache, the ISO sample-rate cache and the sample rate; held only
  // while they are read or stored, never across a request.
  std::mutex taskCacheMutex;
  std::vector<MvTaskInfo> availableTasks;
  // Guards `endpoints`, which callers on several threads fill and copy.
  std::mutex endpointMutex;
  std::vector<MvEndpointInfo> endpoints;
  std::vector<int32_t> isoSampleRates;
  uint32_t sampleRate = 0;
  bool sampleRateKnown = false;
  std::atomic<MvLoadedState> loadedState{MvLoadedState::Unknown};
  MvUpgradeProgressHandle progressHandle;
};
