/*
 * Constant strings that give the code logging a system event and the code reading it back one
 * shared spelling. A subtype converts to the std::string that LogSystemEvent takes, while the keys
 * label values in the list passed with it. Since events may be stored in the event database,
 * changing a text leaves events already stored under the old one.
 */
#pragma once

// Subtypes of the system events that parts of the system log (type "System"), and keys of the
// lists they carry.
namespace SystemEventSubtype {

// Compare these by content, for instance as std::string: == between two const char* compares
// addresses.
inline constexpr const char* kUserInitiatedShutdownTriggered = "UserInitiatedShutdownTriggered";
inline constexpr const char* kUserInitiatedRebootTriggered = "UserInitiatedRebootTriggered";
inline constexpr const char* kUserInitiatedFactoryDefaultRestore = "UserInitiatedFactoryDefaultRestore";
inline constexpr const char* kSystemEventsClearedByUser = "SystemEventsClearedByUser";
inline constexpr const char* kPeriodicLockupCheckFailed = "PeriodicLockupCheckFailed";
inline constexpr const char* kBluetoothAudioFailedToStart = "BluetoothAudioFailedToStart";
inline constexpr const char* kScheduledRecordingFailed = "ScheduledRecordingFailed";
inline constexpr const char* kRecordingRestartTriggered = "RecordingRestartTriggered";
inline constexpr const char* kRecordingIndexRebuildStarted = "RecordingIndexRebuildStarted";
inline constexpr const char* kRecordingIndexRebuildCompleted = "RecordingIndexRebuildCompleted";
// Starts with "Periodic", so a search for the prefix "RecordingIndexRebuild" finds the two
// subtypes above but not this one.
inline constexpr const char* kPeriodicRecordingIndexRebuildFailed = "PeriodicRecordingIndexRebuildFailed";
inline constexpr const char* kIgnoringDataBlockInRecording = "IgnoringDataBlockInRecording";
inline constexpr const char* kAutoDisabledMicrophonesList = "AutoDisabledMicrophonesList";

}  // namespace SystemEventSubtype

namespace SystemEventKey {

inline constexpr const char* kOutsideTemperatureDuringRecording = "OutsideTemperatureDuringRecording";
inline constexpr const char* kTargetDistanceFromArray = "TargetDistanceFromArray";
// Shares the prefix "TargetDistance" with the key above, so look both up by their full text.
inline constexpr const char* kTargetDistanceIsUsedForDelayingVideoFrame = "TargetDistanceIsUsedForDelayingVideoFrame";
inline constexpr const char* kArrayDeviceConfiguration = "ArrayDeviceConfiguration";
inline constexpr const char* kSensorPulsesAverageTime = "SensorPulsesAverageTime";

}  // namespace SystemEventKey
