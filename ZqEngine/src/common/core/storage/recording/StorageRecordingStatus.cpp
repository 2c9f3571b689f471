/*
 * Represents a recording state as a piece of text that can be put into a key-value list and read
 * back. The named factories supply the fixed texts, while AsList() and the list constructor use
 * the same key, so a status survives the round trip unchanged.
 */
#include <core/storage/recording/StorageRecordingStatus.h>

#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <utility>

namespace {

// These texts are what AsList() writes out, so rewording one changes the value that readers of the
// list receive.
const std::string kNotRecording = "Not recording";
const std::string kStartingRecording = "StartingRecording";
const std::string kRecording = "Recording";
const std::string kStoppingRecording = "StoppingRecording";
const std::string kTemporarilyDisabled = "TemporarilyDisabled";
const std::string kRecordingStateKey = "RecordingState";

}  // namespace

StorageRecordingStatus::StorageRecordingStatus(std::string text) : mText(std::move(text)) {}

StorageRecordingStatus::StorageRecordingStatus(const ZqKeyValueList& list)
    : mText(list.Get(kRecordingStateKey).GetString()) {}

StorageRecordingStatus StorageRecordingStatus::NotRecording() { return StorageRecordingStatus(kNotRecording); }
StorageRecordingStatus StorageRecordingStatus::StartingRecording() {
  return StorageRecordingStatus(kStartingRecording);
}
StorageRecordingStatus StorageRecordingStatus::Recording() { return StorageRecordingStatus(kRecording); }
StorageRecordingStatus StorageRecordingStatus::StoppingRecording() {
  return StorageRecordingStatus(kStoppingRecording);
}
StorageRecordingStatus StorageRecordingStatus::TemporarilyDisabled() {
  return StorageRecordingStatus(kTemporarilyDisabled);
}

ZqKeyValueList StorageRecordingStatus::AsList() const { return ZqKeyValueList(kRecordingStateKey, ZqValue(mText)); }
