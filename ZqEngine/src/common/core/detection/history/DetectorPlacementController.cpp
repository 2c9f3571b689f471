/*
 * Turns placement options and sensor readings into the detector's current position and
 * orientation, and announces the changes. A setter drops the old subscription, publishes what the
 * options give without a measurement, and subscribes if a part needs sensors; the callbacks then
 * combine readings with those options and pass the result to DetectorPlacementInternalState. That
 * state ignores unchanged values, logs the others and signals listeners. A SignalState guards each
 * subscription: its mutex and holder decide whether a callback may act. If connecting fails, the
 * setters can fall back to the earlier options without sensors.
 */
#include <core/detection/history/DetectorPlacementController.h>

#include <core/engine/SystemEventHandler.h>

#include <cstring>
#include <stdexcept>

namespace {

// Compares by value, so two separate objects with the same radius and eccentricity count as the
// same ellipsoid. A null pointer matches only another null pointer.
bool SameEllipsoid(const ZqGeography::Ellipsoid* a, const ZqGeography::Ellipsoid* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->equatorialRadius == b->equatorialRadius && a->eccentricitySquared == b->eccentricitySquared;
}

bool Equal(const DetectorPosition& a, const DetectorPosition& b) {
  if (a.latLong.has_value() != b.latLong.has_value() || a.altitude != b.altitude) return false;
  if (!a.latLong) return true;
  return SameEllipsoid(a.latLong->ellipsoid, b.latLong->ellipsoid) && a.latLong->latitude == b.latLong->latitude &&
         a.latLong->longitude == b.latLong->longitude;
}

bool Equal(const DetectorOrientation& a, const DetectorOrientation& b) {
  return a.pan == b.pan && a.tilt == b.tilt && a.roll == b.roll;
}

// Works out one axis. The fixed mode ignores the measurement, and UseSensors adds it to the
// correction: 5 degrees and a reading of 20 give 25. Without a reading, UseSensors yields no value
// rather than the bare correction.
std::optional<ZqAngle<double>> Axis(OrientationMode mode, ZqAngle<double> correction,
                                    const std::optional<ZqAngle<double>>& measured) {
  switch (mode) {
    case OrientationMode::UseRelative:
      return std::nullopt;
    case OrientationMode::UseCorrectionAsFixedOrientation:
      return correction;
    case OrientationMode::UseSensors:
      if (!measured) return std::nullopt;
      return correction + *measured;
  }
  throw std::runtime_error("Unknown orientation mode");
}

const char kPositionNoticeId[] = "com.brellix.gnss.position.noFix";
const char kHeadingNoticeId[] = "com.brellix.gnss.heading.noFix";

}  // namespace

// Latitude/longitude and altitude are settled independently, each by its own mode. In device mode
// a correction of 0.5 degrees on a measured latitude of 48 gives 48.5; in fixed mode the
// correction alone is the result. A part in device mode stays empty while it has no measurement,
// which the setter uses by passing an empty one.
DetectorPosition PositionFromOptions(const DetectorPositioningOptions& options, const DetectorPosition& measured) {
  const ZqGeography::LatLongAltPosition& correction = options.geoPositionCorrection;
  DetectorPosition result;
  if (options.geoPositionLatLongMode == GeoPositionMode::UseGnssDevice && measured.latLong) {
    result.latLong = ZqGeography::LatLongPosition{
        (ZqAngle<double>::Deg(measured.latLong->latitude) + ZqAngle<double>::Deg(correction.latitude)).Deg(),
        (ZqAngle<double>::Deg(measured.latLong->longitude) + ZqAngle<double>::Deg(correction.longitude)).Deg(),
        correction.ellipsoid};
  } else if (options.geoPositionLatLongMode == GeoPositionMode::UseCorrectionAsFixedPosition) {
    result.latLong = ZqGeography::LatLongPosition{correction.latitude, correction.longitude, correction.ellipsoid};
  }
  if (options.geoPositionAltitudeMode == GeoPositionMode::UseGnssDevice && measured.altitude) {
    result.altitude = correction.altitude + *measured.altitude;
  } else if (options.geoPositionAltitudeMode == GeoPositionMode::UseCorrectionAsFixedPosition) {
    result.altitude = correction.altitude;
  }
  return result;
}

