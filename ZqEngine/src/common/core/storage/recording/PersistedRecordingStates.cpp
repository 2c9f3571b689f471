/*
 * Keeps the recording status of each source under one key of the key-value store, so that it can
 * be read back in a later run. Store rewrites the whole list with one entry changed, and Load
 * reads one entry after moving a status left under the older single-state key into the list.
 * GetSourcesInRecordingState picks out the sources that were recording or starting to.
 */
#include <core/storage/recording/PersistedRecordingStates.h>

#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace {

const std::string kStatesKey = "recordingStates";
const std::string kOldStateKey = "recordingState";

}  // namespace

namespace PersistedRecordingStates {

void Store(const StreamGroupSourceIdentifier& source, const StorageRecordingStatus& status) {
  ZqKeyValueAtomicStore store;
  ZqKeyValueList states = store.LoadWithDefault(kStatesKey, ZqKeyValueList());
  states.AddOrOverwrite(ZqKeyValuePair(source, ZqValue(status.GetRecordingStatus())));
  store.Store(kStatesKey, std::move(states));
}

StorageRecordingStatus Load(const StreamGroupSourceIdentifier& source) {
  ZqKeyValueAtomicStore store;
  // The old key holds one status without a source, so the first source loaded inherits it. It is
  // stored before the erase: an interruption in between repeats the move instead of losing the
  // status.
  if (store.HasKey(kOldStateKey)) {
    const StorageRecordingStatus old(store.Load(kOldStateKey));
    Store(source, old);
    store.Erase(kOldStateKey);
  }
  const ZqKeyValueList states = store.LoadWithDefault(kStatesKey, ZqKeyValueList());
  if (states.HasKey(source)) {
    return StorageRecordingStatus(states.Get(source).GetString());
  }
  return StorageRecordingStatus::NotRecording();
}

std::vector<StreamGroupSourceIdentifier> GetSourcesInRecordingState() {
  ZqKeyValueAtomicStore store;
  try {
    const ZqKeyValueList states = store.LoadWithDefault(kStatesKey, ZqKeyValueList());
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& pair : states) {
      entries.emplace_back(pair.Key(), pair.Value().GetString());
    }
    // Sorting pairs orders them by identifier first, so the result does not depend on the order of
    // the stored list.
    std::sort(entries.begin(), entries.end());
    std::vector<StreamGroupSourceIdentifier> sources;
    for (const auto& entry : entries) {
      if (entry.second == StorageRecordingStatus::Recording().GetRecordingStatus() ||
          entry.second == StorageRecordingStatus::StartingRecording().GetRecordingStatus()) {
        sources.push_back(entry.first);
      }
    }
    return sources;
  } catch (const std::exception& error) {
    ZqPrintError("Deleting existing config file because of error getting sources in recording state: %s", error.what());
    // One unreadable entry costs the whole list; left in place, it would fail this call again each
    // time.
    store.Erase(kStatesKey);
    return {};
  }
}

void ResetAllStates() { ZqKeyValueAtomicStore().Erase(kStatesKey); }

namespace Testing {

void Remove(const StreamGroupSourceIdentifier& source) {
  ZqKeyValueAtomicStore store;
  ZqKeyValueList states = store.LoadWithDefault(kStatesKey, ZqKeyValueList());
  if (states.HasKey(source)) {
    states.Remove(source);
    store.Store(kStatesKey, std::move(states));
  }
}

}  // namespace Testing

}  // namespace PersistedRecordingStates
