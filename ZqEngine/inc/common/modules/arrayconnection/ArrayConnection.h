#pragma once

#include <core/source/array/ConnectedArrayDevice.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <modules/arrayconnection/ScopedSystemError.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ArrayAudioConnection;
class ArrayConfiguration;
class ArraySensorReceiver;
class BlockInputStream;
class GeoPositionReceiver;
class MicrophoneMonitor;
class VideoCameraConnection;
class ZqKeyValueList;
class ZqMicrophoneArray;

// One connected microphone array as an input stream group: while active, a session streams the
// array's audio (stream index 0, "ArrayAudio" blocks), one video stream per built-in camera
// (1, 2, ... in the array's camera order), its sensor stream and its geo-position stream (the
// next indices, in that order, for the capabilities the array has). A microphone monitor is
// attached to the audio while active.
//
// Group attributes: the string values in key order ("Type" "MicrophoneArray", "ArraySerial",
// "ArrayPartNumber", "ArrayRevisionNumber", "ArrayFirmwareVersion", "ArrayType",
// "ArrayIdentifier", "ArraySampleRate", and any set with SetStringValue), then
// "ArrayDeviceConfiguration" when the configuration has a binary representation, then
// "AudioCalibration" when the description has a calibration.
//
// When the description expects one or two cameras more than the array reports, the system error
// "com.brellix.camera.missing.one" or "com.brellix.camera.missing.two" of the main module is
// raised from construction until destruction.
//
// Threads: SetActive, IsActive, SetGroupIndex and the destructor serialise on one recursive mutex
// (the connection manager calls them from its serial queue). The getters do not wait for it:
// GetBlockInputStreams copies the session's streams under a mutex of their own that is never
// held across a start or a stop, so a consumer may ask for them from a stream's own thread. Needs the process's engine
// (its main module takes the system errors and gives the product's configuration parameters).
class ArrayConnection : public ArrayInputStreamGroup, public ConnectedArrayDevice {
 public:
  // Runs SetupArrayConnection. Throws std::runtime_error "void
  // ArrayConnection::SetupArrayConnection() Array Description was not loaded properly" and
  // "void ArrayConnection::SetupArrayConnection() USB device not coming up ready/streaming";
  // the array's and the configuration's errors pass. Nothing is built when it throws.
  explicit ArrayConnection(std::shared_ptr<ZqMicrophoneArray> array);
  // Ends a running session, then clears the missing-camera errors.
  ~ArrayConnection() override;

  // Reads identity, description and sample rate into the string values and the array
  // configuration, waits up to 100 ms for the device and raises the missing-camera error.
  // Called once, by the constructor.
  void SetupArrayConnection();
  // Inserts or replaces a string value (exported as a group attribute).
  void SetStringValue(std::string key, std::string value);

  bool IsActive();
  // true on an inactive connection: StartSession, SetupMonitoring, then active; a failing start
  // leaves it inactive and its error passes. false on an active one: DestroyMonitoring,
  // StopSession, then inactive. Otherwise nothing.
  void SetActive(bool active);

  // Throws the key-value list's duplicate-key error when a string value uses
  // "ArrayDeviceConfiguration" or "AudioCalibration".
  ZqKeyValueList GetInputStreamGroupAttributes() const override;
  // Audio, video in camera order, sensor, geo-position; empty while inactive. Any thread.
  std::vector<std::shared_ptr<BlockInputStream>> GetBlockInputStreams() const override;
  std::shared_ptr<const ArrayConfiguration> GetArrayConfiguration() const override;
  // Same index: nothing. Otherwise the monitor is rebuilt around the move while active.
  void SetGroupIndex(uint64_t groupIndex) override;

  // Attach or detach the microphone monitor of the audio (priority Lossy); nothing without
  // audio, with a monitor already present, or without one to detach.
  void SetupMonitoring();
  void DestroyMonitoring();
  // Forward to the monitor; without one, the setter does nothing and the getter answers false.
  void SetMicrophoneMonitorActive(bool active);
  bool GetMicrophoneMonitorActive();

  std::shared_ptr<ZqMicrophoneArray> GetMicrophoneArray() const override { return mMicrophoneArray; }
  std::string GetArrayIdentifier() const;

  // The session steps; called by SetActive and the destructor, under the lock. StartSession
  // stops what it started and passes the error on when the audio, a video or the sensor stream
  // cannot be made or started ("Microphone array has no array audio capability. Please make a
  // fail safe path for this error." without audio); a failing geo-position stream is logged and
  // the session goes on. StopSession logs the failures of the stops and goes on.
  void StartSession();
  void StopSession();

 private:
  std::shared_ptr<ZqMicrophoneArray> mMicrophoneArray;
  std::shared_ptr<ArrayConfiguration> mArrayConfiguration;
  // Guards the four stream members against GetBlockInputStreams; they change only under mLock.
  mutable std::mutex mStreamsMutex;
  std::shared_ptr<ArrayAudioConnection> mAudioConnection;
  std::vector<std::shared_ptr<VideoCameraConnection>> mVideoConnections;
  std::shared_ptr<ArraySensorReceiver> mSensorReceiver;
  std::shared_ptr<GeoPositionReceiver> mGeoPositionReceiver;
  std::shared_ptr<MicrophoneMonitor> mMicrophoneMonitor;
  bool mActive = false;
  mutable std::recursive_mutex mLock;
  // Guards the string values, which the getters read from any thread.
  mutable std::mutex mStringValuesMutex;
  std::map<std::string, std::string> mStringValues;
  std::vector<ZqScopedConnection> mLensChangeConnections;
  ScopedSystemError mMissingOneCameraError;
  ScopedSystemError mMissingTwoCamerasError;
};