// A null measured pointer means there is no reading yet: sensor axes come out empty, while fixed
// axes still get their correction.
DetectorOrientation OrientationFromOptions(const DetectorOrientationOptions& options,
                                           const ZqOrientation<double>* measured) {
  const ZqOrientation<double>& correction = options.orientationCorrection;
  auto part = [&](ZqAngle<double> (ZqOrientation<double>::*get)() const) -> std::optional<ZqAngle<double>> {
    if (measured == nullptr) return std::nullopt;
    return (measured->*get)();
  };
  DetectorOrientation result;
  result.pan = Axis(options.panMode, correction.GetPan(), part(&ZqOrientation<double>::GetPan));
  result.tilt = Axis(options.tiltMode, correction.GetTilt(), part(&ZqOrientation<double>::GetTilt));
  result.roll = Axis(options.rollMode, correction.GetRoll(), part(&ZqOrientation<double>::GetRoll));
  return result;
}

DetectorPlacementInternalState::DetectorPlacementInternalState(std::shared_ptr<TmpStreamGroupSourceWrapper> source,
                                                               std::shared_ptr<DetectorPlacementLogger> logger)
    : mSource(std::move(source)), mLogger(std::move(logger)) {
  // The check must read the members, since the parameters have been moved from and are null by
  // now.
  if (!mSource || !mLogger) throw std::invalid_argument("A detector placement needs a source and a logger");
}

DetectorPosition DetectorPlacementInternalState::GetPosition() const {
  std::lock_guard<std::mutex> lock(mPositionMutex);
  return mPosition;
}

DetectorOrientation DetectorPlacementInternalState::GetOrientation() const {
  std::lock_guard<std::mutex> lock(mOrientationMutex);
  return mOrientation;
}

// Comparing, storing and logging share one lock, so the log receives changes in the order in which
// they were stored. An equal position causes neither a log entry nor a signal.
void DetectorPlacementInternalState::SetPosition(DetectorPosition position) {
  ZqTimestamp time;
  {
    std::lock_guard<std::mutex> lock(mPositionMutex);
    if (Equal(position, mPosition)) return;
    mPosition = position;
    time = mSource->GetCurrentTime();
    mLogger->LogPosition(time, position);
  }
  // Signalled after the lock is released, because a slot that calls GetPosition from here would
  // otherwise lock the same non-recursive mutex again.
  mPositionChanged(time, position);
}

void DetectorPlacementInternalState::SetOrientation(DetectorOrientation orientation) {
  ZqTimestamp time;
  {
    std::lock_guard<std::mutex> lock(mOrientationMutex);
    if (Equal(orientation, mOrientation)) return;
    mOrientation = orientation;
    time = mSource->GetCurrentTime();
    mLogger->LogOrientation(time, orientation);
  }
  mOrientationChanged(time, orientation);
}

ZqConnection DetectorPlacementInternalState::ConnectToPositionChanged(
    const ZqSlot<void(ZqTimestamp, DetectorPosition)>& slot) {
  return mPositionChanged.connect(slot);
}

ZqConnection DetectorPlacementInternalState::ConnectToOrientationChanged(
    const ZqSlot<void(ZqTimestamp, DetectorOrientation)>& slot) {
  return mOrientationChanged.connect(slot);
}

DetectorPlacementController::Notice::Notice(SystemEventHandler& events, std::string id, std::string title,
                                            std::string message)
    : mEvents(events), mId(std::move(id)), mTitle(std::move(title)), mMessage(std::move(message)) {}

// Callbacks may call this on update after update, so mRaised lets only the first call through
// until Withdraw resets it. The flag is set last: if adding the error throws, the next call tries
// again.
void DetectorPlacementController::Notice::Raise() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mRaised) return;
  SystemEventHandler::SystemError error;
  error.severity = SystemEventSeverity::Warning;
  error.key = mId;
  std::strncpy(error.title, mTitle.c_str(), sizeof(error.title) - 1);
  error.message = mMessage;
  mEvents.AddSystemError(error);
  mRaised = true;
}

