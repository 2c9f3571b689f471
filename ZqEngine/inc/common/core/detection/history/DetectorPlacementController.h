#pragma once

#include <core/detection/candidates/DetectionIdentifiers.h>
#include <core/detection/history/DetectorPlacementOptions.h>
#include <core/stream/block/ZqGnssMessage.h>

#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimestamp.h>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class SystemEventHandler;

// Where a detector's sensor data comes from. A connect call returns a holder that keeps the
// subscription; it throws when it cannot subscribe. Callbacks may come on any thread.
class DetectorSensorDataProvider {
 public:
  using Holder = std::shared_ptr<void>;
  virtual ~DetectorSensorDataProvider() = default;
  virtual bool HasGnssHeading(const DetectorIdentifier& detector) = 0;
  virtual Holder ConnectToGnssPositionUpdates(const DetectorIdentifier& detector,
                                              std::function<void(const ZqGnssMessage::PositionUpdate&)> callback) = 0;
  virtual Holder ConnectToGnssHeadingUpdates(const DetectorIdentifier& detector,
                                             std::function<void(const ZqGnssMessage::HeadingUpdate&)> callback) = 0;
  virtual Holder ConnectToOrientationUpdates(const DetectorIdentifier& detector,
                                             std::function<void(const ZqOrientation<double>&)> callback) = 0;
};

// The current time of the detector's source; every published change carries it.
class TmpStreamGroupSourceWrapper {
 public:
  virtual ~TmpStreamGroupSourceWrapper() = default;
  virtual ZqTimestamp GetCurrentTime() = 0;
};

// Receives every placement change.
class DetectorPlacementLogger {
 public:
  virtual ~DetectorPlacementLogger() = default;
  virtual void LogPosition(ZqTimestamp time, DetectorPosition position) = 0;
  virtual void LogOrientation(ZqTimestamp time, DetectorOrientation orientation) = 0;
};

class DetectorPlacementControllerSensorConnectionError : public std::exception {
 public:
  explicit DetectorPlacementControllerSensorConnectionError(std::string message) : mMessage(std::move(message)) {}
  const char* what() const noexcept override { return mMessage.c_str(); }

 private:
  std::string mMessage;
};

// The current placement of a detector, logged and announced on every change.
class DetectorPlacementInternalState {
 public:
  DetectorPlacementInternalState(std::shared_ptr<TmpStreamGroupSourceWrapper> source,
                                 std::shared_ptr<DetectorPlacementLogger> logger);
  DetectorPosition GetPosition() const;
  DetectorOrientation GetOrientation() const;
  // Nothing happens for a placement equal to the current one.
  void SetPosition(DetectorPosition position);
  void SetOrientation(DetectorOrientation orientation);
  ZqConnection ConnectToPositionChanged(const ZqSlot<void(ZqTimestamp, DetectorPosition)>& slot);
  ZqConnection ConnectToOrientationChanged(const ZqSlot<void(ZqTimestamp, DetectorOrientation)>& slot);

 private:
  std::shared_ptr<TmpStreamGroupSourceWrapper> mSource;
  std::shared_ptr<DetectorPlacementLogger> mLogger;
  DetectorPosition mPosition;
  mutable std::mutex mPositionMutex;
  DetectorOrientation mOrientation;
  mutable std::mutex mOrientationMutex;
  ZqSignal<void(ZqTimestamp, DetectorPosition)> mPositionChanged;
  ZqSignal<void(ZqTimestamp, DetectorOrientation)> mOrientationChanged;
};

// Keeps a detector's position and orientation from GNSS, sensors or fixed corrections as its
// options say, and raises a system warning while a GNSS fix the options rely on is lost.
//
// Threads: setters and getters from any thread; sensor callbacks on the provider's threads.
// Slots of the change signals must not call the setters.
class DetectorPlacementController {
 public:
  struct SignalState {
    DetectorSensorDataProvider::Holder holder;
    std::mutex mutex;
  };

  DetectorPlacementController(DetectorIdentifier detector, std::shared_ptr<TmpStreamGroupSourceWrapper> source,
                              std::shared_ptr<DetectorSensorDataProvider> sensors,
                              std::shared_ptr<DetectorPlacementLogger> logger, SystemEventHandler& events);
  ~DetectorPlacementController();
  DetectorPlacementController(const DetectorPlacementController&) = delete;
  DetectorPlacementController& operator=(const DetectorPlacementController&) = delete;

  void SetPositionOptions(const DetectorPositioningOptions& options);
  void SetOrientationOptions(const DetectorOrientationOptions& options);
  DetectorPositioningOptions GetPositioningOptions() const;
  DetectorOrientationOptions GetOrientationOptions() const;
  DetectorPosition GetPosition() const { return mState.GetPosition(); }
  DetectorOrientation GetOrientation() const { return mState.GetOrientation(); }

  ZqConnection ConnectToPositioningOptionsChanged(const ZqSlot<void()>& slot);
  ZqConnection ConnectToOrientationOptionsChanged(const ZqSlot<void()>& slot);
  ZqConnection ConnectToPositionChanged(const ZqSlot<void(ZqTimestamp, DetectorPosition)>& slot);
  ZqConnection ConnectToOrientationChanged(const ZqSlot<void(ZqTimestamp, DetectorOrientation)>& slot);

  void SetPositionFromOpt(const DetectorPositioningOptions& options);
  void SetOrientationFromOpt(const DetectorOrientationOptions& options);

 private:
  // One system warning, raised at most once until withdrawn; its flag is taken under its own lock.
  class Notice {
   public:
    Notice(SystemEventHandler& events, std::string id, std::string title, std::string message);
    void Raise();
    void Withdraw();

   private:
    SystemEventHandler& mEvents;
    std::string mId;
    std::string mTitle;
    std::string mMessage;
    bool mRaised = false;
    std::mutex mMutex;
  };

  static void Drop(SignalState& state);
  // Under the state's lock, so that a callback sees the holder whole or not at all.
  static void Store(SignalState& state, DetectorSensorDataProvider::Holder holder);

  DetectorIdentifier mDetector;
  std::shared_ptr<DetectorSensorDataProvider> mSensors;
  std::shared_ptr<SignalState> mPositionSubscription;
  std::shared_ptr<SignalState> mOrientationSubscription;
  std::shared_ptr<SignalState> mHeadingSubscription;
  DetectorPlacementInternalState mState;
  DetectorPositioningOptions mPositioningOptions;
  mutable std::mutex mPositioningMutex;
  DetectorOrientationOptions mOrientationOptions;
  mutable std::mutex mOrientationOptionsMutex;
  ZqSignal<void()> mPositioningOptionsChanged;
  ZqSignal<void()> mOrientationOptionsChanged;
  Notice mPositionNotice;
  Notice mHeadingNotice;
};

// Rules that turn options and measured values into a placement.
DetectorPosition PositionFromOptions(const DetectorPositioningOptions& options, const DetectorPosition& measured);
// Throws std::runtime_error "Unknown orientation mode" for a mode outside the enumeration.
DetectorOrientation OrientationFromOptions(const DetectorOrientationOptions& options,
                                           const ZqOrientation<double>* measured);
