#pragma once

#include <core/storage/recording/StorageRecordingStatus.h>
#include <core/stream/block/StreamGroupSource.h>

#include <vector>

// The last known recording state of every source, kept in the default persistent key-value
// store under "recordingStates" ({source identifier: status text}), so that recording resumes
// after a restart. No lock: each write rewrites the whole list, so callers do not run two at once.
namespace PersistedRecordingStates {

// Store errors pass on.
void Store(const StreamGroupSourceIdentifier& source, const StorageRecordingStatus& status);
// "Not recording" for a source without an entry. A status kept in the older single-state entry
// "recordingState" is moved to this source first, once.
StorageRecordingStatus Load(const StreamGroupSourceIdentifier& source);
// The sources stored as "Recording" or "StartingRecording", by identifier ascending. Never fails:
// a list that cannot be read is logged and deleted, and no source is returned.
std::vector<StreamGroupSourceIdentifier> GetSourcesInRecordingState();
void ResetAllStates();

namespace Testing {
void Remove(const StreamGroupSourceIdentifier& source);
}

}  // namespace PersistedRecordingStates