void DetectorPlacementController::Notice::Withdraw() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mRaised) return;
  // Uses the key that Raise gave the error, so the two must stay in step.
  mEvents.ClearSystemError(mId);
  mRaised = false;
}

DetectorPlacementController::DetectorPlacementController(DetectorIdentifier detector,
                                                         std::shared_ptr<TmpStreamGroupSourceWrapper> source,
                                                         std::shared_ptr<DetectorSensorDataProvider> sensors,
                                                         std::shared_ptr<DetectorPlacementLogger> logger,
                                                         SystemEventHandler& events)
    : mDetector(std::move(detector)),
      mSensors(std::move(sensors)),
      mPositionSubscription(std::make_shared<SignalState>()),
      mOrientationSubscription(std::make_shared<SignalState>()),
      mHeadingSubscription(std::make_shared<SignalState>()),
      mState(std::move(source), std::move(logger)),
      mPositionNotice(events, kPositionNoticeId, "No GNSS position fix",
                      "The automatic location positions are no longer updated automatically. Check that the primary "
                      "GNSS antenna is mounted correctly. Satellite coverage can be improved with better sky view."),
      mHeadingNotice(events, kHeadingNoticeId, "No GNSS azimuth fix",
                     "The automatic orientation update with azimuth is no longer updated automatically. Check that "
                     "the primary and secondary GNSS antenna is mounted correctly. Satellite coverage can be improved "
                     "with better sky view and free space (3 meters) around the array.") {
  if (!mSensors) throw std::invalid_argument("DetectorPlacementController needs a sensor data provider");
}

// Subscriptions go first, because their callbacks use this object and could raise a notice again
// after it was withdrawn. Drop waits for a running callback, and a later one finds no holder and
// returns before touching a member. The callbacks share ownership of the SignalState, so its mutex
// outlives the controller.
DetectorPlacementController::~DetectorPlacementController() {
  Drop(*mPositionSubscription);
  Drop(*mOrientationSubscription);
  Drop(*mHeadingSubscription);
  mHeadingNotice.Withdraw();
  mPositionNotice.Withdraw();
}

// Callers connect while building the holder argument, so the mutex is not held during the connect
// call. An update that arrives before the holder is stored is ignored.
void DetectorPlacementController::Store(SignalState& state, DetectorSensorDataProvider::Holder holder) {
  std::lock_guard<std::mutex> lock(state.mutex);
  state.holder = std::move(holder);
}

void DetectorPlacementController::Drop(SignalState& state) {
  std::lock_guard<std::mutex> lock(state.mutex);
  state.holder.reset();
}

// The caller must hold mPositioningMutex. If neither part uses the device, the position is
// computed once and nothing is subscribed; a single part in device mode is enough to subscribe.
void DetectorPlacementController::SetPositionFromOpt(const DetectorPositioningOptions& options) {
  Drop(*mPositionSubscription);
  const bool gnssLatLong = options.geoPositionLatLongMode == GeoPositionMode::UseGnssDevice;
  const bool gnssAltitude = options.geoPositionAltitudeMode == GeoPositionMode::UseGnssDevice;
  if (!gnssLatLong) {
    // The notice concerns latitude and longitude only, so it is cleared once they stop depending
    // on the device, even if the altitude still does.
    mPositionNotice.Withdraw();
    if (!gnssAltitude) {
      mState.SetPosition(PositionFromOptions(options, {}));
      return;
    }
  }
  const DetectorPosition previous = mState.GetPosition();
  mState.SetPosition(PositionFromOptions(options, {}));
  std::shared_ptr<SignalState> state = mPositionSubscription;
  // The options are captured by value, so the callback keeps the ones it was made for. Its lock is
  // held to the end, which makes Drop wait until the update is finished.
  auto callback = [state, options, this](const ZqGnssMessage::PositionUpdate& update) {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->holder) return;
    DetectorPosition measured;
    // Latitude and longitude are accepted with fixMode 1 or 2, the altitude only with 2. Otherwise
    // measured stays empty, which clears device-driven parts and keeps fixed ones: a fixed
    // altitude of 12 remains 12 while the latitude and longitude disappear.
    if ((update.fixMode == 1 || update.fixMode == 2) && update.position) {
      mPositionNotice.Withdraw();
      measured.latLong = ZqGeography::LatLongPosition{update.position->latitude, update.position->longitude,
                                                      update.position->ellipsoid};
      if (update.fixMode == 2) measured.altitude = update.position->altitude;
    } else if (options.geoPositionLatLongMode == GeoPositionMode::UseGnssDevice) {
      mPositionNotice.Raise();
    }
    mState.SetPosition(PositionFromOptions(options, measured));
  };
  try {
    Store(*mPositionSubscription, mSensors->ConnectToGnssPositionUpdates(mDetector, callback));
  } catch (const std::exception& error) {
    // An earlier position with a value is set again as one more change. The failure is then
    // rethrown as the type that SetPositionOptions catches for its fallback.
    if (previous.latLong || previous.altitude) mState.SetPosition(previous);
    throw DetectorPlacementControllerSensorConnectionError(error.what());
  }
}

