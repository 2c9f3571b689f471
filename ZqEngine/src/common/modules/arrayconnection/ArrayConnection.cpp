#include <modules/arrayconnection/ArrayConnection.h>

#include <core/array/ArrayConfiguration.h>
#include <core/camera/VideoCameraConnection.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/health/MicrophoneMonitor.h>
#include <core/health/MicrophoneMonitorOptions.h>
#include <core/source/array/ArrayAudioConnection.h>
#include <modules/arrayconnection/ArraySensorReceiver.h>
#include <modules/arrayconnection/GeoPositionReceiver.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/ZqAudioCalibration.h>
#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/camera/video/ZqVideoStream.h>
#include <zqf/geopos/ZqPositionStream.h>
#include <zqf/image/ZqColor.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/version/ZqVersion.h>

#include <exception>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kSetupSignature = "void ArrayConnection::SetupArrayConnection()";
constexpr const char* kMissingCameraDescription =
    "Try to reboot device. Please contact support if the problem persists.";

// One fractional digit for 16537.5 Hz, none for the whole-numbered rates.
std::string SampleRateText(double sampleRateHz) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(sampleRateHz == 16537.5 ? 1 : 0) << sampleRateHz;
  return text.str();
}

}  // namespace

ArrayConnection::ArrayConnection(std::shared_ptr<ZqMicrophoneArray> array)
    : mMicrophoneArray(std::move(array)),
      mArrayConfiguration(std::make_shared<ArrayConfiguration>()),
      mMissingOneCameraError(ZqEngine::GetMainModule(), "com.brellix.camera.missing.one", "Missing one camera",
                             kMissingCameraDescription),
      mMissingTwoCamerasError(ZqEngine::GetMainModule(), "com.brellix.camera.missing.two", "Missing two cameras",
                              kMissingCameraDescription) {
  if (!mMicrophoneArray) {
    throw std::invalid_argument("ArrayConnection: no microphone array");
  }
  SetStringValue("Type", "MicrophoneArray");
  SetupArrayConnection();
}

ArrayConnection::~ArrayConnection() {
  bool active = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    active = mActive;
  }
  if (active) {
    std::lock_guard<std::recursive_mutex> lock(mLock);
    if (mActive) {
      try {
        DestroyMonitoring();
        StopSession();
      } catch (const std::exception& error) {
        ZqPrintError("%s, %s", "ArrayConnection::~ArrayConnection()", error.what());
      }
      mActive = false;
    }
  }
  try {
    mMissingTwoCamerasError.Clear();
    mMissingOneCameraError.Clear();
  } catch (const std::exception& error) {
    ZqPrintError("%s, %s", "ArrayConnection::~ArrayConnection()", error.what());
  }
}

void ArrayConnection::SetupArrayConnection() {
  const ZqMicrophoneArray::ArrayInformation information = mMicrophoneArray->GetArrayInformation();
  SetStringValue("ArraySerial", information.serialNumber);
  SetStringValue("ArrayPartNumber", information.articleNumber);
  SetStringValue("ArrayRevisionNumber", information.revisionNumber);
  SetStringValue("ArrayFirmwareVersion", information.firmwareVersion.ToString(ZqVersion::Full));
  SetStringValue("ArrayType", information.family);
  SetStringValue("ArrayIdentifier", information.identifier);

  const ArrayDescription& description = mMicrophoneArray->GetArrayDescription();
  if (!description.Good()) {
    throw std::runtime_error(std::string(kSetupSignature) + " Array Description was not loaded properly");
  }
  const double sampleRateHz = mMicrophoneArray->GetSamplerate();
  SetStringValue("ArraySampleRate", SampleRateText(sampleRateHz));
  mArrayConfiguration = std::make_shared<ArrayConfiguration>(description, sampleRateHz);

  if (!mMicrophoneArray->WaitForDeviceReady(100)) {
    throw std::runtime_error(std::string(kSetupSignature) + " USB device not coming up ready/streaming");
  }

  const std::size_t expected = description.GetNumberOfExpectedCameras();
  const std::size_t present = mMicrophoneArray->GetVideoCameras().size();
  if (present < expected) {
    const std::size_t missing = expected - present;
    if (missing == 1) {
      mMissingOneCameraError.Raise();
    } else if (missing == 2) {
      mMissingTwoCamerasError.Raise();
    }
  }
}

