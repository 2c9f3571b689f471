#pragma once

#include <core/array/ArrayConfiguration.h>
#include <core/health/MicrophoneMonitor.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>

#include <stdexcept>
#include <vector>

namespace diagnostics_offline {

// The synced sources of a detached path that is up, after switching the managing microphone
// monitor of each of their arrays on or off. Throws std::runtime_error
// OfflineAudioEndpoint::kNoSources when there is none (after the switching).
inline std::vector<SyncedSource> SwitchMicrophoneMonitors(const DetachedSignalPath& path, bool active) {
  const StreamDataSynchronizer* synchronizer = path.GetDataSynchronizer();
  const std::vector<SyncedSource> synced =
      synchronizer ? synchronizer->GetSyncedSources() : std::vector<SyncedSource>();
  for (const SyncedSource& entry : synced) {
    for (const auto& configuration : entry.source->GetArrayConfigurations()) {
      if (const auto monitor = configuration->GetManagingMicrophoneMonitor()) monitor->SetActive(active);
    }
  }
  if (synced.empty()) throw std::runtime_error(OfflineAudioEndpoint::kNoSources);
  return synced;
}

}  // namespace diagnostics_offline