// The caller must hold mOrientationOptionsMutex. If any axis needs sensors, HasGnssHeading chooses
// the sources: with a heading, pan comes from heading updates and tilt and roll from orientation
// updates, through two subscriptions; without one, a single subscription supplies all three.
void DetectorPlacementController::SetOrientationFromOpt(const DetectorOrientationOptions& options) {
  Drop(*mOrientationSubscription);
  Drop(*mHeadingSubscription);
  if (options.panMode != OrientationMode::UseSensors) mHeadingNotice.Withdraw();
  const bool sensors = options.panMode == OrientationMode::UseSensors ||
                       options.tiltMode == OrientationMode::UseSensors ||
                       options.rollMode == OrientationMode::UseSensors;
  if (!sensors) {
    mState.SetOrientation(OrientationFromOptions(options, nullptr));
    return;
  }
  const DetectorOrientation previous = mState.GetOrientation();
  mState.SetOrientation(OrientationFromOptions(options, nullptr));
  try {
    if (mSensors->HasGnssHeading(mDetector)) {
      std::shared_ptr<SignalState> orientationState = mOrientationSubscription;
      Store(*mOrientationSubscription,
            mSensors->ConnectToOrientationUpdates(
                mDetector, [orientationState, options, this](const ZqOrientation<double>& measured) {
                  std::lock_guard<std::mutex> lock(orientationState->mutex);
                  if (!orientationState->holder) return;
                  DetectorOrientation result = OrientationFromOptions(options, &measured);
                  // Pan is not taken from this stream here, so the current one is kept, be it the
                  // last heading result or the fixed correction.
                  result.pan = mState.GetOrientation().pan;
                  mState.SetOrientation(result);
                }));
      std::shared_ptr<SignalState> headingState = mHeadingSubscription;
      Store(*mHeadingSubscription,
            mSensors->ConnectToGnssHeadingUpdates(mDetector, [headingState, options,
                                                              this](const ZqGnssMessage::HeadingUpdate& update) {
              std::lock_guard<std::mutex> lock(headingState->mutex);
              if (!headingState->holder) return;
              // A missing heading leaves the last orientation in place, unlike a lost position
              // fix, which empties the device-driven parts.
              if (!update.heading) {
                if (options.panMode == OrientationMode::UseSensors) mHeadingNotice.Raise();
                return;
              }
              mHeadingNotice.Withdraw();
              // The zeros only fill the constructor; tilt and roll are replaced by the current
              // values below. A heading of 90 degrees with a sensor-mode pan correction of 10
              // yields pan 100.
              const ZqOrientation<double> measured(*update.heading, ZqAngle<double>::Deg(0), ZqAngle<double>::Deg(0));
              DetectorOrientation result = OrientationFromOptions(options, &measured);
              const DetectorOrientation current = mState.GetOrientation();
              result.tilt = current.tilt;
              result.roll = current.roll;
              mState.SetOrientation(result);
            }));
    } else {
      std::shared_ptr<SignalState> orientationState = mOrientationSubscription;
      Store(*mOrientationSubscription,
            mSensors->ConnectToOrientationUpdates(
                mDetector, [orientationState, options, this](const ZqOrientation<double>& measured) {
                  std::lock_guard<std::mutex> lock(orientationState->mutex);
                  if (!orientationState->holder) return;
                  mState.SetOrientation(OrientationFromOptions(options, &measured));
                }));
    }
  } catch (const std::exception& error) {
    mState.SetOrientation(previous);
    throw DetectorPlacementControllerSensorConnectionError(error.what());
  }
}