void ArrayConnection::SetStringValue(std::string key, std::string value) {
  std::lock_guard<std::mutex> lock(mStringValuesMutex);
  mStringValues.insert_or_assign(std::move(key), std::move(value));
}

bool ArrayConnection::IsActive() {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  return mActive;
}

void ArrayConnection::SetActive(bool active) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  if (!mActive && active) {
    StartSession();
    try {
      SetupMonitoring();
    } catch (...) {
      // A session without its monitor would run on unseen while the connection counts as inactive.
      StopSession();
      throw;
    }
    mActive = true;
  } else if (mActive && !active) {
    DestroyMonitoring();
    StopSession();
    mActive = false;
  }
}

ZqKeyValueList ArrayConnection::GetInputStreamGroupAttributes() const {
  ZqKeyValueList attributes;
  {
    std::lock_guard<std::mutex> lock(mStringValuesMutex);
    for (const auto& [key, value] : mStringValues) {
      attributes.Add(ZqKeyValuePair(key, ZqValue(value)));
    }
  }
  if (std::shared_ptr<const ZqDataBlock> binary = mArrayConfiguration->GetBinaryRepresentation()) {
    attributes.Add(ZqKeyValuePair("ArrayDeviceConfiguration", ZqValue(binary)));
  }
  if (std::shared_ptr<const ZqAudioCalibration> calibration =
          mMicrophoneArray->GetArrayDescription().GetAudioCalibration()) {
    attributes.Add(ZqKeyValuePair("AudioCalibration", ZqValue(calibration->Serialize())));
  }
  return attributes;
}

std::vector<std::shared_ptr<BlockInputStream>> ArrayConnection::GetBlockInputStreams() const {
  std::lock_guard<std::mutex> lock(mStreamsMutex);
  std::vector<std::shared_ptr<BlockInputStream>> streams;
  if (mAudioConnection) {
    streams.push_back(mAudioConnection);
  }
  for (const auto& video : mVideoConnections) {
    streams.push_back(video);
  }
  if (mSensorReceiver) {
    streams.push_back(mSensorReceiver);
  }
  if (mGeoPositionReceiver) {
    streams.push_back(mGeoPositionReceiver);
  }
  return streams;
}

std::shared_ptr<const ArrayConfiguration> ArrayConnection::GetArrayConfiguration() const { return mArrayConfiguration; }

void ArrayConnection::SetGroupIndex(uint64_t groupIndex) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  if (groupIndex == GetGroupIndex()) {
    return;
  }
  const bool active = IsActive();
  if (active) {
    DestroyMonitoring();
  }
  InputStreamGroup::SetGroupIndex(groupIndex);
  if (active) {
    SetupMonitoring();
  }
}

void ArrayConnection::SetupMonitoring() {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  if (!mAudioConnection || mMicrophoneMonitor) {
    return;
  }
  MicrophoneMonitorOptions options;
  options.bufferReadyContext = 0;
  options.complexity = DefaultMicMonitorComplexityForPlatform();
  std::string serial;
  {
    std::lock_guard<std::mutex> valuesLock(mStringValuesMutex);
    serial = mStringValues["ArraySerial"];
  }
  auto monitor = std::make_shared<MicrophoneMonitor>(options, true, std::move(serial), ZqEngine::LogToMainModule);
  mArrayConfiguration->SetManagingMicrophoneMonitor(monitor);
  try {
    mAudioConnection->AddConsumer(*monitor, BlockInputStream::Lossy);
  } catch (...) {
    mArrayConfiguration->SetManagingMicrophoneMonitor(nullptr);
    throw;
  }
  mMicrophoneMonitor = std::move(monitor);
}

