// The detector placement controller with sensors, a clock and a log written for the test.

#include <core/detection/history/DetectorPlacementController.h>

#include <core/engine/SystemEventHandler.h>

#include <zqf/value/ZqKeyValueList.h>

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives a DetectorPlacementController with fakes that record what reaches them, and checks the
// resulting placement, log entries and notices. World wires the fakes to one controller. Setting
// options that need a sensor makes the controller subscribe at Sensors, which stores the callback,
// and the test then calls that callback itself to play the part of the receiver. So options must
// be set before a callback is used, since calling an empty std::function throws. Events keeps its
// lines under a mutex because the last test produces notices from two threads.
class Events : public SystemEventHandler {
 public:
  void LogSystemEvent(const std::string&, const std::string&, SystemEventSeverity, const std::string&,
                      const ZqKeyValueList&) override {}
  void AddSystemError(const SystemError& error) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back("raised " + error.key + " " + error.title);
  }
  std::list<SystemError> GetSystemErrors() override { return {}; }
  void ClearSystemError(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back("cleared " + key);
  }
  // Returns a copy taken under the lock, so a caller can walk the result while further notices
  // arrive.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

class Clock : public TmpStreamGroupSourceWrapper {
 public:
  // Time is a counter: the first reading is 1 and each later one is a tick higher, so results
  // don't depend on the real clock.
  ZqTimestamp GetCurrentTime() override { return ZqTimestamp(++ticks); }
  long long ticks = 0;
};

// Drops the timestamps and keeps the values in order of arrival, which lets a test count how often
// a placement was published.
class Log : public DetectorPlacementLogger {
 public:
  void LogPosition(ZqTimestamp, DetectorPosition position) override { positions.push_back(position); }
  void LogOrientation(ZqTimestamp, DetectorOrientation orientation) override { orientations.push_back(orientation); }
  std::vector<DetectorPosition> positions;
  std::vector<DetectorOrientation> orientations;
};

class Sensors : public DetectorSensorDataProvider {
 public:
  // Read from a plain flag, so a test has to set it before the orientation options that should
  // make use of it.
  bool HasGnssHeading(const DetectorIdentifier&) override { return heading; }
  Holder ConnectToGnssPositionUpdates(const DetectorIdentifier&,
                                      std::function<void(const ZqGnssMessage::PositionUpdate&)> callback) override {
    // Throws before the callback is stored, so a failed subscription leaves the previous
    // onPosition in place.
    if (fail) throw std::runtime_error("no receiver");
    onPosition = std::move(callback);
    // The holder is just a non-null token. Releasing it doesn't reset onPosition, so a test can
    // still deliver an update after the controller has let go of the subscription.
    return std::make_shared<int>(1);
  }
  Holder ConnectToGnssHeadingUpdates(const DetectorIdentifier&,
                                     std::function<void(const ZqGnssMessage::HeadingUpdate&)> callback) override {
    onHeading = std::move(callback);
    return std::make_shared<int>(2);
  }
  Holder ConnectToOrientationUpdates(const DetectorIdentifier&,
                                     std::function<void(const ZqOrientation<double>&)> callback) override {
    if (fail) throw std::runtime_error("no sensor");
    onOrientation = std::move(callback);
    return std::make_shared<int>(3);
  }
  bool heading = false;
  bool fail = false;
  std::function<void(const ZqGnssMessage::PositionUpdate&)> onPosition;
  std::function<void(const ZqGnssMessage::HeadingUpdate&)> onHeading;
  std::function<void(const ZqOrientation<double>&)> onOrientation;
};

// Kind 0 leaves the position unset and ignores the coordinates. Kind 1 still carries the altitude
// passed in, so a test can tell whether the controller disregards it.
ZqGnssMessage::PositionUpdate Fix(uint8_t kind, double lat, double lon, double alt) {
  ZqGnssMessage::PositionUpdate update;
  update.fixMode = kind;
  if (kind != 0) update.position = ZqGeography::LatLongAltPosition{lat, lon, &ZqGeography::kWgs84, alt};
  return update;
}

struct World {
  Events events;
  std::shared_ptr<Sensors> sensors = std::make_shared<Sensors>();
  std::shared_ptr<Log> log = std::make_shared<Log>();
  // Declared last because its initialiser uses the members above. It is also destroyed first,
  // while events still exists.
  DetectorPlacementController controller{"det", std::make_shared<Clock>(), sensors, log, events};
};

DetectorPositioningOptions Positioning(GeoPositionMode latLong, GeoPositionMode altitude) {
  DetectorPositioningOptions options;
  options.geoPositionLatLongMode = latLong;
  options.geoPositionAltitudeMode = altitude;
  // The same correction serves both uses: as a fixed position it gives 1, 2 and 10 metres, and
  // with a GNSS fix it is added to the measured values.
  options.geoPositionCorrection = ZqGeography::LatLongAltPosition{1.0, 2.0, &ZqGeography::kWgs84, 10.0};
  return options;
}

