#pragma once

#include <core/stream/block/StreamGroupSource.h>
#include <zqf/time/ZqTimeInterval.h>

// The pre-buffer length of every source, kept in the default persistent key-value store under
// "recordingPreBuffers": {"buffers": [{"sourceIdentifier": text, "seconds": number}, ...]}, the
// most recently set source last. No lock: the recording tasks' serial queue runs both.

// Replaces the source's element and moves it to the end. Store errors pass on.
void StoreRecordingPreBufferForSource(const StreamGroupSourceIdentifier& source, const ZqTimeInterval& length);
// Zero for a source never stored; the stored seconds rounded to whole seconds (halves away from
// zero). A malformed entry fails with the value error.
ZqTimeInterval LoadRecordingPreBufferForSource(const StreamGroupSourceIdentifier& source);