void ArrayConnection::DestroyMonitoring() {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  if (!mMicrophoneMonitor) {
    return;
  }
  mArrayConfiguration->SetManagingMicrophoneMonitor(nullptr);
  if (mAudioConnection) {
    mAudioConnection->RemoveConsumer(*mMicrophoneMonitor);
  }
  mMicrophoneMonitor.reset();
}

void ArrayConnection::SetMicrophoneMonitorActive(bool active) {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  if (mMicrophoneMonitor) {
    mMicrophoneMonitor->SetActive(active);
  }
}

bool ArrayConnection::GetMicrophoneMonitorActive() {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  return mMicrophoneMonitor && mMicrophoneMonitor->IsActive();
}

std::string ArrayConnection::GetArrayIdentifier() const { return mMicrophoneArray->GetArrayIdentifier(); }

void ArrayConnection::StartSession() {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  const uint64_t group = GetGroupIndex();
  uint64_t nextIndex = 1;
  bool hasPosition = false;
  try {
    mMicrophoneArray->StartStreaming();
    if (!mMicrophoneArray->HasArrayAudioStream()) {
      throw std::runtime_error(
          "Microphone array has no array audio capability. Please make a fail safe path for this error.");
    }
    auto audioConnection = std::make_shared<ArrayAudioConnection>(
        StreamIdentifier{group, 0}, mMicrophoneArray->CreateArrayAudioStream(), mArrayConfiguration);
    {
      std::lock_guard<std::mutex> streamsLock(mStreamsMutex);
      mAudioConnection = audioConnection;
    }
    audioConnection->Start();

    if (mMicrophoneArray->HasVideoCameraStream()) {
      const std::vector<std::shared_ptr<ZqVideoCamera>> cameras = mMicrophoneArray->GetVideoCameras();
      std::vector<std::shared_ptr<ZqVideoStream>> videoStreams;
      for (const auto& camera : cameras) {
        videoStreams.push_back(mMicrophoneArray->CreateVideoStream(camera));
      }
      for (std::size_t i = 0; i < cameras.size(); ++i, ++nextIndex) {
        auto video = std::make_shared<VideoCameraConnection>(StreamIdentifier{group, nextIndex}, videoStreams[i],
                                                             cameras[i]->GetCameraLens());
        if (!videoStreams[i]->HasPreciseTimeInformation()) {
          // Held weakly: the frame thread must not keep the audio of a stopped session alive.
          std::weak_ptr<ArrayAudioConnection> audio = mAudioConnection;
          video->timestampSource = [audio] {
            const std::shared_ptr<ArrayAudioConnection> connection = audio.lock();
            return connection ? connection->GetLastAudioTimestamp() : ZqTimestamp();
          };
        }
        std::weak_ptr<VideoCameraConnection> weakVideo = video;
        mLensChangeConnections.push_back(
            cameras[i]->ConnectToCameraLensChanged([weakVideo](std::shared_ptr<const CameraLens> lens) {
              if (const std::shared_ptr<VideoCameraConnection> connection = weakVideo.lock()) {
                connection->SetTemporarilyCameraLens(std::move(lens));
              }
            }));
        {
          std::lock_guard<std::mutex> streamsLock(mStreamsMutex);
          mVideoConnections.push_back(video);
        }
        video->StartVideoReceiving();
      }
    }

    if (mMicrophoneArray->HasArraySensorStream()) {
      auto sensorReceiver = std::make_shared<ArraySensorReceiver>(StreamIdentifier{group, nextIndex},
                                                                  mMicrophoneArray->CreateSensorStream(),
                                                                  mMicrophoneArray->GetArrayInformation().serialNumber);
      {
        std::lock_guard<std::mutex> streamsLock(mStreamsMutex);
        mSensorReceiver = sensorReceiver;
      }
      sensorReceiver->StartSensorReceiving();
      ++nextIndex;
    }
    hasPosition = mMicrophoneArray->HasPositionStream();
  } catch (...) {
    StopSession();
    throw;
  }

  if (hasPosition) {
    try {
      std::shared_ptr<ZqPositionStream> positions = mMicrophoneArray->CreatePositionStream();
      auto geoPositionReceiver = std::make_shared<GeoPositionReceiver>(StreamIdentifier{group, nextIndex}, positions);
      {
        std::lock_guard<std::mutex> streamsLock(mStreamsMutex);
        mGeoPositionReceiver = geoPositionReceiver;
      }
      geoPositionReceiver->StartPositionReceiving();
    } catch (const std::exception& error) {
      ZqPrintError("Error creating geo-position stream: %s", error.what());
    }
  }

  // The arrays report their own LED failures; a refusal here must not end the session.
  try {
    if (mMicrophoneArray->HasLEDControl()) {
      if (ZqEngine::GetMainModule().GetConfigParameters().sessionLedGreen) {
        mMicrophoneArray->SetLEDColor(ZqColor(0.0f, 1.0f, 0.0f, 1.0f), false);
      } else {
        mMicrophoneArray->SetLEDColor(ZqColor(), true);
      }
    }
  } catch (const std::exception& error) {
    ZqPrintWarning("Failed to set the session LED of array %s, %s", GetArrayIdentifier().c_str(), error.what());
  }
}