// The stored options are replaced only after the new ones took effect, so the catch block still
// sees the earlier ones. GetPositioningOptions waits for the mutex while this method connects.
void DetectorPlacementController::SetPositionOptions(const DetectorPositioningOptions& options) {
  std::unique_lock<std::mutex> lock(mPositioningMutex);
  try {
    SetPositionFromOpt(options);
    mPositioningOptions = options;
  } catch (const DetectorPlacementControllerSensorConnectionError&) {
    if (mPositioningOptions.geoPositionLatLongMode == GeoPositionMode::UseGnssDevice) {
      DetectorPositioningOptions fallBack = mPositioningOptions;
      // With both parts taken off the device, SetPositionFromOpt returns before it connects, so
      // the fallback cannot fail on the connection again. A fixed altitude is kept.
      fallBack.geoPositionLatLongMode = GeoPositionMode::NoGeoPosition;
      if (fallBack.geoPositionAltitudeMode == GeoPositionMode::UseGnssDevice) {
        fallBack.geoPositionAltitudeMode = GeoPositionMode::NoGeoPosition;
      }
      SetPositionFromOpt(fallBack);
      mPositioningOptions = fallBack;
      lock.unlock();
      mPositioningOptionsChanged();
    }
    throw;
  }
  // Unlocked first, since a slot may read the options through GetPositioningOptions, which takes
  // the same mutex.
  lock.unlock();
  mPositioningOptionsChanged();
}

void DetectorPlacementController::SetOrientationOptions(const DetectorOrientationOptions& options) {
  std::unique_lock<std::mutex> lock(mOrientationOptionsMutex);
  try {
    SetOrientationFromOpt(options);
    mOrientationOptions = options;
  } catch (const DetectorPlacementControllerSensorConnectionError&) {
    DetectorOrientationOptions fallBack = mOrientationOptions;
    bool any = false;
    // Only sensor axes change: fixed pan with sensor tilt and roll becomes fixed pan with relative
    // tilt and roll. If no axis used sensors, the earlier options stay and no change is signalled.
    for (OrientationMode* mode : {&fallBack.panMode, &fallBack.tiltMode, &fallBack.rollMode}) {
      if (*mode == OrientationMode::UseSensors) {
        *mode = OrientationMode::UseRelative;
        any = true;
      }
    }
    if (any) {
      SetOrientationFromOpt(fallBack);
      mOrientationOptions = fallBack;
      lock.unlock();
      mOrientationOptionsChanged();
    }
    throw;
  }
  lock.unlock();
  mOrientationOptionsChanged();
}

DetectorPositioningOptions DetectorPlacementController::GetPositioningOptions() const {
  std::lock_guard<std::mutex> lock(mPositioningMutex);
  return mPositioningOptions;
}

DetectorOrientationOptions DetectorPlacementController::GetOrientationOptions() const {
  std::lock_guard<std::mutex> lock(mOrientationOptionsMutex);
  return mOrientationOptions;
}

ZqConnection DetectorPlacementController::ConnectToPositioningOptionsChanged(const ZqSlot<void()>& slot) {
  return mPositioningOptionsChanged.connect(slot);
}

ZqConnection DetectorPlacementController::ConnectToOrientationOptionsChanged(const ZqSlot<void()>& slot) {
  return mOrientationOptionsChanged.connect(slot);
}

// The slot is attached to mState, so it hears of sensor updates as well as option changes.
ZqConnection DetectorPlacementController::ConnectToPositionChanged(
    const ZqSlot<void(ZqTimestamp, DetectorPosition)>& slot) {
  return mState.ConnectToPositionChanged(slot);
}

ZqConnection DetectorPlacementController::ConnectToOrientationChanged(
    const ZqSlot<void(ZqTimestamp, DetectorOrientation)>& slot) {
  return mState.ConnectToOrientationChanged(slot);
}
