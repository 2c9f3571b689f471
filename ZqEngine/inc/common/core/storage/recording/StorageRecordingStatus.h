#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <string>

// The recording state of one stream-group source: a text, compared byte for byte. The system
// uses the five named values; their texts are what stored states, the application and the
// external API see.
class StorageRecordingStatus {
 public:
  explicit StorageRecordingStatus(std::string text);
  // The text of the entry "RecordingState"; the list's error when it is missing or not text.
  explicit StorageRecordingStatus(const ZqKeyValueList& list);

  // "Not recording", "StartingRecording", "Recording", "StoppingRecording", "TemporarilyDisabled".
  static StorageRecordingStatus NotRecording();
  static StorageRecordingStatus StartingRecording();
  static StorageRecordingStatus Recording();
  static StorageRecordingStatus StoppingRecording();
  static StorageRecordingStatus TemporarilyDisabled();

  std::string GetRecordingStatus() const { return mText; }
  // {"RecordingState": text}.
  ZqKeyValueList AsList() const;

  bool operator==(const StorageRecordingStatus& other) const { return mText == other.mText; }
  bool operator!=(const StorageRecordingStatus& other) const { return mText != other.mText; }

 private:
  std::string mText;
};