void ArrayConnection::StopSession() {
  std::lock_guard<std::recursive_mutex> lock(mLock);
  mLensChangeConnections.clear();

  if (mGeoPositionReceiver) {
    try {
      mGeoPositionReceiver->StopPositionReceiving();
      // Released after the mutex (declared before it): its destructor joins its delivery thread.
      std::shared_ptr<GeoPositionReceiver> stopped;
      std::lock_guard<std::mutex> streamsLock(mStreamsMutex);
      stopped.swap(mGeoPositionReceiver);
    } catch (const std::exception& error) {
      ZqPrintWarning("Failed to take down geo position recevier, %s", error.what());
    }
  }
  if (mSensorReceiver) {
    try {
      // One whose start failed has nothing to stop and goes with the session.
      if (mSensorReceiver->IsReceiving()) {
        mSensorReceiver->StopSensorReceiving();
      }
      // Released after the mutex (declared before it): its destructor joins its delivery thread.
      std::shared_ptr<ArraySensorReceiver> stopped;
      std::lock_guard<std::mutex> streamsLock(mStreamsMutex);
      stopped.swap(mSensorReceiver);
    } catch (const std::exception& error) {
      ZqPrintWarning("Failed to take down sensor recevier, %s", error.what());
    }
  }
  // Every video connection is stopped and dropped, also after a failure: a connection kept would
  // run on into the next session beside its successor.
  for (const auto& video : mVideoConnections) {
    try {
      video->StopVideoReceiving();
    } catch (const std::exception& error) {
      ZqPrintWarning("Failed to take down video recevier, %s", error.what());
    }
  }
  std::vector<std::shared_ptr<VideoCameraConnection>> stoppedVideo;
  std::shared_ptr<ArrayAudioConnection> stoppedAudio;
  {
    std::lock_guard<std::mutex> streamsLock(mStreamsMutex);
    stoppedVideo.swap(mVideoConnections);
  }
  if (mAudioConnection) {
    try {
      mAudioConnection->Stop();
    } catch (const std::exception& error) {
      ZqPrintWarning("Failed to stop audio recevier, %s", error.what());
    }
    std::lock_guard<std::mutex> streamsLock(mStreamsMutex);
    stoppedAudio.swap(mAudioConnection);
  }
  // Released here, outside the streams mutex: their destructors join their threads.
  stoppedVideo.clear();
  stoppedAudio.reset();
  try {
    mMicrophoneArray->StopStreaming();
  } catch (...) {
    // The array may be gone; nothing is left to stop.
  }
}