// Must match the line AddSystemError builds from "raised", the key and the title, character for
// character.
const char kPositionRaised[] = "raised com.brellix.gnss.position.noFix No GNSS position fix";
const char kPositionCleared[] = "cleared com.brellix.gnss.position.noFix";

TEST(DetectorPlacementControllerTest, FixedOptionsGiveTheFixedPlacementAndSubscribeNothing) {
  World world;
  EXPECT_FALSE(world.controller.GetPosition().latLong);
  EXPECT_FALSE(world.controller.GetOrientation().pan);
  using G = GeoPositionMode;
  world.controller.SetPositionOptions(Positioning(G::UseCorrectionAsFixedPosition, G::UseCorrectionAsFixedPosition));
  const DetectorPosition position = world.controller.GetPosition();
  // An assertion that stops the test here, as the next lines dereference the optional.
  ASSERT_TRUE(position.latLong);
  EXPECT_EQ(position.latLong->latitude, 1.0);
  EXPECT_EQ(position.latLong->longitude, 2.0);
  EXPECT_EQ(position.altitude, 10.0);
  // A callback that is still empty proves that no position subscription was made.
  EXPECT_FALSE(world.sensors->onPosition);
  // The same options again publish nothing.
  world.controller.SetPositionOptions(Positioning(G::UseCorrectionAsFixedPosition, G::UseCorrectionAsFixedPosition));
  EXPECT_EQ(world.log->positions.size(), 1u);

  DetectorOrientationOptions orientation;
  // Tilt and roll keep their default of UseRelative, which is why tilt has no value below although
  // the correction holds 5 degrees.
  orientation.panMode = OrientationMode::UseCorrectionAsFixedOrientation;
  orientation.orientationCorrection =
      ZqOrientation<double>(ZqAngle<double>::Deg(30), ZqAngle<double>::Deg(5), ZqAngle<double>::Deg(0));
  world.controller.SetOrientationOptions(orientation);
  EXPECT_NEAR(world.controller.GetOrientation().pan->Deg(), 30.0, 1e-12);
  EXPECT_FALSE(world.controller.GetOrientation().tilt);
  // A value outside the named modes. The setter must throw and keep the former options, so the
  // tilt mode still reads UseRelative.
  orientation.tiltMode = OrientationMode(3);
  EXPECT_THROW(world.controller.SetOrientationOptions(orientation), std::runtime_error);
  EXPECT_EQ(world.controller.GetOrientationOptions().tiltMode, OrientationMode::UseRelative);
}

TEST(DetectorPlacementControllerTest, GnssPositionsBecomeThePlacementAndALostFixRaisesTheNoticeOnce) {
  World world;
  using G = GeoPositionMode;
  world.controller.SetPositionOptions(Positioning(G::UseGnssDevice, G::UseCorrectionAsFixedPosition));
  // Before the first fix the latitude and longitude are empty, while the fixed altitude is already
  // available.
  EXPECT_FALSE(world.controller.GetPosition().latLong);
  EXPECT_EQ(world.controller.GetPosition().altitude, 10.0);
  // The correction is added to the fix: 50 + 1 = 51 and 8 + 2 = 10.
  world.sensors->onPosition(Fix(1, 50.0, 8.0, 0.0));
  ASSERT_TRUE(world.controller.GetPosition().latLong);
  EXPECT_NEAR(world.controller.GetPosition().latLong->latitude, 51.0, 1e-9);
  EXPECT_NEAR(world.controller.GetPosition().latLong->longitude, 10.0, 1e-9);
  // This fix has an altitude of 300, but the altitude mode is fixed, so the result stays 10 and
  // not 310.
  world.sensors->onPosition(Fix(2, 50.0, 8.0, 300.0));
  EXPECT_EQ(world.controller.GetPosition().altitude, 10.0);
  // Three lost fixes in a row yield one raised line, and the next good fix yields the one cleared
  // line.
  for (int i = 0; i < 3; ++i) world.sensors->onPosition(Fix(0, 0, 0, 0));
  EXPECT_FALSE(world.controller.GetPosition().latLong);
  world.sensors->onPosition(Fix(2, 50.0, 8.0, 300.0));
  EXPECT_EQ(world.events.Lines(), (std::vector<std::string>{kPositionRaised, kPositionCleared}));

  // Both on the GNSS device: kind 1 gives no altitude, kind 2 the sum.
  world.controller.SetPositionOptions(Positioning(G::UseGnssDevice, G::UseGnssDevice));
  world.sensors->onPosition(Fix(1, 50.0, 8.0, 300.0));
  EXPECT_FALSE(world.controller.GetPosition().altitude);
  world.sensors->onPosition(Fix(2, 50.0, 8.0, 300.0));
  EXPECT_EQ(world.controller.GetPosition().altitude, 310.0);
  // Leaving the GNSS device withdraws a raised notice.
  world.sensors->onPosition(Fix(0, 0, 0, 0));
  world.controller.SetPositionOptions(Positioning(G::NoGeoPosition, G::NoGeoPosition));
  EXPECT_EQ(world.events.Lines().back(), kPositionCleared);
}

TEST(DetectorPlacementControllerTest, AFailedSubscriptionFallsBackAndStillReportsTheError) {
  World world;
  using G = GeoPositionMode;
  world.controller.SetPositionOptions(Positioning(G::UseGnssDevice, G::UseGnssDevice));
  int changed = 0;
  // Connected after the first options are set, so the counter covers just the failing change.
  ZqScopedConnection connection = world.controller.ConnectToPositioningOptionsChanged([&] { ++changed; });
  world.sensors->fail = true;
  // Altitude alone would need no receiver here, yet the failure resets both modes to
  // NoGeoPosition. Listeners hear of that fallback once, although the call ends in an exception.
  EXPECT_THROW(world.controller.SetPositionOptions(Positioning(G::UseGnssDevice, G::UseCorrectionAsFixedPosition)),
               DetectorPlacementControllerSensorConnectionError);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(world.controller.GetPositioningOptions().geoPositionLatLongMode, G::NoGeoPosition);
  EXPECT_EQ(world.controller.GetPositioningOptions().geoPositionAltitudeMode, G::NoGeoPosition);
}

TEST(DetectorPlacementControllerTest, HeadingGivesPanAndTheSensorTiltAndRoll) {
  World world;
  world.sensors->heading = true;
  DetectorOrientationOptions options;
  options.panMode = options.tiltMode = options.rollMode = OrientationMode::UseSensors;
  options.orientationCorrection =
      ZqOrientation<double>(ZqAngle<double>::Deg(10), ZqAngle<double>::Deg(1), ZqAngle<double>::Deg(0));
  world.controller.SetOrientationOptions(options);
  ZqGnssMessage::HeadingUpdate heading;
  heading.heading = ZqAngle<double>::Deg(80);
  world.sensors->onHeading(heading);
  // The sensor's pan of 45 is ignored because the heading supplies it: 80 + 10 = 90. Tilt is 20 +
  // 1 = 21 and roll 3 + 0 = 3.
  world.sensors->onOrientation(
      ZqOrientation<double>(ZqAngle<double>::Deg(45), ZqAngle<double>::Deg(20), ZqAngle<double>::Deg(3)));
  const DetectorOrientation now = world.controller.GetOrientation();
  EXPECT_NEAR(now.pan->Deg(), 90.0, 1e-9);
  EXPECT_NEAR(now.tilt->Deg(), 21.0, 1e-9);
  EXPECT_NEAR(now.roll->Deg(), 3.0, 1e-9);
  // An update without a heading raises the notice but keeps the last pan, unlike a lost position
  // fix, which empties latitude and longitude.
  world.sensors->onHeading(ZqGnssMessage::HeadingUpdate{});
  EXPECT_NEAR(world.controller.GetOrientation().pan->Deg(), 90.0, 1e-9);
  EXPECT_EQ(world.events.Lines(),
            std::vector<std::string>{"raised com.brellix.gnss.heading.noFix No GNSS azimuth fix"});
}

TEST(DetectorPlacementControllerTest, NoticesRaceFreeBetweenCallbacksAndSetters) {
  // Callbacks lose and regain the fix while a setter switches the mode back and forth; every
  // notice raised is withdrawn exactly once.
  World world;
  using G = GeoPositionMode;
  world.controller.SetPositionOptions(Positioning(G::UseGnssDevice, G::NoGeoPosition));
  // Copied before the thread starts, because every new subscription assigns sensors->onPosition
  // and reading it from the other thread would be a data race.
  auto callback = world.sensors->onPosition;
  // Counts both threads, so neither loop begins until the other is ready and the two overlap.
  std::latch start(2);
  std::thread sensors([&] {
    start.arrive_and_wait();
    for (int i = 0; i < 1000; ++i) {
      callback(Fix(0, 0, 0, 0));
      callback(Fix(1, 50, 8, 0));
    }
  });
  start.arrive_and_wait();
  for (int i = 0; i < 1000; ++i) {
    world.controller.SetPositionOptions(Positioning(G::NoGeoPosition, G::NoGeoPosition));
    world.controller.SetPositionOptions(Positioning(G::UseGnssDevice, G::NoGeoPosition));
  }
  sensors.join();
  // Switching off after the join withdraws a notice that may still be raised; without it the
  // number of lines could be odd.
  world.controller.SetPositionOptions(Positioning(G::NoGeoPosition, G::NoGeoPosition));
  const std::vector<std::string> lines = world.events.Lines();
  // Also protects the loop below, which reads lines[i + 1]. Strict pairs rule out a notice raised
  // twice or cleared without being raised.
  ASSERT_EQ(lines.size() % 2, 0u);
  for (size_t i = 0; i < lines.size(); i += 2) {
    EXPECT_EQ(lines[i], kPositionRaised);
    EXPECT_EQ(lines[i + 1], kPositionCleared);
  }
}

}  // namespace
